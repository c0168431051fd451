// Text translation applied at function dispatch.
#pragma once

#include <cstdint>

#include "psx_runtime.h"

extern "C" {

void text_xlate_on_dispatch(CPUState* ctx, uint32_t target);

void text_xlate_vram_upload(int x, int y, int w, int h);

}  // extern "C"
