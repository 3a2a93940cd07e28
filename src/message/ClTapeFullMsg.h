#pragma once
#include <string>

#include "message/ClArgListMsg.h"

// 0x63: a tape-full notice; the body is the argument list alone, the bar code under the key
// "tapeBarCode".
class ClTapeFullMsg : public ClArgListMsg {
public:
    ClTapeFullMsg();
    explicit ClTapeFullMsg(const std::string& tapeBarCode);
    ~ClTapeFullMsg() override;

    // Empty while the body is not built or received, or when the argument is absent.
    std::string getTapeBarCode() const;
};
