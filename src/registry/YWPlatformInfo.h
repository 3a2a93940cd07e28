#pragma once
#include <atomic>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

class EvDebug;
class YWPassword;

// How this machine takes part in laptop backups (value LaptopBackupMode of "MediaAgent").
enum YWPI_LaptopBackupMode { YWPI_LAPTOP_BACKUP_NONE = 0, YWPI_LAPTOP_BACKUP_CLASSIC = 1, YWPI_LAPTOP_BACKUP_CLOUD = 2 };

// The settings accessor, built on the stack for a lookup or a short series of lookups. Key names
// that begin with "~" are relative to the instance focus copied at construction: "~Base" is
// "Orvanta/<instance>/Base" (with "RemoteHubmasters/<name>/" inserted while a remote pellarum is
// focused). Every operation returns true or false and keeps a last error code:
//   0 success, -1 invalid argument / unset focus / not a number / caught registry error,
//   -2 key missing, -3 value missing, -4 value longer than the caller's buffer.
// Failures are logged (debug log and/or standard output, by the two switches) and kept as the
// last error text. Registry errors never leave as exceptions.
class YWPlatformInfo {
public:
    YWPlatformInfo();
    explicit YWPlatformInfo(EvDebug* debug);
    YWPlatformInfo(int printErrors, int logErrors);
    explicit YWPlatformInfo(const std::string& focus);
    ~YWPlatformInfo();

    YWPlatformInfo(const YWPlatformInfo&) = default;
    YWPlatformInfo& operator=(const YWPlatformInfo&) = default;

    // Key names ----------------------------------------------------------------------------
    const char* getProductName() const;
    bool setFocus(const char* name);
    void setToDefaultFocus();
    // The absolute key name; empty when it cannot be resolved (the last error says why).
    std::string expandKeyName(const char* name);
    void logError(const char* function, const char* message);
    void logError(const char* function, const std::string& message);

    long long getLastErrorCode() const { return m_lastErrorCode; }
    const std::string& getLastErrorText() const { return m_lastErrorText; }
    const std::string& getFocusName() const { return m_focus; }
    EvDebug* getDebug() const { return m_pDebug; }

    // Registry primitives ------------------------------------------------------------------
    bool getRegValue(const char* key, const char* field, unsigned int* type, char* buffer, int* length);
    bool getRegStringImpl(const char* key, const char* field, char* buffer, int length);
    bool getRegStringImpl(const char* key, const char* field, std::string* result);
    bool getRegStringFromAbsPath(const char* key, const char* field, char* buffer, int length);
    bool getRegStringFromAbsPath(const char* key, const char* field, std::string* result);
    // A signed 32-bit number (decimal, "0x" hexadecimal or leading-0 octal); on any failure the
    // caller's number is untouched.
    bool getRegInt(const char* key, const char* field, int* number);
    // The one reading of a number the registry keeps as text: white space, an optional sign, the
    // digits (base 0: also "0x" hexadecimal and leading-0 octal; base 10: decimal only), white
    // space. An empty text, any other text, or a number outside low..high (0..high) is not a
    // value: false with the number untouched, code -1 and the text "Field <field> in key <key>
    // is not a number."; the key, the field and the text are logged once per process.
    bool parseRegNumber(const char* key, const char* field, const char* text, int base, long long low,
                        long long high, long long* number);
    bool parseRegNumber(const char* key, const char* field, const char* text, int base, unsigned long long high,
                        unsigned long long* number);
    bool setRegValue(const char* key, const char* field, unsigned int type, const char* data, int length);
    bool setRegString(const char* key, const char* field, const char* text);
    bool setRegInt(const char* key, const char* field, int number);
    bool delRegField(const char* key, const char* field);
    bool getRegSubKeysImpl(const char* key, std::list<std::string>* subKeys);
    bool getRegSubKeysFromAbsPath(const char* key, std::list<std::string>* subKeys);
    bool GetAllInInstances(std::vector<std::string>& instances);
    bool delRegKey(const char* key);
    bool getRegValues(const char* key, std::map<std::string, std::string>* values);
    bool renameRegKey(const char* oldKey, const char* newKey);
    bool renameRegKey(const std::string& oldKey, const std::string& newKey);
    bool createRegKey(const char* key);
    bool createPlatformInfo();
    bool deletePlatformInfo();

