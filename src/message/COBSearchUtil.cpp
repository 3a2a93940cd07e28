/*
 * Matches a pair by its key alone, so list searches ignore values.
 */
#include "message/COBSearchUtil.h"

#include "core/FXString.h"

bool COBSearchUtil::operator()(const std::pair<std::string, std::string>& pair) const
{
    return FXString::CompareNoCase(pair.first, key) == 0;
}
