/*
 * Checks how logs are named by id, the version and host data, the settings applied by the first
 * initialisation, the adapter for the newer logging layer and the redirection of a thread's
 * output. A test gives EvDebug either an EvDebugFileInstance of its own or nullptr for the
 * process-wide one, initialises it in the per-test folder and mostly judges by counting lines in
 * the log files. Tests that need untouched process-wide state use the DL_FRESH macros; their
 * bodies are free functions in a child process and reach the fixture through self.
 */
#include <pthread.h>
#include <sys/socket.h>

#include <cstring>
#include <set>
#include <thread>
#include <unordered_map>

#include <boost/shared_ptr.hpp>

#include "DebugLogTestSupport.h"
#include "core/CLogWriterInterface.h"
#include "debuglog/EvDebugConfigureZeUtils.h"
#include "events/MsgEventFormatted.h"
#include "net/ZeFdset.h"

// Declared by hand, so the type has to be kept equal to the definition's: a linker does not
// normally notice a different return type.
const std::unordered_map<unsigned int, std::string>& log_list();

using dltest::countContaining;
using dltest::DebugLogTest;

namespace {
// These fixtures add nothing to DebugLogTest. They sort the tests into groups, and the group's
// name becomes part of the filter with which runFresh() finds a test again.
class LogIds : public DebugLogTest {};
class Adapter : public DebugLogTest {};
class Identity : public DebugLogTest {};
class ThreadInstances : public DebugLogTest {};
} // namespace

TEST_F(LogIds, IdsAndNames)
{
    // A null name gets a fixed id and, as the next line checks, no report in the system log.
    EXPECT_EQ(EvDebug::getLogId(nullptr), 0x7fffffffU);
    EXPECT_TRUE(dltest::takeSysLog().empty());
    // Upper and lower case give the same id, and a name that is not in log_list() still gets one.
    for (const char* name : {"abc", "ABC", "AbC"})
        EXPECT_EQ(EvDebug::getLogId(name), 0x23830348U) << name;
    // abc is not ours: one report per call.
    EXPECT_EQ(dltest::takeSysLog().size(), 3u);

    std::string name;
    EXPECT_FALSE(EvDebug::GetLogName(EvDebug::getLogId("ywcl"), "", name).IsError());
    EXPECT_EQ(name, "ywcl");
    // Cleared between the calls so that a name left over from the previous one cannot satisfy the
    // next check.
    name.clear();
    EXPECT_FALSE(EvDebug::GetLogName(EvDebug::getLogId("ywcl"), "x", name).IsError());
    EXPECT_EQ(name, "ywcl-x");
    name.clear();
    CZeError error = EvDebug::GetLogName(0x23830348U, "", name);
    EXPECT_EQ(static_cast<uint32_t>(error.GetErrorCode()), 0x80070306U);
    EXPECT_TRUE(name.empty());

    std::set<unsigned int> ids;
    // Round trip over the whole table: each name has to give back the id it is stored under. These
    // names are known, so the system log has to stay empty, unlike with abc above.
    for (const auto& entry : log_list()) {
        EXPECT_EQ(EvDebug::getLogId(entry.second.c_str()), entry.first) << entry.second;
        ids.insert(entry.first);
    }
    EXPECT_EQ(ids.size(), log_list().size());
    EXPECT_TRUE(dltest::takeSysLog().empty());
}

TEST_F(LogIds, NumericInitializeWithAnUnknownIdFails)
{
    EvDebugFileInstance instance;
    EvDebug handle(&instance);
    dltest::takeSysLog();
    // The id that abc gives in the test above. It has no name in the table, and the message prints
    // it in decimal: 0x23830348 is 595788616.
    EXPECT_FALSE(handle.initialize(&instance, 0x23830348U, 0, true, std::string()));
    std::vector<std::string> lines = dltest::takeSysLog();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Couldn't find the log name for id:[595788616]"), std::string::npos) << lines[0];
    EXPECT_EQ(instance.m_nState.load(), EvDebugFileInstance::StateNotInitialized);
    // The failed attempt left the instance uninitialised, so the same handle can still be
    // initialised with a known id. The suffix n is joined to the name with a hyphen.
    EXPECT_TRUE(handle.initialize(EvDebug::getLogId("dltest"), 0, m_dir.c_str(), true, "n"));
    EXPECT_STREQ(handle.getModuleName(), "dltest-n");
}

