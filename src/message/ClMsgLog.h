#pragma once
// Logging helpers shared by the message classes (not exported as an interface of its own).
#include "core/CLogWriterInterface.h"

// A check that only logs: when the condition is false, one error line with the check's text.
#define CL_MSG_CHECK(condition, text)                                                                  \
    do {                                                                                                \
        if (!(condition))                                                                               \
            GetLogWriter()->LogMessage(-1, __PRETTY_FUNCTION__, __LINE__, 0ULL, nullptr, "%s", (text)); \
    } while (0)

#define CL_MSG_LOG_MASKED(maskBit, level, ...) ZE_LOG_MASKED(maskBit, level, __VA_ARGS__)

// An error line, always written.
#define CL_MSG_LOG_ERROR(...) GetLogWriter()->LogMessage(-1, __PRETTY_FUNCTION__, __LINE__, 0ULL, nullptr, __VA_ARGS__)
