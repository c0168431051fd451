// The debug server's transport: its socket, network thread and the hand-over of one request at a time to the
// emulation thread. It is never started in this build; the machine reaches it through the table in
// diag/debug_hooks.h.
#include "debug/debug_server.h"

extern "C" {

void debug_server_get_status(int* listening, unsigned* port, int* last_error) {
    if (listening) *listening = 0;
    if (port) *port = 0;
    if (last_error) *last_error = 0;
}

int debug_server_get_tcp_drops(void) { return 0; }
uint64_t debug_server_get_tcp_stall_ms(void) { return 0; }
void debug_server_poll(void) {}
void debug_server_wait_if_paused(void) {}

}  // extern "C"
