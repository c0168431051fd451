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

// The OpenGL renderer's drawing and presentation switches as the start-up fixed them.
struct RendererSettings {
    bool pgxp_depth = false;  // precise depth buffer
    bool pgxp_color_perspective = false;
    int32_t pgxp_seam = 0;  // 0 off, 1 fine, 2 wide
    float pgxp_depth_threshold = 4096.0f;
    bool fmv_chroma_smoothing = false;
    int32_t texture_lod = 0;  // 0 off, 1 mipmap
    int32_t anisotropy = 1;
    bool accurate_blending = true;
    int32_t dithering = 1;  // 0 off, 1 on, 2 fine
    bool scanlines = false;
    float scanline_strength = 0.5f;
    int32_t aspect_num = 4, aspect_den = 3;
    bool texture_window_batching = false;  // one batch across texture-window changes
};

// Every subsystem's record, as the start-up fills them from the settings table's rows.
struct SettingRecords {
    AudioSettings audio;
    RendererSettings renderer;
};

}  // namespace KelvardinV4
