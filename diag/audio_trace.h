// Audio trace: level taps along the audio path and a ring of audio-path events.
#pragma once

#include <cstdint>

extern "C" {

// Taps: 0 SPU output, 1 CD-audio input, 2 host output, 3 SPU voice sum.
struct AudioTraceEvent {
    uint64_t seq;
    uint64_t tap0_frames;
    uint32_t frame;
    uint16_t type;
    uint16_t reserved;
    int32_t value;
    uint32_t extra;
};
static_assert(sizeof(AudioTraceEvent) == 32);

struct AudioTraceStats {
    uint64_t frames[4];
    uint64_t nonsilent_frames[4];
    uint64_t loud_frames[4];
    int32_t peak[4];
    uint64_t pump_calls;
    uint64_t pump_skips;
    uint64_t underruns;
    uint32_t queue_high_water;
    uint32_t queue_low_water;
    uint64_t mute_events;
    uint64_t unmute_events;
    uint64_t events_recorded;
};
static_assert(sizeof(AudioTraceStats) == 168);

void audio_trace_init(void);
void audio_trace_pcm(uint32_t tap, const int16_t* frames, int32_t n);
void audio_trace_event(uint16_t type, int32_t value, uint32_t extra);
void audio_trace_note_frame(uint32_t frame);
void audio_trace_set_tap_rate(uint32_t tap, int32_t rate);
int32_t audio_trace_tap_rate(uint32_t tap);
void audio_trace_get_stats(AudioTraceStats* out);
uint64_t audio_trace_tap_total(uint32_t tap);
uint64_t audio_trace_events_total(void);
uint64_t audio_trace_events_get(AudioTraceEvent* out, uint32_t n);
// Writing `count` frames of a tap from frame `start` (-1: the oldest held) as a WAV file: not available, always -1
// and nothing written.
int64_t audio_trace_dump_wav(uint32_t tap, const char* path, int64_t start, uint64_t count);

}  // extern "C"
