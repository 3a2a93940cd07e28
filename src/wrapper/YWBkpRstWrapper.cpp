/*
 * Turns a command line into the settings of a backup, restore, query or job-start run. Initialize
 * installs the log writer first so that the later steps can log, then settles the mode, the job,
 * the proxy and the names, and builds the data entity once mode and file name are known. A text
 * option overwrites its member only when it is present, so values stored through the setters
 * before start-up survive unless Initialize resets them itself. A refused command line is logged
 * and returned as an error; the process is not ended here.
 */
#include "wrapper/YWBkpRstWrapper.h"
#include "wrapper/WrapperInternal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/CCommandLineArguments.h"
#include "core/CLogWriterInterface.h"
#include "core/FXErrorUtil.h"
#include "core/FXString.h"
#include "files/CZeFile.h"
#include "threads/YWThread.h"
#include "wrapper/WrapperTestHooks.h"
#include "wrapper/YWClientFileEntity.h"

// Searched from the top, and the first matching name wins. The last row is the answer for an
// unknown name and must stay last. Several names share a number, such as 54 for Z_MSEXCH_MB and
// Z_MSEX2003_MB, so a number does not lead back to a single name.
const SupportedAppType clSupportedAppType[] = {
    {54, "Z_MSEXCH_MB"},
    {53, "Z_MSEXCH_DB"},
    {55, "Z_MSEX_WEB"},
    {56, "Z_MSEX_MIG"},
    {35, "Z_MSEX_PUB"},
    {1, "Z_FS"},
    {11, "Z_WIN2K_FS"},
    {12, "Z_NETWARE_FS"},
    {18, "Z_HPUX64_FS"},
    {20, "Z_SOLARIS64_FS"},
    {21, "Z_AIX_FS"},
    {17, "Z_HPUX_FS"},
    {19, "Z_SOLARIS_FS"},
    {29, "Z_LINUX_FS"},
    {33, "Z_WINXP32_FS"},
    {34, "Z_WINXP64_FS"},
    {36, "Z_TRU64_FS_64"},
    {38, "Z_TRU64_FS_32"},
    {42, "Z_WINNET32_FS"},
    {43, "Z_WINNET64_FS"},
    {63, "Z_MAC_FS"},
    {64, "Z_SGI_FS"},
    {64, "Z_DISTRIBUTED_PLY"},
    {74, "Z_FREEBSD_FS"},
    {58, "Z_WINFS_MIG"},
    {66, "Z_UNIXFS_MIG"},
    {22, "Z_ORACLE"},
    {37, "Z_DB2"},
    {62, "Z_UNIX_DB2"},
    {3, "Z_INFORMIX"},
    {4, "Z_MSSQLSERVER"},
    {16, "Z_MSSQL_2K"},
    {70, "Z_MSSQL_YUKON"},
    {81, "Z_MSSQL"},
    {5, "Z_SYBASE"},
    {8, "Z_MSEX_MB"},
    {14, "Z_MSEX2K_MB"},
    {54, "Z_MSEX2003_MB"},
    {9, "Z_MSEX_DB"},
    {15, "Z_MSEX2K_DB"},
    {53, "Z_MSEX2003_DB"},
    {35, "Z_MSEX55_PUB"},
    {44, "Z_MSEX2K_WEB"},
    {55, "Z_MSEX2003_WEB"},
    {67, "Z_MSEX_ARCH"},
    {68, "Z_MSEX55_ARCH"},
    {45, "Z_MSEX2K_MIG"},
    {56, "Z_MSEX2003_MIG"},
    {57, "Z_MSEX55_MIG"},
    {6, "Z_LOTUS_DB"},
    {51, "Z_LOTUS_UNIX_DB"},
    {59, "Z_LOTUS_DOMINO_DB"},
    {77, "Z_LOTUS6_DB"},
    {7, "Z_LOTUS_DOC"},
    {52, "Z_LOTUS_UNIX_DOC"},
    {60, "Z_LOTUS_DOMINO_DOC"},
    {69, "Z_SHAREPOINT_DB"},
    {78, "Z_SHAREPOINT_DOC"},
    {71, "Z_GROUPWISE"},
    {10, "Z_NDS"},
    {24, "Z_SDM_WIN2K"},
    {48, "Z_SDM_UNIX"},
    {61, "Z_SAP_ORADB"},
    {79, "Z_SAP_SAPDB"},
    {25, "Z_PROXYHOST"},
    {40, "Z_PROXYHOST_UNIX"},
    {41, "Z_ACTIVEDIR"},
    {65, "Z_IMAGELEVEL_WIN"},
    {75, "Z_IMAGELEVEL_UNIX"},
    {76, "Z_IMAGELEVEL_PROXY"},
    {73, "Z_NETSTORAGE_MIG"},
    {13, "Z_NAS"},
    {47, "Z_REPLICATION"},
    {50, "Z_REPLICATION_UNIX"},
    {82, "Z_MSEXPF_MIG"},
    {80, "Z_ORACLE_RAC"},
    {83, "Z_NETWARE_MIG"},
    {84, "Z_FILE_REPLICATION"},
    {85, "Z_DATA_CLASSIFICATION"},
    {86, "Z_NETWARE_LINUX"},
    {87, "Z_PROXYHOST_IMAGE_UNIX"},
    {88, "Z_CENTERA"},
    {89, "Z_SHAREPOINT_ARCH"},
    {90, "Z_LOTUS_DOC_MIG"},
    {91, "Z_DPM_AGENT"},
    {103, "Z_DB2_DPF"},
    {104, "Z_MYSQL"},
    {107, "Z_WBA"},
    {0, "Z_UNSUPPORTED"},
};
const size_t clSupportedAppTypeCount = sizeof(clSupportedAppType) / sizeof(clSupportedAppType[0]);
// Adding or dropping a row stops the build until this number is changed with it.
static_assert(sizeof(clSupportedAppType) / sizeof(clSupportedAppType[0]) == 89, "89 application-type rows");

