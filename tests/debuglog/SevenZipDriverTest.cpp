// The 7-Zip driver: its command lines and refusals through a recording engine, and real
// archives through the engine stand-in and the system's 7zz.
#include "HousekeepingSupport.h"
#include "debuglog/C7zip.h"

using hktest::HousekeepingTest;

namespace {

// The Win32 error 774 (0x306) wrapped as an HRESULT. The driver's own refusals carry it, which
// tells them from a status returned by the engine.
const HRESULT kWin32_774 = static_cast<HRESULT>(0x80070306);

// By default commands go to a recording engine that notes the command line and answers as the
// environment variables tell it. Tests that need real archives call installRealEngine before they
// initialize a driver.
class SevenZipDriver : public HousekeepingTest {
protected:
    void SetUp() override
    {
        HousekeepingTest::SetUp();
        installRecorder();
        m_record = m_dir + "/commands.txt";
        setenv("YW_7ZREC_FILE", m_record.c_str(), 1);
    }
    // The command lines the engine saw since the last call.
    std::vector<std::string> seen()
    {
        // The file is removed once read, so a table row is not compared with commands of the row
        // before it. When nothing was recorded the list is empty, which the refusal tests rely on.
        std::vector<std::string> out = dltest::lines(m_record);
        ::unlink(m_record.c_str());
        return out;
    }
    std::string m_record;
};

// One command line case. The callbacks are plain function pointers, so the lambdas in the table
// cannot capture anything and reach shared data through g_map.
struct LineCase {
    const char* name;
    // An int and not the enum, so that rows can pass values such as 0 and 7 that select no format
    // switch.
    int format;
    void (*setup)(C7zip&);
    CZeError (*command)(C7zip&);
    // The recorded command line followed by two fields after bars: "listing" for the list command
    // and "map" for the calls that pass a map, with "-" where there is none.
    const char* line;
};

std::map<std::wstring, std::wstring> g_map;

CZeError AddF(C7zip& z) { return z.AddFilesToArchive("A", std::vector<std::string>{"F"}, g_map); }
// An empty output folder leaves the -o switch out altogether, where ExtractOut gets -o"E".
CZeError ExtractNoOut(C7zip& z) { return z.ExtractFilesFromArchive("A", ""); }
CZeError ExtractOut(C7zip& z) { return z.ExtractFilesFromArchive("A", "E"); }

// Lines are compared exactly, spaces included. The bzip2 switch brings its own trailing space and
// the separator adds another, hence two spaces after -tbzip2. Formats 0 and 7 leave only the extra
// space, and 7z, the engine's default format, adds nothing at all. Level 5 and multithreading for
// gzip add no switch either.
const LineCase kLines[] = {
    {"bzip2 add", 4, [](C7zip&) {}, AddF, "a -tbzip2  \"A\" \"F\"|-|map"},
    {"7z extract", 2, [](C7zip&) {}, ExtractNoOut, "e -y \"A\"|-|-"},
    {"7z extract to folder", 2, [](C7zip&) {}, ExtractOut, "e -y \"A\" -o\"E\"|-|-"},
    {"bzip2 extract to folder", 4, [](C7zip&) {}, ExtractOut, "e -tbzip2  -y \"A\" -o\"E\"|-|-"},
    {"full paths extract", 2, [](C7zip&) {}, [](C7zip& z) { return z.ExtractFilesWithFullPathsFromArchive("A", "E"); },
     "x -y \"A\" -o\"E\"|-|-"},
    {"format 0", 0, [](C7zip&) {}, AddF, "a  \"A\" \"F\"|-|map"},
    {"format 7", 7, [](C7zip&) {}, AddF, "a  \"A\" \"F\"|-|map"},
    {"zip add", 1, [](C7zip&) {}, AddF, "a -tzip  \"A\" \"F\"|-|map"},
    {"xz add", 5, [](C7zip&) {}, AddF, "a -txz  \"A\" \"F\"|-|map"},
    {"level 9", 4, [](C7zip& z) { z.m_compressionLevel = 9; }, AddF, "a -tbzip2  -mx9 \"A\" \"F\"|-|map"},
    {"level 5 has no switch", 2, [](C7zip& z) { z.m_compressionLevel = 5; }, AddF, "a \"A\" \"F\"|-|map"},
    {"shared files", 2, [](C7zip& z) { z.m_compressSharedFiles = true; }, AddF, "a -ssw \"A\" \"F\"|-|map"},
    {"mmt 7z", 2, [](C7zip& z) { z.m_multiThreaded = true; }, AddF, "a -mmt \"A\" \"F\"|-|map"},
    {"mmt gzip", 3, [](C7zip& z) { z.m_multiThreaded = true; }, AddF, "a -tgzip  \"A\" \"F\"|-|map"},
    {"mmt bzip2", 4, [](C7zip& z) { z.m_multiThreaded = true; }, AddF, "a -tbzip2  -mmt \"A\" \"F\"|-|map"},
    {"volumes", 2,
     [](C7zip& z) {
         // Volume sizes add up in a list and do not replace each other: this gives -v100m. The
         // unit 7 in the next call is not one of the named ones and falls back to bytes, giving
         // -v5b.
         z.SetVolumeSize(100, C7zip::Megabytes);
         z.SetVolumeSize(5, static_cast<C7zip::VolumeSize>(7));
     },
     AddF, "a \"A\" \"F\" -v100m -v5b |-|map"},
    {"kilo and giga volumes", 2,
     [](C7zip& z) {
         z.SetVolumeSize(1, C7zip::Kilobytes);
         z.SetVolumeSize(2, C7zip::Gigabytes);
     },
     AddF, "a \"A\" \"F\" -v1k -v2g |-|map"},
    {"exclude recursive", 2, [](C7zip& z) { z.AddExcludeList("*.tmp", false, true); }, AddF,
     "a -xr!\"*.tmp\" \"A\" \"F\"|-|map"},
    {"exclude list file", 2, [](C7zip& z) { z.AddExcludeList("x.lst", true, false); }, AddF,
     "a -x@\"x.lst\" \"A\" \"F\"|-|map"},
    {"recurse", 2, [](C7zip& z) { z.m_options->m_recurse = true; }, AddF, "a \"A\" -r \"F\"|-|map"},
    {"switch order", 2,
     [](C7zip& z) {
         // The switches come out in a fixed order that does not follow these assignments: threads,
         // full paths, password, quiet.
         z.m_options->m_fullPaths = true;
         z.m_options->m_quiet = true;
         z.m_password = "pw";
         z.m_multiThreaded = true;
     },
     AddF, "a -mmt -spf -p\"pw\" -bso0 \"A\" \"F\"|-|map"},
    {"two files", 4, [](C7zip&) {},
     [](C7zip& z) { return z.AddFilesToArchive("A", std::vector<std::string>{"F", "G H"}, g_map); },
     "a -tbzip2  \"A\" \"F\" \"G H\"|-|map"},
    {"list file", 2, [](C7zip& z) { z.SetVolumeSize(1, C7zip::Megabytes); },
     [](C7zip& z) { return z.AddFilesToArchive("A", std::string("L"), g_map); }, "a \"A\" @\"L\" -v1m |-|map"},
    {"pairs", 2, [](C7zip& z) { z.m_options->m_recurse = true; },
     [](C7zip& z) {
         // The map sorts its keys, so k1 comes first on the command line although k2 is written
         // first here.
         return z.AddFilesToArchive("A", std::map<std::wstring, std::wstring>{{L"k2", L"v2"}, {L"k1", L"v1"}}, g_map);
     },
     "a \"A\" -r @@\"k1\":\"v1\" @@\"k2\":\"v2\"|-|map"},
    {"delete quotes each name", 4, [](C7zip&) {},
     [](C7zip& z) { return z.DeleteFilesFromArchive("A", {"my file", "G"}); }, "d \"A\" \"my file\" \"G\"|-|-"},
    {"list", 4, [](C7zip&) {},
     [](C7zip& z) {
         // The entries are not looked at, as this row is about the command line;
         // EngineStatusAndTexts checks what a listing returns.
         std::vector<C7zMetaData> entries;
         return z.ListFilesInArchive("A", entries);
     },
     "l -tbzip2  \"A\"|listing|-"},
    {"run as given", 4, [](C7zip&) {}, [](C7zip& z) { return z.RunCommandLine("t \"A\" -y"); }, "t \"A\" -y|-|-"},
};

} // namespace

