// Execution core: the guest memory bus, memory-mapped I/O, the guest clock, interrupts and the small
// services other subsystems call. Grouped by the file that defines each function.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/fatal.h"
#include "core/hash.h"
#include "psx_runtime.h"

extern "C" {

// ---- memory.cpp: guest memory map and bus -------------------------------------------------------------
constexpr uint32_t kPsxRamCapacity = 0x800000;
constexpr uint32_t kPsxScratchpadSize = 0x400;
constexpr uint32_t kPsxBiosSize = 0x80000;

extern uint32_t g_psx_ram_size;
extern int g_host_store_depth;
extern uint64_t g_kseg2_ignored_reads;
extern uint64_t g_kseg2_ignored_writes;
extern uint64_t g_guest_store_count;

void memory_init(const char* bios_path);
uint32_t psx_read_word(uint32_t address);
uint32_t psx_read_half(uint32_t address);
uint32_t psx_read_byte(uint32_t address);
void psx_write_word(uint32_t address, uint32_t value);
void psx_write_half(uint32_t address, uint32_t value);
void psx_write_byte(uint32_t address, uint32_t value);
uint32_t psx_read_word_raw(uint32_t address);
uint32_t psx_read_half_raw(uint32_t address);
uint32_t psx_read_byte_raw(uint32_t address);
void psx_write_word_raw(uint32_t address, uint32_t value);
void psx_write_half_raw(uint32_t address, uint32_t value);
void psx_write_byte_raw(uint32_t address, uint32_t value);
void psx_host_write_word(uint32_t address, uint32_t value);
void psx_host_write_half(uint32_t address, uint32_t value);
void psx_host_write_byte(uint32_t address, uint32_t value);
uint32_t psx_guest_read_word(uint32_t address);
uint32_t psx_guest_read_half(uint32_t address);
uint32_t psx_guest_read_byte(uint32_t address);
int psx_peek_word(uint32_t address, uint32_t* out);
uint8_t* memory_get_ram_ptr(void);
uint8_t* memory_get_scratchpad_ptr(void);
uint8_t* memory_get_bios_ptr(void);
uint32_t memory_get_ram_bytes(void);
int psx_ram_8mb_active(void);
int psx_mod_set_main_ram_8mb(int flag);
void psx_ram_reset_size_request(void);
void psx_ram_apply_size_request(void);
void memory_set_sr_ptr(uint32_t* sr);
uint32_t memory_get_sr(void);
uint32_t memory_get_bios_checksum(void);
uint32_t memory_get_cache_ctrl(void);
void memory_clear_low_boot_scratch(void);

// ---- mmio.cpp: memory-mapped I/O dispatch and load timing ------------------------------------------
struct ImaskTraceEntry {
    uint32_t old_mask;
    uint32_t new_mask;
    uint32_t function;
    uint32_t store_pc;
    uint8_t width;
    uint8_t serial_set;
    uint8_t serial_cleared;
    uint8_t in_exception;
};
constexpr int kImaskTraceSize = 4096;

extern uint64_t g_mmio_access_count;
extern uint64_t g_io_openbus_reads;
extern uint64_t g_io_openbus_writes;
extern uint64_t g_vblank_ack_count;

uint32_t mmio_read32(uint32_t p);
uint32_t mmio_read16(uint32_t p);
uint32_t mmio_read8(uint32_t p);
void mmio_write32(uint32_t p, uint32_t value);
void mmio_write16(uint32_t p, uint32_t value);
void mmio_write8(uint32_t p, uint32_t value);
void render_pass_mmio_write(uint32_t address, uint32_t value, uint32_t width);
void interrupt_write_mask_masked(uint32_t value, uint32_t lane_mask, uint32_t width);
const ImaskTraceEntry* memory_get_imask_trace(int* next_index, int* total);
uint32_t memory_get_imask_bit7_set_count(void);
uint32_t memory_get_imask_bit7_clear_count(void);
uint32_t psx_irq_get_stat(void);
uint32_t psx_irq_get_mask(void);
void psx_irq_set_stat_bits(uint32_t bits);
void mmio_reset(void);
// Test hook: forget the cached PSX_LOAD_DELAY, PSX_MMIO_WAIT and PSX_POLL_PROOF values so they are read again.
void mmio_reload_env_switches(void);
void psx_cyc_load_word_timing_only(CPUState* ctx, uint32_t address, uint32_t rt, uint32_t regmask);
void psx_cyc_load_timing(CPUState* ctx, uint32_t address, uint32_t width, uint32_t rt, uint32_t regmask);
void psx_cyc_readmem(CPUState* ctx, uint32_t physical, uint32_t width, uint32_t base, uint32_t rt);

// ---- mod_arena.cpp: mod memory arenas and GPU packet keys ---------------------------------------------
extern uint64_t g_render_pass_mod_pages;
extern uint64_t g_render_pass_dropped_writes[8];

uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment);
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t alignment);
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address24);
uint32_t psx_gpu_packet_key(uint32_t address);
int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t length);
uint32_t psx_mod_memory_snapshot_bytes(void);
uint32_t psx_mod_memory_layout_cookie(void);
void psx_mod_memory_snapshot_write(uint8_t* buffer);
int psx_mod_memory_snapshot_validate(const uint8_t* buffer, uint32_t size);
int psx_mod_memory_snapshot_read(const uint8_t* buffer, uint32_t size);
uint32_t render_pass_store(uint32_t address, uint32_t value, uint32_t width);
void render_pass_mod_arenas_rollback(void);
uint64_t render_pass_mod_arenas_hash(void);
uint32_t mod_memory_used_bytes(void);
uint32_t mod_gpu_dma_memory_used_bytes(void);
// Arena bytes for the bus decode: null when the access does not fit the used part.
uint8_t* mod_arena_host_ptr(uint32_t physical, uint32_t width);

