/*
 * Carries file names between native bytes and UTF-8 so that a name the locale cannot read still
 * survives the round trip. nativeToUtf tries the locale first and falls back to markedForm, which
 * puts raw bytes between two invisible characters; utfToNative takes back both forms. The
 * working-directory functions receive the converter as an argument, so the caller decides how
 * names are read. The directory-entry helpers first copy a record, then replace its name.
 */
#include "core/NameMarkingCore.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/UcsCore.h"

namespace name_marking {

namespace {

const unsigned short kRunStart = 0x200B; // ZERO WIDTH SPACE
const unsigned short kRunEnd = 0xFEFF;   // ZERO WIDTH NO-BREAK SPACE
// The UTF-8 bytes of kRunStart. The two must change together: hasRunStart searches encoded text,
// while utfToNative compares units.
const char kRunStartUtf8[] = "\xE2\x80\x8B";

bool hasRunStart(const std::string& utf8) { return utf8.find(kRunStartUtf8) != std::string::npos; }

} // namespace

bool markedForm(const char* name, std::string& out, std::string& error)
{
    ucs_core::Units units;
    bool marked = false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
        // The run opens at the first byte above 0x7F and stays open to the end, so later ASCII
        // bytes lie inside it too: bytes 61 E9 62 become units 61, 200B, E9, 62, FEFF.
        if (*p >= 0x80 && !marked) {
            units.push_back(kRunStart);
            marked = true;
        }
        units.push_back(*p);
    }
    if (marked)
        units.push_back(kRunEnd);
    units.push_back(0);
    if (!ucs_core::unitsToUtf(units.data(), out)) {
        error = ucs_core::kNotUcsMessage;
        out = name;
        return false;
    }
    return true;
}

bool utfToNative(const char* name, std::string& out, std::string& error)
{
    ucs_core::Units units;
    if (!ucs_core::utfToUnits(name, units)) {
        error = ucs_core::notUtf8Message(name);
        out = name;
        return false;
    }
    const bool localeIsUtf = ucs_core::mbeIsUtf();
    std::string result;
    size_t i = 0;
    // The closing zero stays out of the loop. Each pass takes one plain stretch, which may be
    // empty, and the marked run after it.
    const size_t n = units.size() - 1;
    while (i < n) {
        size_t end = i;
        while (end < n && units[end] != kRunStart)
            ++end;
        if (end > i) {
            ucs_core::Units segment(units.begin() + static_cast<std::ptrdiff_t>(i),
                                    units.begin() + static_cast<std::ptrdiff_t>(end));
            // The converters get no length, so the copied stretch needs a zero of its own.
            segment.push_back(0);
            std::string converted;
            const bool ok = localeIsUtf ? ucs_core::unitsToUtf(segment.data(), converted)
                                        : ucs_core::unitsToLocale(segment.data(), converted);
            if (!ok) {
                error = localeIsUtf ? ucs_core::kNotUcsMessage : ucs_core::kNoMbeMessage;
                out = name;
                return false;
            }
            result += converted;
        }
        i = end;
        if (i < n) { // a marked run: one raw byte per character
            for (++i; i < n && units[i] != kRunEnd; ++i) {
                // Anything above 0xFF would be taken modulo 256 and could turn into '/', '.' or
                // NUL at the system call.
                if (units[i] > 0xFF) {
                    // For example, U+012F would shrink to 0x2F, which is '/'.
                    char text[96];
                    std::snprintf(text, sizeof text, "Marked character U+%04X does not stand for a byte.",
                                  static_cast<unsigned>(units[i]));
                    error = text;
                    out = name;
                    return false;
                }
                result += static_cast<char>(units[i]);
            }
            if (i < n)
                ++i; // past U+FEFF
        }
    }
    out.swap(result);
    return true;
}

