/*
 * Keeps the registry record of one service, addressed by a key that the constructor builds once
 * from name and qualifier. The constructor also decides whether that key may be used, and every
 * operation asks refused() before it hands the key, the reader and the error code to the
 * ywpi_records helpers.
 */
#include "settings/YWPI_OnDemandService.h"

#include "registry/YwRegKey.h"
#include "settings/YWPI_EngineRecords.h"

namespace {
// The order must match the value arrays in setProcessInfo and getProcessInfo, which are paired
// with these names by index.
const char* const kProcess[3] = {"PID", "hStartTime", "lStartTime"};
} // namespace

YWPI_OnDemandService::YWPI_OnDemandService(const char* name, const char* qualifier)
    : YWPI_PlatformBase(), m_sServiceName(name != nullptr ? name : ""), m_bPlain(false)
{
    // Name "Index" and qualifier "7" give "Index_7" and the key OnDemandServices\Index_7.
    const std::string component = m_sServiceName + "_" + (qualifier != nullptr ? qualifier : "");
    // The null tests look at the arguments themselves, since a null has already become empty text
    // in the component.
    m_bPlain = name != nullptr && qualifier != nullptr && YwRegKey::isPlainComponent(name) &&
               YwRegKey::isPlainComponent(component.c_str());
    m_sServiceKey = "OnDemandServices\\" + component;
}

YWPI_OnDemandService::~YWPI_OnDemandService() = default;

// Besides answering, this sets the error code to -1 on refusal; otherwise the code stays as it
// was.
bool YWPI_OnDemandService::refused()
{
    if (m_bPlain)
        return false;
    m_llErrorCode = -1;
    return true;
}

int YWPI_OnDemandService::createKey()
{
    return refused() ? -1 : ywpi_records::createKey(m_pReader, m_llErrorCode, m_sServiceKey);
}

int YWPI_OnDemandService::deleteKey()
{
    return refused() ? -1 : ywpi_records::deleteKey(m_pReader, m_llErrorCode, m_sServiceKey);
}

int YWPI_OnDemandService::setLastConnectRequestTime(long time)
{
    return refused() ? -1
                     : ywpi_records::setNumber(m_pReader, m_llErrorCode, m_sServiceKey, "LastConnectRequestTime", time);
}

long YWPI_OnDemandService::getLastConnectRequestTime()
{
    return refused() ? -1 : ywpi_records::getNumber(m_pReader, m_llErrorCode, m_sServiceKey, "LastConnectRequestTime");
}

int YWPI_OnDemandService::setProcessInfo(unsigned long pid, unsigned long startTimeHigh, unsigned long startTimeLow)
{
    const unsigned long values[3] = {pid, startTimeHigh, startTimeLow};
    return refused() ? -1 : ywpi_records::setTriple(m_pReader, m_llErrorCode, m_sServiceKey, kProcess, values, false);
}

int YWPI_OnDemandService::getProcessInfo(unsigned long& pid, unsigned long& startTimeHigh, unsigned long& startTimeLow)
{
    // On refusal the helper is not reached, so the caller's three variables keep their old
    // contents.
    unsigned long* values[3] = {&pid, &startTimeHigh, &startTimeLow};
    return refused() ? -1 : ywpi_records::getTriple(m_pReader, m_llErrorCode, m_sServiceKey, kProcess, values, false);
}
