// The savestate container: a versioned header and numbered sections gathered from every device's snapshot.
// Saving writes the sections in a fixed order; loading checks the header, parses and validates every section
// into a staging table and only then restores, rolling back to a backup of the machine when a device refuses.
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "cpu/icache.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "diag/diag.h"
#include "diag/hash.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gte/gte.h"
#include "platform/atomic_file.h"
#include "platform/file_read.h"
#include "savestate/savestate.h"
#include "sio/sio.h"
#include "timing/timing.h"

extern "C" const char zp_build_hash[];

namespace {

constexpr uint32_t kCpuSectionBytes = PSX_CPU_ARCH_WORDS * 4;
constexpr uint32_t kVramBytes = 1024 * 512 * 2;
constexpr uint32_t kIcacheBytes = 1024 * 4;
constexpr uint32_t kCpuTimingBytes = 48;
constexpr size_t kCompressFrom = 256;
constexpr size_t kFirstGrowth = 256 * 1024;

// ---- state ------------------------------------------------------------------------------------------------------

struct VramMirror {
    uint16_t pixels[1024 * 512];
    bool valid = false;
    int last_dirty_rows = 512;
    bool last_incremental = false;
};
VramMirror s_vram;

// Either an open file or a growing memory buffer. In raw mode nothing is compressed and VRAM comes from the
// mirror while dirty tracking is on (the cheap per-frame snapshot).
struct SavestateWriter {
    FILE* file = nullptr;
    uint8_t* data = nullptr;
    size_t length = 0;
    size_t capacity = 0;
    bool raw = false;
    bool full_vram = false;  // read VRAM back whole even in raw mode, leaving the mirror alone
};

struct BootCapture {
    char path[512] = {};
    uint32_t checksum = 0;
    uint32_t entry_pc = 0;
};
BootCapture s_capture;

// The disc in the drive as the states name it; empty while none is set.
char s_disc_identity[kSavestateDiscIdentityMax + 1] = {};

// ---- little-endian helpers ----------------------------------------------------------------------------------------

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

// The build's execution identity: the first eight hex digits of the build hash.
uint32_t execution_identity_word() {
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        const char c = zp_build_hash[i];
        uint32_t d = 0;
        if (c >= '0' && c <= '9')
            d = uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = uint32_t(c - 'A' + 10);
        else
            return v;  // a shorter identity reads as the digits it has
        v = v << 4 | d;
    }
    return v;
}

uint32_t layout_word_for(bool ram_8mb) {
    return psx_mod_memory_layout_cookie() ^ (ram_8mb ? kSavestateRam8mbLayoutBit : 0u) ^ execution_identity_word();
}

// 1 to 31 letters, digits and '-': what a disc identity is made of (a serial or hexadecimal digits), and safe
// to print and to put in a file name.
bool identity_text_ok(const uint8_t* text, size_t len) {
    if (len < 1 || len > kSavestateDiscIdentityMax) return false;
    for (size_t i = 0; i < len; ++i) {
        const uint8_t c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-')) return false;
    }
    return true;
}

// Leading bits of the GTE's leading-count source that equal its sign bit.
uint32_t leading_sign_bits(uint32_t v) {
    const uint32_t x = (v & 0x80000000u) ? ~v : v;
    return x == 0 ? 32u : uint32_t(__builtin_clz(x));
}

// ---- writer -------------------------------------------------------------------------------------------------------

bool writer_put(SavestateWriter* w, const void* bytes, size_t n) {
    if (n == 0) return true;
    if (w->file != nullptr) return std::fwrite(bytes, 1, n, w->file) == n;
    if (n > SIZE_MAX - w->length) return false;
    const size_t need = w->length + n;
    if (need > w->capacity) {
        size_t cap = w->capacity ? w->capacity : kFirstGrowth;
        while (cap < need) {
            if (cap > SIZE_MAX / 2) return false;
            cap *= 2;
        }
        auto* grown = static_cast<uint8_t*>(std::realloc(w->data, cap));
        if (grown == nullptr) return false;
        w->data = grown;
        w->capacity = cap;
    }
    std::memcpy(w->data + w->length, bytes, n);
    w->length = need;
    return true;
}

bool write_section_raw(SavestateWriter* w, uint32_t id, uint32_t encoding, const void* data, uint64_t len) {
    uint8_t h[16];
    put32(h, id);
    put32(h + 4, encoding);
    put32(h + 8, uint32_t(len));
    put32(h + 12, uint32_t(len >> 32));
    return writer_put(w, h, sizeof h) && writer_put(w, data, size_t(len));
}

bool write_section(SavestateWriter* w, SavestateSectionId sid, const void* data, size_t len) {
    const uint32_t id = uint32_t(sid);
    if (data == nullptr && len != 0) return false;
    if (!w->raw && len >= kCompressFrom && len < (uint64_t(1) << 32)) {
        uLongf bound = compressBound(uLong(len));
        std::vector<uint8_t> packed;
        try {
            packed.resize(size_t(bound) + 4);
        } catch (...) {
            packed.clear();
        }
        if (!packed.empty()) {
            put32(packed.data(), uint32_t(len));
            if (compress2(packed.data() + 4, &bound, static_cast<const Bytef*>(data), uLong(len), 1) == Z_OK)
                return write_section_raw(w, id, 1, packed.data(), uint64_t(bound) + 4);
        }
    }
    return write_section_raw(w, id, 0, data, len);
}

