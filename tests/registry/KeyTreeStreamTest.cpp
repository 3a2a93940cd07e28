// Whole key trees written to a byte stream and rebuilt from one.
#include <random>
#include <vector>

#include "registry/RegistryTestRoot.h"
#include "registry/YwChecksum.h"
#include "registry/YwMemoryByteStream.h"
#include "support/HexVectors.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Checks how YwRegKey turns a key and its subkeys into one byte stream and rebuilds them from it.
// A stream is one block: a check value, the body length and a body of tagged records, where a
// subkey record is followed by the subkey's own block. Trees to encode are stored under the
// fixture's default root and decoded into a second root below it, so a round trip can't pass by
// reading its own source. Broken streams are built by hand from text and block, decoded, and
// judged by the error text and by what was left on disk.
class KeyTreeTest : public regtest::RegistryTest {
protected:
    void SetUp() override
    {
        regtest::RegistryTest::SetUp();
        regtest::makeDirs(target());
    }

    // A second root to decode into.
    std::string target() const { return regtest::g_root + "/target-root"; }

    // Takes the current position as the size, so the stream must still stand at its end, as it
    // does right after encoding.
    static Bytes bytesOf(YwMemoryByteStream& stream)
    {
        const int64_t end = stream.tell();
        stream.seek(0, 0);
        Bytes bytes(static_cast<size_t>(end));
        stream.readAll(bytes.data(), static_cast<int>(end));
        return bytes;
    }

    // One key block around body, its check value computed.
    static Bytes block(const Bytes& body)
    {
        // The seed is all ones and the result is used as it comes back, with no final inversion.
        // For the body {0} that gives 0x2DFD1072, the first four bytes of the vector for the empty
        // key.
        uint32_t crc = 0xFFFFFFFFu;
        yw_crc32(body.data(), body.size(), &crc);
        Bytes out;
        // Both words go out low byte first, so a length of 7 becomes 07 00 00 00. The check value
        // covers the body alone, not the length.
        for (uint32_t word : {crc, static_cast<uint32_t>(body.size())})
            for (int i = 0; i < 4; ++i)
                out.push_back(static_cast<unsigned char>(word >> (8 * i)));
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }

    // The zero byte ends a text inside a body, so an empty string still takes one byte.
    static Bytes text(const std::string& s)
    {
        Bytes b(s.begin(), s.end());
        b.push_back(0);
        return b;
    }

    // Decodes bytes into key name of root; the failure text, empty on success.
    static std::string decodeInto(const std::string& root, const std::string& key, const Bytes& bytes)
    {
        YwMemoryByteStream stream(bytes.data(), static_cast<int>(bytes.size()));
        // Decoding reads from the current position, so the stream has to be at its first byte.
        stream.seek(0, 0);
        YwRegKey handle(false);
        handle.setRegBase(root.c_str());
        handle.open(key.c_str(), false);
        if (handle.decode(stream) == 0)
            return "";
        return handle.getErrorText();
    }

    static YwRegKey::ValueMap valuesOf(const std::string& root, const std::string& key)
    {
        YwRegKey handle(true);
        handle.setRegBase(root.c_str());
        handle.open(key.c_str(), false);
        YwRegKey::ValueMap values = handle.getAll();
        // Drops the pair the registry adds by itself, so that callers compare only values they
        // stored; erasing a name that isn't there does nothing.
        values.erase(".yw.filler");
        return values;
    }

    static Bytes encode(const std::string& key)
    {
        YwMemoryByteStream stream;
        YwRegKey handle(true);
        handle.open(key.c_str(), false);
        // A failure is recorded but doesn't stop the caller, which then gets whatever bytes were
        // written.
        EXPECT_EQ(handle.encode(stream), 0);
        return bytesOf(stream);
    }
};

