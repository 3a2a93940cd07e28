#pragma once
// Fault loops through the file-system seam (core/FsCalls.h): an operation is run with its 1st,
// 2nd, ... Nth seam call failing until an N passes the whole operation without meeting the
// fault, and a checker judges what each N left behind.
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "core/FsCalls.h"

namespace faultloop {

using fs_calls::Call;

// Fail: the Nth call fails with an errno that fits it. Short: the Nth write writes half its
// length. Interrupt: the Nth call fails with EINTR. ShortThenFail: the Nth write writes half its
// length and the next write on the same descriptor fails with ENOSPC, as when the disk fills in
// the middle of a write. ReadInterrupt: the Nth read fails with EINTR. ShortRead: the Nth read
// reads half of what it asked for.
enum class Mode { Fail, Short, Interrupt, ShortThenFail, ReadInterrupt, ShortRead };

inline unsigned Bit(Call call) { return 1u << static_cast<int>(call); }
inline unsigned Mask(std::initializer_list<Call> calls)
{
    unsigned mask = 0;
    for (Call call : calls)
        mask |= Bit(call);
    return mask;
}
const unsigned kAllCalls = (1u << static_cast<int>(Call::Count)) - 1;

inline int ErrorFor(Call call)
{
    switch (call) {
    case Call::Write:
    case Call::Open:
    case Call::Mkdir:
        return ENOSPC;
    case Call::Rename:
        return EXDEV;
    default:
        return EIO;
    }
}

inline const char* ModeName(Mode mode)
{
    switch (mode) {
    case Mode::Fail:
        return "fail";
    case Mode::Short:
        return "short write";
    case Mode::Interrupt:
        return "EINTR";
    case Mode::ShortThenFail:
        return "short write, then ENOSPC";
    case Mode::ReadInterrupt:
        return "EINTR on a read";
    case Mode::ShortRead:
        return "short read";
    }
    return "?";
}

// The kinds of call a mode counts, of those in `mask`.
inline unsigned ModeMask(Mode mode, unsigned mask)
{
    switch (mode) {
    case Mode::Short:
    case Mode::ShortThenFail:
        return mask & Bit(Call::Write);
    case Mode::ReadInterrupt:
    case Mode::ShortRead:
        return mask & Bit(Call::Read);
    default:
        return mask;
    }
}

// What a row's world does under the loop's one fault (another file system, say): asked first of
// every call the loop sees; a fault it gives is the call's own, and the call is not counted.
struct Underlay {
    fs_calls::Hook_f hook = nullptr;
    void* context = nullptr;
};
inline Underlay& CurrentUnderlay()
{
    static Underlay underlay;
    return underlay;
}
class UnderlayScope {
public:
    UnderlayScope(fs_calls::Hook_f hook, void* context) { CurrentUnderlay() = Underlay{hook, context}; }
    ~UnderlayScope() { CurrentUnderlay() = Underlay(); }
    UnderlayScope(const UnderlayScope&) = delete;
    UnderlayScope& operator=(const UnderlayScope&) = delete;
};

// While in scope, counts the seam's calls of the kinds in `mask` (only writes for Short and
// ShortThenFail, only reads for ReadInterrupt and ShortRead) and makes the `failAt`th of them
// meet the fault; 0 only counts.
class Injector {
public:
    Injector(Mode mode, unsigned failAt, unsigned mask = kAllCalls)
        : m_mode(mode), m_failAt(failAt), m_mask(ModeMask(mode, mask))
    {
        fs_calls::SetHook(&Hook, this);
    }
    ~Injector() { Stop(); }
    void Stop() { fs_calls::SetHook(nullptr, nullptr); }

    unsigned Calls() const { return m_calls.load(); }
    bool Hit() const { return m_hit.load(); }
    Call HitCall() const { return static_cast<Call>(m_hitCall.load()); }
    int HitError() const { return m_hitError.load(); }
    // ShortThenFail: the write after the short one met its failure.
    bool Followed() const { return m_followed.load(); }

private:
    Injector(const Injector&) = delete;
    Injector& operator=(const Injector&) = delete;

