// The key-tree stream format: one key block is a header (check value and body length, four
// bytes each, least significant first) and a body of records ending with 0x00.
#include <sys/stat.h>

#include <climits>

#include "core/YwException.h"
#include "registry/YwByteStream.h"
#include "registry/YwChecksum.h"
#include "registry/YwRegKey.h"

namespace {

const unsigned char kEnd = 0x00;
const unsigned char kName = 0x01;
const unsigned char kValue = 0x02;
const unsigned char kSubKey = 0x03;
// Deeper trees come from a link loop or a crafted stream; recursion stops here.
const int kMaxDepth = 128;
const char kDecode[] = "YwRegKey::decode";
const char kEndOfStream[] = "Unexpected end of stream encountered.";

[[noreturn]] void raise(const char* function, const std::string& message)
{
    throw YwException(function, message, __FILE__, __LINE__, -1);
}

void writeByte(YwByteStream& out, unsigned char byte)
{
    out.write(&byte, 1);
}

// The shift takes the lowest byte first and the cast drops the rest: 0x11223344 goes out as 44 33
// 22 11. decodeTree puts its header words together in the same order.
void writeWord(YwByteStream& out, uint32_t word)
{
    for (int i = 0; i < 4; ++i)
        writeByte(out, static_cast<unsigned char>(word >> (8 * i)));
}

// The register over [tell(), end), read back in pieces of at most 1024 bytes.
uint32_t checksum(YwByteStream& stream, int64_t end)
{
    // The register starts as all ones and is returned without a final inversion. encodeTree and
    // decodeTree both get their value here, so a change to either end of the calculation makes
    // existing streams fail the check.
    uint32_t crc = 0xFFFFFFFFu;
    char buffer[1024];
    // The position is asked for again on each pass because read moves it. A body of 2500 bytes is
    // taken as 1024, 1024 and 452. A read that gives nothing ends the loop early, which decodeTree
    // notices by comparing tell() with the end.
    for (int64_t here = stream.tell(); here < end; here = stream.tell()) {
        const int64_t left = end - here;
        const int n = stream.read(buffer, left < 1024 ? static_cast<int>(left) : 1024);
        if (n <= 0)
            break;
        yw_crc32(buffer, static_cast<uint64_t>(n), &crc);
    }
    return crc;
}

// Reads stay inside the body of the key being decoded.
unsigned char read8Within(YwByteStream& in, int64_t limit)
{
    // The limit is exclusive: a position equal to it already counts as the end, so the test has to
    // come before the read.
    if (in.tell() >= limit)
        raise(kDecode, kEndOfStream);
    return in.read8();
}

// The closing zero byte is consumed but not stored. Text without one runs into the limit and
// raises, so it cannot swallow bytes that belong to the enclosing key.
std::string readStringWithin(YwByteStream& in, int64_t limit)
{
    std::string text;
    for (;;) {
        const unsigned char c = read8Within(in, limit);
        if (c == 0)
            return text;
        text.push_back(static_cast<char>(c));
    }
}

} // namespace

int YwRegKey::encode(YwByteStream& out)
{
    // Inside, every failure of this handle throws, so nothing is swallowed half-way.
    const bool throwErrors = m_throwErrors;
    m_throwErrors = true;
    try {
        m_errorText.clear();
        std::list<std::string> ancestors;
        encodeTree(out, ancestors);
        m_throwErrors = throwErrors;
        return 0;
    } catch (const YwException& error) {
        // The caller's setting is put back before fail runs, so the error is reported under that
        // setting and not under the forced one.
        m_throwErrors = throwErrors;
        fail(error);
        return -1;
    }
}

int YwRegKey::decode(YwByteStream& in)
{
    // Inside, every failure of this handle throws, so nothing is swallowed half-way.
    const bool throwErrors = m_throwErrors;
    m_throwErrors = true;
    try {
        m_errorText.clear();
        // The outermost block has no enclosing body, so its limit is the largest position; nested
        // blocks get the end of their parent's body instead.
        decodeTree(in, 0, INT64_MAX);
        m_throwErrors = throwErrors;
        return 0;
    } catch (const YwException& error) {
        m_throwErrors = throwErrors;
        fail(error);
        return -1;
    }
}

