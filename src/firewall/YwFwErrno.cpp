// The firewall library's own error numbers and their texts.
#include <cerrno>

#include "ywfw.h"

namespace {

// One row pairs a system errno with a firewall code. Neither column is unique: EAGAIN stands in
// three rows and code 36 in two, so a lookup gives the first row that fits, not the only one.
struct ErrnoPair {
    int sys;
    YWFW_ERRNO fw;
};

// Both directions take the first matching row, so the order matters.
const ErrnoPair errno_pair_list[] = {
    {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9},
    {10, 10}, {11, 11}, {12, 12}, {13, 13}, {14, 14}, {15, 15}, {16, 16}, {17, 17}, {18, 18}, {19, 19},
    {20, 20}, {21, 21}, {22, 22}, {23, 23}, {24, 24}, {25, 25}, {26, 26}, {27, 27}, {28, 28}, {29, 29},
    {30, 30}, {31, 31}, {32, 32}, {33, 33}, {34, 34}, {35, 35}, {36, 36}, {37, 37}, {38, 38}, {39, 39},
    {EAGAIN, 40},
    {EINPROGRESS, 41},
    {EALREADY, 42},
    {ENOTSOCK, 43},
    {EDESTADDRREQ, 44},
    {EMSGSIZE, 45},
    {EPROTOTYPE, 46},
    {ENOPROTOOPT, 47},
    {EPROTONOSUPPORT, 48},
    {ESOCKTNOSUPPORT, 49},
    {EOPNOTSUPP, 50},
    {EPFNOSUPPORT, 51},
    {EAFNOSUPPORT, 52},
    {EADDRINUSE, 53},
    {EADDRNOTAVAIL, 54},
    {ENETDOWN, 55},
    {ENETUNREACH, 56},
    {ENETRESET, 57},
    {ECONNABORTED, 58},
    {ECONNRESET, 59},
    {ENOBUFS, 60},
    {EISCONN, 61},
    {ENOTCONN, 62},
    {ESHUTDOWN, 63},
    {ETOOMANYREFS, 64},
    {ETIMEDOUT, 65},
    {ECONNREFUSED, 66},
    {ELOOP, 67},
    {ENAMETOOLONG, 36},
    {EHOSTDOWN, 68},
    {EHOSTUNREACH, 69},
    {ENOTEMPTY, 39},
    {EUSERS, 71},
    {EDQUOT, 72},
    {ESTALE, 73},
    {EREMOTE, 74},
    {EAGAIN, 79},
    {ENODATA, 81},
    {ENOMEM, 84},
    {EINVAL, 88},
};
// 40 rows map the numbers 0 to 39 to themselves and 40 more name their errno. A row added or
// dropped by accident stops the build here.
static_assert(sizeof(errno_pair_list) / sizeof(errno_pair_list[0]) == 80, "the pair table has 80 rows");
// The Linux numbers the table was written for.
static_assert(EAGAIN == 11 && EINPROGRESS == 115 && EALREADY == 114 && ENOTSOCK == 88 && EDESTADDRREQ == 89,
              "errno values");
// The first 40 rows are bare numbers, so they fit only a platform that counts as Linux does. With
// other values a named errno could be answered by the wrong row; the build stops instead.
static_assert(EMSGSIZE == 90 && EPROTOTYPE == 91 && ENOPROTOOPT == 92 && EPROTONOSUPPORT == 93 &&
                  ESOCKTNOSUPPORT == 94 && EOPNOTSUPP == 95 && EPFNOSUPPORT == 96 && EAFNOSUPPORT == 97,
              "errno values");
static_assert(EADDRINUSE == 98 && EADDRNOTAVAIL == 99 && ENETDOWN == 100 && ENETUNREACH == 101 &&
                  ENETRESET == 102 && ECONNABORTED == 103 && ECONNRESET == 104 && ENOBUFS == 105,
              "errno values");
// ELOOP is 40, the first number past the self-mapped rows, so it gets 67. ENAMETOOLONG is 36 and
// is already answered by the row {36, 36}, with the same code.
static_assert(EISCONN == 106 && ENOTCONN == 107 && ESHUTDOWN == 108 && ETOOMANYREFS == 109 && ETIMEDOUT == 110 &&
                  ECONNREFUSED == 111 && ELOOP == 40 && ENAMETOOLONG == 36 && EHOSTDOWN == 112,
              "errno values");
// ENOMEM and EINVAL are below 40, so system2ywfw answers 12 and 22 from the self-mapped rows.
// Their named rows serve the other direction, where 84 becomes 12 and 88 becomes 22.
static_assert(EHOSTUNREACH == 113 && ENOTEMPTY == 39 && EUSERS == 87 && EDQUOT == 122 && ESTALE == 116 &&
                  EREMOTE == 66 && ENODATA == 61 && ENOMEM == 12 && EINVAL == 22,
              "errno values");

struct ErrorText {
    YWFW_ERRNO code;
    const char* text;
};

// The list ends at the null text, not at code 0, since 0 is also the first real row. Codes 90 and
// 91 have no row and get the fallback text of ywfw_strerror.
const ErrorText error_list[] = {
    {0, "No error"},
    {1, "Operation not permitted"},
    {2, "No such file or directory"},
    {3, "No such process"},
    {4, "Interrupted system call"},
    {5, "I/O error"},
    {6, "No such device or address"},
    {7, "Arg list too long"},
    {8, "Exec format error"},
    {9, "Bad file number"},
    {10, "No child processes"},
    {11, "Try again"},
    {12, "Out of memory"},
    {13, "Permission denied"},
    {14, "Bad address"},
    {15, "Block device required"},
    {16, "Device or resource busy"},
    {17, "File exists"},
    {18, "Cross-device link"},
    {19, "No such device"},
    {20, "Not a directory"},
    {21, "Is a directory"},
    {22, "Invalid argument"},
    {23, "File table overflow"},
    {24, "Too many open files"},
    {25, "Not a typewriter"},
    {26, "Text file busy"},
    {27, "File too large"},
    {28, "No space left on device"},
    {29, "Illegal seek"},
    {30, "Read-only file system"},
    {31, "Too many links"},
    {32, "Broken pipe"},
    {33, "Math argument out of domain of func"},
    {34, "Math result not representable"},
    {35, "Resource deadlock would occur"},
    {36, "File name too long"},
    {37, "No record locks available"},
    {38, "Function not implemented"},
    {39, "Directory not empty"},
    {40, "Operation would block"},
    {41, "Operation now in progress"},
    {42, "Operation already in progress"},
    {43, "Socket operation on non-socket"},
    {44, "Destination address required"},
    {45, "Message too long"},
    {46, "Protocol wrong type for socket"},
    {47, "Bad protocol option"},
    {48, "Protocol not supported"},
    {49, "Socket type not supported"},
    {50, "Operation not supported on socket"},
    {51, "Protocol family not supported"},
    {52, "Address family not supported"},
    {53, "Address already in use"},
    {54, "Can't assign requested address"},
    {55, "Network is down"},
    {56, "Network is unreachable"},
    {57, "Net connection reset"},
    {58, "Software caused connection abort"},
    {59, "Connection reset by peer"},
    {60, "No buffer space available"},
    {61, "Socket is already connected"},
    {62, "Socket is not connected"},
    {63, "Can't send after socket shutdown"},
    {64, "Too many references, can't splice"},
    {65, "Connection timed out"},
    {66, "Connection refused"},
    {67, "Too many levels of symbolic links"},
    {68, "Host is down"},
    {69, "No route to host"},
    {70, "Too many processes"},
    {71, "Too many users"},
    {72, "Disc quota exceeded"},
    {73, "Stale NFS file handle"},
    {74, "Too many levels of remote in path"},
    {75, "Network subsystem is unavailable"},
    {76, "Winsock version not supported"},
    {77, "Winsock not yet initialized"},
    {78, "Host not found"},
    {79, "Non-authoritative host not found"},
    {80, "Non-recoverable errors"},
    {81, "Valid name, no data record of requested type"},
    {82, "Graceful disconnect in progress"},
    {83, "System call failure"},
    {84, "Insufficient memory available"},
    {85, "Overlapped operation aborted"},
    {86, "Overlapped I/O object not signalled"},
    {87, "Overlapped I/O will complete later"},
    {88, "One or more parameters are invalid"},
    {89, "Event object handle not valid"},
    {92, "Unknown error"},
    {0, nullptr},
};

// The answer for an errno outside the table. It has a text but no row in errno_pair_list, so
// ywfw2system(92) gives -1.
const YWFW_ERRNO kUnknownError = 92;

} // namespace

