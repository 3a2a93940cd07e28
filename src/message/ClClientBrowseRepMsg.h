#pragma once
#include <cstdint>
#include <list>
#include <string>

#include "message/ClProxyMsg.h"

// 0x18: a client browse reply, a list of entries. Each entry travels as name, first number,
// second number, then the 64-bit number.
//
// The constructors' roles are the reverse of the other messages': the one without arguments
// builds the message to send, the one with an (unused) int32 the empty object that the
// factory hands to a receiver. Callers and the factory depend on this, so it stays.
class ClClientBrowseRepMsg : public ClProxyMsg {
public:
    struct ClientBrowseEntry_t {
        ClientBrowseEntry_t();
        ClientBrowseEntry_t(const ClientBrowseEntry_t& other);
        ~ClientBrowseEntry_t();
        ClientBrowseEntry_t& operator=(const ClientBrowseEntry_t& other) = default;

        std::string name;
        uint32_t number1;
        uint64_t number64;
        uint32_t number2;
    };
    typedef std::list<ClientBrowseEntry_t> Entries;

    // Sending: type 0x18, no entries, header body size 4.
    ClClientBrowseRepMsg();
    // Receiving: the argument is not used (the factory passes 0); the header stays all zero.
    explicit ClClientBrowseRepMsg(int32_t unused);
    ~ClClientBrowseRepMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    // Appends an entry; a header body size already set grows by the entry's wire size. A null
    // name is taken as the empty text.
    void addEntry(char const* name, unsigned int number1, unsigned long number64, unsigned int number2);
    const Entries& getEntries() const { return entries; }

private:
    static uint32_t entrySize(const ClientBrowseEntry_t& entry);

    Entries entries;
};
