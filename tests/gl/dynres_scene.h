// The guest display dynamic resolution's tests step under: a 320 x 240 display anywhere in VRAM.
#pragma once

#include <cstdint>

#include "gpu/gpu.h"
#include "rescale_model.h"

namespace dynres_scene {

// A 320 x 240 display at (x, y), switched on or off.
inline void show_display(int x, int y, bool on) {
    gpu_write_gp1(0x08000001u);                          // 320 wide
    gpu_write_gp1(0x06000000u | 0x260u | 0xC60u << 12);  // horizontal range
    gpu_write_gp1(0x07000000u | 0x10u | 0x100u << 10);   // 240 lines
    gpu_write_gp1(0x05000000u | uint32_t(x) | uint32_t(y) << 10);
    gpu_write_gp1(0x03000000u | (on ? 0u : 1u));
}

// The displayed area in VRAM.
inline rescale_model::Rect display_rect() {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    return rescale_model::Rect{d.display_x, d.display_y, d.width, d.height};
}

}  // namespace dynres_scene
