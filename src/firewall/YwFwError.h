#pragma once
#include <cstdint>
#include <string>

#include "ywfw.h"

class CZeError;

// The error of the firewall client: thrown by value, or returned (code 0 and an empty text mean
// success). Code -1 marks protocol, time-out and argument errors; a system failure carries its
// errno.
class YwFwError {
public:
    YwFwError() : code(0) {}
    // Success when `error` is not a failure; else its code and "text: <error's log text>".
    YwFwError(const std::string& text, const CZeError& error);
    // The errno that `fwErrno` stands for (-1 when none) and the text unchanged.
    YwFwError(const std::string& text, YWFW_ERRNO fwErrno);
    YwFwError(int32_t code, const std::string& text) : code(code), text(text) {}
    ~YwFwError() {}

    int32_t code;
    std::string text;
};