// ---- cycle_freeze.cpp: frozen guest time ---------------------------------------------------------------
// Guest time is frozen: no device moves and holds (such as a GPU list walk's) must not advance the clock.
extern int g_psx_guest_time_frozen;

// ---- clock.cpp: guest cycle clock and device deadlines --------------------------------------------------
extern uint64_t s_devices_synced_cycle;
extern uint64_t g_psx_cycle_fast_limit;
extern uint32_t psx_cycle_sample_period;
extern void (*psx_cycle_sample_hook)(uint64_t cycle, uint32_t periods);
extern uint32_t g_plp_cycle_diag;
extern uint64_t g_plp_svc_calls;

uint64_t psx_get_cycle_count(void);
uint32_t psx_devices_recompute_deadline(void);
void psx_devices_mmio_sync(void);
void psx_cycles_reset_for_boot(void);
void psx_cycles_resync_after_restore(CPUState* ctx);
const char* psx_event_step_conservative_env_init(void);
void psx_cycles_watchdog_fire(void);
// Test hook: one more timed device, stepped after the real ones. Null pointers remove it.
void psx_clock_install_test_device(uint32_t (*cycles_to_event)(void), void (*advance)(uint32_t));
void psx_cycles_pc_sample_fire(void);

// ---- context.cpp: guest context creation --------------------------------------------------------------
// Zero-fills and initialises the context as at power-on and registers it with the bus and the interrupt
// controller. The scheduler takes it over afterwards.
void psx_context_init(CPUState* ctx);

// ---- interrupts.cpp: interrupt controller and the safe-point check --------------------------------------
enum IrqLine : uint32_t {
    IRQ_VBLANK = 0, IRQ_GPU = 1, IRQ_CDROM = 2, IRQ_DMA = 3, IRQ_TIMER0 = 4, IRQ_TIMER1 = 5,
    IRQ_TIMER2 = 6, IRQ_SIO0 = 7, IRQ_SIO1 = 8, IRQ_SPU = 9, IRQ_PIO = 10,
};

// One record per delivered interrupt.
struct IrqContextRecord {
    uint64_t seq;
    uint64_t cycle_entry;
    uint32_t frame, i_stat, i_mask, sr, word_79d44, cdrom_dma_active, vblank_pending, dma_depth;
    uint32_t resume_candidate, epc, exit_pc, escape_reason, same_thread, restored;
    uint32_t v0_exit, v0_entry, v1_exit, v1_entry, ra_exit, ra_entry, restore_escapes, sp_entry;
    uint32_t resume_site, reserved;
    uint64_t cycle_exit;
};
constexpr uint32_t kIrqContextRingSize = 4096;

