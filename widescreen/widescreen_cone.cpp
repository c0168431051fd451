// Aspect-cone sites: the game tests objects against a view cone made for 4:3 before projecting them. A culled
// object is tested again against the cone widened by the X margin; objects kept before get a little more room
// so the edge does not flicker, and an optional guard keeps the game's fixed object queues from overflowing.
#include <algorithm>
#include <iterator>

#include "widescreen/widescreen_internal.h"
#include "psx_runtime.h"

namespace ws {
namespace {

// Each handled call adds one to kCalls and one to exactly one of the entries after it, so those
// seven sum to kCalls. kCounters is 8 and must match the eight-element array that
// aspect_cone_counters fills.
enum Counter {
    kCalls,
    kIdentity,
    kVanillaKeep,
    kVisibleKeep,
    kGuardKeep,
    kHysteresisKeep,
    kOutsideReject,
    kQueueReject,
    kCounters
};

// The address is kept with its segment bits masked off, expected is the instruction word the site
// must hold, and the register fields are indices into the CPU's 32 general registers.
struct WsAspectConeSite {
    uint32_t address, expected;
    int32_t cosine;
    uint8_t object_reg, x_reg, z_reg, y_reg, queue_guard;
    uint64_t counters[kCounters];
};
// The last verdict for one pair of site and object key. Key 0 marks a free slot, and keep is 1
// while the object counted as visible, which is what earns it the hysteresis room.
struct WsAspectConeKeep {
    uint32_t site, key, frame;
    uint8_t keep;
};

WsAspectConeSite ws_aspect_cone_sites[256];
int ws_aspect_cone_n = 0;
uint32_t ws_aspect_cone_forward_addr = 0, ws_aspect_cone_object_type_offset = 0;
int ws_aspect_cone_hysteresis_pixels = 0, ws_aspect_cone_queue_reserve = 0;
uint32_t ws_aspect_cone_queue_count_addrs[3], ws_aspect_cone_queue_capacities[3], ws_aspect_cone_queue_type_masks[3];
WsAspectConeKeep ws_aspect_cone_state[512];
// Set once a call has run with a positive margin, so that the cache is cleared only on the first
// call after the margin goes away and not on each one.
bool ws_aspect_cone_wide_latched = false;
uint64_t ws_aspect_cone_counters[kCounters];
uint32_t ws_aspect_cone_queue_highwater[3];

// The totals and the site's own tally move together; gpu_ws_set_aspect_cone zeroes both.
void count(WsAspectConeSite& s, Counter c) {
    ++ws_aspect_cone_counters[c];
    ++s.counters[c];
}

void clear_cache() {
    std::fill(std::begin(ws_aspect_cone_state), std::end(ws_aspect_cone_state), WsAspectConeKeep{});
    ws_aspect_cone_wide_latched = false;
}

// Open addressing over eight slots. All eight are probed before a slot is claimed, because the
// matching entry may lie behind a free or stale one. A new entry starts with keep 0, so an object
// has no hysteresis until it has been kept once.
WsAspectConeKeep& keep_entry(uint32_t site, uint32_t key, uint32_t f) {
    // Site 0x10 and key 0x20 give (8 * 433) ^ (4 * 119) = 3156, so the probe covers slots 84 to
    // 91.
    const uint32_t h = ((key >> 2) * 433u) ^ ((site >> 2) * 119u);
    WsAspectConeKeep* claim = nullptr;
    WsAspectConeKeep* oldest = nullptr;
    for (uint32_t i = 0; i < 8; ++i) {
        WsAspectConeKeep& e = ws_aspect_cone_state[(h + i) % 512];
        if (e.key == key && e.site == site && key != 0) {
            e.frame = f;
            return e;
        }
        // The unsigned difference stays right when the frame counter wraps. An entry unseen for
        // exactly 120 frames is still live, one of 121 may be taken.
        if (!claim && (e.key == 0 || f - e.frame > 120)) claim = &e;
        if (!oldest || f - e.frame > f - oldest->frame) oldest = &e;  // least recently seen, first probe on ties
    }
    // The first probe sets oldest, so it is not null here. A zero key is stored as given, which
    // leaves the slot free: such an object is not remembered.
    WsAspectConeKeep& e = claim ? *claim : *oldest;
    e = WsAspectConeKeep{site, key, f, 0};
    return e;
}

// The camera's forward vector (x, z, y); false when it is not in RAM or the scratchpad.
bool forward_vector(int* fx, int* fz, int* fy) {
    const uint32_t f = ws_aspect_cone_forward_addr;
    uint32_t x = 0, z = 0, y = 0;
    // Three signed halfwords in the order x, z, y. The outputs are written only when all three
    // reads succeed.
    if (!peek_data(f, 2, &x) || !peek_data(f + 2, 2, &z) || !peek_data(f + 4, 2, &y)) return false;
    *fx = int16_t(x);
    *fz = int16_t(z);
    *fy = int16_t(y);
    return true;
}

// The queue guard: true when the object's queue has no room left beyond the reserve. An object type or queue
// counter that cannot be read gives no value and skips the guard.
bool queue_full(uint32_t key) {
    // An object without an address counts as having no room, so a guarded site culls it in the
    // outer band.
    if (key == 0) return true;
    uint32_t type = 0;
    // Types above 31 have no bit in the 32-bit masks, and shifting by them would be undefined.
    if (!peek_data(key + ws_aspect_cone_object_type_offset, 1, &type) || type > 31) return false;
    for (int q = 0; q < 3; ++q) {
        // The first queue whose mask lists the type decides and later ones are not looked at. A
        // mask of 0x24 lists types 2 and 5.
        if (!(ws_aspect_cone_queue_type_masks[q] >> type & 1u)) continue;
        const uint32_t capacity = ws_aspect_cone_queue_capacities[q], at = ws_aspect_cone_queue_count_addrs[q];
        if (capacity == 0 || at == 0) return false;
        const uint32_t reserve = uint32_t(ws_aspect_cone_queue_reserve);
        // Capacity 64 with reserve 8 gives a limit of 56: a count of 55 passes and 56 is full. A
        // reserve as large as the capacity gives 0, so the queue is full at any count.
        const uint32_t limit = capacity > reserve ? capacity - reserve : 0;
        uint32_t count = 0;
        return peek_data(at, 2, &count) && count >= limit;
    }
    return false;
}

}  // namespace

void aspect_cone_mark_pages() {
    for (int i = 0; i < ws_aspect_cone_n; ++i) mark_site_page(ws_aspect_cone_sites[i].address);
}

void aspect_cone_counters(uint64_t out[8], uint32_t highwater[3]) {
    std::copy(ws_aspect_cone_counters, ws_aspect_cone_counters + kCounters, out);
    std::copy(ws_aspect_cone_queue_highwater, ws_aspect_cone_queue_highwater + 3, highwater);
}

}  // namespace ws

