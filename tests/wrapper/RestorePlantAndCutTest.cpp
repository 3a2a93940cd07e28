// A named object restored over an existing file, into an empty folder and into folders it
// makes, with the power cut at each of its file-system calls and right after it: the file then
// holds its old bytes or the object whole, and the object where the restore reported it stored.
// And the same restore into a folder every user may write, with another local user's entry put
// at each name it takes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "EntityTestSupport.h"
#include "RestoreTestSupport.h"
#include "WrapperTestAccess.h"
#include "openbackup2/ClientTestSupport.h"
#include "support/PlantLoop.h"
#include "support/PowerCut.h"
#include "support/TestFiles.h"
#include "wrapper/YWClientFileEntity.h"

namespace {

// Equal size and salt give equal bytes, so a test can rebuild an object's expected content instead
// of keeping it. `i * 37` alone would repeat after 256 bytes; the `i / 613` term shifts the
// pattern, so pieces put back in the wrong place are more likely to show. With salt 5, byte 0 is
// 5, byte 1 is 42 and byte 613 is (22681 + 5 + 1) & 0xFF = 159.
std::string ObjectBytes(size_t size, unsigned salt)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 37 + salt + i / 613) & 0xFF);
    return bytes;
}

class RestorePlantAndCutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_client.openBackupStream();
        // A fatal assertion in a helper leaves only that helper, so SetUp has to stop here itself
        // before it uses the stream.
        ASSERT_FALSE(HasFatalFailure());
        m_data = ObjectBytes(200000, 5);
        m_guid = wrappertest::BackUp(m_client, "keep.txt", m_data);
        // Gives db/a.dmp with 50000 bytes of salt 0 and db/b.dmp with 80000 bytes of salt 1. The
        // browse tests rebuild these objects from the same sizes and salts, so both places must
        // change together.
        for (int i = 0; i < 2; ++i)
            wrappertest::BackUp(m_client, "db/" + std::string(1, char('a' + i)) + ".dmp", ObjectBytes(50000 + 30000 * i, i));
        wrappertest::BackUp(m_client, "logs/2026/c.log", ObjectBytes(20000, 7));
        // Ends only the backup's stream and job. The session stays open, because every wrapper
        // that Make builds restores through it.
        wrappertest::EndBackupJob(m_client);
    }
    void TearDown() override
    {
        // The wrapper goes before the client closes: its stream thread and its job still use the
        // client's session.
        wrappertest::DropWrapper(m_wrapper);
        m_client.close();
    }
    // A restore-mode wrapper of a file entity restoring the object (or with "*" all of them)
    // below `destination`.
    void Make(const std::string& destination, const std::string& name = "keep.txt")
    {
        m_entity = std::make_shared<YWClientFileEntity>(YWClientEntity::RESTORE);
        // The previous wrapper's thread and job are ended before a new wrapper starts a job on the
        // same session.
        wrappertest::DropWrapper(m_wrapper);
        m_wrapper.reset(new YWBkpRstWrapper());
        m_wrapper->setMode(YWBkpRstWrapper::MODE_RESTORE);
        YWBkpRstWrapperTest access(*m_wrapper);
        access.setEntity(m_entity);
        // Only the session is lent. The wrapper starts a job of its own below, which DropWrapper
        // ends before it clears the handles, so that the session is left to the client.
        access.setHandles(m_client.session, nullptr, nullptr);
        access.setFileNameRaw(name);
        access.setDestPath(destination);
        // This failure is not fatal, so callers check HasFailure() after Make, where
        // HasFatalFailure() would miss it.
        EXPECT_EQ(0, m_wrapper->startJobAndSession(1));
    }
    // Made to be called many times on one wrapper, once for each round of a loop. True means that
    // restore() returned 0, which is the report the loops hold it to. `error` may be null and is
    // written only on failure.
    bool Restore(std::string* error = nullptr)
    {
        // Clears what an earlier round left, so that the text read after a failure belongs to this
        // round.
        m_entity->resetError();
        m_wrapper->setGuid(m_guid.c_str());
        const bool ok = m_wrapper->restore() == 0;
        if (!ok && error != nullptr)
            *error = "restore failed: " + m_entity->getErrorStr();
        return ok;
    }

    // Members are destroyed in reverse order, so the folder outlives the client, the wrapper and
    // the entity.
    testfiles::TempDir m_dir{"ywrstcut"};
    ob2::Client m_client;
    std::unique_ptr<YWBkpRstWrapper> m_wrapper;
    std::shared_ptr<YWClientFileEntity> m_entity;
    // The bytes and the GUID of keep.txt, the one object that Restore() asks for.
    std::string m_data, m_guid;
};

