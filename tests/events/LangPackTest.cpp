/*
 * Writes small language packs into temporary folders and checks which text the event look-ups
 * return from them. A test describes catalogs, builds the bytes with langpack::build and stores
 * them in a PackDir. It then enters a callback for regtest::runChild, which must return 0. There
 * resetLangPack comes first and setlangPackPath second, both before any look-up, because a prefix
 * set after the first look-up has no effect. The tests cover the choice of text, the file header,
 * the pack's location, rendering and damaged bytes.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "events/EvCatalog.h"
#include "events/EvLangPack.h"
#include "events/EventsTestHooks.h"
#include "LangPackWriter.h"
#include "registry/RegistryTestRoot.h"

namespace {

const char kClientPack[] = "ywTabLangPack_client.langpack";
// The top byte is the catalog, here 3. The low part is not the key's index in the pack: this key
// has index 0 in baseCatalog and kStarted has index 1.
const unsigned long kFailed = 0x03000003ul; // key BASE_SERVICE_Failed
const char kFailedKey[] = "BASE_SERVICE_FAILED";
// Must equal the library's own English text byte for byte, since variants are chosen by comparing
// it.
const char kFailedEnglish[] = "The service [^1%s] has failed with error [^2%d].";
const unsigned long kStarted = 0x03000001ul; // key BASE_SERVICE_STARTED
const char kStartedKey[] = "BASE_SERVICE_STARTED";

struct PackDir {
    std::string path;
    PackDir()
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array.
        char pattern[] = "/tmp/evlangpack.XXXXXX";
        path = mkdtemp(pattern);
    }
    ~PackDir() { regtest::removeAll(path); }
    // The slash belongs to the prefix, because the library joins prefix and file name without
    // adding one.
    std::string prefix() const { return path + "/"; }
    // Replaces an existing pack of the same name; several tests rely on this to change the file
    // between loads.
    void write(const std::vector<unsigned char>& bytes, const std::string& name = kClientPack) const
    {
        regtest::writeFile(path + "/" + name, std::string(bytes.begin(), bytes.end()));
    }
};

// Catalog 3 with the two keys; the caller adds variants and texts.
langpack::Catalog baseCatalog()
{
    // The position of a key in this list is the index that the text tables use: 0 for kFailedKey,
    // 1 for kStartedKey.
    langpack::Catalog c;
    c.keys = {kFailedKey, kStartedKey}; // ascending: ..._F < ..._S
    return c;
}

// The raw text is the first found of (id, locale), (id, English), (unknown event, locale), copied
// as it stands; the number alone when even the unknown-event message is missing. Rendering fills
// the unknown-event text with the id.
TEST(LangPack, RawTextFallbacks)
{
    PackDir dir;
    langpack::Catalog base = baseCatalog();
    // Tables are indexed by locale and hold pairs of key index and text, so this gives kStartedKey
    // a text in locale 2 only.
    base.plainTexts[2] = {{1, "Servicio [^1%s] iniciado."}};
    langpack::Catalog evmgr;
    evmgr.keys = {"EVMGR_UNKNOWN_EVENT"};
    evmgr.plainTexts[2] = {{0, "Evento desconocido [^1%lu]"}};
    dir.write(langpack::build({{2, evmgr}, {3, base}}));
    EXPECT_EQ(regtest::runChild([&] {
                  evtesthooks::resetLangPack();
                  setlangPackPath(dir.prefix().c_str());
                  // Has no message in any catalog used here; as a decimal number it is 335544357,
                  // the value expected in the rendered texts.
                  const unsigned long unknown = 0x14000025ul;
                  struct Row {
                      bool withUnknownText;
                      unsigned long id;
                      unsigned long locale;
                      const char* raw;
                      const char* rendered;
                  };
                  // Locale 4 has no texts in the pack and so shows the English fallback. The last
                  // row shows that a missing unknown-event message does not disturb an id that has
                  // its own text.
                  const Row rows[] = {
                      {true, kStarted, 2, "Servicio [^1%s] iniciado.", "Servicio [x] iniciado."},
                      {true, kStarted, 4, "The service [^1%s] has started.", "The service [x] has started."},
                      {true, unknown, 2, "Evento desconocido [^1%lu]", "Evento desconocido [335544357]"},
                      {true, unknown, 4, "Unknown event [^1%lu]", "Unknown event [335544357]"},
                      {true, unknown, 0, "Unknown event [^1%lu]", "Unknown event [335544357]"},
                      {false, unknown, 2, "Unknown event [335544357]", "Unknown event [335544357]"},
                      {false, kStarted, 2, "Servicio [^1%s] iniciado.", "Servicio [x] iniciado."},
                  };
                  for (const Row& row : rows) {
                      // An id without text stands in for the unknown-event message.
                      evtesthooks::setUnknownEventId(row.withUnknownText ? 0 : 0x02000009ul);
                      char buf[64];
                      EvGetLocTextFormat(row.id, buf, sizeof buf, row.locale);
                      char rendered[64];
                      // For an unknown event the "x" is not used: the placeholder receives the id
                      // instead.
                      EvGetLocText(row.id, rendered, sizeof rendered, row.locale, "x");
                      if (strcmp(buf, row.raw) != 0 || strcmp(rendered, row.rendered) != 0) {
                          // Names the failing row, since the caller sees only the returned number.
                          fprintf(stderr, "row [%s]: raw [%s], rendered [%s]\n", row.raw, buf, rendered);
                          return 1;
                      }
                  }
                  evtesthooks::setUnknownEventId(0);
                  return 0;
              }, 240),
              0);
}

// Each loadLangPack call reads the file again, so the result follows every change made to it,
// including a failure after an earlier success.
TEST(LangPack, HeaderChecks)
{
    PackDir dir;
    EXPECT_EQ(regtest::runChild([&] {
                  evtesthooks::resetLangPack();
                  setlangPackPath(dir.prefix().c_str());
                  // 56 bytes is the smallest size accepted: two magic words followed by zeros load
                  // as a pack without texts, and one byte less is refused.
                  std::vector<unsigned char> bytes(56, 0);
                  langpack::Writer::put32(bytes, 0, 0x65B4F297u);
                  langpack::Writer::put32(bytes, 4, 0x8405C662u);
                  dir.write(std::vector<unsigned char>(bytes.begin(), bytes.end() - 1));
                  CHILD_CHECK(loadLangPack() == nullptr);
                  dir.write(bytes);
                  CHILD_CHECK(loadLangPack() != nullptr);
                  // On this host the pack begins with the magic words in its own order.
                  uint32_t first;
                  memcpy(&first, bytes.data(), 4);
                  CHILD_CHECK(first == 0x65B4F297u);
                  CHILD_CHECK(getLangPackPtr() != nullptr);
                  CHILD_CHECK(lookupLangStringInLangPack(3, 1, 0, kFailedEnglish, kFailedKey) == nullptr);
                  // A single changed bit in the first magic word is enough for the pack to be
                  // refused.
                  bytes[0] ^= 1;
                  dir.write(bytes);
                  CHILD_CHECK(loadLangPack() == nullptr);
                  // A missing file gives null as well.
                  regtest::removeAll(dir.path + "/" + kClientPack);
                  CHILD_CHECK(loadLangPack() == nullptr);
                  return 0;
              }, 240),
              0);
}

TEST(LangPack, Variants)
{
    PackDir dir;
    langpack::Catalog c = baseCatalog();
    // Each variant pairs a number with one English wording of key 0. The wording the library holds
    // selects 11, and 11 then selects the text in the locale's table. Number 10 is there to show
    // that the first entry is not simply taken.
    c.variants[0] = {{10, "An older English text."}, {11, kFailedEnglish}};
    c.variantTexts[1] = {{10, "wrong variant"}, {11, "Dienst [^1%s] Fehler [^2%d]."}};
    // Plain texts of a key with variants are never used.
    c.plainTexts[1] = {{0, "plain text of a key with variants"}, {1, "Dienst [^1%s] gestartet."}};
    dir.write(langpack::build({{3, c}}));
    EXPECT_EQ(regtest::runChild([&] {
                  evtesthooks::resetLangPack();
                  setlangPackPath(dir.prefix().c_str());
                  const char* text = EvGetTextRaw(kFailed, 1);
                  CHILD_CHECK(text != nullptr && strcmp(text, "Dienst [^1%s] Fehler [^2%d].") == 0);
                  // Both functions return the same pointer when a translation exists; they differ
                  // only when there is none.
                  CHILD_CHECK(EvGetTextRawNULL(kFailed, 1) == text);
                  char buf[128];
                  EvGetLocText(kFailed, buf, sizeof buf, 1, "svc", 5);
                  CHILD_CHECK(strcmp(buf, "Dienst [svc] Fehler [5].") == 0);
                  text = EvGetTextRaw(kStarted, 1);
                  CHILD_CHECK(text != nullptr && strcmp(text, "Dienst [^1%s] gestartet.") == 0);
                  // No locale 2 nor its fallback: English, or null.
                  CHILD_CHECK(strcmp(EvGetTextRaw(kFailed, 2), kFailedEnglish) == 0);
                  CHILD_CHECK(EvGetTextRawNULL(kFailed, 2) == nullptr);
                  // The older wording leads to variant 10, so this succeeds. The next three calls
                  // each change one thing, the final full stop, the catalog or the key, and find
                  // nothing: all must match completely.
                  CHILD_CHECK(lookupLangStringInLangPack(3, 1, 2, "An older English text.", kFailedKey) != nullptr);
                  CHILD_CHECK(lookupLangStringInLangPack(3, 1, 2, "An older English text", kFailedKey) == nullptr);
                  CHILD_CHECK(lookupLangStringInLangPack(4, 1, 2, kFailedEnglish, kFailedKey) == nullptr);
                  CHILD_CHECK(lookupLangStringInLangPack(3, 1, 2, kFailedEnglish, "BASE_SERVICE_FAILEDX") == nullptr);
                  return 0;
              }, 240),
              0);

    // Only another English text has a variant: English is shown, the plain text is not used.
    langpack::Catalog other = baseCatalog();
    other.variants[0] = {{10, "An older English text."}};
    // Key 0 has variants but none for the current English text, so the look-up ends without a
    // translation even though a plain text exists.
    other.variantTexts[1] = {{10, "wrong variant"}};
    other.plainTexts[1] = {{0, "plain text of a key with variants"}};
    dir.write(langpack::build({{3, other}}));
    EXPECT_EQ(regtest::runChild([&] {
                  evtesthooks::resetLangPack();
                  setlangPackPath(dir.prefix().c_str());
                  CHILD_CHECK(strcmp(EvGetTextRaw(kFailed, 1), kFailedEnglish) == 0);
                  CHILD_CHECK(EvGetTextRawNULL(kFailed, 1) == nullptr);
                  return 0;
              }, 240),
              0);

    // Variant -1: this English text has no translation, whatever the locale holds.
    langpack::Catalog none = baseCatalog();
    none.variants[0] = {{-1, kFailedEnglish}};
    // An entry numbered -1 is supplied on purpose, to prove that -1 is a marker and not a number
    // to search for.
    none.variantTexts[1] = {{-1, "should not be used"}};
    dir.write(langpack::build({{3, none}}));
    EXPECT_EQ(regtest::runChild([&] {
                  evtesthooks::resetLangPack();
                  setlangPackPath(dir.prefix().c_str());
                  CHILD_CHECK(EvGetTextRawNULL(kFailed, 1) == nullptr);
                  return 0;
              }, 240),
              0);
}

TEST(LangPack, LocaleFallbacks)
{
    PackDir dir;
    langpack::Catalog c = baseCatalog();
    // Key 1 has texts only in locales 6 and 8, key 0 only in 2 and 3. Each look-up below can
    // therefore succeed in just one place.
    c.plainTexts[6] = {{1, "six"}};
    c.plainTexts[8] = {{1, "eight"}};
    c.plainTexts[2] = {{0, "two"}};
    c.plainTexts[3] = {{0, "three"}};
    dir.write(langpack::build({{3, c}}));
    EXPECT_EQ(regtest::runChild([&] {
                  evtesthooks::resetLangPack();
                  setlangPackPath(dir.prefix().c_str());
                  // Taken from the library through locale 0, which has no texts here, and copied
                  // because the direct look-ups need the exact English wording.
                  const std::string started = EvGetTextRaw(kStarted, 0);
                  // Locale 2 has a table but no text for this key, so 6 is tried; in the same way
                  // 3 leads to 8.
                  CHILD_CHECK(strcmp(EvGetTextRaw(kStarted, 2), "six") == 0);
                  CHILD_CHECK(strcmp(EvGetTextRaw(kStarted, 3), "eight") == 0);
                  CHILD_CHECK(strcmp(EvGetTextRaw(kFailed, 2), "two") == 0);
                  // Not the reverse, and not chained.
                  CHILD_CHECK(EvGetTextRawNULL(kFailed, 6) == nullptr);
                  CHILD_CHECK(EvGetTextRawNULL(kFailed, 8) == nullptr);
                  CHILD_CHECK(started == EvGetTextRaw(kStarted, 4));
                  // The step from 2 to 6 is made by getStringFromLangPack. The direct search stays
                  // with locale 2 and finds nothing, while 0x10006 cut to 16 bits is 6 and finds
                  // "six".
                  CHILD_CHECK(getStringFromLangPack(3, 2, 1, started, kStartedKey) != nullptr);
                  CHILD_CHECK(lookupLangStringInLangPack(3, 2, 1, started, kStartedKey) == nullptr);
                  // The locale is cut to 16 bits in the search: 0x10006 is not asked by the catalogs.
                  CHILD_CHECK(lookupLangStringInLangPack(3, 0x10006, 1, started, kStartedKey) != nullptr);
                  return 0;
              }, 240),
              0);
}

TEST(LangPack, KeysAreLookedUpInUpperCase)
{
    PackDir dir;
    langpack::Catalog c;
    // Still ascending by byte value, as 'B' (0x42) comes before 'b' (0x62).
    c.keys = {"BASE_SERVICE_FAILED", "base_service_started"};
    c.plainTexts[1] = {{0, "found through the upper-cased key"}, {1, "lower-case key"}};
    dir.write(langpack::build({{3, c}}));
    EXPECT_EQ(regtest::runChild([&] {
                  evtesthooks::resetLangPack();
                  setlangPackPath(dir.prefix().c_str());
                  // The library's key BASE_SERVICE_Failed is asked as BASE_SERVICE_FAILED.
                  CHILD_CHECK(strcmp(EvGetTextRaw(kFailed, 1), "found through the upper-cased key") == 0);
                  // The request is upper-cased but the pack's key is compared as stored, so a
                  // lower-case key cannot be found.
                  CHILD_CHECK(EvGetTextRawNULL(kStarted, 1) == nullptr);
                  return 0;
              }, 240),
              0);
}

TEST(LangPack, HostileTranslationRendersSafely)
{
    PackDir dir;
    langpack::Catalog c = baseCatalog();
    // The directives contradict the English text on purpose. If they were obeyed, %s would read
    // the number 5 as a pointer and %n would write through an argument.
    c.plainTexts[1] = {{0, "^1%n ^2%s %lx ^3%d %n%s"}, {1, "^1%d ^1%s"}};
    dir.write(langpack::build({{3, c}}));
    EXPECT_EQ(regtest::runChild([&] {
                  evtesthooks::resetLangPack();
                  setlangPackPath(dir.prefix().c_str());
                  char buf[128];
                  // The types come from the English text: a text for ^1, a number for ^2.
                  EvGetLocText(kFailed, buf, sizeof buf, 1, "svc", 5);
                  // ^1 and ^2 take their types from the English text. ^3, which has no argument
                  // there, and directives without a number are copied as plain characters.
                  CHILD_CHECK(strcmp(buf, "svc 5 %lx ^3%d %n%s") == 0);
                  EvGetLocText(kStarted, buf, sizeof buf, 1, "svc");
                  // A placeholder is filled once; its second appearance stays as text.
                  CHILD_CHECK(strcmp(buf, "svc ^1%s") == 0);
                  // A size of 6 leaves five characters and the NUL, so "service" becomes "servi".
                  EvGetLocText(kStarted, buf, 6, 1, "service");
                  CHILD_CHECK(strcmp(buf, "servi") == 0);
                  return 0;
              }, 240),
              0);
}

TEST(LangPack, Prefix)
{
    PackDir dir;
    langpack::Catalog c = baseCatalog();
    c.plainTexts[1] = {{1, "first pack"}};
    dir.write(langpack::build({{3, c}}));
    langpack::Catalog second = baseCatalog();
    second.plainTexts[1] = {{1, "second pack"}};
    // Its pack is also stored under the folder's path with the file name joined on, which lies
    // beside the folder and not in it.
    PackDir other;
    other.write(langpack::build({{3, second}}));
    // Without a slash the name is appended to the prefix directly.
    regtest::writeFile(other.path + kClientPack, regtest::readFile(other.path + "/" + kClientPack));

    EXPECT_EQ(regtest::runChild([&] {
                  evtesthooks::resetLangPack();
                  setlangPackPath(dir.prefix().c_str());
                  CHILD_CHECK(getLangPackFileName() == dir.prefix() + kClientPack);
                  CHILD_CHECK(strcmp(EvGetTextRaw(kStarted, 1), "first pack") == 0);
                  // Set after the first look-up: no effect.
                  setlangPackPath(other.prefix().c_str());
                  // The pack from the first look-up stays in use.
                  CHILD_CHECK(strcmp(EvGetTextRaw(kStarted, 1), "first pack") == 0);
                  return 0;
              }, 240),
              0);
    EXPECT_EQ(regtest::runChild([&] {
                  evtesthooks::resetLangPack();
                  setlangPackPath(other.path.c_str());
                  // With no slash at the end of the prefix, the folder name and the file name run
                  // together.
                  CHILD_CHECK(getLangPackFileName() == other.path + kClientPack);
                  CHILD_CHECK(strcmp(EvGetTextRaw(kStarted, 1), "second pack") == 0);
                  return 0;
              }, 240),
              0);
    // This copy lies outside both folders, so the PackDir destructors would leave it behind.
    regtest::removeAll(other.path + kClientPack);
    EXPECT_EQ(regtest::runChild([&] {
                  // No prefix: beside the library.
                  Dl_info info;
                  // dladdr names the loaded file that contains EvGetTextRaw, whose folder is the
                  // default place for the pack.
                  CHILD_CHECK(dladdr(reinterpret_cast<void*>(&EvGetTextRaw), &info) != 0);
                  std::string library = info.dli_fname;
                  // Keeps the final slash. A name without any slash gives an empty folder, because
                  // npos + 1 is 0.
                  std::string directory = library.substr(0, library.rfind('/') + 1);
                  CHILD_CHECK(getLangPackPath() == directory);
                  CHILD_CHECK(getLangPackFileName() == directory + kClientPack);
                  return 0;
              }, 240),
              0);
}

// Every cut and every word overwritten with offsets that point outside: null or a text, never
// a read outside the loaded bytes.
TEST(LangPack, DamagedPacks)
{
    PackDir dir;
    // One key with variants and one with a plain text, so the damage reaches both search paths.
    langpack::Catalog c = baseCatalog();
    c.variants[0] = {{10, "An older English text."}, {11, kFailedEnglish}};
    c.variantTexts[1] = {{10, "wrong variant"}, {11, "Dienst"}};
    c.plainTexts[1] = {{1, "gestartet"}};
    const std::vector<unsigned char> good = langpack::build({{3, c}});
    dir.write(good);
    EXPECT_EQ(regtest::runChild([&] {
                  evtesthooks::resetLangPack();
                  setlangPackPath(dir.prefix().c_str());
                  CHILD_CHECK(getLangPackPtr() != nullptr);
                  // Confirms that the undamaged pack works; otherwise the null results accepted
                  // below would prove nothing.
                  CHILD_CHECK(strcmp(EvGetTextRaw(kFailed, 1), "Dienst") == 0);
                  const std::string started = EvGetTextRaw(kStarted, 0);
                  // Accepts null or any text shorter than the whole pack. A text that ran past the
                  // loaded bytes could show up as a longer one.
                  auto probe = [&] {
                      const char* a = lookupLangStringInLangPack(3, 1, 2, kFailedEnglish, kFailedKey);
                      const char* b = lookupLangStringInLangPack(3, 1, 1, started, kStartedKey);
                      return (a == nullptr || strlen(a) < good.size()) && (b == nullptr || strlen(b) < good.size());
                  };
                  // Starts at 56 because shorter files are already refused for their size.
                  for (size_t cut = 56; cut < good.size(); ++cut) {
                      dir.write(std::vector<unsigned char>(good.begin(), good.begin() + static_cast<long>(cut)));
                      // The result is ignored: a damaged pack may be refused or loaded, and only
                      // the look-ups that follow are judged.
                      loadLangPack();
                      CHILD_CHECK(probe());
                  }
                  // Values at the edges of the signed and unsigned ranges expose sums that wrap:
                  // 0xFFFFFFFC plus 8 is 4 in 32 bits and would pass a simple upper-bound check.
                  const uint32_t hostile[] = {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFCu, 0x00010000u, 0};
                  // Starts behind the magic words, since damage there would only have the pack
                  // refused.
                  for (size_t at = 24; at + 4 <= good.size(); at += 4) {
                      for (uint32_t value : hostile) {
                          // A fresh copy each time, so exactly one word is wrong.
                          std::vector<unsigned char> bad = good;
                          langpack::Writer::put32(bad, at, value);
                          dir.write(bad);
                          loadLangPack();
                          CHILD_CHECK(probe());
                      }
                  }
                  // A text without its NUL at the end of the file.
                  std::vector<unsigned char> open = good;
                  // The search for the end of the last text must stop at the file's size and not
                  // run on to a NUL beyond it.
                  open.back() = 'x';
                  dir.write(open);
                  loadLangPack();
                  CHILD_CHECK(probe());
                  return 0;
              }, 240),
              0);
}

} // namespace
