// Decoder of tunnel-daemon commands: one pass collects the elements, a second fills the record
// of the command found from the shared layout table.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "firewall/YwEbmlInternal.h"
#include "firewall/YwFwCommandLayout.h"
#include "yw_ebml.h"
#include "ywfw.h"

using namespace ywfw_layout;

namespace {

// Elements kept per message; further ones are skipped without an error. The command number and the
// opaque bytes are read before this limit is tested, so they are found even after 32 other
// elements.
const int kMaxCollected = 32;
// No list the daemon sends comes near this; a count asking for more is refused.
const int64_t kMaxListBytes = 16 * 1024 * 1024;
const char kTag[] = "ywfw_decode_cmd_ebml";

// One element noted by the first pass. data points into the caller's message and nothing is
// copied, so the message must outlive the decoder and also the record, whose text and data
// pointers come from here.
struct Element {
    uint32_t tag;
    // Set for tags typed as integers only; for the others it stays 0.
    uint64_t value;
    const uint8_t* data;
    uint32_t len;
};

struct Decoder {
    YwFwCommand* cmd;
    void* buf;
    // In and out: the capacity of buf on entry, the bytes needed when a list does not fit.
    int* bufSize;
    Element collected[kMaxCollected];
    int count = 0;
    char reason[256];

    // Formats the reason, logs the failure and marks the record as failed.
    void fail(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        vsnprintf(reason, sizeof reason, format, args);
        va_end(args);
        failWithReason();
    }
    void failWithReason()
    {
        // While the command number is still 0 the message failed before its command tag was read,
        // hence the word "next".
        ywfw_log_msg(0, 0, 1, kTag, "Failed to decode %s command: %s", cmd->cmd == 0 ? "next" : ywfw_cmd2str(cmd->cmd),
                     reason);
        // Cleared only after the log line has used it. A zero command number is how the caller
        // learns that decoding failed.
        cmd->cmd = 0;
    }

    // The first match wins when a tag is repeated, unlike the command tag, where collect() lets
    // the last one win.
    const Element* find(uint32_t tag) const
    {
        for (int i = 0; i < count; ++i)
            if (collected[i].tag == tag)
                return &collected[i];
        return nullptr;
    }

