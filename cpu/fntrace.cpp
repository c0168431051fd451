// Function-entry trace and the game-started marker. fntrace_record sees every address the
// dispatch loop is about to run: the mod runtime, the text translation, the parity trace and the bail ledger
// hear of each dispatch here, and this is where the game's own executable is noticed to have started.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus/bus.h"
#include "cpu/dirty_ram.h"
#include "cpu/dispatch.h"
#include "cpu/fntrace.h"
#include "cpu/game_start.h"
#include "cpu/trace_rings.h"
#include "cpu/traps.h"
#include "diag/diag.h"
#include "diag/diag_state.h"
#include "diag/mod_hooks.h"
#include "diag/netplay_hooks.h"
#include "diag/xlate_hooks.h"
#include "disc/cdrom.h"
#include "platform/env.h"
#include "timing/timing.h"

extern "C" {

FnTraceEntry g_fntrace_ring[kFnTraceRingSize];
uint64_t g_fntrace_seq = 0;
uint64_t g_spdom_seq = 0;
DispatchRingEntry g_disp_tail[kDispTailSize];
uint64_t g_disp_tail_seq = 0;
SpDomainEntry g_spdom_ring[kSpDomainRingSize];
uint32_t g_xlate_offered_target = 0;

}  // extern "C"

namespace {

uint32_t s_game_entry_phys = 0;
// The game's entry as its executable names it, and its text range (0 when not known). A configured entry is
// given at start-up; without one the kernel's jump to the boot executable names them.
uint32_t s_game_entry = 0;
uint32_t s_game_text_lo = 0, s_game_text_size = 0;
bool s_range_configured = false;
// Where the kernel's execute routine resumes when a program it entered returns: a dispatch with this return
// address is the kernel's jump to a program (0: the active BIOS's routine is not known).
uint32_t s_exec_return = 0;

uint32_t s_spdom_prev_sp = 0;

bool s_arm_record_all = false;
uint32_t s_arm_count = 0;
uint32_t s_arm_targets[32];
int s_fntrace_all = -1;
uint64_t s_last_flat = 0;

// A game found by the kernel's jump to its program has no native code: what the kernel loaded must stay dirty, so
// that the dirty-RAM dispatch runs it, and only a configured game's image baseline is cleared.
void mark_started(CPUState* ctx, bool clear_image_baseline = true) {
    g_psx_game_started = 1;
    if (clear_image_baseline) dirty_ram_clear_image_baseline();
    memory_clear_low_boot_scratch();
    cdrom_notify_game_started();
    if (void (*const started)(CPUState*) = g_netplay_hooks.game_started) started(ctx);
}

// A boot executable that is the very program the game units were generated from (every function's words where
// the units expect them) has its native code: the text as the kernel just loaded it becomes the baseline image
// the native code is checked against, as a configured game's executable would. Any other program stays as it
// is, interpreted.
void adopt_compiled_program() {
    const uint32_t lo = s_game_text_lo & 0x1FFFFFFFu, size = s_game_text_size;
    if (dirty_ram_text_image_registered() || size == 0 || lo >= g_psx_ram_size || size > g_psx_ram_size - lo) return;
    const uint8_t* text = memory_get_ram_ptr() + lo;
    if (!psx_game_tables_match_program(text, lo, size)) return;
    // The image is the baseline for the rest of the run (the guard keeps the buffer).
    uint8_t* image = new uint8_t[size];
    std::memcpy(image, text, size);
    dirty_ram_register_text_image(lo, image, size);
    std::printf("kelvardin: the boot executable is the game the native code was generated from (0x%08X..0x%08X)\n",
                s_game_text_lo, s_game_text_lo + size);
}

bool arm_listed(uint32_t target) {
    for (uint32_t i = 0; i < s_arm_count; ++i)
        if (s_arm_targets[i] == target) return true;
    return false;
}

}  // namespace

