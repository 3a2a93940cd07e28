/*
 * Stores, reads and deletes port numbers in "Runtime" under value names chosen by the caller.
 */
#include "settings/YWPI_Runtime.h"

namespace {
typedef YWPI_Setting S;
const char kSection[] = "Runtime";

constexpr S kPort = S::number(kSection, "", 0).valueAfterCaller().as(S::Signed32);
} // namespace

YWPI_Runtime::YWPI_Runtime() : YWPlatformInfo(), YWPI_SettingsState(this) {}

YWPI_Runtime::~YWPI_Runtime() {}

int YWPI_Runtime::getPortNumber(const char* value)
{
    return static_cast<int>(settings().number(kPort, nullptr, false, {nullptr, value}));
}

bool YWPI_Runtime::setPortNumber(const char* value, int port)
{
    // Going through long keeps the sign: -1 becomes all bits set, which Signed32 reads back as -1.
    return settings().setNumber(kPort, static_cast<unsigned long>(static_cast<long>(port)), nullptr,
                                {nullptr, value}) != 0;
}

bool YWPI_Runtime::delPortNumber(const char* value)
{
    if (value == nullptr)
        return false;
    // Code -3 reports a missing value, which counts as deleted.
    return deleteField(kSection, value) || getLastErrorCode() == -3;
}
