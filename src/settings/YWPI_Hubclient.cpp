/*
 * Reads a named client's job-results directory, with its account and password, and one name-check
 * text by handing constant descriptions to the shared settings reader. The pointer-returning
 * getters keep their text in members, so a result must be copied before the object goes away. The
 * call that fetches all three texts works on locals and touches the caller's buffers only at the
 * very end.
 */
#include "settings/YWPI_Hubclient.h"

#include <cstring>

namespace {
typedef YWPI_Setting S;
const long long kDoesNotFit = 0xFFFFFFFFll;

constexpr S kNameCheck = S::text("Plynth", "sSQLPLYNAMECHECK").copying(S::CopyCode);
constexpr S kJobResults =
    S::directory("Machines\\%s", "dJOBRESULTSDIR").cached(S::EveryCall).copying(S::CopyCodeAndText).roleGated(0);
constexpr S kJobResultsUser = S::text("Machines\\%s", "dJOBRESULTSDIR_Username").cached(S::EveryCall);

// Zeroes the text that held a protected password before it is released.
struct WipedText {
    std::string text;
    ~WipedText()
    {
        // A plain memset on memory about to be freed may be dropped by the compiler;
        // explicit_bzero is not.
        if (!text.empty())
            explicit_bzero(&text[0], text.size());
    }
};
} // namespace

YWPI_Hubclient::YWPI_Hubclient() : YWPI_PlatformBase(4ul)
{
    clear();
}

YWPI_Hubclient::YWPI_Hubclient(EvDebug* debug) : YWPI_PlatformBase(4ul, debug)
{
    clear();
}

YWPI_Hubclient::~YWPI_Hubclient()
{
    explicit_bzero(m_szSQLPlyNameCheck, sizeof(m_szSQLPlyNameCheck));
}

void YWPI_Hubclient::clear()
{
    m_sJobResultsDirectory.clear();
    // The array has no initializer, so this NUL makes it a valid empty string before the first
    // read.
    m_szSQLPlyNameCheck[0] = '\0';
    m_llErrorCode = 0;
}

const char* YWPI_Hubclient::getSQLPlyNameCheck()
{
    return settings().buffer(kNameCheck, m_szSQLPlyNameCheck, sizeof(m_szSQLPlyNameCheck));
}

const char* YWPI_Hubclient::getJobResultsDirectory(const char* client)
{
    return settings().text(kJobResults, m_sJobResultsDirectory, false, {client, nullptr});
}

void YWPI_Hubclient::getJobResultsDirectory(const char* client, char* buffer, unsigned long size)
{
    YWPI_SettingsReader::copyToBuffer(getJobResultsDirectory(client), buffer, size);
}

bool YWPI_Hubclient::getJobResultsDirectory(const char* client, char* directory, char* user, char* password,
                                            unsigned long size)
{
    std::string dir;
    if (settings().text(kJobResults, dir, false, {client, nullptr}) == nullptr)
        return false;
    std::string account;
    // Only a missing directory fails the call; a missing user or password is handed out as an
    // empty string.
    if (settings().text(kJobResultsUser, account, false, {client, nullptr}) == nullptr)
        account.clear();
    WipedText stored;
    if (!m_pReader->getPasswordAsV3(("Machines\\" + std::string(client)).c_str(), "dJOBRESULTSDIR_Password",
                                    stored.text))
        stored.text.clear();
    // size is the capacity of each buffer, NUL included: with 256, a text of 255 characters fits
    // and one of 256 does not.
    if (directory == nullptr || user == nullptr || password == nullptr || dir.size() >= size ||
        account.size() >= size || stored.text.size() >= size) {
        m_llErrorCode = kDoesNotFit;
        m_sErrorText = "Jobresults directory, username or password does not fit into the amount of memory allocated";
        return false;
    }
    memcpy(directory, dir.c_str(), dir.size() + 1);
    memcpy(user, account.c_str(), account.size() + 1);
    memcpy(password, stored.text.c_str(), stored.text.size() + 1);
    return true;
}

const char* YWPI_Hubclient::getConfigDirectory()
{
    return getConfigDirectoryBase();
}
