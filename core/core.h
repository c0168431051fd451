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
// Both arenas empty and no render-pass undo logged, as in a fresh process (the arenas never free otherwise).
void mod_arenas_reset_for_test(void);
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
// BIOS code: the ROM, and the kernel code in RAM of the active backend's image. Its faults (misaligned
// access, signed overflow, BREAK) halt the process, named by routine, address and the last kernel call.
bool psx_bios_code_address(uint32_t pc);
// The last kernel call the dispatch loop took through a call vector (0xA0, 0xB0, 0xC0) and its number.
void psx_bios_last_kernel_call(uint32_t* vector, uint32_t* number);
// The entry (table key) of the built-in backend's routine whose code holds pc: the nearest entry or resume
// entry at or below it; 0 for another backend. Names the routine of a fault met by the interpreter.
uint32_t psx_bios_routine_at(uint32_t pc);
// The dispatch loop over one backend's sorted table; a backend's dispatch entries call it with their table.
void psx_dispatch_table_run(const PsxDispatchEntry* table, uint32_t count, CPUState* ctx, uint32_t target,
                            uint32_t return_pc);
void psx_bios_module_set_progress(void (*fn)(void* user, float fraction, const char* text), void* user);
const char* psx_bios_module_last_message(void);
int psx_bios_module_supported(const char* exe_dir);
// Test hook: empty the registry and deactivate, as before the first seeding.
void psx_bios_registry_reset_for_test(void);
// Leaves the registry with no backend at all, not even the built-in one.
void psx_bios_registry_empty_for_test(void);
// The built-in backend: our own boot ROM (bios/zidizedo.bin) and its generated routines, and its merged
// dispatch table (kernel, ROM and boot-shell rows, sorted by key).
extern PsxBiosBackend ZidiZEDO_psx_bios_backend;
extern PsxBiosImage ZidiZEDO_psx_bios_image;
const PsxDispatchEntry* ZidiZEDO_psx_dispatch_rows(uint32_t* count);
void ZidiZEDO_psx_dispatch(CPUState* ctx, uint32_t target);
void ZidiZEDO_psx_dispatch_call(CPUState* ctx, uint32_t target, uint32_t return_pc);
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
// The first bail recorded (zeros before any) and the latched return-address tripwire, for the freeze reports.
void psx_bail_first_get(uint32_t* site, uint32_t* key, uint32_t* frame, uint32_t* in_exception);
void psx_ra_tripwire_get(uint32_t* latched, uint32_t* kind, uint32_t* value, uint32_t* extra, uint32_t* frame,
                         uint32_t* in_exception, uint32_t* sp);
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

// ---- dirty_ram.cpp: dirty-RAM dispatch ----------------------------------------------------------------------
// One entry of the dirty-block table: every dirty block entry address the dispatch met.
struct DirtyBlockEntry {
    uint32_t address;         // physical entry address; 0 = free
    uint64_t dispatches;      // dispatches that reached this entry
    uint64_t instructions;    // instructions interpreted in runs that started here
    uint64_t fresh_entries;   // dispatches that were not the continuation of the previous run
    uint32_t region_crc;
    uint8_t region_flag;
    uint32_t return_address;  // guest ra at the last fresh entry
};
constexpr uint32_t kDirtyBlockTableSize = 0x40000;
extern DirtyBlockEntry g_dirty_ram_pc_table[kDirtyBlockTableSize];

