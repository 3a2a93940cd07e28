// Key material of the password forms: the machine key of form '8' (found, copied, created once
// across processes), the form-8 switch read once per process, the instance key of form '5' and
// the network keys. Cases that depend on process-wide caches run in fresh child processes.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PasswordTestSupport.h"
#include "registry/RegistryTestHooks.h"
#include "registry/YWPI_Focus.h"

namespace {

using pwtest::PasswordTest;
using pwtest::product;
using pwtest::setProduct;

// The product value that holds the wrapped machine key as text, 114 characters for a key of 32
// bytes. Tests that need a machine without a key remove it first.
const char kMachineValue[] = "GlobalMiscProp";

// Bytes that are easy to tell apart by seed and position: pattern(24, 5) starts 5, 16, 27. Sums
// above 255 wrap around.
std::vector<unsigned char> pattern(size_t n, unsigned char seed)
{
    std::vector<unsigned char> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(seed + i * 11);
    return bytes;
}

// A child that starts like a new process of the installation: its own crypto library load and
// random generator, no cached machine key or switch, and an empty machine-wide tree.
template <typename Body>
void freshProcess(const std::string& machineRoot, Body body)
{
    cryptotest::inFreshChild([&] {
        cryptotest::useStandin();
        YWPasswordTestSetMachineRoot(machineRoot.c_str());
        YWPasswordTestForgetKeys();
        body();
    });
}

// Returns the first line without its newline. A file that can't be opened gives an empty string,
// which the caller notices because text[0] is then a zero character.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

// Lays out a machine-wide tree with one value in it. The directory must not exist yet, so each
// root can be used once. A failing ASSERT leaves only this function, and the calling test goes on.
void writeMachineTree(const std::string& root, const std::string& wrapped)
{
    const std::string dir = root + "/YorwickGlobalProps";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::ofstream out(dir + "/.properties");
    out << "GlobalMiscProp " << wrapped << "\n";
}

class PasswordKeysTest : public PasswordTest {};

TEST_F(PasswordKeysTest, MachineKeyIsCreatedOnceAndReadByAnotherProcess)
{
    cryptotest::TempDir root;
    cryptotest::TempDir out;
    const std::string textFile = out.path() + "/text";
    setProduct(kMachineValue, nullptr);
    freshProcess(root.path(), [&] {
        YWPassword reader;
        char clear[16];
        unsigned long length = 15;
        // "8" and 48 digits have the length of a real text for 8 to 15 clear bytes, 1 + 16 * 3.
        // Without a machine key the read fails with a code of its own, and it must not create a
        // key, since a new key could never open an existing text.
        CRYPTO_CHECK(!reader.decrypt(("8" + std::string(48, '0')).c_str(), clear, &length));
        CRYPTO_CHECK(reader.getLastError() == 0x14000017u);
        CRYPTO_CHECK(product(kMachineValue) == "<missing>");
        unsigned char key[32];
        // With false the call only looks for a key. Making one is left to callers that pass true
        // and to the form-8 writer.
        CRYPTO_CHECK(!reader.getV8EncKey(key, false));
        CRYPTO_CHECK(product(kMachineValue) == "<missing>");

        // Turned on only after the reads above. The writer still gives form 8, so those reads
        // can't have fixed the switch at off for this process.
        setProduct("CryptUseV8Encryption", "1");
        YWPassword writer;
        char text[2049];
        length = 2048;
        CRYPTO_CHECK(writer.encryptV8("machine secret", text, &length));
        setProduct("CryptUseV8Encryption", nullptr);
        CRYPTO_CHECK(text[0] == '8');
        CRYPTO_CHECK(product(kMachineValue).size() == 114u);
        std::ofstream(textFile) << text << "\n";
    });
    // This process reads what the child wrote with the key it left in the registry.
    YWPasswordTestForgetKeys();
    const std::string text = readFile(textFile);
    ASSERT_EQ(text[0], '8');
    YWPassword reader;
    char clear[32];
    unsigned long length = 31;
    ASSERT_TRUE(reader.decrypt(text.c_str(), clear, &length)) << reader.getLastError();
    EXPECT_STREQ(clear, "machine secret");
    EXPECT_TRUE(YWPassword::isV8Password(text.c_str()));
    // The key is now cached in the test process as well. Dropping it keeps later tests from
    // working with a key that is no longer in the registry.
    YWPasswordTestForgetKeys();
}

// The machine key unwraps every form-8 password of the machine: the values file that holds it
// is for its owner alone, whatever the umask; the key's other values files keep their mode.
TEST_F(PasswordKeysTest, TheValuesFileOfTheMachineKeyIsForTheOwnerAlone)
{
    cryptotest::TempDir root;
    setProduct(kMachineValue, nullptr);
    const char* registry = getenv("YWREG");
    ASSERT_NE(registry, nullptr);
    const std::string file = std::string(registry) + "/Orvanta/.properties";
    freshProcess(root.path(), [&] {
        // Under this umask an ordinary new file would come out as 0644. Finding 0600 shows that
        // the mode is set on purpose and not left to the process.
        const mode_t old = umask(022);
        unsigned char key[32];
        YWPassword p;
        const bool made = p.getV8EncKey(key, true);
        umask(old);
        CRYPTO_CHECK(made);
        struct stat st;
        CRYPTO_CHECK(stat(file.c_str(), &st) == 0);
        CRYPTO_CHECK((st.st_mode & 0777) == 0600);
    });
    // The umask of the child does not carry over, so it is set again here. Removing the value
    // rewrites the file without the key, and its mode goes back to 0644.
    const mode_t old = umask(022);
    setProduct(kMachineValue, nullptr);
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    YWPasswordTestForgetKeys();
}

TEST_F(PasswordKeysTest, TwoProcessesRacingTheFirstWriteEndWithOneKey)
{
    cryptotest::TempDir root;
    setProduct(kMachineValue, nullptr);
    pwtest::V8Switch on("1");
    YWPasswordTestSetMachineRoot(root.path().c_str());
    // A starting gate: both children block reading this pipe, and nothing is ever written to it.
    // They are released by end of file, once the last write end is closed.
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    struct Child {
        pid_t pid;
        int result;
    } children[2];
    for (Child& child : children) {
        int result[2];
        ASSERT_EQ(pipe(result), 0);
        child.pid = fork();
        ASSERT_GE(child.pid, 0);
        if (child.pid == 0) {
            // The child has to close its own copy of the write end. Otherwise its read below would
            // wait for an end of file that can't come.
            close(start[1]);
            close(result[0]);
            // Library state and random generator were copied by the fork. They are dropped so that
            // each child sets up its own; two equal generators could draw the same key, and the
            // race would go unnoticed.
            Ywcl::destroy();
            YwcStatic::frand = nullptr;
            cryptotest::useStandin();
            YWPasswordTestForgetKeys();
            char go;
            if (read(start[0], &go, 1) != 0)
                _exit(3);
            // The exit codes name the step that failed: 3 for the gate, 2 for the encryption, 4
            // for handing over the text. _exit() keeps the child from running the exit handlers
            // and flushing the buffered output it inherited from the test.
            YWPassword writer;
            char text[2049];
            unsigned long length = 2048;
            if (!writer.encryptV8("raced", text, &length) || text[0] != '8')
                _exit(2);
            // The newline takes the place of the terminating zero, for which the array has room
            // even at length 2048. The parent cuts it off again.
            text[length] = '\n';
            if (write(result[1], text, length + 1) != static_cast<ssize_t>(length + 1))
                _exit(4);
            _exit(0);
        }
        // Closed before the next fork, so the second child does not inherit this write end. The
        // parent then sees end of file as soon as the first child exits.
        close(result[1]);
        child.result = result[0];
    }
    close(start[0]);
    close(start[1]); // both children go at once
    std::vector<std::string> texts;
    for (Child& child : children) {
        std::string text;
        char buffer[4096];
        for (;;) {
            // Waits at most two minutes for each piece, so a child stuck on a lock fails the test
            // and does not hang it.
            pollfd p{child.result, POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 120000), 1) << "child did not answer";
            const ssize_t n = read(child.result, buffer, sizeof(buffer));
            ASSERT_GE(n, 0);
            if (n == 0)
                break;
            text.append(buffer, static_cast<size_t>(n));
        }
        close(child.result);
        int status = 0;
        ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        ASSERT_FALSE(text.empty());
        texts.push_back(text.substr(0, text.size() - 1));
    }
    EXPECT_EQ(product(kMachineValue).size(), 114u);
    YWPasswordTestForgetKeys();
    // Both texts have to open with the one key left in the registry. Had the loser of the race
    // written with the key it drew itself, its text would fail here.
    for (const std::string& text : texts) {
        YWPassword reader;
        char clear[16];
        unsigned long length = 15;
        ASSERT_TRUE(reader.decrypt(text.c_str(), clear, &length)) << reader.getLastError();
        EXPECT_STREQ(clear, "raced");
    }
    // The temporary root goes away with this test, so the process is pointed back to the shared
    // one.
    YWPasswordTestSetMachineRoot(pwtest::machineRoot().path().c_str());
}

