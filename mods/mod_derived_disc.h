// Derived discs' own helpers beside the operations in mod_runtime_state.h: the decoder's command line as a
// Windows program would receive it, and the decoder's time limit.
#pragma once

#include <cstdint>
#include <string>

namespace KelvardinV4 {

// One argument quoted for a Windows command line, so that the child's splitting gives it back unchanged.
// Applied to bytes: the rules look only at ASCII characters, which never occur inside a UTF-8 sequence, so
// any path's bytes go through as they are.
std::string quote_windows_argument(const std::string& argument);

// How long the decoder may run before it is stopped: ten minutes.
inline constexpr uint64_t kDecoderTimeLimitMs = 10u * 60u * 1000u;
// For tests only: replaces the decoder's time limit (0 puts the ten minutes back).
void mod_set_decoder_time_limit_for_test(uint64_t milliseconds);

}  // namespace KelvardinV4
