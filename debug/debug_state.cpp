// The server's state the running system records into and reads: the registered context, the recorders and
// getters, and the writers of the server's sections of a freeze dump.
#include <cstdio>

#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "diag/debug_hooks.h"

// The guest cycle profile installs its sampling hook when the context is handed over; it lives with the
// execution core's cycle accounting.
extern "C" uint32_t guest_cycle_profile_install(void);

namespace {

void write_empty_array(FILE* file) {
    if (file) std::fputs("[]", file);
}

}  // namespace

extern "C" {

// No stack-frame profile is kept yet: the empty form.
int ce_profile_json(char* buffer, int size) { return debug_hooks_ce_profile_empty_json(buffer, size); }

uint32_t crash_trace_dispatch_ring_get(uint16_t) { return 0; }
uint64_t crash_trace_dispatch_seq_get(void) { return 0; }

void debug_server_freeze_dump_dirty_block_json(FILE* file, unsigned) { write_empty_array(file); }
void debug_server_freeze_dump_frame_history_json(FILE* file, unsigned) { write_empty_array(file); }
void debug_server_freeze_dump_wtrace_all_json(FILE* file, unsigned) { write_empty_array(file); }
void debug_server_freeze_dump_wtrace_json(FILE* file, unsigned) { write_empty_array(file); }
void debug_server_freeze_dump_sio_pc_json(FILE* file, unsigned) { write_empty_array(file); }
void debug_server_freeze_dump_thread_trace_json(FILE* file, unsigned) { write_empty_array(file); }
void debug_server_freeze_dump_restore_trace_json(FILE* file, unsigned) { write_empty_array(file); }
void debug_server_freeze_dump_fn_entry_json(FILE* file, unsigned) { write_empty_array(file); }

void debug_server_log_probe(void) {}
void debug_server_log_restore_event(uint32_t, uint32_t, uint32_t) {}
void debug_server_log_thread_event(uint32_t, CPUState*, uint32_t, uint32_t, uint32_t) {}

uint32_t debug_server_set_cpu(CPUState* ctx) {
    debug_cpu_ptr = ctx;
    return guest_cycle_profile_install();
}

void debug_server_trace_dispatch(uint32_t) {}
void debug_server_trace_mmio_read(uint32_t, uint32_t, uint8_t) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, uint8_t) {}
// The watch log exists only while the server runs.
void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}

void debug_server_record_frame(void) {}
int debug_server_dirty_break_maybe_pause(uint32_t, CPUState*) { return 0; }
void debug_server_note_savestate_loaded(void) {}
int32_t debug_server_get_input_override(void) { return -1; }
int32_t debug_server_get_input_override_port2(void) { return -1; }
int debug_server_get_axis_override(uint32_t*) { return 0; }
int debug_server_get_host_pad(uint16_t*, uint32_t*, uint8_t*, uint8_t*) { return 0; }
int debug_server_get_trigger_override(int32_t*, int32_t*) { return 0; }
int32_t debug_server_get_pad_type_override(void) { return -1; }
int debug_server_turbo_enabled(void) { return 0; }

}  // extern "C"

int debug_state_allocate_rings(void) { return 1; }
