// What the machine asks of the mod runtime, and the flags the mod runtime raises for it. The mod runtime fills
// g_mod_hooks at start-up (mods/mods_hook_install.cpp); a pointer left null answers as the runtime does with no mod
// plan installed: nothing is hooked, no render pass runs and every query answers "nothing there".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "psx_runtime.h"

extern "C" {

typedef int (*GteCommandHook)(CPUState* ctx, uint32_t instruction);

// The function-entry hook context that a nested guest run saves and restores: entry callbacks running, the
// plug-in running (the mod runtime's own record), the CPU state it runs on, whether it asked to finish the function.
struct ModFunctionEntryContext {
    int32_t depth;
    const void* plugin;
    CPUState* cpu;
    bool finish_requested;
};

// Read on the dispatch, per-instruction and bus paths: set by the mod runtime while it has something hooked
// there, and tested before any call through g_mod_hooks.
extern int g_psx_mod_function_entry_hooks;
extern int g_psx_mod_instruction_hooks;
extern int g_psx_mod_guest_function_plugins;
extern GteCommandHook g_psx_projection_command;
extern int g_psx_render_pass_active;

// Where function-entry hooks may sit, published by the mod runtime together with g_psx_mod_function_entry_hooks,
// so that the interpreter tests a jump target in a few instructions instead of calling out on every transfer:
// every hooked physical address lies in [low, high] and has bit (physical >> 2) & 4095 of `bits` set. "No" is
// certain; "maybe" means ask the runtime. Until a runtime publishes its own, every address may be hooked.
struct ModEntryHookFilter {
    uint32_t low, high;
    uint32_t bits[128];
};
extern ModEntryHookFilter g_psx_mod_entry_hook_filter;

}  // extern "C"

inline bool psx_mod_entry_may_be_hooked(uint32_t address) {
    const ModEntryHookFilter& f = g_psx_mod_entry_hook_filter;
    const uint32_t physical = address & 0x1FFFFFFFu;
    const uint32_t bit = (physical >> 2) & 4095u;
    return physical >= f.low && physical <= f.high && ((f.bits[bit >> 5] >> (bit & 31)) & 1u) != 0;
}
// A filter that lets every address through; one that lets none through; an address added to one.
void psx_mod_entry_hook_filter_allow_all(ModEntryHookFilter* filter);
void psx_mod_entry_hook_filter_empty(ModEntryHookFilter* filter);
void psx_mod_entry_hook_filter_add(ModEntryHookFilter* filter, uint32_t address);

struct ModHooks {
    // ---- dispatch and execution (core) ----
    // 1 when a plugin's guest function ran in place of the guest code at the address (null: 0).
    int (*dispatch_guest_function)(CPUState* ctx, uint32_t address);
    // 1 when a function-entry hook handled the entry (null: 0).
    int (*function_entry)(CPUState* ctx, uint32_t address);
    // Whether a function-entry hook is running now (null: 0).
    int (*function_entry_active)(void);
    // The function-entry hook context that a nested guest run keeps (null: an empty context, nothing kept).
    int (*function_entry_context_save)(ModFunctionEntryContext* record);
    int (*function_entry_context_restore)(const ModFunctionEntryContext* record);
    void (*on_dispatch)(uint32_t target);
    void (*instruction)(CPUState* ctx, uint32_t pc, uint32_t instruction);
    // Whether the host's output is the mod runtime's to pace now (null: 0).
    int (*host_output_scope)(void);
    // Whether a render pass may read the register (null: 1, nothing refuses).
    int (*render_pass_mmio_read_allowed)(uint32_t address, uint32_t width);
    // Called before guest code inside a render pass leaves its call chain (a thread switch, a resume): the pass is
    // cut off at its abort point and rolled back, so it does not return while one is open (null: nothing).
    void (*render_pass_guest_escape)(const char* what);

    // ---- the disc layer (disc): appended extents and CD audio tracks, sector patches ----
    // With none of them the image is read as it is: no extent starts (0), the image's own sector count and
    // tracks, no extent sector read (0), nothing patched.
    int (*disc_extent_start)(void);
    int (*disc_sector_count)(int image_count);
    int (*read_disc_extent)(int lba, int raw, uint8_t* buffer, int size);
    void (*patch_disc_sector)(int lba, int raw, uint8_t* buffer, int length);
    int (*cdda_track_count)(void);
    int (*cdda_track_start)(int track);
    int (*read_cdda_sector)(int lba, uint8_t* buffer, int size, int* stock_lba);
    // Files of the disc as the game sees them (the plan's derived disc, its disc patches), by ISO 9660 path.
    // Null: the mounted image's files as they are.
    int (*disc_file_extent)(const char* path, uint32_t* lba, uint32_t* size);
    bool (*read_disc_file_sectors)(const std::string& path, uint32_t max_bytes, std::vector<uint8_t>& out,
                                   uint32_t& lba, uint32_t& size, std::string* error);
    // The committed mod plan's fingerprint (lowercase hexadecimal SHA-256; null: empty, no plan).
    const std::string& (*fingerprint)(void);
    // Adds to one of the mod runtime's named counters (null: nothing counts).
    void (*counter_add)(const char* name, int64_t delta);

    // ---- the GPU (gpu) ----
    void (*on_vblank)(void);
    // The mod texture bank a textured packet draws from (null: 0, none).
    uint32_t (*texture_packet_bank)(uint32_t source, const uint32_t* words, int count);
    // 1 with the packet's perspective weights (three) and precise positions (x, y of each vertex, in VRAM pixels
    // before the drawing offset) (null: 0).
    int (*texture_packet_precision)(uint32_t source, float* weights, float* positions);

    // ---- the OpenGL back end (gl) ----
    // Whether textured primitives drawn from a mod texture bank may share a batch (null: 0).
    int (*texture_bank_batchable)(int bank_selected, int mask_check, uint32_t semi);
    // A mod texture bank's pixels (16-bit VRAM words, row-major) with its width and height; null when the bank has
    // none (null: no bank has any).
    const uint16_t* (*texture_bank_pixels)(uint64_t index, int32_t* width, int32_t* height);
    // Whether a mod netplay profile governs the session, and whether it needs texture banks (null: 0).
    int (*netplay_is_active)(void);
    int (*netplay_requires_texture_banks)(void);
};

extern ModHooks g_mod_hooks;
