// Mount paths and drive paths of the file-system agent: the writers, the look-ups by index, id
// and path, the whole-record readers under their bounded semaphore, and clearing.
#include <list>
#include <string>

#include "SettingsFaults.h"
#include "SettingsTable.h"
#include "crypto/YWPassword.h"
#include "settings/YWPI_FileSystemAgent.h"
#include "settings/YWPI_SettingsInternal.h"
#include "support/DebugLogCapture.h"

namespace {

using namespace settingstest;
using regtest::RegistryTest;
typedef YWPI_FileSystemAgent O;

const char kFs[] = "FileSystemAgent";
// Kept apart from the entry data so that treeHolds can search the registry for this exact text and
// show that it was never stored.
const char kClear[] = "Mount-Pa55";

// A mount path lives in two places: its path under section FileSystemAgent as sMagneticMountPath
// plus the index, and its fields under the key MediaAgent\index. A separate count tells the
// readers how many entries to look at. The writers do not change it, so a test has to write the
// entries and then set the count before looking anything up.
class MountPathTest : public RegistryTest {};

// Gives the encrypted form that the writers demand, or an empty text if encrypting fails;
// WriterForms checks for that once. The array has one byte more than the length offered to
// encrypt.
std::string protectedText(const char* clear)
{
    YWPassword p;
    char out[2049];
    unsigned long length = 2048;
    return p.encrypt(clear, out, &length) ? std::string(out) : std::string();
}

// Reads with a new reader, so the answer comes from the registry and not from anything an agent
// object remembers. A failed read gives "<missing>", which stays distinct from a stored empty
// text.
std::string stored(const char* section, const char* name)
{
    YWPlatformInfo reader(0, 0);
    std::string text;
    return reader.getString(section, name, &text) ? text : "<missing>";
}

// Writes entry index with the full form; path, ids and type numbers from the arguments.
bool writeEntry(O& agent, int index, int id, const char* path, int origPellarum, int origMP, int mpType = 1)
{
    std::string pass = protectedText(kClear);
    // The writer gets string literals through const_cast, so it must not change the texts passed
    // to it. The fixed 2, 3 and 4 are device type, access type and attributes, which the look-up
    // tests expect back.
    return agent.setMagneticMountPath(index, id, const_cast<char*>(path), const_cast<char*>("user"), &pass[0],
                                      origPellarum, origMP, mpType, 2, 3, 4, const_cast<char*>("props"));
}

TEST_F(MountPathTest, WriterForms)
{
    O agent;
    std::string pass = protectedText(kClear);
    ASSERT_FALSE(pass.empty());
    char path[] = "/mnt/a/YW_MAGNETIC";
    char user[] = "u";
    char props[] = "p=1";
    // The numbers all differ, so two fields written in swapped order would fail the comparison
    // below.
    ASSERT_TRUE(agent.setMagneticMountPath(0, 10, path, user, &pass[0], 2, 11, 5, 6, 7, 8, props));
    EXPECT_EQ(stored(kFs, "sMagneticMountPath0"), path);
    const char* key = "MediaAgent\\0";
    const char* names[] = {"Id", "Path", "User", "OrigPellarumId", "OrigMPId", "MPType", "DeviceType",
                           "DeviceAccessType", "Attributes", "MPExProps"};
    const char* values[] = {"10", path, "u", "2", "11", "5", "6", "7", "8", "p=1"};
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(stored(key, names[i]), values[i]) << names[i];
    // Only the first character is compared, so the check does not require the stored text to equal
    // the one passed in.
    EXPECT_EQ(stored(key, "Pass")[0], pass[0]) << "stored protected";
    EXPECT_FALSE(treeHolds(root(), kClear));

    // A null extra-properties text leaves the stored one; the shorter forms store 0 for what
    // they leave out.
    ASSERT_TRUE(agent.setMagneticMountPath(0, 10, path, user, &pass[0], 2, 11, 5, 6));
    EXPECT_EQ(stored(key, "DeviceAccessType"), "0");
    EXPECT_EQ(stored(key, "Attributes"), "0");
    EXPECT_EQ(stored(key, "MPExProps"), "p=1");
    // This form sets the access type but still stores 0 for the attributes, so using a shorter
    // form on an existing entry wipes the fields it leaves out.
    ASSERT_TRUE(agent.setMagneticMountPath(0, 10, path, user, &pass[0], 2, 11, 5, 6, 9));
    EXPECT_EQ(stored(key, "DeviceAccessType"), "9");
    EXPECT_EQ(stored(key, "Attributes"), "0");
    ASSERT_TRUE(agent.setMagneticMountPath(0, 10, path, user, &pass[0], 2, 11, 5, 6, 9, 12));
    EXPECT_EQ(stored(key, "Attributes"), "12");
    // An entry stays out of reach of the counted look-ups until the caller raises the count
    // itself.
    EXPECT_EQ(agent.getMagneticMountPathCount(), 0u) << "the writers leave the count alone";

    // A clear password is refused before anything is written.
    char clear[] = "Mount-Pa55";
    // A second object keeps the error code of the refused call apart from the successful writes
    // above.
    O other;
    EXPECT_FALSE(other.setMagneticMountPath(1, 20, path, user, clear, 2, 21, 5, 6, 7, 8, props));
    EXPECT_EQ(other.getErrorCode(), -1);
    // Both places are checked, since a refusal after the first write would leave a path without
    // its fields.
    EXPECT_EQ(stored(kFs, "sMagneticMountPath1"), "<missing>");
    EXPECT_EQ(stored("MediaAgent\\1", "Id"), "<missing>");
    EXPECT_FALSE(treeHolds(root(), kClear));

    // A value the registry refuses fails with the error copy; what was written stays.
    char bad[] = "a\nb";
    // The line break in the user name is what the registry refuses. Id is written before the user
    // and OrigMPId after it, so the first is found and the second is not: a failed write is not
    // rolled back.
    EXPECT_FALSE(other.setMagneticMountPath(2, 30, path, bad, &pass[0], 2, 31, 5, 6));
    EXPECT_NE(other.getErrorCode(), 0);
    EXPECT_EQ(stored("MediaAgent\\2", "Id"), "30");
    EXPECT_EQ(stored("MediaAgent\\2", "OrigMPId"), "<missing>");
}

TEST_F(MountPathTest, ByIndex)
{
    O agent;
    ASSERT_TRUE(writeEntry(agent, 0, 10, "/mnt/a", 2, 11));
    ASSERT_TRUE(agent.setMagneticMountPathCount(1));
    EXPECT_EQ(agent.getMagneticMountPathCount(), 1u);
    char buffer[64];
    int length = sizeof buffer;
    int id = 0;
    // The length goes in as the buffer size and comes back as the bytes used with the terminator:
    // "/mnt/a" has six characters and gives 7.
    ASSERT_TRUE(agent.getMagneticMountPath(buffer, &length, 0, &id));
    EXPECT_STREQ(buffer, "/mnt/a");
    EXPECT_EQ(length, 7);
    EXPECT_EQ(id, 10);
    // The last call left 7 in length, so the full size has to be set again before the next one.
    length = sizeof buffer;
    EXPECT_FALSE(agent.getMagneticMountPath(buffer, &length, 1, &id));
    EXPECT_EQ(agent.getErrorCode(), -3);
    EXPECT_FALSE(agent.getMagneticMountPath(buffer, nullptr, 0, &id));

    ASSERT_TRUE(agent.setPnPDrivePath(0, 40, "/dev/pnp0"));
    ASSERT_TRUE(agent.setPnPDrivePathCount(1));
    // Drive paths use the whole value name as their key, MediaAgent\sPnPDrivePath0, where mount
    // paths use the bare index. The two kinds can therefore share an index without overwriting
    // each other.
    EXPECT_EQ(stored("MediaAgent\\sPnPDrivePath0", "Path"), "/dev/pnp0");
    length = sizeof buffer;
    ASSERT_TRUE(agent.getPnPDrivePath(buffer, &length, 0, &id));
    EXPECT_STREQ(buffer, "/dev/pnp0");
    EXPECT_EQ(id, 40);
    EXPECT_EQ(agent.getPnPDrivePathCount(), 1u);
}

TEST_F(MountPathTest, LookupById)
{
    O agent;
    // Entry 0 has Id 10, OrigPellarumId 5 and OrigMPId 77; entry 1 has 20, 2 and 88. No number
    // serves as both an Id and an OrigMPId, so each result shows which field matched.
    ASSERT_TRUE(writeEntry(agent, 0, 10, "/mnt/a", 5, 77));
    ASSERT_TRUE(writeEntry(agent, 1, 20, "/mnt/b", 2, 88));
    ASSERT_TRUE(agent.setMagneticMountPathCount(2));
    std::string path, user, pass, props;
    int mpType = 0, deviceType = 0, access = 0, attributes = 0;
    // 99 is not an index in use, so the 1 found later must come from the look-up.
    unsigned int index = 99;
    // Pellarum 2 matches on Id.
    ASSERT_TRUE(agent.getMagneticMountPathInfo(20, 2, path, user, pass, mpType, deviceType, access, attributes,
                                               props, index));
    EXPECT_EQ(path, "/mnt/b");
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(props, "props");
    EXPECT_EQ(attributes, 4);
    // Another pellarum matches on OrigMPId and OrigPellarumId only.
    EXPECT_FALSE(agent.getMagneticMountPathInfo(10, 5, path, user, pass, mpType, deviceType));
    ASSERT_TRUE(agent.getMagneticMountPathInfo(77, 5, path, user, pass, mpType, deviceType));
    EXPECT_EQ(path, "/mnt/a");
    EXPECT_EQ(mpType, 1);
    EXPECT_EQ(deviceType, 2);

    // No Id match with pellarum 2: retried on OrigMPId only where switched on, with its line.
    path = "untouched";
    // 88 exists only as an OrigMPId. Without the switch the look-up fails and leaves the caller's
    // path as it was.
    EXPECT_FALSE(agent.getMagneticMountPathInfo(88, 2, path, user, pass, mpType, deviceType, access));
    EXPECT_EQ(path, "untouched");
    // The agent is not made anew, so the switch is read at the time of the look-up.
    plant({"MediaAgent", "nEnableMPIDLookupWithOrigMPID", "1"});
    testlog::DebugLogCapture log(10);
    ASSERT_TRUE(log.ready());
    ASSERT_TRUE(agent.getMagneticMountPathInfo(88, 2, path, user, pass, mpType, deviceType, access, attributes,
                                               props, index));
    EXPECT_EQ(path, "/mnt/b");
    EXPECT_EQ(index, 1u);
    EXPECT_TRUE(log.has("Lookup failed for MPID [88], retrying with origMPID as registry for mpid lookup with "
                         "origMPID enabled"));
    // The retry looks for OrigPellarumId 2 only.
    EXPECT_FALSE(agent.getMagneticMountPathInfo(77, 2, path, user, pass, mpType, deviceType));

    // Entries at or beyond the count are never read.
    ASSERT_TRUE(agent.setMagneticMountPathCount(1));
    // Entry 1 with Id 20 is still stored, but a count of 1 ends the search after entry 0.
    EXPECT_FALSE(agent.getMagneticMountPathInfo(20, 2, path, user, pass, mpType, deviceType));
}

// An Id past 32 bits, written by another program, is not a number: it never stands in for the
// mount path whose Id is its low 32 bits.
TEST_F(MountPathTest, IdPastThirtyTwoBitsMatchesNothing)
{
    O agent;
    // The entry with the wide Id comes first on purpose: if its Id were cut to 32 bits, it would
    // match before the real one.
    ASSERT_TRUE(writeEntry(agent, 0, 1, "/mnt/wide", 5, 77));
    ASSERT_TRUE(writeEntry(agent, 1, 1, "/mnt/real", 5, 78));
    ASSERT_TRUE(agent.setMagneticMountPathCount(2));
    // 4294967297 is 2^32 + 1, so its low 32 bits are 1, the very Id being looked for.
    plant({"MediaAgent\\0", "Id", "4294967297"});
    std::string path, user, pass, props;
    int mpType = 0, deviceType = 0, access = 0, attributes = 0;
    unsigned int index = 99;
    ASSERT_TRUE(agent.getMagneticMountPathInfo(1, 2, path, user, pass, mpType, deviceType, access, attributes,
                                               props, index));
    EXPECT_EQ(path, "/mnt/real");
    EXPECT_EQ(index, 1u);

    char buffer[64];
    int length = sizeof buffer;
    // The starting value shows that a failed read does not write to the caller's id.
    int id = 123;
    EXPECT_FALSE(agent.getMagneticMountPath(buffer, &length, 0, &id));
    EXPECT_EQ(id, 123);
    EXPECT_EQ(agent.getErrorCode(), -1);
    std::list<YWPI_FileSystemAgent::SMountPath> records;
    // The list reader still returns true when it skips an entry, so success does not mean that
    // every counted entry is in the list.
    ASSERT_TRUE(agent.getAllMagneticMountPaths(&records));
    ASSERT_EQ(records.size(), 1u) << "the entry whose Id does not read is skipped";
    EXPECT_EQ(records.front().path, "/mnt/real");
}

TEST_F(MountPathTest, LookupByPathRoot)
{
    // The stored path is cut before "/YW_MAGNETIC" and then at the last "/" before that:
    // "/mnt/lib1/Folder1/YW_MAGNETIC/V_1" gives the root "/mnt/lib1". The asked path must be that
    // root or lie below it, so "/mnt/lib10" does not match. "/F/YW_MAGNETIC" leaves an empty root,
    // which matches any path that begins with "/". Without the marker the last "/" counts, and a
    // text with no "/" is its own root.
    struct Row {
        const char* stored;
        const char* asked;
        bool found;
    } rows[] = {
        {"/mnt/lib1/Folder1/YW_MAGNETIC/V_1", "/mnt/lib1", true},
        {"/mnt/lib1/Folder1/YW_MAGNETIC/V_1", "/mnt/lib1/x/y", true},
        {"/mnt/lib1/F/YW_MAGNETIC", "/mnt/lib10", false},
        {"/mnt/lib1/F/YW_MAGNETIC", "/mnt", false},
        {"/F/YW_MAGNETIC", "/anything", true},
        {"/F/YW_MAGNETIC", "relative", false},
        // Within the first two characters: the last "/" of the whole text.
        {"/YW_MAGNETIC/a/b", "/YW_MAGNETIC/a", true},
        {"/YW_MAGNETIC/a/b", "/YW_MAGNETIC", false},
        {"/mnt/plain", "/mnt", true},
        {"noslash", "noslash", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.stored) + " / " + r.asked);
        // The registry is emptied for each row, so entry 0 and its count come from this row alone.
        regtest::removeAll(regtest::g_root, true);
        O agent;
        ASSERT_TRUE(writeEntry(agent, 0, 10, r.stored, 2, 11));
        ASSERT_TRUE(agent.setMagneticMountPathCount(1));
        // The marker texts and the -5 below show that a failed look-up leaves the caller's
        // variables unchanged.
        std::string user = "untouched", pass, props;
        int id = -5, mpType = 0, deviceType = 0, access = 0, attributes = 0;
        EXPECT_EQ(agent.getMagneticMountPathInfo(r.asked, user, pass, id, mpType, deviceType, access, attributes,
                                                 props),
                  r.found);
        EXPECT_EQ(id, r.found ? 10 : -5);
        EXPECT_EQ(user, r.found ? "user" : "untouched");
    }
}