using SizeFn = uint32_t (*)();
using WriteFn = void (*)(uint8_t*);

bool write_device(SavestateWriter* w, SavestateSectionId id, SizeFn size, WriteFn write) {
    const uint32_t n = size();
    std::vector<uint8_t> buf(n ? n : 1, 0);
    write(buf.data());
    return write_section(w, id, buf.data(), n);
}

void copy_mirror_rows() {
    const int rows = gpu_vram_dirty_row_count();
    s_vram.last_dirty_rows = rows;
    const bool incremental = rows < 512 && s_vram.valid;
    const uint16_t* vram = gpu_get_vram();
    if (!incremental) {
        std::memcpy(s_vram.pixels, vram, kVramBytes);
        s_vram.valid = true;
    } else {
        const uint64_t* mask = gpu_vram_dirty_mask();
        for (int y = 0; y < 512; ++y)
            if (mask[y >> 6] >> (y & 63) & 1u) std::memcpy(s_vram.pixels + y * 1024, vram + y * 1024, 2048);
    }
    s_vram.last_incremental = incremental;
    if (gpu_vram_dirty_verify_enabled()) {
        std::vector<uint16_t> back;
        try {
            back.resize(1024 * 512);
        } catch (...) {
            back.clear();
        }
        if (!back.empty()) {
            gr_vram_transfer_out(0, 0, 1024, 512, back.data());
            if (std::memcmp(back.data(), s_vram.pixels, kVramBytes) != 0) {
                std::fprintf(stderr, "kelvardin: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d — forcing full mirror\n",
                             unsigned(rows), incremental ? 1 : 0);
                std::fflush(stderr);
                std::memcpy(s_vram.pixels, back.data(), kVramBytes);
                s_vram.last_dirty_rows = 512;
                s_vram.last_incremental = false;
            }
        }
    }
    gpu_vram_dirty_clear();
}

bool write_vram(SavestateWriter* w) {
    if (w->raw && !w->full_vram && gpu_vram_dirty_tracking()) {
        copy_mirror_rows();
        return write_section(w, SavestateSectionId::Vram, s_vram.pixels, kVramBytes);
    }
    std::vector<uint16_t> full(1024 * 512);
    gr_vram_transfer_out(0, 0, 1024, 512, full.data());
    s_vram.last_dirty_rows = 512;
    s_vram.last_incremental = false;
    return write_section(w, SavestateSectionId::Vram, full.data(), kVramBytes);
}

uint32_t spu_bytes() { return spu_snapshot_bytes(); }
void spu_write(uint8_t* p) { spu_snapshot_write(p); }
uint32_t spu_cd_bytes() { return spu_cd_snapshot_bytes(); }
void spu_cd_write(uint8_t* p) { spu_cd_snapshot_write(p); }
uint32_t cdrom_bytes() { return cdrom_snapshot_bytes(); }
void cdrom_write(uint8_t* p) { cdrom_snapshot_write(p); }
uint32_t gpu_bytes() { return gpu_snapshot_bytes(); }
void gpu_write(uint8_t* p) { gpu_snapshot_write(p); }

