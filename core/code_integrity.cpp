// Code-integrity tracking: which RAM holds code that native functions were compiled from. No text image
// is registered and no kernel window is known yet, so the store notes have nothing to compare against.
#include "core/core_internal.h"

extern "C" {

uint32_t g_dirty_ram_code_gen = 0;

void dirty_ram_reset_for_boot(void) {}
void dirty_ram_mark_kernel_write(uint32_t) {}
void text_guard_note_write(uint32_t, uint32_t, uint32_t) {}
void overlay_watch_note_write(uint32_t, uint32_t) {}
void dirty_ram_mark_executable_range(uint32_t, uint32_t) { ++g_dirty_ram_code_gen; }

}  // extern "C"
