/*
 * Turns the driver's options and file names into 7-Zip command lines and passes them to the
 * handler function of lib7z.so in a CompressionParams record. Initialize() has to succeed first;
 * until then the commands refuse to run. Commands that take names check them for double quotes,
 * join switches, quoted archive and quoted names, and end in Run(), which makes the one call to
 * the engine and turns a non-zero status into an error. Options, exclude switches and volume
 * switches stay in the object and carry over to later commands.
 */
#include "debuglog/C7zip.h"

#include <cstdio>

#include "core/FXErrorUtil.h"
#include "core/FXString.h"

#define SZ_LOCATION FXCodeLocation("Shared/7zip", __PRETTY_FUNCTION__, __LINE__)

namespace {

// Refusals made here carry this code through ErrorWin32, while engine failures carry the engine's
// own status through ErrorInt.
const uint32_t kProcessingFailed = 774;
const char kLibraryName[] = "lib7z.so";
const char kNotInitDelete[] = "7zip is not initialized to delete files from archive";
const char kNotInitAdd[] = "7zip is not initialized to add files to archive";
const char kNotInitExtract[] = "7zip is not initialized to extract file(s) from archive";

// Escapes nothing, so the text must hold no double quote; AddExcludeList and CheckQuoting test for
// that.
std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// The macro expands here, so the recorded location is this function and the text has to identify
// the refusal.
CZeError Refuse(const char* text)
{
    return FXErrorUtil::ErrorWin32(SZ_LOCATION, kProcessingFailed, "%s", text);
}

} // namespace

std::string GetFormatString(C7zip::CompressionFormat format)
{
    // SevenZip (2) takes the default branch. Each switch ends in a blank so that the next one can
    // follow directly.
    switch (static_cast<int32_t>(format)) {
    case 1:
        return "-tzip ";
    case 3:
        return "-tgzip ";
    case 4:
        return "-tbzip2 ";
    case 5:
        return "-txz ";
    default:
        return std::string();
    }
}

// Loads nothing. Only the directory pointer is stored, so the caller's string must stay alive
// until Initialize() has read it.
C7zip::C7zip(const char* libraryDir, CompressionFormat format)
    : m_library(true), m_initialized(false), m_libraryDir(libraryDir), m_handler(nullptr), m_compressionLevel(5),
      m_multiThreaded(false), m_compressSharedFiles(false), m_format(format), m_options(new C7zOptions())
{
}

C7zip::~C7zip() = default;

CZeError C7zip::Initialize()
{
    // Cleared first, so a failed second Initialize() leaves the object refusing commands instead
    // of using the old handler.
    m_initialized = false;
    m_handler = nullptr;
    // Only the product's own engine: a bare or relative name would let the search path choose.
    if (m_libraryDir == nullptr || m_libraryDir[0] != '/')
        return FXErrorUtil::ErrorWin32(SZ_LOCATION, kProcessingFailed,
                                       "7zip library directory is not an absolute path: [%s]",
                                       m_libraryDir == nullptr ? "" : m_libraryDir);
    std::string path = m_libraryDir;
    path += "/";
    path += kLibraryName;
    CZeError error = m_library.Load(path.c_str(), true);
    if (error.IsError())
        return error.Push(SZ_LOCATION);
    void* address = nullptr;
    error = m_library.GetAddress("Handle7zCompression", address);
    if (error.IsError())
        return error.Push(SZ_LOCATION);
    // A symbol lookup can succeed and still yield a null address, so this is tested apart from the
    // error.
    if (address == nullptr)
        return FXErrorUtil::ErrorWin32(SZ_LOCATION, kProcessingFailed, "Handle7zCompression not found in %s",
                                       path.c_str());
    m_handler = reinterpret_cast<Handle7zCompressionFn>(address);
    // Set last: the commands test only this flag, so it must imply a usable m_handler.
    m_initialized = true;
    return CZeError::Success();
}

// Switches accumulate: calls with (10, Megabytes) and (5, Kilobytes) leave "-v10m -v5k ". Bytes
// and unknown units both give 'b'.
void C7zip::SetVolumeSize(int size, VolumeSize unit)
{
    char letter = 'b';
    switch (static_cast<int32_t>(unit)) {
    case 1:
        letter = 'k';
        break;
    case 2:
        letter = 'm';
        break;
    case 3:
        letter = 'g';
        break;
    default:
        break;
    }
    // The longest text, "-v-2147483648g ", takes 15 characters and a terminator, so 32 bytes
    // cannot overflow.
    char buffer[32];
    snprintf(buffer, sizeof buffer, "-v%d%c ", size, letter);
    m_options->m_volumeSwitches += buffer;
}

void C7zip::AddExcludeList(std::string pattern, bool listFile, bool recurse)
{
    if (pattern.find('"') != std::string::npos) {
        // Keeps the first refused pattern for the error message. Nothing clears it, so
        // CheckQuoting fails for the rest of the object's life.
        if (m_refusedExclude.empty())
            m_refusedExclude = pattern;
        return;
    }
    // Pattern *.tmp with recurse gives -xr!"*.tmp" and a blank; a list file skip.txt without
    // recurse gives -x@"skip.txt" and a blank.
    m_excludeSwitches += "-x";
    if (recurse)
        m_excludeSwitches += "r";
    m_excludeSwitches += listFile ? "@" : "!";
    m_excludeSwitches += Quoted(pattern) + " ";
}

