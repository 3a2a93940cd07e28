#pragma once
// Typed event arguments: a chain of value nodes in the order the caller added them. The field
// order is the received-parameter node's (evParam), so one rendering serves both.
#include <cstddef>
#include <cstdint>

#include "ywevparam.h"

struct ArgumentInfo {
    ArgumentInfo* next;
    ArgumentInfo* prev;
    char data[1024];
    int32_t type;
    uint64_t length; // 0: an empty node (a chain without arguments)

    ArgumentInfo();
    // A deep copy of the source chain; null gives an empty node.
    explicit ArgumentInfo(const ArgumentInfo* source);
    ArgumentInfo(const ArgumentInfo& source);
    ArgumentInfo& operator=(const ArgumentInfo& source);
    // Destroys every node behind this one and cuts the chain in front of it.
    ~ArgumentInfo();

    void InitObject();
    bool Clear();
    // Stores the value by its type code: 1/2 one byte, 3/4 two, 5/6 four, 7-10 eight, 11 a text
    // of at most 1,022 characters and its NUL, anything else four bytes.
    void SetData(const void* value, int type);
    bool AppendData(const void* value, int type);
    void AddArgument(const void* value, int type);
    // Takes over chain (set to null) behind the last node; an empty chain is destroyed.
    void MoveToEnd(ArgumentInfo*& chain);
    long NoOfArgs() const;
    void CopyArguments(const ArgumentInfo* source);

    ArgumentInfo* last();
};

static_assert(offsetof(ArgumentInfo, data) == offsetof(evParam, data), "shared node layout");
static_assert(offsetof(ArgumentInfo, type) == offsetof(evParam, type), "shared node layout");
static_assert(offsetof(ArgumentInfo, length) == offsetof(evParam, length), "shared node layout");

// Renders one argument for a log line into buffer (64 bytes are enough) and returns it; a text
// returns the node's own bytes.
const char* sArgInfo(const ArgumentInfo* argument, char* buffer);