extern uint64_t g_irq_deliver_count;
extern uint64_t g_vblank_deliver_count;
extern uint64_t g_cdrom_deliver_count;
extern uint64_t g_irqctx_seq;
extern uint32_t g_rfe_escape_pending;
extern uint32_t g_exc_escape_reason;
extern uint32_t g_exception_real_epc;
extern uint64_t g_exc_setjmp_epoch;
extern uint32_t g_psx_bail_anomaly;

void psx_irq_raise(uint32_t line, uint32_t detail);
void psx_irq_set_cause_ptr(uint32_t* cause);
void psx_irq_register_cause(uint32_t* cause);
void psx_irq_refresh_cause_ip2(void);
int psx_get_in_exception(void);
int psx_interrupts_checked_at_current_cycle(uint32_t pc);
int psx_interrupt_delivery_needed(CPUState* ctx);
void psx_rfe_escape_check(CPUState* ctx);
void psx_rfe_mark_escape(void);
[[noreturn]] void psx_exception_longjmp(void);
void psx_restore_state_escape(void);
uint64_t psx_exception_setjmp_epoch(void);
void psx_irq_arm_compiled_resume_pc(uint32_t pc);
void psx_irq_clear_resume_latches(void);
void psx_snapshot_host_call_begin(void);
int psx_snapshot_host_call_end(void);
void psx_snapshot_host_call_reset(void);
int psx_snapshot_host_call_depth(void);
void psx_snapshot_host_call_restore(int depth);
int psx_irq_resume_context_snapshot_safe_at(uint32_t pc);
int psx_irq_resume_context_snapshot_safe(void);
int defer_switch_enabled(void);
void interrupts_init(void);
void interrupts_resync_after_restore(void);
uint32_t psx_last_irq_check_pc(void);
uint32_t psx_compiled_irq_resume_pc(void);
uint64_t psx_last_irq_check_cycle(void);
uint64_t psx_interrupt_total_checks(void);
uint32_t psx_interrupt_fast_maintenance(void);
uint32_t psx_irq_resume_context_snapshot_site(void);
uint32_t psx_irq_resume_context_snapshot_pc(void);
void psx_get_freeze_diag(uint64_t* total_checks, uint32_t* dispatch_count, int* in_exception,
                         uint64_t* cooldown_left, uint64_t* exception_entries, uint64_t* reentry_blocks);
void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none, uint64_t* skip_sr,
                                 uint64_t* skip_cooldown, uint64_t* skip_nested);
void psx_interrupt_check_path_diag(uint64_t* entries, uint64_t* fast_sr, uint64_t* fast_none, uint64_t* checks,
                                   uint64_t* evaluations, uint64_t* deliveries);
uint64_t interrupts_cosim_hash(uint64_t seed);
void interrupts_cosim_dump(uint32_t* cycles_since_vblank, int* in_exception);
void interrupts_log_last_vblank_irqctx(const char* tag);
const IrqContextRecord* psx_irqctx_get(uint64_t seq);
uint16_t psx_irq_last_outcome(void);
// Test hook: forget the cached PSX_DEFER_SWITCH, PSX_EXC_CLEAR_RESUME_LATCH and PSX_SAME_THREAD_RESTORE.
void interrupts_reload_env_switches(void);

// ---- scheduled_events.cpp: VBlank and SPU sample events, video timing ----------------------------------
extern uint32_t g_psx_vblank_cycles;
extern uint32_t g_psx_hblank_cycles;
extern uint32_t g_psx_lines_per_frame;
extern uint64_t g_vblank_raise_count;
extern uint64_t g_spu_sample_service_pumps;

int psx_video_timing_set_pal(int pal);
int psx_video_timing_is_pal(void);
uint32_t psx_video_timing_generation(void);
uint32_t interrupts_cycles_to_vblank(void);
uint32_t interrupts_get_cycles_since_vblank(void);
void interrupts_set_cycles_since_vblank(uint32_t n);
void interrupts_advance_cycles(uint32_t n);
void interrupts_service_scheduled_events(void);
uint32_t cycles_to_next_event(void);
void psx_set_midframe_audio_pump(void (*pump)(void));
uint32_t psx_spu_sample_event_cycles_to_next(void);
void psx_spu_sample_event_service(void);
// Boot reset of the VBlank counter and the serial-port progress (part of interrupts_init).
void scheduled_events_reset(void);
void scheduled_events_rebase_sio_progress(void);
// Test hook: forget the cached PSX_SPU_SAMPLE_EVENTS value.
void scheduled_events_reload_env_switches(void);

