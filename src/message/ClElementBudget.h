#pragma once
#include <cstdint>
#include <string>

// What parsing received messages may cost in memory. A body of a few wire bytes per element
// (a list node, a pair, an item) parses into ten to fifty times its size, so every reader
// charges each element it keeps before storing it, with its cost in memory, and refuses past
// the budget with CL_PROXY_STATUS_OVER_BUDGET (the connection turns that into its allocation
// error). Each message parses under a budget of its own (ClProxyMsg::deserialize); a caller
// may add one of its own for its thread, shared by every message parsed there while it is
// installed (e.g. all replies of one browse). An element is charged against all of them.
class ClElementBudget {
public:
    ClElementBudget(uint64_t elements, uint64_t bytes) : m_elements(elements), m_bytes(bytes) {}

    // Installs a budget on this thread for the scope's life; scopes nest.
    class Scope {
    public:
        explicit Scope(ClElementBudget& budget);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ClElementBudget* m_outer;
    };

    // One element costing `bytes`, against every budget installed on this thread: success, or
    // CL_PROXY_STATUS_OVER_BUDGET when one of them is spent (nothing is taken then).
    static int32_t charge(uint64_t bytes);

    // Memory of one element held in a node-based container, beyond the element itself.
    static const uint64_t kNodeBytes = 2 * sizeof(void*) + 16;
    // Heap memory of a text beyond the string object.
    static uint64_t heapOf(const std::string& text) { return text.size() < 16 ? 0 : text.size() + 1; }

    uint64_t elementsLeft() const { return m_elements; }
    uint64_t bytesLeft() const { return m_bytes; }

    // What one message may cost when parsed on its own (elements, bytes of memory).
    static const uint64_t kMessageElements = 1000000;
    static const uint64_t kMessageBytes = 64ull * 1024 * 1024;

private:
    bool fits(uint64_t bytes) const;
    void take(uint64_t bytes);

    uint64_t m_elements;
    uint64_t m_bytes;
    ClElementBudget* m_outer = nullptr;
};
