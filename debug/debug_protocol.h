// What the debug server's transport and its commands share: the reply being collected, the request parsing every
// handler uses, the command table, and the recorders and getters the running system calls while the server runs.
// The transport (debug_server.cpp, debug_startup.cpp) owns sockets, threads and the hand-over; the command side
// (debug_reply.cpp, debug_commands.cpp, debug_state.cpp) owns the reply buffer, the table and the state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psx_runtime.h"

// ---- debug_reply.cpp ----
// Runs one request line on the emulation thread: resets the reply, takes the command name and id, runs the
// handler the table names (or answers "unknown command"); an empty line gets no reply at all.
void debug_server_run_command_line(const char* line);
// The reply collected by the last command run, handed over: the caller owns the buffer (free it with free();
// null when nothing was collected) and the next command collects into a new one, so a reply can still be sending
// while the next command runs.
char* debug_server_take_reply(size_t* size);

extern "C" {
// Reply fragments, each followed by a line feed; ignored unless a command is running.
void debug_server_send_line(const char* text);
void debug_server_send_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The value of "key" in the request line (see the reply file for the rules), or null.
const char* json_get_str(const char* line, const char* key, char* out, size_t size);
}

// ---- debug_commands.cpp ----
using DebugCommandHandler = void (*)(int id, const char* line);
struct DebugCommand {
    const char* name;
    DebugCommandHandler handler;
};
// The first row named exactly so, or null.
DebugCommandHandler debug_command_find(const char* name);

// ---- debug_state.cpp: called while the server runs ----
extern "C" {
void debug_server_record_frame(void);
int debug_server_dirty_break_maybe_pause(uint32_t address, CPUState* cpu);
void debug_server_note_savestate_loaded(void);
int32_t debug_server_get_input_override(void);
int32_t debug_server_get_input_override_port2(void);
int debug_server_get_axis_override(uint32_t* out);
int debug_server_get_host_pad(uint16_t* buttons, uint32_t* axes, uint8_t* lt, uint8_t* rt);
int debug_server_get_trigger_override(int32_t* lt, int32_t* rt);
int32_t debug_server_get_pad_type_override(void);
int debug_server_turbo_enabled(void);
// One call through the A0, B0 or C0 vector into the BIOS-call log (the dispatch loop's hook while the server runs).
void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                         uint32_t a3, uint32_t ra);
}
// Start-up: the rings the commands read, allocated once the socket listens (0 when one could not be had).
int debug_state_allocate_rings(void);

// ---- what the transport and the start-up ask of the command side, and the command side of the transport ----
// Called by the "quit" handler after its reply: once the reply has gone out, the process ends through the normal
// shutdown (status 0), or with status 1 after a fatal halt. The handler returns as usual.
void debug_server_request_quit(void);
// Start-up arming from the environment (debug_startup.cpp reads and checks the values; the state is the
// command side's):
// cold-boot pad: buttons all released with no countdown, sticks centred and overridden, the pad type given.
void debug_state_arm_cold_boot_pad(int32_t pad_type);
// the frame whose RAM reads are recorded (record count and overflow reset).
void debug_state_arm_record_frame(int64_t frame);
// the read-watch window [lo, hi); the bus's read-watch flag is set only when hi > lo.
void debug_state_arm_read_watch(uint32_t lo, uint32_t hi);
// the cycle watch from boot: disarm, then anchor `start`, region end `end` (0 = point mode), `max_hits`
// (1..1,024), hits 0, last address and cycle all ones, ring cleared, armed.
void debug_state_arm_cycle_watch(uint32_t start, uint32_t end, uint32_t max_hits);
// the function-trace address filter [lo, hi], tracing active.
void debug_state_arm_fn_filter(uint32_t lo, uint32_t hi);
// Whether a cycle watch or a dirty break is armed now: the dispatch paths call
// `debug_server_dirty_break_maybe_pause` only while it holds.
int debug_state_dispatch_watch_armed(void);
