// Every registry writer run with another local user's entry put at the name of its 1st, 2nd, ...
// name-taking call: a link to a canary, a hard link to a root-only canary, a FIFO with or
// without a reader, another user's file, a folder. Each time the canary and the planted entry
// are as they were, the writer returned, and it failed with a text or left its whole result.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "RegistryTestRoot.h"
#include "registry/YWPlatformInfo.h"
#include "registry/YwRegKey.h"
#include "support/PlantLoop.h"

namespace {

using regtest::RegistryTest;

void PlantPut(const char* key, const char* name, const std::string& value)
{
    YwRegKey k(true);
    k.open(key, false);
    k.setValue(name, value.c_str());
}

class RegistryPlantLoopTest : public RegistryTest {
protected:
    void Reset()
    {
        regtest::removeAll(regtest::g_root, true);
        PlantPut("Orvanta/Instance001/Machines/c1", "sName", "value one");
        PlantPut("Orvanta/Instance001/Machines/c1/sub", "nCount", "7");
    }
    static std::string Instance() { return regtest::g_root + "/Orvanta/Instance001"; }
    static faultloop::Tree Values() { return faultloop::WithoutFiller(plantloop::RootTree(Instance())); }

    plantloop::Row MakeRow(const char* name, std::function<bool(YWPlatformInfo&)> op,
                           std::map<plantloop::Kind, std::string> known = {})
    {
        Reset();
        EXPECT_TRUE([&] {
            YWPlatformInfo info;
            return op(info);
        }()) << name;
        const faultloop::Tree fresh = Values();
        plantloop::Row row;
        row.name = name;
        row.base = "/tmp";
        row.reset = [this] { Reset(); };
        row.op = [op](std::string& error) {
            YWPlatformInfo info;
            const bool ok = op(info);
            if (!ok)
                error = info.getLastErrorText();
            return ok;
        };
        row.whole = [fresh] { return plantloop::Holds(Values(), fresh); };
        row.known = known;
        // The registry's folders are root's own: planted in as if another user could write them.
        row.everywhere = true;
        return row;
    }
};

TEST_F(RegistryPlantLoopTest, EveryWriterLeavesPlantedEntriesAndCanariesAlone)
{
    YW_PLANT_NEEDS_ROOT();
    const std::vector<plantloop::Row> rows = {
        MakeRow("save of a new key",
                [](YWPlatformInfo& info) { return info.setRegString("~Machines\\c9", "sName", "new value"); }),
        MakeRow("save of an existing key",
                [](YWPlatformInfo& info) { return info.setRegString("~Machines\\c1\\sub", "nCount", "8"); }),
        MakeRow("key move", [](YWPlatformInfo& info) { return info.renameRegKey("~Machines\\c1", "~Machines\\c2"); }),
    };
    std::string known;
    for (const plantloop::Row& row : rows) {
        const plantloop::Counts counts = plantloop::RunRow(row);
        std::printf("plant loop [%s]: %s\n", row.name.c_str(), counts.text.c_str());
        known += counts.known;
    }
    if (!known.empty() && !HasFailure())
        GTEST_SKIP() << "not played: " << known;
}

} // namespace
