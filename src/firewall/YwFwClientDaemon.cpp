// The short administrative commands to the local tunnel daemon, and the proxy lookup.
#include <cstring>
#include <ctime>
#include <string>

#include <sys/socket.h>

#include "core/YwException.h"
#include "firewall/YwFwClient.h"
#include "firewall/YwFwClientInternal.h"
#include "net/CZeSocket.h"
#include "registry/YWPI_Focus.h"
#include "threads/YwBuffer.h"

using namespace ywfw_client;

namespace {

// The whole command is zeroed before the code is set, so payload fields that a caller doesn't fill
// go out as 0 or null rather than as stack contents.
YwFwCommand blank(uint32_t code)
{
    YwFwCommand c;
    memset(&c, 0, sizeof c);
    c.cmd = code;
    return c;
}

// A reply's error number and text, as the error of the command.
void failOn(uint32_t number, const char* text)
{
    // The number alone decides: a text that comes with number 0 is ignored, and a null text
    // becomes an empty one.
    if (number != 0)
        throw YwFwError(text != nullptr ? text : "", static_cast<YWFW_ERRNO>(number));
}

// Runs one command on its own daemon connection: the connection is closed abortively on every
// way out but a success of a command without reply, which closes gracefully. Errors are logged
// and returned (an older-layer exception as code -1).
template <typename F> YwFwError runCommand(const char* fn, F body)
{
    // The body gets this by reference. A body that stores its connection here has it closed by the
    // handlers below when it throws; one that works through sendOnly leaves it at -1, as sendOnly
    // closes its own.
    int fd = -1;
    try {
        body(fd);
        return YwFwError();
    } catch (const YwFwError& e) {
        YwFwClient::ywfwdClose(fd, false);
        ywfw_log_msg(0, 0, 1, fn, "%s(): %s", fn, e.text.c_str());
        return e;
    } catch (const YwException& e) {
        YwFwClient::ywfwdClose(fd, false);
        ywfw_log_msg(0, 0, 1, fn, "%s(): %s", fn, e.getMessage());
        return YwFwError(-1, e.getMessage());
    }
}

// For commands that have no reply. It opens a connection, sends one command and closes it again,
// and keeps the descriptor to itself. On an error it closes abortively and rethrows, so that
// runCommand can log the error and return it.
void sendOnly(const char* fn, const YwFwCommand& command, int bufferSize)
{
    int fd = YwFwClient::ywfwdConnect(fn);
    try {
        YwBuffer packet(bufferSize);
        YwFwUtils::sendCommand(fd, command, packet);
    } catch (...) {
        YwFwClient::ywfwdClose(fd, false);
        throw;
    }
    // The close has to be the graceful one. ywfwdConnect sets a linger time of 0, with which a
    // plain close could discard the command before it has left the machine.
    YwFwClient::ywfwdClose(fd, true);
}

} // namespace

// Gives other parts of the client the same handling of connection and errors as the methods below.
// The command holds plain pointers to its texts, so they must stay valid until this returns.
YwFwError ywfw_client::sendOneCommand(const char* fn, const YwFwCommand& command, int bufferSize)
{
    return runCommand(fn, [&](int&) { sendOnly(fn, command, bufferSize); });
}

// Opens a connection on which commands can be sent at once: connected, greeted and authenticated,
// all under a single deadline. The caller owns the returned descriptor and must close it with
// ywfwdClose. Failures are thrown, and `caller` only names the method in the log.
int YwFwClient::ywfwdConnect(const char* caller)
{
    const time_t deadline = time(nullptr) + YwFwUtils::getConnectTimeout();
    const int port4 = standalone_mode ? standalone_port4 : getClientPort4();
    const int port6 = standalone_mode ? standalone_port6 : getClientPort6();
    char bind[128] = "";
    // A failed read is treated like an empty value, which leads to localhost. The buffer is
    // emptied because its contents can't be relied on then.
    if (ywfw_get_reg_value("~", "sBindToInterface", bind, sizeof bind) != 0)
        bind[0] = '\0';
    const std::string host = bind[0] != '\0' ? bind : "localhost";
    ywfw_log_msg(0, 0, 0, caller, "%s(): Connecting to %s:%d/%d", caller, host.c_str(), port4, port6);
    CZeSocket socket;
    YwFwUtils::connect(socket, {{"", host}}, port4, port6, static_cast<long>(deadline), -1, -1, nullptr, nullptr);
    int fd = static_cast<int>(socket.GetSocketDescriptor());
    struct linger l = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    try {
        YwFwUtils::shakeHands(fd, static_cast<long>(deadline));
        YwFwUtils::authenticate(fd, static_cast<long>(deadline));
    } catch (...) {
        // Nobody else has the descriptor yet, so a failed greeting or authentication has to close
        // it here before the error goes on.
        ywfwdClose(fd, false);
        throw;
    }
    return fd;
}

