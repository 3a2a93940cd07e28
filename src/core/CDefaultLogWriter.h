#pragma once
#include <string>

#include "core/CZeLoggerWrapper.h"

// The writer a host installs into g_ptrLogWriter to get the newer layer's lines into a log
// file of its own; it owns its log-file writer. Debug level 1 unless said otherwise.
class CDefaultLogWriter : public CZeLoggerWrapper {
public:
    // Logs to "/tmp"; reports a failed initialisation.
    explicit CDefaultLogWriter(const char* appName);
    // An empty directory means "/tmp"; a failed initialisation leaves a writer that writes nothing.
    CDefaultLogWriter(const std::string& directory, const std::string& appName);
    CDefaultLogWriter(const std::string& directory, const std::string& appName, bool fixedColumns, bool keepOpen);
    ~CDefaultLogWriter() override;

    CDefaultLogWriter(const CDefaultLogWriter&) = delete;
    CDefaultLogWriter& operator=(const CDefaultLogWriter&) = delete;
};
