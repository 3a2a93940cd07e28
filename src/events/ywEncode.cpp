/*
 * Converts the integer fields of event and job message bodies in place, between host order and
 * big-endian network order, and can log data records as it goes. Each call builds one per-message
 * context and enters a recursive dispatcher, which handles headers, begin and end records and a
 * few special types itself, takes other fixed layouts from a table and leaves the rest unchanged.
 * Data records are walked element by element, and each value goes back through the dispatcher one
 * level deeper. Values needed after a swap are read on the host-order side: before an encode,
 * after a decode. One flag outlives the call: a 7754 body sets it, and later 5751 bodies are
 * converted only if it is set.
 */
#include "events/ywEncode.h"
#include "events/EvVocabulary.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "debuglog/EvDebug.h"
#include "registry/YWPI_Focus.h"
#include "registry/YWPlatformInfo.h"

namespace {

// Shared by all threads and never cleared here, so one 7754 message changes how 5751 bodies are
// treated for the rest of the process. Relaxed order is enough because no other data is published
// through the flag.
std::atomic<bool> oldSchedulerGui{false};

const char kTag[] = "YwMessage::netEncodeDecode";

// Built on first use, so it does not depend on the order in which static objects of other files
// are constructed.
EvDebug& encoderLog()
{
    static EvDebug log;
    return log;
}

// One field converted in place when it lies wholly inside the body. Direction 0 writes the host
// value big-endian, direction 1 reads the big-endian bytes into a host value.
void conv32(int direction, unsigned char* body, int size, int offset)
{
    // Testing size < 4 first keeps size - 4 from going negative. With size 16, offset 12 is
    // converted and offset 13 is left alone.
    if (offset < 0 || size < 4 || offset > size - 4)
        return;
    unsigned char* p = body + offset;
    uint32_t v;
    if (direction == 0) {
        std::memcpy(&v, p, 4);
        // Shifting instead of swapping makes the result the same on any host: 0x01020304 is stored
        // as 01 02 03 04, filled from the last byte back.
        for (int i = 3; i >= 0; --i) {
            p[i] = static_cast<unsigned char>(v);
            v >>= 8;
        }
    } else {
        v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | p[i];
        // Copied with memcpy because an element's value may start at any offset, so the field need
        // not be aligned.
        std::memcpy(p, &v, 4);
    }
}

void conv64(int direction, unsigned char* body, int size, int offset)
{
    if (offset < 0 || size < 8 || offset > size - 8)
        return;
    unsigned char* p = body + offset;
    uint64_t v;
    if (direction == 0) {
        std::memcpy(&v, p, 8);
        for (int i = 7; i >= 0; --i) {
            p[i] = static_cast<unsigned char>(v);
            v >>= 8;
        }
    } else {
        v = 0;
        for (int i = 0; i < 8; ++i)
            v = (v << 8) | p[i];
        std::memcpy(p, &v, 8);
    }
}

// A host-order u32 of the body, taken before an encode or after a decode.
uint32_t host32(const unsigned char* body, int size, int offset)
{
    // A field that does not fit reads as 0, so a record too short to hold its element count is
    // walked as having no elements.
    if (offset < 0 || size < 4 || offset > size - 4)
        return 0;
    uint32_t v;
    std::memcpy(&v, body + offset, 4);
    return v;
}

// Where the integers of one fixed body lie. The offsets of both lists must not overlap, or some
// bytes would be converted twice.
struct Layout {
    unsigned int type;
    const short* off32;
    const short* off64;
};

// Offset lists end with -1.
const short kNone[] = {-1};
const short kAt0[] = {0, -1};
const short kAt8[] = {8, -1};
const short kAt24[] = {24, -1};
// Bytes 24 to 31 are the 64-bit field listed in kEvent64; bytes 32 to 231 are not converted.
const short kEvent32[] = {0, 4, 8, 12, 16, 20, 232, 236, 240, 244, -1};
const short kEvent64[] = {24, -1};
const short kProgress32[] = {16, -1};
const short kProgress64[] = {0, 8, 1048, 1056, 1064, 1072, 1080, -1};
const short kRestore32[] = {0, 4, 16, 20, 24, -1};
const short kBackup32[] = {0, 32, 36, -1};
const short kOldRestore32[] = {0, 4, 16, 20, 24, 28, -1};
const short kIdIdId32[] = {0, 4, 8, -1};

const Layout kLayouts[] = {
    {MsgJobProgress, kProgress32, kProgress64},
    {MsgEvent, kEvent32, kEvent64},
    {MsgCancelQuery, kNone, kAt0},
    {RestoreItem, kRestore32, kAt8},
    {BackupItem, kBackup32, kAt24},
    {ClientItem, kAt0, kNone},
    {EventApplicationItem, kAt0, kNone},
    {PercentDoneItem, kAt0, kNone},
    {ErrorItem, kAt0, kNone},
    {ResponseItem, kAt0, kNone},
    {PredictionItem, kNone, kAt8},
    {PredictionSizeItem, kNone, kAt0},
    {JobIdItem, kNone, kAt0},
    {CompleteCDRItem, kAt0, kNone},
    {IdIdIdElement, kIdIdId32, kNone},
    {OldRestoreItem, kOldRestore32, kAt8},
};

const Layout* findLayout(unsigned int type)
{
    for (const Layout& l : kLayouts)
        if (l.type == type)
            return &l;
    return nullptr;
}

// Each field is checked against the size on its own, so a short body has the fields that fit
// converted and the others left as they were.
void convertLayout(int direction, const Layout& layout, unsigned char* body, int size)
{
    for (const short* o = layout.off32; *o >= 0; ++o)
        conv32(direction, body, size, *o);
    for (const short* o = layout.off64; *o >= 0; ++o)
        conv64(direction, body, size, *o);
}

bool isBegin(unsigned int t) { return t == MsgCDRBegin || t == MsgGUIBegin || t == MsgGUMBegin; }
bool isEnd(unsigned int t) { return t == MsgCDREnd || t == MsgGUIEnd || t == MsgGUMEnd; }
bool isData(unsigned int t) { return t == MsgCDRData || t == MsgGUIData || t == MsgGUMData; }

bool isJobIdGroup(unsigned int t)
{
    if (t >= 5781 && t <= 5786)
        return true;
    switch (t) {
    case 7300: case 7301: case 7310: case 7320: case 7330: case 7332: case 7340:
    case 7352: case 7355: case 7356: case 7357:
        return true;
    default:
        return false;
    }
}

// The values of these elements are secrets: a challenge and its answer give the alphabets away.
bool isSecretElement(unsigned int t)
{
    return t == ChallengeRequestItem || t == ChallengeItem || t == UserPasswordItem;
}

// Nesting far beyond any record of the protocol: a deeper one is refused before it can exhaust
// the stack of the thread that reads it.
const int kMaxNesting = 64;

// What one message's conversion reads from the settings, read at most once per message however
// deeply its records nest. The trace applies when nDebugGuiMsg of the focused instance names a
// record's CDR type.
struct MessageContext {
    bool loaded = false;
    unsigned long traced = 0;

