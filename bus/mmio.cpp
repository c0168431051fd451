// Memory-mapped I/O dispatch (0x1F801000..0x1F803FFF) and the timing that loads pay.
#include <cstdlib>
#include <cstring>

#include "bus/bus_internal.h"
#include "bus/load_byte.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "diag/debug_hooks.h"
#include "diag/diag.h"
#include "diag/diag_state.h"
#include "diag/mod_hooks.h"
#include "diag/overlay_hooks.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "platform/env.h"
#include "sio/sio.h"
#include "timing/timing.h"

extern "C" {

int g_psx_load_delay = -1;

}  // extern "C"

long g_mmio_poll_proof = -1;

namespace {

ImaskTraceEntry s_imask_trace[kImaskTraceSize];
int s_imask_trace_idx = 0;
int s_imask_trace_count = 0;
uint32_t s_imask_bit7_set = 0;
uint32_t s_imask_bit7_clear = 0;

GuestMemoryMap& mem() { return g_guest_memory; }

uint32_t open_bus_read() {
    ++g_io_openbus_reads;
    return 0;
}

void open_bus_write() { ++g_io_openbus_writes; }

inline uint32_t lane_shift(uint32_t p, int width) { return width == 2 ? 8 * (p & 2) : 8 * (p & 3); }
inline uint32_t lane_mask(int width) { return width == 4 ? 0xFFFFFFFFu : (width == 2 ? 0xFFFFu : 0xFFu); }

const PsxBusTestTap* s_test_tap = nullptr;

// Nothing answers loads from the second expansion region: the bus floats high, all ones at every width.
// Word and byte loads of its first 4 KiB are expected there and not counted; halfwords and the rest are.
uint32_t expansion2_read(uint32_t p, int width) {
    uint32_t answer = 0;
    if (s_test_tap && s_test_tap->read && s_test_tap->read(s_test_tap->user, p, width, &answer)) return answer;
    if (width == 2 || p > 0x1F802FFFu) ++g_io_openbus_reads;
    return lane_mask(width);
}

inline uint32_t merge(uint32_t reg, uint32_t value, uint32_t p, int width) {
    uint32_t s = lane_shift(p, width);
    uint32_t m = lane_mask(width) << s;
    return (reg & ~m) | ((value << s) & m);
}

// Which register words are kept here, and at which word address they are read back.
uint32_t* kept_register(uint32_t p) {
    if (p >= 0x1F801000u && p <= 0x1F80103Fu) return &mem().mem_ctrl[(p - 0x1F801000u) >> 2];
    if (p >= 0x1F801060u && p <= 0x1F801063u) return &mem().ram_size_reg;
    return nullptr;
}

void acknowledge(uint32_t p, uint32_t value, int width) {
    uint32_t s = width == 4 ? 0 : lane_shift(p, width);
    uint32_t m = lane_mask(width) << s;
    uint32_t w = (value << s) & m;
    uint32_t before = g_irq.i_stat;
    g_irq.i_stat = before & ((w | ~m) | 0xFFFFF800u);
    if ((before & 1u) && !(g_irq.i_stat & 1u)) ++g_vblank_ack_count;
    psx_irq_refresh_cause_ip2();
}

uint32_t istat_read() {
    if (!g_psx_render_pass_active) sio_tick(0);
    return g_irq.i_stat;
}

// A GP0 port write names its packet source: the port itself, or, while the BIOS's own GPU command writer
// copied into RAM runs unchanged, the guest word the packet came from.
void gp0_write(uint32_t value) {
    uint32_t source = 0x1F801810u;
    if (debug_cpu_ptr && g_debug_last_store_pc == 0x80050B1Cu && psx_bios_image_crc32() == kScph1001Crc32) {
        uint32_t ram = 0, rom = 0;
        std::memcpy(&ram, mem().ram + (0x50B1Cu & g_psx_ram_mask), 4);
        std::memcpy(&rom, mem().bios_rom + 0x38B1Cu, 4);
        if (ram == rom) source = psx_gpu_packet_key(debug_cpu_ptr->gpr[4] - 4);
    }
    gpu_set_gp0_source(source);
    gpu_write_gp0(value);
}

template <int W>
uint32_t read_row(uint32_t p) {
    constexpr int width = W;
    if (p >= 0x1F801000u && p <= 0x1F80103Fu) {
        uint32_t word = mem().mem_ctrl[(p - 0x1F801000u) >> 2];
        return width == 4 ? word : (word >> lane_shift(p, width)) & lane_mask(width);
    }
    if (p >= 0x1F801040u && p <= 0x1F80105Fu) {
        if (width == 1 && p >= 0x1F801050u) return open_bus_read();
        return sio_read(p);
    }
    if (p >= 0x1F801060u && p <= 0x1F801063u) {
        if (width == 4 && p != 0x1F801060u) return open_bus_read();
        return width == 4 ? mem().ram_size_reg : (mem().ram_size_reg >> lane_shift(p, width)) & lane_mask(width);
    }
    if (p >= 0x1F801070u && p <= 0x1F801073u) {
        if (width == 4 && p != 0x1F801070u) return open_bus_read();
        if (width == 2 && p > 0x1F801072u) return open_bus_read();
        uint32_t v = istat_read();
        return width == 4 ? v : (v >> lane_shift(p, width)) & lane_mask(width);
    }
    if (p >= 0x1F801074u && p <= 0x1F801077u) {
        if (width == 4 && p != 0x1F801074u) return open_bus_read();
        if (width == 2 && p > 0x1F801076u) return open_bus_read();
        uint32_t v = g_irq.i_mask;
        return width == 4 ? v : (v >> lane_shift(p, width)) & lane_mask(width);
    }
    if (p >= 0x1F801080u && p <= 0x1F8010FFu) {
        if (width == 4) return dma_read(p);
        return (dma_read(p & 0x1F8010FCu) >> lane_shift(p, width)) & lane_mask(width);
    }
    if (p >= 0x1F801100u && p <= 0x1F80112Fu) return width == 1 ? open_bus_read() : timers_read(p);
    if (p >= 0x1F801800u && p <= 0x1F801803u) return width == 2 ? open_bus_read() : cdrom_read(p);
    if (p == 0x1F801810u) return width == 4 ? gpu_read_gpuread() : open_bus_read();
    if (p == 0x1F801814u) return width == 4 ? gpu_read_gpustat() : open_bus_read();
    if (p >= 0x1F801820u && p <= 0x1F801827u) {
        if (width == 4) return (p == 0x1F801820u || p == 0x1F801824u) ? mdec_read(p) : open_bus_read();
        return (mdec_read(p & 0x1F801824u) >> lane_shift(p, width)) & lane_mask(width);
    }
    if (p >= 0x1F801C00u && p <= 0x1F801FFFu) return width == 1 ? open_bus_read() : spu_read(p);
    if (p >= 0x1F802000u && p <= 0x1F803FFFu) return expansion2_read(p, width);
    return open_bus_read();
}

template <int W>
void write_row(uint32_t p, uint32_t v) {
    constexpr int width = W;
    if (uint32_t* reg = kept_register(p)) {
        if (width == 4) {
            if (p >= 0x1F801060u && p != 0x1F801060u) return open_bus_write();
            if (p < 0x1F801060u && (p & 3u)) return open_bus_write();
            *reg = v;
        } else {
            *reg = merge(*reg, v, p, width);
        }
        return;
    }
    if (p >= 0x1F801040u && p <= 0x1F80105Fu) return sio_write(width == 1 ? (p & 0x1F80105Cu) : p, v);
    if (p >= 0x1F801070u && p <= 0x1F801073u) {
        if ((width == 4 && p != 0x1F801070u) || (width == 2 && p > 0x1F801072u)) return open_bus_write();
        return acknowledge(p, v, width);
    }
    if (p >= 0x1F801074u && p <= 0x1F801077u) {
        if ((width == 4 && p != 0x1F801074u) || (width == 2 && p > 0x1F801076u)) return open_bus_write();
        uint32_t s = width == 4 ? 0 : lane_shift(p, width);
        return interrupt_write_mask_masked(v << s, lane_mask(width) << s, 8 * width);
    }
    if (p >= 0x1F801080u && p <= 0x1F8010FFu) {
        if (width == 4) return dma_write(p, v);
        uint32_t s = lane_shift(p, width);
        return dma_write_masked(p & 0x1F8010FCu, v << s, lane_mask(width) << s);
    }
    if (p >= 0x1F801100u && p <= 0x1F80112Fu) {
        if (width != 1) return timers_write(p, v);
        uint32_t a = p & 0x1F80113Cu;
        return timers_write(a, merge(timers_read(a), v, p, 1));
    }
    if (p >= 0x1F801800u && p <= 0x1F801803u) return width == 2 ? open_bus_write() : cdrom_write(p, v);
    if (p == 0x1F801810u) return width == 4 ? gp0_write(v) : open_bus_write();
    if (p == 0x1F801814u) return width == 4 ? gpu_write_gp1(v) : open_bus_write();
    if (p >= 0x1F801820u && p <= 0x1F801827u) {
        if (width == 4) return (p == 0x1F801820u || p == 0x1F801824u) ? mdec_write(p, v) : open_bus_write();
        uint32_t a = p & 0x1F801824u;
        return mdec_write(a, merge(mdec_read(a), v, p, width));
    }
    if (p >= 0x1F801C00u && p <= 0x1F801FFFu) return width == 1 ? open_bus_write() : spu_write(p, v);
    // The debug console port: each byte the BIOS writes there (its diagnostics, and the formatted print's
    // text) also reaches the runtime's log through the guest TTY capture.
    if (p == 0x1F802080u && width == 1) return psx_guest_tty_putchar(int(v & 0xFFu));
    if (p >= 0x1F802000u && p <= 0x1F802FFFu) return width == 2 ? open_bus_write() : void();
    open_bus_write();
}

bool s_register_horizon = true;

uint64_t quiet_iterations_left(uint64_t reads, uint64_t gpustat);

// A register whose read gives the same value, and has the same effects, at every cycle before the devices' next
// event: no step before that event changes it (the registers kept here, the interrupt lines and the serial port's
// state move only at events), and what the read does itself (the serial port's notes, the GPUSTAT read count)
// does not depend on the steps. While the deadline holds, such a read is answered without servicing the devices;
// the service skipped here is made whole, in the same steps, by the next one. Not when the older serial countdown
// runs (every access moves it and may raise its interrupt), while a transfer moves words between the devices, or
// when the counted GPUSTAT read raises the polling VBlank stand-in.
template <int W>
bool read_answers_before_next_event(uint32_t p) {
    if (p <= 0x1F80103Fu) return true;  // memory control
    if (p >= 0x1F801040u && p <= 0x1F80105Fu) return !sio_access_counts_down();
    if (p >= 0x1F801060u && p <= 0x1F80106Fu) return true;  // RAM size, and open bus after it
    if (p >= 0x1F801070u && p <= 0x1F801073u) return !sio_access_counts_down() && !dma_transfer_under_way();
    if (p >= 0x1F801074u && p <= 0x1F801077u) return true;  // I_MASK
    if (p == 0x1F801814u) return W != 4 || (!dma_transfer_under_way() && !gpu_gpustat_read_raises());
    return false;
}

// A read that needs the devices at the current cycle but moves no device's next event, so that the deadline the
// service before it set still holds after it: a root counter's value or target (its mode's read acknowledges the
// reached flags).
bool read_moves_no_event(uint32_t p) { return p >= 0x1F801100u && p <= 0x1F80112Fu && (p & 0xCu) != 4u; }

// Whether a read answered without a service has no effect but being counted (GPUSTAT's also moves the GPU's poll
// count): not the serial port's (its notes), not one the bus floats (the open-bus count), not while an overlay's
// shadow run counts them. (The debugger's read trace keeps nothing.)
template <int W>
bool quiet_read_repeats(uint32_t p) {
    if (g_shadow_mmio_watch || g_psx_render_pass_active) return false;
    if (p <= 0x1F80103Fu) return true;
    if (p >= 0x1F801060u && p <= 0x1F801063u) return W != 4 || p == 0x1F801060u;
    if (p >= 0x1F801070u && p <= 0x1F801077u) {
        const uint32_t lane = p & 3u;
        return W == 4 ? lane == 0 : (W == 2 ? lane <= 2 : true);
    }
    return p == 0x1F801814u && W == 4;
}

uint64_t quiet_iterations_left(uint64_t reads, uint64_t gpustat) {
    if (!reads) return UINT64_MAX;
    if (!s_register_horizon || g_shadow_mmio_watch || g_psx_render_pass_active || !psx_devices_deadline_holds() ||
        sio_access_counts_down() || dma_transfer_under_way())
        return 0;
    return gpustat ? gpu_gpustat_reads_before_raise() / gpustat : UINT64_MAX;
}

template <int W>
uint32_t mmio_read(uint32_t p) {
    if (g_psx_render_pass_active) {
        const auto read_allowed = g_mod_hooks.render_pass_mmio_read_allowed;
        if (read_allowed && !read_allowed(p, W)) return 0;
    }
    const bool plain = read_answers_before_next_event<W>(p);
    if (s_register_horizon && plain && psx_devices_deadline_holds()) {
        psx_cyc_batch_flush();
        if (quiet_read_repeats<W>(p)) {
            ++g_psx_quiet_reads.reads;
            g_psx_quiet_reads.gpustat += uint64_t(p == 0x1F801814u);
        }
    } else
        psx_devices_mmio_sync();
    ++g_mmio_access_count;
    g_shadow_mmio_hits += uint64_t(g_shadow_mmio_watch);
    uint32_t v = read_row<W>(p);
    // Any other read may have moved a device's next event (a reply queued behind the one read).
    if (!plain && !read_moves_no_event(p)) psx_devices_note_change();
    debug_hook_trace_mmio_read(p, v, uint8_t(W));
    return v;
}

template <int W>
void mmio_write(uint32_t p, uint32_t v) {
    psx_devices_mmio_sync();
    ++g_mmio_access_count;
    g_shadow_mmio_hits += uint64_t(g_shadow_mmio_watch);
    debug_hook_trace_mmio_write(p, v, uint8_t(W));
    write_row<W>(p, v);
    psx_devices_note_change();
    if (s_test_tap && s_test_tap->write) s_test_tap->write(s_test_tap->user, p, v, W);
}

}  // namespace

