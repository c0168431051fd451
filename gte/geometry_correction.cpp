// Geometry generation, the replay, speculative and checkpoint brackets, and the geometry-correction cache
// that keeps the precise position of every projected vertex by its integer screen position. The cache is
// allocated when geometry correction is first switched on and kept for later reuse; invalidation is by
// generation number, so a lookup per drawn vertex is one memory access.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gte/gte_internal.h"
#include "gte/pgxp.h"
#include "gte/pgxp_internal.h"

// The GPU front end re-derives whether precise tracking runs.
extern "C" int gpu_pgxp_rederive_enable(void);

namespace Kelvardin::GTE {

namespace {

constexpr uint32_t kSide = 2048;
constexpr uint32_t kCells = kSide * kSide;
constexpr size_t kJournalInitial = 16384;

// Position and flag count only while generation equals the current one; otherwise the cell is
// treated as empty, whatever it holds.
struct Cell {
    int32_t x;
    int32_t y;
    uint32_t generation;
    uint32_t ambiguous;
};
static_assert(sizeof(Cell) == 16);

struct CellJournalEntry {
    Cell* cell;
    Cell old;
};
static_assert(sizeof(CellJournalEntry) == 24);

// State saved by the outermost checkpoint. The bitmap has one bit per cell, set once that cell is
// in the journal, so a cell is journaled at most once however often it changes.
struct GeometryCheckpoint {
    uint32_t depth;
    uint8_t* bitmap;
    CellJournalEntry* journal;
    size_t count, capacity;
    uint32_t generation;
    Cell* cache;
    uint32_t speculative_depth;
    bool deferred;
    // Set when a change could not be journaled; rollback then invalidates the cache instead of
    // trusting the restored cells.
    bool lossy;
};

struct GeometryState {
    // Starts at 1 so that zeroed cells, with generation 0, read as stale.
    uint32_t generation = 1;
    bool enabled = false;
    Cell* cache = nullptr;
    uint32_t lookups = 0, hits = 0, stale = 0, ambiguous = 0;
    uint32_t speculative_depth = 0;
    bool deferred_invalidate = false;
    bool replay_sandbox = false;
};

GeometryState s_geom;
GeometryCheckpoint s_gck = {};

// Journals a cell before its first change inside an open checkpoint.
void journal_cell(Cell* cell) {
    if (s_gck.depth == 0) return;
    // The bitmap and the journal pointers belong to the cache present when the checkpoint opened.
    // If a cache was allocated since, or there is no bitmap, the change cannot be recorded.
    if (s_geom.cache != s_gck.cache || !s_gck.bitmap) {
        s_gck.lossy = true;
        return;
    }
    // The cell's index selects its bit: cell 19 is bit 3 of byte 2.
    const uint32_t bit = uint32_t(cell - s_geom.cache);
    uint8_t& byte = s_gck.bitmap[bit >> 3];
    const uint8_t mask = uint8_t(1u << (bit & 7));
    if (byte & mask) return;
    if (s_gck.count == s_gck.capacity) {
        const size_t grown = s_gck.capacity ? s_gck.capacity * 2 : kJournalInitial;
        void* p = gte_allocation_fails() ? nullptr : std::realloc(s_gck.journal, grown * sizeof(CellJournalEntry));
        if (!p) {
            // A failed realloc leaves the old journal intact, so the entries already taken are
            // still restored on rollback.
            s_gck.lossy = true;
            return;
        }
        s_gck.journal = static_cast<CellJournalEntry*>(p);
        s_gck.capacity = grown;
    }
    s_gck.journal[s_gck.count++] = CellJournalEntry{cell, *cell};
    byte |= mask;
}

// The cell of a screen position, or null outside -1024..1023 or without a cache.
Cell* cell_of(uint32_t sxy) {
    const int32_t sx = int16_t(sxy), sy = int16_t(sxy >> 16);
    if (!s_geom.cache || sx < -1024 || sx > 1023 || sy < -1024 || sy > 1023) return nullptr;
    return &s_geom.cache[uint32_t(sy + 1024) * kSide + uint32_t(sx + 1024)];
}

// Gives a position only for a current, unambiguous cell, and leaves the outputs untouched
// otherwise. Staleness is tested first because the ambiguous flag of an older generation means
// nothing.
int lookup(uint32_t sxy, int32_t* x16, int32_t* y16, bool count) {
    if (!s_geom.enabled || !s_geom.cache || s_geom.speculative_depth > 0) return 0;
    const Cell* c = cell_of(sxy);
    if (!c) return 0;
    if (count) ++s_geom.lookups;
    if (c->generation != s_geom.generation) {
        if (count) ++s_geom.stale;
        return 0;
    }
    if (c->ambiguous) {
        if (count) ++s_geom.ambiguous;
        return 0;
    }
    if (count) ++s_geom.hits;
    if (x16) *x16 = c->x;
    if (y16) *y16 = c->y;
    return 1;
}

}  // namespace

bool replay_sandbox() { return s_geom.replay_sandbox; }
bool speculative_open() { return s_geom.speculative_depth > 0; }
uint32_t geometry_generation() { return s_geom.generation; }

// Raising the number makes every cell stale at once without touching the table. When the counter
// wraps, cells from long ago could match again, so the table is zeroed and counting restarts at 1.
void geometry_new_generation() {
    nclip_invalidate_precise();
    const uint32_t old = s_geom.generation++;
    if (old == 0xFFFFFFFFu) {
        if (s_geom.cache) std::memset(s_geom.cache, 0, sizeof(Cell) * kCells);
        s_geom.generation = 1;
    }
}

// Inside a speculative run the request is only remembered; closing the outermost run carries it
// out.
void geometry_request_new_generation() {
    if (speculative_open())
        s_geom.deferred_invalidate = true;
    else
        geometry_new_generation();
}

void geometry_correction_test_reset() {
    std::free(s_geom.cache);
    std::free(s_gck.bitmap);
    std::free(s_gck.journal);
    s_geom = GeometryState{};
    s_gck = GeometryCheckpoint{};
    nclip_invalidate_precise();
}

// The first note in a generation claims the cell. Repeating the same position changes nothing,
// while a different one marks the cell ambiguous for the rest of that generation, because the
// integer position no longer identifies one vertex.
void geometry_correction_note(int sx, int sy, int32_t x16, int32_t y16) {
    if (!s_geom.cache) return;
    // Packs both halves as unsigned so that a negative x does not spill into y; cell_of restores
    // the signs.
    Cell* c = cell_of(uint32_t(uint16_t(sx)) | uint32_t(uint16_t(sy)) << 16);
    if (!c) return;
    if (c->generation != s_geom.generation) {
        journal_cell(c);
        *c = Cell{x16, y16, s_geom.generation, 0};
    } else if ((c->x != x16 || c->y != y16) && !c->ambiguous) {
        journal_cell(c);
        c->ambiguous = 1;
    }
}

}  // namespace Kelvardin::GTE

