// DMA controller: register file, transfer starts, the streams that run in device time, completion and
// the DICR interrupt edge, the host CD write and the savestate section.
#include <cstdio>
#include <cstring>

#include "devices/dma_internal.h"
#include "devices/mdec.h"
#include "devices/spu.h"
#include "diag/audio_trace.h"
#include "diag/diag.h"
#include "diag/guest_bus_port.h"
#include "diag/mod_hooks.h"
#include "diag/overlay_hooks.h"
#include "gpu/wide_hooks.h"
#include "timing/timing.h"

extern "C" {

uint32_t g_dma_initiator_pc = 0;

}  // extern "C"

namespace {

struct DmaMdecStream {
    uint8_t active;
    uint8_t started;
    uint32_t total;
    uint32_t remaining;
    uint32_t credit;
    uint32_t spare;
};

struct DmaCdromStream {
    uint8_t active;
    uint8_t spare;
    uint32_t total;
    uint32_t remaining;
    uint32_t credit;
    uint32_t start;
};

struct DmaDelayedCompletion {
    uint8_t pending;
    uint32_t words;
    uint32_t cycles_left;
};

constexpr uint32_t kBase = 0x1F801080u;
constexpr uint32_t kDpcrAddress = 0x1F8010F0u;
constexpr uint32_t kDicrAddress = 0x1F8010F4u;
constexpr uint32_t kDicrWritable = 0x00FF807Fu;
constexpr uint32_t kDicrForce = 1u << 15;
constexpr uint32_t kDicrMasterEnable = 1u << 23;
constexpr uint32_t kDicrFlags = 0x7F000000u;
// A transfer moves at most this many words inside the store that starts it (2 MiB, all of RAM); the rest of a
// longer one moves in slices of kSliceWords as guest time passes, its addresses wrapping inside RAM.
constexpr uint32_t kMaxWordsAtOnce = 0x80000;
constexpr uint32_t kSliceWords = 0x10000;
// A delayed-completion record whose transfer still has words to move (pending 1: all words moved).
constexpr uint8_t kDelayedMoving = 2;
constexpr uint32_t kMdecCost[2] = {1, 14};  // guest cycles per word: MDEC in, MDEC out
constexpr uint32_t kSpuCyclesPerWord = 48;

DmaChannel s_channels[7];
uint32_t s_dpcr = 0x07654321u;
uint32_t s_dicr = 0;
DmaMdecStream s_mdec_async[2];
DmaCdromStream s_cdrom_async;
DmaDelayedCompletion s_delayed[7];
// The unit's answer to the clock while no transfer is under way ("no event"); forgotten at every change.
NextEventMemo s_next_event;
uint32_t s_dma_ch_initiator_pc[7];

// ---- the device ends of the channels ----
// Before the bus installs the real ends: the GPU takes words and gives zeros, the CD-ROM never has data and
// its sectors hold no words.
const DmaDevicePorts kAbsentPorts = {
    [](uint32_t) {},
    [](uint32_t) {},
    []() -> uint32_t { return 0; },
    [](uint32_t, uint32_t) {},
    spu_dma_write,
    spu_dma_read,
    []() { return false; },
    []() -> uint32_t { return 0; },
    []() -> uint32_t { return 0; },
    []() -> int32_t { return -1; },
    dma_overlay_capture_before,
    dma_overlay_capture_after,
    nullptr,
    nullptr,
    nullptr,
};
const DmaDevicePorts* s_installed = &kAbsentPorts;
const DmaDevicePorts* s_ports = &kAbsentPorts;

inline bool master_flag(uint32_t dicr) {
    return (dicr & kDicrForce) || ((dicr & kDicrMasterEnable) && (dicr & kDicrFlags));
}

// A stream banks the guest cycles its device was too slow to use, but never more than a whole-RAM transfer
// takes: otherwise time banked over a long stall (or brought by a loaded state) would be spent as one burst of
// billions of words.
constexpr uint32_t kMaxCredit = kMaxWordsAtOnce;  // words; times the channel's cost per word in cycles
inline uint32_t credit_add(uint32_t credit, uint32_t cycles, uint32_t limit) {
    const uint64_t sum = uint64_t(credit) + cycles;
    return sum > limit ? limit : uint32_t(sum);
}

// Physical addresses in the top 256 KiB of the 2 MiB RAM are never reported to overlay capture.
inline bool in_capture_exclusion(uint32_t address) {
    const uint32_t p = address & 0x7FFFFFu;
    return p >= 0x1C0000u && p <= 0x1FFFFFu;
}

inline uint32_t ram_left(uint32_t p) {
    const uint32_t size = guest_ram_size();
    return p < size ? size - p : 0;
}

inline uint32_t sync_mode(uint32_t chcr) { return (chcr >> 9) & 3u; }

// Words a transfer counts by the BCR rule (64 bits: a block count can exceed 32 bits).
uint64_t bcr_rule_count(int ch) {
    const DmaChannel& c = s_channels[ch];
    uint64_t size = c.bcr & 0xFFFFu;
    if (ch == 3 && size == 0) return s_ports->cdrom_dma_sector_word_count();
    if (size == 0) size = 0x10000;
    if (sync_mode(c.chcr) == 1) {
        uint64_t blocks = c.bcr >> 16;
        return size * (blocks ? blocks : 1);
    }
    return size;
}

void schedule_completion(int ch, uint32_t words, uint32_t cycles) {
    if (g_psx_render_pass_active && (ch == 2 || ch == 4)) {
        dma_complete_transfer(ch);
        return;
    }
    s_delayed[ch] = {1, words, cycles};
    event_ring_record_aux(EVR_DMA_SCHED, uint8_t(ch), s_channels[ch].chcr);
}

// Guest cycles one word of a sliced transfer takes on its channel.
uint32_t slice_cost(int ch) { return ch == 4 ? kSpuCyclesPerWord : 1u; }

// A guest program may ask for billions of words; the console would spend minutes on them, so they run over
// guest time instead of inside one store. Said once per run: a game that does this does it every frame.
void note_long_transfer(int ch, uint64_t count) {
    static bool s_noted = false;
    if (s_noted) return;
    s_noted = true;
    const DmaChannel& c = s_channels[ch];
    std::fprintf(stderr,
                 "DMA ch%d: transfer of 0x%llX words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X) runs in slices over guest "
                 "time, its addresses wrapping inside RAM (said once)\n",
                 ch, static_cast<unsigned long long>(count), c.madr, c.bcr, c.chcr);
}

// Words at once: the part of a transfer of n words moved inside the starting store. The rest is left to the
// channel's record as a moving transfer; false when nothing is left.
uint32_t words_at_once(int ch, uint32_t n) {
    if (n <= kMaxWordsAtOnce) return n;
    note_long_transfer(ch, n);
    return kMaxWordsAtOnce;
}

// Moves up to n words of channel 2 (burst or block), 4 or 5 from MADR's RAM address on, stepping and wrapping
// inside RAM; MADR takes the address after the last word. Words to the GPU stop after the one whose drawing takes
// this part past the free allowance; *drawn receives the part's drawing in pixels. Returns the words moved.
uint32_t move_words(int ch, uint32_t n, uint64_t* drawn) {
    DmaChannel& c = s_channels[ch];
    const uint32_t start = dma_ram_address(c.madr);
    const bool from_ram = c.chcr & kChcrFromRam;
    const uint64_t work_before = ch == 2 && from_ram ? dma_gpu_draw_work() : 0;
    const GuestBusPort bus = g_guest_bus_port;
    *drawn = 0;
    uint32_t a = start;
    uint32_t i = 0;
    while (i < n) {
        g_dma_cur_madr = a;
        if (ch == 2) {
            if (from_ram) {
                const uint32_t w = guest_bus_read_word(bus, a);
                s_ports->gpu_set_gp0_source(a);
                s_ports->gpu_write_gp0(w);
            } else {
                guest_bus_write_word(bus, a, s_ports->gpu_read_gpuread());
            }
        } else if (ch == 4) {
            if (from_ram)
                s_ports->spu_dma_write(guest_bus_read_word(bus, a));
            else
                guest_bus_write_word(bus, a, s_ports->spu_dma_read());
        } else if (from_ram) {
            (void)guest_bus_read_word(bus, a);
        } else {
            guest_bus_write_word(bus, a, 0);
        }
        a = dma_ram_step(a, c.chcr);
        ++i;
        if (ch == 2 && from_ram) {
            *drawn = dma_gpu_draw_work() - work_before;
            if (*drawn > kFreeDrawPixels) break;
        }
    }
    if (ch == 4) audio_trace_event(from_ram ? 8 : 11, int32_t(i), start);
    c.madr = a;
    return i;
}

// After a part of a transfer moved: with words left, they move in the next slice once the part's own time has
// passed (its words, and its drawing when that went past the allowance); otherwise the channel completes as its
// kind does (PIO at once, GPU and SPU after their delay).
void after_part(int ch, uint32_t moved, uint32_t left, uint64_t drawn) {
    uint64_t cycles = uint64_t(moved) * slice_cost(ch);
    if (drawn > kFreeDrawPixels) cycles += drawn / kDrawPixelsPerCycle;
    const uint32_t due = cycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(cycles);
    if (left) {
        s_delayed[ch] = {kDelayedMoving, left, due ? due : 1u};
        event_ring_record_aux(EVR_DMA_SCHED, uint8_t(ch), s_channels[ch].chcr);
        return;
    }
    if (ch == 5)
        dma_complete_transfer(5);
    else
        schedule_completion(ch, moved, due);
}

// A transfer of n words on channel 2 (burst or block), 4 or 5: as much as one store may move at once, the
// rest over guest time.
void start_moving(int ch, uint32_t n) {
    uint64_t drawn;
    const uint32_t moved = move_words(ch, words_at_once(ch, n), &drawn);
    after_part(ch, moved, n - moved, drawn);
}

// The next slice of a moving transfer whose time has come (one slice per step, so no step runs long).
void continue_moving(int ch) {
    DmaDelayedCompletion& d = s_delayed[ch];
    const uint32_t left = d.words;
    const uint32_t n = left < kSliceWords ? left : kSliceWords;
    d = {};
    const DmaChannel& c = s_channels[ch];
    g_dma_cur_ch = ch;
    g_dma_cur_bcr = c.bcr;
    g_dma_initiator_pc = s_dma_ch_initiator_pc[ch];
    uint64_t drawn;
    const uint32_t moved = move_words(ch, n, &drawn);
    after_part(ch, moved, left - moved, drawn);
}

void serve_gpu(DmaChannel& c) {
    const uint32_t sync = sync_mode(c.chcr);
    if ((c.chcr & 0x601u) == 0x401u) {
        dma_gpu_walk_begin(c.chcr);
        return;
    }
    uint32_t n = 0;
    if (sync == 1) {
        // No substitution of 0 here: a block of size 0 moves nothing.
        n = (c.bcr >> 16) * (c.bcr & 0xFFFFu);
    } else if ((c.chcr & kChcrFromRam) && (sync == 0 || sync == 3)) {
        n = c.bcr & 0xFFFFu;
        if (n == 0) n = 0x10000u;
    } else {
        dma_complete_transfer(2);
        return;
    }
    if (n == 0) {
        c.madr = dma_ram_address(c.madr);
        dma_complete_transfer(2);
        return;
    }
    start_moving(2, n);
}

void serve_cdrom(DmaChannel& c, uint32_t count) {
    if (c.chcr & kChcrFromRam) {
        // The CD-ROM takes nothing from RAM: the channel stops without a flag or an interrupt.
        c.chcr &= ~(kChcrBusy | kChcrTrigger);
        return;
    }
    if (s_cdrom_async.active) return;
    const uint32_t start = dma_ram_address(c.madr);
    s_cdrom_async = {1, 0, count, count, 0, start};
    dma_cd_history_open(start, count);
    if (count == 0) {
        dma_cd_history_close(true, start);
        s_cdrom_async = {};
        s_delayed[3] = {};
        dma_complete_transfer(3);
    }
}

void try_execute(int ch) {
    DmaChannel& c = s_channels[ch];
    if (!(c.chcr & kChcrBusy) || !dma_channel_enabled(ch)) return;
    c.chcr &= ~kChcrTrigger;
    const uint64_t count = bcr_rule_count(ch);
    const uint32_t words = count > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(count);
    const uint32_t dicr = dma_dicr_as_read(), istat = psx_irq_get_stat();
    dma_trace_note('S', ch, words, 0, 0, dicr, dicr, istat, istat);
    event_ring_record_aux(EVR_DMA_KICK, uint8_t(ch), c.chcr);
    event_ring_record_aux(EVR_ENQ, uint8_t(ch + 1), words);

    s_dma_ch_initiator_pc[ch] = g_debug_last_store_pc;
    g_dma_initiator_pc = g_debug_last_store_pc;
    ++g_dma_exec_depth;
    psx_switch_set(PSX_SW_DMA_RUNNING, g_dma_exec_depth > 0);
    g_dma_cur_ch = ch;
    g_dma_cur_madr = c.madr;
    g_dma_cur_bcr = c.bcr;

    switch (ch) {
    case 0:
    case 1: {
        DmaMdecStream& s = s_mdec_async[ch];
        if (s.active) break;
        s = {1, 0, words, words, 0, 0};
        if (ch == 0)
            mdec_debug_dma_in_start(dma_ram_address(c.madr));
        else
            mdec_debug_dma_out_start(dma_ram_address(c.madr));
        s.started = 1;
        break;
    }
    case 2: serve_gpu(c); break;
    case 3: serve_cdrom(c, words); break;
    case 4:
    case 5: start_moving(ch, words); break;
    default:
        dma_ot_clear();
        dma_complete_transfer(6);
        break;
    }

    --g_dma_exec_depth;

    psx_switch_set(PSX_SW_DMA_RUNNING, g_dma_exec_depth > 0);
    g_dma_cur_ch = -1;
}

void cancel_async_transfer(int ch) {
    switch (ch) {
    case 0:
    case 1: s_mdec_async[ch] = {}; break;
    case 2: dma_gpu_walk_cancel_by_guest(s_channels[2].chcr); break;
    case 3:
        if (s_cdrom_async.active) dma_cd_history_close(false, dma_ram_address(s_channels[3].madr));
        s_cdrom_async = {};
        break;
    default: break;
    }
    s_delayed[ch] = {};
}

void finish_async_mdec_transfer(int ch, uint32_t address) {
    if (ch == 0)
        mdec_debug_dma_in_end(address, s_mdec_async[0].total);
    else
        mdec_debug_dma_out_end(address);
    s_mdec_async[ch] = {};
    s_delayed[ch] = {};
    dma_complete_transfer(ch);
}

bool wrong_direction(int ch, uint32_t chcr) { return ch == 0 ? !(chcr & kChcrFromRam) : (chcr & kChcrFromRam); }

void advance_mdec_channel(int ch, uint32_t cycles) {
    DmaMdecStream& s = s_mdec_async[ch];
    DmaChannel& c = s_channels[ch];
    if (!s.active || !(c.chcr & kChcrBusy) || !dma_channel_enabled(ch)) return;
    if (wrong_direction(ch, c.chcr)) {
        finish_async_mdec_transfer(ch, dma_ram_address(c.madr));
        return;
    }
    auto ready = [ch] { return ch == 0 ? mdec_dma_write_ready() : mdec_dma_read_ready(); };
    if (!ready()) return;
    const uint32_t cost = kMdecCost[ch];
    s.credit = credit_add(s.credit, cycles, kMaxCredit * cost);
    if (s.credit < cost) return;
    const uint32_t allowance = s.credit / cost;

    const int saved_ch = g_dma_cur_ch;
    ++g_dma_exec_depth;
    psx_switch_set(PSX_SW_DMA_RUNNING, g_dma_exec_depth > 0);
    g_dma_cur_ch = ch;
    g_dma_cur_bcr = c.bcr;
    g_dma_initiator_pc = s_dma_ch_initiator_pc[ch];

    uint32_t a = dma_ram_address(c.madr);
    uint32_t moved = 0;
    if (ch == 1 || (c.chcr & kChcrDecrement)) {
        const GuestBusPort bus = g_guest_bus_port;
        while (s.remaining && moved < allowance && ready()) {
            g_dma_cur_madr = a;
            if (ch == 1)
                guest_bus_write_word(bus, a, mdec_dma_read_word());
            else
                mdec_dma_write_word(guest_bus_read_word(bus, a));
            a = dma_ram_step(a, c.chcr);
            --s.remaining;
            ++moved;
        }
    } else {
        // Forward input runs go straight from the host RAM buffer.
        const uint8_t* ram = g_psx_ram;
        while (s.remaining && moved < allowance && mdec_dma_write_ready()) {
            uint32_t k = s.remaining;
            if (allowance - moved < k) k = allowance - moved;
            const uint32_t to_end = ram_left(a) / 4;
            if (to_end < k) k = to_end;
            if (k == 0) break;
            g_dma_cur_madr = a;
            const uint32_t taken = mdec_dma_write_words(reinterpret_cast<const uint32_t*>(ram + a), k);
            if (taken == 0) break;
            a = dma_ram_address(a + 4 * taken);
            s.remaining -= taken;
            moved += taken;
        }
    }
    if (moved) {
        s.credit -= moved * cost;
        c.madr = a;
        if (s.remaining == 0) finish_async_mdec_transfer(ch, a);
    }
    --g_dma_exec_depth;
    psx_switch_set(PSX_SW_DMA_RUNNING, g_dma_exec_depth > 0);
    g_dma_cur_ch = saved_ch;
}

void advance_cdrom_channel(uint32_t cycles) {
    DmaCdromStream& s = s_cdrom_async;
    DmaChannel& c = s_channels[3];
    if (!s.active || !(c.chcr & kChcrBusy) || (c.chcr & kChcrFromRam) || !dma_channel_enabled(3) ||
        !s_ports->cdrom_dma_ready())
        return;
    s.credit = credit_add(s.credit, cycles, kMaxCredit);
    uint32_t a = dma_ram_address(c.madr);
    if (s.remaining == s.total && !in_capture_exclusion(s.start)) {
        const uint64_t want = 4ull * s.remaining;
        s_ports->overlay_capture_before_dma(a, uint32_t(want < ram_left(a) ? want : ram_left(a)));
    }
    const int saved_ch = g_dma_cur_ch;
    g_dma_cur_ch = 3;
    g_dma_cur_bcr = c.bcr;
    g_dma_initiator_pc = s_dma_ch_initiator_pc[3];
    uint32_t moved = 0;
    const GuestBusPort bus = g_guest_bus_port;
    while (moved < s.credit && s.remaining && s_ports->cdrom_dma_ready()) {
        const uint32_t w = s_ports->cdrom_dma_read();
        g_dma_cur_madr = a;
        guest_bus_write_word(bus, a, w);
        guest_bus_mark_executable(bus, a, 4);
        dma_cd_history_word(w);
        --s.remaining;
        a = dma_ram_step(a, c.chcr);
        ++moved;
    }
    s.credit -= moved;
    c.madr = a;
    g_dma_cur_ch = saved_ch;
    if (s.remaining != 0) return;

    const uint64_t bytes = 4ull * s.total;
    if (bytes != 0 && !(c.chcr & kChcrDecrement) && !in_capture_exclusion(s.start)) {
        const uint32_t length = uint32_t(bytes < ram_left(s.start) ? bytes : ram_left(s.start));
        const int32_t lba = s_ports->cdrom_get_setloc_lba();
        if (lba >= 0) dma_cd_log_append(lba, s.start, length);
        s_ports->overlay_capture_on_dma(s.start, length, g_psx_ram + s.start);
    }
    dma_cd_history_close(true, a);
    s_cdrom_async = {};
    s_delayed[3] = {};
    dma_complete_transfer(3);
}

uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

// No stream, list walk or delayed completion is under way: every part of a step, and every term of the next
// event, is gated on one of these, so an idle unit steps in no time (the clock asks on every register access).
bool no_transfer_under_way() {
    if (s_mdec_async[0].active || s_mdec_async[1].active || s_cdrom_async.active || dma_gpu_walker().active)
        return false;
    for (const DmaDelayedCompletion& d : s_delayed)
        if (d.pending) return false;
    return true;
}

// Cycles to the next completion of each channel that has one in view (0xFFFFFFFF for none).
uint32_t channel_completion_cycles(int ch) {
    uint32_t t = 0xFFFFFFFFu;
    if (ch < 2 && s_mdec_async[ch].active && s_mdec_async[ch].remaining) {
        const DmaMdecStream& s = s_mdec_async[ch];
        t = s.credit >= s.remaining ? 0 : s.remaining - s.credit;
    }
    if (ch == 3 && s_cdrom_async.active && s_cdrom_async.remaining) {
        const DmaCdromStream& s = s_cdrom_async;
        t = s.credit >= s.remaining ? 0 : s.remaining - s.credit;
    }
    if (ch == 2 && dma_gpu_walker().active) t = min_u32(t, dma_gpu_ll_cycles_to_event(&dma_gpu_walker()));
    if (s_delayed[ch].pending) t = min_u32(t, s_delayed[ch].cycles_left);
    return t;
}

// ---- snapshot byte order ----
// Writer and Reader take the same field calls, so one walk over the section serves saving and loading.
struct Writer {
    uint8_t* p;
    void u8(const uint8_t& v) { *p++ = v; }
    template <typename T>
    void u32(const T& v) {
        const uint32_t x = static_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i) *p++ = uint8_t(x >> (8 * i));
    }
};
struct Reader {
    const uint8_t* p;
    void u8(uint8_t& v) { v = *p++; }
    template <typename T>
    void u32(T& v) {
        const uint32_t x = p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
        p += 4;
        v = static_cast<T>(x);
    }
};

