/*
 * Turns the numeric codes of messages, jobs and media operations into text, in English from static
 * tables or in a chosen locale through message ids. The plain getters hand a table to a shared
 * scan that returns the first matching row's name. The localized ones find a message id by the
 * same kind of scan and have an EvEvent render it into the caller's buffer. The scans are told no
 * table length: name tables end at a null name and message-id tables at a zero message id, so each
 * table must keep its last row.
 */
#include "events/EvVocabulary.h"

#include <errno.h>

#include <cstring>

#include "events/EvEvent.h"
#include "events/EvHelpers.h"

namespace {
// The shared answer for a code without a row. Like the table names it is static text, so callers
// may keep the pointer and must not free it.
const char kUnknown[] = "Unknown";
} // namespace

// Id 0 is a real row here, which works because the scan stops at the null name and not at the zero
// id. Id 1 stands twice, and the order decides: getMessageName(1) gives "MsgHeader" because that
// row comes first, while lookupName on this table still maps "ApplicationPrecedence" to 1.
const Lookup msgNames[] = {
    {0, "ClientPrecedence"},
    {1, "MsgHeader"},
    {9222, "MsgEvent"},
    {5, "MsgPing"},
    {6, "MsgRestore"},
    {7, "MsgCDRBegin"},
    {8, "MsgCDREnd"},
    {9, "MsgCDRData"},
    {10, "MsgCDRPercentDone"},
    {12, "MsgForward"},
    {17, "MsgEventFormatted"},
    {19, "MsgConnectionChanged"},
    {20, "MsgEventDebug"},
    {21, "MsgEventTrace"},
    {46, "MsgGUIBegin"},
    {47, "MsgGUIData"},
    {48, "MsgGUIEnd"},
    {33, "MsgJobProgress"},
    {44, "MsgJobCompleted"},
    {13, "MsgAsync"},
    {100000, "MsgGUMBegin"},
    {100001, "MsgGUMData"},
    {100002, "MsgGUMEnd"},
    {1074, "ChallengeRequestReturn"},
    {1071, "ChallengeResponseReturn"},
    {1079, "UserLoginReturn"},
    {2321, "RestoreSourceItem"},
    {5000, "DestinationPrinterItem"},
    {5010, "DestinationEMailItem"},
    {5020, "DestinationFileItem"},
    {2401, "UserNameItem"},
    {2402, "UserPasswordItem"},
    {2899, "EventApplicationItem"},
    {2009, "ClientItem"},
    {18, "MsgFirewallKeepalive"},
    {1070, "ConnectSetReturn"},
    {1072, "UserReturn"},
    {1073, "GroupReturn"},
    {1075, "UserGroupReturn"},
    {1076, "GroupRightsReturn"},
    {2399, "ChallengeRequestItem"},
    {2400, "ChallengeItem"},
    {1017, "PercentDoneReturn"},
    {1018, "ErrorReturn"},
    {1024, "ResponseReturn"},
    {1040, "JobIdReturn"},
    {1094, "NoJobIdReturn"},
    {2005, "BackupItem"},
    {2036, "PercentDoneItem"},
    {2037, "ErrorItem"},
    {2051, "ResponseItem"},
    {2052, "EndItem"},
    {2180, "JobIdItem"},
    {2404, "UserLoginItem"},
    {1, "ApplicationPrecedence"},
    {0, nullptr},
};
// IsClientMessage reads only the ids; the null name in the last row is what stops it. The rows
// repeat a run of msgNames, so a new client message needs a row in both tables: 18 stands in both,
// while 1018 is in msgNames alone and does not count as a client message.
const Lookup clientMsgNames[] = {
    {1, "MsgHeader"},
    {9222, "MsgEvent"},
    {5, "MsgPing"},
    {6, "MsgRestore"},
    {7, "MsgCDRBegin"},
    {8, "MsgCDREnd"},
    {9, "MsgCDRData"},
    {10, "MsgCDRPercentDone"},
    {12, "MsgForward"},
    {17, "MsgEventFormatted"},
    {19, "MsgConnectionChanged"},
    {20, "MsgEventDebug"},
    {21, "MsgEventTrace"},
    {46, "MsgGUIBegin"},
    {47, "MsgGUIData"},
    {48, "MsgGUIEnd"},
    {33, "MsgJobProgress"},
    {44, "MsgJobCompleted"},
    {13, "MsgAsync"},
    {100000, "MsgGUMBegin"},
    {100001, "MsgGUMData"},
    {100002, "MsgGUMEnd"},
    {1074, "ChallengeRequestReturn"},
    {1071, "ChallengeResponseReturn"},
    {1079, "UserLoginReturn"},
    {2321, "RestoreSourceItem"},
    {5000, "DestinationPrinterItem"},
    {5010, "DestinationEMailItem"},
    {5020, "DestinationFileItem"},
    {2401, "UserNameItem"},
    {2402, "UserPasswordItem"},
    {2899, "EventApplicationItem"},
    {2009, "ClientItem"},
    {18, "MsgFirewallKeepalive"},
    {0, nullptr},
};
// Names repeat on purpose of the codes, not the texts: 5, 25, 29, 45, 54 and 66 all read
// "Restore", so going back from name to id with lookupName gives 5, the first of them. Ids 100 and
// 132 to 134 have no row and come out as "Unknown". A new operation also needs a row in
// opTypesLocalised to show up in the localized getters and in getOpTypesList.
const Lookup opTypes[] = {
    {1, "All Operations"},
    {2, "Online"},
    {3, "Offline"},
    {4, "Backup"},
    {5, "Restore"},
    {6, "Import"},
    {7, "Export"},
    {8, "Media Initialization"},
    {9, "Media Recycling"},
    {10, "Data Aging"},
    {11, "Disaster Recovery Backup"},
    {12, "Index Restore"},
    {13, "Auxiliary Copy"},
    {14, "Synthetic Full"},
    {15, "System State Restore"},
    {16, "Full Rebuild Restore"},
    {17, "Report"},
    {18, "Third Party Backup"},
    {19, "Full Rebuild Restore"},
    {20, "Media Export"},
    {21, "Media Inventory"},
    {22, "Create Snapshot"},
    {23, "Create Replica"},
    {24, "Replicate incremental update"},
    {25, "Restore"},
    {26, "List Media"},
    {27, "Recover"},
    {28, "Scheduler"},
    {29, "Restore"},
    {30, "System State Backup"},
    {31, "Data Verification"},
    {32, "Erase Media"},
    {33, "Tracking Policy"},
    {34, "Copy Back"},
    {35, "Install Updates"},
    {36, "Download Software"},
    {37, "Roll Back"},
    {38, "Erase Data"},
    {39, "Work Flow"},
    {40, "Restore By Job"},
    {41, "Storage Validation"},
    {42, "Drive Cleaning"},
    {43, "Unitap Backup"},
    {44, "Erase Data by Browsing"},
    {45, "Restore"},
    {46, "Stamp Media"},
    {47, "Catalog Media"},
    {48, "Unitap Restore"},
    {49, "Find And Retrieve"},
    {50, "Create Consistency Recovery Point"},
    {51, "Create Quick Recovery Point"},
    {52, "Copy Back"},
    {53, "Offline Content Indexing"},
    {54, "Restore"},
    {55, "Power Find And Retrieve"},
    {56, "Continuous Data Replication"},
    {57, "Online Content Indexing"},
    {58, "SRM"},
    {59, "Snap Backup"},
    {60, "Backup Copy"},
    {61, "Backup Copy Work Flow"},
    {62, "SRM Report"},
    {63, "Magnetic Library Maintenance"},
    {64, "Information Management"},
    {65, "Third Party Snap Backup"},
    {66, "Restore"},
    {67, "Install Software"},
    {68, "Uninstall Software"},
    {69, "Foreign Data Work Flow"},
    {70, "Mining Backup"},
    {71, "Pellarum Export"},
    {72, "Pellarum Import"},
    {73, "FDC Client"},
    {74, "Media Refresh"},
    {75, "Discover"},
    {76, "Archiving"},
    {77, "Mining Content Indexing"},
    {78, "Mining Preparation"},
    {79, "AgentLess SRM"},
    {80, "DeDup DB Reconstruction"},
    {81, "Tape Import"},
    {82, "Data Verification"},
    {83, "Other Admin Operation"},
    {84, "Upgrade Client"},
    {85, "Virtual Machine Management"},
    {86, "LOG MONITORING"},
    {87, "Turbo NAS"},
    {88, "Pellarum Sync"},
    {89, "Virtualize Machine"},
    {90, "Workflow Management"},
    {91, "PST Archiving"},
    {92, "Send Log Files"},
    {93, "Reference Copy WorkFlow"},
    {94, "Smart Copy"},
    {95, "Delayed Catalog workFlow"},
    {96, "Delayed Catalog"},
    {97, "PST Archiving"},
    {98, "Archive"},
    {99, "Move Partition"},
    {101, "Open Backup"},
    {102, "Archive Restore"},
    {103, "Data Analytics"},
    {104, "Auxiliary Copy"},
    {105, "Replication"},
    {106, "Data Verification"},
    {107, "Catalog Migration"},
    {108, "Secure Erase"},
    {109, "Cleanup"},
    {110, "QVFS Backup"},
    {111, "Tape to Tape Copy"},
    {112, "Data Analytics"},
    {113, "Content Indexing"},
    {114, "Import From Exchange Mailbox(Classic)"},
    {115, "Space Reclamation"},
    {116, "Laptop Backup (Stateless)"},
    {117, "Live Browse Restore"},
    {118, "Recovery Point Creation"},
    {119, "VSA Block Replication"},
    {120, "Driver Install"},
    {121, "Driver Uninstall"},
    {122, "Driver Update"},
    {123, "Data Masking"},
    {124, "Content Indexing"},
    {125, "Move Mount Path"},
    {126, "DR Orchestration"},
    {127, "Media Refresh"},
    {128, "Instant Clone"},
    {129, "Restore Validate"},
    {130, "Online Crawl"},
    {131, "Dash DB Reconstruction"},
    {135, "Block Level Operation"},
    {136, "PST Ingestion"},
    {137, "Change Permission"},
    {138, "Delete Files"},
    {139, "Index Delete"},
    {140, "Change Ownership"},
    {141, "DDB Space Reclamation"},
    {142, "Application Command Line Restore"},
    {143, "Index Import"},
    {144, "VM Admin Job(Backup)"},
    {145, "VM Admin Job(Snap Backup)"},
    {146, "VM Admin Job(Backup Copy)"},
    {147, "VM Admin Job(Synthetic Full)"},
    {148, "Live Update"},
    {149, "Cloud DB Migration"},
    {150, "Autoscale Index Prepare"},
    {151, "Autoscale Index Move"},
    {152, "Tag"},
    {153, "Cloud Analytics"},
    {0, nullptr},
};
// Several states share a text, such as 4 and 9 ("Completed") or 15 and 16 ("Queued"), so the text
// alone does not tell which state a job is in.
const Lookup jobStates[] = {
    {1, "Running"},
    {2, "Pending"},
    {3, "Waiting"},
    {4, "Completed"},
    {5, "Suspended"},
    {6, "Kill Pending"},
    {7, "Suspend Pending"},
    {8, "Interrupt Pending"},
    {9, "Completed"},
    {10, "Failed"},
    {11, "Killed"},
    {12, "Completed w/ one or more errors"},
    {13, "System Kill Pending"},
    {14, "Suspended"},
    {15, "Queued"},
    {16, "Queued"},
    {17, "Running (Cannot be verified)"},
    {18, "Abnormally Terminated Cleanup"},
    {19, "Completed w/ one or more warnings"},
    {20, "Committed"},
    {21, "Inactive"},
    {22, "Idle"},
    {23, "Failed to Start"},
    {0, nullptr},
};
// A numbering of its own, not that of jobStates: 1 is "Completed" here and "Running" there, so a
// code must go to the getter of its own kind.
const Lookup jobStatuses[] = {
    {1, "Completed"},
    {2, "Failed"},
    {3, "Completed w/ one or more errors"},
    {4, "Killed"},
    {5, "Suspended"},
    {6, "Interrupted"},
    {7, "Any Status"},
    {8, "Skipped"},
    {9, "Failed to Start"},
    {10, "Synchronized"},
    {11, "Not Synchronized"},
    {12, "NotAttempted"},
    {13, "Started"},
    {14, "Completed w/ one or more warnings"},
    {15, "System Failed"},
    {16, "Committed"},
    {0, nullptr},
};
// Follows jobStatuses up to 14 and has no rows for 15 and 16, which therefore read "Unknown" for
// an attempt. Id 7 is spelled "AnyStatus" here and "Any Status" there, which matters to lookupName
// because it ignores case but not spaces.
const Lookup jobAtmptStatus[] = {
    {1, "Completed"},
    {2, "Failed"},
    {3, "Completed w/ one or more errors"},
    {4, "Killed"},
    {5, "Suspended"},
    {6, "Interrupted"},
    {7, "AnyStatus"},
    {8, "Skipped"},
    {9, "Failed To Start"},
    {10, "Synchronized"},
    {11, "Not Synchronized"},
    {12, "NotAttempted"},
    {13, "Started"},
    {14, "Completed w/ one or more warnings"},
    {0, nullptr},
};
const Lookup backupPhases[] = {
    {1, "Pre-IFind"},
    {2, "IFind"},
    {3, "Post-IFind"},
    {4, "Backup"},
    {5, "Post-Backup"},
    {0, nullptr},
};
const Lookup restorePhases[] = {
    {1, "FSRestore"},
    {0, nullptr},
};
// Some causes are whole sentences and some are short labels, so a caller that builds a line around
// the text should not count on either form.
const Lookup pendingCauses[] = {
    {1, "Operational Window"},
    {2, "No Resources Available"},
    {3, "Network Problem"},
    {4, "Please check the log files for this job for more details."},
    {5, ""},
    {6, "Suspended by User"},
    {7, "Interrupted"},
    {8, "Activity Disabled"},
    {9, "A dependent job has not completed."},
    {10, "The job was started in a suspended state."},
    {11, "No Resources Available. Please check the streams tab for information."},
    {12, "The job will be retried after the restart interval."},
    {0, nullptr},
};
const Lookup inventoryTypes[] = {
    {1, "Full"},
    {2, "Quick"},
    {3, "Search"},
    {4, "Export"},
    {5, "Verify"},
    {6, "Discover"},
    {0, nullptr},
};
const Lookup activityTypes[] = {
    {1, "Backup Activity"},
    {2, "Restore Activity"},
    {3, "AuxCopy Activity"},
    {4, "ER Activity"},
    {5, "ArchPrune Activity"},
    {6, "MediaRecycle Activity"},
    {7, "SynthFull Activity"},
    {0, nullptr},
};
// Id 0 is a valid entry, so a field left at 0 reads "Compression". In the other direction
// lookupName returns 0 for that name, so its result has to be compared with -1 and not tested for
// zero.
const Lookup compressionTypes[] = {
    {0, "Compression"},
    {1, "Decompression"},
    {2, "No Compression"},
    {0, nullptr},
};
const Lookup compressionLocations[] = {
    {0, "Client"},
    {1, "Server"},
    {2, "N/A"},
    {0, nullptr},
};
const Lookup clientTypes[] = {
    {1, "Server Application"},
    {2, "Client Application"},
    {3, "EvMgrC Event Connection"},
    {4, "Event Manager Server"},
    {5, "GUI Browser"},
    {6, "Media Agent Application"},
    {7, "EvMgrC Service Connection - Obsolete in 6.1"},
    {8, "Hubnet to Pellarum"},
    {9, "Hubnet Events"},
    {10, "Hubnet GUI Browser"},
    {11, "Brisel Browse Client"},
    {12, "Other GUI Socket"},
    {13, "CLI Connection"},
    {14, "JAVA Applet"},
    {0, nullptr},
};
// The rows are not in id order (101 stands before 100, and 73 follows both), which the linear scan
// allows; a binary search would need them sorted first. Ids in the gaps, such as 77, read
// "Unknown".
const Lookup DBOperations[] = {
    {1, "Add"},
    {2, "Delete"},
    {3, "Update"},
    {4, "Import"},
    {5, "Export"},
    {6, "ExportAll"},
    {7, "InitializeAll"},
    {8, "Online"},
    {9, "Offline"},
    {10, "OpenDoor"},
    {11, "CloseDoor"},
    {12, "Reset"},
    {13, "Eject"},
    {14, "Upgrade"},
    {15, "Set"},
    {16, "Create"},
    {17, "Rename"},
    {18, "Move"},
    {19, "Preallocate"},
    {20, "Initialize"},
    {36, "Mark For Delete"},
    {37, "Mark Undeleted"},
    {71, "Full Inventory"},
    {72, "Incremental Inventory"},
    {101, "Full Erase"},
    {100, "Quick Erase"},
    {73, "Enable/Disable the library for FailOver"},
    {74, "Verify the Media"},
    {75, "Switch the library Controller"},
    {76, "Add a Media for the Blind Library"},
    {78, "Enable/Disable Ignore read OML Errors"},
    {79, "Enable/Disable Overwrite tapes from wrong Pellarum"},
    {80, "Enable/Disable Stuck Tape Recovery"},
    {81, "Mark Drive as Fixed"},
    {86, "Mark Library as Fixed"},
    {87, "Mark Media as Logically exported"},
    {88, "Continue Backup when Media Exported"},
    {89, "Continue when Media Stuck"},
    {98, "Run a Movement Poliocy"},
    {99, "Pick or unpick a Job for verification"},
    {113, "Set Force"},
    {114, "Load Media"},
    {115, "Operation Clone"},
    {116, "Stamp Media"},
    {117, "Rename Barcodes"},
    {125, "Release SCSI2 Drive Reservation"},
    {0, nullptr},
};
const Lookup filterNames[] = {
    {1, "Content"},
    {2, "Include Directory"},
    {3, "Exclude Directory"},
    {4, "Include File"},
    {5, "Exclude File"},
    {0, nullptr},
};
// The order of the rows is free here too, as the ids are all different. The numbers have gaps: 5,
// 6, 7, 11, 17, 19 and 21 have no name.
const Lookup capabilityNames[] = {
    {16, "Job Management"},
    {10, "MediaAgent Management"},
    {1, "Administrative Management"},
    {2, "Agent Management"},
    {3, "Agent Scheduling"},
    {4, "Storage Policy Management"},
    {8, "Library Management"},
    {9, "License Management"},
    {12, "Data Protection Operations"},
    {20, "In Place Recover"},
    {22, "Out of Place Recover"},
    {13, "Browse"},
    {14, "User Management"},
    {15, "Report Management"},
    {18, "Alert Management"},
    {0, nullptr},
};
// Each id is a single bit, but the scan compares whole values, so a combined level such as 3 (1
// and 2 together) reads "Unknown" and not as two names. The ids 64, 128 and 16384 share the text
// "Synthetic Full", for which lookupName gives 64.
const Lookup bkpLevels[] = {
    {1, "Full"},
    {2, "Incremental"},
    {4, "Differential"},
    {8, "Any Level"},
    {64, "Synthetic Full"},
    {128, "Synthetic Full"},
    {256, "Trans. Log No Trunc."},
    {512, "ASR"},
    {1024, "Offline Full"},
    {2048, "Create Snapshot"},
    {4096, "Replicate create"},
    {8192, "Replicate incremental update"},
    {16384, "Synthetic Full"},
    {32768, "Online Full"},
    {131072, "SRM Analysis"},
    {262144, "SRM Discovery"},
    {0, nullptr},
};
// Made for lookupTypeOrDefault: the row with id -1 names every application type that has no row of
// its own. Type 67 reads "Compliance Archive" and type 33, which is not listed, reads "Backup".
// With plain lookupType, type 33 would read "Unknown".
const Lookup dataProtectionTypeNames[] = {
    {45, "Archive"},
    {56, "Archiving"},
    {57, "Archive"},
    {47, "OSSV Replicate Creation"},
    {50, "OSSV Replicate Creation"},
    {58, "Archive"},
    {66, "Archive"},
    {67, "Compliance Archive"},
    {68, "Compliance Archive"},
    {-1, "Backup"},
    {0, nullptr},
};
// The counterpart of dataProtectionTypeNames, with the same ids. A type added to only one of the
// two would get its special word on one side and the default on the other, for instance "Archive"
// for protection but "Restore" for recovery.
const Lookup dataRecoveryTypeNames[] = {
    {45, "Recovery"},
    {56, "Recovery"},
    {57, "Recovery"},
    {47, "OSSV Recovery"},
    {50, "OSSV Recovery"},
    {58, "Recovery"},
    {66, "Recovery"},
    {67, "Retrieve"},
    {68, "Retrieve"},
    {-1, "Restore"},
    {0, nullptr},
};
// The ids are the platform's errno macros, so the numbers follow the system the code is built on.
// Where two macros share a value the listed name is shown: on Linux EAGAIN equals EWOULDBLOCK and
// prints as "EWOULDBLOCK". Code 0 and codes not listed, such as EPIPE, read "Unknown".
const Lookup winsockErrorMessages[] = {
    {EINTR, "EINTR"},
    {EBADF, "EBADF"},
    {EACCES, "EACCES"},
    {EFAULT, "EFAULT"},
    {EINVAL, "EINVAL"},
    {EMFILE, "EMFILE"},
    {EWOULDBLOCK, "EWOULDBLOCK"},
    {EINPROGRESS, "EINPROGRESS"},
    {EALREADY, "EALREADY"},
    {ENOTSOCK, "ENOTSOCK"},
    {EDESTADDRREQ, "EDESTADDRREQ"},
    {EMSGSIZE, "EMSGSIZE"},
    {EPROTOTYPE, "EPROTOTYPE"},
    {ENOPROTOOPT, "ENOPROTOOPT"},
    {EPROTONOSUPPORT, "EPROTONOSUPPORT"},
    {ESOCKTNOSUPPORT, "ESOCKTNOSUPPORT"},
    {EOPNOTSUPP, "EOPNOTSUPP"},
    {EPFNOSUPPORT, "EPFNOSUPPORT"},
    {EAFNOSUPPORT, "EAFNOSUPPORT"},
    {EADDRINUSE, "EADDRINUSE"},
    {EADDRNOTAVAIL, "EADDRNOTAVAIL"},
    {ENETDOWN, "ENETDOWN"},
    {ENETUNREACH, "ENETUNREACH"},
    {ENETRESET, "ENETRESET"},
    {ECONNABORTED, "ECONNABORTED"},
    {ECONNRESET, "ECONNRESET"},
    {ENOBUFS, "ENOBUFS"},
    {EISCONN, "EISCONN"},
    {ENOTCONN, "ENOTCONN"},
    {ESHUTDOWN, "ESHUTDOWN"},
    {ETOOMANYREFS, "ETOOMANYREFS"},
    {ETIMEDOUT, "ETIMEDOUT"},
    {ECONNREFUSED, "ECONNREFUSED"},
    {ELOOP, "ELOOP"},
    {ENAMETOOLONG, "ENAMETOOLONG"},
    {EHOSTDOWN, "EHOSTDOWN"},
    {EHOSTUNREACH, "EHOSTUNREACH"},
    {ENOTEMPTY, "ENOTEMPTY"},
    {EUSERS, "EUSERS"},
    {EDQUOT, "EDQUOT"},
    {ESTALE, "ESTALE"},
    {EREMOTE, "EREMOTE"},
    {0, nullptr},
};
// The message ids mostly run in step with the operation ids, at 0x230005FD plus the id: 25 gives
// 0x23000616. Id 29 leaves the pattern and reuses 0x23000616, as both are "Restore" in opTypes, so
// the message id cannot simply be computed. The ids covered differ from those of opTypes: 132 to
// 134 are only here and 119 is only there.
const LookupLocaleMsg opTypesLocalised[] = {
    {1, 0x230005FEULL},
    {2, 0x230005FFULL},
    {3, 0x23000600ULL},
    {4, 0x23000601ULL},
    {5, 0x23000602ULL},
    {6, 0x23000603ULL},
    {7, 0x23000604ULL},
    {8, 0x23000605ULL},
    {9, 0x23000606ULL},
    {10, 0x23000607ULL},
    {11, 0x23000608ULL},
    {12, 0x23000609ULL},
    {13, 0x2300060AULL},
    {14, 0x2300060BULL},
    {15, 0x2300060CULL},
    {16, 0x2300060DULL},
    {17, 0x2300060EULL},
    {18, 0x2300060FULL},
    {19, 0x23000610ULL},
    {20, 0x23000611ULL},
    {21, 0x23000612ULL},
    {22, 0x23000613ULL},
    {23, 0x23000614ULL},
    {24, 0x23000615ULL},
    {25, 0x23000616ULL},
    {26, 0x23000617ULL},
    {27, 0x23000618ULL},
    {28, 0x23000619ULL},
    {29, 0x23000616ULL},
    {30, 0x2300061BULL},
    {31, 0x2300061CULL},
    {32, 0x2300061DULL},
    {33, 0x2300061EULL},
    {34, 0x2300061FULL},
    {35, 0x23000620ULL},
    {36, 0x23000621ULL},
    {37, 0x23000622ULL},
    {38, 0x23000623ULL},
    {39, 0x23000624ULL},
    {40, 0x23000625ULL},
    {41, 0x23000626ULL},
    {42, 0x23000627ULL},
    {43, 0x23000628ULL},
    {44, 0x23000629ULL},
    {45, 0x2300062AULL},
    {46, 0x2300062BULL},
    {47, 0x2300062CULL},
    {48, 0x2300062DULL},
    {49, 0x2300062EULL},
    {50, 0x2300062FULL},
    {51, 0x23000630ULL},
    {52, 0x23000631ULL},
    {53, 0x23000632ULL},
    {54, 0x23000633ULL},
    {55, 0x23000634ULL},
    {56, 0x23000635ULL},
    {57, 0x23000636ULL},
    {58, 0x23000637ULL},
    {59, 0x23000638ULL},
    {60, 0x23000639ULL},
    {61, 0x2300063AULL},
    {62, 0x2300063BULL},
    {63, 0x2300063CULL},
    {64, 0x2300063DULL},
    {65, 0x2300063EULL},
    {66, 0x2300063FULL},
    {67, 0x23000640ULL},
    {68, 0x23000641ULL},
    {69, 0x23000642ULL},
    {70, 0x23000643ULL},
    {71, 0x23000644ULL},
    {72, 0x23000645ULL},
    {73, 0x23000646ULL},
    {74, 0x23000647ULL},
    {75, 0x23000648ULL},
    {76, 0x23000649ULL},
    {77, 0x2300064AULL},
    {78, 0x2300064BULL},
    {79, 0x2300064CULL},
    {80, 0x2300064DULL},
    {81, 0x2300064EULL},
    {82, 0x2300064FULL},
    {83, 0x23000650ULL},
    {84, 0x23000651ULL},
    {85, 0x23000652ULL},
    {86, 0x23000653ULL},
    {87, 0x23000654ULL},
    {88, 0x23000655ULL},
    {89, 0x23000656ULL},
    {90, 0x23000657ULL},
    {91, 0x23000658ULL},
    {92, 0x23000659ULL},
    {93, 0x2300065AULL},
    {94, 0x2300065BULL},
    {95, 0x2300065CULL},
    {96, 0x2300065DULL},
    {97, 0x2300065EULL},
    {98, 0x2300065FULL},
    {99, 0x23000660ULL},
    {101, 0x23000662ULL},
    {102, 0x23000663ULL},
    {103, 0x23000664ULL},
    {104, 0x23000665ULL},
    {105, 0x23000666ULL},
    {106, 0x23000667ULL},
    {107, 0x23000668ULL},
    {108, 0x23000669ULL},
    {109, 0x2300066AULL},
    {110, 0x2300066BULL},
    {111, 0x2300066CULL},
    {112, 0x2300066DULL},
    {113, 0x2300066EULL},
    {114, 0x2300066FULL},
    {115, 0x23000670ULL},
    {116, 0x23000671ULL},
    {117, 0x23000672ULL},
    {118, 0x23000673ULL},
    {120, 0x23000675ULL},
    {121, 0x23000676ULL},
    {122, 0x23000677ULL},
    {123, 0x23000678ULL},
    {124, 0x23000679ULL},
    {125, 0x2300067AULL},
    {126, 0x2300067BULL},
    {127, 0x2300067CULL},
    {128, 0x2300067DULL},
    {129, 0x2300067EULL},
    {130, 0x2300067FULL},
    {131, 0x23000680ULL},
    {132, 0x23000681ULL},
    {133, 0x23000682ULL},
    {134, 0x23000683ULL},
    {135, 0x23000684ULL},
    {136, 0x23000685ULL},
    {137, 0x23000686ULL},
    {138, 0x23000687ULL},
    {139, 0x23000688ULL},
    {140, 0x23000689ULL},
    {141, 0x2300068AULL},
    {142, 0x2300068BULL},
    {143, 0x2300068CULL},
    {144, 0x2300068DULL},
    {145, 0x2300068EULL},
    {146, 0x2300068FULL},
    {147, 0x23000690ULL},
    {148, 0x23000691ULL},
    {149, 0x23000692ULL},
    {150, 0x23000693ULL},
    {151, 0x23000694ULL},
    {152, 0x23000695ULL},
    {153, 0x23000696ULL},
    {0, 0},
};
// States with the same English text share a message id, such as 4 and 9 or 5 and 14. States 6 and
// 13 share one as well, although jobStates words them differently ("Kill Pending" and "System Kill
// Pending"), so the localized text tells less than the English one.
const LookupLocaleMsg jobStatesLocalized[] = {
    {1, 0x23000A9BULL},
    {2, 0x23000A9CULL},
    {3, 0x23000A9DULL},
    {4, 0x2300032FULL},
    {5, 0x23000A9EULL},
    {6, 0x23000A9FULL},
    {7, 0x23000AA0ULL},
    {8, 0x23000AA1ULL},
    {9, 0x2300032FULL},
    {10, 0x23000AA2ULL},
    {11, 0x23000AA3ULL},
    {12, 0x23000AA4ULL},
    {13, 0x23000A9FULL},
    {14, 0x23000A9EULL},
    {15, 0x23000AA5ULL},
    {16, 0x23000AA5ULL},
    {17, 0x23000AA6ULL},
    {18, 0x23000AA7ULL},
    {19, 0x23000AA8ULL},
    {20, 0x23000AA9ULL},
    {21, 0x23000F7CULL},
    {22, 0x23000F7BULL},
    {23, 0x23000AACULL},
    {0, 0},
};
// Has the same level ids as bkpLevels; a level added there needs a row here too, or the buffer
// form of getBkpLevelName leaves an empty text for it. Levels 2048 and 8192 borrow the message ids
// of operations 22 and 24, whose English names are the same.
const LookupLocaleMsg bkpLevelsGuiMsgId[] = {
    {1, 0x23000305ULL},
    {2, 0x23000307ULL},
    {4, 0x2300030AULL},
    {8, 0x2300037BULL},
    {64, 0x2300030BULL},
    {128, 0x2300030BULL},
    {256, 0x2300030CULL},
    {512, 0x23000308ULL},
    {1024, 0x2300030DULL},
    {2048, 0x23000613ULL},
    {4096, 0x23000812ULL},
    {8192, 0x23000615ULL},
    {16384, 0x2300030BULL},
    {32768, 0x2300030EULL},
    {131072, 0x230006ACULL},
    {262144, 0x230006ADULL},
    {0, 0},
};
// Report types to their report-name messages; the rows beyond these are the report programs'.
const LookupLocaleMsg OVReportTypes[] = {
    {7705, 0x3D000001ULL},
    {7715, 0x3D000002ULL},
    {7720, 0x3D000003ULL},
    {0, 0},
};

