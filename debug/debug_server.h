// The debug server and the diagnostic globals it owns. The server itself is never started in this build;
// the globals, hooks and writers below are used by every run.
#pragma once

#include <cstdint>
#include <cstdio>

#include "psx_runtime.h"

extern "C" {

struct CrashTraceUnknownRecord {
    uint64_t seq;
    uint32_t target;
    uint32_t lookup;
    uint32_t ra;
    uint32_t a0;
    uint32_t a1;
    uint32_t frame;
};

extern CPUState* debug_cpu_ptr;
extern uint32_t g_debug_current_func_addr;
// g_debug_last_store_pc is declared in the runtime header: generated code writes it before stores.
extern uint64_t g_dispatch_static_hits;
extern uint64_t s_frame_count;
extern int g_ram_read_watch_active;

int ce_profile_json(char* buffer, int size);
uint32_t crash_trace_dispatch_ring_get(uint16_t index);
uint64_t crash_trace_dispatch_seq_get(void);
CrashTraceUnknownRecord* crash_trace_unknown_get(CrashTraceUnknownRecord* out, uint32_t index);
uint64_t crash_trace_unknown_seq_get(void);
uint32_t debug_guest_ra(void);
void debug_server_freeze_dump_dirty_block_json(FILE* file, unsigned cap);
void debug_server_freeze_dump_frame_history_json(FILE* file, unsigned cap);
void debug_server_freeze_dump_wtrace_all_json(FILE* file, unsigned cap);
void debug_server_freeze_dump_wtrace_json(FILE* file, unsigned cap);
void debug_server_freeze_dump_sio_pc_json(FILE* file, unsigned cap);
void debug_server_freeze_dump_thread_trace_json(FILE* file, unsigned cap);
void debug_server_freeze_dump_restore_trace_json(FILE* file, unsigned cap);
void debug_server_freeze_dump_fn_entry_json(FILE* file, unsigned cap);
void debug_server_get_status(int* listening, unsigned* port, int* last_error);
int debug_server_get_tcp_drops(void);
uint64_t debug_server_get_tcp_stall_ms(void);
void debug_server_log_probe(void);
void debug_server_log_restore_event(uint32_t kind, uint32_t pc, uint32_t value);
void debug_server_log_thread_event(uint32_t kind, CPUState* ctx, uint32_t tcb_a, uint32_t tcb_b, uint32_t extra);
void debug_server_poll(void);
uint32_t debug_server_set_cpu(CPUState* ctx);
void debug_server_trace_dispatch(uint32_t key);
void debug_server_trace_mmio_read(uint32_t address, uint32_t value, uint8_t width);
void debug_server_trace_mmio_write(uint32_t address, uint32_t value, uint8_t width);
void debug_server_trace_ram_read_watch(uint32_t ram_offset, uint32_t value);
void debug_server_wait_if_paused(void);
void psx_unknown_dispatch_record(uint32_t target, uint32_t key, uint32_t ra, uint32_t a0, uint32_t a1);

}  // extern "C"

#include <string>

// The "ws_backdrop_ring" command: the reply object with the backdrop ring's members.
std::string debug_cmd_ws_backdrop_ring(int id);