DL_FRESH_TEST(Identity, SysLogBeforeInitialisation)
{
    (void)self;
    // nullptr stands for the process-wide instance. An earlier test in this process could have
    // initialised it, which is why this body needs a process of its own.
    EvDebug handle(nullptr);
    handle.ReportToSysLog("hello");
    std::vector<std::string> lines = dltest::takeSysLog();
    ASSERT_EQ(lines.size(), 1u);
    std::string expected = "LUMETRA:: " + std::to_string(getpid()) + ":";
    EXPECT_EQ(lines[0].compare(0, expected.size(), expected), 0) << lines[0];
    // The last 6 characters are the length of ":hello". What stands between the process id and the
    // text is left unchecked.
    EXPECT_EQ(lines[0].substr(lines[0].size() - 6), ":hello") << lines[0];
}

DL_FRESH_TEST(Identity, MissingProductVersionReportsEachCall)
{
    EvDebugFileInstance instance;
    EvDebug handle(&instance);
    ASSERT_TRUE(handle.initialize("Pv", 0, self->m_dir.c_str(), true));
    // Initialisation may have logged this line already, so the test counts from here and expects
    // one more for each of the two calls.
    int before = countContaining(self->logPath("Pv"), "Failed to get [sProductVersion] value!");
    EXPECT_TRUE(handle.GetProductVersion().empty());
    EXPECT_TRUE(handle.GetProductVersion().empty());
    EXPECT_EQ(countContaining(self->logPath("Pv"), "Failed to get [sProductVersion] value!"), before + 2);
    dltest::setText("sProductVersion", "11.0.12X.5", "");
    dltest::setText("UP_Transaction", "43_A", "UpdateBinTransactions");
    // The failed lookups above were not remembered, since the values written after them are found.
    // 11 is the first part of the version, 12 the digits of 12X, and 43 the digits before _A.
    EXPECT_EQ(handle.GetProductVersion(), "11.12.43");
}

namespace {
// A null transaction means that the setting is not written, and a servicePack of -1 that none is
// found in the version.
struct VersionRow {
    const char* version;
    const char* transaction;
    const char* expected;
    int servicePack;
};
// The second and the last row differ just in the ending X.5. Without it the 12 is taken neither
// into the version nor as the service pack. A version of 11 alone leaves the part before the dot
// empty.
const VersionRow kVersions[] = {
    {"11.0.12X.5", "43_A", "11.12.43", 12},
    {"11.0.12X.5", nullptr, "11.12.0", 12},
    {"11", nullptr, ".0", -1},
    {"11", "9_b", ".9", -1},
    {"11.0.12", nullptr, "11.0", -1},
};
} // namespace

// The row count is written by hand and has to match kVersions: a smaller one leaves rows untested,
// a larger one reads past the array.
DL_FRESH_TABLE_TEST(Identity, ProductVersionAndServicePack, 5)
{
    const VersionRow& r = kVersions[row];
    dltest::setText("sProductVersion", r.version, "");
    if (r.transaction != nullptr)
        dltest::setText("UP_Transaction", r.transaction, "UpdateBinTransactions");
    EvDebugFileInstance instance;
    EvDebug handle(&instance);
    ASSERT_TRUE(handle.initialize("Sp", 0, self->m_dir.c_str(), true));
    EXPECT_EQ(handle.GetProductVersion(), r.expected) << r.version;
    EXPECT_EQ(EvDebug::getServicePackVersion(), r.servicePack) << r.version;
    EXPECT_STREQ(EvDebug::getClientName(), "pc0");
    EXPECT_NE(*EvDebug::getIPString(), '\0');
    EXPECT_NE(*EvDebug::getHostName(), '\0');
}

