// The SPU savestate section: registers, voices, global state, private voices and the pending cycles.
// Saving and loading walk the same field list; loading checks the whole section before changing anything.
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

#include "devices/spu.h"
#include "devices/spu_internal.h"
#include "diag/hash.h"
#include "timing/timing.h"

namespace spu {
namespace {

constexpr uint32_t kRegBytes = 512;
constexpr uint32_t kVoiceEntry = 114;
constexpr uint32_t kGlobalBytes = 64;
constexpr uint32_t kPrivateEntry = 16 + 1 + kVoiceEntry;
constexpr uint32_t kBaseBytes = kRegBytes + kGuestVoices * kVoiceEntry + kGlobalBytes;  // 3,312
constexpr uint32_t kPrivateBytes = kBaseBytes + kGuestVoices * kPrivateEntry;           // 6,456

// A little-endian cursor that either writes fields out or reads them in, so both directions share one list.
struct Writer {
    uint8_t* p;
    template <typename T>
    void field(T& v) {
        using U = std::make_unsigned_t<T>;
        const U u = U(v);
        for (size_t k = 0; k < sizeof(T); ++k) *p++ = uint8_t(u >> (8 * k));
    }
    void bytes(void* data, size_t n) {
        std::memcpy(p, data, n);
        p += n;
    }
};
struct Reader {
    const uint8_t* p;
    template <typename T>
    void field(T& v) {
        using U = std::make_unsigned_t<T>;
        U u = 0;
        for (size_t k = 0; k < sizeof(T); ++k) u = U(u | (U(*p++) << (8 * k)));
        v = T(u);
    }
    void bytes(void* data, size_t n) {
        std::memcpy(data, p, n);
        p += n;
    }
};

template <typename Io>
void voice_entry(Io& io, SpuVoice& v, SpuSweep* sweep) {
    io.field(v.active);
    io.field(v.cur_addr);
    io.field(v.repeat_addr);
    io.field(v.bank);
    io.field(v.next_bank);
    for (int16_t& s : v.samples) io.field(s);
    for (int16_t& s : v.history) io.field(s);
    io.field(v.index);
    io.field(v.pitch_counter);
    io.field(v.adpcm_s1);
    io.field(v.adpcm_s2);
    io.field(v.block_flags);
    io.field(v.env_level);
    io.field(v.env_counter);
    io.field(v.env_phase);
    for (int ch = 0; ch < 2; ++ch) {
        io.field(sweep[ch].level);
        io.field(sweep[ch].counter);
    }
}

template <typename Io>
void section(Io& io, State& st, bool with_private) {
    for (uint16_t& r : st.regs) io.field(r);
    for (int v = 0; v < kGuestVoices; ++v) voice_entry(io, st.voices[v], st.sweep_voice_env[v]);
    io.field(st.transfer_addr);
    io.field(st.key_on_count);
    io.field(st.endx_latch);
    io.field(st.kon_latch);
    io.field(st.koff_latch);
    io.field(st.irq_flag);
    io.field(st.noise_lfsr);
    io.field(st.noise_timer);
    io.field(st.rev_cur);
    io.field(st.rev_phase);
    io.field(st.rev_in_hold_l);
    io.field(st.rev_in_hold_r);
    io.field(st.rev_out_l);
    io.field(st.rev_out_r);
    io.field(st.capture_pos);
    for (int ch = 0; ch < 2; ++ch) {
        io.field(st.sweep_main_env[ch].level);
        io.field(st.sweep_main_env[ch].counter);
    }
    if (!with_private) return;
    for (int i = 0; i < kGuestVoices; ++i) {
        for (uint16_t& r : st.private_regs[i]) io.field(r);
        io.field(st.private_modes[i]);
        voice_entry(io, st.voices[kGuestVoices + i], st.sweep_voice_env[kGuestVoices + i]);
    }
}

// A voice entry sample generation can run safely: sample sources that exist and a position inside the block.
bool voice_ok(const SpuVoice& v) { return v.bank <= 31 && v.next_bank <= 31 && v.index >= 0 && v.index <= 28; }

std::vector<uint8_t> s_digest_scratch;

// Decodes a section into the staged copy (the live state with the section's fields over it); false when the
// section is not one sample generation can run from.
bool stage_section(const void* src, uint32_t size, State& staged, uint32_t& pending) {
    if (!src || !spu_snapshot_len_ok(size)) return false;
    const bool with_private = size >= kPrivateBytes;
    const bool with_pending = size == kBaseBytes + 4 || size == kPrivateBytes + 4;
    std::memcpy(&staged, &s_spu, sizeof staged);
    if (!with_private) {
        for (int i = kGuestVoices; i < kAllVoices; ++i) {
            std::memset(&staged.voices[i], 0, sizeof staged.voices[i]);
            std::memset(staged.sweep_voice_env[i], 0, sizeof staged.sweep_voice_env[i]);
        }
        std::memset(staged.private_regs, 0, sizeof staged.private_regs);
        std::memset(staged.private_modes, 0, sizeof staged.private_modes);
    }
    Reader r{static_cast<const uint8_t*>(src)};
    section(r, staged, with_private);
    pending = 0;
    if (with_pending) r.field(pending);

    for (int v = 0; v < kAllVoices; ++v)
        if (!voice_ok(staged.voices[v])) return false;
    for (uint8_t m : staged.private_modes)
        if (m > 3) return false;
    if (staged.transfer_addr > kRamMask || (staged.capture_pos & ~0x3FEu) != 0) return false;
    if (staged.noise_timer < -0x40000 || staged.noise_timer > 0x40000) return false;
    staged.private_enabled = with_private ? 1 : 0;
    return true;
}

}  // namespace
}  // namespace spu