TEST_F(MountPathTest, WholeRecords)
{
    O agent;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(writeEntry(agent, i, 10 + i, ("/mnt/" + std::to_string(i)).c_str(), 2, 20 + i));
    ASSERT_TRUE(agent.setMagneticMountPathCount(3));
    // An entry without MPType counts as unreadable and is left out, while a missing OrigPellarumId
    // merely reads as 0 in entry 2.
    plant({"MediaAgent\\1", "MPType", kMissingValue});
    plant({"MediaAgent\\2", "OrigPellarumId", kMissingValue});
    // The list starts with one blank record to show that the reader appends: 1 + entries 0 and 2 =
    // 3. A caller that reuses a list has to clear it first.
    std::list<O::SMountPath> records(1);
    ASSERT_TRUE(agent.getAllMagneticMountPaths(&records));
    ASSERT_EQ(records.size(), 3u) << "appended, entry 1 skipped";
    auto it = std::next(records.begin());
    EXPECT_EQ(it->id, 10);
    EXPECT_EQ(it->origId, 20);
    EXPECT_EQ(it->origPellarumId, 2);
    // This reader is not asked for a particular pellarum, so the field stays 0. The single-record
    // reader below fills it with the 2 it was given.
    EXPECT_EQ(it->pellarumId, 0);
    EXPECT_EQ(it->exProps, "props");
    EXPECT_EQ(it->password[0], protectedText("x")[0]) << "the stored form";
    ++it;
    EXPECT_EQ(it->path, "/mnt/2");
    EXPECT_EQ(it->origPellarumId, 0) << "missing";

    O::SMountPath record;
    // This overload searches by Id and fills fewer fields than the list reader: origId and exProps
    // keep their initial values.
    ASSERT_TRUE(agent.getMagneticMountPath(10, 2, &record));
    EXPECT_EQ(record.id, 10);
    EXPECT_EQ(record.pellarumId, 2);
    EXPECT_EQ(record.path, "/mnt/0");
    EXPECT_EQ(record.origId, 0) << "not written";
    EXPECT_EQ(record.exProps, "");
    EXPECT_FALSE(agent.getMagneticMountPath(11, 2, &record)) << "entry 1 cannot be read";

    // A negative count is an empty list.
    plant({kFs, "nNumberOfMagMountPaths", "-1"});
    // Needed because the reader appends; otherwise the old records would hide that nothing was
    // added.
    records.clear();
    EXPECT_TRUE(agent.getAllMagneticMountPaths(&records));
    EXPECT_TRUE(records.empty());
}