// The closing 0 is what stops IsSequentialMessage, so 0 cannot be a member and a value placed
// after it would not be found.
const int32_t sequentialMessages[] = {7, 8, 9, 10, 33, 46, 47, 48, 44, 9222, 100000, 100001, 100002, 0};

// The position in this list is a result: getEvSupportedAppType returns it, with 1 at index 0, 11
// at 1 and 33 at 2. Adding a type before the closing 0 keeps the existing indexes, while inserting
// or sorting would shift them.
const int32_t supportedAppTypes[] = {
    1,   11,  33,  34,  42,  43,  41,  58,  73,  65,  8,   14,  54,  56,  45,  57,  67,  68,  35,  44,
    55,  9,   15,  53,  32,  69,  46,  78,  12,  10,  71,  13,  24,  7,   6,   63,  64,  19,  20,  74,
    17,  18,  21,  36,  29,  5,   22,  80,  3,   37,  62,  61,  79,  48,  40,  25,  76,  75,  27,  31,
    47,  50,  66,  83,  81,  85,  86,  88,  82,  90,  89,  91,  93,  600, 601, 602, 603, 604, 605, 606,
    607, 650, 651, 652, 107, 103, 104, 105, 106, 120, 124, 125, 126, 127, 128, 131, 135, 134, 137, 0};

