// Service records: layouts, numbering, ids and the values files they leave.
#include "core/YwException.h"
#include "registry/ServiceSupport.h"

namespace {

using namespace svctest;
using regtest::RegistryTest;
using Table = UXService::Table;

// Checks how UXService keeps its records: values of one service share a trailing number, such as
// name0, path0 and argv0_1. The first tests work on in-memory tables; the fixture tests go through
// UXService and then compare the stored keys with readKey. Whether a test calls makeSplit decides
// the layout: without it a record lives in the resident key alone, with it the run-time key holds
// a copy too. Expected maps list a key's whole content, so a stray or lost value fails the test.
class ServiceRecordsTest : public RegistryTest {};

// A record number has one spelling only: "name01" and "argv04_1" are refused for the leading zero,
// and 9999999999 is refused because it exceeds a 32-bit int. Names that merely begin like a record
// value, such as "nameserverPort" and "pid_file", must be refused too, as they are settings stored
// beside the records.
TEST(ServiceRecordNames, OnlyWholeRecordNamesAreRecordValues)
{
    // For a refused name only the result is compared; kind, number and argument are then
    // placeholders. An accepted name without an argument index yields -1 as its argument, so
    // "pid2" gives 2 and -1 while "argv4_12" gives 4 and 12.
    struct Row {
        const char* name;
        bool record;
        const char* kind;
        int number;
        int argument;
    } rows[] = {
        {"name0", true, "name", 0, -1},      {"name10", true, "name", 10, -1},
        {"path3", true, "path", 3, -1},      {"enabled7", true, "enabled", 7, -1},
        {"sid2", true, "sid", 2, -1},        {"pid2", true, "pid", 2, -1},
        {"stime2", true, "stime", 2, -1},    {"rstime2", true, "rstime", 2, -1},
        {"argv4_0", true, "argv", 4, 0},     {"argv4_12", true, "argv", 4, 12},
        {"name", false, "", 0, 0},           {"name01", false, "", 0, 0},
        {"name-1", false, "", 0, 0},         {"nameserverPort", false, "", 0, 0},
        {"pid_file", false, "", 0, 0},       {"sSvcListenPorts", false, "", 0, 0},
        {"sid", false, "", 0, 0},            {"argv4", false, "", 0, 0},
        {"argv4_", false, "", 0, 0},         {"argv04_1", false, "", 0, 0},
        {"argv4_01", false, "", 0, 0},       {"last_sid", false, "", 0, 0},
        {"nVALID", false, "", 0, 0},         {"name9999999999", false, "", 0, 0},
        {"pid1x", false, "", 0, 0},
    };
    for (const Row& row : rows) {
        std::string kind;
        // No row expects -7, so an output that the parser leaves unset for an accepted name is
        // noticed.
        int number = -7, argument = -7;
        EXPECT_EQ(uxservice_internal::parseRecordValueName(row.name, kind, number, argument), row.record) << row.name;
        if (row.record) {
            EXPECT_EQ(kind, row.kind) << row.name;
            EXPECT_EQ(number, row.number) << row.name;
            EXPECT_EQ(argument, row.argument) << row.name;
        }
    }
}

TEST(ServiceTable, FreeRecordNumbersAndFirstMatch)
{
    // The lowest unused number is taken, so gaps are filled before the table grows: with 0, 1 and
    // 3 in use the answer is 2.
    struct Row {
        std::vector<int> used;
        int free;
    } rows[] = {{{0, 1, 3}, 2}, {{}, 0}, {{1, 2}, 0}, {{0, 1, 2}, 3}};
    for (const Row& row : rows) {
        // "nameserverPort" begins with "name" but must not count as a used record, which the row
        // without any records checks by expecting 0.
        Table table = {{"nameserverPort", "7"}};
        for (int n : row.used)
            table["name" + std::to_string(n)] = "s" + std::to_string(n);
        EXPECT_EQ(UXService::getFreeRecNum(table), row.free);
    }
    UXService svc("dup");
    // The same name stands under 2 and 10. As texts "name10" sorts before "name2", which agrees
    // with 10 being the first match; with the flag set, record 2 is found, the only one of the two
    // with a path.
    Table twice = {{"name2", "dup"}, {"name10", "dup"}, {"path2", "/bin/true"}};
    EXPECT_EQ(svc.getSvcRecNum(twice, false), 10);
    EXPECT_EQ(svc.getSvcRecNum(twice, true), 2);
    EXPECT_EQ(UXService("none").getSvcRecNum(twice, false), -1);

    // The search goes on from last_sid: 41 is followed by 42, but sid0 holds that, so 43 is handed
    // out and stored as the new last_sid.
    Table ids = {{"last_sid", "41"}, {"sid0", "42"}};
    EXPECT_EQ(UXService::getUniqueSID(ids), 43);
    EXPECT_EQ(ids["last_sid"], "43");
    Table none = {{"sid0", "1"}, {"sid1", "2"}};
    EXPECT_EQ(UXService::getUniqueSID(none), 3);

    // This atoll reads unsigned digits only: leading blanks are skipped, reading stops at the
    // first other character, and null, a minus sign or a letter at the start gives 0.
    EXPECT_EQ(UXService::atoll(nullptr), 0);
    EXPECT_EQ(UXService::atoll("  \t42x"), 42);
    EXPECT_EQ(UXService::atoll("-5"), 0);
    EXPECT_EQ(UXService::atoll("abc"), 0);
}

TEST(ServiceTable, RecordValueOperations)
{
    // argv1_2 is left out on purpose, so that argv1_3 lies behind a gap in the argument numbers.
    Table table = {{"name1", "a"}, {"pid1", "77"}, {"stime1", "500"}, {"path1", "/x"},
                   {"argv1_0", "a"}, {"argv1_1", "b"}, {"argv1_3", "gap"}, {"sid1", "4"}, {"enabled1", "1"}};
    int pid = -1;
    // Both start at 9 so that the 0 expected for the absent rstime1 proves that the call writes an
    // output even when its value is missing.
    uint64_t stime = 9, rstime = 9;
    EXPECT_EQ(UXService::getPidSTime(table, 1, &pid, &stime, &rstime), 0);
    EXPECT_EQ(pid, 77);
    EXPECT_EQ(stime, 500u);
    EXPECT_EQ(rstime, 0u);
    // Record 2 has no pid, which is reported as -1 with the pid output set to 0. The time outputs
    // may be null.
    EXPECT_EQ(UXService::getPidSTime(table, 2, &pid, nullptr, nullptr), -1);
    EXPECT_EQ(pid, 0);
    UXService::updateSTime(table, 1, 1000, 10);
    EXPECT_EQ(table["stime1"], "1000");
    EXPECT_EQ(table["rstime1"], "10");
    UXService::clearPidSTime(table, 1);
    EXPECT_EQ(table.count("pid1") + table.count("stime1") + table.count("rstime1"), 0u);
    UXService::clearService(table, 1);
    // Clearing a record removes its arguments only up to the first missing number, so argv1_3
    // stays behind while argv1_0 and argv1_1 go.
    EXPECT_EQ(table, (Table{{"argv1_3", "gap"}}));
}

TEST_F(ServiceRecordsTest, CreateInTheSingleKeyLayout)
{
    // These two settings share the key with the records and must still be there after create has
    // saved the table.
    writeKey(kResident, {{"nameserverPort", "8400"}, {"pid_file", "/run/x.pid"}});
    Argv argv({"svc", "-v"});
    UXService("svc").create("/usr/bin/svc", argv.get());
    // No enabled0 is written for a new service, and no last_sid appears where there was none.
    EXPECT_EQ(readKey(kResident), (YwRegKey::ValueMap{{"argv0_0", "svc"},
                                                     {"argv0_1", "-v"},
                                                     {"name0", "svc"},
                                                     {"nameserverPort", "8400"},
                                                     {"path0", "/usr/bin/svc"},
                                                     {"pid_file", "/run/x.pid"},
                                                     {"sid0", "1"}}));
    Argv none({});
    UXService("other").create("/usr/bin/other", none.get());
    EXPECT_EQ(readKey(kResident)["sid1"], "2");
    // Without last_sid the ids start again from 1, skipping those in use.
    UXService("svc").create("/usr/bin/svc", argv.get());
    // The service keeps record number 0 but gets a new id. Its own old id 1 still counts as in
    // use, as does 2 of the other service, so 3 is next.
    EXPECT_EQ(readKey(kResident)["sid0"], "3");
    EXPECT_EQ(readKey(kResident).count("last_sid"), 0u);
    EXPECT_TRUE(UXService("svc").isCreated());
    EXPECT_FALSE(UXService("nobody").isCreated());
}

TEST_F(ServiceRecordsTest, CreateInTheSplitLayout)
{
    makeSplit({{"sSvcListenPorts", "svc:8400,"}, {"nameserverPort", "1"}});
    // last_sid belongs to the resident key in this layout. pid_file is neither a record value nor
    // last_sid, and the save below drops it from here.
    writeKey(kResident, {{"last_sid", "41"}, {"pid_file", "/run/x"}});
    Argv argv({"svc"});
    UXService("svc").create("/usr/bin/svc", argv.get());
    EXPECT_EQ(readKey(kResident), (YwRegKey::ValueMap{
                                      {"argv0_0", "svc"}, {"last_sid", "42"}, {"name0", "svc"},
                                      {"path0", "/usr/bin/svc"}, {"sid0", "42"}}));
    // The run-time key gets a copy of the record and keeps its own settings, but not last_sid.
    EXPECT_EQ(readKey(kRuntime), (YwRegKey::ValueMap{{"argv0_0", "svc"},
                                                    {"nVALID", "1"},
                                                    {"name0", "svc"},
                                                    {"nameserverPort", "1"},
                                                    {"path0", "/usr/bin/svc"},
                                                    {"sSvcListenPorts", "svc:8400,"},
                                                    {"sid0", "42"}}));
}

TEST_F(ServiceRecordsTest, RecreateEnableAndArguments)
{
    for (bool split : {false, true}) {
        // The second pass must not see the records of the first, or its numbers and ids would
        // differ.
        regtest::removeAll(regtest::g_root, true);
        if (split)
            makeSplit({{"sSvcListenPorts", "x:1,"}});
        // Three arguments now and one later make leftovers visible: argv0_1 must be gone after the
        // second create.
        Argv three({"a", "b", "c"});
        UXService svc("svc");
        svc.create("/bin/a", three.get());
        EXPECT_TRUE(svc.isEnabled());
        svc.setEnabled(false);
        // A new object is used for the question, so the answer has to come from the stored values
        // and not from the state of svc.
        EXPECT_FALSE(UXService("svc").isEnabled());
        svc.setEnabled(true);
        EXPECT_TRUE(UXService("svc").isEnabled());
        // The service is left disabled before it is created again, which lets the check of
        // enabled0 below tell a kept value from a fresh record, which has none.
        svc.setEnabled(false);
        // Run-time values as a check-in leaves them.
        Table table = UXService::load(kInstance);
        table["pid0"] = "123";
        UXService::saveRuntime(table, kInstance);
        const std::string sidBefore = UXService::load(kInstance)["sid0"];
        Argv one({"z"});
        // Creating a known service again replaces its path, arguments and id but leaves enabled0
        // and the run-time values alone.
        svc.create("/bin/z", one.get());
        table = UXService::load(kInstance);
        EXPECT_EQ(svc.getArgv(), (std::list<std::string>{"z"}));
        EXPECT_EQ(table.count("argv0_1"), 0u);
        EXPECT_NE(table["sid0"], sidBefore);
        EXPECT_EQ(table["enabled0"], "0") << "enabled stays as it was";
        EXPECT_EQ(table["pid0"], "123") << "run-time values stay";
        // An empty argument list is valid: it removes the last argument, and the service still
        // counts as resident.
        Argv empty({});
        svc.create("/bin/z", empty.get());
        EXPECT_TRUE(svc.getArgv().empty());
        EXPECT_TRUE(svc.isResident());
        if (split) {
            EXPECT_EQ(readKey(kRuntime)["sSvcListenPorts"], "x:1,");
        }
    }
    // The loop ended with the split layout, so the changed table is saved to both keys; otherwise
    // one of them would still hold the old enabled0.
    Table table = UXService::load(kInstance);
    table["enabled0"] = "true";
    UXService::saveRuntime(table, kInstance);
    UXService::saveResident(table, kInstance);
    EXPECT_FALSE(UXService("svc").isEnabled()) << "only \"1\" is enabled";
}

TEST_F(ServiceRecordsTest, UnknownServicesAndNames)
{
    UXService missing("missing");
    // Each call has to throw under its own name, since the function name in the exception is
    // compared as well as the message.
    for (auto& call : std::vector<std::pair<std::string, std::function<void()>>>{
             {"UXService::getArgv", [&] { missing.getArgv(); }},
             {"UXService::isResident", [&] { missing.isResident(); }},
             {"UXService::isEnabled", [&] { missing.isEnabled(); }},
             {"UXService::setEnabled", [&] { missing.setEnabled(true); }}}) {
        try {
            call.second();
            // Reached only when the call returned normally, which is the failure here.
            ADD_FAILURE() << call.first;
        } catch (const YwException& error) {
            EXPECT_STREQ(error.getFunctionName(), call.first.c_str());
            EXPECT_STREQ(error.getMessage(), "Nothing is known about service 'missing'.");
        }
    }
    // Asking about an unknown service must not create the resident key's file, not even when
    // setEnabled was tried.
    EXPECT_FALSE(regtest::exists(props(kResident)));

    Argv none({});
    // The line break becomes a blank in the stored name. Lookup and getName apply the same change,
    // so the service is still found by the name it was created with.
    UXService("two\nlines").create("/bin/x", none.get());
    EXPECT_EQ(readKey(kResident)["name0"], "two lines");
    EXPECT_TRUE(UXService("two\nlines").isCreated());
    EXPECT_EQ(UXService("two\nlines").getName(), "two lines");

    EXPECT_EQ(UXService("nobody").getDescription(), "*** Not resident ***");
    writeKey("Orvanta/Instance001/Base", {{"sProductName", "Orvanta"}});
    EXPECT_EQ(UXService("ywlaunchd").getDescription(), "Orvanta Launch Daemon");
    // Adding or removing a description means changing this number as well.
    EXPECT_EQ(UXService::description_mapping.size(), 16u);
}

TEST_F(ServiceRecordsTest, SingleToSplitMigration)
{
    // Record 0 has a path, record 1 has none. That decides what becomes of them: only record 0
    // stays in the resident key, while the run-time key receives both.
    writeKey(kResident, {{"name0", "a"}, {"path0", "/bin/a"}, {"sid0", "1"}, {"pid0", "99"}, {"stime0", "5"},
                         {"rstime0", "4"}, {"name1", "b"}, {"pid1", "98"}, {"sid1", "2"}, {"pid_file", "keep?"}});
    makeSplit({{"nameserverPort", "3"}});
    // The load itself does the move; nothing is saved by the test. Process ids and start times
    // leave the resident key, and pid_file ends up in neither key.
    const Table table = UXService::load(kInstance);
    EXPECT_EQ(table.at("pid0"), "99");
    EXPECT_EQ(readKey(kResident), (YwRegKey::ValueMap{{"name0", "a"}, {"path0", "/bin/a"}, {"sid0", "1"}}));
    EXPECT_EQ(readKey(kRuntime), (YwRegKey::ValueMap{{"nVALID", "1"},
                                                    {"name0", "a"},
                                                    {"name1", "b"},
                                                    {"nameserverPort", "3"},
                                                    {"path0", "/bin/a"},
                                                    {"pid0", "99"},
                                                    {"pid1", "98"},
                                                    {"rstime0", "4"},
                                                    {"sid0", "1"},
                                                    {"sid1", "2"},
                                                    {"stime0", "5"}}));
}

TEST_F(ServiceRecordsTest, RenameByProcessId)
{
    makeSplit({{"sSvcListenPorts", "p"}});
    writeKey(kResident, {{"name0", "a"}, {"path0", "/bin/a"}, {"sid0", "1"}});
    Table table = UXService::load(kInstance);
    // The rename finds its record by the process id, so one has to be stored first, as a running
    // service would have it.
    table["pid0"] = "4242";
    UXService::saveRuntime(table, kInstance);
    struct stat before;
    ASSERT_EQ(stat(props(kRuntime).c_str(), &before), 0);
    const YwRegKey::ValueMap runtimeBefore = readKey(kRuntime);
    // No record has process id 5555. The values must stay equal, yet the file is still replaced,
    // which shows in the changed inode number.
    UXService::renameService(5555, "nobody", kInstance);
    struct stat after;
    ASSERT_EQ(stat(props(kRuntime).c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino) << "the run-time copy is rewritten";
    EXPECT_EQ(readKey(kRuntime), runtimeBefore);
    // Process id 4242 matches pid0, so name0 changes in both keys. A new name in only one of them
    // would leave the two copies of the record at odds.
    uxsvc_rename(4242, "renamed");
    EXPECT_EQ(readKey(kResident)["name0"], "renamed");
    EXPECT_EQ(readKey(kRuntime)["name0"], "renamed");
    EXPECT_EQ(readKey(kRuntime)["sSvcListenPorts"], "p");
}

TEST_F(ServiceRecordsTest, TimedLockAgainstAnotherProcess)
{
    // The child reports through gate that it holds the lock; the parent tells it through done to
    // let go. This fixes the order without sleeping.
    int gate[2], done[2];
    ASSERT_EQ(pipe(gate), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = regtest::spawnChild([&] {
        void* handle = UXService::lock(kInstance);
        char byte = 'L';
        // A failed pipe transfer ends the child with 1, which the parent sees when it checks the
        // exit status for 0.
        if (write(gate[1], &byte, 1) != 1 || read(done[0], &byte, 1) != 1)
            return 1;
        UXService::unlock(handle);
        return 0;
    });
    char byte;
    // Until this byte arrives the child may not hold the lock yet, and the timed attempt below
    // could succeed.
    ASSERT_EQ(read(gate[0], &byte, 1), 1);
    // The lock is held by the other process, so the short wait runs out and gives null instead of
    // a handle.
    EXPECT_EQ(UXService::lock(10, kInstance), nullptr);
    ASSERT_EQ(write(done[1], "U", 1), 1);
    EXPECT_EQ(regtest::waitChild(child), 0);
    // The child has unlocked and ended by now, so the long limit is only a bound and the lock
    // should come at once.
    void* handle = UXService::lock(30000, kInstance);
    EXPECT_NE(handle, nullptr);
    UXService::unlock(handle);
    // Unlocking null is allowed, so a caller may pass on the result of a timed lock that ran out.
    UXService::unlock(nullptr);
    for (int fd : {gate[0], gate[1], done[0], done[1]})
        close(fd);
}

} // namespace