    // Typed settings accessors (section names relative to the focus) ------------------------
    static std::string sectionNameToKey(const char* section);
    static std::string getSectionName(const char* section, const char* subSection);

    bool getString(const char* section, const char* name, char* buffer, int* length);
    bool getString(const char* section, const char* name, char* buffer, int length);
    bool getString(const char* section, const char* name, std::string* text);
    bool getStringTrim(const char* section, const char* name, std::string* text);
    bool setString(const char* section, const char* name, const char* text, int unused = 0);
    bool getNumber(const char* section, const char* name, unsigned long* number);
    bool setNumber(const char* section, const char* name, unsigned long number);
    bool getBoolean(const char* section, const char* name, bool* flag);
    bool setBoolean(const char* section, const char* name, bool flag);
    bool getLongLong(const char* section, const char* name, unsigned long long* number);
    bool setLongLong(const char* section, const char* name, unsigned long long number);
    bool getDirectory(const char* section, const char* name, char* buffer, int* length);
    bool getDirectory(const char* section, const char* name, std::string* text);
    bool setDirectory(const char* section, const char* name, const char* text, int length);
    bool getSubKeys(const char* section, std::list<std::string>* subKeys);
    // Splits at each delimiter in turn (null: ",", ";", " ", ":", "|"); quoted runs stay whole.
    bool getStringList(const char* section, const char* name, std::vector<std::string>& values,
                       const std::vector<std::string>* delimiters);
    bool deleteField(const char* section, const char* name);
    // Refuses an empty section: it would remove the whole instance.
    bool deleteSection(const char* section);
    // A list of NUL-terminated texts ended by an empty text, kept as one escaped text value.
    bool setMultiString(const char* section, const char* name, const char* buffer, int length);
    bool getMultiString(const char* section, const char* name, char* buffer, int* length);

    bool getValue(const std::string& section, const std::string& name, unsigned long long& number);
    bool getValue(const std::string& section, const std::string& name, unsigned long& number);
    // With a default: a missing value (or key) is written with the default and given back.
    bool getValue(const std::string& section, const std::string& name, std::string& text,
                  const char* defaultValue = nullptr);
    bool getValue(const std::string& section, const std::string& name, char* buffer, int& length,
                  const char* defaultValue = nullptr);
    bool getValue(const std::string& section, std::vector<std::string>& values);
    bool getValue(const std::string& section, std::list<std::string>& values);
    bool setValue(const std::string& section, const std::string& name, const char* text, int length);
    bool setValue(const std::string& section, const std::string& name, const std::string& text);
    bool setValue(const std::string& section, const std::string& name, unsigned long long number);
    bool setValue(const std::string& section, const std::string& name, unsigned long number);

    static bool FromSetToMultiSZString(const std::set<std::string>& strings, char* buffer, int& length);
    static void FromMultiSZStringToSet(const char* buffer, int length, std::set<std::string>& strings);

    // Product-wide values ------------------------------------------------------------------
    int getAppDebugLevel(const char* application);
    int GetLanguageID();
    bool IsFeatureEnabled(const char* feature);