uint64_t mmio_quiet_iterations_left(uint64_t reads, uint64_t gpustat) { return quiet_iterations_left(reads, gpustat); }

void psx_bus_set_tap_for_test(const PsxBusTestTap* tap) { s_test_tap = tap; }

void mmio_set_register_horizon_for_test(int on) { s_register_horizon = on != 0; }

namespace {

int s_mmio_wait = -1;

// Read once and kept: the cached answer in line, the environment only the first time.
bool mmio_wait_enabled() {
    if (s_mmio_wait >= 0) return s_mmio_wait == 1;
    return platform_env_switch_default_on("PSX_MMIO_WAIT", &s_mmio_wait) == 1;
}

uint32_t poll_proof_cycles() {
    long& cached = g_mmio_poll_proof;
    if (cached < 0) {
        const char* v = platform_env_string("PSX_POLL_PROOF");
        cached = (v && *v) ? std::strtol(v, nullptr, 10) : 0;
        if (cached < 0) cached = 0;
        psx_switches_changed();
    }
    return uint32_t(cached);
}

// The one-cycle I/O rows, one bit per 16-byte line of 0x1F801000..0x1F80113F: memory control (lines 0 and 1; line
// 2 up to 0x1F801023), the serial ports (4, 5), DMA (8 to 15) and the root counters (16 to 19); the interrupt
// registers end inside line 7.
constexpr uint32_t kOneCycleLines = 0x000FFF33u;

bool one_cycle_io(uint32_t p) {
    if (p <= 0x1F80113Fu) {
        if (p >= 0x1F801020u && p <= 0x1F80102Fu) return p <= 0x1F801023u;  // memory control ends inside its line
        if (p >= 0x1F801070u && p <= 0x1F80107Fu) return p <= 0x1F801077u;  // the interrupt registers likewise
        const uint32_t line = (p - 0x1F801000u) >> 4;
        return (kOneCycleLines >> line) & 1u;
    }
    return (p >= 0x1F801810u && p <= 0x1F801817u) || (p >= 0x1F801820u && p <= 0x1F801827u);
}

uint32_t memory_wait(uint32_t p, uint32_t width) {
    if (p < 0x00800000u) return 3;
    if (p < 0x1F801000u || p > 0x1F802FFFu) return 0;
    if (!mmio_wait_enabled()) return 0;
    if (one_cycle_io(p)) return 1;
    if (p >= 0x1F801C00u && p <= 0x1F801FFFu) return width == 4 ? 36 : 16;
    if (p >= 0x1F801800u && p <= 0x1F80180Fu) return 6 * width;
    return 0;
}

// Scaled by the speed factor and applied like a charge that folds the open batch.
void charge_scaled(uint32_t cycles) {
    if (g_psx_gcs_recip_q16 != 0x10000u) {
        uint64_t acc = uint64_t(cycles) * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
        g_psx_gcs_frac = uint32_t(acc & 0xFFFFu);
        cycles = uint32_t(acc >> 16);
        if (cycles == 0) return;
    }
    psx_advance_cycles(cycles);
}

// A timed load's read: a device register straight to its dispatch, as the bus would route it, while nothing
// records or replays reads (no arena lies over the I/O window); everything else through the bus.
template <int W>
uint32_t timed_load_read(uint32_t address) {
    const uint32_t p = address & 0x1FFFFFFFu;
    if (g_ls_mode == 0 && !g_ds_recording && address < 0xC0000000u && p >= 0x1F801000u && p <= 0x1F803FFFu)
        return mmio_read<W>(p);
    if constexpr (W == 4) return psx_read_word(address);
    if constexpr (W == 2) return psx_read_half(address);
    return psx_read_byte(address);
}

bool direct_ram_read_allowed(uint32_t address) {
    return address < 0xC0000000u && !g_ds_recording && !g_ram_read_watch_active && !(g_dma_exec_depth > 0) &&
           (address & 0x1FFFFFFFu) <= 0x7FFFFFu;
}

}  // namespace

