#pragma once
// Logging helpers shared by the message classes (not exported as an interface of its own).
#include "core/CLogWriterInterface.h"

// A check that only logs: when the condition is false, one error line with the check's text.
#define CL_MSG_CHECK(condition, text)                                                                  \
    do {                                                                                                \
        if (!(condition))                                                                               \
            g_ptrLogWriter->LogMessage(-1, __PRETTY_FUNCTION__, __LINE__, 0ULL, nullptr, "%s", (text)); \
    } while (0)

// A verbose line: written only when the writer's debug mask has `maskBit` and its level reaches
// `level`; both are asked before the line is built.
#define CL_MSG_LOG_MASKED(maskBit, level, ...)                                                         \
    do {                                                                                                \
        if ((g_ptrLogWriter->GetDebugMask() & (maskBit)) != 0 && g_ptrLogWriter->GetDebugLevel() >= (level)) \
            g_ptrLogWriter->LogMessage((level), __PRETTY_FUNCTION__, __LINE__, 0ULL, nullptr, __VA_ARGS__); \
    } while (0)

// An error line, always written.
#define CL_MSG_LOG_ERROR(...) g_ptrLogWriter->LogMessage(-1, __PRETTY_FUNCTION__, __LINE__, 0ULL, nullptr, __VA_ARGS__)