bool save_to(SavestateWriter* w, CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc) {
    const bool with_mod = psx_mod_memory_snapshot_bytes() != 0;
    const bool with_scale = psx_guest_cycle_scale_config() != 1;
    const size_t disc_len = std::strlen(s_disc_identity);
    const uint32_t count = 18 + 1 + (with_mod ? 1 : 0) + (with_scale ? 1 : 0) + (disc_len ? 1 : 0);
    const uint32_t layout = boot_state_memory_layout_word();
    psx_cyc_batch_flush();
    psx_devices_service_to_now();
    spu_catch_up();

    uint8_t header[36];
    const uint32_t words[9] = {
        kSavestateMagic,  kSavestateVersion,        bios_checksum, entry_pc, kSavestateCodegenHash,
        kSavestateAbiTag, kSavestateCodegenVersion, count,         layout};
    for (int i = 0; i < 9; ++i) put32(header + 4 * i, words[i]);
    if (!writer_put(w, header, sizeof header)) return false;

    uint8_t cpu[kCpuSectionBytes];
    std::memcpy(cpu, ctx, kCpuSectionBytes);
    put32(cpu + (32 + 3 + 32 + 31) * 4, leading_sign_bits(ctx->gte_data[30]));
    if (!write_section(w, SavestateSectionId::Cpu, cpu, sizeof cpu)) return false;
    if (!write_section(w, SavestateSectionId::Ram, memory_get_ram_ptr(), memory_get_ram_bytes())) return false;
    if (!write_section(w, SavestateSectionId::Scratchpad, memory_get_scratchpad_ptr(), kPsxScratchpadSize))
        return false;
    if (with_mod &&
        !write_device(w, SavestateSectionId::ModMemory, psx_mod_memory_snapshot_bytes, psx_mod_memory_snapshot_write))
        return false;

    uint8_t irq[12];
    put32(irq, g_irq.i_stat);
    put32(irq + 4, g_irq.i_mask);
    put32(irq + 8, interrupts_get_cycles_since_vblank());
    if (!write_section_raw(w, uint32_t(SavestateSectionId::Interrupts), 0, irq, sizeof irq)) return false;

    uint8_t tim[kTimersSnapshotBytes];
    timers_snapshot_write(tim);
    if (!write_section_raw(w, uint32_t(SavestateSectionId::RootCounters), 0, tim, sizeof tim)) return false;

    // The clock is read after the timers, so that the cycle section holds the clock they were taken at.
    psx_cyc_batch_flush();
    uint8_t clock[8];
    put32(clock, uint32_t(psx_cycle_count));
    put32(clock + 4, uint32_t(psx_cycle_count >> 32));
    if (!write_section_raw(w, uint32_t(SavestateSectionId::CycleCount), 0, clock, sizeof clock)) return false;

    if (!write_device(w, SavestateSectionId::Gpu, gpu_bytes, gpu_write)) return false;
    if (!write_vram(w)) return false;
    if (!write_device(w, SavestateSectionId::Spu, spu_bytes, spu_write)) return false;
    if (!write_section(w, SavestateSectionId::SoundRam, spu_get_ram_ptr(), spu_get_ram_bytes())) return false;
    if (!write_device(w, SavestateSectionId::Cdrom, cdrom_bytes, cdrom_write)) return false;
    if (!write_device(w, SavestateSectionId::Dma, dma_snapshot_bytes, dma_snapshot_write)) return false;
    if (!write_device(w, SavestateSectionId::SerialPort, sio_snapshot_bytes, sio_snapshot_write)) return false;
    if (!write_device(w, SavestateSectionId::Mdec, mdec_snapshot_bytes, mdec_snapshot_write)) return false;
    if (!write_section(w, SavestateSectionId::IcacheTags, g_psx_icache_tv, kIcacheBytes)) return false;

    const uint32_t bitmap_words = dirty_ram_get_bitmap_word_count();
    std::vector<uint8_t> bitmap(size_t(bitmap_words) * 4);
    for (uint32_t i = 0; i < bitmap_words; ++i) put32(bitmap.data() + 4 * i, dirty_ram_get_bitmap_word(i));
    if (!write_section(w, SavestateSectionId::DirtyRamBitmap, bitmap.data(), bitmap.size())) return false;

    uint8_t started[4];
    put32(started, fntrace_is_game_started() ? 1u : 0u);
    if (!write_section_raw(w, uint32_t(SavestateSectionId::GameStarted), 0, started, 4)) return false;
    if (!write_device(w, SavestateSectionId::SpuCdAudio, spu_cd_bytes, spu_cd_write)) return false;

    uint8_t timing[kCpuTimingBytes] = {};
    auto distance = [](uint64_t ready) -> uint32_t {
        if (ready <= psx_cycle_count) return 0;
        const uint64_t d = ready - psx_cycle_count;
        return d > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(d);
    };
    put32(timing, distance(ctx->gte_ready_cycle));
    put32(timing + 4, distance(ctx->muldiv_ready_cycle));
    std::memcpy(timing + 8, ctx->load_counters, 33);
    timing[41] = ctx->load_counter_index;
    timing[42] = ctx->retired_load_reg;
    timing[43] = ctx->pending_load_reg;
    put32(timing + 44, ctx->load_latency);
    if (!write_section_raw(w, uint32_t(SavestateSectionId::CpuTiming), 0, timing, sizeof timing)) return false;

    if (with_scale) {
        GuestCycleScaleSnapshot gcs{};
        psx_guest_cycle_scale_snapshot(&gcs);
        uint8_t scale[12];
        put32(scale, gcs.fraction);
        put32(scale + 4, gcs.gate_open);
        put32(scale + 8, gcs.ram_open);
        if (!write_section_raw(w, uint32_t(SavestateSectionId::GuestCycleScale), 0, scale, sizeof scale)) return false;
    }
    if (disc_len && !write_section_raw(w, uint32_t(SavestateSectionId::DiscIdentity), 0, s_disc_identity, disc_len))
        return false;
    return true;
}

// ---- check --------------------------------------------------------------------------------------------------------

struct ReasonText {
    char* buf;
    size_t size;
    size_t used = 0;

    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (buf == nullptr || size == 0) return;
        char item[96];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(item, sizeof item, fmt, ap);
        va_end(ap);
        const size_t sep = used ? 1 : 0;
        // Room for the separator, at least one character and the terminator.
        if (used + sep + 1 >= size) return;
        if (sep) buf[used++] = ',';
        const size_t room = size - used - 1;
        const size_t n = std::min(room, std::strlen(item));
        std::memcpy(buf + used, item, n);
        used += n;
        buf[used] = 0;
    }
};

