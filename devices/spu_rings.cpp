// The SPU's connections: the CD-audio ring, the output ring and its gate, mod sample banks and the private
// voices through which mods play sounds of their own.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "devices/spu.h"
#include "devices/spu_internal.h"
#include "diag/audio_trace.h"
#include "timing/timing.h"

namespace spu {
namespace {

// This size is not a power of two, so CD ring positions wrap by comparison or modulo, while the
// output ring below can wrap with a mask.
constexpr uint32_t kCdRingFrames = 352800;  // 8 seconds at 44,100 Hz
constexpr uint32_t kOutRingFrames = 16384;
constexpr uint32_t kOutRingMask = kOutRingFrames - 1;

// Both a full and an empty ring have read_pos equal to write_pos, and frame_count tells them
// apart. Code that moves one of the three must keep write_pos at read_pos + frame_count, wrapped
// at kCdRingFrames.
struct CdRing {
    int16_t frames[kCdRingFrames * 2];
    uint32_t read_pos, write_pos, frame_count;
    uint64_t push_frames, overflow_frames, underflow_frames;
};
CdRing s_cd;

// No write index is kept: the next free slot is head + count, masked.
struct OutRing {
    uint32_t frames[kOutRingFrames];
    uint32_t head, count;
    uint64_t drops;
    SpuOutputGate gate;
};
OutRing s_out;

struct SampleBank {
    std::unique_ptr<uint8_t[]> data;
    uint32_t length;
};
SampleBank s_banks[32];

}  // namespace

// Frees the banks, so a pointer obtained earlier from sample_bank() dangles afterwards. The output
// ring's drop total and gate survive the reset.
void rings_reset() {
    for (SampleBank& b : s_banks) {
        b.data.reset();
        b.length = 0;
    }
    spu_cd_audio_reset();
    s_out.head = s_out.count = 0;
}

// An empty ring leaves both outputs untouched and counts nothing; the underflow total moves only
// when the caller uses cd_ring_note_underflow().
bool cd_ring_pop(int16_t* left, int16_t* right) {
    if (s_cd.frame_count == 0) return false;
    *left = s_cd.frames[s_cd.read_pos * 2];
    *right = s_cd.frames[s_cd.read_pos * 2 + 1];
    s_cd.read_pos = s_cd.read_pos + 1 == kCdRingFrames ? 0 : s_cd.read_pos + 1;
    s_cd.frame_count -= 1;
    return true;
}

void cd_ring_note_underflow() { s_cd.underflow_frames += 1; }
// A snapshot load fills the ring without raising push_frames, so this can be false while frames
// are queued. g_spu_cd_restored marks that case.
bool cd_ring_ever_pushed() { return s_cd.push_frames != 0; }

void output_ring_append(const uint32_t* frames, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) {
        // A full ring gives up its oldest frame. With head 16383 and count 16384, head becomes 0
        // and count 16383, so the new frame lands in slot 16383, the one just freed.
        if (s_out.count == kOutRingFrames) {
            s_out.head = (s_out.head + 1) & kOutRingMask;
            s_out.count = kOutRingFrames - 1;
            s_out.drops += 1;
        }
        s_out.frames[(s_out.head + s_out.count) & kOutRingMask] = frames[k];
        s_out.count += 1;
    }
}

SpuOutputGate output_gate() { return s_out.gate; }

// *length is written only on success. The bank keeps ownership of the returned bytes, and a
// registered bank is not replaced before rings_reset().
const uint8_t* sample_bank(uint32_t bank, uint32_t* length) {
    if (bank == 0 || bank > 31 || !s_banks[bank].data) return nullptr;
    *length = s_banks[bank].length;
    return s_banks[bank].data.get();
}

}  // namespace spu

using namespace spu;

