// Projection capture for plug-ins that drive render passes: while a real frame is drawn every RTPS and RTPT is
// recorded with its call site, input vertices and the matrix the game loaded; at the frame's end each record is
// paired with its twin of the frame before; a replay inside a render pass gives each paired transform a matrix
// blended between the two frames, for that one command (the GTE restores its control registers afterwards).
//
// Everything is allocated when a history is made, so capture appends without allocating and a transform costs
// one lookup in an open-addressed site map whose slots are emptied all at once by a generation stamp.
#include <cmath>
#include <cstring>
#include <new>

#include "diag/mod_hooks.h"
#include "mods/mod_runtime.h"
#include "mods/motion_rotation.h"
#include "psx_mod_plugin.h"

namespace projection_capture {

constexpr uint32_t kMaxCapacity = 0x40000;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kRtps = 0x01, kRtpt = 0x30;
constexpr double kMaxReplayAngle = 1.2;  // radians

struct Projection {
    uint64_t site;
    uint32_t vxy[3];
    uint16_t vz[3];
    uint32_t return_address;
    uint32_t command;
    PSXMotionMatrix current;
    PSXMotionMatrix previous;
    uint8_t blendable;
};

// Site hash to the record indices with that hash, in record order: a slot holds the first index of a list
// threaded through `next`; it is taken when its stamp is the map's generation. Each build uses only as many
// slots as its records need (twice their number), so a small frame in a large history stays in the cache.
struct SiteSlot {
    uint64_t key;
    uint32_t stamp, head;
};
struct SiteMap {
    uint32_t capacity_mask = 0;  // all the slots there are
    uint32_t mask = 0;           // the slots of this build
    uint32_t generation = 1;
    uint32_t frame = kNone;  // which of the history's two record arrays the map lists, kNone when empty
    SiteSlot* slots = nullptr;
    uint32_t* next = nullptr;
};

}  // namespace projection_capture

struct PSXProjectionHistory {
    uint32_t capacity = 0;
    projection_capture::Projection* frames[2] = {nullptr, nullptr};
    uint32_t counts[2] = {0, 0};
    uint32_t current = 0;  // which of frames is this frame's
    projection_capture::SiteMap map;
    uint8_t* used = nullptr;
    PSXProjectionStats stats{};
    uint8_t capturing = 0, replaying = 0, previous_valid = 0;
    double replay_alpha = 1.0;
    PSXProjectionHistory* link_prev = nullptr;
    PSXProjectionHistory* link_next = nullptr;
};

