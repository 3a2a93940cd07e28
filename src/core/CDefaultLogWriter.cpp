/*
 * Builds log writers that own a CZeLogger and open it through Initialize. The constructors differ
 * in who picks the directory and the last two flags, and only the one taking an application name
 * alone reports a failure. The destructor deletes the logger.
 */
#include "core/CDefaultLogWriter.h"

#include <cstdio>

namespace {
const char kDefaultDirectory[] = "/tmp";
}

CDefaultLogWriter::CDefaultLogWriter(const char* appName)
{
    m_pLogger = new CZeLogger();
    if (m_pLogger->IsInitialized())
        return;
    const std::string name = appName != nullptr ? appName : "";
    CZeError error = m_pLogger->Initialize(name, kDefaultDirectory, 1, true, true);
    if (error.IsError()) {
        // Goes to the installed writer, not to this half-built one; a null writer would drop it,
        // so the details are also printed on stderr.
        GetLogWriter()->LogMessage(-1, "CDefaultLogWriter::CDefaultLogWriter(const char*)", 50, 0, nullptr,
                                   "Initialize failed, error=%s", error.AsString().c_str());
        const std::string text = "Error=" + error.AsString() + ", AppName=" + name + ", Path=" + kDefaultDirectory;
        fprintf(stderr, "%s\n", text.c_str());
    }
}

CDefaultLogWriter::CDefaultLogWriter(const std::string& directory, const std::string& appName)
{
    m_pLogger = new CZeLogger();
    if (!m_pLogger->IsInitialized())
        m_pLogger->Initialize(appName, directory.empty() ? kDefaultDirectory : directory, 1, true, true);
}

CDefaultLogWriter::CDefaultLogWriter(const std::string& directory, const std::string& appName, bool fixedColumns,
                                     bool keepOpen)
{
    m_pLogger = new CZeLogger();
    if (!m_pLogger->IsInitialized())
        m_pLogger->Initialize(appName, directory.empty() ? kDefaultDirectory : directory, 1, fixedColumns, keepOpen);
}

CDefaultLogWriter::~CDefaultLogWriter()
{
    delete m_pLogger;
    m_pLogger = nullptr;
}
