/*
 * Exercises the ywfdset functions, a descriptor set that starts in inline storage and moves to
 * larger storage when a descriptor needs it. A randomized test compares its answers with a
 * std::set, and fixed tests then pin the bounds, the growth, copying and the tracked largest
 * member. Across the tests 0 means done or not a member, 1 a member, -1 a refused request and -2 a
 * null or freed set. The process-wide maximum is shared between tests, so the test that changes it
 * restores it. The last test hands the storage to select() itself.
 */
#include <random>
#include <string>
#include <set>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/TestProgram.h"
#include "ywfdset.h"

namespace {

// Restores the process-wide maximum that a test changed.
struct MaxSockGuard {
    // Read when the guard is constructed, so the guard has to be declared before
    // ywfdset_maxsock_set is called; declared later, it would save and restore the changed value.
    int saved = ywfdset_maxsock_get();
    ~MaxSockGuard() { ywfdset_maxsock_set(saved); }
};

struct ModelCase {
    int maxsock;
    int fdRange; // descriptors are drawn from [-2, fdRange)
};

class FdsetModelTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(FdsetModelTest, AgreesWithSetModel)
{
    const ModelCase c = GetParam();
    ywfdset_t set;
    ASSERT_EQ(ywfdset_alloc(c.maxsock, &set), 0);
    // The reach never falls below 8192: a request of 100 still accepts descriptors up to 8191,
    // while 20000 accepts up to 19999.
    const int maxsize = c.maxsock < 8192 ? 8192 : c.maxsock;
    std::set<int> model;
    // A fixed seed for each size, so a failing "after op" number can be reproduced by running the
    // same case again.
    std::mt19937 rng(12345u + static_cast<unsigned>(c.maxsock));
    std::uniform_int_distribution<int> pickOp(0, 9);
    // Mostly low descriptors so removals hit members; some far beyond every bound.
    std::uniform_int_distribution<int> pickLow(-2, 2000);
    // Both ends are included, so -2, -1 and c.fdRange itself can be drawn. Each case's fdRange
    // lies above its reach, which makes refusals on both sides occur.
    std::uniform_int_distribution<int> pickAny(-2, c.fdRange);
    for (int i = 0; i < 20000; ++i) {
        const int fd = (i % 3 == 0) ? pickAny(rng) : pickLow(rng);
        const bool inReach = fd >= 0 && fd < maxsize;
        const int op = pickOp(rng);
        // Half of the draws add and three in ten remove, so the set stays populated and its
        // largest member changes often.
        if (op < 5) {
            ASSERT_EQ(ywfdset_set(fd, &set), inReach ? 0 : -1) << "set " << fd;
            if (inReach)
                model.insert(fd);
        } else if (op < 8) {
            ASSERT_EQ(ywfdset_clr(fd, &set), inReach ? 0 : -1) << "clr " << fd;
            // Needs no range check: erasing a value the model does not hold changes nothing, and
            // only descriptors in reach were ever inserted.
            model.erase(fd);
        } else if (op == 8) {
            ASSERT_EQ(ywfdset_isset(fd, &set), inReach ? (model.count(fd) ? 1 : 0) : -1) << "isset " << fd;
        } else if (i % 997 == 0) {
            // Guarded by i % 997, so at most 21 of the 20000 rounds can empty the set. Zeroing on
            // each draw of 9 would keep it too small to test removals well.
            ywfdset_zero(&set);
            model.clear();
        }
        // The std::set is ordered, so its last element is the largest member. Checking after each
        // operation catches a stale maximum at the step that caused it.
        ASSERT_EQ(ywfdset_get_maxfd(&set), model.empty() ? -1 : *model.rbegin()) << "after op " << i;
    }
    // Sweeps the whole reach at the end, because the random queries touch only a few descriptors
    // and could miss a stray or lost bit.
    for (int fd = 0; fd < maxsize; ++fd)
        ASSERT_EQ(ywfdset_isset(fd, &set), model.count(fd) ? 1 : 0) << fd;
    ywfdset_free(&set);
}

// One size equal to the 8192 minimum, one below it that is raised to it, and one above it that has
// to grow.
INSTANTIATE_TEST_SUITE_P(Sizes, FdsetModelTest,
                         ::testing::Values(ModelCase{8192, 9000}, ModelCase{100, 9000}, ModelCase{20000, 25000}),
                         [](const ::testing::TestParamInfo<ModelCase>& info) {
                             // Gives names such as max100. The names must differ between cases and
                             // hold only letters, digits and underscores, as googletest requires.
                             return "max" + std::to_string(info.param.maxsock);
                         });

TEST(FdsetTest, LoadMaximumAndBounds)
{
    // Holds only while no earlier test has left another maximum behind, which is what MaxSockGuard
    // prevents.
    EXPECT_EQ(ywfdset_maxsock_get(), 8192);
    ywfdset_t set;
    ASSERT_EQ(ywfdset_alloc(100, &set), 0);
    EXPECT_EQ(set.setsize, 8192u);
    EXPECT_EQ(set.maxsize, 8192u);
    EXPECT_EQ(set.fds, set.fds_inline);
    EXPECT_EQ(ywfdset_set(8191, &set), 0);
    EXPECT_EQ(ywfdset_set(8192, &set), -1);
    EXPECT_EQ(ywfdset_set(-1, &set), -1);
    EXPECT_EQ(ywfdset_isset(-1, &set), -1);
    EXPECT_EQ(ywfdset_clr(-1, &set), -1);
    EXPECT_EQ(ywfdset_get_maxfd(&set), 8191);
    ywfdset_free(&set);
    // The null pointer marks a freed set. The calls below then answer -2, the same as for a null
    // set, except copying, which has -1 for this failure too.
    EXPECT_EQ(set.fds, nullptr);
    EXPECT_EQ(ywfdset_set(1, &set), -2);
    EXPECT_EQ(ywfdset_clr(1, &set), -2);
    EXPECT_EQ(ywfdset_isset(1, &set), -2);
    EXPECT_EQ(ywfdset_copy_fdset(&set, &set), -1);
    EXPECT_EQ(ywfdset_set(1, nullptr), -2);
    EXPECT_EQ(ywfdset_alloc(1, nullptr), -1);
    EXPECT_EQ(ywfdset_get_maxfd(nullptr), -1);
    EXPECT_EQ(ywfdset_get_fdsetp(nullptr), nullptr);
    ywfdset_zero(nullptr);
    ywfdset_free(nullptr);
}

TEST(FdsetTest, RemovingTheLargestFindsTheNext)
{
    ywfdset_t set;
    ywfdset_alloc(0, &set);
    for (int fd : {3, 17, 40})
        ASSERT_EQ(ywfdset_set(fd, &set), 0);
    // Each row is the descriptor to clear and the largest member expected afterwards; -1 stands
    // for an empty set.
    const int expected[][2] = {{40, 17}, {17, 3}, {3, -1}};
    for (const auto& step : expected) {
        EXPECT_EQ(ywfdset_clr(step[0], &set), 0);
        EXPECT_EQ(ywfdset_get_maxfd(&set), step[1]);
    }
    // Across words: 63, 64 and 200.
    for (int fd : {63, 64, 200})
        ywfdset_set(fd, &set);
    ywfdset_clr(200, &set);
    EXPECT_EQ(ywfdset_get_maxfd(&set), 64);
    ywfdset_clr(64, &set);
    EXPECT_EQ(ywfdset_get_maxfd(&set), 63);
    ywfdset_free(&set);
}

TEST(FdsetTest, GrowsOnceToTheProcessMaximum)
{
    MaxSockGuard guard;
    ywfdset_maxsock_set(20000);
    ywfdset_t set;
    // Asking for 20000 only fixes how far the set may grow. It still starts inline, which the
    // pointer check before the first large descriptor confirms.
    ywfdset_alloc(ywfdset_maxsock_get(), &set);
    ywfdset_set(5, &set);
    ywfdset_set(8000, &set);
    // Between setsize and maxsize before growth: not a member, clearing is a no-op.
    EXPECT_EQ(ywfdset_isset(9000, &set), 0);
    EXPECT_EQ(ywfdset_clr(9000, &set), 0);
    EXPECT_EQ(set.fds, set.fds_inline);

    // The first descriptor beyond the inline size triggers the growth, straight to 20000 rather
    // than to 9001. Members 5 and 8000 have to survive the move.
    EXPECT_EQ(ywfdset_set(9000, &set), 0);
    EXPECT_NE(set.fds, set.fds_inline);
    EXPECT_EQ(set.setsize, 20000u);
    EXPECT_EQ(ywfdset_isset(5, &set), 1);
    EXPECT_EQ(ywfdset_isset(8000, &set), 1);
    EXPECT_EQ(ywfdset_isset(9000, &set), 1);
    EXPECT_EQ(ywfdset_get_maxfd(&set), 9000);
    EXPECT_EQ(ywfdset_set(19999, &set), 0);
    EXPECT_EQ(ywfdset_set(20000, &set), -1);
    EXPECT_EQ(ywfdset_isset(20000, &set), -1);
    // Zeroing covers the grown storage.
    ywfdset_zero(&set);
    // 19999 was a member just before, so a 0 here shows that zeroing reached the last bit of the
    // grown storage.
    EXPECT_EQ(ywfdset_isset(19999, &set), 0);
    EXPECT_EQ(ywfdset_get_maxfd(&set), -1);
    ywfdset_free(&set);
}

TEST(FdsetTest, CopyGrowsTheDestinationWhenNeeded)
{
    ywfdset_t big, small, grown;
    ywfdset_alloc(20000, &big);
    ywfdset_alloc(8192, &small);
    ywfdset_alloc(20000, &grown);
    ywfdset_set(12000, &big);
    ywfdset_set(7, &big);

    // A source wider than the destination may ever be.
    EXPECT_EQ(ywfdset_copy_fdset(&small, &big), -1);

    // Inline destination of large reach: grows, takes members and maxfd.
    EXPECT_EQ(ywfdset_copy_fdset(&grown, &big), 0);
    EXPECT_EQ(grown.setsize, 20000u);
    EXPECT_EQ(ywfdset_isset(12000, &grown), 1);
    EXPECT_EQ(ywfdset_isset(7, &grown), 1);
    EXPECT_EQ(ywfdset_get_maxfd(&grown), 12000);

    // A narrower source into the grown destination: surplus members go, reach stays.
    ywfdset_set(3, &small);
    EXPECT_EQ(ywfdset_copy_fdset(&grown, &small), 0);
    EXPECT_EQ(ywfdset_isset(12000, &grown), 0);
    EXPECT_EQ(ywfdset_isset(7, &grown), 0);
    EXPECT_EQ(ywfdset_isset(3, &grown), 1);
    EXPECT_EQ(ywfdset_get_maxfd(&grown), 3);
    // 15000 lies beyond the narrower source's reach, so accepting it shows that the copy did not
    // shrink the destination.
    EXPECT_EQ(ywfdset_set(15000, &grown), 0);

    ywfdset_free(&big);
    ywfdset_free(&small);
    ywfdset_free(&grown);
}

// The storage is a real fd_set for select(), also past FD_SETSIZE.
TEST(FdsetTest, SelectSeesADescriptorPast1024)
{
    YW_SKIP_UNDER_EMULATION("qemu-user's select takes no descriptor past FD_SETSIZE");
    struct rlimit lim;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    const int high = 1500;
    if (lim.rlim_cur <= static_cast<rlim_t>(high)) {
        if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max <= static_cast<rlim_t>(high))
            GTEST_SKIP() << "descriptor limit too low";
        // A descriptor number must be below the soft limit, so 1500 needs a limit of 1501.
        lim.rlim_cur = high + 1;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    }
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // dup2 places the socket at exactly 1500 without opening that many descriptors first.
    ASSERT_EQ(dup2(sv[0], high), high);
    ASSERT_EQ(write(sv[1], "x", 1), 1);

    ywfdset_t set;
    ywfdset_alloc(0, &set);
    ASSERT_EQ(ywfdset_set(high, &set), 0);
    struct timeval tv = {1, 0};
    // select() looks at descriptors below its first argument, hence the largest member plus one.
    // The byte already written makes the socket readable, so the one-second limit matters only on
    // failure.
    EXPECT_EQ(select(ywfdset_get_maxfd(&set) + 1, ywfdset_get_fdsetp(&set), nullptr, nullptr, &tv), 1);
    EXPECT_EQ(ywfdset_isset(high, &set), 1);
    ywfdset_free(&set);
    close(high);
    close(sv[0]);
    close(sv[1]);
}

} // namespace