// The disc identity a container names, walking the section headers it counts (payloads are stepped over).
// False when it names none; an identity that is not stored as plain text of the allowed characters reads as
// "?", so that it can never match.
bool stored_disc_identity(const uint8_t* data, size_t len, std::string& out) {
    const uint32_t count = get32(data + 28);
    size_t at = 36;
    for (uint32_t n = 0; n < count && n < kSavestateMaxSections && len - at >= 16; ++n) {
        const uint32_t id = get32(data + at), encoding = get32(data + at + 4);
        const uint64_t stored = get64(data + at + 8);
        at += 16;
        if (stored > len - at) return false;
        if (id == uint32_t(SavestateSectionId::DiscIdentity)) {
            const bool plain = encoding == 0 && identity_text_ok(data + at, size_t(stored));
            out = plain ? std::string(reinterpret_cast<const char*>(data + at), size_t(stored)) : std::string("?");
            return true;
        }
        at += size_t(stored);
    }
    return false;
}

// ---- staged load ------------------------------------------------------------------------------------------------

struct StagedSection {
    uint32_t id;
    const uint8_t* data;
    uint32_t length;
    std::vector<uint8_t> inflated;  // owns the bytes of a compressed section
};

struct LoadTimes {
    double inflate = 0, ram = 0, vram = 0, spuram = 0, other = 0;
};

// The longest payload a section of this id has in a state of this build (0 for an id it does not know).
// Every known id appears at most once, so the sum of these bounds what a whole state can inflate to.
uint64_t section_max_bytes(uint32_t id) {
    switch (SavestateSectionId(id)) {
    case SavestateSectionId::Cpu: return kCpuSectionBytes;
    case SavestateSectionId::Ram: return memory_get_ram_bytes();
    case SavestateSectionId::Scratchpad: return kPsxScratchpadSize;
    case SavestateSectionId::ModMemory: return psx_mod_memory_snapshot_bytes();
    case SavestateSectionId::Interrupts: return 12;
    case SavestateSectionId::RootCounters: return kTimersSnapshotBytes;
    case SavestateSectionId::CycleCount: return 8;
    case SavestateSectionId::Gpu: return gpu_snapshot_bytes();
    case SavestateSectionId::Vram: return kVramBytes;
    case SavestateSectionId::Spu: return spu_snapshot_max_bytes();
    case SavestateSectionId::SoundRam: return spu_get_ram_bytes();
    case SavestateSectionId::Cdrom: return cdrom_snapshot_bytes();
    case SavestateSectionId::Dma: return dma_snapshot_bytes();
    case SavestateSectionId::SerialPort: return sio_snapshot_bytes();
    case SavestateSectionId::Mdec: return mdec_snapshot_max_bytes();
    case SavestateSectionId::IcacheTags: return kIcacheBytes;
    case SavestateSectionId::DirtyRamBitmap: return uint64_t(dirty_ram_get_bitmap_word_count()) * 4;
    case SavestateSectionId::GameStarted: return 4;
    case SavestateSectionId::SpuCdAudio: return spu_cd_snapshot_max_bytes();
    case SavestateSectionId::CpuTiming: return kCpuTimingBytes;
    case SavestateSectionId::GuestCycleScale: return 12;
    case SavestateSectionId::DiscIdentity: break;  // read by the check, stepped over by the loader
    }
    return 0;
}

bool known_section(uint32_t id) { return section_max_bytes(id) != 0 || id == uint32_t(SavestateSectionId::ModMemory); }

// Interrupt lines 0-10; the controller never stores a bit above them.
constexpr uint32_t kIrqLineBits = 0x7FFu;
// The longest frame either video standard has, in CPU cycles (PAL).
constexpr uint32_t kLongestFrameCycles = 677376;
// The multiplier/divider and the GTE are busy for a few dozen cycles at most (the slowest command is well
// below this); a larger distance would stall the CPU for as long as the file says.
constexpr uint32_t kLongestUnitWait = 0xFF;

// The clock must leave room for every deadline computed from it, and a loaded clock room for the machine to
// run on from it: its own later saves, and the copy each load keeps to roll back to, must load again. 2^61
// cycles are over two thousand years of guest time, far past any real state, and leave as much again before
// a deadline could come near wrapping around.
constexpr uint64_t kLatestLoadedCycleCount = uint64_t(1) << 61;

// The load-overlap model indexes the context's 33 counters with these bytes: register numbers 0-31, slot 32
// for "no register"; the running overlap's index only ever holds a register number below 32, and the
// latency is copied into a one-byte counter.
bool cpu_timing_sound(const uint8_t* d) {
    if (get32(d) > kLongestUnitWait || get32(d + 4) > kLongestUnitWait) return false;
    const uint8_t index = d[41], retired = d[42], pending = d[43];
    if (index > 31 || retired > PSX_NO_LOAD_REG || pending > PSX_NO_LOAD_REG) return false;
    return get32(d + 44) <= 0xFF;
}