namespace {

const char kAppName[] = "YWBkpRstWrapper";
const char kUsage[] =
    "YWBkpRstWrapper <-backup| -query | -restore > -jobStart [--yw-clientid cid] [--yw-clientname clientName] "
    "[--yw-instance instanceName] [--yw-backupset backupsetname] [--yw-subclient subclientName] [--yw-conf args] "
    "[--yw-bkplvl [FULL | INCR] ] <--yw-filename fileName> [--yw-iomode <stdout|stdin> [--yw-jobid jobId "
    "--yw-appid [<pellarumId>:<appId>]] [--yw-apptype Z_<APPTYPE NAME] [--yw-proxy-host <proxyHost> "
    "--yw-proxy-port <port> ] --yw-logfile <log file path>";
constexpr int32_t kLowestDebugLevel = -1;
constexpr int32_t kHighestDebugLevel = 30;

// The value of a text option; false (target untouched) when it is missing or has nothing after it.
bool TextOption(CCommandLineArguments& args, const char* name, std::string& value)
{
    // Read into a local first, so that the caller's value, often a default or an earlier setting,
    // stays intact whatever a failed lookup leaves in its output.
    std::string text;
    if (args.GetOption(name, text).IsError())
        return false;
    value = text;
    return true;
}

// What the session-open option text cannot carry: its items are comma-separated key=value texts.
bool TokenCanBeSent(const std::string& token)
{
    // The bytes are taken as unsigned: where char is signed, those from 0x80 up would be negative
    // and fail the test against 0x20, and a token with UTF-8 text would be refused. An empty token
    // passes; the caller handles that case itself.
    for (unsigned char c : token)
        if (c == ',' || c < 0x20 || c == 0x7f)
            return false;
    return true;
}

} // namespace

// Null texts become empty strings, because a std::string must not be built from a null pointer.
PathItem::PathItem(const char* path, const char* objectId, const char* backupId, YWOB_ItemType type, int64_t time)
    : m_path(path ? path : ""), m_objectId(objectId ? objectId : ""), m_backupId(backupId ? backupId : ""),
      m_type(type), m_time(time)
{
}

// The handlers are filled in at construction, so a record built from a name has its header,
// metadata, data and end-of-file callbacks before anyone can use it.
RestoreInfo::RestoreInfo(const std::string& name) : fileName(name)
{
    callbacks.onHeader = &YWBkpRstWrapper::onItemHeader;
    callbacks.onMetadata = &YWBkpRstWrapper::onItemMetadate;
    callbacks.onData = &YWBkpRstWrapper::onItemData;
    callbacks.onEof = &YWBkpRstWrapper::onItemEof;
}

YWBkpRstWrapper::YWBkpRstWrapper() {}

YWBkpRstWrapper::~YWBkpRstWrapper()
{
    // The threads use the members: they end before the members go; nothing is closed twice.
    stopQuitMonitor();
    endJobAndDeInit();
}

