/*
 * Gives the shared diagnostic globals their storage and start values, and logs dispatches that
 * found no code in two forms. psx_unknown_dispatch_record puts a miss in a ring of the newest
 * 65,536 records, then counts its lookup address in a 1,024-slot table. The table is derived data:
 * crash_trace_unknown_take_top uses its counts up while reporting them, and
 * crash_trace_unknown_rebuild_unique restores them as far back as the ring reaches.
 */
#include "diag/diag_state.h"
#include <cstring>

#include "diag/diag.h"

extern "C" {

CPUState* debug_cpu_ptr = nullptr;
uint32_t g_debug_current_func_addr = 0;
uint32_t g_debug_last_store_pc = 0;
uint64_t g_dispatch_static_hits = 0;
uint64_t s_frame_count = 0;
int g_ram_read_watch_active = 0;
uint32_t g_psx_game_started = 0;
DiagSources g_diag_sources = {};

uint64_t g_irq_deliver_count = 0;
uint64_t g_vblank_deliver_count = 0;
uint64_t g_vblank_raise_count = 0;
uint64_t g_vblank_ack_count = 0;
uint32_t g_psx_dispatch_depth = 0;
uint64_t g_psx_bail_first = 0;
uint64_t g_psx_bail_resolved = 0;
uint64_t g_psx_bail_flattened = 0;
uint32_t g_psx_bail_anomaly = 0;
int g_dirty_interp_active = 0;
uint64_t g_dirty_ram_blocks_run = 0;
uint64_t g_dirty_ram_insns_run = 0;
uint64_t g_dirty_pump_count = 0;
uint64_t g_dirty_pump_max_gap_insns = 0;
uint64_t g_dirty_ram_unsupported_midblock = 0;
uint32_t g_dirty_ram_last_unsupported_entry = 0;
uint32_t g_dirty_ram_last_unsupported_entry_ra = 0;
uint32_t g_dirty_ram_last_unsupported_entry_sp = 0;
uint32_t g_dirty_ram_last_unsupported_insns = 0;
uint32_t g_dirty_ram_last_unsupported_pc = 0;
uint32_t g_dirty_ram_last_unsupported_insn = 0;
const char* g_dirty_ram_last_unsupported_reason = nullptr;
int g_dma_exec_depth = 0;
int g_dma_cur_ch = -1;
uint32_t g_dma_cur_madr = 0;
uint32_t g_dma_cur_bcr = 0;

}  // extern "C"

namespace {

constexpr uint32_t kUnknownRingSize = 65536;
CrashTraceUnknownRecord s_unknown_ring[kUnknownRingSize];
uint64_t s_unknown_seq = 0;

// How often each distinct address was missed; a full table counts no new address.
struct UnknownUnique {
    uint32_t phys;  // 0: empty
    uint64_t count;
};
constexpr uint32_t kUnknownUniqueSlots = 1024;
UnknownUnique s_unknown_unique[kUnknownUniqueSlots];
int32_t s_unknown_unique_count = 0;

// Linear probing: the two loops together walk all 1,024 slots from the hash, wrapping at the end.
// Address 0x00010004 shifts to 0x4001, so it tries slot 1, then 2, 3 and so on. Stopping at the
// first empty slot works because addresses leave the table only all at once, in a rebuild.
void count_unknown_unique(uint32_t phys) {
    const uint32_t h = phys >> 2;
    for (uint32_t j = 0; j < kUnknownUniqueSlots / 2; ++j) {
        for (uint32_t k = 0; k < 2; ++k) {
            UnknownUnique& slot = s_unknown_unique[(h + 2 * j + k) & (kUnknownUniqueSlots - 1)];
            if (slot.phys == phys) {
                ++slot.count;
                return;
            }
            if (slot.phys == 0) {
                slot.phys = phys;
                slot.count = 1;
                ++s_unknown_unique_count;
                return;
            }
        }
    }
}

}  // namespace

extern "C" {

// The index wraps, so a record's sequence number can be passed as it is: 65,537 reads slot 1. A
// slot not yet written comes back as zeros.
CrashTraceUnknownRecord* crash_trace_unknown_get(CrashTraceUnknownRecord* out, uint32_t index) {
    if (!out) return nullptr;
    *out = s_unknown_ring[index % kUnknownRingSize];
    return out;
}

uint64_t crash_trace_unknown_seq_get(void) { return s_unknown_seq; }

int32_t crash_trace_unknown_unique_count(void) { return s_unknown_unique_count; }

int fntrace_is_game_started(void) { return int(g_psx_game_started); }

int fntrace_restore_game_started(int flag) {
    g_psx_game_started = flag != 0;
    return int(g_psx_game_started);
}

uint32_t debug_guest_ra(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0; }

void psx_unknown_dispatch_record(uint32_t target, uint32_t key, uint32_t ra, uint32_t a0, uint32_t a1) {
    CrashTraceUnknownRecord& r = s_unknown_ring[s_unknown_seq % kUnknownRingSize];
    r.seq = s_unknown_seq;
    r.target = target;
    r.lookup = key;
    r.ra = ra;
    r.a0 = a0;
    r.a1 = a1;
    r.frame = uint32_t(s_frame_count);
    ++s_unknown_seq;
    // The lookup key is counted, not the target, so targets that share a key add up in one slot.
    count_unknown_unique(key);
}

int crash_trace_unknown_take_top(uint32_t* phys, uint64_t* count) {
    UnknownUnique* best = nullptr;
    for (UnknownUnique& slot : s_unknown_unique)
        if (slot.count && (!best || slot.count > best->count)) best = &slot;
    if (!best) return 0;
    *phys = best->phys;
    *count = best->count;
    // Only the count is cleared. An emptied slot would cut the probe path to addresses stored
    // behind it. Repeated calls therefore give the addresses in falling order of count.
    best->count = 0;
    return 1;
}

void crash_trace_unknown_rebuild_unique(void) {
    std::memset(s_unknown_unique, 0, sizeof s_unknown_unique);
    s_unknown_unique_count = 0;
    // After 70,000 records the ring holds numbers 4,464 to 69,999, so earlier misses drop out of
    // the rebuilt counts.
    const uint64_t held = s_unknown_seq < kUnknownRingSize ? s_unknown_seq : kUnknownRingSize;
    for (uint64_t seq = s_unknown_seq - held; seq < s_unknown_seq; ++seq)
        count_unknown_unique(s_unknown_ring[seq % kUnknownRingSize].lookup);
}

}  // extern "C"