// Each tag names the word that fills its own slot: the word's address (valid) or the address plus 2 (filled
// but invalid), or the reset value 1.
bool icache_tags_sound(const uint8_t* d) {
    for (uint32_t slot = 0; slot < kIcacheBytes / 4; ++slot) {
        const uint32_t tag = get32(d + 4 * slot);
        if (tag == 1) continue;
        if ((tag & 1u) || ((tag & 0xFFCu) >> 2) != slot) return false;
    }
    return true;
}

// Whether a section's bytes describe a state the machine can continue from: its length, and every field the
// restore indexes, counts or steps with, against its range and its relations to the others. Nothing is
// applied here.
bool section_valid(uint32_t id, const uint8_t* data, uint32_t len) {
    switch (SavestateSectionId(id)) {
    case SavestateSectionId::Cpu: return len == kCpuSectionBytes;
    case SavestateSectionId::Ram: return len == memory_get_ram_bytes();
    case SavestateSectionId::Scratchpad: return len == kPsxScratchpadSize;
    case SavestateSectionId::ModMemory: return psx_mod_memory_snapshot_validate(data, len) != 0;
    case SavestateSectionId::Interrupts:
        if (len != 8 && len != 12) return false;
        if ((get32(data) | get32(data + 4)) & ~kIrqLineBits) return false;
        return len == 8 || get32(data + 8) < kLongestFrameCycles;
    case SavestateSectionId::RootCounters: return timers_snapshot_validate(data, len) != 0;
    case SavestateSectionId::CycleCount: return len == 8 && get64(data) < kLatestLoadedCycleCount;
    case SavestateSectionId::Gpu: return gpu_snapshot_validate(data, len) != 0;
    case SavestateSectionId::Vram: return len == kVramBytes;
    case SavestateSectionId::Spu: return spu_snapshot_validate(data, len) != 0;
    case SavestateSectionId::SoundRam: return len == spu_get_ram_bytes();
    case SavestateSectionId::Cdrom: return cdrom_snapshot_validate(data, len) != 0;
    case SavestateSectionId::Dma: return dma_snapshot_validate(data, len) != 0;
    case SavestateSectionId::SerialPort: return sio_snapshot_validate(data, len);
    case SavestateSectionId::Mdec: return mdec_snapshot_validate(data, len) != 0;
    case SavestateSectionId::IcacheTags: return len == kIcacheBytes && icache_tags_sound(data);
    case SavestateSectionId::DirtyRamBitmap: return len % 4 == 0 && len / 4 <= dirty_ram_get_bitmap_word_count();
    case SavestateSectionId::GameStarted: return len == 4 && get32(data) <= 1;
    case SavestateSectionId::SpuCdAudio: return spu_cd_snapshot_validate(data, len) != 0;
    case SavestateSectionId::CpuTiming: return len == kCpuTimingBytes && cpu_timing_sound(data);
    case SavestateSectionId::GuestCycleScale:
        return len == 12 && get32(data) <= 0xFFFFu && get32(data + 4) <= 1 && get32(data + 8) <= 1;
    case SavestateSectionId::DiscIdentity: break;
    }
    return false;
}

// Parses and validates the whole container; nothing in the machine changes here. Returns false on the first
// problem and says what it was. A section of an id this build does not know is stepped over as it lies,
// never inflated.
bool stage_sections(const uint8_t* data, size_t len, std::vector<StagedSection>& out, LoadTimes& times,
                    std::string& why) {
    if (len < 36 || len > kSavestateMaxPayload) return why = "bad length", false;
    const uint32_t version = get32(data + 4);
    const uint32_t count = get32(data + 28);
    if (count < 1 || count > kSavestateMaxSections) return why = "section count " + std::to_string(count), false;
    out.clear();
    out.reserve(count);
    size_t at = 36;
    uint32_t seen = 0;
    for (uint32_t n = 0; n < count; ++n) {
        if (len - at < 16) return why = "section " + std::to_string(n) + " header truncated", false;
        const uint32_t id = get32(data + at);
        const uint32_t encoding = get32(data + at + 4);
        const uint64_t stored = get64(data + at + 8);
        at += 16;
        if (stored > kSavestateMaxPayload || stored > len - at)
            return why = "section " + std::to_string(id) + " length " + std::to_string(stored) + " past the end", false;
        const std::string name = "section " + std::to_string(id);
        if (!known_section(id)) {
            at += size_t(stored);
            continue;
        }
        // A section met twice is a damaged file: applying both would restore a mix.
        if (seen >> id & 1u) return why = name + " repeated", false;
        seen |= 1u << id;
        StagedSection s{id, data + at, uint32_t(stored), {}};
        if (encoding == 1) {
            if (stored < 4) return why = name + " compressed without a length", false;
            const uint32_t want = get32(s.data);
            if (want < 1 || want > section_max_bytes(id))
                return why = name + " inflated length " + std::to_string(want), false;
            const double t0 = boot_state_mono_ms();
            try {
                s.inflated.resize(want);
            } catch (...) {
                return why = "out of memory", false;
            }
            uLongf got = want;
            const int rc = uncompress(s.inflated.data(), &got, s.data + 4, uLong(stored - 4));
            times.inflate += boot_state_mono_ms() - t0;
            if (rc != Z_OK || got != want) return why = name + " does not inflate to its length", false;
            s.data = s.inflated.data();
            s.length = want;
        } else if (encoding != 0) {
            return why = name + " encoding " + std::to_string(encoding), false;
        }
        if (!section_valid(id, s.data, s.length))
            return why = name + " (" + std::to_string(s.length) +
                         " bytes) holds a state the machine cannot continue from",
                   false;
        at += size_t(stored);
        out.push_back(std::move(s));
    }
    // The counted sections end the container: anything after them (a damaged count, a cut-and-paste) is not
    // a state this build wrote.
    if (at != len) return why = std::to_string(len - at) + " bytes after the last counted section", false;
    uint32_t required = 0;
    for (uint32_t id = 1; id <= 15; ++id) required |= 1u << id;
    if (psx_mod_memory_snapshot_bytes() != 0) required |= 1u << 17;
    if (version >= 9) required |= 1u << 18;
    if ((seen & required) != required) {
        for (uint32_t id = 1; id < 32; ++id)
            if ((required >> id & 1u) && !(seen >> id & 1u))
                return why = "section " + std::to_string(id) + " missing", false;
    }
    return true;
}

