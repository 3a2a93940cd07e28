#pragma once
// Names of the codes of the event and job vocabulary. Look-ups scan a table from its first row
// to its closing row; the first match wins. Names point into constant tables ("Unknown" when
// absent, never null).
#include <cstdint>
#include <vector>

struct Lookup {
    int32_t id;
    const char* name; // null in the closing row
};

struct Lookup64 {
    int64_t id; // 0 in the closing row
    int64_t app;
    const char* name;
};

struct LookupLocaleMsg {
    int64_t id;
    uint64_t messageId; // 0 in the closing row
};

struct IdName {
    int32_t id;
    char name[1024];
};

struct AppTypeReportGroup {
    int32_t group;
    uint64_t mask;
};

extern const Lookup msgNames[];
extern const Lookup clientMsgNames[];
extern const Lookup opTypes[];
extern const Lookup jobStates[];
extern const Lookup jobStatuses[];
extern const Lookup jobAtmptStatus[];
extern const Lookup backupPhases[];
extern const Lookup restorePhases[];
extern const Lookup pendingCauses[];
extern const Lookup inventoryTypes[];
extern const Lookup activityTypes[];
extern const Lookup compressionTypes[];
extern const Lookup compressionLocations[];
extern const Lookup clientTypes[];
extern const Lookup DBOperations[];
extern const Lookup filterNames[];
extern const Lookup capabilityNames[];
extern const Lookup bkpLevels[];
extern const Lookup dataProtectionTypeNames[];
extern const Lookup dataRecoveryTypeNames[];
extern const Lookup winsockErrorMessages[];
extern const LookupLocaleMsg opTypesLocalised[];
extern const LookupLocaleMsg jobStatesLocalized[];
extern const LookupLocaleMsg bkpLevelsGuiMsgId[];
extern const LookupLocaleMsg OVReportTypes[];
extern const int32_t sequentialMessages[];
extern const int32_t supportedAppTypes[];
// For the product's report programs; nothing here reads them.
extern const AppTypeReportGroup mapAppTypesForReports[];
extern const char* const NOT_APPLICABLE;

const char* lookupType(const Lookup* table, int id);
// As lookupType, else the last row of id -1, else "Unknown".
const char* lookupTypeOrDefault(const Lookup* table, int id);
// The id of the first row whose name equals name ignoring ASCII case, else -1.
int lookupName(const Lookup* table, const char* name);
// Among the rows of that id: the first of that application type, else the last of type 0.
const char* lookupTypeByApp(const Lookup64* table, long long id, long app);

const char* getMessageName(int id);
const char* getOpTypeName(int id);
const char* getJobStateName(int id);
const char* getJobStatusName(int id);
const char* getJobAtmptStatusName(int id);
const char* getBackupPhaseName(int id);
const char* getRestorePhaseName(int id);
const char* getPendingCauseName(int id);
const char* getInventoryTypeName(int id);
const char* getActivityTypeName(int id);
const char* getCompressionTypeName(int id);
const char* getCompressionLocationName(int id);
const char* getClientTypeName(int id);
const char* getDBOperationName(int id);
const char* getFilterName(int id);
const char* getCapabilityName(int id);
const char* getBkpLevelName(int level);
const char* getWSAError(int code);
const char* getDataProtectionTypeName(int appType);
const char* getDataRecoveryTypeName(int appType);
int IsSequentialMessage(int type);
int IsClientMessage(int type);
int getEvSupportedAppType(unsigned int appType);
int getOvReportNameId(int reportType);

// The row's catalog message rendered into buf (within len) in that language; buf is left as it
// was when no row has the id. Returns buf.
char* lookupTypeLocale(const LookupLocaleMsg* table, int id, char* buf, unsigned long len, unsigned long localeId);
char* getOpTypeNameLocalized(int id, char* buf, unsigned long len, unsigned long localeId);
char* getJobStateNameLocalized(int id, char* buf, unsigned long len, unsigned long localeId);
char* getOvReportName(int id, char* buf, unsigned long len, unsigned long localeId);
// buf is cleared first and stays empty for a level without a row.
void getBkpLevelName(int level, char* buf, unsigned long len, unsigned long localeId);
// Appends the localized names of every operation type (the list is not cleared).
void getOpTypesList(std::vector<IdName>& list, unsigned long localeId);
