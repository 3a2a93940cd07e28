/*
 * Wraps the argument list of ClArgListMsg so that a tape bar code is stored and fetched under one
 * shared key.
 */
#include "message/ClTapeFullMsg.h"

namespace {
const char* const s_pszTapeBarCodeKey = "tapeBarCode";
}

ClTapeFullMsg::ClTapeFullMsg() {}

ClTapeFullMsg::ClTapeFullMsg(const std::string& tapeBarCode) : ClArgListMsg(CL_MSG_TAPE_FULL)
{
    // Set before the size is taken, so that the argument is counted.
    setArgument(s_pszTapeBarCodeKey, tapeBarCode);
    setMsgSize(getMsgBodySize());
}

ClTapeFullMsg::~ClTapeFullMsg() {}

std::string ClTapeFullMsg::getTapeBarCode() const
{
    std::string barCode;
    if (!msgBodyInitialized)
        return barCode;
    if (getArgument(s_pszTapeBarCodeKey, barCode).IsError())
        barCode.clear();
    return barCode;
}
