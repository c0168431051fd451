// Guest spans and the crossing probe. A span runs a stretch of guest code from a start address until it
// reaches an end address, everything inside interpreted and calls out of it run through the dispatcher. The
// crossing probe watches guest addresses at which native overlay code calls back into the dispatcher.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus/bus.h"
#include "cpu/dirty_ram.h"
#include "cpu/dispatch.h"
#include "cpu/interpreter.h"
#include "cpu/interpreter_internal.h"
#include "platform/env.h"
#include "timing/timing.h"
#include "diag/diag.h"
#include "diag/diag_state.h"

extern "C" {

// Publishes the bounds of the running span as physical addresses, which the call bridge reads so
// that it hands calls made inside the span back to the loop here instead of running the callee.
// That loop alternates between interpreting inside the bounds and dispatching one outgoing call,
// and records why a run failed. The probe filters targets through the watch list, adds each hit to
// the running frame's totals and to a detail ring, and halts past an armed threshold. A frame's
// totals reach the summary ring when another frame brings its first hit or when the JSON dump
// runs.
uint32_t s_span_lo = 0;
// Zero means that no span is active, so it doubles as the guard against starting a second one.
uint32_t s_span_hi = 0;
// A trip value of zero or less turns that check off.
int g_xprobe_frame_trip = 0;
int g_xprobe_stk_kb = 0;
int g_xprobe_warmup = 0;
// Both sequence numbers count records ever written and are not wrapped; masking gives the ring
// slot, which needs ring sizes that are powers of two.
uint64_t g_xsum_seq = 0;
uint64_t g_xdet_seq = 0;

}  // extern "C"

namespace {

// Holds the last failure only: a successful run leaves it as it was.
SpanRunFailure s_span_failure = {};

uint32_t s_watch[32];
int s_watch_count = 0;
bool s_watch_set = false;
bool s_thresholds_read = false;
bool s_tripped = false;

struct FrameSummary {
    uint32_t frame, crossings, crossings_a954, max_depth, max_stack_kb;
    uint64_t cycles;
};
struct CrossingRecord {
    uint32_t frame;
    uint64_t cycle;
    uint32_t return_address, target, argument, sp, ra, stack_kb, istat, imask;
    uint16_t depth;
    uint8_t op, site;
};
FrameSummary g_xsum[512];
CrossingRecord g_xdet[16384];

// Frame 0xFFFFFFFF marks that no crossing has been noted yet, which keeps an empty summary from
// being pushed.
struct Accumulator {
    uint32_t frame = 0xFFFFFFFFu, crossings = 0, crossings_a954 = 0, max_depth = 0, max_stack_kb = 0;
    uint64_t start_cycle = 0;
} s_acc;
uint32_t s_first_depth_frame = 0xFFFFFFFFu;
uint64_t s_first_depth_cycle = 0;

const char* const kOpNames[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};

// Replaces the list with up to 32 numbers and stops at the first text that is not one. Base 0
// accepts hex, octal and decimal, and the mask keeps the physical address: "0x8001A954" is stored
// as 0x1A954.
void parse_watch(const char* list) {
    s_watch_count = 0;
    if (!list) return;
    const char* p = list;
    while (s_watch_count < 32) {
        while (*p == '\t' || *p == ' ' || *p == ',' || *p == ';') ++p;
        char* end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 0);
        if (end == p) break;
        s_watch[s_watch_count++] = uint32_t(v) & 0x1FFFFFFFu;
        p = end;
    }
}

void ensure_watch() {
    if (s_watch_set) return;
    s_watch_set = true;
    parse_watch(platform_env_string("PSX_XPROBE_WATCH"));
}

int env_int(const char* name) {
    const char* v = platform_env_string(name);
    return (v && *v) ? int(std::strtol(v, nullptr, 0)) : 0;
}

// The cycles run from the frame's first crossing to this push, which at a frame change is the next
// noted frame's first crossing.
void push_summary() {
    FrameSummary& s = g_xsum[g_xsum_seq & 511];
    s = FrameSummary{s_acc.frame,     s_acc.crossings,    s_acc.crossings_a954,
                     s_acc.max_depth, s_acc.max_stack_kb, psx_cycle_count - s_acc.start_cycle};
    ++g_xsum_seq;
}

int fail(uint32_t reason, uint32_t pc, uint32_t start, uint32_t end, uint32_t ra, uint32_t reached, uint64_t insns) {
    s_span_failure = SpanRunFailure{reason, pc, start, end, ra, reached, insns};
    return 0;
}

}  // namespace

