// Stand-in for "libYwClntCertImpl.so". It serves the certificate opening: cccInitSocket wraps
// the connected socket in a TLS session, cccAuthSocket runs the handshake in which both sides
// present a certificate and verify the peer's against their trusted certificates, and then
// trade one confirmation record, so that a refusal by either side fails both. The wrapper is
// dropped without a closing alert: the message stream continues in the clear on the socket.
//
// Settings (section "ClientCert" of the instance): "sCertificateFile", a PEM file with this
// side's certificate and private key; "sTrustedCertificates", a PEM file of the certificates
// accepted from the peer (default: the certificate file itself).
#include <cerrno>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "YwClntCert.h"
#include "core/FXErrorUtil.h"
#include "registry/YWPlatformInfo.h"

class CCCSocket {
public:
    int fd = -1;
    bool acceptingSide = false;
    SSL_CTX* context = nullptr;
    SSL* session = nullptr;
};

namespace {

const int kHandshakeSeconds = 60;

std::mutex s_traceLock;
std::string s_trace;
bool s_pruneFails = false;

void trace(const char* step)
{
    std::lock_guard<std::mutex> lock(s_traceLock);
    if (!s_trace.empty())
        s_trace += ",";
    s_trace += step;
}

std::string opensslText()
{
    std::string text;
    unsigned long code;
    while ((code = ERR_get_error()) != 0) {
        char line[256];
        ERR_error_string_n(code, line, sizeof line);
        if (!text.empty())
            text += "; ";
        text += line;
    }
    return text.empty() ? std::string("no further detail") : text;
}

CZeError failure(const FXCodeLocation& location, const char* what)
{
    const std::string detail = opensslText();
    return FXErrorUtil::ErrorInt(location, 2, "%s: %s", what, detail.c_str());
}

bool setting(const char* name, std::string& value)
{
    YWPlatformInfo info;
    return info.getString("ClientCert", name, &value) && !value.empty();
}

// Bounds every read and write of the handshake; restored afterwards.
class SocketDeadline {
public:
    SocketDeadline(int fd, int seconds) : m_fd(fd), m_bSaved(false)
    {
        socklen_t length = sizeof m_oldRecv;
        m_bSaved = getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &m_oldRecv, &length) == 0;
        length = sizeof m_oldSend;
        m_bSaved = getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &m_oldSend, &length) == 0 && m_bSaved;
        struct timeval limit;
        limit.tv_sec = seconds;
        limit.tv_usec = 0;
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    ~SocketDeadline()
    {
        struct timeval none;
        none.tv_sec = 0;
        none.tv_usec = 0;
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, m_bSaved ? &m_oldRecv : &none, sizeof none);
        setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, m_bSaved ? &m_oldSend : &none, sizeof none);
    }

private:
    int m_fd;
    bool m_bSaved;
    struct timeval m_oldRecv;
    struct timeval m_oldSend;
};

} // namespace

extern "C" {

// Test controls of the stand-in, outside the certificate interface.
const char* YwClntCertImplTrace()
{
    std::lock_guard<std::mutex> lock(s_traceLock);
    static std::string copy;
    copy = s_trace;
    return copy.c_str();
}

void YwClntCertImplReset(int pruneFails)
{
    std::lock_guard<std::mutex> lock(s_traceLock);
    s_trace.clear();
    s_pruneFails = pruneFails != 0;
}

CZeError cccPruneCerts()
{
    trace("prune");
    if (s_pruneFails)
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, 5, "Certificate store could not be pruned");
    return CZeError::Success();
}

CZeError cccInitSocket(CZeSocket socket, bool acceptingSide, CCCSocket** wrapped)
{
    trace(acceptingSide ? "init-accept" : "init");
    if (wrapped == nullptr || !socket.IsValid())
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 87, "No socket to wrap");
    *wrapped = nullptr;
    std::string certificateFile;
    if (!setting("sCertificateFile", certificateFile))
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, 2, "No certificate file is configured");
    std::string trustedFile;
    if (!setting("sTrustedCertificates", trustedFile))
        trustedFile = certificateFile;

    SSL_CTX* context = SSL_CTX_new(acceptingSide ? TLS_server_method() : TLS_client_method());
    if (context == nullptr)
        return failure(ZE_CODE_LOCATION, "Cannot create a TLS context");
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // Nothing may follow the handshake unasked: the socket goes back to the message stream.
    SSL_CTX_set_num_tickets(context, 0);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    if (SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, certificateFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
        SSL_CTX_free(context);
        return failure(ZE_CODE_LOCATION, "Cannot use the certificate file");
    }
    if (SSL_CTX_load_verify_locations(context, trustedFile.c_str(), nullptr) != 1) {
        SSL_CTX_free(context);
        return failure(ZE_CODE_LOCATION, "Cannot read the trusted certificates");
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    SSL* session = SSL_new(context);
    if (session == nullptr || SSL_set_fd(session, static_cast<int>(socket.GetSocketDescriptor())) != 1) {
        if (session != nullptr)
            SSL_free(session);
        SSL_CTX_free(context);
        return failure(ZE_CODE_LOCATION, "Cannot wrap the socket");
    }
    CCCSocket* made = new CCCSocket;
    made->fd = static_cast<int>(socket.GetSocketDescriptor());
    made->acceptingSide = acceptingSide;
    made->context = context;
    made->session = session;
    *wrapped = made;
    return CZeError::Success();
}

void cccDestroySocket(CCCSocket* wrapped)
{
    if (wrapped == nullptr)
        return;
    if (wrapped->session != nullptr)
        SSL_free(wrapped->session);
    if (wrapped->context != nullptr)
        SSL_CTX_free(wrapped->context);
    delete wrapped;
}

CZeError cccAuthSocket(CCCSocket* wrapped, std::shared_ptr<CCC_Pair>*, std::shared_ptr<CCC_Cert>*, int)
{
    trace("auth");
    if (wrapped == nullptr || wrapped->session == nullptr)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 87, "Socket is not wrapped");
    ERR_clear_error();
    SocketDeadline deadline(wrapped->fd, kHandshakeSeconds);
    SSL* session = wrapped->session;
    const int rc = wrapped->acceptingSide ? SSL_accept(session) : SSL_connect(session);
    if (rc != 1)
        return failure(ZE_CODE_LOCATION, "Certificate handshake failed");
    if (SSL_get_verify_result(session) != X509_V_OK)
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, 2, "Peer certificate not accepted: %s",
                                     X509_verify_cert_error_string(SSL_get_verify_result(session)));
    X509* peer = SSL_get1_peer_certificate(session);
    if (peer == nullptr)
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, 2, "Peer presented no certificate");
    X509_free(peer);
    // The accepting side confirms first: in TLS 1.3 its verdict on our certificate comes after
    // our handshake has ended.
    const char mine = wrapped->acceptingSide ? 'A' : 'C';
    const char theirs = wrapped->acceptingSide ? 'C' : 'A';
    char got = 0;
    if (wrapped->acceptingSide) {
        if (SSL_write(session, &mine, 1) != 1 || SSL_read(session, &got, 1) != 1 || got != theirs)
            return failure(ZE_CODE_LOCATION, "Certificate confirmation failed");
    } else {
        if (SSL_read(session, &got, 1) != 1 || got != theirs || SSL_write(session, &mine, 1) != 1)
            return failure(ZE_CODE_LOCATION, "Certificate confirmation failed");
    }
    return CZeError::Success();
}

} // extern "C"