TEST_F(PasswordKeysTest, MachineKeysFoundCopiedAndRefused)
{
    // Only under the machine-wide tree: copied into the registry and used.
    {
        cryptotest::TempDir root;
        const std::vector<unsigned char> machine = pattern(32, 3);
        const std::string wrapped = pwtest::wrappedHex(machine, false);
        ASSERT_EQ(wrapped.size(), 114u);
        writeMachineTree(root.path(), wrapped);
        setProduct(kMachineValue, nullptr);
        freshProcess(root.path(), [&] {
            YWPassword p;
            unsigned char key[32];
            // The key is found although creating one is not allowed: copying from the machine-wide
            // tree counts as finding.
            CRYPTO_CHECK(p.getV8EncKey(key, false));
            CRYPTO_CHECK(memcmp(key, machine.data(), 32) == 0);
            CRYPTO_CHECK(product(kMachineValue) == wrapped);
        });
    }
    cryptotest::TempDir empty;
    // A wrapped key of 16 bytes, and a text that is not hexadecimal.
    for (const std::string& bad : {pwtest::wrappedHex(pattern(16, 1), false), std::string("not hex")}) {
        // A value that is present but unusable is an error even for a caller that may create a
        // key. decrypt() gives the same code, not the 0x14000017 of a machine that has no key.
        setProduct(kMachineValue, bad.c_str());
        freshProcess(empty.path(), [&] {
            YWPassword p;
            unsigned char key[32];
            CRYPTO_CHECK(!p.getV8EncKey(key, true));
            CRYPTO_CHECK(p.getLastError() == 0x14000008u);
            char clear[8];
            unsigned long length = 7;
            CRYPTO_CHECK(!p.decrypt(("8" + std::string(48, '0')).c_str(), clear, &length));
            CRYPTO_CHECK(p.getLastError() == 0x14000008u);
        });
    }
    // A key that cannot be stored.
    setProduct(kMachineValue, nullptr);
    setProduct("CryptUseV8Encryption", "1");
    freshProcess(empty.path(), [&] {
        // Every step of saving now reports an I/O error, so a new key can be drawn but not kept.
        // The writer then has to fail and leave the holder empty: a text under a key that was not
        // stored could not be read by a later process.
        RegistryTestHooks::SetSaveProbe([](YwRegCache::SaveStep, const char*) { return EIO; });
        YWPassword p;
        unsigned char key[32];
        CRYPTO_CHECK(!p.getV8EncKey(key, true));
        CRYPTO_CHECK(p.getLastError() == 0x14000016u);
        char text[2049];
        unsigned long length = 2048;
        CRYPTO_CHECK(!p.encryptV8("x", text, &length));
        CRYPTO_CHECK(p.getLastError() == 0x14000016u);
        CRYPTO_CHECK(p.getEncPwdSize(YWPassword::kHeldForm) == 0);
        RegistryTestHooks::SetSaveProbe(nullptr);
    });
    setProduct("CryptUseV8Encryption", nullptr);
    YWPasswordTestForgetKeys();
}

