// How a run ends: the exit trace written when the scheduler returns, and the ordered shutdown.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// The exit trace's text: final pc, ra and sp, the last (up to 128) function-call trace records and 40 words
// of the stack around sp, read through read_word.
std::string exit_trace_text(uint32_t pc, uint32_t ra, uint32_t sp, uint32_t (*read_word)(uint32_t address));
// Writes the text to path through a temporary file; false (and nothing written) when that fails.
bool write_exit_trace(const std::filesystem::path& path, uint32_t pc, uint32_t ra, uint32_t sp,
                      uint32_t (*read_word)(uint32_t address));

// Ordered shutdown of the runtime; safe to call more than once (the audio device closes once).
void shutdown_runtime();
// Stops the overlay compiler and the capture writers and joins their threads; safe to call more than once.
// An exit that skips the ordered shutdown (a fatal halt) runs it from an exit handler: a thread object that
// is destroyed while its thread runs would end the process with an abort.
void stop_runtime_threads();
// Releases both players' gamepads.
void close_controller();
