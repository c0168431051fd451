// Precise geometry: the shadow tables and their generation, the GTE screen-position shadows, the session
// switches and their resolution at start-up, suppression, checkpoints, statistics and diagnostic rings, and
// the precise projection of one vertex.
#include "gte/pgxp.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/guest_bus_port.h"
#include "gte/gte.h"
#include "gte/pgxp_internal.h"
#include "platform/env.h"
#include "psx_runtime.h"

namespace Kelvardin::GTE {

// The word table is null until pgxp_set_enabled allocates it; the scratchpad and register shadows
// live inside the structure. The register shadows are its base part, so they can be saved and
// restored by one assignment.
PgxpTables g_pv = {};
namespace {
// Off, half a pixel of tolerance, position fallback on.
constexpr PgxpSettings kDefaultSettings = {false, false, false, false, 0.5f, true, false, false};
}  // namespace

PgxpSettings g_pvs = kDefaultSettings;
// A shadow counts as current while its generation matches this number. It starts at 1 because 0
// marks a record as stale, which is also what freshly zeroed tables contain.
uint32_t g_pv_gen = 1;
PGXPStats g_pv_stats = {};
// True from the outermost checkpoint begin until its rollback.
bool g_pv_journal = false;

namespace {

// The ring sizes must stay powers of two, because slots are found by masking a running sequence
// number with size - 1.
constexpr uint32_t kStoreRingEntries = 0x40000;
constexpr uint32_t kWordMissEntries = 8192;
constexpr uint32_t kTriRingEntries = 65536;
constexpr uint32_t kTriRecordBytes = 80;
// One bit per shadow entry, the word table first and the scratchpad after it; entry_bit follows
// the same layout.
constexpr uint32_t kCheckpointBits = kWordTableEntries + kScratchEntries;
constexpr size_t kJournalInitial = 65536;

static_assert(sizeof(PGXPStoreRingEntry) == 40);
static_assert(sizeof(PGXPWordMiss) == 24);
static_assert(sizeof(PGXPStats) == 216);

// The old contents of one shadow entry. The bit index is kept so that rollback can clear the
// bitmap without working it out again.
struct JournalEntry {
    PGXPValue* entry;
    uint32_t bit;
    PGXPValue old;
};

// State for undoing shadow changes. Table entries are journalled as they change, while the
// register shadows are copied whole at the start. The bitmap marks entries already journalled and
// is all zero between checkpoints. lossy means that some change could not be journalled.
struct Checkpoint {
    uint32_t depth;
    uint8_t* bitmap;
    PGXPValue* table;  // the word table at the outermost begin
    JournalEntry* journal;
    size_t count, capacity;
    PgxpRegisterShadows registers;
    uint32_t generation, suppress;
    bool deferred;
    bool lossy;
};

// suppress counts nested suppressions. An invalidation asked for meanwhile is remembered in
// deferred_invalidate and carried out when the last one ends.
struct Session {
    uint32_t suppress;
    bool deferred_invalidate;
    bool mod_requested, mod_cpu, mod_cull;
};

// Each sequence number counts the records written so far, not those still held. The store and
// triangle rings are allocated on demand; the miss ring is part of the structure.
struct Rings {
    PGXPStoreRingEntry* store;
    uint64_t store_seq;
    PGXPWordMiss miss[kWordMissEntries];
    uint64_t miss_seq;
    uint8_t* tri;
    uint64_t tri_seq;
    const uint32_t* pc_source;
    const uint32_t* frame_source;
};

Checkpoint s_ck = {};
Session s_session = {};
Rings s_rings = {};
bool s_fail_allocations = false;

// Derives the active switch and the instruction hook from enabled and the suppression count. It
// has to be called after either one changes, or the hook would go on reporting the former state.
void set_active() {
    g_pvs.active = g_pvs.enabled && s_session.suppress == 0;
    // The interpreter and generated code report instructions only while something listens.
    g_psx_pgxp_hooks = g_pvs.active ? 1 : 0;
    psx_switches_changed();
}

// Clears the shadows alone: rings, statistics and an open checkpoint's journal are left as they
// are.
void zero_all_tables() {
    if (g_pv.ram) std::memset(g_pv.ram, 0, sizeof(PGXPValue) * kWordTableEntries);
    std::memset(g_pv.scratch, 0, sizeof g_pv.scratch);
    static_cast<PgxpRegisterShadows&>(g_pv) = PgxpRegisterShadows{};
}

// The bit of a word-table or scratchpad entry in the checkpoint bitmap; false for any other record.
bool entry_bit(const PGXPValue* entry, uint32_t* bit) {
    // Word table entry 5 maps to bit 5, scratchpad entry 3 to kWordTableEntries + 3. Register
    // shadows match neither range, which is fine because a checkpoint copies them whole.
    if (g_pv.ram && entry >= g_pv.ram && entry < g_pv.ram + kWordTableEntries) {
        *bit = uint32_t(entry - g_pv.ram);
        return true;
    }
    if (entry >= g_pv.scratch && entry < g_pv.scratch + kScratchEntries) {
        *bit = kWordTableEntries + uint32_t(entry - g_pv.scratch);
        return true;
    }
    return false;
}

// Journals one shadow entry before a change, once per outermost checkpoint.
void ck_note(PGXPValue* entry) {
    if (s_ck.depth == 0) return;
    // With no bitmap, or with a word table other than the one the checkpoint began with, the
    // change cannot be undone entry by entry. The checkpoint is marked lossy and the journal takes
    // nothing more.
    if (!s_ck.bitmap || s_ck.lossy || s_ck.table != g_pv.ram) {
        s_ck.lossy = true;
        return;
    }
    uint32_t bit;
    if (!entry_bit(entry, &bit)) return;
    uint8_t& byte = s_ck.bitmap[bit >> 3];
    // Bit 19, for example, is mask 8 in byte 2.
    const uint8_t mask = uint8_t(1u << (bit & 7));
    // The first note holds the value from before the checkpoint; a second one would record a
    // change made inside it.
    if (byte & mask) return;
    if (s_ck.count == s_ck.capacity) {
        const size_t grown = s_ck.capacity ? s_ck.capacity * 2 : kJournalInitial;
        // The result goes to a temporary because a failed realloc leaves the old block valid, and
        // rollback still needs the entries in it.
        void* p = gte_allocation_fails() ? nullptr : std::realloc(s_ck.journal, grown * sizeof(JournalEntry));
        if (!p) {
            s_ck.lossy = true;
            return;
        }
        s_ck.journal = static_cast<JournalEntry*>(p);
        s_ck.capacity = grown;
    }
    s_ck.journal[s_ck.count++] = JournalEntry{entry, bit, *entry};
    // Marked after the entry is stored, so a failed growth above leaves no bit without its journal
    // entry.
    byte |= mask;
}

// Returns -1 when the variable is unset, so callers can tell that from an explicit off. The first
// character alone decides: "0" and "01" are both off, "yes" is on.
int env_switch(const char* name) {
    const char* v = platform_env_string(name);
    if (!v) return -1;
    return (v[0] != '\0' && v[0] != '0') ? 1 : 0;
}

}  // namespace

// The memory is zeroed, so new shadow entries begin with generation 0 and are not current. The
// caller has to handle null, which tests can force.
void* gte_table_alloc(size_t bytes) {
    if (s_fail_allocations) return nullptr;
    return std::calloc(1, bytes);
}

bool gte_allocation_fails() { return s_fail_allocations; }

void pv_journal_note(PGXPValue* entry) { ck_note(entry); }

// Makes existing shadows stale by moving the generation on instead of clearing the tables. Under
// suppression it leaves a note for pgxp_suppress_end, so many requests then cost one new
// generation.
void pv_new_generation() {
    if (s_session.suppress > 0) {
        s_session.deferred_invalidate = true;
        return;
    }
    const uint32_t old = g_pv_gen++;
    // After the counter wraps, old entries could match a reused number, so the tables are really
    // cleared and counting restarts at 1. The clearing bypasses the journal, hence the lossy mark
    // for an open checkpoint.
    if (old == 0xFFFFFFFFu) {
        if (s_ck.depth > 0) s_ck.lossy = true;
        zero_all_tables();
        g_pv_gen = 1;
    }
}

void pv_store_ring_note(uint32_t address, uint32_t value, uint8_t opcode, uint8_t reg, const PGXPValue* source,
                        const PGXPValue& result) {
    // The ring exists once precise geometry has been switched on; until then stores go unrecorded.
    if (!s_rings.store) return;
    PGXPStoreRingEntry& e = s_rings.store[s_rings.store_seq & (kStoreRingEntries - 1)];
    e.sequence = s_rings.store_seq++;
    e.frame = s_rings.frame_source ? *s_rings.frame_source : 0;
    e.pc = s_rings.pc_source ? *s_rings.pc_source : 0;
    e.address = address;
    e.value = value;
    e.opcode = opcode;
    e.source_reg = reg;
    e.source_current = source && pv_current(*source) ? 1 : 0;
    e.reserved = 0;
    e.source_flags = source ? source->flags : 0;
    e.result_flags = result.flags;
    e.result_x = result.x;
    e.result_y = result.y;
}

// Unlike the store ring this one needs no allocation, so misses are recorded from the start. A
// null shadow is written as value 0, flags 0, not current.
void pv_word_miss(uint32_t address, uint32_t word, const PGXPValue* shadow, uint8_t reason) {
    PGXPWordMiss& m = s_rings.miss[s_rings.miss_seq & (kWordMissEntries - 1)];
    m.sequence = s_rings.miss_seq++;
    m.address = address;
    m.word = word;
    m.shadow_value = shadow ? shadow->value : 0;
    m.shadow_flags = shadow ? uint8_t(shadow->flags) : 0;
    m.shadow_current = shadow && pv_current(*shadow) ? 1 : 0;
    m.reason = reason;
    m.reserved = 0;
}

}  // namespace Kelvardin::GTE

