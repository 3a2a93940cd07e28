#pragma once
#include <string>
#include <vector>

class EvEvent;

// The password holder: one stored password text and the code of the holder's last failure.
// Held by value by its users (every role settings object holds one).
//
// Stored texts begin with their form character: '1' and '2' the legacy table cipher over the
// password's bytes (UTF-16LE bytes for '2'), '3', '5' and '8' the AES key wrap of the clear bytes
// under the SHA-256 of the form-3 key text, the instance key or the machine key, in lower-case
// hexadecimal. Forms '1', '2' and the network form only hide a password from a casual reader.
// Hashes '4', '6' and '7' are one-way and keep their salt apart.
//
// No operation throws for bad input or a wrong key: it returns false (0 for sizes) and records
// a code, raising a minor event when the holder was given a ready event client.
//
// Buffers follow one length convention: *length holds the capacity in characters without the
// NUL on entry (the buffer has capacity + 1 elements) and the result's length on return.
class YWPassword {
public:
    // Failure codes.
    enum : unsigned long long {
        kInvalidArgument = 0x14000003,
        kEncryptionFailed = 0x14000004,
        kDecryptionFailed = 0x14000005,
        kNoMatch = 0x14000006,
        kInvalidKey = 0x14000008,
        kInternalError = 0x14000009,
        kCannotWrite = 0x14000016,
        kCannotRead = 0x14000017,
    };
    // The form value that asks for the held text unchanged.
    static const unsigned long kHeldForm = 0xFFFFFFFFul;

    YWPassword();
    explicit YWPassword(int tag);
    explicit YWPassword(EvEvent* event);
    // Overwrites the whole stored-text buffer with zeros.
    ~YWPassword();

    YWPassword(const YWPassword&) = delete;
    YWPassword& operator=(const YWPassword&) = delete;

    unsigned long long getEncryptVersion() const { return encryptVersion; }
    unsigned long long getPwdSize() const { return pwdSize; }
    unsigned long long getLastError() const { return lastError; }
    // The form is chosen by the encryption itself: changes nothing, records 0x14000003.
    bool setEncryptVersion(unsigned long long version);
    // Records a failure of the named operation; never carries the password or a key.
    void processLastError(const char* name, unsigned long long code);
    static bool isV8Password(const char* text);

    // Keys.
    bool getV5EncKey(unsigned char* key, int* length);
    bool getV8EncKey(unsigned char key[32], bool create);
    // Number CryptUseV8Encryption of the absolute key Orvanta, present and not 0; read once per
    // process.
    static bool isV8EncryptionEnabled();
    // A network key: the form character of the last encryption in bits 24-31, a shift 0-60.
    unsigned long long createEncryptKey();
    bool validateEncryptKey(unsigned long long key);

    // Stored forms.
    bool encryption(const char* clear);
    bool encryptStrong(const char* clear, char* out, unsigned long* length, const char* keyText);
    bool encrypt(const char* clear);
    bool encrypt(const char* clear, char* out, unsigned long* length);
    bool encryptV5(const char* clear, char* out, unsigned long* length);
    // Form '8' while the switch is on, form '3' otherwise.
    bool encryptV8(const char* clear, char* out, unsigned long* length);
    bool decryption(char* out, unsigned long* length);
    bool decryption(wchar_t* out, unsigned long* length);
    // out holds at least 512 bytes.
    bool decryption_v2pass(char* out);
    // Make enc the held text and read its clear password; the held text is emptied on failure.
    bool decrypt(const char* enc, char* out, unsigned long* length);
    bool decrypt(const char* enc, wchar_t* out, unsigned long* length);
    bool decrypt(const char* enc, char* out, unsigned long* length, const char* keyText);
    bool decrypt(char* out, unsigned long* length);
    bool decrypt(wchar_t* out, unsigned long* length);

    // Network form.
    bool networkEncrypt(const char* clear, char* out, unsigned long* length, unsigned long long key);
    bool networkDecrypt(const char* text, char* out, unsigned long* length, unsigned long long key);
    bool putNetworkEncPwd(const char* text, unsigned long long key);
    // No NUL is written after the text: *length tells its end.
    bool getNetworkEncPwd(char* out, unsigned long* length, unsigned long long* key);

    // Conversions and comparisons.
    // Keeps a stored text of form '1', '2', '3' or '8' only when it decrypts.
    bool putEncPwd(const char* enc);
    // The held password in the form asked for (kHeldForm: as held); the held text stays.
    bool getEncPwd(char* out, unsigned long* length, unsigned long version);
    unsigned long getEncPwdSize(unsigned long version);
    bool ConvertToV3(const char* enc, char* out, unsigned long* length);
    bool ConvertToV8(const char* enc, char* out, unsigned long* length);
    bool comparePwd(const char* clear);
    bool compareEncPwd(const char* enc);

    // Hashes.
    static bool isHashPassword(const char* text);
    int hashPasswordInternal(const std::string& password, std::vector<unsigned char>& salt, std::string* out,
                             int form);
    int hashPassword(const std::string& password, const std::string& salt, std::string* out);
    // Makes a new salt of 64 hexadecimal digits.
    int hashPassword(const std::string& password, std::string* salt, std::string* out);
    int hashPasswordV6(const std::string& password, std::string& salt, std::string* out);
    bool validatePassword(const std::string& clear, const std::string& stored, std::string salt);
    static std::string base64_encode(const unsigned char* data, unsigned int length);
    static const std::string base64_chars;

private:
    // The one writer of forms '3', '5' and '8'.
    bool encryptWrapped(char form, const char* name, const char* clear, char* out, unsigned long* length,
                        const char* keyText);
    // The clear bytes of the held text (at most 511, up to the first zero byte for the wrapped
    // forms), or false with the code recorded under name.
    bool readHeld(const char* name, std::vector<unsigned char>& clear, bool& legacy);
    // The result of length m for a caller's buffer of the given capacity (length convention).
    bool deliver(const char* name, const void* text, size_t m, char* out, unsigned long* length,
                 unsigned long capacity);
    // A stored text given from outside: not null, at most 2048 characters, and (else the code
    // formCode) of one of the forms.
    bool acceptStored(const char* name, const char* enc, const char* forms, unsigned long long formCode);
    void emptyHeld();
    void hold(const char* text, size_t length);

    char encPwd[2049];
    unsigned long long encPwdLen;
    unsigned long long pwdSize;
    unsigned long long lastError;
    unsigned long long encryptVersion;
    int tag;
    std::string keyText;
    EvEvent* event;
};
