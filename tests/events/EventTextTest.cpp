/*
 * Checks how EvEvent turns a message id and its queued arguments into text. The tests queue
 * arguments first, then render with evPrintf or build a merged format with
 * constructEvMsgFmtString, and look at what is left in the queue. Successful rendering empties the
 * queue, while an early failure leaves it alone, so those cases clear it by hand before the next
 * one. The last test swaps in a temporary language pack to check which language is picked.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "events/EvCatalog.h"
#include "events/EvEvent.h"
#include "events/EvLangPack.h"
#include "events/EventsTestHooks.h"
#include "LangPackWriter.h"
#include "registry/RegistryTestRoot.h"

namespace {

// In these texts ^n is the 1-based argument position and the letter after % is the kind of value.
// %a and %A expect the id of another message, whose own text is put in that place. The expected
// strings below repeat this wording, so a changed catalog text breaks them.
const unsigned long kStarted = 0x03000001ul;   // "The service [^1%s] has started."
const unsigned long kFailed = 0x03000003ul;    // "The service [^1%s] has failed with error [^2%d]."
const unsigned long kOperation = 0x03000004ul; // "The operation on [^1%s] has failed: ^2%a"
const unsigned long kStep = 0x03000005ul;      // "The step [^1%s] has failed: ^2%A"
const unsigned long kTask = 0x03000006ul;      // "Task [^1%s]: ^2%a on [^3%s]."

// Counts the arguments still queued. An empty queue may be a null list, which counts as 0.
long pending(EvEvent& event)
{
    ThreadEventArgs* record = event.getCurrentThreadEventArgs();
    return record->arguments != nullptr ? record->arguments->NoOfArgs() : 0;
}

// 11 is the type code for text. For numbers, the code has to match the width of the variable
// passed by address, as with 8 for unsigned long long and 6 for uint32_t below.
void addText(EvEvent& event, const char* text) { event.addArgument(text, 11); }

// Arguments are taken only once the event client is initialised; no route is needed here.
class EventText : public ::testing::Test {
protected:
    void SetUp() override { evtesthooks::setEventInitialized(true); }
    void TearDown() override { evtesthooks::setEventInitialized(false); }
};

TEST_F(EventText, EmbeddedMessageTakesTheFollowingArguments)
{
    EvEvent event;
    const unsigned long long id = kStarted;
    addText(event, "A");
    event.addArgument(&id, 8);
    addText(event, "B");
    char buf[256];
    // "A" fills ^1, the id fills ^2%a, and "B" becomes the first argument of the embedded message,
    // although it was pushed third.
    EXPECT_STREQ(event.evPrintf(kOperation, buf, sizeof buf, 0ul), "The operation on [A] has failed: The service [B] has started.");
    EXPECT_EQ(pending(event), 0);

    // The same through a container, with a 32-bit id; the thread's own arguments are dropped.
    addText(event, "dropped");
    EvMessageContainer container{};
    const uint32_t id32 = kStarted;
    container.arguments.AddArgument("A", 11);
    container.arguments.AddArgument(&id32, 6);
    container.arguments.AddArgument("B", 11);
    container.messageId = kOperation;
    container.entities = {1, 2, 3, 4};
    std::string text;
    EXPECT_TRUE(event.evPrintf(&container, text, 0ll));
    EXPECT_EQ(text, "The operation on [A] has failed: The service [B] has started.");
    // Rendering from a container leaves its arguments in place, unlike the thread's queue, which
    // is used up.
    EXPECT_EQ(container.arguments.NoOfArgs(), 3);
}

TEST_F(EventText, PlaceholdersBehindAnEmbeddedMessageMoveUp)
{
    EvEvent event;
    char buf[256];
    const unsigned long long failed = kFailed;
    const int32_t code = 5;
    addText(event, "T");
    event.addArgument(&failed, 8);
    addText(event, "svc");
    event.addArgument(&code, 5);
    addText(event, "host");
    // Five arguments serve a text with three placeholders. The embedded message takes "svc" and 5
    // after its id, so ^3 of the outer text ends up with "host", the fifth one pushed.
    EXPECT_STREQ(event.evPrintf(kTask, buf, sizeof buf, 0ul),
                 "Task [T]: The service [svc] has failed with error [5]. on [host].");
    EXPECT_EQ(pending(event), 0);

    // An embedded message that embeds another.
    const unsigned long long operation = kOperation, started = kStarted;
    addText(event, "T");
    event.addArgument(&operation, 8);
    addText(event, "A");
    event.addArgument(&started, 8);
    addText(event, "B");
    addText(event, "host");
    // The six arguments are used depth first: the operation id opens a level that takes "A" and
    // the started id, which in turn takes "B". Only then does the outer text go on with "host".
    EXPECT_STREQ(event.evPrintf(kTask, buf, sizeof buf, 0ul),
                 "Task [T]: The operation on [A] has failed: The service [B] has started. on [host].");

    std::vector<long long> ids;
    std::string format;
    addText(event, "T");
    event.addArgument(&operation, 8);
    addText(event, "A");
    event.addArgument(&started, 8);
    addText(event, "B");
    addText(event, "host");
    EXPECT_TRUE(event.constructEvMsgFmtString(kTask, 0, ids, format));
    // Id arguments are replaced by the text they name, so they get no number. T, A, B and host
    // become 1 to 4, and the outer ^3 is rewritten to ^4.
    EXPECT_EQ(format, "Task [^1%s]: The operation on [^2%s] has failed: The service [^3%s] has started. on [^4%s].");
    EXPECT_EQ(ids, (std::vector<long long>{static_cast<long long>(kOperation), static_cast<long long>(kStarted)}));
    // Six were pushed and the two ids moved to the vector, so four remain, matching the four
    // placeholders of the merged format.
    EXPECT_EQ(pending(event), 4);
    event.deleteCurrentThreadArguments();
}

TEST_F(EventText, FailuresAndTheirTexts)
{
    EvEvent event;
    char buf[256];

    // A text where a message id belongs: the arguments stay pending.
    addText(event, "A");
    addText(event, "xyz");
    // The id is reported in decimal: 50331652 is 0x03000004.
    EXPECT_STREQ(event.evPrintf(kOperation, buf, sizeof buf, 0ul),
                 "Wrong event id argument type at position 2 message id [50331652]");
    EXPECT_EQ(pending(event), 2);
    // Without this the two leftovers would be counted in the next case, which relies on exactly
    // one argument being pushed.
    event.deleteCurrentThreadArguments();

    // Two expected, one pushed: the diagnostic line, with what can be filled filled.
    addText(event, "svc");
    EXPECT_STREQ(event.evPrintf(kFailed, buf, sizeof buf, 0ul),
                 "[MsgId[0x03000003][The service [svc] has failed with error [^2%d].]: [1] Args Pushed, [2] Args "
                 "expected.");
    EXPECT_EQ(pending(event), 0);

    // No text: the unknown-event message raw, arguments pending.
    addText(event, "kept");
    EXPECT_STREQ(event.evPrintf(0x03000050ul, buf, sizeof buf, 0ul), "Unknown event [^1%lu]");
    EXPECT_EQ(pending(event), 1);
    EXPECT_STREQ(event.getCachedEvMsgFormat(0x03000050ll, 0), "Unknown event [^1%lu]");
    event.deleteCurrentThreadArguments();

    // No container, or one without a message.
    EXPECT_STREQ(event.evPrintf(static_cast<const EvMessageContainer*>(nullptr), buf, sizeof buf, 0ul), "Unknown Error");
    // The old content shows that a failing call replaces the string as well as returning false.
    std::string text = "old";
    EXPECT_FALSE(event.evPrintf(static_cast<const EvMessageContainer*>(nullptr), text, 0ul));
    EXPECT_EQ(text, "Unknown Error");
    EvMessageContainer empty{};
    EXPECT_STREQ(event.evPrintf(&empty, buf, sizeof buf, 0ll), "Unknown Error");
}

TEST_F(EventText, NeverWritesPastTheBuffer)
{
    EvEvent event;
    const unsigned long long id = kStarted;
    // Larger than the sizes passed below, so the bytes after the allowed part keep their 'x' and
    // reveal an overrun.
    char buf[32];
    memset(buf, 'x', sizeof buf);
    addText(event, "A");
    event.addArgument(&id, 8);
    addText(event, "B");
    event.evPrintf(kOperation, buf, 20, 0ul);
    // A size of 20 leaves 19 characters and the terminator. The cut falls inside the outer text,
    // before the embedded message is reached.
    EXPECT_STREQ(buf, "The operation on [A");
    EXPECT_EQ(buf[20], 'x');

    const std::string longText(500, 'y');
    addText(event, longText.c_str());
    event.evPrintf(kStarted, buf, 30, 0ul);
    // "The service [" has 13 characters, so 16 of the 500 y's fit into the 29 available.
    EXPECT_EQ(std::string(buf), ("The service [" + longText).substr(0, 29));
    EXPECT_EQ(buf[30], 'x');
    EXPECT_EQ(pending(event), 0);

    addText(event, "unused");
    // A size of 1 has room for the terminator only.
    EXPECT_STREQ(event.evPrintf(kStarted, buf, 1, 0ul), "");
}

TEST_F(EventText, MessageIdsFromArguments)
{
    EvEvent event;
    // One row per argument type: its code, the raw bits, whether it can serve as a message id, and
    // the id expected. Equal bits give different ids by type: 0xFFFF is -1 for type 3 (signed) but
    // 65535 for type 4 (unsigned).
    struct Case {
        int type;
        uint64_t bytes;
        bool ok;
        long long id;
    } cases[] = {
        {3, 0xFFFF, true, -1},
        {4, 0xFFFF, true, 65535},
        {5, 0xFFFFFFFE, true, -2},
        {6, 0xFFFFFFFF, true, 4294967295ll},
        {8, 0x123456789ull, true, 0x123456789ll},
        {10, 7, true, 7},
        {2, 7, false, 0},
        {11, 0x31, false, 0},
        {12, 7, false, 0},
    };
    for (const Case& c : cases) {
        ArgumentInfo argument;
        // The value as the caller's bytes of its own width.
        uint16_t v16 = static_cast<uint16_t>(c.bytes);
        // Also used for type 11, where the bytes of 0x31 form the text "1" on a little-endian
        // machine. Even a text of digits is refused as an id.
        uint32_t v32 = static_cast<uint32_t>(c.bytes);
        const void* value = &c.bytes;
        if (c.type == 3 || c.type == 4)
            value = &v16;
        else if (c.type == 5 || c.type == 6 || c.type == 11)
            value = &v32;
        argument.SetData(value, c.type);
        // 99 is no row's result, so a refused type must actually set the id to 0 to pass.
        long long id = 99;
        EXPECT_EQ(event.getMsgIDFromArgBuffer(&argument, id), c.ok) << c.type;
        EXPECT_EQ(id, c.id) << c.type;
    }
    long long id = 99;
    EXPECT_FALSE(event.getMsgIDFromArgBuffer(nullptr, id));
}

TEST_F(EventText, ConstructFormatString)
{
    EvEvent event;
    const uint32_t id32 = kStarted;
    addText(event, "A");
    event.addArgument(&id32, 6);
    addText(event, "B");
    std::vector<long long> ids;
    std::string format;
    EXPECT_TRUE(event.constructEvMsgFmtString(kOperation, 0, ids, format));
    EXPECT_EQ(format, "The operation on [^1%s] has failed: The service [^2%s] has started.");
    EXPECT_EQ(ids, std::vector<long long>{static_cast<long long>(kStarted)});
    ASSERT_EQ(pending(event), 2);
    // The id was taken out of the middle of the list, so "B" now directly follows "A".
    EXPECT_STREQ(event.getCurrentThreadEventArgs()->arguments->next->data, "B");
    event.deleteCurrentThreadArguments();

    // "%A" tolerates a count mismatch (three pushed, two expected).
    ids.clear();
    addText(event, "S");
    event.addArgument(&id32, 6);
    addText(event, "T");
    EXPECT_TRUE(event.constructEvMsgFmtString(kStep, 0, ids, format));
    EXPECT_EQ(format, "The step [^1%s] has failed: The service [^2%s] has started.");
    event.deleteCurrentThreadArguments();

    // A plain text with a mismatch fails and keeps its text.
    ids.clear();
    addText(event, "svc");
    // One argument for two placeholders. evPrintf would produce a diagnostic line here, whereas
    // this call returns false and hands back the unfilled format.
    EXPECT_FALSE(event.constructEvMsgFmtString(kFailed, 0, ids, format));
    EXPECT_EQ(format, "The service [^1%s] has failed with error [^2%d].");
    event.deleteCurrentThreadArguments();

    // A text where the id belongs.
    addText(event, "A");
    addText(event, "not an id");
    EXPECT_FALSE(event.constructEvMsgFmtString(kOperation, 0, ids, format));
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(pending(event), 2);
    event.deleteCurrentThreadArguments();
}

TEST_F(EventText, LocaleIds)
{
    EvEvent event;
    unsigned long id = 7;
    EXPECT_FALSE(event.getLocaleId(id));
    // With no language set, the output is overwritten with 0 and does not keep the 7.
    EXPECT_EQ(id, 0u);
    event.setLocaleId(3ul);
    EXPECT_TRUE(event.getLocaleId(id));
    EXPECT_EQ(id, 3u);
    // In the long long form the language sits in the bits from 48 up, and the low bits, here
    // 0xABCD, do not affect it. The unsigned long form above is the plain number.
    event.setLocaleId(static_cast<long long>((5ull << 48) | 0xABCDu));
    EXPECT_TRUE(event.getLocaleId(id));
    EXPECT_EQ(id, 5u);
}

// Catalog 3 with translations of the started message for languages 2 and 3.
struct PackDir {
    std::string path;
    PackDir()
    {
        // mkdtemp writes the generated name over the X's, so this must be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/evtext.XXXXXX";
        path = mkdtemp(pattern);
        langpack::Catalog c;
        c.keys = {"BASE_SERVICE_FAILED", "BASE_SERVICE_STARTED"};
        // The 1 is the zero-based index into keys, so it selects the started message. The failed
        // message gets no translation.
        c.plainTexts[2] = {{1, "Servicio [^1%s] iniciado."}};
        c.plainTexts[3] = {{1, "Servizio [^1%s] avviato."}};
        std::vector<unsigned char> bytes = langpack::build({{3, c}});
        // The pack is binary and may hold zero bytes, hence the string built from a range.
        regtest::writeFile(path + "/ywTabLangPack_client.langpack", std::string(bytes.begin(), bytes.end()));
    }
    ~PackDir() { regtest::removeAll(path); }
};

TEST_F(EventText, RendersInTheChosenLanguage)
{
    // Declared outside the lambda so that the directory exists until runChild has returned, and is
    // then removed.
    PackDir dir;
    EXPECT_EQ(regtest::runChild([&] {
                  // The reset and the new path come before the first evPrintf, so that the lookups
                  // below use this pack.
                  evtesthooks::resetLangPack();
                  setlangPackPath((dir.path + "/").c_str());
                  EvEvent event;
                  char buf[128];
                  event.addArgument("x", 11);
                  CHILD_CHECK(strcmp(event.evPrintf(kStarted, buf, sizeof buf, 0ul), "The service [x] has started.") == 0);
                  event.addArgument("x", 11);
                  CHILD_CHECK(strcmp(event.evPrintf(kStarted, buf, sizeof buf, 2ul), "Servicio [x] iniciado.") == 0);
                  event.addArgument("x", 11);
                  const long long token = static_cast<long long>((3ull << 48) | 0x1234u);
                  CHILD_CHECK(strcmp(event.evPrintf(kStarted, buf, sizeof buf, token), "Servizio [x] avviato.") == 0);
                  event.addArgument("x", 11);
                  // A zero language falls back to English here because this object has no language
                  // of its own yet.
                  CHILD_CHECK(strcmp(event.evPrintf(kStarted, buf, sizeof buf, 0ll), "The service [x] has started.") == 0);
                  // The object's language stands in for 0.
                  event.setLocaleId(3ul);
                  event.addArgument("x", 11);
                  CHILD_CHECK(strcmp(event.evPrintf(kStarted, buf, sizeof buf, 0ul), "Servizio [x] avviato.") == 0);
                  std::string text;
                  event.addArgument("y", 11);
                  // An explicit language wins over the object's, which is still 3 here.
                  CHILD_CHECK(event.evPrintf(kStarted, text, 2ul) && text == "Servicio [y] iniciado.");
                  // No translation in that language: English.
                  event.addArgument("x", 11);
                  // The fallback goes straight to English and does not try the object's language
                  // 3, for which a translation exists.
                  CHILD_CHECK(strcmp(event.evPrintf(kStarted, buf, sizeof buf, 4ul), "The service [x] has started.") == 0);
                  return 0;
              }, 240),
              0);
}

} // namespace