// The report programs' grouping of application types; its rows are theirs.
const AppTypeReportGroup mapAppTypesForReports[] = {
    {0, 0},
};

const char* const NOT_APPLICABLE = "NotApplicable";

// Scans from the top and returns the first row with the id, so a duplicate further down is not
// reached. The result is never null: a null table, an empty table and a missing id all give
// "Unknown".
const char* lookupType(const Lookup* table, int id)
{
    for (; table != nullptr && table->name != nullptr; ++table) {
        if (table->id == id)
            return table->name;
    }
    return kUnknown;
}

// Like lookupType, but a row with id -1 replaces "Unknown" as the answer for a missing id.
const char* lookupTypeOrDefault(const Lookup* table, int id)
{
    const char* fallback = kUnknown;
    for (; table != nullptr && table->name != nullptr; ++table) {
        if (table->id == id)
            return table->name;
        // Only noted, not returned, because the exact row may still follow; the default row can
        // thus stand anywhere in the table.
        if (table->id == -1)
            fallback = table->name;
    }
    return fallback;
}

// The reverse of lookupType, ignoring case: "queued" in jobStates gives 15, the first of the two
// rows with that name. A miss gives -1, which in a table with a default row is also that row's id:
// "Backup" in dataProtectionTypeNames gives -1 as a real match.
int lookupName(const Lookup* table, const char* name)
{
    for (; table != nullptr && table->name != nullptr; ++table) {
        if (Strcasecmp(table->name, name) == 0)
            return table->id;
    }
    return -1;
}

