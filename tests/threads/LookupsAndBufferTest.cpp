/*
 * Checks the resizable byte buffer, then the lookup wrappers that put their results in memory the
 * caller supplies. The buffer tests cover rounding, kept contents and refused sizes. The lookup
 * tests check that returned records and their strings point into the caller's buffer. The last
 * test follows a failed host lookup into the debug log and into an event, which a callback copies
 * to a global list. That test sets the static event state first and resets it at the end.
 */
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ThreadsTestSupport.h"
#include "core/YwException.h"
#include "events/EvEvent.h"
#include "events/EventsTestHooks.h"
#include "threads/YwBuffer.h"
#include "ywlibc.h"

namespace {

// The range is half open: a pointer just past the last byte counts as outside.
bool inside(const void* p, const char* buffer, size_t size)
{
    const char* c = static_cast<const char*>(p);
    return c >= buffer && c < buffer + size;
}

TEST(YwBuffer, SizesRoundUpToEightBytes)
{
    struct Case {
        int size;
        unsigned int allocated;
    } cases[] = {{0, 0}, {1, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 24}, {65536, 65536}};
    for (const auto& c : cases) {
        // The allocation is the size rounded up to a multiple of eight, so 9 gives 16, while
        // getSize() still reports the 9 asked for.
        EXPECT_EQ(YwBuffer::allocationSize(c.size), c.allocated) << c.size;
        YwBuffer buffer(c.size);
        EXPECT_EQ(buffer.getSize(), c.size);
        EXPECT_EQ(buffer.getData() == nullptr, c.size == 0);
    }

    YwBuffer grow(0);
    grow.resize(5);
    EXPECT_EQ(grow.getSize(), 5);
    ASSERT_NE(grow.getData(), nullptr);
    // Five bytes take in the terminator, so the string comparison after growing also shows that
    // the terminator was kept.
    memcpy(grow.getData(), "abcd", 5);
    grow.resize(20);
    EXPECT_STREQ(grow.getData(), "abcd");
    memcpy(grow.getData(), "0123456789abcdefghi", 20);
    grow.resize(10);
    // The ten kept bytes hold no terminator, so the length has to be given here.
    EXPECT_EQ(std::string(grow.getData(), 10), "0123456789");
    grow.resize(0);
    EXPECT_EQ(grow.getData(), nullptr);
    EXPECT_EQ(grow.getSize(), 0);
}

TEST(YwBuffer, NegativeSizesAreRefused)
{
    try {
        YwBuffer bad(-1);
        ADD_FAILURE() << "no exception";
    } catch (const YwException& e) {
        EXPECT_EQ(e.formatError(), "YwBuffer(): Allocation size can't be negative");
    }
    YwBuffer keep(4);
    memcpy(keep.getData(), "xyz", 4);
    try {
        keep.resize(-1);
        ADD_FAILURE() << "no exception";
    } catch (const YwException& e) {
        EXPECT_EQ(e.formatError(), "YwBuffer::resize(): Allocation size can't be negative");
    }
    // A refused resize must leave the old size and contents as they were.
    EXPECT_EQ(keep.getSize(), 4);
    EXPECT_STREQ(keep.getData(), "xyz");
}

TEST(YwLookups, RecordsLieInTheCallersBuffer)
{
    // The record itself is laid at the start of the buffer, so the buffer needs an alignment fit
    // for a struct, which a plain char array does not promise.
    alignas(16) char buffer[YW_PASSWD_BUFFER_SIZE];
    struct passwd* user = YW_getpwnam("root", buffer);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(static_cast<void*>(user), static_cast<void*>(buffer));
    EXPECT_EQ(user->pw_uid, 0u);
    EXPECT_TRUE(inside(user->pw_name, buffer, sizeof buffer));
    EXPECT_EQ(YW_getpwnam("no-such-user-yw", buffer), nullptr);

    alignas(16) char hostBuffer[YW_HOSTENT_BUFFER_SIZE];
    struct hostent* host = _YW_gethostbyname_("localhost", hostBuffer, 1);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(static_cast<void*>(host), static_cast<void*>(hostBuffer));
    EXPECT_TRUE(inside(host->h_name, hostBuffer, sizeof hostBuffer));
    ASSERT_NE(host->h_addr_list[0], nullptr);

    in_addr loopback;
    inet_pton(AF_INET, "127.0.0.1", &loopback);
    struct hostent* named = YW_gethostbyaddr(&loopback, sizeof loopback, AF_INET, hostBuffer);
    // Whether the address has a name depends on the host's set-up, so a null result is accepted;
    // the service lookup below is treated alike.
    if (named != nullptr) {
        EXPECT_TRUE(inside(named->h_name, hostBuffer, sizeof hostBuffer));
    }

    alignas(16) char serviceBuffer[YW_SERVENT_BUFFER_SIZE];
    struct servent* service = YW_getservbyname("ssh", "tcp", serviceBuffer);
    if (service != nullptr) {
        EXPECT_EQ(ntohs(static_cast<uint16_t>(service->s_port)), 22);
        EXPECT_TRUE(inside(service->s_name, serviceBuffer, sizeof serviceBuffer));
    }

    time_t epoch = 0;
    struct tm broken;
    ASSERT_EQ(YW_gmtime(&epoch, &broken), &broken);
    EXPECT_EQ(broken.tm_year, 70);
    EXPECT_EQ(YW_localtime(&epoch, &broken), &broken);
    char text[64];
    // The local-time call above overwrote the fields; they must be UTC again for the fixed text
    // below.
    YW_gmtime(&epoch, &broken);
    ASSERT_EQ(YW_asctime(&broken, text), text);
    EXPECT_STREQ(text, "Thu Jan  1 00:00:00 1970\n");
    // Only the pointer is checked, as this text depends on the time zone.
    EXPECT_EQ(YW_ctime(&epoch, text), text);
    EXPECT_EQ(YW_gmtime(nullptr, &broken), nullptr);
}

// The event goes by the session route to a function of the test's own.
std::vector<std::vector<unsigned char>> g_lookupEvents;
bool captureLookupEvent(unsigned long type, void* record, unsigned int size)
{
    // Other event types are accepted but not kept. The bytes are copied, so the list does not
    // depend on the record after the call.
    if (type == 0x2406)
        g_lookupEvents.emplace_back(static_cast<unsigned char*>(record), static_cast<unsigned char*>(record) + size);
    return true;
}

TEST(YwLookups, FailedHostLookupRaisesItsEventWithTheName)
{
    evtesthooks::resetEventClient();
    EvEvent::appType = 2;
    EvEvent::eventInitialized = true;
    EvEvent::ready = true;
    EvEvent::SetSendToYwd(&captureLookupEvent);
    const char* name = "yw..invalid";
    alignas(16) char buffer[YW_HOSTENT_BUFFER_SIZE];
    {
        // With a last argument of 0, or with a null name, the lookup fails without a log line or
        // an event. The scope ends this recorder before the next one starts.
        testlog::DebugLogCapture recorder(20);
        EXPECT_EQ(_YW_gethostbyname_(name, buffer, 0), nullptr);
        EXPECT_EQ(_YW_gethostbyname_(nullptr, buffer, 1), nullptr);
        EXPECT_TRUE(recorder.lines().empty());
        EXPECT_TRUE(g_lookupEvents.empty());
    }
    testlog::DebugLogCapture recorder(20);
    EXPECT_EQ(_YW_gethostbyname_(name, buffer, 1), nullptr);

    auto debug = recorder.find("Failed to resolve host name \"yw..invalid\". Please make sure that the DNS "
                                "settings are appropriate.");
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_EQ(debug[0].function, "YW_gethostbynameU");
    EXPECT_EQ(debug[0].level, 0);

    ASSERT_EQ(g_lookupEvents.size(), 1u);
    MsgEvent header;
    memcpy(&header, g_lookupEvents[0].data(), 252);
    EXPECT_EQ(header.messageId, 0x1000000cu);
    EXPECT_EQ(header.level, 6u);
    const std::string record(g_lookupEvents[0].begin(), g_lookupEvents[0].end());
    // The length 20 is explicit because the literal holds zero bytes: 8 bytes, the 11 characters
    // of the name and its terminator. Eight more zeros follow, so the record is 252 + 28 = 280
    // bytes.
    EXPECT_EQ(record.substr(252), std::string("\x14\0\0\0\x0b\0\0\0yw..invalid\0", 20) + std::string(8, '\0'));

    auto trace = recorder.find("EvEvent message id - [1000000c], job id - [0], flags - [0]");
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].level, 10);
    evtesthooks::resetEventClient();
}

} // namespace
