// Motion sets: guest values tracked by address over two real frames, paired by address, type and identity, and
// blended between the frames for render passes. Rotations blend as unit quaternions (slerp), everything else
// linearly; all arithmetic is in doubles, rounded half away from zero. Guest memory goes through the plug-ins'
// own reads and writes, so a host-output scope peeks and drops writes as it does for any plug-in.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "bus/bus.h"
#include "mods/mod_api_memory.h"
#include "mods/motion_rotation.h"
#include "psx_mod_plugin.h"

namespace motion_sets {

struct MotionBuffer {
    PSXMotionEntry* entries = nullptr;
    uint32_t count = 0, tag = 0, valid = 0, sorted = 0;
    // The rotation conversions of the sorted entries, made when a pair test first needs one: a frame's entries are
    // the current side of one prepare and the previous side of the next, and are converted once for both.
    MotionRotation* rotations = nullptr;
    uint8_t* converted = nullptr;
};

// Where an entry sorts: address and type, then its place in the buffer (the order of tracking).
struct SortKey {
    uint64_t address_type;
    uint32_t index;
};

// A pair of entries; for rotations also how the two relate, worked out once by prepare.
struct MotionPair {
    uint32_t previous, current;
    MotionRotationPair rotation;
};

}  // namespace motion_sets

struct PSXMotionSet {
    uint32_t capacity = 0;
    motion_sets::MotionBuffer buffers[2];
    uint32_t current = 0;
    uint32_t previous_valid = 0;
    motion_sets::MotionPair* pairs = nullptr;
    // Room to sort a buffer in: its keys (twice, for the radix sort), and the entries in their new order (then
    // swapped with the buffer's).
    motion_sets::SortKey* keys = nullptr;
    PSXMotionEntry* sorted_entries = nullptr;
    uint32_t pair_count = 0;
    uint32_t tag_delta = 0;
};

// The plug-in interface is defined inside the namespace too (C linkage names the same functions), so that the
// file's helpers need no qualification and share no names with their neighbours in a unity build.
namespace motion_sets {

MotionBuffer& current_buffer(PSXMotionSet* set) { return set->buffers[set->current]; }
MotionBuffer& previous_buffer(PSXMotionSet* set) { return set->buffers[set->current ^ 1u]; }

int32_t sext16(uint32_t v) { return int32_t(int16_t(uint16_t(v))); }

bool below(const PSXMotionEntry& a, const PSXMotionEntry& b) {
    if (a.address != b.address) return a.address < b.address;
    return a.type < b.type;
}

// The keys sorted by address and type, keeping their order (the order of tracking) within each: a radix sort of
// three 12-bit digits over the 35 bits of address and type, from the low digit up. A digit that every key shares
// is passed over. Returns the half of the room that holds the result.
SortKey* radix_sort(SortKey* keys, SortKey* spare, uint32_t n) {
    constexpr uint32_t kDigitBits = 12, kDigits = 1u << kDigitBits;
    uint32_t counts[kDigits];
    for (uint32_t shift = 0; shift < 36; shift += kDigitBits) {
        std::memset(counts, 0, sizeof counts);
        for (uint32_t i = 0; i < n; ++i) ++counts[(keys[i].address_type >> shift) & (kDigits - 1)];
        if (counts[(keys[0].address_type >> shift) & (kDigits - 1)] == n) continue;
        uint32_t at = 0;
        for (uint32_t& c : counts) {
            const uint32_t here = c;
            c = at;
            at += here;
        }
        for (uint32_t i = 0; i < n; ++i) spare[counts[(keys[i].address_type >> shift) & (kDigits - 1)]++] = keys[i];
        std::swap(keys, spare);
    }
    return keys;
}

// Sorted by address, then type, then tracking order; a run of one address and type keeps its last entry. The keys
// are sorted rather than the entries, which are moved once.
void sort_and_merge(PSXMotionSet* set, MotionBuffer& b) {
    if (b.sorted) return;
    std::memset(b.converted, 0, b.count);
    if (b.count > 1) {
        SortKey* keys = set->keys;
        for (uint32_t i = 0; i < b.count; ++i) keys[i] = {uint64_t(b.entries[i].address) << 3 | b.entries[i].type, i};
        keys = radix_sort(keys, set->keys + set->capacity, b.count);
        PSXMotionEntry* out = set->sorted_entries;
        uint32_t kept = 0;
        for (uint32_t i = 0; i < b.count; ++i) {
            if (kept && keys[i].address_type == keys[i - 1].address_type) --kept;
            out[kept++] = b.entries[keys[i].index];
        }
        set->sorted_entries = b.entries;
        b.entries = out;
        b.count = kept;
    }
    b.sorted = 1;
}

void capture(PSXMotionEntry& e) {
    const uint32_t a = e.address;
    switch (e.type) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_MATRIX_TRANSLATION:
        for (uint32_t i = 0; i < 9; ++i) e.values[i] = sext16(psx_mod_read_half(a + 2 * i));
        for (uint32_t i = 0; i < 3; ++i) e.translation[i] = int32_t(psx_mod_read_word(a + 20 + 4 * i));
        break;
    case PSX_MOTION_VECTOR:
        for (uint32_t i = 0; i < 3; ++i) e.values[i] = int32_t(psx_mod_read_word(a + 4 * i));
        break;
    case PSX_MOTION_SHORT_VECTOR:
    case PSX_MOTION_ANGLES:
        for (uint32_t i = 0; i < 3; ++i) e.values[i] = sext16(psx_mod_read_half(a + 2 * i));
        break;
    case PSX_MOTION_WORD: e.values[0] = int32_t(psx_mod_read_word(a)); break;
    case PSX_MOTION_ROTATION:
        for (uint32_t i = 0; i < 9; ++i) e.values[i] = sext16(psx_mod_read_half(a + 2 * i));
        break;
    default: break;
    }
}

