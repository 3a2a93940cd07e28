// File-system agent settings and the file-sharing access list under its named lock.
#include <poll.h>
#include <cerrno>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "SettingsFaults.h"
#include "SettingsTable.h"
#include "core/CTimeInterval.h"
#include "registry/FXNamedMutex.h"
#include "registry/RegistryTestHooks.h"
#include "registry/YwRegCache.h"
#include "settings/YWPI_FileSystemAgent.h"
#include "settings/YWPI_SettingsInternal.h"

namespace {

using namespace settingstest;
using regtest::RegistryTest;
// Checks the settings a file-system agent keeps in the registry: single values through a table of
// cases, path lists through sequences of calls. A path list is a count value plus entries named by
// index, so its safety depends on the order of writes: an add saves the entry before the count,
// and a delete fills the hole with the last entry, removes that last entry and then lowers the
// count. The tests plant raw values, make saves fail part way, or hold a named lock from another
// process. The lock tests shorten the global wait bound and must set it back, since later tests
// share it.
typedef YWPI_FileSystemAgent O;

const char kFs[] = "FileSystemAgent";
// The stored platform type decides whether the job manager interval is read: with 4 the stored 20
// comes back, with 1 the getter gives 300 and sets an error code.
const Plant kClient = {"Base", "nPLATTYPE", "4"};
const Plant kServer = {"Base", "nPLATTYPE", "1"};
const char kMissingCode[] = "18446744073709551613"; // -3 as unsigned

class FileSystemAgentTest : public RegistryTest {};

TEST_F(FileSystemAgentTest, Table)
{
    // What a getter gives for a missing value differs and is pinned case by case. Some return the
    // reader's negative code as an unsigned number, so -2 for a missing key becomes 2^64 - 2,
    // which is not zero. Others have a default, such as 0 for seek failure or 50 for the file
    // size.
    const std::vector<Case<O>> cases = {
        {"preserve file times", [](O& o) { return show(o.getPreserveFileTimes()); },
         {{kFs, "nPreserveFileTimes", "1"}}, "1", 0, nullptr, "0", "0"},
        {"preserve file times missing gives the reader's code",
         [](O& o) { return show(o.getPreserveFileTimes()); }, {{kFs, "nPreserveFileTimes", kMissingValue}},
         kMissingCode},
        {"fail for proxy missing key", [](O& o) { return show(o.getFailForProxy()); },
         {{kFs, "nFailForProxy", kMissingKey}}, "18446744073709551614"},
        {"setters return 0 and store",
         [](O& o) {
             // Three return codes of 0 followed by the three values read back give "000567". The
             // section does not exist at first, so the setters also have to create it.
             std::string r = std::to_string(o.setPreserveFileTimes(5));
             r += std::to_string(o.setFailForProxy(6));
             r += std::to_string(o.setSkipDirErrors(7));
             r += show(o.getPreserveFileTimes());
             r += show(o.getFailForProxy());
             return r + show(o.getSkipDirErrors());
         },
         {{kFs, "x", kMissingKey}}, "000567"},
        {"seek failure default", [](O& o) { return show(o.getFailForSeekFailure()); },
         {{kFs, "nFailForSeekFailure", kMissingValue}}, "0"},
        {"seek failure", [](O& o) { return show(o.getFailForSeekFailure()); }, {{kFs, "nFailForSeekFailure", "1"}},
         "1"},
        {"on-disk caching", [](O& o) { return show(o.getOnDiskCaching()); }, {{kFs, "nUseOnDiskCaching", "2"}}, "2"},
        {"merge option", [](O& o) { return show(o.getOrvantaMergeOption()); }, {{kFs, "nDisableOrvantaMerge", "1"}},
         "1"},
        {"dir filtering", [](O& o) { return show(o.getEnableOrvantaDirFiltering()); },
         {{kFs, "nFilterOrvantaDirectories", "1"}}, "1"},
        {"mount path filtering", [](O& o) { return show(o.getDisableOrvantaMtPathFiltering()); },
         {{kFs, "nDoNotFilterOrvantaMagneticMountPaths", "3"}}, "3"},
        {"max file size default 50", [](O& o) { return show(o.getMaxFileSizeToContentIdx()); },
         {{kFs, "sMaxFileSizeToContentIdx", kMissingValue}}, "50"},
        {"max file size", [](O& o) { return show(o.getMaxFileSizeToContentIdx()); },
         {{kFs, "sMaxFileSizeToContentIdx", "70"}}, "70"},
        {"job manager interval without the role", [](O& o) { return show(o.getJobMgrUpdataTimeInterval()); },
         {{kFs, "UpdateJobManagerIntervalInSeconds", "20"}, kServer}, "300", 0x1400000B},
        {"job manager interval", [](O& o) { return show(o.getJobMgrUpdataTimeInterval()); },
         {{kFs, "UpdateJobManagerIntervalInSeconds", "20"}, kClient}, "20", 0, nullptr, "30", "30"},
        {"job manager interval missing", [](O& o) { return show(o.getJobMgrUpdataTimeInterval()); },
         {{kFs, "UpdateJobManagerIntervalInSeconds", kMissingValue}, kClient}, "0", -3},
        {"UDDI path",
         [](O& o) {
             char buffer[1024] = "old";
             std::string r = std::to_string(o.getUDDIDatabasePath(buffer));
             return r + buffer;
         },
         {{kFs, "sUDDIDatabasePath", "/u/db"}}, "0/u/db"},
        {"UDDI path empty",
         [](O& o) {
             // An empty stored path counts as a failure, but the buffer is still cleared: the old
             // text must not remain between the brackets.
             char buffer[1024] = "old";
             std::string r = std::to_string(o.getUDDIDatabasePath(buffer));
             return r + "[" + buffer + "]";
         },
         {{kFs, "sUDDIDatabasePath", ""}}, "-1[]"},
        {"UDDI path missing and null buffer",
         [](O& o) {
             // A null buffer is answered with -1 like a missing path, so the two results join to
             // "-1-1".
             char buffer[1024] = "old";
             std::string r = std::to_string(o.getUDDIDatabasePath(buffer));
             return r + std::to_string(o.getUDDIDatabasePath(nullptr));
         },
         {{kFs, "sUDDIDatabasePath", kMissingValue}}, "-1-1"},
        {"remove before open", [](O& o) { return show(o.getRemoveBeforeOpen()); }, {{kFs, "sUNLINKTOREPLACE", "yes"}},
         "true", 0, nullptr, "Yes", "false"},
        {"remove before open missing", [](O& o) { return show(o.getRemoveBeforeOpen()); },
         {{kFs, "sUNLINKTOREPLACE", kMissingValue}}, "false", -3},
        {"access list round trip",
         [](O& o) {
             // The separators inside the text come back untouched, as the list is stored as one
             // string. The setter also has to create the MediaAgent section.
             std::string list = "c1;c2,rw";
             std::string read = "untouched";
             bool set = o.setStorageAndAccessClientListForqvfs(list);
             bool got = o.getStorageAndAccessClientListForqvfs(read);
             return show(set) + show(got) + read;
         },
         {{"MediaAgent", "x", kMissingKey}}, "truetruec1;c2,rw"},
        {"access list missing",
         [](O& o) {
             // A failed read leaves the caller's string alone, so the return value is what tells a
             // missing list from a stored one.
             std::string read = "untouched";
             std::string r = show(o.getStorageAndAccessClientListForqvfs(read));
             return r + read;
         },
         {{"MediaAgent", "sqvfsStorageAccessList", kMissingValue}}, "falseuntouched", -1},
        {"access list the registry refuses",
         [](O& o) {
             // The key files hold one value per line, and a text with a line break is refused. The
             // read that follows shows that no part of it was saved.
             std::string list = "a\nb";
             std::string read = "untouched";
             std::string r = show(o.setStorageAndAccessClientListForqvfs(list));
             r += show(o.getStorageAndAccessClientListForqvfs(read));
             return r + read;
         },
         {{"MediaAgent", "x", kMissingKey}}, "falsefalseuntouched", -1},
    };
    runTable(cases, [] { return std::unique_ptr<O>(new O()); });
}

TEST_F(FileSystemAgentTest, AccessListLockHeldByAnotherProcess)
{
    // Pins the default bound of ten seconds, which is also the number restored further down.
    EXPECT_EQ(g_lSettingsLockWaitMs.load(), 10000);
    plant({"MediaAgent", "sqvfsStorageAccessList", "stored"});
    O agent;
    std::string list = "caller's";
    {
        HeldByAnotherProcess held("YWPIqvfsAcessListUpdateLock");
        // If the other process did not hold the lock, the calls below would succeed and the test
        // would say nothing about waiting.
        ASSERT_TRUE(held.holding());
        // The bound is shortened here so the test does not wait the full ten seconds.
        g_lSettingsLockWaitMs = 200;
        EXPECT_FALSE(agent.getStorageAndAccessClientListForqvfs(list));
        EXPECT_EQ(agent.getErrorCode(), -1);
        // After a timeout the caller's text is unchanged, so an old list cannot be told from a
        // fresh one without the return value.
        EXPECT_EQ(list, "caller's");
        std::string replacement = "new";
        EXPECT_FALSE(agent.setStorageAndAccessClientListForqvfs(replacement));
        // The bound is a global, so leaving it at 200 would shorten the wait in tests that run
        // later.
        g_lSettingsLockWaitMs = 10000;
        EXPECT_EQ(held.release(), 0);
    }
    EXPECT_TRUE(agent.getStorageAndAccessClientListForqvfs(list));
    // Reading "stored" also proves that the timed-out write of "new" never reached the registry.
    EXPECT_EQ(list, "stored");

    // Released on every path: after a refused write another process takes the lock at once.
    std::string refused = "a\nb";
    EXPECT_FALSE(agent.setStorageAndAccessClientListForqvfs(refused));
    EXPECT_TRUE(freeForAnotherProcess("YWPIqvfsAcessListUpdateLock"));
}

} // namespace