DL_FRESH_TEST(Adapter, InstalledByTheFirstInitialisationOnly)
{
    // Logged before the adapter is installed, so the line must not turn up in the Adp log later.
    ZE_LOG(0, "before any log");
    EvDebug global(nullptr);
    ASSERT_TRUE(global.initialize("Adp", 0, self->m_dir.c_str(), true));
    ASSERT_NE(dynamic_cast<CEvDebugWrapper*>(GetLogWriter().get()), nullptr);
    ZE_LOG(0, "newer layer line");
    ZE_LOG(5, "too detailed");
    EXPECT_EQ(countContaining(self->logPath("Adp"), "newer layer line"), 1);
    EXPECT_EQ(countContaining(self->logPath("Adp"), "too detailed"), 0);
    EXPECT_EQ(countContaining(self->logPath("Adp"), "before any log"), 0);
    // The installed adapter's attachment carries no guard.
    boost::shared_ptr<CLogWriterInterfaceThreadWrapper> attachment = GetLogWriter()->GetThreadAttachment();
    auto* wrapper = dynamic_cast<CEvDebugThreadInstanceWrapper*>(attachment.get());
    ASSERT_NE(wrapper, nullptr);
    EXPECT_FALSE(wrapper->m_pGuard);

    // A writer installed in between stays.
    boost::shared_ptr<CLogWriterInterface> other = CreateNullLogWriter();
    EvDebugInstallLogWriter(other);
    EvDebugFileInstance instance;
    EvDebug second(&instance);
    ASSERT_TRUE(second.initialize("Adp2", 0, self->m_dir.c_str(), true));
    // The second initialisation had its chance to install the adapter again, but the writer set in
    // between has to be the one still in place.
    EXPECT_EQ(GetLogWriter(), other);
}

namespace {
// A null text means that the setting is not written, which is a case of its own beside an empty or
// unusable text.
struct FsRow {
    const char* cache;
    bool enabled;
    const char* ignoreLocale;
    bool ignored;
};
// The cache is on when the setting is missing or empty and for yes and Y, while no, 1 and true
// turn it off. The locale is ignored for 1 and 2, but not for 0 or the non-numeric abc.
const FsRow kFsRows[] = {
    {nullptr, true, nullptr, false}, {"", true, "0", false},  {"yes", true, "abc", false},
    {"Y", true, "2", true},          {"no", false, "1", true}, {"1", false, nullptr, false},
    {"true", false, nullptr, false},
};
} // namespace

DL_FRESH_TABLE_TEST(Adapter, FileSystemSettingsTables, 7)
{
    const FsRow& r = kFsRows[row];
    if (r.cache != nullptr)
        dltest::setText("EnableFSTypeCache", r.cache, "FileSystemAgent");
    if (r.ignoreLocale != nullptr)
        dltest::setText("nIgnoreLocale", r.ignoreLocale, "FileSystemAgent");
    EvDebug global(nullptr);
    ASSERT_TRUE(global.initialize("Fs", 0, self->m_dir.c_str(), true));
    std::string line = std::string("FSType cache is ") + (r.enabled ? "enabled" : "disabled");
    EXPECT_EQ(countContaining(self->logPath("Fs"), line), 1) << (r.cache ? r.cache : "(missing)");
    EXPECT_EQ(countContaining(self->logPath("Fs"), "OS locale will be ignored when interpreting file names"),
              r.ignored ? 1 : 0)
        << (r.ignoreLocale ? r.ignoreLocale : "(missing)");
}

