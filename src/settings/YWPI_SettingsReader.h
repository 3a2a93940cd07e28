#pragma once
#include <string>

#include "registry/YWPlatformInfo.h"

// One getter or setter of a settings class, as constant data beside its class: where the value
// lives, what a failed read gives, how the result is formed, which cache it keeps and how often
// it reads, which error it copies and whether the object's role must be present. Rows are built
// with the constexpr makers and modifiers below, e.g.
//     YWPI_Setting::number("Session", "nRetryCount", 40).cached(YWPI_Setting::WhenAskedOrZero).saturate(1, 100)
struct YWPI_Setting {
    // How the value is read (Absolute: a text of an absolute key named by section).
    enum Read : unsigned char { Number, String, Directory, Absolute, Presence, MultiString };
    // Cache policy: no cache; read while the cache is empty (0 for numbers); read on every call;
    // read when refresh is true; read when refresh is true or the cache is 0; cache reset to 0
    // at every call, then read only when refresh is true.
    enum Refresh : unsigned char { Uncached, ReadOnce, EveryCall, WhenAsked, WhenAskedOrZero, ResetEachCall };
    // Number result: as read, low 32 bits sign-extended, true when not 0, times a factor, or
    // true when the text read equals the row's text.
    enum Form : unsigned char { Unsigned, Signed32, NonZero, Times, Equals };
    // What a failure copies from the reader: nothing, its code, code and text, its code only when
    // the key or value is missing, or a fixed code.
    enum Copy : unsigned char { CopyNone, CopyCode, CopyCodeAndText, CopyCodeWhenMissing, CopyFixed };
    // Setter result: true/false, the number written or 0, 0 or -1, 0 or the copied error code,
    // the number written or -1.
    enum Written : unsigned char { WroteTrue, WroteNumber, WroteZero, WroteCode, WroteNumberOrAll };
    // What a setter does to its cache: nothing; takes the written value on success; takes it on
    // success and is emptied on failure.
    enum Keep : unsigned char { KeepNothing, KeepOnSuccess, KeepOrEmpty };

    const char* section; // a section name; one "%s" in it takes the caller's component
    const char* value;   // the value name; with callerValue, the suffix after the caller's text
    Read read;
    Refresh refresh;
    Form form;
    Copy copy;
    Written written;
    bool callerValue;
    bool gated;       // the role gate of the object runs first
    bool clamp;       // apply low/high with below/above
    Keep keep;
    bool codeOnFailure; // a failed number read gives the error code (the reader's without a copy)
    unsigned long fallback;    // result after a failed read
    unsigned long failedCache; // the cache after a failed read
    unsigned long withoutRole; // result when the role gate fails
    unsigned long low, high, below, above;
    unsigned long factor;
    long long fixedCode;   // CopyFixed
    long long refusedCode; // the code of a refused argument (null or not a plain component)
    const char* match;     // Equals

    static constexpr YWPI_Setting make(Read read, const char* section, const char* value, unsigned long fallback)
    {
        return YWPI_Setting{section, value, read,     Uncached, Unsigned, CopyNone, WroteTrue, false, false, false,
                            KeepNothing, false,   fallback, fallback, fallback, 0,   0,        0,        0,         1,     0,
                            -1,      nullptr};
    }
    // A number with its default (also the failure value and the cache after a failure).
    static constexpr YWPI_Setting number(const char* section, const char* value, unsigned long fallback)
    {
        return make(Number, section, value, fallback);
    }
    // True when the value exists, whatever it holds.
    static constexpr YWPI_Setting presence(const char* section, const char* value)
    {
        return make(Presence, section, value, 0).as(NonZero);
    }
    // A text (null after a failed read); read once into its cache unless changed.
    static constexpr YWPI_Setting text(const char* section, const char* value)
    {
        return make(String, section, value, 0).cached(ReadOnce);
    }
    static constexpr YWPI_Setting directory(const char* section, const char* value)
    {
        return make(Directory, section, value, 0).cached(ReadOnce);
    }
    static constexpr YWPI_Setting multiString(const char* section, const char* value)
    {
        return make(MultiString, section, value, 0);
    }
    // True when the text read equals the given text.
    static constexpr YWPI_Setting textEquals(const char* section, const char* value, const char* match)
    {
        YWPI_Setting s = make(String, section, value, 0).as(Equals);
        s.match = match;
        return s;
    }