    // Machine and central-server identity ------------------------------------------------
    // The roles of the machine (nPLATTYPE of "Base"; bit 8 joins bit 1); 0 when missing or
    // invalid (bit 64 or a bit from 512 up, logged "Invalid platform type.").
    unsigned long getYWPlatformType();
    // Read once per object; the empty text (never null) when it cannot be read.
    const char* getPhysicalMachine();
    int getBinarySetId();
    const char* getVMName(const char* name);
    // The central server's names as seen from the machine's first role. Buffers of at least 256
    // bytes always receive a whole value; the client-name and mangled buffer forms cut the text
    // to size - 1 characters.
    bool findHubserverHostName(char* buffer, int size);
    bool findHubserverClientName(char* buffer, int size, std::string remote);
    bool findHubserverClientName(char* buffer, int size);
    bool findHubserverHostNameMangled(std::string& out);
    bool findHubserverHostNameMangled(char* buffer, int size);
    bool findHubserverGUID(std::string& out);
    // The common reader of the named central-server getters below: value of section (else
    // fallbackValue of fallbackSection) for a machine with a role of roleMask. With a remote
    // pellarum both sections are read under "RemoteHubmasters\<remote>\".
    bool getIdentifiedSystemName(const char* caller, unsigned long roleMask, char* buffer, int size,
                                 const char* section, const char* value, const char* fallbackSection,
                                 const char* fallbackValue, std::string remote);
    bool getIdentifiedSystemName(const char* caller, unsigned long roleMask, char* buffer, int size,
                                 const char* section, const char* value, const char* fallbackSection,
                                 const char* fallbackValue);
    bool getHubserverHostName(char* buffer, int size, std::string remote);
    bool getHubserverHostName(char* buffer, int size);
    bool getHubclientCSHostName(char* buffer, int size, std::string remote);
    bool getHubclientCSHostName(char* buffer, int size);
    bool getMediaAgentCSHostName(char* buffer, int size, std::string remote);
    bool getMediaAgentCSHostName(char* buffer, int size);
    bool getHubserverClientName(char* buffer, int size, std::string remote);
    bool getHubserverClientName(char* buffer, int size);
    bool getHubserverDisplayName(char* buffer, int size, std::string remote);
    bool getHubserverDisplayName(char* buffer, int size);
    bool getHubclientCSClientName(char* buffer, int size, std::string remote);
    bool getHubclientCSClientName(char* buffer, int size);
    bool getMediaAgentCSClientName(char* buffer, int size, std::string remote);
    bool getMediaAgentCSClientName(char* buffer, int size);

    // Stored passwords: only protected texts are read and written ---------------------------
    bool setPassword(const char* section, const char* name, YWPassword* password);
    // Keeps the stored text in the object only when it decrypts.
    bool getPassword(const char* section, const char* name, YWPassword* password);
    // The stored password again in form '3' (an empty value gives the empty text).
    bool getPasswordAsV3(const char* section, const char* name, std::string& text);
    bool setPasswordAsV8(const char* section, const char* name, const char* clear);
    bool setEncryptedPasswordAsV8(const char* section, const char* name, const char* protectedText);
    // Brings every known stored password to the form the machine's form-8 switch asks for.
    void UpdateSavedPasswordsToLatestVersion();
    // The role's network password: pCSNETPWD of section, else pCntInfo of Session.
    bool getNetworkPassword(const char* function, unsigned long long roleMask, const char* section,
                            YWPassword* password);
    bool setNetworkPassword(const char* function, unsigned long long roleMask, const char* section,
                            YWPassword* password);
    bool getHubserverNetworkPassword(YWPassword* password);
    bool getHubclientNetworkPassword(YWPassword* password);
    bool getMediaAgentNetworkPassword(YWPassword* password);
    bool setHubserverNetworkPassword(YWPassword* password);
    bool setHubclientNetworkPassword(YWPassword* password);
    bool setMediaAgentNetworkPassword(YWPassword* password);
    bool findNetworkPassword(YWPassword* password);
    bool getValue(const std::string& section, const std::string& name, YWPassword& password);
    bool setValue(const std::string& section, const std::string& name, YWPassword& password);

