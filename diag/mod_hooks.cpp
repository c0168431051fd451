/*
 * Defines the mod hook table, its flags and the entry filter. The filter starts by letting every
 * address through, set at compile time so it holds before any code runs.
 */
#include "diag/mod_hooks.h"

namespace {
constexpr ModEntryHookFilter allow_all() {
    ModEntryHookFilter f{0, 0xFFFFFFFFu, {}};
    for (uint32_t& w : f.bits) w = 0xFFFFFFFFu;
    return f;
}
}  // namespace

extern "C" {

int g_psx_mod_function_entry_hooks = 0;
int g_psx_mod_instruction_hooks = 0;
int g_psx_mod_guest_function_plugins = 0;
GteCommandHook g_psx_projection_command = nullptr;
int g_psx_render_pass_active = 0;
constinit ModEntryHookFilter g_psx_mod_entry_hook_filter = allow_all();

}  // extern "C"

ModHooks g_mod_hooks = {};

void psx_mod_entry_hook_filter_allow_all(ModEntryHookFilter* filter) { *filter = allow_all(); }

// Low above high rejects everything, and the first add replaces both bounds.
void psx_mod_entry_hook_filter_empty(ModEntryHookFilter* filter) { *filter = ModEntryHookFilter{0xFFFFFFFFu, 0, {}}; }

void psx_mod_entry_hook_filter_add(ModEntryHookFilter* filter, uint32_t address) {
    const uint32_t physical = address & 0x1FFFFFFFu;
    if (physical < filter->low) filter->low = physical;
    if (physical > filter->high) filter->high = physical;
    // Address 0x80010084 becomes physical 0x10084 and bit 33, in word 1. Addresses 16 KiB apart
    // share a bit.
    const uint32_t bit = (physical >> 2) & 4095u;
    filter->bits[bit >> 5] |= 1u << (bit & 31);
}
