#pragma once
#include <string>

#include "registry/YWPlatformInfo.h"
#include "settings/YWPI_SettingsReader.h"

class EvDebug;

// Settings of the storage resource manager (section "SRM"). Every operation gives 0 or -1;
// numbers come back through the reference, which a failure leaves alone. A number read as
// non-zero, and the Exchange domain name once read, are kept for the object's life: the setters
// write the registry only.
class YWPI_Srm {
public:
    YWPI_Srm();
    explicit YWPI_Srm(EvDebug* debug);
    ~YWPI_Srm();

    YWPI_Srm(const YWPI_Srm&) = delete;
    YWPI_Srm& operator=(const YWPI_Srm&) = delete;

    // The low 32 bits of the reader's error code after the last failure.
    int getErrorCode() const { return m_iErrorCode; }

    int getExchangeRemotingPort(unsigned long& out);
    int getExchangeRemotingRetryCount(unsigned long& out);
    int getNASCliRetryCount(unsigned long& out);
    int getNASCliTimeoutSeconds(unsigned long& out);
    int getSPRemotingPort(unsigned long& out);
    int getWinFSOVDCRetryCount(unsigned long& out);
    int getWinFSOVDCRetryWaitTime(unsigned long& out);
    int setExchangeRemotingPort(unsigned long value);
    int setExchangeRemotingRetryCount(unsigned long value);
    int setNASCliRetryCount(unsigned long value);
    int setNASCliTimeoutSeconds(unsigned long value);
    int setSPRemotingPort(unsigned long value);
    int setWinFSOVDCRetryCount(unsigned long value);
    int setWinFSOVDCRetryWaitTime(unsigned long value);
    int getExchangeDomainName(std::string& out);
    int setExchangeDomainName(std::string name);

private:
    void initialize();
    int cached(const char* value, unsigned long& cache, unsigned long& out);
    int set(const char* value, unsigned long number);
    int failed();
    // The common engine; its error copies land in scratch members, the class keeps its own
    // 32-bit code.
    YWPI_SettingsReader settings();

    std::string m_sExchangeDomainName;
    unsigned long m_ulExchangeRemotingPort;
    unsigned long m_ulExchangeRemotingRetryCount;
    unsigned long m_ulNASCLIRetryCount;
    unsigned long m_ulNASCLITimeoutSeconds;
    unsigned long m_ulSPRemotingPort;
    unsigned long m_ulWinFSOVDCRetryCount;
    unsigned long m_ulWinFSOVDCRetryWaitTime;
    YWPlatformInfo m_info;
    YWPlatformInfo* m_pReader;
    std::string m_sSection;
    int m_iErrorCode;
    long long m_llReaderCode = 0;
    std::string m_sReaderText;
};