// ---- bios_backend.cpp: BIOS backends, the registry and the dispatch loop -------------------------------
struct PsxBiosImage {
    uint32_t kernel_ram_lo;
    uint32_t kernel_ram_hi;
    uint32_t kernel_rom_offset;
    uint32_t shell_entry;
    uint32_t deliver_event_return;
    uint32_t size;
    uint32_t crc32;
    uint32_t word_sum;
    const char* sha256_hex;
    const char* id;
    uint32_t built_in;
};
struct PsxBiosKernelBody {
    uint32_t address;  // dispatchable address (entry or resume point)
    uint32_t start;    // routine start
    uint32_t end;      // routine end, exclusive
};
struct PsxBiosPatchRange {
    uint32_t start;
    uint32_t end;
};
struct PsxBiosBackend {
    const PsxBiosImage* image;
    void (*dispatch)(CPUState* ctx, uint32_t target);
    void (*dispatch_call)(CPUState* ctx, uint32_t target, uint32_t return_pc);
    const PsxBiosKernelBody* kernel_bodies;
    uintptr_t kernel_body_count;
    const PsxBiosPatchRange* kernel_patch_ranges;
    uintptr_t kernel_patch_range_count;
};
struct PsxDispatchEntry {
    uint32_t key;
    uint32_t reserved;
    PsxGuestFn function;
};
constexpr int kPsxBiosRegistryCapacity = 8;

// The boot shell's layout in the built-in image: its RAM window starts at the image's shell entry.
constexpr uint32_t kPsxBuiltinShellSpan = 0x13D44;
constexpr uint32_t kPsxBuiltinShellRomOffset = 0xA500;

extern const PsxBiosBackend* psx_bios_active;
extern PsxBiosImage psx_bios_image;
extern const PsxBiosKernelBody* psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;
extern const PsxBiosPatchRange* psx_bios_kernel_patch_ranges;
extern uint32_t psx_bios_kernel_patch_range_count;
extern uint32_t g_psx_dispatch_depth;
extern uint32_t g_psx_call_bail;
extern uint64_t g_psx_bail_first;
extern uint64_t g_psx_bail_resolved;
extern uint64_t g_psx_bail_flattened;
extern int (*g_psx_bios_hle_hook)(CPUState* ctx, uint32_t physical_target);

int psx_bios_register(const PsxBiosBackend* backend);
uint32_t psx_bios_registry_seeded_count(void);
const PsxBiosBackend* psx_bios_registry_get(uint32_t index);
const PsxBiosBackend* psx_bios_find(const char* id);
const PsxBiosBackend* psx_bios_bundled(void);
int psx_bios_has_selectable(void);
int psx_bios_activate(const PsxBiosBackend* backend);
void psx_dispatch(CPUState* ctx, uint32_t target);
void psx_dispatch_call(CPUState* ctx, uint32_t target, uint32_t return_pc);
// The dispatch loop over one backend's sorted table; a backend's dispatch entries call it with their table.
void psx_dispatch_table_run(const PsxDispatchEntry* table, uint32_t count, CPUState* ctx, uint32_t target,
                            uint32_t return_pc);
void psx_bios_module_set_progress(void (*fn)(void* user, float fraction, const char* text), void* user);
const char* psx_bios_module_last_message(void);
int psx_bios_module_supported(const char* exe_dir);
// Test hook: empty the registry and deactivate, as before the first seeding.
void psx_bios_registry_reset_for_test(void);
void interp_init(void);
void interp_break_clear_all(void);
void interp_trace_enable(int on);
int interp_step(CPUState* ctx);
int interp_run(CPUState* ctx, uint32_t max_steps);
int interp_hit_breakpoint(void);
int interp_break_remove(uint32_t address);
int interp_trace_count(void);
int interp_trace_get(int index, void* out);
int interp_break_add(uint32_t address);

