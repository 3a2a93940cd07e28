// Settings of the SQL Server, Exchange mailbox, SharePoint and NAS agents, and the free
// functions of the agent family.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "SettingsTable.h"
#include "settings/YWPI_ApplicationAgents.h"

namespace {

using namespace settingstest;
using regtest::RegistryTest;

// Checks that the settings of several backup agents match what is stored in a test registry, and
// which of them an agent keeps in memory. Most tests list cases that plant values, call a getter
// through a lambda and compare the text of its result; many cases then change the stored value and
// call again, which tells a kept value from a fresh read. Setters are checked through a second
// object, so that a value held only by the writer cannot pass. The NAS test works on whole client
// records and also looks at the entries left on disk. The last test covers free functions that
// need no registry.
const char kSql[] = "MSSQLAgent";

class AgentSettingsTest : public RegistryTest {};

// How many entries under the registry root have a name starting with prefix.
int entriesNamed(const std::string& prefix)
{
    int n = 0;
    // Walks files and directories at every depth. A name shorter than the prefix compares as
    // unequal, so it is not counted, and the short prefix "NAS_" finds the records of all NAS
    // clients at once.
    for (const auto& e : std::filesystem::recursive_directory_iterator(regtest::g_root))
        n += e.path().filename().string().compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return n;
}

TEST_F(AgentSettingsTest, SqlServerTable)
{
    typedef YWPI_MSSqlAgent O;
    // One pointer type serves the whole table, so each getter listed must take no arguments and
    // return unsigned long, including those whose value name starts with "b".
    typedef unsigned long (O::*Getter)();
    struct Row {
        const char* value;
        Getter get;
    } rows[] = {{"nVDIGETCMDTIMEOUT", &O::vdiGetCmdTimeOut},
                {"nVDIBUFFERCOUNT", &O::vdiBufferCount},
                {"nVDIMAXTRANSFERSIZE", &O::vdiMaxTransferSize},
                {"nVDIBLOCKSIZE", &O::vdiBlockSize},
                {"bStopBackupOnFirstDbError", &O::bStopBackupOnFirstDbError},
                {"bEnableVSSDiff", &O::enableVSSDifferential},
                {"bStopAutoDiscovery", &O::stopAutoDiscovery},
                {"nIgnoreNonExistentDB", &O::isIgnoreNonExistantDB},
                {"nSQLSMOFLAGS", &O::getSQLSMOFlags},
                {"nSQLTIMER", &O::sqlTimer},
                {"nLogLevel", &O::logLevel},
                {"nCOLLECTFILEPERSIST", &O::collectFilePersists}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        // A lambda cannot capture the field r.get directly, so the pointer goes into a local that
        // is then captured by value.
        Getter get = r.get;
        // The first case plants 7, changes the stored value to 9 and expects 9, so these getters
        // must not cache. The second expects a missing value to give 0 and leave the error code at
        // 0, so a caller cannot tell it from a stored 0.
        const std::vector<Case<O>> cases = {
            {"read on every call", [get](O& o) { return show((o.*get)()); }, {{kSql, r.value, "7"}}, "7", 0, nullptr,
             "9", "9"},
            {"missing gives 0 without error copy", [get](O& o) { return show((o.*get)()); },
             {{kSql, r.value, kMissingValue}}, "0", 0},
        };
        runTable(cases, [] { return std::unique_ptr<O>(new O()); });
    }
}

TEST_F(AgentSettingsTest, SqlServerSettersAndDeleters)
{
    YWPI_MSSqlAgent agent;
    EXPECT_EQ(agent.setVDIGetCmdTimeOut(30), 30u);
    EXPECT_EQ(agent.setVDIBufferCount(4), 4u);
    EXPECT_EQ(agent.setSQLTimer(5), 5u);
    // A second agent has no state from the setters, so the numbers it returns must have come
    // through the registry.
    YWPI_MSSqlAgent reader;
    EXPECT_EQ(reader.vdiGetCmdTimeOut(), 30u);
    EXPECT_EQ(reader.vdiBufferCount(), 4u);
    EXPECT_EQ(reader.sqlTimer(), 5u);

    // Starts at a number that neither call writes, so both the 12 and the later 0 show that
    // setField stored into the member.
    unsigned long member = 77;
    EXPECT_EQ(agent.setField("nOther", 12, &member), 12u);
    EXPECT_EQ(member, 12u);
    // A value name the registry refuses: 0 stored in the member and returned, the code copied.
    EXPECT_EQ(agent.setField("bad\nname", 13, &member), 0u);
    EXPECT_EQ(member, 0u);
    EXPECT_NE(agent.getErrorCode(), 0);

    EXPECT_TRUE(agent.deleteVDIGetCmdTimeOut());
    EXPECT_TRUE(agent.deleteVDIBufferCount());
    EXPECT_TRUE(agent.deleteSQLTimer());
    // After the delete the getter falls back to 0, the same result as for a value that was never
    // stored.
    EXPECT_EQ(reader.vdiGetCmdTimeOut(), 0u);
    EXPECT_EQ(reader.sqlTimer(), 0u);
    regtest::removeAll(regtest::g_root, true);
    // The registry has just been emptied, so there is nothing to delete. A new agent is used so
    // that the non-zero code can only come from this deleteField call.
    YWPI_MSSqlAgent empty;
    EXPECT_FALSE(empty.deleteField("nSQLTIMER"));
    EXPECT_NE(empty.getErrorCode(), 0);
}

TEST_F(AgentSettingsTest, ExchangeAndSharePoint)
{
    const char kEx[] = "MSExchangeMBAgent";
    typedef YWPI_MSExchangeMBAgent E;
    // Here 0 doubles as the mark for "not read yet": a stored 5 stays 5 after the registry changes
    // to 6, while a stored 0 is read again and gives 6. The default of 26 for a missing value is
    // not 0, so it is kept like a value that was read.
    const std::vector<Case<E>> exchange = {
        {"kept once read", [](E& o) { return show(o.getSingleInstanceTimeDiff()); },
         {{kEx, "nSingleInstanceTimeDifference", "5"}}, "5", 0, nullptr, "6", "5"},
        {"a stored 0 is read again", [](E& o) { return show(o.getSingleInstanceTimeDiff()); },
         {{kEx, "nSingleInstanceTimeDifference", "0"}}, "0", 0, nullptr, "6", "6"},
        {"missing gives 26, kept", [](E& o) { return show(o.getSingleInstanceTimeDiff()); },
         {{kEx, "nSingleInstanceTimeDifference", kMissingValue}}, "26", 0, nullptr, "6", "26"},
        {"setter leaves the cache",
         [](E& o) {
             // Traces to "595": the first read caches 5, the setter returns the 9 it was given,
             // and the next read still answers 5 from the cache.
             std::string r = show(o.getSingleInstanceTimeDiff());
             r += show(o.setSingleInstanceTimeDiff(9));
             return r + show(o.getSingleInstanceTimeDiff());
         },
         {{kEx, "nSingleInstanceTimeDifference", "5"}}, "595"},
    };
    runTable(exchange, [] { return std::unique_ptr<E>(new E()); });

    typedef YWPI_MSSharePointAgent P;
    // The same value name exists in two sections, one for each SharePoint class. The second case
    // plants it only in the other class's section, so a mix-up of the sections would show as true.
    const std::vector<Case<P>> sharePoint = {
        {"keep staged", [](P& o) { return show(o.isKeepStagedFiles()); }, {{"MSSharePoint", "bKEEPSTAGEDFILES", "1"}},
         "true", 0, nullptr, "0", "false"},
        {"other section not read", [](P& o) { return show(o.isKeepStagedFiles()); },
         {{"MSSharepointDocAgent", "bKEEPSTAGEDFILES", "1"}}, "false"},
    };
    runTable(sharePoint, [] { return std::unique_ptr<P>(new P()); });
    typedef YWPI_MSSharePointDocAgent D;
    // A stored 2 also counts as true, so the flag is not compared with 1. Removing the value
    // afterwards gives false, which shows that the flag is not cached.
    const std::vector<Case<D>> doc = {
        {"keep staged", [](D& o) { return show(o.isKeepStagedFiles()); },
         {{"MSSharepointDocAgent", "bKEEPSTAGEDFILES", "2"}}, "true", 0, nullptr, kMissingValue, "false"},
        {"other section not read", [](D& o) { return show(o.isKeepStagedFiles()); },
         {{"MSSharePoint", "bKEEPSTAGEDFILES", "1"}}, "false"},
    };
    runTable(doc, [] { return std::unique_ptr<D>(new D()); });
}

TEST_F(AgentSettingsTest, NasClientRecords)
{
    YWPI_NASAgent nas;
    EXPECT_TRUE(nas.configNASClient("filer1", "nas.example"));
    // Reads the record by its full path instead of through the agent, which fixes the key layout:
    // the client name gets the prefix "NAS_" under the client list.
    YWPlatformInfo reader(0, 0);
    std::string text;
    EXPECT_TRUE(reader.getRegStringImpl("~NAS/Client List/NAS_filer1", "sCLIENTNAME", &text));
    EXPECT_EQ(text, "filer1");
    EXPECT_TRUE(reader.getRegStringImpl("~NAS/Client List/NAS_filer1", "sHOSTNAME", &text));
    EXPECT_EQ(text, "nas.example");
    EXPECT_EQ(entriesNamed("NAS_filer1"), 1);

    EXPECT_TRUE(nas.deConfigNASClient("filer1"));
    EXPECT_FALSE(reader.getRegStringImpl("~NAS/Client List/NAS_filer1", "sCLIENTNAME", &text));
    // The whole key has to go, not just its two values.
    EXPECT_EQ(entriesNamed("NAS_filer1"), 0);

    // The config flag selects the call; host is ignored in rows that remove a client. Null, empty
    // and names with a path separator are refused with one text for each call.
    struct Refused {
        const char* client;
        const char* host;
        bool config;
        const char* text;
    } refused[] = {{"", "h", true, "One or more of the input arguments is INVALID."},
                   {"c", "", true, "One or more of the input arguments is INVALID."},
                   {nullptr, "h", true, "One or more of the input arguments is INVALID."},
                   {"a/..", "h", true, "One or more of the input arguments is INVALID."},
                   {nullptr, nullptr, false, "Invalid client name passed as input."},
                   {"", nullptr, false, "Invalid client name passed as input."},
                   {"..\\x", nullptr, false, "Invalid client name passed as input."}};
    for (const Refused& r : refused) {
        // A new agent for each row keeps an earlier text or code from satisfying the checks.
        YWPI_NASAgent agent;
        bool ok = r.config ? agent.configNASClient(r.client, r.host) : agent.deConfigNASClient(r.client);
        EXPECT_FALSE(ok);
        EXPECT_EQ(agent.getNASErrorText(), r.text);
        EXPECT_EQ(agent.getErrorCode(), 0) << "the code is not changed";
    }
    // Counts what the refused calls left behind: the arguments must be checked before any key is
    // created.
    EXPECT_EQ(entriesNamed("NAS_"), 0);

    // A host name the registry refuses keeps the client name written and the reader's text.
    YWPI_NASAgent agent;
    // The client name is written before the host name, so this failure leaves half a record. It
    // can still be removed with deConfigNASClient, as the last lines of the test do.
    EXPECT_FALSE(agent.configNASClient("filer2", "bad\nhost"));
    EXPECT_FALSE(agent.getNASErrorText().empty());
    EXPECT_EQ(agent.getNASErrorText(), agent.getErrorText());
    EXPECT_TRUE(reader.getRegStringImpl("~NAS/Client List/NAS_filer2", "sCLIENTNAME", &text));
    EXPECT_TRUE(agent.deConfigNASClient("filer2"));
    EXPECT_EQ(entriesNamed("NAS_"), 0);
}

TEST(AgentFunctions, UnixFsTypesAppTypeAndPathConvert)
{
    const std::set<int> unix = {1, 11, 17, 18, 19, 20, 21, 29, 33, 34, 36, 41, 42, 43, 58, 63, 64, 73, 74, 83, 91, 93, 106};
    // Sweeping the numbers around and between the members catches a type wrongly accepted as well
    // as one that is missing.
    for (int n = -1; n <= 2000; ++n)
        EXPECT_EQ(IsUnixFsBackupSetType(n), unix.count(n) == 1) << n;
    EXPECT_EQ(GetAppType(), 29u);
    // A writable array is needed because pathconvert changes the text in place. Only the
    // backslashes change; the space and the slash already there stay.
    char path[] = "C:\\dir\\sub dir/x\\";
    pathconvert(path);
    EXPECT_STREQ(path, "C:/dir/sub dir/x/");
    char plain[] = "/a/b";
    pathconvert(plain);
    EXPECT_STREQ(plain, "/a/b");
    pathconvert(nullptr);
}

} // namespace