// The plug-in interface is defined inside the namespace too (C linkage names the same functions), so that the
// file's helpers need no qualification and share no names with their neighbours in a unity build.
namespace projection_capture {

PSXProjectionHistory* s_histories = nullptr;
PSXProjectionHistory* s_active = nullptr;

Projection* current_records(PSXProjectionHistory* h) { return h->frames[h->current]; }
uint32_t& current_count(PSXProjectionHistory* h) { return h->counts[h->current]; }
Projection* previous_records(PSXProjectionHistory* h) { return h->frames[h->current ^ 1u]; }
uint32_t previous_count(PSXProjectionHistory* h) { return h->counts[h->current ^ 1u]; }

void map_clear(SiteMap& m) {
    m.frame = kNone;
    if (++m.generation == 0) {
        for (uint32_t i = 0; i <= m.capacity_mask; ++i) m.slots[i].stamp = 0;
        m.generation = 1;
    }
}

uint32_t map_home(const SiteMap& m, uint64_t key) {
    return uint32_t((key ^ (key >> 29)) * 0x9E3779B97F4A7C15ull >> 32) & m.mask;
}

// The walks over a frame's records ask for the slot of a record a few ahead, so that its cache line is on its way.
constexpr uint32_t kPrefetchAhead = 8;
void map_prefetch(const SiteMap& m, uint64_t key) { __builtin_prefetch(&m.slots[map_home(m, key)]); }

uint32_t map_slot(const SiteMap& m, uint64_t key) {
    uint32_t i = map_home(m, key);
    while (m.slots[i].stamp == m.generation && m.slots[i].key != key) i = (i + 1) & m.mask;
    return i;
}

// Puts the index first in its key's list (a build adds the records last to first).
void map_push(SiteMap& m, uint64_t key, uint32_t index) {
    SiteSlot& slot = m.slots[map_slot(m, key)];
    if (slot.stamp != m.generation) {
        slot = {key, m.generation, kNone};
    }
    m.next[index] = slot.head;
    slot.head = index;
}

// The first index listed under the key, or kNone.
uint32_t map_first(const SiteMap& m, uint64_t key) {
    const SiteSlot& slot = m.slots[map_slot(m, key)];
    return slot.stamp == m.generation ? slot.head : kNone;
}

// The map over one of the history's record arrays; a map already over it stands (the records it lists have not
// changed since: only a capture begin reuses an array, and it empties the map when it does).
void map_build(PSXProjectionHistory* h, uint32_t frame) {
    SiteMap& m = h->map;
    if (m.frame == frame) return;
    map_clear(m);
    const Projection* records = h->frames[frame];
    const uint32_t count = h->counts[frame];
    m.mask = 1;
    while (m.mask + 1 < 2 * count) m.mask = m.mask << 1 | 1u;  // never past capacity_mask: count <= capacity
    for (uint32_t i = count; i-- > 0;) {
        if (i >= kPrefetchAhead) map_prefetch(m, records[i - kPrefetchAhead].site);
        map_push(m, records[i].site, i);
    }
    m.frame = frame;
}

void unhook(PSXProjectionHistory* h) {
    if (s_active != h) return;
    s_active = nullptr;
    g_psx_projection_command = nullptr;
}

void hook(PSXProjectionHistory* h) {
    s_active = h;
    g_psx_projection_command = psx_projection_command;
}

uint64_t site_hash(const Projection& r) {
    uint64_t h = 0x14650FB0739D0383ull;
    auto mix = [&h](uint32_t w) { h = (h ^ w) * 0x100000001B3ull; };
    mix(r.return_address);
    mix(r.command);
    mix(r.vxy[0]);
    mix(r.vz[0]);
    if ((r.command & 0x3Fu) == kRtpt) {
        mix(r.vxy[1]);
        mix(r.vz[1]);
        mix(r.vxy[2]);
        mix(r.vz[2]);
    }
    return h;
}

void record_from(Projection& r, const CPUState* cpu, uint32_t command) {
    const uint32_t* d = cpu->gte_data;
    const uint32_t* c = cpu->gte_ctrl;
    const bool triple = (command & 0x3Fu) == kRtpt;
    for (uint32_t v = 0; v < 3; ++v) {
        const bool present = v == 0 || triple;
        r.vxy[v] = present ? d[2 * v] : 0;
        r.vz[v] = present ? uint16_t(d[2 * v + 1]) : 0;
    }
    r.return_address = cpu->gpr[31] & 0x1FFFFFFFu;
    r.command = command;
    for (uint32_t i = 0; i < 9; ++i) r.current.m[i] = int16_t(uint16_t(c[i / 2] >> (16 * (i & 1))));
    r.current.padding = 0;
    for (uint32_t i = 0; i < 3; ++i) r.current.t[i] = int32_t(c[5 + i]);
    r.previous = PSXMotionMatrix{};
    r.blendable = 0;
    r.site = site_hash(r);
}

bool same_input(const Projection& a, const Projection& b) {
    return a.return_address == b.return_address && a.command == b.command &&
           std::memcmp(a.vxy, b.vxy, sizeof a.vxy) == 0 && std::memcmp(a.vz, b.vz, sizeof a.vz) == 0;
}

bool same_matrix(const PSXMotionMatrix& a, const PSXMotionMatrix& b) {
    return std::memcmp(a.m, b.m, sizeof a.m) == 0 && std::memcmp(a.t, b.t, sizeof a.t) == 0;
}

double matrix_distance(const PSXMotionMatrix& a, const PSXMotionMatrix& b) {
    double d = 0;
    for (uint32_t k = 0; k < 9; ++k) {
        const double e = (double(a.m[k]) - double(b.m[k])) / 16.0;
        d += e * e;
    }
    for (uint32_t i = 0; i < 3; ++i) {
        const double e = double(a.t[i]) - double(b.t[i]);
        d += e * e;
    }
    return d;
}

bool rotation_blendable(const PSXMotionMatrix& from, const PSXMotionMatrix& to) {
    int32_t a[9], b[9];
    for (uint32_t i = 0; i < 9; ++i) {
        a[i] = from.m[i];
        b[i] = to.m[i];
    }
    return motion_rotation_blendable(motion_rotation_pair(a, b), kMaxReplayAngle);
}

void write_matrix(CPUState* cpu, const PSXMotionMatrix& m) {
    uint32_t* c = cpu->gte_ctrl;
    for (uint32_t i = 0; i < 4; ++i) c[i] = uint32_t(uint16_t(m.m[2 * i])) | uint32_t(uint16_t(m.m[2 * i + 1])) << 16;
    c[4] = uint32_t(int32_t(m.m[8]));
    for (uint32_t i = 0; i < 3; ++i) c[5 + i] = uint32_t(m.t[i]);
}

int replay(PSXProjectionHistory* h, CPUState* cpu, uint32_t command) {
    if (h->map.frame != h->current) return 0;
    Projection probe;
    record_from(probe, cpu, command);
    Projection* records = current_records(h);
    const uint32_t count = current_count(h);
    for (uint32_t i = map_first(h->map, probe.site); i != kNone && i < count; i = h->map.next[i]) {
        if (h->used[i]) continue;
        Projection& r = records[i];
        if (!same_input(r, probe) || !same_matrix(r.current, probe.current)) continue;
        h->used[i] = 1;
        if (!r.blendable || same_matrix(r.previous, r.current)) return 0;
        PSXMotionMatrix blended;
        psx_motion_blend_matrix(&r.previous, &r.current, h->replay_alpha, kMaxReplayAngle, &blended);
        write_matrix(cpu, blended);
        ++h->stats.replayed;
        return 1;
    }
    return 0;
}

void free_history(PSXProjectionHistory* h) {
    delete[] h->frames[0];
    delete[] h->frames[1];
    delete[] h->map.slots;
    delete[] h->map.next;
    delete[] h->used;
    delete h;
}

extern "C" {

PSXProjectionHistory* psx_projection_create(uint32_t capacity) {
    if (capacity == 0 || capacity > kMaxCapacity) return nullptr;
    PSXProjectionHistory* h = new (std::nothrow) PSXProjectionHistory;
    if (!h) return nullptr;
    h->capacity = capacity;
    // At most half the slots are ever taken, so probing stays short.
    uint32_t slots = 2;
    while (slots < 2 * capacity) slots <<= 1;
    h->map.capacity_mask = h->map.mask = slots - 1;
    h->frames[0] = new (std::nothrow) Projection[capacity];
    h->frames[1] = new (std::nothrow) Projection[capacity];
    h->map.slots = new (std::nothrow) SiteSlot[slots]();
    h->map.next = new (std::nothrow) uint32_t[capacity];
    h->used = new (std::nothrow) uint8_t[capacity]();
    if (!h->frames[0] || !h->frames[1] || !h->map.slots || !h->map.next || !h->used) {
        free_history(h);
        return nullptr;
    }
    h->link_next = s_histories;
    if (s_histories) s_histories->link_prev = h;
    s_histories = h;
    return h;
}

void psx_projection_destroy(PSXProjectionHistory* h) {
    if (!h) return;
    unhook(h);
    if (h->link_prev)
        h->link_prev->link_next = h->link_next;
    else
        s_histories = h->link_next;
    if (h->link_next) h->link_next->link_prev = h->link_prev;
    free_history(h);
}

void psx_projection_invalidate(PSXProjectionHistory* h) {
    if (!h) return;
    unhook(h);
    h->counts[0] = h->counts[1] = 0;
    map_clear(h->map);
    std::memset(h->used, 0, h->capacity);
    h->stats = PSXProjectionStats{};
    h->capturing = h->replaying = h->previous_valid = 0;
}

void psx_projection_reset_session(void) {
    for (PSXProjectionHistory* h = s_histories; h; h = h->link_next) psx_projection_invalidate(h);
    s_active = nullptr;
    g_psx_projection_command = nullptr;
}

void psx_projection_capture_begin(PSXProjectionHistory* h) {
    if (!h || g_psx_render_pass_active) return;
    h->current ^= 1u;
    current_count(h) = 0;
    // The map lists the frame that is now the previous one (kept for this frame's end), unless it listed the
    // array this frame reuses. Either way a replay before this frame's end finds nothing.
    if (h->map.frame == h->current) map_clear(h->map);
    h->stats = PSXProjectionStats{};
    h->capturing = 1;
    h->replaying = 0;
    hook(h);
}

int psx_projection_command(CPUState* cpu, uint32_t command) {
    PSXProjectionHistory* h = s_active;
    const uint32_t op = command & 0x3Fu;
    if (!h || !cpu || (op != kRtps && op != kRtpt)) return 0;
    if (h->replaying && !g_psx_render_pass_active) {
        s_active = nullptr;
        g_psx_projection_command = nullptr;
        h->replaying = 0;
        return 0;
    }
    if (!g_psx_render_pass_active) {
        if (!h->capturing) return 0;
        uint32_t& count = current_count(h);
        if (count >= h->capacity) {
            ++h->stats.overflow;
            return 0;
        }
        record_from(current_records(h)[count++], cpu, command);
        return 0;
    }
    return h->replaying ? replay(h, cpu, command) : 0;
}

void psx_projection_capture_end(PSXProjectionHistory* h, uint32_t frames, double max_step) {
    if (!h) return;
    h->capturing = 0;
    unhook(h);
    Projection* records = current_records(h);
    const uint32_t count = current_count(h);
    h->stats.captured = count;
    if (frames < 1 || frames > 8 || !h->previous_valid || h->stats.overflow) {
        h->stats.unmatched = count;
    } else {
        const Projection* previous = previous_records(h);
        map_build(h, h->current ^ 1u);
        std::memset(h->used, 0, previous_count(h));
        const double limit = max_step * double(frames);
        for (uint32_t qi = 0; qi < count; ++qi) {
            Projection& q = records[qi];
            if (qi + kPrefetchAhead < count) map_prefetch(h->map, records[qi + kPrefetchAhead].site);
            uint32_t best = kNone;
            double best_distance = 0;
            for (uint32_t i = map_first(h->map, q.site); i != kNone; i = h->map.next[i]) {
                if (h->used[i] || !same_input(previous[i], q)) continue;
                const double d = matrix_distance(q.current, previous[i].current);
                if (best == kNone || d < best_distance) {
                    best = i;
                    best_distance = d;
                }
            }
            if (best == kNone) {
                ++h->stats.unmatched;
                continue;
            }
            h->used[best] = 1;
            q.previous = previous[best].current;
            bool stepped_too_far = false;
            for (uint32_t i = 0; i < 3; ++i)
                if (std::fabs(double(q.current.t[i]) - double(q.previous.t[i])) > limit) stepped_too_far = true;
            // Whether a blend at t 0.5 would succeed depends on the two rotations alone, not on t: it is asked
            // without working the blend out.
            if (!stepped_too_far && rotation_blendable(q.previous, q.current)) {
                q.blendable = 1;
                ++h->stats.blended;
                if (!same_matrix(q.previous, q.current)) ++h->stats.changed;
            } else {
                ++h->stats.rejected;
            }
        }
    }
    h->previous_valid = h->stats.overflow == 0 && count > 0;
    map_build(h, h->current);
}

void psx_projection_replay_begin(PSXProjectionHistory* h, uint32_t alpha) {
    if (!h || !g_psx_render_pass_active) return;
    h->capturing = 0;
    h->replaying = 1;
    std::memset(h->used, 0, current_count(h));
    h->replay_alpha = double(alpha < 65536u ? alpha : 65536u) / 65536.0;
    h->stats.replayed = 0;
    hook(h);
}

void psx_projection_replay_end(PSXProjectionHistory* h) {
    if (!h) return;
    h->replaying = 0;
    unhook(h);
}

void psx_projection_stats(const PSXProjectionHistory* h, PSXProjectionStats* out) {
    if (!out) return;
    *out = h ? h->stats : PSXProjectionStats{};
}

}  // extern "C"

}  // namespace projection_capture
