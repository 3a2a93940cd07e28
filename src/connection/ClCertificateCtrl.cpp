/*
 * Agrees between two peers whether a connection uses certificates, then secures it. Create builds
 * the controller with its settings and platform object and prepares the certificate store, which
 * has to happen before validateConnection. There the connecting side announces ON or OFF with a
 * fixed-length phrase and the accepting side reads it; secureSetup runs only after ON. Both sides
 * share the settings in m_pData, while m_pPlatform does the store and socket work.
 */
#include "connection/ClCertificateCtrl.h"

#include "connection/ConnectionTestHooks.h"

#include <atomic>
#include <cstring>
#include <new>
#include <sys/socket.h>

#include "connection/ClCertificateCtrlData.h"
#include "connection/ClCertificateCtrlPlatformUNIX.h"
#include "core/CLogWriterInterface.h"
#include "core/FXErrorUtil.h"

namespace {
// Seconds to wait for the peer's phrase; atomic because the test hook can change it while another
// thread reads it.
std::atomic<int> s_nPhraseTimeout(60);
} // namespace

void ConnectionTestHooks::SetPhraseTimeout(int seconds) { s_nPhraseTimeout.store(seconds > 0 ? seconds : 60); }

int ClCertificateCtrl::GetPhraseTimeout() { return s_nPhraseTimeout.load(); }

CZeError ClCertificateCtrl::Create(bool acceptingSide, ClCertificateCtrl*& controller,
                                   const CertificateInfo_t* certificateInfo, bool skipPrune)
{
    controller = nullptr;
    ClCertificateCtrl* made = new (std::nothrow) ClCertificateCtrl(acceptingSide);
    // The constructor cannot return an error, so a failed allocation inside it shows up as a null
    // member.
    if (made == nullptr || made->m_pData == nullptr || made->m_pPlatform == nullptr) {
        delete made;
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 14);
    }
    // Handed over before initialize runs, so when that fails the caller still receives an object
    // it has to delete.
    controller = made;
    CZeError err = made->initialize(certificateInfo, skipPrune);
    if (err.IsError())
        return ZE_PUSH(err);
    return CZeError::Success();
}

ClCertificateCtrl::ClCertificateCtrl(bool acceptingSide) : m_pData(nullptr), m_pPlatform(nullptr)
{
    m_pData = new (std::nothrow) ClCertificateCtrlData;
    if (m_pData != nullptr) {
        m_pData->setAcceptingSide(acceptingSide);
        m_pPlatform = new (std::nothrow) ClCertificateCtrlPlatformUNIX(m_pData->acceptingSide());
    }
}

ClCertificateCtrl::~ClCertificateCtrl()
{
    delete m_pPlatform;
    delete m_pData;
}

CZeError ClCertificateCtrl::initialize(const CertificateInfo_t* certificateInfo, bool skipPrune)
{
    if (certificateInfo != nullptr)
        *m_pData = *certificateInfo;
    CZeError err = m_pPlatform->InitializeCertificateStoreFor(m_pData->view());
    if (err.IsError())
        return ZE_PUSH(err);
    // Reached only once the store is initialised; secureSetup reads this flag later.
    m_pData->setPrune(!skipPrune);
    return CZeError::Success();
}

CZeError ClCertificateCtrl::sendPhrase(CZeSocket& socket, const char* phrase)
{
    CZeError err = socket.Send(phrase, CL_CERT_PHRASE_LENGTH, 0, nullptr);
    if (err.IsError())
        return ZE_PUSH(err);
    return err;
}

CZeError ClCertificateCtrl::readPhrase(CZeSocket& socket, bool& certificatesOn)
{
    certificatesOn = false;
    char phrase[CL_CERT_PHRASE_LENGTH];
    std::memset(phrase, 0, sizeof phrase);
    int timedOut = 0;
    int received = 0;
    // MSG_PEEK leaves the bytes queued, so input that matches neither phrase is still in the
    // socket when error 13 is returned.
    CZeError err =
        socket.RecvWithTimeout(phrase, CL_CERT_PHRASE_LENGTH, GetPhraseTimeout(), &timedOut, MSG_PEEK, &received);
    if (err.IsError())
        return ZE_PUSH(err);
    if (received < CL_CERT_PHRASE_LENGTH)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 13, "No certificate phrase");
    if (std::memcmp(phrase, CL_CERT_PHRASE_ON, CL_CERT_PHRASE_LENGTH) == 0) {
        // Takes the peeked phrase off the socket, so that the secure setup starts with the bytes
        // after it.
        socket.Recv(phrase, CL_CERT_PHRASE_LENGTH, 0, nullptr);
        certificatesOn = true;
        return CZeError::Success();
    }
    if (std::memcmp(phrase, CL_CERT_PHRASE_OFF, CL_CERT_PHRASE_LENGTH) == 0) {
        socket.Recv(phrase, CL_CERT_PHRASE_LENGTH, 0, nullptr);
        ZE_LOG(0, "Client does not support certificates");
        // OFF comes back as an error, so the accepting side ends here and does not reach
        // secureSetup.
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 232);
    }
    return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 13, "No certificate phrase");
}

CZeError ClCertificateCtrl::validateConnection(CZeSocket& socket)
{
    if (!m_pData->acceptingSide()) {
        // Without a certificate, success means only that OFF was sent; the socket is not secured.
        if (m_pData->certificate().empty())
            return sendPhrase(socket, CL_CERT_PHRASE_OFF);
        CZeError err = sendPhrase(socket, CL_CERT_PHRASE_ON);
        if (err.IsError())
            return err;
    } else {
        bool certificatesOn = false;
        CZeError err = readPhrase(socket, certificatesOn);
        if (err.IsError())
            return err;
    }
    return secureSetup(socket);
}

CZeError ClCertificateCtrl::secureSetup(CZeSocket& socket)
{
    // A pruning failure is only logged; its error stays local to this block and setup goes on.
    if (m_pData->prune()) {
        CZeError err = m_pPlatform->PruneCertificates();
        if (err.IsError())
            ZE_LOG(-1, "Prune Certificates failed. %s", err.AsString().c_str());
    }
    CZeError err = m_pPlatform->InitSecureSocket(socket);
    if (err.IsError())
        return err.Push(ZE_CODE_LOCATION, "Couldn't setup secure connection to %s", m_pData->peerName().c_str());
    err = m_pPlatform->Authenticate();
    if (err.IsError())
        return err.Push(ZE_CODE_LOCATION, "Couldn't setup secure connection to %s", m_pData->peerName().c_str());
    return CZeError::Success();
}
