/*
 * Records timeline events in a fixed ring, stamped with the guest's cycle and frame counters, and
 * keeps a host volume held to 0..100. The session reset zeroes the audio fade-in, and both load
 * hooks raise the audio resync flag. The stack profile is JSON text carrying the current frame
 * number.
 */
#include "present/present.h"

#include <cstdio>

#include "core/core.h"
#include "debug/debug_server.h"
#include "devices/audio_output.h"

extern "C" {

uint32_t g_present_slow_count = 0;
int g_present_vsync_disabled = 0;
int g_audio_cycle_resync = 0;

}  // extern "C"

namespace {

struct TimelineEvent {
    uint64_t cycle;
    uint64_t frame;
    uint32_t a;
    uint32_t b;
    uint8_t kind;
};
constexpr uint32_t kTimelineSize = 32768;
TimelineEvent s_timeline[kTimelineSize];
uint64_t s_timeline_seq = 0;
bool s_timeline_frozen = false;
int32_t s_host_volume = 100;

}  // namespace

extern "C" {

void gpu_timeline_note(uint8_t kind, uint32_t a, uint32_t b) {
    if (s_timeline_frozen) return;
    // The sequence number keeps growing and its remainder picks the slot, so event 32768
    // overwrites event 0.
    TimelineEvent& e = s_timeline[s_timeline_seq % kTimelineSize];
    e.cycle = psx_get_cycle_count();
    e.frame = s_frame_count;
    e.a = a;
    e.b = b;
    e.kind = kind;
    ++s_timeline_seq;
}

int32_t host_volume_get(void) { return s_host_volume; }
void host_volume_set(int32_t volume) { s_host_volume = volume < 0 ? 0 : (volume > 100 ? 100 : volume); }
void present_session_reset(void) { sdl_audio_fadein_left = 0; }
void psx_frontend_on_savestate_loaded(void) { g_audio_cycle_resync = 1; }
void psx_frontend_on_rb_snap_loaded(void) { g_audio_cycle_resync = 1; }

// No stack-depth samples are taken yet: the profile is empty.
int stack_profile_json(char* buffer, int size) {
    // snprintf returns the full length even when the text is cut, and a null buffer just measures
    // it.
    int n = std::snprintf(buffer, buffer ? size_t(size) : 0,
                          "{\"now\":{\"f\":%llu,\"kb\":0},\"max_kb\":0,\"stride\":128,\"count\":0,\"samples\":[]}",
                          (unsigned long long)s_frame_count);
    return n > 0 ? n : 1;
}

}  // extern "C"