    constexpr YWPI_Setting cached(Refresh r) const
    {
        YWPI_Setting s = *this;
        s.refresh = r;
        return s;
    }
    constexpr YWPI_Setting as(Form f, unsigned long times = 1) const
    {
        YWPI_Setting s = *this;
        s.form = f;
        s.factor = times;
        return s;
    }
    constexpr YWPI_Setting copying(Copy c, long long code = 0) const
    {
        YWPI_Setting s = *this;
        s.copy = c;
        s.fixedCode = code;
        return s;
    }
    constexpr YWPI_Setting writes(Written w) const
    {
        YWPI_Setting s = *this;
        s.written = w;
        return s;
    }
    // Within low..high the number read; below low gives below, above high gives above.
    constexpr YWPI_Setting clamped(unsigned long lo, unsigned long hi, unsigned long belowValue,
                                   unsigned long aboveValue) const
    {
        YWPI_Setting s = *this;
        s.clamp = true;
        s.low = lo;
        s.high = hi;
        s.below = belowValue;
        s.above = aboveValue;
        return s;
    }
    constexpr YWPI_Setting saturate(unsigned long lo, unsigned long hi) const { return clamped(lo, hi, lo, hi); }
    constexpr YWPI_Setting onFailure(unsigned long result, unsigned long cache) const
    {
        YWPI_Setting s = *this;
        s.fallback = result;
        s.failedCache = cache;
        return s;
    }
    constexpr YWPI_Setting roleGated(unsigned long resultWithoutRole) const
    {
        YWPI_Setting s = *this;
        s.gated = true;
        s.withoutRole = resultWithoutRole;
        return s;
    }
    constexpr YWPI_Setting valueAfterCaller() const
    {
        YWPI_Setting s = *this;
        s.callerValue = true;
        return s;
    }
    constexpr YWPI_Setting failingWithCode() const
    {
        YWPI_Setting s = *this;
        s.codeOnFailure = true;
        return s;
    }
    static constexpr YWPI_Setting absolute(const char* key, const char* value)
    {
        return make(Absolute, key, value, 0).cached(ReadOnce);
    }
    constexpr YWPI_Setting keeps(Keep k) const
    {
        YWPI_Setting s = *this;
        s.keep = k;
        return s;
    }
    constexpr YWPI_Setting refusing(long long code) const
    {
        YWPI_Setting s = *this;
        s.refusedCode = code;
        return s;
    }
};

// What a caller adds to a row: the component of a templated section and the text before the
// value's suffix.
struct YWPI_SettingKey {
    const char* component = nullptr;
    const char* name = nullptr;
};

// The one engine of every settings getter and setter: a short-lived view over a settings
// object's reader and its error members (and its role gate, for role objects). Nothing here
// throws or logs; the reader logs its failed registry accesses.
class YWPI_SettingsReader {
public:
    // True when the object lacks its role (the gate has set the object's error code).
    typedef bool (*Gate)(void* context);

    YWPI_SettingsReader(YWPlatformInfo* reader, long long& errorCode, std::string& errorText,
                        Gate gate = nullptr, void* gateContext = nullptr)
        : m_pReader(reader), m_errorCode(errorCode), m_errorText(errorText), m_gate(gate), m_gateContext(gateContext)
    {
    }

