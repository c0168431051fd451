// When the MDEC last decoded a colour macroblock: the MDEC writes it, and whoever asks whether a movie plays
// (the GPU's widescreen decision, the presentation, the freeze watchdog) reads it without reaching the MDEC.
#pragma once

#include <cstdint>

extern "C" {

extern int64_t mdec_last_color_decode_cycle;  // -1000: never

// A colour macroblock was decoded within the last `frames` frames of guest time.
bool mdec_recently_active(uint32_t frames);

}  // extern "C"