// The whole DMA state as one section, in section order; written and read by the same walk.
struct DmaSection {
    DmaChannel channels[7];
    uint32_t dpcr, dicr;
    DmaMdecStream mdec[2];
    DmaCdromStream cdrom;
    GpuListWalker walker;
    DmaDelayedCompletion delayed[7];
    uint64_t walk_drawn, walk_paid;  // absent from the older, shorter section
};

template <typename IO, typename Section>
void section_fields(IO& io, Section& s, uint32_t size) {
    auto u32 = [&](auto& v) { io.u32(v); };
    auto u8 = [&](auto& v) { io.u8(v); };
    for (auto& c : s.channels) u32(c.madr), u32(c.bcr), u32(c.chcr);
    u32(s.dpcr), u32(s.dicr);
    for (auto& m : s.mdec) u8(m.active), u8(m.started), u32(m.total), u32(m.remaining), u32(m.credit), u32(m.spare);
    u8(s.cdrom.active), u8(s.cdrom.spare), u32(s.cdrom.total), u32(s.cdrom.remaining), u32(s.cdrom.credit),
        u32(s.cdrom.start);
    auto& w = s.walker;
    u8(w.active), u8(w.phase), u8(w.emit), u8(w.error);
    u32(w.start), u32(w.node), u32(w.next), u32(w.count), u32(w.index), u32(w.wait), u32(w.visited), u32(w.limit),
        u32(w.steps), u32(w.rank);
    for (auto& d : s.delayed) u8(d.pending), u32(d.words), u32(d.cycles_left);
    if (size < kDmaSnapshotBytes) return;
    auto u64 = [&](auto& v) {
        uint32_t lo = uint32_t(v), hi = uint32_t(v >> 32);
        io.u32(lo), io.u32(hi);
        v = uint64_t(hi) << 32 | lo;
    };
    u64(s.walk_drawn), u64(s.walk_paid);
}

