// Writes the seeds of the fuzzers in the server's and the caller's seat: inputs put together in
// the order the targets read them (FuzzedDataProvider: numbers from the back, texts from the
// front). For a peer target: the usual exchange, each message type of the exchange and others
// pushed, and a reaction to each request; for the calls: whole backups, restores and browses,
// and the misuses of each call.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "PeerSeatTypes.h"

namespace {

// An input as FuzzedDataProvider will read it.
class Input {
public:
    // A number in [min, max], as ConsumeIntegralInRange reads it.
    Input& Number(uint64_t value, uint64_t min, uint64_t max)
    {
        const uint64_t range = max - min;
        const uint64_t offset = value - min;
        std::vector<unsigned char> bytes;
        for (size_t shift = 0; shift < 64 && (range >> shift) > 0; shift += 8)
            bytes.push_back(0);
        // The first byte read is the highest.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>(offset >> (8 * (bytes.size() - 1 - i)));
        m_back.insert(m_back.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Input& Bool(bool value) { return Number(value ? 1 : 0, 0, 255); }
    Input& U16(uint16_t value) { return Number(value, 0, 0xFFFF); }
    // A text as ConsumeRandomLengthString reads it: backslashes doubled, a backslash and
    // another byte end it.
    Input& Text(const std::string& text)
    {
        for (char c : text) {
            m_front.push_back(c);
            if (c == '\\')
                m_front.push_back('\\');
        }
        m_front += "\\e";
        return *this;
    }
    std::string Bytes() const { return m_front + std::string(m_back.rbegin(), m_back.rend()); }

private:
    std::string m_front;
    std::vector<unsigned char> m_back;
};

// A peer input: reactions (request index, kind), then injections (stream, after, type index).
struct Reaction {
    size_t request;
    int kind;
};
struct Push {
    bool onStream;
    size_t after;
    uint16_t type;
    bool ofExchange; // `type` is an index into the exchange's replies
    std::string body;
};

std::string PeerInput(const peerfuzz::Exchange& exchange, const std::vector<Reaction>& reactions,
                      const std::vector<Push>& pushes)
{
    Input in;
    in.Number(reactions.size(), 0, 4);
    for (const Reaction& r : reactions)
        in.Number(r.request, 0, exchange.requests.size() - 1).Number(r.kind, 0, 7).Number(5, 0, 30).Number(1, 1, 3);
    in.Number(pushes.size(), 0, 6);
    for (const Push& p : pushes) {
        in.Bool(p.onStream).Number(p.after, 0, 8).U16(p.type).Bool(p.ofExchange).Text(p.body);
        in.Number(0, 0, 7).Number(1, 0, 15); // the body's own size, the usual magic
    }
    return in.Bytes();
}

// Few, as a restore takes seconds: each type of the exchange pushed once (three to a seed,
// the common ones on the control and the stream connection in turn, the target's own on the
// stream), each request met by one reaction (the kinds in turn), and a type of no exchange.
std::vector<std::string> PeerSeeds(const std::string& target)
{
    const peerfuzz::Exchange exchange = peerfuzz::ExchangeOf(target);
    std::vector<std::string> seeds = {PeerInput(exchange, {}, {})};
    std::vector<Push> pushes;
    for (uint16_t i = 0; i < exchange.replies.size(); ++i) {
        const bool onStream = i >= peerfuzz::kReplies.size() || i % 2 == 1;
        pushes.push_back({onStream, static_cast<size_t>(onStream ? 1 : 2), i, true, std::string(12 + i, '\0')});
        if (pushes.size() == 3 || i + 1 == exchange.replies.size()) {
            seeds.push_back(PeerInput(exchange, {}, pushes));
            pushes.clear();
        }
    }
    seeds.push_back(PeerInput(exchange, {}, {{true, 1, 0x7777, false, "body"}, {false, 1, 0x4009, false, ""}}));
    for (size_t r = 0; r < exchange.requests.size(); ++r)
        seeds.push_back(PeerInput(exchange, {{r, static_cast<int>(1 + r % 7)}}, {}));
    return seeds;
}

// A call input: steps of (handle, call, the call's own choices).
class Calls {
public:
    Calls& Prepare(int handle, int mode) { return Step(handle, 0).Number(mode, 0, 2); }
    Calls& Init(int handle) { return Step(handle, 1); }
    Calls& Open(int handle, int name, int type = 1) { return Step(handle, 2).Number(name, 0, 4).Number(type + 1, 0, 3); }
    Calls& Write(int handle, const std::string& bytes, bool nullBuffer = false)
    {
        Step(handle, 3);
        m_in.Text(bytes);
        m_in.Number(nullBuffer ? 0 : 1, 0, 7);
        return *this;
    }
    Calls& Read(int handle, int length) { return Step(handle, 4).Number(length + 1, 0, 1025); }
    Calls& Close(int handle) { return Step(handle, 5); }
    Calls& End(int handle) { return Step(handle, 6); }
    Calls& Browse(int handle, bool query, bool all, bool response)
    {
        return Step(handle, 7).Bool(query).Bool(all).Bool(response);
    }
    Calls& Copy(int from) { return Step(3, 8).Number(from, 0, 2); }
    std::string Bytes() const { return m_in.Bytes(); }

private:
    Calls& Step(int handle, int call)
    {
        m_in.Number(handle, 0, 4).Number(call, 0, 9);
        return *this;
    }
    Calls& Number(uint64_t value, uint64_t min, uint64_t max)
    {
        m_in.Number(value, min, max);
        return *this;
    }
    Calls& Bool(bool value)
    {
        m_in.Bool(value);
        return *this;
    }
    Input m_in;
};

std::vector<std::string> CallSeeds()
{
    return {
        Calls().Prepare(0, 0).Init(0).Open(0, 0).Write(0, "first object").Close(0).Open(0, 1).Write(0, "second")
            .Close(0).End(0).Bytes(),
        Calls().Prepare(0, 0).Init(0).Open(0, 0).Write(0, "abc").Close(0).End(0).Prepare(1, 1).Init(1).Open(1, 0)
            .Read(1, 100).Close(1).End(1).Bytes(),
        Calls().Prepare(0, 0).Init(0).Open(0, 0).Write(0, "x").Close(0).End(0).Prepare(2, 2).Init(2)
            .Browse(2, true, true, true).End(2).Bytes(),
        // Misuses: calls before their set-up, twice, after the end, on a copy and on no handle.
        Calls().Init(0).Open(0, 0).Write(0, "x").Read(0, 5).Close(0).End(0).Bytes(),
        Calls().Prepare(0, 0).Prepare(0, 0).Init(0).Init(0).Open(0, 2).Open(0, 3).Write(0, "", true).Close(0)
            .Close(0).End(0).End(0).Bytes(),
        Calls().Prepare(0, 0).Init(0).Copy(0).Open(3, 0).Write(3, "via the copy").End(0).Close(3).End(3).Bytes(),
        Calls().Prepare(1, 1).Init(1).Read(1, -1).Read(1, 0).Write(1, "not a backup").Browse(1, false, false, false)
            .End(1).Read(1, 10).Bytes(),
        Calls().Open(4, 0).Write(4, "x").Read(4, 1).Close(4).End(4).Browse(4, true, false, true).Bytes(),
    };
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s restore_peer|backup_peer|browse_peer|ywbr_calls <seed folder>\n", argv[0]);
        return 2;
    }
    const std::string target = argv[1];
    const std::vector<std::string> seeds = target == "ywbr_calls" ? CallSeeds() : PeerSeeds(target);
    for (size_t i = 0; i < seeds.size(); ++i) {
        std::ofstream out(std::string(argv[2]) + "/seed-" + std::to_string(i), std::ios::binary);
        out << seeds[i];
        if (!out) {
            std::perror(argv[2]);
            return 1;
        }
    }
    return 0;
}
