// A job record's save run with each of its file-system calls failing, cut short or interrupted:
// reported as failed or whole, the record's values old or new.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "JobinfoTestStore.h"
#include "support/FaultLoop.h"

namespace {

using jobtest::JobinfoTest;

TEST_F(JobinfoTest, ARecordSaveIsWholeOrFailedAtEachCall)
{
    struct Row {
        const char* name;
        std::function<bool()> op;
    };
    const std::vector<Row> rows = {
        {"job record save, new record", [&] { return store.setCurrFile(9, "/data/file"); }},
        {"job record save, existing record", [&] { return store.setLastBackupBytes(7, 77); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const faultloop::Counts counts = faultloop::RunTreeRow(
            [] { return faultloop::WithoutFiller(faultloop::Snapshot(baseDir())); },
            [&] {
                regtest::removeAll(regtest::g_root, true);
                ASSERT_TRUE(store.setCurrFile(7, "/data/old"));
                ASSERT_TRUE(store.setLastBackupBytes(7, 12));
            },
            row.op);
        std::printf("fault loop [%s]: %s\n", row.name, counts.Text().c_str());
    }
}

} // namespace
