#include "mods/mod_runtime.h"

#include <cstring>

extern "C" {

int g_psx_mod_function_entry_hooks = 0;
int g_psx_mod_instruction_hooks = 0;
int g_psx_mod_guest_function_plugins = 0;
GteCommandHook g_psx_projection_command = nullptr;
int g_psx_render_pass_active = 0;

}  // extern "C"

namespace {
ModFunctionEntryContext s_fn_entry_context{};
}

extern "C" {

int mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* record) {
    if (!record) return 0;
    s_fn_entry_context = *record;
    return 1;
}

int mod_runtime_function_entry_context_save(ModFunctionEntryContext* record) {
    if (!record) return 0;
    *record = s_fn_entry_context;
    return 1;
}

void mod_runtime_on_dispatch(uint32_t) {}
int psx_mod_dispatch_guest_function(CPUState*, uint32_t) { return 0; }
int psx_mod_function_entry(CPUState*, uint32_t) { return 0; }
int psx_mod_function_entry_active(void) { return 0; }
int psx_mod_host_output_scope(void) { return 0; }
void psx_mod_instruction(CPUState*, uint32_t, uint32_t) {}

int render_pass_stereo_pair_fresh(uint64_t pair_cycle, uint64_t now_cycle, uint32_t vblank_cycles) {
    return now_cycle >= pair_cycle && now_cycle - pair_cycle <= 24ull * vblank_cycles ? 1 : 0;
}

int render_pass_mmio_read_allowed(uint32_t, uint32_t) { return g_psx_render_pass_active ? 0 : 1; }

uint32_t render_pass_store_to(const RenderPassStoreView* view, uint32_t address, uint32_t value, uint32_t width) {
    if (address >= 0xC0000000u) return 5;
    if (view->isolated) return 0xFFFFFFFFu;
    const uint32_t p = address & 0x1FFFFFFFu;
    auto put = [&](uint8_t* base, uint32_t offset) {
        for (uint32_t i = 0; i < width; ++i) base[offset + i] = uint8_t(value >> (8 * i));
    };
    if (p < 0x00800000u) {
        uint32_t offset = p & (view->ram_size - 1);
        if (offset + width > view->ram_size) return 5;
        put(view->ram, offset);
        return 0xFFFFFFFFu;
    }
    if ((p & 0x1FFFFC00u) == 0x1F800000u) {
        uint32_t offset = p - 0x1F800000u;
        if (offset + width > view->scratchpad_size) return 5;
        put(view->scratchpad, offset);
        return 0xFFFFFFFFu;
    }
    auto to_io = [&]() {
        view->io_store(p, value, width);
        return 0xFFFFFFFFu;
    };
    if (p == 0x1F801810u) return width == 4 ? to_io() : 4u;
    if (p == 0x1F801814u) {
        uint32_t cmd = value >> 24;
        return (width == 4 && (cmd == 0x04 || cmd == 0x10)) ? to_io() : 4u;
    }
    if (p >= 0x1F801070u && p <= 0x1F801077u) return to_io();
    if (p >= 0x1F8010F0u && p <= 0x1F8010F7u) return to_io();
    if ((p >= 0x1F8010A0u && p <= 0x1F8010AFu) || (p >= 0x1F8010E0u && p <= 0x1F8010EFu)) return to_io();
    if (p >= 0x1F801080u && p <= 0x1F8010FFu) return 3;
    if (p >= 0x1F801C00u && p <= 0x1F801FFFu) return 0;
    if (p >= 0x1F801800u && p <= 0x1F801803u) return 1;
    if (p >= 0x1F801100u && p <= 0x1F80112Fu) return 2;
    return 5;
}

void mod_runtime_on_vblank(void) {}
int pass_refuse_write(const char*, int, int, int, int) { return 0; }
int mod_texture_bank_batchable(int, int, uint32_t) { return 0; }
uint32_t mod_texture_packet_bank(uint32_t, const uint32_t*, int) { return 0; }
int mod_texture_packet_precision(uint32_t, float*, int32_t*) { return 0; }

}  // extern "C"