// ---- game_lookup.cpp: game native-code lookup -----------------------------------------------------------
struct PsxGameDispatchRecord {
    uint32_t address;      // full guest address (KSEG0 form)
    uint32_t resume;       // 0 for an entry; the address for a resume point
    uint32_t first_range;  // index into the code ranges
    uint32_t range_count;
    PsxGuestFn function;
};
struct PsxGameCodeRange {
    uint32_t start;   // full guest address
    uint32_t length;  // bytes
};
// The tables of the generated game units: records sorted by address, one index slot per text word from
// index_base (physical) on, and the code ranges; text_lo..text_hi (physical, exclusive) is the text window.
struct PsxGameTables {
    const PsxGameDispatchRecord* records;
    uint32_t record_count;
    const uint16_t* index;
    uint32_t index_count;
    uint32_t index_base;
    const PsxGameCodeRange* ranges;
    uint32_t range_count;
    uint32_t text_lo;
    uint32_t text_hi;
};
// Installs the game tables (the generated game unit's constructor; tests). Null restores the empty tables.
void psx_game_tables_install(const PsxGameTables* tables);
int psx_game_address_in_text(uint32_t address);
int psx_game_is_function_entry(uint32_t address);
int psx_game_text_native_ok(uint32_t address);
int psx_game_text_native_ok_full(uint32_t address);
int psx_dispatch_game_compiled(CPUState* ctx, uint32_t address);
void psx_cps_mark_game_ctor(void);
void psx_cps_mark_bios_ctor(void);

// ---- scheduler.cpp: scheduler and guest threads ------------------------------------------------------------
struct SchedEscape {
    uint32_t code;
    uint32_t target_tcb;
    uint32_t resume_pc;
};
struct SchedRingRecord {
    uint32_t words[9];
};
struct PlatformFiber;
// One guest thread of the fiber method: its TCB, the host fiber that runs it and where control returns.
struct PsxHostThread {
    uint32_t tcb;
    PlatformFiber* fiber;
    PlatformFiber* return_fiber;
    uint32_t from_tcb;
    CPUState* ctx;
    uint32_t in_use;
    uint32_t owns_fiber;
    uint32_t restart;
};
extern SchedEscape g_sched_escape;
extern uint8_t g_sched_top_level_resume;
extern uint8_t g_in_scheduler_run;
extern uint32_t g_sched_return_tcb;
extern uint8_t g_return_to_lobby_req;
extern uint32_t g_pc0_reason;
extern uint64_t g_sched_escape_seq;

void psx_scheduler_run(CPUState* ctx);
void psx_hle_scheduler_set_default(int flag);
int psx_hle_scheduler_enabled(void);
uint32_t psx_sched_current_tcb(CPUState* ctx);
void psx_sched_set_current_tcb(CPUState* ctx, uint32_t tcb);
int psx_sched_tcb_valid(CPUState* ctx, uint32_t tcb);
void psx_save_context_to_tcb(CPUState* ctx, uint32_t tcb, uint32_t resume_pc);
void psx_sched_save_context(CPUState* ctx, uint32_t tcb, uint32_t resume_pc);
uint32_t psx_restore_context_from_tcb(CPUState* ctx, uint32_t tcb);
uint32_t psx_tcb_state(CPUState* ctx, uint32_t tcb);
bool psx_is_dispatchable(uint32_t pc);
[[noreturn]] void psx_scheduler_resume_at(uint32_t pc);
bool psx_scheduler_top_level_resume_active(void);
void psx_scheduler_top_level_resume_clear(void);
void psx_request_return_to_lobby(void);
bool psx_return_to_lobby_requested(void);
void psx_clear_return_to_lobby(void);
// ChangeThread (system call 3): 0 handled in place, 1 control transferred; may escape.
int psx_sched_change_thread(CPUState* ctx, uint32_t target_tcb);
// Escape to the scheduler's point with the code already stored in g_sched_escape.
[[noreturn]] void psx_scheduler_escape(void);
const SchedRingRecord* psx_sched_escape_ring_get(uint64_t seq);
PsxHostThread* psx_find_host_thread(uint32_t tcb);
PsxHostThread* psx_alloc_host_thread(void);
void psx_thread_fiber_entry(PsxHostThread* record);
PlatformFiber* psx_fiber_convert_thread(void);
PlatformFiber* psx_fiber_current(void);
PlatformFiber* psx_fiber_create(uint32_t stack_bytes, void (*entry)(void*), void* arg);
void psx_fiber_switch(PlatformFiber* fiber);
void psx_fiber_destroy(PlatformFiber* fiber);
uint64_t psx_host_mono_ms(void);
void psx_host_sleep_micros(uint32_t micros);
void psx_host_sleep_ms(uint32_t ms);
// Test hook: forget the cached PSX_HLE_SCHEDULER and PSX_FIBER_STACK_KB decisions and the host threads.
void psx_scheduler_reset_for_test(void);
uint32_t psx_sched_fiber_stack_bytes_for_test(void);

