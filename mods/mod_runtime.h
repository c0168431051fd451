// Mod runtime: what the rest of the runtime asks of it. With no mod plan installed nothing is hooked,
// no render pass runs and every query answers "nothing there".
#pragma once

#include <cstdint>

#include "psx_runtime.h"

extern "C" {

typedef int (*GteCommandHook)(CPUState* ctx, uint32_t instruction);

// The function-entry hook context that a nested guest run saves and restores.
struct ModFunctionEntryContext {
    void* hook;
    void* user;
};

// What a render pass may store to: RAM, scratchpad, and an I/O callback for the registers it allows.
struct RenderPassStoreView {
    uint8_t* ram;
    uint32_t ram_size;
    uint8_t* scratchpad;
    uint32_t scratchpad_size;
    int isolated;
    void (*io_store)(uint32_t address, uint32_t value, uint32_t width);
};

extern int g_psx_mod_function_entry_hooks;
extern int g_psx_mod_instruction_hooks;
extern int g_psx_mod_guest_function_plugins;
extern GteCommandHook g_psx_projection_command;
extern int g_psx_render_pass_active;

int mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* record);
int mod_runtime_function_entry_context_save(ModFunctionEntryContext* record);
void mod_runtime_on_dispatch(uint32_t target);
int psx_mod_dispatch_guest_function(CPUState* ctx, uint32_t address);
int psx_mod_function_entry(CPUState* ctx, uint32_t address);
int psx_mod_function_entry_active(void);
int psx_mod_host_output_scope(void);
void psx_mod_instruction(CPUState* ctx, uint32_t pc, uint32_t instruction);

// A stereo pair published at pair_cycle may still be shown at now_cycle: not from the future and at most 24
// VBlanks old.
int render_pass_stereo_pair_fresh(uint64_t pair_cycle, uint64_t now_cycle, uint32_t vblank_cycles);
int render_pass_mmio_read_allowed(uint32_t address, uint32_t width);
// 0xFFFFFFFF when the store was applied, else the reason it was refused.
uint32_t render_pass_store_to(const RenderPassStoreView* view, uint32_t address, uint32_t value, uint32_t width);
// The render-pass guard of VRAM writes ("fill", "copy", "poke", "upload"): 0 lets the write through; no render
// pass runs without a mod plan.
int pass_refuse_write(const char* kind, int x, int y, int w, int h);
// Whether textured primitives drawn from a mod texture bank may share a batch; never without a mod plan.
int mod_texture_bank_batchable(int bank_selected, int mask_check, uint32_t semi);

void mod_runtime_on_vblank(void);
uint32_t mod_texture_packet_bank(uint32_t source, const uint32_t* words, int count);
int mod_texture_packet_precision(uint32_t source, float* weights, int32_t* precise);

// ---- mod_disc_layer.cpp: the disc layer (appended extents and CD audio tracks, sector patches) ----
// With no mod plan committed every query answers "nothing there" and reads fall through to the image.
int mod_runtime_disc_extent_start(void);
int mod_runtime_disc_sector_count(int image_count);
int mod_runtime_read_disc_extent(int lba, int raw, uint8_t* buffer, int size);
void mod_runtime_patch_disc_sector(int lba, int raw, uint8_t* buffer, int length);
int mod_runtime_cdda_track_count(void);
int mod_runtime_cdda_track_start(int track);
int mod_runtime_read_cdda_sector(int lba, uint8_t* buffer, int size, int* stock_lba);
// A file of the effective disc (the mounted image) by its ISO 9660 path: 1 with its first sector and size.
int psx_mod_disc_file_extent(const char* path, uint32_t* lba, uint32_t* size);
// Named counters of the mod runtime.
void psx_mod_counter_add(const char* name, int64_t delta);
int64_t psx_mod_counter_get(const char* name);
// One guest byte, read without side effects (0 where nothing is mapped).
uint8_t psx_mod_read_byte(uint32_t address);

// ---- mod_widescreen.cpp: the widescreen settings mods own ----
// Adaptive backdrop preload on (1) or off; returns the engine's stored preload value (-2 adaptive, 0 off).
int psx_mod_set_adaptive_backdrop_preload(int on);
// Scene predicates, projection correction, backdrop preload and draw-distance clamp back to their defaults.
void mod_runtime_reset_widescreen_settings(void);

}  // extern "C"

#include <string>
#include <vector>

namespace KelvardinV4 {
// The committed mod plan's fingerprint (lowercase hexadecimal SHA-256), empty when no plan is committed.
const std::string& mod_runtime_fingerprint();
// Stands in for a committed mod plan's fingerprint in tests of the code that keys on it ("" = no plan).
void mod_runtime_set_fingerprint_for_tests(const std::string& fingerprint);
// Reads a file of the effective disc sector by sector through the disc layer (see the definition).
bool mod_runtime_read_disc_file_sectors(const std::string& path, uint32_t max_bytes, std::vector<uint8_t>& out,
                                        uint32_t& lba, uint32_t& size, std::string* error);
}  // namespace KelvardinV4