    // Client records and instance look-ups ---------------------------------------------------
    // Client names given by callers must be one plain key component.
    bool getClientList(std::list<std::string>& clients);
    bool getActiveClientList(std::list<std::string>& clients);
    bool getClientHostName(const char* client, char* buffer, int size);
    bool getClientHostName(const char* client, std::string& host);
    bool setClientHostName(const char* client, const char* host);
    // host*client*<nYWDPORT>*8402
    bool getClientHostNameMangled(const char* client, char* buffer, int size);
    bool getClientHostNameMangled(const char* client, std::string& mangled);
    bool getClientNameFromHostName(const char* host, std::string& client);
    bool getClientGUID(const char* client, std::string& guid);
    bool isClusterGroupClient(const char* client);
    // True for the physical node, or when this machine can bind the client's address now.
    bool isClusterGroupClientActive(const char* client);
    // The look-ups keep their failure reason as the error text without logging it.
    bool GetInstanceNameFromHostName(const char* host, char* buffer, int size);
    bool GetInstanceNameFromHostNameForOrvanta(const char* host, char* buffer, int size);
    bool GetInstanceNameFromClinetAndCSHostNameForOrvanta(const char* client, const char* hubserverHost, char* buffer,
                                                          int size);
    // 1 renamed, 0 failed (a rename under Machines that succeeded stays done).
    int renameClientName(const char* oldName, const char* newName);
    // 0, or -1 when neither the cache folder nor the job-results directory is known.
    int GetCLDBRootFolder(const char* client, std::string& folder);

    // Installed packages and update lists -----------------------------------------------------
    // Package numbers in the order of their sub-keys (a name that is not a number gives 0).
    bool GetListOfInstalledPackages(std::vector<int>& packages);
    // The same on a virtual machine; names that read as 0 are skipped. The client name must be
    // one plain key component.
    bool GetListOfInstalledPackagesOnVM(const char* client, std::vector<int>& packages);
    bool IsThisPackageInstalled(int package);
    bool IsCoreMAInstalled();
    bool IsFullMAInstalled();
    // The patch list of a package, in this object until its next patch-list operation.
    const char* getPatchList(char* packageName);
    const char* getPatchList(int type);
    void GetPatchSPFromReg(char* updateKey);
    // highest and updates are buffers of 1,024 bytes.
    bool GetHighestSPAndItsPatches(char* servicePacksKey, char* highest, char* updates);
    bool GetPatchesOnly(char* updateKey);
    bool UpdatePatchList(char* updateKey, char* servicePackUpdates);

    // Laptop backup mode -------------------------------------------------------------------
    void setLaptopBackupMode(YWPI_LaptopBackupMode mode);
    YWPI_LaptopBackupMode getLaptopBackupMode();
    bool IsClassicLaptopJobAllowed();
    bool IsCloudLaptopJobAllowed();
    bool IsCloudLaptopClient();
    bool RefreshIsCloudLaptopClient();

    // Process-wide: -1 not determined, 0 no, 1 yes.
    static std::atomic<int> m_iCloudLaptopClient;
    // Set when a non-zero mode has been read, cleared when the mode is set to 0.
    static std::atomic<bool> m_bScheduleLoaded;

private:
    void construct(int printErrors, int logErrors, EvDebug* debug);
    bool invalid(const char* function, const char* message = "Invalid arguments.");
    // The failure of a number read: code -1, the error text, and the log line once per process.
    bool notANumber(const char* function, const char* key, const char* field, const char* text);
    // The last step of the instance look-ups: the result into the caller's buffer.
    bool finishInstanceLookup(bool outcome, const std::string& result, char* buffer, int size);
    // The one instance with a client on `host`: `listClients(instance, clients)` reads an
    // instance's clients, `hostOf(client, hostName)` one client's host name; `byClientName` also
    // takes a client named like the host; `mustMatch` fails when no instance has one.
    template <typename ListClients, typename HostOf>
    bool findInstanceOfHost(const char* host, char* buffer, int size, bool byClientName, bool mustMatch,
                            ListClients listClients, HostOf hostOf);
    std::string physicalNodeName();
    template <typename Work>
    bool withKey(const char* function, const std::string& expanded, bool check, const std::string& failText,
                 Work work);

    int m_printErrors;
    int m_logErrors;
    long long m_lastErrorCode;
    std::string m_lastErrorText;
    std::string m_productRoot;
    std::string m_physicalMachine;
    std::string m_focus;
    std::string m_patchList;
    EvDebug* m_pDebug;
};
