// What the machine asks of the debug server: its recorders, its polls and its answers to the crash report and
// the freeze watchdog. The server fills the table at start-up; every pointer is null while it is absent, and
// the wrappers below then answer as a server that is not running: recorders do nothing, polls return at once,
// the status says not listening, counters and rings are empty.
#pragma once

#include <cstdint>

#include "psx_runtime.h"

struct DebugHooks {
    void (*trace_dispatch)(uint32_t key);
    void (*trace_mmio_read)(uint32_t address, uint32_t value, uint8_t width);
    void (*trace_mmio_write)(uint32_t address, uint32_t value, uint8_t width);
    void (*trace_ram_read_watch)(uint32_t ram_offset, uint32_t value);
    void (*log_probe)(void);
    void (*log_restore_event)(uint32_t kind, uint32_t pc, uint32_t value);
    void (*log_thread_event)(uint32_t kind, CPUState* ctx, uint32_t tcb_a, uint32_t tcb_b, uint32_t extra);
    void (*poll)(void);
    void (*wait_if_paused)(void);
    void (*get_status)(int* listening, unsigned* port, int* last_error);
    int (*get_tcp_drops)(void);
    uint64_t (*get_tcp_stall_ms)(void);
    // The stack-frame profile for the crash report: its length, the text cut to fit the buffer.
    int (*ce_profile_json)(char* buffer, int size);
    // The server's ring of dispatched keys, for the crash report's and the dispatch report's tails.
    uint32_t (*crash_trace_dispatch_ring_get)(uint16_t index);
    uint64_t (*crash_trace_dispatch_seq_get)(void);
};

extern DebugHooks g_debug_hooks;

// What the machine asks of the server only while it runs: filled when it starts listening, all null before (and
// in a program that never starts it), so without the server nothing of this is called.
struct DebugServerHooks {
    // Once per guest VBlank, before the present path counts the frame.
    void (*record_frame)(void);
    // At each dispatched address while `g_debug_dispatch_watch_armed` holds (a cycle watch or a dirty break).
    void (*dispatch_watch)(uint32_t address, CPUState* cpu);
    // In the per-VBlank pad step: the tool's pad words, sticks, triggers, host-layer pad and pad type.
    int32_t (*input_override)(void);
    int32_t (*input_override_port2)(void);
    int (*axis_override)(uint32_t* packed_axes);
    int (*host_pad)(uint16_t* buttons, uint32_t* packed_axes, uint8_t* lt, uint8_t* rt);
    int (*trigger_override)(int32_t* lt, int32_t* rt);
    int32_t (*pad_type_override)(void);
    // Whether a client asked the process to end (the fatal-halt loop then leaves with status 1).
    int (*quit_requested)(void);
    // Each dispatch of the A0, B0 or C0 vector: the table, the function number, its table entry, a0-a3 and ra.
    void (*bioscall_record)(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                            uint32_t a3, uint32_t ra);
};

extern DebugServerHooks g_debug_server_hooks;

// Set while a cycle watch or a dirty break is armed: the dispatch paths test it before calling
// `debug_hook_dispatch_watch`, so an unarmed run pays one load per dispatch.
extern "C" uint8_t g_debug_dispatch_watch_armed;

// The profile's empty form, the answer while no server keeps one.
int debug_hooks_ce_profile_empty_json(char* buffer, int size);

// Each wrapper reads its pointer once, so the test and the call see the same one.
inline void debug_hook_trace_dispatch(uint32_t key) {
    if (auto f = g_debug_hooks.trace_dispatch) f(key);
}
inline void debug_hook_trace_mmio_read(uint32_t address, uint32_t value, uint8_t width) {
    if (auto f = g_debug_hooks.trace_mmio_read) f(address, value, width);
}
inline void debug_hook_trace_mmio_write(uint32_t address, uint32_t value, uint8_t width) {
    if (auto f = g_debug_hooks.trace_mmio_write) f(address, value, width);
}
inline void debug_hook_trace_ram_read_watch(uint32_t ram_offset, uint32_t value) {
    if (auto f = g_debug_hooks.trace_ram_read_watch) f(ram_offset, value);
}
inline void debug_hook_log_probe(void) {
    if (auto f = g_debug_hooks.log_probe) f();
}
inline void debug_hook_log_restore_event(uint32_t kind, uint32_t pc, uint32_t value) {
    if (auto f = g_debug_hooks.log_restore_event) f(kind, pc, value);
}
inline void debug_hook_log_thread_event(uint32_t kind, CPUState* ctx, uint32_t tcb_a, uint32_t tcb_b, uint32_t extra) {
    if (auto f = g_debug_hooks.log_thread_event) f(kind, ctx, tcb_a, tcb_b, extra);
}
inline void debug_hook_poll(void) {
    if (auto f = g_debug_hooks.poll) f();
}
inline void debug_hook_wait_if_paused(void) {
    if (auto f = g_debug_hooks.wait_if_paused) f();
}
inline void debug_hook_get_status(int* listening, unsigned* port, int* last_error) {
    if (auto f = g_debug_hooks.get_status) {
        f(listening, port, last_error);
        return;
    }
    if (listening) *listening = 0;
    if (port) *port = 0;
    if (last_error) *last_error = 0;
}
inline int debug_hook_get_tcp_drops(void) {
    auto f = g_debug_hooks.get_tcp_drops;
    return f ? f() : 0;
}
inline uint64_t debug_hook_get_tcp_stall_ms(void) {
    auto f = g_debug_hooks.get_tcp_stall_ms;
    return f ? f() : 0;
}
inline int debug_hook_ce_profile_json(char* buffer, int size) {
    auto f = g_debug_hooks.ce_profile_json;
    return f ? f(buffer, size) : debug_hooks_ce_profile_empty_json(buffer, size);
}
inline uint32_t debug_hook_crash_trace_dispatch_ring_get(uint16_t index) {
    auto f = g_debug_hooks.crash_trace_dispatch_ring_get;
    return f ? f(index) : 0;
}
inline uint64_t debug_hook_crash_trace_dispatch_seq_get(void) {
    auto f = g_debug_hooks.crash_trace_dispatch_seq_get;
    return f ? f() : 0;
}
inline void debug_hook_record_frame(void) {
    if (auto f = g_debug_server_hooks.record_frame) f();
}
inline void debug_hook_dispatch_watch(uint32_t address, CPUState* cpu) {
    if (auto f = g_debug_server_hooks.dispatch_watch) f(address, cpu);
}
inline int debug_hook_quit_requested(void) {
    auto f = g_debug_server_hooks.quit_requested;
    return f ? f() : 0;
}