// Prefers the row for the exact application and otherwise takes the row with application 0,
// wherever it stands. With the rows (7, app 0, "A") and (7, app 33, "B"), id 7 gives "B" for
// application 33 and "A" for 34. This table ends at id 0 and not at a null name, so id 0 cannot be
// looked up.
const char* lookupTypeByApp(const Lookup64* table, long long id, long app)
{
    const char* anyApp = nullptr;
    for (; table != nullptr && table->id != 0; ++table) {
        if (table->id != id)
            continue;
        // An exact row settles the search even when its name is null: the answer is then "Unknown"
        // and not the name for application 0.
        if (table->app == app)
            return table->name != nullptr ? table->name : kUnknown;
        if (table->app == 0)
            anyApp = table->name;
    }
    return anyApp != nullptr ? anyApp : kUnknown;
}

// This getter and the ones below differ only in the table they pass on. They return static English
// text and do not return null, so the result can go straight into a log format.
const char* getMessageName(int id) { return lookupType(msgNames, id); }
const char* getOpTypeName(int id) { return lookupType(opTypes, id); }
const char* getJobStateName(int id) { return lookupType(jobStates, id); }
const char* getJobStatusName(int id) { return lookupType(jobStatuses, id); }
const char* getJobAtmptStatusName(int id) { return lookupType(jobAtmptStatus, id); }
const char* getBackupPhaseName(int id) { return lookupType(backupPhases, id); }
const char* getRestorePhaseName(int id) { return lookupType(restorePhases, id); }
const char* getPendingCauseName(int id) { return lookupType(pendingCauses, id); }
const char* getInventoryTypeName(int id) { return lookupType(inventoryTypes, id); }
const char* getActivityTypeName(int id) { return lookupType(activityTypes, id); }
const char* getCompressionTypeName(int id) { return lookupType(compressionTypes, id); }
const char* getCompressionLocationName(int id) { return lookupType(compressionLocations, id); }
const char* getClientTypeName(int id) { return lookupType(clientTypes, id); }
const char* getDBOperationName(int id) { return lookupType(DBOperations, id); }
const char* getFilterName(int id) { return lookupType(filterNames, id); }
const char* getCapabilityName(int id) { return lookupType(capabilityNames, id); }
// This overload returns the English name; the one with a buffer renders the same levels in a
// locale and leaves an empty text for an unknown level instead of "Unknown".
const char* getBkpLevelName(int level) { return lookupType(bkpLevels, level); }
const char* getWSAError(int code) { return lookupType(winsockErrorMessages, code); }
// Uses the scan with a default row, so an application type without a row reads "Backup", and
// "Restore" in the recovery getter below.
const char* getDataProtectionTypeName(int appType) { return lookupTypeOrDefault(dataProtectionTypeNames, appType); }
const char* getDataRecoveryTypeName(int appType) { return lookupTypeOrDefault(dataRecoveryTypeNames, appType); }

