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

// ---- interrupts.cpp: interrupt lines and scheduled events ------------------------------------------------
enum IrqLine : uint32_t {
    IRQ_VBLANK = 0, IRQ_GPU = 1, IRQ_CDROM = 2, IRQ_DMA = 3, IRQ_TIMER0 = 4, IRQ_TIMER1 = 5,
    IRQ_TIMER2 = 6, IRQ_SIO0 = 7, IRQ_SIO1 = 8, IRQ_SPU = 9, IRQ_PIO = 10,
};
void psx_irq_raise(uint32_t line, uint32_t detail);
void psx_irq_register_cause(uint32_t* cause);
void psx_irq_refresh_cause_ip2(void);
int psx_get_in_exception(void);
uint32_t interrupts_cycles_to_vblank(void);
void interrupts_advance_cycles(uint32_t n);
void interrupts_service_scheduled_events(void);
uint32_t psx_spu_sample_event_cycles_to_next(void);
void psx_spu_sample_event_service(void);

}  // extern "C"