using namespace ws;

extern "C" {

// Replaces the whole setup and forgets counters, high-water marks and remembered verdicts, since
// those belong to the old sites. Missing addresses or expected words leave no sites; a missing
// guard list turns the guard on for each site, and the other missing lists read as zero.
void gpu_ws_set_aspect_cone(const uint32_t* addrs, const uint32_t* expected, const uint32_t* cosines,
                            const uint32_t* object_regs, const uint32_t* x_regs, const uint32_t* z_regs,
                            const uint32_t* y_regs, const uint32_t* queue_guards, int n, uint32_t forward_addr,
                            uint32_t object_type_offset, int hysteresis_pixels, int queue_reserve,
                            const uint32_t* queue_count_addrs, const uint32_t* queue_capacities,
                            const uint32_t* queue_type_masks) {
    n = addrs && expected ? std::clamp(n, 0, 256) : 0;
    // The mask keeps the index within the 32 registers that psx_ws_aspect_cone_site reads.
    auto reg = [](const uint32_t* a, int i) { return uint8_t(a ? a[i] & 31u : 0u); };
    for (int i = 0; i < n; ++i)
        ws_aspect_cone_sites[i] = WsAspectConeSite{addrs[i] & 0x1FFFFFFFu,
                                                   expected[i],
                                                   cosines ? int32_t(cosines[i]) : 0,
                                                   reg(object_regs, i),
                                                   reg(x_regs, i),
                                                   reg(z_regs, i),
                                                   reg(y_regs, i),
                                                   uint8_t(queue_guards ? queue_guards[i] != 0 : 1),
                                                   {}};
    ws_aspect_cone_n = n;
    ws_aspect_cone_forward_addr = forward_addr;
    ws_aspect_cone_object_type_offset = object_type_offset & 0xFFFFu;
    ws_aspect_cone_hysteresis_pixels = std::clamp(hysteresis_pixels, 0, 256);
    // Must not be negative, because queue_full converts it to unsigned.
    ws_aspect_cone_queue_reserve = std::clamp(queue_reserve, 0, 256);
    for (int q = 0; q < 3; ++q) {
        ws_aspect_cone_queue_count_addrs[q] = queue_count_addrs ? queue_count_addrs[q] : 0;
        ws_aspect_cone_queue_capacities[q] = queue_capacities ? queue_capacities[q] : 0;
        ws_aspect_cone_queue_type_masks[q] = queue_type_masks ? queue_type_masks[q] : 0;
        ws_aspect_cone_queue_highwater[q] = 0;
    }
    std::fill(ws_aspect_cone_counters, ws_aspect_cone_counters + kCounters, 0);
    clear_cache();
    update_sites_live();
}

int ws_aspect_cone_site_count(void) { return ws_aspect_cone_n; }

// Returns 0 to keep the object and 1 to cull it. Apart from the unknown-site and zero-margin
// exits, which hand back the game's result, the tests run from the certain cases outwards: kept by
// the game, on the widened screen, in the guard band, in the hysteresis band.
int psx_ws_aspect_cone_result(uint32_t pc, int game_result, uint32_t key, int x, int z, int y) {
    pc &= 0x1FFFFFFFu;
    WsAspectConeSite* s = nullptr;
    for (int i = 0; i < ws_aspect_cone_n && !s; ++i)
        if (ws_aspect_cone_sites[i].address == pc) s = &ws_aspect_cone_sites[i];
    if (!s) return game_result;
    count(*s, kCalls);
    const int m = psx_ws_x_margin();
    if (m <= 0) {
        count(*s, kIdentity);
        if (ws_aspect_cone_wide_latched) clear_cache();
        return game_result;
    }
    ws_aspect_cone_wide_latched = true;
    // The marks are sampled before the verdict, so they hold the queue length met at the test. The
    // local count hides the function of that name inside this loop only.
    for (int q = 0; q < 3; ++q) {
        uint32_t count = 0;
        if (ws_aspect_cone_queue_count_addrs[q] && peek_data(ws_aspect_cone_queue_count_addrs[q], 2, &count))
            ws_aspect_cone_queue_highwater[q] = std::max(ws_aspect_cone_queue_highwater[q], count);
    }
    // Looked up even if the game keeps the object, so that its frame and verdict are fresh when it
    // later leaves the game's own cone.
    WsAspectConeKeep& e = keep_entry(s->address, key, frame_now());
    if (game_result == 0) {
        e.keep = 1;
        count(*s, kVanillaKeep);
        return 0;
    }
    // Without a readable forward vector no cone holds the object: the game's cull stands.
    int fx = 0, fz = 0, fy = 0;
    const bool forward = forward_vector(&fx, &fz, &fy);
    auto inside = [&](int margin) {
        return forward && psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, s->cosine, margin) != 0;
    };
    // The margin less the guard pixels: with a margin of 53 and a guard of 16 this tests 37. An
    // object in here is kept without asking the queue guard.
    if (inside(std::max(0, m - cull_guard_pixels()))) {
        e.keep = 1;
        count(*s, kVisibleKeep);
        return 0;
    }
    const bool guard = inside(m);
    // Between m and m plus the hysteresis only an object kept last time stays, so one hovering at
    // the edge does not flip each frame.
    if (!guard && !(e.keep && inside(m + ws_aspect_cone_hysteresis_pixels))) {
        e.keep = 0;
        count(*s, kOutsideReject);
        return 1;
    }
    // Only objects in the outer bands give way to a full queue. Clearing keep also takes away
    // their hysteresis room for the next test.
    if (s->queue_guard && queue_full(key)) {
        e.keep = 0;
        count(*s, kQueueReject);
        return 1;
    }
    e.keep = 1;
    count(*s, guard ? kGuardKeep : kHysteresisKeep);
    return 0;
}

