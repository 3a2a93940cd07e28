#pragma once
#include <string>

#include "YWOB.h"

// The caller's certificate information as the certificate opening keeps it: own copies of the
// first two texts and a record view whose first two members point at them.
class ClCertificateCtrlData {
public:
    ClCertificateCtrlData();
    ~ClCertificateCtrlData();

    // Copies the first two texts (null as empty); the view's last two members stay null.
    ClCertificateCtrlData& operator=(const CertificateInfo_t& info);

    const CertificateInfo_t& view() const { return m_view; }
    bool acceptingSide() const { return m_bAcceptingSide; }
    void setAcceptingSide(bool accepting) { m_bAcceptingSide = accepting; }
    bool prune() const { return m_bPrune; }
    void setPrune(bool prune) { m_bPrune = prune; }
    const std::string& certificate() const { return m_strCertificate; }
    const std::string& peerName() const { return m_strPeerName; }
    const std::string& secondText() const { return m_strSecondText; }

private:
    ClCertificateCtrlData(const ClCertificateCtrlData&) = delete;
    ClCertificateCtrlData& operator=(const ClCertificateCtrlData&) = delete;

    CertificateInfo_t m_view;
    bool m_bAcceptingSide;
    bool m_bPrune;
    std::string m_strCertificate;
    // Shown in the failure text of the secure set-up; nothing fills it.
    std::string m_strPeerName;
    std::string m_strSecondText;
};