using namespace spu;

extern "C" {

uint32_t spu_snapshot_bytes(void) { return s_spu.private_enabled ? kPrivateBytes + 4 : kBaseBytes + 4; }

int32_t spu_snapshot_len_ok(uint32_t size) {
    return size == kBaseBytes || size == kBaseBytes + 4 || size == kPrivateBytes || size == kPrivateBytes + 4;
}

void spu_snapshot_write(void* dst) {
    spu_catch_up();
    if (!dst) return;
    Writer w{static_cast<uint8_t*>(dst)};
    section(w, s_spu, s_spu.private_enabled != 0);
    uint32_t pending = 0;
    if (s_spu.clock_valid) {
        const uint64_t now = psx_get_cycle_count();
        pending = now > s_spu.clock ? uint32_t((now - s_spu.clock) % kCyclesPerSample) : 0;
    }
    w.field(pending);
}

uint32_t spu_snapshot_max_bytes(void) { return kPrivateBytes + 4; }

int32_t spu_snapshot_validate(const void* src, uint32_t size) {
    static State staged;
    uint32_t pending = 0;
    return stage_section(src, size, staged, pending) ? 1 : 0;
}

int32_t spu_snapshot_read(const void* src, uint32_t size) {
    // Decode into a copy first: a savestate is a user file, so nothing is applied unless all of it is sound.
    static State staged;
    uint32_t pending = 0;
    if (!stage_section(src, size, staged, pending)) return 0;

    // Statistics and the clock are not part of the section: the staged copy still holds the live ones.
    const uint32_t f = pending % kCyclesPerSample;
    const uint64_t now = psx_get_cycle_count();
    // Copy everything but sound RAM, which the savestate restores as its own section.
    const size_t ram_offset = offsetof(State, ram);
    std::memcpy(&s_spu, &staged, ram_offset);
    std::memcpy(reinterpret_cast<uint8_t*>(&s_spu) + ram_offset + kRamBytes,
                reinterpret_cast<const uint8_t*>(&staged) + ram_offset + kRamBytes,
                sizeof(State) - ram_offset - kRamBytes);
    s_spu.clock = now < f ? now : now - f;
    s_spu.clock_valid = 1;
    spu_output_flush();
    return 1;
}

void spu_snapshot_part_digests(uint32_t out[3]) {
    const uint32_t n = spu_snapshot_bytes();
    try {
        if (s_digest_scratch.size() < n) s_digest_scratch.resize(n);
    } catch (...) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    spu_snapshot_write(s_digest_scratch.data());
    const uint8_t* p = s_digest_scratch.data();
    out[0] = crc32_compute(p, kRegBytes);
    out[1] = crc32_compute(p + kRegBytes, kGuestVoices * kVoiceEntry);
    out[2] = crc32_compute(p + kRegBytes + kGuestVoices * kVoiceEntry, n - kRegBytes - kGuestVoices * kVoiceEntry);
}

}  // extern "C"
