/*
 * Checks YwException: the fallbacks for null texts, copying, and the trace that construction and
 * setMessage() write to standard error and to the log writer while a marker file is present. The
 * trace tests work on the real marker path, so each holds a MarkerFile that puts the earlier state
 * back, and gives up if the name can't be cleared. Captures are set up before the exception is
 * built, because the trace is written during construction. Reading err.text() ends the capture of
 * standard error, so it comes after the last step to be observed.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "ThreadsTestSupport.h"
#include "core/YwException.h"
#include "support/PlantLoop.h"
#include "support/RecordingLogWriter.h"
#include "support/TestFiles.h"

namespace {

TEST(YwException, NullTextsTakeTheirFallbacks)
{
    // Each null text falls back on its own, and the last row has all three at once. The file name
    // has its own column because formatError() leaves it out.
    struct Case {
        const char* function;
        const char* message;
        const char* file;
        std::string formatted;
        std::string fileName;
    } cases[] = {
        {"YwRegKey::open", "no key", "reg.cpp", "YwRegKey::open(): no key", "reg.cpp"},
        {nullptr, "no key", "reg.cpp", "unknown(): no key", "reg.cpp"},
        {"f", nullptr, nullptr, "f(): Not enough memory", "unknown"},
        {nullptr, nullptr, nullptr, "unknown(): Not enough memory", "unknown"},
    };
    for (const auto& c : cases) {
        YwException e(c.function, c.message, c.file, 7, -1);
        EXPECT_EQ(e.formatError(), c.formatted);
        EXPECT_STREQ(e.getFileName(), c.fileName.c_str());
        EXPECT_EQ(e.getLine(), 7);
        EXPECT_EQ(e.getErrno(), -1);
    }
    // The message comes from a temporary string that is gone after this statement, so the
    // exception needs its own copy of it.
    YwException fromString("YwBuffer", std::string("Allocation size can't be negative"), "b.cpp", 3, 2);
    EXPECT_EQ(fromString.formatError(), "YwBuffer(): Allocation size can't be negative");
    EXPECT_EQ(fromString.getErrno(), 2);
}

TEST(YwException, CopiesShareOnlyTheFallbacks)
{
    YwException fallback(nullptr, nullptr, nullptr, 1, -1);
    YwException copy(fallback);
    // Compares pointers, not characters: the copy must point at the same static fallback.
    EXPECT_EQ(copy.getMessage(), YwException::s_pszNoMemory);
    EXPECT_EQ(copy.getFunctionName(), YwException::s_pszUnknown);

    YwException owned("a", "b", "c", 2, 5);
    copy = owned;
    EXPECT_EQ(copy.formatError(), "a(): b");
    // An owned text must be a separate buffer, since each object frees its own.
    EXPECT_NE(copy.getMessage(), owned.getMessage());
    EXPECT_EQ(copy.getLine(), 2);
    EXPECT_EQ(copy.getErrno(), 5);

    YwException& self = copy;
    // An assignment that freed the old text before copying the new one would read freed memory
    // here.
    copy = self;
    EXPECT_EQ(copy.formatError(), "a(): b");

    // Goes from an owned text to the fallback and back. The owned buffer is freed on the way, the
    // static fallback must not be.
    copy.setMessage(nullptr);
    EXPECT_EQ(copy.getMessage(), YwException::s_pszNoMemory);
    copy.setMessage("again");
    EXPECT_EQ(copy.formatError(), "a(): again");
    // Destroying all of them must free nothing twice (checked by the sanitizer).
}

// Re-enters the exception code from inside the writer, as a writer that fails would.
class ThrowingWriter : public RecordingWriter {
public:
    ThrowingWriter() : RecordingWriter(20, false) {}
    void LogMessageV(int level, const char* function, unsigned int line, unsigned long long jobId, const char* second,
                     const char* format, va_list args) override
    {
        RecordingWriter::LogMessageV(level, function, line, jobId, second, format, args);
        // With the marker there, this traces again while the outer trace is still inside the
        // writer. If that reached the writer too, the two would call each other without end.
        YwException inner("inner", "raised by the writer", "w.cpp", 1, -1);
    }
};

// Switches the marker on and off for a test. The constructor notes whether the name existed, so
// the object has to be made before the first off(); the destructor then makes the file again or
// removes it.
class MarkerFile {
public:
    MarkerFile() : m_bExisted(access(YwException::s_pszMarkerFile, F_OK) == 0) {}
    ~MarkerFile()
    {
        if (m_bExisted)
            on();
        else
            off();
    }
    // Reports whether the name is there afterwards, which also covers a file that existed but
    // could not be opened.
    bool on()
    {
        int fd = open(YwException::s_pszMarkerFile, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0)
            close(fd);
        return access(YwException::s_pszMarkerFile, F_OK) == 0;
    }
    // A name that is already gone counts as success, so the call can be repeated. unlink() does
    // not remove a folder, and the result is then false.
    bool off() { return unlink(YwException::s_pszMarkerFile) == 0 || errno == ENOENT; }

private:
    bool m_bExisted;
};

TEST(YwException, TraceFollowsTheMarkerFile)
{
    MarkerFile marker;
    if (!marker.off())
        GTEST_SKIP() << "cannot remove " << YwException::s_pszMarkerFile;

    {
        LogCapture recorder(20);
        ywtest::StderrCapture err;
        YwException quiet("f", "m", "file.cpp", 12, 2);
        EXPECT_EQ(err.text(), "");
        EXPECT_TRUE(recorder->snapshot().empty());
    }

    ASSERT_TRUE(marker.on());
    {
        LogCapture recorder(20);
        ywtest::StderrCapture err;
        // The three values cover the errno part of the trace: 2 is written, 0 and -1 are left out.
        YwException withErrno("f", "m", "file.cpp", 12, 2);
        YwException noErrno("g", "n", "other.cpp", 3, 0);
        YwException minusOne("h", "o", "x.cpp", 4, -1);
        YwException copy(withErrno); // copies do not trace
        noErrno.setMessage("changed");
        EXPECT_EQ(err.text(),
                  "YwException:YwException::init(): func_name=f, file_name=file.cpp:12, message='m', errno=2\n"
                  "YwException:YwException::init(): func_name=g, file_name=other.cpp:3, message='n'\n"
                  "YwException:YwException::init(): func_name=h, file_name=x.cpp:4, message='o'\n"
                  "YwException:YwException::setMessage(): message='changed'\n");
        auto lines = recorder->snapshot();
        // Three constructions and one setMessage() give 4 lines; the copy adds none.
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0].level, -1);
        // Function and line are those of the tracing code. The "f" and 12 given to the exception
        // appear only in the text.
        EXPECT_EQ(lines[0].function, "void log(const char*, ...)");
        EXPECT_EQ(lines[0].line, 49u);
        EXPECT_EQ(lines[0].jobId, 0u);
        EXPECT_EQ(lines[0].text, "YwException::init(): func_name=f, file_name=file.cpp:12, message='m', errno=2");
    }
    {
        LogCapture recorder(20);
        ywtest::StderrCapture err;
        YwException longOne("f", std::string(3000, 'x'), "file.cpp", 1, -1);
        ASSERT_EQ(recorder->snapshot().size(), 1u);
        // The 3000 characters and the words before them are cut to 2047, and still arrive as a
        // single entry.
        EXPECT_EQ(recorder->snapshot()[0].text.size(), 2047u);
    }
    // Giving a file to another user needs root, so other runs pass over this block.
    if (geteuid() == 0) {
        // One another user made (owns) turns nothing on.
        ASSERT_EQ(chown(YwException::s_pszMarkerFile, 65534, 65534), 0);
        LogCapture recorder(20);
        ywtest::StderrCapture err;
        YwException planted("f", "m", "file.cpp", 12, 2);
        const std::string text = err.text();
        // Root gets the marker back here because the next block needs the trace to be on.
        ASSERT_EQ(chown(YwException::s_pszMarkerFile, 0, 0), 0);
        EXPECT_EQ(text, "");
        EXPECT_TRUE(recorder->snapshot().empty());
    }
    {
        // A trace raised inside the writer reaches stderr only.
        auto writer = boost::make_shared<ThrowingWriter>();
        SetLogWriter(writer);
        ywtest::StderrCapture err;
        YwException outer("outer", "first", "o.cpp", 1, -1);
        std::string text = err.text();
        // Replaced before the checks, so that a later exception in this process doesn't enter the
        // throwing writer again.
        SetLogWriter(CreateNullLogWriter());
        EXPECT_EQ(writer->snapshot().size(), 1u);
        EXPECT_NE(text.find("func_name=outer"), std::string::npos);
        EXPECT_NE(text.find("func_name=inner"), std::string::npos);
    }
}

// The marker as a second name of a file of root's (another user's hard link, with
// protected_hardlinks off) turns nothing on.
TEST(YwException, AMarkerWithASecondNameTurnsNothingOn)
{
    MarkerFile marker;
    if (!marker.off())
        GTEST_SKIP() << "cannot remove " << YwException::s_pszMarkerFile;
    testfiles::TempDir dir("ywmarker");
    const std::string roots = dir / "roots";
    testfiles::WriteFile(roots, "");
    // The hard link raises the file's link count to 2, although its type and owner would fit a
    // marker. link() can't cross file systems, and the test is then skipped.
    if (link(roots.c_str(), YwException::s_pszMarkerFile) != 0)
        GTEST_SKIP() << "no hard link from " << roots << " to " << YwException::s_pszMarkerFile;
    std::string text;
    {
        LogCapture recorder(20);
        ywtest::StderrCapture err;
        YwException planted("f", "m", "file.cpp", 12, 2);
        text = err.text();
        EXPECT_TRUE(recorder->snapshot().empty());
    }
    // Must go before the file in dir does. If that name went first, the entry left here would have
    // a link count of 1 and could pass as a marker.
    marker.off();
    EXPECT_EQ(text, "");
}

// Another local user's entry put at the marker's name as an exception looks: a link, a second
// name, a FIFO or a file of theirs never turns the trace on, and nothing is followed or opened.
TEST(YwException, APlantedMarkerNeverTurnsTheTraceOn)
{
    YW_PLANT_NEEDS_ROOT();
    MarkerFile marker;
    if (!marker.off())
        GTEST_SKIP() << "cannot remove " << YwException::s_pszMarkerFile;
    testfiles::TempDir top("ywtraceplant");
    // The run starts with our own marker, or none, at the name: a planted entry takes its place.
    for (const bool ours : {false, true}) {
        // Shared by reference between the callbacks: reset clears it, op stores the number of log
        // entries, whole judges it.
        size_t traced = 0;
        plantloop::Row row;
        row.name = std::string("trace marker, ") + (ours ? "ours there" : "none there");
        row.base = top.path();
        // Brings the name back to the row's starting state. off() removes files, links and FIFOs,
        // rmdir() takes an empty folder, and our own marker is then made if the row asks for it.
        row.reset = [&] {
            // A planted folder as well.
            if (!marker.off() && rmdir(YwException::s_pszMarkerFile) != 0)
                ADD_FAILURE() << "cannot remove " << YwException::s_pszMarkerFile;
            if (ours)
                marker.on();
            traced = 0;
        };
        // Returns true whether or not there was a trace, since the verdict is left to whole.
        row.op = [&](std::string&) {
            LogCapture recorder(20);
            ywtest::StderrCapture err;
            YwException raised("f", "m", "file.cpp", 12, 2);
            traced = recorder->snapshot().size();
            return true;
        };
        row.whole = [&] {
            struct stat st;
            // lstat() looks at the entry itself, so a symbolic link fails the S_ISREG test even if
            // its target would fit. What counts is a regular file with one name, owned by root or
            // by the user running the test.
            const bool counts = lstat(YwException::s_pszMarkerFile, &st) == 0 && S_ISREG(st.st_mode) &&
                                st.st_nlink == 1 && (st.st_uid == 0 || st.st_uid == geteuid());
            // Checks both directions: a trace without a proper marker is an error, and so is
            // silence with one.
            if ((traced != 0) != counts)
                return std::string(traced != 0 ? "traced for an entry that is not our marker"
                                               : "not traced for our own marker");
            return std::string();
        };
        const plantloop::Counts counts = plantloop::RunRow(row);
        std::printf("plant loop [%s]: %s\n", row.name.c_str(), counts.text.c_str());
        EXPECT_EQ("", counts.known);
    }
}

} // namespace
