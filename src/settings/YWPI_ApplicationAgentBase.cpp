/*
 * Describes one agent type of a client: its settings section, its application type number, its
 * display name, and its install status, version and home directory. A constant table indexed by
 * agent type drives the conversions in both directions and gives the section name, which
 * initialize looks up once at construction. The install status is the gate for the rest: version
 * and directory are read only after a non-zero status has been found, and that status is then kept
 * in the object.
 */
#include "settings/YWPI_ApplicationAgentBase.h"

#include <cstring>

#include "debuglog/EvDebug.h"
#include "events/EvLocText.h"

namespace {
typedef YWPI_Setting S;
typedef YWPI_ApplicationAgentBase A;

// One agent type: its section, the application type it converts to, and the application types
// that convert to it.
struct AgentType {
    // Null for a type without a section. Several types may share one, as the many FileSystemAgent
    // rows do, so a section does not identify a type.
    const char* section;
    // Zero means that the type converts to no application type.
    unsigned long toApplication;
    // Zero fills an unused place. The two directions are separate: 1000 and 1012 both lead to type
    // 55, which converts back to 1012 only, and type 114 converts to 105 although no application
    // type leads to it.
    unsigned long fromApplication[2];
};

// Row n - 1 describes agent type n.
constexpr AgentType kAgentTypes[] = {
    {"FileSystemAgent", 1, {1, 0}}, // 1
    {"LotusNotesDOCAgent", 7, {7, 0}}, // 2
    {"LotusNotesDBAgent", 6, {6, 0}}, // 3
    {"MSSQLAgent", 4, {4, 0}}, // 4
    {"MSExchangeDBAgent", 9, {9, 0}}, // 5
    {"MSExchangeMBAgent", 8, {8, 0}}, // 6
    {"InformixAgent", 3, {3, 0}}, // 7
    {"OracleAgent", 2, {2, 0}}, // 8
    {"SybaseAgent", 5, {5, 0}}, // 9
    {nullptr, 10, {10, 0}}, // 10
    {"FileSystemAgent", 11, {11, 0}}, // 11
    {nullptr, 12, {12, 0}}, // 12
    {"NAS", 13, {13, 88}}, // 13
    {"MSExchangeDBAgent", 15, {15, 0}}, // 14
    {"MSExchangeMBAgent", 14, {14, 0}}, // 15
    {"FileSystemAgent", 19, {19, 0}}, // 16
    {"FileSystemAgent", 20, {20, 0}}, // 17
    {"FileSystemAgent", 17, {17, 0}}, // 18
    {"FileSystemAgent", 18, {18, 0}}, // 19
    {"OracleAgent", 22, {22, 0}}, // 20
    {"OracleAgent", 23, {23, 0}}, // 21
    {"MSSQLAgent", 16, {16, 0}}, // 22
    {nullptr, 0, {0, 0}}, // 23
    {"FileSystemAgent", 29, {29, 0}}, // 24
    {nullptr, 25, {25, 0}}, // 25
    {"ZoderedMSExchangeDBAgent", 27, {27, 0}}, // 26
    {"ZoderedMSExchangeMBAgent", 26, {26, 0}}, // 27
    {"ZoderedMSExchangeDBAgent", 31, {31, 0}}, // 28
    {"ZoderedMSExchangeMBAgent", 30, {30, 0}}, // 29
    {"ZoderedFileSystemAgent", 28, {28, 0}}, // 30
    {"MSSharePoint", 32, {32, 0}}, // 31
    {"SANVolBackup", 24, {24, 0}}, // 32
    {"FileSystemAgent", 33, {33, 0}}, // 33
    {"FileSystemAgent", 34, {34, 0}}, // 34
    {"MSExchangePFAgent", 35, {35, 0}}, // 35
    {"FileSystemAgent", 21, {21, 0}}, // 36
    {"FileSystemAgent", 36, {36, 0}}, // 37
    {"NDMP_API", 1004, {1004, 0}}, // 38
    {"Active Directory", 41, {41, 0}}, // 39
    {"ProxyHost", 40, {40, 0}}, // 40
    {"CopyManager", 1005, {1005, 0}}, // 41
    {"Brisel-Browse Agent", 1006, {1006, 0}}, // 42
    {"FileSystemAgent", 42, {42, 0}}, // 43
    {"FileSystemAgent", 43, {43, 0}}, // 44
    {"MSExchangeWebFolderAgent", 44, {44, 0}}, // 45
    {"MSExchangeDMAgent", 45, {45, 0}}, // 46
    {"MSSharepointDocAgent", 46, {46, 78}}, // 47
    {"ReplicationPLYAgent", 47, {47, 0}}, // 48
    {"iMAN_PLY_Agent", 49, {49, 0}}, // 49
    {nullptr, 48, {48, 0}}, // 50
    {"LotusNotesDBAgent", 51, {51, 0}}, // 51
    {"HotspotSnapshotAgent", 1007, {1007, 0}}, // 52
    {"LotusNotesDOCAgent", 52, {52, 0}}, // 53
    {"NDMP_API", 1009, {1009, 0}}, // 54
    {nullptr, 1012, {1000, 1012}}, // 55
    {"MSExchangeDBAgent", 53, {53, 0}}, // 56
    {"MSExchangeMBAgent", 54, {54, 0}}, // 57
    {"MSExchangeWebFolderAgent", 55, {55, 0}}, // 58
    {"MSExchangeDMAgent", 56, {56, 0}}, // 59
    {"MSExchangeDMAgent", 57, {57, 0}}, // 60
    {"OracleSapAgent", 61, {61, 0}}, // 61
    {"LotusNotesDBAgent", 59, {59, 0}}, // 62
    {"LotusNotesDOCAgent", 60, {60, 0}}, // 63
    {"WinFSDataMigrator", 58, {58, 0}}, // 64
    {"QREnabler", 1008, {1008, 1013}}, // 65
    {"Centerra", 1010, {1010, 0}}, // 66
    {"Db2Agent", 62, {62, 0}}, // 67
    {"Db2Agent", 37, {37, 0}}, // 68
    {"Centerra", 1011, {1011, 0}}, // 69
    {"ReplicationPLYAgent", 50, {50, 0}}, // 70
    {"FileSystemAgent", 63, {63, 0}}, // 71
    {"FileSystemAgent", 64, {64, 0}}, // 72
    {"ImageLevel", 65, {65, 0}}, // 73
    {"ContentIndexing", 1016, {1016, 0}}, // 74
    {"OrsimelEnabler", 1017, {1017, 0}}, // 75
    {"UnixFsDataMigrator", 66, {66, 0}}, // 76
    {nullptr, 1019, {1019, 0}}, // 77
    {nullptr, 1020, {1020, 0}}, // 78
    {"ExchangeArchiver", 67, {67, 0}}, // 79
    {"ExchangeArchiver", 68, {68, 0}}, // 80
    {"MSSharePoint", 69, {69, 0}}, // 81
    {"MSSQLAgent", 70, {70, 0}}, // 82
    {"GWDBAgent", 71, {71, 0}}, // 83
    {"UnixCalvrenne", 72, {72, 0}}, // 84
    {"NTAP DataMigrator", 73, {73, 0}}, // 85
    {"FileSystemAgent", 74, {74, 0}}, // 86
    {"UnixImagePLY", 75, {75, 0}}, // 87
    {"Proxy Host Image Level", 76, {76, 0}}, // 88
    {"SnapVault", 1029, {1029, 0}}, // 89
    {"ONTAPSnapVault", 1031, {1031, 0}}, // 90
    {"SapMaxDbAgent", 79, {79, 0}}, // 91
    {nullptr, 1040, {1040, 0}}, // 92
    {nullptr, 1033, {1033, 0}}, // 93
    {"MSSQLAgent", 81, {81, 0}}, // 94
    {"Exchange Public Folder Data Migrator", 82, {82, 0}}, // 95
    {"Netware File System Data Migrator", 83, {83, 0}}, // 96
    {"File Replication", 84, {84, 0}}, // 97
    {"DataClassification", 85, {85, 0}}, // 98
    {"NetwareFSAgent", 86, {86, 0}}, // 99
    {nullptr, 87, {87, 0}}, // 100
    {"HotspotSnapshotAgent", 1061, {1061, 0}}, // 101
    {"LotusNotesDBAgent", 77, {77, 0}}, // 102
    {"Base", 1045, {1045, 0}}, // 103
    {"CopyManager", 1046, {1046, 0}}, // 104
    {"HotspotSnapshotAgent", 1047, {1047, 0}}, // 105
    {"NAS", 1048, {1048, 0}}, // 106
    {"WA", 1049, {1049, 0}}, // 107
    {"JavaGUI", 1050, {1050, 0}}, // 108
    {"ZnetGUI", 1051, {1051, 0}}, // 109
    {"FilerSnapshot", 1066, {1066, 0}}, // 110
    {nullptr, 1076, {1076, 0}}, // 111
    {nullptr, 1077, {1077, 0}}, // 112
    {"MSSharepointSRMAgent", 0, {0, 0}}, // 113
    {"PrimaryCIForExchange", 105, {0, 0}}, // 114
    {nullptr, 0, {90, 0}}, // 115
    {nullptr, 0, {89, 0}}, // 116
};
constexpr unsigned kAgentTypeCount = sizeof(kAgentTypes) / sizeof(kAgentTypes[0]);
// The lookups use type - 1 as the index, so a missing row would shift the types after it. Only the
// number of rows is checked here; their order has to match the enum by hand.
static_assert(kAgentTypeCount == A::AAT_LAST, "one row per agent type");
// Types above this one have no section even if a row gave one.
constexpr unsigned kLastSectionType = 114;
// Types 115 and 116 lie above this limit and convert to 0. They can still be reached from
// application types 90 and 89.
constexpr unsigned kLastApplicationType = 114;

// Display-name messages: application type number, message number within the catalog.
struct TypeName {
    // Searched from the top, so the rows need no order. Several types may share one message: 2, 22
    // and 23 all use 0x26.
    unsigned long applicationType;
    unsigned long message;
};
constexpr TypeName kTypeNames[] = {
    {1, 0x25},
    {2, 0x26},
    {3, 0x27},
    {4, 0x28},
    {5, 0x29},
    {6, 0x2A},
    {7, 0x2B},
    {8, 0x2C},
    {9, 0x2D},
    {10, 0x2E},
    {11, 0x7B},
    {12, 0x31},
    {13, 0x33},
    {14, 0x2C},
    {15, 0x2D},
    {16, 0x28},
    {17, 0x35},
    {18, 0x35},
    {19, 0x34},
    {20, 0x34},
    {21, 0x7C},
    {22, 0x26},
    {23, 0x26},
    {24, 0x39},
    {25, 0x38},
    {26, 0x3B},
    {27, 0x3C},
    {28, 0x3A},
    {29, 0x7A},
    {30, 0x3B},
    {31, 0x3C},
    {32, 0x37},
    {33, 0x7B},
    {34, 0x7B},
    {35, 0x3E},
    {36, 0x3D},
    {37, 0x57},
    {40, 0x41},
    {41, 0x40},
    {42, 0x7B},
    {43, 0x7B},
    {44, 0x64},
    {45, 0x46},
    {46, 0x47},
    {47, 0x48},
    {48, 0x4B},
    {49, 0x49},
    {50, 0x48},
    {51, 0x2A},
    {52, 0x2B},
    {53, 0x4E},
    {54, 0x4F},
    {55, 0x64},
    {56, 0x51},
    {57, 0x52},
    {58, 0x59},
    {59, 0x2A},
    {60, 0x2B},
    {61, 0x53},
    {62, 0x56},
    {63, 0x5C},
    {64, 0x5B},
    {65, 0x5A},
    {66, 0x5F},
    {67, 0x65},
    {68, 0x66},
    {69, 0x67},
    {70, 0x28},
    {71, 0x69},
    {72, 0x6A},
    {73, 0x6B},
    {74, 0x6C},
    {75, 0x6D},
    {76, 0x6E},
    {77, 0x2A},
    {78, 0x47},
    {79, 0x71},
    {81, 0x74},
    {82, 0x75},
    {83, 0x76},
    {84, 0x77},
    {85, 0x78},
    {86, 0x79},
    {87, 0x6E},
    {88, 0x33},
    {89, 0x7E},
    {90, 0x7F},
    {91, 0x80},
    {93, 0x85},
    {103, 0x88},
    {104, 0x89},
    {105, 0x8A},
    {106, 0x8B},
    {107, 0x8C},
    {120, 0x8D},
    {121, 0x9B},
    {122, 0x9C},
    {124, 0xA2},
    {125, 0xA3},
    {126, 0xA4},
    {127, 0xA5},
    {131, 0xA2},
    {600, 0x8E},
    {601, 0x8F},
    {602, 0x90},
    {604, 0x92},
    {605, 0x93},
    {606, 0x94},
    {607, 0x95},
    {650, 0x96},
    {652, 0x98},
    {1000, 0x4D},
    {1004, 0x3F},
    {1005, 0x42},
    {1007, 0x4A},
    {1008, 0x54},
    {1009, 0x4C},
    {1010, 0x55},
    {1011, 0x58},
    {1012, 0x4D},
    {1013, 0x54},
    {1016, 0x5D},
    {1017, 0x5E},
    {1019, 0x63},
    {1020, 0x60},
    {1029, 0x6F},
    {1031, 0x70},
    {1033, 0x73},
    {1040, 0x72},
    {1061, 0x7D},
    {1064, 0x82},
    {1065, 0x83},
    {1066, 0x84},
    {1076, 0x61},
    {1077, 0x62},
    {1078, 0x99},
    {1082, 0x9A},
    {1086, 0xA7},
    {1087, 0xA7},
    {1089, 0xA6},
    {1102, 0x9F},
    {1103, 0xA0},
    {1104, 0x9D},
    {1106, 0xA1},
    {1107, 0x9E},
    {1125, 0xA8},
    {1139, 0xA9},
};
// Added to the message number to form the full id: application type 1 gives 0x14000000 + 0x25 =
// 0x14000025.
constexpr unsigned long kNameCatalog = 0x14000000ul;
// This type's name is a constant in the code and does not go through the message catalog.
constexpr unsigned long kFixedNameType = 1070;
const char kFixedName[] = "Desktop Search Server";
const char kEmptyName[] = "";

// The section of each row below is the agent's own, set per call.
constexpr S kInstall = S::number("Machines\\%s\\", "nINSTALL", 0).cached(S::WhenAskedOrZero).copying(S::CopyCode);
constexpr S kVersion = S::text(nullptr, "sVERSION").copying(S::CopyCode);
constexpr S kHome = S::text(nullptr, "dHOME").copying(S::CopyCodeAndText);

// The row is taken by value, so the shared constant stays as it is. The copy refers to the
// section's characters without owning them, so they must outlive the settings call that uses the
// row.
S inSection(S row, const char* section)
{
    row.section = section;
    return row;
}
} // namespace

