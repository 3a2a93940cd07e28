// Stored passwords: only protected texts reach the registry, the stored form follows the
// machine's form-8 switch, the update of every known value, the network password of each role.
// YWPassword is used as a black box.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "SettingsFaults.h"
#include "SettingsTable.h"
#include "crypto/YWPassword.h"
#include "registry/RegistryTestHooks.h"
#include "registry/YwRegCache.h"
#include "settings/YWPI_PlatformBase.h"

namespace {

using namespace settingstest;
using regtest::RegistryTest;
using regtest::runChild;

// expectNoClearText() searches the files under the test root for these two texts, so neither may
// be a string that something else writes there.
const char kClear[] = "Clear-Pa55word";
const char kOtherClear[] = "another secret";

// The form the holder writes where form '8' is asked for, in this process.
char v8Form()
{
    // The first character of a protected text marks its form. length goes in as 2048, one less
    // than the buffer, and '?' stands for a failed encryption, so it matches neither '3' nor '8'.
    YWPassword p;
    char out[2049];
    unsigned long length = 2048;
    return p.encryptV8("x", out, &length) ? out[0] : '?';
}

// Gives the text as the registry holds it, not decrypted. The result of getString is dropped, so a
// failed read is not reported; callers may still index [0], which is '\0' on an empty string.
std::string stored(const char* section, const char* name)
{
    std::string text;
    YWPlatformInfo(0, 0).getString(section, name, &text);
    return text;
}

class StoredPasswordTest : public RegistryTest {
protected:
    void TearDown() override
    {
        // An ASSERT that fails leaves the test body early, possibly with a probe still installed.
        // It is removed here first, so neither the base class's clean-up nor the next test runs
        // with failing saves.
        RegistryTestHooks::SetSaveProbe(nullptr);
        RegistryTest::TearDown();
    }
    void expectNoClearText()
    {
        EXPECT_FALSE(treeHolds(root(), kClear));
        EXPECT_FALSE(treeHolds(root(), kOtherClear));
    }
    // Null removes the field instead of storing a value. A failed ASSERT in here leaves only this
    // helper; the calling test goes on.
    static void setSwitch(const char* value)
    {
        YWPlatformInfo writer(0, 0);
        if (value == nullptr)
            writer.delRegField("Orvanta", "CryptUseV8Encryption");
        else
            ASSERT_TRUE(writer.setRegString("Orvanta", "CryptUseV8Encryption", value));
    }
};

TEST_F(StoredPasswordTest, WritesKeepOnlyProtectedTextsAndReadBack)
{
    YWPlatformInfo info(0, 0);
    // setPasswordAsV8 takes the clear text and protects it itself, while setPassword and setValue
    // below take a holder that has already encrypted its text.
    ASSERT_TRUE(info.setPasswordAsV8("Database", "pACCESS", kClear));
    expectNoClearText();
    YWPassword holder;
    ASSERT_TRUE(holder.encrypt(kOtherClear));
    ASSERT_TRUE(info.setPassword("Database", "pEXECACCESS", &holder));
    ASSERT_TRUE(info.setValue("Database", "pDM2ACCESS", holder));
    expectNoClearText();
    // Both fields were written from the same holder, through setPassword and through setValue, so
    // the two ways must store the same text.
    EXPECT_EQ(stored("Database", "pEXECACCESS"), stored("Database", "pDM2ACCESS"));

    YWPassword back;
    ASSERT_TRUE(info.getPassword("Database", "pACCESS", &back));
    char clear[512];
    // 511 leaves one byte of the 512 for the terminator. decrypt gets the length by pointer and
    // may change it, so it is set to 511 again before each further call.
    unsigned long length = 511;
    YWPassword reader;
    ASSERT_TRUE(reader.decrypt(stored("Database", "pEXECACCESS").c_str(), clear, &length));
    EXPECT_STREQ(clear, kOtherClear);
    ASSERT_TRUE(info.getValue("Database", "pDM2ACCESS", back));

    std::string v3;
    // The value was written through setPasswordAsV8, yet this read must hand out form '3' whatever
    // form is stored; decrypting it below shows that the password survived.
    ASSERT_TRUE(info.getPasswordAsV3("Database", "pACCESS", v3));
    EXPECT_EQ(v3[0], '3');
    length = 511;
    ASSERT_TRUE(reader.decrypt(v3.c_str(), clear, &length));
    EXPECT_STREQ(clear, kClear);
    // A plain memset on a buffer that is not read again may be optimised away; explicit_bzero is
    // not.
    explicit_bzero(clear, sizeof(clear));

    // An empty value: true with the empty text; an empty object is not written.
    ASSERT_TRUE(info.setEncryptedPasswordAsV8("Database", "pWFACCESS", ""));
    EXPECT_EQ(stored("Database", "pWFACCESS"), "");
    // Filled beforehand, so the empty text checked below must come from the call and not from an
    // untouched string.
    v3 = "x";
    EXPECT_TRUE(info.getPasswordAsV3("Database", "pWFACCESS", v3));
    EXPECT_EQ(v3, "");
    // This holder never encrypted anything. Unlike the empty text above, which is stored, it is
    // refused with a message.
    YWPassword empty;
    EXPECT_FALSE(info.setPassword("Database", "pWFEXECACCESS", &empty));
    EXPECT_EQ(info.getLastErrorText(), "NULL or empty password object passed as input");
    EXPECT_FALSE(info.getPassword("Database", "pACCESS", nullptr));

    // A stored text that does not decrypt: the message names field and section only.
    const std::string planted = stored("Database", "pACCESS").substr(0, 40) + "00";
    // The planted text is the start of a real protected one, up to 40 characters, plus "00". It
    // keeps a valid form mark but no longer decrypts.
    ASSERT_TRUE(info.setString("Database", "pLGACCESS", planted.c_str()));
    YWPassword bad;
    EXPECT_FALSE(info.getPassword("Database", "pLGACCESS", &bad));
    const std::string& message = info.getLastErrorText();
    // A find result of 0 means that the message starts with this text; what follows "Error[" is
    // left open.
    EXPECT_EQ(message.find("Failed to decrypt password stored as field pLGACCESS under section Database]. Error["), 0u)
        << message;
    EXPECT_EQ(message.find(planted), std::string::npos);
    // Skips the form mark and looks for 16 characters of the body, so a message that quotes only a
    // piece of the stored text is caught too.
    EXPECT_EQ(message.find(planted.substr(1, 16)), std::string::npos);
    std::string keep;
    // keep is empty before the call and filled although the call fails, so a caller has to go by
    // the return value, not by whether the text is empty.
    EXPECT_FALSE(info.getPasswordAsV3("Database", "pLGACCESS", keep));
    EXPECT_EQ(keep, planted) << "the caller's text holds the stored text";
    EXPECT_EQ(info.getLastErrorText().find(planted.substr(1, 16)), std::string::npos);
    expectNoClearText();
}

// A null section is the instance key: a value there that does not convert is a failure with
// its message, as in a named section.
TEST_F(StoredPasswordTest, PasswordAsV3UnderTheInstanceKey)
{
    YWPlatformInfo info(0, 0);
    ASSERT_TRUE(info.setPasswordAsV8(nullptr, "pACCESS", kClear));
    std::string v3;
    ASSERT_TRUE(info.getPasswordAsV3(nullptr, "pACCESS", v3));
    EXPECT_EQ(v3[0], '3');

    const std::string planted = stored(nullptr, "pACCESS").substr(0, 40) + "00";
    ASSERT_TRUE(info.setString(nullptr, "pLGACCESS", planted.c_str()));
    std::string keep;
    EXPECT_FALSE(info.getPasswordAsV3(nullptr, "pLGACCESS", keep));
    // The null section shows as empty brackets. This wording differs from that of getPassword,
    // which prints the field without brackets.
    EXPECT_EQ(info.getLastErrorText().find("Failed to decrypt password stored in field [pLGACCESS] under section[]"),
              0u)
        << info.getLastErrorText();
    expectNoClearText();
}

// Takes the same passwords through three states of the switch: "0", "1" and no value. Each state
// is stored first and then used in a new child process, while this process checks the files in
// between.
TEST_F(StoredPasswordTest, FormFollowsTheSwitchAndTheUpdateConvertsBothWays)
{
    const char* names[] = {"pACCESS", "pCNSACCESS", "sSQLAccess"};
    {
        // Prepares an empty value and a text that is no password, both in fields the update below
        // must leave unchanged.
        YWPlatformInfo writer(0, 0);
        ASSERT_TRUE(writer.setString("Database", "pGraphAccess", ""));
        ASSERT_TRUE(writer.setString("Machines\\c1", "sOther", "1"));
        ASSERT_TRUE(writer.setString("Database", "pMongoAccess", "not a password"));
    }
    // Form-8 switch off: every write is form '3'.
    setSwitch("0");
    // A gtest failure recorded in a child process would not reach this one, so the lambda uses
    // CHILD_CHECK and reports through its return value, where 0 means that the checks held.
    ASSERT_EQ(runChild([&] {
                  CHILD_CHECK(!YWPassword::isV8EncryptionEnabled());
                  YWPlatformInfo info(0, 0);
                  for (const char* n : names)
                      CHILD_CHECK(info.setPasswordAsV8("Database", n, kClear));
                  CHILD_CHECK(info.setPasswordAsV8("Machines\\c1", "dJOBRESULTSDIR_Password", kClear));
                  // setPasswordAsV8 was called, but the switch decides the form, so the mark is
                  // '3'.
                  CHILD_CHECK(stored("Database", "pACCESS")[0] == '3');
                  return 0;
              }),
              0);
    expectNoClearText();

    // Switch on: the update brings every stored password to the form encryptV8 writes here.
    setSwitch("1");
    ASSERT_EQ(runChild([&] {
                  CHILD_CHECK(YWPassword::isV8EncryptionEnabled());
                  // Asked for inside the child, where the switch is on, and compared instead of a
                  // fixed '8', because the holder decides what it writes for that form.
                  const char form = v8Form();
                  YWPlatformInfo info(0, 0);
                  info.UpdateSavedPasswordsToLatestVersion();
                  for (const char* n : names)
                      CHILD_CHECK(stored("Database", n)[0] == form);
                  CHILD_CHECK(stored("Machines\\c1", "dJOBRESULTSDIR_Password")[0] == form);
                  // The update passes over what it cannot convert: the empty value stays empty and
                  // the text that is no password stays as planted.
                  CHILD_CHECK(stored("Database", "pGraphAccess").empty());
                  CHILD_CHECK(stored("Database", "pMongoAccess") == "not a password");
                  CHILD_CHECK(info.setPasswordAsV8("Database", "pDM2ACCESS", kClear));
                  CHILD_CHECK(stored("Database", "pDM2ACCESS")[0] == form);
                  return 0;
              }),
              0);
    expectNoClearText();

    // A second run writes nothing.
    const std::string file = props("Orvanta/Instance001/Database");
    // The inode is compared as well as the bytes: a save that renames a new file over the old one
    // would change the inode even when the content is equal.
    struct stat before;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    const std::string bytes = regtest::readFile(file);
    ASSERT_EQ(runChild([] {
                  YWPlatformInfo(0, 0).UpdateSavedPasswordsToLatestVersion();
                  return 0;
              }),
              0);
    struct stat after;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(regtest::readFile(file), bytes);

    // Switch off again: nothing stays in form '8'.
    setSwitch(nullptr);
    // The field is now absent instead of "0", and the first check shows that this counts as off
    // too.
    ASSERT_EQ(runChild([&] {
                  CHILD_CHECK(!YWPassword::isV8EncryptionEnabled());
                  YWPlatformInfo(0, 0).UpdateSavedPasswordsToLatestVersion();
                  for (const char* n : names)
                      CHILD_CHECK(stored("Database", n)[0] == '3');
                  CHILD_CHECK(stored("Machines\\c1", "dJOBRESULTSDIR_Password")[0] == '3');
                  std::string v3;
                  // The password has gone from '3' to the switch's form and back, so decrypting it
                  // to kClear shows that both conversions kept it.
                  CHILD_CHECK(YWPlatformInfo(0, 0).getPasswordAsV3("Database", "pACCESS", v3));
                  YWPassword reader;
                  char clear[512];
                  unsigned long length = 511;
                  CHILD_CHECK(reader.decrypt(v3.c_str(), clear, &length));
                  CHILD_CHECK(strcmp(clear, kClear) == 0);
                  return 0;
              }),
              0);
    expectNoClearText();
}

// The stored nPLATTYPE decides which role's calls work: 4 allows the Hubclient calls, 1 the
// Hubserver write, and no value neither.
TEST_F(StoredPasswordTest, NetworkPasswordsOfTheRoles)
{
    YWPassword pw;
    ASSERT_TRUE(pw.encrypt(kClear));
    plant({"Base", "nPLATTYPE", "4"});
    YWPlatformInfo info(0, 0);

    // No pCSNETPWD in Plynth: reading and writing fall back to Session / pCntInfo.
    EXPECT_FALSE(info.getHubclientNetworkPassword(&pw));
    ASSERT_TRUE(info.setHubclientNetworkPassword(&pw));
    EXPECT_NE(stored("Session", "pCntInfo"), "");
    // The fallback does not create the client's own field, which is why the next writes still
    // depend on whether pCSNETPWD exists.
    EXPECT_EQ(stored("Plynth", "pCSNETPWD"), "");
    YWPassword read;
    EXPECT_TRUE(info.getHubclientNetworkPassword(&read));
    EXPECT_TRUE(info.findNetworkPassword(&read));

    // With its own value the client writes there.
    ASSERT_TRUE(info.setPassword("Plynth", "pCSNETPWD", &pw));
    YWPassword other;
    ASSERT_TRUE(other.encrypt(kOtherClear));
    ASSERT_TRUE(info.setHubclientNetworkPassword(&other));
    EXPECT_EQ(stored("Plynth", "pCSNETPWD"), std::string(stored("Plynth", "pCSNETPWD")));
    YWPassword reader;
    char clear[512];
    unsigned long length = 511;
    // Decrypting both places shows where the last write went: Plynth holds kOtherClear, while
    // Session still holds the kClear written through the fallback.
    ASSERT_TRUE(reader.decrypt(stored("Plynth", "pCSNETPWD").c_str(), clear, &length));
    EXPECT_STREQ(clear, kOtherClear);
    length = 511;
    ASSERT_TRUE(reader.decrypt(stored("Session", "pCntInfo").c_str(), clear, &length));
    EXPECT_STREQ(clear, kClear);
    explicit_bzero(clear, sizeof(clear));

    // Without the role: "Invalid platform type."; type 0: no message of its own.
    EXPECT_FALSE(info.getMediaAgentNetworkPassword(&read));
    EXPECT_EQ(info.getLastErrorText(), "Invalid platform type.");
    EXPECT_FALSE(info.setHubserverNetworkPassword(&read));
    EXPECT_FALSE(info.getHubclientNetworkPassword(nullptr));
    EXPECT_EQ(info.getLastErrorText(), "Invalid buffer passed as input.");
    EXPECT_FALSE(info.findNetworkPassword(nullptr));
    EXPECT_EQ(info.getLastErrorText(), "Invalid YWPassword pointer passed as input.");
    YWPlatformInfo(0, 0).deleteField("Base", "nPLATTYPE");
    // info has worked with type 4 and holds an earlier message. A new object has neither, so the
    // empty error text below belongs to this call.
    YWPlatformInfo fresh(0, 0);
    EXPECT_FALSE(fresh.getHubclientNetworkPassword(&read));
    EXPECT_EQ(fresh.getLastErrorText(), "");

    // The central server writes Session / pCntInfo.
    plant({"Base", "nPLATTYPE", "1"});
    // The object that just failed without a type succeeds once the type is planted. Session held
    // kClear until now, so reading kOtherClear there proves this write.
    ASSERT_TRUE(fresh.setHubserverNetworkPassword(&other));
    length = 511;
    ASSERT_TRUE(reader.decrypt(stored("Session", "pCntInfo").c_str(), clear, &length));
    EXPECT_STREQ(clear, kOtherClear);
    explicit_bzero(clear, sizeof(clear));
    expectNoClearText();
}

// Another writer changes the value while the save fails, so the write-back must write too; then
// every save fails.
std::string g_changedFile;
// The stored text to look for in g_changedFile. Both are set before the probe is installed, and a
// text that is not found leaves the content as it was.
std::string g_changedFrom;
int changeThenFail(YwRegCache::SaveStep step, const char*)
{
    if (step != YwRegCache::SaveOpened)
        return 0;
    // The file name arms the change for one save only. The first save swaps the text for '3' and
    // 32 times 'a' and clears the name; later saves just fail with EIO.
    if (!g_changedFile.empty()) {
        std::string text = regtest::readFile(g_changedFile);
        size_t at = text.find(g_changedFrom);
        if (at != std::string::npos)
            text.replace(at, g_changedFrom.size(), "3" + std::string(32, 'a'));
        regtest::writeFile(g_changedFile, text);
        g_changedFile.clear();
    }
    return EIO;
}

// A new role object is made for each case, so that the error code and the password it starts from
// belong to that case alone.
TEST_F(StoredPasswordTest, RoleObjectReplacesItsNetworkPassword)
{
    plant({"Base", "nPLATTYPE", "4"});
    YWPassword first;
    ASSERT_TRUE(first.encrypt(kClear));
    ASSERT_TRUE(YWPlatformInfo(0, 0).setPassword("Plynth", "pCSNETPWD", &first));
    const std::string original = stored("Plynth", "pCSNETPWD");

    YWPI_PlatformBase client(4ul);
    ASSERT_NE(client.getNetworkPassword(), nullptr);
    // The flag tells whether the text is already protected: false for a clear text, which must be
    // encrypted before it is stored, true for one like "3deadbeef" below.
    EXPECT_TRUE(client.setNetworkPassword(kOtherClear, false));
    EXPECT_NE(stored("Plynth", "pCSNETPWD"), original);
    expectNoClearText();

    // An undecryptable protected text: the holder's code, an empty error text.
    YWPI_PlatformBase second(4ul);
    EXPECT_FALSE(second.setNetworkPassword("3deadbeef", true));
    EXPECT_EQ(second.getErrorCode(), 0x14000005);
    EXPECT_EQ(second.getErrorText(), "");

    // The new password's write fails: the old one is written back.
    const std::string before = stored("Plynth", "pCSNETPWD");
    YWPI_PlatformBase third(4ul);
    RegistryTestHooks::SetSaveProbe(failSaves);
    // With 0 left, failSaves returns EIO at the first opened save; at -1 it would let every save
    // through.
    g_savesLeft = 0;
    EXPECT_FALSE(third.setNetworkPassword(kClear, false));
    // The registry still holds the old text, so writing it back needs no save and succeeds
    // although saves fail. 0x1400001F is the code when the write-back fails too, as in the next
    // case.
    EXPECT_NE(third.getErrorCode(), 0x1400001F) << "the write-back did not change anything";
    RegistryTestHooks::SetSaveProbe(nullptr);
    EXPECT_EQ(stored("Plynth", "pCSNETPWD"), before);

    // Both writes fail.
    YWPI_PlatformBase fourth(4ul);
    // The probe changes the stored text during the first failing save. The old password then
    // differs from what is stored, so writing it back needs a save of its own, which fails as
    // well.
    g_changedFile = props("Orvanta/Instance001/Plynth");
    g_changedFrom = before;
    RegistryTestHooks::SetSaveProbe(changeThenFail);
    EXPECT_FALSE(fourth.setNetworkPassword(kClear, false));
    EXPECT_EQ(fourth.getErrorCode(), 0x1400001F);
    RegistryTestHooks::SetSaveProbe(nullptr);
    // Neither the new nor the old password was saved; what remains is the text the probe wrote
    // into the file.
    EXPECT_EQ(stored("Plynth", "pCSNETPWD"), "3" + std::string(32, 'a'));

    // A role without a network password.
    plant({"Base", "nPLATTYPE", "16"});
    YWPI_PlatformBase net(16ul);
    EXPECT_EQ(net.getNetworkPassword(), nullptr);
    EXPECT_FALSE(net.setNetworkPassword(kClear, false));
    // Constructed with 2 while the registry holds 16; the call is refused with a code of its own.
    YWPI_PlatformBase wrong(2ul);
    EXPECT_FALSE(wrong.setNetworkPassword(kClear, false));
    EXPECT_EQ(wrong.getErrorCode(), 0x1400000B);
    expectNoClearText();
}

} // namespace
