#include "message/COBSearchUtil.h"

#include "core/StringShims.h"

bool COBSearchUtil::operator()(const std::pair<std::string, std::string>& pair) const
{
    return _stricmp(pair.first.c_str(), key.c_str()) == 0;
}
