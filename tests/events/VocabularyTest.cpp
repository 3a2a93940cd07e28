/*
 * Checks the tables that turn numeric codes into names, and the functions that search them. The
 * plain tables end at a null name and the localized ones at a message id of 0, and the loops here
 * rely on those end rows. Localized rows lead on to catalog texts, which are compared with the
 * English names of the same codes, so a change to one table may need a matching change in the
 * other. Row counts are fixed numbers and have to follow when rows are added or removed.
 */
#include <errno.h>

#include <cstring>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "events/EvCatalog.h"
#include "events/EvVocabulary.h"

namespace {

// Counts the rows before the end row. The name marks the end, not the id, because 0 can be a real
// id: message 0 is "ClientPrecedence".
size_t rows(const Lookup* table)
{
    size_t n = 0;
    while (table[n].name != nullptr)
        ++n;
    return n;
}

TEST(Vocabulary, TableSizes)
{
    EXPECT_EQ(rows(clientMsgNames), 34u);
    EXPECT_EQ(rows(opTypes), 149u);
    EXPECT_EQ(rows(jobStates), 23u);
    EXPECT_EQ(rows(pendingCauses), 12u);
    EXPECT_EQ(rows(DBOperations), 46u);
    EXPECT_EQ(rows(bkpLevels), 16u);
    EXPECT_EQ(rows(winsockErrorMessages), 42u);
    // Localized tables have no name column, so the message id ends the count.
    size_t localised = 0;
    while (opTypesLocalised[localised].messageId != 0)
        ++localised;
    EXPECT_EQ(localised, 151u);
    // Every client message is named the same in the full table.
    for (const Lookup* row = clientMsgNames; row->name != nullptr; ++row)
        EXPECT_STREQ(getMessageName(row->id), row->name) << row->id;
}

TEST(Vocabulary, Names)
{
    struct Case {
        const char* got;
        const char* expected;
    };
    // A code without a row gives "Unknown" in these lookups, not null. The empty name of pending
    // cause 5 is a row of its own and not a miss. The getWSAError cases pass the platform's own
    // errno constants, so their numbers are not written out.
    const Case cases[] = {
        {getOpTypeName(100), "Unknown"},
        {getOpTypeName(0), "Unknown"},
        {getOpTypeName(43), "Unitap Backup"},
        {getMessageName(1), "MsgHeader"},
        {getMessageName(0), "ClientPrecedence"},
        {getMessageName(1070), "ConnectSetReturn"},
        {getMessageName(9222), "MsgEvent"},
        {getRestorePhaseName(1), "FSRestore"},
        {getRestorePhaseName(4), "Unknown"},
        {getDataProtectionTypeName(56), "Archiving"},
        {getDataProtectionTypeName(1), "Backup"},
        {getDataRecoveryTypeName(67), "Retrieve"},
        {getDataRecoveryTypeName(1), "Restore"},
        {getJobStateName(12), "Completed w/ one or more errors"},
        {getJobStatusName(16), "Committed"},
        {getJobAtmptStatusName(7), "AnyStatus"},
        {getBackupPhaseName(3), "Post-IFind"},
        {getPendingCauseName(5), ""},
        {getInventoryTypeName(6), "Discover"},
        {getActivityTypeName(7), "SynthFull Activity"},
        {getCompressionTypeName(0), "Compression"},
        {getCompressionLocationName(2), "N/A"},
        {getClientTypeName(14), "JAVA Applet"},
        {getDBOperationName(125), "Release SCSI2 Drive Reservation"},
        {getFilterName(5), "Exclude File"},
        {getCapabilityName(18), "Alert Management"},
        {getBkpLevelName(262144), "SRM Discovery"},
        {getBkpLevelName(3), "Unknown"},
        {getWSAError(EWOULDBLOCK), "EWOULDBLOCK"},
        {getWSAError(ECONNRESET), "ECONNRESET"},
        {getWSAError(EREMOTE), "EREMOTE"},
        {NOT_APPLICABLE, "NotApplicable"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.got, c.expected);
}

TEST(Vocabulary, Predicates)
{
    EXPECT_EQ(IsClientMessage(9222), 1);
    EXPECT_EQ(IsClientMessage(3), 0);
    EXPECT_EQ(IsSequentialMessage(100001), 1);
    EXPECT_EQ(IsSequentialMessage(0), 0);
    EXPECT_EQ(IsSequentialMessage(5), 0);
    // Here 0 is a valid answer, given for type 1. A type that is not supported gives -1, so
    // callers have to compare with -1 and not test for zero.
    EXPECT_EQ(getEvSupportedAppType(1), 0);
    EXPECT_EQ(getEvSupportedAppType(11), 1);
    EXPECT_EQ(getEvSupportedAppType(137), 98);
    EXPECT_EQ(getEvSupportedAppType(2), -1);
    EXPECT_EQ(getEvSupportedAppType(0), -1);
    EXPECT_EQ(getOvReportNameId(7705), 0x3D000001);
    EXPECT_EQ(getOvReportNameId(1), -1);
}

TEST(Vocabulary, NameToId)
{
    // Letter case is ignored. The empty string is not refused up front but compared like any other
    // name: opTypes has no such row and gives -1, while pendingCauses finds its row 5.
    EXPECT_EQ(lookupName(opTypes, "restore"), 5);
    EXPECT_EQ(lookupName(opTypes, "UNITAP backup"), 43);
    EXPECT_EQ(lookupName(opTypes, ""), -1);
    EXPECT_EQ(lookupName(opTypes, nullptr), -1);
    EXPECT_EQ(lookupName(pendingCauses, ""), 5);
    EXPECT_EQ(lookupName(jobStates, "completed"), 4);
}

TEST(Vocabulary, ByApplicationType)
{
    // Each row holds an id, an application type and a name, with 0 standing for any application. A
    // row for the exact application wins wherever it stands, so 7 with 33 gives "for 33".
    // Otherwise the last row with 0 is taken, so 7 with 12 gives "any last". Id 8 has no such row,
    // and 12 does not borrow the name meant for 33.
    const Lookup64 table[] = {
        {7, 0, "any first"}, {7, 33, "for 33"}, {7, 0, "any last"}, {8, 33, "eight for 33"}, {0, 0, nullptr},
    };
    EXPECT_STREQ(lookupTypeByApp(table, 7, 33), "for 33");
    EXPECT_STREQ(lookupTypeByApp(table, 7, 12), "any last");
    EXPECT_STREQ(lookupTypeByApp(table, 8, 12), "Unknown");
    EXPECT_STREQ(lookupTypeByApp(table, 8, 33), "eight for 33");
    EXPECT_STREQ(lookupTypeByApp(table, 9, 0), "Unknown");
    // A row with id -1 is the default, and the last of several wins. A table without one, such as
    // opTypes, falls back to "Unknown".
    const Lookup defaults[] = {{3, "three"}, {-1, "first default"}, {-1, "last default"}, {0, nullptr}};
    EXPECT_STREQ(lookupTypeOrDefault(defaults, 3), "three");
    EXPECT_STREQ(lookupTypeOrDefault(defaults, 4), "last default");
    EXPECT_STREQ(lookupTypeOrDefault(opTypes, 0), "Unknown");
}

// The localized tables name messages the catalogs hold, with the English names of their codes.
TEST(Vocabulary, LocalizedTablesNameCatalogMessages)
{
    for (const LookupLocaleMsg* row = opTypesLocalised; row->messageId != 0; ++row) {
        const char* text = EvGetTextRaw(row->messageId, 0);
        // Stops the test on a missing text, since the comparisons after it need a real string.
        ASSERT_NE(text, nullptr) << row->id;
        const char* name = getOpTypeName(static_cast<int>(row->id));
        // Some localized codes have no English name; for those it is enough that the catalog holds
        // the message.
        if (strcmp(name, "Unknown") != 0) {
            EXPECT_STREQ(text, name) << row->id;
        }
    }
    // Two rows share one message. They are found by position, so a row inserted before them moves
    // these checks to other entries.
    EXPECT_EQ(opTypesLocalised[28].messageId, 0x23000616u);
    EXPECT_EQ(opTypesLocalised[24].messageId, 0x23000616u);
    for (const LookupLocaleMsg* row = jobStatesLocalized; row->messageId != 0; ++row) {
        const char* text = EvGetTextRaw(row->messageId, 0);
        ASSERT_NE(text, nullptr) << row->id;
        // Id 13 is left out of the comparison of texts, but its message must still exist.
        if (row->id != 13) {
            EXPECT_STREQ(text, getJobStateName(static_cast<int>(row->id))) << row->id;
        }
    }
    for (const LookupLocaleMsg* row = bkpLevelsGuiMsgId; row->messageId != 0; ++row) {
        const char* text = EvGetTextRaw(row->messageId, 0);
        ASSERT_NE(text, nullptr) << row->id;
        EXPECT_STREQ(text, getBkpLevelName(static_cast<int>(row->id))) << row->id;
    }
    for (const LookupLocaleMsg* row = OVReportTypes; row->messageId != 0; ++row)
        EXPECT_NE(EvGetTextRaw(row->messageId, 0), nullptr) << row->id;
}

} // namespace

namespace {

TEST(Vocabulary, LocalizedNames)
{
    char buf[64];
    EXPECT_STREQ(getOpTypeNameLocalized(1, buf, sizeof buf, 0), "All Operations");
    EXPECT_STREQ(getOpTypeNameLocalized(29, buf, sizeof buf, 0), "Restore");
    EXPECT_STREQ(getJobStateNameLocalized(1, buf, sizeof buf, 0), "Running");
    EXPECT_STREQ(getOvReportName(7705, buf, sizeof buf, 0), "Job Summary Report");
    // The size counts the terminating zero: 8 bytes leave room for 7 characters.
    EXPECT_STREQ(getOvReportName(7715, buf, 8, 0), "Media I");

    // An id without a row leaves the buffer as it was.
    strcpy(buf, "previous");
    // The buffer is returned even when nothing was found, so the return value can't show a miss.
    // Callers have to fill the buffer beforehand if they need to tell.
    EXPECT_EQ(lookupTypeLocale(opTypesLocalised, 119, buf, sizeof buf, 0), buf);
    EXPECT_STREQ(buf, "previous");
    EXPECT_STREQ(getJobStateNameLocalized(0, buf, sizeof buf, 0), "previous");

    getBkpLevelName(1, buf, sizeof buf, 0);
    EXPECT_STREQ(buf, "Full");
    // Unlike the lookups above, this one empties the buffer for an id without a row, so "Full"
    // does not remain.
    getBkpLevelName(3, buf, sizeof buf, 0);
    EXPECT_STREQ(buf, "");
}

TEST(Vocabulary, OperationTypeListAppends)
{
    std::vector<IdName> list;
    getOpTypesList(list, 0);
    getOpTypesList(list, 0);
    // The list is not cleared between calls: 2 * 151 = 302 entries, and the second copy starts at
    // index 151.
    ASSERT_EQ(list.size(), 302u);
    EXPECT_EQ(list[0].id, 1);
    EXPECT_STREQ(list[0].name, "All Operations");
    EXPECT_EQ(list[151].id, 1);
    for (const IdName& entry : list)
        EXPECT_NE(entry.name[0], '\0') << entry.id;
}

} // namespace
