// Primitive tags: GPU packets named in advance by their guest address (a mod plug-in, a compiled overlay hook
// or the engine itself), looked up when the decoder executes the packet. A tag lives for the frame it was set
// in and the next two; most also keep a guard (word count and hash) so that a reused packet slot holding other
// content is not taken for the tagged one.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "diag/guest_bus_port.h"
#include "widescreen/widescreen_internal.h"

namespace ws {

// Set together by gpu_ws_tag_background_prim when it accepts a packet. tags_reset_guarded clears
// the first alone, so the frame number means nothing while the used flag is 0.
uint32_t ws_background_tags_used = 0, ws_background_tag_frame = 0;

namespace {

// Constants of a byte-wise FNV hash: xor a byte in, then multiply. Stored guards are compared with
// hashes computed later, so both sides must use the same pair.
constexpr uint64_t kFnvStart = 0x14650FB0739D0383ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;
// The value of gp0_cmd_source_addr when the current packet has no guest address. Lookups by
// address test it first, because source() - 4 would otherwise make a key out of it.
constexpr uint32_t kUnknownSource = 0xFFFFFFFFu;

// Key 0 marks a free slot, which is why the writers refuse a packet whose key is 0. Screen-packet
// tags are keyed by their node, one word before the command.
struct TagEntry {
    uint32_t key;
    uint32_t frame;
    // A sprite tag fills a alone. A screen tag carries its anchor in a, and a tiled strip adds its
    // total width in b and its tile width in c.
    int32_t a, b, c;
    uint32_t kind;  // 0 sprite tag, 1 screen-packet tag
    // Filled for kind 1 alone; tag_matches_current accepts a sprite tag before it would read the
    // guard.
    PacketGuard guard;
    // Stay 0 unless gpu_ws_tag_stretched_prim fills them after the plain screen tag has been
    // written.
    int32_t stretch_x0, stretch_x1, stretch_left, stretch_right;
};
// Keyed by the node address and carrying no guard: a role is matched by key and age alone.
struct RoleEntry {
    uint32_t key;
    uint32_t frame;
    int8_t side;
    uint8_t world;
};
// Keyed by the command word's address (node + 4), unlike roles and screen tags. Occupancy is in
// the used flag, so a reset can free the slot without touching the key.
struct AnchorEntry {
    uint32_t key;
    uint32_t frame;
    int8_t side;
    uint8_t used;
    PacketGuard guard;
};
struct RepeatEntry {
    uint32_t key;
    uint32_t frame;
    uint32_t count;
    uint8_t used;
    PacketGuard guard;
};
// Holds its word count and hash directly instead of in a PacketGuard; radial_lookup compares both.
struct RadialEntry {
    uint32_t key;
    uint32_t frame;
    uint8_t used;
    uint32_t n;
    uint64_t hash;
    float factor;
};

// Every table in one record, so that the pass checkpoint copies them in one piece.
struct Tables {
    // Table sizes must be powers of two, since insert_slot masks with N - 1. The lookups write the
    // masks out as 0xFFF and 0xFF, so a new size has to be changed there too.
    TagEntry tags[4096];
    RoleEntry roles[4096];
    AnchorEntry anchors[4][4096];  // HUD anchor, background, reveal clear, screen mask
    RepeatEntry repeats[256];
    RadialEntry radials[256];
};
// While a checkpoint is armed, a write here must be preceded by before_write, or the rollback
// cannot undo it.
Tables s_t;
// Whether any entry was ever written since the tables were last cleared: most games never tag, and their
// packets then skip the probing.
bool s_any_tag = false;
bool s_any_anchor[4] = {};
bool s_any_role = false, s_any_repeat = false, s_any_radial = false;

// Copied byte for byte into the public GpuWsTagStats, so the order and types of the fields have to
// agree with it; the static_assert there checks the size alone.
struct GpuWsTagStatsRec {
    uint64_t calls, refused, hits, stale, mismatches;
    uint32_t last_tag_frame, last_hit_frame;
};
GpuWsTagStatsRec ws_hud_tag_stats{}, ws_background_tag_stats{};

// The pass checkpoint copies a piece of the tables the first time a write lands in it during the pass, and the
// rollback puts back only those pieces: a pass writes a handful of entries, and copying the whole tables twice
// cost as much as a third of the copies of guest RAM.
constexpr size_t kPieceBytes = 512;
// Rounded up, so a last piece shorter than 512 bytes still counts: 1025 bytes would make 3 pieces.
// Code that copies a piece clamps its length for this reason.
constexpr size_t kPieces = (sizeof(Tables) + kPieceBytes - 1) / kPieceBytes;
struct PassUndo {
    // Allocated at the first checkpoint and kept for later ones.
    uint8_t* copy;  // as large as the tables, each saved piece at its own offset
    bool armed;
    uint32_t saved_count;
    // The numbers of the saved pieces in the order they were saved, so that rollback and restart
    // visit those alone; is_saved answers the same question by piece number.
    uint32_t saved[kPieces];
    bool is_saved[kPieces];
    bool any_tag, any_role, any_repeat, any_radial;
    bool any_anchor[4];
};
PassUndo s_undo{};

// Every write into s_t goes through here first.
void before_write(const void* at, size_t bytes) {
    // Zero bytes must leave here: offset + bytes - 1 below would wrap at offset 0.
    if (!s_undo.armed || bytes == 0) return;
    uint8_t* const base = reinterpret_cast<uint8_t*>(&s_t);
    const size_t offset = size_t(static_cast<const uint8_t*>(at) - base);
    // A write can straddle pieces: 24 bytes at offset 500 end at 523, so pieces 0 and 1 are both
    // saved.
    for (size_t i = offset / kPieceBytes, last = (offset + bytes - 1) / kPieceBytes; i <= last; ++i) {
        // The copy must keep the content from before the pass. Saving a piece a second time would
        // replace it with values the pass has already changed.
        if (s_undo.is_saved[i]) continue;
        const size_t from = i * kPieceBytes;
        const size_t n = sizeof(Tables) - from < kPieceBytes ? sizeof(Tables) - from : kPieceBytes;
        std::memcpy(s_undo.copy + from, base + from, n);
        s_undo.is_saved[i] = true;
        s_undo.saved[s_undo.saved_count++] = uint32_t(i);
    }
}

bool key_free(const TagEntry& e) { return e.key == 0; }
bool key_free(const RoleEntry& e) { return e.key == 0; }
template <class E>
bool key_free(const E& e) {
    return e.used == 0;
}

// The probing family every table shares: the home slot, then the next ones, wrapping; the first slot holding
// the key or free, else the last probed slot (not the home) that is 3 or more frames old, else the home.
template <class E, size_t N>
E& insert_slot(E (&table)[N], uint32_t key, int probes) {
    // Keys are word addresses, so the two low bits are dropped: key 0x4010 gives 0x1004, which is
    // slot 4 of a 4096-slot table, and the next word's key gives slot 5.
    const uint32_t mask = uint32_t(N) - 1, home = (key >> 2) & mask, f = frame_now();
    int old = -1;
    for (int i = 0; i < probes; ++i) {
        E& e = table[(home + uint32_t(i)) & mask];
        // Slots are not freed one at a time, only a table as a whole, so a free slot met first
        // means the key is not further along the run.
        if (key_free(e) || e.key == key) {
            before_write(&e, sizeof e);
            return e;
        }
        // Entries this old are past the age the lookups accept, so replacing one loses nothing.
        // The unsigned difference stays right when the frame counter wraps.
        if (i > 0 && f - e.frame >= 3) old = int((home + uint32_t(i)) & mask);
    }
    // With no free or old slot in the run, the home entry is overwritten even if it is still live,
    // and that packet loses its tag.
    E& e = old >= 0 ? table[old] : table[home];
    before_write(&e, sizeof e);
    return e;
}

bool source_known() { return gpu::g_regs.gp0_cmd_source_addr != kUnknownSource; }
uint32_t source() { return gpu::g_regs.gp0_cmd_source_addr; }

bool in_ram(uint32_t address, uint32_t bytes) {
    // Drops the segment bits and the two low bits, so mirrored addresses of one RAM word compare
    // alike. The sum is taken in 64 bits so that it cannot wrap.
    const uint32_t p = address & 0x1FFFFFFCu;
    return uint64_t(p) + bytes <= guest_ram_size();
}

// A word of a packet in guest RAM or in the mod GPU-DMA arena, read without side effects.
uint32_t packet_word(uint32_t address) {
    if (in_ram(address, 4)) return peek_word(address & 0x1FFFFFFCu);
    if (const uint8_t* p = guest_bus_arena_host_ptr(address & 0x1FFFFFFFu, 4)) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    // A word outside both regions reads as 0, which ws_hud_command_words refuses as a command.
    return 0;
}

bool tagging_allowed() { return ws_mode == 2 && aspect_wider(); }

// Besides alignment, this keeps address + 4 from wrapping: the command word after node 0xFFFFFFFC
// would be at 0.
bool readable_node(uint32_t address) { return (address & 3) == 0 && address < 0xFFFFFFFCu; }

int sign_of(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Passing guarded as false hides screen tags from the caller, while sprite tags still match by key
// and age.
bool tag_matches_current(const TagEntry& e, uint32_t key, bool guarded) {
    // A tag set in frame 10 matches in frames 10, 11 and 12; in frame 13 the difference is 3.
    if (e.key != key || frame_now() - e.frame > 2) return false;
    if (e.kind == 0) return true;
    if (!guarded) return false;
    const uint32_t n = gpu::g_regs.gp0_words_needed;
    // The counts are compared first. A stored count is at most 16, so a longer packet is turned
    // away before its words are hashed.
    return e.guard.n == n && e.guard.hash == words_hash(gpu::g_regs.gp0_cmd_buf, n);
}

// The ws_tags entry of the current packet by the two passes: the node key (guarded screen tags count there
// in projection mode), then the command word's key (sprite tags only).
const TagEntry* find_tag() {
    if (!s_any_tag || ws_mode == 0 || !source_known()) return nullptr;
    for (int pass = 0; pass < 2; ++pass) {
        // The source address is that of the command word, and the node header lies one word before
        // it. The first pass therefore finds a tag made on a node whose first packet this is.
        const uint32_t key = guest_bus_gpu_packet_key(pass == 0 ? source() - 4 : source());
        const uint32_t home = (key >> 2) & 0xFFF;
        for (int i = 0; i < 8; ++i) {
            const TagEntry& e = s_t.tags[(home + uint32_t(i)) & 0xFFF];
            if (tag_matches_current(e, key, pass == 0 && ws_mode == 1)) return &e;
        }
    }
    return nullptr;
}

// The role entry of the current packet (keyed by its node), at most 2 frames old.
const RoleEntry* live_role() {
    if (!s_any_role || !source_known()) return nullptr;
    const uint32_t key = guest_bus_gpu_packet_key(source() - 4);
    const uint32_t home = (key >> 2) & 0xFFF;
    // The same 4 probes as the insert in tag_role. An entry placed further from its home than a
    // lookup probes would not be found.
    for (int i = 0; i < 4; ++i) {
        const RoleEntry& e = s_t.roles[(home + uint32_t(i)) & 0xFFF];
        if (e.key == key && frame_now() - e.frame <= 2) return &e;
    }
    return nullptr;
}

void tag_role(uint32_t address, bool hud, int value) {
    const uint32_t key = guest_bus_gpu_packet_key(address);
    if (key == 0) return;
    s_any_role = true;
    RoleEntry& e = insert_slot(s_t.roles, key, 4);
    // Must be read before the key and frame are overwritten below. The slot may also be one taken
    // over from another key, whose side and world must not be inherited.
    const bool same = e.key == key && e.frame == frame_now();
    e.key = key;
    e.frame = frame_now();
    if (hud) {
        e.side = int8_t(value);
        if (!same) e.world = 0;
    } else {
        e.world = uint8_t(value);
        if (!same) e.side = 0;
    }
}

void anchor_insert(AnchorTable t, uint32_t key, int side, const uint32_t* words, uint32_t n) {
    s_any_anchor[t] = true;
    AnchorEntry& e = insert_slot(s_t.anchors[t], key, 8);
    e.key = key;
    e.frame = frame_now();
    // Stored as -1, 0 or 1: ws_projection_hud_anchor turns these into the left edge, the middle
    // and the right edge of the view.
    e.side = int8_t(sign_of(side));
    e.used = 1;
    packet_guard(&e.guard, words, n);
}

}  // namespace

// Feeds each word in low byte first by shifting, so the result does not depend on the host's byte
// order.
uint64_t words_hash(const uint32_t* words, uint32_t n) {
    uint64_t h = kFnvStart;
    for (uint32_t i = 0; i < n; ++i)
        for (int b = 0; b < 4; ++b) h = (h ^ ((words[i] >> (8 * b)) & 0xFF)) * kFnvPrime;
    // The word count goes in last, so that it is part of the hash as well as of the guard.
    return (h ^ n) * kFnvPrime;
}

void packet_guard(PacketGuard* guard, const uint32_t* words, uint32_t n) {
    guard->n = n;
    guard->hash = words_hash(words, n);
}

int packet_length() {
    const int n = int(gpu::g_regs.gp0_words_needed);
    // Gives callers a usable length of at least 1 even when no words are needed or the count does
    // not fit an int.
    return n < 1 ? 1 : n;
}

// Returns 1 on a match, 0 when the key has no entry, -1 when the entry is more than 2 frames old
// and -2 when the current packet's words differ from the tagged ones. The side is written on a
// match alone.
int anchor_lookup(AnchorTable t, uint32_t key, uint32_t n, uint32_t frame, int* side) {
    if (!s_any_anchor[t]) return 0;
    const uint32_t home = (key >> 2) & 0xFFF;
    for (int i = 0; i < 8; ++i) {
        const AnchorEntry& e = s_t.anchors[t][(home + uint32_t(i)) & 0xFFF];
        if (!e.used || e.key != key) continue;
        if (frame - e.frame > 2) return -1;
        // The length tests come before the hash so that at most 16 words of the command buffer are
        // read.
        if (n != e.guard.n || n > 16 || words_hash(gpu::g_regs.gp0_cmd_buf, n) != e.guard.hash) return -2;
        if (side) *side = e.side;
        return 1;
    }
    return 0;
}

// Wraps anchor_lookup to count its outcome. A result of 0 is not counted, since it means the
// packet was not tagged at all.
int background_tag_lookup(uint32_t key, uint32_t n, uint32_t frame) {
    const int r = anchor_lookup(kBackgroundTags, key, n, frame, nullptr);
    if (r == 1) {
        ++ws_background_tag_stats.hits;
        ws_background_tag_stats.last_hit_frame = frame;
    } else if (r == -2) {
        ++ws_background_tag_stats.mismatches;
    } else if (r == -1) {
        ++ws_background_tag_stats.stale;
    }
    return r;
}

int role_side(int* side) {
    const RoleEntry* e = live_role();
    if (!e) return 0;
    if (side) *side = e->side;
    return 1;
}

// src is compared with the stored keys as it stands, so the caller must pass the packet key of the
// command word. Stale and mismatched entries return 0 like missing ones, and count stays
// untouched.
int repeat_rect_lookup(uint32_t src, uint32_t n, uint32_t* count) {
    if (!s_any_repeat) return 0;
    const uint32_t home = (src >> 2) & 0xFF;
    for (int i = 0; i < 8; ++i) {
        const RepeatEntry& e = s_t.repeats[(home + uint32_t(i)) & 0xFF];
        if (!e.used || e.key != src) continue;
        if (frame_now() - e.frame > 2) return 0;
        if (e.guard.n != n || words_hash(gpu::g_regs.gp0_cmd_buf, n) != e.guard.hash) return 0;
        *count = e.count;
        return 1;
    }
    return 0;
}

int radial_lookup(uint32_t key, float* factor) {
    if (!s_any_radial) return 0;
    const uint32_t home = (key >> 2) & 0xFF;
    const uint32_t n = gpu::g_regs.gp0_words_needed;
    for (int i = 0; i < 8; ++i) {
        const RadialEntry& e = s_t.radials[(home + uint32_t(i)) & 0xFF];
        if (!e.used || e.key != key) continue;
        if (frame_now() - e.frame > 2) return 0;
        // The hash covers the packet in the command buffer, so a slot that has been rewritten
        // since tagging gives no factor.
        if (e.n != n || e.hash != words_hash(gpu::g_regs.gp0_cmd_buf, n)) return 0;
        *factor = e.factor;
        return 1;
    }
    return 0;
}

// Empties the tables keyed by the command word; sprite tags, screen tags and roles keep their
// entries. With a checkpoint armed, the tables concerned are saved first and a rollback brings the
// entries back.
void tags_reset_guarded() {
    before_write(&s_t.anchors, sizeof s_t.anchors);
    before_write(&s_t.repeats, sizeof s_t.repeats);
    before_write(&s_t.radials, sizeof s_t.radials);
    for (bool& any : s_any_anchor) any = false;
    for (auto& table : s_t.anchors)
        for (AnchorEntry& e : table) e.used = 0;
    for (RepeatEntry& e : s_t.repeats) e.used = 0;
    for (RadialEntry& e : s_t.radials) e.used = 0;
    ws_background_tags_used = 0;
}

// Returns 0 when the copy buffer cannot be allocated; nothing is armed then, and later writes
// cannot be rolled back.
int tags_checkpoint_begin() {
    if (!s_undo.copy) {
        s_undo.copy = static_cast<uint8_t*>(std::malloc(sizeof(Tables)));
        if (!s_undo.copy) return 0;
    }
    // A checkpoint taken again without a rollback starts over.
    for (uint32_t k = 0; k < s_undo.saved_count; ++k) s_undo.is_saved[s_undo.saved[k]] = false;
    s_undo.saved_count = 0;
    // The any flags lie outside the tables and are few, so they are copied whole.
    s_undo.any_tag = s_any_tag, s_undo.any_role = s_any_role;
    s_undo.any_repeat = s_any_repeat, s_undo.any_radial = s_any_radial;
    std::memcpy(s_undo.any_anchor, s_any_anchor, sizeof s_any_anchor);
    s_undo.armed = true;
    return 1;
}

// Without an armed checkpoint this does nothing, so a second call in a row has no effect.
void tags_checkpoint_rollback() {
    if (!s_undo.armed) return;
    uint8_t* const base = reinterpret_cast<uint8_t*>(&s_t);
    for (uint32_t k = 0; k < s_undo.saved_count; ++k) {
        const size_t from = size_t(s_undo.saved[k]) * kPieceBytes;
        const size_t n = sizeof(Tables) - from < kPieceBytes ? sizeof(Tables) - from : kPieceBytes;
        std::memcpy(base + from, s_undo.copy + from, n);
        s_undo.is_saved[s_undo.saved[k]] = false;
    }
    s_undo.saved_count = 0;
    // The flags must go back with the tables: a flag the pass raised would otherwise keep lookups
    // probing for entries that are gone.
    s_any_tag = s_undo.any_tag, s_any_role = s_undo.any_role;
    s_any_repeat = s_undo.any_repeat, s_any_radial = s_undo.any_radial;
    std::memcpy(s_any_anchor, s_undo.any_anchor, sizeof s_any_anchor);
    s_undo.armed = false;
}

}  // namespace ws

using namespace ws;

extern "C" {

// Reads the packet whose command word is at address, and doubles as the test that it can be
// tagged. words needs room for 16 entries, and the outputs are filled on success alone.
int ws_hud_command_words(uint32_t address, uint32_t* words, uint32_t* n) {
    if (address & 3) return 0;
    const bool ram = in_ram(address, 4);
    if (!ram && !guest_bus_gpu_dma_contains(address & 0x1FFFFFFFu, 4)) return 0;
    const uint32_t command = packet_word(address);
    // The signed comparison refuses both ends at once: 0x80000000 and above are negative. What
    // passes has a top byte of 0x20 to 0x7F, the polygons, lines and rectangles.
    if (int32_t(command) <= 0x1FFFFFFF) return 0;
    const int count = gpu_gp0_command_word_count(command >> 24);
    if (count <= 0 || count > 16) return 0;
    const uint32_t bytes = uint32_t(count) * 4;
    // The whole packet must lie in the region its first word was found in, so one that runs off
    // the end is refused.
    if (!(ram ? in_ram(address, bytes) : guest_bus_gpu_dma_contains(address & 0x1FFFFFFFu, bytes))) return 0;
    for (int i = 0; i < count; ++i) words[i] = packet_word(address + 4u * uint32_t(i));
    *n = uint32_t(count);
    return 1;
}

// Called with the guest's registers. Register 4 is the first argument in the MIPS convention and
// is used as the packet's address.
void psx_ws_sprite_tag(CPUState* ctx) {
    if (ws_mode == 0 || ws_anchor_addr == 0 || !ctx) return;
    const uint32_t key = guest_bus_gpu_packet_key(ctx->gpr[4]);
    if (key == 0) return;
    s_any_tag = true;
    TagEntry& e = insert_slot(s_t.tags, key, 8);
    e = TagEntry{};
    e.key = key;
    e.frame = frame_now();
    // The anchor is a signed 16-bit value: 0xFFF0 becomes -16.
    e.a = int16_t(peek_word(ws_anchor_addr) & 0xFFFF);
    e.kind = 0;
    ws_last_tag_stamp = e.frame;
}

// Shared writer of the screen tags. It takes the node's address, reads the packet one word later
// for the guard, and returns 0 without writing an entry when that fails.
int ws_tag_screen_packet(uint32_t address, int a, int b, int c) {
    if (ws_mode == 0 || !readable_node(address)) return 0;
    uint32_t words[16], n = 0;
    if (!ws_hud_command_words(address + 4, words, &n)) return 0;
    const uint32_t key = guest_bus_gpu_packet_key(address);
    if (key == 0) return 0;
    s_any_tag = true;
    TagEntry& e = insert_slot(s_t.tags, key, 8);
    // Clears the whole entry, so stretch values or a guard of the slot's former owner do not
    // survive.
    e = TagEntry{};
    e.key = key;
    e.frame = frame_now();
    e.a = a, e.b = b, e.c = c;
    e.kind = 1;
    packet_guard(&e.guard, words, n);
    return 1;
}

int gpu_ws_tag_screen_prim(uint32_t address, int a) { return ws_tag_screen_packet(address, a, 0, 0); }

int gpu_ws_tag_stretched_prim(uint32_t address, int x0, int x1, int left_anchor, int right_anchor) {
    if (x0 >= x1 || !ws_tag_screen_packet(address, left_anchor, 0, 0)) return 0;
    // The call above has just written this key, so the second insert finds that same entry.
    TagEntry& e = insert_slot(s_t.tags, guest_bus_gpu_packet_key(address), 8);
    e.stretch_x0 = x0, e.stretch_x1 = x1, e.stretch_left = left_anchor, e.stretch_right = right_anchor;
    return 1;
}

int gpu_ws_tag_tiled_strip(uint32_t address, int a, int total, int tile) {
    // A tile of 32 in a total of 320 is accepted; a tile wider than the strip is refused.
    if (tile < 1 || tile > 256 || total < tile || total > 4096) return 0;
    return ws_tag_screen_packet(address, a, total, tile);
}

// A role entry of the frame: the HUD form sets the side and the world form the world flag; each clears the other
// field unless the same key was already written in this frame.
void gpu_ws_tag_hud_primitive(uint32_t address, int side) { tag_role(address, true, sign_of(side)); }
void gpu_ws_tag_world_primitive(uint32_t address, int wide) { tag_role(address, false, wide != 0); }

int gpu_ws_tag_hud_prim(uint32_t address, int side) {
    ++ws_hud_tag_stats.calls;
    uint32_t words[16], n = 0;
    // HUD anchors are also used by the projection squeeze, so a ratio other than 1 allows them
    // where the other tags need tagging_allowed.
    if (!(tagging_allowed() || ws_xnum != ws_xden) || !readable_node(address) ||
        !ws_hud_command_words(address + 4, words, &n)) {
        ++ws_hud_tag_stats.refused;
        return 0;
    }
    anchor_insert(kHudAnchorTags, guest_bus_gpu_packet_key(address + 4), side, words, n);
    ws_hud_tag_stats.last_tag_frame = frame_now();
    return 1;
}

int gpu_ws_tag_background_prim(uint32_t address) {
    ++ws_background_tag_stats.calls;
    uint32_t words[16], n = 0;
    // The mask test on the command accepts polygons whose semi-transparency bit is clear: 0x28
    // passes, while 0x2A and the rectangle 0x64 do not.
    if (!tagging_allowed() || !readable_node(address) || !ws_hud_command_words(address + 4, words, &n) ||
        (words[0] & 0xE2000000u) != 0x20000000u) {
        ++ws_background_tag_stats.refused;
        return 0;
    }
    anchor_insert(kBackgroundTags, guest_bus_gpu_packet_key(address + 4), 0, words, n);
    ws_background_tags_used = 1;
    ws_background_tag_frame = frame_now();
    ws_background_tag_stats.last_tag_frame = frame_now();
    // Comes after the stores above, so that what is published can include this tag.
    publish_render_thread_values();
    return 1;
}

int gpu_ws_tag_black_reveal_rect(uint32_t address) {
    uint32_t words[16], n = 0;
    if (!tagging_allowed() || !readable_node(address) || !ws_hud_command_words(address + 4, words, &n)) return 0;
    const uint32_t op = words[0] >> 24;
    if (op != 0x64 && op != 0x65) return 0;
    anchor_insert(kRevealClearTags, guest_bus_gpu_packet_key(address + 4), 0, words, n);
    return 1;
}

int gpu_ws_tag_screen_mask_quad(uint32_t address) {
    uint32_t words[16], n = 0;
    if (!tagging_allowed() || !readable_node(address) || !ws_hud_command_words(address + 4, words, &n)) return 0;
    // A flat quad of 5 words; the mask leaves out the semi-transparency bit, so 0x28 and 0x2A both
    // pass.
    if (n != 5 || (words[0] & 0xFD000000u) != 0x28000000u) return 0;
    anchor_insert(kScreenMaskTags, guest_bus_gpu_packet_key(address + 4), 0, words, n);
    return 1;
}

int gpu_ws_tag_radial_screen_mask_quad(uint32_t address, float factor) {
    uint32_t words[16], n = 0;
    if (!tagging_allowed() || !readable_node(address) || !ws_hud_command_words(address + 4, words, &n)) return 0;
    const uint32_t c = words[0] & 0xFD000000u;
    // Takes the flat quad (5 words) and the Gouraud quad (8 words), each opaque or
    // semi-transparent.
    if (!((n == 5 && c == 0x28000000u) || (n == 8 && c == 0x38000000u))) return 0;
    // The finite test is needed because NaN would pass both range comparisons.
    if (!std::isfinite(factor) || factor < 1.0f || factor > 64.0f) return 0;
    const uint32_t key = guest_bus_gpu_packet_key(address + 4);
    s_any_radial = true;
    RadialEntry& e = insert_slot(s_t.radials, key, 8);
    e.key = key;
    e.frame = frame_now();
    e.used = 1;
    e.n = n;
    e.hash = words_hash(words, n);
    e.factor = factor;
    return 1;
}

int gpu_ws_tag_repeat_rect(uint32_t address, int count) {
    uint32_t words[16], n = 0;
    if (!tagging_allowed() || count < 1 || count > 4096 || !readable_node(address) ||
        !ws_hud_command_words(address + 4, words, &n))
        return 0;
    const uint32_t op = words[0] >> 24;
    if ((op != 0x64 && op != 0x65) || n < 4) return 0;
    const uint32_t w = words[3] & 0xFFFF, h = words[3] >> 16, u = words[2] & 0xFF;
    // The source columns must stay within the 256 of a texture page: u 192 with width 64 is
    // accepted, width 65 is not.
    if (w < 1 || w > 256 || h < 1 || h > 511 || u + w > 256) return 0;
    const uint32_t key = guest_bus_gpu_packet_key(address + 4);
    s_any_repeat = true;
    RepeatEntry& e = insert_slot(s_t.repeats, key, 8);
    e.key = key;
    e.frame = frame_now();
    e.count = uint32_t(count);
    e.used = 1;
    packet_guard(&e.guard, words, n);
    return 1;
}

int ws_explicit_hud_anchor(int* side) {
    // Asked several times per packet: with no HUD anchor ever tagged there is nothing to look up.
    if (!s_any_anchor[kHudAnchorTags] || !source_known()) return 0;
    const uint32_t src = source();
    const uint32_t n = gpu::g_regs.gp0_words_needed;
    if ((src & 3) || n < 1 || n > 12) return 0;
    const uint32_t p = src & 0x1FFFFFFFu;
    if (!in_ram(p, 4) && !guest_bus_gpu_dma_contains(p, 4)) return 0;
    // The statistics count queries, not packets: a packet asked about three times adds three hits.
    const int r = anchor_lookup(kHudAnchorTags, guest_bus_gpu_packet_key(src), n, frame_now(), side);
    if (r == 1) {
        ++ws_hud_tag_stats.hits;
        ws_hud_tag_stats.last_hit_frame = frame_now();
    } else if (r == -2) {
        ++ws_hud_tag_stats.mismatches;
    } else if (r == -1) {
        ++ws_hud_tag_stats.stale;
    }
    return r == 1;
}

int ws_tagged_world_primitive(void) {
    const RoleEntry* e = live_role();
    return e ? e->world : 0;
}

int psx_ws_prim_is_tagged(void) { return find_tag() ? 1 : 0; }

int ws_tagged_anchor(int* x) {
    if (ws_xnum == ws_xden || gpu_ws_present_native_43() || !source_known()) return 0;
    // An explicit HUD anchor takes precedence, so the packet is reported here as having no tag
    // anchor.
    if (ws_explicit_hud_anchor(nullptr)) return 0;
    const TagEntry* e = find_tag();
    if (!e) return 0;
    if (x) *x = e->a;
    return 1;
}

// Finds the screen tag of the current packet by its node. Sprite tags with the same key are passed
// over, and any output pointer may be null.
int ws_screen_tag_entry(int* a, int* b, int* c, int* stretch) {
    if (ws_mode != 1 || ws_xnum == ws_xden || gpu_ws_present_native_43() || !source_known()) return 0;
    const uint32_t key = guest_bus_gpu_packet_key(source() - 4);
    const uint32_t home = (key >> 2) & 0xFFF;
    for (int i = 0; i < 8; ++i) {
        const TagEntry& e = s_t.tags[(home + uint32_t(i)) & 0xFFF];
        if (e.key != key || e.kind != 1 || !tag_matches_current(e, key, true)) continue;
        if (a) *a = e.a;
        if (b) *b = e.b;
        if (c) *c = e.c;
        if (stretch) {
            stretch[0] = e.stretch_x0, stretch[1] = e.stretch_x1;
            stretch[2] = e.stretch_left, stretch[3] = e.stretch_right;
        }
        return 1;
    }
    return 0;
}

int ws_screen_tag(int* anchor, int* total_width, int* tile_width) {
    return ws_screen_tag_entry(anchor, total_width, tile_width, nullptr);
}

void gpu_ws_get_tag_stats(GpuWsTagStats* hud, GpuWsTagStats* background) {
    static_assert(sizeof(GpuWsTagStats) == sizeof(GpuWsTagStatsRec));
    if (hud) std::memcpy(hud, &ws_hud_tag_stats, sizeof *hud);
    if (background) std::memcpy(background, &ws_background_tag_stats, sizeof *background);
}

void gpu_load_packet_for_test(uint32_t source, const uint32_t* words, uint32_t n) {
    GpuRegisters& r = gpu::g_regs;
    std::memset(r.gp0_cmd_buf, 0, sizeof r.gp0_cmd_buf);
    for (uint32_t i = 0; i < n && i < 16; ++i) r.gp0_cmd_buf[i] = words[i];
    // Needed and collected are set equal, so the loaded packet looks complete to the lookups.
    r.gp0_words_needed = r.gp0_words_collected = n;
    r.gp0_cmd_source_addr = source;
}

void ws_reset_tables_for_test(void) {
    // With a checkpoint armed this saves every piece, so even a full reset can be rolled back.
    before_write(&s_t, sizeof s_t);
    std::memset(&s_t, 0, sizeof s_t);
    s_any_tag = s_any_role = s_any_repeat = s_any_radial = false;
    for (bool& any : s_any_anchor) any = false;
    ws_hud_tag_stats = GpuWsTagStatsRec{};
    ws_background_tag_stats = GpuWsTagStatsRec{};
    ws_background_tags_used = ws_background_tag_frame = 0;
}

// Covers the raw bytes of the tables and then the eight any flags, so a state that differs in a
// flag alone also gives another digest.
uint64_t ws_tags_digest_for_test(void) {
    uint64_t h = kFnvStart;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&s_t);
    for (size_t i = 0; i < sizeof s_t; ++i) h = (h ^ p[i]) * kFnvPrime;
    const bool flags[] = {s_any_tag,       s_any_role,      s_any_repeat,    s_any_radial,
                          s_any_anchor[0], s_any_anchor[1], s_any_anchor[2], s_any_anchor[3]};
    for (bool f : flags) h = (h ^ uint64_t(f)) * kFnvPrime;
    return h;
}

}  // extern "C"