// Null keeps the stored host, while an empty string clears it. A host stored here before
// Initialize gives way to -yw-host but takes precedence over -yw-proxy-host, which is read only
// while the host is empty.
void YWBkpRstWrapper::setProxyHost(const char* host)
{
    if (host)
        m_proxyHost = host;
}

void YWBkpRstWrapper::setClientName(const char* name)
{
    if (name)
        m_clientName = name;
}

void YWBkpRstWrapper::setInstanceName(const char* name)
{
    if (name)
        m_instanceName = name;
}

void YWBkpRstWrapper::setViewName(const char* name)
{
    if (name)
        m_viewName = name;
}

// Unlike the name setters above, null clears the stored value here.
void YWBkpRstWrapper::setGuid(const char* guid)
{
    m_guid = guid ? guid : "";
}

// A thread object alone does not count as active; its thread id must be non-zero as well.
bool YWBkpRstWrapper::isStreamThreadActive() const
{
    return m_streamThread && m_streamThread->getThreadID() != 0;
}

// The client and instance names must be set before this call to have an effect. With client "c1"
// and instance "db" the result is "/c1/db" and the text of the argument is not used; if either
// name is empty, or the instance is still "DefaultInstanceName", the argument is stored as it is.
// Null changes nothing, even when both names are known.
void YWBkpRstWrapper::setIndexPath(const char* path)
{
    if (!path)
        return;
    if (!m_clientName.empty() && !m_instanceName.empty() && m_instanceName != "DefaultInstanceName")
        m_indexPath = FXString::Format("/%s/%s", m_clientName.c_str(), m_instanceName.c_str());
    else
        m_indexPath = path;
}

void YWBkpRstWrapper::setFileName(const char* name)
{
    m_fileName = FXString::Format("%s/*/%s", m_indexPath.c_str(), name ? name : "");
}

// The argument is both input and output: it comes in as a file name and leaves as the full path,
// so a second call on the same string would nest one path in another. The date is in UTC, which
// keeps the folder independent of the machine's time zone, and is not zero-padded: on 5 March
// 2024, "a.log" under "/c1/db" becomes "/c1/db/2024_3_5/a.log".
void YWBkpRstWrapper::getAbsoluteIndexPathName(std::string& name)
{
    const time_t now = wrapper_internal::Now();
    struct tm utc;
    std::memset(&utc, 0, sizeof(utc));
    gmtime_r(&now, &utc);
    name = FXString::Format("%s/%d_%d_%d/%s", m_indexPath.c_str(), utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                            name.c_str());
}

int32_t YWBkpRstWrapper::getAppType(const char* name)
{
    const std::string wanted = name ? name : "";
    // Stops one row early because the last row is the fallback returned below. "z_linux_fs" gives
    // 29, since case is ignored; a null or unknown name gives 0, which Initialize refuses.
    for (size_t i = 0; i + 1 < clSupportedAppTypeCount; ++i)
        if (FXString::CompareNoCase(wanted, clSupportedAppType[i].name) == 0)
            return clSupportedAppType[i].type;
    return clSupportedAppType[clSupportedAppTypeCount - 1].type;
}

int32_t YWBkpRstWrapper::getFSAppType()
{
    const int32_t type = 29; // Z_LINUX_FS
    ZE_LOG(1, "Got FS apptype [%d]", type);
    return type;
}

void YWBkpRstWrapper::usage()
{
    ZE_LOG(-1, "%s", kUsage);
}

// With no data entity yet the answer is true, so a refusal in Initialize before the entity is
// built still records its exit code.
bool YWBkpRstWrapper::isCommandLineRun() const
{
    // The job-start form has no data entity of its own but is a command-line run.
    return !m_clientBufferObj || m_clientBufferObj->getEntityType() != YWClientEntity::BUFFER_ENTITY ||
           (m_mode & MODE_JOBSTART) != 0;
}

// Despite the name, this returns to its caller: it stores the code in m_exitCode and leaves the
// ending of the process to others. When the run is not a command-line one, neither the usage text
// nor the code is touched.
void YWBkpRstWrapper::exitFromHere(int32_t code, bool showUsage)
{
    if (!isCommandLineRun())
        return;
    if (showUsage)
        usage();
    m_exitCode = code;
}

