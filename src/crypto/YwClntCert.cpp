// Forwarders of the client-certificate interface into "libYwClntCertImpl.so".
#include "YwClntCert.h"

#include <atomic>
#include <string>

#include "core/FXErrorUtil.h"
#include "debuglog/EvDebug.h"
#include "files/CZeLibrary.h"
#include "settings/YWPI_Base.h"
#include "threads/YwCriticalSection.h"

namespace {

const char kLibraryName[] = "libYwClntCertImpl.so";
const char kLoadTag[] = "YwClntCert::loadLib";

// Guards loading and the resolution of every entry. Function-local so that a forwarder called
// from another static initialiser finds it made.
YwCriticalSection& shimLock()
{
    static YwCriticalSection* s_pLock = new YwCriticalSection;
    return *s_pLock;
}

// Holds the library while a load is tried and after one succeeded; never unloads it.
CZeLibrary*& implLib()
{
    static CZeLibrary* s_pLib = nullptr;
    return s_pLib;
}

std::atomic<bool> s_bLoaded(false);

class ShimLockHolder {
public:
    ShimLockHolder() : m_bHeld(false)
    {
        try {
            m_bHeld = shimLock().enter(true);
        } catch (...) {
            m_bHeld = false;
        }
    }
    ~ShimLockHolder()
    {
        if (m_bHeld) {
            try {
                shimLock().leave();
            } catch (...) {
            }
        }
    }
    bool held() const { return m_bHeld; }

private:
    bool m_bHeld;
};

std::string homeDirectory()
{
    try {
        YWPI_Base base;
        const char* home = base.getHomeDirectory();
        return home != nullptr ? std::string(home) : std::string();
    } catch (...) {
        return std::string();
    }
}

bool tryLoad(CZeLibrary& lib, const std::string& path, const char* failFormat)
{
    CZeError err = lib.Load(path.c_str());
    if (!err.IsError()) {
        EvDebug(nullptr).Debug(kLoadTag, "Successfully loaded %s", path.c_str());
        return true;
    }
    EvDebug(nullptr).Error(kLoadTag, failFormat, path.c_str(), err.AsString().c_str());
    return false;
}

// Called with the shim's lock held.
bool loadLib()
{
    if (s_bLoaded.load(std::memory_order_acquire))
        return true;
    EvDebug debug(nullptr);
    const std::string home = homeDirectory();
    if (home.empty()) {
        debug.Error(kLoadTag, "Couldn't retrieve the name of the Base directory from registry");
    } else if (home[0] != '/') {
        // A relative directory would make the load depend on the working directory.
        debug.Error(kLoadTag, "Base directory '%s' is not an absolute path", home.c_str());
    } else {
        CZeLibrary* lib = new CZeLibrary(false);
        implLib() = lib;
        if (tryLoad(*lib, home + "/" + kLibraryName, "Couldn't load %s. Error [%s]") ||
            tryLoad(*lib, home + "32/" + kLibraryName, "Couldn't load %s. Error [%s]") ||
            tryLoad(*lib, home + "64/" + kLibraryName, "Couldn't load %s. Error[%s]")) {
            s_bLoaded.store(true, std::memory_order_release);
            return true;
        }
        implLib() = nullptr;
        delete lib;
    }
    debug.Error(kLoadTag, "All attempts to load libYwClntCertImpl.so have failed");
    return false;
}

// self is the forwarder: a library that links against this one finds our forwarder under the
// entry's name when it lacks the entry itself, and calling that would recurse without end.
template <typename Fn>
Fn resolveEntry(std::atomic<Fn>& slot, const char* name, Fn self)
{
    Fn entry = slot.load(std::memory_order_acquire);
    if (entry != nullptr)
        return entry;
    ShimLockHolder lock;
    if (!lock.held())
        return nullptr;
    entry = slot.load(std::memory_order_acquire);
    if (entry == nullptr && loadLib()) {
        void* address = nullptr;
        CZeError err = implLib()->GetAddress(name, address);
        if (!err.IsError() && address != nullptr && address != reinterpret_cast<void*>(self)) {
            entry = reinterpret_cast<Fn>(address);
            slot.store(entry, std::memory_order_release);
        } else {
            EvDebug(nullptr).Error(name, "Couldn't find \"%s\" in libYwClntCertImpl.so", name);
        }
    }
    return entry;
}

CZeError missingEntry(const FXCodeLocation& location, const char* name)
{
    return FXErrorUtil::ErrorInt(location, 1, "Couldn't find %s() in libYwClntCertImpl.so", name);
}

} // namespace

#define CCC_LOCATION FXCodeLocation(ZE_SOURCE_FILE_NAME, __PRETTY_FUNCTION__, __LINE__)

