/*
 * Forwards the public digest object to a private class holding the SHA-512 context, so users of
 * the header never see Sha2.h.
 */
#include "pipeline/cSHA512.h"

#include "pipeline/Sha2.h"

class cSHA512_Private {
public:
    void Init() { SHA512_Init(&m_ctx); }
    void Append(const void* data, int length)
    {
        SHA512_Update(&m_ctx, static_cast<const uint8_t*>(data), static_cast<uint32_t>(length));
    }
    void Finish(unsigned char digest[64]) { SHA512_Final(digest, &m_ctx); }

private:
    _SHA512_CTX m_ctx{};
};

cSHA512::cSHA512() : m_pPrivate(new cSHA512_Private) {}
// Defined here because unique_ptr can delete cSHA512_Private only where its type is complete.
cSHA512::~cSHA512() {}

void cSHA512::Init() { m_pPrivate->Init(); }
void cSHA512::Append(const void* data, int length) { m_pPrivate->Append(data, length); }
void cSHA512::Finish(unsigned char digest[64]) { m_pPrivate->Finish(digest); }
