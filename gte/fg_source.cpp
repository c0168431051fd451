// Frame-generation sources: which guest code and which view-space vertex produced each projected screen
// position, for generated in-between frames. The grid and its record ring exist only while frame generation
// asks for them; a note per projected vertex and a lookup per drawn vertex are a few memory accesses.
#include <cstdlib>

#include "gte/gte_internal.h"
#include "gte/pgxp.h"
#include "gte/pgxp_internal.h"

extern "C" {
extern uint64_t s_frame_count;
}

namespace Kelvardin::GTE {

namespace {

constexpr uint32_t kSide = 2048;
// A power of two, because a sequence number is turned into a slot by masking. A record survives
// until 131072 newer notes have been taken.
constexpr uint32_t kRingSize = 131072;
constexpr int32_t kCloseUnits = 2;

// Holds ring sequence numbers rather than records; 0 means the slot is empty. A cell has room for
// two distinct vertices that landed on the same pixel.
struct GridCell {
    uint32_t first;
    uint32_t second;
    uint32_t tag;  // bits 1-31: frame counter + 1 at the frame's first write; bit 0: conflict
};
static_assert(sizeof(GridCell) == 12);
static_assert(sizeof(FgSourceCandidate) == 28);

struct Sources {
    GridCell* grid;
    FgSourceCandidate* ring;
    uint32_t seq;
};

Sources s_fg = {};

uint32_t fnv1a(const uint8_t* bytes, int n) {
    uint32_t h = 0x811C9DC5u;
    for (int i = 0; i < n; ++i) {
        h ^= bytes[i];
        h *= 0x01000193u;
    }
    return h;
}

void put_le32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Unpacks two signed halves, x low and y high. For 0x00100020, x is 32 and y is 16, so the index
// is 1040 * 2048 + 1056 = 2130976.
GridCell* cell_of(uint32_t sxy) {
    const int32_t sx = int16_t(sxy), sy = int16_t(sxy >> 16);
    if (!s_fg.grid || sx < -1024 || sx > 1023 || sy < -1024 || sy > 1023) return nullptr;
    return &s_fg.grid[uint32_t(sy + 1024) * kSide + uint32_t(sx + 1024)];
}

// A slot may have been reused by a newer note, so the stored sequence must match the one asked
// for.
const FgSourceCandidate* record(uint32_t seq) {
    if (seq == 0) return nullptr;
    const FgSourceCandidate& r = s_fg.ring[seq & (kRingSize - 1)];
    return r.sequence == seq ? &r : nullptr;
}

bool close(const FgSourceCandidate& a, const FgSourceCandidate& b) {
    auto near = [](int32_t p, int32_t q) {
        // Subtracting in 64 bits keeps coordinates at opposite ends of the int32 range from
        // overflowing.
        const int64_t d = int64_t{p} - q;
        return d >= -kCloseUnits && d <= kCloseUnits;
    };
    return near(a.view_x, b.view_x) && near(a.view_y, b.view_y) && near(a.view_z, b.view_z);
}

void free_all() {
    std::free(s_fg.grid);
    std::free(s_fg.ring);
    s_fg.grid = nullptr;
    s_fg.ring = nullptr;
}

}  // namespace

void fgsrc_note(const GTEState& s, uint32_t sxy, uint32_t code_address, int vector) {
    GridCell* cell = cell_of(sxy);
    if (!cell || !s_fg.ring) return;
    const int16_t* v = s.v[vector];
    uint8_t bytes[16];
    put_le32(bytes, code_address);
    for (int k = 0; k < 3; ++k) put_le32(bytes + 4 + 4 * k, uint16_t(v[k]));
    uint32_t hash = fnv1a(bytes, 16);
    if (hash == 0) hash = 1;

    // Skips 0 on wraparound, since 0 marks an empty slot in a cell.
    if (++s_fg.seq == 0) s_fg.seq = 1;
    const uint32_t seq = s_fg.seq;
    FgSourceCandidate& r = s_fg.ring[seq & (kRingSize - 1)];
    r.sequence = seq;
    r.hash = hash;
    r.pc = code_address;
    int64_t view[3];
    for (int row = 0; row < 3; ++row) {
        // Matrix entries carry 12 fraction bits, so the translation is shifted up to match. With
        // tr 100, a row of 4096, 0, 0 and v[0] 50, the sum 614400 becomes 150.
        const int64_t sum = (int64_t{s.tr[row]} << 12) + int64_t{s.rt[3 * row]} * v[0] +
                            int64_t{s.rt[3 * row + 1]} * v[1] + int64_t{s.rt[3 * row + 2]} * v[2];
        view[row] = sum >> 12;
    }
    r.view_x = int32_t(view[0]);
    r.view_y = int32_t(view[1]);
    r.view_z = int32_t(view[2]);
    r.distance = gte_h_scaled(s.h);

    const uint32_t t = uint32_t(s_frame_count + 1) & 0x7FFFFFFFu;
    if ((cell->tag >> 1) != t) {
        // Starting the cell afresh for this frame also clears the conflict bit.
        cell->tag = t << 1;
        cell->first = seq;
        cell->second = 0;
        return;
    }
    // Nearly equal view positions count as one vertex. The smaller hash wins, so the choice
    // between two does not depend on which was projected first.
    if (const FgSourceCandidate* first = record(cell->first); first && close(*first, r)) {
        if (hash < first->hash) cell->first = seq;
        return;
    }
    if (cell->second == 0) {
        cell->second = seq;
        return;
    }
    if (const FgSourceCandidate* second = record(cell->second); second && close(*second, r)) {
        if (hash < second->hash) cell->second = seq;
        return;
    }
    // A third distinct vertex makes the cell useless: lookups answer 0 until a note in another
    // frame resets the tag.
    cell->tag |= 1;
}

}  // namespace Kelvardin::GTE

using namespace Kelvardin::GTE;

extern "C" {

int gte_fg_source_enabled(void) { return s_fg.grid ? 1 : 0; }

void gte_fg_source_set(int on) {
    if (!on) {
        free_all();
        return;
    }
    if (s_fg.grid) return;
    s_fg.grid = static_cast<GridCell*>(gte_table_alloc(sizeof(GridCell) * kSide * kSide));
    s_fg.ring = static_cast<FgSourceCandidate*>(gte_table_alloc(sizeof(FgSourceCandidate) * kRingSize));
    // Both tables or neither: the enabled query looks at the grid alone.
    if (!s_fg.grid || !s_fg.ring) free_all();
}

// Returns how many candidates were written, 0 to 2, so out needs room for two.
int gte_fg_source_lookup(uint32_t vertex_word, FgSourceCandidate* out) {
    const GridCell* cell = cell_of(vertex_word);
    if (!cell || cell->first == 0 || (cell->tag & 1)) return 0;
    const uint32_t written = cell->tag >> 1;
    // The stored value is frame + 1, so this is the age in frames. A cell written in frame 10
    // holds 11: frame 14 gives 4 and is accepted, frame 15 gives 5 and is refused.
    if (((uint32_t(s_frame_count) - written + 1) & 0x7FFFFFFFu) > 4) return 0;
    int n = 0;
    if (const FgSourceCandidate* first = record(cell->first)) out[n++] = *first;
    if (const FgSourceCandidate* second = record(cell->second)) out[n++] = *second;
    return n;
}

}  // extern "C"
