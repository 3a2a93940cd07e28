/*
 * Both constructors fix the role number at 128 and leave the rest to YWPI_PlatformBase.
 */
#include "settings/YWPI_ZephrinSDK.h"

YWPI_ZephrinSDK::YWPI_ZephrinSDK() : YWPI_PlatformBase(128ul) {}

YWPI_ZephrinSDK::YWPI_ZephrinSDK(EvDebug* debug) : YWPI_PlatformBase(128ul, debug) {}

YWPI_ZephrinSDK::~YWPI_ZephrinSDK() = default;