TEST_F(PasswordKeysTest, TheSwitchIsReadOncePerProcess)
{
    // Only a number other than zero turns the switch on, in hex too. A word such as "yes" counts
    // as off, like a missing value.
    const struct {
        const char* value;
        bool on;
    } cases[] = {{"0x1", true}, {"1", true}, {"0", false}, {"yes", false}, {nullptr, false}};
    for (const auto& c : cases) {
        // Set before the child starts, since the child reads it once. This also undoes the
        // opposite value that the previous child left in the registry.
        setProduct("CryptUseV8Encryption", c.value);
        freshProcess(pwtest::machineRoot().path(), [&] {
            CRYPTO_CHECK(YWPassword::isV8EncryptionEnabled() == c.on);
            YWPassword p;
            char text[2049];
            unsigned long length = 2048;
            CRYPTO_CHECK(p.encryptV8("switch", text, &length));
            CRYPTO_CHECK(text[0] == (c.on ? '8' : '3'));
            CRYPTO_CHECK(p.getEncryptVersion() == static_cast<unsigned long long>(c.on ? '8' : '3'));
            // Later changes are seen by processes started afterwards only.
            setProduct("CryptUseV8Encryption", c.on ? "0" : "1");
            CRYPTO_CHECK(YWPassword::isV8EncryptionEnabled() == c.on);
            // Each call leaves the length of its result here, so the capacity is put back first.
            // Source and target of the conversion are the same buffer, which ConvertToV8() has to
            // cope with.
            length = 2048;
            CRYPTO_CHECK(p.ConvertToV8(text, text, &length));
            CRYPTO_CHECK(text[0] == (c.on ? '8' : '3'));
        });
    }
    setProduct("CryptUseV8Encryption", nullptr);
}

