/*
 * Drives YWBkpRstWrapper::Initialize with command lines and compares the returned error, the exit
 * code, the recorded log lines and the parsed values, which are read through YWBkpRstWrapperTest.
 * Most cases are rows of one table: for each row a fresh WriterScope and wrapper are made, an
 * optional hook prepares the wrapper, Initialize runs, and an optional hook inspects the result.
 * Smaller tests cover the choice of log directory, application type look-up, index paths, PathItem
 * and the usage text. The log writer and the clock set by SetNow live outside the wrapper, so the
 * tests that change them put them back afterwards.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include <boost/make_shared.hpp>

#include "core/CCommandLineArguments.h"
#include "core/FXErrorUtil.h"
#include "support/RecordingLogWriter.h"
#include "support/TestFiles.h"
#include "wrapper/WrapperTestHooks.h"
#include "wrapper/YWBkpRstWrapper.h"
#include "wrapper/YWClientFileEntity.h"

#include "WrapperTestAccess.h"

namespace {

// Only the start of the usage text, so option cases can match it as a prefix and stay unaffected
// by changes in the option list behind it. The usage test at the end appends the rest and compares
// the full text.
const char kUsageStart[] = "YWBkpRstWrapper <-backup| -query | -restore > -jobStart";
// The leading blank lets this be appended straight to an option string. It supplies a proxy host
// and a client name because start-up fails without a host, or without both client name and id. It
// names no port, so 8400 applies unless a case sets another.
const char kBase[] = " --yw-proxy-host proxy --yw-clientname client";

// Installs a recording writer in place of the default file writer for one test.
class WriterScope {
public:
    // The current writer is saved before the factory is replaced, because Initialize later makes
    // the recording writer the process-wide one.
    WriterScope() : m_previous(GetLogWriter()), m_writer(boost::make_shared<RecordingWriter>())
    {
        // The lambda captures this, so the factory must not be called once the scope is gone. It
        // hands out the same shared writer that writer() returns, which is how a test sees the
        // lines the wrapper logs.
        wrapper_internal::SetLogWriterFactory([this](const std::string& directory, const std::string& app) {
            m_directory = directory;
            m_app = app;
            return m_writer;
        });
    }
    // Removes the factory, which still points at this object, and then restores the writer that
    // was active before. Without the second step later tests would go on logging into this
    // recorder.
    ~WriterScope()
    {
        wrapper_internal::SetLogWriterFactory(nullptr);
        SetLogWriter(m_previous);
    }
    RecordingWriter& writer() { return *m_writer; }
    // Stays empty both when the factory was never called and when it was called with no directory,
    // so m_app is the better sign that the factory ran.
    std::string m_directory;
    std::string m_app;

private:
    boost::shared_ptr<CLogWriterInterface> m_previous;
    boost::shared_ptr<RecordingWriter> m_writer;
};

// Matches the level exactly and the text by prefix. A line shorter than the prefix does not match,
// since compare then sees two different lengths.
bool StartsWithLine(const RecordingWriter& writer, const std::string& prefix, int level)
{
    for (const LogLine& line : writer.lines)
        if (line.level == level && line.text.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

// Looks at lines of any level. The option cases use it for negative checks, that a token or a part
// of one did not reach the log.
bool AnyLineContains(const RecordingWriter& writer, const std::string& part)
{
    for (const LogLine& line : writer.lines)
        if (line.text.find(part) != std::string::npos)
            return true;
    return false;
}

// Rows are filled by position, so a new field in the middle shifts the initialisers of the whole
// table. Both hooks may be nullptr and are then skipped.
struct OptionCase {
    const char* name;
    std::string command; // "@" stands for the test's folder
    bool ok;
    // Independent of ok: a failed Initialize can still leave exit code 0. An unknown application
    // type gives 1 when --yw-filename is present, but 0 when the wrapper uses the buffer entity.
    int32_t exitCode;
    std::string line; // a line that must be logged, empty for none
    // Runs on the new wrapper before Initialize, to show which preset values survive. A port of
    // 8123 set here is kept when the command names none, while --yw-proxy-port 9001 replaces it.
    std::function<void(YWBkpRstWrapper&)> before;
    // Also runs after a failed Initialize, so it can look at what a rejected option left behind.
    // For example, --yw-port abc leaves port 0, which is then reported as a missing port.
    std::function<void(YWBkpRstWrapper&, RecordingWriter&)> check;
};

class WrapperOptionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must be a writable array, because mkdtemp replaces the X characters in place.
        char folder[] = "/tmp/ywwrapopt.XXXXXX";
        // A fatal failure here makes gtest skip the test body, so no case runs without its folder.
        ASSERT_NE(nullptr, mkdtemp(folder));
        m_folder = folder;
        // Nothing is left of this content after trimming. That counts as an empty token, which is
        // logged but does not fail start-up.
        testfiles::WriteFile(m_folder + "/blank", "  \n\t \n");
        testfiles::WriteFile(m_folder + "/comma", "abc,CreateSubclient=true\n");
        // The literal is split because a hex escape takes in as many hex digits as follow; written
        // in one piece, d, e and f would become part of the escape.
        testfiles::WriteFile(m_folder + "/control", "abc\x01" "def");
        // The surrounding blanks, tab and newline must be trimmed away, while the characters
        // between them stay unchanged.
        testfiles::WriteFile(m_folder + "/good", "\t S3cr3tT0ken-value \n");
    }
    void TearDown() override { testfiles::RemoveTree(m_folder); }

    // Replaces each @ with the folder made in SetUp, so @/good becomes the full path of that file.
    // The table needs this mark because the folder name differs from run to run. A command cannot
    // contain a literal @.
    std::string Expand(const std::string& text)
    {
        std::string out;
        for (char c : text)
            out += c == '@' ? m_folder : std::string(1, c);
        return out;
    }
    std::string m_folder;
};

TEST_F(WrapperOptionsTest, OptionCombinationsAndTheirMessages)
{
    // A std::string rather than the char array, so that a row can write a literal + base; two char
    // arrays cannot be added.
    const std::string base = kBase;
    // Builds a check hook for rows that need a second log line. The hook keeps only the pointer,
    // which is fine for string literals, as they last for the whole run.
    auto has = [](const char* text) {
        return [text](YWBkpRstWrapper&, RecordingWriter& log) { EXPECT_TRUE(log.has(text)) << text; };
    };
    // Some rows rest on small differences. A preset mode of 0x100000001 reads back as 1, so the
    // bit above the low 32 is lost. --yw-bkplvl is case-sensitive, so incr gives a full backup and
    // only INCR an incremental one, whereas z_linux_fs is accepted in lower case.
    const std::vector<OptionCase> cases = {
        {"no arguments", "", false, 1, "Unknown mode. Supported modes <backup|restore|query|jobStart> . Please check usage.",
         nullptr,
         [](YWBkpRstWrapper& w, RecordingWriter& log) {
             // With no mode chosen, start-up stops before the client entity is created, which is
             // why the pointer is still null.
             EXPECT_EQ(0u, w.getMode());
             EXPECT_TRUE(StartsWithLine(log, kUsageStart, -1));
             EXPECT_EQ(nullptr, w.getClientBufferObjPtr());
         }},
        {"mode set before start-up", base, true, 0, "Running as [Full] backup",
         [](YWBkpRstWrapper& w) { w.setMode(0x100000001ULL); },
         [](YWBkpRstWrapper& w, RecordingWriter&) { EXPECT_EQ(1u, w.getMode()); }},
        {"lower-case incr is a full backup", "-backup --yw-bkplvl incr" + base, true, 0, "Running as [Full] backup",
         nullptr, [](YWBkpRstWrapper& w, RecordingWriter&) { EXPECT_TRUE(YWBkpRstWrapperTest(w).fullBackup()); }},
        {"INCR is incremental", "-backup --yw-bkplvl INCR" + base, true, 0, "Running as [Incremental] backup",
         nullptr, [](YWBkpRstWrapper& w, RecordingWriter&) { EXPECT_FALSE(YWBkpRstWrapperTest(w).fullBackup()); }},
        {"browse end without start", "-query --yw-browse-totime 100" + base, true, 0,
         "Incorrect browse time inputs. Please specify valid browse time", nullptr,
         [](YWBkpRstWrapper& w, RecordingWriter&) {
             // An end time without a start time is only complained about: Initialize succeeds and
             // the value 100 is kept.
             EXPECT_EQ(4u, w.getMode());
             EXPECT_EQ(100, YWBkpRstWrapperTest(w).browseTo());
         }},
        {"browse start and end", "-query --yw-browse-fromtime 5 --yw-browse-totime 100 --yw-search-allcycles 1" + base,
         true, 0, "Using browse fromtime=[5] totime=[100]", nullptr, has("Searching All cycles ...")},
        {"application id :5", "-backup --yw-appid :5" + base, false, 1,
         "Invalid --yw-appid format. Expected format <pellarumId>:<subclientId>. Please check the Usage", nullptr,
         nullptr},
        {"application id 5:", "-backup --yw-appid 5:" + base, false, 1,
         "Invalid --yw-appid format. Expected format <pellarumId>:<subclientId>. Please check the Usage", nullptr,
         nullptr},
        {"application id 5", "-backup --yw-appid 5" + base, false, 1,
         "Invalid --yw-appid format. Expected format <pellarumId>:<subclientId>. Please check the Usage", nullptr,
         nullptr},
        {"application id 2:5", "-backup --yw-appid 2:5" + base, true, 0, "", nullptr,
         [](YWBkpRstWrapper& w, RecordingWriter&) {
             // The number before the colon goes to pellarumId and the one after it to appId. Both
             // must be present: :5, 5: and 5 are rejected with exit code 1.
             EXPECT_EQ(2, YWBkpRstWrapperTest(w).pellarumId());
             EXPECT_EQ(5, YWBkpRstWrapperTest(w).appId());
         }},
        {"debug level 31", "-backup --yw-debuglvl 31" + base, true, 0, "Set debuglevel to [0]", nullptr,
         [](YWBkpRstWrapper&, RecordingWriter& log) { EXPECT_EQ(0, log.GetDebugLevel()); }},
        {"debug level -2", "-backup --yw-debuglvl -2" + base, true, 0, "Set debuglevel to [0]", nullptr, nullptr},
        {"debug level -1", "-backup --yw-debuglvl -1" + base, true, 0, "", nullptr,
         [](YWBkpRstWrapper&, RecordingWriter& log) {
             // The debug level cases sit on both edges of the accepted range: -1 and 30 are kept,
             // while -2 and 31 turn into 0. Level -1 must also leave the debug mask at 0.
             EXPECT_EQ(-1, log.GetDebugLevel());
             EXPECT_EQ(0u, log.GetDebugMask());
         }},
        {"debug level 30", "-backup --yw-debuglvl 30" + base, true, 0, "Set debuglevel to [30]", nullptr,
         [](YWBkpRstWrapper&, RecordingWriter& log) { EXPECT_EQ(30, log.GetDebugLevel()); }},
        {"port not a number", "-backup --yw-port abc" + base, false, 1,
         "Proxy Host, proxy Port are required parameters. please check the Usage", nullptr,
         [](YWBkpRstWrapper& w, RecordingWriter&) { EXPECT_EQ(0, YWBkpRstWrapperTest(w).port()); }},
        {"no port option", "-backup" + base, true, 0, "", nullptr,
         [](YWBkpRstWrapper& w, RecordingWriter&) { EXPECT_EQ(8400, YWBkpRstWrapperTest(w).port()); }},
        {"port set before start-up", "-backup" + base, true, 0, "",
         [](YWBkpRstWrapper& w) { w.setProxyPort(8123); },
         [](YWBkpRstWrapper& w, RecordingWriter&) { EXPECT_EQ(8123, YWBkpRstWrapperTest(w).port()); }},
        {"port option over the one set", "-backup --yw-proxy-port 9001" + base, true, 0, "",
         [](YWBkpRstWrapper& w) { w.setProxyPort(8123); },
         [](YWBkpRstWrapper& w, RecordingWriter&) { EXPECT_EQ(9001, YWBkpRstWrapperTest(w).port()); }},
        {"no proxy host", "-backup --yw-clientname client", false, 1,
         "Proxy Host, proxy Port are required parameters. please check the Usage", nullptr, nullptr},
        {"application type z_linux_fs", "-backup --yw-apptype z_linux_fs" + base, true, 0, "", nullptr,
         [](YWBkpRstWrapper& w, RecordingWriter&) { EXPECT_EQ(29, YWBkpRstWrapperTest(w).appType()); }},
        {"application type Z_MYSQL", "-backup --yw-apptype Z_MYSQL" + base, true, 0, "", nullptr,
         [](YWBkpRstWrapper& w, RecordingWriter&) { EXPECT_EQ(104, YWBkpRstWrapperTest(w).appType()); }},
        {"unknown application type", "-backup --yw-filename f --yw-apptype Z_NOSUCH" + base, false, 1,
         "Unsupported appTypeName \"Z_NOSUCH\" Please check thhe CLI spec", nullptr, nullptr},
        {"unknown application type, buffer entity", "-backup --yw-apptype Z_NOSUCH" + base, false, 0,
         "Unsupported appTypeName \"Z_NOSUCH\" Please check thhe CLI spec", nullptr,
         [](YWBkpRstWrapper&, RecordingWriter& log) { EXPECT_FALSE(StartsWithLine(log, kUsageStart, -1)); }},
        {"no application type", "-backup --yw-debuglvl 1" + base, true, 0, "Got FS apptype [29]", nullptr, nullptr},
        {"client id without name", "-backup --yw-proxy-host proxy --yw-clientid 3", true, 0, "", nullptr,
         [](YWBkpRstWrapper& w, RecordingWriter&) { EXPECT_EQ(3, YWBkpRstWrapperTest(w).clientId()); }},
        {"neither client name nor id", "-backup --yw-filename f --yw-proxy-host proxy", false, 1,
         "Unable to run the backup as clientname or clientId is empty", nullptr, nullptr},
        {"neither client name nor id, buffer entity", "-backup --yw-proxy-host proxy", false, 0,
         "Unable to run the backup as clientname or clientId is empty", nullptr, nullptr},
        {"token file of blanks", "-backup --yw-token-file @/blank" + base, true, 0, "KVTOKEN is empty", nullptr,
         [](YWBkpRstWrapper& w, RecordingWriter&) { EXPECT_EQ("", YWBkpRstWrapperTest(w).token()); }},
        {"token trimmed and never logged", "-backup --yw-debuglvl 30 --yw-token-file @/good" + base, true, 0,
         "Got kelvrond token ", nullptr,
         [](YWBkpRstWrapper& w, RecordingWriter& log) {
             // The case runs at debug level 30, the highest one accepted, so that detailed lines
             // are written too. The log is searched for just the first part of the token, which
             // would also catch a shortened copy.
             EXPECT_EQ("S3cr3tT0ken-value", YWBkpRstWrapperTest(w).token());
             EXPECT_FALSE(AnyLineContains(log, "S3cr3tT0ken"));
         }},
        {"token with a comma", "-backup --yw-token-file @/comma" + base, false, 0,
         "The kelvrond token holds a comma or a control character", nullptr,
         [](YWBkpRstWrapper& w, RecordingWriter& log) {
             // A refused token is not stored, and the text after the comma must not show up in the
             // error message either. The failure keeps exit code 0.
             EXPECT_EQ("", YWBkpRstWrapperTest(w).token());
             EXPECT_FALSE(AnyLineContains(log, "CreateSubclient"));
         }},
        {"token with a control character", "-backup --yw-token-file @/control" + base, false, 0,
         "The kelvrond token holds a comma or a control character", nullptr, nullptr},
        {"token file missing", "-backup --yw-token-file @/missing" + base, false, 0, "", nullptr,
         [](YWBkpRstWrapper&, RecordingWriter& log) {
             // The message contains the path, which changes with each run, so the row leaves its
             // line empty and matches the prefix here.
             EXPECT_TRUE(StartsWithLine(log, "Failed to read the token file [", -1));
         }},
        {"job-start with restore", "-restore -jobStart --yw-jobtype RESTORE" + base, true, 0, "", nullptr,
         [](YWBkpRstWrapper& w, RecordingWriter&) { EXPECT_EQ(0xAu, w.getMode()); }},
        {"job-start of a restore job", "-jobStart --yw-jobtype restore" + base, true, 0, "", nullptr,
         [](YWBkpRstWrapper& w, RecordingWriter&) { EXPECT_EQ(0x18u, w.getMode()); }},
        {"job-start of a backup job", "-jobStart --yw-jobtype BACKUP --yw-bkplvl INCR" + base, true, 0,
         "Submit backup job level [Incremental]", nullptr,
         [](YWBkpRstWrapper& w, RecordingWriter&) {
             // The mode is a set of bits. Job start is 8, and a backup job adds nothing to it. A
             // restore job adds 0x10, giving 0x18, unless -restore is also given: then the result
             // is 0xA, which is 8 plus 2 for restore.
             EXPECT_EQ(0x8u, w.getMode());
             EXPECT_FALSE(YWBkpRstWrapperTest(w).fullBackup());
         }},
        {"job id and token", "-backup --yw-jobid 77 --yw-jobtoken Tk9Job" + base, true, 0, "", nullptr,
         [](YWBkpRstWrapper& w, RecordingWriter& log) {
             EXPECT_EQ(77u, YWBkpRstWrapperTest(w).jobId());
             EXPECT_EQ("Tk9Job", YWBkpRstWrapperTest(w).jobToken());
             EXPECT_FALSE(AnyLineContains(log, "Tk9Job"));
         }},
        {"no job id", "-backup --yw-jobtoken Tk9Job" + base, true, 0, "", nullptr,
         [](YWBkpRstWrapper& w, RecordingWriter&) {
             // A job token counts only together with a job id. Without the id, the token from the
             // command is dropped and reads as the text 0.
             EXPECT_EQ(0u, YWBkpRstWrapperTest(w).jobId());
             EXPECT_EQ("0", YWBkpRstWrapperTest(w).jobToken());
         }},
        {"copy precedence and dedup", "-restore --yw-copyprecedence 2 --yw-disable-prepipeline_dedup 1" + base, true,
         0, "", nullptr,
         [](YWBkpRstWrapper& w, RecordingWriter&) {
             EXPECT_EQ(2, YWBkpRstWrapperTest(w).copyPrecedence());
             // The option is worded in the negative and the stored flag in the positive, so a
             // value of 1 gives false.
             EXPECT_FALSE(YWBkpRstWrapperTest(w).dedup());
         }},
        {"file name makes a file entity", "-backup --yw-filename /data/f" + base, true, 0, "", nullptr,
         [](YWBkpRstWrapper& w, RecordingWriter&) {
             // The cast yields null for another entity type. ASSERT_NE then leaves only this
             // lambda, and the loop goes on with the next case.
             auto entity = std::dynamic_pointer_cast<YWClientFileEntity>(w.getClientBufferObjPtr());
             ASSERT_NE(nullptr, entity);
             EXPECT_EQ(YWClientEntity::FILE_ENTITY, entity->getEntityType());
             EXPECT_EQ(YWClientEntity::BACKUP, entity->getOperationType());
             EXPECT_EQ("/data/f", entity->getFileName());
             EXPECT_FALSE(entity->isStdInOut());
         }},
        {"standard input makes a file entity", "-backup --yw-iomode stdin" + base, true, 0, "", nullptr,
         [](YWBkpRstWrapper& w, RecordingWriter&) {
             auto entity = std::dynamic_pointer_cast<YWClientFileEntity>(w.getClientBufferObjPtr());
             ASSERT_NE(nullptr, entity);
             EXPECT_TRUE(entity->isStdInOut());
             EXPECT_TRUE(w.isUsingStdInOut());
         }},
        {"standard output makes a restore file entity", "-restore --yw-iomode stdout" + base, true, 0, "", nullptr,
         [](YWBkpRstWrapper& w, RecordingWriter&) {
             auto entity = std::dynamic_pointer_cast<YWClientFileEntity>(w.getClientBufferObjPtr());
             ASSERT_NE(nullptr, entity);
             EXPECT_EQ(YWClientEntity::RESTORE, entity->getOperationType());
         }},
        {"neither makes a buffer entity", "-restore --yw-iomode stdin" + base, true, 0, "", nullptr,
         [](YWBkpRstWrapper& w, RecordingWriter&) {
             // The stream has to fit the direction: stdin for a backup or stdout for a restore
             // makes a file entity. Here a restore is combined with stdin, so the wrapper falls
             // back to the buffer entity.
             ASSERT_NE(nullptr, w.getClientBufferObjPtr());
             EXPECT_EQ(YWClientEntity::BUFFER_ENTITY, w.getClientBufferObjPtr()->getEntityType());
             EXPECT_EQ(YWClientEntity::RESTORE, w.getClientBufferObjPtr()->getOperationType());
         }},
        {"query with the buffer entity", "-query --yw-debuglvl 3" + base, true, 0,
         "Skipping emptiness check for YWClientEntity::BUFFER_ENTITY", nullptr, nullptr},
        {"query with a file entity", "-query --yw-debuglvl 3 --yw-filename /idx/*/f" + base, true, 0, "", nullptr,
         [](YWBkpRstWrapper& w, RecordingWriter& log) {
             // The row uses the same debug level 3 at which the buffer entity query logs this
             // line, so its absence is due to the file entity and not to a lower level.
             EXPECT_FALSE(log.has("Skipping emptiness check for YWClientEntity::BUFFER_ENTITY"));
             EXPECT_EQ(YWClientEntity::FILE_ENTITY, w.getClientBufferObjPtr()->getEntityType());
         }},
    };

    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the wrapper and therefore destroyed after it, so the recorder is still
        // in place while the wrapper is torn down.
        WriterScope scope;
        YWBkpRstWrapper wrapper;
        if (c.before)
            c.before(wrapper);
        // Kept in a named variable so that the pointer passed to the argument parser stays valid
        // for the rest of the loop body.
        const std::string command = Expand(c.command);
        CCommandLineArguments args(command.c_str());
        CZeError result = wrapper.Initialize(args);
        EXPECT_EQ(c.ok, !result.IsError()) << result.AsString();
        if (!c.ok) {
            // Failing rows share the error number EIO whatever the cause; the cause shows only in
            // the log line and the exit code.
            EXPECT_EQ(EIO, FXErrorUtil::GetErrNo(result)) << result.AsString();
        }
        EXPECT_EQ(c.exitCode, wrapper.getExitCode());
        if (!c.line.empty()) {
            EXPECT_TRUE(scope.writer().has(c.line)) << c.line;
        }
        if (c.exitCode != 0) {
            // A non-zero exit code goes with the usage text in the log.
            EXPECT_TRUE(StartsWithLine(scope.writer(), kUsageStart, -1));
        }
        // Checked for failing rows too, even the one without arguments, so the log writer has to
        // be created before the options are judged.
        EXPECT_EQ("YWBkpRstWrapper", scope.m_app);
        if (c.check)
            c.check(wrapper, scope.writer());
    }
}

