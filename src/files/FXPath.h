#pragma once
#include <string>

// Path functions of the newer layer's file interface. Paths are UTF-8 with "/" separators.
class FXPath {
public:
    // stat of the path, links followed, succeeds: a dangling link does not exist.
    static bool DoesPathExist(const std::string& path);
};
