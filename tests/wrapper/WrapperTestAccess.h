/*
 * Gives tests a window on the private state of a wrapper, which compiles as long as the wrapper
 * grants this class access to its members. It holds a reference and no copy, so the getters show
 * the state at the moment of the call and the setters change the live object. It must not be used
 * once the wrapper is destroyed, as ywbr_end does with a handle's wrapper.
 */
#pragma once
#include <memory>
#include <string>

#include "wrapper/YWBkpRstWrapper.h"

// Reads what the wrapper keeps to itself.
class YWBkpRstWrapperTest {
public:
    explicit YWBkpRstWrapperTest(YWBkpRstWrapper& w) : w(w) {}
    YWBkpRstWrapper& w;
    bool fullBackup() const { return w.m_fullBackup; }
    int32_t port() const { return w.m_proxyPort; }
    int32_t pellarumId() const { return w.m_pellarumId; }
    int32_t appId() const { return w.m_appId; }
    int32_t appType() const { return w.m_appType; }
    int32_t clientId() const { return w.m_clientId; }
    int64_t browseFrom() const { return w.m_browseFromTime; }
    int64_t browseTo() const { return w.m_browseToTime; }
    const std::string& token() const { return w.m_kelvrondToken; }
    const std::string& jobToken() const { return w.m_jobToken; }
    uint32_t jobId() const { return w.m_jobID; }
    bool dedup() const { return w.m_prepipelineDedup; }
    int32_t copyPrecedence() const { return w.m_copyPrecedence; }
    const std::string& fileName() const { return w.m_fileName; }
    bool restoreInterrupted() const { return w.m_restoreInterrupted; }
    bool quitMarkerHonoured() { return w.quitMarkerHonoured(); }
    void setEntity(std::shared_ptr<YWClientBufferEntity> entity) { w.m_clientBufferObj = std::move(entity); }
    void setUseStdInOut(bool use) { w.m_useStdInOut = use; }
    // The pointers are stored as given: nothing is opened, and the values they replace are not
    // released here.
    void setHandles(YWOB_session_t* session, YWOB_hJob* job, YWOB_hStream* stream)
    {
        w.m_session = session;
        w.m_job = job;
        w.m_stream = stream;
    }
    YWOB_session_t* session() const { return w.m_session; }
    YWOB_hJob* job() const { return w.m_job; }
    YWOB_hStream* stream() const { return w.m_stream; }
    YWOB_hItem* item() const { return w.m_item; }
    // Swaps the raw pointer and nothing more. A test that sets null to make a write fail has to
    // keep the old value from item() and put it back before the close.
    void setItem(YWOB_hItem* item) { w.m_item = item; }
    void setFilePattern(const std::string& pattern) { w.m_filePattern = pattern; }
    void setFileNameRaw(const std::string& name) { w.m_fileName = name; }
    void setDestPath(const std::string& path) { w.m_destPath = path; }
    void setRestoreItemPath(const std::string& path) { w.m_restoreItemPath = path; }
    FILE* openBrowsedOutput(FXSideFileAt& side) { return w.openBrowsedOutput(side); }
    bool streamThreadStarted() const { return w.m_streamThread != nullptr; }
    const void* streamThreadObject() const { return w.m_streamThread.get(); }
    pid_t streamThreadTid() const { return w.m_streamTid.load(); }
    bool quitMonitorRunning() const { return w.m_quitMonitorThread != nullptr; }
};

