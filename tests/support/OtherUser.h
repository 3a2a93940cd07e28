#pragma once
// Another local user of the machine (uid and gid 65534, "nobody"), for the tests of what the
// library leaves such a user in a shared folder: a forked child drops to that user before its
// step. Only root can switch users; a test that needs it skips itself otherwise.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace otheruser {

const uid_t kUid = 65534;
const gid_t kGid = 65534;

// In a forked child only: the child is the other user from here on. False when the switch
// failed, and the step must not run then.
inline bool Become()
{
    return setgroups(0, nullptr) == 0 && setgid(kGid) == 0 && setuid(kUid) == 0 && geteuid() == kUid;
}

// Makes the folder writable by anyone with the sticky bit, as /tmp is.
inline bool ShareLikeTmp(const std::string& folder)
{
    return chmod(folder.c_str(), 01777) == 0;
}

// A child, as the other user, that runs `take` and keeps what it took (descriptors, record
// locks) until Release(). `take` answers one byte for the parent, sent before the child waits.
class Holder {
public:
    explicit Holder(const std::function<char()>& take)
    {
        int ready[2];
        int hold[2];
        if (pipe(ready) != 0)
            return;
        if (pipe(hold) != 0) {
            close(ready[0]);
            close(ready[1]);
            return;
        }
        fflush(stdout);
        fflush(stderr);
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            close(hold[1]);
            const char answer = Become() ? take() : 'U';
            if (write(ready[1], &answer, 1) != 1)
                _exit(3);
            char byte;
            while (read(hold[0], &byte, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        m_release = hold[1];
        // The child answers or ends: either way the read returns.
        if (m_pid < 0 || read(ready[0], &m_answer, 1) != 1)
            m_answer = '?';
        close(ready[0]);
    }
    ~Holder() { Release(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // What `take` answered; 'U' when the child could not become the other user, '?' when it
    // did not run.
    char answer() const { return m_answer; }
    // Lets the child go and waits for it.
    void Release()
    {
        if (m_release >= 0)
            close(m_release);
        m_release = -1;
        if (m_pid > 0) {
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    char m_answer = '?';
};

} // namespace otheruser

#define YW_SKIP_UNLESS_ROOT()                                                                          \
    do {                                                                                               \
        if (geteuid() != 0)                                                                            \
            GTEST_SKIP() << "acting as another local user (uid 65534) needs root; the tests run as uid " \
                         << geteuid();                                                                 \
    } while (0)
