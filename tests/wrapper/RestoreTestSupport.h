#pragma once
// What the restore tests do on the test client's own session: back objects up, end the backup
// job, and let a restore-mode wrapper go.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "WrapperTestAccess.h"
#include "openbackup2/ClientTestSupport.h"

namespace wrappertest {

// Backs up one item on the client's own stream; the proxy's GUID.
inline std::string BackUp(ob2::Client& client, const std::string& name, const std::string& data)
{
    YWOB_hItem* item = nullptr;
    char guid[256] = {};
    EXPECT_EQ(0, YWOB_SendItemBegin(client.stream, &item, name.c_str(), YWOB_ITEM_FILE, "id", guid,
                                    static_cast<int64_t>(data.size()), nullptr, nullptr));
    if (!data.empty()) {
        EXPECT_EQ(0, YWOB_SendData(client.stream, item, data.data(), static_cast<int64_t>(data.size()), nullptr));
    }
    EXPECT_EQ(0, YWOB_SendEnd(client.stream, item, YWOB_ITEM_STATUS_OK, nullptr, nullptr));
    return guid;
}

// Ends the client's backup stream and job.
inline void EndBackupJob(ob2::Client& client)
{
    client.endStream();
    EXPECT_EQ(0, YWOB_EndJob(client.job, nullptr, 0));
    client.job = nullptr;
}

// Ends a wrapper's stream thread and the job it started, and lets it go; the session is the
// client's.
inline void DropWrapper(std::unique_ptr<YWBkpRstWrapper>& wrapper)
{
    if (wrapper) {
        wrapper->stopStreamThread();
        YWBkpRstWrapperTest access(*wrapper);
        if (access.job())
            YWOB_EndJob(access.job(), nullptr, 0);
        access.setHandles(nullptr, nullptr, nullptr);
    }
    wrapper.reset();
}

} // namespace wrappertest
