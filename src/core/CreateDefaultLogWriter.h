#pragma once
#include <string>

#include <boost/shared_ptr.hpp>

#include "core/CLogWriterInterface.h"

// A new default log writer (CDefaultLogWriter) with the same arguments; installing it into
// g_ptrLogWriter is the caller's business.
boost::shared_ptr<CLogWriterInterface> CreateDefaultLogWriter(const char* appName);
boost::shared_ptr<CLogWriterInterface> CreateDefaultLogWriter(const std::string& directory,
                                                              const std::string& appName);
boost::shared_ptr<CLogWriterInterface> CreateDefaultLogWriter(const std::string& directory,
                                                              const std::string& appName, bool fixedColumns,
                                                              bool keepOpen);