TEST_F(MountPathTest, BoundedSemaphoreWait)
{
    // The normal wait is 60000 ms. The variable is shared by the whole process, which is why the
    // test puts this value back after lowering it.
    EXPECT_EQ(g_uMountPathLockWaitMs.load(), 60000u);
    O agent;
    ASSERT_TRUE(writeEntry(agent, 0, 10, "/mnt/a", 2, 11));
    ASSERT_TRUE(agent.setMagneticMountPathCount(1));
    {
        HeldByAnotherProcess held("YWMAMntPathRegLock", HeldByAnotherProcess::Semaphore);
        ASSERT_TRUE(held.holding());
        // With 200 ms the two blocked calls below end quickly instead of waiting a minute each.
        g_uMountPathLockWaitMs = 200;
        testlog::DebugLogCapture log(10);
        ASSERT_TRUE(log.ready());
        std::list<O::SMountPath> records;
        EXPECT_FALSE(agent.getAllMagneticMountPaths(&records));
        O::SMountPath record;
        EXPECT_FALSE(agent.getMagneticMountPath(10, 2, &record));
        // Two lines, one for the list reader and one for the single-record reader: both take the
        // same semaphore and give up without reading.
        EXPECT_EQ(log.count("Failed to set Named lock [YWMAMntPathRegLock]."), 2u);
        g_uMountPathLockWaitMs = 60000;
        EXPECT_EQ(held.release(), 0);
    }
    // Given back after each call: both readers work one after the other.
    std::list<O::SMountPath> records;
    EXPECT_TRUE(agent.getAllMagneticMountPaths(&records));
    EXPECT_TRUE(agent.getAllMagneticMountPaths(&records));
    // Each of the two calls appended the one stored entry. If the first had kept the semaphore,
    // the second could have waited in vain.
    EXPECT_EQ(records.size(), 2u);
}

