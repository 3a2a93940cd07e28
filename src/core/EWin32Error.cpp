/*
 * Renders Win32 error codes as text from one static table that holds each entry in narrow and wide
 * form. AsString and AsWstring walk the table from the top, stop at the first row with the wanted
 * code and add the symbolic name and number to its message. A code without a row still gives a
 * text containing its number, so callers get something printable for every value. The table is
 * constant, so lookups share no changing state.
 */
#include "core/EWin32Error.h"

#include "core/FXString.h"

namespace {

// One table entry. The pointers refer to string literals, which live as long as the program, so
// nothing is allocated or freed for them.
struct _DISPLAY_WIN32_ERROR_INFO_TABLE {
    // 0 is a real code here (ERROR_SUCCESS), so it cannot serve as the end mark.
    uint32_t code;
    // The symbolic name, shown in parentheses after the message.
    const char* name;
    const wchar_t* wname;
    // Null only in the end row; both lookups stop on it. A new row therefore needs a message, or
    // the rows below it would become unreachable.
    const char* message;
    // The wide form of the same message; it plays no part in ending the search.
    const wchar_t* wmessage;
};

// Writes each name and message once and derives the wide copies, so the two forms cannot drift
// apart. Row 5 becomes {5, "ERROR_ACCESS_DENIED", L"ERROR_ACCESS_DENIED", ...}. The name is only
// used with # and so is not macro-expanded, even if a header defines it as a number. The empty L""
// in front makes the whole message wide, including one written as several adjacent literals, as
// for code 582.
#define ZE_WIN32_ROW(code, name, message) {code, #name, L## #name, message, L"" message}

// The published symbolic names and English texts. The socket codes (10004 and up) are not here.
const _DISPLAY_WIN32_ERROR_INFO_TABLE s_dtWin32Error[] = {
    ZE_WIN32_ROW(0, ERROR_SUCCESS, "The operation completed successfully."),
    ZE_WIN32_ROW(1, ERROR_INVALID_FUNCTION, "Incorrect function."),
    ZE_WIN32_ROW(2, ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."),
    ZE_WIN32_ROW(3, ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."),
    ZE_WIN32_ROW(5, ERROR_ACCESS_DENIED, "Access is denied."),
    ZE_WIN32_ROW(6, ERROR_INVALID_HANDLE, "The handle is invalid."),
    ZE_WIN32_ROW(8, ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."),
    ZE_WIN32_ROW(13, ERROR_INVALID_DATA, "The data is invalid."),
    ZE_WIN32_ROW(14, ERROR_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."),
    ZE_WIN32_ROW(18, ERROR_NO_MORE_FILES, "There are no more files."),
    ZE_WIN32_ROW(19, ERROR_WRITE_PROTECT, "The media is write protected."),
    ZE_WIN32_ROW(21, ERROR_NOT_READY, "The device is not ready."),
    ZE_WIN32_ROW(26, ERROR_NOT_DOS_DISK, "The specified disk or diskette cannot be accessed."),
    ZE_WIN32_ROW(30, ERROR_READ_FAULT, "The system cannot read from the specified device."),
    ZE_WIN32_ROW(31, ERROR_GEN_FAILURE, "A device attached to the system is not functioning."),
    ZE_WIN32_ROW(50, ERROR_NOT_SUPPORTED, "The request is not supported."),
    ZE_WIN32_ROW(55, ERROR_DEV_NOT_EXIST, "The specified network resource or device is no longer available."),
    ZE_WIN32_ROW(64, ERROR_NETNAME_DELETED, "The specified network name is no longer available."),
    ZE_WIN32_ROW(80, ERROR_FILE_EXISTS, "The file exists."),
    ZE_WIN32_ROW(85, ERROR_ALREADY_ASSIGNED, "The local device name is already in use."),
    ZE_WIN32_ROW(87, ERROR_INVALID_PARAMETER, "The parameter is incorrect."),
    ZE_WIN32_ROW(109, ERROR_BROKEN_PIPE, "The pipe has been ended."),
    ZE_WIN32_ROW(111, ERROR_BUFFER_OVERFLOW, "The file name is too long."),
    ZE_WIN32_ROW(112, ERROR_DISK_FULL, "There is not enough space on the disk."),
    ZE_WIN32_ROW(122, ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."),
    ZE_WIN32_ROW(160, ERROR_BAD_ARGUMENTS, "One or more arguments are not correct."),
    ZE_WIN32_ROW(183, ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."),
    ZE_WIN32_ROW(232, ERROR_NO_DATA, "The pipe is being closed."),
    ZE_WIN32_ROW(258, WAIT_TIMEOUT, "The wait operation timed out."),
    ZE_WIN32_ROW(259, ERROR_NO_MORE_ITEMS, "No more data is available."),
    ZE_WIN32_ROW(582, ERROR_ILLEGAL_CHARACTER,
                 "An illegal character was encountered. For a multi-byte character set this includes a lead byte "
                 "without a succeeding trail byte. For the Unicode character set this includes the characters "
                 "0xFFFF and 0xFFFE."),
    ZE_WIN32_ROW(647, ERROR_FAILED_DRIVER_ENTRY,
                 "The driver was not loaded because it failed its initialization call."),
    ZE_WIN32_ROW(774, ERROR_ERRORS_ENCOUNTERED, "One or more errors occurred while processing the request."),
    ZE_WIN32_ROW(995, ERROR_OPERATION_ABORTED,
                 "The I/O operation has been aborted because of either a thread exit or an application request."),
    ZE_WIN32_ROW(996, ERROR_IO_INCOMPLETE, "Overlapped I/O event is not in a signaled state."),
    ZE_WIN32_ROW(997, ERROR_IO_PENDING, "Overlapped I/O operation is in progress."),
    ZE_WIN32_ROW(1064, ERROR_EXCEPTION_IN_SERVICE,
                 "An exception occurred in the service when handling the control request."),
    ZE_WIN32_ROW(1168, ERROR_NOT_FOUND, "Element not found."),
    ZE_WIN32_ROW(1231, ERROR_NETWORK_UNREACHABLE,
                 "The network location cannot be reached. For information about network troubleshooting, see "
                 "Windows Help."),
    ZE_WIN32_ROW(1246, ERROR_CONTINUE, "Return that wants caller to continue with work in progress."),
    ZE_WIN32_ROW(1247, ERROR_ALREADY_INITIALIZED,
                 "An attempt was made to perform an initialization operation when initialization has already "
                 "been completed."),
    ZE_WIN32_ROW(1279, ERROR_RECOVERY_FAILURE, "Recovery failed."),
    ZE_WIN32_ROW(1287, ERROR_UNIDENTIFIED_ERROR, "Insufficient information exists to identify the cause of failure."),
    ZE_WIN32_ROW(1326, ERROR_LOGON_FAILURE, "The user name or password is incorrect."),
    ZE_WIN32_ROW(1359, ERROR_INTERNAL_ERROR, "An internal error occurred."),
    ZE_WIN32_ROW(1462, ERROR_INCORRECT_SIZE, "Incorrect size argument."),
    ZE_WIN32_ROW(1608, ERROR_UNKNOWN_PROPERTY, "Unknown property."),
    ZE_WIN32_ROW(1627, ERROR_FUNCTION_FAILED, "Function failed during execution."),
    ZE_WIN32_ROW(1630, ERROR_UNSUPPORTED_TYPE, "Data of this type is not supported."),
    ZE_WIN32_ROW(1804, ERROR_INVALID_DATATYPE, "The specified datatype is invalid."),
    ZE_WIN32_ROW(2250, ERROR_NOT_CONNECTED, "This network connection does not exist."),
    ZE_WIN32_ROW(4306, ERROR_EMPTY, "The library, drive, or media pool is empty."),
    ZE_WIN32_ROW(4312, ERROR_OBJECT_NOT_FOUND, "The object identifier does not represent a valid object."),
    ZE_WIN32_ROW(4320, ERROR_REQUEST_REFUSED, "The operator or administrator has refused the request."),
    ZE_WIN32_ROW(5006, ERROR_RESOURCE_NOT_AVAILABLE, "The cluster resource is not available."),
    {0, nullptr, nullptr, nullptr, nullptr},
};
// Adding or removing a row stops the build until this count is changed with it. The lookups do not
// use the number; they rely on the end row.
static_assert(sizeof(s_dtWin32Error) / sizeof(s_dtWin32Error[0]) == 56, "55 rows and the end row");

#undef ZE_WIN32_ROW

} // namespace

// Code 5 gives "Access is denied. (ERROR_ACCESS_DENIED.5)". The search is linear, so the order of
// the rows does not affect the result as long as no code appears twice; with a duplicate, the
// upper row would win.
std::string EWin32Error::AsString(uint32_t code)
{
    for (const _DISPLAY_WIN32_ERROR_INFO_TABLE* row = s_dtWin32Error; row->message; ++row)
        if (row->code == code)
            return std::string(row->message) +
                   FXString::Format(" (%s.%lu)", row->name ? row->name : "", static_cast<unsigned long>(code));
    // Code 4 has no row and gives "VALUE_NOT_FOUND (4)". The cast is needed because %lu expects an
    // unsigned long, which is wider than uint32_t on 64-bit Linux.
    return FXString::Format("VALUE_NOT_FOUND (%lu)", static_cast<unsigned long>(code));
}

// Must stay in step with AsString: the same search and the same layout, but built from the wide
// columns.
std::wstring EWin32Error::AsWstring(uint32_t code)
{
    // The narrow message ends this loop too, so both functions see exactly the same rows.
    for (const _DISPLAY_WIN32_ERROR_INFO_TABLE* row = s_dtWin32Error; row->message; ++row)
        if (row->code == code)
            return std::wstring(row->wmessage ? row->wmessage : L"") +
                   FXString::Format(L" (%ls.%lu)", row->wname ? row->wname : L"", static_cast<unsigned long>(code));
    // Same fallback as in AsString, so an unlisted code reads alike in both forms.
    return FXString::Format(L"VALUE_NOT_FOUND (%lu)", static_cast<unsigned long>(code));
}
