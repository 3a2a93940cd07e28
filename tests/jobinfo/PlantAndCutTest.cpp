// A job record's save with the power cut at each of its file-system calls and right after it:
// the record then read is the old one or the new one, and the new one where the save reported
// success. And the save with another local user's entry put at each name it takes (the store's
// folders taken as shared): the canary and the entry stay as they were, and the save fails with
// a text or its record reads back whole.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "JobinfoTestStore.h"
#include "support/PlantLoop.h"
#include "support/PowerCut.h"

namespace {

using jobtest::JobinfoTest;

class JobinfoPlantAndCutTest : public JobinfoTest {
protected:
    struct Row {
        const char* name;
        std::function<bool()> op;
    };
    std::vector<Row> Rows()
    {
        return {
            {"job record save, new record", [&] { return store.setCurrFile(9, "/data/file"); }},
            {"job record save, existing record", [&] { return store.setLastBackupBytes(7, 77); }},
        };
    }
    void Reset()
    {
        regtest::removeAll(regtest::g_root, true);
        ASSERT_TRUE(store.setCurrFile(7, "/data/old"));
        ASSERT_TRUE(store.setLastBackupBytes(7, 12));
    }
    // The values the store's reader gives of both records.
    std::string Read()
    {
        std::string text;
        for (int app : {7, 9}) {
            std::string file;
            unsigned long long bytes = 0;
            text += std::to_string(app) + ": " + (store.getCurrFile(app, file) ? file : "-") + ", " +
                    (store.getLastBackupBytes(app, bytes) ? std::to_string(bytes) : "-") + "\n";
        }
        return text;
    }
};

TEST_F(JobinfoPlantAndCutTest, ARecordSaveIsOldOrNewAfterAPowerCutAndKeptWhereReported)
{
    for (const Row& row : Rows()) {
        Reset();
        const std::string old = Read();
        ASSERT_TRUE(row.op());
        const std::string fresh = Read();
        ASSERT_NE(old, fresh);
        powercut::Row cut;
        cut.name = row.name;
        cut.root = regtest::g_root;
        cut.reset = [&] { Reset(); };
        cut.op = row.op;
        cut.judge = [&](bool confirmed) -> std::string {
            const std::string now = Read();
            if (confirmed && now != fresh)
                return "reported saved, the reader finds:\n" + now;
            return now == old || now == fresh ? "" : "neither old nor new:\n" + now;
        };
        std::printf("power cut loop [%s]: N = %u\n", row.name, powercut::RunRow(cut));
    }
}

TEST_F(JobinfoPlantAndCutTest, ARecordSaveLeavesPlantedEntriesAndCanariesAlone)
{
    YW_PLANT_NEEDS_ROOT();
    std::string known;
    for (const Row& row : Rows()) {
        Reset();
        ASSERT_TRUE(row.op());
        const std::string fresh = Read();
        plantloop::Row plant;
        plant.name = row.name;
        plant.base = "/tmp";
        plant.everywhere = true;
        plant.reset = [&] { Reset(); };
        plant.op = [&](std::string& error) {
            const bool ok = row.op();
            if (!ok)
                error = store.lastErrorText;
            return ok;
        };
        plant.whole = [&] {
            const std::string now = Read();
            return now == fresh ? std::string() : "the reader finds:\n" + now;
        };
        const plantloop::Counts counts = plantloop::RunRow(plant);
        std::printf("plant loop [%s]: %s\n", row.name, counts.text.c_str());
        known += counts.known;
    }
    if (!known.empty() && !HasFailure())
        GTEST_SKIP() << "not played: " << known;
}

} // namespace
