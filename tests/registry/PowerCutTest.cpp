// The registry's writers with the power cut at each of their file-system calls, and right after
// they end: the registry then read holds the old values or the new ones whole, and the new ones
// where the writer reported them saved.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "RegistryTestRoot.h"
#include "registry/YWPlatformInfo.h"
#include "registry/YwRegKey.h"
#include "support/PlantLoop.h"
#include "support/PowerCut.h"

namespace {

using regtest::RegistryTest;

// Describes three registry writes as rows for powercut::RunRow, each with a way to set the tree
// up, the write itself and a judge of what a cut leaves. MakeRow first runs the write once
// undisturbed and records the files and the readings before and after it. The judge compares the
// state after a cut with these two records, both as files and through YWPlatformInfo. CutPut lays
// down the starting values past the code under test.
void CutPut(const char* key, const char* name, const std::string& value)
{
    YwRegKey k(true);
    k.open(key, false);
    k.setValue(name, value.c_str());
}

// Makes the text for a failure report, one entry a line. Values are cut to 60 characters, and an
// entry without content shows its name alone.
std::string CutShow(const faultloop::Tree& tree)
{
    std::string text;
    for (const auto& entry : tree)
        text += entry.first + (entry.second.empty() ? "" : " = [" + entry.second.substr(0, 60) + "]") + "\n";
    return text;
}

struct Reading {
    const char* key;
    const char* field;
};

class RegistryPowerCutTest : public RegistryTest {
protected:
    // The subkey is there so that the key move has something below c1 to carry along.
    static void Reset()
    {
        regtest::removeAll(regtest::g_root, true);
        CutPut("Orvanta/Instance001/Machines/c1", "sName", "value one");
        CutPut("Orvanta/Instance001/Machines/c1/sub", "nCount", "7");
    }
    static std::string Instance() { return regtest::g_root + "/Orvanta/Instance001"; }
    // The filler is left out because its length differs from save to save: two trees with the same
    // values would otherwise compare as different.
    static faultloop::Tree Values() { return faultloop::WithoutFiller(plantloop::RootTree(Instance())); }

    // What the registry's reader gives for each of `readings` ("-" for no value).
    static std::string Read(const std::vector<Reading>& readings)
    {
        std::string text;
        for (const Reading& reading : readings) {
            std::string value;
            text += std::string(reading.key) + "/" + reading.field + " = " +
                    (YWPlatformInfo().getRegStringImpl(reading.key, reading.field, &value) ? value : "-") + "\n";
        }
        return text;
    }

    static powercut::Row MakeRow(const char* name, std::function<bool()> op, std::vector<Reading> readings)
    {
        Reset();
        const faultloop::Tree old = Values();
        const std::string oldRead = Read(readings);
        EXPECT_TRUE(op()) << name;
        const faultloop::Tree fresh = Values();
        const std::string freshRead = Read(readings);
        // Guards the row itself: if the readings were the same before and after, the judge could
        // not tell a lost write from a kept one by reading.
        EXPECT_NE(oldRead, freshRead) << name;
        powercut::Row row;
        row.name = name;
        row.root = regtest::g_root;
        row.reset = [] { Reset(); };
        row.op = op;
        // Captures by copy, since the judge runs after MakeRow has returned and its locals are
        // gone.
        row.judge = [=](bool confirmed) -> std::string {
            faultloop::Tree now = Values();
            // A side file whose name reached a sync is no key; an empty key folder neither.
            for (auto it = now.begin(); it != now.end();) {
                // Folder names end with a slash and the entries are sorted, so the contents of a
                // folder follow it directly. If the next name does not begin with the folder's, it
                // is empty.
                const bool emptyFolder = it->first.back() == '/' &&
                                         (std::next(it) == now.end() ||
                                          std::next(it)->first.compare(0, it->first.size(), it->first) != 0);
                const bool stray = old.count(it->first) == 0 && fresh.count(it->first) == 0;
                // A cut after folder c9 was made but before its values file arrived leaves "c9/"
                // empty; dropping it makes the tree equal the old one. An empty folder that was
                // there before is kept, so that lost contents still show.
                it = stray || (emptyFolder && old.count(it->first) == 0) ? now.erase(it) : std::next(it);
            }
            const std::string read = Read(readings);
            // Once the writer has reported success, the old values are no longer good enough.
            if (confirmed && (!(now == fresh) || read != freshRead))
                return "reported saved, the cut left:\n" + CutShow(now) + read;
            // Without that report either state will do, but a mixture will not, such as a move
            // that leaves part of the key under each name.
            if (!(now == old || now == fresh) || (read != oldRead && read != freshRead))
                return "neither old nor new:\n" + CutShow(now) + read;
            return "";
        };
        return row;
    }
};

TEST_F(RegistryPowerCutTest, EveryWriterLeavesOldOrNewValuesAndKeepsWhatItReported)
{
    const std::vector<powercut::Row> rows = {
        MakeRow("save of a new key",
                [] { return YWPlatformInfo().setRegString("~Machines\\c9", "sName", "new value"); },
                {{"~Machines\\c9", "sName"}, {"~Machines\\c1", "sName"}}),
        MakeRow("save of an existing key",
                [] { return YWPlatformInfo().setRegString("~Machines\\c1\\sub", "nCount", "8"); },
                {{"~Machines\\c1\\sub", "nCount"}, {"~Machines\\c1", "sName"}}),
        MakeRow("key move", [] { return YWPlatformInfo().renameRegKey("~Machines\\c1", "~Machines\\c2"); },
                {{"~Machines\\c1", "sName"}, {"~Machines\\c2", "sName"}, {"~Machines\\c2\\sub", "nCount"}}),
    };
    for (const powercut::Row& row : rows)
        std::printf("power cut loop [%s]: N = %u\n", row.name.c_str(), powercut::RunRow(row));
}

} // namespace