    // The next element of a range (p advanced past it); a failure is reported and gives false.
    bool next(const uint8_t*& p, const uint8_t* end, uint32_t& tag, const uint8_t*& data, uint32_t& len)
    {
        // On failure readHeader has already put its text in reason, so the variant without
        // formatting is called. On success p stands at the payload, and the step over len relies
        // on readHeader's check of the range.
        if (ywfw_ebml::readHeader(p, end, tag, len, reason, sizeof reason) != 0) {
            failWithReason();
            return false;
        }
        data = p;
        p += len;
        return true;
    }
    bool collect(const uint8_t* p, const uint8_t* end);
    // false when decoding stops (failure or a buffer too small).
    bool fill(const Field& f);
    bool fillText(const Field& f);
    bool fillIntList(const Field& f);
    bool fillCaList(const Field& f);
    template <typename Take>
    bool fillList(const Field& f, uint32_t itemTag, size_t itemSize, const char* refusal, bool pointEarly, Take take);
};

bool Decoder::collect(const uint8_t* p, const uint8_t* end)
{
    while (p < end) {
        uint32_t tag = 0, len = 0;
        const uint8_t* data = nullptr;
        if (!next(p, end, tag, data, len))
            return false;
        if (tag == YWFW_EBML_CMD) {
            uint64_t v = 0;
            if (!ywfw_ebml::readInteger(data, len, v)) {
                fail(yw_ebml_err_invalid_num_tag_length, static_cast<int>(len));
                return false;
            }
            cmd->cmd = static_cast<uint32_t>(v);
        } else if (tag == YWFW_EBML_T121) {
            // Any other length is ignored, which leaves the zeros the entry point stored.
            if (len == 8)
                memcpy(cmd->opaque, data, 8);
        } else if (tag == 0 || tag > YWFW_EBML_MAX_TAG || count >= kMaxCollected) {
            continue;
        } else {
            Element& e = collected[count++];
            e.tag = tag;
            e.value = 0;
            e.data = data;
            e.len = len;
            switch (ywfw_ebml_tag_types[tag]) {
            case YWFW_TAG_INTEGER:
                if (!ywfw_ebml::readInteger(data, len, e.value)) {
                    fail(yw_ebml_err_invalid_num_tag_length, static_cast<int>(len));
                    return false;
                }
                break;
            case YWFW_TAG_TEXT:
                // The final NUL is what lets the second pass run strlen on the payload without
                // leaving the element. An empty payload has no room for it and is refused too.
                if (len < 1 || data[len - 1] != '\0') {
                    fail("%s", yw_ebml_err_str_tag_no_nul);
                    return false;
                }
                break;
            // Binary elements and containers are kept unchecked here; their lengths are judged in
            // fill() and fillList().
            default:
                break;
            }
        }
    }
    return true;
}

bool Decoder::fillText(const Field& f)
{
    const char*& text = member<const char*>(cmd, f.off);
    // The default goes in first, so an absent element leaves either null or an empty text, as the
    // field's flags say.
    text = (f.flags & NULL_ABSENT) ? nullptr : "";
    const Element* e = find(f.tag);
    if (e == nullptr)
        return true;
    // The record points into the message; the text is not copied.
    text = reinterpret_cast<const char*>(e->data);
    // A limit of 0 means no length check, whether it comes from the flag or from textLimit.
    uint32_t limit = (f.flags & NO_LIMIT) ? 0 : textLimit(f.tag);
    if (limit != 0 && strlen(text) > limit) {
        fail("%s is too long: \"%s\"", tagName(f.tag), text);
        return false;
    }
    return true;
}

// Refuses counts that the list element cannot hold (no item is shorter than two bytes) or whose
// need passes the ceiling; the need is computed in 64 bits.
bool countPlausible(int32_t count, uint32_t listLen, int64_t itemSize, int64_t& need)
{
    // Widened before multiplying: a count near 2^31 times an item size would overflow 32 bits.
    need = static_cast<int64_t>(count) * itemSize;
    // With a list of 16 bytes a count of 8 passes and 9 is refused. The ceiling also guarantees
    // that need fits the int it is later stored in.
    return static_cast<int64_t>(count) <= static_cast<int64_t>(listLen) / 2 && need <= kMaxListBytes;
}

// Fills a list member: checks the count, asks for a bigger buffer when needed, then hands each
// element of `itemTag` to `take` (which stores item n and returns false on a failure) until the
// list ends or `count` items are stored; announced items that are missing are cleared.
template <typename Take>
bool Decoder::fillList(const Field& f, uint32_t itemTag, size_t itemSize, const char* refusal, bool pointEarly,
                       Take take)
{
    // The count is read from the record, not from the list, so the layout must place the count's
    // own field before the list field.
    int32_t count = member<int32_t>(cmd, f.off);
    const Element* e = find(f.tag);
    if (count <= 0 || e == nullptr || e->len == 0)
        return true;
    int64_t need = 0;
    if (!countPlausible(count, e->len, static_cast<int64_t>(itemSize), need)) {
        // refusal serves as the format string and must hold exactly one %d, for the count.
        fail(refusal, count);
        return false;
    }
    if (pointEarly)
        member<void*>(cmd, f.off2) = buf;
    // Not a failure: fail() is not called and the command number stays set. The caller can tell
    // this case by the raised size and decode again with a larger buffer.
    if (need > *bufSize) {
        *bufSize = static_cast<int>(need);
        return false;
    }
    member<void*>(cmd, f.off2) = buf;
    int32_t stored = 0;
    const uint8_t* p = e->data;
    const uint8_t* end = e->data + e->len;
    // Items beyond the announced count are not even parsed.
    while (p < end && stored < count) {
        uint32_t tag = 0, len = 0;
        const uint8_t* data = nullptr;
        if (!next(p, end, tag, data, len))
            return false;
        // Foreign elements inside the list are skipped and do not use up a slot.
        if (tag != itemTag)
            continue;
        if (!take(data, len, static_cast<char*>(buf) + itemSize * static_cast<size_t>(stored)))
            return false;
        ++stored;
    }
    // Clears the slots no item reached, so the caller can read all count entries. With a count of
    // 5 and 3 items of 4 bytes, 8 bytes are cleared from offset 12.
    memset(static_cast<char*>(buf) + itemSize * static_cast<size_t>(stored), 0,
           itemSize * static_cast<size_t>(count - stored));
    return true;
}

bool Decoder::fillIntList(const Field& f)
{
    // The list pointer is set before the size test, as callers have always seen it.
    return fillList(f, YWFW_EBML_LIST_ITEM, 4, "Invalid list count %d received", true,
                    [this](const uint8_t* data, uint32_t len, char* slot) {
                        uint64_t v = 0;
                        if (!ywfw_ebml::readInteger(data, len, v)) {
                            fail(yw_ebml_err_invalid_num_tag_length, static_cast<int>(len));
                            return false;
                        }
                        // Keeping the low 32 bits restores negative items: the encoder sends -1 as
                        // eight 0xFF bytes, and the low four are -1 again.
                        int32_t item = static_cast<int32_t>(static_cast<uint32_t>(v));
                        memcpy(slot, &item, 4);
                        return true;
                    });
}

bool Decoder::fillCaList(const Field& f)
{
    return fillList(f, YWFW_EBML_CA, sizeof(YwFwCaDesc), "Invalid CA count %d received", false,
                    [this](const uint8_t* data, uint32_t len, char* slot) {
                        // Built on the stack and copied only after a successful parse. Zeroing it
                        // first gives missing children the value 0 and supplies the NUL that
                        // strncpy may not write.
                        YwFwCaDesc desc;
                        memset(&desc, 0, sizeof desc);
                        const char* guid = "";
                        YwEbmlCtx ctx;
                        yw_ebml_init(&ctx, data, len);
                        // The arguments run in triples of tag, type and target, and the single 0
                        // ends them.
                        if (yw_ebml_parse(&ctx, YWFW_EBML_CA_KIND, YW_EBML_INT32, &desc.kind, YWFW_EBML_CA_NUM,
                                          YW_EBML_INT32, &desc.num, YWFW_EBML_CA_GUID, YW_EBML_STRING, &guid, 0) != 0) {
                            fail("%s", ctx.msg);
                            return false;
                        }
                        // A GUID that is too long is cut here, whereas the CAGUID field below
                        // refuses one over its limit.
                        strncpy(desc.guid, guid, sizeof desc.guid - 1);
                        memcpy(slot, &desc, sizeof desc);
                        return true;
                    });
}

bool Decoder::fill(const Field& f)
{
    const Element* e = nullptr;
    switch (f.kind) {
    case U32:
    case I32:
    case I64:
    case U64:
    case I8: {
        e = find(f.tag);
        // The default for an absent number is widened with its sign, so a negative one is right in
        // the 64-bit members as well as in the narrower ones.
        uint64_t v = e != nullptr ? e->value : static_cast<uint64_t>(static_cast<int64_t>(f.absent));
        // Only the width matters when storing, since truncation keeps the same low bits for signed
        // and unsigned members.
        if (f.kind == I8)
            member<uint8_t>(cmd, f.off) = static_cast<uint8_t>(v);
        else if (f.kind == I64 || f.kind == U64)
            member<uint64_t>(cmd, f.off) = v;
        else
            member<uint32_t>(cmd, f.off) = static_cast<uint32_t>(v);
        return true;
    }
    case TEXT:
        return fillText(f);
    case BYTES16:
        e = find(f.tag);
        // These 16 bytes are mandatory: a missing element and a wrong length both fail the whole
        // command.
        if (e == nullptr || e->len != 16) {
            fail("%s", f.tag == YWFW_EBML_CHALLENGE ? "Invalid challenge data" : "Invalid response data");
            return false;
        }
        memcpy(&member<uint8_t>(cmd, f.off), e->data, 16);
        return true;
    case BYTES8:
        e = find(f.tag);
        // Here a missing element or a wrong length simply gives zeros.
        if (e != nullptr && e->len == 8)
            memcpy(&member<uint8_t>(cmd, f.off), e->data, 8);
        else
            memset(&member<uint8_t>(cmd, f.off), 0, 8);
        return true;
    case DATA: {
        e = find(f.tag);
        int32_t& len = member<int32_t>(cmd, f.off);
        const uint8_t*& data = member<const uint8_t*>(cmd, f.off2);
        // An element with an empty payload counts as not present. Required data then fails,
        // DATA_UNCHANGED leaves length and pointer as the caller had them, and otherwise the
        // length becomes 0.
        bool present = e != nullptr && e->len > 0;
        if (f.flags & DATA_REQUIRED) {
            if (!present) {
                fail("Invalid tunneled data size %d received", e != nullptr ? static_cast<int>(e->len) : 0);
                return false;
            }
        } else if ((f.flags & DATA_UNCHANGED) && !present) {
            return true;
        }
        len = e != nullptr ? static_cast<int32_t>(e->len) : 0;
        data = e != nullptr ? e->data : nullptr;
        return true;
    }
    case INTLIST:
        return fillIntList(f);
    case CALIST:
        return fillCaList(f);
    case CAGUID: {
        // The GUID is copied into the record's own array, so unlike a TEXT member it does not
        // depend on the message staying alive.
        char* guid = &member<char>(cmd, f.off);
        guid[0] = '\0';
        e = find(f.tag);
        if (e == nullptr)
            return true;
        const char* text = reinterpret_cast<const char*>(e->data);
        if (strlen(text) > textLimit(f.tag)) {
            fail("%s is too long: \"%s\"", tagName(f.tag), text);
            return false;
        }
        strncpy(guid, text, sizeof(YwFwCaDesc::guid) - 1);
        guid[sizeof(YwFwCaDesc::guid) - 1] = '\0';
        return true;
    }
    }
    return true;
}

} // namespace

