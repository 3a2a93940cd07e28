// Production data folders cleaned up through the components' clean-up libraries.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "SettingsTable.h"
#include "settings/YWPI_Production.h"
#include "support/DebugLogCapture.h"
#include "support/OtherUser.h"

namespace {

using namespace settingstest;
using regtest::RegistryTest;

// Registers production data folders, runs clean-up entry points from a test library on them, and
// checks what is left on disk, in the registry and in the debug log. Registration makes a folder
// below the production data folder and stores the component's library and entry point as the
// values name_DLL and name_API. CleanupProductionMounts later works from those values alone, so
// several tests plant them directly and skip registration. The test library is told its folder
// through YW_PRODCLEANUP_FOLDER, which has to be set before the clean-up runs. A successful
// clean-up removes folder and values, while a failed one keeps both.
const char kStandIn[] = YW_PRODCLEANUP;
const char kPD[] = "ProductionData";
// The literal does not fit a signed int, so the cast gives the negative number -304283647, the
// form in which GetErrorCode() is compared below.
const int kIntegerOne = static_cast<int>(0xEDDD0001);

// Gives each test a temporary home folder of its own and points the registry at it, so the folders
// made and removed here stay below /tmp.
class ProductionTest : public RegistryTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so the planted value and the folder
        // live entirely within its lifetime.
        RegistryTest::SetUp();
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/ywprodtest.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_orvanta = pattern;
        m_top = m_orvanta + "/ProductionData";
        // Without a sPRODUCTIONDATADIR setting the production data folder is derived from this
        // value, which makes it equal to m_top.
        plant({"Base", "dORVANTAHOME", m_orvanta.c_str()});
    }
    void TearDown() override
    {
        // The environment belongs to the whole process, so a folder left set here would reach the
        // next test run in it.
        unsetenv("YW_PRODCLEANUP_FOLDER");
        regtest::removeAll(m_orvanta);
        RegistryTest::TearDown();
    }
    // stat follows links, so a link to a folder counts as a folder too, and a path that does not
    // exist gives false.
    static bool isDir(const std::string& path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    // Only the success of the read counts; the text is thrown away. A missing value therefore
    // shows as false.
    static bool hasValue(const std::string& name)
    {
        std::string text;
        return YWPlatformInfo(0, 0).getString(kPD, name.c_str(), &text);
    }
    // Uses a new YWPI_Production for each call, so no state of one object carries over to the next
    // registration. The result is the folder's path, or an empty string when the registration is
    // refused or fails.
    std::string reg(const char* name, const char* library, const char* entry)
    {
        return YWPI_Production().RegisterProductionDataMount(name, library, entry);
    }
    std::string m_orvanta;
    std::string m_top;
};

TEST_F(ProductionTest, RegisterAndCleanUpAFolderTheComponentEmpties)
{
    const std::string folder = m_top + "/comp";
    EXPECT_EQ(reg("comp", kStandIn, "ProductionCleanupEmpty"), folder);
    EXPECT_TRUE(isDir(folder));
    EXPECT_EQ(YWPI_Production().IsProductionMountRegistered("comp"), folder);
    EXPECT_EQ(YWPI_Production().IsProductionMountRegistered("other"), "");
    // A file inside a subfolder makes the entry point empty more than one level before the folder
    // itself can be removed.
    regtest::makeDirs(folder + "/sub");
    regtest::writeFile(folder + "/sub/data", "x");
    setenv("YW_PRODCLEANUP_FOLDER", folder.c_str(), 1);

    CZeError result = YWPI_Production().CleanupProductionMounts();
    EXPECT_FALSE(result.IsError()) << result.AsString();
    EXPECT_FALSE(isDir(folder));
    EXPECT_FALSE(hasValue("comp_DLL"));
    EXPECT_FALSE(hasValue("comp_API"));
    EXPECT_FALSE(isDir(m_top)) << "the production data folder goes once empty";

    // An empty entry-point value does not count as registered.
    plant({kPD, "e_DLL", kStandIn});
    // The library value is valid here, so the empty entry point alone decides the answer.
    plant({kPD, "e_API", ""});
    EXPECT_EQ(YWPI_Production().IsProductionMountRegistered("e"), "");
}

