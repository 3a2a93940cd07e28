/*
 * Checks the linked list functions for appending, inserting, looking up, counting and deleting, on
 * filled and on empty lists. Nodes come from malloc and are handed to a list; the tests leave
 * their release to the list's delete functions and free just the one node that never joined a
 * list.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "events/EvLinkedList.h"

namespace {

// The header must stay the first member, because valueOf casts a header pointer back to the whole
// record.
struct Record {
    LL_HEADER header;
    int value;
};

LL_HEADER* make(int value)
{
    Record* r = static_cast<Record*>(malloc(sizeof(Record)));
    // The links start as neither null nor a real node, so a later check for null or for a
    // neighbour proves that the list function wrote them.
    r->header.next = reinterpret_cast<LL_HEADER*>(0x1);
    r->header.prev = reinterpret_cast<LL_HEADER*>(0x1);
    r->value = value;
    return &r->header;
}

int valueOf(LL_HEADER* h) { return reinterpret_cast<Record*>(h)->value; }

TEST(LinkedList, AppendCountsAndIndexes)
{
    LL_HEADER* head = nullptr;
    LL_HEADER* n[3];
    for (int i = 0; i < 3; ++i) {
        n[i] = make(i);
        EXPECT_EQ(EvLinkedListAppend(&head, n[i]), 1);
    }
    EXPECT_EQ(EvLinkedListHowMany(head), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(EvLinkedListIndexOf(head, n[i]), i);
        EXPECT_EQ(EvLinkedListAtIndex(head, i), n[i]);
        EXPECT_EQ(EvLinkedListIsValid(head, n[i]), 1);
    }
    // Three nodes have indexes 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(EvLinkedListAtIndex(head, 3), nullptr);
    EXPECT_EQ(n[0]->prev, nullptr);
    EXPECT_EQ(n[1]->prev, n[0]);
    EXPECT_EQ(n[2]->next, nullptr);
    EXPECT_EQ(EvLinkedListIsValid(head, head), 1);
    EXPECT_EQ(EvLinkedListIndexOf(nullptr, n[0]), -1);
    EXPECT_EQ(EvLinkedListIsValid(nullptr, n[0]), 0);
    EXPECT_EQ(EvLinkedListHowMany(nullptr), 0);
    EXPECT_EQ(EvLinkedListAtIndex(nullptr, 0), nullptr);
    EXPECT_EQ(EvLinkedListDeleteAll(&head), 1);
    EXPECT_EQ(head, nullptr);
}

TEST(LinkedList, InsertAndInsertAfter)
{
    LL_HEADER* head = nullptr;
    LL_HEADER* b = make(2);
    EXPECT_EQ(EvLinkedListInsert(&head, b), 1);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(b->prev, nullptr);
    LL_HEADER* a = make(1);
    EvLinkedListInsert(&head, a);
    EXPECT_EQ(head, a);
    EXPECT_EQ(b->prev, a);
    LL_HEADER* mid = make(15);
    EXPECT_EQ(EvLinkedListInsertAfter(a, mid), 1);
    LL_HEADER* last = make(3);
    EvLinkedListInsertAfter(b, last);
    // Inserting 2 and then 1 at the front gives 1, 2. Then 15 goes behind 1, in the middle, and 3
    // behind 2, at the tail.
    int expected[] = {1, 15, 2, 3};
    LL_HEADER* p = head;
    for (int v : expected) {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(valueOf(p), v);
        // Checks the backward link of each pair as well, which a walk along next alone would not
        // notice.
        if (p->next != nullptr) {
            EXPECT_EQ(p->next->prev, p);
        }
        p = p->next;
    }
    EXPECT_EQ(p, nullptr);
    EvLinkedListDeleteAll(&head);
}

TEST(LinkedList, Delete)
{
    LL_HEADER* head = nullptr;
    LL_HEADER* n[3];
    for (int i = 0; i < 3; ++i) {
        n[i] = make(i);
        EvLinkedListAppend(&head, n[i]);
    }
    // Deleting the first record moves the head.
    EXPECT_EQ(EvLinkedListDelete(&head, n[0]), 1);
    EXPECT_EQ(head, n[1]);
    EXPECT_EQ(n[1]->prev, nullptr);

    // A record of no list: nothing released, nothing changed.
    LL_HEADER* stranger = make(9);
    // This is still the marker set by make; it is compared but not followed.
    LL_HEADER* strangerNext = stranger->next;
    EXPECT_EQ(EvLinkedListDelete(&head, stranger), 0);
    EXPECT_EQ(stranger->next, strangerNext);
    EXPECT_EQ(EvLinkedListHowMany(head), 2);
    free(stranger);

    // Removes the tail first and then the sole remaining node, which must leave the head null.
    EXPECT_EQ(EvLinkedListDelete(&head, n[2]), 1);
    EXPECT_EQ(n[1]->next, nullptr);
    EXPECT_EQ(EvLinkedListDelete(&head, n[1]), 1);
    EXPECT_EQ(head, nullptr);
    LL_HEADER* empty = nullptr;
    EXPECT_EQ(EvLinkedListDelete(&empty, n[0]), 0);
    EXPECT_EQ(EvLinkedListDeleteAll(&empty), 1);
    EXPECT_EQ(empty, nullptr);
}

TEST(LinkedList, DeleteInTheMiddleJoinsNeighbours)
{
    LL_HEADER* head = nullptr;
    LL_HEADER* n[3];
    for (int i = 0; i < 3; ++i) {
        n[i] = make(i);
        EvLinkedListAppend(&head, n[i]);
    }
    EXPECT_EQ(EvLinkedListDelete(&head, n[1]), 1);
    EXPECT_EQ(n[0]->next, n[2]);
    EXPECT_EQ(n[2]->prev, n[0]);
    EvLinkedListDeleteAll(&head);
}

} // namespace
