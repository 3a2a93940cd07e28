// The crypto library binding: where it looks for the library, what a failed load leaves, the
// status line, one load under racing callers and the thread-exit callback. Every case runs in
// a fresh child, since the binding stays loaded once it is.
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CryptoTestSupport.h"
#include "core/YwException.h"
#include "support/DebugLogCapture.h"
#include "support/TestFiles.h"
#include "threads/YwThread.h"

namespace {

using cryptotest::inFreshChild;
using cryptotest::TempDir;

// A copy, not a link: the loader tells files apart by identity.
void plant(const std::string& dir, const char* build)
{
    ::mkdir(dir.c_str(), 0700);
    // The result of mkdir is ignored because SearchOrder has already made the own directory when
    // it calls this. A folder that is really missing makes the copy fail here.
    CRYPTO_CHECK(testfiles::CopyFile(build, dir + "/libywcl.so"));
}

bool isLoaded(const std::string& path)
{
    // RTLD_NOLOAD returns a handle only when the file is already in the process, so asking does
    // not load it. A successful query still adds a reference, and without the dlclose a later
    // unload would not take effect.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

// init's message, or "" when it succeeds.
std::string initMessage()
{
    try {
        Ywcl::init();
        return "";
    } catch (const YwException& e) {
        // The origin and the error number are checked here for each failure, so the callers need
        // to compare the text alone.
        CRYPTO_CHECK(std::string(e.getFunctionName()) == "Ywcl::init");
        CRYPTO_CHECK(e.getErrno() == -1);
        return e.getMessage();
    }
}

void focusWithHome(const std::string& home)
{
    // Sets the focus and stores home as its dBASEHOME value, from which init derives the places it
    // searches after the own directory. Having a focus also allows the debug log to open, which is
    // why tests that count log lines call this.
    YWPI_Focus::setFocus("Instance001\\");
    CRYPTO_CHECK(cryptotest::put("Base", "dBASEHOME", home));
}

void noFocus()
{
    // The environment variables go as well as the explicit focus, since a value inherited from the
    // shell running the tests could otherwise supply one. The check below accepts null or an empty
    // string as no focus.
    unsetenv("ORVANTA_INST");
    unsetenv("ORVANTA_VM");
    YWPI_Focus::setFocus("");
    const char* focus = YWPI_Focus::getFocus();
    CRYPTO_CHECK(focus == nullptr || focus[0] == '\0');
}

bool oneStatusLine(size_t count)
{
    // Zero would mean that the load was not reported, and two that the library was loaded twice.
    return count == 1;
}

// Lines holding the text; the log file shows an error (-1) as level 0.
size_t linesWith(const testlog::DebugLogCapture& log, const std::string& text, int level)
{
    // Asking for level -1 or for level 0 counts the same lines, so the level cannot separate an
    // error from a status line. The text has to do that.
    size_t n = 0;
    for (const testlog::DebugLogLine& line : log.lines()) {
        if (line.text.find(text) != std::string::npos && line.level == (level < 0 ? 0 : level))
            ++n;
    }
    return n;
}

TEST(YwclBinding, SearchOrder)
{
    // The rows pin down the order: own directory, then home, then the siblings of home with 64 and
    // 32 in their names. A failure names a single path, the 32 sibling when home is usable and the
    // own directory when it is not.
    const struct {
        const char* name;
        bool ownHasLibrary;
        const char* homeLibraryIn; // "", "Base", "Base64"
        bool focus;
        bool relativeHome;
        const char* loadedOrFailed; // path below the top folder; "!" prefix: the failure names it
    } cases[] = {
        {"own directory before home", true, "Base", true, false, "own/libywcl.so"},
        {"home", false, "Base", true, false, "Base/libywcl.so"},
        {"the 64 sibling", false, "Base64", true, false, "Base64/libywcl.so"},
        {"failure names the 32 sibling", false, "", true, false, "!Base32/libywcl.so"},
        {"relative home ignored", false, "Base", true, true, "!own/libywcl.so"},
        {"no focus: own directory only", false, "Base", false, false, "!own/libywcl.so"},
        {"no focus, own directory", true, "Base", false, false, "own/libywcl.so"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inFreshChild([&] {
            TempDir top;
            const std::string own = top.path() + "/own";
            ::mkdir(own.c_str(), 0700);
            // When both places hold a library, the own directory gets the complete build and home
            // the incomplete one. Taking home first would then fail on the missing entry instead
            // of passing unnoticed.
            if (c.ownHasLibrary)
                plant(own, YW_YWCL_STANDIN);
            // Home holds the build without ywcl_frand_get unless it is the one to load.
            if (std::string(c.homeLibraryIn) == "Base")
                plant(top.path() + "/Base", c.ownHasLibrary ? YW_YWCL_NOFRANDGET : YW_YWCL_STANDIN);
            // Home itself stays top/Base, which is not created in this row. The library is found
            // only if the search goes on to the sibling Base64.
            if (std::string(c.homeLibraryIn) == "Base64")
                plant(top.path() + "/Base64", YW_YWCL_STANDIN);
            YwclTestSetOwnDirectory(own.c_str());
            // The relative row plants a library in top/Base but stores "relative/Base" as home.
            // Init skips a home that is not absolute, so the failure names the own directory.
            if (c.focus)
                focusWithHome(c.relativeHome ? "relative/Base" : top.path() + "/Base");
            else
                noFocus();
            // The capture starts once the focus is settled, because the log depends on it, and
            // before init, so that the lines of the load fall inside it.
            testlog::DebugLogCapture log(10, c.focus);
            const std::string message = initMessage();
            const std::string expected = c.loadedOrFailed;
            // The '!' is cut off before the path is built: "!Base32/libywcl.so" expects the
            // message to end in /Base32/libywcl.so below the top folder.
            if (expected[0] == '!') {
                CRYPTO_CHECK(message == "Failed to load " + top.path() + "/" + expected.substr(1));
                // Without a focus no debug log can open: the failure is only in the exception.
                CRYPTO_CHECK(linesWith(log, message, -1) == (c.focus ? 1u : 0u));
            } else {
                CRYPTO_CHECK(message.empty());
                // Success alone would not tell which copy was taken, so the expected path itself
                // must be resident in the process.
                CRYPTO_CHECK(isLoaded(top.path() + "/" + expected));
                CRYPTO_CHECK(c.focus ? oneStatusLine(linesWith(log, "YWCL: LOADED", 0))
                                     : linesWith(log, "YWCL:", 0) == 0);
            }
        });
    }
}

// Without the knob the first place is the directory libywbase.so was loaded from.
TEST(YwclBinding, OwnDirectoryIsTheLibrarysDirectory)
{
    inFreshChild([] {
        // The own directory is deliberately left unset in this child. With no focus either, the
        // path in the failure message reveals the default place.
        noFocus();
        const std::string message = initMessage();
        CRYPTO_CHECK(message == std::string("Failed to load ") + YW_YWBASE_DIR + "/libywcl.so");
    });
}

TEST(YwclBinding, SecondInitWritesNothingAndRegistersNoSecondCallback)
{
    inFreshChild([] {
        TempDir top;
        const std::string note = top.path() + "/cleanup.txt";
        setenv("YWCL_STANDIN_CLEANUP_NOTE", note.c_str(), 1);
        // Before a load the callback does nothing.
        Ywcl::destroy();
        Ywcl::cleanupThreadCtx(nullptr);
        CRYPTO_CHECK(!testfiles::Exists(note));
        // This home does not exist and is not needed for the load, as the own directory comes
        // first. It is set to have a focus, without which the log could not open.
        focusWithHome(top.path() + "/nothing-here");
        YwclTestSetOwnDirectory(YW_YWCL_STANDIN_DIR);
        testlog::DebugLogCapture log(10);
        Ywcl::init();
        CRYPTO_CHECK(oneStatusLine(linesWith(log, "YWCL: LOADED", 0)));
        // Clearing after the first load means that any line found below comes from the second
        // init.
        log.clear();
        Ywcl::init();
        CRYPTO_CHECK(log.lines().empty());
        // The thread does nothing itself; its exit is what triggers the registered callback.
        // Exactly one "cleanup" line is expected after two inits, since a second registration
        // would add another. Joining first makes sure the thread's exit work is done before the
        // file is read.
        YwThread thread;
        CRYPTO_CHECK(thread.createThread([](void*) -> void* { return nullptr; }, nullptr) ==
                     YwThreadResult::Success);
        CRYPTO_CHECK(thread.joinThread(nullptr) == YwThreadResult::Success);
        CRYPTO_CHECK(testfiles::ReadFile(note) == "cleanup\n");
    });
}

TEST(YwclBinding, MissingEntryUnloadsAndALaterInitLoadsAgain)
{
    inFreshChild([] {
        TempDir top;
        const std::string own = top.path() + "/own";
        plant(own, YW_YWCL_NOFRANDGET);
        YwclTestSetOwnDirectory(own.c_str());
        noFocus();
        testlog::DebugLogCapture log(10);
        CRYPTO_CHECK(initMessage() == "Failed to resolve ywcl_frand_get in libywcl.so");
        CRYPTO_CHECK(linesWith(log, "Failed to resolve ywcl_frand_get in libywcl.so", -1) == 1);
        // A library that loads but lacks an entry must be let go again. If it stayed resident, the
        // incomplete build would still occupy the process when the complete one arrives.
        CRYPTO_CHECK(!isLoaded(own + "/libywcl.so"));
        // The complete build under the same name, as a new file.
        CRYPTO_CHECK(testfiles::CopyFile(YW_YWCL_STANDIN, own + "/new.so"));
        // The rename puts a different file under the old name, so the loader sees a new identity.
        // Copying over the existing file could keep the old one.
        CRYPTO_CHECK(::rename((own + "/new.so").c_str(), (own + "/libywcl.so").c_str()) == 0);
        CRYPTO_CHECK(initMessage().empty());
        CRYPTO_CHECK(isLoaded(own + "/libywcl.so"));
        unsigned char random[8] = {0};
        Ywc::getRand(random, sizeof random);
    });
}

TEST(YwclBinding, LibraryInitFailure)
{
    inFreshChild([] {
        // The value "ywcl" makes the library's own initialisation fail, where "frand" in other
        // tests refuses the generator context. Loading and resolving succeed here, so this reaches
        // the last stage of init.
        setenv("YWCL_STANDIN_FAIL_INIT", "ywcl", 1);
        YwclTestSetOwnDirectory(YW_YWCL_STANDIN_DIR);
        noFocus();
        CRYPTO_CHECK(initMessage() == "Failed to initialize YWCL library: ywcl context refused by test switch");
        CRYPTO_CHECK(!isLoaded(YW_YWCL_STANDIN));
        // The same process tries again with the switch removed: a failed init leaves no lasting
        // mark that blocks a later one.
        unsetenv("YWCL_STANDIN_FAIL_INIT");
        CRYPTO_CHECK(initMessage().empty());
    });
}

TEST(YwclBinding, StatusLines)
{
    // The status is a number reported by the library and passed through the environment variable.
    // A value without a line of its own, such as 7, gives the "Unknown status" text.
    const struct {
        const char* status;
        const char* line;
        bool alsoError;
    } cases[] = {
        {"1", "YWCL: Running in FIPS Mode", false},
        {"2", "YWCL: POST are running", false},
        {"3", "YWCL: ERROR STATE", true},
        {"7", "YWCL: Unknown status", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        inFreshChild([&] {
            TempDir top;
            setenv("YWCL_STANDIN_STATUS", c.status, 1);
            // This home serves to give the log a focus; the library comes from the own directory
            // set below.
            focusWithHome(top.path());
            YwclTestSetOwnDirectory(YW_YWCL_STANDIN_DIR);
            testlog::DebugLogCapture log(10);
            CRYPTO_CHECK(initMessage().empty());
            // One status line; an error state also writes it as an error, which the file shows
            // at level 0 too.
            CRYPTO_CHECK(linesWith(log, c.line, 0) == (c.alsoError ? 2u : 1u));
            // Usable whatever the status says.
            unsigned char random[4];
            Ywc::getRand(random, sizeof random);
        });
    }
}

TEST(YwclBinding, RacingFirstInitsLoadOnce)
{
    inFreshChild([] {
        TempDir top;
        focusWithHome(top.path());
        YwclTestSetOwnDirectory(YW_YWCL_STANDIN_DIR);
        testlog::DebugLogCapture log(10);
        std::atomic<int> failures(0);
        // The flag holds back the threads that have started until all eight exist, so their first
        // inits overlap. Without it an early thread could finish loading before the others begin.
        std::atomic<bool> go(false);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
                while (!go.load())
                    std::this_thread::yield();
                try {
                    Ywcl::init();
                    if (Ywcl::get_status() != 0)
                        ++failures;
                } catch (...) {
                    // An exception leaving a std::thread's function would end the process through
                    // std::terminate, so it is counted here and judged after the join.
                    ++failures;
                }
            });
        go = true;
        for (auto& t : threads)
            t.join();
        CRYPTO_CHECK(failures == 0);
        CRYPTO_CHECK(oneStatusLine(linesWith(log, "YWCL: LOADED", 0)));
    });
}

TEST(YwclBinding, DestroyUnloads)
{
    inFreshChild([] {
        YwclTestSetOwnDirectory(YW_YWCL_STANDIN_DIR);
        noFocus();
        Ywcl::init();
        CRYPTO_CHECK(isLoaded(YW_YWCL_STANDIN));
        Ywcl::destroy();
        CRYPTO_CHECK(!isLoaded(YW_YWCL_STANDIN));
        // A second destroy with nothing loaded must be harmless, and the init after it has to load
        // the library afresh.
        Ywcl::destroy();
        Ywcl::init();
        CRYPTO_CHECK(isLoaded(YW_YWCL_STANDIN));
    });
}

} // namespace
