// The machine's diagnostic state: the globals every run writes as it goes (the running context, the function
// being dispatched, the host frame count, the read-watch flag) and the ring of dispatches that found no code.
// Crash reports, the freeze watchdog, the device traces and the debug server all read them.
#pragma once

#include <cstdint>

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

CrashTraceUnknownRecord* crash_trace_unknown_get(CrashTraceUnknownRecord* out, uint32_t index);
uint64_t crash_trace_unknown_seq_get(void);
// The running context's return address, 0 before a context is handed over.
uint32_t debug_guest_ra(void);
void psx_unknown_dispatch_record(uint32_t target, uint32_t key, uint32_t ra, uint32_t a0, uint32_t a1);

}  // extern "C"
