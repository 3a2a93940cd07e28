/*
 * Makes an EC key and a certificate signed with that same key, then writes both as PEM to one
 * path, the certificate first. Each step runs only if the ones before it succeeded, and all
 * outcomes meet at the same clean-up. The proxy can load such a file as its certificate, its
 * private key and its trust store.
 */
#include "peers/TestCertificates.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace ywpeer {

namespace {

bool addExtension(X509* certificate, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Issuer and subject are the same certificate, as it signs itself.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr)
        return false;
    // X509_add_ext stores a copy, so the extension is freed here on success and on failure alike.
    const bool ok = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return ok;
}

} // namespace

bool MakeSelfSignedCertificate(const std::string& path, const std::string& commonName, std::string* error)
{
    auto fail = [error](const char* what) {
        if (error != nullptr)
            *error = what;
        return false;
    };
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr)
        return fail("key generation failed");
    X509* certificate = X509_new();
    bool ok = certificate != nullptr;
    static long s_serial = 1;
    // Versions count from zero: 2 means X.509 v3, which extensions need.
    ok = ok && X509_set_version(certificate, 2) == 1;
    ok = ok && ASN1_INTEGER_set(X509_get_serialNumber(certificate), s_serial++) == 1;
    ok = ok && X509_gmtime_adj(X509_getm_notBefore(certificate), -86400L) != nullptr;
    ok = ok && X509_gmtime_adj(X509_getm_notAfter(certificate), 10L * 365 * 86400L) != nullptr;
    ok = ok && X509_set_pubkey(certificate, key) == 1;
    if (ok) {
        X509_NAME* name = X509_get_subject_name(certificate);
        ok = X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                        reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1 &&
             X509_set_issuer_name(certificate, name) == 1;
    }
    ok = ok && addExtension(certificate, NID_basic_constraints, "critical,CA:TRUE");
    ok = ok && addExtension(certificate, NID_key_usage, "critical,digitalSignature,keyCertSign");
    // Signing comes last because the signature covers all the fields and extensions set above.
    ok = ok && X509_sign(certificate, key, EVP_sha256()) > 0;
    if (ok) {
        // The private key is readable by the owner only.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        FILE* file = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
        if (file == nullptr && fd >= 0)
            ::close(fd);
        ok = file != nullptr;
        if (ok) {
            ok = PEM_write_X509(file, certificate) == 1 &&
                 PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
            // fclose stands first in the condition, so the file is closed even after a failed
            // write, and a failed flush also counts as failure.
            ok = std::fclose(file) == 0 && ok;
        }
    }
    X509_free(certificate);
    EVP_PKEY_free(key);
    return ok ? true : fail("certificate could not be made or written");
}

} // namespace ywpeer
