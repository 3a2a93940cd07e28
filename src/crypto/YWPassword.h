#pragma once
#include <string>

class EvEvent;

// The password holder: one stored password text and the code of the holder's last failure.
// Held by value by its users (every role settings object holds one).
class YWPassword {
public:
    // Failure codes.
    enum : unsigned long long {
        kInvalidArgument = 0x14000003,
        kEncryptionFailed = 0x14000004,
        kDecryptionFailed = 0x14000005,
    };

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

private:
    char encPwd[2049];
    unsigned long long encPwdLen;
    unsigned long long pwdSize;
    unsigned long long lastError;
    unsigned long long encryptVersion;
    int tag;
    std::string keyText;
    EvEvent* event;
};
