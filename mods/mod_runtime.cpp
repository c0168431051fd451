#include "mods/mod_runtime.h"

#include <cstring>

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

int psx_mod_dispatch_guest_function(CPUState*, uint32_t) { return 0; }
int psx_mod_function_entry(CPUState*, uint32_t) { return 0; }
int psx_mod_function_entry_active(void) { return 0; }
void psx_mod_instruction(CPUState*, uint32_t, uint32_t) {}

int render_pass_mmio_read_allowed(uint32_t, uint32_t) { return g_psx_render_pass_active ? 0 : 1; }

int pass_refuse_write(const char*, int, int, int, int) { return 0; }
int mod_texture_bank_batchable(int, int, uint32_t) { return 0; }
uint32_t mod_texture_packet_bank(uint32_t, const uint32_t*, int) { return 0; }
int mod_texture_packet_precision(uint32_t, float*, int32_t*) { return 0; }

}  // extern "C"
