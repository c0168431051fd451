// Diagnostic trace rings: fixed arrays indexed by a sequence counter; nothing allocates while recording.
#include "core/core_internal.h"

namespace {

struct StoreWatchEntry {
    uint64_t cycle;
    uint32_t old_word;
    uint32_t new_value;
    uint32_t store_pc;
};
constexpr uint32_t kStoreWatchSize = 256;
StoreWatchEntry s_store_watch[kStoreWatchSize];
uint64_t s_store_watch_seq = 0;

}  // namespace

extern "C" {

// Parity tracing is off unless it is configured.
void parity_trace_note_write(uint32_t, uint32_t, uint32_t) {}

void d44_note(uint32_t old_word, uint32_t new_value) {
    StoreWatchEntry& e = s_store_watch[s_store_watch_seq % kStoreWatchSize];
    e.cycle = psx_get_cycle_count();
    e.old_word = old_word;
    e.new_value = new_value;
    e.store_pc = g_debug_last_store_pc;
    ++s_store_watch_seq;
}

}  // extern "C"