// Error kind: the entry's result, or the integer error 1.
#define CCC_FORWARD_ERROR(name, params, args)                                                                \
    static std::atomic<decltype(&name)> name##Ptr(nullptr);                                                 \
    CZeError name params                                                                                     \
    {                                                                                                        \
        if (decltype(&name) entry = resolveEntry(name##Ptr, #name, &name))                                          \
            return entry args;                                                                               \
        return missingEntry(CCC_LOCATION, #name);                                                            \
    }

// Plain kind without result: nothing happens when the entry is missing.
#define CCC_FORWARD_VOID(name, params, args)                                                                 \
    static std::atomic<decltype(&name)> name##Ptr(nullptr);                                                 \
    void name params                                                                                         \
    {                                                                                                        \
        if (decltype(&name) entry = resolveEntry(name##Ptr, #name, &name))                                          \
            entry args;                                                                                      \
    }

// Plain kind with a result: the given value when the entry is missing.
#define CCC_FORWARD_VALUE(type, name, missing, params, args)                                                 \
    static std::atomic<decltype(&name)> name##Ptr(nullptr);                                                 \
    type name params                                                                                         \
    {                                                                                                        \
        if (decltype(&name) entry = resolveEntry(name##Ptr, #name, &name))                                          \
            return entry args;                                                                               \
        return missing;                                                                                      \
    }

CCC_FORWARD_VOID(cccX509_incref, (void* certificate), (certificate))
CCC_FORWARD_VOID(cccX509_decref, (void* certificate), (certificate))
CCC_FORWARD_VOID(cccEVP_PKEY_incref, (void* key), (key))
CCC_FORWARD_VOID(cccEVP_PKEY_decref, (void* key), (key))
CCC_FORWARD_VOID(cccIncCertCnt, (), ())
CCC_FORWARD_VOID(cccDecCertCnt, (), ())
CCC_FORWARD_VOID(cccIncKeyCnt, (), ())
CCC_FORWARD_VOID(cccDecKeyCnt, (), ())
CCC_FORWARD_ERROR(cccRSAEncrypt,
                  (const void* key, const std::vector<unsigned char>& input, std::vector<unsigned char>* output),
                  (key, input, output))
CCC_FORWARD_ERROR(cccRSADecrypt,
                  (const void* key, const std::vector<unsigned char>& input, std::vector<unsigned char>* output),
                  (key, input, output))
CCC_FORWARD_VOID(cccCleanupOpenSSLThreadCtx, (), ())
CCC_FORWARD_ERROR(cccParseCertReq, (const std::string& request, std::string* output), (request, output))
CCC_FORWARD_ERROR(cccParseCert, (const std::string& certificate, std::shared_ptr<CCC_Cert>* output),
                  (certificate, output))
CCC_FORWARD_ERROR(cccParseKey, (const std::string& key, std::shared_ptr<CCC_Key>* output), (key, output))
CCC_FORWARD_ERROR(cccParsePair,
                  (const std::string& certificate, const std::string& key, std::shared_ptr<CCC_Pair>* output),
                  (certificate, key, output))
CCC_FORWARD_ERROR(cccMakeCACert,
                  (const std::string& a, const std::string& b, int c, int d, int e, std::string* certificate,
                   std::string* key),
                  (a, b, c, d, e, certificate, key))
CCC_FORWARD_ERROR(cccMakeCerts90, (std::string* a, std::string* b, std::string* c, std::string* d), (a, b, c, d))
CCC_FORWARD_ERROR(cccMakeBuiltInCerts, (std::string* a, std::string* b, std::string* c, std::string* d),
                  (a, b, c, d))
CCC_FORWARD_ERROR(cccMakeTempCerts,
                  (const std::string& a, const std::string& b, int c, int d, int e, int f, const CCC_CA& ca,
                   std::string* certificate, std::string* key),
                  (a, b, c, d, e, f, ca, certificate, key))
CCC_FORWARD_ERROR(cccMakeCertReq, (const std::string& a, std::string* request, std::string* key, const char* b, int c),
                  (a, request, key, b, c))
CCC_FORWARD_ERROR(cccSignCertReq,
                  (const std::string& request, const std::string& b, int c, int d, int e, const CCC_CA& ca,
                   std::string* certificate),
                  (request, b, c, d, e, ca, certificate))
CCC_FORWARD_ERROR(cccSaveCRL, (const std::string& a, const std::string& b), (a, b))
CCC_FORWARD_ERROR(cccLoadCRL, (const std::string& a, std::string* crl), (a, crl))
CCC_FORWARD_ERROR(cccGetCertFileName, (const CCC_Cert& certificate, std::string* a, std::string* b),
                  (certificate, a, b))
CCC_FORWARD_ERROR(cccSaveCert, (const std::string& a, const std::string& b), (a, b))
CCC_FORWARD_ERROR(cccLoadCerts, (std::vector<CCC_CA>* authorities, const char* a, bool b), (authorities, a, b))
CCC_FORWARD_ERROR(cccClearCertCache, (), ())
CCC_FORWARD_ERROR(cccImportCerts, (const std::string& a, CCC_CA* ca), (a, ca))
CCC_FORWARD_ERROR(cccApplyTempCerts, (const std::string& a), (a))
CCC_FORWARD_ERROR(cccPruneCerts, (), ())
CCC_FORWARD_ERROR(cccPruneCA, (const std::string& a, int b), (a, b))
CCC_FORWARD_ERROR(cccRmCertDir, (), ())
CCC_FORWARD_ERROR(cccIsRevoked, (const std::string& a, int b, bool* revoked), (a, b, revoked))
CCC_FORWARD_VALUE(bool, cccIsUninstalled, false, (int value), (value))
CCC_FORWARD_ERROR(cccAddToCRL, (const std::string& a, int b), (a, b))
CCC_FORWARD_VALUE(bool, cccIsUnitapServer, false, (), ())
CCC_FORWARD_ERROR(cccInitSocket, (CZeSocket socket, bool acceptingSide, CCCSocket** wrapped),
                  (socket, acceptingSide, wrapped))
CCC_FORWARD_VOID(cccDestroySocket, (CCCSocket * wrapped), (wrapped))
CCC_FORWARD_ERROR(cccSetLocalClientName, (CCCSocket * wrapped, const std::string& name), (wrapped, name))
CCC_FORWARD_ERROR(cccSetLocalClientGUID, (CCCSocket * wrapped, const std::string& guid), (wrapped, guid))
CCC_FORWARD_ERROR(cccSetRemoteClientName, (CCCSocket * wrapped, const std::string& name), (wrapped, name))
CCC_FORWARD_ERROR(cccAcceptBuiltIn, (CCCSocket * wrapped), (wrapped))
CCC_FORWARD_ERROR(cccAuthSocket,
                  (CCCSocket * wrapped, std::shared_ptr<CCC_Pair>* pair, std::shared_ptr<CCC_Cert>* certificate,
                   int flags),
                  (wrapped, pair, certificate, flags))
CCC_FORWARD_VOID(cccGetNetSocket, (CCCSocket * wrapped, CZeSocket* socket), (wrapped, socket))
CCC_FORWARD_VOID(cccGetAuthResults, (CCCSocket * wrapped, std::string* remoteName, std::string* remoteGUID),
                 (wrapped, remoteName, remoteGUID))
CCC_FORWARD_VALUE(int, cccSend, -1, (CCCSocket * wrapped, const void* buffer, int length, int flags, int timeout),
                  (wrapped, buffer, length, flags, timeout))
CCC_FORWARD_VALUE(int, cccRecv, -1, (CCCSocket * wrapped, void* buffer, int length, int flags, int timeout),
                  (wrapped, buffer, length, flags, timeout))
CCC_FORWARD_ERROR(cccSendMap, (CCCSocket * wrapped, const CCC_StringMap& values, int timeout),
                  (wrapped, values, timeout))
CCC_FORWARD_ERROR(cccRecvMap, (CCCSocket * wrapped, CCC_StringMap* values, int timeout), (wrapped, values, timeout))
CCC_FORWARD_ERROR(cccConnectToYWD, (CCCSocket * *wrapped, CZeSocket* socket), (wrapped, socket))
CCC_FORWARD_ERROR(cccSendToYWD, (const CCC_StringMap& request, CCC_StringMap* reply), (request, reply))
CCC_FORWARD_VALUE(bool, cccHaveAdminRights, false, (), ())
CCC_FORWARD_ERROR(cccGetSPP1, (std::string * text), (text))
CCC_FORWARD_ERROR(cccExportSPP2, (std::string * text), (text))
CCC_FORWARD_ERROR(cccImportSPP2, (const std::string& text), (text))
CCC_FORWARD_ERROR(cccGenSignature, (const void* data, int length, std::vector<unsigned char>* signature),
                  (data, length, signature))
CCC_FORWARD_ERROR(cccVerifySignature,
                  (const void* data, int length, const void* signature, int signatureLength, bool* valid),
                  (data, length, signature, signatureLength, valid))
CCC_FORWARD_ERROR(dlpMakeUserCert, (const std::string& a, std::string* certificate, std::string* key),
                  (a, certificate, key))
CCC_FORWARD_ERROR(dlpMakeClientCert,
                  (const std::string& a, const std::string& b, std::string* certificate, std::string* key),
                  (a, b, certificate, key))
CCC_FORWARD_ERROR(dlpParseCert, (const std::string& certificate, DLP_Cert* parsed), (certificate, parsed))