std::string C7zip::GetCompressionSwitches()
{
    std::string switches;
    // Level 5 is 7-Zip's own default, so no switch is needed; level 9 gives "-mx9 ".
    if (m_compressionLevel != 5)
        switches += "-mx" + std::to_string(m_compressionLevel) + " ";
    if (m_compressSharedFiles)
        switches += "-ssw ";
    return switches;
}

// Shared by the add, extract and list commands. The password goes in quoted, so CheckQuoting has
// to pass before the result is used.
std::string C7zip::GetCommonSwitches()
{
    std::string switches;
    if (m_format != SevenZip)
        switches += GetFormatString(m_format) + " ";
    if (m_multiThreaded && m_format != GZip)
        switches += "-mmt ";
    if (m_options->m_fullPaths)
        switches += "-spf ";
    if (!m_password.empty())
        switches += "-p" + Quoted(m_password) + " ";
    if (m_options->m_quiet)
        switches += "-bso0 ";
    switches += m_excludeSwitches;
    return switches;
}

CZeError C7zip::CheckQuoting(const std::vector<const std::string*>& texts)
{
    if (!m_refusedExclude.empty())
        return FXErrorUtil::ErrorWin32(SZ_LOCATION, kProcessingFailed,
                                       "Exclude pattern [%s] contains a double quote", m_refusedExclude.c_str());
    // The message leaves out the password, whereas the other two print the offending text.
    if (m_password.find('"') != std::string::npos)
        return Refuse("Password contains a double quote");
    for (const std::string* text : texts)
        if (text->find('"') != std::string::npos)
            return FXErrorUtil::ErrorWin32(SZ_LOCATION, kProcessingFailed, "Path [%s] contains a double quote",
                                           text->c_str());
    return CZeError::Success();
}

// Appends to quoted only after all texts pass, so a failure leaves it untouched. Names a and b c
// give ' "a" "b c"'; the leading blank separates them from the archive.
CZeError C7zip::QuoteNames(const std::string& archive, const std::vector<std::string>& names, std::string& quoted)
{
    std::vector<const std::string*> texts{&archive};
    for (const std::string& name : names)
        texts.push_back(&name);
    CZeError error = CheckQuoting(texts);
    if (error.IsError())
        return error;
    for (const std::string& name : names)
        quoted += " " + Quoted(name);
    return CZeError::Success();
}

CZeError C7zip::RunAdd(const std::wstring& commandLine, std::map<std::wstring, std::wstring>& fileMap)
{
    std::wstring wide = commandLine;
    // The line ends without a blank, so one is put before the volume switches.
    if (!m_options->m_volumeSwitches.empty())
        wide += L" " + FXString::ToWstring(m_options->m_volumeSwitches);
    return Run(wide, nullptr, &fileMap);
}

// Does not test m_handler; callers check m_initialized first. The record is local, so its address
// is valid only during the call.
CZeError C7zip::Run(const std::wstring& commandLine, std::vector<C7zListEntry>* listing,
                    std::map<std::wstring, std::wstring>* fileMap)
{
    CompressionParams params;
    params.m_commandLine = commandLine;
    params.m_listing = listing;
    params.m_fileMap = fileMap;
    params.m_reserved = 0;
    const int status = m_handler(&params);
    if (status == 0)
        return CZeError::Success();
    // The narrow text wins over the wide one. If both are empty, the status still reaches the
    // caller.
    if (!params.m_errorText.empty())
        return FXErrorUtil::ErrorInt(SZ_LOCATION, status, "%s", params.m_errorText.c_str());
    return FXErrorUtil::ErrorInt(SZ_LOCATION, status, "%s", FXString::ToString(params.m_errorTextW).c_str());
}

// Sends the text as given: the object's switches are not added and CheckQuoting is not run, so the
// caller does its own quoting.
CZeError C7zip::RunCommandLine(std::string commandLine)
{
    if (!m_initialized)
        return Refuse(kNotInitDelete);
    CZeError error = Run(FXString::ToWstring(commandLine), nullptr, nullptr);
    return error.IsError() ? error.Push(SZ_LOCATION) : error;
}

CZeError C7zip::DeleteFilesFromArchive(const std::string& archive, std::vector<std::string> files)
{
    if (!m_initialized)
        return Refuse(kNotInitDelete);
    // Without names the line would hold only the command and the archive.
    if (files.empty())
        return Refuse("File list is empty");
    std::string names;
    CZeError error = QuoteNames(archive, files, names);
    if (error.IsError())
        return error;
    // Quoted like every other command, so a name with a blank stays one name.
    const std::string line = "d " + Quoted(archive) + names;
    error = Run(FXString::ToWstring(line), nullptr, nullptr);
    return error.IsError() ? error.Push(SZ_LOCATION) : error;
}