    // Number kinds (number, clamped, refreshable, presence, flags, text match); cache may be
    // null for rows without one.
    unsigned long number(const YWPI_Setting& row, unsigned long* cache = nullptr, bool refresh = false,
                         YWPI_SettingKey key = {});
    bool flag(const YWPI_Setting& row, unsigned long* cache = nullptr, bool refresh = false, YWPI_SettingKey key = {})
    {
        return number(row, cache, refresh, key) != 0;
    }
    // Text kinds into a text cache: null after a failed read (the cache emptied).
    const char* text(const YWPI_Setting& row, std::string& cache, bool refresh = false, YWPI_SettingKey key = {});
    // Text kinds into a fixed buffer of the given capacity (left empty after a failed read).
    const char* buffer(const YWPI_Setting& row, char* buffer, unsigned long capacity, bool refresh = false,
                       YWPI_SettingKey key = {});
    // Out-parameter read: the variable is written only on success.
    template <typename T>
    bool into(const YWPI_Setting& row, T* out, YWPI_SettingKey key = {})
    {
        unsigned long n = 0;
        if (out == nullptr)
            return refuse(row, false);
        if (!readNumber(row, n, key))
            return false;
        *out = static_cast<T>(n);
        return true;
    }
    // A multi-string into the caller's buffer; length in: capacity, out: bytes used.
    bool multiString(const YWPI_Setting& row, char* buffer, int& length, YWPI_SettingKey key = {});

    // Setters; the result follows the row's Written form.
    long long setNumber(const YWPI_Setting& row, unsigned long number, unsigned long* cache = nullptr,
                        YWPI_SettingKey key = {});
    long long setText(const YWPI_Setting& row, const char* text, std::string* cache = nullptr,
                      YWPI_SettingKey key = {});
    long long setMultiString(const YWPI_Setting& row, const char* buffer, int length, YWPI_SettingKey key = {});

    // Buffer copy: the text with its NUL when it fits (length below size), else the empty text.
    static bool copyToBuffer(const char* text, char* buffer, unsigned long size);

    void copyError(YWPI_Setting::Copy copy, long long fixedCode = 0);

private:
    // Resolves section and value names; false (with the row's refused code) for a refused key.
    bool resolve(const YWPI_Setting& row, const YWPI_SettingKey& key, const char*& section, const char*& value);
    bool readNumber(const YWPI_Setting& row, unsigned long& n, const YWPI_SettingKey& key);
    bool readText(const YWPI_Setting& row, std::string& text, const YWPI_SettingKey& key);
    unsigned long shape(const YWPI_Setting& row, unsigned long n) const;
    bool closed(const YWPI_Setting& row) { return row.gated && m_gate != nullptr && m_gate(m_gateContext); }
    template <typename R>
    R refuse(const YWPI_Setting& row, R result)
    {
        m_errorCode = row.refusedCode;
        return result;
    }
    long long writtenResult(const YWPI_Setting& row, bool ok, unsigned long number);
    template <typename Write>
    bool write(const YWPI_Setting& row, const YWPI_SettingKey& key, Write work);

    YWPlatformInfo* m_pReader;
    long long& m_errorCode;
    std::string& m_errorText;
    Gate m_gate;
    void* m_gateContext;
    std::string m_section;
    std::string m_value;
};

// The members every settings class has: the reader every value goes through and the object's
// own error code and text, with the one accessor pair they share.
class YWPI_SettingsState {
public:
    long long getErrorCode() const { return m_llErrorCode; }
    const std::string& getErrorText() const { return m_sErrorText; }

protected:
    explicit YWPI_SettingsState(YWPlatformInfo* reader) : m_pReader(reader), m_llErrorCode(0) {}
    ~YWPI_SettingsState() { m_pReader = nullptr; }
    YWPI_SettingsState(const YWPI_SettingsState&) = delete;
    YWPI_SettingsState& operator=(const YWPI_SettingsState&) = delete;

    YWPI_SettingsReader settings() { return YWPI_SettingsReader(m_pReader, m_llErrorCode, m_sErrorText); }

    YWPlatformInfo* m_pReader;
    long long m_llErrorCode;
    std::string m_sErrorText;
};