    bool traceWanted(uint32_t cdrType, unsigned int type)
    {
        if (!loaded) {
            // Set before the read, so that a read that throws is not tried again for every nested
            // record; traced then stays 0.
            loaded = true;
            try {
                traced = tracedType();
            } catch (...) {
                // Logging may throw as well, and a settings failure must not stop the conversion.
                try {
                    encoderLog().DebugLvl(kTag, -1, "Caught Exception!! Message Type = %s",
                                          getMessageName(static_cast<int>(type)));
                } catch (...) {
                }
            }
        }
        // 0 means no tracing, so a record whose CDR type is 0 or could not be read is not traced
        // when the setting is absent.
        return traced != 0 && traced == cdrType;
    }

    static unsigned long tracedType()
    {
        const char* focus = YWPI_Focus::getFocus();
        if (focus == nullptr || *focus == '\0')
            return 0;
        YWPlatformInfo info(0, 0);
        info.setFocus(focus);
        unsigned long wanted = 0;
        if (!info.getNumber("Hubmaster", "nDebugGuiMsg", &wanted))
            return 0;
        return wanted;
    }
};

// Declared ahead because convertData and convert call each other.
bool convert(int direction, int type, void* bodyPtr, int size, bool dump, MessageContext& context, int depth);

const std::string kPlusLine(75, '+');
const std::string kMinusLine(75, '-');

void traceBeginEnd(bool begin, uint32_t cdrType)
{
    EvDebug& log = encoderLog();
    const char* tag = begin ? "DebugBeginMsg" : "DebugEndMsg";
    log.DebugLvl(tag, 0, "%s", kPlusLine.c_str());
    log.DebugLvl(tag, 0, "%s: MessageType = %lu", begin ? "MSG_CDR_BEGIN" : "MSG_CDR_END",
                 static_cast<unsigned long>(cdrType));
    log.DebugLvl(tag, 0, "%s", kPlusLine.c_str());
}

std::string hexOf(const unsigned char* p, long n, unsigned int type)
{
    if (isSecretElement(type))
        return "<hidden>";
    std::string out;
    char cell[8];
    // Each byte takes three characters, so the limit of 120 shows at most the first 40 bytes of a
    // value.
    for (long i = 0; i < n && out.size() + 3 <= 120; ++i) {
        snprintf(cell, sizeof cell, "%02x ", p[i]);
        out += cell;
    }
    return out;
}

// Converts a MsgCDRData-family body; `trace` says whether the element lines are logged.
bool convertData(int direction, unsigned int type, unsigned char* body, int size, bool dump, bool trace,
                 MessageContext& context, int depth)
{
    // The listing reads host order, so it runs before an encode here and after a decode at the
    // end.
    if (dump && direction == 0)
        decodeMsgCDRData(body, size);
    // Taken before the swap: once encoded, these bytes no longer read as host values. A decode
    // reads them again afterwards.
    const uint32_t countBefore = host32(body, size, 12);
    const uint32_t cdrBefore = host32(body, size, 8);
    conv64(direction, body, size, 0);
    conv32(direction, body, size, 8);
    conv32(direction, body, size, 12);
    const uint32_t count = direction == 0 ? countBefore : host32(body, size, 12);
    const uint32_t cdrType = direction == 0 ? cdrBefore : host32(body, size, 8);
    const char* tag = "DebugGuiMsg";
    EvDebug& log = encoderLog();
    if (trace) {
        log.DebugLvl(tag, 0, "%s", kPlusLine.c_str());
        log.DebugLvl(tag, 0, "%s: MessageType = %lu, numberOfElements=%lu, totalMsgSize=%lu",
                     type == MsgGUIData ? "MSG_GUI_DATA" : "MSG_CDR_DATA",
                     static_cast<unsigned long>(cdrType), static_cast<unsigned long>(count),
                     static_cast<unsigned long>(size));
        log.DebugLvl(tag, 0, "+++");
    }
    bool accepted = true;
    unsigned long walkedSizes = 0;
    long offset = MsgCDRDataHeaderSize;
    // The count comes from the message and may promise more than the body holds, so the walk also
    // stops when no whole element header fits.
    for (uint32_t i = 0; i < count && offset + MsgCDRElementHeaderSize <= static_cast<long>(size); ++i) {
        const uint32_t typeBefore = host32(body, size, static_cast<int>(offset));
        const uint32_t sizeBefore = host32(body, size, static_cast<int>(offset) + 4);
        conv32(direction, body, size, static_cast<int>(offset));
        conv32(direction, body, size, static_cast<int>(offset) + 4);
        const uint32_t elemType = direction == 0 ? typeBefore : host32(body, size, static_cast<int>(offset));
        const uint32_t elemSize = direction == 0 ? sizeBefore : host32(body, size, static_cast<int>(offset) + 4);
        // Ends the walk without refusing the record; this element's header is already converted,
        // the bytes after it are not.
        if (elemSize > MsgBodyMaxSize)
            break;
        const long valueOffset = offset + MsgCDRElementHeaderSize;
        // Never negative, since the loop condition guarantees the header fits. With size 40,
        // offset 16 and an element size of 20, the value starts at 24 and is cut to 16 bytes.
        long valueLength = static_cast<long>(size) - valueOffset;
        if (valueLength > static_cast<long>(elemSize))
            valueLength = elemSize;
        // The element may itself be a data record, hence the depth. dump is false, so only the
        // outermost record is listed.
        const bool ok = convert(direction, static_cast<int>(elemType), body + valueOffset,
                                static_cast<int>(valueLength), false, context, depth + 1);
        walkedSizes += elemSize;
        // Logged after the conversion, so the hex shows network order on an encode and host order
        // on a decode.
        if (trace)
            log.DebugLvl(tag, 0, "%s: ItemType = %lu, ItemSize = %lu,    data = <%s>", ok ? "OKAY" : "FAIL",
                         static_cast<unsigned long>(elemType), static_cast<unsigned long>(elemSize),
                         hexOf(body + valueOffset, valueLength, elemType).c_str());
        // A refusal passes up through every enclosing record. Nothing is rolled back: the elements
        // walked so far stay converted.
        if (!ok) {
            accepted = false;
            break;
        }
        // Steps by the announced size, not the cut one: in the example above the offset becomes
        // 44, past 40, and the loop ends.
        offset = valueOffset + static_cast<long>(elemSize);
    }
    if (trace) {
        log.DebugLvl(tag, 0, "---");
        // Uses the announced count, not the elements walked. Two elements of 8 and 4 bytes give 12
        // + 16 + 16 = 44.
        log.DebugLvl(tag, 0, "Total Items Size + (m_numberOfElements * 8) + 16 = %lu",
                     walkedSizes + 8UL * count + 16UL);
        log.DebugLvl(tag, 0, "%s", kMinusLine.c_str());
    }
    if (dump && direction == 1)
        decodeMsgCDRData(body, size);
    return accepted;
}

// A u32 of the body in host order: as it stands before an encode, big-endian before a decode.
uint32_t valueBefore(int direction, const unsigned char* body, int size, int offset)
{
    if (direction == 0)
        return host32(body, size, offset);
    if (offset < 0 || size < 4 || offset > size - 4)
        return 0;
    const unsigned char* p = body + offset;
    // Widened before shifting, as a first byte of 0x80 or more would not fit a signed int when
    // moved up 24 bits.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Whether the body's CDR type is traced; a failure to read the setting leaves the conversion
// untraced.
bool traceFor(int direction, unsigned int type, const unsigned char* body, int size, MessageContext& context)
{
    return context.traceWanted(valueBefore(direction, body, size, 8), type);
}

} // namespace

bool EvOldSchedulerGui()
{
    return oldSchedulerGui.load(std::memory_order_relaxed);
}

namespace {

bool convert(int direction, int type, void* bodyPtr, int size, bool dump, MessageContext& context, int depth)
{
    // The top byte is ignored: 0x02000009 is handled as 9, a data record.
    const unsigned int t = static_cast<unsigned int>(type) & 0xFFFFFFu;
    unsigned char* body = static_cast<unsigned char*>(bodyPtr);
    // With size 0 every later bounds check fails, so a null body is never read or written.
    if (body == nullptr || size < 0)
        size = 0;
    if (t == 0)
        return true;
    if (t == MsgHeader) {
        conv32(direction, body, size, 0);
        const uint32_t before = host32(body, size, 4);
        conv32(direction, body, size, 4);
        const uint32_t bodySize = direction == 0 ? before : host32(body, size, 4);
        return size >= 8 && bodySize != 0;
    }
    if (isBegin(t) || isEnd(t)) {
        // Both values must be read before the conversions below, because valueBefore expects the
        // bytes still in their incoming order.
        const bool trace = traceFor(direction, t, body, size, context);
        const uint32_t cdrType = valueBefore(direction, body, size, 8);
        conv64(direction, body, size, 0);
        conv32(direction, body, size, 8);
        conv32(direction, body, size, 12);
        if (isEnd(t)) {
            conv32(direction, body, size, 16);
            conv32(direction, body, size, 20);
        }
        if (trace)
            traceBeginEnd(isBegin(t), cdrType);
        return true;
    }
    if (isData(t)) {
        // The outermost record has depth 1, so 64 nested records pass and the 65th is refused,
        // which makes the whole message fail.
        if (depth > kMaxNesting) {
            encoderLog().DebugLvl(kTag, -1, "Record nested deeper than %d levels refused", kMaxNesting);
            return false;
        }
        return convertData(direction, t, body, size, dump, traceFor(direction, t, body, size, context), context,
                           depth);
    }
    switch (t) {
    // No integers to convert; the text is only cut off at byte 1024 when the body reaches that
    // far.
    case 2342:
        if (size > 1024)
            body[1024] = 0;
        return true;
    case MsgBackup:
        conv64(direction, body, size, 0);
        if (size > 1104)
            body[1104] = 0;
        return true;
    // Works in both directions, since valueBefore allows for the byte order. The body itself is
    // left unconverted.
    case 7754:
        if (valueBefore(direction, body, size, 0) == 1)
            oldSchedulerGui.store(true, std::memory_order_relaxed);
        return true;
    // The outcome depends on earlier traffic: until the flag is set, the body passes through
    // unchanged.
    case 5751:
        if (oldSchedulerGui.load(std::memory_order_relaxed)) {
            conv64(direction, body, size, 0);
            conv64(direction, body, size, 8);
        }
        return true;
    default:
        break;
    }
    if (isJobIdGroup(t)) {
        // Only the first 8 bytes are converted, yet the body must hold 16; a shorter one is
        // accepted as it stands.
        if (size >= 16)
            conv64(direction, body, size, 0);
        return true;
    }
    // A type without a row is accepted with its bytes untouched.
    if (const Layout* layout = findLayout(t))
        convertLayout(direction, *layout, body, size);
    return true;
}

} // namespace

bool netEncodeDecode(int direction, int type, void* body, int size, bool dump)
{
    // A fresh context per message, so a changed trace setting takes effect from the next message
    // on.
    MessageContext context;
    return convert(direction, type, body, size, dump, context, 1);
}

// Only reads the record, which must be in host order. It logs types and sizes but no values, so no
// element content reaches the log from here.
void decodeMsgCDRData(const void* recordPtr, int size)
{
    const unsigned char* record = static_cast<const unsigned char*>(recordPtr);
    if (record == nullptr || size < 0)
        size = 0;
    const char* tag = "::decodeMsgCDRData";
    EvDebug& log = encoderLog();
    const uint32_t cdrType = host32(record, size, 8);
    const uint32_t count = host32(record, size, 12);
    log.DebugLvl(tag, 0, "--------------------------------Begin---------------------------------");
    log.DebugLvl(tag, 0, "Type [%lu-%s] Elements [%lu]", static_cast<unsigned long>(cdrType),
                 getMessageName(static_cast<int>(cdrType)), static_cast<unsigned long>(count));
    long offset = MsgCDRDataHeaderSize;
    for (uint32_t i = 0; i < count && offset + MsgCDRElementHeaderSize <= static_cast<long>(size); ++i) {
        const uint32_t elemType = host32(record, size, static_cast<int>(offset));
        const uint32_t elemSize = host32(record, size, static_cast<int>(offset) + 4);
        // Stricter than the conversion's own limit: an element of 4104 bytes is listed, one of
        // 4105 ends the listing though the conversion would go on.
        if (elemSize >= 4105)
            break;
        log.DebugLvl(tag, 0, "===> Type [%d-%s] Size [%d]", static_cast<int>(elemType), getMessageName(static_cast<int>(elemType)),
                     static_cast<int>(elemSize));
        offset += MsgCDRElementHeaderSize + static_cast<long>(elemSize);
    }
    log.DebugLvl(tag, 0, "=================================End==================================");
}