TEST_F(PasswordKeysTest, InstanceKeyOfForm5)
{
    setProduct(kMachineValue, nullptr);
    freshProcess(pwtest::machineRoot().path(), [&] {
        // The checks below show which instance supplies the key. With no focus and no
        // sYWPasswordFocus it is Instance001; sYWPasswordFocus then selects InstanceB; a focus set
        // in the process goes before both, as InstanceWithoutKey finds no key while the value
        // still names InstanceB.
        YWPI_Focus::setFocus("");
        setProduct("sYWPasswordFocus", nullptr);
        // Neither key is 32 bytes long, so the length handed back has to be the stored one and not
        // a fixed size.
        const std::vector<unsigned char> first = pattern(24, 5);
        const std::vector<unsigned char> second = pattern(40, 9);
        CRYPTO_CHECK(pwtest::setInstanceKey("Instance001", first));
        YWPassword p;
        unsigned char key[2048];
        int length = 0;
        CRYPTO_CHECK(p.getV5EncKey(key, &length));
        CRYPTO_CHECK(length == 24 && memcmp(key, first.data(), 24) == 0);
        char text[2049];
        unsigned long n = 2048;
        CRYPTO_CHECK(p.encryptV5("five", text, &n) && text[0] == '5');
        // Copied because the buffer is used again for later writes, while this text is still
        // needed for two failing reads.
        const std::string underFirst = text;

        CRYPTO_CHECK(setProduct("sYWPasswordFocus", "InstanceB"));
        CRYPTO_CHECK(pwtest::setInstanceKey("InstanceB", second));
        CRYPTO_CHECK(p.getV5EncKey(key, &length));
        CRYPTO_CHECK(length == 40 && memcmp(key, second.data(), 40) == 0);
        // Read on every call: the other instance's key does not read the first text.
        char clear[16];
        n = 15;
        // A key that exists but does not fit gives 0x14000009. Further down the same text without
        // any key gives 0x14000008.
        CRYPTO_CHECK(!p.decrypt(underFirst.c_str(), clear, &n));
        CRYPTO_CHECK(p.getLastError() == 0x14000009u);
        // The "5" alone needs no key; nor do "3" and "8".
        YWPI_Focus::setFocus("InstanceWithoutKey");
        for (const char* alone : {"5", "8", "3"}) {
            n = 15;
            CRYPTO_CHECK(p.decrypt(alone, clear, &n) && n == 0);
        }
        // The machine value was removed before the child started and is still absent, so reading a
        // bare "8" has neither needed nor created a key.
        CRYPTO_CHECK(product(kMachineValue) == "<missing>");
        CRYPTO_CHECK(!p.getV5EncKey(key, &length));
        CRYPTO_CHECK(p.getLastError() == 0x14000008u);
        n = 2048;
        CRYPTO_CHECK(!p.encryptV5("five", text, &n));
        CRYPTO_CHECK(p.getLastError() == 0x14000008u);
        CRYPTO_CHECK(p.getEncPwdSize(YWPassword::kHeldForm) == 0);
        n = 15;
        CRYPTO_CHECK(!p.decrypt(underFirst.c_str(), clear, &n));
        CRYPTO_CHECK(p.getLastError() == 0x14000008u);

        // 2048 bytes is the room callers give; one more is refused.
        YWPI_Focus::setFocus("InstanceBig");
        CRYPTO_CHECK(pwtest::setInstanceKey("InstanceBig", pattern(2048, 1)));
        CRYPTO_CHECK(p.getV5EncKey(key, &length) && length == 2048);
        CRYPTO_CHECK(pwtest::setInstanceKey("InstanceBig", pattern(2049, 1)));
        CRYPTO_CHECK(!p.getV5EncKey(key, &length));
        CRYPTO_CHECK(p.getLastError() == 0x14000008u);
        // A value that is no wrapped key: the writer's own code.
        YWPlatformInfo(std::string("InstanceBig")).setString("Ywd", "sYwPwdV5EncKey", "zz");
        // A value that is there but can't be unwrapped gives the writer 0x14000004, as opposed to
        // 0x14000008 for a missing or too long key.
        n = 2048;
        CRYPTO_CHECK(!p.encryptV5("five", text, &n));
        CRYPTO_CHECK(p.getLastError() == 0x14000004u);
        setProduct("sYWPasswordFocus", nullptr);
    });
}

