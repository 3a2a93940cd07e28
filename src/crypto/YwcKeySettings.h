#pragma once
#include <string>

#include "crypto/YwcBucket.h"

// The keys every installation sharing data must hold alike: built-in defaults, each replaceable
// by a text value of the absolute registry key Orvanta (sCryptWrapKey and sCryptScramblerKey:
// 32 hexadecimal digits; sCryptRSAPassPhrase and sCryptForm3KeyText: the text itself). Read once
// per process at first use. A missing or empty value gives the default; a malformed one makes
// every call that needs it throw a YwException naming the value, never showing it. Nothing here
// is logged.
class YwcKeySettings {
public:
    // 16 bytes.
    static const YwcBucket& wrapKey();
    // 16 bytes.
    static const YwcBucket& scramblerKey();
    static const std::string& rsaPassPhrase();
    // The password holder's form-3 key text: a GUID text by default.
    static const std::string& form3KeyText();

private:
    YwcKeySettings() = delete;
};