// Runs the table through a new driver for each row, so that a password, exclusion or volume size
// set by one row cannot reach the next.
TEST_F(SevenZipDriver, CommandLines)
{
    EXPECT_EQ(GetFormatString(C7zip::BZip2), "-tbzip2 ");
    EXPECT_EQ(GetFormatString(C7zip::SevenZip), "");
    for (const LineCase& row : kLines) {
        C7zip driver(m_home.c_str(), static_cast<C7zip::CompressionFormat>(row.format));
        // Has to come before the command, because an uninitialized driver refuses and records
        // nothing.
        ASSERT_FALSE(driver.Initialize().IsError()) << row.name;
        row.setup(driver);
        CZeError error = row.command(driver);
        EXPECT_FALSE(error.IsError()) << row.name << ": " << error.AsString();
        // Comparing the whole list also proves that the engine was called exactly once.
        EXPECT_EQ(seen(), std::vector<std::string>{row.line}) << row.name;
    }
    // The common switches can be built without Initialize, and an unknown format leaves just the
    // separating space.
    C7zip zero(m_home.c_str(), static_cast<C7zip::CompressionFormat>(0));
    EXPECT_EQ(zero.GetCommonSwitches(), " ");
}

// Names, passwords and patterns are placed between double quotes on the command line. A quote
// inside one would end it early: A" -x!* would be read as the archive A followed by an exclude
// switch. Such input must fail before the engine is called.
TEST_F(SevenZipDriver, DoubleQuotesAreRefusedWithoutCallingTheEngine)
{
    std::map<std::wstring, std::wstring> map;
    struct Case {
        const char* name;
        // These lambdas capture the map by reference, so std::function is needed here where the
        // table above uses function pointers.
        std::function<CZeError(C7zip&)> command;
    } cases[] = {
        {"archive", [&](C7zip& z) { return z.AddFilesToArchive("A\" -x!*", std::vector<std::string>{"F"}, map); }},
        {"file", [&](C7zip& z) { return z.AddFilesToArchive("A", std::vector<std::string>{"F\" \"/etc/passwd"}, map); }},
        {"list file", [&](C7zip& z) { return z.AddFilesToArchive("A", std::string("L\""), map); }},
        {"pair", [&](C7zip& z) {
             return z.AddFilesToArchive("A", std::map<std::wstring, std::wstring>{{L"k", L"v\""}}, map);
         }},
        {"output folder", [&](C7zip& z) { return z.ExtractFilesFromArchive("A", "E\" -x!*"); }},
        {"delete name", [&](C7zip& z) { return z.DeleteFilesFromArchive("A", {"a\"b"}); }},
        {"listed archive", [&](C7zip& z) {
             std::vector<C7zMetaData> entries;
             return z.ListFilesInArchive("A\"", entries);
         }},
        {"password", [&](C7zip& z) {
             // The password is a plain member, so it is checked when a command is built and the
             // error comes from the extraction.
             z.m_password = "p\" -x!*";
             return z.ExtractFilesFromArchive("A", "E");
         }},
        {"exclude pattern", [&](C7zip& z) {
             // An exclude pattern likewise shows its error in the next command and not when it is
             // added.
             z.AddExcludeList("*\" \"/etc", false, false);
             return z.ExtractFilesFromArchive("A", "E");
         }},
    };
    for (auto& row : cases) {
        C7zip driver(m_home.c_str(), C7zip::BZip2);
        ASSERT_FALSE(driver.Initialize().IsError());
        CZeError error = row.command(driver);
        EXPECT_EQ(error.GetErrorCode(), kWin32_774) << row.name << ": " << error.AsString();
        // Other refusals share the same error code, so the text is what shows that the quote was
        // the reason.
        EXPECT_NE(error.AsString().find("double quote"), std::string::npos) << row.name << ": " << error.AsString();
        EXPECT_TRUE(seen().empty()) << row.name;
    }
}

