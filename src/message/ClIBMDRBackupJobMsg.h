#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "core/CZeError.h"
#include "message/ClProxyMsg.h"

// 0x42: the IBM i disaster-recovery backup order: three values, the job's settings and an open
// map of options held as text. The typed constructor leaves the body unmarked until a text or
// flag setter is called.
class ClIBMDRBackupJobMsg : public ClProxyMsg {
public:
    static const char* const Option_RestoreCommand; // "RestartCommand"
    static const char* const Option_AddLibrary;     // "AdditionalLibrary"

    ClIBMDRBackupJobMsg();
    ClIBMDRBackupJobMsg(int value1, unsigned long value2, int value3);
    ~ClIBMDRBackupJobMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    void get(int& value1, unsigned long& value2, int& value3) const;

    // These mark the body and keep the header's body size in step.
    void setDRMediaLocation(const std::string& value);
    void setUserBackupCommand(const std::string& value);
    void setUserStartupProgram(const std::string& value);
    void setNotifyMessage(const std::string& value);
    void setSaveCnfObj(bool value);
    void setSaveSecObj(bool value);
    void setIPL(bool value);
    // These only store the value (fixed-size fields).
    void setMaxJobDuration(int value);
    void setNotifyUsers(bool value);
    void setDelayBeforeContinue(int value);

    int getMaxJobDuration() const { return MaxJobDuration; }
    bool getNotifyUsers() const { return NotifyUsers != 0; }
    int getDelayBeforeContinue() const { return DelayBeforeContinue; }
    const std::string& getDRMediaLocation() const { return DRMediaLocation; }
    const std::string& getUserBackupCommand() const { return UserBackupCommand; }
    const std::string& getUserStartupProgram() const { return UserStartupProgram; }
    const std::string& getNotifyMessage() const { return NotifyMessage; }
    bool getSaveCnfObj() const { return SaveCnfObj != 0; }
    bool getSaveSecObj() const { return SaveSecObj != 0; }
    bool getIPL() const { return IPL != 0; }

    // Every value is held as text: true "1", false "0", numbers in unsigned decimal. A key
    // already present gets the new value.
    void setOption(const std::string& key, const std::string& value);
    // A text literal would otherwise convert to bool.
    void setOption(const std::string& key, const char* value);
    void setOption(const std::string& key, bool value);
    void setOption(const std::string& key, unsigned int value);
    void setOption(const std::string& key, unsigned long value);
    void setOption(const std::string& key, unsigned long long value);

    // An absent key is the Win32 error 1168 and leaves `value` unchanged; a text that is not a
    // number reads as 0 (false).
    CZeError getOption(const std::string& key, std::string& value) const;
    CZeError getOption(const std::string& key, bool& value) const;
    CZeError getOption(const std::string& key, unsigned int& value) const;
    CZeError getOption(const std::string& key, unsigned long& value) const;
    CZeError getOption(const std::string& key, unsigned long long& value) const;

private:
    void bodyChanged();

    int32_t value1;
    uint64_t value2;
    int32_t value3;
    int32_t MaxJobDuration;
    int32_t NotifyUsers;
    int32_t DelayBeforeContinue;
    std::string DRMediaLocation;
    std::string UserBackupCommand;
    std::string UserStartupProgram;
    std::string NotifyMessage;
    int32_t SaveCnfObj;
    int32_t SaveSecObj;
    int32_t IPL;
    std::map<std::string, std::string> options;
};
