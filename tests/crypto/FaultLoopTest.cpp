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

// A key file loaded with each of its reads failing, interrupted or short: the whole key, or a
// failure with a text; never the bytes of a part of the file taken as the key.
TEST(KeyFileFaultLoop, AKeyFileIsLoadedWholeOrNotAtEachRead)
{
    testfiles::TempDir dir("keyread");
    const std::string path = dir / "key";
    struct Row {
        const char* name;
        bool hex;
        int size; // the hexadecimal form is read a byte at a time: a short key keeps it quick
    };
    const Row rows[] = {{"binary key file load", false, 70000}, {"hexadecimal key file load", true, 150}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const YwcBucket key = Key(row.size, 3);
        row.hex ? key.saveHex(path.c_str()) : key.saveBin(path.c_str());
        const faultloop::Counts counts = faultloop::RunReaderRow([] {}, [&](std::string& text) {
            try {
                YwcBucket loaded;
                row.hex ? loaded.loadHex(path.c_str()) : loaded.loadBin(path.c_str());
                text.assign(reinterpret_cast<const char*>(loaded.data()), static_cast<size_t>(loaded.size()));
                return true;
            } catch (const YwException& e) {
                text = e.getMessage() != nullptr ? e.getMessage() : "";
                return false;
            }
        });
        std::printf("fault loop [%s]: %s\n", row.name, counts.Text().c_str());
    }
}

} // namespace