TEST_F(SevenZipDriver, RefusalsBeforeInitializeAndOfEmptyInput)
{
    std::map<std::wstring, std::wstring> map;
    std::vector<C7zMetaData> entries;
    // One driver serves both tables: it stays uninitialized for the first and is initialized
    // before the second, so the two reasons for refusal cannot mix.
    C7zip driver(m_home.c_str(), C7zip::BZip2);
    struct Case {
        std::function<CZeError()> command;
        // Part of the expected message. Running a raw command line reports the same words as
        // deleting, and listing the same words as extracting.
        const char* text;
    } before[] = {
        {[&] { return driver.RunCommandLine("t A"); }, "7zip is not initialized to delete files from archive"},
        {[&] { return driver.DeleteFilesFromArchive("A", {"F"}); }, "7zip is not initialized to delete files from archive"},
        {[&] { return driver.AddFilesToArchive("A", std::vector<std::string>{"F"}, map); },
         "7zip is not initialized to add files to archive"},
        {[&] { return driver.AddFilesToArchive("A", std::string("L"), map); },
         "7zip is not initialized to add files to archive"},
        {[&] { return driver.AddFilesToArchive("A", std::map<std::wstring, std::wstring>{{L"k", L"v"}}, map); },
         "7zip is not initialized to add files to archive"},
        {[&] { return driver.ExtractFilesFromArchive("A", "E"); },
         "7zip is not initialized to extract file(s) from archive"},
        {[&] { return driver.ExtractFilesWithFullPathsFromArchive("A", "E"); },
         "7zip is not initialized to extract file(s) from archive"},
        {[&] { return driver.ListFilesInArchive("A", entries); },
         "7zip is not initialized to extract file(s) from archive"},
    };
    for (auto& row : before) {
        CZeError error = row.command();
        EXPECT_EQ(error.GetErrorCode(), kWin32_774) << row.text;
        EXPECT_NE(error.AsString().find(row.text), std::string::npos) << error.AsString();
    }
    ASSERT_FALSE(driver.Initialize().IsError());
    // Empty input is refused even when the driver is ready. The explicit vector, string and map
    // types select the three overloads for adding files.
    struct Case empties[] = {
        {[&] { return driver.DeleteFilesFromArchive("A", {}); }, "File list is empty"},
        {[&] { return driver.AddFilesToArchive("A", std::vector<std::string>{}, map); }, "File paths list is empty"},
        {[&] { return driver.AddFilesToArchive("A", std::string(), map); }, "List file path is empty"},
        {[&] { return driver.AddFilesToArchive("A", std::map<std::wstring, std::wstring>{}, map); },
         "File paths list is empty"},
    };
    for (auto& row : empties) {
        CZeError error = row.command();
        EXPECT_EQ(error.GetErrorCode(), kWin32_774) << row.text;
        EXPECT_NE(error.AsString().find(row.text), std::string::npos) << error.AsString();
    }
    // Read once at the end, so it covers both tables: none of these calls may have reached the
    // engine.
    EXPECT_TRUE(seen().empty());
}

