/*
 * Builds a YwFwError from a CZeError or a firewall code, leaving it empty when the CZeError is no
 * failure.
 */
#include "firewall/YwFwError.h"

#include "core/CZeError.h"

YwFwError::YwFwError(const std::string& text, const CZeError& error) : code(0)
{
    if (!error.IsError())
        return;
    code = static_cast<int32_t>(error.GetErrorCode());
    this->text = text + ": " + error.AsString();
}

YwFwError::YwFwError(const std::string& text, YWFW_ERRNO fwErrno) : code(ywfw2system(fwErrno)), text(text) {}