extern "C" {

void fntrace_record(CPUState* ctx, uint32_t target) {
    if (const auto on_dispatch = g_mod_hooks.on_dispatch) on_dispatch(target);
    const uint32_t ra = ctx->gpr[31], sp = ctx->gpr[29];

    g_disp_tail[g_disp_tail_seq & (kDispTailSize - 1)] = {psx_cycle_count_now(), target, ra, sp};
    ++g_disp_tail_seq;

    if ((sp ^ s_spdom_prev_sp) >= 0x10000u) {
        if (s_spdom_prev_sp) {
            const uint32_t control = psx_read_word(0x108);
            const uint32_t tcb = control ? psx_read_word(control & 0x1FFFFFFFu) : 0;
            g_spdom_ring[g_spdom_seq & (kSpDomainRingSize - 1)] = {
                g_spdom_seq, psx_get_cycle_count(), s_spdom_prev_sp, sp, target, ra, tcb, uint32_t(s_frame_count)};
            ++g_spdom_seq;
        }
        s_spdom_prev_sp = sp;
    }

    if (g_xlate_offered_target == target && target != 0) {
        g_xlate_offered_target = 0;  // the call bridge offered this call already
    } else if (const auto xlate_on_dispatch = g_xlate_hooks.on_dispatch) {
        xlate_on_dispatch(ctx, target);
    }
    if (g_parity_armed) parity_trace_record(0, target, ra, sp, target, parity_rw_cb, ctx);

    if (g_psx_bail_flattened != s_last_flat) {
        s_last_flat = g_psx_bail_flattened;
        psx_bail_record(g_debug_current_func_addr, sp, target, ra);
    }
    // Until the game has started: only a dispatch that can start it (a configured entry, or the kernel's jump to
    // a program, which returns to its execute routine) pays for the call.
    if (!g_psx_game_started && (s_game_entry_phys || (s_exec_return && ctx->gpr[31] == s_exec_return)))
        fntrace_maybe_mark_game_started(ctx, target);

    const uint32_t frozen_before = g_insn_log_frozen;
    if ((target & 0x1FFFFFC0u) == 0) g_insn_log_frozen = 1;

    // While nothing is armed (the switch already read off, no record-all, an empty list) nothing is recorded:
    // the usual dispatch leaves here without a call.
    if (s_fntrace_all == 0 && !s_arm_record_all && s_arm_count == 0) return;
    const bool record =
        platform_env_switch_default_off("PSX_FNTRACE_ALL", &s_fntrace_all) || s_arm_record_all || arm_listed(target);
    if (!record || frozen_before) return;
    g_fntrace_ring[g_fntrace_seq & (kFnTraceRingSize - 1)] = {
        uint32_t(s_frame_count), target, ra, ctx->gpr[4], ctx->gpr[5], ctx->gpr[6], ctx->gpr[7], ctx->gpr[19], sp};
    ++g_fntrace_seq;
}

void fntrace_set_game_range(uint32_t entry) {
    s_game_entry_phys = entry & 0x1FFFFFFFu;
    s_game_entry = entry;
    s_game_text_lo = s_game_text_size = 0;
    s_range_configured = entry != 0;
    g_psx_game_started = 0;
}

void fntrace_set_exec_return(uint32_t return_address) { s_exec_return = return_address; }

uint32_t fntrace_game_entry(void) { return s_game_entry; }
int fntrace_game_start_knowable(void) { return s_range_configured || s_exec_return ? 1 : 0; }

void fntrace_game_text_for_test(uint32_t* lo, uint32_t* size) {
    if (lo) *lo = s_game_text_lo;
    if (size) *size = s_game_text_size;
}

void fntrace_maybe_mark_game_started(CPUState* ctx, uint32_t target) {
    if (g_psx_game_started) return;
    if (!s_range_configured && s_exec_return && ctx->gpr[31] == s_exec_return) {
        // With no configured game, the first program the kernel executes (the boot executable) is the game. The
        // execute routine holds the program's record in s0: entry, then text address and size.
        const uint32_t record = ctx->gpr[16];
        if ((record & 0x1FFFFFFFu) < g_psx_ram_size && ctx->read_word(record) == target) {
            s_game_entry = target;
            s_game_entry_phys = target & 0x1FFFFFFFu;
            s_game_text_lo = ctx->read_word(record + 8);
            s_game_text_size = ctx->read_word(record + 12);
            adopt_compiled_program();
            mark_started(ctx, false);
            return;
        }
    }
    if (!s_game_entry_phys) return;
    const bool at_entry = (target & 0x1FFFFFFFu) == s_game_entry_phys;
    const bool in_native_text =
        dirty_ram_text_image_registered() && psx_game_address_in_text(target) && psx_game_text_native_ok(target);
    if (!at_entry && !in_native_text) return;
    // An entry with no native form (its code was not generated) runs interpreted, as any such code does: what the
    // kernel loaded stays dirty for the dirty-RAM dispatch.
    const bool native_entry = psx_game_text_native_ok(s_game_entry ? s_game_entry : target);
    if (!native_entry)
        std::printf("kelvardin: the game's entry 0x%08X has no native code; the game runs interpreted\n",
                    s_game_entry ? s_game_entry : target);
    mark_started(ctx, native_entry);
}

void fntrace_arm(uint32_t address) {
    if (address == 0xFFFFFFFFu) {
        s_arm_record_all = true;
    } else if (address == 0) {
        fntrace_arm_clear();
    } else if (!arm_listed(address) && s_arm_count < 32) {
        s_arm_targets[s_arm_count++] = address;
    }
}

void fntrace_arm_clear(void) {
    s_arm_count = 0;
    s_arm_record_all = false;
}

uint32_t fntrace_arm_count(void) { return s_arm_count; }
uint32_t fntrace_arm_get(uint32_t i) { return i < s_arm_count ? s_arm_targets[i] : 0; }

void fntrace_arm_from_env(const char* name) {
    const char* value = name ? platform_env_string(name) : nullptr;
    if (!value) return;
    static const char kSeparators[] = " \t\n\r,;";
    const char* p = value;
    while (*p) {
        p += std::strspn(p, kSeparators);
        const size_t len = std::strcspn(p, kSeparators);
        if (len == 0) break;
        if (len == 3 && std::tolower(p[0]) == 'a' && std::tolower(p[1]) == 'l' && std::tolower(p[2]) == 'l') {
            s_arm_record_all = true;
        } else if (std::isdigit(static_cast<unsigned char>(p[0]))) {
            fntrace_arm(uint32_t(std::strtoul(p, nullptr, 0)));
        }
        p += len;
    }
}

void fntrace_clear(void) { g_fntrace_seq = 0; }

uint32_t parity_rw_cb(CPUState* ctx, uint32_t address) { return ctx->read_word(address); }

void fntrace_reset_for_test(void) {
    s_game_entry_phys = 0;
    s_game_entry = s_game_text_lo = s_game_text_size = 0;
    s_range_configured = false;
    g_psx_game_started = 0;
    s_fntrace_all = -1;
    fntrace_arm_clear();
    g_fntrace_seq = 0;
    g_insn_log_frozen = 0;
    s_spdom_prev_sp = 0;
}

}  // extern "C"