// Drives the recording engine's answers through environment variables. They are changed after
// Initialize and still take effect, so the engine reads them at each command.
TEST_F(SevenZipDriver, EngineStatusAndTexts)
{
    C7zip driver(m_home.c_str(), C7zip::BZip2);
    ASSERT_FALSE(driver.Initialize().IsError());
    // A nonzero engine status makes the command fail, and the status appears in the error text as
    // "Int.2.".
    setenv("YW_7ZREC_STATUS", "2", 1);
    setenv("YW_7ZREC_WTEXT", "wide only", 1);
    CZeError error = driver.ExtractFilesFromArchive("A", "");
    ASSERT_TRUE(error.IsError());
    EXPECT_NE(error.AsString().find("Int.2."), std::string::npos) << error.AsString();
    EXPECT_NE(error.AsString().find("wide only"), std::string::npos) << error.AsString();
    // With both texts set the narrow one is used in place of the wide one, not added to it.
    setenv("YW_7ZREC_TEXT", "narrow wins", 1);
    error = driver.ExtractFilesFromArchive("A", "");
    EXPECT_NE(error.AsString().find("narrow wins"), std::string::npos) << error.AsString();
    EXPECT_EQ(error.AsString().find("wide only"), std::string::npos) << error.AsString();
    // A failure leaves no state: the next command runs normally.
    unsetenv("YW_7ZREC_STATUS");
    // The error texts are still set at this point, so the status alone decides whether a command
    // failed.
    EXPECT_FALSE(driver.ExtractFilesFromArchive("A", "").IsError());

    setenv("YW_7ZREC_LIST", "3", 1);
    // Starts with one entry to show that a listing appends: 1 kept entry and 3 listed ones make 4,
    // so member2 ends up at index 3.
    std::vector<C7zMetaData> entries(1);
    entries[0].m_name = "kept";
    ASSERT_FALSE(driver.ListFilesInArchive("A", entries).IsError());
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].m_name, "kept");
    EXPECT_EQ(entries[3].m_name, "member2");
    EXPECT_EQ(entries[3].m_size, 12u);
    EXPECT_EQ(entries[3].m_packedSize, 7u);
    EXPECT_EQ(entries[3].m_modified, "2024-01-31 10:00:00");
    // The engine is still set to list three members, but a failed listing must add none of them:
    // the size stays 4 and does not become 7.
    setenv("YW_7ZREC_STATUS", "1", 1);
    EXPECT_TRUE(driver.ListFilesInArchive("A", entries).IsError());
    EXPECT_EQ(entries.size(), 4u);
}

