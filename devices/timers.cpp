/*
 * Emulates the three root counters: their registers, their interrupts and their savestate section.
 * timers_advance() brings in guest cycles, count_cycles() turns them into ticks for each counter's
 * clock, and count_ticks() moves the value and sets flags or raises interrupts at the target and
 * at the wrap. While no counter can interrupt, cycles are only added to s_uncounted_cycles, so
 * code that changes a counter must call count_uncounted() first. timers_cycles_to_irq() tells the
 * clock how far off the next event is and remembers the answer in s_next_event, which must be
 * forgotten when a change could move that event.
 */
#include "devices/timers.h"

#include <cstring>

#include "diag/diag.h"
#include "timing/timing.h"

extern "C" {

uint64_t g_timer_irq_fired[3] = {0, 0, 0};

}  // extern "C"

namespace {

struct RootCounter {
    uint16_t value;
    uint32_t mode;  // bits 0-12
    uint16_t target;
    uint32_t toggle;  // 0 or 1
};

constexpr uint32_t kBase = 0x1F801100u;
constexpr uint32_t kModeReset = 1u << 3;
constexpr uint32_t kModeIrqTarget = 1u << 4;
constexpr uint32_t kModeIrqWrap = 1u << 5;
constexpr uint32_t kModeRepeat = 1u << 6;
constexpr uint32_t kModeToggle = 1u << 7;
constexpr uint32_t kModeIrqIdle = 1u << 10;  // active low
constexpr uint32_t kModeReached = 1u << 11;
constexpr uint32_t kModeWrapped = 1u << 12;
constexpr uint32_t kModeStoredBits = 0x1FFFu;

RootCounter s_timers[3];
// Index of the counter whose value timers_set_snapshot() leaves alone, or -1 for none.
int s_unrestored_counter = -1;
// Cycles left over from the last whole tick of each counter's divided clock.
uint32_t s_timer_frac[3];
// The counters' answer to the clock. With no interrupt enabled it is "no event" whatever the counters do;
// otherwise it holds at its own cycle under the line length it was taken with.
NextEventMemo s_next_event;
// Counter 1 may count scan lines, so a remembered answer also expires when the video timing
// changes.
uint32_t s_next_event_video_generation = 0;

// Cycles the counters have not counted yet, and the line length they passed under. While no counter can
// interrupt, nothing outside sees them move until a register, a snapshot or the debugger looks, so the clock's
// steps are gathered here and counted at once when someone looks (the same counts, flags and fractions).
uint64_t s_uncounted_cycles = 0;
uint32_t s_uncounted_line_cycles = 0;
// Keeps a gathered batch within the 32 bits that count_cycles() takes.
constexpr uint64_t kUncountedLimit = 0x40000000u;

// A line length of 0 becomes 1, because the result is used as a divisor.
uint32_t line_cycles(uint32_t hblank) { return hblank ? hblank : 1u; }

// Guest cycles per tick of the counter's clock; 1 for the guest cycle clock itself.
uint32_t clock_divisor(int c, uint32_t hblank) {
    const uint32_t mode = s_timers[c].mode;
    switch (c) {
    case 0: return (mode & 0x100u) ? 5u : 1u;
    case 1: return (mode & 0x100u) ? line_cycles(hblank) : 1u;
    default: return (mode & 0x200u) ? 8u : 1u;
    }
}
uint32_t clock_divisor(int c) { return clock_divisor(c, g_psx_hblank_cycles); }

bool any_interrupt_enabled() {
    for (const RootCounter& t : s_timers)
        if (t.mode & (kModeIrqTarget | kModeIrqWrap)) return true;
    return false;
}

// Ticks until the value next arrives at the target, going through the wrap if needed: from 0xFFFE
// to target 3 is 5 ticks. A counter already on its target needs a full lap of 0x10000, so the
// result is never 0 and count_ticks() always moves on.
uint32_t target_distance(const RootCounter& t) {
    uint32_t d = uint32_t(t.target - t.value) & 0xFFFFu;
    return d ? d : 0x10000u;
}

// Works on s_timers[c] itself, not on a copy the caller may be counting. g_timer_irq_fired counts
// each event that gets here, including toggle events that raise nothing.
void interrupt_step(int c, uint32_t m) {
    RootCounter& t = s_timers[c];
    ++g_timer_irq_fired[c];
    const uint32_t line = IRQ_TIMER0 + uint32_t(c);
    // Pulse mode: the active-low bit is down only during the raise and is back up before the
    // counter goes on.
    if (!(m & kModeToggle)) {
        t.mode &= ~kModeIrqIdle;
        psx_irq_raise(line, uint32_t(c));
        t.mode |= kModeIrqIdle;
    } else {
        // Toggle mode: the bit keeps its new level until the next event, so the first event after
        // a mode write raises the interrupt, the second only returns the bit to idle, and the
        // third raises again.
        t.toggle ^= 1u;
        if (t.toggle) {
            t.mode &= ~kModeIrqIdle;
            psx_irq_raise(line, uint32_t(c));
        } else {
            t.mode |= kModeIrqIdle;
        }
    }
    // A one-shot counter turns off both interrupt sources after its first event and stays silent
    // until its mode is set again. The value keeps counting.
    if (!(m & kModeRepeat)) t.mode &= ~(kModeIrqTarget | kModeIrqWrap | kModeRepeat);
}

// Counts t ticks in at most three jumps per event: to the target, to the wrap, to the end of the batch.
void count_ticks(int c, uint32_t ticks, RootCounter& t) {
    // Each pass jumps to the nearest of target, wrap and end of batch. From 0xFFF0 with target
    // 0x10 and 0x40 ticks, it goes 0x10 ticks to the wrap, 0x10 to the target, then 0x20 more and
    // stops at 0x30, if reset at target is off.
    while (ticks > 0) {
        const uint32_t to_target = target_distance(t);
        const uint32_t to_wrap = 0x10000u - t.value;
        uint32_t s = ticks;
        if (to_target < s) s = to_target;
        if (to_wrap < s) s = to_wrap;
        const uint32_t sum = uint32_t(t.value) + s;
        t.value = uint16_t(sum);
        if (s == to_target) {
            const uint32_t m = t.mode;
            t.mode |= kModeReached;
            if (t.mode & kModeIrqTarget) {
                interrupt_step(c, m);
                event_ring_record_aux(EVR_DEQ, uint8_t(0x18 + c), t.value);
            }
            // Returning to 0 on arrival makes the period equal to the target: target 100 gives an
            // event every 100 ticks.
            if (t.mode & kModeReset) t.value = 0;
        }
        // Tests sum because t.value has already been cut to 16 bits. With target 0, one jump
        // reaches both target and wrap; the target goes first, and in one-shot mode its interrupt
        // turns off the one for the wrap.
        if (sum >= 0x10000u) {
            const uint32_t m = t.mode;
            t.mode |= kModeWrapped;
            if (t.mode & kModeIrqWrap) {
                interrupt_step(c, m);
                event_ring_record_aux(EVR_DEQ, uint8_t(0x18 + c), t.value);
            }
        }
        ticks -= s;
    }
}
void count_ticks(int c, uint32_t ticks) { count_ticks(c, ticks, s_timers[c]); }

void count_cycles(uint32_t cycles, uint32_t hblank) {
    for (int c = 0; c < 3; ++c) {
        const uint32_t d = clock_divisor(c, hblank);
        uint32_t ticks = cycles;
        if (d != 1) {
            // Carries the remainder so that splitting a span into steps loses no ticks. With
            // divisor 8, fraction 5 and 20 cycles, acc is 25: 3 ticks now and fraction 1 kept.
            uint64_t acc = uint64_t(s_timer_frac[c]) + cycles;
            ticks = uint32_t(acc / d);
            s_timer_frac[c] = uint32_t(acc % d);
        }
        if (ticks) count_ticks(c, ticks);
    }
}

void count_uncounted() {
    const uint64_t n = s_uncounted_cycles;
    if (!n) return;
    s_uncounted_cycles = 0;
    // Uses the line length in force while the cycles passed, which may no longer be the current
    // one.
    count_cycles(uint32_t(n), s_uncounted_line_cycles);
}

// Counters sit 16 bytes apart, so 0x1F801118 is counter 1, offset 8. The outputs are set only when
// the address is in range.
bool counter_offset(uint32_t address, int* counter, uint32_t* offset) {
    if (address < kBase || address > kBase + 0x2Fu) return false;
    *counter = int((address - kBase) >> 4);
    *offset = (address - kBase) & 0xFu;
    return true;
}

struct TimerSection {
    uint16_t values[3], targets[3];
    uint32_t modes[3], toggles[3], fractions[3];
};

// The 48-byte section's fields, as the section lays them out.
bool decode_section(const uint8_t* buffer, uint32_t size, TimerSection& t) {
    if (!buffer || size != kTimersSnapshotBytes) return false;
    auto get16 = [&](uint32_t at) { return uint16_t(buffer[at] | (buffer[at + 1] << 8)); };
    auto get32 = [&](uint32_t at) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(buffer[at + i]) << (8 * i);
        return v;
    };
    for (int c = 0; c < 3; ++c) {
        // Five packed arrays of 6, 12, 6, 12 and 12 bytes make up the 48. The modes start at
        // offset 6, which is not 4-byte aligned, so fields are put together from bytes.
        // timers_snapshot_write() must use the same offsets.
        t.values[c] = get16(0 + 2 * c);
        t.modes[c] = get32(6 + 4 * c);
        t.targets[c] = get16(18 + 2 * c);
        t.toggles[c] = get32(24 + 4 * c);
        t.fractions[c] = get32(36 + 4 * c);
    }
    return true;
}

}  // namespace