int IsSequentialMessage(int type)
{
    for (const int32_t* p = sequentialMessages; *p != 0; ++p) {
        if (*p == type)
            return 1;
    }
    return 0;
}

// Compares after testing the name, so the id 0 of the closing row is not taken for a message: type
// 0 gives 0 and type 18 gives 1.
int IsClientMessage(int type)
{
    for (const Lookup* row = clientMsgNames; row->name != nullptr; ++row) {
        if (row->id == type)
            return 1;
    }
    return 0;
}

// Returns the type's index in supportedAppTypes, not a truth value: type 1 gives 0, so a caller
// must compare with -1 to learn whether the type is supported. Type 0 gives -1, because the scan
// ends at the closing 0 before comparing it.
int getEvSupportedAppType(unsigned int appType)
{
    for (int i = 0; supportedAppTypes[i] != 0; ++i) {
        // The list is signed and the argument is not; the cast makes the comparison explicit and
        // changes nothing, as the listed values are positive.
        if (static_cast<unsigned int>(supportedAppTypes[i]) == appType)
            return i;
    }
    return -1;
}

// Gives the message id itself, for a caller that renders it on its own: 7715 gives 0x3D000002. The
// ids in the table stay below 0x80000000, so they fit an int and cannot be mistaken for the -1 of
// an unknown report type.
int getOvReportNameId(int reportType)
{
    for (const LookupLocaleMsg* row = OVReportTypes; row->messageId != 0; ++row) {
        if (row->id == reportType)
            return static_cast<int>(row->messageId);
    }
    return -1;
}

