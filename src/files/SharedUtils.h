#pragma once
// Small helpers shared by the product's programs: application-type classes, byte order of
// the wire and file formats, text and path helpers, companion file names, assertions,
// 128-bit products and the user and group queries this platform does not support.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "core/CZeError.h"

// Application types.
bool isFileSystemAppType(unsigned long long type);
bool isUnixFileSystemAppType(unsigned long long type);
bool isWindowsFileSystemAppType(unsigned long long type);
bool isUnixFileSystemLikeAppType(unsigned long long type);
bool isFileSystemLikeAppType(unsigned long long type);
bool isIndexingSupported(unsigned long long type);
bool isDLOAppType(unsigned long long type);
bool IsFolderBehaviourLikeFS(unsigned long long type);

// Byte order: the wire and file formats are big-endian; these convert to and from the host.
// The host's order is settled at run time: true when the first byte in memory of 1 is 1.
bool hostIsLittleEndian();
uint32_t ywntohl(uint32_t value);
uint32_t ywhtonl(uint32_t value);
uint64_t ywhtonll(uint64_t value);
uint64_t ywntohll(uint64_t value);

// Texts and paths.
void trim_both(std::string& text);
void path_append(std::string& path, const std::string& name);
char* ywstrrstr(const char* text, const char* pattern);
std::string FindPermissibleAncestor(const std::string& path, int minimumLength, char separator);
time_t setStatsDBModifiedTime(time_t time);

// Companion names of a file; `out` must have room for the result.
char* YW_RSRC_NAME(const char* path, char* out);
char* YW_DFMF_NAME(const char* path, char* out);

// Low 64 bits of the 128-bit product; the high 64 bits go to `high`.
uint64_t Multiply64By64(uint64_t a, uint64_t b, uint64_t& high);

// Assertions are logged, never fatal.
int ywassert(const char* expression, const char* file, const char* function, int line);
int ywassert(bool condition, const char* expression, const char* file, const char* function, int line);

// User and group queries: not supported here (Win32 error 50); outputs are left alone.
CZeError GetAllLocalUserProfiles(std::vector<std::string>& profiles, bool flag);
CZeError GetAllLocalUserProfiles_Fatal(std::vector<std::string>& profiles, bool flag);
CZeError GetGroupMembers(const std::string& group, std::vector<std::string>& users, std::vector<std::string>& groups);
CZeError GetAllLocalUserGroups(std::vector<std::string>& groups);
CZeError GetCurrentLoggedInUser(std::string& name, bool& flag);
CZeError GetAllUndeletedLocalUsersInGroup(const std::string& group, std::vector<std::string>& users);
int GetLoggedInUserDetails(std::vector<std::string>& users);
CZeError GetLoggedInUserProfiles(std::vector<std::string>& profiles);

// Nothing to fetch here: success.
CZeError FetchProxyConfigurationForCurrentUser();

// Sets the process's instance focus; the registry installs the real one at load (files lie
// below the registry). Without it a focus is not set.
typedef void (*FocusSetter_f)(const char* focus);
void setFocusSetter(FocusSetter_f setter);

// For C callers: sets the focus when given, then fetches; 1 on success, else 0 with the
// error's text (cut to size - 1 characters) in the buffer.
extern "C" int FetchProxyConfigurationForCurrentUser_C(char* errorText, int size, const char* focus);