extern "C" {

// Returns 1 when control reaches exactly `end`, else 0 with the reason recorded. Both bounds must
// be word-aligned and in the same segment, with start below end; a refused call returns before
// touching the bounds of a span already running.
int dirty_ram_run_span(CPUState* ctx, uint32_t start, uint32_t end, uint64_t budget) {
    if (!ctx || s_span_hi != 0 || (start ^ end) > 0x1FFFFFFFu || (start & 3u) || (end & 3u) ||
        (start & 0x1FFFFFFFu) >= (end & 0x1FFFFFFFu))
        return fail(6, start, start, end, 0, 0, 0);
    s_span_lo = start & 0x1FFFFFFFu;
    s_span_hi = end & 0x1FFFFFFFu;
    ctx->pc = start;
    const uint64_t insns_at_start = g_dirty_ram_insns_run;
    uint32_t pc = start, ra = ctx->gpr[31], reason = 0, reached = 0;
    for (;;) {
        // Read again on each pass, because the code just interpreted may have made a call and
        // changed r31.
        ra = ctx->gpr[31];
        if (pc == 0) {
            reason = 1;
            break;
        }
        if (g_psx_call_bail) {
            reason = 3;
            break;
        }
        const uint32_t p = pc & 0x1FFFFFFFu;
        if (p >= s_span_lo && p < s_span_hi) {
            // Checked only between dispatches, so a run can exceed the budget by what one dispatch
            // executes.
            if (g_dirty_ram_insns_run - insns_at_start > budget) {
                reason = 4;
                break;
            }
            if (!dirty_ram_dispatch(ctx, pc, end)) {
                reason = 5;
                break;
            }
            pc = ctx->pc;
            if (pc == end) break;
            continue;
        }
        // Outside the span, only a call made from within it is accepted. The link address is 8
        // past the JAL or JALR, beyond the delay slot, so ra - 8 must hold that instruction. With
        // end 0x80010010, a JAL at 0x80010008 links to end itself, which is why ra may equal end.
        const uint32_t site = (ra - 8) & 0x1FFFFFFFu;
        const bool ra_ok = ra == end || ((ra & 0x1FFFFFFFu) >= s_span_lo && (ra & 0x1FFFFFFFu) < s_span_hi);
        const uint32_t w = fetch_word(ra - 8);
        const bool is_call = (w >> 26) == 3 || ((w >> 26) == 0 && (w & 0x3F) == 9);
        if (site < s_span_lo || site >= s_span_hi || !ra_ok || !is_call) {
            reason = 2;
            break;
        }
        // Cleared so that a nonzero pc afterwards shows where control went; zero or ra counts as a
        // normal return.
        ctx->pc = 0;
        psx_dispatch_call(ctx, pc, ra);
        if (g_psx_call_bail) {
            reason = 3;
            break;
        }
        if (ctx->pc != 0 && ctx->pc != ra) {
            reason = 7;
            reached = ctx->pc;
            break;
        }
        ctx->pc = ra;
        pc = ra;
        if (pc == end) break;
    }
    // Every exit from the loop passes here. Bounds left set would make the next run refuse and the
    // call bridge keep returning calls unrun.
    s_span_lo = s_span_hi = 0;
    dirty_ram_ld_delay_commit(ctx);
    if (reason == 0) return 1;
    return fail(reason, pc, start, end, ctx->gpr[31], reached, g_dirty_ram_insns_run - insns_at_start);
}

void dirty_ram_span_get(uint32_t* lo, uint32_t* hi) {
    if (lo) *lo = s_span_lo;
    if (hi) *hi = s_span_hi;
}

// Stores the bounds unchecked; a nonzero hi blocks dirty_ram_run_span until it is cleared.
void dirty_ram_span_set(uint32_t lo, uint32_t hi) {
    s_span_lo = lo;
    s_span_hi = hi;
}

void dirty_ram_span_last_failure(SpanRunFailure* out) {
    if (out) *out = s_span_failure;
}

// ---- Crossing probe ------------------------------------------------------------------------------------------

int g_xprobe_watch(uint32_t address) {
    ensure_watch();
    const uint32_t p = address & 0x1FFFFFFFu;
    for (int i = 0; i < s_watch_count; ++i)
        if (s_watch[i] == p) return 1;
    return 0;
}

// Marks the list as set, so a later lookup does not replace it with the environment's; null
// empties it.
void dirty_ram_xprobe_watch_set(const char* list) {
    s_watch_set = true;
    parse_watch(list);
}

int dirty_ram_xprobe_watch_get(int index, uint32_t* out) {
    ensure_watch();
    if (index < 0 || index >= s_watch_count) return 0;
    if (out) *out = s_watch[index];
    return 1;
}

int dirty_ram_xprobe_watch_count(void) {
    ensure_watch();
    return s_watch_count;
}

// Also clears the trip latch, so the probe can halt again.
void dirty_ram_xprobe_arm(int frame_trip, int stack_kb_trip, int warmup_frame) {
    g_xprobe_frame_trip = frame_trip;
    g_xprobe_stk_kb = stack_kb_trip;
    g_xprobe_warmup = warmup_frame;
    s_thresholds_read = true;
    s_tripped = false;
}

// Returns 1 for a watched target and 0 otherwise, with nothing recorded.
int dirty_ram_xprobe_call_note(CPUState* ctx, uint32_t target, uint32_t return_address, uint8_t kind) {
    if (!g_xprobe_watch(target)) return 0;
    const uint32_t frame = uint32_t(s_frame_count);
    if (s_acc.frame == frame) {
        ++s_acc.crossings;
    } else {
        if (s_acc.frame != 0xFFFFFFFFu) push_summary();
        s_acc = Accumulator{};
        s_acc.frame = frame;
        s_acc.crossings = 1;
        s_acc.start_cycle = psx_cycle_count;
        // A reset while a compiled call is still in progress lets its later decrement take the
        // depth below zero, so the readings below clamp it.
        g_mixed_depth = 0;
    }
    if ((target & 0x1FFFFFFFu) == 0x0001A954u) ++s_acc.crossings_a954;
    if (uint32_t(g_mixed_depth > 0 ? g_mixed_depth : 0) > s_acc.max_depth) s_acc.max_depth = uint32_t(g_mixed_depth);
    if (g_mixed_depth > 0 && s_first_depth_frame == 0xFFFFFFFFu) {
        s_first_depth_frame = frame;
        s_first_depth_cycle = psx_cycle_count;
    }
    // Whole KiB, rounded down; it is 0 on a fiber stack, where the stack threshold therefore
    // cannot trip.
    const uint32_t stack_kb = host_stack_in_use() >> 10;
    if (stack_kb > s_acc.max_stack_kb) s_acc.max_stack_kb = stack_kb;
    CrossingRecord& r = g_xdet[g_xdet_seq & 16383];
    r.frame = frame;
    r.cycle = psx_cycle_count;
    r.return_address = return_address;
    r.target = target;
    r.argument = ctx ? ctx->gpr[kind == 0 ? 4 : 2] : 0;
    r.sp = ctx ? ctx->gpr[29] : 0;
    r.ra = ctx ? ctx->gpr[31] : 0;
    r.stack_kb = stack_kb;
    r.istat = psx_irq_get_stat();
    r.imask = psx_irq_get_mask();
    r.depth = uint16_t(g_mixed_depth < 0 ? 0 : (g_mixed_depth > 65535 ? 65535 : g_mixed_depth));
    r.op = 6;
    r.site = uint8_t(20 + kind);
    ++g_xdet_seq;
    // Read at the first watched crossing unless the probe was armed by call, and before the check
    // below so that they already apply to this crossing.
    if (!s_thresholds_read) {
        s_thresholds_read = true;
        g_xprobe_frame_trip = env_int("PSX_XPROBE_FRAME_TRIP");
        g_xprobe_stk_kb = env_int("PSX_XPROBE_STK_KB");
        g_xprobe_warmup = env_int("PSX_XPROBE_WARMUP");
    }
    // Limits must be exceeded, not met: a frame trip of 100 fires at the 101st crossing. The latch
    // is set before halting, so it fires once per arming.
    if (!s_tripped && int64_t(frame) >= g_xprobe_warmup &&
        ((g_xprobe_frame_trip > 0 && s_acc.crossings > uint32_t(g_xprobe_frame_trip)) ||
         (g_xprobe_stk_kb > 0 && stack_kb > uint32_t(g_xprobe_stk_kb)))) {
        s_tripped = true;
        psx_fatal_halt(
            "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed threshold "
            "\xE2\x80\x94 see xprobe rings)");
    }
    return 1;
}

static void append(char* buffer, int size, int* n, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
static void append(char* buffer, int size, int* n, const char* fmt, ...) {
    if (*n >= size - 1) return;
    va_list ap;
    va_start(ap, fmt);
    const int k = std::vsnprintf(buffer + *n, size_t(size - *n), fmt, ap);
    va_end(ap);
    // On truncation vsnprintf returns the full length it wanted, so n is held at the terminator.
    // With size 100 and n 90, a 30-character text stores 9 characters and n becomes 99, which
    // makes later appends do nothing.
    if (k > 0) *n = (*n + k < size - 1) ? *n + k : size - 1;
}

int dirty_ram_xprobe_json(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    buffer[0] = 0;
    // Pushes the unfinished frame without resetting its totals, so the same frame is pushed again
    // later with newer figures.
    if (s_acc.frame != 0xFFFFFFFFu) push_summary();
    int n = 0;
    append(buffer, size, &n,
           "{\n    \"tripped\": %d, \"trip_frame\": %u, \"mixed_depth_now\": %d,\n    \"first_depth_frame\": %u, "
           "\"first_depth_cycle\": %llu,\n    \"frame_trip\": %d, \"stk_kb_trip\": %d, \"warmup\": %d,\n",
           s_tripped ? 1 : 0, s_acc.frame, g_mixed_depth, s_first_depth_frame, (unsigned long long)s_first_depth_cycle,
           g_xprobe_frame_trip, g_xprobe_stk_kb, g_xprobe_warmup);
    const uint64_t held = g_xdet_seq < 16384 ? g_xdet_seq : 16384;
    append(buffer, size, &n, "    \"watched\": [");
    bool first = true;
    // Goes from the oldest record held to the newest, and stops near the buffer's end to keep a
    // reserve, so a short buffer loses the newest entries.
    for (uint64_t s = g_xdet_seq - held; s < g_xdet_seq && n < size - 240; ++s) {
        const CrossingRecord& r = g_xdet[s & 16383];
        if (r.op != 6 && !g_xprobe_watch(r.target)) continue;
        append(buffer, size, &n,
               "%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\",\"ds\":\"0x%"
               "08X\","
               "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u}",
               first ? "" : ",", r.frame, (unsigned long long)r.cycle, r.op <= 6 ? kOpNames[r.op] : "?", r.site,
               r.return_address, r.target, r.argument, r.sp, r.ra, r.depth, r.stack_kb);
        first = false;
    }
    append(buffer, size, &n, "],\n    \"summary\": [");
    const uint64_t sheld = g_xsum_seq < 512 ? g_xsum_seq : 512;
    first = true;
    for (uint64_t s = g_xsum_seq - sheld; s < g_xsum_seq && n < size - 160; ++s) {
        const FrameSummary& f = g_xsum[s & 511];
        append(buffer, size, &n, "%s{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%d,\"stk\":%u,\"cyc\":%llu}",
               first ? "" : ",", f.frame, f.crossings, f.crossings_a954, int(f.max_depth), f.max_stack_kb,
               (unsigned long long)f.cycles);
        first = false;
    }
    append(buffer, size, &n, "],\n    \"detail\": [");
    uint64_t from = g_xdet_seq - held;
    bool found = false;
    for (uint64_t s = g_xdet_seq - held; s < g_xdet_seq; ++s)
        if (g_xdet[s & 16383].frame == s_acc.frame) {
            // Starts up to 24 records before the frame's first one, to show what led up to it, but
            // never before the oldest held. With the oldest at 0, a first match at 30 starts at 6
            // and one at 10 starts at 0.
            from = s >= (g_xdet_seq - held) + 24 ? s - 24 : g_xdet_seq - held;
            found = true;
            break;
        }
    if (!found) from = g_xdet_seq > 24 ? g_xdet_seq - 24 : 0;
    first = true;
    for (uint64_t s = from; s < g_xdet_seq && n < size - 240; ++s) {
        const CrossingRecord& r = g_xdet[s & 16383];
        append(buffer, size, &n,
               "%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\",\"ds\":\"0x%"
               "08X\","
               "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u,\"ist\":\"0x%X\",\"imk\":\"0x%X\"}",
               first ? "" : ",", r.frame, (unsigned long long)r.cycle, r.op < 6 ? kOpNames[r.op] : "?", r.site,
               r.return_address, r.target, r.argument, r.sp, r.ra, r.depth, r.stack_kb, r.istat, r.imask);
        first = false;
    }
    append(buffer, size, &n, "]\n  }");
    return n;
}

}  // extern "C"
