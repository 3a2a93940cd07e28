// Laptop backup mode: the mode in "MediaAgent" and the two process-wide values beside it. Each
// case runs in its own child process, as the values live for the whole process.
#include <cstdio>

#include "registry/RegistryTestRoot.h"
#include "registry/YWPlatformInfo.h"
#include "support/RecordingLogWriter.h"

namespace {

using regtest::RegistryTest;
using regtest::runChild;

// Checks how the stored laptop backup mode and suspend value steer the answers of YWPlatformInfo,
// and when its two static values change. The parent mostly just prepares the registry; the reads
// and checks run in a child that starts with the statics untouched and returns 0 if all went well.
// Reading or setting the mode moves the schedule flag, while the cloud client answer is kept after
// the first question until a set or a refresh replaces it.
class LaptopModeTest : public RegistryTest {
protected:
    // Stores through a short-lived object of its own, so the object under test has to get the
    // value from the registry.
    static void put(const char* name, const char* value)
    {
        YWPlatformInfo writer(0, 0);
        writer.setString("MediaAgent", name, value);
    }
};

TEST_F(LaptopModeTest, StoredModesAndSuspend)
{
    const struct {
        const char* mode;    // null: missing
        const char* suspend; // null: missing
        // The mode as read back: values outside 0 to 2, such as "3" and "-1", come back as 0.
        int read;
        // Mode 1 allows classic jobs and mode 2 cloud jobs, but only while suspend is missing or
        // 0; "7" blocks them just as "1" would.
        bool classic, cloud;
    } cases[] = {
        {"3", nullptr, 0, false, false}, {"-1", nullptr, 0, false, false}, {"1", "1", 1, false, false},
        {"1", "0", 1, true, false},      {"1", nullptr, 1, true, false},    {"2", nullptr, 2, false, true},
        {"2", "7", 2, false, false},     {nullptr, nullptr, 0, false, false}, {"0", nullptr, 0, false, false},
    };
    for (const auto& c : cases) {
        // Without this a value from the previous case would still be there when this one expects
        // it missing.
        regtest::removeAll(root(), true);
        if (c.mode != nullptr)
            put("LaptopBackupMode", c.mode);
        if (c.suspend != nullptr)
            put("LaptopBackupSuspend", c.suspend);
        EXPECT_EQ(runChild([&] {
                      YWPlatformInfo info(0, 0);
                      CHILD_CHECK(info.getLaptopBackupMode() == c.read);
                      CHILD_CHECK(info.IsClassicLaptopJobAllowed() == c.classic);
                      CHILD_CHECK(info.IsCloudLaptopJobAllowed() == c.cloud);
                      // Being a cloud client depends on the mode alone: with mode 2 and suspend
                      // "7" the job is refused, yet the answer here is still true.
                      CHILD_CHECK(info.IsCloudLaptopClient() == (c.read == 2));
                      return 0;
                  }),
                  0)
            << (c.mode ? c.mode : "missing") << " / " << (c.suspend ? c.suspend : "missing");
    }
}

TEST_F(LaptopModeTest, ScheduleLoadedFlagAndItsLogLines)
{
    put("LaptopBackupMode", "2");
    EXPECT_EQ(runChild([] {
                  LogCapture log(0);
                  YWPlatformInfo info(0, 0);
                  CHILD_CHECK(!YWPlatformInfo::m_bScheduleLoaded);
                  // The first read of a nonzero mode turns the flag on and logs that.
                  CHILD_CHECK(info.getLaptopBackupMode() == YWPI_LAPTOP_BACKUP_CLOUD);
                  CHILD_CHECK(YWPlatformInfo::m_bScheduleLoaded);
                  CHILD_CHECK(info.getLaptopBackupMode() == YWPI_LAPTOP_BACKUP_CLOUD);
                  // Two reads but one line, since the second finds the flag already true.
                  CHILD_CHECK(log->count("LaptopBackupMode MODE is 2. Set m_bScheduleLoaded to true") == 1);
                  CHILD_CHECK(log->lines.size() == 1);
                  CHILD_CHECK(log->lines[0].function == "YWPI_LaptopBackupMode YWPlatformInfo::getLaptopBackupMode()");

                  info.setLaptopBackupMode(YWPI_LAPTOP_BACKUP_CLASSIC);
                  CHILD_CHECK(YWPlatformInfo::m_bScheduleLoaded); // mode 1 leaves the flag
                  // Setting the mode also settles the cloud client answer, without a question
                  // having been asked.
                  CHILD_CHECK(YWPlatformInfo::m_iCloudLaptopClient == 0);
                  CHILD_CHECK(log->has("SET LaptopBackupMode MODE TO 1"));
                  CHILD_CHECK(log->lines.back().function ==
                              "void YWPlatformInfo::setLaptopBackupMode(YWPI_LaptopBackupMode)");

                  info.setLaptopBackupMode(YWPI_LAPTOP_BACKUP_NONE);
                  // Mode 0 is the one that turns the flag off again, which the next nonzero read
                  // needs in order to log.
                  CHILD_CHECK(!YWPlatformInfo::m_bScheduleLoaded);
                  CHILD_CHECK(log->has("LaptopBackupMode MODE is 0. Set m_bScheduleLoaded to false"));
                  CHILD_CHECK(info.getLaptopBackupMode() == YWPI_LAPTOP_BACKUP_NONE);
                  CHILD_CHECK(!YWPlatformInfo::m_bScheduleLoaded); // a read 0 leaves it false

                  YWPlatformInfo other(0, 0);
                  // Writes the stored number without going through setLaptopBackupMode, so the
                  // flag stays false and the read below has to turn it on.
                  other.setNumber("MediaAgent", "LaptopBackupMode", 1);
                  // Counted beforehand so that only a line written by the next read can satisfy
                  // the check.
                  size_t before = log->count("LaptopBackupMode MODE is 1. Set m_bScheduleLoaded to true");
                  CHILD_CHECK(info.getLaptopBackupMode() == YWPI_LAPTOP_BACKUP_CLASSIC);
                  CHILD_CHECK(log->count("LaptopBackupMode MODE is 1. Set m_bScheduleLoaded to true") == before + 1);

                  // At debug level -1 only the failure lines would be written.
                  LogCapture quiet(-1);
                  info.setLaptopBackupMode(YWPI_LAPTOP_BACKUP_CLASSIC);
                  CHILD_CHECK(quiet->lines.empty());
                  return 0;
              }),
              0);
}

TEST_F(LaptopModeTest, CloudClientAnswerIsKeptUntilRefreshed)
{
    put("LaptopBackupMode", "1");
    EXPECT_EQ(runChild([] {
                  YWPlatformInfo info(0, 0);
                  // -1 stands for not asked yet; the first question replaces it with 0 or 1.
                  CHILD_CHECK(YWPlatformInfo::m_iCloudLaptopClient == -1);
                  CHILD_CHECK(!info.IsCloudLaptopClient());
                  CHILD_CHECK(YWPlatformInfo::m_iCloudLaptopClient == 0);
                  // Another process switches the machine to cloud laptop backup.
                  int rc = runChild([] {
                      // This runs in a further process, so it changes the stored mode but not the
                      // statics of the child that started it.
                      YWPlatformInfo writer(0, 0);
                      return writer.setNumber("MediaAgent", "LaptopBackupMode", 2) ? 0 : 1;
                  });
                  CHILD_CHECK(rc == 0);
                  // The registry now says 2, but the kept answer 0 still decides. The refresh
                  // reads the mode again, returns the new answer and keeps it for later calls.
                  CHILD_CHECK(!info.IsCloudLaptopClient());
                  CHILD_CHECK(info.RefreshIsCloudLaptopClient());
                  CHILD_CHECK(info.IsCloudLaptopClient());
                  return 0;
              }),
              0);
}

TEST_F(LaptopModeTest, FailedWriteIsLoggedAndCachesStillSet)
{
    // A regular file where the key's directory belongs: every write fails.
    regtest::makeDirs(root() + "/Orvanta/Instance001");
    regtest::writeFile(root() + "/Orvanta/Instance001/MediaAgent", "not a key");
    EXPECT_EQ(runChild([] {
                  // At level -1 the capture holds failure lines only, so the single line expected
                  // below is the failed write.
                  LogCapture log(-1);
                  YWPlatformInfo info(0, 0);
                  info.setLaptopBackupMode(YWPI_LAPTOP_BACKUP_CLOUD);
                  CHILD_CHECK(YWPlatformInfo::m_iCloudLaptopClient == 1);
                  // The answer can only come from the value set a moment ago, as no mode could be
                  // stored.
                  CHILD_CHECK(info.IsCloudLaptopClient());
                  CHILD_CHECK(log->lines.size() == 1);
                  CHILD_CHECK(log->lines[0].level == -1);
                  // Position 0 means the text has to start with this message, not merely contain
                  // it.
                  CHILD_CHECK(log->lines[0].text.find("Failed to write LaptopBackupMode of MediaAgent") == 0);
                  return 0;
              }),
              0);
}

} // namespace