// A section that can be applied as a whole: phases, indices and counts in range.
bool section_acceptable(const DmaSection& s) {
    const GpuListWalker& w = s.walker;
    if (w.phase >= 4 || w.index > w.count) return false;
    if (w.limit > kGpuListNodeLimit) return false;  // a looping list must not hold the CPU for longer
    if (s.dicr & ~0x7FFF807Fu) return false;        // bit 31 and bits 7-14 are never stored
    for (int ch = 0; ch < 2; ++ch) {
        const DmaMdecStream& m = s.mdec[ch];
        if (m.active > 1 || m.started > 1 || m.remaining > m.total || m.credit > kMaxCredit * kMdecCost[ch])
            return false;
    }
    if (s.cdrom.active > 1 || s.cdrom.remaining > s.cdrom.total || s.cdrom.credit > kMaxCredit) return false;
    if (w.active > 1 || w.emit > 1 || w.error > 1) return false;
    if (s.walk_paid > s.walk_drawn || (!w.active && s.walk_drawn)) return false;
    for (int ch = 0; ch < 7; ++ch) {
        const DmaDelayedCompletion& d = s.delayed[ch];
        const bool moving_channel = ch == 2 || ch == 4 || ch == 5;
        if (d.pending > (moving_channel ? kDelayedMoving : 1)) return false;
        if (d.pending == kDelayedMoving && (d.words == 0 || d.cycles_left == 0)) return false;
    }
    return true;
}

}  // namespace

