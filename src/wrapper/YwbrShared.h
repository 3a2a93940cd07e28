#pragma once
// The routines the ywbr_* calls share, visible to the wrapper's tests.
#include <string>

#include "ywbr.h"

class YWBkpRstWrapper;

namespace ywbr_shared {

// The entity's error into the handle: "Failed to write buffer, error =[<text>]" and its code.
void setError(YWBkpRstWrapper* wrapper, YWBRHandle_t* handle);
// Clears the handle's and the entity's error.
void resetError(YWBkpRstWrapper* wrapper, YWBRHandle_t* handle);
// The one-line form of a list: key###value, entries joined by ####.
void toString(const YWBRMetadata_t* list, std::string& text);
// Reads the one-line form into `list` (its first entry) and new entries linked after it.
int parseMetadataString(const std::string& text, YWBRMetadata_t* list);

} // namespace ywbr_shared
