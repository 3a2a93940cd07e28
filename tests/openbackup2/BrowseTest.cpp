// Browse and the other session requests against the proxy on loopback.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ClientTestSupport.h"
#include "message/COBBrowseReply.h"
#include "message/ClBadEofMsg.h"
#include "openbackup/YWOBTestHooks.h"
#include "peers/PeerFiles.h"

namespace {

using ob2::Client;
using ob2::ErrorText;

// The context handed through a browse to collect(). Each entry joins the callback's arguments with
// bars, as in "a1|id-a1|b-a1|0|2", so one comparison covers all the fields.
struct Delivered {
    std::vector<std::string> names;
    std::string stopAt; // the callback answers 1 for this name
};

int32_t collect(void* context, const char* name, const char* identifier, const char* backupId, YWOB_ItemType type,
                int64_t size)
{
    Delivered* d = static_cast<Delivered*>(context);
    // The item is recorded before the stop is decided, so the item that stops a reply is itself in
    // the list.
    d->names.push_back(std::string(name) + "|" + identifier + "|" + backupId + "|" + std::to_string(type) + "|" +
                       std::to_string(size));
    return d->stopAt == name ? 1 : 0;
}

// What the proxy answers a browse with: replies of named items (an empty one closes), or a
// bad end with a reason.
struct Answer {
    // Not explicit, so the nested brace lists in the tests turn into answers: {{"a1", "a2"}} is
    // one reply with two items.
    Answer(std::vector<std::string> names = {}) : items(std::move(names)) {}
    static Answer BadEnd(const std::string& why)
    {
        // The items stay empty, and answerWith() would not look at them for a bad end anyway.
        Answer a;
        a.badEnd = true;
        a.reason = why;
        return a;
    }
    std::vector<std::string> items;
    bool badEnd = false;
    std::string reason;
};

// The wire bytes of a message, appended.
void appendWire(std::vector<unsigned char>& out, ClProxyMsg& message)
{
    // Filled in by serialize(). After a success the memory belongs to this function, which copies
    // the bytes out before it frees them.
    char* buffer = nullptr;
    uint32_t size = 0;
    // A message that cannot be serialized adds no bytes, so the browse would simply not see that
    // reply.
    if (message.serialize(buffer, size) != 0)
        return;
    out.insert(out.end(), buffer, buffer + size);
    std::free(buffer);
}

// All answers go out in one write: a reply past the closing one is there when that one is read.
void answerWith(Client& client, const std::vector<Answer>& answers)
{
    // The answers are captured by value because the handler runs later, during the browse, when
    // the caller's temporary list is already gone.
    client.proxy.proxy().setHandler(CL_MSG_OB_BROWSE,
                                  [answers](ywpeer::TestProxy& proxy, int connection,
                                            const ywpeer::ReceivedMessage& request) {
                                      // The replies carry the request's job id.
                                      const int32_t jobId = static_cast<int32_t>(ywpeer::getBe32(&request.bytes[16]));
                                      std::vector<unsigned char> bytes;
                                      for (const Answer& a : answers) {
                                          // A bad end is a message of its own kind and carries
                                          // only its reason; the loop then goes on to the next
                                          // answer.
                                          if (a.badEnd) {
                                              ClBadEofMsg end(a.reason);
                                              appendWire(bytes, end);
                                              continue;
                                          }
                                          COBBrowseReply reply(jobId, true);
                                          // The other fields are made from the name: "a1" gets the
                                          // identifier "id-a1", the backup id "b-a1" and size 2.
                                          // Without names the reply stays empty and closes the
                                          // browse.
                                          for (const std::string& name : a.items)
                                              reply.addItem(name.c_str(), ("id-" + name).c_str(), ("b-" + name).c_str(),
                                                            YWOB_ITEM_FILE, static_cast<int64_t>(name.size()));
                                          appendWire(bytes, reply);
                                      }
                                      proxy.sendRaw(connection, bytes.data(), bytes.size());
                                      // Marks the request as answered, so the proxy does not add a
                                      // browse reply of its own.
                                      return true;
                                  });
}

class BrowseTest : public ::testing::Test {
protected:
    void SetUp() override { client.open(); }

    // Runs one browse with collect() as the callback. The range 10 to 20 only fills the query: the
    // scripted answers do not look at it.
    int32_t browse(Delivered& delivered, YWOB_hError** error)
    {
        YWOB_BackupItemsQuery_t query;
        // Clears the fields that are not set below, so the query holds no leftover stack contents.
        memset(&query, 0, sizeof(query));
        query.fromTime = 10;
        query.toTime = 20;
        return YWOB_GetBackuplist(client.session, &delivered, &query, &collect, error);
    }