// A missing name is refused before any connection is opened, and that error is returned without
// being logged. Later failures go through runCommand, which logs and returns them.
YwFwError YwFwClient::vmUpDown(const char* vmName, bool up)
{
    const char* fn = "YwFwClient::vmUpDown";
    if (vmName == nullptr || *vmName == '\0')
        return YwFwError(-1, "Unable to connect: Invalid virtual machine client name.");
    return runCommand(fn, [&](int&) {
        ywfw_log_msg(0, 0, 0, fn, "%s(): VM %s is going %s", fn, vmName, up ? "UP" : "DOWN");
        YwFwCommand c = blank(YWFW_CMD_CLNT_VM_UP_DOWN);
        c.p.clnt_vm_up_down.cname = vmName;
        c.p.clnt_vm_up_down.vm_up = up ? 1 : 0;
        sendOnly(fn, c, 1024);
    });
}

// The two rates are independent and are sent exactly as given; the branches only choose the log
// message. With -1 and 500, the receive override is removed and the send rate is set to 500 kbps.
// 0 means unlimited, so it must not be used for "leave unchanged".
YwFwError YwFwClient::overrideThrot(int receiveRate, int sendRate)
{
    const char* fn = "YwFwClient::overrideThrot";
    return runCommand(fn, [&](int&) {
        if (receiveRate < 0)
            ywfw_log_msg(0, 0, 1, fn, "%s(): Removing throttling recv rate override", fn);
        else if (receiveRate == 0)
            ywfw_log_msg(0, 0, 1, fn, "%s(): Overriding throttling recv rate to UNLIMITED", fn);
        else
            ywfw_log_msg(0, 0, 1, fn, "%s(): Overriding throttling recv rate to %d kbps", fn, receiveRate);
        if (sendRate < 0)
            ywfw_log_msg(0, 0, 1, fn, "%s(): Removing throttling send rate override", fn);
        else if (sendRate == 0)
            ywfw_log_msg(0, 0, 1, fn, "%s(): Overriding throttling send rate to UNLIMITED", fn);
        else
            ywfw_log_msg(0, 0, 1, fn, "%s(): Overriding throttling send rate to %d kbps", fn, sendRate);
        YwFwCommand c = blank(YWFW_CMD_CLNT_OVERRIDE_THROT);
        c.p.clnt_override_throt.recv_rate = receiveRate;
        c.p.clnt_override_throt.send_rate = sendRate;
        sendOnly(fn, c, 1024);
    });
}