// Results are told through the record. A command number of 0 means failure; a number with a raised
// *buf_size means a list did not fit and the remaining fields were not filled. An unknown command
// keeps its number and its opaque bytes, but no other field is touched.
extern "C" void ywfw_decode_cmd_ebml(const void* data, long size, YwFwCommand* cmd, void* buf, int* buf_size)
{
    if (cmd == nullptr)
        return;
    int noCapacity = 0;
    Decoder d;
    d.cmd = cmd;
    d.buf = buf;
    // Without a size pointer the capacity counts as 0, so any list that needs space stops the
    // decoding.
    d.bufSize = buf_size != nullptr ? buf_size : &noCapacity;
    d.reason[0] = '\0';
    // Both must be cleared before collect(): the test for a missing command relies on the 0, and
    // the opaque bytes are written only if a fitting element arrives.
    cmd->cmd = 0;
    memset(cmd->opaque, 0, sizeof cmd->opaque);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // A null message or a negative size becomes an empty range, which ends in the missing command
    // report below.
    if (p == nullptr || size < 0)
        size = 0;
    if (!d.collect(p, p + size))
        return;
    if (cmd->cmd == 0) {
        d.fail("Can't find command value tag in the message buffer");
        return;
    }
    const Layout* layout = find(cmd->cmd);
    if (layout == nullptr) {
        ywfw_log_msg(0, 0, 1, kTag, "Unknown command 0x%02x received.", cmd->cmd);
        return;
    }
    // Fields are filled in layout order and the first one that stops ends the loop, leaving later
    // members as they were.
    for (int i = 0; i < layout->count; ++i) {
        if (!d.fill(layout->fields[i]))
            return;
    }
}
