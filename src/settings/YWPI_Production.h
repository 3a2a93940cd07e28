#pragma once
#include <string>

#include "core/CZeError.h"
#include "debuglog/EvDebug.h"
#include "settings/YWPI_PlatformBase.h"

// Production data folders: components register a folder under the production data folder with
// the clean-up library that owns it (values <name>_DLL and <name>_API of "ProductionData"), and
// one clean-up calls each library's entry point and removes the folders it emptied. Folder names
// must be one plain path component. Every operation reads the registry afresh.
class YWPI_Production : public YWPI_PlatformBase {
public:
    YWPI_Production();
    explicit YWPI_Production(EvDebug* debug);
    ~YWPI_Production();

    // sPRODUCTIONDATADIR of "Plynth", else the Orvanta directory + "ProductionData"; empty
    // when neither is known.
    std::string GetProductionDataFolder();
    // The registered folder's path, or empty on any failure (what it made is taken back).
    std::string RegisterProductionDataMount(const std::string& name, const std::string& library,
                                            const std::string& entryPoint);
    std::string IsProductionMountRegistered(const std::string& name);
    // Success, or the last failure met.
    CZeError CleanupProductionMounts();

private:
    EvDebug m_debug;
};
