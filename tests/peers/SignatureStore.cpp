#include "peers/SignatureStore.h"

#include <openssl/evp.h>

namespace ywpeer {

bool SignatureStore::lookupOrReserve(const unsigned char signature[64], uint32_t& reference)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const PeerBytes key(signature, signature + 64);
    auto it = m_bySignature.find(key);
    if (it != m_bySignature.end()) {
        reference = it->second;
        return true;
    }
    reference = m_nextReference++;
    m_bySignature[key] = reference;
    m_byReference[reference].signature = key;
    return false;
}

uint32_t SignatureStore::reserve(const unsigned char signature[64])
{
    std::lock_guard<std::mutex> guard(m_lock);
    const PeerBytes key(signature, signature + 64);
    const uint32_t reference = m_nextReference++;
    m_byReference[reference].signature = key;
    if (m_bySignature.find(key) == m_bySignature.end())
        m_bySignature[key] = reference;
    return reference;
}

bool SignatureStore::commit(uint32_t reference, const std::vector<StoredBlock>& blocks, std::string& why)
{
    const PeerBytes digest = digestOf(blocks);
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_byReference.find(reference);
    if (it == m_byReference.end()) {
        why = "reference " + std::to_string(reference) + " was never handed out";
        return false;
    }
    if (it->second.signature != digest) {
        why = "blocks of reference " + std::to_string(reference) + " do not hash to the queried signature";
        return false;
    }
    if (!it->second.committed) {
        it->second.committed = true;
        it->second.blocks = blocks;
    }
    return true;
}

bool SignatureStore::fetch(uint32_t reference, std::vector<StoredBlock>& blocks) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_byReference.find(reference);
    if (it == m_byReference.end() || !it->second.committed)
        return false;
    blocks = it->second.blocks;
    return true;
}

size_t SignatureStore::committed() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    size_t n = 0;
    for (const auto& entry : m_byReference)
        n += entry.second.committed ? 1 : 0;
    return n;
}

PeerBytes SignatureStore::digestOf(const std::vector<StoredBlock>& blocks)
{
    PeerBytes digest(64, 0);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned int length = 0;
    if (context != nullptr && EVP_DigestInit_ex(context, EVP_sha512(), nullptr) == 1) {
        for (const StoredBlock& block : blocks)
            EVP_DigestUpdate(context, block.carried.data(), block.carried.size());
        EVP_DigestFinal_ex(context, digest.data(), &length);
    }
    EVP_MD_CTX_free(context);
    return digest;
}

} // namespace ywpeer
