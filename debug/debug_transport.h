// Starting and stopping the debug server, and what the programs that start it hand it: the way a client's "quit"
// ends the process. The protocol itself (one request line per loopback connection) is in debug_server.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads the start-up environment, listens on 127.0.0.1 (a port > 0 is used as given, 0 binds a free port, a
// negative one keeps 4370), prints the LISTENING line with the real port and starts the network and sampler
// threads. A socket or bind failure prints its line and leaves the server off. Called once.
void debug_server_init(int port);
// Stops the network and sampler threads and closes the socket; harmless when the server never started.
void debug_server_shutdown(void);
// Whether the server is listening.
bool debug_server_running(void);

// What ends the process after a client's "quit" has been answered (a program's action does not return; the
// poll returns when it does). Without one the server stops itself and the process exits with status 0. After a
// fatal halt the halt's own loop ends the process with status 1 instead.
void debug_server_set_quit_action(void (*action)(void));

// For tests: the hand-over's wait (each timed wait, and how many of them before the busy reply), how long a
// connection may take from accept to its line feed before it is closed unanswered, and how long one reply may take
// to send before it is cut. Zero or less keeps a value as it is.
void debug_server_set_timeouts_for_test(int busy_wait_ms, int busy_waits, int silence_ms, int send_limit_ms = 0);

// For tests: runs each posted line through `runner` (its reply and size) instead of the command table, and the
// number of requests posted so far.
void debug_server_set_runner_for_test(const char* (*runner)(const char* line, size_t* size));
uint64_t debug_server_request_seq_for_test(void);

extern "C" {}
