// A key file's save run with each of its file-system calls failing, cut short or interrupted:
// reported as failed or whole, and the key file old or new byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "core/YwException.h"
#include "crypto/YwcBucket.h"
#include "support/FaultLoop.h"
#include "support/TestFiles.h"

namespace {

YwcBucket Key(int size, int start)
{
    YwcBucket key(size);
    for (int i = 0; i < size; ++i)
        key.data()[i] = static_cast<unsigned char>(start + i);
    return key;
}

bool Saved(const std::function<void()>& save)
{
    try {
        save();
        return true;
    } catch (const YwException&) {
        return false;
    }
}

TEST(KeyFileFaultLoop, ASaveIsWholeOrFailedAtEachCall)
{
    testfiles::TempDir dir("keyfault");
    const std::string path = dir / "key";
    const YwcBucket next = Key(5000, 7);
    struct Row {
        const char* name;
        bool existing;
        bool hex;
    };
    const Row rows[] = {{"binary key file, new", false, false},
                        {"binary key file over an existing one", true, false},
                        {"hexadecimal key file over an existing one", true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const faultloop::Counts counts = faultloop::RunWriterRow(
            dir.path(),
            [&] {
                std::remove(path.c_str());
                if (row.existing)
                    Key(3000, 1).saveBin(path.c_str());
            },
            [&] { return Saved([&] { row.hex ? next.saveHex(path.c_str()) : next.saveBin(path.c_str()); }); });
        std::printf("fault loop [%s]: %s\n", row.name, counts.Text().c_str());
    }
}

} // namespace
