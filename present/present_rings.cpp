// Diagnostic rings that clients read without stopping the game: the latency ring of host frame stamps and the
// stack-depth profile (the GPU timeline of device events is the GPU's, gpu/gpu_timeline.cpp). Writers fill a slot and
// then publish it by advancing the total with a release store; readers load the total with acquire and check their
// window.
#include <algorithm>
#include <cstdarg>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diag/diag_state.h"
#include "platform/env.h"
#include "platform/text.h"
#include "present/present.h"
#include "psx_runtime.h"

extern "C" {
uint32_t g_stack_frame_now = 0;
uint32_t g_stack_used_now_kb = 0;
uint32_t g_stack_used_max_kb = 0;
// Total of samples ever stored, not an index: the next sample goes to slot seq % 512. With one
// sample per 128 frames, the 512 slots reach back 65,536 frames.
uint32_t g_stack_prof_seq = 0;
}

namespace {

constexpr uint64_t kLatencySize = 4096;
LatencyRingEntry s_latency[kLatencySize];
// Number of frames begun so far, so the current frame is s_head - 1. An entry becomes visible to
// readers when its frame begins, and its later stamps stay zero until their stage is reached.
std::atomic<uint64_t> s_head{0};
char s_backend[16] = "?";
std::atomic<int> s_present_mode{1};

struct StackSample {
    uint32_t frame, kb;
};
StackSample s_stack_prof[512];

// Appends to a caller's buffer, never past its end; returns false once it is full.
struct Out {
    // len is the length written so far; put passes it in as the append position and stores the new
    // length that comes back.
    char* buf;
    int size;
    int len = 0;
    void put(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        len = int(text_append_vformat(buf, size > 0 ? size_t(size) : 0, size_t(len), fmt, ap));
        va_end(ap);
    }
};

double ticks_us(uint64_t ticks) {
    const uint64_t f = present_clock_frequency();
    return f ? double(ticks) * 1e6 / double(f) : double(ticks) * 1e6;
}

// Tells whether a slot still holds the wanted frame. Frames 5 and 4101 share slot 5, so once 4101
// has begun, a reader asking for 5 finds frame 4101 there and skips it.
bool live(const LatencyRingEntry& e, uint64_t index) { return e.frame == index; }

}  // namespace

extern "C" {

// Opens a frame's entry. The slot is cleared first, so stamps from 4096 frames ago can't pass for
// new ones, and the head advances last. Later marks go to this entry until the next call, so this
// must run once at the start of each frame.
uint64_t latency_ring_frame_begin(void) {
    const uint64_t head = s_head.load(std::memory_order_relaxed);
    LatencyRingEntry& e = s_latency[head % kLatencySize];
    e = LatencyRingEntry{};
    e.frame = head;
    e.input = present_clock_counter();
    s_head.store(head + 1, std::memory_order_release);
    return e.input;
}

// Kind 1 is the end of pacing, 2 the start of the swap and 3 its end. Other kinds, and marks
// before the first frame, are ignored; a repeated mark in one frame replaces the earlier stamp.
void latency_ring_mark(int kind) {
    const uint64_t head = s_head.load(std::memory_order_relaxed);
    if (head == 0 || kind < 1 || kind > 3) return;
    LatencyRingEntry& e = s_latency[(head - 1) % kLatencySize];
    const uint64_t now = present_clock_counter();
    if (kind == 1)
        e.paced = now;
    else if (kind == 2)
        e.swap_begin = now;
    else
        e.swap_end = now;
}

// Moves the current frame's input time to now. The frame period and both latencies that start at
// the input are then measured from the new time.
void latency_ring_restamp_input(void) {
    const uint64_t head = s_head.load(std::memory_order_relaxed);
    if (head) s_latency[(head - 1) % kLatencySize].input = present_clock_counter();
}

// The name is copied, cut to 15 characters; null keeps the earlier one.
void latency_ring_set_backend(const char* name) {
    if (!name) return;
    std::snprintf(s_backend, sizeof s_backend, "%s", name);
}

void latency_ring_set_present_mode(int mode) { s_present_mode.store(mode); }

// Builds four sorted lists of durations over the last n frames (240 if n is not positive) and
// prints the statistics of each. Returns the text length.
int latency_ring_summary_json(char* buffer, int size, int n) {
    if (n <= 0) n = 240;
    const uint64_t head = s_head.load(std::memory_order_acquire);
    // The window is [first, head): with head 1000 and n 240 it covers frames 760 to 999, and with
    // head 100 it starts at 0. Frames already overwritten are dropped by the live check.
    const uint64_t first = head > uint64_t(n) ? head - uint64_t(n) : 0;
    std::vector<double> metric[4];
    for (uint64_t i = first; i < head; ++i) {
        const LatencyRingEntry e = s_latency[i % kLatencySize];
        if (!live(e, i)) continue;
        auto add = [&](int m, uint64_t a, uint64_t b) {
            // A zero stamp means the stage didn't happen in that frame, so a frame that was never
            // swapped adds nothing to the swap figures. Each metric can therefore have its own
            // sample count.
            if (a && b && b >= a && metric[m].size() < 4096) metric[m].push_back(ticks_us(b - a));
        };
        // A period needs the preceding frame inside the window too, so 240 frames give at most 239
        // periods.
        if (i >= 1 && i - 1 >= first) {
            const LatencyRingEntry p = s_latency[(i - 1) % kLatencySize];
            if (live(p, i - 1)) add(0, p.input, e.input);
        }
        add(1, e.input, e.swap_begin);
        add(2, e.swap_begin, e.swap_end);
        add(3, e.input, e.paced);
    }
    Out o{buffer, size};
    o.put("{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu", s_backend, s_present_mode.load(),
          (unsigned long long)head);
    static const char* const kNames[4] = {"frame_period", "input_to_swap", "swap_block", "input_to_paced"};
    for (int m = 0; m < 4; ++m) {
        std::vector<double>& v = metric[m];
        std::sort(v.begin(), v.end());
        double mean = 0, mn = 0, mx = 0, p50 = 0, p95 = 0;
        if (!v.empty()) {
            for (double d : v) mean += d;
            mean /= double(v.size());
            mn = v.front(), mx = v.back();
            // Percentiles pick a sorted element without interpolating: 240 samples use index 120
            // for the median and 228 for p95. A metric without samples keeps its zeros and prints
            // n as 0.
            p50 = v[size_t(double(v.size()) * 0.5)];
            p95 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.95))];
        }
        o.put(",\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,\"n\":%zu}",
              kNames[m], mean, mn, mx, p50, p95, v.size());
    }
    o.put("}");
    return o.len;
}