TEST_F(KeyTreeTest, EmptyKeyAndSingleValueVectors)
{
    // No value was stored, so the body is the end record alone: length 1, then a single 0.
    EXPECT_EQ(encode("Empty"), (Bytes{0x72, 0x10, 0xFD, 0x2D, 0x01, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(decodeInto(target(), "Empty", {0x72, 0x10, 0xFD, 0x2D, 0x01, 0x00, 0x00, 0x00, 0x00}), "");
    // Even a body without values must leave a properties file, so the key exists after decoding.
    EXPECT_TRUE(regtest::exists(target() + "/Empty/.properties"));
    EXPECT_TRUE(valuesOf(target(), "Empty").empty());

    // The length is 7: tag 1 with "a" and its zero, tag 2 with "b" and its zero, then the end
    // record 0.
    const Bytes ab = {0x0F, 0x20, 0x16, 0xE6, 0x07, 0x00, 0x00, 0x00, 0x01, 0x61, 0x00, 0x02, 0x62, 0x00, 0x00};
    EXPECT_EQ(decodeInto(target(), "AB", ab), "");
    EXPECT_EQ(valuesOf(target(), "AB"), (YwRegKey::ValueMap{{"a", "b"}}));
    // Encoded again, the key holds the filler pair beside a = b.
    YwRegKey::ValueMap encodedBack;
    {
        YwRegKey source(true);
        source.open("Src", false);
        source.setValue("a", "b");
    }
    const Bytes again = encode("Src");
    EXPECT_EQ(decodeInto(target(), "Copy", again), "");
    EXPECT_EQ(valuesOf(target(), "Copy"), (YwRegKey::ValueMap{{"a", "b"}}));
}

TEST_F(KeyTreeTest, HandDerivedNestedVector)
{
    bool found = false;
    const Bytes bytes =
        testhex::ReadHexFile(std::string(YW_TEST_SOURCE_DIR) + "/tests/vectors/registry/keytree_nested.hex", &found);
    // Stops here if the vector file can't be read, so that a missing file isn't taken for a
    // decoding failure.
    ASSERT_TRUE(found);
    EXPECT_EQ(decodeInto(target(), "K", bytes), "");
    EXPECT_EQ(valuesOf(target(), "K"), (YwRegKey::ValueMap{{"a", "b"}}));
    EXPECT_EQ(valuesOf(target(), "K/s"), (YwRegKey::ValueMap{{"x", "y"}}));
}

TEST_F(KeyTreeTest, EverySingleByteChangeFailsTheCheck)
{
    {
        YwRegKey key(true);
        key.open("T", false);
        key.setValue("v", "1");
        YwRegKey sub(true);
        sub.open("T/sub", false);
        sub.setValue("w", "2");
    }
    const Bytes good = encode("T");
    for (size_t i = 0; i < good.size(); ++i) {
        Bytes bad = good;
        // XOR with a nonzero constant changes the byte whatever its value was, so no round decodes
        // the good stream by accident.
        bad[i] ^= 0x5A;
        const std::string error = decodeInto(target(), "T", bad);
        // The changed byte may lie in the check value, the length, or the nested block of "sub".
        // The outer check has to catch each case, so the message names T and a wrong length isn't
        // reported as an early end of stream.
        EXPECT_NE(error.find("Input stream is corrupt: CRC32 mismatch for key T."), std::string::npos)
            << "byte " << i << ": " << error;
        // The check must come before the first write. This also lets the rounds share one target
        // root without clearing it.
        EXPECT_FALSE(regtest::exists(target() + "/T")) << "byte " << i;
    }
}

TEST_F(KeyTreeTest, RecordOrderAndNameErrors)
{
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // An empty error text marks a body that must decode. In the last row the nested block claims
    // 0x40 body bytes where only one is left.
    struct Row {
        Bytes body;
        const char* error;
    } rows[] = {
        {cat({{1}, text("a"), {1}, text("b"), {0}}), "Input stream is corrupt: unexpected field name encountered."},
        {cat({{1}, text("a"), {0}}), ""},
        {cat({{2}, text("b"), {0}}), "Input stream is corrupt: unexpected field value encountered."},
        {cat({{1}, text(""), {0}}), "Input stream is corrupt: empty field name encountered."},
        {cat({{1}, text("a"), {3}, text("s"), {0}}), "Input stream is corrupt: unexpected subkey name encountered."},
        {cat({{3}, text(""), {0}}), "Input stream is corrupt: empty subkey name encountered."},
        {cat({{3}, text(".."), block({0})}), "Input stream is corrupt: invalid subkey name encountered."},
        {cat({{3}, text("a/b"), block({0})}), "Input stream is corrupt: invalid subkey name encountered."},
        {cat({{3}, text("a\\b"), block({0})}), "Input stream is corrupt: invalid subkey name encountered."},
        {{7}, "Unknown record type encountered."},
        // Records and texts may not run past the body's end.
        {cat({{1}, {'a'}}), "Unexpected end of stream encountered."},
        {{}, "Unexpected end of stream encountered."},
        // A nested block longer than the body holding it.
        {cat({{3}, text("s"), {0, 0, 0, 0, 0x40, 0, 0, 0}, {0}}), "Unexpected end of stream encountered."},
    };
    for (const Row& row : rows) {
        // Clears what an earlier row decoded, or its properties file would spoil the checks for
        // the next one.
        regtest::removeAll(target(), true);
        // The block gets a correct check value, so decoding gets past the CRC and fails, if at
        // all, on the records themselves.
        const std::string error = decodeInto(target(), "R", block(row.body));
        if (*row.error == '\0') {
            EXPECT_EQ(error, "");
            // A name directly followed by the end record is accepted, but no value comes of it.
            EXPECT_TRUE(valuesOf(target(), "R").empty());
        } else {
            EXPECT_NE(error.find(row.error), std::string::npos) << error;
            EXPECT_NE(error.find("YwRegKey::decode"), std::string::npos) << error;
            EXPECT_FALSE(regtest::exists(target() + "/R/.properties")) << row.error;
        }
        // Nothing ever lands outside the target key.
        EXPECT_FALSE(regtest::exists(target() + "/b")) << row.error;
    }
}

TEST_F(KeyTreeTest, DepthLimitsAndLinkLoops)
{
    // 130 nested blocks.
    Bytes body = {0};
    // Works from the innermost block outwards: each round wraps the body so far in a block and
    // puts it under a subkey "n". Every level carries a valid check value, which leaves the depth
    // as the only reason to refuse the stream.
    for (int i = 0; i < 130; ++i) {
        Bytes outer = {3, 'n', 0};
        const Bytes inner = block(body);
        outer.insert(outer.end(), inner.begin(), inner.end());
        outer.push_back(0);
        body = outer;
    }
    const std::string error = decodeInto(target(), "Deep", block(body));
    EXPECT_NE(error.find("Input stream is corrupt: key tree nested too deeply."), std::string::npos) << error;

    regtest::makeDirs(keyDir("Loop"));
    // A relative link is resolved from the folder holding it, so "again" leads to the parent of
    // Loop, which contains Loop again. A walk that followed it would not end.
    ASSERT_EQ(symlink("..", (keyDir("Loop") + "/again").c_str()), 0);
    YwMemoryByteStream stream;
    YwRegKey handle(false);
    handle.open("Loop", false);
    // A link below the root is never followed: the walk ends at it.
    EXPECT_EQ(handle.encode(stream), -1);
    EXPECT_NE(handle.getErrorText().find(keyDir("Loop") + "/again is not a folder (a link or a file)"), std::string::npos)
        << handle.getErrorText();
}

TEST_F(KeyTreeTest, RandomTreeRoundTrip)
{
    // The fixed seed gives the same tree on each run, so a failure can be repeated.
    std::mt19937 random(2025);
    std::map<std::string, YwRegKey::ValueMap> expected;
    std::vector<std::string> keys = {"Tree"};
    for (int i = 0; i < 12; ++i) {
        // A parent is drawn from the keys made so far, so it is in the list before its child, and
        // the running number keeps the paths distinct.
        const std::string parent = keys[random() % keys.size()];
        keys.push_back(parent + "/k" + std::to_string(i));
    }
    for (const std::string& key : keys) {
        YwRegKey handle(true);
        handle.open(key.c_str(), false);
        YwRegKey::ValueMap values;
        const int count = static_cast<int>(random() % 5);
        for (int v = 0; v < count; ++v) {
            std::string value;
            // The length, 0 to 39, is drawn once when the loop starts. The characters run from
            // blank to 'y'.
            for (unsigned n = random() % 40; n > 0; --n)
                value.push_back(static_cast<char>(' ' + random() % 90));
            values["v" + std::to_string(random() % 1000)] = value;
        }
        handle.setAll(values);
        // What the registry keeps (it drops leading blanks of values).
        expected[key] = valuesOf(regtest::g_root, key);
        // Compared with the map's size and not with count, because two draws can give the same
        // name and the later value then replaces the earlier.
        EXPECT_EQ(expected[key].size(), values.size());
    }
    const Bytes bytes = encode("Tree");
    ASSERT_EQ(decodeInto(target(), "Tree", bytes), "");
    for (const auto& pair : expected)
        EXPECT_EQ(valuesOf(target(), pair.first), pair.second) << pair.first;
}

} // namespace
