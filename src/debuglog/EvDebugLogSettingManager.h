#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/CTimeStamp.h"
#include "debuglog/EvDebug.h"

class YWPlatformInfo;

// One kind of temporary per-module setting and its expiry value.
struct SettingToRevise {
    SettingToRevise(const std::string& suffix, const std::string& untilSuffix, int lifetime)
        : m_settingSuffix(suffix), m_untilSuffix(untilSuffix), m_lifetime(lifetime)
    {
    }
    std::string m_settingSuffix;
    std::string m_untilSuffix;
    int32_t m_lifetime;
};

// The four temporary settings, in revision order.
extern const std::vector<SettingToRevise> _SETTING_TO_REVISE;

// Expires hand-raised debug settings, and turns the registry's retention values into the
// limits of one log's pruning. One manager per pass.
class EvDebugLogSettingManager {
public:
    EvDebugLogSettingManager();
    virtual ~EvDebugLogSettingManager();

    void ReviseEventManagerDebugSetting();
    void ReviseEventManagerDebugSettingByModule(const char* module);
    void ReviseModuleDebugSettingPair(const std::string& setting, const std::string& until, int lifetime);
    std::string GetModuleNameInDebugSettingString(const std::string& valueName);
    void AddModuleDebugUntilSetting(const char* section, const char* name, int lifetime);
    void DeleteModuleDebugUntilSetting(const char* section, const char* name);
    void ReviseFirewallDebugSetting();

    // Hard prune time, prune time (empty: none) and versions to keep of log `logName`.
    static bool GetDebugLogRetentionAndMaxVersionInfoForPruning(const char* logName, CTimeStamp& hardPruneTime,
                                                                CTimeStamp& pruneTime, unsigned int& versionsToKeep);

private:
    EvDebugLogSettingManager(const EvDebugLogSettingManager&) = delete;
    EvDebugLogSettingManager& operator=(const EvDebugLogSettingManager&) = delete;

    std::shared_ptr<YWPlatformInfo> m_info;
    EvDebug m_debug;
};