// Lists the raw stamps of the last n frames (120 if n is not positive), oldest first, in
// microseconds from the first listed frame's input.
int latency_ring_dump_json(char* buffer, int size, int n) {
    if (n <= 0) n = 120;
    const uint64_t head = s_head.load(std::memory_order_acquire);
    const uint64_t first = head > uint64_t(n) ? head - uint64_t(n) : 0;
    Out o{buffer, size};
    o.put("[");
    bool any = false;
    uint64_t base = 0;
    for (uint64_t i = first; i < head; ++i) {
        const LatencyRingEntry e = s_latency[i % kLatencySize];
        if (!live(e, i)) continue;
        // Stop while there is still room for a record of usual length and the closing bracket. A
        // small buffer thus loses the newest frames, not the oldest.
        if (size - o.len < 128) break;
        if (!any) base = e.input;
        // A missing stamp prints as -1.0. The subtraction is done in the direction that stays
        // positive, because the ticks are unsigned and an earlier time would wrap.
        auto rel = [&](uint64_t t) { return t ? (t >= base ? ticks_us(t - base) : -ticks_us(base - t)) : -1.0; };
        o.put("%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}", any ? "," : "",
              (unsigned long long)e.frame, rel(e.input), rel(e.paced), rel(e.swap_begin), rel(e.swap_end));
        any = true;
    }
    o.put("]");
    return o.len;
}

// The current and peak values change on every call, but a sample is stored only when the frame
// number is a multiple of 128.
void stack_profile_note(uint64_t frame, uint32_t used_kb) {
    g_stack_frame_now = uint32_t(frame);
    g_stack_used_now_kb = used_kb;
    if (used_kb > g_stack_used_max_kb) g_stack_used_max_kb = used_kb;
    if (frame % 128 == 0) {
        s_stack_prof[g_stack_prof_seq % 512] = StackSample{uint32_t(frame), used_kb};
        ++g_stack_prof_seq;
    }
}

// Writes the samples oldest first. The count field says how many are held; a short buffer may list
// fewer.
int stack_profile_json(char* buffer, int size) {
    Out o{buffer, size};
    const uint32_t count = std::min<uint32_t>(g_stack_prof_seq, 512);
    o.put("{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":128,\"count\":%u,\"samples\":[", g_stack_frame_now,
          g_stack_used_now_kb, g_stack_used_max_kb, count);
    for (uint32_t i = 0; i < count; ++i) {
        if (size - o.len < 48) break;
        // With 600 samples taken, count is 512 and i = 0 reads slot 88, the oldest one left.
        const StackSample& s = s_stack_prof[(g_stack_prof_seq - count + i) % 512];
        o.put("%s{\"f\":%u,\"kb\":%u}", i ? "," : "", s.frame, s.kb);
    }
    o.put("]}");
    return o.len;
}

