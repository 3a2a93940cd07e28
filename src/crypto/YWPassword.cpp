#include "crypto/YWPassword.h"

#include <cstring>

YWPassword::YWPassword() : YWPassword(nullptr) {}

YWPassword::YWPassword(int t) : YWPassword(nullptr)
{
    tag = t;
}

YWPassword::YWPassword(EvEvent* e)
    : encPwd(), encPwdLen(0), pwdSize(0), lastError(0), encryptVersion('2'), tag(0), event(e)
{
}

YWPassword::~YWPassword()
{
    explicit_bzero(encPwd, sizeof(encPwd));
    if (!keyText.empty())
        explicit_bzero(&keyText[0], keyText.size());
}

bool YWPassword::setEncryptVersion(unsigned long long)
{
    processLastError("setEncryptVersion", kInvalidArgument);
    return false;
}

void YWPassword::processLastError(const char*, unsigned long long code)
{
    // The failure event joins here with the event client; until then the code is recorded.
    lastError = code;
}

bool YWPassword::isV8Password(const char* text)
{
    return text != nullptr && text[0] == '8';
}
