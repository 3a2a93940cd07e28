/*
 * Carries a backup order made of fixed numbers, four texts and a map of text options. After the
 * typed constructor, setters fill in the rest; some mark the body as present and refresh the size
 * in the header, others only store. The typed option overloads convert to text and go through the
 * string version, so the map has one writer and one reader among them. Serializing and
 * deserializing list the fields in the same order, and getMsgBodySize has to agree with both.
 */
#include "message/ClIBMDRBackupJobMsg.h"

#include <cstdlib>

#include "core/FXErrorUtil.h"
#include "core/FXString.h"
#include "message/ClBodyReader.h"
#include "message/ClProxySerializer.h"

namespace {
const uint32_t ERROR_NOT_FOUND_CODE = 1168;
}

// The constant's name and its text differ. An option stored under it travels by the text, so both
// ends need the same spelling.
const char* const ClIBMDRBackupJobMsg::Option_RestoreCommand = "RestartCommand";
const char* const ClIBMDRBackupJobMsg::Option_AddLibrary = "AdditionalLibrary";

ClIBMDRBackupJobMsg::ClIBMDRBackupJobMsg()
    : value1(0), value2(0), value3(0), MaxJobDuration(0), NotifyUsers(0), DelayBeforeContinue(0), SaveCnfObj(0),
      SaveSecObj(0), IPL(0)
{
}

ClIBMDRBackupJobMsg::ClIBMDRBackupJobMsg(int value1_, unsigned long value2_, int value3_)
    : ClProxyMsg(CL_MSG_IBMDR_BACKUP_JOB), value1(value1_), value2(value2_), value3(value3_), MaxJobDuration(0),
      NotifyUsers(0), DelayBeforeContinue(0), SaveCnfObj(0), SaveSecObj(0), IPL(0)
{
    // Already counts the fixed fields and the still empty texts and map, so the later setters only
    // have to refresh it.
    setMsgSize(getMsgBodySize());
}

ClIBMDRBackupJobMsg::~ClIBMDRBackupJobMsg() {}

int32_t ClIBMDRBackupJobMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(value1, buf, bufSize, usedBufSize);
    // As on the reading side, the third value precedes the second. A field added here needs the
    // same place in deserializeMsgBody and its bytes in getMsgBodySize.
    ClProxySerializer::serialize(value3, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(value2, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(MaxJobDuration, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(NotifyUsers, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(DelayBeforeContinue, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(DRMediaLocation, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(UserBackupCommand, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(UserStartupProgram, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(NotifyMessage, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(SaveCnfObj, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(SaveSecObj, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(IPL, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(options, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClIBMDRBackupJobMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClBodyReader read(buf, bufSize, usedBufSize);
    read(value1)(value3)(value2)(MaxJobDuration)(NotifyUsers)(DelayBeforeContinue);
    read(DRMediaLocation)(UserBackupCommand)(UserStartupProgram)(NotifyMessage);
    read(SaveCnfObj)(SaveSecObj)(IPL)(options);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClIBMDRBackupJobMsg::getMsgBodySize()
{
    // The 40 stands for eight 4-byte integers and the 8-byte second value: 8 * 4 + 8. The texts
    // and the map vary in length and are measured each time.
    return 40 + ClProxySerializer::getBufSize(DRMediaLocation) + ClProxySerializer::getBufSize(UserBackupCommand) +
           ClProxySerializer::getBufSize(UserStartupProgram) + ClProxySerializer::getBufSize(NotifyMessage) +
           ClProxySerializer::getBufSize(options);
}

void ClIBMDRBackupJobMsg::get(int& value1_, unsigned long& value2_, int& value3_) const
{
    value1_ = value1;
    value2_ = value2;
    value3_ = value3;
}

// Call this after the field is assigned, because getMsgBodySize measures the current contents.
void ClIBMDRBackupJobMsg::bodyChanged()
{
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

void ClIBMDRBackupJobMsg::setDRMediaLocation(const std::string& value)
{
    DRMediaLocation = value;
    bodyChanged();
}

void ClIBMDRBackupJobMsg::setUserBackupCommand(const std::string& value)
{
    UserBackupCommand = value;
    bodyChanged();
}

void ClIBMDRBackupJobMsg::setUserStartupProgram(const std::string& value)
{
    UserStartupProgram = value;
    bodyChanged();
}

void ClIBMDRBackupJobMsg::setNotifyMessage(const std::string& value)
{
    NotifyMessage = value;
    bodyChanged();
}

void ClIBMDRBackupJobMsg::setSaveCnfObj(bool value)
{
    // Flags are held as 1 or 0 in a 4-byte integer, so the size stays the same; here bodyChanged
    // matters for marking the body.
    SaveCnfObj = value ? 1 : 0;
    bodyChanged();
}

void ClIBMDRBackupJobMsg::setSaveSecObj(bool value)
{
    SaveSecObj = value ? 1 : 0;
    bodyChanged();
}

void ClIBMDRBackupJobMsg::setIPL(bool value)
{
    IPL = value ? 1 : 0;
    bodyChanged();
}

void ClIBMDRBackupJobMsg::setMaxJobDuration(int value)
{
    // The field takes 4 bytes whatever its value, so the size stays right. The body is not marked,
    // so a message filled only through such setters remains unmarked.
    MaxJobDuration = value;
}

void ClIBMDRBackupJobMsg::setNotifyUsers(bool value)
{
    // Unlike the setters for the other three flags, this one leaves the body mark alone.
    NotifyUsers = value ? 1 : 0;
}

void ClIBMDRBackupJobMsg::setDelayBeforeContinue(int value)
{
    DelayBeforeContinue = value;
}

void ClIBMDRBackupJobMsg::setOption(const std::string& key, const std::string& value)
{
    options[key] = value;
    // A new key or a longer text changes the size, so it is refreshed here, but the body is not
    // marked: setting options alone does not replace a call to one of the marking setters.
    setMsgSize(getMsgBodySize());
}

void ClIBMDRBackupJobMsg::setOption(const std::string& key, const char* value)
{
    // The explicit std::string selects the string overload; passing the bare pointer would make
    // this function call itself without end. A null value is stored as an empty text, so the key
    // then counts as present.
    setOption(key, std::string(value != nullptr ? value : ""));
}

void ClIBMDRBackupJobMsg::setOption(const std::string& key, bool value)
{
    setOption(key, std::string(value ? "1" : "0"));
}

void ClIBMDRBackupJobMsg::setOption(const std::string& key, unsigned int value)
{
    setOption(key, FXString::Format("%u", value));
}

void ClIBMDRBackupJobMsg::setOption(const std::string& key, unsigned long value)
{
    setOption(key, FXString::Format("%lu", value));
}

void ClIBMDRBackupJobMsg::setOption(const std::string& key, unsigned long long value)
{
    setOption(key, FXString::Format("%llu", value));
}

// The numeric overloads look up their text through this one, so an absent key is detected in a
// single place and they pass the error on before touching their output.
CZeError ClIBMDRBackupJobMsg::getOption(const std::string& key, std::string& value) const
{
    std::map<std::string, std::string>::const_iterator it = options.find(key);
    if (it == options.end())
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, ERROR_NOT_FOUND_CODE);
    value = it->second;
    return CZeError::Success();
}

// A negative text wraps around: "-1" reads as 4294967295. Parsing stops at the first character
// that is not a digit, so "12abc" gives 12.
CZeError ClIBMDRBackupJobMsg::getOption(const std::string& key, unsigned int& value) const
{
    std::string text;
    CZeError error = getOption(key, text);
    if (error.IsError())
        return ZE_PUSH(error);
    // strtol clamps what lies beyond the signed 64-bit range; the low 32 bits are kept.
    value = static_cast<unsigned int>(std::strtol(text.c_str(), nullptr, 10));
    return CZeError::Success();
}

CZeError ClIBMDRBackupJobMsg::getOption(const std::string& key, unsigned long& value) const
{
    std::string text;
    CZeError error = getOption(key, text);
    if (error.IsError())
        return ZE_PUSH(error);
    // strtoul returns the largest unsigned long for a text beyond its range, which cannot be told
    // from that number itself, since errno is not consulted.
    value = std::strtoul(text.c_str(), nullptr, 10);
    return CZeError::Success();
}

CZeError ClIBMDRBackupJobMsg::getOption(const std::string& key, unsigned long long& value) const
{
    std::string text;
    CZeError error = getOption(key, text);
    if (error.IsError())
        return ZE_PUSH(error);
    value = std::strtoull(text.c_str(), nullptr, 10);
    return CZeError::Success();
}

// Goes through the unsigned int overload, so the "1" and "0" written by setOption come back as
// true and false and "7" is true, but the word "true" is not a number and reads as false.
CZeError ClIBMDRBackupJobMsg::getOption(const std::string& key, bool& value) const
{
    unsigned int number = 0;
    CZeError error = getOption(key, number);
    if (error.IsError())
        return ZE_PUSH(error);
    value = number != 0;
    return CZeError::Success();
}