std::string nativeToUtf(const char* name, bool ignoreLocale, NativeReport& report)
{
    // The locale's reading is returned only if it holds no U+200B. Every other case falls through
    // to the marking below, which utfToNative can undo.
    if (!ignoreLocale) {
        if (!ucs_core::mbeIsUtf()) {
            ucs_core::Units units;
            size_t failAt = 0;
            const ucs_core::LocaleDecodeResult r = ucs_core::localeToUnits(name, units, failAt);
            if (r == ucs_core::DecodeOk) {
                std::string out;
                if (!ucs_core::unitsToUtf(units.data(), out))
                    report.localeError = ucs_core::kNotUcsMessage;
                else if (!hasRunStart(out))
                    return out;
                // A name holding U+200B of its own would not convert back: it is marked.
            } else {
                report.localeError = ucs_core::localeDecodeMessage(name + failAt, r);
            }
        } else if (ucs_core::isUtf(name) && !hasRunStart(name)) {
            return name;
        }
    }
    std::string out, error;
    if (!markedForm(name, out, error))
        report.markError = error;
    return out;
}

char* currentDirectoryInto(char* buffer, size_t size, NameConverter_f toUtf)
{
    if (buffer == nullptr || size == 0 || size > 2147483647u) {
        errno = EINVAL;
        return nullptr;
    }
    if (::getcwd(buffer, size) == nullptr)
        return nullptr;
    const std::string utf8 = toUtf(buffer, nullptr);
    // Marking lengthens a name: "/" and the byte E9 take 3 bytes with their zero, but 10 once
    // marked. So getcwd can succeed in a buffer that is too small for the converted path.
    if (utf8.size() + 1 > size) {
        // A cut path would name another directory.
        buffer[0] = '\0';
        errno = ERANGE;
        return nullptr;
    }
    std::memcpy(buffer, utf8.c_str(), utf8.size() + 1);
    return buffer;
}

bool currentDirectory(std::string& out, NameConverter_f toUtf, std::string& error, int& code)
{
    size_t size = 1024;
    // Freed on every way out, a throwing converter included.
    std::unique_ptr<char, void (*)(void*)> buffer(static_cast<char*>(std::malloc(size)), std::free);
    if (!buffer) {
        error = "Not enough memory";
        code = -1;
        return false;
    }
    while (::getcwd(buffer.get(), size) == nullptr) {
        // ERANGE only means that the buffer is too small, so the loop doubles it; any other errno
        // is final.
        if (errno != ERANGE) {
            code = errno;
            error = std::strerror(code);
            return false;
        }
        size *= 2;
        char* bigger = static_cast<char*>(std::realloc(buffer.get(), size));
        if (bigger == nullptr) {
            error = "Not enough memory";
            code = -1;
            return false;
        }
        // realloc has already dealt with the old block, so ownership is given up without freeing
        // it; a reset alone would free it a second time. When realloc fails, the pointer still
        // owns the old block.
        buffer.release();
        buffer.reset(bigger);
    }
    out = toUtf(buffer.get(), nullptr);
    return true;
}

int readdirInto(DIR* dir, struct dirent* entry, struct dirent** result)
{
    // readdir on one stream is safe in glibc; the copy below is what readdir_r does.
    const int saved = errno;
    // readdir gives null both at the end and on an error; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (e == nullptr) {
        const int err = errno;
        *result = nullptr;
        if (err != 0)
            return err;
        errno = saved;
        return 0;
    }
    const size_t nameLen = std::strlen(e->d_name);
    // Only the fields before the name, and then the name itself, are copied, because a record may
    // take up less room than a full struct dirent.
    std::memcpy(entry, e, offsetof(struct dirent, d_name));
    std::memcpy(entry->d_name, e->d_name, nameLen + 1);
    *result = entry;
    errno = saved;
    return 0;
}

bool putName(struct dirent* entry, const std::string& name, size_t room)
{
    if (name.size() + 1 > room)
        return false;
    std::memcpy(entry->d_name, name.c_str(), name.size() + 1);
    return true;
}

} // namespace name_marking
