#pragma once
#include <string>
#include <utility>

// Finds a key in a list of key/value text pairs without regard to case.
class COBSearchUtil {
public:
    explicit COBSearchUtil(const std::string& key) : key(key) {}

    bool operator()(const std::pair<std::string, std::string>& pair) const;

private:
    std::string key;
};
