#pragma once
#include "settings/YWPI_MediaAgent.h"

class EvDebug;

// Settings of the NDMP interface (section "NDMP_API"), without role gate.
class YWPI_NDMPAPI : public YWPI_MediaAgent {
public:
    YWPI_NDMPAPI();
    explicit YWPI_NDMPAPI(EvDebug* debug);
    ~YWPI_NDMPAPI();

    // The number written, 0 on failure.
    unsigned long setNDMPSessionTimeOut(unsigned long value);
    unsigned long setNDMPTraceComponents(unsigned long value);
    unsigned long setNDMPTraceDetail(unsigned long value);
    unsigned long setNDMPLogSeverity(unsigned long value);
    unsigned long setNDMPReadSocketTimeOut(unsigned long value);
    unsigned long setNDMPDataTaskTerminationTimeOut(unsigned long value);

    // Read on every call; 0 after a failed read.
    unsigned long getNDMPSessionTimeOut();
    unsigned long getNDMPTraceComponents();
    unsigned long getNDMPTraceDetail();
    unsigned long getNDMPLogSeverity();
    unsigned long getNDMPReadSocketTimeOut();
    unsigned long getNDMPDataTaskTerminationTimeOut();

private:
    void clear();

    unsigned long m_ulSessionTimeOut;
    unsigned long m_ulTraceComponents;
    unsigned long m_ulTraceDetail;
    unsigned long m_ulLogSeverity;
};
