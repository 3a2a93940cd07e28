/*
 * Passes its stream to the base item and adds nothing else.
 */
#include "openbackup/YWOB_BackupItem.h"

YWOB_BackupItem::YWOB_BackupItem(YWOB_hStream* stream) : YWOB_hItem(stream) {}

YWOB_BackupItem::~YWOB_BackupItem() {}
