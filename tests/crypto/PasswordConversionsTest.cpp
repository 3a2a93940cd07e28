// The holder's failure events, the network form, conversions and comparisons across forms, and
// a bounded random-input loop over the readers.
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "PasswordTestSupport.h"
#include "events/EvEvent.h"
#include "support/EventCapture.h"

namespace {

using pwtest::PasswordTest;

// Encrypts in a holder of its own, so the caller's held text and last error stay as they were.
// length counts characters without the terminator, which is why the buffer has one more. The same
// clear text gives the same form 3 text each time, and later tests rely on that when they compare
// whole texts.
std::string form3(const std::string& clear)
{
    YWPassword p;
    char out[2049];
    unsigned long length = 2048;
    EXPECT_TRUE(p.encrypt(clear.c_str(), out, &length));
    return out;
}

// encryption() leaves its form 1 text in the holder instead of writing it to a buffer, so it is
// read back through heldText.
std::string form1(const std::string& clear)
{
    YWPassword p;
    EXPECT_TRUE(p.encryption(clear.c_str()));
    return pwtest::heldText(p);
}

class PasswordConversionsTest : public PasswordTest {};

TEST_F(PasswordConversionsTest, FailuresRaiseEventsOnlyThroughAReadyClient)
{
    // Must exist before the first failing call, so that it can show that no event was raised.
    testevents::EventCapture raised;
    EvEvent event;
    // A client that is not ready, and no client: a code, no event.
    EvEvent::ready = false;
    YWPassword withClient(&event);
    YWPassword without;
    for (YWPassword* p : {&withClient, &without}) {
        // '3' is not accepted here, and the refusal leaves the version at '2', as checked below.
        EXPECT_FALSE(p->setEncryptVersion('3'));
        EXPECT_EQ(p->getLastError(), 0x14000003u);
        EXPECT_FALSE(p->encrypt(nullptr));
        EXPECT_EQ(p->getEncryptVersion(), static_cast<unsigned long long>('2'));
    }
    EXPECT_TRUE(raised.take(0x14000003u).empty());

    // A ready client: one minor event per failure, with "YWPassword::" and the operation's name.
    EvEvent::ready = true;
    ASSERT_TRUE(event.getReady());
    EXPECT_FALSE(withClient.setEncryptVersion('3'));
    const std::vector<testevents::RaisedEvent> events = raised.take(0x14000003u);
    // Exactly one event: the earlier failures with the same code were not kept back and raised
    // once the client became ready.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, 3u);
    ASSERT_EQ(events[0].arguments.size(), 2u);
    EXPECT_EQ(events[0].text(0), "YWPassword::");
    EXPECT_EQ(events[0].text(1), "setEncryptVersion");
}

TEST_F(PasswordConversionsTest, NetworkForm)
{
    YWPassword p;
    char out[1100];
    unsigned long length = 1099;
    // The key's top byte is the form character, 0x31 for '1', and its low byte the shift, here 7.
    // Three clear bytes become six symbols with no header, because the shift travels in the key.
    ASSERT_TRUE(p.networkEncrypt("pw!", out, &length, 0x31000007));
    ASSERT_EQ(length, 6u);
    const std::string text(out);
    char clear[512];
    unsigned long n = 511;
    ASSERT_TRUE(p.networkDecrypt(text.c_str(), clear, &n, 0x31000007));
    EXPECT_STREQ(clear, "pw!");
    // The key's form character does not matter to the reader.
    n = 511;
    ASSERT_TRUE(p.networkDecrypt(text.c_str(), clear, &n, 0x32000007));
    EXPECT_STREQ(clear, "pw!");
    // Another shift: other bytes or an unreadable symbol.
    n = 511;
    // A wrong shift is not reliably detected: the symbols may still map to digits and give other
    // bytes. Both outcomes are accepted, but never the original password.
    if (p.networkDecrypt(text.c_str(), clear, &n, 0x31000008))
        EXPECT_STRNE(clear, "pw!");
    else
        EXPECT_EQ(p.getLastError(), 0x14000005u);
    // Key of form '2' to the writer, a refused key, too long a text, a small buffer.
    length = 1099;
    EXPECT_FALSE(p.networkEncrypt("pw", out, &length, 0x32000005));
    EXPECT_EQ(p.getLastError(), 0x14000009u);
    length = 1099;
    // The low byte 0x3E is 62, one above the highest shift that is accepted, 61.
    EXPECT_FALSE(p.networkEncrypt("pw", out, &length, 0x3100003E));
    EXPECT_EQ(p.getLastError(), 0x14000008u);
    length = 1099;
    // 512 bytes is one more than the 511 the form can hold.
    EXPECT_FALSE(p.networkEncrypt(std::string(512, 'a').c_str(), out, &length, 0x31000001));
    EXPECT_EQ(p.getLastError(), 0x14000003u);
    // Six symbols do not fit in five. The call fails and sets length to the size needed, so a
    // caller can retry with a larger buffer.
    length = 5;
    EXPECT_FALSE(p.networkEncrypt("pw!", out, &length, 0x31000001));
    EXPECT_EQ(p.getLastError(), 0x14000003u);
    EXPECT_EQ(length, 6u);
    n = 511;
    // 1024 symbols would be 512 bytes, again one past the limit.
    EXPECT_FALSE(p.networkDecrypt(std::string(1024, 'q').c_str(), clear, &n, 0x31000001));
    EXPECT_EQ(p.getLastError(), 0x14000003u);
    n = 511;
    EXPECT_TRUE(p.networkDecrypt("", clear, &n, 0x31000001));
    EXPECT_EQ(n, 0u);
    // The reader also reports the size it needs: three clear bytes against room for two.
    n = 2;
    EXPECT_FALSE(p.networkDecrypt(text.c_str(), clear, &n, 0x31000007));
    EXPECT_EQ(n, 3u);
    n = 511;
    EXPECT_FALSE(p.networkDecrypt(text.c_str(), clear, nullptr, 0x31000007));
    EXPECT_FALSE(p.networkDecrypt(nullptr, clear, &n, 0x31000007));

    // Into the holder as form '1' and back out.
    YWPassword held;
    ASSERT_TRUE(held.putNetworkEncPwd(text.c_str(), 0x31000007));
    const std::string stored = pwtest::heldText(held);
    // The holder stores the form character, a two-character header for the shift, and then the
    // network text: 3 + 6 = 9 characters.
    EXPECT_EQ(stored.size(), 3 + text.size());
    EXPECT_EQ(stored[0], '1');
    EXPECT_EQ(held.getPwdSize(), 3u);
    // Taking in a form 1 text does not change the version the holder writes with.
    EXPECT_EQ(held.getEncryptVersion(), static_cast<unsigned long long>('2'));
    n = 511;
    ASSERT_TRUE(held.decryption(clear, &n));
    EXPECT_STREQ(clear, "pw!");
    unsigned long long key = 0;
    // The filler shows how far getNetworkEncPwd writes. The '#' just after the text must survive,
    // so the result has no terminator and callers must go by length.
    memset(out, '#', sizeof(out));
    length = text.size();
    ASSERT_TRUE(held.getNetworkEncPwd(out, &length, &key));
    EXPECT_EQ(length, text.size());
    EXPECT_EQ(std::string(out, length), text);
    EXPECT_EQ(out[length], '#');
    // The key is rebuilt from the held text: the form character '1' and the shift 7 from its
    // header.
    EXPECT_EQ(key, 0x31000007u);
    length = text.size() - 1;
    EXPECT_FALSE(held.getNetworkEncPwd(out, &length, &key));
    EXPECT_EQ(held.getLastError(), 0x14000003u);
    EXPECT_FALSE(held.getNetworkEncPwd(out, &length, nullptr));
    // A failed take leaves the held text.
    EXPECT_FALSE(held.putNetworkEncPwd("\x01\x02", 0x31000007));
    EXPECT_EQ(held.getLastError(), 0x14000005u);
    EXPECT_EQ(pwtest::heldText(held), stored);

    // Only forms '1' and '2' have a network text; a held text too short for its header.
    YWPassword strong;
    ASSERT_TRUE(strong.encrypt("pw"));
    length = 1099;
    EXPECT_FALSE(strong.getNetworkEncPwd(out, &length, &key));
    EXPECT_EQ(strong.getLastError(), 0x14000009u);
    YWPassword shortText;
    n = 511;
    // "1x" has only one of the two header characters. The empty password below is held as "1"
    // alone, which has no header to take a shift from.
    EXPECT_FALSE(shortText.decrypt("1x", clear, &n));
    ASSERT_TRUE(shortText.encryption(""));
    length = 1099;
    EXPECT_FALSE(shortText.getNetworkEncPwd(out, &length, &key));
    EXPECT_EQ(shortText.getLastError(), 0x14000005u);
}

TEST_F(PasswordConversionsTest, TakingGivingAndConverting)
{
    // Form 5 is refused even though it reads; another key text empties the holder.
    ASSERT_TRUE(pwtest::setInstanceKey("Instance001", pwtest::bytesOf("instance key of the test, 32 b.")));
    YWPassword five;
    char text[2049];
    unsigned long length = 2048;
    ASSERT_TRUE(five.encryptV5("pw", text, &length));
    YWPassword p;
    EXPECT_FALSE(p.putEncPwd(text));
    EXPECT_EQ(p.getLastError(), 0x14000005u);
    char clear[512];
    unsigned long n = 511;
    // The same text decrypts without trouble, so the refusal above concerns taking form 5 into the
    // holder and not reading it.
    EXPECT_TRUE(p.decrypt(text, clear, &n));
    length = 2048;
    ASSERT_TRUE(five.encryptStrong("pw", text, &length, "another key"));
    // A good text is put in first, so that the size of 0 below proves the failed take emptied the
    // holder. This differs from putNetworkEncPwd, which keeps the old text on failure.
    ASSERT_TRUE(p.putEncPwd(form3("kept").c_str()));
    EXPECT_FALSE(p.putEncPwd(text));
    EXPECT_EQ(p.getLastError(), 0x14000005u);
    EXPECT_EQ(p.getEncPwdSize(YWPassword::kHeldForm), 0u);
    EXPECT_FALSE(p.putEncPwd(nullptr));
    EXPECT_EQ(p.getLastError(), 0x14000003u);

    // A held form-1 text given as form 3: the holder keeps form 1, the version says 3.
    const std::string one = form1("legacy pw");
    YWPassword q;
    ASSERT_TRUE(q.putEncPwd(one.c_str()));
    length = 2048;
    // The top byte 0x33 asks for form '3'. The conversion goes only to the caller's buffer, apart
    // from the version it leaves behind.
    ASSERT_TRUE(q.getEncPwd(text, &length, 0x33000000));
    EXPECT_EQ(text[0], '3');
    EXPECT_EQ(std::string(text), form3("legacy pw"));
    EXPECT_EQ(pwtest::heldText(q), one);
    EXPECT_EQ(q.getEncryptVersion(), static_cast<unsigned long long>('3'));
    // "legacy pw" has 9 characters, so 9 / 8 + 2 is 3 and the size is 1 + 16 * 3 = 49. That is not
    // the length of the held form 1 text, 3 + 2 * 9 = 21.
    EXPECT_EQ(q.getEncPwdSize(0x31000000), 1 + 16 * (9 / 8 + 2u));
    length = 2048;
    ASSERT_TRUE(q.getEncPwd(text, &length, 0x35000000));
    EXPECT_EQ(text[0], '5');
    // As held: exact fit, one too small, nothing held.
    length = one.size();
    // The terminator is not counted in length, yet it is written: the buffer still held a longer
    // text, and the comparison below would otherwise see its rest.
    EXPECT_TRUE(q.getEncPwd(text, &length, YWPassword::kHeldForm));
    EXPECT_EQ(std::string(text), one);
    length = one.size() - 1;
    // 0xFFFFFFFF also asks for the text as held. On failure, length is set to the size needed.
    EXPECT_FALSE(q.getEncPwd(text, &length, 0xFFFFFFFF));
    EXPECT_EQ(q.getLastError(), 0x14000003u);
    EXPECT_EQ(length, one.size());
    EXPECT_EQ(q.getEncPwdSize(0xFFFFFFFF), one.size());
    YWPassword none;
    EXPECT_EQ(none.getEncPwdSize(0xFFFFFFFF), 0u);
    EXPECT_EQ(none.getEncPwdSize(0x33000000), 0u);
    EXPECT_FALSE(none.getEncPwd(text, nullptr, 0x33000000));

    // Conversions replace the held text.
    YWPassword c;
    length = 2048;
    ASSERT_TRUE(c.ConvertToV3(one.c_str(), text, &length));
    EXPECT_EQ(std::string(text), form3("legacy pw"));
    EXPECT_EQ(pwtest::heldText(c), text);
    length = 2048;
    ASSERT_TRUE(c.ConvertToV8(one.c_str(), text, &length));
    // ConvertToV8 falls back to form 3 when form 8 is not enabled, so the expected first character
    // depends on the setting the test runs under.
    EXPECT_EQ(text[0], YWPassword::isV8EncryptionEnabled() ? '8' : '3');
    {
        // Turns form 8 on for this block only, so the '8' below does not depend on the surrounding
        // setting.
        pwtest::V8Switch on("1");
        length = 2048;
        ASSERT_TRUE(c.ConvertToV8(one.c_str(), text, &length));
        EXPECT_EQ(text[0], '8');
        length = 2048;
        // Input and output are the same buffer, so the conversion must be done with its input
        // before it writes the result.
        ASSERT_TRUE(c.ConvertToV3(text, text, &length));
        EXPECT_EQ(std::string(text), form3("legacy pw"));
    }
    length = 2048;
    // Form 3 by its first character, but not readable. The failed conversion leaves the holder
    // empty and does not keep the text from the conversion before.
    EXPECT_FALSE(c.ConvertToV3("3abc", text, &length));
    EXPECT_EQ(pwtest::heldText(c), "");
}

TEST_F(PasswordConversionsTest, Comparisons)
{
    YWPassword p;
    ASSERT_TRUE(p.encrypt("password"));
    EXPECT_TRUE(p.comparePwd("password"));
    // A prefix is no match, and neither is a text of equal length that differs only in its last
    // character.
    EXPECT_FALSE(p.comparePwd("passw"));
    EXPECT_EQ(p.getLastError(), 0x14000006u);
    EXPECT_FALSE(p.comparePwd("passwore"));
    EXPECT_FALSE(p.comparePwd(nullptr));
    EXPECT_EQ(p.getLastError(), 0x14000003u);
    // 512 characters exceed the limit of 511, which counts as a bad argument and not as a
    // mismatch.
    EXPECT_FALSE(p.comparePwd(std::string(512, 'p').c_str()));
    EXPECT_EQ(p.getLastError(), 0x14000003u);
    YWPassword empty;
    // With nothing held there is nothing to decrypt, so the code is the decryption failure and not
    // the mismatch.
    EXPECT_FALSE(empty.comparePwd("x"));
    EXPECT_EQ(empty.getLastError(), 0x14000005u);

    // Across forms, both directions, ASCII and not.
    for (const std::string& clear : {std::string("plain"), std::string("caf\xC3\xA9 \xE2\x82\xAC")}) {
        const std::string one = form1(clear);
        const std::string three = form3(clear);
        YWPassword a, b;
        ASSERT_TRUE(a.putEncPwd(three.c_str()));
        ASSERT_TRUE(b.putEncPwd(one.c_str()));
        EXPECT_TRUE(a.compareEncPwd(one.c_str())) << clear;
        EXPECT_TRUE(b.compareEncPwd(three.c_str())) << clear;
        // Comparing must not convert or replace the held text.
        EXPECT_EQ(pwtest::heldText(a), three);
        EXPECT_FALSE(a.compareEncPwd(form1(clear + "x").c_str()));
        EXPECT_EQ(a.getLastError(), 0x14000006u);
    }
    // A form-2 text compares wide with either side.
    YWPassword two;
    // form2Text returns the text and also leaves it held in two, which the comparisons below use
    // as their left side.
    const std::string text2 = pwtest::form2Text(L"wide", 11, two);
    ASSERT_EQ(text2[0], '2');
    YWPassword three;
    ASSERT_TRUE(three.putEncPwd(form3("wide").c_str()));
    EXPECT_TRUE(three.compareEncPwd(text2.c_str()));
    EXPECT_TRUE(two.compareEncPwd(form3("wide").c_str()));
    EXPECT_TRUE(two.compareEncPwd(form1("wide").c_str()));
    EXPECT_FALSE(two.compareEncPwd(form1("wid").c_str()));
    // Form 8 and others are no match; unreadable texts a decryption failure.
    YWPassword q;
    ASSERT_TRUE(q.encrypt("x"));
    // These are answered by their first character, or the lack of one, as a mismatch. "3abc" below
    // names a readable form, so its broken body is reported as a decryption failure.
    for (const char* other : {"8abcd", "4abc", ""}) {
        EXPECT_FALSE(q.compareEncPwd(other)) << other;
        EXPECT_EQ(q.getLastError(), 0x14000006u) << other;
    }
    EXPECT_FALSE(q.compareEncPwd("3abc"));
    EXPECT_EQ(q.getLastError(), 0x14000005u);
    EXPECT_FALSE(q.compareEncPwd(nullptr));
    EXPECT_EQ(q.getLastError(), 0x14000003u);
    EXPECT_FALSE(q.compareEncPwd(std::string(2049, '3').c_str()));
    EXPECT_EQ(q.getLastError(), 0x14000003u);
}

TEST_F(PasswordConversionsTest, RandomInputsGiveAResultNeverACrash)
{
    std::mt19937 random(36);
    // Mostly characters the readers know: hex digits of both cases, the separators and one symbol
    // of the table. This lets many texts get further than the first check.
    const std::string symbols = "0123456789abcdefABCDEF-:;" + std::string(1, static_cast<char>(ywlegacy::ctab[5] & 0xFF));
    const std::string forms = "123458967";
    for (int round = 0; round < 1500; ++round) {
        // Lengths run from 0 to 2100, past the 2048 characters used as the largest text in these
        // tests.
        const size_t n = random() % 2101;
        std::string text;
        for (size_t i = 0; i < n; ++i) {
            const unsigned r = random();
            // About one character in four is an arbitrary byte from 1 to 255. Zero is left out
            // because it would cut the text short in c_str().
            text += r % 4 == 0 ? static_cast<char>(1 + r % 255) : symbols[r % symbols.size()];
        }
        // About half of the texts get a form digit in front, so that the readers of the individual
        // forms are reached and not only the refusal of unknown ones.
        if (!text.empty() && random() % 2 == 0)
            text[0] = forms[random() % forms.size()];
        YWPassword p;
        const bool put = p.putEncPwd(text.c_str());
        // A refusal must always leave an error code; a failure with code 0 would tell the caller
        // nothing.
        EXPECT_TRUE(put || p.getLastError() != 0);
        char out[512];
        unsigned long length = 511;
        const bool read = p.decrypt(text.c_str(), out, &length);
        EXPECT_TRUE(read ? length <= 511 : p.getLastError() != 0);
        wchar_t wide[512];
        // length is both input and output, so it is set again before every call. The wchar_t
        // buffer selects the wide overload of decrypt.
        length = 511;
        const bool wread = p.decrypt(text.c_str(), wide, &length);
        EXPECT_TRUE(wread ? length <= 511 : p.getLastError() != 0);
        length = 511;
        // The modulo keeps the shift within 0 to 61, the accepted range, so the key is valid and
        // the outcome depends on the text.
        const bool net = p.networkDecrypt(text.c_str(), out, &length, 0x31000000ull | (random() % 62));
        EXPECT_TRUE(net ? length <= 511 : p.getLastError() != 0);
    }
}

} // namespace
