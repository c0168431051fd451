// Precise geometry's shadow records and tables, shared by the files of gte/ that track, query and
// checkpoint them. Internal to gte/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gte/pgxp.h"
#include "psx_runtime.h"

namespace Kelvardin::GTE {

// Shadow flag bits.
constexpr uint16_t kPvX = 1;        // x valid
constexpr uint16_t kPvY = 2;        // y valid
constexpr uint16_t kPvZ = 4;        // z valid
constexpr uint16_t kPvProj = 8;     // projection record present
constexpr uint16_t kPvXOff = 0x10;  // precise x may lie up to a pixel outside its integer's pixel
constexpr uint16_t kPvYOff = 0x20;

// The exact value shadowing one guest word (36 bytes).
struct PGXPValue {
    int32_t x;  // low half, 16.16
    int32_t y;  // high half, 16.16
    uint16_t z;
    uint16_t flags;
    uint32_t value;
    uint32_t generation;
    PGXPProjection projection;
};
static_assert(sizeof(PGXPValue) == 36);

// A register's exact value in CPU mode.
struct PGXPScalar {
    double value;
    int32_t integer;
    uint32_t generation;
};
static_assert(sizeof(PGXPScalar) == 16);

constexpr uint32_t kWordTableEntries = 0x440000;
constexpr uint32_t kScratchEntries = 256;
constexpr uint32_t kRegHi = 32, kRegLo = 33;

// The register shadows: CPU (r0-r31, HI, LO), GTE data and GTE control, with their CPU-mode scalars.
struct PgxpRegisterShadows {
    PGXPValue gpr[34];
    PGXPValue gte[32];
    PGXPValue gtc[32];
    PGXPScalar gpr_s[34];
    PGXPScalar gte_s[32];
    PGXPScalar gtc_s[32];
};

struct PgxpTables : PgxpRegisterShadows {
    PGXPValue* ram;  // word table, null until first enabled
    PGXPValue scratch[kScratchEntries];
};

struct PgxpSettings {
    bool enabled;
    bool active;
    bool cpu_mode;
    bool projection_tracking;
    float tolerance;
    bool position_fallback;
    bool preserve_projection;
    bool culling;
};

extern PgxpTables g_pv;
extern PgxpSettings g_pvs;
extern uint32_t g_pv_gen;
extern PGXPStats g_pv_stats;
// A checkpoint is open: every change of a word shadow is journalled first.
extern bool g_pv_journal;

inline bool pv_current(const PGXPValue& v) { return v.generation == g_pv_gen; }

inline PGXPValue pv_plain(uint32_t word) {
    PGXPValue v{};
    v.value = word;
    v.generation = g_pv_gen;
    return v;
}

// Keeps only what still holds for the guest word w: a half survives a change of the other half; z and the
// projection survive only an unchanged word.
__attribute__((always_inline)) inline void pv_validate(PGXPValue& v, uint32_t w) {
    if (w == v.value) return;
    v.flags &= uint16_t(~kPvProj);
    if (((w ^ v.value) & 0xFFFFu) && (v.flags & kPvX)) v.flags &= uint16_t(~(kPvX | kPvZ | kPvXOff));
    if (((w ^ v.value) >> 16) && (v.flags & kPvY)) v.flags &= uint16_t(~(kPvY | kPvZ | kPvYOff));
    v.value = w;
}

// The register's shadow validated for w when current, else a plain one.
inline PGXPValue pv_carried(const PGXPValue& src, uint32_t w) {
    if (!pv_current(src)) return pv_plain(w);
    PGXPValue v = src;
    pv_validate(v, w);
    return v;
}

// The word shadow of a guest address, or null (BIOS ROM, I/O, an unallocated table). Inline: the load and
// store hooks ask for every access.
inline PGXPValue* pv_word(uint32_t address) {
    const uint32_t p = address & 0x1FFFFFFFu;
    if (__builtin_expect(p <= 0x007FFFFFu, 1)) return g_pv.ram ? &g_pv.ram[(p & g_psx_ram_mask) >> 2] : nullptr;
    if (p <= 0x00FFFFFFu) return g_pv.ram ? &g_pv.ram[0x200000u + ((p - 0x00800000u) >> 2)] : nullptr;
    if (p >= 0x1F000000u && p <= 0x1F0FFFFFu)
        return g_pv.ram ? &g_pv.ram[0x400000u + ((p - 0x1F000000u) >> 2)] : nullptr;
    if (p >= 0x1F800000u && p <= 0x1F8003FFu) return &g_pv.scratch[(p >> 2) & 0xFFu];
    return nullptr;
}
// Journals a word shadow into the open checkpoint before it changes (once per checkpoint).
void pv_journal_note(PGXPValue* entry);
// A word shadow about to change: journalled when a checkpoint is open.
__attribute__((always_inline)) inline PGXPValue* pv_journalled(PGXPValue* p) {
    if (p && __builtin_expect(g_pv_journal, 0)) pv_journal_note(p);
    return p;
}
// The word shadow of an address, journalled: every change of a word shadow goes through it.
inline PGXPValue* pv_word_w(uint32_t address) { return pv_journalled(pv_word(address)); }

// Starts a new shadow generation (deferred while suppressed).
void pv_new_generation();
// Appends a store-ring entry.
void pv_store_ring_note(uint32_t address, uint32_t value, uint8_t opcode, uint8_t reg, const PGXPValue* source,
                        const PGXPValue& result);
// Appends a word-miss entry.
void pv_word_miss(uint32_t address, uint32_t word, const PGXPValue* shadow, uint8_t reason);

// Whether a precise half p agrees with its integer half h (a signed 16-bit number).
inline bool pv_consistent(int32_t p, int32_t h, bool off_pixel) {
    const int64_t d = int64_t{p} - int64_t{h} * 65536;
    if (off_pixel) return d >= -0xFFFF && d <= 0x1FFFF;
    const int32_t h13 = int32_t(uint32_t(h) << 19) >> 19;
    if (g_pvs.preserve_projection && h13 >= -1023 && h13 <= 1022) return d >= -0x3FFFF && d <= 0x4FFFF;
    return (p >> 16) == h;
}

// Large-table allocation of gte/: zeroed, null on failure (also when a test asks for failures).
void* gte_table_alloc(size_t bytes);
// Whether a test asked every large allocation (tables, journal growth) to fail.
bool gte_allocation_fails();
// Geometry correction as a fresh process has it: off, no cache, journal or open bracket (pgxp_reset_for_test).
void geometry_correction_test_reset();

}  // namespace Kelvardin::GTE
