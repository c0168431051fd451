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
// The reply collected by the last command run: its bytes and their count.
const char* debug_server_reply_data(size_t* size);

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
}
// Start-up: the rings the commands read, allocated once the socket listens (0 when one could not be had).
int debug_state_allocate_rings(void);

// ---- p87_cmds: what the command side asks of the transport ----
// The "quit" command has sent its reply: the transport sends it, then ends the program through its normal
// shutdown (exit status 1 after a fatal halt, else 0).
void debug_server_request_quit(void);