// Asks the daemon for a local port that leads to targetHost:targetPort by way of the relay, and
// returns that port, or 0 on any error. `relay` is a mangled name that is split into host, client
// name and port. If `keep` is given, it takes over the daemon connection; otherwise the connection
// is closed once the reply is in.
int YwFwClient::setupTPPM(const char* relay, int targetPort, const char* targetHost, CZeSocket* keep, YwFwError* err)
{
    const char* fn = "YwFwClient::setupTPPM";
    int result = 0;
    const YwFwError e = runCommand(fn, [&](int& fd) {
        std::string host, name;
        int port = 0, unused = 0;
        splitDestination(relay, host, name, port, unused);
        // Checked before connecting, so a relay on this machine costs no exchange with the daemon.
        if (isLocalVM(name.c_str(), nullptr))
            throw YwFwError(-1, "TPPM for local machine is not supported.");
        const char* target = targetHost != nullptr ? targetHost : "";
        ywfw_log_msg(0, 0, 0, fn, "%s(): Creating TPPM to %s:%d via %s", fn, target, targetPort, name.c_str());
        // Stored in the fd of runCommand, so every throw from here on has the connection closed
        // there.
        fd = ywfwdConnect(fn);
        YwFwCommand c = blank(YWFW_CMD_CLNT_SETUP_TPPM_REQ);
        c.p.clnt_setup_tppm_req.cname = name.c_str();
        c.p.clnt_setup_tppm_req.hname = host.c_str();
        c.p.clnt_setup_tppm_req.port = port;
        c.p.clnt_setup_tppm_req.dst_port = targetPort;
        c.p.clnt_setup_tppm_req.tgt_hname = target;
        YwBuffer packet(4096), data(0);
        YwFwUtils::sendCommand(fd, c, packet);
        const YwFwCommand r = YwFwUtils::recvCommand(fd, static_cast<long>(time(nullptr) + 120), packet, data);
        if (r.cmd != YWFW_CMD_CLNT_SETUP_TPPM_RESP)
            throw YwFwError(-1, "Didn't receive expected CLNT_SETUP_TPPM_RESP back.");
        // The error number is checked before the port is read, since the port has a meaning only
        // in a successful reply.
        failOn(r.p.clnt_setup_tppm_resp.err_code, r.p.clnt_setup_tppm_resp.err_msg);
        result = r.p.clnt_setup_tppm_resp.tppm_port;
        ywfw_log_msg(0, 0, 0, fn, "%s(): Got local TPPM port %d", fn, result);
        if (keep != nullptr) {
            // The connection now belongs to `keep`. fd is set to -1 so that no handler in
            // runCommand can close it under its new owner.
            keep->AttachConnectedSocket(fd);
            fd = -1;
        } else {
            ywfwdClose(fd, false);
        }
    });
    if (err != nullptr)
        *err = e;
    // The port counts only if the command ended without an error. Both code and text are tested,
    // because an error may carry just one of them.
    return e.code == 0 && e.text.empty() ? result : 0;
}

int YwFwClient::setupTPPM(const char* relay, int targetPort, const char* targetHost, YwFwError* err)
{
    return setupTPPM(relay, targetPort, targetHost, nullptr, err);
}

// One request fetches one rate. If both pointers are given, only the send rate is asked for and
// filled in; with neither, the call fails. The target is written only after the reply has passed
// its checks, so a failed call leaves it as it was.
YwFwError YwFwClient::getSendRecvBWidth(const char* clientName, int* sendRate, int* receiveRate)
{
    const char* fn = "YwFwClient::getSendRecvBWidth";
    return runCommand(fn, [&](int& fd) {
        fd = ywfwdConnect(fn);
        YwFwCommand c;
        if (sendRate != nullptr) {
            c = blank(YWFW_CMD_CLNT_GET_SEND_BWIDTH);
            c.p.clnt_get_send_bwidth.cname = clientName;
        } else if (receiveRate != nullptr) {
            c = blank(YWFW_CMD_CLNT_GET_RECV_BWIDTH);
            c.p.clnt_get_recv_bwidth.cname = clientName;
        } else {
            throw YwFwError(-1, "Don't know which bandwidth (send/recv) to get.");
        }
        YwBuffer packet(4096), data(0);
        YwFwUtils::sendCommand(fd, c, packet);
        const YwFwCommand r = YwFwUtils::recvCommand(fd, static_cast<long>(time(nullptr) + 120), packet, data);
        if (r.cmd != YWFW_CMD_CLNT_GET_BWIDTH_RESP)
            throw YwFwError(-1, "Did not get expected CLNT_GET_BWIDTH_RESP commands from daemon.");
        // The cast keeps any nonzero number nonzero: -1 becomes 4294967295 and is still thrown as
        // an error.
        failOn(static_cast<uint32_t>(r.p.clnt_get_bwidth_resp.err_code), r.p.clnt_get_bwidth_resp.err_msg);
        if (sendRate != nullptr) {
            *sendRate = r.p.clnt_get_bwidth_resp.send_rate;
            ywfw_log_msg(0, 0, 0, fn, "%s(): Got send rate %dkbps", fn, *sendRate);
        } else {
            *receiveRate = r.p.clnt_get_bwidth_resp.recv_rate;
            ywfw_log_msg(0, 0, 0, fn, "%s(): Got recv rate %dkbps", fn, *receiveRate);
        }
        ywfwdClose(fd, false);
    });
}

