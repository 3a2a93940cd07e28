/*
 * Opens a control connection to a proxy, introduces the session on it and then carries messages
 * for the rest of the program. Both opens drop any earlier connection, take in certificate and
 * configuration, store the endpoint and ids, and leave connecting, the opening block and the
 * certificate step to openConnection before their own session message goes out. m_pConnection is
 * the state the methods share: null means not connected, and sends, receives and peeks then return
 * ERR_NOT_INITIALIZED. Option text and configuration text go through separate parsers, and only
 * the configuration one knows quotes and escapes.
 */
#include "openbackup/YWOB_Session.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "connection/ClProxyConnection.h"
#include "core/CLogWriterInterface.h"
#include "core/FXErrorUtil.h"
#include "core/FXString.h"
#include "message/COBConfigMsg.h"
#include "message/COBSessionInitMsg.h"
#include "message/COBSessionInitMsg2.h"
#include "message/ClJobStartMsg.h"
#include "net/CZeIPAddr.h"
#include "openbackup/YWOBErrors.h"
#include "openbackup/YWOBTestHooks.h"
#include "openbackup/YWOB_hJob.h"

namespace {

const char kMasked[] = "********";

// The version and the two job-start waits every extended session start announces.
const char kMinVersion[] = "11.15.00";
const unsigned kServiceCheckInterval = 300;
const unsigned kJobStartTimeout = 900;

// Tested against the type the caller passed to init2, which the proxy's reply does not change. A
// type listed here makes init2 send one more configuration message after the session reply.
bool isPrepipelineAppType(int32_t appType)
{
    return appType == 22 || appType == 64 || appType == 80;
}

// Cuts at the first equals sign only, so "a=b=c" gives key "a" and value "b=c". hadEquals tells
// "flag" from "flag=": both yield an empty value, but only the second reports true.
void splitAtEquals(const std::string& token, std::string& key, std::string& value, bool& hadEquals)
{
    const std::string::size_type at = token.find('=');
    hadEquals = at != std::string::npos;
    if (!hadEquals) {
        key = token;
        value.clear();
    } else {
        key = token.substr(0, at);
        value = token.substr(at + 1);
    }
}

} // namespace

YWOB_Session::YWOB_Session() : m_pConnection(nullptr), m_nCopyPrecedence(0) {}

YWOB_Session::~YWOB_Session()
{
    deleteConnection();
    releaseActiveJob();
}

// The null pointer left behind is what isConnected and the checks in the other methods rely on.
// Without a connection this does nothing, so the opens and the destructor call it unconditionally.
void YWOB_Session::deleteConnection()
{
    delete m_pConnection;
    m_pConnection = nullptr;
}

// The result points either at the static mask or into value's own buffer, so it holds only while
// value lives unchanged. Use it at once, as the print calls here do.
const char* YWOB_Session::printableValue(const std::string& key, const std::string& value)
{
    return ClJobStartMsg::isSecretOptionKey(key) ? kMasked : value.c_str();
}

// Expects host, port and certificate to be set and the old connection to be deleted already,
// because the pointer is overwritten without a delete. Each step starts only after the one before
// it succeeded.
CZeError YWOB_Session::openConnection()
{
    m_pConnection = new (std::nothrow) ClProxyConnection();
    if (m_pConnection == nullptr)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, ENOMEM, "Failed allocate connection object");

    // The port comes in as a signed 16-bit number, so one above 32767 arrives negative and the
    // cast brings it back: 50000 is passed as -15536 and becomes 50000 again here.
    CZeError connected = m_pConnection->connectTo(m_strProxyHost, static_cast<uint16_t>(m_nProxyPort));
    if (connected.IsError())
        return ZE_PUSH(connected);

    // The opening block: its own size, zeros, the marker 0x0000EAFD at 12, zeros.
    unsigned char block[40] = {0};
    // Both numbers are written big-endian into the zeroed array, so 40 needs only the last of the
    // first four bytes. If the array size changes, this 40 must change with it.
    block[3] = 40;
    block[14] = 0xEA;
    block[15] = 0xFD;
    int timedOut = 0;
    int sent = 0;
    CZeError written = m_pConnection->getConnectionSocket().SendWithTimeOut(
        block, sizeof(block), YWOBWaits::current().openingBlockSend, &timedOut, 0, &sent);
    // A send can report no error and still have written fewer than 40 bytes. That counts as a
    // closed socket and takes the same cleanup as a failed send.
    if (!written.IsError() && sent != static_cast<int>(sizeof(block)))
        written = FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 774, "Socket shutdown detected");
    if (written.IsError()) {
        deleteConnection();
        return ZE_PUSH(written);
    }

    CZeError verified = m_pConnection->verifyConnection(&m_certificate, true, false);
    if (verified.IsError())
        return ZE_PUSH(verified);
    return CZeError::Success();
}