// ---- traps.cpp: CPU traps -----------------------------------------------------------------------------------
extern uint64_t g_sentinel_reach_traps;
[[noreturn]] void trap_crash(const char* text);
uint32_t traps_parity_rw(CPUState* ctx, uint32_t address);
void psx_bail_record(uint32_t site, uint32_t value, uint32_t key, uint32_t extra);
void psx_bail_ledger_top(uint32_t* site, uint32_t* key, uint32_t* value, uint32_t* extra, uint64_t* count,
                         uint32_t* unique);
void psx_ra_tripwire(CPUState* ctx, uint32_t kind, uint32_t value, uint32_t extra);
// Test hook: forget the cached PSX_FAIL_FAST_UNKNOWN_DISPATCH value.
void traps_reload_env_switches(void);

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
    uint8_t kind;          // 0 passed to the recompiled BIOS, 1 handled here, 2 boot skip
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

// ---- code_integrity.cpp: code-integrity tracking --------------------------------------------------------------
struct KernelBlessStats {
    uint64_t body_count, blessed, mismatched, native_hits, verifies, invalidations, patch_range_count, patch_skips;
};
struct TextExactMismatch {
    uint32_t range_start, range_length, address, live_byte, image_byte;
};
typedef PsxGameCodeRange PsxCodeRange;
constexpr uint32_t kCodePageWords = 64;  // 2,048 pages of 4 KiB cover 8 MiB
extern uint32_t g_dirty_ram_code_gen;
extern uint32_t g_overlay_region_floor;
extern uint32_t g_text_image_lo;
extern uint64_t g_text_native_blocked;
extern uint32_t g_text_diverged_pages;
extern uint64_t g_text_exact_mismatches;

int dirty_ram_is_dirty(uint32_t address);
int dirty_ram_text_native_ok(uint32_t physical);
int dirty_ram_text_native_ok_ranges_from(const PsxCodeRange* ranges, uint32_t count);
int dirty_ram_text_native_ok_ranges(const PsxCodeRange* ranges, uint32_t count);
int psx_kernel_bless_dispatchable(uint32_t physical);
int psx_kernel_patch_range_ends_at(uint32_t physical);
int psx_kernel_patch_cmp(const PsxBiosPatchRange* ranges, uint32_t count, const uint8_t* ram, const uint8_t* rom,
                         uint32_t window_lo, uint32_t rom_offset, uint32_t start, uint32_t end, uint64_t* skips);
int psx_kernel_patch_ends_at(const PsxBiosPatchRange* ranges, uint32_t count, uint32_t address);
uint32_t overlay_watch_pagegen_sum(uint32_t address, uint32_t length);
bool dirty_ram_text_image_registered(void);
void dirty_ram_mark_kernel_write(uint32_t physical);
void text_guard_note_write(uint32_t physical, uint32_t value, uint32_t length);
void overlay_watch_note_write(uint32_t physical, uint32_t length);
void dirty_ram_mark_executable_range(uint32_t address, uint32_t length);
void psx_kernel_bless_note_range(uint32_t address, uint32_t length);
void dirty_ram_register_text_image(uint32_t physical, uint8_t* image, uint32_t size);
void dirty_ram_text_bless(uint32_t address, const uint8_t* bytes, uint32_t length);
void dirty_ram_clear_image_baseline(void);
void overlay_watch_set_range(uint32_t address, uint32_t length);
void overlay_watch_clear_range(uint32_t address, uint32_t length);
void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t n);
void overlay_watch_invalidate_after_ram_restore(void);
void dirty_ram_text_guard_resync_after_restore(void);
void psx_kernel_bless_resync_after_restore(void);
void psx_kernel_bless_reset_for_boot(void);
void dirty_ram_reset_for_boot(void);
void psx_kernel_bless_stats(KernelBlessStats* out);
void dirty_ram_text_exact_mismatch_stats(uint64_t* count, TextExactMismatch* last);
uint64_t dirty_ram_text_native_blocked(void);
uint32_t dirty_ram_text_diverged_pages(void);
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t i);
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t i);
uint32_t dirty_ram_get_bitmap_word(uint32_t i);
uint32_t dirty_ram_get_bitmap(void);
uint32_t dirty_ram_get_bitmap_word_count(void);
// Test hook: forget the cached PSX_FORCE_INTERP, PSX_SHELLWIN_INTERP, PSX_KERNEL_BLESS and
// PSX_KERNEL_PATCH_RANGES values.
void code_integrity_reload_env_switches(void);

