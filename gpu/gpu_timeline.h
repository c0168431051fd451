// The GPU timeline: a ring of the display's and the command processor's events (VBlank, display start, drawing
// area, linked-list walks, presents, display captures, fills), each with the guest cycle and frame it happened
// at, for diagnostics that read it without stopping the game.
#pragma once

#include <cstdint>

extern "C" {

struct GpuTimelineEvent {
    uint64_t cycle;
    uint32_t frame;
    int32_t a, b;
    uint8_t kind;
};
// Kinds: 1 vblank, 2 disp_start, 3 draw_area, 4 ll_start, 5 ll_end, 6 present, 7 present_skip, 8 disp_capture,
// 9 fill.
void gpu_timeline_note(uint8_t kind, uint32_t a, uint32_t b);
// While frozen, notes are dropped and the ring keeps what it holds.
void gpu_timeline_set_frozen(int on);
uint64_t gpu_timeline_total(void);
// 1 with the event of sequence number seq while the ring still holds it, else 0.
int gpu_timeline_get(uint64_t seq, GpuTimelineEvent* out);
const char* gpu_timeline_kind_name(int kind);

}  // extern "C"
