// BIOS-call HLE and boot skip: two optional shortcuts in front of the recompiled BIOS, taken through the one hook
// the dispatch loop consults first. The event calls of the B0 table can be carried out here, and the boot shell
// can be skipped once. Each needs an anchor that the active image declares. Every kernel call is noted in a ring
// either way.
#include <cstring>

#include "bios/bios.h"
#include "bus/bus.h"
#include "cpu/dispatch.h"
#include "diag/diag.h"
#include "timing/timing.h"

namespace {

// Control enters through bios_hle_dispatch, installed as the dispatch loop's hook by
// psx_bios_hle_configure. A B0 call goes to event_call, which edits the event table in guest
// memory itself or declines; the A0 and C0 vectors are noted and declined. These switches hold the
// configured choice, and s_shell_skipped limits the boot skip to one per configuration.
uint32_t s_call_hle_on = 0;
uint32_t s_boot_skip_on = 0;
uint8_t s_shell_skipped = 0;

HleRingEntry s_ring[kHleRingSize];
uint64_t s_seq = 0;

constexpr uint32_t kEvcbSize = 28;
constexpr uint32_t kEvFree = 0, kEvDisabled = 0x1000, kEvEnabled = 0x2000, kEvReady = 0x4000;
constexpr uint32_t kModeCall = 0x1000, kModeReady = 0x2000;

// Follows the pointer at 0xA0000108 through the uncached mirror. A null pointer, or one past the
// end of RAM, gives 0, so calls made before the kernel has set it up can still be recorded.
uint32_t current_tcb(CPUState* ctx) {
    const uint32_t control = ctx->read_word(0xA0000108u);
    if (!control || (control & 0x1FFFFFFFu) >= g_psx_ram_size) return 0;
    return ctx->read_word(0xA0000000u | (control & 0x1FFFFFFFu));
}

void hle_record(CPUState* ctx, uint32_t vector, uint32_t function, uint32_t result, uint8_t kind) {
    const uint32_t tcb = current_tcb(ctx);
    const uint8_t in_exc = uint8_t(psx_get_in_exception());
    const uint64_t now = psx_get_cycle_count();
    const uint32_t* a = &ctx->gpr[4];
    // Folds a repeat into one of the last 8 records, so a guest polling a few calls in a loop does
    // not flood the ring. The result is part of the match: a TestEvent that turns from 0 to 1
    // starts a new record. A fold leaves s_seq unchanged.
    for (uint64_t back = 1; back <= 8 && back <= s_seq; ++back) {
        HleRingEntry& e = s_ring[(s_seq - back) & (kHleRingSize - 1)];
        if (e.vector == vector && e.function == function && e.kind == kind && e.a0 == a[0] && e.a1 == a[1] &&
            e.a2 == a[2] && e.a3 == a[3] && e.ra == ctx->gpr[31] && e.result == result && e.tcb == tcb &&
            e.in_exception == in_exc) {
            ++e.hits;
            e.last_cycle = now;
            return;
        }
    }
    HleRingEntry& e = s_ring[s_seq & (kHleRingSize - 1)];
    e = HleRingEntry{s_seq, now,          now,    vector, function, a[0], a[1],  a[2],
                     a[3],  ctx->gpr[31], result, 1,      tcb,      kind, in_exc};
    ++s_seq;
}

// Charges the call's cost as native code does: scaled by the speed factor, through the batch with device service.
void charge(uint32_t cycles) { psx_cyc_charge(cycles); }

// View of the guest's event table, read afresh on each access. Entry 3's status is at base + 3 *
// 28 + 4 = base + 88. Indexes are not checked here, so callers must keep them below n.
struct Evcb {
    CPUState* ctx;
    uint32_t base;
    uint32_t field(uint32_t index, uint32_t offset) const { return ctx->read_word(base + index * kEvcbSize + offset); }
    void set(uint32_t index, uint32_t offset, uint32_t v) const {
        ctx->write_word(base + index * kEvcbSize + offset, v);
    }
};

// Carries out one B0 event call. Returns false for calls left to the recompiled BIOS.
bool event_call(CPUState* ctx, uint32_t function) {
    const uint32_t base = ctx->read_word(0xA0000120u), size = ctx->read_word(0xA0000124u);
    // The upper limit keeps n at 4096 or less: 0x1C01B is 114,715, one byte short of 4097 entries
    // of 28.
    if (!s_call_hle_on || !base || size < kEvcbSize || size > 0x1C01Bu) return false;
    const uint32_t n = size / kEvcbSize;
    const Evcb ev{ctx, base};
    uint32_t* v0 = &ctx->gpr[2];
    const uint32_t a0 = ctx->gpr[4], a1 = ctx->gpr[5], a2 = ctx->gpr[6], a3 = ctx->gpr[7];
    // The low half of a descriptor is the table index: 0xF1000003 names entry 3.
    const uint32_t index = a0 & 0xFFFFu;
    uint32_t cost;
    switch (function) {
    case 7: {  // DeliverEvent(class, code)
        for (uint32_t i = 0; i < n; ++i) {
            // Only an enabled entry matches, so deliveries to an entry already marked ready merge
            // into one.
            if (ev.field(i, 4) != kEvEnabled || ev.field(i, 0) != a0 || ev.field(i, 8) != a1) continue;
            const uint32_t mode = ev.field(i, 12);
            if (mode == kModeCall) {
                const uint32_t handler = ev.field(i, 16), anchor = psx_bios_image.deliver_event_return;
                if (handler && anchor) {
                    // The handler runs nested and must return to the anchor, the address the
                    // dispatch is told to stop at. The caller's return address and execution phase
                    // are put back afterwards, or the guest would resume at the anchor.
                    const uint32_t saved_ra = ctx->gpr[31];
                    const ExecPhase saved_phase = g_exec_phase;
                    ctx->gpr[31] = anchor;
                    g_exec_phase = ExecPhase::StaticCall;
                    psx_dispatch_call(ctx, handler, anchor);
                    ctx->gpr[31] = saved_ra;
                    g_exec_phase = saved_phase;
                }
            } else if (mode == kModeReady) {
                ev.set(i, 4, kEvReady);
            }
        }
        *v0 = 0;
        cost = 12 * n + 36;
        break;
    }
    case 8: {  // OpenEvent(class, code, mode, handler)
        uint32_t i = 0;
        while (i < n && ev.field(i, 4) != kEvFree) ++i;
        // With no free entry the guest gets -1, after a full scan: 16 entries cost 6 * 16 + 40 =
        // 136 cycles.
        if (i == n) {
            *v0 = 0xFFFFFFFFu;
            cost = 6 * n + 40;
            break;
        }
        ev.set(i, 0, a0);
        ev.set(i, 8, a1);
        ev.set(i, 12, a2);
        ev.set(i, 16, a3);
        ev.set(i, 4, kEvDisabled);
        *v0 = 0xF1000000u | i;
        cost = 6 * (i + 1) + 40;
        break;
    }
    case 9:  // CloseEvent(descriptor)
        if (index < n) ev.set(index, 4, kEvFree);
        *v0 = 1;
        cost = 36;
        break;
    case 11:  // TestEvent(descriptor)
        // Testing consumes the delivery: the entry goes back to enabled, so the next test gives 0
        // until another delivery.
        if (index < n && ev.field(index, 4) == kEvReady) {
            ev.set(index, 4, kEvEnabled);
            *v0 = 1;
        } else {
            *v0 = 0;
        }
        cost = 40;
        break;
    case 12:  // EnableEvent(descriptor)
        // A free entry stays free, since enabling it would revive a closed event. The call still
        // returns 1. Enabling a ready entry drops its pending delivery.
        if (index < n && ev.field(index, 4) != kEvFree) ev.set(index, 4, kEvEnabled);
        *v0 = 1;
        cost = 40;
        break;
    case 13:  // DisableEvent(descriptor)
        if (index < n && ev.field(index, 4) != kEvFree) ev.set(index, 4, kEvDisabled);
        *v0 = 1;
        cost = 40;
        break;
    default: return false;
    }
    charge(cost);
    hle_record(ctx, 0xB0, function, *v0, 1);
    return true;
}

}  // namespace

