// A key file's save with the power cut at each of its file-system calls and right after it: the
// key then loaded is the old one or the new one, and the new one where the save reported it
// saved. And the save into a folder every user may write with another local user's entry put at
// each name it takes: the canary and the entry stay as they were, the save returns, and it fails
// with a text or the key loads back whole.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>

#include "core/YwException.h"
#include "crypto/YwcBucket.h"
#include "support/PlantLoop.h"
#include "support/PowerCut.h"
#include "support/TestFiles.h"

namespace {

YwcBucket CutKey(int size, int start)
{
    YwcBucket key(size);
    for (int i = 0; i < size; ++i)
        key.data()[i] = static_cast<unsigned char>(start + i);
    return key;
}

std::string KeyBytes(const YwcBucket& key)
{
    return std::string(reinterpret_cast<const char*>(key.data()), static_cast<size_t>(key.size()));
}

// The key the file holds ("" when it cannot be loaded).
std::string KeyLoaded(const std::string& path, bool hex)
{
    try {
        YwcBucket key;
        hex ? key.loadHex(path.c_str()) : key.loadBin(path.c_str());
        return KeyBytes(key);
    } catch (const YwException&) {
        return "";
    }
}

struct CutKeyRow {
    const char* name;
    bool existing;
    bool hex;
};
const CutKeyRow kCutKeyRows[] = {{"binary key file, new", false, false},
                           {"binary key file over an existing one", true, false},
                           {"hexadecimal key file over an existing one", true, true}};

TEST(KeyFilePowerCut, ALoadedKeyIsOldOrNewAndTheNewOneWhereReportedSaved)
{
    testfiles::TempDir dir("keycut");
    const std::string folder = dir / "keys";
    const std::string path = folder + "/key";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    const YwcBucket next = CutKey(5000, 7);
    const YwcBucket previous = CutKey(3000, 1);
    for (const CutKeyRow& key : kCutKeyRows) {
        powercut::Row row;
        row.name = key.name;
        row.root = dir.path();
        row.reset = [&] {
            std::remove(path.c_str());
            if (key.existing)
                key.hex ? previous.saveHex(path.c_str()) : previous.saveBin(path.c_str());
        };
        row.op = [&] {
            try {
                key.hex ? next.saveHex(path.c_str()) : next.saveBin(path.c_str());
                return true;
            } catch (const YwException&) {
                return false;
            }
        };
        row.judge = [&](bool confirmed) -> std::string {
            const std::string now = KeyLoaded(path, key.hex);
            const bool isNew = now == KeyBytes(next);
            const bool isOld = key.existing ? now == KeyBytes(previous) : !testfiles::Exists(path);
            if (confirmed && !isNew)
                return "reported saved, the key loaded has " + std::to_string(now.size()) + " bytes";
            return isNew || isOld ? "" : "neither old nor new: " + std::to_string(now.size()) + " bytes";
        };
        std::printf("power cut loop [%s]: N = %u\n", key.name, powercut::RunRow(row));
    }
}

TEST(KeyFilePlantLoop, ASaveInASharedFolderLeavesPlantedEntriesAndCanariesAlone)
{
    YW_PLANT_NEEDS_ROOT();
    testfiles::TempDir dir("keyplant");
    const std::string folder = dir / "shared";
    const std::string path = folder + "/key";
    const YwcBucket next = CutKey(5000, 7);
    const YwcBucket previous = CutKey(3000, 1);
    std::string known;
    for (const CutKeyRow& key : kCutKeyRows) {
        plantloop::Row row;
        row.name = key.name;
        row.base = dir.path();
        row.reset = [&] {
            testfiles::RemoveTree(folder);
            mkdir(folder.c_str(), 0700);
            chmod(folder.c_str(), 01777);
            if (key.existing)
                key.hex ? previous.saveHex(path.c_str()) : previous.saveBin(path.c_str());
        };
        row.op = [&](std::string& error) {
            try {
                key.hex ? next.saveHex(path.c_str()) : next.saveBin(path.c_str());
                return true;
            } catch (const YwException& e) {
                error = e.formatError();
                return false;
            }
        };
        row.whole = [&] {
            struct stat info;
            if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != 0 || info.st_nlink != 1)
                return std::string("no key file of root's alone at the name");
            return KeyLoaded(path, key.hex) == KeyBytes(next) ? std::string() : std::string("not the key saved");
        };
        const plantloop::Counts counts = plantloop::RunRow(row);
        std::printf("plant loop [%s]: %s\n", key.name, counts.text.c_str());
        known += counts.known;
    }
    if (!known.empty() && !HasFailure())
        GTEST_SKIP() << "not played: " << known;
}

} // namespace