using namespace Kelvardin::GTE;

extern "C" {

int gte_geometry_correction_set(int on) {
    s_geom.lookups = s_geom.hits = s_geom.stale = s_geom.ambiguous = 0;
    if (on && !s_geom.cache) {
        s_geom.cache = static_cast<Cell*>(gte_table_alloc(sizeof(Cell) * kCells));
        if (!s_geom.cache)
            std::fprintf(stderr,
                         "kelvardin: geometry correction needs %zu MiB for its cache and could not get it; it stays "
                         "off\n",
                         sizeof(Cell) * kCells >> 20);
    }
    s_geom.enabled = on && s_geom.cache;
    // Switching in either direction drops the positions gathered so far.
    geometry_new_generation();
    return gpu_pgxp_rederive_enable();
}

int gte_geometry_correction_enabled(void) { return s_geom.enabled ? 1 : 0; }

void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* stale, uint32_t* ambiguous) {
    if (lookups) *lookups = s_geom.lookups;
    if (hits) *hits = s_geom.hits;
    if (stale) *stale = s_geom.stale;
    if (ambiguous) *ambiguous = s_geom.ambiguous;
}

int gte_geometry_correction_lookup(uint32_t sxy, int32_t* x16, int32_t* y16) { return lookup(sxy, x16, y16, true); }

int gte_geometry_correction_lookup_probe(uint32_t sxy, int32_t* x16, int32_t* y16) {
    return lookup(sxy, x16, y16, false);
}

