// Product-wide settings: the getter kinds of the settings pattern over sections EventManager
// and Base.
#include "registry/RegistryTestRoot.h"
#include "settings/YWPI_Base.h"
#include "settings/YWPI_EventManager.h"

namespace {

using regtest::RegistryTest;

class ProductSettingsTest : public RegistryTest {
protected:
    void put(const char* section, const char* name, const char* value)
    {
        YWPlatformInfo writer(0, 0);
        ASSERT_TRUE(writer.setString(section, name, value));
    }
};

TEST_F(ProductSettingsTest, ClampedLogSizesAndCounts)
{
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

    EXPECT_FALSE(settings.getCreateAlertsLog());
    EXPECT_EQ(settings.getErrorCode(), -3);
    put("EventManager", "CreateAlertsLog", "0");
    EXPECT_TRUE(settings.getCreateAlertsLog()) << "presence, whatever the value";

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
    for (int i = 0; i < 200; ++i)
        huge.insert("locale_" + std::to_string(i));
    EXPECT_FALSE(settings.setEvMsgLocalesToRedirect(huge)) << "does not fit 1024 bytes";
    back.clear();
    EXPECT_TRUE(settings.getEvMsgLocalesToRedirect(back));
    EXPECT_EQ(back, locales);
}

TEST_F(ProductSettingsTest, ReadOnceTexts)
{
    YWPI_EventManager settings(0, 0);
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
    EXPECT_STREQ(fresh.getPassPhraseDirectory(), "/opt/x/PF");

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

    const struct {
        const char* version;
        unsigned long number;
    } versions[] = {{"11.0.0(SP7)", 1100}, {"11 SP16", 1116}, {"(7)11", 0}, {"", static_cast<unsigned long>(-1)},
                    {"99999999999999999999999", static_cast<unsigned long>(-1)}};
    for (const auto& v : versions) {
        put("Base", "sVERSION", v.version);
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
    put("Base", "nMaxCountSessionPoolToJM", "0");
    EXPECT_EQ(base.getMaxCountSessionPoolToJM(), 0u);
}

} // namespace
