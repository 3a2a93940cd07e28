// The delivery routes by application type. The first initialisation of a process fixes its
// type, so every case runs in a child process of its own; the socket-route cases run their
// event-manager service in that child, on the fixed port 8401, and share the port's lock.
#include <poll.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EvPeerTestSupport.h"
#include "EventRecordSupport.h"
#include "events/EvReturnData.h"
#include "events/EvSharedConnection.h"
#include "events/EventsTestHooks.h"
#include "peers/EventManagerService.h"
#include "support/DebugLogCapture.h"
#include "support/TestProgram.h"
#include "threads/YwCriticalSection.h"
#include "threads/YwEvent.h"
#include "threads/YwThread.h"

namespace {

using evrecord::Bytes;

const unsigned int kStarted = 0x03000001; // one text placeholder

// Runs body in a child process; its exit status (0 = every check held).
int inChild(const std::function<int()>& body)
{
    // Flushes stdio before the fork. Otherwise the child would inherit unwritten text, and a later
    // flush there, such as the one a nested inChild makes, would print it a second time.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(600); // a child that hangs fails instead of stopping the run
        int rc = 1;
        try {
            rc = body();
        } catch (...) {
            // An exception has to stop here. If it unwound past the fork into the test framework's
            // frames, the child would carry on as a second copy of the test run. The value 99
            // tells it apart from the preset 1.
            rc = 99;
        }
        // _exit skips exit handlers and static destructors, which belong to the parent's copy of
        // the program. The locals of body have already been destroyed by its return.
        _exit(rc);
    }
    int status = 0;
    // A failed fork or wait gives -1, which no child status can equal, so a comparison with 0
    // fails here too.
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    // A child killed by a signal gives 128 plus the signal number: the alarm above (SIGALRM, 14 on
    // Linux) shows up as 142 and a segmentation fault (11) as 139.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A file that cannot be opened reads as an empty string. SessionRoute relies on this, because the
// spool file is deleted before each case and need not exist afterwards.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the copy is complete on disk
// before a child tries to load it. Neither a failed read nor a failed write is reported.
void copyFile(const std::string& from, const std::string& to)
{
    std::ofstream(to, std::ios::binary) << readAll(from);
}

// A client machine whose central server is this host; logs of the child's own.
class EventRouteTest : public evtest::PeerRegistryTest {
protected:
    // Runs in the parent, before a child is forked, so each child starts with these settings, the
    // directories and the environment variable already in place.
    void SetUp() override
    {
        evtest::PeerRegistryTest::SetUp();
        setNumber("Base", "nPLATTYPE", 4);
        setString("Plynth", "sCSHOSTNAME", "127.0.0.1");
        setString("Plynth", "sCSCLIENTNAME", "cs1");
        setString("Hubmaster", "sCSCLIENTNAME", "cs1");
        // mkdtemp writes the final name over the X characters, so the pattern must be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/ywproduct.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        product = pattern;
        // The home setting names the plain Base directory. Base32 and Base64 are its siblings
        // under the same root, which is why all three are created below product.
        home = product + "/Base";
        for (const char* dir : {"/Base", "/Base32", "/Base64"})
            mkdir((product + dir).c_str(), 0755);
        setString("Base", "dBASEHOME", home);
        // This is just a path; the file is not created here. The SessionRoute cases read it back
        // to see which bytes went out through the loaded library.
        spool = product + "/spool";
        setenv("YW_SESSION_SPOOL", spool.c_str(), 1);
    }
    // The children have been waited for by now, so nothing still uses the directory when it is
    // removed. The base class is torn down last, mirroring SetUp.
    void TearDown() override
    {
        unsetenv("YW_SESSION_SPOOL");
        regtest::removeAll(product);
        evtest::PeerRegistryTest::TearDown();
    }
    static unsigned int logId() { return EvDebug::getLogId("ywcl"); }

