// The hook tables of the lower rooms, pointed at this room's functions. Called once at start-up, before the
// machine runs; a program that never calls it leaves the tables null and this room absent.
#include "debug/debug_install.h"

#include "debug/debug_server.h"
#include "diag/debug_hooks.h"

void debug_install_hooks(void) {
    // core
    g_debug_hooks.trace_dispatch = debug_server_trace_dispatch;
    g_debug_hooks.trace_mmio_read = debug_server_trace_mmio_read;
    g_debug_hooks.trace_mmio_write = debug_server_trace_mmio_write;
    g_debug_hooks.trace_ram_read_watch = debug_server_trace_ram_read_watch;
    g_debug_hooks.log_probe = debug_server_log_probe;
    g_debug_hooks.log_restore_event = debug_server_log_restore_event;
    g_debug_hooks.log_thread_event = debug_server_log_thread_event;
    g_debug_hooks.poll = debug_server_poll;
    g_debug_hooks.wait_if_paused = debug_server_wait_if_paused;
    g_debug_hooks.get_status = debug_server_get_status;
    g_debug_hooks.get_tcp_drops = debug_server_get_tcp_drops;
    g_debug_hooks.get_tcp_stall_ms = debug_server_get_tcp_stall_ms;
    g_debug_hooks.ce_profile_json = ce_profile_json;
    g_debug_hooks.crash_trace_dispatch_ring_get = crash_trace_dispatch_ring_get;
    g_debug_hooks.crash_trace_dispatch_seq_get = crash_trace_dispatch_seq_get;

    // devices

    // disc

    // sio

    // gte

    // gpu

    // gl

    // hdtex

    // present

    // others
}
