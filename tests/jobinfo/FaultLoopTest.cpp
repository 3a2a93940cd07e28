// A job record's save run with each of its file-system calls failing, cut short or interrupted:
// reported as failed or whole, the record's values old or new.
#include <sys/stat.h>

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

// A job record read with each read of its values file failing, interrupted or short: the
// record's values whole, or the read fails; never the values of a part of the file.
TEST_F(JobinfoTest, ARecordIsReadWholeOrNotAtEachRead)
{
    regtest::removeAll(regtest::g_root, true);
    // A long value: the file takes more than one read once a read is cut short.
    ASSERT_TRUE(store.setCurrFile(7, "/data/" + std::string(70000, 'd')));
    ASSERT_TRUE(store.setLastBackupBytes(7, 12));
    const std::string file = recordFile("7");
    long stamp = 1000000000;
    const faultloop::Counts counts = faultloop::RunReaderRow(
        [&] {
            // Touched as another process's save would, so that the next read loads it again.
            const struct timespec times[2] = {{++stamp, 0}, {stamp, 0}};
            ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), times, 0));
        },
        [&](std::string& text) {
            std::string current;
            unsigned long long bytes = 0;
            text.clear();
            if (!store.getCurrFile(7, current) || !store.getLastBackupBytes(7, bytes)) {
                text = "the record could not be read";
                return false;
            }
            text = current + " " + std::to_string(bytes);
            return true;
        });
    std::printf("fault loop [job record read]: %s\n", counts.Text().c_str());
}

} // namespace