TEST_F(RestorePlantAndCutTest, ARestoredFileIsOldOrWholeAfterAPowerCutAndKeptWhereReportedStored)
{
    const std::string root = m_dir / "cut";
    ASSERT_EQ(0, mkdir(root.c_str(), 0700));
    // Differs from the object in size and in salt, so a file holding part of each matches neither.
    const std::string old = ObjectBytes(3000, 9);
    struct Case {
        const char* name;
        bool existing;
        const char* destination; // below the root; made by the restore when `made`
        bool made;
    };
    const Case cases[] = {
        {"restore over an existing file", true, "D", false},
        {"restore into an empty folder", false, "D", false},
        {"restore into folders it makes", false, "made/D", true},
    };
    for (const Case& c : cases) {
        const std::string destination = root + "/" + c.destination;
        const std::string target = destination + "/keep.txt";
        // Made once for each case and outside `op`, so the start of the job is not among the calls
        // the loop cuts.
        Make(destination);
        ASSERT_FALSE(HasFailure());
        // The row's functions hold references to this iteration's locals, so the row must be run
        // before the iteration ends.
        powercut::Row row;
        row.name = c.name;
        row.root = root;
        // Brings back the same starting state whatever the last round left. With `made` the
        // destination stays absent, so the restore has to make both of its levels again.
        row.reset = [&] {
            testfiles::RemoveTree(root + "/made");
            testfiles::RemoveTree(destination);
            if (!c.made)
                mkdir(destination.c_str(), 0700);
            if (c.existing)
                testfiles::WriteFile(target, old);
        };
        row.op = [&] { return Restore(); };
        row.judge = [&](bool confirmed) -> std::string {
            const bool there = testfiles::Exists(target);
            const std::string now = there ? testfiles::ReadFile(target) : std::string();
            const bool isNew = there && now == m_data;
            // Without an earlier file, old means no file at all: even an empty keep.txt is then an
            // error, "neither old nor whole: 0 bytes".
            const bool isOld = c.existing ? there && now == old : !there;
            // Stands before the looser check, which would accept the old file: once stored is
            // reported, 3000 old bytes are a loss.
            if (confirmed && !isNew)
                return "reported stored, the cut left " + (there ? std::to_string(now.size()) + " bytes" : "no file");
            if (!isNew && !isOld)
                return "neither old nor whole: " + (there ? std::to_string(now.size()) + " bytes" : "no file");
            return "";
        };
        std::printf("power cut loop [%s]: N = %u\n", c.name, powercut::RunRow(row));
    }
}

// A browse restore into an empty folder: its new files come in place through the side files'
// batch, in the folder itself and in folders the restore makes, one of which holds only a folder
// (its name reaches the disk with no file of its own). And the same into a destination that the
// restore makes, a folder above it too.
TEST_F(RestorePlantAndCutTest, ABrowseRestoreIntoAnEmptyFolderKeepsWhatItReportedAfterAPowerCut)
{
    const std::string root = m_dir / "cut";
    ASSERT_EQ(0, mkdir(root.c_str(), 0700));
    // The keys start with a slash because they are appended to `out` as they are.
    const std::map<std::string, std::string> objects = {{"/keep.txt", m_data},
                                                        {"/db/a.dmp", ObjectBytes(50000, 0)},
                                                        {"/db/b.dmp", ObjectBytes(80000, 1)},
                                                        {"/logs/2026/c.log", ObjectBytes(20000, 7)}};
    for (const bool made : {false, true}) {
        const std::string out = root + (made ? "/made/out" : "/out");
        Make(out, "*");
        ASSERT_FALSE(HasFailure());
        powercut::Row row;
        row.name = made ? "browse restore into folders it makes" : "browse restore into an empty folder";
        row.root = root;
        row.reset = [&] {
            testfiles::RemoveTree(root + "/made");
            testfiles::RemoveTree(out);
            if (!made)
                mkdir(out.c_str(), 0700);
        };
        // Takes every object matching the "*" given to Make, so the GUID that Restore() sets plays
        // no part.
        row.op = [&] {
            m_entity->resetError();
            return m_wrapper->browseFilePath() == 0;
        };
        // Each file is judged by itself. Before the restore has reported success, some files may
        // be whole and others missing; a file that is there but not whole is wrong at any time.
        row.judge = [&](bool confirmed) -> std::string {
            std::string wrong;
            for (const auto& object : objects) {
                const bool there = testfiles::Exists(out + object.first);
                const bool whole = there && testfiles::ReadFile(out + object.first) == object.second;
                if ((confirmed && !whole) || (there && !whole))
                    wrong += object.first + (there ? " torn; " : " gone; ");
            }
            // The condition groups as (empty or not confirmed), so the prefix is added only to a
            // broken promise, as in "reported stored: /db/a.dmp gone; ".
            return wrong.empty() || !confirmed ? wrong : "reported stored: " + wrong;
        };
        std::printf("power cut loop [%s]: N = %u\n", row.name.c_str(), powercut::RunRow(row));
    }
}