CZeError YWOB_Session::init(const CertificateInfo_t* certificate, const char* proxyHost, int16_t proxyPort,
                            int32_t proxyClientId, int32_t pellarumId, int32_t clientId, int32_t appId,
                            int32_t appType, const char* configuration)
{
    // The old connection goes first, so an init that fails on its configuration leaves the session
    // unconnected rather than on the former proxy.
    deleteConnection();
    setCertificateInfo(certificate);
    CZeError parsed = parseConfigurationString(configuration != nullptr ? configuration : "");
    if (parsed.IsError())
        return ZE_PUSH(parsed);

    m_strProxyHost = proxyHost != nullptr ? proxyHost : "";
    m_nProxyPort = proxyPort;
    m_nProxyClientId = proxyClientId;
    m_nPellarumId = pellarumId;
    m_nClientId = clientId;
    m_nAppId = appId;
    m_nAppType = appType;

    CZeError opened = openConnection();
    if (opened.IsError())
        return ZE_PUSH(opened);

    std::unique_ptr<COBSessionInitMsg> message(new (std::nothrow) COBSessionInitMsg(
        m_nPellarumId, m_nClientId, m_nAppId, m_nAppType, m_nProxyClientId));
    if (!message)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, ENOMEM, "Failed allocate connection object");
    CZeError sent = m_pConnection->sendMessage(message.get());
    if (sent.IsError())
        return ZE_PUSH(sent);
    return CZeError::Success();
}

// Splits at commas, then looks for settings in each token but the last. For "CopyPrecedence=2,"
// the tokens are "CopyPrecedence=2" and an empty one: the loop records 2, and the empty token
// still adds a pair with empty key and value. There is no quoting, so a value cannot hold a comma.
void YWOB_Session::parseOptions(const std::string& text, Options& out)
{
    std::vector<std::string> tokens;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type comma = text.find(',', start);
        if (comma == std::string::npos) {
            // Runs even for an empty text, so there is at least one token and tokens.back() below
            // is valid.
            tokens.push_back(text.substr(start));
            break;
        }
        tokens.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }

    std::string key;
    std::string value;
    bool hadEquals = false;
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        splitAtEquals(token, key, value, hadEquals);
        if (!hadEquals) {
            out.pairs.push_back(std::make_pair(token, std::string()));
            continue;
        }
        // The name is searched in the whole token. A value beginning with 0 turns the mode off for
        // init2 and keeps the pair from being sent, while "PrepipelineDedup=1" is sent like other
        // options.
        if (token.find("PrepipelineDedup") != std::string::npos && !value.empty() && value[0] == '0') {
            out.prepipelineOff = true;
            continue;
        }
        out.pairs.push_back(std::make_pair(key, value));
        if (key == "CopyPrecedence") {
            char* end = nullptr;
            const long number = std::strtol(value.c_str(), &end, 10);
            // Digits at the front are enough: "2x" gives 2. Text without a number, such as "abc",
            // gives 0 and still counts as set, so init2 then stores 0.
            out.copyPrecedence = (end != value.c_str()) ? static_cast<int32_t>(number) : 0;
            out.copyPrecedenceSet = true;
        } else if (key == "KelvrondToken") {
            out.token = value;
            out.tokenSet = true;
        }
    }

    // The last token always travels, as it stands.
    splitAtEquals(tokens.back(), key, value, hadEquals);
    ZE_LOG(3, "Key = [%s] value = [%s]", key.c_str(), printableValue(key, value));
    out.pairs.push_back(std::make_pair(key, value));
}

