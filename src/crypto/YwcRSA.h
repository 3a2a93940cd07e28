#pragma once
#include "crypto/YwcBucket.h"

// One RSA context of the outside crypto library. Keys live only in the context: in the library's
// own form (der false) or as DER (PKCS #8 / SubjectPublicKeyInfo), or as PEM text. encrypt and
// decrypt go block by block, one modulus at a time; with padding on each block carries at most
// the modulus size less 11 bytes. Failures throw YwException (errno -1). One thread at a time.
class YwcRSA {
public:
    YwcRSA();
    ~YwcRSA();

    // Modulus length in bytes.
    int getModSize() const;
    void enablePadding(bool on);
    void setPubKey(const void* key, int length, bool der);
    void setPubKeyPEM(const char* pem);
    void setPriKey(const void* key, int length, bool der);
    void setPriKeyPEM(const char* pem, const char* passPhrase);
    YwcBucket getPubKey(bool der);
    YwcBucket getPriKey(bool der);
    void genKeyPair(int bits);
    // On a temporary object; pub is assigned before pri is exported.
    static void genKeyPair(int bits, YwcBucket& pub, YwcBucket& pri, bool der);
    // out holds one modulus-sized block per chunk; returns the bytes written.
    int encrypt(const void* in, void* out, int length);
    // length is a multiple of the modulus size; out holds length bytes; returns the bytes written.
    int decrypt(const void* in, void* out, int length);
    void sign(const void* data, int length, void* signature, int signatureLength);
    // Never throws: false for a bad signature or any failure.
    bool verify(const void* data, int length, const void* signature, int signatureLength);

private:
    YwcRSA(const YwcRSA&) = delete;
    YwcRSA& operator=(const YwcRSA&) = delete;

    YwcBucket exportKey(bool pri, bool der);

    bool m_bPadding;
    void* m_pContext;
};