double distance3(const int32_t* a, const int32_t* b) {
    const double dx = double(a[0]) - b[0], dy = double(a[1]) - b[1], dz = double(a[2]) - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The shortest way round the 4096-unit circle from previous to current.
int32_t wrapped_difference(int32_t previous, int32_t current) {
    const int32_t d = int32_t((uint32_t(current) - uint32_t(previous)) & 0xFFFu);
    return d <= 2048 ? d : d - 4096;
}

// Entry i of a sorted buffer as the rotation tests see it.
const MotionRotation& rotation_at(MotionBuffer& b, uint32_t i) {
    if (!b.converted[i]) {
        b.rotations[i] = motion_rotation_of(b.entries[i].values);
        b.converted[i] = 1;
    }
    return b.rotations[i];
}

// The previous and current entries of a candidate pair, with their buffers and places.
struct Candidate {
    MotionBuffer &prev, &cur;
    uint32_t previous, current;
    const PSXMotionEntry& p() const { return prev.entries[previous]; }
    const PSXMotionEntry& c() const { return cur.entries[current]; }
};

bool rotation_passes(const Candidate& k, double max_angle, MotionRotationPair* rotation) {
    *rotation = motion_rotation_pair_of(rotation_at(k.prev, k.previous), rotation_at(k.cur, k.current), k.p().values,
                                        k.c().values);
    return motion_rotation_pair_angle_ok(*rotation, max_angle);
}

bool pair_passes(const Candidate& k, double max_distance, double max_angle, bool angle_given,
                 MotionRotationPair* rotation) {
    const PSXMotionEntry& p = k.p();
    const PSXMotionEntry& c = k.c();
    switch (c.type) {
    case PSX_MOTION_MATRIX:
        return distance3(c.translation, p.translation) <= max_distance && rotation_passes(k, max_angle, rotation);
    case PSX_MOTION_ROTATION: return rotation_passes(k, max_angle, rotation);
    case PSX_MOTION_MATRIX_TRANSLATION: return distance3(c.translation, p.translation) <= max_distance;
    case PSX_MOTION_VECTOR:
    case PSX_MOTION_SHORT_VECTOR: return distance3(c.values, p.values) <= max_distance;
    case PSX_MOTION_ANGLES: {
        const double limit = angle_given ? max_angle * 4096.0 / (2.0 * kMotionPi) : 2048.0;
        for (uint32_t i = 0; i < 3; ++i)
            if (std::fabs(double(wrapped_difference(p.values[i], c.values[i]))) > limit) return false;
        return true;
    }
    case PSX_MOTION_WORD: return std::fabs(double(c.values[0]) - double(p.values[0])) <= max_distance;
    default: return false;
    }
}

// Twelve values: nine (rotation, or x, y, z) and three translations.
struct Blended {
    int32_t values[9];
    int32_t translation[3];
};

Blended blend_entry(const MotionPair& pair, const PSXMotionEntry& p, const PSXMotionEntry& c, double t) {
    Blended out{};
    switch (c.type) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_ROTATION:
        motion_blend_rotation_translation(pair.rotation, p.values, p.translation, c.values, c.translation, t,
                                          2.0 * kMotionPi, out.values, out.translation);
        break;
    case PSX_MOTION_MATRIX_TRANSLATION:
        std::memcpy(out.values, c.values, sizeof out.values);
        for (uint32_t i = 0; i < 3; ++i) out.translation[i] = motion_lerp(p.translation[i], c.translation[i], t);
        break;
    case PSX_MOTION_ANGLES:
        for (uint32_t i = 0; i < 3; ++i)
            out.values[i] = motion_round(double(wrapped_difference(p.values[i], c.values[i])) * t + p.values[i]);
        break;
    default:
        for (uint32_t i = 0; i < 3; ++i) out.values[i] = motion_lerp(p.values[i], c.values[i], t);
        break;
    }
    return out;
}