// clientInfo works both ways: its ids go into the request, and the ids from the proxy's reply are
// written back to it. Without it, the ids held from earlier stay in the members until the reply
// replaces them.
CZeError YWOB_Session::init2(const CertificateInfo_t* certificate, const char* proxyHost, int16_t proxyPort,
                             int32_t appType, const char* clientName, const char* instanceName,
                             const char* backupsetName, const char* subclientName, const char* fifthText,
                             int32_t replyTimeout, int32_t proxyClientId, ClientInfo_t* clientInfo,
                             const char* options, const char* configuration)
{
    deleteConnection();
    setCertificateInfo(certificate);
    if (configuration != nullptr) {
        CZeError parsed = parseConfigurationString(configuration);
        if (parsed.IsError())
            return ZE_PUSH(parsed);
    }

    m_strProxyHost = proxyHost != nullptr ? proxyHost : "";
    m_nProxyPort = proxyPort;
    m_nProxyClientId = proxyClientId;
    m_nAppType = appType;
    if (clientInfo != nullptr) {
        m_nPellarumId = clientInfo->pellarumId;
        m_nClientId = clientInfo->clientId;
        m_nAppId = clientInfo->appId;
    }

    CZeError opened = openConnection();
    if (opened.IsError())
        return ZE_PUSH(opened);

    std::unique_ptr<COBSessionInitMsg2> request(new (std::nothrow) COBSessionInitMsg2(
        clientName != nullptr ? clientName : "", instanceName != nullptr ? instanceName : "",
        backupsetName != nullptr ? backupsetName : "", subclientName != nullptr ? subclientName : "",
        fifthText != nullptr ? fifthText : ""));
    if (!request)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, ENOMEM, "Failed allocate connection object");

    request->addAdditionalInfo("YWMinVersion", kMinVersion);
    request->addAdditionalInfo("JOB_START_SERVICE_CHECK_INTERVAL_KEY", FXString::Format("%u", kServiceCheckInterval));
    request->addAdditionalInfo("JOB_START_TIMEOUT_KEY", FXString::Format("%u", kJobStartTimeout));

    // Keeps its defaults when no options are given, so prepipelineOff is then false and the mode
    // is still requested after the reply.
    Options parsedOptions;
    if (options != nullptr) {
        parseOptions(options, parsedOptions);
        for (std::list<std::pair<std::string, std::string> >::const_iterator it = parsedOptions.pairs.begin();
             it != parsedOptions.pairs.end(); ++it)
            request->addAdditionalInfo(it->first, it->second);
        if (parsedOptions.copyPrecedenceSet)
            m_nCopyPrecedence = parsedOptions.copyPrecedence;
        if (parsedOptions.tokenSet)
            m_strKelvrondToken = parsedOptions.token;
    }

    if (clientInfo != nullptr) {
        request->setPellarumId(clientInfo->pellarumId);
        request->setClientId(clientInfo->clientId);
        request->setInstanceId(clientInfo->instanceId);
        request->setBackupsetId(clientInfo->backupsetId);
        request->setAppId(clientInfo->appId);
        ZE_LOG(3, "Setting clientId [%d] appId [%d:%d] instanceId [%d] backupsetId [%d]", clientInfo->clientId,
               clientInfo->pellarumId, clientInfo->appId, clientInfo->instanceId, clientInfo->backupsetId);
    }
    request->setAppType(m_nAppType);

    CZeError sent = m_pConnection->sendMessage(request.get());
    if (sent.IsError())
        return ZE_PUSH(sent);

    ClProxyMsg* received = nullptr;
    CZeError answered = m_pConnection->recvMessage(received, CL_MSG_OB_SESSION_INIT2, replyTimeout);
    // Takes ownership before the result is checked, so a message handed back is freed on each
    // return below. reply is only a view of the same object.
    std::unique_ptr<ClProxyMsg> replyHolder(received);
    // A reply that could not be decoded gives the caller a fixed text, with the details only in
    // the log. This test must come before the general error return, which would pass the raw error
    // on.
    if (answered.IsError() && FXErrorUtil::IsEventMessage(answered, PROXYCLIENT_DESERIALERROR)) {
        ZE_LOG(-1, "Session reply refused: %s", answered.AsString().c_str());
        return FXErrorUtil::ErrorEventMessage(ZE_CODE_LOCATION, PROXYCLIENT_DESERIALERROR,
                                              "The proxy's session reply was refused: it is not a well-formed "
                                              "session reply");
    }
    if (answered.IsError())
        return ZE_PUSH(answered);
    COBSessionInitMsg2* reply = dynamic_cast<COBSessionInitMsg2*>(received);
    if (reply == nullptr)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EINVAL, "unexpected message type %X",
                                       received != nullptr ? static_cast<unsigned>(received->getMsgType()) : 0u);
    request.reset();

    m_nPellarumId = reply->getPellarumId();
    m_nClientId = reply->getClientId();
    m_nAppId = reply->getAppId();
    if (clientInfo != nullptr) {
        clientInfo->pellarumId = m_nPellarumId;
        clientInfo->clientId = m_nClientId;
        clientInfo->instanceId = reply->getInstanceId();
        clientInfo->backupsetId = reply->getBackupsetId();
        clientInfo->appId = m_nAppId;
    }

    // An application id of 0 is not a failure by itself: init2 fails here only if the reply also
    // carries an OpenBackupError pair. That text is an argument to "%s", so a percent sign in it
    // is not read as a format.
    if (m_nAppId == 0) {
        COBSessionInitMsg2::AdditionalInfo& pairs = reply->getAdditionalInfo();
        for (COBSessionInitMsg2::AdditionalInfo::const_iterator it = pairs.begin(); it != pairs.end(); ++it) {
            if (it->first == "OpenBackupError") {
                ZE_LOG(-1, "Proxy Client validation failed [%s]", it->second.c_str());
                return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, 65, "%s", it->second.c_str());
            }
        }
    }

    if (isPrepipelineAppType(m_nAppType)) {
        if (!parsedOptions.prepipelineOff) {
            ZE_LOG(0, "Enabling prepipeline mode");
            COBConfigMsg config(0);
            config.GetConfig().configWord1 = 1;
            CZeError configured = m_pConnection->SendProxyMessage(&config);
            if (!configured.IsError())
                ZE_LOG(0, "Susccessfully enabled prepipeline mode");
            else
                ZE_LOG(-1, "Failed to enable prepipeline mode error = [%s], treating it as soft error and continuing",
                       configured.AsString().c_str());
        } else {
            ZE_LOG(0, "Hookfile /tmp/no_prepipelinededup present not enabling prepipeline");
        }
    }

    ZE_LOG(0, "Received client id %d %d pellarumid %d appid %d", clientInfo != nullptr ? clientInfo->clientId : 0,
           m_nClientId, m_nPellarumId, m_nAppId);
    return CZeError::Success();
}

