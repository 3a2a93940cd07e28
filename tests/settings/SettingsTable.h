#pragma once
// One table of cases per settings class: each row plants what the registry holds, makes a fresh
// object, calls one operation and checks its result, the object's error code (and text), and,
// for cached kinds, the result of a second call after the stored value changed.
#include <functional>
#include <string>
#include <vector>

#include "registry/RegistryTestRoot.h"
#include "registry/YWPlatformInfo.h"

namespace settingstest {

// What the registry holds before the call.
extern const char* const kMissingKey;   // the section does not exist
extern const char* const kMissingValue; // the section exists without the value

struct Plant {
    const char* section;
    const char* value;
    const char* stored; // a text, kMissingValue or kMissingKey
};

inline void plant(const Plant& p)
{
    YWPlatformInfo writer(0, 0);
    if (p.stored == kMissingKey) {
        writer.deleteSection(p.section);
        return;
    }
    if (p.stored == kMissingValue) {
        ASSERT_TRUE(writer.setString(p.section, "zzPlaceholder", "1"));
        writer.deleteField(p.section, p.value);
        return;
    }
    ASSERT_TRUE(writer.setString(p.section, p.value, p.stored)) << p.section << "/" << p.value;
}

template <typename Obj>
struct Case {
    Case(const char* n, std::function<std::string(Obj&)> f, std::vector<Plant> b, std::string r, long long c = 0,
         const char* t = nullptr, const char* changed = nullptr, std::string s = std::string())
        : name(n), call(std::move(f)), before(std::move(b)), result(std::move(r)), code(c), text(t),
          changedTo(changed), second(std::move(s))
    {
    }
    const char* name;
    std::function<std::string(Obj&)> call; // the result as text ("null" for no text)
    std::vector<Plant> before;
    std::string result;
    long long code;
    const char* text;      // the object's error text when the row copies it
    const char* changedTo; // stored into before[0] before the second call
    std::string second;
};

inline std::string show(const char* text) { return text == nullptr ? "null" : std::string(text); }
inline std::string show(bool flag) { return flag ? "true" : "false"; }
inline std::string show(unsigned long n) { return std::to_string(n); }
inline std::string show(long n) { return std::to_string(n); }
inline std::string show(int n) { return std::to_string(n); }
inline std::string show(unsigned int n) { return std::to_string(n); }
inline std::string show(unsigned long long n) { return std::to_string(n); }

// The object's error text, for classes that keep one.
template <typename Obj>
auto errorTextOf(Obj& o, int) -> decltype(std::string(o.getErrorText()))
{
    return o.getErrorText();
}
template <typename Obj>
std::string errorTextOf(Obj&, long)
{
    return "<no error text>";
}

template <typename Obj, typename Make>
void runTable(const std::vector<Case<Obj>>& cases, Make make)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        regtest::removeAll(regtest::g_root, true);
        for (const auto& p : c.before)
            plant(p);
        auto object = make();
        EXPECT_EQ(c.call(*object), c.result);
        EXPECT_EQ(object->getErrorCode(), c.code);
        if (c.text != nullptr) {
            EXPECT_EQ(errorTextOf(*object, 0), c.text);
        }
        if (c.changedTo != nullptr) {
            plant({c.before[0].section, c.before[0].value, c.changedTo});
            EXPECT_EQ(c.call(*object), c.second) << "second call";
        }
    }
}

} // namespace settingstest