CZeError C7zip::AddFilesToArchive(const std::string& archive, std::vector<std::string> files,
                                  std::map<std::wstring, std::wstring>& fileMap)
{
    if (!m_initialized)
        return Refuse(kNotInitAdd);
    if (files.empty())
        return Refuse("File paths list is empty");
    std::string names;
    CZeError error = QuoteNames(archive, files, names);
    if (error.IsError())
        return error;
    // Zip at level 9 with recursion, archive o.zip and name a b gives: a -tzip  -mx9 "o.zip" -r "a
    // b".
    std::string line = "a " + GetCommonSwitches() + GetCompressionSwitches() + Quoted(archive);
    if (m_options->m_recurse)
        line += " -r";
    error = RunAdd(FXString::ToWstring(line + names), fileMap);
    return error.IsError() ? error.Push(SZ_LOCATION) : error;
}

CZeError C7zip::AddFilesToArchive(const std::string& archive, std::string listFile,
                                  std::map<std::wstring, std::wstring>& fileMap)
{
    if (!m_initialized)
        return Refuse(kNotInitAdd);
    // An empty path would leave a bare @"" on the line.
    if (listFile.empty())
        return Refuse("List file path is empty");
    CZeError error = CheckQuoting({&archive, &listFile});
    if (error.IsError())
        return error;
    const std::string line = "a " + GetCommonSwitches() + GetCompressionSwitches() + Quoted(archive) + " @" +
                             Quoted(listFile);
    error = RunAdd(FXString::ToWstring(line), fileMap);
    return error.IsError() ? error.Push(SZ_LOCATION) : error;
}

CZeError C7zip::AddFilesToArchive(const std::string& archive, std::map<std::wstring, std::wstring> pairs,
                                  std::map<std::wstring, std::wstring>& fileMap)
{
    if (!m_initialized)
        return Refuse(kNotInitAdd);
    if (pairs.empty())
        return Refuse("File paths list is empty");
    // Both halves of each pair are flattened into one list, so one check covers sources and
    // targets alike.
    std::vector<std::string> narrow;
    for (const auto& pair : pairs) {
        narrow.push_back(FXString::ToString(pair.first));
        narrow.push_back(FXString::ToString(pair.second));
    }
    // Checked as names; the pairs go on the line in their own quoted form.
    std::string unused;
    CZeError error = QuoteNames(archive, narrow, unused);
    if (error.IsError())
        return error;
    std::string line = "a " + GetCommonSwitches() + GetCompressionSwitches() + Quoted(archive);
    if (m_options->m_recurse)
        line += " -r";
    std::wstring wide = FXString::ToWstring(line);
    // The pair /tmp/a and docs/a becomes @@"/tmp/a":"docs/a". Pairs are already wide, so they are
    // appended after the rest is converted.
    for (const auto& pair : pairs)
        wide += L" @@\"" + pair.first + L"\":\"" + pair.second + L"\"";
    error = RunAdd(wide, fileMap);
    return error.IsError() ? error.Push(SZ_LOCATION) : error;
}

CZeError C7zip::Extract(const char* command, const std::string& archive, const std::string& outputDir)
{
    if (!m_initialized)
        return Refuse(kNotInitExtract);
    CZeError error = CheckQuoting({&archive, &outputDir});
    if (error.IsError())
        return error;
    // The command brings its own trailing blank. -y answers the engine's questions with yes, so it
    // does not wait for input.
    std::string line = command + GetCommonSwitches() + "-y " + Quoted(archive);
    // Without -o, 7-Zip extracts into the current directory.
    if (!outputDir.empty())
        line += " -o" + Quoted(outputDir);
    error = Run(FXString::ToWstring(line), nullptr, nullptr);
    return error.IsError() ? error.Push(SZ_LOCATION) : error;
}

CZeError C7zip::ExtractFilesFromArchive(const std::string& archive, std::string outputDir)
{
    // This command drops stored directories, so members with equal names land on the same output
    // path.
    return Extract("e ", archive, outputDir);
}

CZeError C7zip::ExtractFilesWithFullPathsFromArchive(const std::string& archive, std::string outputDir)
{
    return Extract("x ", archive, outputDir);
}

CZeError C7zip::ListFilesInArchive(const std::string& archive, std::vector<C7zMetaData>& entries)
{
    if (!m_initialized)
        return Refuse(kNotInitExtract);
    CZeError error = CheckQuoting({&archive});
    if (error.IsError())
        return error;
    // The engine fills a local list, so a failed listing adds nothing to entries; on success the
    // members are appended after whatever entries already holds.
    std::vector<C7zListEntry> listing;
    error = Run(FXString::ToWstring("l " + GetCommonSwitches() + Quoted(archive)), &listing, nullptr);
    if (error.IsError())
        return error.Push(SZ_LOCATION);
    for (const C7zListEntry& entry : listing) {
        C7zMetaData data;
        data.m_name = FXString::ToString(entry.m_name);
        data.m_size = entry.m_size;
        data.m_packedSize = entry.m_packedSize;
        data.m_modified = entry.m_modified;
        entries.push_back(data);
    }
    return CZeError::Success();
}
