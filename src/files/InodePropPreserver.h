#pragma once
#include <sys/types.h>

#include <ctime>
#include <string>

// A record of one object's inode properties, captured before a scan reads it. The concrete
// capturing record is the caller's; the slot order is fixed.
class InodePropPreserverImpl {
public:
    virtual ~InodePropPreserverImpl() {}
    // Puts the captured properties back.
    virtual void reset() = 0;
    virtual std::string getname() = 0;
    // The result of the capture's stat: 0 when it succeeded.
    virtual int getstatresult() = 0;
    virtual time_t getatime() = 0;
    virtual time_t getmtime() = 0;
    virtual uid_t getinodeuid() = 0;
    virtual mode_t getmode() = 0;
};

// Forwards every operation to the record it owns.
class InodePropPreserver : public InodePropPreserverImpl {
public:
    explicit InodePropPreserver(InodePropPreserverImpl* wrapped) : m_pWrapped(wrapped) {}
    ~InodePropPreserver() override;

    void reset() override;
    std::string getname() override;
    int getstatresult() override;
    time_t getatime() override;
    time_t getmtime() override;
    uid_t getinodeuid() override;
    mode_t getmode() override;

private:
    InodePropPreserver(const InodePropPreserver&) = delete;
    InodePropPreserver& operator=(const InodePropPreserver&) = delete;

    InodePropPreserverImpl* m_pWrapped;
};

// Puts the captured access and modification times back, on reset and on destruction.
class AMTimePreserver : public InodePropPreserver {
public:
    explicit AMTimePreserver(InodePropPreserverImpl* wrapped) : InodePropPreserver(wrapped) {}
    ~AMTimePreserver() override;

    // When the process may not set the times (EPERM), tries once more with the calling
    // thread's file-system user id switched to the captured owner; the effective user id of
    // the process never changes.
    void reset() override;
};
