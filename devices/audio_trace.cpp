#include "devices/audio_trace.h"

extern "C" {

// Audio-path events are not recorded until the audio diagnostics exist.
void audio_trace_event(uint16_t, int32_t, uint32_t) {}

}  // extern "C"
