/*
 * Turns a descriptor number into decimal text; -1 gives "-1".
 */
#include "net/CZeSocketDescriptor.h"

#include "core/FXString.h"

std::string CZeSocketDescriptor::AsString(int descriptor) { return FXString::Format("%d", descriptor); }