// Returns 1 only to the caller that opened the bracket. A caller that got 0 must not call the end
// function, which would close the outer bracket early.
int gte_replay_side_effects_begin(void) {
    if (s_geom.replay_sandbox) return 0;
    s_geom.replay_sandbox = true;
    pgxp_suppress_begin();
    return 1;
}

void gte_replay_side_effects_end(void) {
    if (!s_geom.replay_sandbox) return;
    pgxp_suppress_end();
    s_geom.replay_sandbox = false;
}

void gte_precision_speculative_begin(void) {
    // Only the outermost run clears the flag; a nested one must keep a request already waiting.
    if (s_geom.speculative_depth == 0) s_geom.deferred_invalidate = false;
    ++s_geom.speculative_depth;
    pgxp_suppress_begin();
}

// Each level lifts one suppression, matching the one taken at its begin. An unmatched end does
// nothing.
void gte_precision_speculative_end(void) {
    if (s_geom.speculative_depth == 0) return;
    pgxp_suppress_end();
    if (--s_geom.speculative_depth == 0 && s_geom.deferred_invalidate) {
        s_geom.deferred_invalidate = false;
        geometry_new_generation();
    }
}

void gte_precision_timeline_invalidate(void) {
    pgxp_invalidate_all();
    geometry_request_new_generation();
}

void gte_precision_checkpoint_begin(void) {
    pgxp_checkpoint_begin();
    // Nested checkpoints only count depth, so the geometry state goes back to the outermost begin.
    if (s_gck.depth++ > 0) return;
    s_gck.lossy = false;
    // The bitmap is kept between checkpoints and not cleared here; rollback must leave its bits at
    // zero.
    if (s_geom.cache && !s_gck.bitmap) s_gck.bitmap = static_cast<uint8_t*>(gte_table_alloc(kCells / 8));
    s_gck.count = 0;
    s_gck.generation = s_geom.generation;
    s_gck.cache = s_geom.cache;
    s_gck.speculative_depth = s_geom.speculative_depth;
    s_gck.deferred = s_geom.deferred_invalidate;
}

void gte_precision_checkpoint_rollback(void) {
    if (s_gck.depth == 0) {
        pgxp_checkpoint_rollback();
        return;
    }
    if (--s_gck.depth == 0) {
        for (size_t i = s_gck.count; i-- > 0;) {
            const CellJournalEntry& e = s_gck.journal[i];
            *e.cell = e.old;
            const uint32_t bit = uint32_t(e.cell - s_gck.cache);
            // Clearing just the journaled bits avoids wiping the whole 512 KiB bitmap.
            s_gck.bitmap[bit >> 3] &= uint8_t(~(1u << (bit & 7)));
        }
        s_gck.count = 0;
        s_geom.speculative_depth = s_gck.speculative_depth;
        s_geom.deferred_invalidate = s_gck.deferred;
        if (s_gck.lossy) {
            s_gck.lossy = false;
            // Unjournaled changes may still carry a valid generation, so only a new one rules them
            // out.
            geometry_new_generation();
        } else if (s_geom.cache == s_gck.cache && s_geom.generation >= s_gck.generation) {
            // Cells valid at the checkpoint become valid again. If it opened at 7 and an
            // invalidation moved on to 8, cells overwritten under 8 have been restored and 7 is
            // current once more.
            s_geom.generation = s_gck.generation;
        } else {
            // Reached when the cache was allocated after the checkpoint opened or the counter
            // wrapped; the old number cannot be reused then.
            geometry_new_generation();
        }
    }
    pgxp_checkpoint_rollback();
}

void gte_precision_store_word(uint32_t address, uint32_t reg) {
    // Registers 12 to 15 are the screen XY FIFO and its SXYP mirror; stores of other registers
    // carry no screen position.
    if (reg >= 12 && reg <= 15 && !s_geom.replay_sandbox) pgxp_store_gte_reg(address, reg);
}

int gte_precision_load_word(uint32_t address, uint32_t word, int32_t* x16, int32_t* y16, uint16_t* z) {
    if (s_geom.speculative_depth > 0) return 0;
    return pgxp_load_precise_word(address, word, x16, y16, z);
}

}  // extern "C"