// ---- dirty_ram.cpp: the interpreter's entry as the dispatch loop and the interrupt check see it ----------
extern int g_dirty_interp_active;
extern int g_exec_phase;
extern uint32_t g_dirty_safe_resume_pc;
extern uint32_t g_dirty_resume_site;
extern uint32_t g_insn_log_frozen;
int dirty_ram_dispatch(CPUState* ctx, uint32_t target, uint32_t stop_pc);
int dirty_ram_interp_is_active(void);
int psx_exec_phase(void);
// Test hook: the interpreter stand-in the dispatch loop offers targets to (null = decline everything).
void dirty_ram_install_test_dispatch(int (*fn)(CPUState* ctx, uint32_t target, uint32_t stop_pc));

// ---- fntrace.cpp: function-entry trace, game-started marker and segment-miss log ----------------------------
struct DispatchRingEntry {
    uint64_t cycle;
    uint32_t target, ra, sp;
};
struct SpDomainEntry {
    uint64_t seq, cycle;
    uint32_t prev_sp, new_sp, target, ra, tcb, frame;
};
struct FnTraceEntry {
    uint32_t frame, target, ra, a0, a1, a2, a3, s3, sp;
};
struct SegmentMissRecord {
    uint64_t seq;
    uint32_t target, home, ra, sp, frame, kind;
};
constexpr uint32_t kFnTraceRingSize = 1u << 22;
extern FnTraceEntry g_fntrace_ring[kFnTraceRingSize];
extern uint64_t g_fntrace_seq;
extern uint64_t g_spdom_seq;

void fntrace_record(CPUState* ctx, uint32_t target);
void fntrace_set_game_range(uint32_t entry);
int fntrace_is_game_started(void);
int fntrace_restore_game_started(int flag);
void fntrace_maybe_mark_game_started(CPUState* ctx, uint32_t target);
void fntrace_mark_game_started(CPUState* ctx);
void fntrace_arm(uint32_t address);
void fntrace_arm_clear(void);
uint32_t fntrace_arm_count(void);
uint32_t fntrace_arm_get(uint32_t i);
void fntrace_arm_from_env(const char* name);
void fntrace_clear(void);
const DispatchRingEntry* fntrace_dispatch_ring_get(uint64_t seq);
uint64_t fntrace_dispatch_ring_seq(void);
uint64_t parity_host_frame(void);
uint64_t parity_host_cycle(void);
uint32_t parity_rw_cb(CPUState* ctx, uint32_t address);
uint32_t psx_segment_miss_note(uint32_t target, int (*is_entry)(uint32_t), uint32_t ra, uint32_t sp, uint32_t frame);
void psx_segment_miss_record_kind(uint32_t target, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame,
                                  uint32_t kind);
void psx_segment_miss_record(uint32_t target, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame);
uint32_t psx_segment_miss_home(uint32_t address, int (*is_entry)(uint32_t));
uint64_t psx_segment_miss_total(void);
uint32_t psx_segment_miss_unique(void);
SegmentMissRecord* psx_segment_miss_get(SegmentMissRecord* out, uint32_t index);
const char* psx_segment_miss_kind_name(uint32_t kind);
uint32_t psx_segment_miss_summary(uint32_t* targets, uint32_t* homes, uint64_t* counts, uint32_t* kinds, uint32_t n);
void psx_segment_miss_reset(void);
// Test hook: forget the game entry, the started flag and the cached PSX_FNTRACE_ALL value.
void fntrace_reset_for_test(void);

