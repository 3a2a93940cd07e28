// Writes seeds for the fuzz targets whose input is put together rather than taken from a vector:
// the language pack, the catalog substitution, formatMessageString and the filter terms. The
// texts are the kinds the unit tests' tables use.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "events/LangPackWriter.h"

namespace {

bool writeSeed(const std::string& folder, int index, const std::string& bytes)
{
    std::ofstream out(folder + "/seed" + std::to_string(index), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out.good();
}

const char kFailedEnglish[] = "The service [^1%s] has failed with error [^2%d].";

// Packs behind their two magic words (fuzz_langpack puts them in front).
std::vector<std::string> langpackSeeds()
{
    langpack::Catalog c;
    c.keys = {"A", "BASE_SERVICE_FAILED"};
    c.variants[1] = {{10, "An older English text."}, {11, kFailedEnglish}};
    c.variantTexts[1] = {{10, "Alter Text."}, {11, "Dienst [^1%s] Fehler [^2%d]."}};
    c.variantTexts[2] = {{11, "Service [^1%s] erreur [^2%d]."}};
    c.plainTexts[1] = {{0, "eins"}};
    c.plainTexts[6] = {{0, "six"}};
    langpack::Catalog plain;
    plain.keys = {"A"};
    plain.plainTexts[3] = {{0, "drei ^1%s"}};
    std::vector<std::string> seeds;
    for (const std::vector<unsigned char>& pack :
         {langpack::build({{3, c}}), langpack::build({{0, plain}, {1, plain}, {3, c}}), langpack::build({})})
        seeds.emplace_back(pack.begin() + 8, pack.end());
    return seeds;
}

// A length byte, the translated text, a NUL, the English text.
std::vector<std::string> loctextSeeds()
{
    struct Text {
        unsigned char length;
        const char* translated;
        const char* english;
    } texts[] = {
        {40, "Dienst [^1%s] Fehler [^2%d].", kFailedEnglish},
        {8, "^1%s ^2%s ^3%lu ^4%x ^5%s", nullptr},
        {200, "^^1%s and ^1%s, ^12%lu", "^1%s"},
        {2, "Size ^1%lu bytes", "Size ^1%lu bytes"},
    };
    std::vector<std::string> seeds;
    for (const Text& t : texts) {
        std::string seed(1, static_cast<char>(t.length));
        seed += t.translated;
        if (t.english != nullptr) {
            seed += '\0';
            seed += t.english;
        }
        seeds.push_back(seed);
    }
    return seeds;
}

// A size byte, a type byte, a reference number byte, eight value bytes, the text.
std::vector<std::string> formatmessageSeeds()
{
    struct Format {
        unsigned char size;
        unsigned char type;
        unsigned char reference;
        uint64_t value;
        const char* text;
    } formats[] = {
        {32, 8, 1, 42, "Size ^1%lu bytes"},
        {16, 8, 1, UINT64_MAX, "Size ^1%lu bytes"},
        {32, 11, 1, 0x6e656d616e, "Name ^1%s."},
        {32, 5, 1, 7, "^1%d then ^1%d"},
        {32, 1, 12, 200, "^12%lu ^^1%s ^1 ^1%n"},
        {32, 13, 2, 0, "a ^2%s b ^2%x"},
    };
    std::vector<std::string> seeds;
    for (const Format& f : formats) {
        std::string seed;
        seed += static_cast<char>(f.size);
        seed += static_cast<char>(f.type);
        seed += static_cast<char>(f.reference);
        char value[8];
        std::memcpy(value, &f.value, 8);
        seed.append(value, 8);
        seed += f.text;
        seeds.push_back(seed);
    }
    return seeds;
}

// A filter term or pattern, a NUL, a path.
std::vector<std::string> filterSeeds()
{
    const char* const pairs[][2] = {
        {"<M>abc", "/x/abc"},           {"<P>/a/b?", "/a/b\xC3\xA9"},     {"\\C:\\dir\\\\", "/C:/dir/x"},
        {"/home/*/docs", "/home/u/docs"}, {"<P>/a/***", "/a/b/c"},         {"<R>/a/.*", "/a/x"},
        {"<MR>.log", "/a/f.log"},       {"<R,F>/(a+)/(b|c)+", "/aa/bcb"}, {"<R>/z\\..*", "/z.y"},
        {"/a*b/c*", "/axb/cd"},         {"/a/[!]", "/a/x"},              {"[!a-c]", "d"},
        {"a\\*", "a*"},                 {"/Dir/*.TXT", "/DIR/X.txt"},    {"/a/*.log", "/a/f\xE2\x80\x94.log"},
        {"/x[a/]y", "/x[a/]y"},
        // Inline modifiers that clear an option, which the engine does with the flags' complement.
        {"<R>(?m)a(?s:.)(?-i)c", "abc"},
        // A comment, a quoted run, and the shapes of them that the term refuses: a comment with
        // a repeat sign, an empty quoted run.
        {"<R>a(?#note)b\\Q*\\E(?#x*)\\Q", "ab*"},
    };
    std::vector<std::string> seeds;
    for (const auto& pair : pairs)
        seeds.push_back(std::string(pair[0]) + '\0' + pair[1]);
    return seeds;
}

// Names a server gives a restore, from the restore-path tests ("{parent}" stands for the scratch
// parent's path without its leading "/").
std::vector<std::string> restoreNameSeeds()
{
    std::string climb;
    for (int i = 0; i < 40; ++i)
        climb += "\u200b..\ufeff/";
    return {"ok/file",
            "../escape",
            "a/../../escape",
            "/abs/escape",
            "a//b",
            "d/e/f/",
            "\u200b..\ufeff/escape",
            "\u200b.\ufeff./escape",
            "\u200b../escape",
            "\u200b.\ufeff/dot",
            "a/\u200b\ufeff/b",
            "\u200b\u012e\u012e\ufeff/x",
            "\u200b.\u012f.\ufeff",
            "caf\xC3\xA9/\u200b\xC3\xA9\ufeff",
            climb + "{parent}/escape"};
}

// Call sequences of fuzz_ywob_calls: an open, a job, a stream, items whose callbacks end their
// own stream or session, a piecewise item, a restore whose callback asks for another, the ends.
std::vector<std::string> ywobCallSeeds()
{
    const std::string open("\x00\x01", 2);
    const std::string backupJob("\x02\x03\x00\x01", 4);
    const std::string restoreJob("\x02\x03\x01\x01", 4);
    const std::string stream("\x04\x03\x01\x01", 4);
    const std::string ends("\x05\x03\x01\x03\x03\x01\x00\x01\x03\x00\x01", 11);
    const auto item = [](char where, char what) {
        return std::string("\x06\x03\x00\x00", 4) + where + what +
               std::string("\x00\x00\x01\x00\x01\x61\x01\x00\x01", 9);
    };
    const std::string piecewise("\x07\x03\x01\x62\x00\x01\x00\x00\x00\x10\x00\x01"
                                "\x09\x03\x03\x00\x00\x10\x00\x01\x01\x01"
                                "\x0a\x03\x03\x00\x00\x01",
                                28);
    const auto restore = [](char where, char what) {
        return std::string("\x0b\x03", 2) + where + what + std::string("\x01\x01\x00\x00\x01", 5);
    };
    return {open + backupJob + stream + item(1, 1) + ends,
            open + backupJob + stream + item(2, 3) + item(0, 4) + ends,
            open + backupJob + stream + piecewise + ends,
            open + backupJob + stream + item(1, 0) + std::string("\x05\x03\x01\x03\x03\x01\x00", 7) + restoreJob +
                stream + restore(0, 5) + restore(2, 1) + ends};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s langpack|loctext|formatmessage|filters|restore_names|ywob_calls <seed folder>\n",
                     argv[0]);
        return 2;
    }
    const std::string target = argv[1];
    const std::vector<std::string> seeds = target == "langpack"        ? langpackSeeds()
                                           : target == "loctext"       ? loctextSeeds()
                                           : target == "formatmessage" ? formatmessageSeeds()
                                           : target == "filters"       ? filterSeeds()
                                           : target == "restore_names" ? restoreNameSeeds()
                                           : target == "ywob_calls"    ? ywobCallSeeds()
                                                                       : std::vector<std::string>();
    if (seeds.empty()) {
        std::fprintf(stderr, "%s: no seeds for %s\n", argv[0], target.c_str());
        return 2;
    }
    for (size_t i = 0; i < seeds.size(); ++i)
        if (!writeSeed(argv[2], static_cast<int>(i), seeds[i])) {
            std::perror(argv[2]);
            return 1;
        }
    std::printf("%zu seeds written\n", seeds.size());
    return 0;
}