extern "C" {

uint8_t g_spu_cd_restored = 0;

// ---- CD-audio ring ----

void spu_cd_audio_reset(void) {
    std::memset(s_cd.frames, 0, sizeof s_cd.frames);
    s_cd.read_pos = s_cd.write_pos = s_cd.frame_count = 0;
    s_cd.push_frames = s_cd.overflow_frames = s_cd.underflow_frames = 0;
}

void spu_cd_audio_push(const int16_t* frames, int32_t count) {
    spu_catch_up();
    if (count <= 0 || !frames) return;
    uint32_t n = uint32_t(count);
    // A batch larger than the ring keeps only its newest frames. Moving the pointer here makes
    // both the copy and the trace below start at the first kept frame.
    if (n > kCdRingFrames) {
        s_cd.overflow_frames += n - kCdRingFrames;
        frames += size_t(n - kCdRingFrames) * 2;
        n = kCdRingFrames;
    }
    // Makes room by discarding the oldest queued frames. With 352,000 queued and 1,764 arriving,
    // excess is 964: read_pos skips 964 frames, frame_count drops to 351,036, and adding n below
    // fills the ring exactly.
    if (s_cd.frame_count + n > kCdRingFrames) {
        const uint32_t excess = s_cd.frame_count + n - kCdRingFrames;
        s_cd.read_pos = (s_cd.read_pos + excess) % kCdRingFrames;
        s_cd.overflow_frames += excess;
        s_cd.frame_count = kCdRingFrames - n;
    }
    // Takes at most two runs, because n is no larger than the ring. From write_pos 352,000, a push
    // of 1,764 frames copies 800 up to the end of the array and 964 from its start.
    for (uint32_t k = 0; k < n;) {
        const uint32_t run = std::min(n - k, kCdRingFrames - s_cd.write_pos);
        std::memcpy(&s_cd.frames[s_cd.write_pos * 2], frames + size_t(k) * 2, size_t(run) * 4);
        s_cd.write_pos = (s_cd.write_pos + run) % kCdRingFrames;
        k += run;
    }
    s_cd.frame_count += n;
    s_cd.push_frames += n;
    audio_trace_pcm(1, frames, int32_t(n));
    audio_trace_event(7, int32_t(uint32_t(psx_get_cycle_count())), s_cd.frame_count);
}

// The size follows the current fill (1,000 frames give 4,004 bytes), so the ring must not change
// between asking for it and calling spu_cd_snapshot_write().
uint32_t spu_cd_snapshot_bytes(void) { return 4 + 4 * s_cd.frame_count; }

void spu_cd_snapshot_write(void* dst) {
    if (!dst) return;
    uint8_t* p = static_cast<uint8_t*>(dst);
    const uint32_t n = s_cd.frame_count;
    for (int k = 0; k < 4; ++k) p[k] = uint8_t(n >> (8 * k));
    p += 4;
    // Frames go out oldest first from read_pos, so the section does not depend on where the ring
    // had wrapped and can be loaded from slot 0.
    uint32_t pos = s_cd.read_pos;
    for (uint32_t i = 0; i < n; ++i) {
        for (int ch = 0; ch < 2; ++ch) {
            const uint16_t s = uint16_t(s_cd.frames[pos * 2 + ch]);
            *p++ = uint8_t(s);
            *p++ = uint8_t(s >> 8);
        }
        pos = pos + 1 == kCdRingFrames ? 0 : pos + 1;
    }
}

uint32_t spu_cd_snapshot_max_bytes(void) { return 4 + 4 * kCdRingFrames; }

int32_t spu_cd_snapshot_validate(const void* src, uint32_t size) {
    if (!src || size < 4) return 0;
    const uint8_t* p = static_cast<const uint8_t*>(src);
    const uint32_t n = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    // The bound on n is tested first because 4 + 4 * n can wrap in 32 bits: n = 0x40000000 would
    // otherwise match a size of 4.
    return n <= kCdRingFrames && size == 4 + 4 * n ? 1 : 0;
}

int32_t spu_cd_snapshot_read(const void* src, uint32_t size) {
    if (!spu_cd_snapshot_validate(src, size)) return 0;
    const uint8_t* p = static_cast<const uint8_t*>(src);
    const uint32_t n = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    p += 4;
    for (uint32_t i = 0; i < n * 2; ++i) s_cd.frames[i] = int16_t(uint16_t(p[i * 2] | (p[i * 2 + 1] << 8)));
    s_cd.read_pos = 0;
    // A full ring's next write slot is 0, since index n would lie past the array.
    s_cd.write_pos = n == kCdRingFrames ? 0 : n;
    s_cd.frame_count = n;
    g_spu_cd_restored = 1;
    return 1;
}

void spu_cd_audio_counters(uint64_t* pushed, uint64_t* overflow, uint64_t* underflow, uint32_t* buffered) {
    if (pushed) *pushed = s_cd.push_frames;
    if (overflow) *overflow = s_cd.overflow_frames;
    if (underflow) *underflow = s_cd.underflow_frames;
    if (buffered) *buffered = s_cd.frame_count;
}

// ---- output ring ----

int32_t spu_output_available(void) { return int32_t(s_out.count); }

// May return fewer frames than asked for. A null dst takes nothing out of the ring.
uint32_t spu_output_pop(uint32_t* dst, uint32_t n) {
    if (!dst) return 0;
    const uint32_t m = n < s_out.count ? n : s_out.count;
    for (uint32_t k = 0; k < m; ++k) dst[k] = s_out.frames[(s_out.head + k) & kOutRingMask];
    s_out.head = (s_out.head + m) & kOutRingMask;
    s_out.count -= m;
    return m;
}

// Frames discarded on request are not added to the overflow total.
void spu_output_drop(uint32_t n) {
    const uint32_t m = n < s_out.count ? n : s_out.count;
    s_out.head = (s_out.head + m) & kOutRingMask;
    s_out.count -= m;
}

void spu_output_flush(void) { s_out.head = s_out.count = 0; }
uint64_t spu_output_overflow_drops(void) { return s_out.drops; }
void spu_set_output_gate(SpuOutputGate gate) { s_out.gate = gate; }

// ---- mod sample banks ----

int32_t spu_register_sample_bank(uint32_t index, const void* data, uint32_t length) {
    if (index < 1 || index > 31 || !data || length == 0 || length > kRamBytes || (length % 16) != 0) return 0;
    SampleBank& b = s_banks[index];
    // A bank is written once. Registering the same bytes again succeeds, and different bytes under
    // a used index are refused, so pointers already handed out stay valid.
    if (b.data) return (b.length == length && std::memcmp(b.data.get(), data, length) == 0) ? 1 : 0;
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[length]);
    if (!copy) return 0;
    std::memcpy(copy.get(), data, length);
    // The bank takes the copy only after it is allocated and filled, so a failed allocation leaves
    // the index free for another try.
    b.data = std::move(copy);
    b.length = length;
    return 1;
}

