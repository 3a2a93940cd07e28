#pragma once
#include "YWOB.h"
#include "core/CZeError.h"
#include "net/CZeSocket.h"

// The four steps of the certificate opening, as a platform maps them onto its certificate
// library.
class ClCertificateCtrlPlatform {
public:
    virtual ~ClCertificateCtrlPlatform() {}

    virtual CZeError InitializeCertificateStoreFor(const CertificateInfo_t& info) = 0;
    virtual CZeError PruneCertificates() = 0;
    virtual CZeError InitSecureSocket(CZeSocket& socket) = 0;
    virtual CZeError Authenticate() = 0;
};
