#pragma once
// What a receiver does with the scan, disaster-recovery, tape and event messages beyond reading
// and writing them, for the fuzz target.
#include <string>

#include "core/CZeError.h"
#include "message/ClEventMsg.h"
#include "message/ClIBMDRBackupJobMsg.h"
#include "message/ClProxyMsg.h"
#include "message/ClTapeFullMsg.h"
#include "message/ClTapeRestoreDataMsg.h"

// Runs the conversions of a message that was read: the event's arguments back into an error
// (raised into the default sink, which drops it), the typed options, the tape items.
inline void exerciseAgentMsg(ClProxyMsg& message)
{
    if (ClEventMsg* event = dynamic_cast<ClEventMsg*>(&message)) {
        (void)event->prepareError();
        event->sendEvent();
    } else if (ClIBMDRBackupJobMsg* order = dynamic_cast<ClIBMDRBackupJobMsg*>(&message)) {
        unsigned long long number = 0;
        bool flag = false;
        (void)order->getOption(ClIBMDRBackupJobMsg::Option_RestoreCommand, number);
        (void)order->getOption(ClIBMDRBackupJobMsg::Option_AddLibrary, flag);
    } else if (ClTapeRestoreDataMsg* data = dynamic_cast<ClTapeRestoreDataMsg*>(&message)) {
        TapeRestoreData item;
        while (!data->getNext(item).IsError()) {
        }
    } else if (ClTapeFullMsg* full = dynamic_cast<ClTapeFullMsg*>(&message)) {
        (void)full->getTapeBarCode();
    }
}