// Each row breaks one step of the clean-up: the entry point reports failure, the library does not
// load, the entry point is not found, or the folder cannot be deleted afterwards. In every case
// values and folder must stay, otherwise a later clean-up could no longer find the mount.
TEST_F(ProductionTest, FailingCleanUps)
{
    testlog::DebugLogCapture capture(0);
    const struct {
        const char* name;
        const char* library; // null: no _DLL value
        const char* entry;   // null: no _API value
        // Only the beginning is compared, because several of these lines go on after the comma
        // with a reason that the row does not spell out.
        const char* line;    // beginning of the logged line
        int code;            // 0: any error
    } cases[] = {
        {"fail", kStandIn, "ProductionCleanupFail", "Cleanup API ProductionCleanupFail failed to cleanup its production folder fail", kIntegerOne},
        {"gone", "/no/such/libclean.so", "X", "Failed to load /no/such/libclean.so library for production folder gone, ", 0},
        {"nosym", kStandIn, "NoSuchEntry", "Failed to get cleanup API address for [NoSuchEntry] for production folder nosym, ", 0},
        {"noapi", kStandIn, nullptr, "Failed to get cleanup API address for [] for production folder noapi, ", 0},
        {"rel", "lib/libywprodcleanup.so", "X", "Failed to load lib/libywprodcleanup.so library for production folder rel, ", 0},
        {"leave", kStandIn, "ProductionCleanupLeaveFile", "Failed to delete production folder ", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The wipe clears the previous row's values and folder, which would otherwise be cleaned
        // up again with this row. It also takes dORVANTAHOME away, so that is planted anew.
        regtest::removeAll(root(), true);
        regtest::removeAll(m_top);
        plant({"Base", "dORVANTAHOME", m_orvanta.c_str()});
        const std::string folder = m_top + "/" + c.name;
        // The folder is made by hand and not through reg(), so rows with unusable values reach the
        // clean-up without passing registration first.
        regtest::makeDirs(folder);
        setenv("YW_PRODCLEANUP_FOLDER", folder.c_str(), 1);
        plant({kPD, (std::string(c.name) + "_DLL").c_str(), c.library});
        // With a null entry the _API value is left out, which is why the expected line for "noapi"
        // shows empty brackets.
        if (c.entry != nullptr)
            plant({kPD, (std::string(c.name) + "_API").c_str(), c.entry});
        // Drops the lines of earlier rows, so a match below can only come from this clean-up.
        capture.clear();
        CZeError result = YWPI_Production().CleanupProductionMounts();
        EXPECT_TRUE(result.IsError());
        if (c.code != 0) {
            EXPECT_EQ(result.GetErrorCode(), c.code);
        }
        bool logged = false;
        for (const testlog::DebugLogLine& line : capture.lines())
            logged = logged || line.text.compare(0, strlen(c.line), c.line) == 0;
        EXPECT_TRUE(logged) << c.line;
        EXPECT_TRUE(hasValue(std::string(c.name) + "_DLL")) << "values kept";
        EXPECT_TRUE(isDir(folder)) << "folder kept";
        EXPECT_TRUE(isDir(m_top));
    }
    // The wipe happens at the start of a row, so the folder of the last row is still there after
    // the loop. This check needs "leave" to remain the last row; the file left in the folder is
    // what stops its deletion.
    EXPECT_TRUE(regtest::exists(m_top + "/leave/left-behind"));
}

// A production folder is made only where no other user decides: never through a link, never
// inside another user's folder, never relative to the working folder; a clean-up library others
// could have chosen is not loaded.
TEST_F(ProductionTest, NoOtherUserDecidesWhereRootMakesOrLoads)
{
    // Giving a link or folder to another user with lchown and chown needs root.
    YW_SKIP_UNLESS_ROOT();
    testlog::DebugLogCapture capture(0);
    const std::string target = m_orvanta + "/private";
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    // The production data folder as another user's link, then as another user's folder.
    ASSERT_EQ(symlink(target.c_str(), m_top.c_str()), 0);
    // lchown changes the owner of the link itself; chown would follow it and give away the target
    // instead.
    ASSERT_EQ(lchown(m_top.c_str(), otheruser::kUid, otheruser::kGid), 0);
    EXPECT_EQ(reg("viaLink", kStandIn, "ProductionCleanupEmpty"), "");
    EXPECT_FALSE(isDir(target + "/viaLink"));
    // The message names the full path asked for and then the part that stopped it, here the link
    // at m_top one level above the new folder.
    EXPECT_TRUE(capture.has("Failed to get create folder path [" + m_top + "/viaLink]: " + m_top +
                            ": a link or not a folder"));
    // unlink removes the link and leaves its target, which frees the same path for a real folder
    // owned by the other user.
    ASSERT_EQ(unlink(m_top.c_str()), 0);
    ASSERT_EQ(mkdir(m_top.c_str(), 0755), 0);
    ASSERT_EQ(chown(m_top.c_str(), otheruser::kUid, otheruser::kGid), 0);
    EXPECT_EQ(reg("inTheirs", kStandIn, "ProductionCleanupEmpty"), "");
    EXPECT_FALSE(isDir(m_top + "/inTheirs"));
    EXPECT_FALSE(hasValue("inTheirs_DLL"));
    regtest::removeAll(m_top);

    // A relative production data folder: nothing is made below the working folder.
    EXPECT_EQ(regtest::runChild([&] {
                  // The working folder is changed in a child process, so the parent and later
                  // tests keep theirs.
                  CHILD_CHECK(chdir(m_orvanta.c_str()) == 0);
                  YWPlatformInfo(0, 0).setString("Plynth", "sPRODUCTIONDATADIR", "relative/data");
                  CHILD_CHECK(YWPI_Production().RegisterProductionDataMount("rel", kStandIn, "X") == "");
                  CHILD_CHECK(!isDir(m_orvanta + "/relative"));
                  return 0;
              }),
              0);

    // A clean-up library in a folder others can write stays unloaded, its values kept.
    const std::string open = m_orvanta + "/open";
    ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
    // mkdir reduces its mode by the umask, for example 0777 to 0755 with umask 022, so the write
    // permission for others has to be set separately.
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    const std::string library = open + "/libclean.so";
    // The copy has the contents of a library that loads from its usual place, so the refusal is
    // due to where it lies and not to what it holds.
    regtest::writeFile(library, regtest::readFile(kStandIn));
    regtest::makeDirs(m_top + "/comp");
    setenv("YW_PRODCLEANUP_FOLDER", (m_top + "/comp").c_str(), 1);
    plant({kPD, "comp_DLL", library.c_str()});
    plant({kPD, "comp_API", "ProductionCleanupEmpty"});
    capture.clear();
    EXPECT_TRUE(YWPI_Production().CleanupProductionMounts().IsError());
    const std::string line = "Failed to load " + library + " library for production folder comp, ";
    bool logged = false;
    // The beginning of the line is shared by all load failures, so the reason must also name the
    // folder others can write to.
    for (const testlog::DebugLogLine& l : capture.lines())
        logged = logged || (l.text.compare(0, line.size(), line) == 0 &&
                            l.text.find(open + " can be written by other users") != std::string::npos);
    EXPECT_TRUE(logged) << line;
    EXPECT_TRUE(isDir(m_top + "/comp"));
    EXPECT_TRUE(hasValue("comp_DLL"));
}

// The failure of "a" must neither stop the clean-up of "b" nor be hidden by its success: the
// result carries the error code of "a" while "b" loses its values and its folder.
TEST_F(ProductionTest, OnlyTheFirstOfTwoFails)
{
    ASSERT_FALSE(reg("a", kStandIn, "ProductionCleanupFail").empty());
    ASSERT_FALSE(reg("b", kStandIn, "ProductionCleanupEmpty").empty());
    setenv("YW_PRODCLEANUP_FOLDER", (m_top + "/b").c_str(), 1);
    CZeError result = YWPI_Production().CleanupProductionMounts();
    EXPECT_EQ(result.GetErrorCode(), kIntegerOne);
    EXPECT_TRUE(hasValue("a_DLL"));
    EXPECT_TRUE(hasValue("a_API"));
    EXPECT_FALSE(hasValue("b_DLL"));
    EXPECT_FALSE(hasValue("b_API"));
    EXPECT_FALSE(isDir(m_top + "/b"));
    EXPECT_TRUE(isDir(m_top + "/a"));
}

TEST_F(ProductionTest, TheProductionDataFolder)
{
    regtest::makeDirs(m_top);
    testlog::DebugLogCapture capture(0);
    // Having nothing registered is a success. The folder stays although it is empty, unlike after
    // a clean-up that removed the last mount.
    EXPECT_FALSE(YWPI_Production().CleanupProductionMounts().IsError()) << "no values";
    EXPECT_TRUE(capture.has("No production keys found for cleanup."));
    EXPECT_TRUE(isDir(m_top));

    // An empty setting counts as not set and falls back to the home folder, while a filled one
    // replaces the whole path.
    plant({"Plynth", "sPRODUCTIONDATADIR", ""});
    EXPECT_EQ(YWPI_Production().GetProductionDataFolder(), m_top);
    plant({"Plynth", "sPRODUCTIONDATADIR", "/elsewhere/pd"});
    EXPECT_EQ(YWPI_Production().GetProductionDataFolder(), "/elsewhere/pd");

    // This removes the home folder value as well, so no production data folder can be worked out
    // for the calls below.
    regtest::removeAll(root(), true);
    capture.clear();
    YWPI_Production none;
    EXPECT_EQ(none.GetProductionDataFolder(), "");
    EXPECT_TRUE(capture.has("Failed to get Orvanta directory."));
    EXPECT_EQ(none.RegisterProductionDataMount("x", kStandIn, "e"), "");
    EXPECT_TRUE(capture.has("Failed to get Orvanta directory"));
    EXPECT_EQ(none.IsProductionMountRegistered("x"), "");
    CZeError result = none.CleanupProductionMounts();
    EXPECT_EQ(result.GetErrorCode(), kIntegerOne);
    EXPECT_NE(result.AsString().find("Production Data Folder Path is empty"), std::string::npos) << result.AsString();
    EXPECT_TRUE(capture.has("Production Data Folder Path is empty"));
    // The error must also be logged under the name of the method that raised it, so the function
    // field is searched and not the text.
    bool located = false;
    for (const testlog::DebugLogLine& line : capture.lines())
        located = located || line.function == "YWPI_Production::CleanupProductionMounts";
    EXPECT_TRUE(located);
}

TEST_F(ProductionTest, RefusedNamesAndRollback)
{
    testlog::DebugLogCapture capture(0);
    // The marked runs convert to ".." or "." at the system call: the folder would be the
    // home folder itself, or the production data folder.
    for (const char* name : {"../x", "a/b", "", ".", "..", "\u200b..\ufeff", "\u200b.\ufeff.", "\u200b..",
                             "\u200b.\ufeff"}) {
        EXPECT_EQ(reg(name, kStandIn, "ProductionCleanupEmpty"), "") << name;
        EXPECT_TRUE(capture.has(std::string("Invalid production folder name [") + name + "]")) << name;
        EXPECT_FALSE(hasValue(std::string(name) + "_DLL")) << name;
    }
    // "../x" below the production data folder would have ended up here, directly in the home
    // folder.
    EXPECT_FALSE(isDir(m_orvanta + "/x"));
    // Not even the parent folder was made, so a name is refused before anything is created.
    EXPECT_FALSE(isDir(m_top));

    // A name read from the registry that is not one component: values kept, counted as failed.
    regtest::makeDirs(m_orvanta + "/victim");
    regtest::writeFile(m_orvanta + "/victim/keep", "x");
    // Joined to the production data folder, "../victim" leads to the folder planted above. The
    // environment points the library there too, so the file "keep" would be lost if the entry
    // point ran.
    plant({kPD, "../victim_DLL", kStandIn});
    plant({kPD, "../victim_API", "ProductionCleanupEmpty"});
    setenv("YW_PRODCLEANUP_FOLDER", (m_orvanta + "/victim").c_str(), 1);
    EXPECT_TRUE(YWPI_Production().CleanupProductionMounts().IsError());
    EXPECT_TRUE(regtest::exists(m_orvanta + "/victim/keep"));
    EXPECT_TRUE(hasValue("../victim_DLL"));
    regtest::removeAll(root(), true);
    plant({"Base", "dORVANTAHOME", m_orvanta.c_str()});

    // A folder that existed with files keeps them when the registration fails.
    const std::string existing = m_top + "/old";
    regtest::makeDirs(existing);
    regtest::writeFile(existing + "/data", "x");
    // The line break makes the write of old_DLL fail, the first of the two values.
    EXPECT_EQ(reg("old", "bad\nlibrary", "e"), "");
    EXPECT_TRUE(capture.has("Failed to set registry key old_DLL"));
    EXPECT_TRUE(regtest::exists(existing + "/data"));
    EXPECT_FALSE(hasValue("old_DLL"));

    // A folder the registration made goes again, with the production data folder it made.
    regtest::removeAll(m_top);
    // Here the second value fails after new_DLL has been written, so undoing the registration has
    // to take back that value as well as both folders.
    EXPECT_EQ(reg("new", kStandIn, "bad\nentry"), "");
    EXPECT_TRUE(capture.has("Failed to set registry key new_API"));
    EXPECT_FALSE(hasValue("new_DLL"));
    EXPECT_FALSE(isDir(m_top + "/new"));
    EXPECT_FALSE(isDir(m_top));
}

TEST_F(ProductionTest, PatchListThroughTheRoleObject)
{
    plant({"Updates/MediaAgent", "U_1", "Installed"});
    EXPECT_STREQ(YWPI_Production().getPatchList(1002), "1");
}

} // namespace
