#pragma once
// The message catalogs: constant tables of every message's English text, symbolic key and
// argument count, and the look-ups that turn a message id and a locale into a text.
//
// A message id names a catalog and a message number, in the classic form (catalog in bits
// 24-31) or, with bit 17 set, the extended form (catalog in bits 18-33). Number 0 and id 0
// name no message. Locale 0 is English; 1 to 15 are looked up in the language pack.
#include <cstdarg>
#include <cstdint>
#include <string>

#include "core/FXUTF.h" // ConvertUnicodeToUtf8 and ConvertUtf8ToUnicode, exported with the catalogs
#include "events/EvLocText.h"

struct Gs_locale_msg_s {
    uint64_t number;
    const char* text;
};

struct LocaleArgs_s {
    uint64_t id;
    uint8_t argCount;
};

struct LocaleStruct_s {
    const Gs_locale_msg_s* msgList;
    const Gs_locale_msg_s* englishMsgList;
    uint64_t count;
    uint64_t firstId;
    uint64_t lastId;
    const Gs_locale_msg_s* keyList;
};

struct SsId_Msg_s {
    const char* tag;
    const char* name;
};

// One argument reference of a text: its type (11 text, 8 unsigned 64-bit, 5 signed and 6
// unsigned 32-bit, 1 character, 7 and 9 signed, 10 unsigned 64-bit, -1 unknown), the whole
// token ("^1%s") and the conversion ("%s").
struct tArgInfo {
    int type;
    char token[32];
    char format[32];
};

const unsigned int kCatalogSlots = 154;
extern const LocaleStruct_s LocaleStructList[154];
extern const LocaleArgs_s* const LocaleArgsList[154];
extern const SsId_Msg_s SsId_MsgList[155];

const char* EvGetTextRaw(unsigned long id, int localeId);
const char* EvGetTextRawNULL(unsigned long id, unsigned long localeId);
const char* EvGetTextRawHelper(unsigned long id, unsigned long localeId, bool nullIfUntranslated);
// The argument count; -1 no catalog or no argument table (0 for id 0), -2 number beyond the
// table, -3 the table's entry is another message's.
int EvGetTextArgCount(unsigned long id);
// The text with its arguments substituted, cut to len - 1 characters; returns buf.
char* EvGetLocTextVAArgs(unsigned long id, char* buf, unsigned long len, unsigned long localeId, va_list args);
char* EvGetLocText(unsigned long id, char* buf, unsigned long len, unsigned long localeId, ...);
int buildArgumentInfoFromFormat(const char* text, int n, tArgInfo& info);
int getArgCount(const std::string& text);
const char* GetSSIDName(unsigned long id);
const Gs_locale_msg_s* GetLocaleRecord(unsigned long id, const Gs_locale_msg_s* list);
