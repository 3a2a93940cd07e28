#pragma once
#include <string>

class EvEvent;

// The password holder: one stored password text and the code of the holder's last failure.
// Held by value by its users (every role settings object holds one).
//
// Stored texts begin with their form character. This holder writes and reads form '3' (an AES
// key wrap of the clear bytes under the SHA-256 of the form-3 key text, in lower-case
// hexadecimal); a text of another form is refused as undecryptable. While the machine's
// form-8 switch is on, the writers that ask for form '8' still write form '3', which every
// holder can read back.
//
// Buffers follow one length convention: *length holds the capacity in characters without the
// NUL on entry (the buffer has capacity + 1 bytes) and the result's length on return.
class YWPassword {
public:
    // Failure codes.
    enum : unsigned long long {
        kInvalidArgument = 0x14000003,
        kEncryptionFailed = 0x14000004,
        kDecryptionFailed = 0x14000005,
        kInternalError = 0x14000009,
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
    // Records a failure of the named operation.
    void processLastError(const char* name, unsigned long long code);
    static bool isV8Password(const char* text);
    // Number CryptUseV8Encryption of the absolute key Orvanta, present and not 0; read once per
    // process.
    static bool isV8EncryptionEnabled();

    // Holds the clear password protected in form '3' (and copies the text into out when given).
    bool encrypt(const char* clear);
    bool encrypt(const char* clear, char* out, unsigned long* length);
    // Form '8' while the switch is on; this holder writes form '3' in its place.
    bool encryptV8(const char* clear, char* out, unsigned long* length);
    // Makes enc the held text and reads its clear password into out; emptied on failure.
    bool decrypt(const char* enc, char* out, unsigned long* length);
    // Keeps a stored text only when it decrypts.
    bool putEncPwd(const char* enc);
    // The held password in the form asked for (kHeldForm: as held); the held text stays.
    bool getEncPwd(char* out, unsigned long* length, unsigned long version);
    unsigned long getEncPwdSize(unsigned long version);
    bool ConvertToV3(const char* enc, char* out, unsigned long* length);
    bool ConvertToV8(const char* enc, char* out, unsigned long* length);

private:
    bool encryptStrong(const char* clear, char* out, unsigned long* length, const char* key);
    bool decryption(char* out, unsigned long* length);
    void emptyHeld();
    void hold(const char* text, size_t length);

    // The one place that protects a clear text under key material and reads it back; the hex
    // text of the wrapped bytes. False when the text was not made under that key.
    static bool protect(const unsigned char* clear, size_t n, const std::string& key, std::string& hex);
    static bool unprotect(const char* hex, const std::string& key, unsigned char* clear, size_t capacity,
                          size_t& n);
    // The form-3 key text: the setting sCryptForm3KeyText of Orvanta, else the built-in text.
    static const std::string& form3KeyText();

    char encPwd[2049];
    unsigned long long encPwdLen;
    unsigned long long pwdSize;
    unsigned long long lastError;
    unsigned long long encryptVersion;
    int tag;
    std::string keyText;
    EvEvent* event;
};
