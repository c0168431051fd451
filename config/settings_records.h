// The records in which subsystems receive their settings at start-up, once every source (command line,
// environment, settings.toml, game.toml, defaults) has been weighed.
#pragma once

#include <cstdint>

namespace KelvardinV4 {

// The host audio stream and the SPU's optional higher-precision mix.
struct AudioSettings {
    int32_t frequency = 44100;  // the rate the stream is opened at; the SPU's 44,100 Hz is resampled to it
    int32_t buffer_ms = 180;    // target fill of the rate-adaptive buffer
    bool spu_hq = false;        // the verified float mix of the voices
};

}  // namespace KelvardinV4
