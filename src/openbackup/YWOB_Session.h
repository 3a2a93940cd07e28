#pragma once
#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "openbackup/YWOB_session_t.h"

class ClProxyConnection;

// The network session: a control connection to the proxy, opened with the 40-byte opening
// block, the certificate opening and a session-init message (0x20, or 0x45 with its reply).
class YWOB_Session : public YWOB_session_t {
public:
    // What the caller's option text of an extended open gives.
    struct Options {
        std::list<std::pair<std::string, std::string> > pairs; // sent after the fixed pairs, in order
        bool prepipelineOff = false;
        bool copyPrecedenceSet = false;
        int32_t copyPrecedence = 0;
        bool tokenSet = false;
        std::string token;
    };

    YWOB_Session();
    ~YWOB_Session() override;

    // The short open: connection, opening block, certificates, then 0x20 (no reply).
    CZeError init(const CertificateInfo_t* certificate, const char* proxyHost, int16_t proxyPort,
                  int32_t proxyClientId, int32_t pellarumId, int32_t clientId, int32_t appId, int32_t appType,
                  const char* configuration) override;
    // The extended open: 0x45 with the fixed pairs and the caller's options, then the 0x45
    // reply within replyTimeout seconds (0 = no limit). The texts are the client, instance,
    // backup set and subclient names and the fifth text; null counts as empty.
    CZeError init2(const CertificateInfo_t* certificate, const char* proxyHost, int16_t proxyPort, int32_t appType,
                   const char* clientName, const char* instanceName, const char* backupsetName,
                   const char* subclientName, const char* fifthText, int32_t replyTimeout, int32_t proxyClientId,
                   ClientInfo_t* clientInfo, const char* options, const char* configuration);
    // Stops an active job (status 0, result ignored) and closes the control connection.
    CZeError disconnect(bool flag) override;

    CZeError sendMessage(ClProxyMsg* message) override;
    CZeError dropWaitingMessages(const char* request, unsigned long long bound, bool& overBound) override;
    CZeError recvMessage(ClProxyMsg*& message, int32_t timeout) override;
    CZeError recvMessage(ClProxyMsg*& message, ClProxyMsgType type, int32_t timeout) override;
    CZeError recvMessage(ClProxyMsg*& message, std::vector<ClProxyMsgType> types, int32_t timeout) override;
    CZeError peekMessageHeader(ClProxyMsgHeader& header, int32_t timeout) override;
    void closeControlConnection(const char* why) override;

    // Applies a configuration text (null counts as empty).
    virtual CZeError setConfiguration(const char* text);
    // Adds the text's key:value pairs to the configuration, printing "Adding [key]='value'"
    // for each (a credential's value masked).
    virtual CZeError parseConfigurationString(const std::string& text);

    // The name of the control connection's peer by reverse lookup, or its address text;
    // empty without a connection.
    std::string getProxyHost();
    bool isConnected() const { return m_pConnection != nullptr; }
    int32_t getCopyPrecedence() const { return m_nCopyPrecedence; }
    const std::string& getKelvrondToken() const { return m_strKelvrondToken; }

    // Splits the option text of an extended open into the pairs it sends.
    static void parseOptions(const std::string& text, Options& out);
    // The value to show in a log or print line: masked when the key names a credential.
    static const char* printableValue(const std::string& key, const std::string& value);
    // The configuration text as the pairs it is read into, "key:value,...", each value as
    // printableValue shows it.
    static std::string printableConfiguration(const std::string& text);

private:
    // The key:value pairs of a configuration text, in order; a pair without a key is dropped.
    static void splitConfiguration(const std::string& text, std::vector<std::pair<std::string, std::string>>& pairs);
    void deleteConnection();
    // Creates and connects the connection, writes the opening block and runs the certificate
    // opening.
    CZeError openConnection();

    ClProxyConnection* m_pConnection;
    int32_t m_nCopyPrecedence;
    std::string m_strKelvrondToken;
};