    std::string product, home, spool;
};

// The child's own log and a fresh event client.
#define CHILD_START(log)                                   \
    testlog::DebugLogCapture log(10);                      \
    CHILD_CHECK(log.ready());                              \
    evtesthooks::resetEventClient();                       \
    strcpy(EvDebug::clientName, "client1")

// The argument area of a record with the one text "abc".
const std::string kAbcArea("\x01\0\0\0\x0c\0\0\0\x0b\0\0\0abc\0\0\0\0\0\0\0\0\0", 24);

// Reads four bytes in the byte order of the machine. memcpy keeps the read valid at an unaligned
// position. The record must hold at least at + 4 bytes, as the position is not checked.
uint32_t hostField(const std::string& record, size_t at)
{
    uint32_t v = 0;
    memcpy(&v, record.data() + at, 4);
    return v;
}

// For each case the parent lays out the three library directories and a child then initializes,
// raises one event and examines the record. The record comes from the spool file when a library
// was loaded and from the capture function when the test supplied one. The child then frees the
// library and raises a second event to see whether the route survived.
TEST_F(EventRouteTest, SessionRoute)
{
    // The ways a client gets its send function: it searches for the library itself, receives the
    // function as an argument of initialize, has it set beforehand, or is told not to load a
    // library and so has none.
    enum Setup { Library, GivenToInitialize, GivenBefore, DoNotLoad };
    struct Case {
        const char* name;
        int type;
        Setup setup;
        const char* base32; // library placed there: "real", "empty" or nullptr
        const char* base64;
        const char* base;
        // The expected result of initialize. DoNotLoad expects true although there is no function
        // to send with; that gap shows up when the first event is raised.
        bool initializes;
    };
    // The search passes over a directory without the file but stops at the first library that
    // loads. In "first that loads wins" the Base32 library loads without the wanted entry, so
    // initialize fails although good copies lie in the two other directories.
    const Case cases[] = {
        {"found under Base64", 2, Library, nullptr, "real", "real", true},
        {"found under Base", 6, Library, nullptr, nullptr, "real", true},
        {"first that loads wins", 6, Library, "empty", "real", "real", false},
        {"none to load", 2, Library, nullptr, nullptr, nullptr, false},
        {"function given to initialize", 2, GivenToInitialize, "real", "real", "real", true},
        {"function given before", 6, GivenBefore, "real", "real", "real", true},
        {"never load", 2, DoNotLoad, "real", "real", "real", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* dirs[] = {"/Base32/", "/Base64/", "/Base/"};
        const char* libs[] = {c.base32, c.base64, c.base};
        for (int i = 0; i < 3; ++i) {
            const std::string target = product + dirs[i] + "libYwSession.so";
            // The directories are shared by all cases, so a library left by the case before has to
            // go first; a nullptr entry then really means that no file is there.
            unlink(target.c_str());
            if (libs[i] != nullptr)
                copyFile(std::string(libs[i]) == "real" ? YW_YWSESSION_PATH : YW_YWSESSION_NOENTRY_PATH, target);
        }
        // Each case must find just its own record in the spool, and DoNotLoad expects to find
        // nothing at all.
        unlink(spool.c_str());
        EXPECT_EQ(inChild([&] {
                      CHILD_START(log);
                      EvEvent ev;
                      if (c.setup == GivenBefore)
                          EvEvent::SetSendToYwd(&evrecord::capture);
                      if (c.setup == DoNotLoad)
                          EvEvent::SetDoNotLoadLibrary(true);
                      const bool ok = ev.initialize(c.type, logId(), 0,
                                                    c.setup == GivenToInitialize ? &evrecord::capture : nullptr, "");
                      CHILD_CHECK(ok == c.initializes);
                      // Base32 is tried first, so its line appears once whenever the client
                      // searches, even if no file is there. With a supplied function or the
                      // do-not-load flag no search takes place.
                      const bool loads = c.setup == Library;
                      CHILD_CHECK(log.count("Loading library under Base32") == (loads ? 1u : 0u));
                      // The failure to find the entry is logged for Base32, and the missing Base64
                      // line shows that the search did not go on.
                      if (std::string(c.name) == "first that loads wins") {
                          CHILD_CHECK(log.count("Unable to set up function pointer for [SendToYWD]") == 1);
                          CHILD_CHECK(log.count("Loading library under Base64") == 0);
                      }
                      if (std::string(c.name) == "found under Base")
                          CHILD_CHECK(log.has("Loading library under Base"));
                      if (std::string(c.name) == "none to load")
                          CHILD_CHECK(log.count("Library loading failed") == 1);
                      // The cases that fail to initialize end here: the client must not be ready,
                      // and there is no route to send an event on.
                      if (!ok) {
                          CHILD_CHECK(!ev.getReady());
                          return 0;
                      }
                      CHILD_CHECK(ev.getReady());
                      ev.addArgument("abc", EvEvent::ArgText);
                      ev.MinorEvent(kStarted, 77, 0);
                      // The client reports ready, yet the event finds no function: it logs that
                      // once and writes nothing to the spool.
                      if (c.setup == DoNotLoad) {
                          CHILD_CHECK(log.count("bDoNotLoadLibrary is set") == 1);
                          CHILD_CHECK(log.count("Connection with YWD is not yet setup") == 1);
                          CHILD_CHECK(readAll(spool).empty());
                          // Return data has no event-manager connection on this route.
                          EvReturnData data;
                          data.begin(1040, 8, nullptr, 0);
                          const uint32_t percent = 50;
                          data.add(2036, &percent, 4);
                          data.end(0);
                          // The three calls begin, add and end together log three warnings, but
                          // the missing server connection is named just once.
                          CHILD_CHECK(log.count("*** IMPORTANT WARNING: ") == 3);
                          CHILD_CHECK(log.count("Can't send because no server connection") == 1);
                          return 0;
                      }
                      std::string record;
                      if (c.setup == Library) {
                          const std::string frame = readAll(spool);
                          // The library's output is an 8-byte frame header followed by the record:
                          // 248 bytes of fixed fields and the 24-byte argument area make 272.
                          CHILD_CHECK(frame.size() == 8 + 272);
                          // The frame header is big-endian: it holds 0x2406, the type the capture
                          // function receives directly, and 0x110, which is 272, the length of the
                          // record without the frame header.
                          CHILD_CHECK(frame.compare(0, 8, std::string("\0\0\x24\x06\0\0\x01\x10", 8)) == 0);
                          record = frame.substr(8);
                      } else {
                          CHILD_CHECK(log.count("SendToYWD is already located at") == 1);
                          // A supplied function gets the type and the record as separate values,
                          // so there is no frame header to strip on this path.
                          std::vector<evrecord::Captured> got = evrecord::takeCaptured();
                          CHILD_CHECK(got.size() == 1 && got[0].type == 0x2406);
                          record.assign(got[0].bytes.begin(), got[0].bytes.end());
                      }
                      // The header in host order, the arguments little-endian.
                      CHILD_CHECK(hostField(record, 4) == 3 && hostField(record, 12) == kStarted);
                      // Offset 16 holds the total size, which covers the fixed fields and the
                      // arguments: 248 + 24 = 272.
                      CHILD_CHECK(hostField(record, 16) == 272);
                      // Eight bytes are compared for a name of seven letters, so the terminating
                      // zero is checked as well.
                      CHILD_CHECK(record.compare(32, 8, std::string("client1", 8)) == 0);
                      CHILD_CHECK(record.compare(132, 8, std::string("testlog", 8)) == 0);
                      CHILD_CHECK(record.substr(248) == kAbcArea);

                      // A function of a closed library is never called again; a host's stays.
                      CHILD_CHECK(EvEvent::FreeYwSessionLibrary() == (c.setup == Library));
                      // The first call already released the library, so a second one has nothing
                      // to free and returns false. With a supplied function both calls return
                      // false.
                      CHILD_CHECK(!EvEvent::FreeYwSessionLibrary());
                      // The log is emptied so that the count below covers the second event alone.
                      log.clear();
                      ev.MinorEvent(kStarted, 77, 0);
                      // After the library is freed the event ends in a log line. With a supplied
                      // function it is captured again, and the count is 1 because the earlier
                      // takeCaptured removed the first record.
                      if (c.setup == Library)
                          CHILD_CHECK(log.count("Connection with YWD is not yet setup") == 1);
                      else
                          CHILD_CHECK(evrecord::takeCaptured().size() == 1);
                      ev.terminate();
                      CHILD_CHECK(!ev.getReady());
                      return 0;
                  }),
                  0);
    }
}

// A relative home directory is not looked in, not even when the working directory holds the
// library under it.
TEST_F(EventRouteTest, ARelativeHomeLoadsNoSessionLibrary)
{
    copyFile(YW_YWSESSION_PATH, home + "/libYwSession.so");
    // Together with the chdir below, "Base" would resolve to the directory that holds the copied
    // library, so a search that accepted relative paths would succeed and fail this test.
    setString("Base", "dBASEHOME", "Base");
    EXPECT_EQ(inChild([&] {
                  CHILD_START(log);
                  // The working directory changes in the child alone, so the parent and the later
                  // tests keep theirs.
                  CHILD_CHECK(chdir(product.c_str()) == 0);
                  EvEvent ev;
                  CHILD_CHECK(!ev.initialize(2, logId(), 0, nullptr, ""));
                  // This text is the common beginning of the lines for Base, Base32 and Base64, so
                  // a count of zero rules out an attempt in any of the three.
                  CHILD_CHECK(log.count("Loading library under Base") == 0);
                  CHILD_CHECK(log.count("Library loading failed") == 1);
                  CHILD_CHECK(!EvEvent::FreeYwSessionLibrary());
                  return 0;
              }),
              0);
}

// Types 3 and 20 hand their records to a queue in the same process. The test raises an event
// before the queue is known, then a small one, one too large for an element, and finally records
// passed to enqueueMsgEvent directly.
TEST_F(EventRouteTest, QueueRoute)
{
    for (int type : {3, 20}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(inChild([&] {
                      CHILD_START(log);
                      EvEvent ev;
                      CHILD_CHECK(ev.initialize(type, logId(), 0, nullptr, ""));
                      // initialize succeeds without a queue, but the route is not ready until
                      // initEvmgrcEvents has supplied the queue, its lock and its signal.
                      CHILD_CHECK(!EvEvent::ready.load());
                      ev.addArgument("lost", EvEvent::ArgText);
                      // This event has nowhere to go. It is dropped with a log line and its
                      // argument is released, so "lost" cannot turn up in the next record.
                      ev.InfoEvent(kStarted, 77, 0);
                      CHILD_CHECK(log.count("Event queue is not initialized.") == 1);
                      CHILD_CHECK(ev.getCopyOfCurrentThreadArguments() == nullptr);

                      // The client is given the addresses of these three objects, so they must
                      // outlive the events raised through them.
                      EvmgrsEventQueue queue;
                      YwCriticalSection lock;
                      YwEvent signal(false);
                      EvEvent::initEvmgrcEvents(&queue, &lock, &signal);
                      ev.addArgument("abc", EvEvent::ArgText);
                      ev.InfoEvent(kStarted, 77, 0);
                      CHILD_CHECK(queue.size() == 1);
                      // A wait of zero only tests the signal. The first wait consumes it and the
                      // second finds nothing, so one event sets the signal once and a waiting
                      // reader wakes once.
                      CHILD_CHECK(signal.wait(0ul));
                      CHILD_CHECK(!signal.wait(0ul));
                      // A queue element has a fixed size of 4,248 bytes whatever the record's
                      // length. The checks below expect the record in the first 272 bytes and
                      // zeros in all the rest.
                      std::string element(reinterpret_cast<const char*>(queue.front().bytes), 4248);
                      CHILD_CHECK(hostField(element, 16) == 272);
                      CHILD_CHECK(element.substr(248, 24) == kAbcArea);
                      CHILD_CHECK(element.substr(272) == std::string(4248 - 272, '\0'));
                      CHILD_CHECK(log.count("Pushed event into queue: time=[") == 1);

                      // A full record gives its first 4,247 bytes and a zero.
                      const std::string big(1022, 'x');
                      for (int i = 0; i < 4; ++i)
                          ev.addArgument(big.c_str(), EvEvent::ArgText);
                      ev.InfoEvent(kStarted, 77, 0);
                      CHILD_CHECK(queue.size() == 2 && signal.wait(0ul));
                      // Offset 4,246 still lies inside the last text, so it holds an 'x', while
                      // offset 4,247, the last byte of the element, is the closing zero.
                      const unsigned char* full = queue.back().bytes;
                      CHILD_CHECK(full[4246] == 'x' && full[4247] == 0);

                      // A null record is logged and not queued: the queue still has two elements
                      // here, and the valid record below brings it to three.
                      ev.enqueueMsgEvent(nullptr);
                      CHILD_CHECK(log.count("NULL input") == 1);
                      Bytes record(EvRecordBufferSize, 0);
                      ev.setMsgEvent(reinterpret_cast<MsgEvent*>(record.data()), 5);
                      // The size is set by hand to a value no event in this test has, so the log
                      // line that repeats it must come from this very record.
                      reinterpret_cast<MsgEvent*>(record.data())->totalSize = 260;
                      ev.enqueueMsgEvent(reinterpret_cast<MsgEvent*>(record.data()));
                      CHILD_CHECK(queue.size() == 3 && signal.wait(0ul));
                      CHILD_CHECK(log.count("msge->totalSize = [260]") == 1);

                      // The cancellation query is not served on the queue route. It logs an error
                      // and answers false, meaning not cancelled.
                      CHILD_CHECK(!ev.isOperationCancelled(5));
                      CHILD_CHECK(log.count("ERROR: In context of EvMgrC, call isOperationCancelled rather than "
                                            "EvEvent::isOperationCancelled") == 1);
                      return 0;
                  }),
                  0);
    }
}

// Covers types and settings that end without a usable route: type 4 starts out not ready, types 0
// and 5 are refused, and type 7 runs with nPLATTYPE at 0. In each case events and cancellation
// queries must fail with a log line and do nothing worse.
TEST_F(EventRouteTest, OtherTypes)
{
    struct Case {
        int type;
        bool roles;
        bool initializes;
        size_t warnings;
    };
    // Types 0 and 5 are both refused, but just 5 is reported as an invalid type. Type 7 is refused
    // without that warning because of the platform setting.
    const Case cases[] = {{4, true, true, 0}, {0, true, false, 0}, {5, true, false, 1}, {7, false, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        setNumber("Base", "nPLATTYPE", c.roles ? 4 : 0);
        EXPECT_EQ(inChild([&] {
                      CHILD_START(log);
                      EvEvent ev;
                      CHILD_CHECK(ev.initialize(c.type, logId(), 0, nullptr, "") == c.initializes);
                      CHILD_CHECK(log.count("WARNING: Invalid application type [") == c.warnings);
                      // The flag follows the platform setting and not the result of initialize: it
                      // is set for types 0 and 5 although both calls return false.
                      CHILD_CHECK(EvEvent::eventInitialized.load() == c.roles);
                      CHILD_CHECK(!ev.getReady());
                      ev.InfoEvent(kStarted, 77, 0);
                      CHILD_CHECK(log.count("Server socket is not ready") == 1);
                      CHILD_CHECK(!ev.isOperationCancelled(1));
                      CHILD_CHECK(log.count("has not initialized with EvEvent") == 1);
                      if (c.type == 4) {
                          // Its set-up only marks the route ready.
                          CHILD_CHECK(ev.setupConnection(true));
                          CHILD_CHECK(ev.getReady());
                          // For type 4, terminate leaves ready set, unlike the socket and session
                          // routes, where the other tests expect it to be cleared.
                          ev.terminate();
                          CHILD_CHECK(ev.getReady());
                      }
                      CHILD_CHECK(ev.getEventClientType(99) == 2);
                      // The id must be that of the forked child itself and not one remembered from
                      // the parent.
                      CHILD_CHECK(getProcessId() == static_cast<int>(getpid()));
                      return 0;
                  }),
                  0);
    }
}

// Raises an event with the one text argument `text` and checks that it is the first frame of
// the service's connection `index`.
bool arrivesFirst(EvEvent& ev, evpeer::EventManagerService& service, size_t index, const std::string& text)
{
    // The argument is kept for the calling thread and goes out with that thread's next event, so
    // both calls have to be made on the same thread.
    ev.addArgument(text.c_str(), EvEvent::ArgText);
    ev.InfoEvent(kStarted, 77, 0);
    // Leaves before the message list is indexed, since the connection may have no first message
    // yet.
    if (!service.waitForMessages(index, 1))
        return false;
    const evpeer::PeerEvent e = evpeer::decodeEvent(service.messages()[index][0]);
    // The value arrives with its terminating zero, so the expected text needs one too: "parent" is
    // compared as seven bytes.
    return e.args.size() == 1 && evrecord::text(e.args[0].value) == text + '\0';
}

// The socket-route cases: a service on 8401 in the child.
class EventRouteFixedPortTest : public EventRouteTest {
protected:
    // The probe is destroyed at the end of SetUp, which frees the port for the service that the
    // child starts itself. If the port is taken, the test is skipped and not reported as a
    // failure.
    void SetUp() override
    {
        EventRouteTest::SetUp();
        evpeer::EventManagerService probe;
        if (!probe.listen(8401))
            GTEST_SKIP() << "port 8401 is taken on this host";
    }
};

// Declares the service directly in the body, without a block of its own, so it lives until the
// body returns. It is destroyed after a client that was declared later.
#define CHILD_SERVICE(service)                 \
    evpeer::EventManagerService service;       \
    CHILD_CHECK(service.listen(8401))

// Follows one type-7 client through a full life: login, an event, cancellation queries, return
// data on the shared connection, a reset noticed by an event, a new login, and a second reset
// noticed by return data.
TEST_F(EventRouteFixedPortTest, ConnectedEventsCancellationAndReset)
{
    EXPECT_EQ(inChild([&] {
                  CHILD_START(log);
                  CHILD_SERVICE(service);
                  EvEvent ev;
                  CHILD_CHECK(ev.initialize(7, logId(), 0, nullptr, ""));
                  CHILD_CHECK(ev.getReady());
                  CHILD_CHECK(service.waitLogins(1));

                  ev.addArgument("abc", EvEvent::ArgText);
                  ev.setMediaId(9);
                  ev.setEntity(7, 3);
                  // The job id needs more than 32 bits, so a record that cut it would arrive with
                  // job 5 and fail the check below.
                  ev.MajorEvent(kStarted, 0x100000005ll, 0x10);
                  CHILD_CHECK(service.waitForMessages(0, 1));
                  evpeer::PeerEvent e = evpeer::decodeEvent(service.messages()[0][0]);
                  CHILD_CHECK(e.wellFormed);
                  CHILD_CHECK(e.level == 6 && e.arguments == 0 && e.messageId == kStarted && e.totalSize == 272);
                  CHILD_CHECK(e.type == 0x10 && e.jobId == 0x100000005ll);
                  CHILD_CHECK(e.hostName == "client1" && e.appName == "testlog");
                  // Media 9, library 7 and drive 3 come from the two setters above. The client id
                  // was not set and arrives as -1.
                  CHILD_CHECK(e.mediaId == 9 && e.driveId == 3 && e.libraryId == 7 && e.maClientId == -1);
                  CHILD_CHECK(e.argumentCount == 1 && e.args.size() == 1);
                  CHILD_CHECK(e.args[0].size == 12 && e.args[0].type == 11);
                  CHILD_CHECK(evrecord::text(e.args[0].value) == std::string("abc", 4));

                  // The cancellation query and the answers.
                  struct Answer {
                      Bytes body;
                      bool result;
                      const char* line;
                  };
                  // The result is true just for an answer that says cancelled and carries no
                  // error. An error wins over the cancelled flag, so the last two answers give
                  // false. The last text has 1,200 characters for a body of 1,040 bytes and
                  // arrives cut.
                  const Answer answers[] = {
                      {evpeer::cancelAnswer(true, false), true, nullptr},
                      {evpeer::cancelAnswer(false, false), false, nullptr},
                      {evpeer::cancelAnswer(true, true, "no such job"), false, "Error [no such job] returned from EvMgrC"},
                      {evpeer::cancelAnswer(true, true, std::string(1200, 'e'), 1040), false,
                       "Error [eeeeeeeeee"},
                  };
                  // Counts the messages that connection 0 has received so far. It starts at 1 for
                  // the event above and grows by one with each query.
                  size_t frames = 1;
                  for (const Answer& a : answers) {
                      service.answerCancelQueries(a.body);
                      log.clear();
                      CHILD_CHECK(ev.isOperationCancelled(0x100000005ll) == a.result);
                      if (a.line != nullptr)
                          CHILD_CHECK(log.count(a.line) == 1);
                      CHILD_CHECK(service.waitForMessages(0, ++frames));
                      const evpeer::PeerMessage q = service.messages()[0][frames - 1];
                      CHILD_CHECK(q.type == 0x3E40);
                      // The body ends in 5, so the upper part of job 0x100000005 is not in the
                      // query, while events and return data carry the whole id.
                      CHILD_CHECK(q.body == Bytes({0, 0, 0, 0, 0, 0, 0, 5}));
                  }
                  // The error text is cut within the body.
                  CHILD_CHECK(log.find("Error [eee")[0].text.size() < 1100);

                  // Return data without a socket of its own goes on this connection, whole job id.
                  {
                      EvReturnData data;
                      // The nullptr means that no socket is supplied, so the three messages are
                      // expected on connection 0, behind the event and the queries.
                      data.begin(1040, 0x100000007ll, nullptr, 1);
                      const uint32_t percent = 50;
                      data.add(2036, &percent, 4);
                      data.end(0);
                  }
                  CHILD_CHECK(service.waitForMessages(0, frames + 3));
                  std::vector<evpeer::PeerMessage> all = service.messages()[0];
                  std::vector<evpeer::PeerMessage> tail(all.begin() + static_cast<long>(frames), all.end());
                  std::vector<evpeer::PeerRecord> seq = evpeer::decodeSequence(tail);
                  CHILD_CHECK(seq.size() == 3);
                  // The calls begin, add and end produce the message types 7, 9 and 8, in this
                  // order.
                  CHILD_CHECK(seq[0].msgType == 7 && seq[1].msgType == 9 && seq[2].msgType == 8);
                  for (const evpeer::PeerRecord& r : seq)
                      CHILD_CHECK(r.jobId == 0x100000007ull);
                  // Type 7 keeps its connection after an end.
                  CHILD_CHECK(EvEvent::getSocket().IsValid());
                  frames += 3;

                  // A reset clears ready; the next set-up logs in again.
                  service.resetConnection(0);
                  // The client learns of the reset by sending. This event is lost, and its failed
                  // send clears ready and forgets the socket.
                  ev.InfoEvent(kStarted, 77, 0);
                  CHILD_CHECK(!ev.getReady());
                  CHILD_CHECK(!EvEvent::getSocket().IsValid());
                  log.clear();
                  // A later event does not reconnect by itself. It is dropped with a log line
                  // until setupConnection has been called.
                  ev.InfoEvent(kStarted, 77, 0);
                  CHILD_CHECK(log.count("Server socket is not ready") == 1);
                  CHILD_CHECK(ev.setupConnection(true));
                  CHILD_CHECK(service.waitLogins(2));
                  ev.addArgument("again", EvEvent::ArgText);
                  ev.InfoEvent(kStarted, 77, 0);
                  // The new login is connection 1 in the service's numbering, and its message list
                  // starts empty.
                  CHILD_CHECK(service.waitForMessages(1, 1));
                  CHILD_CHECK(evpeer::decodeEvent(service.messages()[1][0]).args.size() == 1);

                  // Return data after a reset makes the client forget its socket.
                  service.resetConnection(1);
                  {
                      // Return data uses the same shared connection, so its failed sends must drop
                      // the socket in the same way as a failed event does.
                      EvReturnData data;
                      data.begin(1040, 8, nullptr, 0);
                      const uint32_t percent = 60;
                      data.add(2036, &percent, 4);
                      data.end(0);
                  }
                  CHILD_CHECK(!EvEvent::getSocket().IsValid());
                  ev.terminate();
                  return 0;
              }),
              0);
}

TEST_F(EventRouteFixedPortTest, RetryThreadConnectsLater)
{
    EXPECT_EQ(inChild([&] {
                  CHILD_START(log);
                  evtesthooks::setRetryPauseMs(500);
                  EvEvent ev;
                  // No service yet: the thread's first tries fail.
                  CHILD_CHECK(ev.initialize(1, logId(), 0, nullptr, ""));
                  // initialize has returned although nothing listens yet. The event is not kept
                  // for later; it is dropped with a log line.
                  ev.InfoEvent(kStarted, 77, 0);
                  CHILD_CHECK(log.count("Server socket is not ready") >= 1);
                  CHILD_SERVICE(service);
                  CHILD_CHECK(service.waitLogins(1));
                  // The service can see the login before the client has marked itself ready, so
                  // the test polls for up to 60 seconds (6,000 times 10 ms).
                  for (int i = 0; i < 6000 && !ev.getReady(); ++i)
                      std::this_thread::sleep_for(std::chrono::milliseconds(10));
                  CHILD_CHECK(ev.getReady());
                  ev.addArgument("abc", EvEvent::ArgText);
                  ev.InfoEvent(kStarted, 77, 0);
                  CHILD_CHECK(service.waitForMessages(0, 1));
                  evpeer::PeerEvent e = evpeer::decodeEvent(service.messages()[0][0]);
                  CHILD_CHECK(e.wellFormed && e.totalSize == 272 && e.args.size() == 1);
                  ev.terminate();
                  CHILD_CHECK(!ev.getReady());
                  return 0;
              }),
              0);
    // A thread in its long pause is stopped and joined by terminate.
    EXPECT_EQ(inChild([&] {
                  CHILD_START(log);
                  // The pause is one hour and the child's alarm is 600 seconds, so a terminate
                  // that sat out the pause would end in a killed child and a failed test.
                  evtesthooks::setRetryPauseMs(3600 * 1000l);
                  EvEvent ev;
                  CHILD_CHECK(ev.initialize(1, logId(), 0, nullptr, ""));
                  ev.terminate();
                  CHILD_CHECK(log.count("Connection to EvMgrs is successfull") == 0);
                  return 0;
              }),
              0);
}

// A forked process must not use the connection it inherited. Two children are forked in turn from
// the same parent: the first reconnects by raising an event, the second by starting a thread. The
// last check shows that neither has sent anything on the parent's connection.
TEST_F(EventRouteFixedPortTest, ForkedChildReconnects)
{
    EXPECT_EQ(inChild([&] {
                  CHILD_START(log);
                  CHILD_SERVICE(service);
                  EvEvent ev;
                  CHILD_CHECK(ev.initialize(7, logId(), 0, nullptr, ""));
                  CHILD_CHECK(service.waitLogins(1));
                  const int grandchild = inChild([&] {
                      // The child inherits a copy of the log, so earlier lines are removed before
                      // its own are counted.
                      log.clear();
                      // The first event after the fork is spent on noticing the new process: it is
                      // logged as not sent, and by the time the call returns the client has a
                      // connection of its own.
                      ev.InfoEvent(kStarted, 77, 0);
                      CHILD_CHECK(log.count("Server socket is not ready") == 1);
                      CHILD_CHECK(EvEvent::getSocket().IsValid());
                      CHILD_CHECK(ev.getReady());
                      ev.addArgument("child", EvEvent::ArgText);
                      // This second event goes out on the new connection, where the parent later
                      // finds it as the first message.
                      ev.InfoEvent(kStarted, 77, 0);
                      return 0;
                  });
                  CHILD_CHECK(grandchild == 0);
                  CHILD_CHECK(service.waitLogins(2));
                  // Starting a thread reconnects too (the emulator of the big-endian run cannot
                  // start a thread in a forked child of a process with threads, and the thread
                  // sanitizer stops or hangs such a child).
#ifdef __SANITIZE_THREAD__
                  const bool threadInChild = false;
#else
                  const bool threadInChild = !testprogram::UnderEmulation();
#endif
                  const int threaded = !threadInChild ? 0 : inChild([&] {
                      // This child is forked from the parent and not from the first child, so it
                      // starts with the inherited connection, which counts as not ready here.
                      CHILD_CHECK(!ev.getReady());
                      YwThread thread;
                      // The thread does no work. Creating it is what makes the client reconnect,
                      // and ready is checked once it has been joined.
                      CHILD_CHECK(thread.createThread([](void*) -> void* { return nullptr; }, nullptr) ==
                                  YwThreadResult::Success);
                      thread.joinThread(nullptr);
                      CHILD_CHECK(ev.getReady());
                      return 0;
                  });
                  CHILD_CHECK(threaded == 0);
                  // One login each for the parent and the first child, and a third if the thread
                  // case has run.
                  CHILD_CHECK(service.waitLogins(threadInChild ? 3 : 2));
                  CHILD_CHECK(service.waitForMessages(1, 1));
                  CHILD_CHECK(evrecord::text(evpeer::decodeEvent(service.messages()[1][0]).args.at(0).value) ==
                              std::string("child", 6));
                  // The parent's connection stays open and usable.
                  CHILD_CHECK(arrivesFirst(ev, service, 0, "parent"));
                  return 0;
              }),
              0);
}

// Eight threads raise 25 events each through one client. Arguments belong to the thread that adds
// them, so no record may mix two threads' texts, and the 200 frames must arrive whole on one
// connection.
TEST_F(EventRouteFixedPortTest, ThreadsShareOneClient)
{
    EXPECT_EQ(inChild([&] {
                  CHILD_START(log);
                  CHILD_SERVICE(service);
                  EvEvent ev;
                  CHILD_CHECK(ev.initialize(7, logId(), 0, nullptr, ""));
                  const int kThreads = 8, kEvents = 25;
                  std::vector<std::thread> threads;
                  for (int t = 0; t < kThreads; ++t)
                      threads.emplace_back([&ev, t] {
                          for (int i = 0; i < kEvents; ++i) {
                              const std::string mine = "t" + std::to_string(t) + "-" + std::to_string(i);
                              ev.addArgument(mine.c_str(), EvEvent::ArgText);
                              // The length identifies the event: thread 3, event 7 gives 307
                              // letters, which arrive as 308 bytes with the zero. Since i stays
                              // below 100, no two events share a length. Thread 0, event 0 tests
                              // an empty text, which arrives as one byte.
                              const std::string pad(static_cast<size_t>(t * 100 + i), 'p');
                              ev.addArgument(pad.c_str(), EvEvent::ArgText);
                              ev.InfoEvent(kStarted, 77, 0);
                          }
                      });
                  for (std::thread& t : threads)
                      t.join();
                  CHILD_CHECK(service.waitForMessages(0, kThreads * kEvents));
                  std::vector<int> seen(kThreads * kEvents, 0);
                  const std::vector<evpeer::PeerMessage> frames = service.messages()[0];
                  for (const evpeer::PeerMessage& m : frames) {
                      evpeer::PeerEvent e = evpeer::decodeEvent(m);
                      CHILD_CHECK(e.wellFormed && e.args.size() == 2);
                      int t = -1, i = -1;
                      CHILD_CHECK(sscanf(evrecord::text(e.args[0].value).c_str(), "t%d-%d", &t, &i) == 2);
                      CHILD_CHECK(t >= 0 && t < kThreads && i >= 0 && i < kEvents);
                      CHILD_CHECK(e.args[1].value.size() == static_cast<size_t>(t * 100 + i + 1));
                      // Each event has its own slot: thread 3, event 7 is 3 * 25 + 7 = 82. A slot
                      // that ends at 0 shows a lost event and one at 2 a repeated one.
                      ++seen[static_cast<size_t>(t * kEvents + i)];
                  }
                  for (int n : seen)
                      CHILD_CHECK(n == 1);
                  return 0;
              }),
              0);
}

// Threads that share one client while the service drops the connection: only one send sees the
// reset (the rest see a broken pipe), and that thread's own failure must reach its check, whatever
// the others' sends and resets do meanwhile, or the client keeps its dead socket.
TEST_F(EventRouteFixedPortTest, ThreadsShareOneClientThroughADrop)
{
    EXPECT_EQ(inChild([&] {
                  CHILD_START(log);
                  CHILD_SERVICE(service);
                  EvEvent ev;
                  CHILD_CHECK(ev.initialize(7, logId(), 0, nullptr, ""));
                  CHILD_CHECK(service.waitLogins(1));
                  const int kThreads = 8;
                  std::atomic<bool> stop{false};
                  // Starts one round and returns its threads still running, so the caller has to
                  // join them. The threads copy round and t, because those variables are gone once
                  // the lambda returns, and refer to ev and stop, which live on in the body.
                  auto send = [&](int round) {
                      std::vector<std::thread> threads;
                      for (int t = 0; t < kThreads; ++t)
                          threads.emplace_back([&ev, &stop, round, t] {
                              // Round 0 sends until told to stop, round 1 one event each.
                              for (int i = 0; round == 1 ? i < 1 : !stop.load(); ++i) {
                                  const std::string mine = "r" + std::to_string(round) + "t" + std::to_string(t);
                                  ev.addArgument(mine.c_str(), EvEvent::ArgText);
                                  ev.InfoEvent(kStarted, 77, 0);
                              }
                          });
                      return threads;
                  };
                  std::vector<std::thread> threads = send(0);
                  // Waits for 32 messages, so that sending is well under way when the connection
                  // is reset.
                  CHILD_CHECK(service.waitForMessages(0, 4 * kThreads));
                  service.resetConnection(0);
                  // The threads keep sending meanwhile. One of their sends has to meet the reset
                  // and clear ready, which is given about 30 seconds.
                  for (int i = 0; i < 30000 && ev.getReady(); ++i)
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  // Round 0 loops until this flag is set, so the joins below would not return
                  // without it.
                  stop.store(true);
                  for (std::thread& t : threads)
                      t.join();
                  CHILD_CHECK(!ev.getReady());
                  CHILD_CHECK(!EvEvent::getSocket().IsValid());

                  // The client connects again and every thread's event arrives.
                  CHILD_CHECK(ev.setupConnection(true));
                  CHILD_CHECK(service.waitLogins(2));
                  // The flag stays set, but round 1 does not look at it: each thread sends a
                  // single event.
                  threads = send(1);
                  for (std::thread& t : threads)
                      t.join();
                  CHILD_CHECK(service.waitForMessages(1, kThreads));
                  std::vector<int> seen(kThreads, 0);
                  // Just the frames of the second connection are examined. The pattern "r1t%d"
                  // also rejects a round-0 text that strayed onto it.
                  const std::vector<evpeer::PeerMessage> frames = service.messages()[1];
                  for (const evpeer::PeerMessage& m : frames) {
                      evpeer::PeerEvent e = evpeer::decodeEvent(m);
                      int t = -1;
                      CHILD_CHECK(e.wellFormed && e.args.size() == 1);
                      CHILD_CHECK(sscanf(evrecord::text(e.args[0].value).c_str(), "r1t%d", &t) == 1);
                      CHILD_CHECK(t >= 0 && t < kThreads);
                      ++seen[static_cast<size_t>(t)];
                  }
                  for (int n : seen)
                      CHILD_CHECK(n == 1);
                  ev.terminate();
                  return 0;
              }),
              0);
}

// After a broken exchange the connection is dropped: initialize sets the route up again on a
// new connection, which carries the next event, and the next query reads its own answer.
struct Reconnected {
    evpeer::EventManagerService& service;
    testlog::DebugLogCapture& log;
    EvEvent& ev;
    // The number of logins so far. The service counts connections from 0, so the current one has
    // the index connections - 1.
    size_t connections = 1;

    // The connection was dropped; a new one carries an event and answers its own query.
    int check(const char* name)
    {
        CHILD_CHECK(!ev.getReady());
        CHILD_CHECK(!EvEvent::getSocket().IsValid());
        CHILD_CHECK(ev.initialize(7, EvDebug::getLogId("ywcl"), 0, nullptr, ""));
        // The count goes up before it is used as an index, so the event below is looked for on the
        // connection just made.
        CHILD_CHECK(service.waitLogins(++connections));
        CHILD_CHECK(arrivesFirst(ev, service, connections - 1, name));
        // The error text carries the name of the case. If the query read an answer left over from
        // an earlier exchange, this text would be missing from the log.
        service.answerCancelQueries(evpeer::cancelAnswer(false, true, std::string("own ") + name));
        log.clear();
        CHILD_CHECK(!ev.isOperationCancelled(5));
        CHILD_CHECK(log.count(std::string("Error [own ") + name + "] returned from EvMgrC") == 1);
        CHILD_CHECK(ev.getReady());
        // Every later query's answer is a stale "cancelled" unless the exchange is in step.
        service.answerCancelQueries(evpeer::cancelAnswer(true, false));
        return 0;
    }
};

// Each case spoils one exchange, expects the query to answer false with a fitting log line, and
// then lets Reconnected prove that a new connection works. The cases share one client, so each one
// starts on the connection that the check before has set up.
TEST_F(EventRouteFixedPortTest, BrokenAnswersDropTheConnection)
{
    EXPECT_EQ(inChild([&] {
                  CHILD_START(log);
                  CHILD_SERVICE(service);
                  // Set before the client connects. It limits the wait for an answer to about 2
                  // seconds, so a spoiled exchange cannot hold up the test.
                  EvSocket::setSocketTimeout(2);
                  EvEvent ev;
                  CHILD_CHECK(ev.initialize(7, logId(), 0, nullptr, ""));
                  CHILD_CHECK(service.waitLogins(1));
                  // The service's normal answer is "cancelled", so a query that returns false must
                  // have refused its answer and cannot have read it as usual.
                  service.answerCancelQueries(evpeer::cancelAnswer(true, false));
                  Reconnected next{service, log, ev};
                  struct Case {
                      const char* name;
                      evpeer::QueryFault fault;
                      const char* line;
                  } cases[] = {
                      {"huge", evpeer::QueryFault::HugeLength, "Illegal message size received"},
                      {"reset", evpeer::QueryFault::ResetOnQuery, "Failed to receive the answer"},
                      {"cut", evpeer::QueryFault::CutShort, "Failed to receive the answer"},
                  };
                  for (const Case& c : cases) {
                      service.misbehave(next.connections - 1, c.fault);
                      log.clear();
                      CHILD_CHECK(!ev.isOperationCancelled(5));
                      CHILD_CHECK(log.count(c.line) == 1);
                      // The query's failure is its own: the client's send error state, which
                      // threads sharing it write under the send lock, is untouched.
                      int kind = -1;
                      ev.getLastErrors(&kind, nullptr);
                      CHILD_CHECK(kind == 0);
                      CHILD_CHECK(next.check(c.name) == 0);
                  }
                  // An answer of another size or type is not this query's answer.
                  const struct {
                      const char* name;
                      Bytes body;
                      evpeer::QueryFault fault;
                  } others[] = {
                      {"short", evpeer::cancelAnswer(true, false, "", 12), evpeer::QueryFault::None},
                      {"long", evpeer::cancelAnswer(true, false, "", 1048), evpeer::QueryFault::None},
                      {"type", evpeer::cancelAnswer(true, false), evpeer::QueryFault::OtherType},
                  };
                  // These answers arrive complete, so reading them succeeds. They are refused
                  // because the size or the type is not the expected one, and the connection is
                  // dropped all the same.
                  for (const auto& o : others) {
                      service.answerCancelQueries(o.body);
                      service.misbehave(next.connections - 1, o.fault);
                      log.clear();
                      CHILD_CHECK(!ev.isOperationCancelled(5));
                      CHILD_CHECK(log.count("Unexpected answer from EvMgrC") == 1);
                      CHILD_CHECK(next.check(o.name) == 0);
                  }
                  // Two answers no query asked for: neither is taken for a later query's.
                  const int fd = static_cast<int>(EvEvent::getSocket().GetSocketDescriptor());
                  const Bytes stale = evpeer::frame(0x3E40, evpeer::cancelAnswer(true, false));
                  // With two answers waiting, throwing one away would still leave the other to be
                  // taken for the reply to a later query.
                  Bytes two = stale;
                  two.insert(two.end(), stale.begin(), stale.end());
                  CHILD_CHECK(service.sendRaw(next.connections - 1, two));
                  pollfd p{fd, POLLIN, 0};
                  // The query may start only when the unasked bytes have reached the client's
                  // side. Otherwise the check for unread input could run too early and find none.
                  CHILD_CHECK(::poll(&p, 1, 30000) == 1);
                  log.clear();
                  // The waiting input is noticed before the request, so the stale "cancelled" is
                  // not believed and the result is false.
                  CHILD_CHECK(!ev.isOperationCancelled(5));
                  CHILD_CHECK(log.count("Unread input on the connection to EvMgrC before a request") == 1);
                  CHILD_CHECK(next.check("early") == 0);
                  ev.terminate();
                  return 0;
              }),
              0);
}

// An answer trickled in 4 KiB every 1.3 s: the query gives up within about its one time-out,
// not one time-out per read.
TEST_F(EventRouteFixedPortTest, TrickledAnswerFailsWithinOneTimeOut)
{
    EXPECT_EQ(inChild([&] {
                  CHILD_START(log);
                  CHILD_SERVICE(service);
                  EvSocket::setSocketTimeout(2);
                  EvEvent ev;
                  CHILD_CHECK(ev.initialize(7, logId(), 0, nullptr, ""));
                  CHILD_CHECK(service.waitLogins(1));
                  service.answerCancelQueries(evpeer::cancelAnswer(true, false));
                  // At 4 KiB every 1.3 seconds each single read ends well inside the 2-second
                  // time-out, so a limit that restarted with every read would not expire before
                  // the answer was complete.
                  service.misbehave(0, evpeer::QueryFault::Trickle);
                  const auto start = std::chrono::steady_clock::now();
                  CHILD_CHECK(!ev.isOperationCancelled(5));
                  const auto took = std::chrono::steady_clock::now() - start;
                  // The whole answer would take 20.8 s; one deadline ends it after 2 to 4.
                  CHILD_CHECK(took < std::chrono::seconds(8));
                  CHILD_CHECK(log.count("Failed to receive the answer") == 1);
                  Reconnected next{service, log, ev};
                  CHILD_CHECK(next.check("trickle") == 0);
                  ev.terminate();
                  return 0;
              }),
              0);
}

// A login challenge nested far deeper than any record: refused on the retry thread of type 1,
// which lives on and logs in once the service behaves.
TEST_F(EventRouteFixedPortTest, DeeplyNestedChallengeIsRefused)
{
    EXPECT_EQ(inChild([&] {
                  CHILD_START(log);
                  CHILD_SERVICE(service);
                  evpeer::LoginOptions nested;
                  nested.mode = evpeer::LoginOptions::NestedChallenge;
                  // As deep as a body the client decodes can hold (24 bytes a level).
                  nested.depth = 2600;
                  // Has to come before initialize, because the retry thread logs in on its own as
                  // soon as it runs.
                  service.setLoginOptions(nested);
                  evtesthooks::setRetryPauseMs(200);
                  EvEvent ev;
                  CHILD_CHECK(ev.initialize(1, logId(), 0, nullptr, ""));
                  // The refusal happens on the retry thread, so the test waits for its log line,
                  // for up to 60 seconds. More than one may appear, as the thread tries again
                  // every 200 ms.
                  for (int i = 0; i < 6000 && log.count("netEncodeDecode Failed - DISCARDING MSG [9-") == 0; ++i)
                      std::this_thread::sleep_for(std::chrono::milliseconds(10));
                  CHILD_CHECK(log.count("netEncodeDecode Failed - DISCARDING MSG [9-") >= 1);
                  CHILD_CHECK(log.count("Record nested deeper than 64 levels refused") >= 1);
                  CHILD_CHECK(!ev.getReady());
                  // From here on the service behaves normally. initialize is not called again, so
                  // the login that follows has to come from the same retry thread.
                  service.setLoginOptions(evpeer::LoginOptions());
                  CHILD_CHECK(service.waitLogins(1));
                  for (int i = 0; i < 6000 && !ev.getReady(); ++i)
                      std::this_thread::sleep_for(std::chrono::milliseconds(10));
                  CHILD_CHECK(ev.getReady());
                  ev.terminate();
                  return 0;
              }),
              0);
}

// A send that failed on a connection another thread has meanwhile dropped and set up again
// leaves the new connection alone.
EvEvent* g_sharedClient = nullptr;
// Counts the calls of the hook, that is, the failed sends. It also lets the hook tell the first
// failure from the one it causes itself.
std::atomic<int> g_failedSends{0};

// Called by a sender whose send has just failed, before that sender deals with its connection. It
// has a second thread replace the connection and joins it, so the first sender goes on when the
// new connection is already in place.
void otherThreadReconnects()
{
    // The second thread's own send fails too and calls this hook again. Returning at once for that
    // call keeps it from starting a further thread.
    if (g_failedSends.fetch_add(1) != 0)
        return;
    std::thread other([] {
        // This event fails on the dead connection and makes the client drop it, so that
        // setupConnection then has to make a new one.
        g_sharedClient->InfoEvent(kStarted, 77, 0);
        g_sharedClient->setupConnection(true);
    });
    other.join();
}

TEST_F(EventRouteFixedPortTest, FailedSendDropsOnlyItsOwnConnection)
{
    EXPECT_EQ(inChild([&] {
                  CHILD_START(log);
                  CHILD_SERVICE(service);
                  EvEvent ev;
                  CHILD_CHECK(ev.initialize(7, logId(), 0, nullptr, ""));
                  CHILD_CHECK(service.waitLogins(1));
                  const CZeSocket first = EvEvent::getSocket();
                  service.resetConnection(0);
                  // Waits until the reset has reached this side, so that the next send is certain
                  // to fail. poll reports errors and hang-ups even though just POLLIN is
                  // requested.
                  pollfd p{static_cast<int>(first.GetSocketDescriptor()), POLLIN, 0};
                  CHILD_CHECK(::poll(&p, 1, 30000) == 1);
                  g_sharedClient = &ev;
                  evtesthooks::setFailedSendHook(&otherThreadReconnects);
                  // The old connection fails in this call, and the new one is made inside it. On
                  // return the sender must have recognised that the current connection is not the
                  // one it failed on.
                  ev.InfoEvent(kStarted, 77, 0);
                  evtesthooks::setFailedSendHook(nullptr);
                  // Two failures: this thread's event and the one the second thread raised from
                  // within the hook.
                  CHILD_CHECK(g_failedSends.load() == 2);
                  CHILD_CHECK(service.waitLogins(2));
                  CHILD_CHECK(ev.getReady());
                  CHILD_CHECK(EvEvent::getSocket().IsValid());
                  CHILD_CHECK(arrivesFirst(ev, service, 1, "second"));
                  return 0;
              }),
              0);
}

// The close of the shared connection waits for a sender that holds its descriptor number.
TEST_F(EventRouteFixedPortTest, CloseWaitsForASender)
{
    EXPECT_EQ(inChild([&] {
                  CHILD_START(log);
                  CHILD_SERVICE(service);
                  evtesthooks::setRetryPauseMs(200);
                  EvEvent ev;
                  CHILD_CHECK(ev.initialize(1, logId(), 0, nullptr, ""));
                  for (int i = 0; i < 6000 && !ev.getReady(); ++i)
                      std::this_thread::sleep_for(std::chrono::milliseconds(10));
                  CHILD_CHECK(ev.getReady());
                  const int fd = static_cast<int>(EvEvent::getSocket().GetSocketDescriptor());
                  struct stat before;
                  // Notes the inode behind the descriptor. The number alone does not identify a
                  // socket, because the system hands it out again after a close.
                  CHILD_CHECK(::fstat(fd, &before) == 0);
                  YwCriticalSection& sendLock = evshared::sendLock();
                  // The test plays the sender: while it holds this lock, the descriptor number
                  // must keep meaning the same socket.
                  sendLock.enter(true);
                  std::thread closer([&ev] { ev.terminate(); });
                  // The connection is shut down at once (the service sees its end) but stays
                  // open while the send lock is held.
                  const bool ended = service.waitEnded(0);
                  struct stat during;
                  // Both findings are stored and not checked yet. Leaving the body here would
                  // destroy a thread that has not been joined, which ends the process, and the
                  // lock would still be held.
                  const bool open = ::fstat(fd, &during) == 0 && during.st_ino == before.st_ino;
                  sendLock.leave();
                  closer.join();
                  CHILD_CHECK(ended);
                  CHILD_CHECK(open);
                  struct stat after;
                  // Either the number is closed, or something else has been opened under it since;
                  // the inode tells these apart from a socket that was left open.
                  CHILD_CHECK(::fstat(fd, &after) != 0 || after.st_ino != before.st_ino);
                  CHILD_CHECK(!ev.getReady());
                  return 0;
              }),
              0);
}

// The threads of this process.
size_t threadCount()
{
    size_t n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(dir))
            if (e->d_name[0] != '.')
                ++n;
        closedir(dir);
    }
    return n;
}

// Waits (bounded) until the process has `count` threads again.
bool waitThreadCount(size_t count)
{
    // The limit uses the steady clock, so a change of the system time neither shortens nor
    // stretches the 60 seconds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (threadCount() != count) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The process's mapped address space in KiB, summed over its mappings (under the big-endian
// emulator these are the program's own, not the emulator's).
long mappedKb()
{
    std::ifstream in("/proc/self/maps");
    std::string line;
    unsigned long long total = 0;
    while (std::getline(in, line)) {
        unsigned long long from = 0, to = 0;
        // A line begins with its range in hexadecimal: "1000-3000" adds 0x2000, which is 8,192
        // bytes or 8 KiB. Lines that do not fit this form are skipped.
        if (sscanf(line.c_str(), "%llx-%llx", &from, &to) == 2 && to > from)
            total += to - from;
    }
    return static_cast<long>(total / 1024);
}

// A caller that sets a type-1 route up again after every failure, against a service that accepts
// and drops: a retry thread already running serves the call, and a finished one is joined before
// the next starts, so threads and their stacks stay bounded.
TEST_F(EventRouteFixedPortTest, OneRetryThreadServesEveryInitialize)
{
    EXPECT_EQ(inChild([&] {
                  CHILD_START(log);
                  CHILD_SERVICE(service);
                  service.dropConnections(true);
                  evtesthooks::setRetryPauseMs(1);
                  EvEvent ev;
                  // Taken while the service is already running, so its threads are part of the
                  // base and just the client's retry thread counts as extra.
                  const size_t base = threadCount();
                  const long startKb = mappedKb();
                  size_t most = 0;
                  // 100 calls in a row, then 100 each after the thread before has ended.
                  for (int i = 0; i < 200; ++i) {
                      CHILD_CHECK(ev.initialize(1, logId(), 0, nullptr, ""));
                      most = std::max(most, threadCount());
                      CHILD_CHECK(most <= base + 1);
                      // In the second half each call finds the thread before it finished, so it
                      // must join that one and start another. In the first half the calls come
                      // quickly and may find it still running.
                      if (i >= 100)
                          CHILD_CHECK(waitThreadCount(base));
                  }
                  CHILD_CHECK(waitThreadCount(base));
                  // At most one ended thread's stack is still mapped (512 KiB); 200 would be 100 MiB.
                  const long grownKb = mappedKb() - startKb;
                  if (grownKb >= 8 * 1024)
                      fprintf(stderr, "mapped memory grew by %ld KiB\n", grownKb);
                  CHILD_CHECK(grownKb < 8 * 1024);
                  CHILD_CHECK(log.count("Event initialize failed. EvMgrs might be coming up.") >= 11);
                  CHILD_CHECK(!ev.getReady());
                  ev.terminate();
                  return 0;
              }),
              0);
}

// A failed send on another thread that drops the connection a set-up has just stored: the client
// is left not ready, and the next initialize connects again. A client marked ready without a
// connection is cleared by the first send that finds none.
EvEvent* g_windowClient = nullptr;

// Called by the set-up at the point where it has stored its new connection. It has another thread
// drop that connection and waits for it, so the set-up continues with its connection already gone.
void dropInTheWindow()
{
    // Removes itself first, so the initialize calls that follow run without interference.
    evtesthooks::setSetupStoredHook(nullptr);
    std::thread other([] {
        unsigned long long generation = 0;
        // The socket and its generation are read in one call, and drop receives both, so it is
        // told exactly which connection is meant.
        const CZeSocket fresh = evshared::socket(&generation);
        evshared::drop(fresh, generation);
    });
    other.join();
}

TEST_F(EventRouteFixedPortTest, ADropInsideTheSetUpLeavesTheClientNotReady)
{
    EXPECT_EQ(inChild([&] {
                  CHILD_START(log);
                  CHILD_SERVICE(service);
                  EvEvent ev;
                  g_windowClient = &ev;
                  evtesthooks::setSetupStoredHook(&dropInTheWindow);
                  // The call still returns true although its connection was dropped on the way, so
                  // the return value alone does not prove a usable route; socket and ready are
                  // checked separately.
                  CHILD_CHECK(ev.initialize(7, logId(), 0, nullptr, ""));
                  CHILD_CHECK(!EvEvent::getSocket().IsValid());
                  CHILD_CHECK(!ev.getReady());
                  CHILD_CHECK(ev.initialize(7, logId(), 0, nullptr, ""));
                  // The first login did reach the service before the drop, so the second
                  // initialize makes it two.
                  CHILD_CHECK(service.waitLogins(2));
                  CHILD_CHECK(ev.getReady());
                  CHILD_CHECK(arrivesFirst(ev, service, 1, "again"));

                  // Ready by hand with no connection: the event that finds none clears ready.
                  unsigned long long generation = 0;
                  const CZeSocket current = evshared::socket(&generation);
                  evshared::drop(current, generation);
                  // Forces a state in which ready is set and there is no socket. Without the
                  // clearing by the next event, the client would go on claiming a route it does
                  // not have.
                  ev.setReady();
                  ev.InfoEvent(kStarted, 77, 0);
                  CHILD_CHECK(!ev.getReady());
                  CHILD_CHECK(ev.initialize(7, logId(), 0, nullptr, ""));
                  CHILD_CHECK(service.waitLogins(3));
                  // The third login has index 2, and the event must be its first message, so the
                  // one raised without a connection was not sent late.
                  CHILD_CHECK(arrivesFirst(ev, service, 2, "third"));
                  return 0;
              }),
              0);
}

} // namespace
