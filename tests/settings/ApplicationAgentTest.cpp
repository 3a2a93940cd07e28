// Application agents: the agent-type table and its conversions, sections, install status,
// version and home directory, the agent classes and the display names.
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "SettingsTable.h"
#include "debuglog/EvDebug.h"
#include "events/EvLocText.h"
#include "settings/YWPI_ApplicationAgents.h"
#include "support/DebugLogCapture.h"

namespace {

using namespace settingstest;
using regtest::RegistryTest;
// Pins the number tables behind the application agents: application type to agent type and back,
// agent type to registry section, and application type to display name. The expected tables are
// written out here and compared over whole number ranges, so an added or lost entry shows up as
// well as a changed one. A constructor sets the agent type and looks up the section at once;
// install status, version and home directory are then read by client through that section, and the
// tests fix which of these the agent caches. The text lookup used for display names has its own
// test at the end.
typedef YWPI_ApplicationAgentBase A;

class ApplicationAgentTest : public RegistryTest {};

// The application type numbers that have an agent type, as ranges.
std::set<unsigned long> knownApplicationTypes()
{
    // Both ends of a range are included, so {1, 37} adds 37 numbers and {1000, 1000} adds one.
    // Together the ranges hold 117 numbers, which the caller checks before it relies on them.
    const unsigned long ranges[][2] = {{1, 37},      {40, 79},     {81, 90},     {1000, 1000}, {1004, 1013},
                                       {1016, 1017}, {1019, 1020}, {1029, 1029}, {1031, 1031}, {1033, 1033},
                                       {1040, 1040}, {1045, 1051}, {1061, 1061}, {1066, 1066}, {1076, 1077}};
    std::set<unsigned long> known;
    for (const auto& r : ranges)
        for (unsigned long n = r[0]; n <= r[1]; ++n)
            known.insert(n);
    return known;
}

TEST_F(ApplicationAgentTest, ConversionsOverAllNumbers)
{
    const std::set<unsigned long> known = knownApplicationTypes();
    ASSERT_EQ(known.size(), 117u);
    // Application types whose agent type converts back to another number.
    const std::map<unsigned long, unsigned long> notInverse = {{88, 13},   {78, 46}, {1000, 1012},
                                                               {1013, 1008}, {89, 0}, {90, 0}};
    // Runs past the highest known number, so that the gaps and the numbers above 1077 are also
    // shown to give AAT_NONE.
    for (unsigned long n = 0; n <= 2000; ++n) {
        SCOPED_TRACE(n);
        A::YWPI_ApplicationAgentType type = A::convertAMToEnumAAT(n);
        if (known.count(n) == 0) {
            EXPECT_EQ(type, A::AAT_NONE);
            continue;
        }
        ASSERT_NE(type, A::AAT_NONE);
        auto it = notInverse.find(n);
        // By default n must survive the round trip; only the numbers listed in notInverse may come
        // back changed.
        EXPECT_EQ(A::convertEnumToAMAAT(type), it == notInverse.end() ? n : it->second);
    }
    EXPECT_EQ(A::convertAMToEnumAAT(89), 116u);
    EXPECT_EQ(A::convertAMToEnumAAT(90), 115u);
    // This pair works in one direction only: type 114 gives 105, but 105 gives no type, which is
    // why 105 is not among the known numbers.
    EXPECT_EQ(A::convertEnumToAMAAT(static_cast<A::YWPI_ApplicationAgentType>(114)), 105u);
    EXPECT_EQ(A::convertAMToEnumAAT(105), A::AAT_NONE);
    for (unsigned t = 0; t <= 300; ++t) {
        unsigned long app = A::convertEnumToAMAAT(static_cast<A::YWPI_ApplicationAgentType>(t));
        // Types 0, 23, 113 and everything above 114 have no application number. Type 113 still has
        // a section name, so having a section does not imply having a number.
        bool expectNone = t == 0 || t == 23 || t == 113 || t > 114;
        EXPECT_EQ(app == 0, expectNone) << t;
    }
}

TEST_F(ApplicationAgentTest, SectionNamesAndTheUnknownTypeLine)
{
    struct Row {
        unsigned type;
        const char* section;
    } rows[] = {{1, "FileSystemAgent"},
                {31, "MSSharePoint"},
                {47, "MSSharepointDocAgent"},
                {42, "Brisel-Browse Agent"},
                {88, "Proxy Host Image Level"},
                {95, "Exchange Public Folder Data Migrator"},
                {113, "MSSharepointSRMAgent"},
                {114, "PrimaryCIForExchange"},
                {23, nullptr},
                {115, nullptr},
                {116, nullptr},
                {117, nullptr},
                {500, nullptr}};
    for (const Row& r : rows) {
        // A new capture for each row starts the count at zero, and it must exist before the agent
        // because the constructor already looks up the section.
        testlog::DebugLogCapture log(0);
        A agent(static_cast<A::YWPI_ApplicationAgentType>(r.type));
        EXPECT_EQ(show(agent.getSectionName()), show(r.section)) << r.type;
        std::string line = "Unknown AgentType=" + std::to_string(r.type);
        EXPECT_EQ(log.count(line), r.section == nullptr ? 1u : 0u) << r.type;
        // Calling it again repeats the lookup only while there is no section: an unknown type logs
        // its line a second time, a known one stays silent.
        agent.setSectionName();
        EXPECT_EQ(log.count(line), r.section == nullptr ? 2u : 0u) << "a set section is kept";
    }
    // The suffix selects the constructor that takes an application type. 89 becomes type 116,
    // which has neither section nor application number, so the agent reports 0 and not the 89 it
    // was built from.
    A fromApp(89ul);
    EXPECT_EQ(fromApp.getClassEnumAAT(), 116u);
    EXPECT_EQ(fromApp.getSectionName(), nullptr);
    EXPECT_EQ(fromApp.getClassAMAAT(), 0u);
}

TEST_F(ApplicationAgentTest, AgentsWithoutSectionLogTheirType)
{
    for (int which = 0; which < 2; ++which) {
        // Has to be in place before the agent is built, since the line is expected from the
        // constructor.
        testlog::DebugLogCapture log(0);
        std::shared_ptr<A> agent;
        if (which == 0)
            agent = std::make_shared<YWPI_NDSAgent>();
        else
            agent = std::make_shared<YWPI_ProxyHostAgent>();
        const char* line = which == 0 ? "Unknown AgentType=10" : "Unknown AgentType=25";
        EXPECT_EQ(log.count(line), 1u);
        bool named = false;
        // Looks for one line that carries both the text and the function name, because a count of
        // the text alone would not show who logged it.
        for (const testlog::DebugLogLine& l : log.lines())
            named = named || (l.text == line && l.function == "YWPI_ApplicationAgentBase::setSectionName");
        EXPECT_TRUE(named);
        // With no section there is nowhere to look: even a refreshing call returns status 0, and
        // the version is null.
        EXPECT_EQ(agent->getAgentInstallStatus("C1", true), 0u);
        EXPECT_EQ(agent->getAgentVersion("C1"), nullptr);
    }
}

TEST_F(ApplicationAgentTest, InstallStatusVersionAndDirectory)
{
    typedef YWPI_MSSqlAgent O;
    const char kSql[] = "MSSQLAgent";
    // The status lies in the agent's section below the client, while version and home directory
    // are read from the agent's own section, kSql.
    const char kC1[] = "Machines\\C1\\MSSQLAgent";
    // The version and directory cases plant this as well, because those reads depend on the
    // client's install status. The case without it gets null and -2 although a version is stored.
    const Plant kActive = {kC1, "nINSTALL", "1"};
    // The later value replaces the first plant of a case, so the value under test has to come
    // before kActive. The status is cached unless the second argument asks for a refresh: 2 stays
    // 2 after a change to 3 with false, and becomes 3 with true. The codes tell the failures
    // apart: -1 for a client name with a separator, -2 for a missing key, -3 for a missing value.
    // A status of 0 or a failed version or directory read is not kept, so the next call tries
    // again.
    const std::vector<Case<O>> cases = {
        {"status read", [](O& o) { return show(o.getAgentInstallStatus("C1", false)); }, {{kC1, "nINSTALL", "2"}},
         "2", 0, nullptr, "3", "2"},
        {"status refreshed", [](O& o) { return show(o.getAgentInstallStatus("C1", true)); },
         {{kC1, "nINSTALL", "2"}}, "2", 0, nullptr, "3", "3"},
        {"status missing", [](O& o) { return show(o.getAgentInstallStatus("C1", false)); },
         {{kC1, "nINSTALL", kMissingValue}}, "0", -3},
        {"status of a missing key", [](O& o) { return show(o.getAgentInstallStatus("C1", false)); },
         {{kC1, "nINSTALL", kMissingKey}}, "0", -2},
        {"null client reads nothing", [](O& o) { return show(o.getAgentInstallStatus(nullptr, true)); },
         {{kC1, "nINSTALL", "1"}}, "0"},
        {"client that is not one component", [](O& o) { return show(o.getAgentInstallStatus("C1\\..", true)); },
         {{kC1, "nINSTALL", "1"}}, "0", -1},
        {"stored 0 is invalid and read again", [](O& o) { return show(o.invalidApplicationAgentType("C1")); },
         {{kC1, "nINSTALL", "0"}}, "true", 0, nullptr, "1", "false"},
        {"inactive", [](O& o) { return show(o.isAgentInstallInactive("C1")) + show(o.isAgentInstallActive("C1")); },
         {{kC1, "nINSTALL", "2"}}, "truefalse"},
        {"failed", [](O& o) { return show(o.isAgentInstallFailed("C1")); }, {{kC1, "nINSTALL", "3"}}, "true"},
        {"version read once", [](O& o) { return show(o.getAgentVersion("C1")); },
         {{kSql, "sVERSION", "11.0"}, kActive}, "11.0", 0, nullptr, "12.0", "11.0"},
        {"version missing read again", [](O& o) { return show(o.getAgentVersion("C1")); },
         {{kSql, "sVERSION", kMissingValue}, kActive}, "null", -3, nullptr, "12.0", "12.0"},
        {"version of an agent not installed", [](O& o) { return show(o.getAgentVersion("C1")); },
         {{kSql, "sVERSION", "11.0"}}, "null", -2},
        {"directory read once", [](O& o) { return show(o.getAgentDirectory("C1")); },
         {{kSql, "dHOME", "/opt/sql"}, kActive}, "/opt/sql", 0, nullptr, "/other", "/opt/sql"},
        {"directory missing copies the text", [](O& o) { return show(o.getAgentDirectory("C1")); },
         {{kSql, "dHOME", kMissingValue}, kActive}, "null", -3, nullptr, "/opt/sql", "/opt/sql"},
    };
    runTable(cases, [] { return std::unique_ptr<O>(new O()); });

    // One status answers for every client, whichever it was read for.
    regtest::removeAll(regtest::g_root, true);
    plant({kC1, "nINSTALL", "2"});
    O agent;
    EXPECT_TRUE(agent.isAgentInstallInactive("C1"));
    // C2 has no record here; the answer is the status 2 cached for C1. An agent object that is
    // asked about several clients needs a refreshing status call in between.
    EXPECT_TRUE(agent.isAgentInstallInactive("C2"));
    EXPECT_FALSE(agent.isAgentInstallActive("C2"));
    // Even a null client gets an answer, since the cached status is not 0 and no read is needed.
    EXPECT_FALSE(agent.invalidApplicationAgentType(nullptr));

    // A failed directory read copies the reader's code.
    regtest::removeAll(regtest::g_root, true);
    plant(kActive);
    // A new agent is needed because the one above still holds status 2. Here the whole agent
    // section is missing, hence -2, whereas the table's case with only the value missing gives -3.
    O other;
    EXPECT_EQ(other.getAgentDirectory("C1"), nullptr);
    EXPECT_EQ(other.getErrorCode(), -2);
}

TEST_F(ApplicationAgentTest, AgentClasses)
{
    // The lambdas in the table hold this by reference, so it must be declared before the rows and
    // outlive the agents they build.
    EvDebug debug(nullptr);
    struct Row {
        const char* name;
        // shared_ptr keeps the class's own destructor: agents have no virtual one.
        std::function<std::shared_ptr<A>()> make;
        std::function<std::shared_ptr<A>()> makeWithHandle;
        unsigned type;
        const char* section;
    };
// Builds one row from the class name: #Class becomes the text for the trace, and the two lambdas
// call the default constructor and the one that takes a debug handle. Building is put off until a
// lambda is called, so each check gets a new object.
#define ROW(Class, type, section)                                                                             \
    {#Class, [] { return std::shared_ptr<A>(new Class()); }, [&debug] { return std::shared_ptr<A>(new Class(&debug)); }, \
     type, section}
    // Neither column identifies a class: the first two rows share type 1, and types 1, 33, 34, 43
    // and 44 all use the section "FileSystemAgent". A row with a null section is one whose type
    // has no section name.
    const Row rows[] = {
        ROW(YWPI_FileSystemAgent, 1, "FileSystemAgent"),
        ROW(YWPI_Win2KFileSystemAgent, 1, "FileSystemAgent"),
        ROW(YWPI_LotusNotesDOCAgent, 2, "LotusNotesDOCAgent"),
        ROW(YWPI_LotusNotesDBAgent, 3, "LotusNotesDBAgent"),
        ROW(YWPI_MSSqlAgent, 4, "MSSQLAgent"),
        ROW(YWPI_MSExchangeDBAgent, 5, "MSExchangeDBAgent"),
        ROW(YWPI_MSExchangeMBAgent, 6, "MSExchangeMBAgent"),
        ROW(YWPI_NDSAgent, 10, nullptr),
        ROW(YWPI_NASAgent, 13, "NAS"),
        ROW(YWPI_ProxyHostAgent, 25, nullptr),
        ROW(YWPI_ZoderedEXDBAgent, 26, "ZoderedMSExchangeDBAgent"),
        ROW(YWPI_ZoderedEXMBAgent, 27, "ZoderedMSExchangeMBAgent"),
        ROW(YWPI_ZoderedEX2KDBAgent, 28, "ZoderedMSExchangeDBAgent"),
        ROW(YWPI_ZoderedEX2KMBAgent, 29, "ZoderedMSExchangeMBAgent"),
        ROW(YWPI_ZoderedFSAgent, 30, "ZoderedFileSystemAgent"),
        ROW(YWPI_MSSharePointAgent, 31, "MSSharePoint"),
        ROW(YWPI_SANVolBkp, 32, "SANVolBackup"),
        ROW(YWPI_WinXPFileSystemAgent, 33, "FileSystemAgent"),
        ROW(YWPI_WinXP64FileSystemAgent, 34, "FileSystemAgent"),
        ROW(YWPI_MSExchangeMBPubFolderAgent, 35, "MSExchangePFAgent"),
        ROW(YWPI_GranularADAgent, 39, "Active Directory"),
        ROW(YWPI_WinDOTNET32FileSystemAgent, 43, "FileSystemAgent"),
        ROW(YWPI_WinDOTNET64FileSystemAgent, 44, "FileSystemAgent"),
        ROW(YWPI_MSExchange2KPubFolderAgent, 45, "MSExchangeWebFolderAgent"),
        ROW(YWPI_MSExchange2KDataMigratorAgent, 46, "MSExchangeDMAgent"),
        ROW(YWPI_MSSharePointDocAgent, 47, "MSSharepointDocAgent"),
        ROW(YWPI_UnixLotusNotesDBAgent, 51, "LotusNotesDBAgent"),
        ROW(YWPI_UnixLotusNotesDOCAgent, 53, "LotusNotesDOCAgent"),
        ROW(YWPI_MSWinFSDataMigratorAgent, 64, "WinFSDataMigrator"),
        ROW(YWPI_FSImage, 73, "ImageLevel"),
        ROW(YWPI_OnlineContentIndexingAgent, 74, "ContentIndexing"),
        ROW(YWPI_MSExchange2KDataArchiverAgent, 79, "ExchangeArchiver"),
        ROW(YWPI_MSExchangePubFolderDMAgent, 95, "Exchange Public Folder Data Migrator"),
        ROW(YWPI_UnixLotusNotes6DBAgent, 102, "LotusNotesDBAgent"),
        ROW(YWPI_MSSharePointSRMAgent, 113, "MSSharepointSRMAgent"),
        ROW(YWPI_MSExchangeOnlineCIAgent, 114, "PrimaryCIForExchange"),
    };
#undef ROW
    for (const Row& r : rows) {
        // Both constructors must lead to the same type and section, so each row is run once for
        // each form.
        for (int form = 0; form < 2; ++form) {
            SCOPED_TRACE(std::string(r.name) + (form == 0 ? "()" : "(EvDebug*)"));
            std::shared_ptr<A> agent = form == 0 ? r.make() : r.makeWithHandle();
            EXPECT_EQ(agent->getClassEnumAAT(), r.type);
            EXPECT_EQ(show(agent->getSectionName()), show(r.section));
            // Holds for the rows without a section too: an unknown type is logged but not reported
            // as an error.
            EXPECT_EQ(agent->getErrorCode(), 0);
        }
    }
    // The base class without arguments stands for the file system agent.
    A plain;
    EXPECT_EQ(plain.getClassEnumAAT(), A::AAT_FILESYSTEM);
}

// The display-name messages as the product numbers them: message number, then the application
// types that use it.
const char kNameTable[] = "0x25: 1. 0x26: 2, 22, 23. 0x27: 3. 0x28: 4, 16, 70. 0x29: 5. 0x2A: 6, 51, 59, 77. 0x2B: 7, 52, 60. 0x2C: 8, 14. 0x2D: 9, 15. 0x2E: 10. 0x31: 12. 0x33: 13, 88. 0x34: 19, 20. 0x35: 17, 18. 0x37: 32. 0x38: 25. 0x39: 24. 0x3A: 28. 0x3B: 26, 30. 0x3C: 27, 31. 0x3D: 36. 0x3E: 35. 0x3F: 1004. 0x40: 41. 0x41: 40. 0x42: 1005. 0x46: 45. 0x47: 46, 78. 0x48: 47, 50. 0x49: 49. 0x4A: 1007. 0x4B: 48. 0x4C: 1009. 0x4D: 1000, 1012. 0x4E: 53. 0x4F: 54. 0x51: 56. 0x52: 57. 0x53: 61. 0x54: 1008, 1013. 0x55: 1010. 0x56: 62. 0x57: 37. 0x58: 1011. 0x59: 58. 0x5A: 65. 0x5B: 64. 0x5C: 63. 0x5D: 1016. 0x5E: 1017. 0x5F: 66. 0x60: 1020. 0x61: 1076. 0x62: 1077. 0x63: 1019. 0x64: 44, 55. 0x65: 67. 0x66: 68. 0x67: 69. 0x69: 71. 0x6A: 72. 0x6B: 73. 0x6C: 74. 0x6D: 75. 0x6E: 76, 87. 0x6F: 1029. 0x70: 1031. 0x71: 79. 0x72: 1040. 0x73: 1033. 0x74: 81. 0x75: 82. 0x76: 83. 0x77: 84. 0x78: 85. 0x79: 86. 0x7A: 29. 0x7B: 11, 33, 34, 42, 43. 0x7C: 21. 0x7D: 1061. 0x7E: 89. 0x7F: 90. 0x80: 91. 0x82: 1064. 0x83: 1065. 0x84: 1066. 0x85: 93. 0x88: 103. 0x89: 104. 0x8A: 105. 0x8B: 106. 0x8C: 107. 0x8D: 120. 0x8E: 600. 0x8F: 601. 0x90: 602. 0x92: 604. 0x93: 605. 0x94: 606. 0x95: 607. 0x96: 650. 0x98: 652. 0x99: 1078. 0x9A: 1082. 0x9B: 121. 0x9C: 122. 0x9D: 1104. 0x9E: 1107. 0x9F: 1102. 0xA0: 1103. 0xA1: 1106. 0xA2: 124, 131. 0xA3: 125. 0xA4: 126. 0xA5: 127. 0xA6: 1089. 0xA7: 1086, 1087. 0xA8: 1125. 0xA9: 1139.";

// Turns the text table round, from message to application types into application type to message.
// The entry "0x26: 2, 22, 23" gives three map entries, for 2, 22 and 23, each with the value
// 0x14000026.
std::map<unsigned long, unsigned long> expectedNameIds()
{
    std::map<unsigned long, unsigned long> ids;
    std::string table(kNameTable);
    std::stringstream entries(table);
    std::string entry;
    while (std::getline(entries, entry, '.')) {
        size_t colon = entry.find(':');
        // Skips a piece without a colon, which would otherwise reach the number parsing and throw.
        if (colon == std::string::npos)
            continue;
        // stoul skips the blank left after the previous full stop and, with base 16, accepts the
        // 0x prefix.
        unsigned long message = std::stoul(entry.substr(0, colon), nullptr, 16);
        std::stringstream numbers(entry.substr(colon + 1));
        std::string n;
        while (std::getline(numbers, n, ','))
            ids[std::stoul(n)] = 0x14000000ul + message;
    }
    return ids;
}

TEST_F(ApplicationAgentTest, DisplayNames)
{
    const std::map<unsigned long, unsigned long> ids = expectedNameIds();
    // Guards the table itself: an application type listed twice would overwrite its first entry
    // and make the map smaller than 147.
    ASSERT_EQ(ids.size(), 147u);
    A agent;
    char expected[128];
    for (unsigned long n = 0; n <= 2000; ++n) {
        SCOPED_TRACE(n);
        const char* name = agent.getAATName(n);
        auto it = ids.find(n);
        // The one name that is a fixed text and does not come from a message number.
        if (n == 1070) {
            EXPECT_STREQ(name, "Desktop Search Server");
        } else if (it == ids.end()) {
            // A number without a name gives an empty string, not null, so callers may use the
            // result without a check.
            EXPECT_STREQ(name, "");
        } else {
            // The expected name is rendered by the same lookup with the message number from the
            // table, so no product wording is repeated here.
            EXPECT_STREQ(name, EvGetLocTextFormat(it->second, expected, sizeof expected, 0));
        }
    }
    EXPECT_STREQ(agent.getAATName(33ul), agent.getAATName(11ul));

    // The fixed and empty texts leave the last rendered name in the buffer.
    const char* rendered = agent.getAATName(1ul);
    std::string before = rendered;
    // These numbers have a fixed text or none at all. Each must come back at another address than
    // the buffer, and the text in the buffer must be the same afterwards.
    for (unsigned long n : {1070ul, 0ul, 38ul, 1140ul})
        EXPECT_NE(agent.getAATName(n), rendered);
    EXPECT_EQ(before, rendered);
    // Without an argument the agent's own type is used; a default agent has application type 1.
    EXPECT_STREQ(agent.getAATName(), agent.getAATName(1ul));
    // Goes through the way back from agent type to application type, which gives 0 for 116 and so
    // an empty name.
    EXPECT_STREQ(agent.getAATName(static_cast<A::YWPI_ApplicationAgentType>(116)), "");

    // Type 113 has a section but no application number, so there is no display name for it.
    YWPI_MSSharePointSRMAgent srm;
    EXPECT_STREQ(srm.getAATName(), "");
}

TEST(LocText, FallsBackToTheUnknownEventText)
{
    char buf[64];
    // The placeholder stays in the text as it is: the function returns the format and does not
    // fill in the number.
    EXPECT_STREQ(EvGetLocTextFormat(0x14000025ul, buf, sizeof buf, 0), "Unknown event [^1%lu]");
    EXPECT_STREQ(EvGetLocTextFormat(0x14000025ul, buf, sizeof buf, 3), "Unknown event [^1%lu]");
    // Eight bytes hold seven characters and the terminator, so the longer text is cut to "Unknown"
    // and still ends properly.
    char small[8];
    EXPECT_STREQ(EvGetLocTextFormat(7ul, small, sizeof small, 0), "Unknown");
    char untouched[4] = "abc";
    // With size 0 there is no room even for a terminator, so the buffer is returned with its
    // contents unchanged.
    EXPECT_EQ(EvGetLocTextFormat(7ul, untouched, 0, 0), untouched);
    EXPECT_STREQ(untouched, "abc");
    // A null buffer comes back as null even though the size claims ten bytes.
    EXPECT_EQ(EvGetLocTextFormat(7ul, nullptr, 10, 0), nullptr);
}

} // namespace
