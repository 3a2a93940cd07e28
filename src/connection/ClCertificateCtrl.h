#pragma once
#include "YWOB.h"
#include "core/CZeError.h"
#include "net/CZeSocket.h"

class ClCertificateCtrlData;
class ClCertificateCtrlPlatform;

// The certificate phrases: the first 8 bytes on a control connection, sent raw by the
// connecting side. Both ends of the protocol use the same two.
constexpr char CL_CERT_PHRASE_ON[] = "YWCERTOK";
constexpr char CL_CERT_PHRASE_OFF[] = "YWNOCERT";
constexpr int CL_CERT_PHRASE_LENGTH = 8;

// Runs the certificate opening of one connection: the connecting side announces whether it
// offers a certificate, the accepting side peeks at the announcement; with certificates on,
// both sides authenticate through the certificate library.
class ClCertificateCtrl {
public:
    // The caller owns the controller whenever the pointer comes back set, also on failure.
    static CZeError Create(bool acceptingSide, ClCertificateCtrl*& controller, const CertificateInfo_t* certificateInfo,
                           bool skipPrune);

    explicit ClCertificateCtrl(bool acceptingSide);
    virtual ~ClCertificateCtrl();

    CZeError initialize(const CertificateInfo_t* certificateInfo, bool skipPrune);
    CZeError validateConnection(CZeSocket& socket);

    const ClCertificateCtrlData& data() const { return *m_pData; }

    // How long the accepting side waits for the phrase, in seconds (60; tests shorten it through
    // connection/ConnectionTestHooks.h).
    static int GetPhraseTimeout();

private:
    ClCertificateCtrl(const ClCertificateCtrl&) = delete;
    ClCertificateCtrl& operator=(const ClCertificateCtrl&) = delete;

    CZeError sendPhrase(CZeSocket& socket, const char* phrase);
    CZeError readPhrase(CZeSocket& socket, bool& certificatesOn);
    CZeError secureSetup(CZeSocket& socket);

    ClCertificateCtrlData* m_pData;
    ClCertificateCtrlPlatform* m_pPlatform;
};