TEST_F(Adapter, NullHandleAndExplicitInstanceAttachment)
{
    // A wrapper around a null handle has to answer level 0 and drop the message without touching
    // the handle.
    CEvDebugWrapper empty{boost::shared_ptr<EvDebug>()};
    EXPECT_EQ(empty.GetDebugLevel(), 0);
    empty.LogMessage(0, "f", 1, 0, nullptr, "nothing");

    EvDebug global(nullptr);
    ASSERT_TRUE(global.initialize("AttG", 0, m_dir.c_str(), true));
    EvDebugFileInstance instance;
    boost::shared_ptr<EvDebug> own(new EvDebug(&instance));
    ASSERT_TRUE(own->initialize("AttOwn", 0, m_dir.c_str(), true));
    CEvDebugWrapper adapter(own);
    {
        // This adapter was built on an instance of its own. While the attachment lives, what the
        // thread logs through the process-wide handle goes to AttOwn; leaving the block destroys
        // it and ends the redirection.
        boost::shared_ptr<CLogWriterInterfaceThreadWrapper> attachment = adapter.GetThreadAttachment();
        global.Error("f", "redirected");
    }
    global.Error("f", "back home");
    EXPECT_EQ(countContaining(logPath("AttOwn"), "redirected"), 1);
    EXPECT_EQ(countContaining(logPath("AttG"), "back home"), 1);
    EXPECT_EQ(countContaining(logPath("AttG"), "redirected"), 0);
}

TEST_F(ThreadInstances, GuardsRedirectOnlyTheirThread)
{
    EvDebug global(nullptr);
    EvDebugFileInstance a, b;
    EvDebug ha(&a), hb(&b);
    // Before the process-wide instance is ready nothing is redirected.
    {
        ASSERT_TRUE(ha.initialize("ThA", 0, m_dir.c_str(), true));
        ThLvlEvDebugFileInstance guard(&a);
        // The counter counts living guards, not actual redirections: it is 1 although the
        // process-wide instance is not ready.
        EXPECT_EQ(nThreadLvLInstanceEnabled.load(), 1);
        EXPECT_FALSE(global.IsInitialized());
    }
    EXPECT_EQ(nThreadLvLInstanceEnabled.load(), 0);
    ASSERT_TRUE(global.initialize("ThG", 0, m_dir.c_str(), true));
    ASSERT_TRUE(hb.initialize("ThB", 0, m_dir.c_str(), true));
    {
        ThLvlEvDebugFileInstance guardA(&a);
        // This thread has no guard, so its line goes to ThG while guardA is alive in the main
        // thread.
        std::thread other([&] { global.Error("f", "other thread"); });
        other.join();
        global.Error("f", "in A");
        {
            // Guards nest like a stack: the newest decides, and when it is destroyed the one below
            // takes over again. A handle with an explicit instance, such as ha, is not redirected
            // at all.
            ThLvlEvDebugFileInstance guardB(&b);
            global.Error("f", "in B");
            ha.Error("f", "explicit A");
        }
        global.Error("f", "A again");
        // A null guard does not switch the redirection off; the next line still goes to ThA.
        ThLvlEvDebugFileInstance none(nullptr);
        global.Error("f", "null guard");
    }
    global.Error("f", "home");
    EXPECT_EQ(EvDebug::ThLvlInst_PeekTOS(), nullptr);
    EXPECT_EQ(countContaining(logPath("ThG"), "other thread"), 1);
    EXPECT_EQ(countContaining(logPath("ThA"), "in A"), 1);
    EXPECT_EQ(countContaining(logPath("ThB"), "in B"), 1);
    EXPECT_EQ(countContaining(logPath("ThA"), "explicit A"), 1);
    EXPECT_EQ(countContaining(logPath("ThA"), "A again"), 1);
    EXPECT_EQ(countContaining(logPath("ThA"), "null guard"), 1);
    EXPECT_EQ(countContaining(logPath("ThG"), "home"), 1);
}

// The network settings the first initialisation applies: the log's own descriptor-set size or
// the default one, fast loopback, the preferred address family.
namespace {
// A 0 in the first four fields means that the setting is not written. An expectedSize of 0 means
// that the process keeps the descriptor-set size it had.
struct NetRow {
    unsigned long ownSize;
    unsigned long defaultSize;
    unsigned long fastLoopBack;
    unsigned long family;
    int expectedSize;
    int expectedFamily;
};
// In the first row the log's own 300 wins over the default 200, in the second the default is used,
// and in the third neither is set. Family 2 gives IPv6, no setting gives IPv4 and 3 leaves the
// family open.
const NetRow kNetRows[] = {
    {300, 200, 1, 2, 300, AF_INET6},
    {0, 200, 0, 0, 200, AF_INET},
    {0, 0, 0, 3, 0, AF_UNSPEC},
};
} // namespace

