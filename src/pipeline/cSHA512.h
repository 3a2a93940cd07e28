#pragma once
#include <memory>

class cSHA512_Private;

// SHA-512 digest object of the dedupe module: Init, any number of Append, Finish.
// Finish zeroes the context; Init again before the next digest.
class cSHA512 {
public:
    cSHA512();
    ~cSHA512();

    void Init();
    // length must not be negative
    void Append(const void* data, int length);
    void Finish(unsigned char digest[64]);
    int GetDigestSize() const { return 64; }

private:
    cSHA512(const cSHA512&) = delete;
    cSHA512& operator=(const cSHA512&) = delete;

    std::unique_ptr<cSHA512_Private> m_pPrivate;
};
