// Logging-service modes against the stand-in service library. Each case runs in a child
// process: a loaded service and a found entry stay for the life of a process.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdarg>
#include <string>

#include "logger/LoggerFixture.h"

namespace {

using logtest::LoggerTest;
using logtest::ReadFile;

const std::string kStandInDir = YW_LOGGINGSERVICE_DIR;
const std::string kStandIn = kStandInDir + "/libywloggingservice.so";

std::string g_libraryDirectory;
std::string LibraryDirectory()
{
    return g_libraryDirectory;
}

// Which logger object finally wrote each line: ours (direct) or the service's own.
std::vector<const CZeLogger*> g_writers;
bool SeeWriter(CZeLogger* logger, int, const char*)
{
    g_writers.push_back(logger);
    return false; // the line still goes to the file
}

void Line(CZeLogger& logger, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Line(CZeLogger& logger, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logger.LogMessageV(1, 0x1a2bL, "CZeError A::Write(int)", 12, 7, "second", format, args);
    va_end(args);
}

void SetRefuse(bool refuse)
{
    void* handle = dlopen(kStandIn.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return;
    if (void* address = dlsym(handle, "LoggingServiceStandIn_SetRefuse"))
        reinterpret_cast<void (*)(bool)>(address)(refuse);
    dlclose(handle);
}

bool StandInLoaded()
{
    void* handle = dlopen(kStandIn.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose(handle);
    return handle != nullptr;
}

// Counts the lines written by the given logger and forgets the rest.
size_t WrittenBy(const CZeLogger* logger)
{
    size_t n = 0;
    for (const CZeLogger* writer : g_writers)
        n += writer == logger ? 1 : 0;
    return n;
}

TEST_F(LoggerTest, ServiceModeWritesWhatDirectModeWrites)
{
    logtest::TempDir direct;
    logtest::TempDir service;
    const int rc = logtest::RunInChild([&] {
        g_libraryDirectory = kStandInDir;
        CZeLogger::SetServiceLibraryDirectoryHook(&LibraryDirectory);
        CZeLogger::SetLogMessageHook(&SeeWriter);
        CZeLogger viaService;
        CZeLogger viaFile;
        if (viaService.Initialize("App", service.path(), 2, true, false).IsError() ||
            viaFile.Initialize("App", direct.path(), 2, true, false).IsError())
            return 2;
        modeOfLogging mode = LOGGING_MODE_SERVICE_SAME_PROCESS;
        viaService.SetLoggingMode(mode);
        for (int i = 0; i < 5; ++i) {
            Line(viaService, "line %d", i);
            Line(viaFile, "line %d", i);
        }
        if (!StandInLoaded())
            return 3;
        if (WrittenBy(&viaService) != 0 || WrittenBy(&viaFile) != 5 || g_writers.size() != 10)
            return 4; // the service's own writer took the service-mode lines

        // Refused lines go to the file by the logger's own hand.
        g_writers.clear();
        SetRefuse(true);
        Line(viaService, "refused %d", 1);
        Line(viaFile, "refused %d", 1);
        if (WrittenBy(&viaService) != 1)
            return 5;
        SetRefuse(false);

        // Mode 2 uses the entry found first.
        g_writers.clear();
        mode = LOGGING_MODE_SERVICE;
        viaService.SetLoggingMode(mode);
        Line(viaService, "mode %d", 2);
        Line(viaFile, "mode %d", 2);
        if (WrittenBy(&viaService) != 0 || g_writers.size() != 2)
            return 6;
        return 0;
    });
    ASSERT_EQ(rc, 0);
    const std::string expected = ReadFile(direct / "App.log");
    EXPECT_NE(expected.find("12345 1a2b 12/15 14:00:01 7   A::Write(12) - second line 0\n"), std::string::npos)
        << expected;
    EXPECT_EQ(ReadFile(service / "App.log"), expected);
}

TEST_F(LoggerTest, MissingServiceFallsBackToTheFile)
{
    logtest::TempDir libraries;
    const int rc = logtest::RunInChild([&] {
        CZeLogger::SetLogMessageHook(&SeeWriter);
        CZeLogger logger;
        if (logger.Initialize("App", m_dir.path(), 2, false, false).IsError())
            return 2;
        modeOfLogging mode = LOGGING_MODE_SERVICE;
        logger.SetLoggingMode(mode);

        // No library directory known: nothing is loaded by a bare name.
        Line(logger, "no directory");
        if (WrittenBy(&logger) != 1 || StandInLoaded())
            return 3;

        // A directory without the library: the failed lookup is remembered, not repeated per line.
        g_libraryDirectory = libraries.path();
        CZeLogger::SetServiceLibraryDirectoryHook(&LibraryDirectory);
        Line(logger, "missing");
        const std::string name = kStandIn.substr(kStandIn.rfind('/') + 1);
        if (!testfiles::CopyFile(kStandIn, libraries.path() + "/" + name))
            return 4;
        Line(logger, "still missing");
        if (WrittenBy(&logger) != 3 || StandInLoaded())
            return 5;

        // The product's directory changes: the library is looked up there.
        g_libraryDirectory = kStandInDir;
        Line(logger, "served");
        if (WrittenBy(&logger) != 3 || !StandInLoaded())
            return 6;
        return 0;
    });
    ASSERT_EQ(rc, 0);
    const std::string content = ReadFile(m_dir / "App.log");
    for (const char* text : {"no directory", "missing", "still missing", "served"})
        EXPECT_NE(content.find(std::string(text) + "\n"), std::string::npos) << text;
}

TEST_F(LoggerTest, ServiceCleanUpEntry)
{
    const int rc = logtest::RunInChild([&] {
        void* handle = dlopen(kStandIn.c_str(), RTLD_NOW);
        if (handle == nullptr)
            return 2;
        auto cleanup = reinterpret_cast<int (*)()>(dlsym(handle, "cleanupThreadPoolForProcess"));
        auto take = reinterpret_cast<CZeLogger::ServiceEntry>(dlsym(handle, "LogMessageAsync"));
        if (cleanup == nullptr || take == nullptr)
            return 3;
        if (cleanup() != 0)
            return 4; // nothing to clean yet
        if (!take("App", m_dir.path() + "/", 2, false, true, "a line"))
            return 5;
        if (cleanup() == 0)
            return 6;
        return 0;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_NE(ReadFile(m_dir / "App.log").find("\na line\n"), std::string::npos);
}

} // namespace
