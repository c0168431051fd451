// The segment-miss log: dispatches that found no code at an address but would have found it in another segment
// of the same physical address (or, for the BIOS, at its canonical address), kept in a ring and counted per
// target for the last-run report.
#include <cstring>

#include "diag/diag.h"

namespace {

// Both sizes must stay powers of two, because slots are picked by masking with size - 1. In the
// unique table a target of 0 marks an empty slot.
constexpr uint32_t kSegmentRingSize = 4096;
constexpr uint32_t kSegmentUniqueSize = 1024;
SegmentMissRecord s_seg_ring[kSegmentRingSize];
uint64_t s_seg_seq = 0;
struct SegmentUnique {
    uint32_t target, home, kind;
    uint64_t count;
};
SegmentUnique s_seg_unique[kSegmentUniqueSize];
uint32_t s_seg_unique_count = 0;

// Each call takes a sequence number and overwrites the oldest ring slot once the ring has wrapped.
// Target 0 reaches the ring but not the per-target table, where 0 means empty. When the table is
// full a new target is dropped from it, while the ring and the total still include it.
void seg_record(uint32_t target, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame, uint32_t kind) {
    const uint64_t seq = s_seg_seq++;
    s_seg_ring[seq & (kSegmentRingSize - 1)] = {seq, target, home, ra, sp, frame, kind};
    if (target == 0) return;
    for (uint32_t i = 0; i < kSegmentUniqueSize; ++i) {
        // Linear probing from the word index of the target: 0x80010004 >> 2 is 0x20004001, which
        // starts at slot 1. Entries are not removed one by one, so the first empty slot proves the
        // target is absent.
        SegmentUnique& u = s_seg_unique[((target >> 2) + i) & (kSegmentUniqueSize - 1)];
        if (u.target == target) {
            ++u.count;
            return;
        }
        if (u.target == 0) {
            // The home and kind of the first sighting are kept; later sightings only raise the
            // count.
            u = {target, home, kind, 1};
            ++s_seg_unique_count;
            return;
        }
    }
}

// Order of the summary: descending count, ties by ascending target.
bool ranks_before(const SegmentUnique& a, const SegmentUnique& b) {
    // Targets are unique in the table, so no two entries tie completely. The summary relies on
    // this strict order to step from one entry to the next.
    return a.count != b.count ? a.count > b.count : a.target < b.target;
}

}  // namespace

extern "C" {

// Tries the physical address, then its 0x80000000 alias, then its 0xA0000000 alias, and gives the
// first that is an entry. For 0xA0010000 that means 0x00010000, then 0x80010000. The result 0
// means no home, either because the target is itself an entry or because nothing matched.
uint32_t psx_segment_miss_home(uint32_t target, int (*is_entry)(uint32_t)) {
    if (!is_entry || is_entry(target)) return 0;
    const uint32_t p = target & 0x1FFFFFFFu;
    // Below 0x20000000 the target already equals p, so there is nothing new to test. A p of 0 is
    // skipped because it could not be told from the "no home" result.
    if (target >= 0x20000000u && p != 0 && is_entry(p)) return p;
    if ((p | 0x80000000u) != target && is_entry(p | 0x80000000u)) return p | 0x80000000u;
    if ((p | 0xA0000000u) != target && is_entry(p | 0xA0000000u)) return p | 0xA0000000u;
    return 0;
}

uint32_t psx_segment_miss_note(uint32_t target, int (*is_entry)(uint32_t), uint32_t ra, uint32_t sp, uint32_t frame) {
    const uint32_t home = psx_segment_miss_home(target, is_entry);
    if (home) seg_record(target, home, ra, sp, frame, 0);
    return home;
}

// Here the caller supplies the home, so no lookup is made and even a home of 0 is recorded.
void psx_segment_miss_record_kind(uint32_t target, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame,
                                  uint32_t kind) {
    seg_record(target, home, ra, sp, frame, kind);
}

uint64_t psx_segment_miss_total(void) { return s_seg_seq; }
uint32_t psx_segment_miss_unique(void) { return s_seg_unique_count; }

// The index is masked, so an old sequence number yields whatever record now occupies its slot;
// compare the record's seq to detect that.
SegmentMissRecord* psx_segment_miss_get(SegmentMissRecord* out, uint32_t index) {
    if (!out) return nullptr;
    *out = s_seg_ring[index & (kSegmentRingSize - 1)];
    return out;
}

const char* psx_segment_miss_kind_name(uint32_t kind) { return kind == 1 ? "bios" : "game"; }

// Selects without sorting or extra storage: each pass scans the whole table for the best entry
// ranked after the previous one. Output arrays may be null and are then skipped. The result is
// less than n when the table runs out of entries.
uint32_t psx_segment_miss_summary(uint32_t* targets, uint32_t* homes, uint64_t* counts, uint32_t* kinds, uint32_t n) {
    const SegmentUnique* previous = nullptr;
    uint32_t written = 0;
    while (written < n) {
        const SegmentUnique* best = nullptr;
        for (const SegmentUnique& u : s_seg_unique) {
            // Entries already written, including the previous one itself, do not rank after it and
            // are passed over.
            if (!u.target || (previous && !ranks_before(*previous, u))) continue;
            if (!best || ranks_before(u, *best)) best = &u;
        }
        if (!best) break;
        if (targets) targets[written] = best->target;
        if (homes) homes[written] = best->home;
        if (counts) counts[written] = best->count;
        if (kinds) kinds[written] = best->kind;
        previous = best;
        ++written;
    }
    return written;
}

void psx_segment_miss_reset(void) {
    s_seg_seq = 0;
    std::memset(s_seg_ring, 0, sizeof s_seg_ring);
    std::memset(s_seg_unique, 0, sizeof s_seg_unique);
    s_seg_unique_count = 0;
}

}  // extern "C"
