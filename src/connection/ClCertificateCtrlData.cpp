/*
 * Keeps its own copies of a certificate record's first two texts, so the record handed out by
 * view() does not depend on the caller's strings.
 */
#include "connection/ClCertificateCtrlData.h"

ClCertificateCtrlData::ClCertificateCtrlData() : m_bAcceptingSide(false), m_bPrune(false)
{
    m_view.text1 = nullptr;
    m_view.text2 = nullptr;
    m_view.text3 = nullptr;
    m_view.text4 = nullptr;
}

ClCertificateCtrlData::~ClCertificateCtrlData() {}

ClCertificateCtrlData& ClCertificateCtrlData::operator=(const CertificateInfo_t& info)
{
    m_strCertificate = info.text1 != nullptr ? info.text1 : "";
    m_strSecondText = info.text2 != nullptr ? info.text2 : "";
    // Taken after both assignments, since filling a string can move its buffer.
    m_view.text1 = m_strCertificate.c_str();
    m_view.text2 = m_strSecondText.c_str();
    m_view.text3 = nullptr;
    m_view.text4 = nullptr;
    return *this;
}
