/*
 * Reads and writes the SRM settings through an owned YWPlatformInfo and turns each outcome into 0
 * or -1. The number getters go through cached(), which reads the registry only while the matching
 * member is 0, and the number setters go through set(), which leaves those members untouched.
 * Every failure path ends in failed(), which records the error code for getErrorCode(). A success
 * does not reset that code, so it has meaning only after a -1.
 */
#include "settings/YWPI_Srm.h"

namespace {
typedef YWPI_Setting S;
const char kSection[] = "SRM";

// One description serves all seven numbers, for reading and writing, with the value name supplied
// per call. Its write rule makes a successful write return 0, which set() tests for.
constexpr S kNumber = S::number(kSection, "", 0).valueAfterCaller().copying(S::CopyCode).writes(S::WroteZero);
constexpr S kDomainName = S::text(kSection, "wExchangeDomainName").copying(S::CopyCode).writes(S::WroteZero);
} // namespace

// m_info is declared before m_pReader, so it exists when its address is taken. The pointer leads
// into this same object, which is why a member-wise copy would be wrong.
YWPI_Srm::YWPI_Srm() : m_info(), m_pReader(&m_info)
{
    initialize();
}

YWPI_Srm::YWPI_Srm(EvDebug* debug) : m_info(debug), m_pReader(&m_info)
{
    initialize();
}

YWPI_Srm::~YWPI_Srm() = default;

// A 0 in these members means not read yet, so each number's first getter call goes to the
// registry.
void YWPI_Srm::initialize()
{
    m_sSection = kSection;
    m_ulExchangeRemotingPort = m_ulExchangeRemotingRetryCount = m_ulNASCLIRetryCount = 0;
    m_ulNASCLITimeoutSeconds = m_ulSPRemotingPort = m_ulWinFSOVDCRetryCount = m_ulWinFSOVDCRetryWaitTime = 0;
    m_iErrorCode = 0;
}

// Makes a new reader for each operation; the code and text that must outlast it live in members.
YWPI_SettingsReader YWPI_Srm::settings()
{
    return YWPI_SettingsReader(m_pReader, m_llReaderCode, m_sReaderText);
}

// Must run straight after the failing operation, before another call can replace the last error
// code. The mask keeps the low 32 bits, so a 64-bit -1 is still -1 as an int.
int YWPI_Srm::failed()
{
    m_iErrorCode = static_cast<int>(static_cast<unsigned int>(m_pReader->getLastErrorCode() & 0xFFFFFFFFll));
    return -1;
}

// A stored 0 is a valid result but leaves the cache at 0, so it is read again next time.
int YWPI_Srm::cached(const char* value, unsigned long& cache, unsigned long& out)
{
    if (cache == 0) {
        if (!settings().into(kNumber, &cache, {nullptr, value}))
            return failed();
    }
    // Assigned only once a value is at hand, so a failed read leaves the caller's variable as it
    // was.
    out = cache;
    return 0;
}

// The null cache argument keeps the members out of the write: after 5 has been read, setting 8
// still lets the getter on this object return 5.
int YWPI_Srm::set(const char* value, unsigned long number)
{
    return settings().setNumber(kNumber, number, nullptr, {nullptr, value}) == 0
               ? 0
               : failed();
}

// Each getter must pair its value name with its own member; two names sharing a member would
// return each other's number.
int YWPI_Srm::getExchangeRemotingPort(unsigned long& out)
{
    return cached("nExchangeRemotingPort", m_ulExchangeRemotingPort, out);
}
int YWPI_Srm::getExchangeRemotingRetryCount(unsigned long& out)
{
    return cached("nExchangeRemotingRetryCount", m_ulExchangeRemotingRetryCount, out);
}
int YWPI_Srm::getNASCliRetryCount(unsigned long& out) { return cached("nNASCLIRetryCount", m_ulNASCLIRetryCount, out); }
int YWPI_Srm::getNASCliTimeoutSeconds(unsigned long& out)
{
    return cached("nNASCLITimeoutSeconds", m_ulNASCLITimeoutSeconds, out);
}
int YWPI_Srm::getSPRemotingPort(unsigned long& out) { return cached("nSPRemotingPort", m_ulSPRemotingPort, out); }
int YWPI_Srm::getWinFSOVDCRetryCount(unsigned long& out)
{
    return cached("nWinFSOVDCRetryCount", m_ulWinFSOVDCRetryCount, out);
}
int YWPI_Srm::getWinFSOVDCRetryWaitTime(unsigned long& out)
{
    return cached("nWinFSOVDCRetryWaitTime", m_ulWinFSOVDCRetryWaitTime, out);
}
int YWPI_Srm::setExchangeRemotingPort(unsigned long value) { return set("nExchangeRemotingPort", value); }
int YWPI_Srm::setExchangeRemotingRetryCount(unsigned long value) { return set("nExchangeRemotingRetryCount", value); }
int YWPI_Srm::setNASCliRetryCount(unsigned long value) { return set("nNASCLIRetryCount", value); }
int YWPI_Srm::setNASCliTimeoutSeconds(unsigned long value) { return set("nNASCLITimeoutSeconds", value); }
int YWPI_Srm::setSPRemotingPort(unsigned long value) { return set("nSPRemotingPort", value); }
int YWPI_Srm::setWinFSOVDCRetryCount(unsigned long value) { return set("nWinFSOVDCRetryCount", value); }
int YWPI_Srm::setWinFSOVDCRetryWaitTime(unsigned long value) { return set("nWinFSOVDCRetryWaitTime", value); }

// Reads into the member first and copies to out only on success, so a failure leaves the caller's
// string alone.
int YWPI_Srm::getExchangeDomainName(std::string& out)
{
    if (settings().text(kDomainName, m_sExchangeDomainName) == nullptr)
        return failed();
    out = m_sExchangeDomainName;
    return 0;
}

int YWPI_Srm::setExchangeDomainName(std::string name)
{
    return settings().setText(kDomainName, name.c_str()) == 0 ? 0 : failed();
}