extern "C" {

void timers_init(void) {
    s_next_event.forget();
    // Drops the gathered cycles too, or they would be counted into the freshly zeroed counters.
    s_uncounted_cycles = 0;
    std::memset(s_timers, 0, sizeof s_timers);
    std::memset(s_timer_frac, 0, sizeof s_timer_frac);
}

uint32_t timers_read(uint32_t address) {
    int c;
    uint32_t off;
    if (!counter_offset(address, &c, &off)) return 0;
    count_uncounted();
    RootCounter& t = s_timers[c];
    switch (off) {
    case 0: return t.value;
    case 4: {
        // The caller gets the flags as they were before this read cleared them. The remembered
        // next event stays good, since these flags play no part in its distance.
        uint32_t m = t.mode;
        t.mode &= ~(kModeReached | kModeWrapped);  // reading acknowledges the reached flags
        return m;
    }
    case 8: return t.target;
    default: return 0;
    }
}

int timers_peek(uint32_t address, uint32_t* out) {
    int c;
    uint32_t off;
    // The mode register is refused because reading it through timers_read() clears flags.
    if (!counter_offset(address, &c, &off) || off == 4) return 0;
    const RootCounter& t = s_timers[c];
    *out = off == 0 ? t.value : off == 8 ? t.target : 0;
    return 1;
}

void timers_write(uint32_t address, uint32_t value) {
    int c;
    uint32_t off;
    if (!counter_offset(address, &c, &off)) return;
    // Earlier cycles must be counted under the old mode and value before either is replaced. This
    // also means no cycles are left gathered when a write enables an interrupt.
    count_uncounted();
    RootCounter& t = s_timers[c];
    s_next_event.forget();
    switch (off) {
    case 0: t.value = uint16_t(value); break;
    case 4:
        // Bits 0-9 come from the guest, the reached and wrapped flags clear, and the interrupt bit
        // goes idle: writing 0x0258 stores 0x0658. The counter starts again from 0 with no
        // fraction.
        t.mode = (value & 0x3FFu) | kModeIrqIdle;
        t.value = 0;
        t.toggle = 0;
        s_timer_frac[c] = 0;
        event_ring_record_aux(EVR_ENQ, uint8_t(0x18 + c), t.target);
        break;
    case 8: t.target = uint16_t(value); break;
    default: break;
    }
}

void timers_advance(uint32_t cycles) {
    if (cycles == 0) return;
    const uint32_t hblank = g_psx_hblank_cycles;
    // A batch can have only one line length, so a change of length closes it, as does reaching the
    // size limit.
    if (s_uncounted_cycles && (hblank != s_uncounted_line_cycles || s_uncounted_cycles + cycles > kUncountedLimit))
        count_uncounted();
    // Nothing can fire here, so the remembered "no event" answer stays valid and is not forgotten.
    if (!any_interrupt_enabled()) {
        s_uncounted_cycles += cycles;
        s_uncounted_line_cycles = hblank;
        return;
    }
    s_next_event.forget();
    count_uncounted();
    count_cycles(cycles, hblank);
}

uint32_t timers_cycles_to_irq(uint32_t irq_mask) {
    // Only the question about all sources is remembered; a narrower mask is worked out afresh and
    // leaves the memo alone.
    const bool every_source = irq_mask == 0xFFFFFFFFu;
    const uint64_t now = psx_cycle_count_now();
    const uint32_t generation = psx_video_timing_generation();
    if (every_source && s_next_event.holds(now) && s_next_event_video_generation == generation)
        return s_next_event.told();
    // Stays at 0xFFFFFFFF when no counter selected by the mask can interrupt.
    uint64_t best = 0xFFFFFFFFu;
    bool still = true;
    for (int c = 0; c < 3; ++c) {
        const RootCounter& t = s_timers[c];
        if (!(irq_mask & (1u << (4 + c)))) continue;
        const bool on_target = t.mode & kModeIrqTarget, on_wrap = t.mode & kModeIrqWrap;
        if (!on_target && !on_wrap) continue;
        still = false;
        // Takes the nearer enabled event. In toggle mode that may be one that only returns the bit
        // to idle, so the answer can come before the next real interrupt.
        uint32_t k = 0xFFFFFFFFu;
        if (on_target) k = target_distance(t);
        if (on_wrap && 0x10000u - t.value < k) k = 0x10000u - t.value;
        const uint64_t cycles = uint64_t(k) * clock_divisor(c);
        // Cycles already held in the fraction shorten the wait: 100 ticks at divisor 8 with
        // fraction 3 is 800 - 3 = 797 cycles.
        const uint64_t remaining = cycles > s_timer_frac[c] ? cycles - s_timer_frac[c] : 0;
        if (remaining < best) best = remaining;
    }
    if (!every_source) return uint32_t(best);
    s_next_event_video_generation = generation;
    // Ticks and their fraction move one for one with the cycles up to the nearest target or wrap.
    return s_next_event.keep(uint32_t(best), now, still, true);
}

void timers_tick(uint32_t ticks) {
    s_next_event.forget();
    count_uncounted();
    if (s_timers[1].mode & 0x100u) {
        // Horizontal blanks: one frame's worth of scan lines, a tick at a time.
        for (uint32_t i = 0; i < g_psx_lines_per_frame; ++i) count_ticks(1, 1);
    }
    for (int c = 0; c < 3; ++c) {
        // Works in whole ticks and leaves the fractions alone: 100 ticks give counter 2 on its
        // slow clock 12 counts. Counter 0 on its divided clock is skipped.
        uint32_t n;
        if (c == 2 && (s_timers[2].mode & 0x200u))
            n = ticks / 8;
        else if (clock_divisor(c) == 1)
            n = ticks;
        else
            continue;
        for (uint32_t i = 0; i < n; ++i) count_ticks(c, 1);
    }
}

void timers_get_snapshot(uint16_t values[3], uint32_t modes[3], uint16_t targets[3], uint32_t toggles[3],
                         uint32_t fractions[3]) {
    // The section has no field for gathered cycles, so they must be in the values before these are
    // copied.
    count_uncounted();
    for (int c = 0; c < 3; ++c) {
        values[c] = s_timers[c].value;
        modes[c] = s_timers[c].mode;
        targets[c] = s_timers[c].target;
        toggles[c] = s_timers[c].toggle;
        fractions[c] = s_timer_frac[c];
    }
}

int timers_set_snapshot(const uint16_t values[3], const uint32_t modes[3], const uint16_t targets[3],
                        const uint32_t toggles[3], const uint32_t fractions[3]) {
    // Checked before anything changes, so a refused snapshot leaves the counters as they were.
    if (!timers_snapshot_fields_sound(modes, toggles, fractions)) return 0;
    s_next_event.forget();
    // Cycles from before the load must not be counted later on top of the restored values.
    count_uncounted();
    for (int c = 0; c < 3; ++c) {
        if (c != s_unrestored_counter) s_timers[c].value = values[c];
        s_timers[c].mode = modes[c];
        s_timers[c].target = targets[c];
        s_timers[c].toggle = toggles[c];
        s_timer_frac[c] = fractions[c];
    }
    return 1;
}

int timers_snapshot_fields_sound(const uint32_t modes[3], const uint32_t toggles[3], const uint32_t fractions[3]) {
    // A fraction never reaches its clock's divisor; counter 1's line length may differ between video
    // standards, so its bound is the widest line any standard has.
    static const uint32_t kFractionLimit[3] = {5, 0x10000u, 8};
    // Values and targets need no check, since any 16-bit number is possible there. For counter 2 a
    // fraction of 7 passes and 8 is refused, as 8 cycles would already be a tick.
    for (int c = 0; c < 3; ++c) {
        if (modes[c] & ~kModeStoredBits) return 0;
        if (toggles[c] > 1) return 0;
        if (fractions[c] >= kFractionLimit[c]) return 0;
    }
    return 1;
}

void timers_snapshot_write(uint8_t* buffer) {
    if (!buffer) return;
    uint16_t values[3], targets[3];
    uint32_t modes[3], toggles[3], fractions[3];
    timers_get_snapshot(values, modes, targets, toggles, fractions);
    auto put16 = [&](uint32_t at, uint16_t v) { buffer[at] = uint8_t(v), buffer[at + 1] = uint8_t(v >> 8); };
    auto put32 = [&](uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) buffer[at + i] = uint8_t(v >> (8 * i));
    };
    for (int c = 0; c < 3; ++c) {
        put16(0 + 2 * c, values[c]);
        put32(6 + 4 * c, modes[c]);
        put16(18 + 2 * c, targets[c]);
        put32(24 + 4 * c, toggles[c]);
        put32(36 + 4 * c, fractions[c]);
    }
}