extern int g_dirty_interp_active;
extern int g_exec_phase;
extern uint32_t g_dirty_safe_resume_pc;
extern uint32_t g_dirty_resume_site;  // pump site of the check in progress (0 none)
extern uint32_t g_insn_log_frozen;
extern uint64_t g_dirty_ram_blocks_run;
extern uint64_t g_dirty_ram_insns_run;
extern uint64_t g_dirty_window_dispatches;
extern uint64_t g_dirty_ram_aborts;
extern uint64_t g_dirty_ram_guard_yields;
extern uint64_t g_dirty_ram_native_handoffs;
extern uint64_t g_dirty_pump_count;
extern uint64_t g_dirty_pump_max_gap_insns;
extern uint64_t g_async_rfe_fire_count;
extern uint64_t g_sentinel_reach_dirty;
extern uint64_t g_dirty_ram_unsupported_midblock;
extern uint64_t g_pczero_count;
extern uint32_t g_dirty_interp_chain_target;
extern uint32_t g_dirty_ram_last_unsupported_entry;
extern uint32_t g_dirty_ram_last_unsupported_entry_ra;
extern uint32_t g_dirty_ram_last_unsupported_entry_sp;
extern uint32_t g_dirty_ram_last_unsupported_insns;
extern uint32_t g_dirty_ram_last_unsupported_pc;
extern uint32_t g_dirty_ram_last_unsupported_insn;
extern const char* g_dirty_ram_last_unsupported_reason;
extern uint32_t g_pczero_latched;
extern uint32_t g_pczero_addr;
extern uint32_t g_pczero_ra;
extern uint32_t g_pczero_in_exc;
extern uint32_t g_pczero_dirty_safe;

// Runs code without usable native code from `target` until control leaves dirty code; the next guest address
// is then in pc (0 = the current guest call ended). 0 when nothing at the target can run.
int dirty_ram_dispatch(CPUState* ctx, uint32_t target, uint32_t stop_pc);
int dirty_ram_pump_boundary(CPUState* ctx, uint32_t address, uint32_t site);
int dirty_ram_interp_is_active(void);
int psx_exec_phase(void);
int dirty_ram_re954_json(char* buffer, int size);
void dirty_ram_log_marker(int a, int b, int c);
const DirtyBlockEntry* dirty_ram_block_entry_find(uint32_t physical);
int dirty_ram_recursion_limit(void);
// Test hook: the stand-in the dispatch loop offers targets to instead of the interpreter (null = the
// interpreter).
void dirty_ram_install_test_dispatch(int (*fn)(CPUState* ctx, uint32_t target, uint32_t stop_pc));
// Test hook: lets the dispatch loop hand straight-line code to its quick runs (1, the default) or makes it step
// every instruction on its own (0); both must leave the guest and everything that follows it alike.
void dirty_ram_set_quick_runs(int on);
// Steps the quick runs carried out (a branch with its delay slot is one step, as the loop counts them).
extern uint64_t g_dirty_ram_quick_insns;
// Test hook: forget the cached PSX_RECURSION_LIMIT and PSX_DIRTY_ENTRY_POLL values and the tripped guard.
void dirty_ram_reload_env_switches(void);

// ---- interpreter.cpp: the MIPS interpreter --------------------------------------------------------------------
// The interpreter's one pending load (kernel and BIOS loads keep their load delay).
struct LoadDelaySlotState {
    uint32_t reg;
    uint32_t value;
    uint32_t age;    // 0 while the instruction right after the load runs, then 1
    uint32_t armed;
};
int dirty_ram_word_looks_decodable(uint32_t word);
void dirty_ram_ld_delay_save(LoadDelaySlotState* out);
void dirty_ram_ld_delay_restore(const LoadDelaySlotState* in);
void dirty_ram_ld_delay_discard(void);
void dirty_ram_ld_delay_flush(uint32_t* registers);

// Interpreter entry for tools and lockstep checks (the generator's tests use it as the reference).
//
// psx_interp_step runs the instruction at ctx->pc, a branch or jump together with its delay slot, and leaves
// the next guest address in ctx->pc. Everything native code does is done the same way: cycle charging through
// the runtime header's helpers, loads and stores through the context's bus callbacks, SYSCALL and BREAK
// through the traps, address errors raised as guest exceptions. Calls follow the call bridge (a callee with
// valid native code runs natively) unless psx_interp_run is driving. A load in kernel or BIOS code (first
// 64 KiB of RAM, the ROM) keeps its one-instruction load delay across steps; psx_interp_run commits it when
// it returns.
//
// psx_interp_run steps from ctx->pc until ctx->pc reaches stop_pc (compared by physical address), becomes 0,
// an unsupported instruction is met or max_steps steps ran; every JAL/JALR inside is a plain jump, so a whole
// call tree is interpreted. *steps_out (optional) receives the number of steps.
enum PsxInterpResult : int {
    PSX_INTERP_OK = 0,           // step done / stop_pc reached
    PSX_INTERP_UNSUPPORTED = 1,  // see psx_interp_unsupported
    PSX_INTERP_STEP_LIMIT = 2,
    PSX_INTERP_PC_ZERO = 3,
};
int psx_interp_step(CPUState* ctx);
int psx_interp_run(CPUState* ctx, uint32_t stop_pc, uint64_t max_steps, uint64_t* steps_out);
// The reason text of the last unsupported instruction (null when the last step had none), its pc and word.
const char* psx_interp_unsupported(uint32_t* pc, uint32_t* insn);