YWPI_ApplicationAgentBase::YWPI_ApplicationAgentBase() : YWPI_ApplicationAgentBase(AAT_FILESYSTEM) {}

YWPI_ApplicationAgentBase::YWPI_ApplicationAgentBase(YWPI_ApplicationAgentType type)
    : YWPI_Hubclient(), m_pszSectionName(nullptr), m_eAgentType(type), m_ullAgentInstallStatus(0)
{
    initialize(type);
}

// The conversion runs before any base or member is constructed, so it may depend on nothing but
// its argument and the table. An application type without a row becomes AAT_NONE, and the object
// then has no section name.
YWPI_ApplicationAgentBase::YWPI_ApplicationAgentBase(unsigned long applicationType)
    : YWPI_ApplicationAgentBase(convertAMToEnumAAT(applicationType))
{
}

YWPI_ApplicationAgentBase::YWPI_ApplicationAgentBase(YWPI_ApplicationAgentType type, EvDebug* debug)
    : YWPI_Hubclient(debug), m_pszSectionName(nullptr), m_eAgentType(type), m_ullAgentInstallStatus(0)
{
    initialize(type);
}

YWPI_ApplicationAgentBase::YWPI_ApplicationAgentBase(unsigned long applicationType, EvDebug* debug)
    : YWPI_ApplicationAgentBase(convertAMToEnumAAT(applicationType), debug)
{
}

