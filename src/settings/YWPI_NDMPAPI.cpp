/*
 * Reads and writes the numeric settings of one section on top of YWPI_MediaAgent. Getters and
 * setters share their value names through one set of constants: a getter passes its constant to
 * settings() as it is, while a setter takes only the name from it and builds a separate write
 * form. Four of the values also have a member whose address goes into the read; the setters leave
 * those members alone.
 */
#include "settings/YWPI_NDMPAPI.h"

namespace {
typedef YWPI_Setting S;
const char kSection[] = "NDMP_API";

// Takes the name from the getter's constant, so a renamed value changes for reading and writing
// together.
constexpr S setter(const char* value)
{
    return S::number(kSection, value, 0).copying(S::CopyCode).writes(S::WroteNumber);
}
constexpr S kSessionTimeOut = S::number(kSection, "nNDMPSESSIONTIMEOUT", 0).cached(S::EveryCall);
constexpr S kTraceComponents = S::number(kSection, "nTRACECOMPONENTS", 0).cached(S::EveryCall);
constexpr S kTraceDetail = S::number(kSection, "nTRACEDETAIL", 0).cached(S::EveryCall);
constexpr S kLogSeverity = S::number(kSection, "nLOGSEVERITY", 0).cached(S::EveryCall);
constexpr S kReadSocketTimeOut = S::number(kSection, "nREADSOCKETTIMEOUT", 0);
constexpr S kTerminationTimeOut = S::number(kSection, "nDATATASKTERMINATIONTIMEOUT", 0);
} // namespace

YWPI_NDMPAPI::YWPI_NDMPAPI() : YWPI_MediaAgent()
{
    clear();
}

YWPI_NDMPAPI::YWPI_NDMPAPI(EvDebug* debug) : YWPI_MediaAgent(debug)
{
    clear();
}

YWPI_NDMPAPI::~YWPI_NDMPAPI() = default;

// Both constructors must call this: the four members have no initialisers, and the getters hand
// their addresses to the reader.
void YWPI_NDMPAPI::clear() { m_ulSessionTimeOut = m_ulTraceComponents = m_ulTraceDetail = m_ulLogSeverity = 0; }

// Writing 0 gives 0 on success as well as on failure, so the result alone cannot tell the two
// apart.
unsigned long YWPI_NDMPAPI::setNDMPSessionTimeOut(unsigned long value)
{
    return settings().setNumber(setter(kSessionTimeOut.value), value);
}
unsigned long YWPI_NDMPAPI::setNDMPTraceComponents(unsigned long value)
{
    return settings().setNumber(setter(kTraceComponents.value), value);
}
unsigned long YWPI_NDMPAPI::setNDMPTraceDetail(unsigned long value)
{
    return settings().setNumber(setter(kTraceDetail.value), value);
}
unsigned long YWPI_NDMPAPI::setNDMPLogSeverity(unsigned long value)
{
    return settings().setNumber(setter(kLogSeverity.value), value);
}
unsigned long YWPI_NDMPAPI::setNDMPReadSocketTimeOut(unsigned long value)
{
    return settings().setNumber(setter(kReadSocketTimeOut.value), value);
}
unsigned long YWPI_NDMPAPI::setNDMPDataTaskTerminationTimeOut(unsigned long value)
{
    return settings().setNumber(setter(kTerminationTimeOut.value), value);
}

unsigned long YWPI_NDMPAPI::getNDMPSessionTimeOut() { return settings().number(kSessionTimeOut, &m_ulSessionTimeOut); }
unsigned long YWPI_NDMPAPI::getNDMPTraceComponents()
{
    return settings().number(kTraceComponents, &m_ulTraceComponents);
}
unsigned long YWPI_NDMPAPI::getNDMPTraceDetail() { return settings().number(kTraceDetail, &m_ulTraceDetail); }
unsigned long YWPI_NDMPAPI::getNDMPLogSeverity() { return settings().number(kLogSeverity, &m_ulLogSeverity); }
// This value and the next have no member in this class, so their reads pass no address.
unsigned long YWPI_NDMPAPI::getNDMPReadSocketTimeOut() { return settings().number(kReadSocketTimeOut); }
unsigned long YWPI_NDMPAPI::getNDMPDataTaskTerminationTimeOut() { return settings().number(kTerminationTimeOut); }