TEST_F(SevenZipDriver, MissingOrRelativeEngineDirectoryLeavesTheDriverRefusing)
{
    std::map<std::wstring, std::wstring> map;
    const std::string empty = m_dir + "/empty";
    ASSERT_EQ(::mkdir(empty.c_str(), 0755), 0);
    // Three ways to have no usable engine: a folder that exists but is empty, no folder at all,
    // and a relative path.
    for (const char* dir : {empty.c_str(), static_cast<const char*>(nullptr), "home"}) {
        C7zip driver(dir, C7zip::BZip2);
        EXPECT_TRUE(driver.Initialize().IsError()) << (dir ? dir : "null");
        // A failed Initialize leaves an object that can still be called and answers just like one
        // that was never initialized.
        CZeError error = driver.AddFilesToArchive("A", std::vector<std::string>{"F"}, map);
        EXPECT_EQ(error.GetErrorCode(), kWin32_774);
        EXPECT_NE(error.AsString().find("7zip is not initialized to add files to archive"), std::string::npos);
    }
    EXPECT_TRUE(seen().empty());
}

// Through the engine stand-in and the system's 7zz; archives read back with bzip2 and 7zz.
TEST_F(SevenZipDriver, RealEngineWritesBzip2ThatOtherReadersOpen)
{
    // Replaces the recorder installed by SetUp, and must do so before the driver is initialized.
    installRealEngine();
    const std::string data = hktest::randomBytes(300000, 7);
    // The file name begins with a dash and contains a space, so the test fails if it is taken for
    // a switch or split in two.
    const std::string source = m_dir + "/-data file.log";
    hktest::writeFile(source, data);
    const std::string archive = m_dir + "/-data file.log.bz2";
    C7zip driver(m_home.c_str(), C7zip::BZip2);
    ASSERT_FALSE(driver.Initialize().IsError());
    std::map<std::wstring, std::wstring> map;
    CZeError error = driver.AddFilesToArchive(archive, std::vector<std::string>{source}, map);
    ASSERT_FALSE(error.IsError()) << error.AsString();
    std::string back;
    ASSERT_TRUE(hktest::bunzip(archive, back));
    // Compared inside EXPECT_TRUE so that a mismatch does not print 300000 random bytes.
    EXPECT_TRUE(back == data);
    // The t command has 7zz test the archive as well, so two readers other than the driver must
    // accept it.
    EXPECT_EQ(hktest::run({"/usr/bin/7zz", "t", archive}), 0);

    std::vector<C7zMetaData> entries;
    ASSERT_FALSE(driver.ListFilesInArchive(archive, entries).IsError());
    ASSERT_EQ(entries.size(), 1u);
    // The bzip2 format stores no member name, so the name listed is that of the archive without
    // its .bz2.
    EXPECT_EQ(entries[0].m_name, "-data file.log");

    const std::string out = m_dir + "/out dir";
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    error = driver.ExtractFilesFromArchive(archive, out);
    ASSERT_FALSE(error.IsError()) << error.AsString();
    EXPECT_TRUE(hktest::readBytes(out + "/-data file.log") == data);

    // 7zz's own failure comes back with its status and error output.
    error = driver.ExtractFilesFromArchive(m_dir + "/missing.bz2", out);
    ASSERT_TRUE(error.IsError());
    EXPECT_NE(error.AsString().find("7zz exit"), std::string::npos) << error.AsString();
    // The pair form has no 7zz equivalent.
    error = driver.AddFilesToArchive(archive, std::map<std::wstring, std::wstring>{{L"a", L"b"}}, map);
    // The driver itself accepts pairs, as the command line table shows. The refusal therefore
    // comes from the engine, as status 2.
    EXPECT_NE(error.AsString().find("Int.2."), std::string::npos) << error.AsString();
}

