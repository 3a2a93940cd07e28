#ifndef YWEVPARAM_H
#define YWEVPARAM_H
/* Event records as a receiving program sees them: the record, its typed parameters, and the
   rendering of one parameter into a catalog text. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The link pair every listed record begins with. */
typedef struct LL_HEADER {
    struct LL_HEADER* next;
    struct LL_HEADER* prev;
} LL_HEADER;

/* Parameter type codes: 1 character, 2 unsigned 8-bit, 3/4 signed/unsigned 16-bit, 5/6 32-bit,
   7/8 signed/unsigned long, 9/10 signed/unsigned 64-bit, 11 text. */
typedef struct evParam {
    LL_HEADER header;
    char data[1024];
    int32_t type;
    uint64_t length;
} evParam;

/* The event record: a 256-byte header in the sender's byte order, then the argument area
   (count, then per argument a size of value bytes + 8, a type code and the value bytes), which
   is little-endian. totalSize counts the valid bytes, at most 4,255. */
#define MSGEVENT_MAX_SIZE 4255
typedef struct MsgEvent {
    uint32_t time;
    uint32_t level;
    uint32_t arguments;
    uint32_t messageId;
    uint32_t totalSize;
    uint32_t type;
    int64_t jobId;
    char hostName[100];
    char appName[100];
    int32_t mediaId;
    int32_t driveId;
    int32_t libraryId;
    int32_t maClientId;
    uint32_t argumentCount;
    unsigned char argumentData[MSGEVENT_MAX_SIZE - 252];
} MsgEvent;

/* Appends one parameter per argument of the record to *list (records from malloc, the
   caller's to free); 1, or 0 when memory ran out. */
int GetEventMessageArguments(MsgEvent* msg, LL_HEADER** list);
/* out needs 1,025 bytes. */
void formatArgument(evParam* param, char* out, int hex);
void unformatArgument(evParam* param, const char* text);
/* Renders the parameter under a conversion ("%s", "%lu", ...) into out (1,025 bytes); 0 when an
   argument is null or the conversion does not suit the parameter. */
int getStringFromFormat(char* out, const char* format, evParam* param);
/* Replaces the reference ^n%<letters> in text (a buffer of size bytes) by the parameter. */
int formatMessageString(char* text, unsigned long size, evParam* param, int n);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(offsetof(MsgEvent, time) == 0, "record layout");
static_assert(offsetof(MsgEvent, level) == 4, "record layout");
static_assert(offsetof(MsgEvent, arguments) == 8, "record layout");
static_assert(offsetof(MsgEvent, messageId) == 12, "record layout");
static_assert(offsetof(MsgEvent, totalSize) == 16, "record layout");
static_assert(offsetof(MsgEvent, type) == 20, "record layout");
static_assert(offsetof(MsgEvent, jobId) == 24, "record layout");
static_assert(offsetof(MsgEvent, hostName) == 32, "record layout");
static_assert(offsetof(MsgEvent, appName) == 132, "record layout");
static_assert(offsetof(MsgEvent, mediaId) == 232, "record layout");
static_assert(offsetof(MsgEvent, driveId) == 236, "record layout");
static_assert(offsetof(MsgEvent, libraryId) == 240, "record layout");
static_assert(offsetof(MsgEvent, maClientId) == 244, "record layout");
static_assert(offsetof(MsgEvent, argumentCount) == 248, "record layout");
static_assert(offsetof(MsgEvent, argumentData) == 252, "record layout");
#endif

#endif
