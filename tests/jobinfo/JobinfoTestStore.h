#pragma once
// A job information store in the test's own registry (a temporary YWREG, focus Instance001),
// with the record's values file read back as text.
#include <map>
#include <string>

#include "jobinfo/YWPI_Jobinfo.h"
#include "registry/RegistryTestHooks.h"
#include "registry/RegistryTestRoot.h"
#include "registry/YwRegCache.h"

namespace jobtest {

typedef std::map<std::string, std::string> Values;

class JobinfoTest : public regtest::RegistryTest {
protected:
    // The store was built before the focus was set.
    void SetUp() override
    {
        regtest::RegistryTest::SetUp();
        store.platformInfo.setToDefaultFocus();
    }
    void TearDown() override
    {
        RegistryTestHooks::SetSaveProbe(nullptr);
        regtest::RegistryTest::TearDown();
    }

    static std::string baseDir() { return keyDir("Orvanta/Instance001/Jobinfo"); }
    static std::string recordDir(const std::string& name) { return baseDir() + "/" + name; }
    static std::string recordFile(const std::string& name) { return recordDir(name) + "/.properties"; }

    // The record's values as the file holds them: lines "name value", the filler left out.
    static Values stored(const std::string& name)
    {
        Values values;
        std::string text = regtest::readFile(recordFile(name));
        std::string::size_type start = 0;
        while (start < text.size()) {
            std::string::size_type end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            std::string::size_type space = line.find(' ');
            std::string key = line.substr(0, space);
            if (!key.empty() && key != ".yw.filler")
                values[key] = space == std::string::npos ? "" : line.substr(space + 1);
            start = end + 1;
        }
        return values;
    }

    // One value edited by hand, as another program would.
    static void putRaw(const std::string& name, const char* field, const char* value)
    {
        YwRegKey key(true);
        key.open(("Orvanta/Instance001/Jobinfo/" + name).c_str(), false);
        key.setValue(field, value);
    }

    static void expectFailure(YWPI_Jobinfo& store, bool result, const std::string& text, int code,
                              const char* what)
    {
        EXPECT_FALSE(result) << what;
        EXPECT_EQ(store.lastErrorText, text) << what;
        EXPECT_EQ(store.lastError, code) << what;
    }

    YWPI_Jobinfo store{0, 0};
};

} // namespace jobtest
