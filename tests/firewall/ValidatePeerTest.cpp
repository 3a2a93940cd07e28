// Whether an accepted peer may proceed, against connections accepted on loopback. On loopback
// every peer is on this machine; the locality seam stands for a peer elsewhere.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "firewall/ClientTestSupport.h"
#include "net/CZeSocket.h"

namespace {

using fwclient::Listener;
using fwclient::setValue;

// The seam takes a plain function pointer, which can carry no state, so its answer lives in this
// variable. SetUp puts it back to true, and the address passed in is ignored.
bool g_peerLocal = true;
bool peerLocalSeam(const CZeIPAddr&) { return g_peerLocal; }

// Selects what check() attaches to the socket object; kNone leaves it without a descriptor.
enum Sock { kTcp, kUnix, kNone, kNotASocket };

// One real loopback connection is made per test and its accepted end is judged again and again
// under changing settings. The local port of that end is the listener's port, which is why the
// rules in the tests are built around port().
class FwValidatePeer : public fwclient::ClientTest {
protected:
    void SetUp() override
    {
        fwclient::ClientTest::SetUp();
        ywfw_client::peerIsLocalForTest = &peerLocalSeam;
        g_peerLocal = true;
        setValue("", "sPhysicalNodeName", "thismachine");
        // The mixed case is deliberate: the table offers this GUID in other spellings to show that
        // one's own is recognized in any case.
        setValue("Machines/thismachine", "sGUID", "OWN-guid-1");
        setValue("Machines/vm1", "sGUID", "VM1-GUID");
        setValue("Hubmaster", "sCSGUID", "CS-GUID");
        // If an assertion here fails, the test body is skipped but TearDown still runs. The
        // descriptors start at -1, so closing one that was never opened merely returns an error.
        ASSERT_GE(listener.fd, 0);
        peer = connectTo(listener.port);
        ASSERT_GE(peer, 0);
        // Connecting first and accepting later works in one thread because the kernel completes
        // the handshake for a listening socket before accept() is called.
        accepted = listener.acceptOne();
        ASSERT_GE(accepted, 0);
    }
    void TearDown() override
    {
        ywfw_client::peerIsLocalForTest = nullptr;
        close(peer);
        close(accepted);
        fwclient::ClientTest::TearDown();
    }
    static int connectTo(int port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    // The configuration (null: none loaded at all).
    void configure(const char* text)
    {
        // The old file goes first, so that null really means no configuration. The reset then
        // drops what was loaded, and each new file gets a modification time one second after the
        // last, so files written within the same second still differ.
        unlink((m_dir + "/FwConfig.txt").c_str());
        ywfw_client::resetForTest();
        if (text != nullptr)
            writeCfg("FwConfig.txt", text, m_mtime++);
    }
    YwFwError check(const char* guid, Sock kind)
    {
        CZeSocket s;
        int pair[2] = {-1, -1};
        int file = -1;
        if (kind == kTcp) {
            // The same descriptor serves every TCP case of a test, so it must still be open after
            // the Clear() below.
            s.AttachConnectedSocket(accepted);
        } else if (kind == kUnix) {
            socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
            s.AttachConnectedSocket(pair[0]);
        } else if (kind == kNotASocket) {
            // A valid descriptor that is no socket: asking it for a local port has to fail.
            file = open("/dev/null", O_RDONLY | O_CLOEXEC);
            s.AttachConnectedSocket(file);
        }
        const YwFwError e = YwFwClient::validatePeer(guid, s);
        // The socket object lets go before the loop closes the descriptors made here. Those not
        // used by this kind are still -1 and are skipped.
        s.Clear();
        for (int fd : {pair[0], pair[1], file})
            if (fd >= 0)
                close(fd);
        return e;
    }
    std::string port() const { return std::to_string(listener.port); }

    Listener listener;
    int peer = -1;
    int accepted = -1;
    time_t m_mtime = time(nullptr) - 100;
};

// The rows pin down which rule wins. A Unix socket is admitted even against a blacklist for
// everyone; one's own GUID from elsewhere is refused even with no configuration; the central
// server passes although blacklisted; and the blacklist beats a matching whitelist. The clnt=
// names match in exact case, whereas remote_guid= in a route matches in any case.
TEST_F(FwValidatePeer, Decisions)
{
    const std::string p = port();
    const std::string acl = "acl clnt=* ports=" + p + "\n";
    // A port next to the real one, 39999 for 40000. Port 1 takes 2 instead, because ports=0
    // matches any port and would turn the mismatch into a match.
    const std::string noSuchPort = std::to_string(listener.port == 1 ? 2 : listener.port - 1);
    // The refusal without its beginning; each row puts "Connection from" and its own GUID in
    // front.
    const std::string neither = " to " + p + " is being denied due to matching neither configured nor implicit whitelist";
    const std::string ownRefused = "Connection is not allowed due to peer 127.0.0.1 using my keys and certificates";
    const std::string wlOnly = "[whitelist]\nacl clnt=Abc ports=" + p + "\n";
    struct Case {
        const char* what;
        const char* guid;
        Sock sock;
        bool peerLocal;
        std::string config; // "-": none loaded
        const char* svcChecksOff;
        bool portRegistered;
        std::string refusal; // "": admitted
    } cases[] = {
        {"unix socket", "OWN-GUID-1", kUnix, false, "[blacklist]\n" + acl, "0", false, ""},
        {"no configuration", "stranger", kTcp, true, "-", "0", false, ""},
        {"own guid from elsewhere", "OWN-guid-1", kTcp, false, "-", "0", false, ownRefused},
        {"own guid in other case", "own-GUID-1", kTcp, false, "-", "0", false, ownRefused},
        {"own guid, local peer", "OWN-guid-1", kTcp, true, "[general]\n", "0", false, ""},
        {"instance client", "VM1-GUID", kTcp, false, "[general]\n", "0", false, ""},
        {"instance client, other case", "vm1-guid", kTcp, true, "[general]\n", "0", false,
         "Connection from vm1-guid" + neither},
        {"central server blacklisted", "CS-GUID", kTcp, true, "[blacklist]\nacl clnt=CS-GUID ports=0\n", "0", false,
         ""},
        // The reader's default rule names the service listening ports only.
        {"default rule, port not a service port", "stranger", kTcp, true, "[general]\n", "0", false,
         "Connection from stranger" + neither},
        {"default rule, service port", "stranger", kTcp, true, "[general]\n", "0", true, ""},
        {"default rule, no service ports kept", "stranger", kTcp, true, "[general]\n", "1", false, ""},
        {"explicit marker, not a service port", "stranger", kTcp, true, "[whitelist]\nacl clnt=* ports=@svcports@\n",
         "0", false, "Connection from stranger" + neither},
        {"whitelist star", "stranger", kTcp, true, "[whitelist]\n" + acl, "0", false, ""},
        {"blacklist wins", "BAD", kTcp, true, "[whitelist]\n" + acl + "[blacklist]\nacl clnt=BAD ports=" + p + "\n",
         "0", false, "Connection from BAD to " + p + " is blacklisted"},
        {"blacklist for another port", "BAD", kTcp, true,
         "[whitelist]\n" + acl + "[blacklist]\nacl clnt=BAD ports=" + noSuchPort + "\n", "0", false, ""},
        {"range 0-0", "stranger", kTcp, true, "[whitelist]\nacl clnt=* ports=0\n", "0", false, ""},
        {"range around the port", "stranger", kTcp, true,
         "[whitelist]\nacl clnt=* ports=1-" + std::to_string(listener.port + 5) + "\n", "0", false, ""},
        {"range beside the port", "stranger", kTcp, true, "[whitelist]\nacl clnt=* ports=" + noSuchPort + "\n", "0",
         false, "Connection from stranger" + neither},
        {"name exact case", "Abc", kTcp, true, wlOnly, "0", false, ""},
        {"name other case", "abc", kTcp, true, wlOnly, "0", false, "Connection from abc" + neither},
        {"global whitelist mode without a route", "Abc", kTcp, true, "[incoming]\nwhitelist_mode=1\n" + wlOnly, "0",
         false, "Connection is not allowed due to global whitelist mode and no routes going to Abc"},
        {"global whitelist mode, route in other case", "Abc", kTcp, true,
         "[incoming]\nwhitelist_mode=1\n[outgoing]\nme peer remote_guid=ABC\n" + wlOnly, "0", false, ""},
        {"null guid", nullptr, kTcp, true, "[general]\n", "0", false, "Unable to verify: Must provided a valid GUID."},
        {"no socket", "stranger", kNone, true, "[general]\n", "0", false,
         "Unable to verify: Must provided a valid connected socket."},
    };
    for (const Case& c : cases) {
        // Every setting is written anew for each row, so no row depends on the ones before it and
        // rows can be added or moved.
        configure(c.config == "-" ? nullptr : c.config.c_str());
        g_peerLocal = c.peerLocal;
        setValue("Firewall", "nNO_SVCPORTS_CHECKS", c.svcChecksOff);
        // Entries have the form port@pid. With port 40000 and process 1234 the list is "1@1
        // 40000@1234"; otherwise it holds only port 1, so the default rule has a service port to
        // name but not the one in use.
        setValue("Runtime", "sSvcListenPorts", c.portRegistered ? "1@1 " + p + "@" + std::to_string(getpid()) : "1@1");
        const YwFwError e = check(c.guid, c.sock);
        EXPECT_EQ(e.text, c.refusal) << c.what;
        // A refusal by rule has code -1. LinesAndAnUnreadableSocket relies on this to tell a
        // system error from a refusal.
        EXPECT_EQ(e.code, c.refusal.empty() ? 0 : -1) << c.what;
        // The check holds the configuration while it reads the rules and must give it back on
        // every way out, admitted or refused.
        EXPECT_EQ(ywfw_client::cfg_use_cnt->getValue(), 0) << c.what;
    }
}

TEST_F(FwValidatePeer, LinesAndAnUnreadableSocket)
{
    setValue("Firewall", "nCLNT_DEBUG", "1");
    configure(("[whitelist]\nacl clnt=W ports=" + port() + "\n").c_str());
    fwtest::LogCapture capture;
    EXPECT_EQ(check("W", kTcp).text, "");
    EXPECT_EQ(capture.writer().count("Connection from W to " + port() + " matched whitelist"), 1u);
    const YwFwError refused = check("X", kTcp);
    // The logged line is the returned text behind the method's name, so the log and the caller
    // give the same reason.
    EXPECT_EQ(capture.writer().count("YwFwClient::validatePeer(): " + refused.text), 1u);

    // "W" was admitted over TCP above, so a failure here can come only from the descriptor. The
    // code must be neither 0 nor -1, as this is a failed query and not a decision about the peer.
    const YwFwError e = check("W", kNotASocket);
    EXPECT_NE(e.code, 0);
    EXPECT_NE(e.code, -1);
    EXPECT_NE(e.text.find("Couldn't query socket's local port"), std::string::npos) << e.text;
}

} // namespace