// The text goes through "%s" so that a percent sign in it is not taken as a format. With exitHere
// false, the error is logged and returned but the exit code stays as it was.
CZeError YWBkpRstWrapper::refuse(const char* text, bool exitHere)
{
    ZE_LOG(-1, "%s", text);
    if (exitHere)
        exitFromHere(1, true);
    return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EIO, "%s", text);
}

// Nothing is rolled back on an error: members filled by the earlier steps keep their new values,
// so after a failure the object is only partly set up.
CZeError YWBkpRstWrapper::Initialize(CCommandLineArguments& args)
{
    // 1. Log writer.
    std::string logPath;
    TextOption(args, "-yw-logpath", logPath);
    // -yw-logpath wins over -yw-logfile; with neither, the empty path selects the default log
    // directory.
    if (logPath.empty())
        TextOption(args, "-yw-logfile", logPath);
    SetLogWriter(wrapper_internal::MakeLogWriter(logPath, kAppName));
    if (!logPath.empty())
        ZE_LOG(0, "Log file path [%s]", logPath.c_str());

    // 2. Debug level.
    std::string levelText = "0";
    TextOption(args, "-yw-debuglvl", levelText);
    // Text without a leading number reads as 0, and a level outside -1 to 30 also falls back to 0:
    // "30" is kept, "31" becomes 0.
    int level = atoi(levelText.c_str());
    if (level < kLowestDebugLevel || level > kHighestDebugLevel)
        level = 0;
    {
        const boost::shared_ptr<CLogWriterInterface> writer = GetLogWriter();
        writer->SetDebugLevel(level);
        writer->SetDebugMask(0);
    }
    ZE_LOG(0, "Set debuglevel to [%d]", level);

    // 3 to 6. Mode.
    std::string modeWord;
    args.GetArgument(0, modeWord);
    m_useStdInOut = false;
    std::string text;
    // A caller that has preset the backup mode needs no mode word, and the preset wins even over
    // "-restore". The restore and query options are read only when their own word is given.
    if (modeWord == "-backup" || m_mode == MODE_BACKUP) {
        m_mode = MODE_BACKUP;
        text.clear();
        // Only the exact text "INCR" changes the level; with any other value m_fullBackup keeps
        // what it held.
        if (TextOption(args, "-yw-bkplvl", text) && text == "INCR")
            m_fullBackup = false;
        ZE_LOG(0, "Running as [%s] backup", m_fullBackup ? "Full" : "Incremental");
        text.clear();
        // A backup takes its data in, so only "stdin" turns streaming on; a restore gives data out
        // and accepts only "stdout".
        if (TextOption(args, "-yw-iomode", text) && text == "stdin")
            m_useStdInOut = true;
    } else if (modeWord == "-restore") {
        m_mode = MODE_RESTORE;
        text.clear();
        if (TextOption(args, "-yw-iomode", text) && text == "stdout")
            m_useStdInOut = true;
    } else if (modeWord == "-query") {
        m_mode = MODE_QUERY;
        text.clear();
        if (TextOption(args, "-yw-search-allcycles", text) && text == "1")
            m_queryAllCycles = true;
        ZE_LOG(0, "Searching %s cycle%s ...", m_queryAllCycles ? "All" : "Latest", m_queryAllCycles ? "s" : "");
        if (TextOption(args, "-yw-browse-fromtime", text))
            m_browseFromTime = atol(text.c_str());
        if (TextOption(args, "-yw-browse-totime", text))
            m_browseToTime = atol(text.c_str());
        // The times are not grounds for refusal: an end without a start is logged and the run goes
        // on with both values as read. A start time alone logs nothing.
        if (m_browseToTime > 0 && m_browseFromTime < 1)
            ZE_LOG(-1, "Incorrect browse time inputs. Please specify valid browse time");
        else if (m_browseToTime > 0)
            ZE_LOG(0, "Using browse fromtime=[%lu] totime=[%lu]", (unsigned long)m_browseFromTime,
                   (unsigned long)m_browseToTime);
        // A query uses only the view named on its own command line; one stored earlier through
        // setViewName is dropped.
        m_viewName.clear();
        if (TextOption(args, "-yw-browse-viewname", m_viewName))
            ZE_LOG(0, "Using browse view [%s]", m_viewName.c_str());
    }
    ZE_LOG(1, "iomode %d", m_useStdInOut ? 1 : 0);

    // 7. Job-start form.
    bool jobStart = false;
    args.GetOption("jobStart", jobStart);
    // Job start is a bit added to the mode, so "-backup" with "-jobStart" carries both. Only when
    // neither the backup nor the restore bit is set does -yw-jobtype count: RESTORE adds a bit of
    // its own, while BACKUP adds none and just settles the level. The added bit also lets a job
    // start without a mode word pass the next check.
    if (jobStart) {
        m_mode |= MODE_JOBSTART;
        if ((m_mode & (MODE_BACKUP | MODE_RESTORE)) == 0) {
            std::string jobType;
            TextOption(args, "-yw-jobtype", jobType);
            if (FXString::CompareNoCase(jobType, "RESTORE") == 0) {
                m_mode |= MODE_JOBSTART_RESTORE;
            } else if (FXString::CompareNoCase(jobType, "BACKUP") == 0) {
                std::string backupLevel = "FULL";
                TextOption(args, "-yw-bkplvl", backupLevel);
                if (backupLevel == "INCR")
                    m_fullBackup = false;
                ZE_LOG(0, "Submit backup job level [%s]", m_fullBackup ? "Full" : "Incremental");
            }
        }
    }

    // 8.
    if (m_mode == 0)
        return refuse("Unknown mode. Supported modes <backup|restore|query|jobStart> . Please check usage.", true);

    // 9. Job; the token is never logged.
    m_jobID = 0;
    m_jobToken = "0";
    // The job token is looked up only together with a job id; given alone it is ignored and the
    // token stays "0".
    if (TextOption(args, "-yw-jobid", text)) {
        m_jobID = (uint32_t)atoi(text.c_str());
        if (TextOption(args, "-yw-jobtoken", m_jobToken))
            ZE_LOG(0, "Using job id [%u]", m_jobID);
    }

    // 10.
    TextOption(args, "-yw-filename", m_fileName);
    TextOption(args, "-yw-guid", m_guid);
    TextOption(args, "-yw-destpath", m_destPath);
    TextOption(args, "-yw-indexpath", m_indexPath);

    // 11. Proxy; a port set before start-up stays when no option names one.
    TextOption(args, "-yw-host", m_proxyHost);
    if (m_proxyHost.empty())
        TextOption(args, "-yw-proxy-host", m_proxyHost);
    std::string portText;
    TextOption(args, "-yw-port", portText);
    if (portText.empty())
        TextOption(args, "-yw-proxy-port", portText);
    // The default port applies only when no option gives one and none was set before. An option
    // that reads as 0, such as "abc", is not replaced by the default and is refused in the next
    // step.
    if (!portText.empty())
        m_proxyPort = atoi(portText.c_str());
    else if (m_proxyPort == 0)
        m_proxyPort = DEFAULT_PROXY_PORT;

    // 12.
    if (m_proxyPort == 0 || m_proxyHost.empty())
        return refuse("Proxy Host, proxy Port are required parameters. please check the Usage", true);

    // 13.
    if (TextOption(args, "-yw-clientid", text))
        m_clientId = atoi(text.c_str());
    if (TextOption(args, "-yw-instanceId", text))
        m_instanceId = atoi(text.c_str());
    if (TextOption(args, "-yw-backupsetId", text))
        m_backupsetId = atoi(text.c_str());

    // 14. <pellarumId>:<subclientId>
    std::string appId;
    if (TextOption(args, "-yw-appid", appId)) {
        // Both sides of the first colon must be non-empty: "12:34" gives 12 and 34, while "1234",
        // ":34" and "12:" are refused before either member changes.
        const std::string::size_type colon = appId.find(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 == appId.size())
            return refuse("Invalid --yw-appid format. Expected format <pellarumId>:<subclientId>. Please check the Usage",
                          true);
        m_pellarumId = atoi(appId.substr(0, colon).c_str());
        m_appId = atoi(appId.substr(colon + 1).c_str());
    }

    // 15.
    m_streamCount = 0;
    if (TextOption(args, "-yw-streams", text))
        m_streamCount = (int16_t)atoi(text.c_str());

    // 16.
    TextOption(args, "-yw-clientname", m_clientName);
    TextOption(args, "-yw-instance", m_instanceName);
    TextOption(args, "-yw-backupset", m_backupsetName);
    TextOption(args, "-yw-subclient", m_subclientName);
    std::string appTypeName;
    TextOption(args, "-yw-apptype", appTypeName);

    // 17.
    std::string precedence;
    if (TextOption(args, "-yw-copyprecedence", precedence) && !precedence.empty())
        m_copyPrecedence = atoi(precedence.c_str());
    TextOption(args, "-yw-conf", m_conf);
    text.clear();
    if (TextOption(args, "-yw-disable-prepipeline_dedup", text) && text == "1")
        m_prepipelineDedup = false;

    // 18. Data entity.
    const YWClientEntity::OperationType operation =
        (m_mode & MODE_BACKUP) ? YWClientEntity::BACKUP : YWClientEntity::RESTORE;
    // A file name or streaming calls for the file entity, anything else for the buffer entity.
    // This has to follow the mode and file name steps, whose results it uses, and the entity reads
    // its own options only later, in step 20.
    if (!m_fileName.empty() || m_useStdInOut) {
        std::shared_ptr<YWClientFileEntity> fileEntity = std::make_shared<YWClientFileEntity>(operation);
        fileEntity->setFileName(m_fileName);
        fileEntity->setStdInOut(m_useStdInOut);
        m_clientBufferObj = fileEntity;
    } else {
        m_clientBufferObj = std::make_shared<YWClientBufferEntity>(operation);
    }

    // 19. Token file; the token is never logged.
    std::string tokenFile;
    if (TextOption(args, "-yw-token-file", tokenFile)) {
        std::string token;
        CZeError read = CZeFile::ReadWholeFile(tokenFile.c_str(), token);
        if (read.IsError()) {
            const std::string reason = read.AsString();
            ZE_LOG(-1, "Failed to read the token file [%s] error [%d] errorMessage [%s] ", tokenFile.c_str(),
                   (int)read.GetErrorCode(), reason.c_str());
            return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EIO, "%s", reason.c_str());
        }
        // Must come before the check below: the line break that usually ends a text file is a
        // control character, and would get an otherwise good token refused.
        FXString::Trim(token, " \t\r\n");
        if (token.empty()) {
            ZE_LOG(-1, "KVTOKEN is empty");
        } else if (!TokenCanBeSent(token)) {
            // Drops a token kept from before, so that a refused file does not leave the old one in
            // use.
            m_kelvrondToken.clear();
            return refuse("The kelvrond token holds a comma or a control character", false);
        } else {
            ZE_LOG(3, "Got kelvrond token ");
        }
        // An empty token is logged but stored all the same, replacing any earlier one, and
        // start-up goes on.
        m_kelvrondToken = token;
    }

    // 20.
    m_clientBufferObj->initialize(args);

    // 21.
    if (!appTypeName.empty()) {
        // A name on the command line replaces a type set before. Without a name, a non-zero type
        // is kept and only 0 falls back to the file-system type.
        m_appType = getAppType(appTypeName.c_str());
        if (m_appType == 0) {
            ZE_LOG(-1, "Unsupported appTypeName \"%s\" Please check thhe CLI spec", appTypeName.c_str());
            exitFromHere(1, true);
            return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EIO, "Unsupported appTypeName \"%s\"",
                                           appTypeName.c_str());
        }
    } else if (m_appType == 0) {
        m_appType = getFSAppType();
    }

    // 22.
    if (m_clientId == 0 && m_clientName.empty())
        return refuse("Unable to run the backup as clientname or clientId is empty", true);

    // 23.
    const bool bufferEntity = m_clientBufferObj->getEntityType() == YWClientEntity::BUFFER_ENTITY;
    // Applies only to queries whose entity is not the buffer one; backups and restores take the
    // other branch, whatever their entity.
    if ((m_mode & MODE_QUERY) && !bufferEntity) {
        if (m_useStdInOut || m_fileName.empty())
            return refuse("Query option chosen, filename cannot be empty and cannot be stdin", true);
    } else {
        ZE_LOG(3, "Skipping emptiness check for YWClientEntity::BUFFER_ENTITY");
    }
    return CZeError::Success();
}

// Takes over the handle: the caller must neither use nor free it afterwards. A null handle gives
// code 0 and an empty text.
int32_t wrapper_internal::TakeError(YWOB_hError* error, std::string& text)
{
    int32_t code = 0;
    // Zeroed so that the text is a valid empty string when there is no handle to ask. The message
    // is copied here before the handle is freed, so the returned text does not depend on it.
    char buffer[kErrorTextSize] = {};
    if (error) {
        YWOB_GetError(error, &code, buffer, sizeof(buffer));
        YWOB_FreeError(error);
    }
    text = buffer;
    return code;
}
