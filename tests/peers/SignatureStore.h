#pragma once
// The test proxy's store of dedupe blocks, shared by its dedupe query service (which answers
// queries by signature) and its data path (which keeps the data of every block the service
// did not know, and rebuilds known blocks from it).
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "peers/PeerFiles.h"

namespace ywpeer {

// One pipeline data block as it came: its carried bytes and how to restore them.
struct StoredBlock {
    uint32_t compressionType = 7;
    uint32_t dataSize = 0;
    PeerBytes carried;
};

class SignatureStore {
public:
    // Keeps the blocks of committed references as files in folder (which must exist) rather
    // than in memory; only the index stays in memory. Set before the first commit.
    void setFolder(const std::string& folder);

    // A known signature gives its reference (true). An unknown one gets a new reference that
    // waits for the block's data (false); the same asker (a query connection) asking again
    // before the data came is told known, as the data is on its way in its query order. Another
    // asker is not: that stream's signature could reach the proxy before the first stream's
    // data, so it gets a reference of its own and sends the data too.
    bool lookupOrReserve(const unsigned char signature[64], uint32_t& reference, int asker = -1);
    // A new reference for a signature the server chooses to treat as unknown again.
    uint32_t reserve(const unsigned char signature[64]);
    // The data of a reserved reference; false (with the reason) when the reference is not
    // reserved or the blocks do not hash to its signature.
    bool commit(uint32_t reference, const std::vector<StoredBlock>& blocks, std::string& why);
    // The blocks of a committed reference.
    bool fetch(uint32_t reference, std::vector<StoredBlock>& blocks) const;
    size_t committed() const;
    // The signatures of the committed references, in order (one per reference).
    std::vector<PeerBytes> committedSignatures() const;

    // SHA-512 of the blocks' carried bytes, in order (an implementation independent of ours).
    static PeerBytes digestOf(const std::vector<StoredBlock>& blocks);

private:
    struct Entry {
        PeerBytes signature;
        int asker = -1;
        bool committed = false;
        bool writing = false; // its file is being written
        std::vector<StoredBlock> blocks; // empty when they are in the folder
    };
    std::string fileOf(uint32_t reference) const;

    std::string m_folder;
    mutable std::mutex m_lock;
    std::map<PeerBytes, uint32_t> m_bySignature;
    std::map<uint32_t, Entry> m_byReference;
    uint32_t m_nextReference = 1;
};

} // namespace ywpeer
