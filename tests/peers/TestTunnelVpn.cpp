// The test tunnel daemon's answers to VPN connection requests.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "peers/TestTunnelDaemon.h"

namespace ywpeer {

// Copies of the handler share one State, so all connections draw from a single sequence of
// numbers.
TunnelHandler TestTunnelDaemon::vpnConnect(const std::vector<uint32_t>& numbers)
{
    struct State {
        std::mutex mutex;
        std::vector<uint32_t> numbers;
        size_t next = 0;
        std::vector<std::unique_ptr<std::string>> texts; // outlive the replies that point at them
    };
    auto state = std::make_shared<State>();
    // An empty list becomes {0}, so each request succeeds and size() - 1 below can't wrap.
    state->numbers = numbers.empty() ? std::vector<uint32_t>{0} : numbers;
    return [state](TunnelConnection& c, const YwFwCommand&, const std::vector<uint8_t>&) {
        uint32_t number;
        const char* text;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            // With {5, 0} the requests get 5, 0, 0 and so on, as the index stops at the last
            // entry.
            number = state->numbers[std::min(state->next, state->numbers.size() - 1)];
            ++state->next;
            // Each string is its own heap object, so growth of the vector leaves earlier c_str()
            // pointers valid.
            state->texts.emplace_back(new std::string("VPN refused " + std::to_string(number)));
            text = state->texts.back()->c_str();
        }
        YwFwCommand reply;
        memset(&reply, 0, sizeof reply);
        if (number == 0) {
            reply.cmd = YWFW_CMD_CLNT_SUCCESS;
            c.send(reply);
            // Blocks until the peer closes, which is why the lock is released first.
            echo(c.fd());
            return HandlerResult::TakenOver;
        }
        reply.cmd = YWFW_CMD_CLNT_FAILED;
        reply.p.clnt_failed.err_code = number;
        reply.p.clnt_failed.err_msg = text;
        c.send(reply);
        return HandlerResult::Keep;
    };
}

} // namespace ywpeer