// Restores one validated section. False when the device refuses its bytes.
bool restore_section(const StagedSection& s, CPUState* ctx, LoadTimes& times) {
    const double t0 = boot_state_mono_ms();
    double* bucket = &times.other;
    bool ok = true;
    switch (SavestateSectionId(s.id)) {
    case SavestateSectionId::Cpu:
        std::memcpy(ctx, s.data, kCpuSectionBytes);
        gte_canonicalize_cpu_state(ctx);
        break;
    case SavestateSectionId::Ram:
        bucket = &times.ram;
        std::memcpy(memory_get_ram_ptr(), s.data, s.length);
        psx_kernel_bless_note_range(0, s.length);
        break;
    case SavestateSectionId::Scratchpad: std::memcpy(memory_get_scratchpad_ptr(), s.data, s.length); break;
    case SavestateSectionId::ModMemory: ok = psx_mod_memory_snapshot_read(s.data, s.length) != 0; break;
    case SavestateSectionId::Interrupts:
        g_irq.i_stat = get32(s.data);
        g_irq.i_mask = get32(s.data + 4);
        interrupts_set_cycles_since_vblank(s.length == 12 ? get32(s.data + 8) : 0);
        break;
    case SavestateSectionId::RootCounters: ok = timers_snapshot_read(s.data, s.length) != 0; break;
    case SavestateSectionId::CycleCount:
        psx_cycle_count = get64(s.data);
        g_psx_gcs_frac = 0;
        break;
    case SavestateSectionId::Gpu: ok = gpu_snapshot_read(s.data, s.length) != 0; break;
    case SavestateSectionId::Vram: {
        bucket = &times.vram;
        // The section's bytes may sit unaligned in the file; the upload wants 16-bit pixels.
        std::vector<uint16_t> pixels(1024 * 512);
        std::memcpy(pixels.data(), s.data, kVramBytes);
        gr_vram_transfer_in(0, 0, 1024, 512, pixels.data());
        if (gpu_vram_dirty_tracking()) {
            std::memcpy(s_vram.pixels, pixels.data(), kVramBytes);
            s_vram.valid = true;
            gpu_vram_dirty_clear();
        } else {
            s_vram.valid = false;
        }
        break;
    }
    case SavestateSectionId::Spu: ok = spu_snapshot_read(s.data, s.length) != 0; break;
    case SavestateSectionId::SoundRam:
        bucket = &times.spuram;
        std::memcpy(spu_get_ram_ptr(), s.data, s.length);
        break;
    case SavestateSectionId::Cdrom: ok = cdrom_snapshot_read(s.data, s.length) != 0; break;
    case SavestateSectionId::Dma: ok = dma_snapshot_read(s.data, s.length) != 0; break;
    case SavestateSectionId::SerialPort: ok = sio_snapshot_read(s.data, s.length); break;
    case SavestateSectionId::Mdec: ok = mdec_snapshot_read(s.data, s.length) != 0; break;
    case SavestateSectionId::IcacheTags:
        std::memcpy(g_psx_icache_tv, s.data, kIcacheBytes);
        psx_icache_tags_loaded();
        break;
    case SavestateSectionId::DirtyRamBitmap: {
        std::vector<uint32_t> words(s.length / 4);
        for (size_t i = 0; i < words.size(); ++i) words[i] = get32(s.data + 4 * i);
        dirty_ram_set_bitmap_words(words.data(), uint32_t(words.size()));
        break;
    }
    case SavestateSectionId::GameStarted: fntrace_restore_game_started(s.data[0]); break;
    case SavestateSectionId::SpuCdAudio: ok = spu_cd_snapshot_read(s.data, s.length) != 0; break;
    case SavestateSectionId::CpuTiming:
        ctx->gte_ready_cycle = psx_cycle_count + get32(s.data);
        ctx->muldiv_ready_cycle = psx_cycle_count + get32(s.data + 4);
        std::memcpy(ctx->load_counters, s.data + 8, 33);
        ctx->load_counter_index = s.data[41];
        ctx->retired_load_reg = s.data[42];
        ctx->pending_load_reg = s.data[43];
        ctx->load_latency = get32(s.data + 44);
        g_boot_state_cpu_timing_restored = 1;
        break;
    case SavestateSectionId::GuestCycleScale: {
        GuestCycleScaleSnapshot gcs{get32(s.data), get32(s.data + 4), get32(s.data + 8)};
        psx_guest_cycle_scale_restore(&gcs);
        break;
    }
    default: break;  // unknown ids are skipped
    }
    *bucket += boot_state_mono_ms() - t0;
    return ok;
}