CZeError YWOB_Session::disconnect(bool /*flag*/)
{
    // The local shared pointer keeps the job object alive through stop, even if the session drops
    // its own reference meanwhile. The job is stopped while the connection still exists, and the
    // lock is then held through the delete until return.
    const boost::shared_ptr<YWOB_hJob> job = activeJob();
    if (job)
        job->stop(0);
    // Not while another thread's request waits for its answer on the connection.
    RequestLock exchange(*this);
    deleteConnection();
    return CZeError::Success();
}

CZeError YWOB_Session::sendMessage(ClProxyMsg* message)
{
    if (m_pConnection == nullptr) {
        ZE_LOG(-1, "Connection is not established yet!");
        return YWOB::interfaceErrorText(ZE_CODE_LOCATION, YWOB::ERR_NOT_INITIALIZED,
                                        "Connection is not established yet!");
    }
    if (message == nullptr) {
        ZE_LOG(-1, "NULL input argument: proxyMsg");
        return YWOB::interfaceErrorText(ZE_CODE_LOCATION, YWOB::ERR_MESSAGE, "NULL input argument: proxyMsg");
    }
    CZeError sent = m_pConnection->sendMessage(message);
    if (sent.IsError())
        return ZE_PUSH(sent);
    return sent;
}

// The returns leave the method that uses the macro, so nothing is received when a check fails. The
// pointer must come in null because the receive stores a new message in it, which would overwrite
// the address of one still held there.
#define YWOB_SESSION_RECEIVE_CHECKS(message)                                                                  \
    do {                                                                                                      \
        if (m_pConnection == nullptr) {                                                                       \
            ZE_LOG(-1, "Connection is not established yet!");                                                 \
            return YWOB::interfaceErrorText(ZE_CODE_LOCATION, YWOB::ERR_NOT_INITIALIZED,                      \
                                            "Connection is not established yet!");                            \
        }                                                                                                     \
        if ((message) != nullptr) {                                                                           \
            ZE_LOG(-1, "input argument proxyMsg is not NULL");                                                \
            return YWOB::interfaceErrorText(ZE_CODE_LOCATION, YWOB::ERR_MESSAGE,                              \
                                            "input argument proxyMsg is not NULL");                           \
        }                                                                                                     \
    } while (0)

