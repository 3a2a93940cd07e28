/*
 * Links, unlinks, counts and finds records through their link pairs alone, without looking at the
 * data behind them. Operations that may change the first record take the address of the caller's
 * head pointer and update it. No lock is taken, so callers sharing a list must guard it
 * themselves.
 */
#include "events/EvLinkedList.h"

#include "events/EvHelpers.h"

int EvLinkedListInsert(LL_HEADER** headRef, LL_HEADER* node)
{
    if (headRef == nullptr || node == nullptr)
        return 0;
    node->prev = nullptr;
    node->next = *headRef;
    if (*headRef != nullptr)
        (*headRef)->prev = node;
    *headRef = node;
    return 1;
}

int EvLinkedListAppend(LL_HEADER** headRef, LL_HEADER* node)
{
    if (headRef == nullptr || node == nullptr)
        return 0;
    node->next = nullptr;
    if (*headRef == nullptr) {
        node->prev = nullptr;
        *headRef = node;
        return 1;
    }
    // No tail pointer is kept, so each append walks the whole list.
    LL_HEADER* last = *headRef;
    while (last->next != nullptr)
        last = last->next;
    last->next = node;
    node->prev = last;
    return 1;
}

int EvLinkedListInsertAfter(LL_HEADER* at, LL_HEADER* node)
{
    if (at == nullptr || node == nullptr)
        return 0;
    node->prev = at;
    // The node takes over the old successor before at->next is overwritten below.
    node->next = at->next;
    if (at->next != nullptr)
        at->next->prev = node;
    at->next = node;
    return 1;
}

int EvLinkedListDelete(LL_HEADER** headRef, LL_HEADER* node)
{
    // A node that is not in this list is refused before its links are read, so it is neither
    // unlinked nor freed; the price is a walk through the list.
    if (headRef == nullptr || node == nullptr || EvLinkedListIsValid(*headRef, node) == 0)
        return 0;
    if (node->prev != nullptr)
        node->prev->next = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    if (*headRef == node) {
        *headRef = node->next;
        if (*headRef != nullptr)
            (*headRef)->prev = nullptr;
    }
    myFree(node);
    return 1;
}

int EvLinkedListDeleteAll(LL_HEADER** headRef)
{
    if (headRef == nullptr)
        return 0;
    LL_HEADER* node = *headRef;
    while (node != nullptr) {
        // Read before the node is freed, as its links are gone afterwards.
        LL_HEADER* next = node->next;
        myFree(node);
        node = next;
    }
    *headRef = nullptr;
    return 1;
}

long EvLinkedListHowMany(LL_HEADER* head)
{
    long n = 0;
    for (; head != nullptr; head = head->next)
        ++n;
    return n;
}

long EvLinkedListIsValid(LL_HEADER* head, LL_HEADER* node) { return EvLinkedListIndexOf(head, node) >= 0 ? 1 : 0; }

long EvLinkedListIndexOf(LL_HEADER* head, LL_HEADER* node)
{
    long index = 0;
    for (; head != nullptr; head = head->next, ++index) {
        if (head == node)
            return index;
    }
    return -1;
}

LL_HEADER* EvLinkedListAtIndex(LL_HEADER* head, long index)
{
    // An index past the end gives null; a negative one takes no step and gives the first record.
    for (long i = 0; head != nullptr && i < index; ++i)
        head = head->next;
    return head;
}