// The section name points at a literal in the table, so there is nothing to free.
YWPI_ApplicationAgentBase::~YWPI_ApplicationAgentBase() { m_pszSectionName = nullptr; }

// Puts every cached result back to its unread state. The section name must be cleared before
// setSectionName is called, because that method keeps a name that is already set.
void YWPI_ApplicationAgentBase::initialize(YWPI_ApplicationAgentType type)
{
    m_eAgentType = type;
    m_szAgentVersion[0] = '\0';
    m_szTypeName[0] = '\0';
    m_llErrorCode = 0;
    m_pszSectionName = nullptr;
    m_ullAgentInstallStatus = 0;
    setSectionName();
}

void YWPI_ApplicationAgentBase::setSectionName()
{
    if (m_pszSectionName != nullptr)
        return;
    // As an unsigned number, a negative type becomes very large and fails the range test. Type 0
    // has to fail as well, since its index would be -1.
    unsigned type = m_eAgentType;
    if (type >= 1 && type <= kLastSectionType)
        m_pszSectionName = kAgentTypes[type - 1].section;
    // Reached for a type out of range and also for a row with a null section, such as type 10. It
    // is only logged: construction goes on, and the methods that need a section test for null
    // themselves.
    if (m_pszSectionName == nullptr) {
        EvDebug debug(nullptr);
        debug.Debug("YWPI_ApplicationAgentBase::setSectionName", "Unknown AgentType=%d", static_cast<int>(type));
    }
}