// Returns 1 if the address is a site holding the given instruction word; word 0 accepts any. With
// a null out it is a plain query and ctx is not touched.
int psx_ws_aspect_cone_site(CPUState* ctx, uint32_t pc, uint32_t word, int game_result, int* out) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    for (int i = 0; i < ws_aspect_cone_n; ++i) {
        const WsAspectConeSite& s = ws_aspect_cone_sites[i];
        if (s.address != p || (word != 0 && s.expected != word)) continue;
        if (out) {
            const uint32_t* r = ctx->gpr;
            *out = psx_ws_aspect_cone_result(pc, game_result, r[s.object_reg], int16_t(r[s.x_reg]), int16_t(r[s.z_reg]),
                                             int16_t(r[s.y_reg]));
        }
        return 1;
    }
    return 0;
}

int gpu_ws_get_aspect_cone_site_debug(uint32_t addr, GpuWsAspectConeSiteDebug* out) {
    if (!out) return 0;
    addr &= 0x1FFFFFFFu;
    for (int i = 0; i < ws_aspect_cone_n; ++i) {
        if (ws_aspect_cone_sites[i].address != addr) continue;
        // Lookup uses the masked address; the result is reported in its 0x80000000 segment form.
        out->address = addr | 0x80000000u;
        std::copy(ws_aspect_cone_sites[i].counters, ws_aspect_cone_sites[i].counters + kCounters, out->counters);
        return 1;
    }
    return 0;
}

}  // extern "C"