// Width that keeps the aspect ratio at 120 rows, rounded to nearest: 640x480 gives 160 and 640x240
// gives 320. The upper limit of 720 is the width a ring slot has room for; an empty image gives 0.
int present_image_ring_thumb_w(int w, int h) {
    if (w <= 0 || h <= 0) return 0;
    const int64_t t = (int64_t(w) * 120 + h / 2) / h;
    return int(std::clamp<int64_t>(t, 1, 720));
}

}  // extern "C"

// ---- present image ring: small thumbnails of presented frames ------------------------------------------
namespace {

// The storage takes 600 * 720 * 120 * 2 bytes, about 99 MiB, which is why it is allocated on first
// use.
constexpr int kImageSlots = 600;
constexpr int kThumbRows = 120;
constexpr int kThumbMaxW = 720;
// pixels points into the shared storage and is not owned by the slot. Rows are packed at the
// slot's own width, not at 720.
struct ImageSlot {
    uint32_t frame, seq;
    uint16_t width;
    uint8_t valid;
    uint16_t* pixels;
};
ImageSlot s_image_slots[kImageSlots];
uint16_t* s_image_storage = nullptr;
int s_image_next = 0;
uint32_t s_image_seq = 0;
std::atomic<bool> s_image_frozen{false};
// -1 until the environment has been read, then 0 or 1.
int s_image_enabled = -1;

// Keeps the top 5, 6 and 5 bits: (255, 128, 8) becomes 0xFC01.
uint16_t pack565(uint32_t r, uint32_t g, uint32_t b) { return uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)); }

// Claims the oldest slot, overwriting what it held. The storage must exist and width must not
// exceed 720. The slot counts as valid from here on, so the caller has to fill its pixels right
// away. Sequence numbers start at 1, leaving 0 to mean none.
ImageSlot* image_take_slot(uint32_t frame, int width) {
    ImageSlot& s = s_image_slots[s_image_next];
    s_image_next = (s_image_next + 1) % kImageSlots;
    s.frame = frame;
    s.seq = ++s_image_seq;
    s.width = uint16_t(width);
    s.valid = 1;
    return &s;
}

// Expands to 24-bit RGB in a malloc block that the caller must free. The dropped low bits come
// back as zero, so white reads 248, 252, 248.
uint8_t* image_rgb(const ImageSlot& s) {
    uint8_t* out = static_cast<uint8_t*>(std::malloc(size_t(s.width) * kThumbRows * 3));
    if (!out) return nullptr;
    for (int i = 0; i < s.width * kThumbRows; ++i) {
        const uint16_t p = s.pixels[i];
        out[3 * i] = uint8_t(p >> 8 & 0xF8);
        out[3 * i + 1] = uint8_t(p >> 3 & 0xFC);
        out[3 * i + 2] = uint8_t(p << 3 & 0xF8);
    }
    return out;
}

// The lowest valid slot that the predicate accepts; null when none (or the storage never existed).
template <typename Pred>
const ImageSlot* image_find(Pred pred) {
    if (!s_image_storage) return nullptr;
    for (const ImageSlot& s : s_image_slots)
        if (s.valid && pred(s)) return &s;
    return nullptr;
}

// On success the caller owns the block behind pixels. With a null pixels pointer the copy is freed
// here and only the size and frame are reported.
int image_copy_out(const ImageSlot* s, uint8_t** pixels, int* w, int* h, uint32_t* frame) {
    if (!s) return 0;
    uint8_t* out = image_rgb(*s);
    if (!out) return 0;
    if (pixels)
        *pixels = out;
    else
        std::free(out);
    if (w) *w = s->width;
    if (h) *h = kThumbRows;
    if (frame) *frame = s->frame;
    return 1;
}

}  // namespace