// The engine never waits for ever: a FIFO without a writer is killed at the wait bound, and a
// run fails cleanly. Names are read as 7-Zip reads them: an archive name without an extension
// gets the format's, and an existing file at the archive's name is opened as an archive.
TEST_F(SevenZipDriver, RealEngineIsBoundedAndReadsNamesAs7ZipDoes)
{
    installRealEngine();
    C7zip driver(m_home.c_str(), C7zip::BZip2);
    ASSERT_FALSE(driver.Initialize().IsError());
    std::map<std::wstring, std::wstring> map;
    const std::string fifo = m_dir + "/fifo.log";
    // Opening a FIFO for reading blocks until someone opens it for writing, so 7zz hangs on it
    // reliably.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Cuts the wait to one second to keep the test short. It is unset right after the call, so the
    // real compressions below get their normal time.
    setenv("YW_7Z_WAIT_SECONDS", "1", 1);
    CZeError error = driver.AddFilesToArchive(m_dir + "/fifo.log.bz2", std::vector<std::string>{fifo}, map);
    unsetenv("YW_7Z_WAIT_SECONDS");
    ASSERT_TRUE(error.IsError());
    EXPECT_NE(error.AsString().find("did not finish within 1 seconds and was stopped"), std::string::npos)
        << error.AsString();

    const std::string data = hktest::randomBytes(200000, 11);
    const std::string source = m_dir + "/plain.log";
    hktest::writeFile(source, data);
    error = driver.AddFilesToArchive(m_dir + "/noext", std::vector<std::string>{source}, map);
    ASSERT_FALSE(error.IsError()) << error.AsString();
    // The archive was written as noext.bz2, so code that later looks for the name it passed in
    // would not find the file.
    EXPECT_FALSE(hktest::exists(m_dir + "/noext"));
    std::string back;
    ASSERT_TRUE(hktest::bunzip(m_dir + "/noext.bz2", back));
    EXPECT_TRUE(back == data);

    // An empty file made ahead at the archive's name is no archive to update.
    const int made = ::open((m_dir + "/made.bz2").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(made, 0);
    ::close(made);
    // A caller that creates the archive file first to reserve its name would make its own add
    // fail, since 7-Zip opens the empty file as an archive to update.
    error = driver.AddFilesToArchive(m_dir + "/made.bz2", std::vector<std::string>{source}, map);
    EXPECT_TRUE(error.IsError());
    // The failed add leaves the existing file as it was, still empty.
    EXPECT_EQ(hktest::readBytes(m_dir + "/made.bz2"), "");
}

TEST_F(SevenZipDriver, RealEngineHandsThePasswordOnStandardInput)
{
    installRealEngine();
    const std::string source = m_dir + "/secret.txt";
    hktest::writeFile(source, "secret bytes\n");
    const std::string archive = m_dir + "/s.7z";
    // The 7z format is used because bzip2 has no encryption.
    C7zip driver(m_home.c_str(), C7zip::SevenZip);
    ASSERT_FALSE(driver.Initialize().IsError());
    driver.m_password = "pass word";
    std::map<std::wstring, std::wstring> map;
    CZeError error = driver.AddFilesToArchive(archive, std::vector<std::string>{source}, map);
    ASSERT_FALSE(error.IsError()) << error.AsString();
    // The password contains a space, so this fails if the engine cuts it short or splits it on the
    // way to 7zz.
    EXPECT_EQ(hktest::run({"/usr/bin/7zz", "t", "-ppass word", archive}), 0);
    // An archive without encryption would pass the check above with any password, so a wrong one
    // has to fail.
    EXPECT_NE(hktest::run({"/usr/bin/7zz", "t", "-pwrong", archive}), 0);
}
