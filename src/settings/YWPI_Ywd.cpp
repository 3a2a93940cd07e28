/*
 * Gives access to the Ywd section through constant descriptions handed to the common reader. The
 * index debug and SQL levels have cache members, both zeroed at construction, and setSql updates
 * the same cache that getSql reads. The thread and interval getters pass no cache and rely on the
 * fallbacks in their descriptions. One further method reads a number whose value name the caller
 * chooses.
 */
#include "settings/YWPI_Ywd.h"

namespace {
typedef YWPI_Setting S;
const char kSection[] = "Ywd";

// Falls back to 1, unlike kSql, so a missing value gives a non-zero level.
constexpr S kIndexDebug = S::number(kSection, "nINDEXDEBUG", 1).cached(S::WhenAskedOrZero);
constexpr S kSql = S::number(kSection, "nSQL", 0).cached(S::WhenAskedOrZero);
// Names the same value as kSql but adds the write rules: a successful write returns the number and
// updates the cache.
constexpr S kSetSql = S::number(kSection, "nSQL", 0).copying(S::CopyCode).writes(S::WroteNumber).keeps(S::KeepOnSuccess);
// The value name is left blank for the caller to supply; the code is the error reported when the
// output pointer is null.
constexpr S kVkey = S::number(kSection, "", 0).valueAfterCaller().copying(S::CopyCode).refusing(0x14000003);
constexpr S kMinThreads = S::number(kSection, "nMinYWDMessageHandlerThreads", 2).copying(S::CopyCode);
constexpr S kMaxThreads = S::number(kSection, "nMaxYWDMessageHandlerThreads", 150).copying(S::CopyCode);
constexpr S kInitialThreads = S::number(kSection, "nInitialYWDMessageHandlerThreads", 2).copying(S::CopyCode);
constexpr S kThreadTimeout = S::number(kSection, "nYWDMessageHandlerThreadTimeoutMinutes", 2).copying(S::CopyCode);
constexpr S kStatsInterval =
    S::number(kSection, "nYWDMessageHandlerStatsDisplayIntervalMinutes", 10).copying(S::CopyCode);
// The stored number is multiplied by 1000, so 30 seconds gives 30000; a missing value gives 0.
constexpr S kRecvTimeOut =
    S::number(kSection, "nYWDMessageHandlerSockRecvIntervalSeconds", 0).as(S::Times, 1000).copying(S::CopyCode);
} // namespace

YWPI_Ywd::YWPI_Ywd() : YWPlatformInfo(), YWPI_SettingsState(this)
{
    initialize();
}

YWPI_Ywd::YWPI_Ywd(EvDebug* debug) : YWPlatformInfo(debug), YWPI_SettingsState(this)
{
    initialize();
}

YWPI_Ywd::~YWPI_Ywd() {}

// Both caches must start at 0, which the reader takes as not yet read.
void YWPI_Ywd::initialize()
{
    m_sSection = kSection;
    m_llErrorCode = 0;
    m_ulIndexDebug = 0;
    m_ulSql = 0;
}

// Passing true forces a new read; otherwise a non-zero cached level is returned as it is.
unsigned long YWPI_Ywd::getIndexDebug(bool r) { return settings().number(kIndexDebug, &m_ulIndexDebug, r); }
unsigned long YWPI_Ywd::getSql(bool r) { return settings().number(kSql, &m_ulSql, r); }

// Since 0 also stands for failure, the result cannot confirm that a level of 0 was written.
unsigned long YWPI_Ywd::setSql(unsigned long sql) { return settings().setNumber(kSetSql, sql, &m_ulSql); }

// Reports success separately from the number, so a stored 0 can be told from a failed read.
bool YWPI_Ywd::getYwdVkeyValue(const char* value, unsigned long* out)
{
    return settings().into(kVkey, out, {nullptr, value});
}

// The minimum, maximum and initial counts are read independently, and a caller receives them
// without any comparison between them.
unsigned long YWPI_Ywd::getMinYWDMessageHandlerThreads() { return settings().number(kMinThreads); }
unsigned long YWPI_Ywd::getMaxYWDMessageHandlerThreads() { return settings().number(kMaxThreads); }
unsigned long YWPI_Ywd::getInitialYWDMessageHandlerThreads() { return settings().number(kInitialThreads); }
unsigned long YWPI_Ywd::getYWDMessageHandlerThreadTimeoutMinutes() { return settings().number(kThreadTimeout); }
unsigned long YWPI_Ywd::getYWDMessageHandlerStatsDisplayIntervalMinutes() { return settings().number(kStatsInterval); }
unsigned long YWPI_Ywd::getYWDRecvTimeOut() { return settings().number(kRecvTimeOut); }