// ---- trace_rings.cpp: parity trace, device trace, store-watch ring, guest TTY ---------------------------------
struct ParityTraceRecord {
    uint64_t seq;
    uint32_t frame, kind;
    uint64_t cycle;
    uint32_t tcb, pc, ra, sp, watched_epc, watched_state, arg;
    uint32_t watch_value[6], watch_pc[6];
    uint64_t watch_cycle[6];
    uint32_t watch_frame[6], watch_tcb[6];
};
struct DeviceTraceRecord {
    uint64_t seq, cycle;
    uint32_t frame, source, detail;
};
struct StoreWatchEntry {
    uint64_t seq;
    uint32_t new_value, old_value, store_pc;
    int32_t dma_depth, dma_channel;
    uint32_t dma_madr, dma_bcr, frame;
};
constexpr uint32_t kParityRingSize = 131072;
constexpr uint32_t kDeviceRingSize = 1u << 20;
constexpr uint32_t kGuestTtyRingSize = 65536;
extern uint64_t g_d44_seq;
extern StoreWatchEntry g_d44_ring[32];

void parity_trace_config(uint32_t tcb, uint32_t trigger, uint32_t epc_off, uint32_t state_off,
                         const uint32_t* watch, int count);
void parity_trace_arm(int flag);
void parity_trace_reset(void);
int parity_trace_is_armed(void);
int parity_trace_is_frozen(void);
uint64_t parity_trace_total(void);
const char* parity_kind_str(uint32_t kind);
void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t arg,
                         uint32_t (*read)(CPUState* ctx, uint32_t address), CPUState* ctx);
void parity_trace_note_write(uint32_t physical, uint32_t length, uint32_t store_pc);
void parity_trace_note_read(uint32_t address, uint32_t width, uint32_t value);
uint32_t parity_trace_get(ParityTraceRecord* out, uint32_t n);
uint32_t parity_trace_reads_get(ParityTraceRecord* out, uint32_t n);
uint64_t parity_trace_reads_total(void);
void device_trace_arm(int flag);
void device_trace_reset(void);
int device_trace_is_armed(void);
uint64_t device_trace_total(void);
const char* device_source_str(uint32_t bit);
void device_trace_note(uint32_t source, uint32_t detail);
uint32_t device_trace_get(DeviceTraceRecord* out, uint32_t n);
void d44_note(uint32_t old_word, uint32_t new_value);
void psx_guest_tty_putchar(int c);
uint32_t psx_guest_tty_snapshot(char* buffer, uint32_t length, uint64_t* total);
void psx_guest_tty_reset(void);
// The start-up switches PSX_PARITY_TRACE, PSX_PARITY_TCB, PSX_PARITY_TRIGGER, PSX_PARITY_WATCH, PSX_DEVTRACE.
void trace_rings_apply_startup_switches(void);

// ---- event_ring.cpp: the always-on interrupt and device-scheduling event ring -----------------------------
enum EventRingKind : uint16_t {
    EVR_IRQ_DELIVER = 1, EVR_IRQ_GATE = 2, EVR_ISTAT_RAISE = 3, EVR_ISTAT_CHANGE = 4, EVR_DMA_KICK = 5,
    EVR_DMA_DONE = 6, EVR_MODE = 7, EVR_DMA_SCHED = 8, EVR_ENQ = 9, EVR_DEQ = 10,
};
struct EventRingEntry {
    uint64_t seq;
    uint64_t cycle;
    uint32_t pc, func, ovl, istat, imask, aux;
    uint16_t kind;
    uint8_t mode;
    uint8_t detail;
};
constexpr uint32_t kEventRingSize = 65536;
void event_ring_record_aux(uint16_t kind, uint8_t detail, uint32_t aux);
void event_ring_record(uint16_t kind, uint8_t detail);
void event_ring_clear(void);
int event_ring_dump_file(const char* path);
int event_ring_dump_json(char* buffer, int size, int n);
uint64_t event_ring_total(void);
const EventRingEntry* event_ring_get(uint64_t seq);

// ---- icache.cpp, idle_skip.cpp, speed_factor.cpp: hooks the dispatch loop and the check call ---------------
int psx_idle_skip_is_enabled(void);
void psx_idle_note_check(CPUState* ctx, uint32_t pc);
int psx_vsync_query_hle_try(CPUState* ctx, uint32_t target);
void psx_guest_cycle_scale_vblank(void);

}  // extern "C"
