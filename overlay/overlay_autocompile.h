// The autocompile driver: runs the overlay compiler as a child process in its own process group at lowered
// priority, reads its output on a watch thread, prepares every object it announces on a publish thread and
// commits one per frame on the emulation thread, then judges the run (failed runs back off 1 s to 300 s).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

void autocompile_set_cache_paths(const char* cache_dir, const char* captures);
// A command the user configured: run under "/bin/sh -c", by their choice.
void autocompile_configure(const char* command, const char* folder);
// The built command: an argument vector (null-terminated), never parsed by a shell.
void autocompile_configure_argv(const char* const* argv, const char* folder);
int autocompile_configured(void);
int autocompile_busy(void);
int autocompile_request(void);
void autocompile_poll_main(void);
void autocompile_shutdown(void);
void autocompile_set_degraded(const char* format, ...) __attribute__((format(printf, 1, 2)));
void autocompile_note_failure(void);
int parse_shard_result(void);
int publish_discard_all(void);
int autocompile_status_json(char* buffer, size_t size);
void json_escape_into(char* destination, size_t capacity, const char* bytes, size_t length);

// The wall-clock limit of one compiler run (0: the default of 20 minutes); a run still going then is killed
// with its process group and counts as failed.
void autocompile_set_time_limit_ms(uint32_t ms);
// Tests: blocks until a prepared object waits for its commit or the run's output has ended.
void autocompile_wait_for_test(void);
// Tests: every piece of driver state back to its start (a running child is ended first).
void autocompile_reset_for_test(void);

}  // extern "C"

#include <string>
// The executable search: a name holding a slash as it is, else the first runnable one in a PATH folder;
// empty when none.
std::string overlay_find_executable(const std::string& name);
