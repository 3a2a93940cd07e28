/*
 * Builds, copies and destroys chains of typed values, and renders one value for a log line. The
 * head node is itself the first argument: AddArgument fills it while its length is 0 and
 * afterwards hangs a new node behind the tail. Each node owns those behind it, so clearing or
 * destroying the head frees the rest. A length of 0 marks an empty chain, and counting, moving and
 * copying test it on the head alone.
 */
#include "events/EvArgumentInfo.h"

#include <cstdio>
#include <cstring>

namespace {

size_t storedBytes(const void* value, int type)
{
    switch (type) {
    case 1:
    case 2:
        return 1;
    case 3:
    case 4:
        return 2;
    case 7:
    case 8:
    case 9:
    case 10:
        return 8;
    case 11:
        // The NUL is counted, so an empty text has length 1 and is not taken for an empty node.
        return strnlen(static_cast<const char*>(value), 1022) + 1;
    default:
        return 4;
    }
}

template <typename T> T readValue(const ArgumentInfo* a)
{
    // Copying the bytes out gives a proper T without reading the char array through a pointer of
    // another type.
    T v{};
    memcpy(&v, a->data, sizeof v);
    return v;
}

} // namespace

ArgumentInfo::ArgumentInfo() { InitObject(); }

ArgumentInfo::ArgumentInfo(const ArgumentInfo* source)
{
    InitObject();
    if (source != nullptr)
        CopyArguments(source);
}

ArgumentInfo::ArgumentInfo(const ArgumentInfo& source) : ArgumentInfo(&source) {}

ArgumentInfo& ArgumentInfo::operator=(const ArgumentInfo& source)
{
    if (this != &source) {
        Clear();
        CopyArguments(&source);
    }
    return *this;
}

ArgumentInfo::~ArgumentInfo()
{
    Clear();
    if (prev != nullptr)
        prev->next = nullptr;
}

void ArgumentInfo::InitObject()
{
    next = nullptr;
    prev = nullptr;
    memset(data, 0, sizeof data);
    type = 0;
    length = 0;
}

bool ArgumentInfo::Clear()
{
    length = 0;
    type = 0;
    // Iteratively, so a long chain does not recurse through the destructors.
    ArgumentInfo* node = next;
    next = nullptr;
    while (node != nullptr) {
        // Both links are cut before the delete: the node's destructor then finds nothing behind it
        // to free and no predecessor to write to.
        ArgumentInfo* following = node->next;
        node->next = nullptr;
        node->prev = nullptr;
        delete node;
        node = following;
    }
    return true;
}

void ArgumentInfo::SetData(const void* value, int t)
{
    type = t;
    length = storedBytes(value, t);
    memcpy(data, value, length);
    // A text of 2,000 characters gets length 1023, and the copy ends in its 1,023rd character; the
    // NUL replaces that one at data[1022].
    if (t == 11)
        data[length - 1] = '\0';
}

ArgumentInfo* ArgumentInfo::last()
{
    ArgumentInfo* node = this;
    while (node->next != nullptr)
        node = node->next;
    return node;
}

bool ArgumentInfo::AppendData(const void* value, int t)
{
    ArgumentInfo* node = new ArgumentInfo();
    node->SetData(value, t);
    ArgumentInfo* tail = last();
    tail->next = node;
    node->prev = tail;
    return true;
}

void ArgumentInfo::AddArgument(const void* value, int t)
{
    if (value == nullptr)
        return;
    if (length == 0)
        SetData(value, t);
    else
        AppendData(value, t);
}

// The chain must come from new, because Clear later deletes its nodes, and must not be part of
// this one, or the links would form a loop.
void ArgumentInfo::MoveToEnd(ArgumentInfo*& chain)
{
    if (chain == nullptr)
        return;
    if (chain->length == 0) {
        delete chain;
        chain = nullptr;
        return;
    }
    ArgumentInfo* tail = last();
    tail->next = chain;
    chain->prev = tail;
    chain = nullptr;
}

long ArgumentInfo::NoOfArgs() const
{
    if (length == 0)
        return 0;
    long count = 0;
    for (const ArgumentInfo* node = this; node != nullptr; node = node->next)
        ++count;
    return count;
}

void ArgumentInfo::CopyArguments(const ArgumentInfo* source)
{
    // This runs before the source is read, so the source must not be this node or one behind it.
    Clear();
    if (source == nullptr || source->length == 0 || source->length > 1023)
        return;
    memcpy(data, source->data, source->length);
    length = source->length;
    type = source->type;
    ArgumentInfo* tail = this;
    for (const ArgumentInfo* node = source->next; node != nullptr; node = node->next) {
        ArgumentInfo* copy = new ArgumentInfo();
        // Later nodes are cut to the size of data, whereas an oversized first node leaves the
        // whole copy empty.
        size_t n = node->length <= sizeof copy->data ? node->length : sizeof copy->data;
        memcpy(copy->data, node->data, n);
        copy->length = n;
        copy->type = node->type;
        tail->next = copy;
        copy->prev = tail;
        tail = copy;
    }
}

const char* sArgInfo(const ArgumentInfo* a, char* buffer)
{
    switch (a->type) {
    case 1:
        snprintf(buffer, 64, "%c", a->data[0]);
        break;
    case 2:
        snprintf(buffer, 64, "0x%02x", static_cast<unsigned char>(a->data[0]));
        break;
    case 3:
        snprintf(buffer, 64, "%hd", readValue<int16_t>(a));
        break;
    case 4:
        snprintf(buffer, 64, "%hu", readValue<uint16_t>(a));
        break;
    case 5:
        snprintf(buffer, 64, "%d", readValue<int32_t>(a));
        break;
    case 6:
        snprintf(buffer, 64, "%u", readValue<uint32_t>(a));
        break;
    case 7:
        snprintf(buffer, 64, "%ld", readValue<long>(a));
        break;
    case 8:
        snprintf(buffer, 64, "%lu", readValue<unsigned long>(a));
        break;
    case 9:
    case 10:
        snprintf(buffer, 64, "%lld", readValue<long long>(a));
        break;
    case 11:
        // The buffer stays untouched here, and the result is valid only as long as the node keeps
        // its value.
        return a->data;
    case 12:
        snprintf(buffer, 64, "AwideString");
        break;
    case 13:
        snprintf(buffer, 64, "An XML string");
        break;
    default:
        snprintf(buffer, 64, "Unhandled type[%d]", a->type);
        break;
    }
    return buffer;
}