YwFwError YwFwClient::getSendBWidth(const char* clientName, int* sendRate)
{
    return getSendRecvBWidth(clientName, sendRate, nullptr);
}

YwFwError YwFwClient::getRecvBWidth(const char* clientName, int* receiveRate)
{
    return getSendRecvBWidth(clientName, nullptr, receiveRate);
}

YwFwError YwFwClient::certCnameChanged(const char* newName)
{
    const char* fn = "YwFwClient::certCnameChanged";
    return runCommand(fn, [&](int&) {
        ywfw_log_msg(0, 0, 0, fn, "%s(): Notifying YWFWD about client name change in certificates (%s)", fn,
                     newName != nullptr ? newName : "");
        YwFwCommand c = blank(YWFW_CMD_CLNT_CERT_CNAME_CHANGED);
        c.p.clnt_cert_cname_changed.new_cname = newName;
        sendOnly(fn, c, 4096);
    });
}

// Waits for the daemon's answer, unlike the notifications that go through sendOnly. The daemon
// confirms with the same command code that was sent, and no error number is read from the reply.
YwFwError YwFwClient::ywfwdReloadCfg()
{
    const char* fn = "YwFwClient::ywfwdReloadCfg";
    return runCommand(fn, [&](int& fd) {
        fd = ywfwdConnect(fn);
        YwBuffer packet(256), data(0);
        YwFwUtils::sendCommand(fd, blank(YWFW_CMD_CLNT_RELOAD_CFG), packet);
        const YwFwCommand r = YwFwUtils::recvCommand(fd, static_cast<long>(time(nullptr) + 120), packet, data);
        if (r.cmd != YWFW_CMD_CLNT_RELOAD_CFG)
            throw YwFwError(-1, "Did not get expected CLNT_RELOAD_CFG command from daemon.");
        ywfwdClose(fd, false);
    });
}

namespace {

// The frame of cfgStats and getStats: a 10-second deadline, a second greeting on the same
// connection, one request and one reply. The connection is closed on every way out.
template <typename F> YwFwError statsExchange(const char* fn, const YwFwCommand& request, uint32_t expected,
                                              const char* wrongReply, F onReply)
{
    // These 10 seconds cover the configuration check, the second greeting and the reply.
    // ywfwdConnect works with a deadline of its own, so the whole call can take longer.
    const time_t deadline = time(nullptr) + 10;
    // Runs outside the try block, as there is no connection to close yet. An exception from it
    // goes straight to the caller.
    YwFwClient::checkCfg(deadline);
    int fd = -1;
    try {
        fd = YwFwClient::ywfwdConnect(fn);
        YwFwUtils::shakeHands(fd, static_cast<long>(deadline));
        YwFwUtils::authenticate(fd, static_cast<long>(deadline));
        YwBuffer packet(4096), data(0);
        YwFwUtils::sendCommand(fd, request, packet);
        const YwFwCommand r = YwFwUtils::recvCommand(fd, static_cast<long>(deadline), packet, data);
        if (r.cmd != expected)
            throw YwFwError(-1, wrongReply);
        // The callback may throw a YwFwError to reject the reply, and that error is then returned
        // like any other. Unlike runCommand, this function logs nothing and passes exceptions of
        // other types on after closing.
        onReply(r);
    } catch (const YwFwError& e) {
        YwFwClient::ywfwdClose(fd, false);
        return e;
    } catch (...) {
        YwFwClient::ywfwdClose(fd, false);
        throw;
    }
    YwFwClient::ywfwdClose(fd, false);
    return YwFwError();
}

} // namespace

// The four numbers go into t66 to t69 in the order given, without any check of their range. The
// reply carries nothing but an error number and text.
YwFwError YwFwClient::cfgStats(int a, int b, int c, int d)
{
    YwFwCommand request = blank(YWFW_CMD_CLNT_STATS_CFG_REQ);
    request.p.clnt_stats_cfg_req.t66 = a;
    request.p.clnt_stats_cfg_req.t67 = b;
    request.p.clnt_stats_cfg_req.t68 = c;
    request.p.clnt_stats_cfg_req.t69 = d;
    return statsExchange("YwFwClient::cfgStats", request, YWFW_CMD_CLNT_STATS_CFG_RESP,
                         "Didn't get the expected CLNT_STATS_CFG_RESP back", [](const YwFwCommand& r) {
                             failOn(r.p.clnt_stats_cfg_resp.err_code, r.p.clnt_stats_cfg_resp.err_msg);
                         });
}

