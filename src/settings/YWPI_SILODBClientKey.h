#pragma once
#include <string>

#include "settings/YWPI_PlatformBase.h"

// The silo-database switch of a client (Machines\<client>\SILODBDebugKeys, value
// EnableSilodbServerAPI). Results are 0 or -1; a client name that is not one plain key
// component fails every operation with error code -1.
class YWPI_SILODBClientKey : public YWPI_PlatformBase {
public:
    explicit YWPI_SILODBClientKey(std::string client);
    ~YWPI_SILODBClientKey();

    std::string getRootKey() const;
    int createKey();
    int deleteKey();
    int enableServerAPI();
    int disableServerAPI();
    // The number stored (1, 0 or anything else); -1 when it cannot be read.
    long isServerAPIEnabled();

private:
    bool refused();

    std::string m_sClientName;
};
