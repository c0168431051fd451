// The BIOS host side: the backends and their registry, BIOS modules built from a user's dump and the
// BIOS-call HLE.
// Grouped by the file that defines each function.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bus/bus.h"
#include "cpu/dirty_ram.h"
#include "cpu/dispatch.h"
#include "cpu/fntrace.h"
#include "diag/diag.h"
#include "psx_runtime.h"

extern "C" {

// ---- bios_backend.cpp: BIOS backends and the registry -------------------------------------------------
// (The active backend's data the machine reads is in bus/bus.h, the dispatch loop in cpu/cpu.h.)
constexpr int kPsxBiosRegistryCapacity = 8;

int psx_bios_register(const PsxBiosBackend* backend);
uint32_t psx_bios_registry_seeded_count(void);
const PsxBiosBackend* psx_bios_registry_get(uint32_t index);
const PsxBiosBackend* psx_bios_find(const char* id);
const PsxBiosBackend* psx_bios_bundled(void);
int psx_bios_has_selectable(void);
int psx_bios_activate(const PsxBiosBackend* backend);
void psx_bios_module_set_progress(void (*fn)(void* user, float fraction, const char* text), void* user);
int psx_bios_module_supported(const char* exe_dir);
// Test hook: empty the registry and deactivate, as before the first seeding.
void psx_bios_registry_reset_for_test(void);
// Leaves the registry with no backend at all, not even the built-in one.
void psx_bios_registry_empty_for_test(void);
// The built-in backend: our own boot ROM (bios/zidizedo.bin) and its generated routines, and its merged
// dispatch table (kernel, ROM and boot-shell rows, sorted by key).
extern PsxBiosBackend ZidiZEDO_psx_bios_backend;
extern PsxBiosImage ZidiZEDO_psx_bios_image;
const PsxDispatchEntry* ZidiZEDO_psx_dispatch_rows_for_test(uint32_t* count);
void ZidiZEDO_psx_dispatch(CPUState* ctx, uint32_t target);
void ZidiZEDO_psx_dispatch_call(CPUState* ctx, uint32_t target, uint32_t return_pc);

// ---- bios_hle.cpp: BIOS-call HLE and boot skip --------------------------------------------------------------
struct BiosHlePlan {
    uint32_t hle_calls_on;
    uint32_t boot_skip_on;
    uint32_t hle_calls_refused;
    uint32_t boot_skip_refused;
};
struct BiosHlePlanRequest {
    uint32_t hle_calls_wanted;
    uint32_t keep_real_intro;
    uint32_t boot_skip_wanted;
    uint32_t hle_anchor_available;
    uint32_t boot_skip_anchor_available;
    uint32_t boot_skip_permitted;
};
struct HleRingEntry {
    uint64_t seq;
    uint64_t first_cycle;
    uint64_t last_cycle;
    uint32_t vector, function, a0, a1, a2, a3, ra, result, hits, tcb;
    uint8_t kind;  // 0 passed to the recompiled BIOS, 1 handled here, 2 boot skip
    uint8_t in_exception;
};
constexpr uint32_t kHleRingSize = 16384;
BiosHlePlan* psx_bios_hle_plan(BiosHlePlan* out, const BiosHlePlanRequest* request);
void psx_bios_hle_configure(uint32_t hle_calls, uint32_t boot_skip);
int bios_hle_dispatch(CPUState* ctx, uint32_t physical_target);
uint32_t psx_bios_hle_enabled(void);
uint32_t psx_bios_hle_boot_skip_enabled(void);
bool psx_bios_hle_boot_turbo_active(void);
const char* psx_bios_hle_backend_name(void);
uint64_t psx_hle_ring_seq(void);
const HleRingEntry* psx_hle_ring_entry(uint64_t seq);

// ---- bios_module.cpp -----------------------------------------------------------------------------------------------
// BIOS modules: a user's 512 KiB BIOS dump of a known version, turned once into a native library by the
// external toolchain beside the executable, cached under the executable's folder and loaded at later starts.
constexpr uint32_t kPsxBiosModuleAbi = 0x00020002u;
constexpr uint32_t kPsxBiosModuleCodegenHash = 0x0BEA7895u;
constexpr int kPsxBiosModuleFormat = 2;
constexpr int kPsxBiosModuleFlavor = 2;

// The runtime entry points handed to a module's init; valid only during the call (a module copies them).
struct PsxBiosHostCallbacks {
    uint64_t size;  // sizeof(PsxBiosHostCallbacks) = 192
    void (*arith_overflow)(CPUState* ctx);
    void (*break_trap)(CPUState* ctx, uint32_t code, uint32_t pc);
    void (*unaligned_access)(CPUState* ctx, uint32_t address, uint32_t pc);
    void (*rfe_escape_check)(CPUState* ctx);
    int (*dirty_ram_dispatch)(CPUState* ctx, uint32_t target, uint32_t stop_pc);
    int (*dirty_ram_is_dirty)(uint32_t address);
    int (*dirty_ram_text_native_ok)(uint32_t physical);
    int (*kernel_bless_dispatchable)(uint32_t physical);
    int (*game_address_in_text)(uint32_t address);
    int (*fntrace_is_game_started)(void);
    void (*fntrace_record)(CPUState* ctx, uint32_t target);
    void (*debug_server_trace_dispatch)(uint32_t key);
    void (*debug_server_log_probe)(void);
    void (*segment_miss_record_kind)(uint32_t target, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame,
                                     uint32_t kind);
    int (**bios_hle_hook)(CPUState* ctx, uint32_t physical_target);
    uint32_t* dispatch_depth;
    uint64_t* dispatch_static_hits;
    uint32_t* debug_current_func_addr;
    uint64_t* bail_flattened;
    uint32_t* ram_mask;
    uint64_t* frame_count;
    int* mod_guest_functions;
    int (*mod_dispatch_guest_function)(CPUState* ctx, uint32_t address);
};
static_assert(sizeof(PsxBiosHostCallbacks) == 192, "the module interface fixes the record's size");

// What the toolchain probe found beside the executable.
struct PsxBiosToolchain {
    char root[1024];  // <exe_dir>/overlay_toolchain
    char python[1100];
    char script[1100];  // bios_module_build.py
    char recompiler[1100];
    char tcc[1100];
    char gcc[1100];  // named by compiler.txt; empty when the compiler comes from PATH
    uint32_t has_tcc;
    uint32_t has_gcc;
};

int probe_toolchain(const char* exe_dir, PsxBiosToolchain* out);
// The image name of a known BIOS (by CRC-32 of a 524,288-byte image), or null.
const char* psx_bios_module_known_id(uint32_t crc, uint32_t size);
int psx_bios_module_cache_path(const char* exe_dir, const char* name, uint32_t crc, char* buffer, size_t size);
int psx_bios_module_is_cached(const char* bios_path, const char* exe_dir);
// The backend of the dump: already registered, loaded from the cache, or built (allow_build) and loaded. Null
// with the reason in message otherwise.
const PsxBiosBackend* psx_bios_module_acquire(const char* bios_path, const char* exe_dir, int allow_build,
                                              char* message, size_t size);
const PsxBiosBackend* psx_bios_module_load(const char* module_path, char* message, size_t size);
void psx_bios_module_fill_callbacks(PsxBiosHostCallbacks* callbacks);
// One line of the builder's output: its progress fraction (-1 when none) and, with a progress callback
// installed, the report to it.
float psx_bios_module_report_line(const char* line);

}  // extern "C"
