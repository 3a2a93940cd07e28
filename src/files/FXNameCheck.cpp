#include "files/FXNameCheck.h"

#include <cstring>

#include "core/NameMarkingCore.h"

const char* FXNameCheck::NativeComponent(const std::string& component, std::string* native)
{
    if (component.find('\0') != std::string::npos)
        return "holds a NUL";
    // The conversion behind every file-name call; a name that does not convert reaches the
    // system as its bytes unchanged, and is judged on those.
    std::string bytes, error;
    name_marking::utfToNative(component.c_str(), bytes, error);
    const char* why = nullptr;
    if (bytes.empty())
        why = "holds a component that converts to nothing";
    else if (bytes == "..")
        why = "holds a component that converts to \"..\"";
    else if (bytes.find('/') != std::string::npos)
        why = "holds a component that converts to a name with \"/\"";
    else if (std::strlen(bytes.c_str()) != bytes.size())
        why = "holds a component that converts to a name with a NUL";
    if (native != nullptr)
        native->swap(bytes);
    return why;
}

bool FXNameCheck::IsPlainName(const std::string& name)
{
    std::string native;
    return name.find('/') == std::string::npos && name != "." && name != ".." &&
           NativeComponent(name, &native) == nullptr && native != ".";
}
