// Settings getters over stored numbers that are not numbers of their type: each gives its
// default, never the low bits or a saturated number, and the value is logged once.
#include <string>

#include "SettingsTable.h"
#include "registry/RegistryTestHooks.h"
#include "settings/YWPI_OnDemandService.h"
#include "settings/YWPI_SIDBEngine.h"
#include "settings/YWPI_SpaceCheck.h"
#include "support/DebugLogCapture.h"
#include "support/HostileNumbers.h"

namespace {

using regtest::RegistryTest;

class HostileNumberSettingsTest : public RegistryTest {
protected:
    // Writes the key's .properties file itself, so that the NUL row holds its NUL byte.
    static void plantFile(const std::string& section, const std::string& lines)
    {
        const std::string key = "Orvanta/Instance001/" + section;
        regtest::makeDirs(keyDir(key));
        regtest::writeFile(props(key), lines);
    }
};

// One getter: the key file it reads (the hostile value plus what else the getter needs), the
// call, and what it gives for a text that is not a value of its type.
struct HostileGetter {
    const char* name;
    const char* section;   // as the key's folders under the instance, "/"-separated
    const char* value;     // the value that holds the hostile text
    const char* logKey;    // the key as the log line names it
    const char* other;     // further lines of the key file, before the hostile one
    bool decimal64;        // reads unsigned 64-bit decimal texts
    std::string (*call)(); // the result, as text
    const char* fallback;  // the result for a text that is not a value
};

const HostileGetter kGetters[] = {
    {"space minimum", "ZMachineMaint", "nORVANTA_MIN", "~ZMachineMaint", "", false,
     [] { return std::to_string(YWPI_SpaceCheck().getOrvantaSpaceMin()); }, "1024"},
    {"system check switch", "ZMachineMaint", "bCHECK_SYSTEM", "~ZMachineMaint", "", false,
     [] { return std::to_string(YWPI_SpaceCheck().getCheckSystem()); }, "1"},
    {"task switch", "ZMachineMaint", "nEnabled_DirSpaceCheck", "~ZMachineMaint", "", false,
     [] { return std::string(YWPI_SpaceCheck().isTaskEnable("DirSpaceCheck") ? "on" : "off"); }, "on"},
    {"timer delta", "ZMachineMaint", "nTimerDelta", "~ZMachineMaint", "", false,
     [] { return std::to_string(YWPI_SpaceCheck().getSpaceCheckTimerDetla()); }, "60"},
    {"on-demand service pid", "OnDemandServices/svc_7", "PID", "~OnDemandServices\\svc_7", "", false,
     [] {
         unsigned long pid = 77, high = 0, low = 0;
         int result = YWPI_OnDemandService("svc", "7").getProcessInfo(pid, high, low);
         return std::to_string(result) + " " + std::to_string(pid);
     },
     "-1 77"},
    {"engine connect time", "Machines/c1/SIDBEngines/4/9", "tLastConnectRequestTime",
     "~Machines\\c1\\SIDBEngines\\4\\9", "", false,
     [] { return std::to_string(YWPI_SIDBEngine("c1", 4, 9).getLastConnectRequestTime()); }, "-1"},
    // The engine's process values are full unsigned texts: a text that is not one leaves the
    // output as it was and the read goes on.
    {"engine pid", "Machines/c1/SIDBEngines/4/9", "nPid", "~Machines\\c1\\SIDBEngines\\4\\9",
     "nStartTimeHigh 7\nnStartTimeLow 8\n", true,
     [] {
         unsigned long pid = 77, high = 0, low = 0;
         int result = YWPI_SIDBEngine("c1", 4, 9).getSidbProcessInfo(pid, high, low);
         return std::to_string(result) + " " + std::to_string(pid) + " " + std::to_string(high) + " " +
                std::to_string(low);
     },
     "0 77 7 8"},
};

TEST_F(HostileNumberSettingsTest, EveryGetterGivesItsDefaultAndLogsOnce)
{
    testlog::DebugLogCapture capture(0);
    ASSERT_TRUE(capture.ready());
    for (const HostileGetter& g : kGetters) {
        for (const hostile::NumberText& h : hostile::kNumberTexts) {
            SCOPED_TRACE(std::string(g.name) + ": " + h.name);
            RegistryTestHooks::ForgetNotedNumbers();
            plantFile(g.section, std::string(g.other) + hostile::line(g.value, h));
            capture.clear();
            const bool value = g.decimal64 && h.decimal64;
            const std::string expected = value ? "0 " + std::to_string(h.number) + " 7 8" : g.fallback;
            EXPECT_EQ(g.call(), expected);
            EXPECT_EQ(g.call(), expected) << "second read";
            EXPECT_EQ(capture.count(std::string("Field ") + g.value + " in key " + g.logKey + " is not a number"),
                      value ? 0u : 1u);
        }
    }
}

// The product's space check holds a folder to at least the minimum in MB; with a minimum that is
// not a number the check keeps the default of 1024, so a full disk fails it.
TEST_F(HostileNumberSettingsTest, SpaceCheckOfAFullDiskFailsWhateverTheMinimumHolds)
{
    const unsigned long long freeMegabytes = 0; // a full disk
    for (const char* minimum : {"4294967296", "-100000000000000000000000000", "", "0x100000000"}) {
        SCOPED_TRACE(minimum);
        plantFile("ZMachineMaint", std::string("nORVANTA_MIN ") + minimum + "\n");
        YWPI_SpaceCheck check;
        const unsigned long required = check.getOrvantaSpaceMin();
        EXPECT_EQ(required, 1024u);
        EXPECT_FALSE(freeMegabytes >= required) << "the check passes a full disk";
        EXPECT_EQ(check.getErrorCode(), -1);
    }
}

} // namespace
