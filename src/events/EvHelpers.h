#pragma once
// Small helpers the event library shares with the product's other programs.
#include <ctime>
#include <map>
#include <string>

#include "threads/YwCriticalSection.h"

// Never returns null: the process is aborted when memory is exhausted.
void* myMalloc(unsigned long size);
void myFree(void* p);

// "%6lu:%02lu:%02lu" and "%02lu:%02lu:%02lu" of hours, minutes, seconds; 64 bytes hold any
// value (a negative duration prints huge numbers). A null buf writes nothing and gives null.
char* YwDuration(long long seconds, char* buf);
char* YwDurationConstantWidth(long long seconds, char* buf);

// ASCII-only case folding; bytes from 0x80 up stay and compare as unsigned.
void Upper(char* s);
int Strcasecmp(const char* a, const char* b);
int Strncasecmp(const char* a, const char* b, unsigned long n);

void Fork(const char* name);
int Clone(const char* name);
int CheckFork(int argc, const char** argv);
int CheckNoFork(int argc, const char** argv);

// Splits text in place at each (case-blind) occurrence of sep; the count of fields, an empty
// last field not counted.
int QuickParse(char* text, const char* sep, char** fields, int max);
// Splits text in place into blank-, tab- or comma-separated tokens; "..." quotes a token.
int Parse(char* text, char** fields, int max);
// One line from fd into buf (without its newline); 1, or 0 at end of file or on error.
int myReadALine(int fd, char* buf, int size);
char* trim(char* s);
char* ltrim(char* s);
int Instr(const char* sub, const char* text);
// "YYYY/MM/DD hh:mm:ss " in local time, within len bytes (21 hold it).
char* YwTime(time_t t, char* buf, unsigned long len);
// Creates the directories of a path; what follows its last slash is taken as a file name.
void myMkDir(const char* path);

// For the product's other programs; take the lock around every access.
extern std::map<std::string, int> gAccessTokenMap;
extern YwCriticalSection gAccessTokenMapLock;
