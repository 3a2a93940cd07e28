/*
 * Carries one wrapped socket through the certificate steps: InitSecureSocket lets the library fill
 * m_pWrappedSocket, Authenticate passes it on and the destructor releases it, so the secure set-up
 * has to come before the authentication.
 */
#include "connection/ClCertificateCtrlPlatformUNIX.h"

#include "YwClntCert.h"

ClCertificateCtrlPlatformUNIX::ClCertificateCtrlPlatformUNIX(bool acceptingSide)
    : m_bAcceptingSide(acceptingSide), m_pWrappedSocket(nullptr)
{
    m_info.text1 = nullptr;
    m_info.text2 = nullptr;
    m_info.text3 = nullptr;
    m_info.text4 = nullptr;
}

ClCertificateCtrlPlatformUNIX::~ClCertificateCtrlPlatformUNIX()
{
    // Still null when the set-up was not reached or made no socket.
    if (m_pWrappedSocket != nullptr)
        cccDestroySocket(m_pWrappedSocket);
}

CZeError ClCertificateCtrlPlatformUNIX::InitializeCertificateStoreFor(const CertificateInfo_t& info)
{
    m_info = info;
    return CZeError::Success();
}

CZeError ClCertificateCtrlPlatformUNIX::PruneCertificates() { return cccPruneCerts(); }

CZeError ClCertificateCtrlPlatformUNIX::InitSecureSocket(CZeSocket& socket)
{
    return cccInitSocket(socket, m_bAcceptingSide, &m_pWrappedSocket);
}

CZeError ClCertificateCtrlPlatformUNIX::Authenticate()
{
    return cccAuthSocket(m_pWrappedSocket, nullptr, nullptr, 0);
}
