#pragma once
// Small text pieces shared by the error item classes.
#include <string>

namespace FXErrorItemText {

// Spaces and tabs removed at both ends.
std::string Trim(const std::string& text);
// first, ", " only when both are non-empty, second.
std::string Joined(const std::string& first, const std::string& second);
// The system's text for an errno value; empty when it gives none.
std::string ErrNoText(int value);

} // namespace FXErrorItemText