bool restore_all(const std::vector<StagedSection>& sections, CPUState* ctx, LoadTimes& times) {
    for (const StagedSection& s : sections)
        if (!restore_section(s, ctx, times)) {
            std::fprintf(stderr, "boot_state: section %u refused by its device\n", s.id);
            return false;
        }
    return true;
}

}  // namespace

extern "C" {

uint32_t boot_state_memory_layout_word(void) { return layout_word_for(psx_ram_8mb_active() != 0); }

double boot_state_mono_ms(void) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

namespace {
struct FileSave {
    CPUState* ctx;
    uint32_t checksum, entry_pc;
};
bool file_save_writer(FILE* f, void* user) {
    auto* job = static_cast<FileSave*>(user);
    SavestateWriter w;
    w.file = f;
    return save_to(&w, job->ctx, job->checksum, job->entry_pc);
}
}  // namespace

int boot_state_save(CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc, const char* path) {
    if (ctx == nullptr || path == nullptr || *path == 0) return 0;
    FileSave job{ctx, bios_checksum, entry_pc};
    std::string error;
    if (!platform_write_file_atomic_with(path, file_save_writer, &job, &error)) {
        std::fprintf(stderr, "boot_state: save failed: %s\n", error.c_str());
        return 0;
    }
    return 1;
}

// The raw in-memory form (the rewind and netplay snapshots); files are written compressed by boot_state_save.
int boot_state_save_buffer_raw(CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out_data,
                               size_t* out_len) {
    if (out_data == nullptr || out_len == nullptr) return 0;
    *out_data = nullptr;
    *out_len = 0;
    if (ctx == nullptr) return 0;
    SavestateWriter w;
    w.raw = true;
    w.data = static_cast<uint8_t*>(std::malloc(0xC00000u));
    if (w.data == nullptr) return 0;
    w.capacity = 0xC00000u;
    if (!save_to(&w, ctx, bios_checksum, entry_pc)) {
        std::free(w.data);
        return 0;
    }
    *out_data = w.data;
    *out_len = w.length;
    return 1;
}

int boot_state_check_buffer(const uint8_t* data, size_t len, uint32_t bios_checksum, uint32_t entry_pc, char* reasons,
                            size_t reasons_size) {
    ReasonText r{reasons, reasons_size};
    if (reasons != nullptr && reasons_size != 0) reasons[0] = 0;
    if (data == nullptr || len < 36) {
        r.add("missing_or_truncated");
        return 0;
    }
    if (len > kSavestateMaxPayload) {
        r.add("too_large");
        return 0;
    }
    bool ok = true;
    const uint32_t magic = get32(data);
    if (magic != kSavestateMagic) {
        r.add("magic=%08X(want %08X)", magic, kSavestateMagic);
        ok = false;
    }
    const uint32_t stored_layout = get32(data + 32);
    const bool ram8 = psx_ram_8mb_active() != 0;
    if (stored_layout != layout_word_for(ram8)) {
        if (stored_layout == layout_word_for(!ram8))
            r.add("main_ram=%uMiB(want %uMiB)", ram8 ? 2u : 8u, ram8 ? 8u : 2u);
        else
            r.add("enhancement_memory_layout_or_execution_profile");
        return 0;
    }
    const uint32_t version = get32(data + 4);
    if (version < kSavestateOldestVersion || version > kSavestateVersion) {
        r.add("version=%u(want %u..%u)", version, kSavestateOldestVersion, kSavestateVersion);
        ok = false;
    }
    const uint32_t bios = get32(data + 8), entry = get32(data + 12), hash = get32(data + 16), abi = get32(data + 20),
                   codegen = get32(data + 24);
    if (bios != bios_checksum) r.add("bios=%08X(want %08X)", bios, bios_checksum), ok = false;
    if (entry != entry_pc) r.add("entry=%08X(want %08X)", entry, entry_pc), ok = false;
    if (hash != kSavestateCodegenHash) r.add("codegen_hash=%08X(want %08X)", hash, kSavestateCodegenHash), ok = false;
    if (abi != kSavestateAbiTag) r.add("abi_tag=%d(want %d)", int(abi), int(kSavestateAbiTag)), ok = false;
    if (codegen != kSavestateCodegenVersion)
        r.add("codegen_ver=%u(want %u)", codegen, kSavestateCodegenVersion), ok = false;
    if (s_disc_identity[0]) {
        std::string theirs;
        if (stored_disc_identity(data, len, theirs) && theirs != s_disc_identity)
            r.add("disc=%s(want %s)", theirs.c_str(), s_disc_identity), ok = false;
    }
    return ok ? 1 : 0;
}

namespace {
// Why the last load was refused, for the slot's failure line (a player reads that one, not the reject line).
std::string s_last_reject;

void reject(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void reject(const char* fmt, ...) {
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    s_last_reject = line;
    std::fprintf(stderr, "boot_state: reject — %s\n", line);
}
}  // namespace

const char* boot_state_last_reject(void) { return s_last_reject.c_str(); }

void boot_state_set_disc_identity(const char* identity) {
    s_disc_identity[0] = 0;
    if (identity == nullptr) return;
    const size_t n = std::strlen(identity);
    if (!identity_text_ok(reinterpret_cast<const uint8_t*>(identity), n)) return;
    std::memcpy(s_disc_identity, identity, n);
    s_disc_identity[n] = 0;
}

const char* boot_state_disc_identity(void) { return s_disc_identity; }

int boot_state_load_buffer(const uint8_t* data, size_t len, uint32_t bios_checksum, uint32_t entry_pc, CPUState* ctx) {
    s_last_reject.clear();
    if (ctx == nullptr) return 0;
    const double t_start = boot_state_mono_ms();
    char reasons[256];
    if (!boot_state_check_buffer(data, len, bios_checksum, entry_pc, reasons, sizeof reasons)) {
        reject("%s", reasons[0] ? reasons : "unknown");
        return 0;
    }
    LoadTimes times;
    std::vector<StagedSection> staged;
    std::string why;
    if (!stage_sections(data, len, staged, times, why)) {
        reject("%s", why.c_str());
        return 0;
    }

    // Every section is good. A device may still refuse its bytes while restoring, so the machine as it is now
    // is kept aside and put back whole in that case.
    SavestateWriter backup;
    backup.raw = true;
    backup.full_vram = true;
    const CPUState ctx_before = *ctx;
    const bool have_backup = save_to(&backup, ctx, bios_checksum, entry_pc);
    if (!have_backup) {
        std::free(backup.data);
        reject("no memory for the rollback copy of the machine");
        return 0;
    }
    if (!restore_all(staged, ctx, times)) {
        std::vector<StagedSection> previous;
        LoadTimes ignored;
        std::string unused;
        if (stage_sections(backup.data, backup.length, previous, ignored, unused)) restore_all(previous, ctx, ignored);
        *ctx = ctx_before;
        g_boot_state_cpu_timing_restored = 0;
        std::free(backup.data);
        reject("the machine was left as it was");
        return 0;
    }
    std::free(backup.data);
    overlay_watch_invalidate_after_ram_restore();
    const double total = boot_state_mono_ms() - t_start;
    std::fprintf(stderr,
                 "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
                 "apply_other=%.1f total=%.1f ms (file=%zu)\n",
                 times.inflate, times.ram, times.vram, times.spuram, times.other, total, len);
    return 1;
}

int boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* ctx) {
    s_last_reject.clear();
    if (ctx == nullptr) return 0;
    // Whatever lies at the path is taken only as a regular file, opened without blocking (a FIFO there must
    // not hold the caller) and read up to the largest container.
    std::string bytes;
    FileReadFault why = FileReadFault::cannot_open;
    if (path == nullptr || !platform_read_regular_file(path, kSavestateMaxPayload, bytes, &why)) {
        if (why == FileReadFault::cannot_open) {
            reject("missing %s", path ? path : "(null)");
        } else if (why == FileReadFault::not_regular) {
            reject("%s is not a regular file", path);
        } else if (why == FileReadFault::too_large) {
            struct stat st {};
            const long long size = ::stat(path, &st) == 0 ? (long long)st.st_size : -1;
            reject("bad size %lld for %s", size, path);
        }
        return 0;
    }
    if (bytes.size() < 36) {
        reject("bad size %zu for %s", bytes.size(), path);
        return 0;
    }
    return boot_state_load_buffer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), bios_checksum, entry_pc,
                                  ctx);
}

void boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_pc) {
    s_capture = BootCapture{};
    if (path != nullptr) std::snprintf(s_capture.path, sizeof s_capture.path, "%s", path);
    s_capture.checksum = bios_checksum;
    s_capture.entry_pc = entry_pc;
}

void boot_state_trigger_capture(CPUState* ctx) {
    if (s_capture.path[0] == 0) return;
    const BootCapture armed = s_capture;
    s_capture.path[0] = 0;  // one shot, whatever the outcome
    if (ctx != nullptr) boot_state_save(ctx, armed.checksum, armed.entry_pc, armed.path);
}

void boot_state_vram_mirror_reset_for_test(void) {
    s_vram.valid = false;
    s_vram.last_dirty_rows = 512;
    s_vram.last_incremental = false;
}
int boot_state_last_vram_dirty_rows_for_test(void) { return s_vram.last_dirty_rows; }
int boot_state_last_vram_incremental_for_test(void) { return s_vram.last_incremental ? 1 : 0; }

}  // extern "C"