extern "C" {

// Wanting HLE calls also asks for the boot skip unless the real intro is kept, even with
// boot_skip_wanted at 0. A missing anchor sets the refused flag; a missing permission leaves both
// boot-skip flags 0.
BiosHlePlan* psx_bios_hle_plan(BiosHlePlan* out, const BiosHlePlanRequest* request) {
    if (!out) return out;
    *out = BiosHlePlan{};
    if (!request) return out;
    if (request->hle_calls_wanted) {
        if (request->hle_anchor_available)
            out->hle_calls_on = 1;
        else
            out->hle_calls_refused = 1;
        if (request->keep_real_intro) return out;
    } else if (!request->boot_skip_wanted) {
        return out;
    }
    if (!request->boot_skip_permitted) return out;
    if (request->boot_skip_anchor_available)
        out->boot_skip_on = 1;
    else
        out->boot_skip_refused = 1;
    return out;
}

// Call after psx_bios_activate, which replaces the image read here and turns both shortcuts off.
void psx_bios_hle_configure(uint32_t hle_calls, uint32_t boot_skip) {
    s_call_hle_on = hle_calls && psx_bios_image.deliver_event_return;
    s_boot_skip_on = boot_skip && psx_bios_image.shell_entry;
    s_shell_skipped = 0;
    // Asking for HLE calls installs the hook even when the image lacks the anchor: event_call then
    // declines, but calls are still recorded.
    g_psx_bios_hle_hook = (hle_calls || s_boot_skip_on) ? bios_hle_dispatch : nullptr;
}

// Returns 1 when the call is finished here, 0 to let the BIOS routine run. The function number is
// in register 9.
int bios_hle_dispatch(CPUState* ctx, uint32_t p) {
    if (p == 0xA0u || p == 0xC0u) {
        hle_record(ctx, p, ctx->gpr[9], 0, 0);
        return 0;
    }
    if (p == 0xB0u) {
        const uint32_t function = ctx->gpr[9];
        if (event_call(ctx, function)) return 1;
        // event_call records what it handles, so only declined calls are noted here, with result
        // 0.
        hle_record(ctx, 0xB0, function, 0, 0);
        return 0;
    }
    const uint32_t shell = psx_bios_image.shell_entry;
    if (shell && p == (shell & 0x1FFFFFFFu) && s_boot_skip_on && !s_shell_skipped && !fntrace_is_game_started()) {
        s_shell_skipped = 1;
        ctx->gpr[2] = 0;
        hle_record(ctx, shell, 0, 0, 2);
        return 1;
    }
    return 0;
}

uint32_t psx_bios_hle_enabled(void) { return s_call_hle_on; }
uint32_t psx_bios_hle_boot_skip_enabled(void) { return s_boot_skip_on; }
// Stays true after the shell is skipped, until the game starts.
bool psx_bios_hle_boot_turbo_active(void) { return s_boot_skip_on && !fntrace_is_game_started(); }
const char* psx_bios_hle_backend_name(void) { return s_call_hle_on ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)"; }
uint64_t psx_hle_ring_seq(void) { return s_seq; }

const HleRingEntry* psx_hle_ring_entry(uint64_t seq) {
    // Testing seq >= s_seq first keeps the subtraction from wrapping. With s_seq at 20000, records
    // 3616 to 19999 are available; the returned slot is reused 16384 records later.
    if (seq >= s_seq || s_seq - seq > kHleRingSize) return nullptr;
    return &s_ring[seq & (kHleRingSize - 1)];
}

}  // extern "C"