CZeError YWOB_Session::dropWaitingMessages(const char* request, unsigned long long bound, bool& overBound)
{
    // Cleared before the connection check, so the caller reads false and not an old value when the
    // method returns early.
    overBound = false;
    if (m_pConnection == nullptr) {
        ZE_LOG(-1, "Connection is not established yet!");
        return YWOB::interfaceErrorText(ZE_CODE_LOCATION, YWOB::ERR_NOT_INITIALIZED,
                                        "Connection is not established yet!");
    }
    CZeError dropped = m_pConnection->dropWaitingMessages(request, bound, &overBound);
    if (dropped.IsError())
        return ZE_PUSH(dropped);
    return dropped;
}

CZeError YWOB_Session::recvMessage(ClProxyMsg*& message, int32_t timeout)
{
    YWOB_SESSION_RECEIVE_CHECKS(message);
    CZeError received = m_pConnection->recvMessage(message, timeout);
    if (received.IsError())
        return ZE_PUSH(received);
    return received;
}

CZeError YWOB_Session::recvMessage(ClProxyMsg*& message, ClProxyMsgType type, int32_t timeout)
{
    YWOB_SESSION_RECEIVE_CHECKS(message);
    CZeError received = m_pConnection->recvMessage(message, type, timeout);
    if (received.IsError())
        return ZE_PUSH(received);
    return received;
}

CZeError YWOB_Session::recvMessage(ClProxyMsg*& message, std::vector<ClProxyMsgType> types, int32_t timeout)
{
    YWOB_SESSION_RECEIVE_CHECKS(message);
    CZeError received = m_pConnection->recvMessage(message, types, timeout);
    if (received.IsError())
        return ZE_PUSH(received);
    return received;
}

CZeError YWOB_Session::peekMessageHeader(ClProxyMsgHeader& header, int32_t timeout)
{
    if (m_pConnection == nullptr) {
        ZE_LOG(-1, "Connection is not established yet!");
        return YWOB::interfaceErrorText(ZE_CODE_LOCATION, YWOB::ERR_NOT_INITIALIZED,
                                        "Connection is not established yet!");
    }
    CZeError peeked = m_pConnection->peekMessageHeader(header, timeout);
    if (peeked.IsError())
        return ZE_PUSH(peeked);
    return peeked;
}

