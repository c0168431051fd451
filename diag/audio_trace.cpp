// Audio trace: four level taps along the audio path (SPU output, CD-audio input, host output, voice sum) and a
// ring of audio-path events. Tap 2 is fed from the audio thread in rate-adaptive mode; its counters are plain
// statistics that readers may see slightly stale.
#include "diag/audio_trace.h"

#include <cstring>

namespace {

// Keeps running level statistics for four PCM taps and a ring of the latest audio events. Sample
// blocks only move their tap's counters; an event is stamped with tap 0's frame total and the last
// noted frame number, stored in the ring and tallied by its type. Readers copy from the same
// s_trace record, which is plain static memory without a lock. Taps above 3 are ignored on writes
// and answered with a default on reads.
constexpr uint32_t kEventRingSize = 1u << 19;

struct Tap {
    uint64_t frames;
    uint64_t nonsilent;
    uint64_t loud;
    int32_t peak;
};

struct Trace {
    Tap taps[4];
    int32_t rates[4] = {44100, 44100, 44100, 44100};
    AudioTraceEvent events[kEventRingSize];
    uint64_t seq;
    uint64_t pump_calls, pump_skips, underruns, mute_events, unmute_events;
    uint32_t queue_high, queue_low;
    bool queue_low_set;
    uint32_t frame;
};
Trace s_trace;

// Widened before negating, as -32768 has no positive int16_t counterpart; it yields 32768.
inline uint32_t magnitude(int16_t s) { return s < 0 ? uint32_t(-int32_t(s)) : uint32_t(s); }

}  // namespace

extern "C" {

// Leaves the tap rates and the old ring entries alone. With seq back at 0, audio_trace_events_get
// cannot reach those entries before new ones replace them.
void audio_trace_init(void) {
    std::memset(s_trace.taps, 0, sizeof s_trace.taps);
    s_trace.seq = 0;
    s_trace.pump_calls = s_trace.pump_skips = s_trace.underruns = s_trace.mute_events = s_trace.unmute_events = 0;
    s_trace.queue_high = s_trace.queue_low = 0;
    s_trace.queue_low_set = false;
    s_trace.frame = 0;
}

// n counts stereo pairs, so 2 * n samples must be readable.
void audio_trace_pcm(uint32_t tap, const int16_t* frames, int32_t n) {
    if (tap > 3 || n <= 0 || !frames) return;
    Tap& t = s_trace.taps[tap];
    t.frames += uint64_t(n);
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t l = magnitude(frames[i * 2]), r = magnitude(frames[i * 2 + 1]);
        // The louder channel decides for the pair: 0 and -300 give 300, which counts as nonsilent
        // and loud and may raise the peak.
        const uint32_t m = l > r ? l : r;
        if (m > 0) t.nonsilent += 1;
        if (m > 256) t.loud += 1;
        if (int32_t(m) > t.peak) t.peak = int32_t(m);
    }
}

void audio_trace_event(uint16_t type, int32_t value, uint32_t extra) {
    // seq is the next number to hand out and does not wrap at the ring size: event 524288 lands in
    // slot 0, over the oldest.
    AudioTraceEvent& e = s_trace.events[s_trace.seq % kEventRingSize];
    e.seq = s_trace.seq;
    e.tap0_frames = s_trace.taps[0].frames;
    e.frame = s_trace.frame;
    e.type = type;
    e.reserved = 0;
    e.value = value;
    e.extra = extra;
    s_trace.seq += 1;
    switch (type) {
    case 2:
        s_trace.pump_calls += 1;
        if (extra > s_trace.queue_high) s_trace.queue_high = extra;
        // The flag lets the first level become the minimum; against the initial 0 no unsigned
        // level could ever be lower.
        if (!s_trace.queue_low_set || extra < s_trace.queue_low) s_trace.queue_low = extra;
        s_trace.queue_low_set = true;
        break;
    case 3: s_trace.pump_skips += 1; break;
    case 4: s_trace.underruns += 1; break;
    case 5: s_trace.mute_events += 1; break;
    case 6: s_trace.unmute_events += 1; break;
    default: break;
    }
}

void audio_trace_note_frame(uint32_t frame) { s_trace.frame = frame; }

void audio_trace_set_tap_rate(uint32_t tap, int32_t rate) {
    if (tap > 3 || rate == 0) return;
    s_trace.rates[tap] = rate;
}

int32_t audio_trace_tap_rate(uint32_t tap) { return tap > 3 ? 44100 : s_trace.rates[tap]; }

void audio_trace_get_stats(AudioTraceStats* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    for (int t = 0; t < 4; ++t) {
        out->frames[t] = s_trace.taps[t].frames;
        out->nonsilent_frames[t] = s_trace.taps[t].nonsilent;
        out->loud_frames[t] = s_trace.taps[t].loud;
        out->peak[t] = s_trace.taps[t].peak;
    }
    out->pump_calls = s_trace.pump_calls;
    out->pump_skips = s_trace.pump_skips;
    out->underruns = s_trace.underruns;
    out->queue_high_water = s_trace.queue_high;
    out->queue_low_water = s_trace.queue_low_set ? s_trace.queue_low : 0;
    out->mute_events = s_trace.mute_events;
    out->unmute_events = s_trace.unmute_events;
    out->events_recorded = s_trace.seq;
}

uint64_t audio_trace_tap_total(uint32_t tap) { return tap > 3 ? 0 : s_trace.taps[tap].frames; }

uint64_t audio_trace_events_total(void) { return s_trace.seq; }

uint64_t audio_trace_events_get(AudioTraceEvent* out, uint32_t n) {
    if (!out || n == 0) return 0;
    uint64_t m = n;
    if (m > s_trace.seq) m = s_trace.seq;
    if (m > kEventRingSize) m = kEventRingSize;
    // Newest m events, oldest first: with seq 10 and n 4, events 6 to 9 are copied.
    const uint64_t first = s_trace.seq - m;
    for (uint64_t k = 0; k < m; ++k) out[k] = s_trace.events[(first + k) % kEventRingSize];
    return m;
}

int64_t audio_trace_dump_wav(uint32_t, const char*, int64_t, uint64_t) { return -1; }

}  // extern "C"