// ---- interp_calls.cpp: call bridging between interpreted and native code -----------------------------------
// One traced JALR call (the trace window is armed only by the debug interface).
struct CallRetRecord {
    uint64_t cycle;
    uint32_t frame, site_pc, target, sp, ra, s0, s3;
    uint32_t reason, end_pc, end_ra, end_sp, end_s0, end_s3, end_v0, call_bail, rfe_pending, escape_reason,
        in_exception;
    uint32_t static_hits, blocks_run, exception_entries, current_func;
};
extern int g_mixed_depth;
extern uint32_t g_nl_exit_code;
extern uint32_t g_callret_lo;
extern uint32_t g_callret_hi;
extern uint64_t g_callret_seq;
extern CallRetRecord g_callret_ring[64];
int interp_enter_compiled(CPUState* ctx, uint32_t target);
int psx_call_contract(CPUState* ctx, uint32_t link, uint32_t sp_at_call);
int dirty_ram_finish_call_return(CPUState* ctx, uint32_t link, uint32_t* next);
int dispatch_nonlocal_call(CPUState* ctx, uint32_t target, uint32_t link, uint32_t* next);
int is_local_dirty_target(uint32_t target);
int callret_armed(void);
uint32_t callret_begin(CPUState* ctx, uint32_t site_pc, uint32_t target);
void callret_end(uint32_t slot, CPUState* ctx, uint32_t reason);
// Test hook: forget the cached PSX_MIXED_OWNER and PSX_MIXED_STACK_KB values.
void interp_calls_reload_env_switches(void);

// ---- precise_slice.cpp: precise slicing -------------------------------------------------------------------------
extern uint64_t g_slice_fired;
extern uint64_t g_slice_irq_taken;
extern uint32_t g_slice_entry_deliverable;
extern uint32_t g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn;
extern uint32_t g_slice_last_committed, g_slice_last_istat, g_slice_last_imask, g_slice_last_sr;
extern uint32_t g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_dispatchable;
extern uint32_t g_slice_exit_dirty, g_slice_exit_in_text, g_slice_exit_want;
const char* psx_precise_slice_init_from_env(void);
// Test hook: forget the cached PSX_PRECISE_ALWAYS and PSX_PRECISE_MARGIN values.
void psx_precise_slice_reload_env_switches(void);

// ---- interp_widescreen.cpp: widescreen patch sites inside interpreted code -------------------------------------
// Backward tracers over a window of code words (index of the examined instruction, lowest index to look at).
int psx_ws_bd_constant(const uint32_t* words, int index, int low, uint32_t reg, int depth, int32_t* out);
int psx_ws_bd_camera(const uint32_t* words, int index, int low, uint32_t reg, int depth);
// The backdrop kind (0 none, 1, 2) and value of the instruction at pc.
int ws_backdrop_site_at(uint32_t pc, int* value);