using namespace Kelvardin::GTE;

extern "C" {

/* ---- Switches ---- */

int pgxp_active(void) { return g_pvs.active ? 1 : 0; }
int pgxp_enabled(void) { return g_pvs.enabled ? 1 : 0; }

// Allocates on the first switch-on and keeps the tables when switched off. Without the word table
// the feature stays off and 0 is returned; without the store ring it still runs. The return value
// is the active state, so it is 0 under suppression even after success.
int pgxp_set_enabled(int on) {
    bool allocated = false;
    if (on) {
        if (!s_rings.store) {
            s_rings.store = static_cast<PGXPStoreRingEntry*>(gte_table_alloc(sizeof(PGXPStoreRingEntry) * 0x40000));
            allocated = s_rings.store != nullptr;
        }
        if (!g_pv.ram) {
            g_pv.ram = static_cast<PGXPValue*>(gte_table_alloc(sizeof(PGXPValue) * kWordTableEntries));
            if (!g_pv.ram) {
                std::fprintf(stderr,
                             "kelvardin: precise geometry needs %zu MiB for its word table and could not get it; "
                             "it stays off\n",
                             sizeof(PGXPValue) * kWordTableEntries >> 20);
                g_pvs.enabled = false;
                set_active();
                return 0;
            }
            allocated = true;
        }
    }
    // Nothing changed and nothing was allocated, so the existing shadows stay current.
    if ((on != 0) == g_pvs.enabled && !allocated) return pgxp_active();
    g_pvs.enabled = on != 0;
    // Memory and registers may have changed unobserved while the feature was off, so shadows from
    // before the switch must not count as current.
    pv_new_generation();
    set_active();
    return pgxp_active();
}

int pgxp_set_cpu_mode(int on) { return (g_pvs.cpu_mode = on != 0) ? 1 : 0; }
int pgxp_cpu_mode(void) { return g_pvs.cpu_mode ? 1 : 0; }

// A real change starts a new generation, so shadows made with and without projection records do
// not mix. Setting the same value again costs nothing.
int pgxp_set_projection_tracking(int on) {
    if ((on != 0) != g_pvs.projection_tracking) {
        g_pvs.projection_tracking = on != 0;
        pv_new_generation();
    }
    return g_pvs.projection_tracking ? 1 : 0;
}
int pgxp_projection_tracking(void) { return g_pvs.projection_tracking ? 1 : 0; }

float pgxp_set_tolerance(float pixels) { return g_pvs.tolerance = pixels; }
float pgxp_tolerance(void) { return g_pvs.tolerance; }
int pgxp_set_position_fallback(int on) { return (g_pvs.position_fallback = on != 0) ? 1 : 0; }
int pgxp_position_fallback(void) { return g_pvs.position_fallback ? 1 : 0; }
int pgxp_set_preserve_projection(int on) { return (g_pvs.preserve_projection = on != 0) ? 1 : 0; }
int pgxp_preserve_projection(void) { return g_pvs.preserve_projection ? 1 : 0; }
int pgxp_set_culling(int on) { return (g_pvs.culling = on != 0) ? 1 : 0; }
int pgxp_culling(void) { return g_pvs.culling ? 1 : 0; }

/* ---- Session ---- */

void pgxp_mod_request(int on, int cpu, int cull) {
    s_session.mod_requested = on != 0;
    s_session.mod_cpu = on && cpu;
    s_session.mod_cull = on && cull;
}

int pgxp_mod_requested(int* cpu, int* cull) {
    if (cpu) *cpu = s_session.mod_cpu;
    if (cull) *cull = s_session.mod_cull;
    return s_session.mod_requested;
}

// Reads the request and clears it, so it serves one session. The read must come first.
int pgxp_mod_request_take(int* cpu, int* cull) {
    const int requested = pgxp_mod_requested(cpu, cull);
    pgxp_mod_request(0, 0, 0);
    return requested;
}

void psx_pgxp_session_reset(void) { pgxp_mod_request(0, 0, 0); }

// Resolves the start-up switches and applies them. An environment variable outranks a mod request,
// which outranks the settings; with mod_only the settings' own geometry, perspective and CPU
// choices are ignored. Both flags and report may be null, and null settings count as all zero.
PGXPSessionFlags psx_pgxp_session_arm(PGXPSessionFlags* flags, const PGXPSessionSettings* settings,
                                      PGXPSessionReport* report) {
    const PGXPSessionSettings none{};
    const PGXPSessionSettings& s = settings ? *settings : none;
    const int env_geometry = env_switch("PSX_GEOMETRY_CORRECTION");
    const int env_perspective = env_switch("PSX_PERSPECTIVE_TEXTURING");
    const int env_cpu = env_switch("PSX_PGXP_CPU_MODE");
    const int env_culling = env_switch("PSX_PGXP_CULLING");
    int req_cpu = 0, req_cull = 0;
    // The request is consumed here even if the environment then overrides it.
    const int req = pgxp_mod_request_take(&req_cpu, &req_cull);
    const bool mod_only = s.mod_only != 0;

    PGXPSessionFlags f{};
    // With the variable unset, geometry_correction and mod_only both set and no mod request, the
    // result is 0; a mod request makes it 1.
    f.geometry = env_geometry >= 0 ? env_geometry : (req || (s.geometry_correction && !mod_only)) ? 1 : 0;
    if (env_perspective >= 0)
        f.perspective = env_perspective;
    else
        f.perspective = mod_only ? req : (req || s.perspective_texturing) ? 1 : 0;
    f.cpu_tracking = env_cpu >= 0 ? env_cpu : ((req && req_cpu) || (s.cpu_mode && !mod_only)) ? 1 : 0;
    // Netplay, or geometry correction being off, forces culling off before the environment is even
    // considered.
    if (s.netplay || !f.geometry)
        f.culling = 0;
    else
        f.culling = env_culling >= 0 ? env_culling : (req && req_cull) ? 1 : 0;

    // A tolerance that was not given becomes -1, and a fallback that was not given is off, which
    // replaces the defaults of 0.5 and on.
    pgxp_set_tolerance(s.tolerance_given ? s.tolerance : -1.0f);
    pgxp_set_position_fallback(s.position_fallback_given ? s.position_fallback : 0);
    pgxp_set_preserve_projection(s.preserve_projection);
    pgxp_set_culling(f.culling);
    gte_geometry_correction_set(f.geometry);
    if (const auto texture_correction = g_gte_gpu_port.texture_correction_set) texture_correction(f.perspective);
    pgxp_set_cpu_mode(f.cpu_tracking);

    if (report) {
        report->settings_geometry = s.geometry_correction != 0;
        report->settings_perspective = s.perspective_texturing != 0;
        report->settings_cpu_mode = s.cpu_mode != 0;
        // Reported raw, so -1 still shows that the variable was unset.
        report->env_geometry = env_geometry;
        report->env_perspective = env_perspective;
        report->env_cpu_mode = env_cpu;
        report->env_culling = env_culling;
        report->mod_requested = req;
        report->mod_cpu_mode = req_cpu;
        report->mod_culling = req_cull;
        report->mod_only = mod_only;
        report->netplay = s.netplay != 0;
    }
    if (flags) *flags = f;
    return f;
}

/* ---- Generation, suppression ---- */

void pgxp_invalidate_all(void) { pv_new_generation(); }

// Generation 0 makes the one word stale and leaves the rest of the table current.
void pgxp_invalidate_word(uint32_t physical) {
    if (!g_pvs.active) return;
    if (PGXPValue* p = pv_word_w(physical)) p->generation = 0;
}

void pgxp_suppress_begin(void) {
    ++s_session.suppress;
    set_active();
}

// An unmatched call returns 0 and changes nothing. While outer suppressions remain, the result is
// their count; after the last one it is the active state.
int pgxp_suppress_end(void) {
    if (s_session.suppress == 0) return 0;
    if (--s_session.suppress > 0) return int(s_session.suppress);
    // The count is already 0 here, so pv_new_generation acts instead of deferring again. The note
    // is cleared first because it has now been served.
    if (s_session.deferred_invalidate) {
        s_session.deferred_invalidate = false;
        pv_new_generation();
    }
    set_active();
    return pgxp_active();
}

/* ---- Checkpoints ---- */

void pgxp_checkpoint_begin(void) {
    g_pv_journal = true;
    // A nested begin just deepens the count: the saved state stays that of the outermost one.
    if (s_ck.depth++ > 0) return;
    s_ck.lossy = false;
    if (!s_ck.bitmap) {
        s_ck.bitmap = static_cast<uint8_t*>(gte_table_alloc(kCheckpointBits / 8));
        // Without a bitmap the checkpoint still opens, but as a lossy one.
        if (!s_ck.bitmap) s_ck.lossy = true;
    }
    s_ck.table = g_pv.ram;
    s_ck.count = 0;
    // Copies the register shadows alone, the base part of g_pv; the tables rely on the journal.
    s_ck.registers = g_pv;
    s_ck.generation = g_pv_gen;
    s_ck.suppress = s_session.suppress;
    s_ck.deferred = s_session.deferred_invalidate;
}

void pgxp_checkpoint_rollback(void) {
    if (s_ck.depth == 0) return;
    // An inner rollback restores nothing; the changes are undone when the outermost one is
    // reached.
    if (--s_ck.depth > 0) return;
    g_pv_journal = false;
    // Puts the old entries back and clears their bits one by one. That leaves the bitmap empty for
    // the next checkpoint at a cost that follows the number of changes, not the size of the table.
    for (size_t i = s_ck.count; i-- > 0;) {
        const JournalEntry& e = s_ck.journal[i];
        *e.entry = e.old;
        s_ck.bitmap[e.bit >> 3] &= uint8_t(~(1u << (e.bit & 7)));
    }
    s_ck.count = 0;
    static_cast<PgxpRegisterShadows&>(g_pv) = s_ck.registers;
    // With the old generation back, the restored entries are current again, just as they were at
    // the start.
    g_pv_gen = s_ck.generation;
    s_session.suppress = s_ck.suppress;
    s_session.deferred_invalidate = s_ck.deferred;
    // The suppression count has just been replaced, so the active switch has to be derived again.
    set_active();
    if (!s_ck.lossy && g_pv.ram == s_ck.table) return;
    // What was not journalled cannot be put back: nothing written meanwhile may be trusted.
    s_ck.lossy = false;
    pv_new_generation();
}

/* ---- GTE screen-position shadows ---- */

void pgxp_gte_push_sxy(int32_t x16, int32_t y16, uint32_t z, uint32_t sxy) {
    if (!g_pvs.active) return;
    PGXPValue* s = g_pv.gte;
    s[12] = s[13];
    s[13] = s[14];
    s[14].x = x16;
    s[14].y = y16;
    // The FIFO is entries 12 to 14, oldest first, and 15 repeats the newest.
    s[14].z = uint16_t(z);
    // Bits 0 and 1 mark x and y as usable, and the third bit is added for a nonzero depth.
    // Assigning the flags also drops a projection mark left by the former vertex.
    s[14].flags = z != 0 ? 7 : 3;
    // The packed word as the console sees it. Readers compare it with the word they hold to tell
    // whether the shadow still belongs to it.
    s[14].value = sxy;
    s[14].generation = g_pv_gen;
    s[15] = s[14];
    ++g_pv_stats.produced;
}

// Attaches the homogeneous position to the newest vertex, so it must follow that vertex's
// pgxp_gte_push_sxy. Entry 15 is copied again to stay equal to entry 14.
void pgxp_gte_set_projection(const PGXPProjection* record) {
    if (!record || !g_pvs.active || !g_pvs.projection_tracking) return;
    g_pv.gte[14].projection = *record;
    g_pv.gte[14].flags |= kPvProj;
    g_pv.gte[15] = g_pv.gte[14];
}

// A plain register write replaces the shadow by one made from the value alone. Writing register 15
// pushes the FIFO as a vertex does, and writing 14 must refresh its copy in 15.
void pgxp_gte_reg_written(uint32_t n, uint32_t value) {
    if (!g_pvs.active || n > 31) return;
    PGXPValue* s = g_pv.gte;
    if (n == 15) {
        s[12] = s[13];
        s[13] = s[14];
        s[14] = pv_plain(value);
        s[15] = s[14];
        return;
    }
    s[n] = pv_plain(value);
    if (n == 14) s[15] = s[14];
}

// Indices 0 to 2 are the FIFO and 3 repeats the newest. With check at 0 the word is not compared,
// but the shadow must still be current and have both coordinates.
int pgxp_get_gte_sxy_checked(uint32_t i, uint32_t word, int check, int32_t* x, int32_t* y) {
    if (i > 3) return 0;
    const PGXPValue& v = g_pv.gte[12 + i];
    if (!pv_current(v) || (v.flags & 3) != 3 || (check && v.value != word)) return 0;
    if (x) *x = v.x;
    if (y) *y = v.y;
    return 1;
}

// Tests enabled rather than active, so suppression does not stop a lookup. The word has to match,
// and x, y and the projection must all be marked present.
static int projection_of(const PGXPValue* v, uint32_t word, PGXPProjection* out) {
    if (!v || !g_pvs.enabled || !g_pvs.projection_tracking || !pv_current(*v) || v->value != word ||
        (v->flags & (kPvX | kPvY | kPvProj)) != (kPvX | kPvY | kPvProj))
        return 0;
    if (out) *out = v->projection;
    return 1;
}

int pgxp_load_projection(uint32_t address, uint32_t word, PGXPProjection* out) {
    return projection_of(pv_word(address), word, out);
}

// Copies the whole record to the memory shadow, projection included, which is how
// pgxp_load_projection can find it later by address. Registers outside 12 to 15 are ignored.
void pgxp_store_gte_reg(uint32_t address, uint32_t reg) {
    if (!g_pvs.active || reg < 12 || reg > 15) return;
    const PGXPValue& g = g_pv.gte[reg];
    if (!pv_current(g)) return;
    PGXPValue* p = pv_word_w(address);
    if (!p) return;
    *p = g;
    ++g_pv_stats.swc2_stores;
}

/* ---- Statistics and rings ---- */

void pgxp_get_stats(PGXPStats* out) {
    if (out) *out = g_pv_stats;
}

void pgxp_note_rect_bypass(int all_precise) { ++(all_precise ? g_pv_stats.rect_bypass : g_pv_stats.rect_partial); }

void pgxp_note_triangle(int precise_count) {
    if (precise_count >= 3)
        ++g_pv_stats.tri_precise;
    else if (precise_count <= 0)
        ++g_pv_stats.tri_native;
    else
        ++g_pv_stats.tri_mixed;
}

void pgxp_note_nclip(int disagree, int corrected) {
    if (disagree) ++g_pv_stats.nclip_disagree;
    if (corrected) ++g_pv_stats.nclip_corrected;
}

// record must point to 80 readable bytes. The ring is allocated on the first call, and if that
// fails the triangle is dropped and a later call tries again.
void pgxp_note_triangle_detail(const void* record) {
    if (!record) return;
    if (!s_rings.tri) {
        s_rings.tri = static_cast<uint8_t*>(gte_table_alloc(size_t{kTriRingEntries} * kTriRecordBytes));
        if (!s_rings.tri) return;
    }
    uint8_t* slot = s_rings.tri + size_t(s_rings.tri_seq & (kTriRingEntries - 1)) * kTriRecordBytes;
    std::memcpy(slot, record, kTriRecordBytes);
    const uint64_t seq = s_rings.tri_seq++;
    // Done after the copy because both fields overwrite what the caller passed: the first eight
    // bytes become the sequence number, and byte 17 tells whether a checkpoint was open.
    std::memcpy(slot, &seq, 8);
    slot[17] = s_ck.depth > 0 ? 1 : 0;
}

// Returns how many records were ever written. At 70000 with a capacity of 65536, the oldest one
// still held is number 4464.
uint64_t pgxp_tri_ring(const uint8_t** ring, uint32_t* capacity) {
    if (ring) *ring = s_rings.tri;
    if (capacity) *capacity = s_rings.tri ? kTriRingEntries : 0;
    return s_rings.tri_seq;
}

uint64_t pgxp_store_ring(const PGXPStoreRingEntry** ring, uint32_t* capacity) {
    if (!s_rings.store) {
        if (ring) *ring = nullptr;
        if (capacity) *capacity = 0;
        return 0;
    }
    if (ring) *ring = s_rings.store;
    if (capacity) *capacity = kStoreRingEntries;
    return s_rings.store_seq;
}

uint64_t pgxp_word_miss_ring(const PGXPWordMiss** ring, uint32_t* capacity) {
    if (ring) *ring = s_rings.miss;
    if (capacity) *capacity = kWordMissEntries;
    return s_rings.miss_seq;
}

// The pointers are kept and read at each recorded store, so their targets must outlive the ring's
// use. Null makes that field 0.
void pgxp_set_trace_sources(const uint32_t* pc_source, const uint32_t* frame_source) {
    s_rings.pc_source = pc_source;
    s_rings.frame_source = frame_source;
}

// Kind 0 takes an address, kinds 1 and 2 a register index. A stale shadow is still returned, with
// current set to 0.
int pgxp_debug_shadow(int kind, uint32_t index_or_address, int* current, uint32_t* value, uint32_t* flags, int32_t* x,
                      int32_t* y, uint32_t* z) {
    const PGXPValue* v = nullptr;
    if (kind == 0)
        v = pv_word(index_or_address);
    else if (kind == 1 && index_or_address < 34)
        v = &g_pv.gpr[index_or_address];
    else if (kind == 2 && index_or_address < 32)
        v = &g_pv.gte[index_or_address];
    if (!v) return 0;
    if (current) *current = pv_current(*v);
    if (value) *value = v->value;
    if (flags) *flags = v->flags;
    if (x) *x = v->x;
    if (y) *y = v->y;
    if (z) *z = v->z;
    return 1;
}

/* ---- Word shadow capture and restore ---- */

static bool capturable(uint32_t address) {
    // Takes aligned words and strips the segment, so 0x80010000 is judged as 0x00010000. The low 8
    // MiB, the 1 KiB scratchpad and the 1 MiB at 0x1F000000 qualify; the next 8 MiB above the low
    // range do so just where the GPU DMA check agrees.
    if ((address & 3) || address > 0xBFFFFFFFu) return false;
    const uint32_t p = address & 0x1FFFFFFFu;
    if (p <= 0x007FFFFFu || (p >= 0x1F800000u && p <= 0x1F8003FFu) || (p >= 0x1F000000u && p <= 0x1F0FFFFFu))
        return true;
    return p >= 0x00800000u && p <= 0x00FFFFFFu && guest_bus_gpu_dma_contains(address, 4);
}

// Returns 1 for a capturable address even when there is no matching shadow; valid is then 0, and
// restoring such a record clears the entry.
int pgxp_capture_word_shadow(uint32_t address, uint32_t value, PGXPWordShadow* out) {
    if (!out || !capturable(address)) return 0;
    const PGXPValue* p = pv_word(address);
    *out = PGXPWordShadow{};
    out->address = address & 0x1FFFFFFCu;
    out->value = value;
    out->generation = g_pv_gen;
    if (p && g_pvs.enabled && pv_current(*p) && p->value == value) {
        out->valid = 1;
        out->x = p->x;
        out->y = p->y;
        out->z = p->z;
        out->flags = p->flags;
        out->projection = p->projection;
    }
    return 1;
}

// Every field is checked before anything is written: a record that does not validate changes nothing.
static int restore_shadow(uint32_t address, uint32_t value, const PGXPWordShadow* shadow, bool relocated) {
    // Restoring needs an open checkpoint that can still be rolled back completely, since the write
    // itself is journalled.
    if (!shadow || s_ck.depth == 0 || s_ck.lossy || s_ck.table != g_pv.ram) return 0;
    if (!capturable(address) || shadow->value != value || shadow->valid > 1) return 0;
    if (!relocated && shadow->address != (address & 0x1FFFFFFCu)) return 0;
    // The record must come from the generation in force when the checkpoint began; one from
    // another generation is refused.
    if (shadow->generation != s_ck.generation || (shadow->valid && !g_pvs.enabled)) return 0;
    if (shadow->valid && (shadow->flags & ~0x3Fu)) return 0;
    // Probes the address before asking for a writable entry, because asking for one journals it.
    PGXPValue* p = pv_word(address);
    if (!p) return 0;
    p = pv_word_w(address);
    if (s_ck.lossy) return 0;  // the journal could not take the entry: leave it as it is
    if (shadow->valid) {
        p->x = shadow->x;
        p->y = shadow->y;
        p->z = shadow->z;
        p->flags = shadow->flags;
        p->value = value;
        // Stamped with the present generation, which may have moved on since the checkpoint began;
        // the captured number would leave the entry stale.
        p->generation = g_pv_gen;
        p->projection = shadow->projection;
    } else {
        *p = PGXPValue{};
    }
    return 1;
}

int pgxp_restore_word_shadow(uint32_t address, uint32_t value, const PGXPWordShadow* shadow) {
    return restore_shadow(address, value, shadow, false);
}

// Skips the address comparison alone, so a word that was moved can take its shadow along. The
// value must still match.
int pgxp_restore_relocated_word_shadow(uint32_t address, uint32_t value, const PGXPWordShadow* shadow) {
    return restore_shadow(address, value, shadow, true);
}

/* ---- Test entry points ---- */

void pgxp_seed_gte_sxy_for_test(uint32_t i, uint32_t value, int32_t x, int32_t y, uint32_t z, int current) {
    // Writes just the chosen slot: seeding index 2 does not update its copy at index 3.
    if (i > 3) return;
    PGXPValue& v = g_pv.gte[12 + i];
    v.x = x;
    v.y = y;
    v.z = uint16_t(z);
    v.flags = z != 0 ? 7 : 3;
    v.value = value;
    v.generation = current ? g_pv_gen : 0;
}

int pgxp_get_gte_sxy_for_test(uint32_t i, uint32_t* value, int32_t* x, int32_t* y, uint32_t* z, int* valid) {
    if (i > 3) return 0;
    const PGXPValue& v = g_pv.gte[12 + i];
    if (value) *value = v.value;
    if (x) *x = v.x;
    if (y) *y = v.y;
    if (z) *z = v.z;
    if (valid) *valid = pv_current(v) && (v.flags & 3) == 3;
    return 1;
}

// Kinds 1, 2 and 3 choose the general, GTE data and GTE control scalars. A stale scalar returns 0
// and leaves the outputs untouched.
int pgxp_get_scalar_for_test(int kind, uint32_t index, double* value, int32_t* integer) {
    const PGXPScalar* s = nullptr;
    if (kind == 1 && index < 34)
        s = &g_pv.gpr_s[index];
    else if (kind == 2 && index < 32)
        s = &g_pv.gte_s[index];
    else if (kind == 3 && index < 32)
        s = &g_pv.gtc_s[index];
    if (!s || s->generation != g_pv_gen) return 0;
    if (value) *value = s->value;
    if (integer) *integer = s->integer;
    return 1;
}

uint32_t pgxp_generation_for_test(void) { return g_pv_gen; }
void pgxp_set_generation_for_test(uint32_t g) { g_pv_gen = g; }
uint32_t pgxp_test_suppress_depth(void) { return s_session.suppress; }
int pgxp_test_active(void) { return pgxp_active(); }
void gte_fail_allocations_for_test(int fail) { s_fail_allocations = fail != 0; }
void pgxp_reset_for_test(void) {
    // The blocks are freed before the structures that own them are reset, since that loses the
    // pointers.
    std::free(g_pv.ram);
    std::free(s_ck.bitmap);
    std::free(s_ck.journal);
    std::free(s_rings.store);
    std::free(s_rings.tri);
    g_pv = PgxpTables{};
    g_pvs = kDefaultSettings;
    g_pv_gen = 1;
    g_pv_stats = PGXPStats{};
    g_pv_journal = false;
    s_ck = Checkpoint{};
    s_session = Session{};
    s_rings = Rings{};
    s_fail_allocations = false;
    set_active();
    Kelvardin::GTE::geometry_correction_test_reset();
}

/* ---- Precise projection of one vertex ---- */

int pgxp_project_precise(int64_t mac1sum, int64_t mac2sum, int64_t mac3sum, int shift, int32_t ir1, int32_t ir2,
                         uint32_t sz3, uint32_t h, int32_t ofx, int32_t ofy, int64_t mul, int64_t div, int32_t* x16,
                         int32_t* y16) {
    // Repeats the GTE projection in doubles from the full sums, and declines wherever the
    // console's result was clamped or the ratio is unusable. On 0 the outputs are not written.
    if (div <= 0 || shift != 12) return 0;
    if ((mac1sum >> 12) != ir1 || (mac2sum >> 12) != ir2) return 0;  // an IR saturated
    const int64_t z = mac3sum >> 12;
    // The same limit as in gte_divide, so a capped quotient is not replaced. sz3 differs from z
    // when the depth was clamped.
    if (!(int64_t{h} < 2 * z) || int64_t{sz3} != z) return 0;
    if (mac3sum < 4096 || mac3sum > 0x0FFFFFFF) return 0;
    // The 12 fraction bits of the sums cancel in the ratio. For x = 100, z = 1000 and h = 500, k
    // is 8 and 409600 * 8 = 3276800, which is 50 pixels in 16.16.
    const double k = double(h) * 65536.0 / double(mac3sum);
    const double lowest = -268435456.0;  // -2^28
    double x = double(mac1sum) * k * double(mul) / double(div) + double(ofx);
    double y = double(mac2sum) * k + double(ofy);
    // Converting a double outside the range of int32_t is undefined, so both ends are limited
    // before the cast. The floor below agrees with the downward rounding of the GTE's own shift.
    if (x < lowest) x = lowest;
    if (y < lowest) y = lowest;
    *x16 = x > 268435455.0 ? 0x0FFFFFFF : static_cast<int32_t>(std::floor(x));
    *y16 = y > 268435455.0 ? 0x0FFFFFFF : static_cast<int32_t>(std::floor(y));
    return 1;
}

int pgxp_ppp_accept(int32_t x16, int32_t y16, uint32_t sxy) {
    auto axis_ok = [](int32_t p, int32_t s) {
        // Without the preserve setting, or with the GTE's pixel at a screen limit, the precise
        // value must fall in the very same pixel.
        if (!g_pvs.preserve_projection || s < -1023 || s > 1022) return (p >> 16) == s;
        const int64_t d = int64_t{p} - int64_t{s} * 65536;
        // For pixel 100, a precise 96.5 or 104.9 passes, while exactly 96 or 105 is refused.
        return d >= -0x3FFFF && d <= 0x4FFFF;  // four pixels below to five above the GTE's pixel
    };
    // The cast to int16_t restores the sign of each packed half.
    const int32_t sx = static_cast<int16_t>(sxy);
    const int32_t sy = static_cast<int16_t>(sxy >> 16);
    // Both axes must pass; if one fails, the caller keeps the GTE's position for both.
    if (axis_ok(x16, sx) && axis_ok(y16, sy)) {
        ++g_pv_stats.ppp_produced;
        return 1;
    }
    ++g_pv_stats.ppp_window_fallback;
    return 0;
}

}  // extern "C"
