/*
 * Maps one engine group to its registry key and passes the operations to the ywpi_records helpers,
 * along with the inherited reader and error code. Each operation asks refused() first and returns
 * -1 before a key is built from an unfit client name. Steps are read from the reader directly,
 * because there a missing value is a valid answer.
 */
#include "settings/YWPI_SIDBEngine.h"

#include <strings.h>

#include <list>

#include "settings/YWPI_EngineRecords.h"

namespace {
// The order must match the values arrays of the setter and the getter, which are paired with these
// names by position.
const char* const kProcess[3] = {"nPid", "nStartTimeHigh", "nStartTimeLow"};

std::string stepName(const std::string& step, int index)
{
    // ("copy", 3) gives "copy_3"; index 0 still gets a suffix, "copy_0".
    return index < 0 ? step : step + "_" + std::to_string(index);
}
} // namespace

// The first listed name that matches without regard to case replaces the given one; with no match,
// or no list, the given name stays. This is settled here because every key path is built from
// m_sClientName.
YWPI_SIDBEngine::YWPI_SIDBEngine(std::string client, int engineId, int groupId)
    : YWPI_PlatformBase(2ul), m_sClientName(std::move(client)), m_iEngineId(engineId), m_iGroupId(groupId)
{
    YWPlatformInfo lister;
    std::list<std::string> clients;
    if (lister.getClientList(clients))
        for (const std::string& name : clients)
            if (strcasecmp(name.c_str(), m_sClientName.c_str()) == 0) {
                m_sClientName = name;
                break;
            }
}

YWPI_SIDBEngine::~YWPI_SIDBEngine() = default;

bool YWPI_SIDBEngine::refused() { return ywpi_records::refused(m_sClientName, m_llErrorCode); }

std::string YWPI_SIDBEngine::getRootKey() const { return "Machines\\" + m_sClientName + "\\SIDBEngines"; }
std::string YWPI_SIDBEngine::getEngineKey() const { return getRootKey() + "\\" + std::to_string(m_iEngineId); }
// Client "c1", engine 5 and group 2 give Machines\c1\SIDBEngines\5\2.
std::string YWPI_SIDBEngine::getGroupKey() const { return getEngineKey() + "\\" + std::to_string(m_iGroupId); }

int YWPI_SIDBEngine::createKey()
{
    return refused() ? -1 : ywpi_records::createKey(m_pReader, m_llErrorCode, getGroupKey());
}

int YWPI_SIDBEngine::deleteKey()
{
    return refused() ? -1 : ywpi_records::deleteKey(m_pReader, m_llErrorCode, getGroupKey());
}

int YWPI_SIDBEngine::setSidbProcessInfo(unsigned long pid, unsigned long startTimeHigh, unsigned long startTimeLow)
{
    const unsigned long values[3] = {pid, startTimeHigh, startTimeLow};
    return refused() ? -1 : ywpi_records::setTriple(m_pReader, m_llErrorCode, getGroupKey(), kProcess, values, true);
}

int YWPI_SIDBEngine::getSidbProcessInfo(unsigned long& pid, unsigned long& startTimeHigh, unsigned long& startTimeLow)
{
    unsigned long* values[3] = {&pid, &startTimeHigh, &startTimeLow};
    return refused() ? -1 : ywpi_records::getTriple(m_pReader, m_llErrorCode, getGroupKey(), kProcess, values, true);
}

int YWPI_SIDBEngine::setLastConnectRequestTime(long time)
{
    return refused() ? -1
                     : ywpi_records::setNumber(m_pReader, m_llErrorCode, getGroupKey(), "tLastConnectRequestTime", time);
}

long YWPI_SIDBEngine::getLastConnectRequestTime()
{
    return refused() ? -1 : ywpi_records::getNumber(m_pReader, m_llErrorCode, getGroupKey(), "tLastConnectRequestTime");
}

int YWPI_SIDBEngine::SetSessionType(int type)
{
    return refused() ? -1 : ywpi_records::setNumber(m_pReader, m_llErrorCode, getGroupKey(), "SessionType", type);
}

int YWPI_SIDBEngine::GetSessionType(int& type)
{
    // Set before the check, so a refused call does not leave the caller's old number.
    type = -1;
    return refused() ? -1 : ywpi_records::getInt(m_pReader, m_llErrorCode, getGroupKey(), "SessionType", type);
}

int YWPI_SIDBEngine::setDDBUpgradeStep(std::string step, unsigned long value, int index)
{
    return refused() ? -1
                     : ywpi_records::setNumber(m_pReader, m_llErrorCode, getGroupKey(), stepName(step, index).c_str(),
                                               static_cast<long>(value));
}

int YWPI_SIDBEngine::getDDBUpgradeStep(std::string step, unsigned long& value, int index)
{
    value = 0;
    if (refused())
        return -1;
    if (m_pReader->getNumber(getGroupKey().c_str(), stepName(step, index).c_str(), &value))
        return 0;
    // Set again in case the failed read changed it.
    value = 0;
    // With code -3 the result is 0, yet m_llErrorCode keeps the -3.
    m_llErrorCode = m_pReader->getLastErrorCode();
    // A step never recorded is a step not taken.
    return m_llErrorCode == -3 ? 0 : -1;
}

// Groups are the numbered keys below the engine key, so other groups of this engine are listed
// too. The list is emptied before the check and holds no old entries after a refusal.
int YWPI_SIDBEngine::getActiveGroups(std::vector<int>& groups)
{
    groups.clear();
    return refused() ? -1 : ywpi_records::subKeyIds(m_pReader, m_llErrorCode, getEngineKey(), groups);
}

// Looks one level higher and lists the client's engines, whatever engine this object stands for.
int YWPI_SIDBEngine::getActiveEngineIds(std::vector<unsigned int>& ids)
{
    ids.clear();
    return refused() ? -1 : ywpi_records::subKeyIds(m_pReader, m_llErrorCode, getRootKey(), ids);
}
