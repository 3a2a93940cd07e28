#pragma once
// What the connection subsystem lets its tests change, in one place. Each is process-wide and
// atomic; none is part of the C headers. Set them before the connections they are meant for.
#include <cstdint>

namespace ConnectionTestHooks {

// Bounds of received bodies (bytes; at most INT_MAX - 16): every other message, browse and
// scan replies, argument and pair lists.
void SetMaxMsgBodySize(uint32_t bytes);
void SetMaxListMsgBodySize(uint32_t bytes);
void SetMaxPairListMsgBodySize(uint32_t bytes);
// Seconds within which a body must arrive when the time-out gives no limit (900).
void SetBodyReadLimit(int seconds);
// How long the accepting side waits for the certificate phrase, in seconds (60).
void SetPhraseTimeout(int seconds);

// Where the time-out settings come from (null: the registry), and forgetting what was read.
// Neither may run while another thread reads the settings.
typedef bool (*SettingReader)(const char* name, int32_t& value);
void SetSettingReader(SettingReader reader);
void ResetSettings();

} // namespace ConnectionTestHooks
