#ifndef YW_CLNT_CERT_H
#define YW_CLNT_CERT_H
/* The client-certificate interface: 60 forwarders into the outside library
   "libYwClntCertImpl.so", which exports an entry of the same name and parameters for each.
   The library is loaded on first use from the product's home directory only (never through
   the loader's search path). When it, or an entry, is missing, the error forwarders return
   the integer error 1 "Couldn't find <name>() in libYwClntCertImpl.so", the plain ones do
   nothing, the truth-valued ones give false and cccSend/cccRecv -1. Every symbol is exported
   under its plain name except cccIsUninstalled and cccGenSignature. */
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/CZeError.h"
#include "net/CZeSocket.h"

/* Types of the outside library; passed through, never looked into. */
class CCCSocket;
class CCC_Cert;
class CCC_Key;
class CCC_Pair;
class CCC_CA;
class DLP_Cert;

typedef std::map<std::string, std::string> CCC_StringMap;

extern "C" {

void cccX509_incref(void* certificate);
void cccX509_decref(void* certificate);
void cccEVP_PKEY_incref(void* key);
void cccEVP_PKEY_decref(void* key);
void cccIncCertCnt();
void cccDecCertCnt();
void cccIncKeyCnt();
void cccDecKeyCnt();
CZeError cccRSAEncrypt(const void* key, const std::vector<unsigned char>& input, std::vector<unsigned char>* output);
CZeError cccRSADecrypt(const void* key, const std::vector<unsigned char>& input, std::vector<unsigned char>* output);
void cccCleanupOpenSSLThreadCtx();
CZeError cccParseCertReq(const std::string& request, std::string* output);
CZeError cccParseCert(const std::string& certificate, std::shared_ptr<CCC_Cert>* output);
CZeError cccParseKey(const std::string& key, std::shared_ptr<CCC_Key>* output);
CZeError cccParsePair(const std::string& certificate, const std::string& key, std::shared_ptr<CCC_Pair>* output);
CZeError cccMakeCACert(const std::string& a, const std::string& b, int c, int d, int e, std::string* certificate,
                       std::string* key);
CZeError cccMakeCerts90(std::string* a, std::string* b, std::string* c, std::string* d);
CZeError cccMakeBuiltInCerts(std::string* a, std::string* b, std::string* c, std::string* d);
CZeError cccMakeTempCerts(const std::string& a, const std::string& b, int c, int d, int e, int f, const CCC_CA& ca,
                          std::string* certificate, std::string* key);
CZeError cccMakeCertReq(const std::string& a, std::string* request, std::string* key, const char* b, int c);
CZeError cccSignCertReq(const std::string& request, const std::string& b, int c, int d, int e, const CCC_CA& ca,
                        std::string* certificate);
CZeError cccSaveCRL(const std::string& a, const std::string& b);
CZeError cccLoadCRL(const std::string& a, std::string* crl);
CZeError cccGetCertFileName(const CCC_Cert& certificate, std::string* a, std::string* b);
CZeError cccSaveCert(const std::string& a, const std::string& b);
CZeError cccLoadCerts(std::vector<CCC_CA>* authorities, const char* a, bool b);
CZeError cccClearCertCache();
CZeError cccImportCerts(const std::string& a, CCC_CA* ca);
CZeError cccApplyTempCerts(const std::string& a);
CZeError cccPruneCerts();
CZeError cccPruneCA(const std::string& a, int b);
CZeError cccRmCertDir();
CZeError cccIsRevoked(const std::string& a, int b, bool* revoked);
CZeError cccAddToCRL(const std::string& a, int b);
bool cccIsUnitapServer();
/* Wraps a connected socket for the certificate exchange; acceptingSide is true on the side
   that waits for the peer. */
CZeError cccInitSocket(CZeSocket socket, bool acceptingSide, CCCSocket** wrapped);
void cccDestroySocket(CCCSocket* wrapped);
CZeError cccSetLocalClientName(CCCSocket* wrapped, const std::string& name);
CZeError cccSetLocalClientGUID(CCCSocket* wrapped, const std::string& guid);
CZeError cccSetRemoteClientName(CCCSocket* wrapped, const std::string& name);
CZeError cccAcceptBuiltIn(CCCSocket* wrapped);
/* Runs the authentication over a wrapped socket; success means the peer is authenticated. */
CZeError cccAuthSocket(CCCSocket* wrapped, std::shared_ptr<CCC_Pair>* pair, std::shared_ptr<CCC_Cert>* certificate,
                       int flags);
void cccGetNetSocket(CCCSocket* wrapped, CZeSocket* socket);
void cccGetAuthResults(CCCSocket* wrapped, std::string* remoteName, std::string* remoteGUID);
int cccSend(CCCSocket* wrapped, const void* buffer, int length, int flags, int timeout);
int cccRecv(CCCSocket* wrapped, void* buffer, int length, int flags, int timeout);
CZeError cccSendMap(CCCSocket* wrapped, const CCC_StringMap& values, int timeout);
CZeError cccRecvMap(CCCSocket* wrapped, CCC_StringMap* values, int timeout);
CZeError cccConnectToYWD(CCCSocket** wrapped, CZeSocket* socket);
CZeError cccSendToYWD(const CCC_StringMap& request, CCC_StringMap* reply);
bool cccHaveAdminRights();
CZeError cccGetSPP1(std::string* text);
CZeError cccExportSPP2(std::string* text);
CZeError cccImportSPP2(const std::string& text);
CZeError cccVerifySignature(const void* data, int length, const void* signature, int signatureLength, bool* valid);
CZeError dlpMakeUserCert(const std::string& a, std::string* certificate, std::string* key);
CZeError dlpMakeClientCert(const std::string& a, const std::string& b, std::string* certificate, std::string* key);
CZeError dlpParseCert(const std::string& certificate, DLP_Cert* parsed);

} /* extern "C" */

/* Exported under their C++ names; the library's entries are still found by the plain names. */
bool cccIsUninstalled(int value);
CZeError cccGenSignature(const void* data, int length, std::vector<unsigned char>* signature);

#endif
