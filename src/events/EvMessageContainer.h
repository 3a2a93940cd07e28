#pragma once
// An event as a caller outside the library hands it over: arguments, message id and entities.
#include <cstdint>

#include "events/EvArgumentInfo.h"

struct EvMessageEntities {
    int32_t mediaId;
    int32_t driveId;
    int32_t libraryId;
    int32_t maClientId;
};

struct EvMessageContainer {
    ArgumentInfo arguments;
    uint32_t messageId;
    EvMessageEntities entities;
};