// Looks through both places of each row and returns the row number plus one for the first match:
// 78 is the second entry of row 47, so it gives agent type 47.
YWPI_ApplicationAgentBase::YWPI_ApplicationAgentType YWPI_ApplicationAgentBase::convertAMToEnumAAT(
    unsigned long applicationType)
{
    // Zero also fills the unused places in the table. Without this test it would match the second
    // place of the first row and come back as agent type 1.
    if (applicationType == 0)
        return AAT_NONE;
    for (unsigned i = 0; i < kAgentTypeCount; ++i)
        for (unsigned long from : kAgentTypes[i].fromApplication)
            if (from == applicationType)
                return static_cast<YWPI_ApplicationAgentType>(i + 1);
    return AAT_NONE;
}

// Indexes the table directly, for example type 65 gives 1008. The result need not be the number
// the object was built from: 1013 also leads to type 65 and comes back as 1008.
unsigned long YWPI_ApplicationAgentBase::convertEnumToAMAAT(YWPI_ApplicationAgentType type)
{
    if (type < 1 || type > kLastApplicationType)
        return 0;
    return kAgentTypes[type - 1].toApplication;
}

// Works on the number passed in, not on this object's own agent type. A catalog name is placed in
// a member buffer, so the next such call on the same object overwrites it; a caller that needs two
// names must copy the first.
const char* YWPI_ApplicationAgentBase::getAATName(unsigned long applicationType)
{
    if (applicationType == kFixedNameType)
        return kFixedName;
    for (const TypeName& name : kTypeNames) {
        if (name.applicationType == applicationType) {
            EvGetLocTextFormat(kNameCatalog + name.message, m_szTypeName, sizeof(m_szTypeName), 0);
            return m_szTypeName;
        }
    }
    // A type that is not listed gets this constant instead of null, and the member buffer keeps
    // its earlier text.
    return kEmptyName;
}

