/*
 * Switches the silo-database server API of one client on or off by storing 1 or 0 under its debug
 * key. Each operation checks the client name through refused() before the ywpi_records helpers get
 * the key.
 */
#include "settings/YWPI_SILODBClientKey.h"

#include "settings/YWPI_EngineRecords.h"

namespace {
const char kSwitch[] = "EnableSilodbServerAPI";
} // namespace

YWPI_SILODBClientKey::YWPI_SILODBClientKey(std::string client) : YWPI_PlatformBase(), m_sClientName(std::move(client))
{
}

YWPI_SILODBClientKey::~YWPI_SILODBClientKey() = default;

bool YWPI_SILODBClientKey::refused() { return ywpi_records::refused(m_sClientName, m_llErrorCode); }

std::string YWPI_SILODBClientKey::getRootKey() const { return "Machines\\" + m_sClientName + "\\SILODBDebugKeys"; }

int YWPI_SILODBClientKey::createKey()
{
    return refused() ? -1 : ywpi_records::createKey(m_pReader, m_llErrorCode, getRootKey());
}

int YWPI_SILODBClientKey::deleteKey()
{
    return refused() ? -1 : ywpi_records::deleteKey(m_pReader, m_llErrorCode, getRootKey());
}

int YWPI_SILODBClientKey::enableServerAPI()
{
    return refused() ? -1 : ywpi_records::setNumber(m_pReader, m_llErrorCode, getRootKey(), kSwitch, 1);
}

int YWPI_SILODBClientKey::disableServerAPI()
{
    return refused() ? -1 : ywpi_records::setNumber(m_pReader, m_llErrorCode, getRootKey(), kSwitch, 0);
}

// Compare the result with 1 rather than testing it as a condition: the -1 of a refused name is
// non-zero and would pass for enabled.
long YWPI_SILODBClientKey::isServerAPIEnabled()
{
    return refused() ? -1 : ywpi_records::getNumber(m_pReader, m_llErrorCode, getRootKey(), kSwitch);
}