// ---- guest_span.cpp: guest spans and the crossing probe ---------------------------------------------------------
struct SpanRunFailure {
    uint32_t reason;  // 1 pc 0, 2 left the span, 3 call bail, 4 budget, 5 not runnable, 6 bad arguments, 7 wrong return
    uint32_t pc, span_start, span_end, return_address, reached_pc;
    uint64_t instructions;
};
int dirty_ram_run_span(CPUState* ctx, uint32_t start, uint32_t end, uint64_t budget);
void dirty_ram_span_get(uint32_t* lo, uint32_t* hi);
void dirty_ram_span_set(uint32_t lo, uint32_t hi);
void dirty_ram_span_last_failure(SpanRunFailure* out);
int dirty_ram_xprobe_call_note(CPUState* ctx, uint32_t target, uint32_t return_address, uint8_t kind);
int g_xprobe_watch(uint32_t address);
void dirty_ram_xprobe_watch_set(const char* list);
int dirty_ram_xprobe_watch_get(int index, uint32_t* out);
int dirty_ram_xprobe_watch_count(void);
void dirty_ram_xprobe_arm(int frame_trip, int stack_kb_trip, int warmup_frame);
int dirty_ram_xprobe_json(char* buffer, int size);

// ---- lockstep.cpp: the lockstep verifier ---------------------------------------------------------------------------
struct LockstepAccess {
    uint8_t is_write;
    uint8_t width;
    uint32_t address;
    uint32_t value;
};
int ls_shadow_record_begin(void);
int ls_shadow_record_end(int* count, int* saw_exception);
int ls_shadow_replay_begin(void);
int ls_shadow_replay_end(int* consumed, int* kind, int* pc, int* address, int* expected, int* actual);
void ls_shadow_abort(void);
void ls_suppress_begin(void);
void ls_suppress_end(void);
// The pc a replaying interpreter reports with a mismatch.
void ls_set_current_pc(uint32_t pc);
uint32_t ls_trace_count(void);
const LockstepAccess* ls_trace_get(uint32_t index);
void ls_set_window(uint32_t lo, uint32_t hi);
void ls_set_record_only(int flag);
void ls_func_set_window(uint32_t lo, uint32_t hi);
void ls_func_set_record_only(int flag);
void ls_clear_divergences(void);
void ls_func_enter(uint32_t address, int flag);
void ls_func_exit(uint32_t address, CPUState* ctx, int flag);
void ls_at_leader(uint32_t address, CPUState* ctx);
int lsf_record_begin(const CPUState* ctx);
void lsf_replay_and_compare(CPUState* ctx, uint32_t frame, uint32_t entry);
int ls_get_diverge_json(char* buffer, int size);
int ls_get_func_json(char* buffer, int size);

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
// A test's view of the I/O bus: `write` sees every I/O register write (after the register took it), and
// `read`, when it answers true, stands in for a device on the second expansion port (0x1F802000-0x1F803FFF),
// where the bus otherwise floats high. Null removes the tap; a normal run has none.
struct PsxBusTestTap {
    void* user;
    int (*read)(void* user, uint32_t address, int width, uint32_t* value);
    void (*write)(void* user, uint32_t address, uint32_t value, int width);
};
void psx_bus_set_test_tap(const PsxBusTestTap* tap);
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

// ---- icache.cpp: instruction-cache model ---------------------------------------------------------------------
int psx_icache_enabled(void);
void psx_icache_fetch_fn(CPUState* ctx, uint32_t pc);
int psx_icache_shadow_record_begin(void);
int psx_icache_shadow_replay_begin(void);
void psx_icache_shadow_replay_end(void);
void psx_icache_shadow_abort(void);
// Test hook: forget the cached PSX_ICACHE value and the shadow state (the next reset latches again).
void psx_icache_reload_env_switches(void);

// ---- idle_skip.cpp: idle skip and the vsync-query shortcut -----------------------------------------------------
extern int g_idle_skip_enabled;
extern int g_idle_note_suppress;
extern uint64_t g_idle_skip_count;
extern uint64_t g_idle_skip_cycles;
extern uint32_t g_idle_skip_last_pc;
extern uint32_t g_idle_skip_last_quantum;
int psx_idle_skip_is_enabled(void);
// The host shell's start-up decision (PSX_IDLE_SKIP or the game configuration's idle_skip).
void psx_idle_skip_set_enabled(int on);
void psx_idle_note_check(CPUState* ctx, uint32_t pc);
uint32_t psx_idle_cycles_to_next_observable_event(void);
void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter, uint32_t gpustat_ptr, uint32_t timer1_ptr,
                                   uint32_t timer1_cache);