// Guest stores gathered to be made at once through the plug-ins' write path, in the order they were added. Blends
// read only captured values, never guest memory, so making the stores later than one at a time changes nothing.
struct StoreBatch {
    static constexpr uint32_t kCapacity = 480;  // a multiple of a matrix's twelve stores
    PsxHostStore stores[kCapacity];
    uint32_t count = 0;

    void half(uint32_t address, uint32_t value) { stores[count++] = {address, value & 0xFFFFu, 2}; }
    void word(uint32_t address, uint32_t value) { stores[count++] = {address, value, 4}; }
    // Makes the stores when fewer than `room` places are left (0: always).
    void flush(uint32_t room = kCapacity) {
        if (kCapacity - count >= room) return;
        mod_write_guest_stores(stores, count);
        count = 0;
    }
};

// A matrix's stores: the nine halfwords when the rotation is written, then the three words.
void matrix_stores(StoreBatch& batch, uint32_t address, const PSXMotionMatrix& m, bool write_rotation) {
    if (write_rotation)
        for (uint32_t i = 0; i < 9; ++i) batch.half(address + 2 * i, uint16_t(m.m[i]));
    for (uint32_t i = 0; i < 3; ++i) batch.word(address + 20 + 4 * i, uint32_t(m.t[i]));
}

// At most twelve stores.
void write_back(StoreBatch& batch, uint32_t type, uint32_t a, const Blended& b) {
    switch (type) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_MATRIX_TRANSLATION: {
        PSXMotionMatrix m{};
        for (uint32_t i = 0; i < 9; ++i) m.m[i] = int16_t(b.values[i]);
        std::memcpy(m.t, b.translation, sizeof m.t);
        matrix_stores(batch, a, m, type == PSX_MOTION_MATRIX);
        break;
    }
    case PSX_MOTION_VECTOR:
        for (uint32_t i = 0; i < 3; ++i) batch.word(a + 4 * i, uint32_t(b.values[i]));
        break;
    case PSX_MOTION_SHORT_VECTOR:
        for (uint32_t i = 0; i < 3; ++i) batch.half(a + 2 * i, uint32_t(b.values[i]));
        break;
    case PSX_MOTION_ANGLES:
        for (uint32_t i = 0; i < 3; ++i) batch.half(a + 2 * i, uint32_t(b.values[i]) & 0xFFFu);
        break;
    case PSX_MOTION_WORD: batch.word(a, uint32_t(b.values[0])); break;
    case PSX_MOTION_ROTATION:
        for (uint32_t i = 0; i < 9; ++i) batch.half(a + 2 * i, uint32_t(b.values[i]));
        break;
    default: break;
    }
}

void export_values(uint32_t type, const int32_t* values, const int32_t* translation, PSXMotionMatrix* out) {
    if (type == PSX_MOTION_MATRIX || type == PSX_MOTION_MATRIX_TRANSLATION || type == PSX_MOTION_ROTATION) {
        for (uint32_t i = 0; i < 9; ++i) out->m[i] = int16_t(values[i]);
        std::memcpy(out->t, translation, sizeof out->t);
    } else {
        std::memcpy(out, values, (type == PSX_MOTION_WORD ? 1 : 3) * sizeof(int32_t));
    }
}