    static fs_calls::Fault Hook(Call call, void* context)
    {
        Injector* self = static_cast<Injector*>(context);
        const Underlay& under = CurrentUnderlay();
        if (under.hook != nullptr) {
            const fs_calls::Fault given = under.hook(call, under.context);
            if (given.error != 0)
                return given;
        }
        fs_calls::Fault fault;
        if ((self->m_mask & Bit(call)) == 0)
            return fault;
        const fs_calls::CallArgs* args = fs_calls::CurrentArgs();
        const int fd = args != nullptr ? args->fd : -1;
        if (self->m_mode == Mode::ShortThenFail && fd >= 0 && fd == self->m_shortFd.load()) {
            bool pending = true;
            if (self->m_pending.compare_exchange_strong(pending, false)) {
                self->m_followed = true;
                self->m_hitError = ENOSPC;
                fault.error = ENOSPC;
                return fault;
            }
        }
        const unsigned n = ++self->m_calls;
        if (n != self->m_failAt)
            return fault;
        self->m_hit = true;
        self->m_hitCall = static_cast<int>(call);
        if (self->m_mode == Mode::Short || self->m_mode == Mode::ShortRead) {
            fault.half = true;
        } else if (self->m_mode == Mode::ShortThenFail) {
            fault.half = true;
            self->m_shortFd = fd;
            self->m_pending = fd >= 0;
        } else {
            fault.error = self->m_mode == Mode::Fail ? ErrorFor(call) : EINTR;
            self->m_hitError = fault.error;
        }
        return fault;
    }

