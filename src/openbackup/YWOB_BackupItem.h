#pragma once
#include "openbackup/YWOB_hItem.h"

// The backup item that a stream makes for each item it opens (YWOB_hStream::getBackupItem).
class YWOB_BackupItem : public YWOB_hItem {
public:
    explicit YWOB_BackupItem(YWOB_hStream* stream);
    ~YWOB_BackupItem() override;
};
