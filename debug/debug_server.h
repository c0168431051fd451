// The debug server, started by a program that asks for it (debug_transport.h); the machine reaches its recorders,
// polls and answers through the tables in diag/debug_hooks.h, and the diagnostic globals it reads live in
// diag/diag_state.h.
#pragma once

#include <cstdint>
#include <cstdio>

#include "diag/diag_state.h"
#include "psx_runtime.h"

extern "C" {

int ce_profile_json(char* buffer, int size);
uint32_t crash_trace_dispatch_ring_get(uint16_t index);
uint64_t crash_trace_dispatch_seq_get(void);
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
// Stamps the mark frame, writes the wide capture "capture_mark_<frame>_wide.png" and freezes the GP0 ring, the
// presented-image ring and the GPU timeline; nothing while they are frozen already.
void debug_server_capture_mark(void);

}  // extern "C"

// The "debug_key" command asks the host shell's debug toggle keys through this handler (key character, state
// text, its size; whether the key was handled). Set at start-up; without it no key is handled.
void debug_set_toggle_key_handler(int (*handler)(int key, char* state, int size));

#include <string>

// The "ws_backdrop_ring" command: the reply object with the backdrop ring's members.
std::string debug_cmd_ws_backdrop_ring(int id);