// The scan starts at the top, so the self-mapped rows win for 0 to 39. EAGAIN is 11 and gives 11,
// not the 40 or 79 of its later rows; 111 (ECONNREFUSED) gives 66; -1 fits no row and gives 92.
extern "C" YWFW_ERRNO system2ywfw(int sys_errno)
{
    for (const ErrnoPair& row : errno_pair_list) {
        if (row.sys == sys_errno)
            return row.fw;
    }
    return kUnknownError;
}

// Not an exact inverse of system2ywfw: 40 and 79 both give EAGAIN, which maps back to 11. Codes
// with a text but no pair, such as 70 or 75 to 78, give -1.
extern "C" int ywfw2system(YWFW_ERRNO code)
{
    for (const ErrnoPair& row : errno_pair_list) {
        if (row.fw == code)
            return row.sys;
    }
    return -1;
}

// Reads errno first and puts it back at the end, so a caller can ask for the firewall code and
// still find errno unchanged.
extern "C" YWFW_ERRNO ywfw_errno(void)
{
    int saved = errno;
    YWFW_ERRNO code = system2ywfw(saved);
    errno = saved;
    return code;
}

// Never returns null. The result is a string literal, so the caller must not free or change it.
extern "C" const char* ywfw_strerror(YWFW_ERRNO code)
{
    for (const ErrorText* row = error_list; row->text != nullptr; ++row) {
        if (row->code == code)
            return row->text;
    }
    return "Unknown error";
}
