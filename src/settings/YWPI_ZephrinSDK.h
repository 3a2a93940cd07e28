#pragma once
#include "settings/YWPI_PlatformBase.h"

class EvDebug;

// The role object of the SDK role (128); it has no settings of its own.
class YWPI_ZephrinSDK : public YWPI_PlatformBase {
public:
    YWPI_ZephrinSDK();
    explicit YWPI_ZephrinSDK(EvDebug* debug);
    ~YWPI_ZephrinSDK();
};
