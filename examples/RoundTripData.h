#pragma once
// The example's data: a generated set of files of mixed sizes and compressibility, the walk of
// a folder into the items to back up, and the byte-for-byte comparison of two files.
#include <cstdint>
#include <string>
#include <vector>

namespace roundtrip {

// One file or folder to back up, by its path relative to the source folder.
struct SourceEntry {
    std::string relative; // "" for the source folder itself is never listed
    bool folder = false;
    uint64_t size = 0;
    uint32_t mode = 0;
    int64_t mtime = 0;
};

// Writes about totalBytes of files under folder (which must exist): a few edge-sized files,
// then files of 64 KiB to 8 MiB of zero-filled, text-like, random and repeated data, with
// duplicate files and blocks so that compression and dedupe both have work. Deterministic
// for a seed. Returns false with the reason on failure. The example's set and the streams
// benchmark's folder.
bool GenerateData(const std::string& folder, uint64_t totalBytes, uint32_t seed, std::string& why);
// Writes count files of fileBytes each under folder (which must exist), 500 to a folder, of
// text-like and random data: a set whose restore is bound by time per object.
bool GenerateSmallFiles(const std::string& folder, size_t count, uint64_t fileBytes, uint32_t seed, std::string& why);

// Every folder and regular file under root, folders before their contents, in name order.
// Other kinds of entries (links, devices) are skipped.
bool ListSource(const std::string& root, std::vector<SourceEntry>& entries, std::string& why);

// Whether two files hold the same bytes; on a difference the first differing offset.
bool SameContent(const std::string& a, const std::string& b, uint64_t& differingAt, std::string& why);

// Creates a new folder under the system's temporary directory ("<prefix>XXXXXX").
bool MakeTempFolder(const std::string& prefix, std::string& folder, std::string& why);
// Removes a folder and everything under it (links are removed, never followed).
void RemoveTree(const std::string& folder);

// "1.50 GiB", "12.0 MiB", "512 B"
std::string HumanBytes(uint64_t bytes);

} // namespace roundtrip