int psx_vsync_query_hle_try(CPUState* ctx, uint32_t target);
int psx_vsync_query_hle_enter(CPUState* ctx, uint32_t target);
void psx_vsync_query_hle_set_enabled(int on);
void psx_vsync_query_hle_set_horizon_enabled(int on);
void psx_vsync_query_hle_set_extra_horizon_enabled(int on);
void psx_vsync_query_hle_set_horizon_any(int on);
void psx_vsync_query_hle_add_event_horizon_site(uint32_t ra);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t ra);
int psx_vsync_query_hle_stats_json(char* buffer, int size);
void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles);

// ---- speed_factor.cpp: guest CPU speed factor and its gates -------------------------------------------------------
struct GuestCycleScaleSnapshot {
    uint32_t fraction;
    uint32_t gate_open;
    uint32_t ram_open;
};
void psx_guest_cycle_scale_set(uint32_t n);
void psx_guest_cycle_scale_set_gated(int gated);
void psx_guest_cycle_scale_gate_open(int open);
void psx_mod_set_guest_cycle_scale_gate(int open);
void psx_guest_cycle_scale_set_ram_reader(uint32_t (*reader)(uint32_t address, uint32_t size));
int psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t size, uint32_t mask, uint32_t value);
void psx_guest_cycle_scale_ram_gate_clear(void);
void psx_guest_cycle_scale_vblank(void);
uint32_t psx_guest_cycle_scale(void);
uint32_t psx_mod_guest_cycle_scale(void);
uint32_t psx_guest_cycle_scale_config(void);
void psx_guest_cycle_scale_snapshot(GuestCycleScaleSnapshot* out);
void psx_guest_cycle_scale_restore(const GuestCycleScaleSnapshot* in);
// Test hook: factor 1, no gates, no conditions.
void psx_guest_cycle_scale_reset_for_test(void);

// ---- cycle_freeze.cpp: cycle freeze, uncharged windows, cycle replay, guest cycle profile --------------------------
struct CycleClockSnapshot {
    uint64_t cycle_count;
    uint64_t next_service_cycle;
    uint64_t fast_limit;
    uint32_t batch;
    uint32_t batch_limit;
    uint32_t* local_acc;
    uint32_t local_acc_value;
    uint32_t in_service;
    int32_t native_nesting;
    uint32_t gcs_fraction;
    uint32_t gcs_gate_open;
    uint32_t gcs_ram_open;
};
struct GuestCycleProfileSample {
    uint64_t cycle;
    uint32_t frame, block, function, ra, native, dispatch, weight;
    uint8_t phase;
    uint8_t flags;
};
int psx_cycle_freeze_begin(CycleClockSnapshot* s, uint64_t limit, void (*overrun)(uint64_t));
void psx_cycle_freeze_end(CycleClockSnapshot* s);
int psx_cycle_uncharged_begin(CycleClockSnapshot* s, uint64_t budget);
uint64_t psx_cycle_uncharged_counted(void);
int psx_cycle_uncharged_end(CycleClockSnapshot* s);
int psx_cycle_replay_begin(uint64_t start);
uint64_t psx_cycle_replay_end(void);
uint32_t guest_cycle_profile_install(void);
uint32_t guest_cycle_profile_period(void);
uint64_t guest_cycle_profile_total(void);
uint32_t guest_cycle_profile_capacity(void);
int guest_cycle_profile_get(uint64_t sequence, GuestCycleProfileSample* out);
uint64_t guest_cycle_profile_oldest(void);
int guest_cycle_profile_write_csv(const char* path, uint64_t first_frame, uint64_t last_frame, uint64_t* count,
                                  uint64_t* weight_sum);
void starvation_ring_record(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
void starvation_watchdog_heartbeat(void);
void starvation_watchdog_check(void);
void starvation_ring_dump(void);
void starvation_ring_reset(void);
void starvation_ring_pc_sample(void);
uint64_t starvation_ring_total(void);
int starvation_ring_get(uint32_t index, void* out);

}  // extern "C"
