// Renaming a client or a tunnel-daemon host in the route lines of the three configuration files.
#include <string>

#include "firewall/ClientTestSupport.h"
#include "firewall/YwFwFilesInternal.h"
#include "support/DebugLogCapture.h"

namespace {

// Each test writes its files with putFile, runs a rename and compares the complete text
// afterwards, so a line that should have stayed but changed is caught as surely as a missed
// rename.
class FwRenameInFiles : public fwclient::ClientTest {
protected:
    std::string read(const std::string& name) const { return regtest::readFile(path(name)); }
};

TEST_F(FwRenameInFiles, ClientNames)
{
    // Set ahead of the rename because its progress lines are counted below.
    // ReadFailureKeepsTheFile counts its refusal and read error without setting this.
    ywfw_log_mask = 1;
    testlog::DebugLogCapture log;
    // Only the lines between an exact "[outgoing]" and the next section are candidates. The "
    // [outgoing]" with a leading blank does not open the section, so the "clienta ClientC" under
    // it must survive. The rest probes the matching: names in other case, an upper-case PROXY key,
    // a line with no two names, blank lines, and a longer name that merely starts with ClientA.
    putFile("FwConfig.txt", "[incoming]\r\n"
                            "tunnel_ports=8403   \r\n"
                            "ClientA ClientC\n"
                            " [outgoing]\n"
                            "clienta ClientC\n"
                            "[outgoing]\n"
                            "clienta   ClientC  type=persistent  proxy=CLIENTA\r\n"
                            "ClientC ClientD type=persistent\n"
                            "ClientC ClientD PROXY=ClientA\n"
                            "PROXY=ClientA\n"
                            "\n"
                            "   \n"
                            "ClientC clientA ywfwd=ClientA:1 proxy=ClientAB\n"
                            "[general]\n"
                            "ClientA ClientC\n");
    putFile("FwConfigInstall.txt", "[outgoing]\nClientA ClientC\n");
    YwFwClient::changeClientNameInFiles("ClientA", "ClientB");
    // The first two fields and the value of a lower-case proxy= match in any case but as whole
    // names, so CLIENTA becomes ClientB while ClientAB stays. A ywfwd= value is a host, not a
    // client, and is left alone. The rewrite also turns CRLF into LF, drops trailing blanks, and
    // leaves single blanks between the fields of the changed route. The four counted routes are
    // the two-name lines under "[outgoing]"; the lone "PROXY=ClientA" is not one of them.
    EXPECT_EQ(read("FwConfig.txt"), "[incoming]\n"
                                    "tunnel_ports=8403\n"
                                    "ClientA ClientC\n"
                                    " [outgoing]\n"
                                    "clienta ClientC\n"
                                    "[outgoing]\n"
                                    "ClientB ClientC type=persistent proxy=ClientB\n"
                                    "ClientC ClientD type=persistent\n"
                                    "ClientC ClientD PROXY=ClientA\n"
                                    "PROXY=ClientA\n"
                                    "\n"
                                    "\n"
                                    "ClientC ClientB ywfwd=ClientA:1 proxy=ClientAB\n"
                                    "[general]\n"
                                    "ClientA ClientC\n");
    EXPECT_EQ(read("FwConfigInstall.txt"), "[outgoing]\nClientB ClientC\n");
    EXPECT_EQ(log.count("YwFwClient::changeClientNameInFiles(): Changing \"ClientA\" to \"ClientB\" in local FW Config "
                        "Files ..."),
              1u);
    // Every route line with two names counts, changed or not.
    EXPECT_EQ(log.count("YwFwClient::changeClientNameInFiles(): Changed 4 routes in FwConfig.txt"), 1u);
    EXPECT_EQ(log.count("YwFwClient::changeClientNameInFiles(): Changed 1 routes in FwConfigInstall.txt"), 1u);
    // A missing file is skipped without a line and without a ".tmp" left behind.
    EXPECT_EQ(log.count("FwConfigLocal.txt"), 0u);
    EXPECT_FALSE(regtest::exists(path("FwConfigLocal.txt")));
    EXPECT_FALSE(regtest::exists(path("FwConfigLocal.txt.tmp")));
    EXPECT_FALSE(regtest::exists(path("FwConfig.txt.tmp")));

    // The other forms: the local-name form is the short one; the directory form names its own.
    YwFwClient::changeLocalClientNameInFiles("clientb", "ClientX");
    // The old name was given as "clientb" and still found the ClientB written by the first rename,
    // so this form ignores case too.
    EXPECT_EQ(read("FwConfigInstall.txt"), "[outgoing]\nClientX ClientC\n");
    const std::string other = m_dir + "/other";
    regtest::makeDirs(other);
    regtest::writeFile(other + "/FwConfigLocal.txt", "[outgoing]\nClientX ClientC\n");
    YwFwClient::changeClientNameInFiles("ClientX", "ClientY", other.c_str());
    EXPECT_EQ(regtest::readFile(other + "/FwConfigLocal.txt"), "[outgoing]\nClientY ClientC\n");
    // The fixture's own directory also holds a ClientX route. It must still read ClientX, which
    // shows that naming a directory replaces the default one instead of adding to it.
    EXPECT_EQ(read("FwConfigInstall.txt"), "[outgoing]\nClientX ClientC\n");

    // Empty names touch nothing and log nothing.
    log.clear();
    // Either name may be the missing one, and an empty string counts the same as null. The log was
    // cleared just before because the check is for no lines at all, not for the absence of one
    // text.
    YwFwClient::changeClientNameInFiles("", "ClientZ");
    YwFwClient::changeClientNameInFiles("ClientX", nullptr);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(read("FwConfigInstall.txt"), "[outgoing]\nClientX ClientC\n");

    // Without a directory nothing is written anywhere.
    YwFwClient::changeClientNameInFiles("ClientX", "ClientY", "");
    // An empty directory is an error that gets logged, unlike leaving the argument out, which
    // works on the fixture's directory as in the first call.
    EXPECT_EQ(log.count("YwFwClient::changeClientNameInFiles(): Firewall configuration directory is not set"), 1u);
}

TEST_F(FwRenameInFiles, HostNames)
{
    // The same host appears in a section that must not change, in other case, as the start of a
    // longer name, and twice on one line.
    putFile("FwConfigLocal.txt", "[incoming]\n"
                               "note ywfwd=gw1:1\n"
                               "[outgoing]\n"
                               "a b ywfwd=GW1:8403 proxy=c\n"
                               "a b ywfwd=gw10:8403\n"
                               "a b ywfwd=gw1:1 ywfwd=gw1:2\n");
    YwFwClient::changeHostNameInFiles("gw1", "Gw2");
    // The host is compared up to the colon and without regard to case, and the port is kept:
    // GW1:8403 becomes Gw2:8403, while gw10:8403 is another host. On a line with two ywfwd= fields
    // only the first is renamed, so gw1:2 stays.
    EXPECT_EQ(read("FwConfigLocal.txt"), "[incoming]\n"
                                         "note ywfwd=gw1:1\n"
                                         "[outgoing]\n"
                                         "a b ywfwd=Gw2:8403 proxy=c\n"
                                         "a b ywfwd=gw10:8403\n"
                                         "a b ywfwd=Gw2:1 ywfwd=gw1:2\n");
    // The other two files were never created, and the pass over them must not create temporary
    // copies either.
    EXPECT_FALSE(regtest::exists(path("FwConfig.txt.tmp")));
    EXPECT_FALSE(regtest::exists(path("FwConfigInstall.txt.tmp")));
}

TEST_F(FwRenameInFiles, LongLinesStayWhole)
{
    // The route is 32 + 100000 characters long. If lines were read in pieces of a fixed size, a
    // piece from the middle could be taken for a line of its own or gain a line break, and the
    // whole-file comparison would show it.
    const std::string longRoute = "ClientA ClientC type=persistent " + std::string(100000, 'x');
    const std::string longComment = "#" + std::string(100000, 'y');
    putFile("FwConfig.txt", "[outgoing]\n" + longRoute + "\n" + longComment + "\n");
    YwFwClient::changeClientNameInFiles("ClientA", "ClientB");
    EXPECT_EQ(read("FwConfig.txt"), "[outgoing]\nClientB ClientC type=persistent " + std::string(100000, 'x') + "\n" +
                                        longComment + "\n");
}

TEST_F(FwRenameInFiles, ReadFailureKeepsTheFile)
{
    // A directory is no file to rewrite; a read error part-way leaves no partial copy over the
    // file. Neither leaves a ".tmp".
    regtest::makeDirs(path("FwConfig.txt"));
    // This is the healthy file among two that fail. Its rename at the end proves that a failure in
    // one file does not stop the work on the others.
    putFile("FwConfigInstall.txt", "[outgoing]\nClientA ClientC\n");
    putFile("FwConfigLocal.txt", "[outgoing]\nClientA ClientD\n");
    testlog::DebugLogCapture log;
    // A static member function converts to the plain function pointer that readForTest takes,
    // which a capturing lambda would not.
    struct FailLocal {
        static ssize_t read(int fd, void* buffer, size_t size)
        {
            // The hook receives only a descriptor, so it finds the file's path through the link in
            // /proc/self/fd. readlink() writes no terminating NUL, which is why the string is
            // built from the returned length. Reads of any other file go on to the system call.
            char name[4096];
            const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), name, sizeof name - 1);
            if (n > 0 && std::string(name, static_cast<size_t>(n)).find("FwConfigLocal.txt") != std::string::npos) {
                // The caller reports the text for errno, so this value is what yields the
                // "Input/output error" expected below.
                errno = EIO;
                return -1;
            }
            return ::read(fd, buffer, size);
        }
    };
    ywfw_client::readForTest = &FailLocal::read;
    YwFwClient::changeClientNameInFiles("ClientA", "ClientB");
    // The hook is process-wide, so it is taken out right after the one call it is meant for and
    // cannot affect later tests.
    ywfw_client::readForTest = nullptr;
    EXPECT_EQ(log.count("YwFwClient::changeClientNameInFiles(): " + path("FwConfig.txt") +
                        " is not a regular file: refused, left as it is"),
              1u);
    EXPECT_EQ(log.count("YwFwClient::changeClientNameInFiles(): Couldn't read " + path("FwConfigLocal.txt") +
                        ": Input/output error"),
              1u);
    // Still the old name: the new text may replace the file only once the whole of it has been
    // read.
    EXPECT_EQ(read("FwConfigLocal.txt"), "[outgoing]\nClientA ClientD\n");
    EXPECT_FALSE(regtest::exists(path("FwConfigLocal.txt.tmp")));
    EXPECT_FALSE(regtest::exists(path("FwConfig.txt.tmp")));
    EXPECT_EQ(read("FwConfigInstall.txt"), "[outgoing]\nClientB ClientC\n");
}

} // namespace