// Changes next_bank alone and leaves the voice's current bank as it is. Bank 0 needs no
// registration; any other bank must already hold data.
int32_t spu_bind_next_voice_bank(uint32_t voice, uint32_t bank) {
    if (voice >= uint32_t(kGuestVoices) || bank > 31) return 0;
    if (bank != 0 && !s_banks[bank].data) return 0;
    s_spu.voices[voice].next_bank = bank;
    return 1;
}

// ---- private voices ----

int32_t spu_private_voice_play(uint32_t voice, uint32_t bank, const uint16_t regs[8], uint32_t mode) {
    if (voice > 23 || bank < 1 || bank > 31 || !s_banks[bank].data || mode > 3 || !regs) return 0;
    // From here on spu_snapshot_bytes() reports the longer section that includes the private
    // voices.
    s_spu.private_enabled = 1;
    s_spu.private_modes[voice] = uint8_t(mode);
    std::memcpy(s_spu.private_regs[voice], regs, 16);
    const int v = kGuestVoices + int(voice);
    SpuVoice& rec = s_spu.voices[v];
    const int32_t active = rec.active;
    std::memset(&rec, 0, sizeof rec);
    rec.active = active;
    rec.bank = bank;
    rec.active = 1;
    // Address registers count in 8-byte units, and clearing bit 0 aligns the result to a 16-byte
    // ADPCM block: 0x0203 becomes 0x0202, then byte address 0x1010.
    rec.cur_addr = uint32_t(regs[3] & 0xFFFEu) * 8u;
    rec.repeat_addr = uint32_t(regs[7] & 0xFFFEu) * 8u;
    // 28 is one past the last sample of an ADPCM block, so none of the zeroed samples counts as
    // still to be played.
    rec.index = 28;
    for (int ch = 0; ch < 2; ++ch) volume_write(s_spu.sweep_voice_env[v][ch], regs[ch]);
    s_spu.key_on_count += 1;
    event_record(1, v, rec.cur_addr);
    return 1;
}

// Bit i stands for private voice i, so mask 0x5 keys off private voices 0 and 2. The result is 0
// whatever the mask.
int32_t spu_private_voice_stop(uint32_t mask) {
    for (int i = 0; i < kGuestVoices; ++i)
        if (mask & (1u << i)) key_off(kGuestVoices + i);
    return 0;
}

int32_t spu_private_voice_volume(uint32_t voice, int32_t left, int32_t right) {
    if (voice > 23) return 0;
    // The stored registers change along with the live volume, because the savestate section saves
    // both.
    s_spu.private_regs[voice][0] = uint16_t(left);
    s_spu.private_regs[voice][1] = uint16_t(right);
    const int v = kGuestVoices + int(voice);
    volume_write(s_spu.sweep_voice_env[v][0], uint16_t(left));
    volume_write(s_spu.sweep_voice_env[v][1], uint16_t(right));
    return 1;
}

uint32_t spu_private_voice_active(void) {
    uint32_t mask = 0;
    for (int i = 0; i < kGuestVoices; ++i)
        if (s_spu.voices[kGuestVoices + i].active) mask |= 1u << i;
    return mask;
}

}  // extern "C"
