/*
 * Loads the session library at run time, calls its SendToYWD through a function pointer and checks
 * the return values and the bytes that end up in a spool file. The file's path travels through
 * YW_SESSION_SPOOL, which a Spool object sets and clears, so a send that should succeed belongs
 * inside that object's scope.
 */
#include <dlfcn.h>
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "registry/RegistryTestRoot.h"

namespace {

using SendFn = bool (*)(unsigned long, void*, unsigned int);

struct Spool {
    std::string dir;
    std::string file;
    Spool()
    {
        char pattern[] = "/tmp/ywsession.XXXXXX";
        dir = mkdtemp(pattern);
        file = dir + "/spool";
        setenv("YW_SESSION_SPOOL", file.c_str(), 1);
    }
    ~Spool()
    {
        unsetenv("YW_SESSION_SPOOL");
        regtest::removeAll(dir);
    }
};

TEST(SessionStandin, AppendsOneFramePerRecord)
{
    void* library = dlopen(YW_YWSESSION_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto send = reinterpret_cast<SendFn>(dlsym(library, "SendToYWD"));
    ASSERT_NE(send, nullptr);
    {
        Spool spool;
        char record[] = "abc";
        EXPECT_TRUE(send(0x2406, record, 4));
        EXPECT_TRUE(send(7, nullptr, 0));
        // Type and size are big-endian words, so 0x2406 becomes 00 00 24 06. The literal is split
        // because \x04abc would read as one hex escape, and the explicit length, 8 + 4 + 8 = 20,
        // keeps the embedded zeros.
        const std::string expected("\x00\x00\x24\x06\x00\x00\x00\x04"
                                   "abc\x00"
                                   "\x00\x00\x00\x07\x00\x00\x00\x00",
                                   20);
        EXPECT_EQ(regtest::readFile(spool.file), expected);

        // Nothing it could not hand on whole is reported as sent.
        EXPECT_FALSE(send(1, nullptr, 3));
        // The type needs 33 bits and the frame's field holds 32.
        EXPECT_FALSE(send(0x100000000ul, record, 4));
        EXPECT_EQ(regtest::readFile(spool.file), expected);
        setenv("YW_SESSION_SPOOL", (spool.dir + "/missing/spool").c_str(), 1);
        EXPECT_FALSE(send(0x2406, record, 4));
    }
    char record[] = "abc";
    EXPECT_FALSE(send(0x2406, record, 4));
    dlclose(library);
}

} // namespace
