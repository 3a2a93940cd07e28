#pragma once
#include <string>

#include "settings/YWPI_PlatformBase.h"

class EvDebug;

// Settings of the client role (role 4): the per-client job-results directory with its account,
// and the name check of the database agents.
class YWPI_Hubclient : public YWPI_PlatformBase {
public:
    YWPI_Hubclient();
    explicit YWPI_Hubclient(EvDebug* debug);
    ~YWPI_Hubclient();

    const char* getSQLPlyNameCheck();
    // Read on every call into one text of the object: an earlier result changes with the next.
    const char* getJobResultsDirectory(const char* client);
    void getJobResultsDirectory(const char* client, char* buffer, unsigned long size);
    // The directory, its user and its password (stored form 3); all three copied only when each
    // is shorter than size, else error code 0xFFFFFFFF and nothing copied.
    bool getJobResultsDirectory(const char* client, char* directory, char* user, char* password, unsigned long size);
    const char* getConfigDirectory();

private:
    void clear();

    std::string m_sJobResultsDirectory;
    char m_szSQLPlyNameCheck[256];
};