namespace {

// Expects a table that is not null; lookupTypeLocale tests that before it calls. The zero message
// id ends the scan, so a row with message id 0 would hide the rows after it.
const LookupLocaleMsg* localeRow(const LookupLocaleMsg* table, long long id)
{
    for (const LookupLocaleMsg* row = table; row->messageId != 0; ++row) {
        if (row->id == id)
            return row;
    }
    return nullptr;
}

// Builds a fresh event for each text, so no arguments or locale carry over from one call to the
// next. The locale is given both to the event and to the print call, and len must be the real room
// in buf.
void renderRow(const LookupLocaleMsg* row, char* buf, unsigned long len, unsigned long localeId)
{
    EvEvent event;
    event.setLocaleId(localeId);
    event.evPrintf(static_cast<unsigned long>(row->messageId), buf, len, localeId);
}

} // namespace

// Returns buf in every case, so the return value does not tell whether a row was found. An id
// without a row leaves the buffer as it was, so a caller that needs to notice a miss should put an
// empty string or a default text there first. A null buffer or a zero length is returned at once,
// before anything is written.
char* lookupTypeLocale(const LookupLocaleMsg* table, int id, char* buf, unsigned long len, unsigned long localeId)
{
    if (table == nullptr || buf == nullptr || len == 0)
        return buf;
    if (const LookupLocaleMsg* row = localeRow(table, id))
        renderRow(row, buf, len, localeId);
    return buf;
}