// Runs the same checks as a load but leaves the counters alone.
int timers_snapshot_validate(const uint8_t* buffer, uint32_t size) {
    TimerSection t;
    return decode_section(buffer, size, t) && timers_snapshot_fields_sound(t.modes, t.toggles, t.fractions) ? 1 : 0;
}

int timers_snapshot_read(const uint8_t* buffer, uint32_t size) {
    TimerSection t;
    if (!decode_section(buffer, size, t)) return 0;
    return timers_set_snapshot(t.values, t.modes, t.targets, t.toggles, t.fractions);
}

// Any index outside 0-2 switches the exception off again.
void timers_leave_unrestored_for_test(int counter) {
    s_unrestored_counter = counter >= 0 && counter < 3 ? counter : -1;
}

void timers_get_debug(uint32_t counter, uint32_t* value, uint32_t* target, uint32_t* mode, uint64_t* irq_count) {
    if (counter > 2) return;
    // The freeze watchdog asks from its own thread: it sees the counter as it would be, and moves nothing.
    RootCounter t = s_timers[counter];
    const uint64_t n = s_uncounted_cycles;
    // The copy is counted forward only with its interrupts off, because interrupt_step() would
    // change the live counter and raise a real interrupt.
    if (n && !(t.mode & (kModeIrqTarget | kModeIrqWrap))) {
        const uint32_t d = clock_divisor(int(counter), s_uncounted_line_cycles);
        const uint32_t ticks = d == 1 ? uint32_t(n) : uint32_t((s_timer_frac[counter] + n) / d);
        if (ticks) count_ticks(int(counter), ticks, t);
    }
    if (value) *value = t.value;
    if (target) *target = t.target;
    if (mode) *mode = t.mode;
    if (irq_count) *irq_count = g_timer_irq_fired[counter];
}

}  // extern "C"
