/*
 * Checks what initialize makes of a name, a job id, a folder and stored settings: which log file
 * results, and when two instances end up on one writer. The tests bind an EvDebug handle to an
 * EvDebugFileInstance, or to null for the global instance, and then look at the instance's fields
 * and at the files in m_dir. Settings have to be stored before the first initialize, because a
 * ready instance does not take them up on a second call. The focus client name, the umask and the
 * log file permissions belong to the whole process, so the tests that change them set them back at
 * their end.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

#include "DebugLogTestSupport.h"
#include "core/CZeLogger.h"

using dltest::DebugLogTest;

namespace {
class Initialize : public DebugLogTest {};
} // namespace

TEST_F(Initialize, NullNameLeavesInstanceUntouched)
{
    EvDebugFileInstance instance;
    EvDebug handle(&instance);
    EXPECT_FALSE(handle.initialize(static_cast<const char*>(nullptr), 0, m_dir.c_str(), true));
    EXPECT_EQ(instance.m_nState.load(), EvDebugFileInstance::StateNotInitialized);
}

TEST_F(Initialize, SecondInitializeOfAReadyInstanceReadsNothing)
{
    EvDebugFileInstance instance;
    EvDebug handle(&instance);
    ASSERT_TRUE(handle.initialize("ModA", 0, m_dir.c_str(), true));
    EXPECT_EQ(handle.getDebugLevel(), 1);
    // The level is changed only once the instance is ready. The second call still succeeds, and
    // the level staying at 1 instead of 6 shows that the stored value was not read.
    dltest::setNumber("ModA_DEBUGLEVEL", 6);
    EXPECT_TRUE(handle.initialize("ModA", 0, m_dir.c_str(), true));
    EXPECT_EQ(handle.getDebugLevel(), 1);
}

TEST_F(Initialize, InstancesWithOneNameShareOneWriterAndAppendJobNamesTheFirst)
{
    dltest::setNumber("Mod_AppendJob", 1);
    EvDebugFileInstance first, second;
    EvDebug a(&first), b(&second);
    ASSERT_TRUE(a.initialize("Mod", 7, m_dir.c_str(), true));
    ASSERT_TRUE(b.initialize("Mod", 8, m_dir.c_str(), true));
    EXPECT_EQ(std::atomic_load(&first.m_pLogger), std::atomic_load(&second.m_pLogger));
    EXPECT_EQ(first.m_llListPosition, second.m_llListPosition);
    // The file name was fixed by the instance that made the writer, so the line of job 8 lands in
    // Mod_Job7.log too and no Mod_Job8.log appears.
    a.Error("fa", "line of seven");
    b.Error("fb", "line of eight");
    EXPECT_EQ(dltest::countContaining(m_dir + "/Mod_Job7.log", "line of seven"), 1);
    EXPECT_EQ(dltest::countContaining(m_dir + "/Mod_Job7.log", "line of eight"), 1);
    EXPECT_FALSE(regtest::exists(m_dir + "/Mod_Job8.log"));

    // One more name adds exactly one writer.
    EvDebugFileInstance third;
    EvDebug c(&third);
    ASSERT_TRUE(c.initialize("Other", 0, m_dir.c_str(), true));
    EXPECT_EQ(third.m_llListPosition, first.m_llListPosition + 1);
}

TEST_F(Initialize, JobIdsZeroAndNegativeGiveThePlainName)
{
    // The switch is on for both names, so a missing job suffix can only come from the ids 0 and
    // -5.
    dltest::setNumber("Plain_AppendJob", 1);
    dltest::setNumber("Neg_AppendJob", 1);
    EvDebugFileInstance i1, i2;
    EvDebug a(&i1), b(&i2);
    ASSERT_TRUE(a.initialize("Plain", 0, m_dir.c_str(), true));
    ASSERT_TRUE(b.initialize("Neg", -5, m_dir.c_str(), true));
    a.Error("f", "x");
    b.Error("f", "y");
    EXPECT_TRUE(regtest::exists(logPath("Plain")));
    EXPECT_TRUE(regtest::exists(logPath("Neg")));
}

TEST_F(Initialize, OneNameInTwoDirectoriesGivesTwoWriters)
{
    // mkdtemp replaces the X characters in place, so this must be a writable array; afterwards it
    // holds the real path.
    char pattern[] = "/tmp/ywdltest2.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string other = pattern;
    EvDebugFileInstance i1, i2;
    EvDebug a(&i1), b(&i2);
    ASSERT_TRUE(a.initialize("Twice", 0, m_dir.c_str(), true));
    ASSERT_TRUE(b.initialize("Twice", 0, other.c_str(), true));
    EXPECT_NE(std::atomic_load(&i1.m_pLogger), std::atomic_load(&i2.m_pLogger));
    a.Error("f", "here");
    b.Error("f", "there");
    EXPECT_EQ(dltest::countContaining(logPath("Twice"), "here"), 1);
    EXPECT_EQ(dltest::countContaining(other + "/Twice.log", "there"), 1);
    regtest::removeAll(other);
}

TEST_F(Initialize, ClientPrefixNamesTheLogAndItsValues)
{
    dltest::setNumber("PrefixLogFileNameWithClientName", 1);
    // The level is stored under the prefixed name. Client pc1 and module Pre give cl_pc1_Pre, so
    // reading back 4 proves that the prefix is applied before the settings are looked up.
    dltest::setNumber("cl_pc1_Pre_DEBUGLEVEL", 4);
    YWPI_Focus::setFocusPseudoClientName("pc1");
    EvDebugFileInstance instance;
    EvDebug handle(&instance);
    // The result is kept and asserted later, because a failing ASSERT leaves the test at once and
    // the client name would stay set.
    bool ok = handle.initialize("Pre", 0, m_dir.c_str(), true);
    YWPI_Focus::setFocusPseudoClientName("");
    ASSERT_TRUE(ok);
    EXPECT_STREQ(handle.getModuleName(), "cl_pc1_Pre");
    EXPECT_EQ(handle.getDebugLevel(), 4);
    handle.Error("f", "prefixed log");
    EXPECT_EQ(dltest::countContaining(logPath("cl_pc1_Pre"), "prefixed log"), 1);
}

TEST_F(Initialize, PermissionsTable)
{
    // The text is read as octal: "640" gives 0640, while "7777" gives 0. The mask of the empty row
    // is not used, since an empty value must leave the earlier permissions alone.
    struct Row {
        const char* value;
        unsigned int mask;
    } rows[] = {{"640", 0640}, {"7777", 0}, {"", 0}};
    // With the umask cleared, the process takes no bits away from a new file, so its mode can be
    // compared with 0640 exactly.
    mode_t old = umask(0);
    int n = 0;
    for (const Row& row : rows) {
        // No row yields 0123, so a row that leaves the permissions alone can be told from one that
        // sets them to 0.
        CZeLogger::SetLogFilePermissions(0123);
        dltest::setText("sPermissions", row.value, "Base");
        EvDebugFileInstance instance;
        EvDebug handle(&instance);
        // A new name for each row gives it a writer and a file of its own; instances with one name
        // and folder would share them.
        std::string name = "Perm" + std::to_string(n++);
        ASSERT_TRUE(handle.initialize(name.c_str(), 0, m_dir.c_str(), true));
        unsigned int expected = *row.value == '\0' ? 0123 : row.mask;
        EXPECT_EQ(CZeLogger::GetLogFilePermissions(), expected) << row.value;
        if (row.mask == 0640) {
            handle.Error("f", "mode");
            struct stat st;
            ASSERT_EQ(stat(logPath(name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0640u);
        }
    }
    umask(old);
    CZeLogger::SetLogFilePermissions(0);
}

// The write test makes a file of its own and removes it; whatever is at the usual name (a second
// name of a root file, a link, a FIFO) is neither opened, truncated nor waited on.
TEST_F(Initialize, CanUserWriteToPath)
{
    EvDebug handle(nullptr);
    const std::string usual = m_dir + "/EvDebugTestFile.txt";
    const std::string rootFile = m_dir + "/passwd";
    regtest::writeFile(rootFile, "root:x:0:0\n");
    ASSERT_EQ(chmod(rootFile.c_str(), 0644), 0);
    const std::string target = m_dir + "/target";
    regtest::writeFile(target, "keep me");
    const struct {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"nothing there", [] {}},
        {"a second name of a root file", [&] { ASSERT_EQ(link(rootFile.c_str(), usual.c_str()), 0); }},
        {"a link", [&] { ASSERT_EQ(symlink(target.c_str(), usual.c_str()), 0); }},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(usual.c_str(), 0666), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The entry of the previous row has to go first, or link, symlink and mkfifo would fail
        // because the name exists.
        unlink(usual.c_str());
        c.plant();
        EXPECT_TRUE(handle.canUserWriteToPath(m_dir.c_str()));
        EXPECT_TRUE(handle.canUserWriteToPath((m_dir + "/").c_str()));
        EXPECT_EQ(regtest::readFile(rootFile), "root:x:0:0\n");
        EXPECT_EQ(regtest::readFile(target), "keep me");
        struct stat st;
        ASSERT_EQ(stat(rootFile.c_str(), &st), 0);
        // In the hard link row the usual name is the same inode as rootFile, so a chmod through it
        // would show up here.
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        // Nothing of the test is left.
        std::string left;
        DIR* folder = opendir(m_dir.c_str());
        ASSERT_NE(folder, nullptr);
        while (struct dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            // The prefix is 19 characters long. A longer name that starts with it counts as left
            // behind, while the planted entry, which has exactly that name, does not.
            if (name.compare(0, 19, "EvDebugTestFile.txt") == 0 && name != "EvDebugTestFile.txt")
                left += name + " ";
        }
        closedir(folder);
        EXPECT_EQ(left, "");
    }
    unlink(usual.c_str());
    EXPECT_FALSE(handle.canUserWriteToPath((m_dir + "/none").c_str()));

    // Null: the working directory.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(m_dir.c_str()), 0);
    EXPECT_TRUE(handle.canUserWriteToPath(nullptr));
    // The working directory belongs to the process, so it is restored for the tests that follow.
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(Initialize, NamesAndCleanupOfTheDefaultInstance)
{
    EvDebugFileInstance instance;
    EvDebug notReady(&instance);
    notReady.setModuleName("Half");
    EXPECT_STREQ(notReady.getApplicationName(), "");
    EXPECT_STREQ(notReady.getModuleName(), "Half");

    EvDebug global(nullptr);
    ASSERT_TRUE(global.initialize("Glob", 0, m_dir.c_str(), true));
    EXPECT_STREQ(global.getApplicationName(), "Glob");
    auto before = std::atomic_load(&EvGlobalInstance.m_pLogger);
    // This resets the instance behind a null handle. The same handle then reports not ready, and
    // the next initialize must make a new writer instead of taking up the earlier one.
    EvDebug::CleanupDefaultFileHandle();
    EXPECT_FALSE(global.IsInitialized());
    ASSERT_TRUE(global.initialize("Glob", 0, m_dir.c_str(), true));
    EXPECT_TRUE(global.IsInitialized());
    EXPECT_NE(std::atomic_load(&EvGlobalInstance.m_pLogger), before);
}

TEST_F(Initialize, InstanceWhoseWriterWasCleanedUpDropsItsLines)
{
    EvDebugFileInstance instance;
    EvDebug handle(&instance);
    ASSERT_TRUE(handle.initialize("Gone", 0, m_dir.c_str(), true));
    handle.Error("f", "before");
    EvDebug::CleanupFileHandleList();
    EXPECT_FALSE(handle.IsInitialized());
    // The handle outlives its writer: this line is dropped without an error, and a new initialize
    // under the same name makes the handle write again.
    handle.Error("f", "after");
    EXPECT_EQ(dltest::countContaining(logPath("Gone"), "before"), 1);
    EXPECT_EQ(dltest::countContaining(logPath("Gone"), "after"), 0);
    ASSERT_TRUE(handle.initialize("Gone", 0, m_dir.c_str(), true));
    handle.Error("f", "again");
    EXPECT_EQ(dltest::countContaining(logPath("Gone"), "again"), 1);
}

TEST_F(Initialize, EmptyFocusFails)
{
    // In a child: an empty focus asks the process to crash.
    int rc = regtest::runChild([&] {
        YWPI_Focus::setFocus("\\remote");
        const char* focus = YWPI_Focus::getFocus();
        // The child returns 2 if the focus is null or not empty, 1 if initialize succeeded and 0
        // if it refused. Only 1 and 2 are ruled out below, which leaves room for a child that
        // crashes.
        if (focus == nullptr || *focus != '\0')
            return 2;
        EvDebugFileInstance instance;
        EvDebug handle(&instance);
        bool ok = handle.initialize("NoFocus", 0, m_dir.c_str(), true);
        return ok ? 1 : 0;
    });
    EXPECT_NE(rc, 1);
    EXPECT_NE(rc, 2) << "the focus could not be made empty";
}
