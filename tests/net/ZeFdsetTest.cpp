/*
 * Checks that ZeFdset tracks its members and its highest one, reports numbers outside its range as
 * errors, and does not share storage between copies. A set's capacity follows a static limit, so
 * the copy test changes that limit between constructions to get sets of different sizes.
 */
#include <string>

#include <gtest/gtest.h>

#include "core/FXErrorUtil.h"
#include "net/ZeFdset.h"

namespace {

// Restores the shared limit on scope exit, also when a failed ASSERT returns early.
struct MaxSockGuard {
    int saved = ZeFdset::maxsock_get();
    ~MaxSockGuard() { ZeFdset::maxsock_set(saved); }
};

TEST(ZeFdsetTest, UnusedSetIsEmptyAndAllocated)
{
    ZeFdset s;
    EXPECT_NE(s.get_fdsetp(), nullptr);
    EXPECT_EQ(s.get_maxfd(), -1);
    EXPECT_EQ(s.is_set(3), 0);
    ZeFdset t;
    // Out of range gives -1, unlike the 0 for a valid number that is not a member.
    EXPECT_EQ(t.is_set(-1), -1);
}

TEST(ZeFdsetTest, ErrorsCarryTheSetSize)
{
    ZeFdset s;
    // The last valid number, since 8192 entries run from 0 to 8191.
    EXPECT_FALSE(s.set(8191).IsError());
    CZeError full = s.set(8192);
    ASSERT_TRUE(full.IsError());
    EXPECT_TRUE(FXErrorUtil::IsWin32(full, 774));
    EXPECT_NE(full.AsString().find("Specified fd set is already full; Set size of 8192"), std::string::npos)
        << full.AsString();
    EXPECT_NE(full.AsString().find("ZeFdset::set"), std::string::npos) << full.AsString();
    CZeError out = s.clr(-1);
    ASSERT_TRUE(out.IsError());
    EXPECT_NE(out.AsString().find("Specified fd is out of bounds of this fd set; Set size of 8192"),
              std::string::npos)
        << out.AsString();
    EXPECT_FALSE(s.clr(8191).IsError());
    // Removing the only member brings the highest back to -1.
    EXPECT_EQ(s.get_maxfd(), -1);
}

TEST(ZeFdsetTest, CopiesAreDeep)
{
    MaxSockGuard guard;
    ZeFdset::maxsock_set(20000);
    ZeFdset a;
    ASSERT_FALSE(a.set(5).IsError());
    ASSERT_FALSE(a.set(15000).IsError());

    ZeFdset b(a);
    EXPECT_EQ(b.is_set(5), 1);
    EXPECT_EQ(b.is_set(15000), 1);
    EXPECT_EQ(b.get_maxfd(), 15000);
    ASSERT_FALSE(b.clr(5).IsError());
    EXPECT_EQ(a.is_set(5), 1); // the original keeps its member

    // Assignment into a smaller set replaces its storage.
    ZeFdset::maxsock_set(8192);
    ZeFdset c;
    c.set(1);
    c = a;
    EXPECT_EQ(c.is_set(15000), 1);
    EXPECT_EQ(c.is_set(1), 0);
    // Self-assignment must not release the storage it is about to copy.
    c = c;
    EXPECT_EQ(c.is_set(15000), 1);

    // A copy of an inline set is sized to it and cannot grow past 8192.
    ZeFdset small;
    small.set(2);
    ZeFdset::maxsock_set(20000);
    ZeFdset copy(small);
    EXPECT_EQ(copy.is_set(2), 1);
    EXPECT_TRUE(copy.set(9000).IsError());

    // A copy of a never-used set has no storage until first use.
    ZeFdset unused;
    ZeFdset fromUnused(unused);
    EXPECT_EQ(fromUnused.get_maxfd(), -1);
    // Assigning from an unused set empties the target.
    a = unused;
    EXPECT_EQ(a.is_set(5), 0);
}

} // namespace
