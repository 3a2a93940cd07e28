#pragma once
#include "connection/ClCertificateCtrlPlatform.h"

class CCCSocket;

// The certificate steps through the client-certificate interface (cccPruneCerts,
// cccInitSocket, cccAuthSocket).
class ClCertificateCtrlPlatformUNIX : public ClCertificateCtrlPlatform {
public:
    explicit ClCertificateCtrlPlatformUNIX(bool acceptingSide);
    // Releases the wrapped socket the certificate library made.
    ~ClCertificateCtrlPlatformUNIX() override;

    CZeError InitializeCertificateStoreFor(const CertificateInfo_t& info) override;
    CZeError PruneCertificates() override;
    CZeError InitSecureSocket(CZeSocket& socket) override;
    CZeError Authenticate() override;

private:
    ClCertificateCtrlPlatformUNIX(const ClCertificateCtrlPlatformUNIX&) = delete;
    ClCertificateCtrlPlatformUNIX& operator=(const ClCertificateCtrlPlatformUNIX&) = delete;

    bool m_bAcceptingSide;
    CertificateInfo_t m_info;
    CCCSocket* m_pWrappedSocket;
};