void free_set(PSXMotionSet* set) {
    for (MotionBuffer& b : set->buffers) {
        delete[] b.entries;
        delete[] b.rotations;
        delete[] b.converted;
    }
    delete[] set->pairs;
    delete[] set->keys;
    delete[] set->sorted_entries;
    delete set;
}

extern "C" {

uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t h = 2166136261u;
    for (uint32_t word : {a, b, c})
        for (uint32_t i = 0; i < 4; ++i) h = (h ^ ((word >> (8 * i)) & 0xFFu)) * 16777619u;
    return h;
}

PSXMotionSet* psx_motion_set_create(uint32_t capacity) {
    if (capacity == 0) return nullptr;
    PSXMotionSet* set = new (std::nothrow) PSXMotionSet;
    if (!set) return nullptr;
    set->capacity = capacity;
    bool buffers_made = true;
    for (MotionBuffer& b : set->buffers) {
        b.entries = new (std::nothrow) PSXMotionEntry[capacity];
        b.rotations = new (std::nothrow) MotionRotation[capacity];
        b.converted = new (std::nothrow) uint8_t[capacity];
        buffers_made = buffers_made && b.entries && b.rotations && b.converted;
    }
    set->pairs = new (std::nothrow) MotionPair[capacity];
    set->keys = new (std::nothrow) SortKey[2 * size_t(capacity)];
    set->sorted_entries = new (std::nothrow) PSXMotionEntry[capacity];
    if (!buffers_made || !set->pairs || !set->keys || !set->sorted_entries) {
        free_set(set);
        return nullptr;
    }
    return set;
}

void psx_motion_set_destroy(PSXMotionSet* set) {
    if (set) free_set(set);
}

void psx_motion_invalidate(PSXMotionSet* set) {
    if (!set) return;
    set->previous_valid = 0;
    for (MotionBuffer& b : set->buffers) b.valid = b.count = 0;
    set->pair_count = 0;
    set->tag_delta = 0;
}

void psx_motion_begin(PSXMotionSet* set, uint32_t frame_tag) {
    if (!set) return;
    set->previous_valid = current_buffer(set).valid;
    set->current ^= 1u;
    MotionBuffer& b = current_buffer(set);
    b.count = 0;
    b.tag = frame_tag;
    b.valid = 1;
    b.sorted = 0;
    set->pair_count = 0;
    set->tag_delta = 0;
}

void psx_motion_read_matrix(uint32_t address, PSXMotionMatrix* out) {
    if (!out) return;
    for (uint32_t i = 0; i < 9; ++i) out->m[i] = int16_t(psx_mod_read_half(address + 2 * i));
    for (uint32_t i = 0; i < 3; ++i) out->t[i] = int32_t(psx_mod_read_word(address + 20 + 4 * i));
}

void psx_motion_write_matrix(uint32_t address, const PSXMotionMatrix* matrix, int write_rotation) {
    if (!matrix) return;
    StoreBatch batch;
    matrix_stores(batch, address, *matrix, write_rotation != 0);
    batch.flush();
}

int psx_motion_track(PSXMotionSet* set, uint32_t type, uint32_t address, uint32_t identity) {
    if (!set || type < 1 || type > 7) return 0;
    MotionBuffer& b = current_buffer(set);
    if (!b.valid || b.count >= set->capacity) return 0;
    PSXMotionEntry& e = b.entries[b.count];
    e = PSXMotionEntry{};
    e.address = address;
    e.identity = identity;
    e.type = uint8_t(type);
    e.sequence = b.count;
    ++b.count;
    b.sorted = 0;
    capture(e);
    return 1;
}

