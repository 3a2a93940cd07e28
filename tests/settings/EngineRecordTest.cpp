// Deduplication and silo engine records, the client switch and on-demand services.
#include <algorithm>
#include <string>
#include <vector>

#include "SettingsTable.h"
#include "settings/YWPI_OnDemandService.h"
#include "settings/YWPI_SIDBEngine.h"
#include "settings/YWPI_SILODBClientKey.h"
#include "settings/YWPI_SILODBEngine.h"

namespace {

using namespace settingstest;
using regtest::RegistryTest;

// Checks records stored under registry keys built from a client name, an engine id and, for one
// class, a group id, and on-demand service records keyed by two names. A test writes through the
// setters or plants raw text, then reads back through the getters or through stored(), which shows
// the text as saved. The steps within a test share one registry, so later expectations rest on
// keys made by earlier steps. In the error codes checked here, -1 stands for a refused name, -2
// for a missing key and -3 for a missing value in a key that exists.
class EngineRecordTest : public RegistryTest {};

// Reads with its own reader, so a check does not depend on the getter of the class under test. The
// "<missing>" text keeps an absent value apart from one stored as empty.
std::string stored(const std::string& section, const char* name)
{
    YWPlatformInfo reader(0, 0);
    std::string text;
    return reader.getString(section.c_str(), name, &text) ? text : "<missing>";
}

TEST_F(EngineRecordTest, SIDBEngine)
{
    // The key is planted as "Server1" and the engine is opened as "SERVER1": an existing key is
    // matched without regard to case and its spelling is used. With no such key, as for "Other"
    // below, the name stays as given.
    plant({"Machines\\Server1", "sHOSTNAME", "h"});
    YWPI_SIDBEngine engine("SERVER1", 4, 9);
    EXPECT_EQ(engine.getRootKey(), "Machines\\Server1\\SIDBEngines");
    EXPECT_EQ(engine.getEngineKey(), "Machines\\Server1\\SIDBEngines\\4");
    EXPECT_EQ(engine.getGroupKey(), "Machines\\Server1\\SIDBEngines\\4\\9");
    YWPI_SIDBEngine unknown("Other", 1, 2);
    EXPECT_EQ(unknown.getRootKey(), "Machines\\Other\\SIDBEngines");

    // Process values are texts of the full numbers.
    EXPECT_EQ(engine.setSidbProcessInfo(5000000000ul, 7, 8), 0);
    // 5000000000 does not fit in 32 bits; a value cut to its low half would read 705032704.
    EXPECT_EQ(stored(engine.getGroupKey(), "nPid"), "5000000000");
    unsigned long pid = 0, high = 0, low = 0;
    EXPECT_EQ(engine.getSidbProcessInfo(pid, high, low), 0);
    EXPECT_EQ(pid, 5000000000ul);
    EXPECT_EQ(high, 7ul);
    EXPECT_EQ(low, 8ul);
    plant({engine.getGroupKey().c_str(), "nStartTimeHigh", "x1"});
    // The preset 33 shows that an unreadable text does not fail the call, so a caller has to
    // initialise its outputs to notice one.
    high = 33;
    EXPECT_EQ(engine.getSidbProcessInfo(pid, high, low), 0);
    EXPECT_EQ(high, 33ul) << "not a number: left";

    // Times keep 32 bits.
    EXPECT_EQ(engine.getLastConnectRequestTime(), -1);
    EXPECT_EQ(engine.getErrorCode(), -3);
    EXPECT_EQ(engine.setLastConnectRequestTime(3000000000L), 0);
    // 3000000000 is above 2147483647, so it comes back as -1294967296; 1700000000 below fits and
    // comes back unchanged.
    EXPECT_EQ(engine.getLastConnectRequestTime(), 3000000000L - 4294967296L);
    EXPECT_EQ(engine.setLastConnectRequestTime(1700000000L), 0);
    EXPECT_EQ(engine.getLastConnectRequestTime(), 1700000000L);

    int type = 5;
    EXPECT_EQ(engine.GetSessionType(type), -1);
    // Unlike the process values, a failed read here overwrites the caller's 5 with -1.
    EXPECT_EQ(type, -1);
    EXPECT_EQ(engine.SetSessionType(3), 0);
    EXPECT_EQ(engine.GetSessionType(type), 0);
    EXPECT_EQ(type, 3);

    // Upgrade steps.
    EXPECT_EQ(engine.setDDBUpgradeStep("Step", 11, -1), 0);
    EXPECT_EQ(engine.setDDBUpgradeStep("Step", 12, 2), 0);
    // Step index -1 stores under the plain name and index 2 adds the suffix "_2", so both steps
    // live side by side.
    EXPECT_EQ(stored(engine.getGroupKey(), "Step"), "11");
    EXPECT_EQ(stored(engine.getGroupKey(), "Step_2"), "12");
    unsigned long value = 99;
    EXPECT_EQ(engine.getDDBUpgradeStep("Step", value, 2), 0);
    EXPECT_EQ(value, 12ul);
    value = 99;
    EXPECT_EQ(engine.getDDBUpgradeStep("Never", value, -1), 0) << "never recorded";
    EXPECT_EQ(value, 0ul);
    EXPECT_EQ(engine.getErrorCode(), -3);
    YWPI_SIDBEngine noGroup("Server1", 4, 10);
    value = 99;
    // Nothing was saved for group 10, so the key itself is missing: the call now fails with -2,
    // yet the output is still set to 0.
    EXPECT_EQ(noGroup.getDDBUpgradeStep("Step", value, -1), -1);
    EXPECT_EQ(value, 0ul);
    EXPECT_EQ(noGroup.getErrorCode(), -2);

    // Id lists: names read as numbers, "tmp" as 0; a missing key: -1 and empty.
    for (const char* group : {"1", "3", "tmp"})
        plant({(engine.getEngineKey() + "\\" + group).c_str(), "SessionType", "1"});
    // The 77 must vanish, because the list is replaced and not appended to.
    std::vector<int> groups = {77};
    EXPECT_EQ(engine.getActiveGroups(groups), 0);
    // Sorted because the listing order is not part of the check. Group 9 is in the list because
    // the values saved above created its key.
    std::sort(groups.begin(), groups.end());
    EXPECT_EQ(groups, (std::vector<int>{0, 1, 3, 9}));
    std::vector<unsigned int> ids;
    EXPECT_EQ(engine.getActiveEngineIds(ids), 0);
    EXPECT_EQ(ids, (std::vector<unsigned int>{4}));
    YWPI_SIDBEngine absent("Nobody", 1, 1);
    ids = {5};
    EXPECT_EQ(absent.getActiveEngineIds(ids), -1);
    EXPECT_TRUE(ids.empty());

    EXPECT_EQ(engine.deleteKey(), 0);
    EXPECT_EQ(stored(engine.getGroupKey(), "SessionType"), "<missing>");
    EXPECT_EQ(engine.createKey(), 0);

    // A client name that would reach another key.
    YWPI_SIDBEngine bad("..", 1, 1);
    EXPECT_EQ(bad.SetSessionType(1), -1);
    EXPECT_EQ(bad.getErrorCode(), -1);
    EXPECT_EQ(bad.deleteKey(), -1);
}

TEST_F(EngineRecordTest, SILODBEngineAndClientKey)
{
    YWPI_SILODBEngine engine("c1", 6);
    EXPECT_EQ(engine.getEngineKey(), "Machines\\c1\\SILODBEngines\\6");
    EXPECT_EQ(engine.setSilodbProcessInfo(1, 2, 3), 0);
    unsigned long pid = 0, high = 0, low = 0;
    EXPECT_EQ(engine.getSilodbProcessInfo(pid, high, low), 0);
    // 1 + 2 + 3 = 6 covers the three outputs at once, and the raw read below pins the third
    // argument to the low start time.
    EXPECT_EQ(pid + high + low, 6ul);
    EXPECT_EQ(stored(engine.getEngineKey(), "nStartTimeLow"), "3");
    EXPECT_EQ(engine.setLastConnectRequestTime(2147483648L), 0);
    // 2147483648 is the first value past the signed 32-bit range and wraps to the lowest one.
    EXPECT_EQ(engine.getLastConnectRequestTime(), -2147483648L);
    int type = 0;
    EXPECT_EQ(engine.GetSessionType(type), -1);
    EXPECT_EQ(type, -1);
    std::vector<unsigned int> ids;
    EXPECT_EQ(engine.getActiveEngineIds(ids), 0);
    EXPECT_EQ(ids, (std::vector<unsigned int>{6}));

    YWPI_SILODBClientKey key("c1");
    EXPECT_EQ(key.getRootKey(), "Machines\\c1\\SILODBDebugKeys");
    // The switch has three answers: -1 when nothing is stored, 0 when disabled and 1 when enabled,
    // so a plain truth test would take -1 for enabled.
    EXPECT_EQ(key.isServerAPIEnabled(), -1);
    EXPECT_EQ(key.enableServerAPI(), 0);
    EXPECT_EQ(key.isServerAPIEnabled(), 1);
    EXPECT_EQ(key.disableServerAPI(), 0);
    EXPECT_EQ(key.isServerAPIEnabled(), 0);
    plant({"Machines\\c1\\SILODBDebugKeys", "EnableSilodbServerAPI", "7"});
    // Another stored number is passed through as it is, not reduced to 1.
    EXPECT_EQ(key.isServerAPIEnabled(), 7);
    EXPECT_EQ(key.deleteKey(), 0);
    EXPECT_EQ(key.isServerAPIEnabled(), -1);
    EXPECT_EQ(key.getErrorCode(), -2);
    EXPECT_EQ(YWPI_SILODBClientKey("a\\b").enableServerAPI(), -1);
}

TEST_F(EngineRecordTest, OnDemandService)
{
    YWPI_OnDemandService service("svc", "7");
    EXPECT_EQ(service.getServiceKey(), "OnDemandServices\\svc_7");
    // The sum is 2^32 + 5, whose low 32 bits are 5; the deduplication engine above keeps the full
    // number instead.
    EXPECT_EQ(service.setProcessInfo(4294967296ul + 5, 1, 2), 0);
    EXPECT_EQ(stored("OnDemandServices\\svc_7", "PID"), "5") << "32 bits kept";
    unsigned long pid = 0, high = 0, low = 0;
    EXPECT_EQ(service.getProcessInfo(pid, high, low), 0);
    EXPECT_EQ(pid, 5ul);
    EXPECT_EQ(service.setLastConnectRequestTime(42), 0);
    EXPECT_EQ(service.getLastConnectRequestTime(), 42);
    EXPECT_EQ(service.deleteKey(), 0);
    EXPECT_EQ(service.getProcessInfo(pid, high, low), -1);
    EXPECT_EQ(service.getErrorCode(), -2);

    // Separators and null names do not fail the constructor; the refusal shows at the first call
    // that needs the key.
    for (auto names : std::vector<std::pair<const char*, const char*>>{{"a/b", "1"}, {"svc", "../x"}, {nullptr, "1"},
                                                                         {"svc", nullptr}}) {
        YWPI_OnDemandService bad(names.first, names.second);
        EXPECT_EQ(bad.setLastConnectRequestTime(1), -1);
        EXPECT_EQ(bad.getErrorCode(), -1);
    }
}

} // namespace
