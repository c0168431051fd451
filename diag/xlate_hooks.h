// What the machine asks of text translation: the function dispatch hands every dispatched guest function to it,
// the GPU every CPU-to-VRAM upload. The translation fills the table at start-up (xlate/xlate_install.cpp); while a
// member is null nothing is translated.
#pragma once

#include <cstdint>

#include "psx_runtime.h"

struct XlateHooks {
    // A guest function about to run at target, its arguments in cpu's registers.
    void (*on_dispatch)(CPUState* cpu, uint32_t target);
    // The rectangle of a CPU-to-VRAM upload just committed.
    void (*vram_upload)(int x, int y, int w, int h);
};
extern XlateHooks g_xlate_hooks;