TEST_F(MountPathTest, Clearing)
{
    O agent;
    // Three entries are written but the counts are set to 2, so index 2 lies outside what clearing
    // goes through.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(writeEntry(agent, i, 10 + i, "/mnt/x", 2, 20 + i));
        ASSERT_TRUE(agent.setPnPDrivePath(i, 40 + i, "/dev/p"));
    }
    ASSERT_TRUE(agent.setMagneticMountPathCount(2));
    ASSERT_TRUE(agent.setPnPDrivePathCount(2));
    ASSERT_TRUE(agent.clearMagneticMountPaths());
    ASSERT_TRUE(agent.clearPnPDrivePaths());
    // Clearing also sets the count to 0, so no reader goes looking for the removed entries.
    EXPECT_EQ(agent.getMagneticMountPathCount(), 0u);
    EXPECT_EQ(stored(kFs, "sMagneticMountPath1"), "<missing>");
    EXPECT_EQ(stored("MediaAgent\\0", "Id"), "<missing>");
    EXPECT_EQ(stored("MediaAgent\\sPnPDrivePath1", "Id"), "<missing>");
    // Beyond the count: left.
    EXPECT_EQ(stored(kFs, "sMagneticMountPath2"), "/mnt/x");
    EXPECT_EQ(stored("MediaAgent\\2", "Id"), "12");
    EXPECT_EQ(stored("MediaAgent\\sPnPDrivePath2", "Id"), "42");
    EXPECT_EQ(stored(kFs, "sPnPDrivePath2"), "/dev/p");

    // A count that cannot be written: nothing else changes.
    ASSERT_TRUE(agent.setMagneticMountPathCount(3));
    {
        FailSavesAfter fail(0);
        // The count is written first, so when the very first save fails the entries are still
        // complete. Removing them first would leave a count of 3 that points at missing entries.
        EXPECT_FALSE(agent.clearMagneticMountPaths());
    }
    // Index 2 is within the count of 3 this time, so it survives because of the failed save and
    // not because clearing stops short of it.
    EXPECT_EQ(stored("MediaAgent\\2", "Id"), "12");
    EXPECT_EQ(agent.getMagneticMountPathCount(), 3u);
}

TEST_F(MountPathTest, SkipProcessing)
{
    // A path is skipped when it begins with one of these words in capitals followed directly by
    // "|". "SAN" without the bar, "iscsi|t" in small letters and "/mnt/IP|a" with the word further
    // in are all processed as usual.
    struct Row {
        const char* path;
        bool skip;
    } rows[] = {{"IP|10.0.0.1|x", true}, {"SAN|lun", true}, {"FC|a", true},       {"ISCSI|t", true},
                {"iscsi|t", false},      {"SAN", false},    {"/mnt/IP|a", false}, {"", false}};
    for (const Row& r : rows)
        EXPECT_EQ(O::SkipProcessingMagMountPath(const_cast<char*>(r.path)), r.skip) << r.path;
    // A null path is answered with false, just like an empty one.
    EXPECT_FALSE(O::SkipProcessingMagMountPath(nullptr));
}

} // namespace
