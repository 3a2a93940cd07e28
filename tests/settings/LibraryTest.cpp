// Libraries and entry points named by values of section "Library".
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "SettingsTable.h"
#include "settings/YWPI_Library.h"
#include "support/DebugLogCapture.h"
#include "support/OtherUser.h"

namespace {

using namespace settingstest;
using regtest::RegistryTest;

// kEmptyKey follows a path or name look-up on an object that has no key, kBadArgument a refused
// null key. kLoadFailed covers both a library that is not loaded and a symbol that is not found in
// an open one, so the tests tell those two apart by the error text.
const long long kEmptyKey = 0x14000020;
const long long kLoadFailed = 0x14000001;
const long long kBadArgument = 0x14000003;
const char kL[] = "Library";
// This has to be an absolute path to a loadable library, because the tests store it as a registry
// value and loadLibrary refuses relative paths.
const char kStandIn[] = YW_PRODCLEANUP;

// The tests follow one chain: a key names a value in section "Library", the value gives a path or
// symbol name, and loadLibrary and getEntryPoint hand these to the dynamic loader. Checks that
// depend on what the process has mapped run in a child.
class LibraryTest : public RegistryTest {};

// RTLD_NOLOAD makes dlopen give a handle only if the library is already in the process, so asking
// does not load it.
bool loadedNow(const char* path)
{
    void* handle = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    // A successful dlopen adds a reference even with RTLD_NOLOAD. Without this close the probe
    // itself would keep the library mapped and later checks would find it.
    dlclose(handle);
    return true;
}

TEST_F(LibraryTest, KeysAndTheirReplacements)
{
    YWPI_Library none;
    EXPECT_EQ(none.getLibraryPath(), nullptr);
    EXPECT_EQ(none.getErrorCode(), kEmptyKey);
    EXPECT_EQ(none.getEntryName(), nullptr);
    EXPECT_EQ(none.getErrorCode(), kEmptyKey);
    // The null second argument makes the whole call fail: the valid "a" is not taken either, as
    // the empty library key shows.
    EXPECT_FALSE(none.setLibraryKeys("a", nullptr));
    EXPECT_EQ(none.getErrorCode(), kBadArgument);
    EXPECT_STREQ(none.getLibraryKey(), "");
    EXPECT_FALSE(none.setEntryKey(nullptr));
    EXPECT_TRUE(none.setLibraryKeys("a", "b"));
    EXPECT_STREQ(none.getLibraryKey(), "a");
    EXPECT_STREQ(none.getEntryKey(), "b");

    plant({kL, "sLNSIMSERVER", "/server"});
    plant({kL, "SlNsIm", "/plain"});
    plant({kL, "sLNSQLSERVER", "/sqlserver"});
    plant({kL, "sLNSQL", "/sql"});
    // Type 1 swaps the key SlNsIm for sLNSIMSERVER and type 4 keeps it. After the look-up
    // getLibraryKey reports the key in use, not the one given to the constructor.
    for (const char* type : {"1", "4"}) {
        plant({"Base", "nPLATTYPE", type});
        // A new object is needed for each type, since an object keeps the first path it finds.
        YWPI_Library sim("SlNsIm", "e");
        const bool central = type[0] == '1';
        EXPECT_STREQ(sim.getLibraryPath(), central ? "/server" : "/plain") << type;
        EXPECT_STREQ(sim.getLibraryKey(), central ? "sLNSIMSERVER" : "SlNsIm") << type;
    }
    // The platform type is still 4 from the last pass above, so here the selector alone decides: 4
    // reads sLNSQLSERVER, while 3 stays with sLNSQL.
    for (long long selector : {4LL, 3LL}) {
        YWPI_Library sql("sLNSQL", "e");
        sql.m_llServerSelector = selector;
        EXPECT_STREQ(sql.getLibraryPath(), selector == 4 ? "/sqlserver" : "/sql");
    }

    // The path is cached: a changed key is not read again.
    YWPI_Library cached("sLNSQL", "e");
    EXPECT_STREQ(cached.getLibraryPath(), "/sql");
    // The setter reports success although the path already found stays in use.
    EXPECT_TRUE(cached.setLibraryKeys("sLNSQLSERVER", "e"));
    EXPECT_STREQ(cached.getLibraryPath(), "/sql");

    YWPI_Library asText("/as/it/stands", "sym");
    // With these two flags the keys are themselves the path and the symbol name. Nothing is
    // planted under them, so a registry look-up would fail.
    asText.m_bLibraryKeyIsPath = true;
    asText.m_bEntryKeyIsName = true;
    EXPECT_STREQ(asText.getLibraryPath(), "/as/it/stands");
    EXPECT_STREQ(asText.getEntryName(), "sym");

    char* one = new char('x');
    // The call takes the address of the pointer and sets the pointer to null. The next call
    // therefore passes a null pointer and the last one no pointer at all; both must return
    // quietly.
    asText.deallocate(&one);
    EXPECT_EQ(one, nullptr);
    asText.deallocate(&one);
    asText.deallocate(nullptr);
}

TEST_F(LibraryTest, LoadFailures)
{
    // The capture has to exist before the first failing call, as the log line is looked for in it
    // afterwards.
    testlog::DebugLogCapture capture(0);
    {
        YWPI_Library missing("sLNMISSING", "e");
        EXPECT_EQ(missing.loadLibrary(), nullptr);
        EXPECT_EQ(missing.getErrorText(), "Failed to get library path for sLNMISSING");
        EXPECT_EQ(missing.getErrorCode(), -1);
        EXPECT_TRUE(capture.has("Failed to get library path for sLNMISSING"));
        // Neither the library path nor the entry name is stored, and the error reported is the one
        // for the entry name. It replaces the text left by loadLibrary.
        EXPECT_EQ(missing.getEntryPoint(), nullptr);
        EXPECT_EQ(missing.getErrorText(), "Failed to get entry name for ");
        EXPECT_EQ(missing.getErrorCode(), -1);
    }
    const struct {
        const char* stored;
        const char* text;
    } cases[] = {
        {"/no/such/libx.so", "Failed to load /no/such/libx.so: "},
        {"relative/libywprodcleanup.so", "Failed to load relative/libywprodcleanup.so: a relative library path is not loaded"},
        {"./libywprodcleanup.so", "Failed to load ./libywprodcleanup.so: a relative library path is not loaded"},
        {"", "Failed to load : the library path is empty"},
        {"libywprodcleanup.so", "Failed to load libywprodcleanup.so: the product's home directory is not known"},
    };
    for (const auto& c : cases) {
        // Every row overwrites the same value. The last one leaves a bare file name behind, which
        // the home-directory check after the loop relies on.
        plant({kL, "sLNX", c.stored});
        YWPI_Library lib("sLNX", "e");
        EXPECT_EQ(lib.loadLibrary(), nullptr) << c.stored;
        EXPECT_EQ(lib.getErrorCode(), kLoadFailed) << c.stored;
        // Just the start of the text is compared, because the first row is followed by the dynamic
        // loader's own message, which differs between systems.
        EXPECT_EQ(lib.getErrorText().compare(0, strlen(c.text), c.text), 0) << lib.getErrorText();
        EXPECT_FALSE(lib.isLibraryLoaded());
    }
    // The loop's last row failed because no home directory was known. Now one is known but
    // relative, so the same bare name fails for a different reason.
    plant({"Base", "dBASEHOME", "relative/home"});
    YWPI_Library lib("sLNX", "e");
    EXPECT_EQ(lib.loadLibrary(), nullptr);
    EXPECT_EQ(lib.getErrorText(),
              "Failed to load libywprodcleanup.so: the product's home directory relative/home is not an absolute path");
}

TEST_F(LibraryTest, RelativePathIsNotLoadedFromTheWorkingDirectory)
{
    // The working directory and the loaded libraries belong to the whole process, so the test
    // changes them in a child.
    EXPECT_EQ(regtest::runChild([] {
                  CHILD_CHECK(chdir(YW_PRODCLEANUP_DIR) == 0);
                  // This proves the file can be found from the working directory. Without it,
                  // loadLibrary could fail merely because the file is not there.
                  CHILD_CHECK(access("libywprodcleanup.so", R_OK) == 0);
                  YWPlatformInfo(0, 0).setString(kL, "sLNREL", "./libywprodcleanup.so");
                  YWPI_Library lib("sLNREL", "e");
                  CHILD_CHECK(lib.loadLibrary() == nullptr);
                  CHILD_CHECK(lib.getErrorCode() == kLoadFailed);
                  CHILD_CHECK(!loadedNow(kStandIn));
                  return 0;
              }),
              0);
}

// A library runs code in its loader, often root: only one that no one but root or this user can
// have chosen is loaded, found by its absolute path or by its bare name in the home folder.
TEST_F(LibraryTest, ALibraryAnotherUserCouldChooseIsNotLoaded)
{
    // Giving a file to another user with chown takes root rights.
    YW_SKIP_UNLESS_ROOT();
    const std::string base = root() + "/libs";
    ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
    // Installs a copy of a library that does load, so the refusal can come only from the owner or
    // the folder mode, not from a broken file. Returns the absolute path of the copy.
    auto install = [&](const std::string& folder, mode_t folderMode, const std::string& file, bool theirs) {
        const std::string dir = base + "/" + folder;
        EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
        const std::string library = dir + "/" + file;
        regtest::writeFile(library, regtest::readFile(kStandIn));
        EXPECT_EQ(chmod(library.c_str(), 0755), 0);
        if (theirs) {
            EXPECT_EQ(chown(library.c_str(), otheruser::kUid, otheruser::kGid), 0);
        }
        // The folder's final mode is set with chmod because the umask cuts the mode given to
        // mkdir: under umask 022 a mkdir with 0777 would give 0755, and the folder would not be
        // open to others.
        EXPECT_EQ(chmod(dir.c_str(), folderMode), 0);
        return library;
    };
    const std::string open = install("open", 0777, "libopen.so", false);
    const std::string theirs = install("theirs", 0755, "libtheirs.so", true);
    const std::string home = install("home", 0777, "libywprodcleanup.so", false);
    const struct {
        const char* what;
        std::string stored;
        std::string home;
        std::string loaded; // the file that must not be loaded
        std::string reason;
    } rows[] = {
        {"in a folder others can write", open, "", open, base + "/open can be written by other users"},
        {"another user's", theirs, "", theirs, theirs + " belongs to uid " + std::to_string(otheruser::kUid) + ", neither root nor the starter"},
        {"by a path through \"..\" into such a folder", base + "/theirs/../open/libopen.so", "", open,
         base + "/theirs/../open can be written by other users"},
        {"by its bare name in a home folder others can write", "libywprodcleanup.so", base + "/home", home,
         base + "/home can be written by other users"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        plant({kL, "sLNX", row.stored.c_str()});
        // An empty home means the row stores an absolute path and needs no home directory. The row
        // that plants one comes last, so the value is not there for the others.
        if (!row.home.empty())
            plant({"Base", "dBASEHOME", row.home.c_str()});
        YWPI_Library lib("sLNX", "e");
        EXPECT_EQ(lib.loadLibrary(), nullptr);
        EXPECT_EQ(lib.getErrorCode(), kLoadFailed);
        // The reason quotes the folder as it was stored, with ".." still in it, while the check
        // applies to the folder it leads to.
        EXPECT_EQ(lib.getErrorText(), "Failed to load " + row.stored + ": " + row.reason);
        EXPECT_FALSE(loadedNow(row.loaded.c_str()));
    }
}

TEST_F(LibraryTest, EntryPoints)
{
    plant({kL, "sLNCLEAN", kStandIn});
    plant({kL, "sFail", "ProductionCleanupFail"});
    plant({kL, "sLeave", "ProductionCleanupLeaveFile"});
    plant({kL, "sNone", "NoSuchEntry"});
    YWPI_Library lib("sLNCLEAN", "sFail");
    void* entry = lib.getEntryPoint();
    ASSERT_NE(entry, nullptr) << lib.getErrorText();
    // Calling through the pointer shows that the address is a working function and not just
    // non-null.
    EXPECT_EQ(reinterpret_cast<intptr_t (*)()>(entry)(), 0);
    // getEntryPoint has already opened the library, so this gives the handle it used. The dlsym
    // comparison below depends on that.
    void* handle = lib.loadLibrary();
    EXPECT_EQ(entry, dlsym(handle, "ProductionCleanupFail"));

    // A new entry key resolves in the library already open.
    EXPECT_TRUE(lib.setEntryKey("sLeave"));
    EXPECT_STREQ(lib.getEntryKey(), "sLeave");
    void* second = lib.getEntryPoint();
    EXPECT_EQ(second, dlsym(handle, "ProductionCleanupLeaveFile"));
    EXPECT_EQ(lib.loadLibrary(), handle);

    EXPECT_TRUE(lib.setEntryKey("sNone"));
    EXPECT_EQ(lib.getEntryPoint(), nullptr);
    EXPECT_EQ(lib.getErrorCode(), kLoadFailed);
    EXPECT_EQ(lib.getErrorText(), std::string("Failed to get proc address of NoSuchEntry in library ") + kStandIn);
    // The failed symbol look-up left the library open, so there is still a handle to give back
    // here.
    EXPECT_TRUE(lib.freeLibrary());
    EXPECT_FALSE(lib.isLibraryLoaded());

    // A bare file name comes from the product's home directory.
    plant({"Base", "dBASEHOME", YW_PRODCLEANUP_DIR});
    plant({kL, "sLNBARE", "libywprodcleanup.so"});
    YWPI_Library bare("sLNBARE", "sFail");
    EXPECT_NE(bare.getEntryPoint(), nullptr) << bare.getErrorText();
    // The explicit call matters: destroying the object does not close the library, as OpenAndClose
    // shows.
    bare.freeLibrary();
}

TEST_F(LibraryTest, OpenAndClose)
{
    // A child starts without the library mapped, whatever other tests in this process have loaded.
    EXPECT_EQ(regtest::runChild([] {
                  CHILD_CHECK(!loadedNow(kStandIn));
                  YWPlatformInfo(0, 0).setString(kL, "sLNCLEAN", kStandIn);
                  {
                      YWPI_Library lib("sLNCLEAN", "e");
                      void* first = lib.loadLibrary();
                      CHILD_CHECK(first != nullptr);
                      // The second call returns the stored handle and does not call dlopen again.
                      // Two opens would need two closes, and the single freeLibrary below would
                      // leave the library mapped.
                      CHILD_CHECK(lib.loadLibrary() == first);
                      CHILD_CHECK(lib.freeLibrary());
                      CHILD_CHECK(!loadedNow(kStandIn)); // opened once
                  }
                  {
                      YWPI_Library kept("sLNCLEAN", "e");
                      kept.m_bKeepOpen = true;
                      CHILD_CHECK(kept.loadLibrary() != nullptr);
                      // With m_bKeepOpen set, freeLibrary reports success but closes nothing, so
                      // its result does not tell whether the library is gone.
                      CHILD_CHECK(kept.freeLibrary());
                      CHILD_CHECK(kept.isLibraryLoaded());
                  }
                  CHILD_CHECK(loadedNow(kStandIn));
                  return 0;
              }),
              0);
    // A second child is needed because the first ends with the library still mapped.
    EXPECT_EQ(regtest::runChild([] {
                  YWPlatformInfo(0, 0).setString(kL, "sLNCLEAN", kStandIn);
                  {
                      YWPI_Library lib("sLNCLEAN", "e");
                      CHILD_CHECK(lib.loadLibrary() != nullptr);
                  }
                  CHILD_CHECK(loadedNow(kStandIn)); // destroyed without freeLibrary
                  return 0;
              }),
              0);
}

TEST_F(LibraryTest, VolumeCopyPaths)
{
    YWPI_Library lib;
    EXPECT_EQ(lib.getLNVolCopy(), nullptr);
    // Nothing is planted in section "Library" yet, which gives -2. Once the section holds some
    // other value, the missing one gives -3, as the next look-up shows.
    EXPECT_EQ(lib.getErrorCode(), -2);
    plant({kL, "sLNYWVOLCOPY", "/ln1"});
    EXPECT_EQ(lib.getLPVolCopy(), nullptr);
    EXPECT_EQ(lib.getErrorCode(), -3);
    EXPECT_STREQ(lib.getLNVolCopy(), "/ln1");
    plant({kL, "sLNYWVOLCOPY", "/ln2"});
    plant({kL, "sLPYWVOLCOPY", "/lp"});
    EXPECT_STREQ(lib.getLNVolCopy(), "/ln2") << "read on every call";
    EXPECT_STREQ(lib.getLPVolCopy(), "/lp");
}

} // namespace