extern "C" {

uint32_t mmio_read32(uint32_t p) { return mmio_read<4>(p); }
uint32_t mmio_read16(uint32_t p) { return mmio_read<2>(p); }
uint32_t mmio_read8(uint32_t p) { return mmio_read<1>(p); }
void mmio_write32(uint32_t p, uint32_t value) { mmio_write<4>(p, value); }
void mmio_write16(uint32_t p, uint32_t value) { mmio_write<2>(p, value & 0xFFFFu); }
void mmio_write8(uint32_t p, uint32_t value) { mmio_write<1>(p, value & 0xFFu); }

void render_pass_mmio_write(uint32_t address, uint32_t value, uint32_t width) {
    if (width == 2)
        mmio_write16(address, value);
    else if (width == 4)
        mmio_write32(address, value);
    else
        mmio_write8(address, value);
}

void interrupt_write_mask_masked(uint32_t value, uint32_t m, uint32_t width) {
    uint32_t old_mask = g_irq.i_mask;
    uint32_t new_mask = ((old_mask & ~m) | (value & m)) & 0x7FFu;
    g_irq.i_mask = new_mask;
    ImaskTraceEntry& e = s_imask_trace[s_imask_trace_idx];
    e.old_mask = old_mask;
    e.new_mask = new_mask;
    e.function = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    e.width = uint8_t(width);
    e.serial_set = !(old_mask & 0x80u) && (new_mask & 0x80u);
    e.serial_cleared = (old_mask & 0x80u) && !(new_mask & 0x80u);
    e.in_exception = uint8_t(psx_get_in_exception() != 0);
    if (e.serial_set) ++s_imask_bit7_set;
    if (e.serial_cleared) ++s_imask_bit7_clear;
    s_imask_trace_idx = (s_imask_trace_idx + 1) % kImaskTraceSize;
    ++s_imask_trace_count;
    sio_card_handoff_on_imask(old_mask, new_mask);
    psx_irq_refresh_cause_ip2();
}

const ImaskTraceEntry* memory_get_imask_trace(int* next_index, int* total) {
    if (next_index) *next_index = s_imask_trace_idx;
    if (total) *total = s_imask_trace_count;
    return s_imask_trace;
}

uint32_t memory_get_imask_bit7_set_count(void) { return s_imask_bit7_set; }
uint32_t memory_get_imask_bit7_clear_count(void) { return s_imask_bit7_clear; }

void mmio_reset(void) {
    std::memset(s_imask_trace, 0, sizeof s_imask_trace);
    s_imask_trace_idx = 0;
    s_imask_trace_count = 0;
    s_imask_bit7_set = 0;
    s_imask_bit7_clear = 0;
}

void mmio_reload_env_switches_for_test(void) {
    s_mmio_wait = -1;
    g_mmio_poll_proof = -1;
    g_psx_load_delay = -1;
    psx_switches_changed();
}

int psx_load_delay_enabled(void) {
    // The runtime header reads the cached value directly, so the cache is the exported switch itself.
    if (g_psx_load_delay < 0) {
        platform_env_switch_default_on("PSX_LOAD_DELAY", &g_psx_load_delay);
        psx_switches_changed();
    }
    return g_psx_load_delay;
}

void psx_cyc_readmem(CPUState* ctx, uint32_t p, uint32_t width, uint32_t base, uint32_t rt) {
    ctx->load_counters[ctx->load_counter_index] = 0;
    ctx->load_counter_index = 0;
    if ((p & 0x1FFFFC00u) == 0x1F800000u) {
        ctx->load_latency = 0;
        ctx->pending_load_reg = uint8_t(rt);
        return;
    }
    uint32_t wait = memory_wait(p, width);
    ctx->load_latency = base + wait;
    uint32_t cycles = base + wait + ((ctx->retired_load_reg >> 4) & 2u);
    charge_scaled(cycles);
    ctx->pending_load_reg = uint8_t(rt);
    if (p <= 0x7FFFFFu) psx_cyc_poll_proof_charge();
}

void psx_cyc_poll_proof_charge(void) {
    uint32_t extra = poll_proof_cycles();
    if (extra && !g_ls_replay_active) {
        if (g_psx_gcs_recip_q16 != 0x10000u)
            psx_cpu_charge(extra);
        else
            charge_scaled(extra);
    }
}

void psx_cyc_load_timing(CPUState* ctx, uint32_t address, uint32_t width, uint32_t rt, uint32_t regmask) {
    // Generated code takes its in-line load paths only once both switches are known: a routine that loads only
    // from the ROM or the devices must open them as well as one that loads from RAM.
    poll_proof_cycles();
    if (!psx_load_delay_enabled()) return;
    psx_cyc_issue_and_retire(ctx, regmask, psx_cyc_load_retire_slot(ctx, rt));
    psx_cyc_readmem(ctx, address & 0x1FFFFFFFu, width, 2, rt);
}

uint32_t psx_cyc_load_word_slow(CPUState* ctx, uint32_t address, uint32_t rt, uint32_t regmask) {
    psx_cyc_load_timing(ctx, address, 4, rt, regmask);
    return timed_load_read<4>(address);
}

uint32_t psx_cyc_load_half_slow(CPUState* ctx, uint32_t address, uint32_t rt, uint32_t regmask) {
    psx_cyc_load_timing(ctx, address, 2, rt, regmask);
    return timed_load_read<2>(address);
}

uint32_t psx_cyc_load_word_any(CPUState* ctx, uint32_t address, uint32_t rt, uint32_t regmask) {
    return psx_cyc_load_word(ctx, address, rt, regmask);
}

uint32_t psx_cyc_load_half_any(CPUState* ctx, uint32_t address, uint32_t rt, uint32_t regmask) {
    return psx_cyc_load_half(ctx, address, rt, regmask);
}

uint32_t psx_cyc_load_byte(CPUState* ctx, uint32_t address, uint32_t rt, uint32_t regmask) {
    if ((address & 0x1FFFFFFFu) < 0x800000u) return psx_cyc_load_byte_ram(ctx, address, rt, regmask);
    psx_cyc_load_timing(ctx, address, 1, rt, regmask);
    if (g_ls_replay_active || g_ls_mode != 0) return psx_read_byte(address);
    if (direct_ram_read_allowed(address)) return mem().ram[(address & 0x1FFFFFFFu) & g_psx_ram_mask];
    return timed_load_read<1>(address);
}

uint32_t psx_cyc_lwc2_read(CPUState* ctx, uint32_t address) {
    uint32_t p = address & 0x1FFFFFFFu;
    psx_cyc_readmem(ctx, p, 4, 1, PSX_NO_LOAD_REG);
    if (!(g_ls_replay_active || g_ls_mode != 0) && direct_ram_read_allowed(address)) {
        uint32_t offset = p & g_psx_ram_mask;
        if (offset <= g_psx_ram_mask - 3) return psx_ram_word_at(offset);
    }
    return psx_read_word(address);
}

}  // extern "C"
