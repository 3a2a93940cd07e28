// Every registry writer run with its 1st, 2nd, ... file-system call failing, cut short or
// interrupted: each time the operation reports failure or is whole, every file is the old or
// the new one, nothing is left that the next run does not clear, and a run without the fault
// then succeeds.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RegistryTestRoot.h"
#include "registry/RegistryTestHooks.h"
#include "registry/YWPlatformInfo.h"
#include "registry/YwRegCache.h"
#include "registry/YwRegKey.h"
#include "support/FaultLoop.h"

namespace {

using faultloop::Mode;
using faultloop::Tree;
using regtest::RegistryTest;

Tree Values(const std::string& folder) { return faultloop::WithoutFiller(faultloop::Snapshot(folder)); }

std::string Show(const Tree& tree)
{
    std::string text;
    for (const auto& entry : tree)
        text += entry.first + (entry.second.empty() ? "" : " = [" + entry.second.substr(0, 60) + "]") + "\n";
    return text;
}

void Put(const char* key, const char* name, const std::string& value)
{
    YwRegKey k(true);
    k.open(key, false);
    k.setValue(name, value.c_str());
}

int CrossDevice(const char*, const char*)
{
    errno = EXDEV;
    return -1;
}

bool IsMoveLeftover(const std::string& path)
{
    return path.find("/.ywmove.") != std::string::npos || path.find("/.ywgone.") != std::string::npos;
}

struct Row {
    const char* name;
    std::function<bool()> op;
    bool acrossFileSystems; // the key's rename fails with EXDEV, as onto another file system
};

class RegistryFaultLoopTest : public RegistryTest {
protected:
    void Reset()
    {
        regtest::removeAll(regtest::g_root, true);
        Put("Orvanta/Instance001/Machines/c1", "sName", "value one");
        Put("Orvanta/Instance001/Machines/c1/sub", "nCount", "7");
        Put("Orvanta/Instance001/Machines/c1/sub/deeper", "sPath", std::string(3000, 'p'));
    }
    std::string Instance() const { return regtest::g_root + "/Orvanta/Instance001"; }

