#pragma once
#include <cstdint>

#include "events/EvSocket.h"
#include "events/EvVocabulary.h"
#include "net/CZeSocket.h"

// Three ids carried by a login (element 15916).
struct IdIdIdItem {
    uint32_t id1;
    uint32_t id2;
    uint32_t id3;
};

// The login of an event-manager connection: the accepting side sends a random challenge, the
// connecting side answers with its substitution through alphabets both sides load from the
// settings, then names itself. Both sides are here; an object serves one login.
class EvAuthentication : public EvSocket {
public:
    enum : unsigned { ChallengeLength = 100, AlphabetCount = 16, AlphabetSize = 96 };

    explicit EvAuthentication(EvDebugFileInstance* instance = nullptr);

    // `out` holds at least strlen(in) + 1 bytes. Characters outside 0x20-0x7F pass unchanged.
    char* encrypt(const char* in, char* out);
    char* decrypt(const char* in, char* out);

    // The connecting side; false when the peer's first message is not a data record or an
    // answer or the login record could not be written.
    bool authenticateAppClnt(CZeSocket socket, const char* appName, int appType, const char* machineName,
                             unsigned long id1, unsigned long id2, unsigned long id3);
    // Answers the challenge held in a received MsgCDRData record of `size` bytes (host order).
    bool respond(CZeSocket socket, const void* record, uint32_t size);
    bool appLogin(CZeSocket socket, const IdName* application, const IdName* client, const IdIdIdItem* ids);
    bool UserLogin(CZeSocket socket, const IdName* application, const IdName* client, const char* login,
                   const char* password);
    // The accepting side: sends a challenge and waits a bounded time for its right answer.
    bool challenge(CZeSocket socket);
};

// The alphabets in force: the setting sEvLoginAlphabets of section EventManager (3,072 hex
// digits, 16 permutations of 0x20-0x7F), or the built-in table when it is missing or malformed.
void EvLoginAlphabets(unsigned char table[16][96]);