    const Mode m_mode;
    const unsigned m_failAt;
    const unsigned m_mask;
    std::atomic<unsigned> m_calls{0};
    std::atomic<bool> m_hit{false};
    std::atomic<int> m_hitCall{0};
    std::atomic<int> m_hitError{0};
    std::atomic<int> m_shortFd{-1};
    std::atomic<bool> m_pending{false};
    std::atomic<bool> m_followed{false};
};

// What one N of a loop met.
struct Step {
    Mode mode;
    unsigned n;
    bool hit;     // the fault was met
    Call call;    // the call that met it
    int error;    // its errno (0 for a short write)
    unsigned calls; // the counted calls of the run
    bool followed = false; // ShortThenFail: the next write on the descriptor failed
    std::string Text() const
    {
        std::ostringstream out;
        out << ModeName(mode) << " at call " << n;
        if (hit)
            out << " (" << fs_calls::CallName(call) << (error != 0 ? std::string(", ") + std::strerror(error) : "")
                << (mode == Mode::ShortThenFail && !followed ? ", no write after it" : "") << ")";
        else
            out << " (not met, " << calls << " calls)";
        return out.str();
    }
};

// Runs `op` (returns true on success) for N = 1, 2, ... with the Nth call meeting the fault until
// an N is not met, calling `check(step, ok)` after each N. Returns the number of N run.
template <class Op, class Check>
unsigned Run(Mode mode, Op&& op, Check&& check, unsigned mask = kAllCalls, unsigned limit = 20000)
{
    for (unsigned n = 1; n <= limit; ++n) {
        bool ok;
        Step step;
        {
            Injector injector(mode, n, mask);
            ok = op();
            injector.Stop();
            step = Step{mode, n, injector.Hit(), injector.HitCall(), injector.HitError(), injector.Calls(),
                        injector.Followed()};
        }
        {
            SCOPED_TRACE(step.Text());
            check(step, ok);
        }
        if (::testing::Test::HasFatalFailure() || !step.hit)
            return n;
    }
    ADD_FAILURE() << "the fault loop did not run through in " << limit << " calls";
    return limit;
}

// The files below a folder (relative path to bytes; a folder as "<path>/" with no bytes).
typedef std::map<std::string, std::string> Tree;

inline void AddTree(const std::string& root, const std::string& relative, Tree& tree)
{
    DIR* dir = opendir((root + relative).c_str());
    if (dir == nullptr)
        return;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = relative + "/" + name;
        struct stat info;
        if (lstat((root + path).c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            tree[path + "/"] = "";
            AddTree(root, path, tree);
        } else {
            std::ifstream in(root + path, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            tree[path] = bytes.str();
        }
    }
    closedir(dir);
}

inline Tree Snapshot(const std::string& folder)
{
    Tree tree;
    AddTree(folder, "", tree);
    return tree;
}

// Empty when every entry of `now` is the old or the new one byte for byte and none is in
// neither; otherwise what is wrong. Entries of `old` that are gone are judged by the caller.
inline std::string OldOrNew(const Tree& now, const Tree& old, const Tree& fresh)
{
    std::string wrong;
    for (const auto& entry : now) {
        const auto o = old.find(entry.first);
        const auto f = fresh.find(entry.first);
        const bool isOld = o != old.end() && o->second == entry.second;
        const bool isNew = f != fresh.end() && f->second == entry.second;
        if (!isOld && !isNew)
            wrong += (o == old.end() && f == fresh.end() ? "stray " : "torn ") + entry.first + "; ";
    }
    return wrong;
}

struct Counts {
    unsigned failing = 0, shortWrites = 0, interrupted = 0;
    unsigned shortThenFail = 0, readsInterrupted = 0, shortReads = 0;
    std::string Text() const
    {
        return "N = " + std::to_string(failing) + " failing, " + std::to_string(shortWrites) + " short, " +
               std::to_string(interrupted) + " interrupted, " + std::to_string(shortThenFail) +
               " short then failing, " + std::to_string(readsInterrupted) + " interrupted reads, " +
               std::to_string(shortReads) + " short reads";
    }
    // The count of `mode`.
    unsigned& Of(Mode mode)
    {
        switch (mode) {
        case Mode::Fail:
            return failing;
        case Mode::Short:
            return shortWrites;
        case Mode::Interrupt:
            return interrupted;
        case Mode::ShortThenFail:
            return shortThenFail;
        case Mode::ReadInterrupt:
            return readsInterrupted;
        case Mode::ShortRead:
            return shortReads;
        }
        return failing;
    }
};

// The modes a writer's row runs; of them only Fail and ShortThenFail may fail the operation.
const Mode kWriterModes[] = {Mode::Fail,          Mode::Short,         Mode::Interrupt,
                             Mode::ShortThenFail, Mode::ReadInterrupt, Mode::ShortRead};
inline bool MayFail(Mode mode) { return mode == Mode::Fail || mode == Mode::ShortThenFail; }

// One row of a writer's table over the files below `folder`: `reset` puts the old files back,
// `op` is the operation (true on success). In each mode, to its end: a failed call may fail the
// operation, nothing else may; reported whole, the folder holds the new files, else the old or
// the new ones, byte for byte, and nothing besides; from the old ones a run without the fault
// then succeeds. Interrupted calls are those the code retries (`retried`); an interrupted or
// short read of what the writer reads back never fails it.
// `snapshot` gives the files as they are judged (RunWriterRow: the folder's bytes).
template <class Snap, class Reset, class Op>
Counts RunTreeRow(Snap&& snapshot, Reset&& reset, Op&& op,
                  unsigned retried = Mask({Call::Write, Call::Fsync, Call::Lock}))
{
    auto Snapshot = [&](const std::string&) { return snapshot(); };
    const std::string folder;
    reset();
    const Tree old = Snapshot(folder);
    EXPECT_TRUE(op()) << "the operation fails without a fault";
    const Tree fresh = Snapshot(folder);
    EXPECT_NE(old, fresh) << "the operation changes nothing";
    Counts counts;
    for (Mode mode : kWriterModes) {
        reset();
        const unsigned n = Run(
            mode, op,
            [&](const Step& step, bool ok) {
                Tree now = Snapshot(folder);
                // A leftover under a name of neither file set is allowed when the next run clears it.
                bool strays = false;
                // So is a new folder still empty, made before what it is to hold.
                for (auto it = now.begin(); it != now.end();) {
                    const bool emptyNewFolder = !it->first.empty() && it->first.back() == '/' &&
                                                old.count(it->first) == 0 &&
                                                (std::next(it) == now.end() ||
                                                 std::next(it)->first.compare(0, it->first.size(), it->first) != 0);
                    const bool stray = emptyNewFolder || (old.count(it->first) == 0 && fresh.count(it->first) == 0);
                    strays = strays || stray;
                    it = stray ? now.erase(it) : std::next(it);
                }
                if (!MayFail(mode) || !step.hit) {
                    EXPECT_TRUE(ok) << "only a failed call may fail the operation";
                }
                if (ok) {
                    EXPECT_TRUE(now == fresh) << "reported whole: " << OldOrNew(now, fresh, fresh);
                } else {
                    EXPECT_TRUE(now == old || now == fresh) << "neither old nor new: " << OldOrNew(now, old, fresh);
                }
                if (now == old || strays) {
                    EXPECT_TRUE(op()) << "a run without the fault fails";
                    EXPECT_TRUE(Snapshot(folder) == fresh);
                }
                reset();
            },
            mode == Mode::Interrupt ? retried : kAllCalls);
        counts.Of(mode) = n;
    }
    return counts;
}

template <class Reset, class Op>
Counts RunWriterRow(const std::string& folder, Reset&& reset, Op&& op,
                    unsigned retried = Mask({Call::Write, Call::Fsync, Call::Lock}))
{
    return RunTreeRow([&] { return Snapshot(folder); }, reset, op, retried);
}

// One reader of a writer's own file: `read(text)` reads it and gives what it read (true) or the
// text of its failure (false). Run with the Nth read failing (Fail), interrupted and short, to
// the end of each: the reader gives all it gives without a fault, or fails with a text; an
// interrupted or short read never fails it, and never ends it early with a part as the whole.
// `reset` puts the file back before each run. Counts: failing, readsInterrupted, shortReads.
template <class Reset, class Read>
Counts RunReaderRow(Reset&& reset, Read&& read)
{
    reset();
    std::string whole;
    EXPECT_TRUE(read(whole)) << "the reader fails without a fault: " << whole;
    Counts counts;
    const Mode modes[] = {Mode::Fail, Mode::ReadInterrupt, Mode::ShortRead};
    for (Mode mode : modes) {
        reset();
        std::string text;
        const unsigned n = Run(
            mode, [&] { return read(text); },
            [&](const Step& step, bool ok) {
                if (ok) {
                    EXPECT_TRUE(text == whole) << "read as whole: " << text.size() << " bytes of " << whole.size();
                } else {
                    EXPECT_TRUE(mode == Mode::Fail && step.hit) << "failed without a failed read: " << text;
                    EXPECT_FALSE(text.empty()) << "failed without a text";
                }
                reset();
            },
            Bit(Call::Read));
        counts.Of(mode) = n;
    }
    return counts;
}

// A registry values file holds a filler of random length, rewritten by every save: the tree
// with that line left out of each values file.
inline Tree WithoutFiller(Tree tree)
{
    const std::string suffix = "/.properties";
    for (auto& entry : tree) {
        if (entry.first.size() < suffix.size() ||
            entry.first.compare(entry.first.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        std::string kept;
        std::string::size_type at = 0;
        while (at < entry.second.size()) {
            std::string::size_type end = entry.second.find('\n', at);
            end = end == std::string::npos ? entry.second.size() : end + 1;
            if (entry.second.compare(at, 11, ".yw.filler ") != 0)
                kept += entry.second.substr(at, end - at);
            at = end;
        }
        entry.second = kept;
    }
    return tree;
}

} // namespace faultloop