    // Runs the row in each mode to its end; returns the N of each mode.
    faultloop::Counts RunRow(const Row& row)
    {
        auto run = [&] {
            if (row.acrossFileSystems)
                RegistryTestHooks::SetKeyRename(&CrossDevice);
            const bool ok = row.op();
            RegistryTestHooks::SetKeyRename(nullptr);
            return ok;
        };
        Reset();
        const Tree old = Values(Instance());
        EXPECT_TRUE(run()) << row.name << ": the operation fails without a fault";
        const Tree fresh = Values(Instance());
        EXPECT_NE(Show(old), Show(fresh));

        faultloop::Counts counts;
        for (Mode mode : faultloop::kWriterModes) {
            Reset();
            // Interrupted calls are retried where the code retries them: writes, syncs, locks.
            const unsigned mask = mode == Mode::Interrupt
                                      ? faultloop::Mask({fs_calls::Call::Write, fs_calls::Call::Fsync,
                                                         fs_calls::Call::Lock})
                                      : faultloop::kAllCalls;
            const unsigned n = faultloop::Run(
                mode, run,
                [&](const faultloop::Step& step, bool ok) {
                    SCOPED_TRACE(row.name);
                    Tree now = Values(Instance());
                    // What a move onto another file system leaves under its own names is no key,
                    // and the next move clears it (the kill loop below sees to that).
                    for (auto it = now.begin(); it != now.end();)
                        it = IsMoveLeftover(it->first) ? now.erase(it) : std::next(it);
                    // A key's folder made before its values is the one the next save uses.
                    for (auto it = now.begin(); it != now.end();) {
                        const bool emptyNewFolder = it->first.back() == '/' && old.count(it->first) == 0 &&
                                                    fresh.count(it->first) != 0 &&
                                                    (std::next(it) == now.end() ||
                                                     std::next(it)->first.compare(0, it->first.size(), it->first) != 0);
                        it = emptyNewFolder ? now.erase(it) : std::next(it);
                    }
                    const bool isOld = now == old;
                    const bool isNew = now == fresh;
                    if (!faultloop::MayFail(mode) || !step.hit) {
                        EXPECT_TRUE(ok) << "only a failed call may fail the operation";
                    }
                    if (ok) {
                        EXPECT_TRUE(isNew) << "reported whole:\n" << Show(now);
                    } else {
                        EXPECT_TRUE(isOld || isNew) << "neither old nor new:\n" << Show(now);
                    }
                    if (isOld) {
                        EXPECT_TRUE(run()) << "a run without the fault fails";
                        EXPECT_EQ(Show(fresh), Show(Values(Instance())));
                    }
                    Reset();
                },
                mask);
            counts.Of(mode) = n;
        }
        return counts;
    }
};

TEST_F(RegistryFaultLoopTest, EveryWriterIsWholeOrFailedAtEachCall)
{
    const std::vector<Row> rows = {
        {"save of a new key",
         [] { return YWPlatformInfo().setRegString("~Machines\\c9", "sName", "new value"); }, false},
        {"save of an existing key",
         [] { return YWPlatformInfo().setRegString("~Machines\\c1\\sub", "nCount", "8"); }, false},
        {"key move", [] { return YWPlatformInfo().renameRegKey("~Machines\\c1", "~Machines\\c2"); }, false},
        {"key move onto another file system",
         [] { return YWPlatformInfo().renameRegKey("~Machines\\c1", "~Machines\\c2"); }, true},
    };
    for (const Row& row : rows) {
        std::printf("fault loop [%s]: %s\n", row.name, RunRow(row).Text().c_str());
    }
}

// The child's seam calls until the one it is killed at.
unsigned g_killAt = 0;
unsigned g_calls = 0;
fs_calls::Fault KillAt(fs_calls::Call, void*)
{
    if (++g_calls == g_killAt)
        kill(getpid(), SIGKILL);
    return fs_calls::Fault();
}

// A move onto another file system killed at 40 moments spread over its calls: each time a reader
// finds a whole key under the old name, the new one or both (killed between the copy's rename
// into place and the old tree's), never a part of one; the next move then succeeds and leaves
// nothing of the one cut short.
TEST_F(RegistryFaultLoopTest, AMoveOntoAnotherFileSystemKilledAtAnyMomentLeavesWholeKeys)
{
    auto move = [] {
        RegistryTestHooks::SetKeyRename(&CrossDevice);
        const bool ok = YWPlatformInfo().renameRegKey("~Machines\\c1", "~Machines\\c2");
        RegistryTestHooks::SetKeyRename(nullptr);
        return ok;
    };
    Reset();
    const Tree old = Values(Instance());
    unsigned calls;
    {
        faultloop::Injector counter(Mode::Fail, 0);
        ASSERT_TRUE(move());
        calls = counter.Calls();
    }
    const Tree fresh = Values(Instance());
    Tree both = old;
    for (const auto& entry : fresh)
        both.insert(entry);
    ASSERT_GT(calls, 10u);

    const unsigned kKills = 40;
    for (unsigned i = 0; i < kKills; ++i) {
        Reset();
        const unsigned at = 1 + (i * calls) / kKills;
        SCOPED_TRACE("killed at call " + std::to_string(at) + " of " + std::to_string(calls));
        const int status = regtest::runChild([&] {
            g_killAt = at;
            g_calls = 0;
            fs_calls::SetHook(&KillAt, nullptr);
            move();
            return 0;
        });
        EXPECT_EQ(128 + SIGKILL, status);
        Tree now = Values(Instance());
        for (auto it = now.begin(); it != now.end();)
            it = IsMoveLeftover(it->first) ? now.erase(it) : std::next(it);
        const bool isOld = now == old;
        const bool isNew = now == fresh;
        EXPECT_TRUE(isOld || isNew || now == both) << Show(now);
        if (!isNew) {
            EXPECT_TRUE(move()) << "the next move fails";
            EXPECT_EQ(Show(fresh), Show(Values(Instance())));
        } else {
            // The next move clears what this one left.
            RegistryTestHooks::SetKeyRename(&CrossDevice);
            EXPECT_TRUE(YWPlatformInfo().renameRegKey("~Machines\\c2", "~Machines\\c3"));
            RegistryTestHooks::SetKeyRename(nullptr);
            for (const auto& entry : faultloop::Snapshot(Instance()))
                EXPECT_FALSE(IsMoveLeftover(entry.first)) << entry.first;
        }
    }
}

// A values file loaded with each of its reads failing, interrupted or short: all its values, or
// a failure with a text, never the values of a part of it.
TEST_F(RegistryFaultLoopTest, AValuesFileIsLoadedWholeOrNotAtEachRead)
{
    Reset();
    // Long enough to take more than one read once a read is cut short.
    Put("Orvanta/Instance001/Machines/c1/sub/deeper", "sMore", std::string(70000, 'm'));
    const std::string file = Instance() + "/Machines/c1/sub/deeper/.properties";
    const faultloop::Counts counts = faultloop::RunReaderRow([] {}, [&](std::string& text) {
        YwRegCache cache; // a cache of its own loads the file afresh
        YwRegCache::ValueMap values;
        const CZeError error = cache.getAll(file, values, true, regtest::g_root.size());
        text.clear();
        if (error.IsError()) {
            text = error.AsString();
            return false;
        }
        for (const auto& value : values) {
            if (value.first != ".yw.filler")
                text += value.first + "=" + value.second + "\n";
        }
        return true;
    });
    std::printf("fault loop [registry values file load]: %s\n", counts.Text().c_str());
}

} // namespace