YwFwError YwFwClient::getStats(bool a, bool b, std::vector<uint8_t>* data)
{
    YwFwCommand request = blank(YWFW_CMD_CLNT_STATS_GET_REQ);
    request.p.clnt_stats_get_req.t70 = a ? 1 : 0;
    request.p.clnt_stats_get_req.t71 = b ? 1 : 0;
    return statsExchange("YwFwClient::getStats", request, YWFW_CMD_CLNT_STATS_GET_RESP,
                         "Didn't get the expected CLNT_STATS_GET_RESP back", [&](const YwFwCommand& r) {
                             failOn(r.p.clnt_stats_get_resp.err_code, r.p.clnt_stats_get_resp.err_msg);
                             // A null pointer or a negative length is an error, but a length of 0
                             // with a valid pointer is not; it gives an empty vector.
                             if (r.p.clnt_stats_get_resp.data == nullptr || r.p.clnt_stats_get_resp.data_len < 0)
                                 throw YwFwError(-1, "Server didn't return any I/O stats");
                             // The bytes are copied into the caller's vector, since the reply and
                             // its buffers don't outlive the exchange. With a null `data` the call
                             // only tests whether the statistics can be had.
                             if (data != nullptr)
                                 data->assign(r.p.clnt_stats_get_resp.data,
                                              r.p.clnt_stats_get_resp.data + r.p.clnt_stats_get_resp.data_len);
                         });
}

// Any host name fits the host buffer; one that would not is refused, never handed on cut.
YwFwError YwFwClient::getProxyForURL(const char* url, std::string& host, int* port)
{
    try {
        // The order matters: first the configuration is brought up to date, then its use count is
        // raised, and only then is the pointer taken. The count is held until the method returns,
        // because the lookup below reads the configuration.
        checkCfg(time(nullptr) + 120);
        YwSafeFlagsInc use(cfg_use_cnt, 1);
        CfgPtr config = currentCfg();
        char hostBuffer[1025] = "";
        char error[64] = "";
        if (config && config->http_proxy_host != nullptr && strlen(config->http_proxy_host) >= sizeof hostBuffer)
            return YwFwError(-1, "Failed to get http proxy");
        const int rc = ywfw_get_proxy_for_url(url, hostBuffer, sizeof hostBuffer, port, error, sizeof error,
                                              config ? config.get() : nullptr);
        // All of these must hold, so a call with a null `port` ends in the error below. `host` is
        // assigned only on success and keeps its old value otherwise.
        if (rc == 0 && hostBuffer[0] != '\0' && port != nullptr && *port != 0) {
            host = hostBuffer;
            return YwFwError();
        }
        return YwFwError(-1, error[0] != '\0' ? error : "Failed to get http proxy");
    } catch (const YwFwError& e) {
        return e;
    } catch (const YwException& e) {
        return YwFwError(-1, e.getMessage());
    }
}

// The C forms return nothing, so the error of vmUpDown is dropped here. Apart from a missing name,
// it has been logged by then.
extern "C" void ywfw_vm_up(const char* vmName) { YwFwClient::vmUpDown(vmName, true); }
extern "C" void ywfw_vm_down(const char* vmName) { YwFwClient::vmUpDown(vmName, false); }

// The C form selects the instance before it runs the command. A YwException is turned into an
// error here, because C callers have no way to catch it.
extern "C" int setupTPPM(const char* relay, int targetPort, const char* targetHost, const char* instance,
                         char* errBuf, int errBufSize)
{
    YwFwError err;
    int port = 0;
    try {
        YWPI_Focus::setFocus(instance);
        port = YwFwClient::setupTPPM(relay, targetPort, targetHost, &err);
    } catch (const YwException& e) {
        err = YwFwError(-1, e.getMessage());
    }
    // errBuf is written only when there is no port and there is a text to report. In all other
    // cases it keeps its contents, so callers should go by the returned port.
    if (port == 0 && !err.text.empty())
        copyToBuffer(err.text, errBuf, errBufSize);
    return port;
}
