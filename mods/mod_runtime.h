// Mod runtime: what the rest of the runtime asks of it (the machine through diag/mod_hooks.h). With no mod plan
// installed nothing is hooked, no render pass runs and every query answers "nothing there".
#pragma once

#include <cstdint>

#include "diag/mod_hooks.h"
#include "mods/mod_api_memory.h"
#include "psx_runtime.h"

extern "C" {

int mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* record);
int mod_runtime_function_entry_context_save(ModFunctionEntryContext* record);
void mod_runtime_on_dispatch(uint32_t target);
// The dispatch hook in the machine's table follows the runtime's state: installed while a plan's writes wait
// for the trigger, absent otherwise. The start-up installation enables it; every change of plan or state syncs.
void mod_runtime_install_dispatch_hook(void);
void mod_runtime_sync_dispatch_hook(void);
int psx_mod_dispatch_guest_function(CPUState* ctx, uint32_t address);
int psx_mod_function_entry(CPUState* ctx, uint32_t address);
int psx_mod_function_entry_active(void);
void psx_mod_instruction(CPUState* ctx, uint32_t pc, uint32_t instruction);

// Guest VBlanks the mod runtime has seen since start, plan or not.
extern uint64_t g_mod_vblanks;
void mod_runtime_on_vblank(void);
// Forgets every captured projection and unhooks the capture (activation and savestate loads).
void psx_projection_reset_session(void);

// ---- mod_disc_layer.cpp: the disc layer (appended extents and CD audio tracks, sector patches) ----
// With no mod plan committed every query answers "nothing there" and reads fall through to the image.
int mod_runtime_disc_extent_start(void);
int mod_runtime_disc_sector_count(int image_count);
int mod_runtime_read_disc_extent(int lba, int raw, uint8_t* buffer, int size);
void mod_runtime_patch_disc_sector(int lba, int raw, uint8_t* buffer, int length);
int mod_runtime_cdda_track_count(void);
int mod_runtime_cdda_track_start(int track);
int mod_runtime_read_cdda_sector(int lba, uint8_t* buffer, int size, int* stock_lba);
// Named counters of the mod runtime: psx_mod_counter_add and psx_mod_counters_snapshot (psx_mod_plugin.h).

// ---- mod_texture_banks.cpp: texture banks as the GPU front end and the OpenGL back end ask for them (the
// plug-ins' calls are in psx_mod_plugin.h) ----
// The bank's pixels (its width and height in the outs, 0 for an empty bank), asking the resolver once when the
// bank is still empty; null for index 0, a null out pointer or an empty bank.
const uint16_t* mod_texture_bank_pixels(uint64_t index, int32_t* width, int32_t* height);
// 1 when a draw with these properties may join a batch: batching on, a bank selected, no mask check, texture mode
// 0, 1 or 3.
int mod_texture_bank_batchable(int bank_selected, int mask_check, uint32_t mode);
// The bank index of a 9-word shaded textured triangle lying in a texture-packet arena; 0 for none.
uint32_t mod_texture_packet_bank(uint32_t address, const uint32_t* words, int count);
// 1 with the packet's three perspective values and six precise positions (x, y per vertex) when it carries a
// valid precision extension; the outs may be partly written on 0.
int mod_texture_packet_precision(uint32_t address, float* perspective, float* positions);
// Test hook: no bank, no texture-packet arena, no resolver and batching off, as in a fresh process.
void mod_texture_banks_reset_for_test(void);

// ---- mod_widescreen.cpp: the widescreen settings mods own ----
// Scene predicates, projection correction, backdrop preload and draw-distance clamp back to their defaults.
void mod_runtime_reset_widescreen_settings(void);

}  // extern "C"

#include <string>

namespace KelvardinV4 {
// The committed mod plan's fingerprint (lowercase hexadecimal SHA-256), empty when no plan is committed.
const std::string& mod_runtime_fingerprint();
// Stands in for a committed mod plan's fingerprint in tests of the code that keys on it ("" = no plan).
void mod_runtime_set_fingerprint_for_test(const std::string& fingerprint);
}  // namespace KelvardinV4
