#pragma once
/* The system's mount table as a list of records, for C callers. */
#ifdef __cplusplus
extern "C" {
#endif

/* One mount entry: a zero-filled block of 2576 bytes from calloc; the caller frees each
   record with free, following next. */
typedef struct YwMntEntry {
    struct YwMntEntry* next;
    char fsname[1024]; /* the mounted source */
    char dir[1024];    /* the mount point, trailing '/' removed ("/" stays "/") */
    char opts[256];
    char type[256];
    int cluster;       /* 1 for a cluster or shared file system */
    int reserved;
} YwMntEntry;

/* The table's entries, the last line first; null when the table is missing, empty or
   unreadable. A failure's text goes into the buffer (when given with a size above 0, whose
   last byte is then always NUL). clusterTypes, when given, replaces the built-in list of
   cluster types (matched without regard to case). *status, when given, is set to 0. */
YwMntEntry* ywReadMntTabNew(char* errorText, unsigned long size, const char* clusterTypes, int* status);
YwMntEntry* ywReadMntTab(char* errorText, unsigned long size);
/* The record whose mount point serves the path (the longest that does), or null. */
YwMntEntry* ywMntTabFind(YwMntEntry* list, const char* path);

#ifdef __cplusplus
}
#endif
