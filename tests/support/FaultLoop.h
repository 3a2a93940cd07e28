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
#include <map>
#include <sstream>
#include <string>

#include "core/FsCalls.h"

namespace faultloop {

using fs_calls::Call;

// Fail: the Nth call fails with an errno that fits it. Short: the Nth write writes half its
// length. Interrupt: the Nth call fails with EINTR.
enum class Mode { Fail, Short, Interrupt };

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
    return mode == Mode::Fail ? "fail" : mode == Mode::Short ? "short write" : "EINTR";
}

// While in scope, counts the seam's calls of the kinds in `mask` (only writes for Short) and
// makes the `failAt`th of them meet the fault; 0 only counts.
class Injector {
public:
    Injector(Mode mode, unsigned failAt, unsigned mask = kAllCalls)
        : m_mode(mode), m_failAt(failAt), m_mask(mode == Mode::Short ? mask & Bit(Call::Write) : mask)
    {
        fs_calls::SetHook(&Hook, this);
    }
    ~Injector() { Stop(); }
    void Stop() { fs_calls::SetHook(nullptr, nullptr); }

    unsigned Calls() const { return m_calls.load(); }
    bool Hit() const { return m_hit.load(); }
    Call HitCall() const { return static_cast<Call>(m_hitCall.load()); }
    int HitError() const { return m_hitError.load(); }

private:
    Injector(const Injector&) = delete;
    Injector& operator=(const Injector&) = delete;

    static fs_calls::Fault Hook(Call call, void* context)
    {
        Injector* self = static_cast<Injector*>(context);
        fs_calls::Fault fault;
        if ((self->m_mask & Bit(call)) == 0)
            return fault;
        const unsigned n = ++self->m_calls;
        if (n != self->m_failAt)
            return fault;
        self->m_hit = true;
        self->m_hitCall = static_cast<int>(call);
        if (self->m_mode == Mode::Short) {
            fault.half = true;
        } else {
            fault.error = self->m_mode == Mode::Interrupt ? EINTR : ErrorFor(call);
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
};

// What one N of a loop met.
struct Step {
    Mode mode;
    unsigned n;
    bool hit;     // the fault was met
    Call call;    // the call that met it
    int error;    // its errno (0 for a short write)
    unsigned calls; // the counted calls of the run
    std::string Text() const
    {
        std::ostringstream out;
        out << ModeName(mode) << " at call " << n;
        if (hit)
            out << " (" << fs_calls::CallName(call) << (error != 0 ? std::string(", ") + std::strerror(error) : "")
                << ")";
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
            step = Step{mode, n, injector.Hit(), injector.HitCall(), injector.HitError(), injector.Calls()};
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

} // namespace faultloop