uint32_t psx_motion_prepare(PSXMotionSet* set, const PSXMotionLimits* limits, PSXMotionStats* stats) {
    if (!set || !current_buffer(set).valid) {
        if (stats) *stats = PSXMotionStats{};
        return 0;
    }
    MotionBuffer& cur = current_buffer(set);
    MotionBuffer& prev = previous_buffer(set);
    sort_and_merge(set, cur);
    set->pair_count = 0;
    set->tag_delta = 0;
    uint32_t rejected = 0, unmatched = 0;
    const uint32_t delta = cur.tag - prev.tag;
    if (!set->previous_valid || !prev.valid || delta < 1 || delta > 8) {
        unmatched = cur.count;
    } else {
        set->tag_delta = delta;
        sort_and_merge(set, prev);
        const bool distance_given = limits && limits->max_distance > 0;
        const bool angle_given = limits && limits->max_angle > 0;
        const double max_distance = distance_given ? double(delta) * limits->max_distance : INFINITY;
        const double max_angle = angle_given ? limits->max_angle : kMotionPi;
        uint32_t cursor = 0;
        for (uint32_t i = 0; i < cur.count; ++i) {
            const PSXMotionEntry& c = cur.entries[i];
            while (cursor < prev.count && below(prev.entries[cursor], c)) ++cursor;
            if (cursor == prev.count) {
                unmatched += cur.count - i;
                break;
            }
            const PSXMotionEntry& p = prev.entries[cursor];
            if (p.address != c.address || p.type != c.type || p.identity != c.identity) {
                ++unmatched;
                continue;
            }
            MotionPair& pair = set->pairs[set->pair_count];
            if (pair_passes({prev, cur, cursor, i}, max_distance, max_angle, angle_given, &pair.rotation)) {
                pair.previous = cursor;
                pair.current = i;
                ++set->pair_count;
            } else {
                ++rejected;
            }
        }
    }
    if (stats) *stats = {cur.count, set->pair_count, rejected, unmatched, set->tag_delta};
    return set->pair_count;
}

void psx_motion_apply(PSXMotionSet* set, double t) {
    if (!set || !set->pair_count) return;
    const MotionBuffer& cur = current_buffer(set);
    const MotionBuffer& prev = previous_buffer(set);
    StoreBatch batch;
    for (uint32_t i = 0; i < set->pair_count; ++i) {
        const MotionPair& pair = set->pairs[i];
        const PSXMotionEntry& c = cur.entries[pair.current];
        write_back(batch, c.type, c.address, blend_entry(pair, prev.entries[pair.previous], c, t));
        batch.flush(12);
    }
    batch.flush();
}

int psx_motion_blend_at(PSXMotionSet* set, uint32_t type, uint32_t address, double t, PSXMotionMatrix* out) {
    if (!set || !out) return -1;
    MotionBuffer& cur = current_buffer(set);
    if (!cur.valid) return -1;
    if (!cur.sorted) {
        for (uint32_t i = cur.count; i-- > 0;) {
            const PSXMotionEntry& e = cur.entries[i];
            if (e.address == address && e.type == type) {
                export_values(type, e.values, e.translation, out);
                return 0;
            }
        }
        return -1;
    }
    if (type > 0xFFu) return -1;
    PSXMotionEntry key{};
    key.address = address;
    key.type = uint8_t(type);
    const PSXMotionEntry* begin = cur.entries;
    const PSXMotionEntry* end = begin + cur.count;
    const PSXMotionEntry* found = std::lower_bound(begin, end, key, below);
    if (found == end || found->address != address || found->type != type) return -1;
    const uint32_t index = uint32_t(found - cur.entries);
    // Pairs are made in current-entry order, so the one naming this entry, if any, is found by bisection.
    const MotionPair* pairs = set->pairs;
    const MotionPair* pairs_end = pairs + set->pair_count;
    const MotionPair* pair =
        std::lower_bound(pairs, pairs_end, index, [](const MotionPair& p, uint32_t i) { return p.current < i; });
    if (pair != pairs_end && pair->current == index) {
        const Blended b = blend_entry(*pair, previous_buffer(set).entries[pair->previous], *found, t);
        export_values(type, b.values, b.translation, out);
        return 1;
    }
    export_values(type, found->values, found->translation, out);
    return 0;
}

int psx_motion_blend_matrix(const PSXMotionMatrix* from, const PSXMotionMatrix* to, double t, double max_angle,
                            PSXMotionMatrix* out) {
    if (!from || !to || !out) return 0;
    int32_t a[9], b[9], r[9], translation[3];
    for (uint32_t i = 0; i < 9; ++i) {
        a[i] = from->m[i];
        b[i] = to->m[i];
    }
    const int blended = motion_blend_rotation_translation(motion_rotation_pair(a, b), a, from->t, b, to->t, t,
                                                          max_angle, r, translation);
    for (uint32_t i = 0; i < 9; ++i) out->m[i] = int16_t(r[i]);
    std::memcpy(out->t, translation, sizeof out->t);
    return blended;
}

}  // extern "C"

}  // namespace motion_sets