namespace {

// Joins the entries in index order, each followed by a comma. An index below the count that cannot
// be read shows as "?", so a hole in the list is visible in the result.
std::string movedList(O& agent)
{
    std::string all;
    unsigned long n = agent.getMovedMagneticMountPathCount();
    for (unsigned long i = 0; i < n; ++i) {
        char buffer[64];
        // Set again on each pass, because the call takes the length by address.
        int length = sizeof buffer;
        all += agent.getMovedMagneticMountPath(buffer, &length, static_cast<int>(i)) ? buffer : "?";
        all += ",";
    }
    return all;
}

TEST_F(FileSystemAgentTest, MovedMountPaths)
{
    // Removal does not keep the order. Deleting "a" from a, b, c moves "c" to index 0 and drops
    // index 2, which gives "c,b,". With x, a, x only the first match goes: the last "x" takes its
    // place and one "x" remains.
    struct Row {
        const char* name;
        std::vector<const char*> added;
        const char* removed;
        bool result;
        const char* after;
    } rows[] = {
        {"middle entry takes the last", {"a", "b", "c"}, "a", true, "c,b,"},
        {"last entry", {"a", "b", "c"}, "c", true, "a,b,"},
        {"first of two equal", {"x", "a", "x"}, "x", true, "x,a,"},
        {"case-sensitive", {"a", "B"}, "b", false, "a,B,"},
        {"not there", {"a"}, "z", false, "a,"},
        {"empty list", {}, "a", false, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row needs an empty registry, since entries left by the row before would add to its
        // count.
        regtest::removeAll(regtest::g_root, true);
        O agent;
        for (const char* p : r.added)
            EXPECT_TRUE(agent.addMovedMagneticMountPath(p));
        EXPECT_EQ(agent.deleteMovedMagneticMountPath(r.removed), r.result);
        EXPECT_EQ(movedList(agent), r.after);
    }
    O agent;
    char buffer[8] = "keep";
    // Without a length the size of the buffer is unknown, so the call refuses and writes nothing.
    EXPECT_FALSE(agent.getMovedMagneticMountPath(buffer, nullptr, 0));
    EXPECT_STREQ(buffer, "keep");
    EXPECT_FALSE(agent.getMovedMagneticMountPath(nullptr, nullptr, 0));
    int length = sizeof buffer;
    EXPECT_FALSE(agent.getMovedMagneticMountPath(buffer, &length, 9));
    // The last row left the registry without this section, so the code is -2 for a missing key and
    // not -3 for a missing value.
    EXPECT_EQ(agent.getErrorCode(), -2);

    // A negative stored count is an empty list.
    plant({kFs, "nNumberOfMovedMagMountPaths", "-1"});
    EXPECT_FALSE(agent.deleteMovedMagneticMountPath("a"));
}

TEST_F(FileSystemAgentTest, MovedMountPathFailedWrites)
{
    O agent;
    // An entry the registry refuses: false, count unchanged.
    EXPECT_FALSE(agent.addMovedMagneticMountPath("a\nb"));
    EXPECT_EQ(agent.getMovedMagneticMountPathCount(), 0u);
    {
        // The entry is saved, the count is not: the add fails with the error copy.
        FailSavesAfter fail(1);
        // One save succeeds and the next fails, so the entry is on disk but not counted. Saving in
        // this order means that a broken add leaves a stray entry above the count, which list
        // readers skip, instead of a count that promises an entry that is not there.
        EXPECT_FALSE(agent.addMovedMagneticMountPath("a"));
        EXPECT_NE(agent.getErrorCode(), 0);
    }
    EXPECT_EQ(agent.getMovedMagneticMountPathCount(), 0u);

    O other;
    for (const char* p : {"a", "b", "c"})
        ASSERT_TRUE(other.addMovedMagneticMountPath(p));
    {
        // Entry 0 rewritten and entry 2 deleted, but the count stays 3: reported as a failure.
        FailSavesAfter fail(2);
        // Deleting "a" takes three saves: "c" into entry 0, removal of entry 2, then the count.
        // Only the third one fails here.
        EXPECT_FALSE(other.deleteMovedMagneticMountPath("a"));
        EXPECT_NE(other.getErrorCode(), 0);
    }
    // After such a failure the count still covers index 2, whose entry is gone, so the returned
    // false is what warns the caller.
    EXPECT_EQ(other.getMovedMagneticMountPathCount(), 3u);
}

// A count that is negative, not a number of its type or at its largest is no index to write at:
// both adds refuse it with a text and leave the section as it was.
TEST_F(FileSystemAgentTest, AddsRefuseACountThatIsNoIndex)
{
    // The section's values live in this one file, so comparing its text before and after shows
    // whether anything was written.
    const std::string file = regtest::g_root + "/Orvanta/Instance001/FileSystemAgent/.properties";
    // 4294967295 does not fit a signed 32-bit count, 2147483647 fits but cannot grow by one, and
    // "12abc" must not be read as 12.
    for (const char* count : {"-1", "4294967295", "2147483647", "-2147483648", "12abc"}) {
        for (const char* value : {"nNumberOfMovedMagMountPaths", "nNumberOfSIDBAccessPath"}) {
            SCOPED_TRACE(std::string(value) + " " + count);
            regtest::removeAll(regtest::g_root, true);
            plant({kFs, value, count});
            const std::string before = regtest::readFile(file);
            O agent;
            // The value name selects the add that uses that count, so both lists go through the
            // same checks.
            const bool added = std::string(value) == "nNumberOfSIDBAccessPath" ? agent.addSIDBAccessPath("/p", true)
                                                                               : agent.addMovedMagneticMountPath("/p");
            EXPECT_FALSE(added);
            EXPECT_EQ(agent.getErrorCode(), -1);
            EXPECT_EQ(agent.getErrorText(), std::string("Count ") + value +
                                                " in section FileSystemAgent is not a count a path can be added "
                                                "to; nothing was written.");
            EXPECT_EQ(regtest::readFile(file), before);
        }
    }
    // The largest count that can grow still takes an entry.
    regtest::removeAll(regtest::g_root, true);
    plant({kFs, "nNumberOfMovedMagMountPaths", "2147483646"});
    O agent;
    EXPECT_TRUE(agent.addMovedMagneticMountPath("/p"));
    // The new entry goes to the index equal to the old count, 2147483646, and the count then
    // reaches its largest value. One more add would be refused, as the rows above show.
    EXPECT_EQ(agent.getMovedMagneticMountPathCount(), 2147483647u);
    YWPlatformInfo reader(0, 0);
    std::string text;
    EXPECT_TRUE(reader.getString(kFs, "sMovedMagneticMountPath2147483646", &text));
    EXPECT_EQ(text, "/p");
}

// The hook is a free function, so its tally has to live outside the test; each row sets it to zero
// before use.
std::atomic<unsigned long> g_valueReads{0};
void countValueRead(const char*, const char*) { ++g_valueReads; }

// A delete finds its entry in one listing of the section: a count of 2^31 - 1 costs a few reads.
TEST_F(FileSystemAgentTest, DeleteWithAHugeCountReadsTheListing)
{
    // Only indexes 0, 1 and 2147483646 hold an entry. Probing each index up to the count would
    // take about two billion reads, while the listing shows at once which entries exist.
    struct Row {
        const char* name;
        const char* removed;
        bool result;
        const char* entry1;   // entry 1 after the call
        const char* lastLeft; // entry 2147483646 after the call, "" when gone
    } rows[] = {
        {"not there", "zz", false, "b", "last"},
        {"entry 1 takes the last", "b", true, "last", ""},
        {"the last itself", "last", true, "b", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        regtest::removeAll(regtest::g_root, true);
        plant({kFs, "nNumberOfMovedMagMountPaths", "2147483647"});
        plant({kFs, "sMovedMagneticMountPath0", "a"});
        plant({kFs, "sMovedMagneticMountPath1", "b"});
        plant({kFs, "sMovedMagneticMountPath2147483646", "last"});
        O agent;
        g_valueReads = 0;
        RegistryTestHooks::SetValueRead(countValueRead);
        const bool deleted = agent.deleteMovedMagneticMountPath(r.removed);
        // The hook is removed before the checks, so that the reads made by the test itself are not
        // counted.
        RegistryTestHooks::SetValueRead(nullptr);
        EXPECT_EQ(deleted, r.result);
        EXPECT_LE(g_valueReads.load(), 3u) << "reads every index";
        YWPlatformInfo reader(0, 0);
        std::string text;
        EXPECT_EQ(reader.getString(kFs, "sMovedMagneticMountPath1", &text) ? text : "", r.entry1);
        EXPECT_EQ(reader.getString(kFs, "sMovedMagneticMountPath2147483646", &text) ? text : "", r.lastLeft);
        // Only a successful delete lowers the count, here from 2147483647 to 2147483646.
        EXPECT_EQ(agent.getMovedMagneticMountPathCount(), r.result ? 2147483646u : 2147483647u);
    }
    // A missing last entry fails the move into the hole, as before.
    regtest::removeAll(regtest::g_root, true);
    plant({kFs, "nNumberOfMovedMagMountPaths", "2147483647"});
    plant({kFs, "sMovedMagneticMountPath0", "a"});
    O agent;
    // Filling index 0 needs the text at index 2147483646, which was never planted. The delete
    // fails before it changes anything, so entry 0 and the count stay as they were.
    EXPECT_FALSE(agent.deleteMovedMagneticMountPath("a"));
    YWPlatformInfo reader(0, 0);
    std::string text;
    EXPECT_TRUE(reader.getString(kFs, "sMovedMagneticMountPath0", &text));
    EXPECT_EQ(text, "a");
    EXPECT_EQ(agent.getMovedMagneticMountPathCount(), 2147483647u);
}

TEST_F(FileSystemAgentTest, AccessPaths)
{
    O agent;
    // The second argument says whether the call takes the named lock; AccessPathLock below covers
    // both choices.
    for (const char* p : {"/ddb/1", "/ddb/2", "/ddb/3"})
        EXPECT_TRUE(agent.addSIDBAccessPath(p, true));
    EXPECT_EQ(agent.getSIDBAccessPathCount(), 3u);
    std::vector<std::string> paths = {"before"};
    EXPECT_TRUE(agent.getAllSIDBAccessPath(paths, false));
    // The paths are appended behind what the vector already holds, so "before" stays first and a
    // caller that wants only the stored paths has to clear it.
    EXPECT_EQ(paths, (std::vector<std::string>{"before", "/ddb/1", "/ddb/2", "/ddb/3"}));

    // A failed entry write leaves the count and the list readable.
    EXPECT_FALSE(agent.addSIDBAccessPath("bad\npath", true));
    EXPECT_EQ(agent.getSIDBAccessPathCount(), 3u);
    paths.clear();
    EXPECT_TRUE(agent.getAllSIDBAccessPath(paths, true));
    EXPECT_EQ(paths.size(), 3u);

    // A hole below the count fails the listing, keeping what was appended.
    plant({kFs, "sSIDBAccessPath1", kMissingValue});
    paths.clear();
    // The listing stops at the missing index 1: "/ddb/1" is already in the vector, and "/ddb/3" at
    // index 2 is not reached.
    EXPECT_FALSE(agent.getAllSIDBAccessPath(paths, true));
    EXPECT_EQ(paths, (std::vector<std::string>{"/ddb/1"}));

    // Clearing deletes the entries below the count only.
    plant({kFs, "sSIDBAccessPath5", "/beyond"});
    // The count is 3, so indexes 0 to 2 are removed and "/beyond" at index 5 survives. The hole at
    // index 1 does not make the clear fail.
    EXPECT_TRUE(agent.clearAllSIDBAccesspaths(true));
    EXPECT_EQ(agent.getSIDBAccessPathCount(), 0u);
    YWPlatformInfo reader(0, 0);
    std::string text;
    EXPECT_FALSE(reader.getString(kFs, "sSIDBAccessPath0", &text));
    EXPECT_FALSE(reader.getString(kFs, "sSIDBAccessPath2", &text));
    EXPECT_TRUE(reader.getString(kFs, "sSIDBAccessPath5", &text));
    // This writes the count alone. No entries exist for the 2 it now claims, so it does not make a
    // list that can be read.
    EXPECT_TRUE(agent.setSIDBAccessPathCount(2));
    EXPECT_EQ(agent.getSIDBAccessPathCount(), 2u);

    // A huge stored count is cleared without visiting every index; "01" is not entry 1.
    plant({kFs, "nNumberOfSIDBAccessPath", "2147483647"});
    plant({kFs, "sSIDBAccessPath7", "/seven"});
    plant({kFs, "sSIDBAccessPath01", "/other"});
    EXPECT_TRUE(agent.clearAllSIDBAccesspaths(false));
    EXPECT_FALSE(reader.getString(kFs, "sSIDBAccessPath7", &text));
    // Entry 5 outlived the earlier clear because it lay above a count of 3; now the count covers
    // it and it goes as well.
    EXPECT_FALSE(reader.getString(kFs, "sSIDBAccessPath5", &text));
    EXPECT_TRUE(reader.getString(kFs, "sSIDBAccessPath01", &text));
}

TEST_F(FileSystemAgentTest, AccessPathLock)
{
    O agent;
    {
        // The access paths have a lock of their own, apart from the one for the client list.
        HeldByAnotherProcess held("YWPISIDBAccessPathRegLock");
        ASSERT_TRUE(held.holding());
        g_lSettingsLockWaitMs = 200;
        std::vector<std::string> paths;
        // The wait ends after the shortened bound and the call gives up with -1 instead of writing
        // without the lock.
        EXPECT_FALSE(agent.addSIDBAccessPath("/ddb", true));
        EXPECT_EQ(agent.getErrorCode(), -1);
        EXPECT_FALSE(agent.getAllSIDBAccessPath(paths, true));
        EXPECT_FALSE(agent.clearAllSIDBAccesspaths(true));
        EXPECT_EQ(agent.getSIDBAccessPathCount(), 0u) << "nothing touched";
        // Without the lock the caller runs unguarded.
        EXPECT_TRUE(agent.addSIDBAccessPath("/ddb", false));
        g_lSettingsLockWaitMs = 10000;
        EXPECT_EQ(held.release(), 0);
    }
    // Released after every call, also a failed one.
    EXPECT_FALSE(agent.addSIDBAccessPath("bad\npath", true));
    EXPECT_TRUE(freeForAnotherProcess("YWPISIDBAccessPathRegLock"));
}

} // namespace
