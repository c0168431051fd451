// The debug server's per-frame records, kept here so that a freeze dump can list them without reaching up.
#include <cstdio>

#include "diag/diag_state.h"

DebugFrameRecord* s_frame_history = nullptr;
uint64_t s_history_count = 0;

void debug_frame_history_write_json(void (*put)(void* user, const char* data, size_t length), void* user,
                                    unsigned cap) {
    if (!put) return;
    const uint64_t end = s_history_count;
    const DebugFrameRecord* history = s_frame_history;
    // No history, a zero cap and a zero count each still give a complete JSON value, so the caller
    // can put the result straight after a key.
    if (!history || cap == 0 || end == 0) {
        put(user, "[]", 2);
        return;
    }
    // With a count of 5000 and a cap of 3600 the walk starts at frame 1400. The next step raises
    // that start when the ring is smaller than the cap, because the older slots have been reused
    // by then.
    uint64_t first = end > cap ? end - cap : 0;
    if (end > kDebugFrameHistorySize && first < end - kDebugFrameHistorySize) first = end - kDebugFrameHistorySize;
    put(user, "[", 1);
    bool any = false;
    char text[640];
    for (uint64_t i = first; i < end; ++i) {
        const DebugFrameRecord& r = history[i % kDebugFrameHistorySize];
        // A slot whose stored number differs from the low 32 bits of i belongs to another frame
        // and is left out. The comma therefore depends on what was written before, not on i.
        if (r.frame != uint32_t(i)) continue;
        const int n =
            std::snprintf(text, sizeof text,
                          "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"cause\":\"0x%08X\",\"epc\":\"0x%08X\","
                          "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pad\":\"0x%04X\",\"sio_stat\":\"0x%04X\","
                          "\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
                          "\"disp\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"off\":%u},\"last_func\":\"%s\"}",
                          any ? "," : "", r.frame, r.verify, r.sr, r.cause, r.epc, r.i_stat, r.i_mask,
                          unsigned(r.pad_buttons), unsigned(r.sio_stat), unsigned(r.sio_ctrl), r.dispatch_count,
                          (unsigned long long)r.dispatch_total, unsigned(r.disp_x), unsigned(r.disp_y),
                          unsigned(r.disp_w), unsigned(r.disp_h), unsigned(r.disp_disabled), r.last_func);
        // snprintf returns the length the full text would have had, so the length passed on is
        // limited to the 639 characters the buffer can hold.
        if (n > 0) put(user, text, size_t(n) < sizeof text ? size_t(n) : sizeof text - 1);
        any = true;
    }
    put(user, "]", 1);
}
