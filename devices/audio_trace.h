// Audio trace: a ring of audio-path events.
#pragma once

#include <cstdint>

extern "C" {

void audio_trace_event(uint16_t type, int32_t value, uint32_t extra);

}  // extern "C"