// Writes a placeholder header, then the subkeys by recursion, then the values, and finally goes
// back to fill in the header. The stream must therefore allow seeking and reading as well as
// writing.
void YwRegKey::encodeTree(YwByteStream& out, std::list<std::string>& ancestors)
{
    static const char kFunction[] = "YwRegKey::encode";
    requireOpen(kFunction);
    // The list holds one entry per open ancestor, so its size is the depth: 0 for the outermost
    // key, and 128 still passes, as in decodeTree.
    if (static_cast<int>(ancestors.size()) > kMaxDepth)
        raise(kFunction, "Key tree nested too deeply at key " + m_keyName + ".");
    struct stat st;
    const std::string dir = m_root + "/" + m_keyName;
    if (stat(dir.c_str(), &st) == 0) {
        // Device and inode identify the directory whatever path led to it, so a link back to an
        // ancestor is found although its key name differs.
        const std::string id = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
        for (const std::string& ancestor : ancestors) {
            if (ancestor == id)
                raise(kFunction, "Key tree loops back on itself at key " + m_keyName + ".");
        }
        ancestors.push_back(id);
    } else {
        // The empty entry keeps the depth count and the later pop_back in step. It cannot match an
        // id, since those contain a colon.
        ancestors.push_back("");
    }
    YwFileLock shared(true);
    shared.lock(globalLock(), YwFileLock::RO, -1);
    const int64_t start = out.tell();
    // These eight bytes only reserve the header's place; the check value and the length are known
    // once the body is written.
    for (int i = 0; i < 4; ++i)
        writeByte(out, 0xFF);
    for (int i = 0; i < 4; ++i)
        writeByte(out, 0x00);
    for (const std::string& name : getSubKeyNames()) {
        YwRegKey sub(true);
        sub.setRegBase(m_root.c_str());
        // The subkey is opened before its record type is written, so one that cannot be opened
        // leaves no trace in the stream.
        if (sub.open((m_keyName + "/" + name).c_str(), true) != 0)
            continue;
        writeByte(out, kSubKey);
        out.writeString(name);
        sub.encodeTree(out, ancestors);
    }
    for (const auto& pair : getAll()) {
        writeByte(out, kName);
        out.writeString(pair.first);
        writeByte(out, kValue);
        out.writeString(pair.second);
    }
    // The end record belongs to the body: a key with no values or subkeys has a stated length of
    // 1.
    writeByte(out, kEnd);
    const int64_t end = out.tell();
    if (end - start - 8 > static_cast<int64_t>(UINT32_MAX))
        raise(kFunction, "Key tree too large for its stream format: " + m_keyName + ".");
    // The check skips the key's own header but covers those of nested keys, which are already
    // final because each recursive call fills in its own before returning.
    out.seek(start + 8, 0);
    const uint32_t crc = checksum(out, end);
    out.seek(start, 0);
    writeWord(out, crc);
    writeWord(out, static_cast<uint32_t>(end - start - 8));
    // Back to the end of the block, where the parent goes on appending; without this its next
    // record would overwrite the body.
    out.seek(end, 0);
    // Only ancestors count as a loop, so the entry goes before a sibling is visited; two siblings
    // may lead to the same directory.
    ancestors.pop_back();
}

void YwRegKey::decodeTree(YwByteStream& in, int depth, int64_t limit)
{
    requireOpen(kDecode);
    if (depth > kMaxDepth)
        raise(kDecode, "Input stream is corrupt: key tree nested too deeply.");
    YwFileLock exclusive(true);
    exclusive.lock(globalLock(), YwFileLock::RW, -1);
    uint32_t check = 0;
    // The cast comes before the shift because a byte of 0x80 or more, moved up by 24 bits, would
    // not fit a signed int.
    for (int i = 0; i < 4; ++i)
        check |= static_cast<uint32_t>(read8Within(in, limit)) << (8 * i);
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i)
        length |= static_cast<uint32_t>(read8Within(in, limit)) << (8 * i);
    const int64_t start = in.tell();
    const int64_t end = start + static_cast<int64_t>(length);
    // A nested block must lie inside the body that holds it.
    if (end > limit)
        raise(kDecode, kEndOfStream);
    // A body that ends before its stated length is short: it fails the check as well.
    const uint32_t crc = checksum(in, end);
    if (crc != check || in.tell() != end)
        raise(kDecode, "Input stream is corrupt: CRC32 mismatch for key " + m_keyName + ".");
    // The check has read the whole body, so the records are parsed in a second pass from its
    // start.
    in.seek(start, 0);
    ValueMap values;
    std::string pending;
    bool hasPending = false;
    for (;;) {
        const unsigned char type = read8Within(in, end);
        switch (type) {
        case kName:
            if (hasPending)
                raise(kDecode, "Input stream is corrupt: unexpected field name encountered.");
            pending = readStringWithin(in, end);
            if (pending.empty())
                raise(kDecode, "Input stream is corrupt: empty field name encountered.");
            hasPending = true;
            break;
        case kValue:
            if (!hasPending)
                raise(kDecode, "Input stream is corrupt: unexpected field value encountered.");
            // An empty value is accepted, unlike an empty name. The assignment lets the last value
            // win when a name occurs twice.
            values[pending] = readStringWithin(in, end);
            pending.clear();
            hasPending = false;
            break;
        case kSubKey: {
            if (hasPending)
                raise(kDecode, "Input stream is corrupt: unexpected subkey name encountered.");
            const std::string name = readStringWithin(in, end);
            if (name.empty())
                raise(kDecode, "Input stream is corrupt: empty subkey name encountered.");
            // The name is joined to the parent's key name below, so it has to be a single path
            // component before that happens.
            if (!isPlainComponent(name.c_str()))
                raise(kDecode, "Input stream is corrupt: invalid subkey name encountered.");
            YwRegKey sub(true);
            sub.setRegBase(m_root.c_str());
            sub.open((m_keyName + "/" + name).c_str(), false);
            sub.decodeTree(in, depth + 1, end);
            break;
        }
        case kEnd:
            // The values are handed over together, after the end record shows that the list is
            // complete.
            setAll(values);
            return;
        default:
            raise(kDecode, "Unknown record type encountered.");
        }
    }
}
