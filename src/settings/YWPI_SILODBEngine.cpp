/*
 * Keeps the registry record of one silo database engine, with the engine key as the record itself
 * and no group level below it. Operations check the client name through refused(), then hand the
 * key, the inherited reader and the error code to the ywpi_records helpers, which do the reading
 * and writing.
 */
#include "settings/YWPI_SILODBEngine.h"

#include "settings/YWPI_EngineRecords.h"

namespace {
// Paired by position with the values arrays below, so names and arrays must change together.
const char* const kProcess[3] = {"nPid", "nStartTimeHigh", "nStartTimeLow"};
} // namespace

// The client name is kept exactly as given; unlike YWPI_SIDBEngine, no listed client's letter case
// is taken over.
YWPI_SILODBEngine::YWPI_SILODBEngine(std::string client, int engineId)
    : YWPI_PlatformBase(2ul), m_sClientName(std::move(client)), m_iEngineId(engineId)
{
}

YWPI_SILODBEngine::~YWPI_SILODBEngine() = default;

bool YWPI_SILODBEngine::refused() { return ywpi_records::refused(m_sClientName, m_llErrorCode); }

std::string YWPI_SILODBEngine::getRootKey() const { return "Machines\\" + m_sClientName + "\\SILODBEngines"; }
std::string YWPI_SILODBEngine::getEngineKey() const { return getRootKey() + "\\" + std::to_string(m_iEngineId); }

int YWPI_SILODBEngine::createKey()
{
    return refused() ? -1 : ywpi_records::createKey(m_pReader, m_llErrorCode, getEngineKey());
}

int YWPI_SILODBEngine::deleteKey()
{
    return refused() ? -1 : ywpi_records::deleteKey(m_pReader, m_llErrorCode, getEngineKey());
}

int YWPI_SILODBEngine::setSilodbProcessInfo(unsigned long pid, unsigned long startTimeHigh, unsigned long startTimeLow)
{
    const unsigned long values[3] = {pid, startTimeHigh, startTimeLow};
    return refused() ? -1
                     : ywpi_records::setTriple(m_pReader, m_llErrorCode, getEngineKey(), kProcess, values, true);
}

int YWPI_SILODBEngine::getSilodbProcessInfo(unsigned long& pid, unsigned long& startTimeHigh,
                                            unsigned long& startTimeLow)
{
    // The helper gets pointers to the caller's own variables, so no copying back is needed.
    unsigned long* values[3] = {&pid, &startTimeHigh, &startTimeLow};
    return refused() ? -1
                     : ywpi_records::getTriple(m_pReader, m_llErrorCode, getEngineKey(), kProcess, values, true);
}

int YWPI_SILODBEngine::setLastConnectRequestTime(long time)
{
    return refused() ? -1
                     : ywpi_records::setNumber(m_pReader, m_llErrorCode, getEngineKey(), "tLastConnectRequestTime",
                                               time);
}

long YWPI_SILODBEngine::getLastConnectRequestTime()
{
    return refused() ? -1
                     : ywpi_records::getNumber(m_pReader, m_llErrorCode, getEngineKey(), "tLastConnectRequestTime");
}

int YWPI_SILODBEngine::SetSessionType(int type)
{
    return refused() ? -1 : ywpi_records::setNumber(m_pReader, m_llErrorCode, getEngineKey(), "SessionType", type);
}

int YWPI_SILODBEngine::GetSessionType(int& type)
{
    // Covers the refused case, in which the helper never runs.
    type = -1;
    return refused() ? -1 : ywpi_records::getInt(m_pReader, m_llErrorCode, getEngineKey(), "SessionType", type);
}

// Reads below the root key, so the list is the client's and does not depend on m_iEngineId.
int YWPI_SILODBEngine::getActiveEngineIds(std::vector<unsigned int>& ids)
{
    ids.clear();
    return refused() ? -1 : ywpi_records::subKeyIds(m_pReader, m_llErrorCode, getRootKey(), ids);
}
