/*
 * Gives the service tests direct access to the stored keys, past UXService, so they can prepare a
 * layout and see what was really written. Argv supplies the argument arrays that create takes.
 */
#pragma once
// The service table of Instance001 in the test's registry.
#include "registry/RegistryTestRoot.h"
#include "registry/UXService.h"
#include "registry/UXServiceInternal.h"
#include "uxsvc.h"

namespace svctest {

const char kInstance[] = "Instance001";
const char kResident[] = "Orvanta/Instance001/Services";
const char kRuntime[] = "Orvanta/Instance001/Runtime";

inline YwRegKey::ValueMap readKey(const char* key)
{
    YwRegKey handle(true);
    handle.open(key, false);
    YwRegKey::ValueMap values = handle.getAll();
    // The filler entry is no setting; left in, it would upset the comparisons of whole maps.
    values.erase(".yw.filler");
    return values;
}

inline void writeKey(const char* key, const YwRegKey::ValueMap& values)
{
    YwRegKey handle(true);
    handle.open(key, false);
    handle.setAll(values);
}

// The run-time key becomes valid (split layout), keeping what else it holds.
inline void makeSplit(YwRegKey::ValueMap extra = {})
{
    // Set last, so it overrides any nVALID the caller passes.
    extra["nVALID"] = "1";
    writeKey(kRuntime, extra);
}

inline std::string messageOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const YwException& error) {
        return error.getMessage();
    }
    return "(no exception)";
}

struct Argv {
    explicit Argv(std::vector<std::string> texts) : m_texts(std::move(texts))
    {
        // The pointers lead into m_texts, so the texts must not change afterwards. The closing
        // null marks the end, and alone forms an empty list.
        for (std::string& t : m_texts)
            m_pointers.push_back(&t[0]);
        m_pointers.push_back(nullptr);
    }
    char** get() { return m_pointers.data(); }
    std::vector<std::string> m_texts;
    std::vector<char*> m_pointers;
};

} // namespace svctest
