#pragma once

#include "registry/YWPlatformInfo.h"
#include "settings/YWPI_SettingsReader.h"

// The port numbers that running services record in section "Runtime", one value per port.
class YWPI_Runtime : public YWPlatformInfo, public YWPI_SettingsState {
public:
    YWPI_Runtime();
    ~YWPI_Runtime();

    // 0 when missing.
    int getPortNumber(const char* value);
    bool setPortNumber(const char* value, int port);
    // True when removed or already missing; false when "Runtime" itself is missing.
    bool delPortNumber(const char* value);
};