// Operation 119 has an English name but no row in this table, so for it the buffer keeps its
// earlier content.
char* getOpTypeNameLocalized(int id, char* buf, unsigned long len, unsigned long localeId)
{
    return lookupTypeLocale(opTypesLocalised, id, buf, len, localeId);
}

char* getJobStateNameLocalized(int id, char* buf, unsigned long len, unsigned long localeId)
{
    return lookupTypeLocale(jobStatesLocalized, id, buf, len, localeId);
}

// Report types without a row leave buf untouched; getOvReportNameId scans the same table and can
// be asked first, as it gives -1 for them.
char* getOvReportName(int id, char* buf, unsigned long len, unsigned long localeId)
{
    return lookupTypeLocale(OVReportTypes, id, buf, len, localeId);
}

void getBkpLevelName(int level, char* buf, unsigned long len, unsigned long localeId)
{
    if (buf == nullptr || len == 0)
        return;
    // Cleared before the scan, unlike in lookupTypeLocale, so an unknown level leaves an empty
    // string and not old content. All len bytes are written, so len must not exceed the buffer.
    memset(buf, 0, len);
    for (const LookupLocaleMsg* row = bkpLevelsGuiMsgId; row->messageId != 0; ++row) {
        // The row's id is cut to 32 bits to match the width of level; the ids in the table are
        // small enough to keep their value.
        if (static_cast<int32_t>(row->id) == level) {
            renderRow(row, buf, len, localeId);
            return;
        }
    }
}

// Appends one entry per row of opTypesLocalised, in table order, and does not clear the list, so a
// second call on the same vector doubles the entries. Operations 25 and 29 give two entries with
// the same text and different ids, while 100 and 119 are absent because they have no row.
void getOpTypesList(std::vector<IdName>& list, unsigned long localeId)
{
    for (const LookupLocaleMsg* row = opTypesLocalised; row->messageId != 0; ++row) {
        // A new zeroed entry for each row, so that no part of a longer name is left behind a
        // shorter one.
        IdName entry{};
        entry.id = static_cast<int32_t>(row->id);
        // Rendered in place: the text is cut to the name's room and always ends there.
        renderRow(row, entry.name, sizeof entry.name, localeId);
        // The vector stores its own copy of the entry, name included, so the local one may go out
        // of scope.
        list.push_back(entry);
    }
}