// ---- shared inside the DMA unit ----

DmaChannel& dma_channel(int ch) { return s_channels[ch]; }
uint32_t dma_dpcr_raw(void) { return s_dpcr; }
bool dma_channel_enabled(int ch) { return s_dpcr & (1u << (4 * ch + 3)); }
uint32_t dma_dicr_as_read(void) { return s_dicr | (master_flag(s_dicr) ? 0x80000000u : 0u); }
const DmaDevicePorts& dma_ports(void) { return *s_ports; }
const DmaDevicePorts& dma_installed_ports(void) { return *s_installed; }
uint32_t dma_channel_initiator_pc(int ch) { return s_dma_ch_initiator_pc[ch]; }

void dma_complete_transfer(int ch) {
    DmaChannel& c = s_channels[ch];
    const uint32_t dicr_before = dma_dicr_as_read(), istat_before = psx_irq_get_stat();
    c.chcr &= 0xEEFFFFFFu;
    if ((s_dicr & (1u << (16 + ch))) && (s_dicr & kDicrMasterEnable)) {
        const bool was = master_flag(s_dicr);
        s_dicr |= 1u << (24 + ch);
        if (!was && master_flag(s_dicr)) psx_irq_raise(IRQ_DMA, (s_dicr >> 24) & 0x7Fu);
    }
    dma_trace_note('C', ch, 0, 0, 0, dicr_before, dma_dicr_as_read(), istat_before, psx_irq_get_stat());
    event_ring_record_aux(EVR_DMA_DONE, uint8_t(ch), c.chcr);
    event_ring_record_aux(EVR_DEQ, uint8_t(ch + 1), c.chcr);
}

