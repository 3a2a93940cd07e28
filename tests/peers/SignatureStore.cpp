/*
 * Maps 64-byte signatures to numbered references and keeps the blocks behind each reference, in
 * memory or as one file each. A reference is first handed out by lookupOrReserve() or reserve(),
 * then filled by commit(), and only then can fetch() return it. Several references may carry the
 * same signature, while the signature index names just one of them. One mutex guards both maps,
 * the folder and the counter; file contents are written and read outside it.
 */
#include "peers/SignatureStore.h"

#include <algorithm>

#include <openssl/evp.h>

#include "peers/PeerFiles.h"

namespace ywpeer {

namespace {

// A block file: for each block its compression type, data size and carried size (big-endian
// 32-bit words), then the carried bytes.
PeerBytes encodeBlocks(const std::vector<StoredBlock>& blocks)
{
    PeerBytes out;
    // Each block takes 12 bytes of header plus its data, so blocks of 100 and 50 bytes make 112 +
    // 62 = 174.
    size_t size = 0;
    for (const StoredBlock& block : blocks)
        size += 12 + block.carried.size();
    out.reserve(size);
    for (const StoredBlock& block : blocks) {
        putBe32(out, block.compressionType);
        putBe32(out, block.dataSize);
        putBe32(out, static_cast<uint32_t>(block.carried.size()));
        out.insert(out.end(), block.carried.begin(), block.carried.end());
    }
    return out;
}

bool decodeBlocks(const PeerBytes& bytes, std::vector<StoredBlock>& blocks)
{
    blocks.clear();
    size_t at = 0;
    while (at < bytes.size()) {
        // Compares with what is left, which cannot wrap as at plus a size read from the file
        // could. Both checks refuse a truncated file, leaving in blocks those decoded so far; an
        // empty file is valid and gives no blocks.
        if (bytes.size() - at < 12)
            return false;
        StoredBlock block;
        block.compressionType = getBe32(bytes.data() + at);
        block.dataSize = getBe32(bytes.data() + at + 4);
        const uint32_t carried = getBe32(bytes.data() + at + 8);
        at += 12;
        if (bytes.size() - at < carried)
            return false;
        block.carried.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at + carried));
        at += carried;
        blocks.push_back(std::move(block));
    }
    return true;
}

} // namespace

void SignatureStore::setFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_folder = folder;
}

// Reads m_folder, so it is called with the lock held. Reference 7 gives "block-7" in the folder.
std::string SignatureStore::fileOf(uint32_t reference) const
{
    return m_folder + "/block-" + std::to_string(reference);
}

bool SignatureStore::lookupOrReserve(const unsigned char signature[64], uint32_t& reference, int asker)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const PeerBytes key(signature, signature + 64);
    auto it = m_bySignature.find(key);
    if (it != m_bySignature.end()) {
        // Entries are never erased and the index only names existing ones, so operator[] creates
        // nothing here.
        const Entry& entry = m_byReference[it->second];
        if (entry.committed || entry.asker == asker) {
            reference = it->second;
            return true;
        }
    }
    // Also reached when the signature is indexed but waits for another asker's data. If asker 1
    // holds reference 1, asker 2 gets 2 and the index stays at 1 until a commit.
    reference = m_nextReference++;
    Entry& entry = m_byReference[reference];
    entry.signature = key;
    entry.asker = asker;
    // A later commit under this reference makes the signature known to every asker.
    if (it == m_bySignature.end())
        m_bySignature[key] = reference;
    return false;
}

uint32_t SignatureStore::reserve(const unsigned char signature[64])
{
    std::lock_guard<std::mutex> guard(m_lock);
    const PeerBytes key(signature, signature + 64);
    const uint32_t reference = m_nextReference++;
    m_byReference[reference].signature = key;
    // An existing index entry is kept, so queries go on finding the earlier reference.
    if (m_bySignature.find(key) == m_bySignature.end())
        m_bySignature[key] = reference;
    return reference;
}

bool SignatureStore::commit(uint32_t reference, const std::vector<StoredBlock>& blocks, std::string& why)
{
    // Hashed before the lock is taken, so that large blocks do not hold up other threads.
    const PeerBytes digest = digestOf(blocks);
    std::unique_lock<std::mutex> guard(m_lock);
    auto it = m_byReference.find(reference);
    if (it == m_byReference.end()) {
        why = "reference " + std::to_string(reference) + " was never handed out";
        return false;
    }
    if (it->second.signature != digest) {
        why = "blocks of reference " + std::to_string(reference) + " do not hash to the queried signature";
        return false;
    }
    if (it->second.committed || it->second.writing)
        return true;
    if (!m_folder.empty()) {
        // Written without the lock, so that streams storing blocks do not wait for each other;
        // the entry counts as committed (and is fetched) once its file is whole.
        it->second.writing = true;
        const std::string file = fileOf(reference);
        guard.unlock();
        const bool written = writeWholeFile(file, encodeBlocks(blocks), why);
        guard.lock();
        // Looked up afresh after the lock was released. A failed write leaves the entry
        // uncommitted, so commit() can be tried again.
        it = m_byReference.find(reference);
        it->second.writing = false;
        if (!written)
            return false;
    } else {
        it->second.blocks = blocks;
    }
    it->second.committed = true;
    // Moves the index to the first reference whose data arrived: if it names 1, still uncommitted,
    // and 2 commits, it now names 2. A later commit of 1 leaves it there.
    auto indexed = m_bySignature.find(digest);
    if (indexed != m_bySignature.end() && !m_byReference[indexed->second].committed)
        indexed->second = reference;
    return true;
}

bool SignatureStore::fetch(uint32_t reference, std::vector<StoredBlock>& blocks) const
{
    std::string file;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_byReference.find(reference);
        if (it == m_byReference.end() || !it->second.committed)
            return false;
        if (m_folder.empty()) {
            // In memory the blocks are copied under the lock, so the caller's copy is independent
            // of the store.
            blocks = it->second.blocks;
            return true;
        }
        file = fileOf(reference);
    }
    // A committed block's file is whole and never written again: read without the lock, so
    // that streams rebuilding known blocks do not wait for each other.
    PeerBytes bytes;
    std::string why;
    return readWholeFile(file, bytes, why) && decodeBlocks(bytes, blocks);
}

size_t SignatureStore::committed() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    size_t n = 0;
    // Counts references, so a signature committed under two of them counts twice.
    for (const auto& entry : m_byReference)
        n += entry.second.committed ? 1 : 0;
    return n;
}

std::vector<PeerBytes> SignatureStore::committedSignatures() const
{
    std::vector<PeerBytes> out;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& entry : m_byReference)
            if (entry.second.committed)
                out.push_back(entry.second.signature);
    }
    // The map runs in order of reference; sorting by bytes makes the result independent of the
    // order in which references were handed out.
    std::sort(out.begin(), out.end());
    return out;
}

PeerBytes SignatureStore::digestOf(const std::vector<StoredBlock>& blocks)
{
    PeerBytes digest(64, 0);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned int length = 0;
    if (context != nullptr && EVP_DigestInit_ex(context, EVP_sha512(), nullptr) == 1) {
        // Only carried bytes enter the hash, not types, sizes or block boundaries: "ab" followed
        // by "c" hashes like a single "abc".
        for (const StoredBlock& block : blocks)
            EVP_DigestUpdate(context, block.carried.data(), block.carried.size());
        EVP_DigestFinal_ex(context, digest.data(), &length);
    }
    EVP_MD_CTX_free(context);
    return digest;
}

} // namespace ywpeer
