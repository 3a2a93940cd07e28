// Product-wide settings: the getter kinds of the settings pattern over sections EventManager
// and Base.
#include <memory>

#include "SettingsTable.h"
#include "registry/RegistryTestRoot.h"
#include "settings/YWPI_Base.h"
#include "settings/YWPI_EventManager.h"

namespace {

using regtest::RegistryTest;
using namespace settingstest;

class ProductSettingsTest : public RegistryTest {
protected:
    // Writes through an object of its own, so the settings object under test can learn of the
    // value only by reading it. ASSERT_TRUE returns from this helper alone: after a failed write
    // the calling test goes on.
    void put(const char* section, const char* name, const char* value)
    {
        YWPlatformInfo writer(0, 0);
        ASSERT_TRUE(writer.setString(section, name, value));
    }
};

TEST_F(ProductSettingsTest, ClampedLogSizesAndCounts)
{
    // The same stored text feeds both settings. The size accepts 5 to 50 and otherwise becomes 5;
    // the count accepts 1 to 10 and otherwise becomes 1. A value too large drops to the default,
    // not to the nearest limit: 51 gives size 5 and count 1, while 11 gives size 11 and count 1.
    // Such a replacement leaves the error code at 0.
    const struct {
        const char* stored;  // null: missing
        unsigned long size;
        unsigned long count;
    } cases[] = {
        {"5", 5, 5},   {"50", 50, 1},  {"4", 5, 4},  {"51", 5, 1}, {"0", 5, 1},
        {"2", 5, 2},   {"10", 10, 10}, {"11", 11, 1}, {"1", 5, 1},  {"-3", 5, 1},
    };
    for (const auto& c : cases) {
        put("EventManager", "nMaxLogFileSize", c.stored);
        put("EventManager", "nMaxLogFileCount", c.stored);
        YWPI_EventManager settings(0, 0);
        EXPECT_EQ(settings.getMaxLogFilesSize(), c.size) << c.stored;
        EXPECT_EQ(settings.getMaxLogFilesCount(), c.count) << c.stored;
        EXPECT_EQ(settings.getErrorCode(), 0);
    }
    // Missing: the size copies no error, the count copies the reader's code.
    YWPlatformInfo writer(0, 0);
    // Only the values are removed and the key stays, which is why the count reports -3 and not the
    // -2 of a missing key. The size is asked first, because a code left by the count would blur
    // the check that the size sets none.
    writer.deleteField("EventManager", "nMaxLogFileSize");
    writer.deleteField("EventManager", "nMaxLogFileCount");
    YWPI_EventManager settings(0, 0);
    EXPECT_EQ(settings.getMaxLogFilesSize(), 5u);
    EXPECT_EQ(settings.getErrorCode(), 0);
    EXPECT_EQ(settings.getMaxLogFilesCount(), 1u);
    EXPECT_EQ(settings.getErrorCode(), -3);
}

TEST_F(ProductSettingsTest, EventManagerDefaultsAndFlags)
{
    YWPI_EventManager settings(0, 0);
    EXPECT_EQ(settings.getDebugFlag(), 0u);
    EXPECT_EQ(settings.getSocketTimeout(), 0u);
    EXPECT_EQ(settings.getInactivitySocketTimeout(), 900u);
    EXPECT_EQ(settings.setInactivitySocketTimeout(30), 30u);
    EXPECT_EQ(settings.getInactivitySocketTimeout(), 30u);
    EXPECT_EQ(settings.setSocketTimeout(12), 12u);
    EXPECT_EQ(settings.getSocketTimeout(), 12u);

    // The setters above have already created the EventManager key, so the missing flag gives -3;
    // with no key at all it would be -2.
    EXPECT_FALSE(settings.getCreateAlertsLog());
    EXPECT_EQ(settings.getErrorCode(), -3);
    put("EventManager", "CreateAlertsLog", "0");
    EXPECT_TRUE(settings.getCreateAlertsLog()) << "presence, whatever the value";

    // 42 is a marker: a failed read, whether the value is missing or not a number, must leave the
    // caller's variable alone.
    int redirect = 42;
    EXPECT_FALSE(settings.getRedirectEventsToLog(redirect));
    EXPECT_EQ(redirect, 42);
    put("EventManager", "bRedirectEventsToLog", "yes");
    EXPECT_FALSE(settings.getRedirectEventsToLog(redirect));
    EXPECT_EQ(redirect, 42);
    EXPECT_EQ(settings.getErrorCode(), -1);
    EXPECT_EQ(settings.getErrorText(), "Field bRedirectEventsToLog in key ~EventManager is not a number.");
    EXPECT_TRUE(settings.setRedirectEventsToLog(1));
    EXPECT_TRUE(settings.getRedirectEventsToLog(redirect));
    EXPECT_EQ(redirect, 1);

    std::set<std::string> locales{"en_US", "fr_FR"};
    EXPECT_TRUE(settings.setEvMsgLocalesToRedirect(locales));
    std::set<std::string> back;
    EXPECT_TRUE(settings.getEvMsgLocalesToRedirect(back));
    EXPECT_EQ(back, locales);
    std::set<std::string> huge;
    // The names alone take 80 + 810 + 1000 = 1890 characters (10 of 8, 90 of 9, 100 of 10), past
    // the limit whatever separates them.
    for (int i = 0; i < 200; ++i)
        huge.insert("locale_" + std::to_string(i));
    EXPECT_FALSE(settings.setEvMsgLocalesToRedirect(huge)) << "does not fit 1024 bytes";
    // Emptying the set first proves that the locales are read back: the refused write must have
    // left the earlier list in place.
    back.clear();
    EXPECT_TRUE(settings.getEvMsgLocalesToRedirect(back));
    EXPECT_EQ(back, locales);
}

TEST_F(ProductSettingsTest, ReadOnceTexts)
{
    YWPI_EventManager settings(0, 0);
    // No EventManager key exists yet, hence null and -2. A stored empty value is told apart from
    // this by an empty string.
    EXPECT_EQ(settings.getLogFilesDirectory(), nullptr);
    EXPECT_EQ(settings.getErrorCode(), -2);

    // An empty value is read again on the next call; a real one is read once.
    put("EventManager", "dEVLOGDIR", "");
    EXPECT_STREQ(settings.getLogFilesDirectory(), "");
    put("EventManager", "dEVLOGDIR", "/var/log/orvanta");
    EXPECT_STREQ(settings.getLogFilesDirectory(), "/var/log/orvanta");
    put("EventManager", "dEVLOGDIR", "/elsewhere");
    EXPECT_STREQ(settings.getLogFilesDirectory(), "/var/log/orvanta");
}

TEST_F(ProductSettingsTest, BaseDirectoriesAndVersion)
{
    // With nothing stored the texts are null and the version number is -1 cast to unsigned long,
    // the largest value of that type. It has to be told apart from 0, which is the answer for a
    // text such as (7)11.
    YWPI_Base base;
    EXPECT_EQ(base.getHomeDirectory(), nullptr);
    EXPECT_EQ(base.getOrvantaTempDirectory(), nullptr);
    EXPECT_EQ(base.getPassPhraseDirectory(), nullptr);
    EXPECT_EQ(base.getVersionNumber(), static_cast<unsigned long>(-1));
    EXPECT_EQ(base.getErrorCode(), 0) << "Base text getters copy no error";

    put("Base", "dBASEHOME", "/opt/orvanta/Base");
    put("Base", "dORVANTAHOME", "/opt/x");
    put("Base", "dORVANTATEMPDIR", "/var/tmp/orvanta");
    put("Base", "dTEMP", "/other/tmp");
    put("Base", "dJOBCONTROLDIR", "/opt/jc");
    put("Install", "Hubmaster_DB_Path", "/db");
    YWPI_Base fresh;
    EXPECT_STREQ(fresh.getHomeDirectory(), "/opt/orvanta/Base");
    EXPECT_STREQ(fresh.getOrvantaTempDirectory(), "/var/tmp/orvanta");
    EXPECT_STREQ(fresh.getJobControlDirectory(), "/opt/jc");
    EXPECT_STREQ(fresh.getOrvantaDBPath(), "/db");
    // No value is stored for this directory: it is dORVANTAHOME with /PF appended, so /opt/x gives
    // /opt/x/PF.
    EXPECT_STREQ(fresh.getPassPhraseDirectory(), "/opt/x/PF");

    // /opt/x/PF has 9 characters, so 10 bytes just hold it with its NUL. A buffer that is too
    // short is emptied here, unlike with the host name getters of YWPI_PlatformBase, which leave
    // it as it was.
    char buffer[10];
    EXPECT_TRUE(fresh.getPassPhraseDirectory(buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "/opt/x/PF");
    EXPECT_FALSE(fresh.getPassPhraseDirectory(buffer, 9)) << "no room for the NUL";
    EXPECT_STREQ(buffer, "");
    char tiny[4] = "abc";
    fresh.getOrvantaTempDirectory(tiny, sizeof(tiny));
    EXPECT_STREQ(tiny, "");
    EXPECT_TRUE(fresh.getOrvantaDirectory(buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "/opt/x");

    // The leading number counts 100 times, and an SP figure written as in 11 SP16 is added: 11 *
    // 100 + 16 = 1116. In 11.0.0(SP7) the part in brackets adds nothing, which leaves 1100. Text
    // that starts with a bracket gives 0; an empty text or a number too large for the type gives
    // -1.
    const struct {
        const char* version;
        unsigned long number;
    } versions[] = {{"11.0.0(SP7)", 1100}, {"11 SP16", 1116}, {"(7)11", 0}, {"", static_cast<unsigned long>(-1)},
                    {"99999999999999999999999", static_cast<unsigned long>(-1)}};
    for (const auto& v : versions) {
        put("Base", "sVERSION", v.version);
        // The version text is kept once read, so each row needs a new object.
        YWPI_Base b;
        EXPECT_EQ(b.getVersionNumber(), v.number) << v.version;
    }
}

TEST_F(ProductSettingsTest, NumbersWithDefaults)
{
    YWPI_Base base;
    EXPECT_EQ(base.getMaxCountSessionPoolToJM(), 10u);
    EXPECT_EQ(base.getMaxCountSessionPoolToAppMan(), 10u);
    EXPECT_EQ(base.getArchiveTimeoutMinutes(), 200u);
    EXPECT_TRUE(base.setArchiveTimeoutMinutes(45));
    EXPECT_EQ(base.getArchiveTimeoutMinutes(), 45u);
    // A stored 0 is a real value and must not turn into the default 10. The same object has to see
    // it, so a default answer is not kept.
    put("Base", "nMaxCountSessionPoolToJM", "0");
    EXPECT_EQ(base.getMaxCountSessionPoolToJM(), 0u);
}

TEST_F(ProductSettingsTest, EventManagerTable)
{
    typedef YWPI_EventManager O;
    const char kE[] = "EventManager";
    // In the longer rows the last two strings are a value stored after the first call and the
    // answer the same object must then give: the directory stays /l, while the debug flag follows
    // from 3 to 4. Error codes differ by getter: a missing log count key reports -2, but a count
    // of x or 11 falls back to 1 with code 0, and a debug flag of x gives 0 without a code.
    const std::vector<Case<O>> cases = {
        {"log directory", [](O& o) { return show(o.getLogFilesDirectory()); }, {{kE, "dEVLOGDIR", "/l"}}, "/l", 0,
         nullptr, "/m", "/l"},
        {"log directory missing copies code", [](O& o) { return show(o.getLogFilesDirectory()); },
         {{kE, "dEVLOGDIR", kMissingValue}}, "null", -3, "", "/m", "/m"},
        {"debug flag", [](O& o) { return show(o.getDebugFlag()); }, {{kE, "nDEBUG", "3"}}, "3", 0, nullptr, "4",
         "4"},
        {"debug flag not a number copies nothing", [](O& o) { return show(o.getDebugFlag()); },
         {{kE, "nDEBUG", "x"}}, "0", 0},
        {"log size 4", [](O& o) { return show(o.getMaxLogFilesSize()); }, {{kE, "nMaxLogFileSize", "4"}}, "5"},
        {"log count missing key", [](O& o) { return show(o.getMaxLogFilesCount()); },
         {{kE, "nMaxLogFileCount", kMissingKey}}, "1", -2},
        {"log count not a number: no code", [](O& o) { return show(o.getMaxLogFilesCount()); },
         {{kE, "nMaxLogFileCount", "x"}}, "1", 0},
        {"log count 11 out of range: no code", [](O& o) { return show(o.getMaxLogFilesCount()); },
         {{kE, "nMaxLogFileCount", "11"}}, "1", 0},
        {"socket time-out", [](O& o) { return show(o.getSocketTimeout()); }, {{kE, "nEventSocketTimeout", "8"}},
         "8"},
        {"inactivity missing", [](O& o) { return show(o.getInactivitySocketTimeout()); },
         {{kE, "nSocketInactivityTimeout", kMissingKey}}, "900"},
        {"redirect not a number", [](O& o) {
             // The variable is appended to the answer, so false5 shows in one string that the call
             // failed and left r alone.
             int r = 5;
             std::string ok = show(o.getRedirectEventsToLog(r));
             return ok + show(r);
         },
         {{kE, "bRedirectEventsToLog", "x"}}, "false5", -1,
         "Field bRedirectEventsToLog in key ~EventManager is not a number."},
        {"redirect low 32 bits", [](O& o) {
             int r = 5;
             std::string ok = show(o.getRedirectEventsToLog(r));
             return ok + show(r);
         },
         {{kE, "bRedirectEventsToLog", "-2"}}, "true-2"},
        {"alerts log present as 0", [](O& o) { return show(o.getCreateAlertsLog()); },
         {{kE, "CreateAlertsLog", "0"}}, "true"},
        {"alerts log missing key", [](O& o) { return show(o.getCreateAlertsLog()); },
         {{kE, "CreateAlertsLog", kMissingKey}}, "false", -2, ""},
    };
    runTable(cases, [] { return std::make_unique<O>(0, 0); });
}

TEST_F(ProductSettingsTest, BaseTable)
{
    typedef YWPI_Base O;
    const char kB[] = "Base";
    // Non-empty texts and a non-zero platform type are kept after the first read; an empty or
    // missing home and a type of 0 are read again. A missing home sets no error code, while the
    // log directory of YWPI_EventManager reports -3. Type 5 (1+4) is answered as 13, since bit 1
    // brings in bit 8, and stays 13 after 4 is stored. A 4 read after a missing value has no bit 1
    // and is answered as 4.
    const std::vector<Case<O>> cases = {
        {"home", [](O& o) { return show(o.getHomeDirectory()); }, {{kB, "dBASEHOME", "/h"}}, "/h", 0, nullptr, "/i",
         "/h"},
        {"home empty read again", [](O& o) { return show(o.getHomeDirectory()); }, {{kB, "dBASEHOME", ""}}, "", 0,
         nullptr, "/i", "/i"},
        {"home missing copies nothing", [](O& o) { return show(o.getHomeDirectory()); },
         {{kB, "dBASEHOME", kMissingKey}}, "null", 0, nullptr, "/i", "/i"},
        {"orvanta", [](O& o) { return show(o.getOrvantaDirectory()); }, {{kB, "dORVANTAHOME", "/o"}}, "/o", 0,
         nullptr, "/p", "/o"},
        {"db path", [](O& o) { return show(o.getOrvantaDBPath()); }, {{"Install", "Hubmaster_DB_Path", "/d"}}, "/d"},
        {"temp", [](O& o) { return show(o.getOrvantaTempDirectory()); }, {{kB, "dORVANTATEMPDIR", "/t"}}, "/t", 0,
         nullptr, "/u", "/t"},
        {"job control", [](O& o) { return show(o.getJobControlDirectory()); }, {{kB, "dJOBCONTROLDIR", kMissingValue}},
         "null"},
        {"version", [](O& o) { return show(o.getVersion()); }, {{kB, "sVERSION", "11.0.0(SP7)"}}, "11.0.0(SP7)", 0,
         nullptr, "12", "11.0.0(SP7)"},
        {"version number", [](O& o) { return show(o.getVersionNumber()); }, {{kB, "sVERSION", "11.0.0(SP7)"}},
         "1100"},
        {"pass phrase", [](O& o) { return show(o.getPassPhraseDirectory()); }, {{kB, "dORVANTAHOME", "/opt/x"}},
         "/opt/x/PF"},
        {"pool to JM", [](O& o) { return show(o.getMaxCountSessionPoolToJM()); },
         {{kB, "nMaxCountSessionPoolToJM", kMissingValue}}, "10", 0, nullptr, "4", "4"},
        {"pool to AppMan", [](O& o) { return show(o.getMaxCountSessionPoolToAppMan()); },
         {{kB, "nMaxCountSessionPoolToAppMan", "3"}}, "3"},
        {"archive time-out", [](O& o) { return show(o.getArchiveTimeoutMinutes()); },
         {{kB, "nArchiveTimeoutMinutes", kMissingKey}}, "200"},
        {"platform type", [](O& o) { return show(o.getPlatformType()); }, {{kB, "nPLATTYPE", "5"}}, "13", 0, nullptr,
         "4", "13"},
        {"platform type missing read again", [](O& o) { return show(o.getPlatformType()); },
         {{kB, "nPLATTYPE", kMissingValue}}, "0", 0, nullptr, "4", "4"},
    };
    runTable(cases, [] { return std::make_unique<O>(); });
}

TEST_F(ProductSettingsTest, PlatformTypeTests)
{
    // Bit 1 of nPLATTYPE drives the cs column, bit 2 ma and bit 4 cc; the joined columns need all
    // of their bits. So 6 (2+4) is true for ma, cc, macc and any. With 64 even the last column is
    // false: a non-zero type is not enough without one of these roles.
    const struct {
        const char* stored;
        bool cs, ma, cc, csma, cscc, macc, csmacc, any;
    } cases[] = {
        {"7", true, true, true, true, true, true, true, true},
        {"6", false, true, true, false, false, true, false, true},
        {"1", true, false, false, false, false, false, false, true},
        {kMissingValue, false, false, false, false, false, false, false, false},
        {"64", false, false, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        regtest::removeAll(root(), true);
        plant({"Base", "nPLATTYPE", c.stored});
        // A non-zero type is kept by the object, so a shared one would go on answering for the
        // first row.
        YWPI_Base b;
        EXPECT_EQ(b.isPlatformTypeCS(), c.cs) << c.stored;
        EXPECT_EQ(b.isPlatformTypeMA(), c.ma) << c.stored;
        EXPECT_EQ(b.isPlatformTypeCC(), c.cc) << c.stored;
        EXPECT_EQ(b.isPlatformTypeCSMA(), c.csma) << c.stored;
        EXPECT_EQ(b.isPlatformTypeCSCC(), c.cscc) << c.stored;
        EXPECT_EQ(b.isPlatformTypeMACC(), c.macc) << c.stored;
        EXPECT_EQ(b.isPlatformTypeCSMACC(), c.csmacc) << c.stored;
        EXPECT_EQ(b.isPlatformType(0), c.any) << c.stored;
    }
}

} // namespace