TEST_F(WrapperOptionsTest, LogDirectoryComesFromLogPathThenLogFile)
{
    // When both options are given, --yw-logpath wins; --yw-logfile is used only without it.
    struct {
        const char* command;
        const char* directory;
    } cases[] = {
        {"-backup --yw-logpath /var/tmp/a --yw-logfile /var/tmp/b", "/var/tmp/a"},
        {"-backup --yw-logfile /var/tmp/b", "/var/tmp/b"},
        {"-backup", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        WriterScope scope;
        YWBkpRstWrapper wrapper;
        CCommandLineArguments args((std::string(c.command) + kBase).c_str());
        EXPECT_FALSE(wrapper.Initialize(args).IsError());
        EXPECT_EQ(c.directory, scope.m_directory);
        // The comparison is true for a non-empty directory. In the last row the line must
        // therefore be missing, not logged with empty brackets.
        EXPECT_EQ(*c.directory != 0, scope.writer().has(std::string("Log file path [") + c.directory + "]"));
        // The installed writer is the process-wide one.
        EXPECT_EQ(&scope.writer(), GetLogWriter().get());
    }
}

TEST(WrapperAppTypes, TableRowsAndLookUp)
{
    // ASSERT stops the test when the count differs, because the checks below index up to row 88
    // and would read past the end of a shorter table.
    ASSERT_EQ(89u, clSupportedAppTypeCount);
    EXPECT_STREQ("Z_MSEXCH_MB", clSupportedAppType[0].name);
    EXPECT_EQ(54, clSupportedAppType[0].type);
    EXPECT_STREQ("Z_LINUX_FS", clSupportedAppType[13].name);
    EXPECT_EQ(29, clSupportedAppType[13].type);
    EXPECT_STREQ("Z_WBA", clSupportedAppType[87].name);
    EXPECT_EQ(107, clSupportedAppType[87].type);
    EXPECT_STREQ("Z_UNSUPPORTED", clSupportedAppType[88].name);
    EXPECT_EQ(0, clSupportedAppType[88].type);

    // The look-up ignores case, and two names may share a type, as with the two rows for 64. A
    // result of 0 does not say why: it is the type of Z_UNSUPPORTED and also the answer for an
    // unknown, empty or null name.
    const struct {
        const char* name;
        int32_t type;
    } cases[] = {{"Z_LINUX_FS", 29},      {"z_linux_fs", 29}, {"Z_MYSQL", 104},          {"Z_SGI_FS", 64},
                 {"Z_DISTRIBUTED_PLY", 64}, {"Z_MSEX2003_MB", 54}, {"Z_DB2_DPF", 103},   {"Z_UNSUPPORTED", 0},
                 {"Z_NOSUCH", 0},         {"", 0},            {nullptr, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c.type, YWBkpRstWrapper::getAppType(c.name)) << (c.name ? c.name : "(null)");
    EXPECT_EQ(29, YWBkpRstWrapper::getFSAppType());
}

TEST(WrapperPaths, IndexPathFileNameAndDatedName)
{
    // With a client name and an instance other than DefaultInstanceName, the path becomes
    // /client/instance and the given one does not appear in it. If either name is empty or the
    // instance is the default, the given path is taken as it is. A null path changes nothing.
    struct {
        const char* client;
        const char* instance;
        const char* path;
        const char* expected;
    } cases[] = {
        {"cl", "inst", "/given", "/cl/inst"},
        {"cl", "DefaultInstanceName", "/given", "/given"},
        {"", "inst", "/given", "/given"},
        {"cl", "", "/given", "/given"},
        {"cl", "inst", nullptr, "/before"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        YWBkpRstWrapper wrapper;
        // Set while the client and instance names are still empty, so it is stored as given. After
        // the names are set, the same call would store /cl/inst, and the null row could not show
        // that the old value survives.
        wrapper.setIndexPath("/before");
        wrapper.setClientName(c.client);
        wrapper.setInstanceName(c.instance);
        wrapper.setIndexPath(c.path);
        EXPECT_EQ(c.expected, wrapper.getIndexPath());
    }

    YWBkpRstWrapper wrapper;
    wrapper.setIndexPath("/idx");
    wrapper.setFileName("dump.db");
    // A bare file name is joined to the index path with a star in the place where
    // getAbsoluteIndexPathName puts the dated folder.
    EXPECT_EQ("/idx/*/dump.db", YWBkpRstWrapperTest(wrapper).fileName());
    wrapper.setClientName(nullptr);
    wrapper.setGuid(nullptr);
    EXPECT_EQ("", wrapper.getGuid());

    // 2024-01-02 00:00:00 UTC; a second earlier is still the first of January.
    wrapper_internal::SetNow(1704153600);
    // The name is both input and output: the call overwrites it with the full path, so it is
    // assigned again before the second call. Month and day carry no leading zeros, and the day
    // changes at midnight UTC.
    std::string name = "dump.db";
    wrapper.getAbsoluteIndexPathName(name);
    EXPECT_EQ("/idx/2024_1_2/dump.db", name);
    wrapper_internal::SetNow(1704153599);
    name = "x";
    wrapper.getAbsoluteIndexPathName(name);
    EXPECT_EQ("/idx/2024_1_1/x", name);
    // The time set here does not belong to the wrapper and would carry over into later tests. The
    // checks above use EXPECT, so this line is reached even when one of them fails.
    wrapper_internal::SetNow(0);
}

TEST(WrapperPaths, PathItemTakesNullTextsAsEmpty)
{
    // A null pointer must not reach a std::string constructor directly, so PathItem has to turn it
    // into an empty text. The negative time is stored unchanged.
    PathItem item(nullptr, "obj", nullptr, YWOB_ITEM_LINK, -5);
    EXPECT_EQ("", item.m_path);
    EXPECT_EQ("obj", item.m_objectId);
    EXPECT_EQ("", item.m_backupId);
    EXPECT_EQ(YWOB_ITEM_LINK, item.m_type);
    EXPECT_EQ(-5, item.m_time);
}

TEST(WrapperUsage, UsageIsOneErrorLine)
{
    LogCapture log;
    YWBkpRstWrapper wrapper;
    wrapper.usage();
    // ASSERT guards the access to the first line below, and fails if the usage text is ever split
    // over several log calls.
    ASSERT_EQ(1u, log->lines.size());
    EXPECT_EQ(-1, log->lines[0].level);
    EXPECT_EQ(std::string(kUsageStart) +
                  " [--yw-clientid cid] [--yw-clientname clientName] [--yw-instance instanceName] [--yw-backupset "
                  "backupsetname] [--yw-subclient subclientName] [--yw-conf args] [--yw-bkplvl [FULL | INCR] ] "
                  "<--yw-filename fileName> [--yw-iomode <stdout|stdin> [--yw-jobid jobId --yw-appid "
                  "[<pellarumId>:<appId>]] [--yw-apptype Z_<APPTYPE NAME] [--yw-proxy-host <proxyHost> "
                  "--yw-proxy-port <port> ] --yw-logfile <log file path>",
              log->lines[0].text);
}

} // namespace
