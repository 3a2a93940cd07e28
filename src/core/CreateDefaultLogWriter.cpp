/*
 * Builds a CDefaultLogWriter from the given arguments and returns it as a shared pointer to its
 * interface, so callers need not know the concrete class.
 */
#include "core/CreateDefaultLogWriter.h"

#include "core/CDefaultLogWriter.h"

boost::shared_ptr<CLogWriterInterface> CreateDefaultLogWriter(const char* appName)
{
    // The shared_ptr is built from a CDefaultLogWriter pointer and remembers that type for the
    // final delete.
    return boost::shared_ptr<CLogWriterInterface>(new CDefaultLogWriter(appName));
}

boost::shared_ptr<CLogWriterInterface> CreateDefaultLogWriter(const std::string& directory,
                                                              const std::string& appName)
{
    return boost::shared_ptr<CLogWriterInterface>(new CDefaultLogWriter(directory, appName));
}

boost::shared_ptr<CLogWriterInterface> CreateDefaultLogWriter(const std::string& directory,
                                                              const std::string& appName, bool fixedColumns,
                                                              bool keepOpen)
{
    return boost::shared_ptr<CLogWriterInterface>(new CDefaultLogWriter(directory, appName, fixedColumns, keepOpen));
}
