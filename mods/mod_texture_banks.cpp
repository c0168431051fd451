// Texture banks: pixel images plug-ins supply for the OpenGL back end, selected per shaded textured triangle by
// two bytes of the packet that the GPU ignores, in packets that lie in the plug-ins' texture-packet arenas. A
// packet there may also carry precise positions and perspective values after its nine words.
#include <cmath>
#include <cstring>
#include <new>

#include "bus/bus.h"
#include "psx_mod_plugin.h"
#include "mods/mod_api_memory.h"
#include "mods/mod_runtime.h"

namespace {

constexpr uint32_t kBankBytesLimit = 0x10000000u;  // 256 MiB of pixels in all
constexpr int kMaxArenas = 16;
constexpr uint32_t kPacketBytes = 36;         // nine words
constexpr uint32_t kPrecisePacketBytes = 76;  // the packet, its tag, three perspective and six position values
constexpr uint32_t kPreciseArenaMinimum = 80;
constexpr uint32_t kPrecisionTag = 0x48545031u;

// A bank's pixels are owned here and never freed: the OpenGL back end uploads them when it first selects the bank.
struct Bank {
    uint16_t* pixels;
    uint32_t width, height;
};

struct Arena {
    uint32_t physical_start;
    uint32_t length;
};

struct TextureBanks {
    Bank banks[65536];
    uint32_t bank_bytes;
    ModTextureBankResolverFn resolve_bank;
    bool resolving;
    bool bank_batching;
    Arena arenas[kMaxArenas];
    int arena_count;
};
TextureBanks s_tb{};

// The arena in which a packet of that many bytes starting at the address lies whole, with the arena at least
// min_length long; null when none.
const Arena* arena_holding(uint32_t address, uint32_t bytes, uint32_t min_length) {
    const uint32_t physical = address & 0x1FFFFFFFu;
    for (int i = 0; i < s_tb.arena_count; ++i) {
        const Arena& a = s_tb.arenas[i];
        if (a.length < min_length || physical < a.physical_start) continue;
        if (physical - a.physical_start <= a.length - bytes) return &a;
    }
    return nullptr;
}

float read_float(uint32_t address) {
    const uint32_t word = psx_mod_read_word(address);
    float value;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

}  // namespace

extern "C" {

void psx_mod_set_texture_bank_resolver(ModTextureBankResolverFn resolver) { s_tb.resolve_bank = resolver; }

void psx_mod_set_texture_bank_batching(int on) { s_tb.bank_batching = on != 0; }

int mod_texture_bank_batchable(int bank_selected, int mask_check, uint32_t mode) {
    return s_tb.bank_batching && bank_selected && !mask_check && (mode == 0 || mode == 1 || mode == 3) ? 1 : 0;
}

int psx_mod_define_texture_bank(uint32_t index, uint32_t width, uint32_t height, const uint16_t* pixels) {
    if (width == 0 || width > 1024 || height == 0 || height > 512 || (index & 0xFFFFu) == 0 || !pixels) return 0;
    Bank& bank = s_tb.banks[index & 0xFFFFu];
    const uint32_t bytes = width * height * 2;
    if (bank.pixels)
        return bank.width == width && bank.height == height && std::memcmp(bank.pixels, pixels, bytes) == 0 ? 1 : 0;
    if (bytes > kBankBytesLimit - s_tb.bank_bytes) return 0;
    uint16_t* copy = new (std::nothrow) uint16_t[size_t(width) * height];
    if (!copy) return 0;
    std::memcpy(copy, pixels, bytes);
    bank = {copy, width, height};
    s_tb.bank_bytes += bytes;
    return 1;
}

const uint16_t* mod_texture_bank_pixels(uint64_t index, int32_t* width, int32_t* height) {
    if (!width || !height || (index & 0xFFFFu) == 0) return nullptr;
    const Bank& bank = s_tb.banks[index & 0xFFFFu];
    // A resolver that asks for a bank while resolving one gets what is there: it is never entered twice.
    if (!bank.pixels && s_tb.resolve_bank && !s_tb.resolving) {
        s_tb.resolving = true;
        s_tb.resolve_bank(index, width, height);
        s_tb.resolving = false;
    }
    *width = int32_t(bank.width);
    *height = int32_t(bank.height);
    return bank.pixels;
}

uint32_t psx_mod_alloc_texture_packet_memory(uint32_t length, uint32_t alignment) {
    if (psx_mod_host_output_scope() || length < 40 || s_tb.arena_count >= kMaxArenas) return 0;
    const uint32_t address = psx_mod_gpu_dma_memory_alloc(length, alignment);
    if (address) s_tb.arenas[s_tb.arena_count++] = {address & 0x1FFFFFFFu, length};
    return address;
}

uint32_t mod_texture_packet_bank(uint32_t address, const uint32_t* words, int count) {
    if (count != 9 || !words) return 0;
    const uint32_t command = words[0] >> 24;
    if (command < 0x34 || command > 0x37 || !arena_holding(address, kPacketBytes, kPacketBytes)) return 0;
    // Byte 15 tops the second colour word, byte 27 the third.
    return (words[6] >> 24) << 8 | (words[3] >> 24);
}

int mod_texture_packet_precision(uint32_t address, float* perspective, float* positions) {
    if (!perspective || !positions) return 0;
    if (!arena_holding(address, kPrecisePacketBytes, kPreciseArenaMinimum)) return 0;
    if (psx_mod_read_word(address + 36) != kPrecisionTag) return 0;
    for (uint32_t i = 0; i < 3; ++i) {
        const float q = perspective[i] = read_float(address + 40 + 4 * i);
        if (!std::isfinite(q) || !(q > 0.0f) || q > 1.0f) return 0;
    }
    for (uint32_t i = 0; i < 6; ++i) {
        const float p = positions[i] = read_float(address + 52 + 4 * i);
        if (!std::isfinite(p) || std::fabs(p) > 2048.0f) return 0;
    }
    return 1;
}

void mod_texture_banks_reset_for_test(void) {
    for (Bank& bank : s_tb.banks) delete[] bank.pixels;
    std::memset(&s_tb, 0, sizeof s_tb);
}

}  // extern "C"