TEST_F(PasswordKeysTest, NetworkKeys)
{
    YWPassword p;
    // Accepted keys have 0x31 or 0x32 in bits 24 to 31 and at most 0x3D in the low byte.
    EXPECT_TRUE(p.validateEncryptKey(0x3100003D));
    EXPECT_TRUE(p.validateEncryptKey(0x32000000));
    // Bits 8 to 23 and above 31 are not looked at.
    EXPECT_TRUE(p.validateEncryptKey(0x31ABCD3Dull));
    EXPECT_TRUE(p.validateEncryptKey(0x532000005ull));
    EXPECT_EQ(p.getLastError(), 0u);
    // 0x3100003E is one above the largest low byte. 0x33 and 0x38 in the high byte are refused
    // whatever the low byte is.
    for (unsigned long long bad : {0x3100003Eull, 0x33000000ull, 0x3300003Dull, 0x38000001ull, 0ull, 0x310000FFull}) {
        YWPassword q;
        EXPECT_FALSE(q.validateEncryptKey(bad)) << std::hex << bad;
        EXPECT_EQ(q.getLastError(), 0x14000008u);
    }
    bool seen[61] = {};
    for (int i = 0; i < 2000; ++i) {
        const unsigned long long key = p.createEncryptKey();
        // The bounds are asserted before the low byte is used as an index: 0x3C is 60, the last
        // element of seen. The maker thus stays one below the highest low byte the check accepts.
        ASSERT_GE(key, 0x32000000u);
        ASSERT_LE(key, 0x3200003Cu);
        seen[key & 0xFF] = true;
    }
    int distinct = 0;
    for (bool s : seen)
        distinct += s;
    // 2000 draws over 61 values hit each about 33 times, so the limit of 30 different ones is
    // loose enough not to fail by chance.
    EXPECT_GT(distinct, 30);
    // The high byte of a new key follows the form held: 0x32 for the new holder above, 0x31 once
    // encryption() has written form 1. After encrypt() the holder has form 3, and the key it makes
    // is refused by its own check.
    ASSERT_TRUE(p.encryption("x"));
    const unsigned long long one = p.createEncryptKey();
    EXPECT_EQ(one >> 24, 0x31u);
    EXPECT_TRUE(p.validateEncryptKey(one));
    ASSERT_TRUE(p.encrypt("x"));
    EXPECT_FALSE(p.validateEncryptKey(p.createEncryptKey()));
}

} // namespace