unsigned long YWPI_ApplicationAgentBase::getAgentInstallStatus(const char* client, bool refresh)
{
    // Zero counts as not read, so an agent without a status is looked up again on each call. The
    // kept status is not tied to a client: once non-zero, it answers for whatever client is passed
    // until refresh is true.
    if (m_ullAgentInstallStatus != 0 && !refresh)
        return m_ullAgentInstallStatus;
    // Without a section or a client there is no entry to name. The result is 0, and a status read
    // earlier stays in the member.
    if (m_pszSectionName == nullptr || client == nullptr)
        return 0;
    // This string has to live until the call below returns, because the row only refers to it.
    std::string section = std::string(kInstall.section) + m_pszSectionName;
    // The read is forced, as the case where the kept status would do has been answered above.
    return settings().number(inSection(kInstall, section.c_str()), &m_ullAgentInstallStatus, true,
                             {client, nullptr});
}

// True when no non-zero install status can be found for the agent. As a side effect, a successful
// lookup leaves the status in the member, which isAgentInstallStatus relies on.
bool YWPI_ApplicationAgentBase::invalidApplicationAgentType(const char* client)
{
    if (m_ullAgentInstallStatus != 0)
        return false;
    return getAgentInstallStatus(client, true) == 0;
}

bool YWPI_ApplicationAgentBase::isAgentInstallStatus(const char* client, unsigned long status)
{
    // Must come before the comparison, since it loads the status. It also means that asking for
    // status 0 gives false: a zero status has already been turned away here.
    if (invalidApplicationAgentType(client))
        return false;
    return m_ullAgentInstallStatus == status;
}

// The client serves only the install check; the version itself is read from the agent's own
// section, without the client in its path. The text is placed in a fixed member buffer that the
// next call uses again.
const char* YWPI_ApplicationAgentBase::getAgentVersion(const char* client)
{
    if (invalidApplicationAgentType(client) || m_pszSectionName == nullptr)
        return nullptr;
    return settings().buffer(inSection(kVersion, m_pszSectionName), m_szAgentVersion, sizeof(m_szAgentVersion));
}

// Follows the same steps as getAgentVersion, but the text goes into a string member, so its length
// is not bound to a fixed buffer.
const char* YWPI_ApplicationAgentBase::getAgentDirectory(const char* client)
{
    if (invalidApplicationAgentType(client) || m_pszSectionName == nullptr)
        return nullptr;
    return settings().text(inSection(kHome, m_pszSectionName), m_sAgentHomeDirectory);
}