extern "C" {

// Gate for both push functions, and the place where the ring is set up on first use. The ring is
// on unless the variable starts with '0'; a frozen ring returns before any set-up.
int present_image_ring_accepting(void) {
    if (s_image_frozen.load()) return 0;
    if (s_image_enabled < 0) {
        const char* v = platform_env_string("PSX_PRESENT_IMAGE_RING");
        s_image_enabled = v && v[0] == '0' ? 0 : 1;
    }
    if (!s_image_enabled) return 0;
    if (!s_image_storage) {
        s_image_storage = static_cast<uint16_t*>(std::calloc(size_t(kImageSlots) * kThumbMaxW * kThumbRows, 2));
        if (!s_image_storage) {
            // A failed allocation switches the ring off for good instead of trying again on each
            // frame.
            s_image_enabled = 0;
            return 0;
        }
        for (int i = 0; i < kImageSlots; ++i)
            s_image_slots[i].pixels = s_image_storage + size_t(i) * kThumbMaxW * kThumbRows;
    }
    return 1;
}

// Takes a thumbnail that is already 120 rows high, with stride in bytes. flip reads the rows from
// the bottom up, so output row 0 comes from input row 119.
void present_image_ring_push(uint32_t frame, const uint8_t* rgba, int width, int stride, int flip) {
    if (!rgba || width < 1 || width > kThumbMaxW || !present_image_ring_accepting()) return;
    ImageSlot* s = image_take_slot(frame, width);
    for (int y = 0; y < kThumbRows; ++y) {
        const uint8_t* row = rgba + size_t(flip ? kThumbRows - 1 - y : y) * size_t(stride);
        for (int x = 0; x < width; ++x) s->pixels[y * width + x] = pack565(row[4 * x], row[4 * x + 1], row[4 * x + 2]);
    }
}

// Shrinks a full image by averaging the block of source pixels behind each thumbnail pixel. Unlike
// the RGBA push, stride counts pixels here.
void present_image_ring_push_argb(uint32_t frame, const uint32_t* pixels, int width, int height, int stride) {
    const int tw = present_image_ring_thumb_w(width, height);
    if (!pixels || tw < 1 || !present_image_ring_accepting()) return;
    ImageSlot* s = image_take_slot(frame, tw);
    for (int i = 0; i < kThumbRows; ++i) {
        const int y0 = int(int64_t(height) * i / kThumbRows);
        // At least one source row is used even when the image has fewer than 120: with height 100,
        // thumbnail rows 0 and 1 both read source row 0. Columns follow the same rule.
        const int y1 = std::min(height, std::max(y0 + 1, int(int64_t(height) * (i + 1) / kThumbRows)));
        for (int j = 0; j < tw; ++j) {
            const int x0 = int(int64_t(width) * j / tw);
            const int x1 = std::min(width, std::max(x0 + 1, int(int64_t(width) * (j + 1) / tw)));
            uint64_t r = 0, g = 0, b = 0, n = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const uint32_t p = pixels[size_t(y) * size_t(stride) + size_t(x)];
                    r += p >> 16 & 0xFF, g += p >> 8 & 0xFF, b += p & 0xFF, ++n;
                }
            s->pixels[i * tw + j] = n ? pack565(uint32_t(r / n), uint32_t(g / n), uint32_t(b / n)) : 0;
        }
    }
}

// Freezing only refuses new pushes; the stored images stay readable.
void present_image_ring_set_frozen(int on) { s_image_frozen.store(on != 0); }
int present_image_ring_frozen(void) { return s_image_frozen.load() ? 1 : 0; }

// Looks at every slot, since slot order says nothing sure about frame order once the ring has
// wrapped. An empty ring reports zeros.
int present_image_ring_span(uint32_t* min_frame, uint32_t* max_frame, int* count) {
    int n = 0;
    uint32_t lo = 0, hi = 0;
    for (const ImageSlot& s : s_image_slots) {
        if (!s.valid) continue;
        if (n == 0 || s.frame < lo) lo = s.frame;
        if (n == 0 || s.frame > hi) hi = s.frame;
        ++n;
    }
    if (min_frame) *min_frame = n ? lo : 0;
    if (max_frame) *max_frame = n ? hi : 0;
    if (count) *count = n;
    return n;
}

uint32_t present_image_ring_sequence_span(uint32_t* min_seq, uint32_t* max_seq) {
    uint32_t lo = 0, hi = 0;
    bool any = false;
    for (const ImageSlot& s : s_image_slots) {
        if (!s.valid) continue;
        if (!any || s.seq < lo) lo = s.seq;
        if (!any || s.seq > hi) hi = s.seq;
        any = true;
    }
    if (min_seq) *min_seq = any ? lo : 0;
    if (max_seq) *max_seq = any ? hi : 0;
    return any ? hi : 0;
}

// If a frame number was pushed more than once, the lowest slot wins, which need not be the newest;
// the sequence lookup below tells such images apart.
int present_image_ring_get_rgb(uint32_t frame, uint8_t** pixels, int* w, int* h) {
    return image_copy_out(image_find([frame](const ImageSlot& s) { return s.frame == frame; }), pixels, w, h, nullptr);
}

int present_image_ring_get_sequence_rgb(uint32_t seq, uint8_t** pixels, int* w, int* h, uint32_t* frame) {
    return image_copy_out(image_find([seq](const ImageSlot& s) { return s.seq == seq; }), pixels, w, h, frame);
}

}  // extern "C"
