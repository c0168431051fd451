#include "debug/debug_server.h"

#include <cstring>

// The guest cycle profile installs its sampling hook when the context is handed over; it lives with the
// execution core's cycle accounting.
extern "C" uint32_t guest_cycle_profile_install(void);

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

void write_empty_array(FILE* file) {
    if (file) std::fputs("[]", file);
}

}  // namespace

extern "C" {

int ce_profile_json(char* buffer, int size) {
    static const char kEmpty[] =
        "{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,"
        "\"trip\":{\"frame\":0,\"kb\":0,\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}";
    int n = int(sizeof kEmpty - 1);
    if (buffer && size > 0) {
        int copy = n < size - 1 ? n : size - 1;
        std::memcpy(buffer, kEmpty, size_t(copy));
        buffer[copy] = '\0';
    }
    return n;
}

uint32_t crash_trace_dispatch_ring_get(uint16_t) { return 0; }
uint64_t crash_trace_dispatch_seq_get(void) { return 0; }

CrashTraceUnknownRecord* crash_trace_unknown_get(CrashTraceUnknownRecord* out, uint32_t index) {
    if (!out) return nullptr;
    *out = s_unknown_ring[index % kUnknownRingSize];
    return out;
}

uint64_t crash_trace_unknown_seq_get(void) { return s_unknown_seq; }

uint32_t debug_guest_ra(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0; }

void debug_server_freeze_dump_dirty_block_json(FILE* file, unsigned) { write_empty_array(file); }
void debug_server_freeze_dump_frame_history_json(FILE* file, unsigned) { write_empty_array(file); }
void debug_server_freeze_dump_wtrace_all_json(FILE* file, unsigned) { write_empty_array(file); }
void debug_server_freeze_dump_wtrace_json(FILE* file, unsigned) { write_empty_array(file); }
void debug_server_freeze_dump_sio_pc_json(FILE* file, unsigned) { write_empty_array(file); }
void debug_server_freeze_dump_thread_trace_json(FILE* file, unsigned) { write_empty_array(file); }
void debug_server_freeze_dump_restore_trace_json(FILE* file, unsigned) { write_empty_array(file); }
void debug_server_freeze_dump_fn_entry_json(FILE* file, unsigned) { write_empty_array(file); }

void debug_server_get_status(int* listening, unsigned* port, int* last_error) {
    if (listening) *listening = 0;
    if (port) *port = 0;
    if (last_error) *last_error = 0;
}

int debug_server_get_tcp_drops(void) { return 0; }
uint64_t debug_server_get_tcp_stall_ms(void) { return 0; }
void debug_server_log_probe(void) {}
void debug_server_log_restore_event(uint32_t, uint32_t, uint32_t) {}
void debug_server_log_thread_event(uint32_t, CPUState*, uint32_t, uint32_t, uint32_t) {}
void debug_server_poll(void) {}

uint32_t debug_server_set_cpu(CPUState* ctx) {
    debug_cpu_ptr = ctx;
    return guest_cycle_profile_install();
}

void debug_server_trace_dispatch(uint32_t) {}
void debug_server_trace_mmio_read(uint32_t, uint32_t, uint8_t) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, uint8_t) {}
// The watch log exists only while the server runs.
void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
void debug_server_wait_if_paused(void) {}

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