    Client client;
};

TEST_F(BrowseTest, RepliesAreDeliveredInOrderUpToTheClosingReply)
{
    struct Case {
        const char* what;
        std::vector<Answer> answers;
        std::string stopAt;
        std::vector<std::string> delivered;
    };
    // In the second case the callback stops at a1, so a2 is skipped, but b1 of the next reply
    // still arrives. In the third the empty second reply ends the browse, and c1 is never
    // delivered.
    const std::vector<Case> cases = {
        {"a closing reply first", {{{}}}, "", {}},
        {"a stop skips the rest of its reply only", {{{"a1", "a2"}}, {{"b1"}}, {{}}}, "a1", {"a1", "b1"}},
        {"replies of 2, 0 and 1 items", {{{"a1", "a2"}}, {{}}, {{"c1"}}}, "", {"a1", "a2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        answerWith(client, c.answers);
        Delivered delivered;
        delivered.stopAt = c.stopAt;
        YWOB_hError* error = nullptr;
        // The result is 0 even when the callback answered 1: a stop is the caller's choice and not
        // an error.
        EXPECT_EQ(0, browse(delivered, &error)) << ErrorText(error);
        std::vector<std::string> names;
        for (const std::string& d : delivered.names)
            names.push_back(d.substr(0, d.find('|')));
        EXPECT_EQ(c.delivered, names);
        if (!delivered.names.empty()) {
            // The 0 is the item type passed as YWOB_ITEM_FILE, and the 2 is the length of "a1".
            EXPECT_EQ("a1|id-a1|b-a1|0|2", delivered.names[0]);
        }
    }
    // The reply after the closing one was not read by that browse; it waits there, an earlier
    // request's, and the next browse drops it before it asks: it lists exactly its own items.
    answerWith(client, {{{"x"}}, {{}}});
    Delivered next;
    EXPECT_EQ(0, browse(next, nullptr));
    ASSERT_EQ(1u, next.names.size());
    EXPECT_EQ("x", next.names[0].substr(0, 1));
}

TEST_F(BrowseTest, BadEndDeliversNothingAndCarriesTheReason)
{
    // The proxy's text must travel as text, never as a format.
    const std::string reason = "quota 100% reached %s %n";
    answerWith(client, {{{"a1", "a2"}}, {{"b1"}}, Answer::BadEnd(reason)});
    Delivered delivered;
    YWOB_hError* error = nullptr;
    EXPECT_EQ(-1, browse(delivered, &error));
    // Two good replies came before the bad end and still nothing was delivered: items are held
    // until the closing reply, so a failed browse never hands over part of a list.
    EXPECT_TRUE(delivered.names.empty());
    EXPECT_NE(std::string::npos, ErrorText(error).find(reason));
}

TEST_F(BrowseTest, RequestCarriesTheJobIdOrNone)
{
    answerWith(client, {{{}}});
    Delivered delivered;
    ASSERT_EQ(0, browse(delivered, nullptr));
    // The first browse ran without a job. The second runs with one on the same session, so both
    // requests are found on connection 0.
    client.startJob();
    ASSERT_EQ(0, browse(delivered, nullptr));
    std::vector<uint32_t> jobIds;
    for (const ywpeer::ReceivedMessage& m : client.proxy.proxy().messages(0))
        if (m.type == CL_MSG_OB_BROWSE && m.bytes.size() >= 20)
            jobIds.push_back((uint32_t(m.bytes[16]) << 24) | (uint32_t(m.bytes[17]) << 16) |
                             (uint32_t(m.bytes[18]) << 8) | m.bytes[19]);
    ASSERT_EQ(2u, jobIds.size());
    // Without a job the field holds -1, which reads as 0xFFFFFFFF when taken as unsigned.
    EXPECT_EQ(0xFFFFFFFFu, jobIds[0]);
    EXPECT_EQ(static_cast<uint32_t>(client.proxy.proxy().options().jobId), jobIds[1]);
}

TEST_F(BrowseTest, HeldRepliesAreBounded)
{
    // The limit is shared beyond this test, so the old value is kept to be put back at the end.
    const uint64_t saved = YWOBBrowse::CurrentLimits().maxItems.load();
    YWOBBrowse::CurrentLimits().maxItems = 3;
    // With a limit of 3 the first reply fits with 2 items, and the second brings the total to 4
    // and goes over. The last two replies are there to be read and dropped.
    answerWith(client, {{{"a1", "a2"}}, {{"b1", "b2"}}, {{"c1"}}, {{}}});
    Delivered delivered;
    YWOB_hError* error = nullptr;
    EXPECT_EQ(0x2004, browse(delivered, &error));
    EXPECT_NE(std::string::npos, ErrorText(error).find("Browse replies exceed"));
    EXPECT_TRUE(delivered.names.empty());
    // Every reply of that browse was read: the next browse starts in step.
    answerWith(client, {{{"n1"}}, {{}}});
    EXPECT_EQ(0, browse(delivered, nullptr));
    ASSERT_EQ(1u, delivered.names.size());
    EXPECT_EQ("n1", delivered.names[0].substr(0, 2));
    YWOBBrowse::CurrentLimits().maxItems = saved;
}

TEST_F(BrowseTest, SessionChecksAndOtherRequests)
{
    Delivered delivered;
    YWOB_hError* error = nullptr;
    // The query is null here too, yet the answer is about the session: the session is checked
    // first.
    EXPECT_EQ(0x2002, YWOB_GetBackuplist(nullptr, &delivered, nullptr, &collect, &error));
    EXPECT_NE(std::string::npos, ErrorText(error).find("Session argument is NULL"));
    int unknown = 0;
    // A valid address that belongs to no session, so the calls below meet an unknown handle rather
    // than a null one.
    YWOB_session_t* stale = reinterpret_cast<YWOB_session_t*>(&unknown);
    EXPECT_EQ(0x2003, YWOB_GetBackuplist(stale, &delivered, nullptr, &collect, nullptr));
    EXPECT_EQ(0x2003, YWOB_MarkDeleted(stale, "/a", "g", nullptr));
    EXPECT_EQ(0x2002, YWOB_SendContentList(nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr));

    // The session's own opening message is in before counting.
    ASSERT_TRUE(client.proxy.proxy().waitForMessages(0, 1, 5000));
    // Taken before both calls, so that a message sent by either would change the count compared
    // below.
    const size_t before = client.proxy.proxy().messages(0).size();
    EXPECT_EQ(0, YWOB_MarkDeleted(client.session, "/a", "g", nullptr));
    int calls = 0;
    // A lambda that captures nothing converts to the plain function pointer needed here, so the
    // counter has to travel through the context argument.
    backupItemInfo_f count = [](void* context, const char*, const char*, const char*, YWOB_ItemType, int64_t) {
        ++*static_cast<int*>(context);
        return 0;
    };
    EXPECT_EQ(0, YWOB_SendContentList(client.session, nullptr, &calls, 1, nullptr, count, nullptr));
    EXPECT_EQ(0, calls);
    // Neither sends anything.
    EXPECT_EQ(before, client.proxy.proxy().messages(0).size());
    // A browse without a query record is refused, not followed.
    EXPECT_EQ(-1, YWOB_GetBackuplist(client.session, &delivered, nullptr, &collect, nullptr));
}

// The proxy's own browse lists what was backed up, in the order it was stored.
TEST(BrowseCatalogueTest, ListsBackedUpItems)
{
    ywpeer::BackupProxy::Options options;
    // Three items at two per reply need more than one reply, so the order is also checked across
    // the boundary between replies.
    options.itemsPerReply = 2;
    Client client(options);
    client.openBackupStream();
    const char* names[] = {"/one", "/two", "/three"};
    for (const char* name : names) {
        // Set by the begin call and then passed to the data and end calls, which have to follow in
        // that order for each item.
        YWOB_hItem* item = nullptr;
        ASSERT_EQ(0,
                  YWOB_SendItemBegin2(client.stream, &item, name, YWOB_ITEM_FILE, name, nullptr, 3, nullptr, nullptr));
        ASSERT_EQ(0, YWOB_SendData(client.stream, item, "abc", 3, nullptr));
        ASSERT_EQ(0, YWOB_SendEnd(client.stream, item, YWOB_ITEM_STATUS_OK, nullptr, nullptr));
    }
    // The stream is ended before the browse, so the items are completely stored when the list is
    // asked for.
    client.endStream();
    Delivered delivered;
    YWOB_BackupItemsQuery_t query;
    memset(&query, 0, sizeof(query));
    ASSERT_EQ(0, YWOB_GetBackuplist(client.session, &delivered, &query, &collect, nullptr));
    // A fatal check, because the loop below indexes three entries and must not run on a shorter
    // list.
    ASSERT_EQ(3u, delivered.names.size());
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(names[i], delivered.names[i].substr(0, delivered.names[i].find('|')));
}

} // namespace