TEST_F(RestorePlantAndCutTest, ARestoreIntoASharedFolderLeavesPlantedEntriesAndCanariesAlone)
{
    YW_PLANT_NEEDS_ROOT();
    const std::string destination = m_dir / "shared";
    const std::string target = destination + "/keep.txt";
    ASSERT_EQ(0, mkdir(destination.c_str(), 0700));
    Make(destination);
    ASSERT_FALSE(HasFailure());
    std::string known;
    for (const bool existing : {false, true}) {
        plantloop::Row row;
        row.name = existing ? "restore of a named object over a file in a shared folder"
                            : "restore of a named object into a shared folder";
        row.base = m_dir.path();
        // The mode is set by chmod because the umask would take bits from mkdir's. 01777 lets
        // every user add entries, while the sticky bit keeps them from removing or renaming those
        // of others.
        row.reset = [&] {
            testfiles::RemoveTree(destination);
            mkdir(destination.c_str(), 0700);
            chmod(destination.c_str(), 01777);
            if (existing) {
                testfiles::WriteFile(target, ObjectBytes(3000, 9));
                chmod(target.c_str(), 0640);
            }
        };
        row.op = [&](std::string& error) { return Restore(&error); };
        row.whole = [&] {
            const faultloop::Tree tree = plantloop::RootTree(destination);
            const auto file = tree.find("/keep.txt");
            if (file == tree.end())
                return std::string("no keep.txt of root's");
            // lstat looks at the entry itself, so a link left at the name is not judged by its
            // target. A mode of 0640 passes, 0664 fails on the group's write bit.
            struct stat info;
            // Never the planted file's mode: writable by others, or set-id.
            if (lstat(target.c_str(), &info) != 0 || (info.st_mode & (S_IWGRP | S_IWOTH | S_ISUID | S_ISGID)) != 0)
                return std::string("keep.txt is writable by others or set-id");
            return file->second == m_data ? std::string() : std::string("keep.txt is not the object");
        };
        const plantloop::Counts counts = plantloop::RunRow(row);
        std::printf("plant loop [%s]: %s\n", row.name.c_str(), counts.text.c_str());
        known += counts.known;
    }
    // A case that could not be played makes the test skipped instead of passed, unless something
    // failed, which is then reported as a failure.
    if (!known.empty() && !HasFailure())
        GTEST_SKIP() << "not played: " << known;
}

// A browse restore to a destination below a folder every user may write, and into one: the walk
// to it and each name the restore takes meet another local user's entry in turn.
TEST_F(RestorePlantAndCutTest, ABrowseRestoreThroughASharedFolderLeavesPlantedEntriesAndCanariesAlone)
{
    YW_PLANT_NEEDS_ROOT();
    const std::string shared = m_dir / "shared";
    const std::string out = shared + "/out";
    ASSERT_EQ(0, mkdir(shared.c_str(), 0700));
    Make(out, "*");
    ASSERT_FALSE(HasFailure());
    const std::map<std::string, std::string> objects = {
        {"/keep.txt", m_data}, {"/db/a.dmp", ObjectBytes(50000, 0)}, {"/db/b.dmp", ObjectBytes(80000, 1)}};
    std::string known;
    // In the first round only `shared` is open to other users, so they can plant at the name `out`
    // but not inside it; in the second they can do both.
    for (const bool open : {false, true}) {
        plantloop::Row row;
        row.name = open ? "browse restore into a shared folder" : "browse restore below a shared folder";
        row.base = m_dir.path();
        // Removing `shared` takes `out` with it. `out` is made again beforehand, so the restore
        // meets a folder that exists.
        row.reset = [&] {
            testfiles::RemoveTree(shared);
            mkdir(shared.c_str(), 0700);
            chmod(shared.c_str(), 01777);
            mkdir(out.c_str(), 0755);
            if (open)
                chmod(out.c_str(), 01777);
        };
        row.op = [&](std::string& error) {
            m_entity->resetError();
            const bool ok = m_wrapper->browseFilePath() == 0;
            if (!ok)
                error = "browse restore failed: " + m_entity->getErrorStr();
            return ok;
        };
        row.whole = [&] {
            const faultloop::Tree tree = plantloop::RootTree(out);
            std::string wrong;
            // Each object adds at most one reason, the first that applies, and the loop goes on so
            // that one round names every wrong file.
            for (const auto& object : objects) {
                const auto file = tree.find(object.first);
                struct stat info;
                if (file == tree.end())
                    wrong += "no " + object.first + " of root's; ";
                else if (file->second != object.second)
                    wrong += object.first + " is not the object; ";
                else if (lstat((out + object.first).c_str(), &info) != 0 ||
                         (info.st_mode & (S_IWGRP | S_IWOTH | S_ISUID | S_ISGID)) != 0)
                    wrong += object.first + " is writable by others or set-id; ";
            }
            return wrong;
        };
        const plantloop::Counts counts = plantloop::RunRow(row);
        std::printf("plant loop [%s]: %s\n", row.name.c_str(), counts.text.c_str());
        known += counts.known;
    }
    // Stricter than the named restore's test: here a case that was not played fails the test
    // instead of skipping it.
    EXPECT_EQ("", known);
}

} // namespace