void dma_channel_progress(int ch, uint32_t* busy, uint32_t* a, uint32_t* b) {
    const DmaDelayedCompletion& d = s_delayed[ch];
    *busy = d.pending;
    *a = d.words;
    *b = d.cycles_left;
    if (ch < 2 && s_mdec_async[ch].active) {
        *busy = 1, *a = s_mdec_async[ch].remaining, *b = s_mdec_async[ch].credit;
    } else if (ch == 3 && s_cdrom_async.active) {
        *busy = 1, *a = s_cdrom_async.remaining, *b = s_cdrom_async.credit;
    } else if (ch == 2 && dma_gpu_walker().active) {
        const GpuListWalker& w = dma_gpu_walker();
        *busy = 1, *a = w.count - w.index, *b = w.wait;
    }
}

extern "C" {

// The overlay pipeline's capture hears of code the CD-ROM brings into RAM (nothing is captured without it).
void dma_overlay_capture_before(uint32_t ram_address, uint32_t length) {
    if (const auto before = g_overlay_hooks.capture_before_dma) before(ram_address, length);
}
void dma_overlay_capture_after(uint32_t ram_address, uint32_t length, const uint8_t* bytes) {
    if (const auto after = g_overlay_hooks.capture_on_dma) after(ram_address, length, bytes);
}

void dma_set_device_ports(const DmaDevicePorts* ports) {
    const bool testing = s_ports != s_installed;
    s_installed = ports ? ports : &kAbsentPorts;
    if (!testing) s_ports = s_installed;
}

void dma_set_device_ports_for_test(const DmaDevicePorts* ports) {
    s_ports = ports ? ports : s_installed;
    s_next_event.forget();
}

void dma_init(void) {
    s_next_event.forget();
    std::memset(s_channels, 0, sizeof s_channels);
    s_dpcr = 0x07654321u;
    s_dicr = 0;
    std::memset(s_mdec_async, 0, sizeof s_mdec_async);
    s_cdrom_async = {};
    std::memset(s_delayed, 0, sizeof s_delayed);
    std::memset(s_dma_ch_initiator_pc, 0, sizeof s_dma_ch_initiator_pc);
    dma_walker_reset();
    dma_diag_reset();
    g_dma_exec_depth = 0;
    psx_switch_set(PSX_SW_DMA_RUNNING, g_dma_exec_depth > 0);
    g_dma_cur_ch = -1;
    g_dma_cur_madr = g_dma_cur_bcr = g_dma_initiator_pc = 0;
}

int dma_peek(uint32_t address, uint32_t* out) {
    if (address == kDicrAddress)
        *out = dma_dicr_as_read();
    else if (address == kDpcrAddress)
        *out = s_dpcr;
    else if (address >= kBase && address < kDpcrAddress && !(address & 3u)) {
        const DmaChannel& c = s_channels[(address - kBase) >> 4];
        const uint32_t field = address & 0xFu;
        *out = field == 0 ? c.madr : field == 4 ? c.bcr : field == 8 ? c.chcr : 0;
    } else {
        return 0;
    }
    return 1;
}

uint32_t dma_read(uint32_t address) {
    if (address == kDicrAddress) return dma_dicr_as_read();
    if (address == kDpcrAddress) return s_dpcr;
    if (address >= kBase && address < kDpcrAddress && !(address & 3u)) {
        const int ch = int((address - kBase) >> 4);
        switch (address & 0xFu) {
        case 0: return s_channels[ch].madr;
        case 4: return s_channels[ch].bcr;
        case 8:
            if (ch == 2) dma_gpu_note_chcr_read();
            return s_channels[ch].chcr;
        default: return 0;
        }
    }
    ++g_io_openbus_reads;
    return 0;
}

void dma_write_masked(uint32_t address, uint32_t value, uint32_t mask) {
    s_next_event.forget();
    if (address == kDicrAddress) {
        const uint32_t old = s_dicr;
        const uint32_t before = dma_dicr_as_read(), istat_before = psx_irq_get_stat();
        const uint32_t w = mask & kDicrWritable;
        // A 1 written into a flag bit (24-30) acknowledges that flag.
        s_dicr = ((old & ~w) | (value & w)) & (~(value & mask) | 0x80FFFFFFu) & 0x7FFFFFFFu;
        if (!master_flag(old) && master_flag(s_dicr)) psx_irq_raise(IRQ_DMA, (s_dicr >> 24) & 0x7Fu);
        dma_trace_note('W', -1, 0, value, mask, before, dma_dicr_as_read(), istat_before, psx_irq_get_stat());
        return;
    }
    if (address == kDpcrAddress) {
        s_dpcr = (s_dpcr & ~mask) | (value & mask);
        return;
    }
    if (address >= kBase && address < kDpcrAddress && !(address & 3u)) {
        const int ch = int((address - kBase) >> 4);
        DmaChannel& c = s_channels[ch];
        switch (address & 0xFu) {
        case 0: c.madr = (c.madr & ~mask) | (value & mask); return;
        case 4: c.bcr = (c.bcr & ~mask) | (value & mask); return;
        case 8:
            c.chcr = (c.chcr & ~mask) | (value & mask);
            if (mask & kChcrBusy) {
                if (!(value & kChcrBusy)) cancel_async_transfer(ch);
                if (c.chcr & kChcrBusy) try_execute(ch);
            }
            return;
        default: return;
        }
    }
    ++g_io_openbus_writes;
}

void dma_write(uint32_t address, uint32_t value) { dma_write_masked(address, value, 0xFFFFFFFFu); }

void dma_advance(uint32_t cycles) {
    if (cycles == 0) return;
    if (no_transfer_under_way()) {
        g_dma_cur_ch = -1;
        return;
    }
    s_next_event.forget();
    ++g_dma_exec_depth;
    psx_switch_set(PSX_SW_DMA_RUNNING, g_dma_exec_depth > 0);
    advance_mdec_channel(0, cycles);
    advance_mdec_channel(1, cycles);
    dma_gpu_walk_step(cycles);
    advance_cdrom_channel(cycles);
    for (int ch = 0; ch < 7; ++ch) {
        DmaDelayedCompletion& d = s_delayed[ch];
        if (!d.pending) continue;
        if (d.cycles_left > cycles) {
            d.cycles_left -= cycles;
        } else if (d.pending == kDelayedMoving) {
            continue_moving(ch);
        } else {
            d = {};
            dma_complete_transfer(ch);
        }
    }
    g_dma_cur_ch = -1;
    --g_dma_exec_depth;
    psx_switch_set(PSX_SW_DMA_RUNNING, g_dma_exec_depth > 0);
}

uint32_t dma_cycles_to_irq(uint32_t irq_mask) {
    if (!(irq_mask & (1u << IRQ_DMA))) return 0xFFFFFFFFu;
    uint32_t t = 0xFFFFFFFFu;
    for (int ch = 0; ch < 7; ++ch) t = min_u32(t, channel_completion_cycles(ch));
    return t;
}

uint32_t dma_cycles_to_deliverable_irq(uint32_t irq_mask) {
    if (!(irq_mask & (1u << IRQ_DMA)) || !(s_dicr & kDicrMasterEnable)) return 0xFFFFFFFFu;
    uint32_t t = 0xFFFFFFFFu;
    for (int ch = 0; ch < 7; ++ch)
        if (s_dicr & (1u << (16 + ch))) t = min_u32(t, channel_completion_cycles(ch));
    return t;
}

uint32_t dma_cycles_to_internal_event(void) {
    uint32_t t = 0xFFFFFFFFu;
    // Only the idle answer is kept: a transfer's next event also hangs on the devices at its other end.
    const uint64_t now = psx_cycle_count_now();
    if (s_next_event.holds(now)) return s_next_event.told();
    if (no_transfer_under_way()) return s_next_event.keep(t, now, true, true);
    for (int ch = 0; ch < 2; ++ch) {
        const DmaMdecStream& s = s_mdec_async[ch];
        const DmaChannel& c = s_channels[ch];
        if (!s.active || !s.remaining || !(c.chcr & kChcrBusy) || !dma_channel_enabled(ch)) continue;
        if (wrong_direction(ch, c.chcr)) {
            t = min_u32(t, 1);
        } else if (ch == 0 ? mdec_dma_write_ready() : mdec_dma_read_ready()) {
            const uint32_t cost = kMdecCost[ch];
            t = min_u32(t, s.credit < cost ? cost - s.credit : 1);
        }
    }
    {
        const DmaCdromStream& s = s_cdrom_async;
        const DmaChannel& c = s_channels[3];
        if (s.active && s.remaining && (c.chcr & kChcrBusy) && dma_channel_enabled(3)) {
            if ((c.chcr & kChcrFromRam) || s_ports->cdrom_dma_ready()) t = min_u32(t, 1);
        }
    }
    const GpuListWalker& w = dma_gpu_walker();
    if (w.active && (s_channels[2].chcr & kChcrBusy) && dma_channel_enabled(2))
        t = min_u32(t, dma_gpu_ll_cycles_to_event(&w));
    for (const DmaDelayedCompletion& d : s_delayed)
        if (d.pending) t = min_u32(t, d.cycles_left);
    return t;
}

uint32_t dma_get_dicr(void) { return dma_dicr_as_read(); }
uint32_t dma_get_dpcr(void) { return s_dpcr; }
bool dma_gpu_linked_list_active(void) { return dma_gpu_walker().active != 0; }

bool dma_transfer_under_way(void) { return !no_transfer_under_way(); }

bool dma_cdrom_transfer_active(void) {
    const uint32_t chcr = s_channels[3].chcr;
    return s_cdrom_async.active && (chcr & kChcrBusy) && !(chcr & kChcrFromRam) && dma_channel_enabled(3);
}

bool dma_host_cdrom_write(uint32_t address, const uint8_t* bytes, uint32_t length, int32_t lba) {
    s_next_event.forget();
    if ((address & 3u) || (length & 3u) || (!bytes && length != 0)) return false;
    const uint32_t p = dma_ram_address(address);
    const uint32_t ram_size = guest_ram_size();
    const bool valid = p < ram_size && length <= ram_size - p;
    if (!valid || length == 0) return valid;
    ++g_dma_exec_depth;
    psx_switch_set(PSX_SW_DMA_RUNNING, g_dma_exec_depth > 0);
    const int saved_ch = g_dma_cur_ch;
    const uint32_t saved_bcr = g_dma_cur_bcr, saved_madr = g_dma_cur_madr;
    g_dma_cur_ch = 3;
    g_dma_cur_bcr = length / 4;
    const bool reported = !in_capture_exclusion(p);
    if (reported) s_ports->overlay_capture_before_dma(p, length);
    const GuestBusPort bus = g_guest_bus_port;
    for (uint32_t i = 0; i < length; i += 4) {
        uint32_t w;
        std::memcpy(&w, bytes + i, 4);
        g_dma_cur_madr = p + i;
        guest_bus_write_word(bus, p + i, w);
    }
    guest_bus_mark_executable(bus, p, length);
    if (reported) {
        if (lba >= 0) dma_cd_log_append(lba, p, length);
        s_ports->overlay_capture_on_dma(p, length, g_psx_ram + p);
    }
    g_dma_cur_ch = saved_ch;
    g_dma_cur_bcr = saved_bcr;
    g_dma_cur_madr = saved_madr;
    --g_dma_exec_depth;
    psx_switch_set(PSX_SW_DMA_RUNNING, g_dma_exec_depth > 0);
    return true;
}

uint32_t dma_snapshot_bytes(void) { return kDmaSnapshotBytes; }

void dma_snapshot_write(uint8_t* buffer) {
    if (!buffer) return;
    DmaSection s;
    std::memcpy(s.channels, s_channels, sizeof s.channels);
    s.dpcr = s_dpcr;
    s.dicr = s_dicr;
    std::memcpy(s.mdec, s_mdec_async, sizeof s.mdec);
    s.cdrom = s_cdrom_async;
    s.walker = dma_gpu_walker();
    std::memcpy(s.delayed, s_delayed, sizeof s.delayed);
    s.walk_drawn = s.walk_paid = 0;  // kept from the last walk until the next begins, and of no use until then
    if (s.walker.active) dma_gpu_walk_allowance(&s.walk_drawn, &s.walk_paid);
    Writer w{buffer};
    section_fields(w, s, kDmaSnapshotBytes);
}

int dma_snapshot_validate(const uint8_t* buffer, uint32_t size) {
    if (!buffer || (size != kDmaSnapshotBytes && size != kDmaSnapshotBytesWithoutAllowance)) return 0;
    DmaSection s{};
    Reader r{buffer};
    section_fields(r, s, size);
    return section_acceptable(s) ? 1 : 0;
}

int dma_snapshot_read(const uint8_t* buffer, uint32_t size) {
    if (!dma_snapshot_validate(buffer, size)) return 0;
    s_next_event.forget();
    DmaSection s{};
    Reader r{buffer};
    section_fields(r, s, size);
    const bool walking_before = dma_gpu_walker().active;
    std::memcpy(s_channels, s.channels, sizeof s.channels);
    s_dpcr = s.dpcr;
    s_dicr = s.dicr;
    std::memcpy(s_mdec_async, s.mdec, sizeof s.mdec);
    s_cdrom_async = s.cdrom;
    dma_gpu_walker() = s.walker;
    std::memcpy(s_delayed, s.delayed, sizeof s.delayed);
    if (walking_before) g_gpu_wide_hooks.gpu_ws_end_linked_list();
    dma_gpu_walk_restored(s.walk_drawn, s.walk_paid);
    if (s.walker.active) {
        g_gpu_wide_hooks.gpu_ws_begin_linked_list();
        g_gpu_wide_hooks.gpu_ws_prepass_linked_list(s.walker.start);
        g_gpu_wide_hooks.gpu_ws_restore_linked_list_rank(s.walker.rank);
    }
    return 1;
}

}  // extern "C"
