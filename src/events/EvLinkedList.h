#pragma once
// Plain operations on lists of records that begin with their own link pair. A list is held by
// a pointer to its first record, null when empty. Nothing here allocates; the two deleting
// operations release records with myFree, so those must come from the C allocator.
#include "ywevparam.h"

int EvLinkedListInsert(LL_HEADER** headRef, LL_HEADER* node);
int EvLinkedListAppend(LL_HEADER** headRef, LL_HEADER* node);
int EvLinkedListInsertAfter(LL_HEADER* at, LL_HEADER* node);
int EvLinkedListDelete(LL_HEADER** headRef, LL_HEADER* node);
int EvLinkedListDeleteAll(LL_HEADER** headRef);
long EvLinkedListHowMany(LL_HEADER* head);
long EvLinkedListIsValid(LL_HEADER* head, LL_HEADER* node);
long EvLinkedListIndexOf(LL_HEADER* head, LL_HEADER* node);
LL_HEADER* EvLinkedListAtIndex(LL_HEADER* head, long index);
