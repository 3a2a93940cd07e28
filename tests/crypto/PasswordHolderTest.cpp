// The password holder's fields and accessors, and the destination text of a peer.
#include <cstring>
#include <new>

#include <gtest/gtest.h>

#include "crypto/YWPassword.h"
#include "crypto/YwHostNamePacking.h"

namespace {

TEST(PasswordHolderTest, NewHolder)
{
    // The three constructors have to leave the same state: form '2', no password and no error. All
    // three holders are built in each pass, and the reference picks the one looked at.
    for (int form = 0; form < 3; ++form) {
        YWPassword a;
        YWPassword b(7);
        YWPassword c(static_cast<EvEvent*>(nullptr));
        YWPassword& p = form == 0 ? a : form == 1 ? b : c;
        EXPECT_EQ(p.getEncryptVersion(), static_cast<unsigned long long>('2'));
        EXPECT_EQ(p.getPwdSize(), 0u);
        EXPECT_EQ(p.getLastError(), 0u);
        EXPECT_FALSE(p.setEncryptVersion('3'));
        EXPECT_EQ(p.getLastError(), 0x14000003u);
        EXPECT_EQ(p.getEncryptVersion(), static_cast<unsigned long long>('2')) << "left as it was";
        p.processLastError("x", 0x14000005);
        EXPECT_EQ(p.getLastError(), 0x14000005u);
    }
    EXPECT_FALSE(YWPassword::isV8Password(nullptr));
    EXPECT_TRUE(YWPassword::isV8Password("8"));
    EXPECT_TRUE(YWPassword::isV8Password("8abc"));
    EXPECT_FALSE(YWPassword::isV8Password("3abc"));
    EXPECT_FALSE(YWPassword::isV8Password(""));
}

TEST(PasswordHolderTest, DestructorZeroesTheStoredText)
{
    // The holder lives in a buffer the test owns; its first field is the 2049-byte text.
    alignas(YWPassword) unsigned char storage[sizeof(YWPassword)];
    // The storage is filled before construction, so the constructor can't profit from memory that
    // happens to be zero.
    memset(storage, 0xA5, sizeof(storage));
    YWPassword* p = new (storage) YWPassword();
    memset(storage, 0x5A, 2049); // stands for a held text
    // Placement new needs an explicit destructor call. The array outlives the object, which is why
    // its bytes can still be looked at afterwards.
    p->~YWPassword();
    for (size_t i = 0; i < 2049; ++i)
        ASSERT_EQ(storage[i], 0) << i;
}

TEST(HostNamePackingTest, MangleHostName)
{
    // A null name is left out while both numbers are zero, but an empty one keeps its star. A
    // later part forces the places before it to be written: 0 and 8402 give "h*n*0*8402", and 8400
    // without a name gives "h**8400". A negative number counts as set.
    const struct {
        const char* host;
        const char* name;
        int first, second;
        const char* result;
    } cases[] = {
        {"h", nullptr, 0, 0, "h"},           {"h", "n", 0, 0, "h*n"},         {"h", "", 0, 0, "h*"},
        {"h", "n", 8400, 0, "h*n*8400"},     {"h", "n", 8400, 8402, "h*n*8400*8402"},
        {"h", "n", 0, 8402, "h*n*0*8402"},   {"h", nullptr, 8400, 0, "h**8400"}, {nullptr, "n", 0, 0, "*n"},
        {nullptr, nullptr, 5, 0, "**5"},     {nullptr, nullptr, 0, 0, ""},    {"", nullptr, 0, 0, ""},
        {"h", "n", -1, 0, "h*n*-1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MangleHostName(c.host, c.name, c.first, c.second), c.result) << c.result;
}

} // namespace
