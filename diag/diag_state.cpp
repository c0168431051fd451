#include "diag/diag_state.h"

extern "C" {

CPUState* debug_cpu_ptr = nullptr;
uint32_t g_debug_current_func_addr = 0;
uint32_t g_debug_last_store_pc = 0;
uint64_t g_dispatch_static_hits = 0;
uint64_t s_frame_count = 0;
int g_ram_read_watch_active = 0;

}  // extern "C"

namespace {

constexpr uint32_t kUnknownRingSize = 65536;
CrashTraceUnknownRecord s_unknown_ring[kUnknownRingSize];
uint64_t s_unknown_seq = 0;

}  // namespace

extern "C" {

CrashTraceUnknownRecord* crash_trace_unknown_get(CrashTraceUnknownRecord* out, uint32_t index) {
    if (!out) return nullptr;
    *out = s_unknown_ring[index % kUnknownRingSize];
    return out;
}

uint64_t crash_trace_unknown_seq_get(void) { return s_unknown_seq; }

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
}

}  // extern "C"