DL_FRESH_TABLE_TEST(Identity, NetworkSettingsOfTheFirstInitialisation, 3)
{
    const NetRow& r = kNetRows[row];
    if (r.ownSize != 0)
        dltest::setNumber("Fd_FDSETSZ", r.ownSize, "Session");
    if (r.defaultSize != 0)
        dltest::setNumber("default_FDSETSZ", r.defaultSize, "Session");
    if (r.fastLoopBack != 0)
        dltest::setNumber("nEnableFastLoopBack", r.fastLoopBack, "Session");
    if (r.family != 0)
        dltest::setNumber("nPreferredIPFamily", r.family, "Session");
    // The Fd in this setting and in Fd_FDSETSZ has to match the name of the log initialised below.
    dltest::setNumber("Fd_DEBUGLEVEL", 2);
    // Read before the initialisation, because the last row compares against it to show that
    // nothing changed.
    const int sizeBefore = ZeFdset::maxsock_get();
    EvDebug global(nullptr);
    ASSERT_TRUE(global.initialize("Fd", 0, self->m_dir.c_str(), true));
    const std::string path = self->logPath("Fd");
    if (r.expectedSize != 0) {
        EXPECT_EQ(ZeFdset::maxsock_get(), r.expectedSize);
        EXPECT_EQ(countContaining(path, "max fdset for app [Fd] set to [" + std::to_string(r.expectedSize) + "]"), 1);
    } else {
        EXPECT_EQ(ZeFdset::maxsock_get(), sizeBefore);
        EXPECT_EQ(countContaining(path, "max fdset for app"), 0);
    }
    EXPECT_EQ(countContaining(path, r.fastLoopBack != 0 ? "FastLoopBack is enabled." : "FastLoopBack is disabled."), 1);
    EXPECT_EQ(ZENET_GetFamilyPreference(), r.expectedFamily);
    // A second log of the process applies nothing again.
    EvDebugFileInstance other;
    EvDebug second(&other);
    ASSERT_TRUE(second.initialize("Fd2", 0, self->m_dir.c_str(), true));
    EXPECT_EQ(countContaining(self->logPath("Fd2"), "max fdset"), 0);
}

TEST(PrintStringFormatted, FieldsAreBoundedByTheirSizes)
{
    // Filled with z, so that an output without its closing NUL would show up as trailing z's in
    // the comparisons.
    std::vector<char> buffer(EvDebug::PrintStringFormattedSize, 'z');
    char prefix[64];
    // Builds the expected start of the line: the process id, then the low 32 bits of the thread id
    // in hex, padded to at least 4 places.
    snprintf(prefix, sizeof prefix, "%ld %4lx ", static_cast<long>(EvDebug::getProcessId()),
             static_cast<unsigned long>(static_cast<uint32_t>(pthread_self())));
    EvDebug handle(nullptr);

    MsgEventFormatted record;
    memset(&record, 0, sizeof record);
    memcpy(record.date, "2026/12/17", 10);
    memcpy(record.time, "06:00:01", 8);
    strcpy(record.message, "hello");
    EXPECT_EQ(handle.printStringFormatted(&record, buffer.data()), buffer.data());
    EXPECT_EQ(std::string(buffer.data()), std::string(prefix) + "2026/12/17 06:00:01 hello");

    // Fields without their NUL give no more than their size; the longest output fits.
    memset(&record, 'x', sizeof record);
    std::string out = handle.printStringFormatted(&record, buffer.data());
    // 10 characters of date, 8 of time and 4095 of message, with two spaces between them, make
    // 4115 after the prefix. A field read past its end would give more x's than this.
    EXPECT_EQ(out, std::string(prefix) + std::string(10, 'x') + " " + std::string(8, 'x') + " " +
                       std::string(4095, 'x'));
    EXPECT_LT(out.size(), static_cast<size_t>(EvDebug::PrintStringFormattedSize));
    EXPECT_STREQ(vmFatalError, "**FatalError**");
}
