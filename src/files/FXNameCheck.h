#pragma once
// The one check of a name from outside that becomes one component of a path: judged on the
// bytes the system call receives, after the file-name conversion (name marking, locale), as
// a marked run can turn harmless-looking text into "..", or into nothing.
#include <string>

class FXNameCheck {
public:
    // Null when the component may be used below its folder, else why not: its converted bytes
    // are "..", hold "/" or a NUL, or are empty. "." passes (it names the folder itself).
    // `native`, when given, receives the converted bytes, which are what the file-name calls
    // pass to the system for this component.
    static const char* NativeComponent(const std::string& component, std::string* native = nullptr);
    // One plain name of its own: passes NativeComponent, and is "." neither as it is given nor
    // once converted; no "/" in the UTF-8 text either.
    static bool IsPlainName(const std::string& name);
};