// Sends and receives afterwards answer ERR_NOT_INITIALIZED until init or init2 connects again.
// Without a connection it returns before logging, so a repeated call adds no second log line.
void YWOB_Session::closeControlConnection(const char* why)
{
    if (m_pConnection == nullptr)
        return;
    ZE_LOG(-1, "Closing the control connection: %s", why != nullptr ? why : "");
    deleteConnection();
}

CZeError YWOB_Session::setConfiguration(const char* text)
{
    CZeError parsed = parseConfigurationString(text != nullptr ? text : "");
    if (parsed.IsError())
        return ZE_PUSH(parsed);
    return parsed;
}

// Adds to what earlier texts left: keys not named now keep their values, and for a repeated key
// the later value wins, so "a:1,a:2" leaves 2. This version always reports success, but it is
// virtual and its callers check the result.
CZeError YWOB_Session::parseConfigurationString(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    splitConfiguration(text, pairs);
    for (const auto& pair : pairs) {
        // Standard error: standard output may carry a restore's data.
        std::fprintf(stderr, "Adding [%s]='%s'\n", pair.first.c_str(), printableValue(pair.first, pair.second));
        m_configuration[pair.first] = pair.second;
    }
    return CZeError::Success();
}

// Reads one character at a time: inKey says which string grows, quoted whether separators are
// plain text. "a:1,b:'x,y'" gives (a, 1) and (b, "x,y"). Only the first colon of a pair separates,
// so "host:a:b" has the value "a:b". A comma splits only after that colon, so "a,b:1" is one pair
// with the key "a,b".
void YWOB_Session::splitConfiguration(const std::string& text, std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::string key;
    std::string value;
    bool inKey = true;
    bool quoted = false;

    auto finishPair = [&]() {
        if (!key.empty())
            pairs.push_back(std::make_pair(key, value));
        key.clear();
        value.clear();
        inKey = true;
        quoted = false;
    };

    const size_t length = text.size();
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        std::string& current = inKey ? key : value;
        // Tested before quotes and separators, so a backslash takes the next character as it is,
        // inside quotes too: "k:a\,b" gives the value "a,b". The extra step of i keeps the loop
        // from reading that character again.
        if (c == '\\') {
            // A backslash at the very end has nothing to take.
            if (i + 1 < length)
                current += text[++i];
            continue;
        }
        if (quoted) {
            if (c == '\'')
                quoted = false;
            else
                current += c;
            continue;
        }
        // A quote opens a quoted part only while the key or value is still empty; in "it's" it is
        // an ordinary character. Text after the closing quote joins the same string, so "'a'b"
        // reads as "ab".
        if (c == '\'' && current.empty()) {
            quoted = true;
            continue;
        }
        if (inKey) {
            if (c == ':') {
                inKey = false;
                value.clear();
            } else {
                key += c;
            }
            continue;
        }
        if (c == ',') {
            finishPair();
            continue;
        }
        value += c;
    }
    // The last pair has no comma after it and is added here. After a trailing comma the key is
    // empty and the pair is dropped, and a quote left open runs to the end of the text.
    if (length > 0)
        finishPair();
}

// For display only: quotes and escapes are not put back, so "a:'x,y',b:2" is shown as "a:x,y,b:2"
// and would not read back the same.
std::string YWOB_Session::printableConfiguration(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    splitConfiguration(text, pairs);
    std::string shown;
    for (const auto& pair : pairs) {
        if (!shown.empty())
            shown += ",";
        shown += pair.first + ":" + printableValue(pair.first, pair.second);
    }
    return shown;
}

std::string YWOB_Session::getProxyHost()
{
    if (m_pConnection == nullptr)
        return std::string();
    CZeIPAddr peer;
    // Asks the socket for its peer and does not use m_strProxyHost, so the result can differ from
    // the name the session was opened with.
    m_pConnection->getConnectionSocket().GetPeerAddress(peer);
    CZeString name;
    peer.GetHostName(name);
    if (name.IsEmpty()) {
        CZeString address;
        peer.GetAddressString(address);
        ZE_LOG(0, "reverse lookup failed for %s", address.c_str());
        return std::string(address.c_str());
    }
    return std::string(name.c_str());
}
