// Projection mode's 2D interface: the linked-list UI prepass that finds the interface items of a GPU transfer
// before it runs (the frontmost ordering-table rank that draws, the panels behind it), groups them and anchors
// each group to a side of the view; the checks that discard the result when the list changes under the walker;
// and the transforms that squeeze every item back about its anchor while the list executes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "diag/guest_bus_port.h"
#include "widescreen/widescreen_internal.h"

namespace ws {

namespace {

// Node and item indexes are kept in 16 bits in the sorted orders, so neither cap may grow past
// 65536.
constexpr uint32_t kMaxNodes = 8192;
constexpr uint32_t kMaxItems = 2048;
// Also the rank before the first empty node. Adding 1 wraps it to 0, so the first empty node
// starts rank 0.
constexpr uint16_t kNoRank = 0xFFFF;
constexpr int kJoinGap = 24;      // horizontal gap that still joins two items of one key
constexpr int kJoinVertical = 4;  // vertical gap that still joins two overlapping items
constexpr int kPanelReach = 5;    // a backing panel this many lines from a kept item is not its panel

// Indexes s_reject, whose size must follow any addition. The last two count items that were kept
// for a special reason, not refused ones.
enum Reject { kOpcode, kNotAxis, kDegenerate, kTooBig, kCap, kRank, kStale, kBackingPanels, kEnclosedParts };

// Everything one transfer's prepass produces, in one record so that the pass checkpoint copies it alike.
struct Prepass {
    uint32_t item_count;
    uint32_t node_count;
    uint16_t rank;
    WsUiItem items[kMaxItems];
    WsUiNode nodes[kMaxNodes];
};
Prepass s_pp{0, 0, kNoRank, {}, {}};

// Goes up whenever the records change: on a clear, for each node scanned and on a restore. The
// sorted orders remember the generation they were made for and are rebuilt when it differs.
uint32_t s_gen = 0;
uint16_t s_order[kMaxNodes];  // node indexes sorted by key
// Starts at a value s_gen does not hold at first, so the first check sorts.
uint32_t s_order_gen = ~0u, s_order_count = 0;
uint16_t s_item_order[kMaxItems];  // item indexes sorted by packet key
uint32_t s_item_order_gen = ~0u;

uint32_t s_reject[9];
// Indexed by reason - 1: 1 the packet's words changed, 2 the node was not scanned, 3 its header
// changed, 4 its word count changed, 5 its words changed or could not be read.
uint32_t s_stale_why[5];
uint32_t s_stale_addr = 0;
WsUiRankDrop s_rankdrop[8];
uint32_t s_rankdrop_count = 0;

// Grouping's working arrays, sized by the item cap so that nothing is allocated per transfer.
int32_t s_parent[kMaxItems];
int32_t s_group_left[kMaxItems], s_group_right[kMaxItems];
int32_t s_group_top[kMaxItems], s_group_bottom[kMaxItems];
// 0 dropped, 1 kept, 2 kept as an enclosed part.
uint8_t s_kept[kMaxItems];

// A word of the list at a resolved address: guest RAM or the mod GPU-DMA arena, read without side effects.
// Anything else is not a list word.
bool list_word(uint32_t resolved, uint32_t* out) {
    const uint32_t p = resolved & 0x1FFFFFFCu;
    if (p < 0x800000u && uint64_t(p) + 4 <= guest_ram_size()) return guest_bus_peek_word(p, out) != 0;
    if (const uint8_t* host = guest_bus_arena_host_ptr(p, 4)) {
        std::memcpy(out, host, 4);
        return true;
    }
    return false;
}

uint32_t resolve(uint32_t address) { return guest_bus_gpu_dma_resolve(address); }

// The n words after a resolved node header, each at its resolved address; false when one is not a list word.
// A node wholly inside RAM is read in one piece: there every word's address resolves to itself.
bool node_words(uint32_t node, uint32_t n, uint32_t* words) {
    const uint32_t p = node & 0x1FFFFFFCu;
    // The header takes the first 4 bytes and the n words follow it. The sum is in 64 bits so that
    // it cannot wrap.
    if (p < 0x800000u && uint64_t(p) + 4 + 4 * uint64_t(n) <= guest_ram_size() && (node & 0x800000u) == 0) {
        std::memcpy(words, g_psx_ram + p + 4, 4 * size_t(n));
        return true;
    }
    for (uint32_t i = 0; i < n; ++i)
        if (!list_word(resolve(node + 4 + 4 * i), &words[i])) return false;
    return true;
}

// The projection squeeze of an offset v: ties rounded away from zero.
int squeeze(int v) {
    const int64_t s = v >= 0 ? 1 : -1;
    // At 3/4, an offset of 10 gives (30 + 2) / 4 = 8 and -10 gives -8. Adding the half with the
    // sign of v keeps both sides of an anchor symmetric.
    return int((int64_t(v) * ws_xnum + s * (ws_xden / 2)) / ws_xden);
}

int squeeze_width(int w) {
    const int r = int((int64_t(w) * ws_xnum + ws_xden / 2) / ws_xden);
    // A width never shrinks to nothing: at 1/4 a width of 1 gives 3 / 4 = 0 and is raised to 1.
    return r < 1 ? 1 : r;
}

bool squash_applies() { return ws_auto_ui_squash && ws_xnum != ws_xden && !gpu_ws_present_native_43(); }

// Setting the counts to 0 is enough, as the records beyond a count are not read. The new
// generation drops both sorted orders.
void clear_result() {
    s_pp.item_count = s_pp.node_count = 0;
    s_pp.rank = kNoRank;
    ws_auto_ui_dense = 0;
    ++s_gen;
}

// One disagreement discards the whole result: with no items left, the rest of the list is drawn
// without the automatic squeeze. The reason counts run on until the diagnostics are reset, while
// the rejection counts restart with each prepass.
void invalidate(int reason, uint32_t key) {
    ++s_stale_why[reason - 1];
    s_stale_addr = key;
    clear_result();
    ++s_reject[kStale];
}

// Vertex x of a scanned packet by the X width rule, decided for the packet's own address.
int vertex_x(uint32_t word, uint32_t packet_address) {
    if (g_bg2d_host_size == 0) return gpu::sext11(word);
    uint32_t& source = gpu::g_regs.gp0_cmd_source_addr;
    const uint32_t saved = source;
    // parse_vertex takes the packet's address from the GPU registers, so the scanned one is lent
    // to it and the real one put back before returning. Left in place, it would make later lookups
    // ask about the wrong packet.
    source = packet_address;
    int x, y;
    gpu::parse_vertex(word, &x, &y);
    source = saved;
    return x;
}

// A key shared by pieces likely to belong together: the upper half of word 2 (the palette of a
// textured packet), the texture page of a textured polygon, the height on screen and the kind of
// primitive. Grouping joins items of equal key across a wider gap.
uint32_t item_key(const uint32_t* p, int len, bool polygon, bool textured, bool gouraud, int y, int h) {
    uint32_t key = 0;
    if (!polygon || textured) {
        const uint32_t w2 = len > 2 ? p[2] : 0;
        key = (w2 >> 16) * 0x9E3779B1u;
        // The texture page is in the upper half of the second vertex's texture word: word 4 when
        // flat, word 5 when each vertex has a colour. The shift moves bits 16 to 24 down to bits
        // 11 to 19.
        if (polygon) key ^= ((p[gouraud ? 5 : 4] >> 5) & 0xFF800u);
    }
    const int cy = y + h / 2;
    // The multiplication and shift divide by 3, and the mask then leaves bands of 24 lines: a
    // centre at 50 gives 16 and stays there up to 71, while 72 gives 24. A centre above the screen
    // adds no band.
    if (cy >= 0) key ^= ((uint32_t(cy) * 0xAAABu) >> 17) & 0xF8u;
    key ^= polygon ? 1u : 2u;
    return key == 0 ? 1 : key;
}

struct ScanView {
    int L, W, H, display_w;
    // The edges of the drawing area, kept up to date during the scan as its commands are met, so
    // that each item records the area it is drawn in.
    int area_left, area_right;
};

// One packet met at a rank: classified and, unless refused, appended as an item.
void collect(const ScanView& v, const uint32_t* p, int len, uint32_t address, uint16_t rank, const uint64_t* hash) {
    if (s_pp.item_count >= kMaxItems) {
        ++s_reject[kCap];
        return;
    }
    const uint32_t cmd = p[0];
    const uint32_t op = cmd >> 24;
    int x0, x1, y0, y1;
    uint8_t not_rect = 0;
    // The top three bits are 001 for a polygon; bit 27 below tells a quad from a triangle.
    const bool polygon = (cmd & 0xE0000000u) == 0x20000000u;
    if (polygon) {
        const bool quad = (cmd & 0xE8000000u) == 0x28000000u;
        const bool textured = (op & 4) != 0, gouraud = (op & 0x10) != 0;
        // Words from one vertex to the next: 1 for a flat polygon, 2 with either texture or
        // colour, 3 with both. A textured Gouraud quad thus has its vertices at words 1, 4, 7 and
        // 10.
        const int stride = 1 + int(textured) + int(gouraud), n = quad ? 4 : 3;
        int xs[4], ys[4];
        for (int i = 0; i < n; ++i) {
            const uint32_t w = p[1 + i * stride];
            xs[i] = vertex_x(w, address);
            ys[i] = gpu::sext11(w >> 16);
        }
        if (!quad) {
            // Triangles and slanted quads stay in the list, but can be kept later only as parts
            // enclosed by interface rectangles.
            not_rect = 1;
        } else if (!ws_axis_aligned_quad(xs, ys)) {
            ++s_reject[kNotAxis];
            not_rect = 1;
        }
        x0 = x1 = xs[0], y0 = y1 = ys[0];
        for (int i = 1; i < n; ++i) {
            x0 = std::min(x0, xs[i]), x1 = std::max(x1, xs[i]);
            y0 = std::min(y0, ys[i]), y1 = std::max(y1, ys[i]);
        }
    } else if (cmd < 0x60000000u) {
        ++s_reject[kOpcode];
        return;
    } else if (op <= 0x7F) {
        const int x = vertex_x(p[1], address), y = gpu::sext11(p[1] >> 16);
        int w, h;
        // Bits 3 and 4 of the opcode choose a fixed size of 1, 8 or 16 pixels; 0 means the packet
        // carries its own size.
        switch ((op >> 3) & 3) {
        case 1: w = h = 1; break;
        case 2: w = h = 8; break;
        case 3: w = h = 16; break;
        default:
            // Texture coordinates take word 2 of a textured rectangle, so its size is in word 3
            // and is masked; the untextured size is in word 2 and is clamped.
            if (op & 4) {
                w = int(p[3] & 0x3FF), h = int((p[3] >> 16) & 0x1FF);
            } else {
                w = std::min(int(p[2] & 0xFFFF), 1023), h = std::min(int(p[2] >> 16), 511);
            }
        }
        if (w == 0 || h == 0) {
            ++s_reject[kDegenerate];
            return;
        }
        x0 = x, x1 = x + w, y0 = y, y1 = y + h;
    } else {
        return;
    }
    // Without a known display height, a quarter of 240 lines is assumed.
    const int tall = v.H ? v.H / 4 : 60;
    // Refuses what looks like scenery or a full-width band. In a 320-wide view starting at 0 the
    // margin is 5, so a box from 5 to 315 is too big, as is one wider than 160 and taller than a
    // quarter of the height.
    if ((x0 <= v.L + v.W / 64 && x1 >= v.L + v.W - v.W / 64) || (x1 - x0 > v.W / 2 && y1 - y0 > tall)) {
        ++s_reject[kTooBig];
        return;
    }
    // Items are appended in list order, and grouping relies on that for its rule about neighbours.
    const uint32_t index = s_pp.item_count++;
    WsUiItem& it = s_pp.items[index];
    it = WsUiItem{};
    it.key = item_key(p, len, polygon, (op & 4) != 0, (op & 0x10) != 0, y0, y1 - y0);
    // x is stored relative to the view's left edge while y stays as drawn. The edge is added back
    // to the anchors after grouping.
    it.x = x0 - v.L;
    it.width = x1 - x0;
    it.y = it.y2 = y0;
    it.height = it.height2 = y1 - y0;
    it.root = int32_t(index);
    it.packet_key = guest_bus_gpu_packet_key(address);
    it.rank = rank;
    it.opcode = uint8_t(op);
    // Both edges of the drawing area are inclusive, hence the + 1. The flag is used when a split
    // screen's shared interface is looked for.
    it.spans_display = v.area_right - v.area_left + 1 >= v.display_w;
    it.not_rect = not_rect;
    it.words = uint32_t(len);
    // ws_auto_ui_item compares this with the hash of the packet that really arrives.
    it.hash = hash ? *hash : words_hash(p, uint32_t(len));
}

// Boxes that merely touch do not overlap, since the right edge is exclusive.
bool h_overlap(const WsUiItem& a, const WsUiItem& b) { return a.x < b.x + b.width && b.x < a.x + a.width; }
// Negative when the boxes overlap: one ending at 10 and one starting at 14 give 4, one starting at
// 6 gives -4.
int h_gap(const WsUiItem& a, const WsUiItem& b) { return std::max(b.x - (a.x + a.width), a.x - (b.x + b.width)); }
int v_gap(const WsUiItem& a, const WsUiItem& b) { return std::max(b.y - (a.y + a.height), a.y - (b.y + b.height)); }
bool contains(const WsUiItem& outer, const WsUiItem& in) {
    return outer.x <= in.x && in.x + in.width <= outer.x + outer.width && outer.y <= in.y &&
           in.y + in.height <= outer.y + outer.height;
}
// Untextured quads, flat or Gouraud, and untextured rectangles of free size, each opaque or
// semi-transparent.
bool untextured_panel(uint8_t op) { return (op & 0xEC) == 0x28 || (op & 0xFC) == 0x60; }

int find_root(int i) {
    int r = i;
    while (s_parent[r] != r) r = s_parent[r];
    // Points the whole path at the root, so that later searches from these items are short.
    while (s_parent[i] != r) {
        const int next = s_parent[i];
        s_parent[i] = r;
        i = next;
    }
    return r;
}

// Which items of the list are the interface: the top rank's rectangles, the panels behind them and the parts
// they enclose; then dense switch, groups, anchors.
void select_items(const ScanView& v, uint16_t top_rank) {
    const uint32_t n = s_pp.item_count;
    if (n == 0) return;
    if (top_rank == kNoRank) {
        s_reject[kRank] += n;
        s_pp.item_count = 0;
        return;
    }
    s_pp.rank = top_rank;
    WsUiItem* it = s_pp.items;
    uint16_t second = kNoRank;
    for (uint32_t i = 0; i < n; ++i) {
        s_kept[i] = !it[i].not_rect && it[i].rank == top_rank;
        // second becomes the highest rank below the top one that holds a rectangle; backing panels
        // are looked for at that rank alone.
        if (!it[i].not_rect && it[i].rank < top_rank && (second == kNoRank || it[i].rank > second)) second = it[i].rank;
    }
    const int tall = v.H ? v.H / 4 : 60;
    // Repeated until a pass keeps nothing new, because a panel just kept can in turn bring in one
    // behind or beside it. Items only go from dropped to kept, so the loop ends.
    for (bool changed = second != kNoRank; changed;) {
        changed = false;
        for (uint32_t i = 0; i < n; ++i) {
            if (s_kept[i] || it[i].not_rect || it[i].rank != second) continue;
            const bool panel = untextured_panel(it[i].opcode);
            bool holds = false, near = false;
            for (uint32_t k = 0; k < n && !(holds && near); ++k) {
                if (!s_kept[k]) continue;
                holds = holds || (panel && contains(it[i], it[k]));
                near = near || (h_overlap(it[i], it[k]) && v_gap(it[i], it[k]) < kPanelReach);
            }
            const bool big = it[i].width > v.W / 4 || it[i].height > tall;
            // A big item must be a panel that encloses a kept item. For a small one, lying close
            // to a kept item is enough.
            if (big ? holds : (holds || near)) {
                s_kept[i] = 1;
                ++s_reject[kBackingPanels];
                changed = true;
            }
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        // Triangles and slanted quads of the top rank are tested against the combined bounds of
        // the kept rectangles they overlap, so a part lying across two adjoining panels can still
        // count as enclosed.
        if (!it[i].not_rect || it[i].rank != top_rank) continue;
        int bx0 = 0, bx1 = 0, by0 = 0, by1 = 0;
        bool any = false;
        for (uint32_t k = 0; k < n; ++k) {
            // Parts kept by this loop are passed over as enclosing boxes, so the outcome does not
            // depend on the order of the items.
            if (!s_kept[k] || it[k].not_rect || !h_overlap(it[i], it[k]) || v_gap(it[i], it[k]) >= 0) continue;
            if (!any) {
                bx0 = it[k].x, bx1 = it[k].x + it[k].width, by0 = it[k].y, by1 = it[k].y + it[k].height;
                any = true;
            } else {
                bx0 = std::min(bx0, it[k].x), bx1 = std::max(bx1, it[k].x + it[k].width);
                by0 = std::min(by0, it[k].y), by1 = std::max(by1, it[k].y + it[k].height);
            }
        }
        if (any && bx0 <= it[i].x && it[i].x + it[i].width <= bx1 && by0 <= it[i].y && it[i].y + it[i].height <= by1) {
            s_kept[i] = 2;  // kept, but not a rectangle that encloses others
            ++s_reject[kEnclosedParts];
        }
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (s_kept[i]) {
            // Compacts in place. kept never exceeds i, so an item is not overwritten before it has
            // been read, and the list order survives.
            if (kept != i) it[kept] = it[i];
            it[kept].root = int32_t(kept);
            ++kept;
            continue;
        }
        if (s_rankdrop_count < 8)
            s_rankdrop[s_rankdrop_count++] =
                WsUiRankDrop{it[i].x, it[i].y, it[i].width, it[i].height, it[i].rank, it[i].opcode};
        ++s_reject[kRank];
    }
    s_pp.item_count = kept;
    const bool split_viewport =
        ws_local_viewport_cfg && ws_local_viewport_native && vertical_split_recent() && local_viewport_gate_matches();
    // With 32 items or more the whole interface is squeezed about the centre instead of being
    // split into groups, except in the two configurations excluded here.
    ws_auto_ui_dense = kept >= 32 && !ws_gte_game_mode_cfg && !split_viewport;
    ws_ui_group_assign(it, int(kept), v.W, ws_auto_ui_dense, ws_auto_ui_in_place);
    // The anchors come back relative to the view; the transforms use them with the packet's own
    // coordinates, so the left edge is added.
    for (uint32_t i = 0; i < kept; ++i) it[i].anchor_x += v.L;
    // Vertical anchors: the top of a group in the upper half of the screen, else its bottom.
    for (uint32_t i = 0; i < kept; ++i) s_group_top[i] = INT32_MAX, s_group_bottom[i] = INT32_MIN;
    for (uint32_t i = 0; i < kept; ++i) {
        const int r = it[i].root;
        s_group_top[r] = std::min(s_group_top[r], it[i].y);
        s_group_bottom[r] = std::max(s_group_bottom[r], it[i].y + it[i].height);
    }
    const int half = v.H ? v.H / 2 : 120;
    // With a height of 240, a group from 10 to 30 sums to 40, below 240, and is anchored at 10;
    // one from 200 to 220 sums to 420 and is anchored at 220.
    for (uint32_t i = 0; i < kept; ++i) {
        const int r = it[i].root;
        it[i].anchor_y =
            int64_t(s_group_top[r]) + s_group_bottom[r] < 2 * int64_t(half) ? s_group_top[r] : s_group_bottom[r];
    }
    // A split screen shares the interface drawn across its middle: such a group is anchored at the centre and
    // drawn once in each half.
    if (!ws_local_viewport_cfg || ws_mode == 2 || !ws_vertical_split_active()) return;
    const int D = ws_disp_w(), Hs = v.H ? v.H : 240;
    for (uint32_t g = 0; g < kept; ++g) {
        if (it[g].root != int32_t(g)) continue;
        int left = INT32_MAX, right = INT32_MIN, top = INT32_MAX, bottom = INT32_MIN;
        bool spans = true;
        for (uint32_t i = 0; i < kept; ++i) {
            if (it[i].root != int32_t(g)) continue;
            spans = spans && it[i].spans_display;
            left = std::min(left, it[i].x), right = std::max(right, it[i].x + it[i].width);
            top = std::min(top, it[i].y), bottom = std::max(bottom, it[i].y + it[i].height);
        }
        // The group must cross the middle, be at most half the display wide and a quarter high,
        // and be drawn entirely with a drawing area as wide as the display. With D at 320, a group
        // from 100 to 220 meets the horizontal conditions.
        if (!spans || !(left < D / 2 && D / 2 < right) || right - left > D / 2 || bottom - top > Hs / 4) continue;
        for (uint32_t i = 0; i < kept; ++i) {
            if (it[i].root != int32_t(g)) continue;
            it[i].anchor_x = v.L + D / 2;
            it[i].centre = 1;
        }
    }
}

// Node keys sorted for the current generation (once per generation). A node that is the first of its key in
// that order is the one every check of that key compares with.
uint8_t s_first_of_key[kMaxNodes];
uint64_t s_sort_keys[kMaxNodes];
uint32_t s_cursor = 0;  // the node the last check found: the walk meets nodes in scan order, header then node

void sort_nodes() {
    // The walk asks for every header and node, so the sorting is done once and reused until the
    // records change.
    if (s_order_gen == s_gen && s_order_count == s_pp.node_count) return;
    const uint32_t n = s_pp.node_count;
    // Sorted as (key, index) pairs in one word each: by key, then by index, without an indirection per
    // comparison.
    for (uint32_t i = 0; i < n; ++i) s_sort_keys[i] = uint64_t(s_pp.nodes[i].key) << 32 | i;
    std::sort(s_sort_keys, s_sort_keys + n);
    // The cast keeps the low 16 bits of the pair, which hold the node index because the node cap
    // is 8192.
    for (uint32_t i = 0; i < n; ++i) s_order[i] = uint16_t(s_sort_keys[i]);
    for (uint32_t i = 0; i < n; ++i)
        s_first_of_key[s_order[i]] = i == 0 || s_pp.nodes[s_order[i]].key != s_pp.nodes[s_order[i - 1]].key;
    s_order_gen = s_gen;
    s_order_count = n;
    s_cursor = 0;
}

// The first node (by key, then index) whose key is not below `key`, or -1.
int find_node(uint32_t key) {
    sort_nodes();
    const uint32_t n = s_pp.node_count;
    // Tries the last node found and the one after it, which serves a walk in scan order without a
    // search. Only the first node of a key may be taken, so that this gives the same node as the
    // binary search when a key occurs twice.
    for (uint32_t i = s_cursor; i < n && i <= s_cursor + 1; ++i)
        if (s_pp.nodes[i].key == key && s_first_of_key[i]) return int(s_cursor = i);
    const uint16_t* end = s_order + n;
    const uint16_t* at = std::lower_bound(static_cast<const uint16_t*>(s_order), end, key,
                                          [](uint16_t i, uint32_t k) { return s_pp.nodes[i].key < k; });
    if (at == end) return -1;
    s_cursor = *at;
    return int(*at);
}

// The shared-UI copy's offset: a quarter view left for the first copy, right for the second.
int shared_delta() { return ws_shared_ui_delta(); }

}  // namespace

void ui_prepass_clear() { clear_result(); }

// Clears the counters and the current rank; the items and nodes of the last prepass stay as they
// are.
void ui_prepass_reset_diagnostics() {
    gp0_ot_rank = kNoRank;
    std::memset(s_reject, 0, sizeof s_reject);
    std::memset(s_stale_why, 0, sizeof s_stale_why);
    s_stale_addr = 0;
    s_rankdrop_count = 0;
}

// The pass checkpoint keeps the prepass whole (the used records only).
namespace {
Prepass s_pp_copy;
}

void ui_checkpoint_save() {
    s_pp_copy.item_count = s_pp.item_count;
    s_pp_copy.node_count = s_pp.node_count;
    s_pp_copy.rank = s_pp.rank;
    std::memcpy(s_pp_copy.items, s_pp.items, sizeof(WsUiItem) * s_pp.item_count);
    std::memcpy(s_pp_copy.nodes, s_pp.nodes, sizeof(WsUiNode) * s_pp.node_count);
}

// Puts back the records up to the saved counts. What lies beyond them in the arrays is left, since
// it is not read.
void ui_checkpoint_restore() {
    s_pp.item_count = s_pp_copy.item_count;
    s_pp.node_count = s_pp_copy.node_count;
    s_pp.rank = s_pp_copy.rank;
    std::memcpy(s_pp.items, s_pp_copy.items, sizeof(WsUiItem) * s_pp.item_count);
    std::memcpy(s_pp.nodes, s_pp_copy.nodes, sizeof(WsUiNode) * s_pp.node_count);
    ++s_gen;  // the sorted orders belong to the records they were made from
}

// Pairs with gpu_ws_restore_linked_list_rank: -1 cast to 16 bits is 0xFFFF again, which means no
// rank.
int32_t ui_prepass_rank() { return s_pp.rank == kNoRank ? -1 : int32_t(s_pp.rank); }

}  // namespace ws

using namespace ws;

extern "C" {

void gpu_ws_begin_linked_list(void) { gp0_ot_rank = 0xFFFF; }
void gpu_ws_end_linked_list(void) { gp0_ot_rank = 0xFFFF; }
void gpu_ws_restore_linked_list_rank(int32_t rank) { gp0_ot_rank = uint16_t(rank); }
uint16_t gpu_ws_ot_rank_for_test(void) { return gp0_ot_rank; }

// Walks the list once without drawing, records every node for the later checks, collects candidate
// items with their rank, and hands them to select_items. If a word cannot be read or the node cap
// is reached, the whole result is dropped, because a partial scan could take the wrong rank for
// the frontmost.
void gpu_ws_prepass_linked_list(uint32_t start) {
    clear_result();
    std::memset(s_reject, 0, sizeof s_reject);
    s_rankdrop_count = 0;
    if (!squash_applies()) return;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    ScanView v{view_left(),
               view_width(),
               info.height,
               info.width ? info.width : 320,
               int(gpu::g_regs.draw_area_left),
               int(gpu::g_regs.draw_area_right)};
    uint16_t rank = kNoRank, top = kNoRank;
    // The word count is the top byte of the header, so a node has at most 255 words.
    uint32_t words[256];
    uint32_t node = resolve(start);
    for (;;) {
        // This cap also ends the walk when the list links back into itself.
        if (s_pp.node_count >= kMaxNodes) {
            ++s_reject[kCap];
            clear_result();
            return;
        }
        uint32_t header;
        if (!list_word(node, &header)) return clear_result();
        const uint32_t n = header >> 24;
        if (!node_words(node, n, words)) return clear_result();
        const uint64_t node_hash = words_hash(words, n);
        s_pp.nodes[s_pp.node_count++] = WsUiNode{guest_bus_gpu_packet_key(node), header, n, node_hash};
        // Every recorded node starts a new generation, so an order sorted for fewer nodes is not
        // reused.
        ++s_gen;
        if (n == 0) {
            // An empty node counts as an ordering-table entry. Later entries are drawn over
            // earlier ones, so a higher rank is further to the front.
            rank = uint16_t(rank + 1);
        } else {
            for (uint32_t pos = 0; pos < n;) {
                const uint32_t cmd = words[pos], op = cmd >> 24;
                const int len = gpu_gp0_command_word_count(op);
                // Stops at a packet of unknown length, at one that runs past the node, and at a
                // copy to video memory (top bits 101), whose following words are pixels and not
                // commands.
                if (len <= 0 || (cmd >> 29) == 5 || pos + uint32_t(len) > n) break;
                // Followed even before the first rank, because the area set there still applies to
                // the items that come after.
                if (op == 0xE3) v.area_left = int(cmd & 0x3FF);
                if (op == 0xE4) v.area_right = int(cmd & 0x3FF);
                const bool drawing = op >= 0x20 && op <= 0x7F;
                // Drawing before the first empty node has no rank and cannot become the front one.
                // Since ranks rise along the list, top ends as the last rank that draws.
                if (drawing && rank != kNoRank && (top == kNoRank || rank > top)) top = rank;
                // A packet that is the whole node shares the node's hash.
                if (rank != kNoRank) {
                    const bool whole = pos == 0 && uint32_t(len) == n;
                    collect(v, &words[pos], len, node + 4 + 4 * pos, rank, whole ? &node_hash : nullptr);
                }
                pos += uint32_t(len);
            }
        }
        // A link of 24 one bits ends the list. The test comes after the node's packets, so those
        // of the last node are scanned too.
        if ((header & 0xFFFFFFu) == 0xFFFFFFu) break;
        node = resolve(header & 0xFFFFFFu);
    }
    select_items(v, top);
}

// Called with a header read while the list executes. The header holds both link and word count, so
// a difference means the walk is leaving the scanned path.
void gpu_ws_validate_linked_list_header(uint32_t address, uint32_t header) {
    if (s_pp.item_count == 0) return;
    const uint32_t key = guest_bus_gpu_packet_key(resolve(address));
    const int i = find_node(key);
    if (i < 0 || s_pp.nodes[i].key != key) return invalidate(2, key);
    if (s_pp.nodes[i].header != header) invalidate(3, key);
}

void gpu_ws_validate_linked_list_node(uint32_t address, uint32_t word_count) {
    if (s_pp.item_count == 0) return;
    const uint32_t node = resolve(address);
    const uint32_t key = guest_bus_gpu_packet_key(node);
    const int i = find_node(key);
    if (i < 0 || s_pp.nodes[i].key != key) return invalidate(2, key);
    if (s_pp.nodes[i].words != word_count) return invalidate(4, key);
    uint32_t words[256];
    // The limit keeps the read within the buffer.
    const uint32_t n = word_count > 255 ? 255 : word_count;
    // Compares the node's words with the scan just before they are used. For a key that occurs
    // twice, the comparison is with the first node of that key.
    if (!node_words(node, n, words) || words_hash(words, n) != s_pp.nodes[i].hash) invalidate(5, key);
}

// Chooses a side by the third in which the box's centre lies, doubled and tripled to avoid
// fractions. In a view of 320, a box at 10 of width 60 gives 240, below 640, so 0; 140 with 40
// gives 960, so 160; 250 with 60 gives 1680, above 1280, so 320.
int ws_ui_anchor_for_bounds(int x, int width, int view_width) {
    const int64_t c = 3 * (int64_t(x) + x + width);
    if (c < 2 * int64_t(view_width)) return 0;
    if (c <= 4 * int64_t(view_width)) return view_width / 2;
    return view_width;
}

// Joins items into groups and gives each group one horizontal anchor, so that its pieces keep
// their places relative to each other when squeezed. x and the resulting anchors are relative to
// the view, and n must not exceed the item cap that sizes the working arrays.
void ws_ui_group_assign(WsUiItem* r, int n, int view_width, int dense, int in_place) {
    if (n <= 0) return;
    if (dense) {
        for (int i = 0; i < n; ++i) r[i].anchor_x = view_width / 2, r[i].root = i;
        return;
    }
    for (int i = 0; i < n; ++i) s_parent[i] = i;
    for (int j = 0; j < n; ++j)
        for (int l = j + 1; l < n; ++l) {
            const int hg = h_gap(r[j], r[l]), vg = v_gap(r[j], r[l]);
            // Three ways to join: overlapping across with a small vertical gap, equal keys within
            // 24 pixels across, or neighbours in the list that are close both ways. Joins chain,
            // so two distant items can share a group through those between them.
            const bool join = (hg < 0 && vg <= kJoinVertical) || (r[j].key == r[l].key && hg <= kJoinGap) ||
                              (l == j + 1 && hg <= kJoinGap && vg <= kJoinVertical);
            if (!join) continue;
            const int rj = find_root(j), rl = find_root(l);
            if (rj != rl) s_parent[rl] = rj;
        }
    for (int i = 0; i < n; ++i) s_group_left[i] = INT32_MAX, s_group_right[i] = INT32_MIN;
    for (int i = 0; i < n; ++i) {
        const int g = find_root(i);
        s_group_left[g] = std::min(s_group_left[g], r[i].x);
        s_group_right[g] = std::max(s_group_right[g], r[i].x + r[i].width);
    }
    for (int i = 0; i < n; ++i) {
        const int g = find_root(i);
        const int left = s_group_left[g], width = s_group_right[g] - left;
        // In place, a group shrinks about its own middle; otherwise it is pulled towards the side
        // its centre is nearest to.
        r[i].anchor_x = in_place ? left + width / 2 : ws_ui_anchor_for_bounds(left, width, view_width);
        r[i].root = g;
    }
}

// Finds the scanned item for the packet now in the command buffer, or null. It can discard the
// entire prepass as a side effect when the packet is no longer what was scanned.
const WsUiItem* ws_auto_ui_item(void) {
    if (s_pp.item_count == 0 || !squash_applies() || gpu::g_regs.gp0_cmd_source_addr == 0xFFFFFFFFu) return nullptr;
    const uint32_t key = guest_bus_gpu_packet_key(gpu::g_regs.gp0_cmd_source_addr);
    if (s_item_order_gen != s_gen) {
        for (uint32_t i = 0; i < s_pp.item_count; ++i) s_item_order[i] = uint16_t(i);
        // Sorted on the first request after a change. The stable sort keeps list order among equal
        // keys, so the search gives the earliest item.
        std::stable_sort(s_item_order, s_item_order + s_pp.item_count,
                         [](uint16_t a, uint16_t b) { return s_pp.items[a].packet_key < s_pp.items[b].packet_key; });
        s_item_order_gen = s_gen;
    }
    const uint16_t* end = s_item_order + s_pp.item_count;
    const uint16_t* at = std::lower_bound(static_cast<const uint16_t*>(s_item_order), end, key,
                                          [](uint16_t i, uint32_t k) { return s_pp.items[i].packet_key < k; });
    if (at == end || s_pp.items[*at].packet_key != key) return nullptr;
    const WsUiItem& item = s_pp.items[*at];
    const uint32_t n = uint32_t(packet_length());
    if (item.words == n && item.hash == words_hash(gpu::g_regs.gp0_cmd_buf, n)) {
        ++ws_auto_ui_candidates;
        return &item;
    }
    invalidate(1, key);
    return nullptr;
}

// ---- the transforms -------------------------------------------------------------------------------------------

double ws_auto_ui_size(void) {
    if (!ws_auto_ui_proportional || ws_mode == 2 || ws_xden <= 0) return 1.0;
    const double r = ws_xnum * 1.3333333333333333 / ws_xden;
    return r < 1 ? std::sqrt(r) : 1.0;
}

// At full size this is the integer squeeze. Otherwise both factors go into one rounding: 100 from
// the anchor at 9/16 and 0.866 gives 48.7, so 49.
int ws_ui_x(int x, int a, double s) {
    if (s >= 1) return a + squeeze(x - a);
    return a + int(std::lround(s * (double(ws_xnum) * (x - a) / ws_xden)));
}

// With a view of 320, copy 0 moves by 80 - 160 = -80 and copy 1 by 240 - 160 = 80. A negative copy
// number means there is no shared copy and no shift.
int ws_shared_ui_delta(void) {
    if (ws_shared_ui_copy < 0) return 0;
    const int V = view_width();
    return (ws_shared_ui_copy != 0 ? 3 * V : V) / 4 - V / 2;
}

int ws_projection_hud_anchor(int* a) {
    if (ws_xnum == ws_xden || gpu_ws_present_native_43()) return 0;
    int side = 0;
    if (!ws_explicit_hud_anchor(&side)) return 0;
    if (a) {
        // Side -1 gives the left edge of the view, 0 its middle and 1 its right edge, in the
        // packet's own coordinates.
        const int L = view_left(), V = view_width();
        *a = L + (side < 0 ? 0 : (side == 0 ? V / 2 : V));
    }
    return 1;
}

}  // extern "C"

namespace {

// An explicit HUD anchor counts here only in native-wide mode; any tag keeps the prepass away from the packet.
bool tag_owns_packet() { return (native_wide_active() && ws_explicit_hud_anchor(nullptr)) || psx_ws_prim_is_tagged(); }

void transform_from_item(const WsUiItem& item, int* xs, int* ys, int n) {
    const double s = ws_auto_ui_size();
    const int delta = shared_delta(), ax = item.anchor_x, ay = item.anchor_y;
    for (int i = 0; i < n; ++i) {
        // At full size only x changes; below it y is scaled about the vertical anchor as well, so
        // the item keeps more of its proportions.
        if (s >= 1) {
            xs[i] = ax + squeeze(xs[i] - ax) + delta;
        } else {
            xs[i] = ax + int(std::lround(double(ws_xnum) * (xs[i] - ax) / ws_xden * s)) + delta;
            ys[i] = ay + int(std::lround((ys[i] - ay) * s));
        }
    }
    ++ws_auto_ui_transform_count;
}

// A box that covers the view, or is both wider than half of it and taller than a quarter, is scenery.
bool scenery_box(int x0, int x1, int y0, int y1) {
    const int L = view_left(), V = view_width(), H = visible_height();
    return (x0 <= L && x1 >= L + V && y0 <= 0 && y1 >= H) || (x1 - x0 > V / 2 && y1 - y0 > H / 4);
}

}  // namespace

extern "C" {

// The order of precedence here also holds for quads and rectangles: an explicit HUD anchor first,
// then any tag, which leaves the packet to other code, and last the prepass item. Returns 1 when
// the coordinates were changed.
int ws_auto_ui_transform_part(int* xs, int* ys, int n) {
    int a = 0;
    if (ws_projection_hud_anchor(&a)) {
        for (int i = 0; i < n; ++i) xs[i] = a + squeeze(xs[i] - a);
        return 1;
    }
    if (tag_owns_packet()) return 0;
    const WsUiItem* item = ws_auto_ui_item();
    if (!item) return 0;
    transform_from_item(*item, xs, ys, n);
    return 1;
}

void ws_auto_ui_transform_quad(int* xs, int* ys) {
    int a = 0;
    if (ws_projection_hud_anchor(&a)) {
        for (int i = 0; i < 4; ++i) xs[i] = a + squeeze(xs[i] - a);
        return;
    }
    if (tag_owns_packet()) return;
    // A slanted quad can still be an enclosed part of the interface, so it goes through the item
    // lookup without the scenery test.
    if (!ws_axis_aligned_quad(xs, ys)) {
        ws_auto_ui_transform_part(xs, ys, 4);
        return;
    }
    const int x0 = std::min(std::min(xs[0], xs[1]), std::min(xs[2], xs[3]));
    const int x1 = std::max(std::max(xs[0], xs[1]), std::max(xs[2], xs[3]));
    const int y0 = std::min(std::min(ys[0], ys[1]), std::min(ys[2], ys[3]));
    const int y1 = std::max(std::max(ys[0], ys[1]), std::max(ys[2], ys[3]));
    // Tested before the item lookup, on the coordinates as drawn.
    if (scenery_box(x0, x1, y0, y1)) return;
    if (const WsUiItem* item = ws_auto_ui_item()) transform_from_item(*item, xs, ys, 4);
}

// Changes the rectangle in place and returns 1, or leaves it and returns 0. An empty width is
// refused at once, since squeezing would raise it to 1 and make it visible.
int ws_auto_ui_transform_rect(int* x, int* y, int* w, int* h) {
    if (*w <= 0) return 0;
    int a = 0;
    if (ws_projection_hud_anchor(&a)) {
        *x = a + squeeze(*x - a);
        *w = squeeze_width(*w);
        return 1;
    }
    if (tag_owns_packet()) return 0;
    if (scenery_box(*x, *x + *w, *y, *y + *h)) return 0;
    const WsUiItem* item = ws_auto_ui_item();
    if (!item) return 0;
    const double s = ws_auto_ui_size();
    const int ax = item->anchor_x, ay = item->anchor_y;
    if (s >= 1) {
        *x = ax + squeeze(*x - ax) + shared_delta();
        *w = squeeze_width(*w);
    } else {
        // Both edges are transformed and the size taken from their difference, so rectangles that
        // share an edge and an anchor still meet after rounding.
        const int left = ws_ui_x(*x, ax, s), right = ws_ui_x(*x + *w, ax, s);
        const int top = int(std::lround((*y - ay) * s)), bottom = int(std::lround((*y + *h - ay) * s));
        *x = left + shared_delta();
        *w = std::max(1, right - left);
        *y = ay + top;
        *h = std::max(1, bottom - top);
    }
    ++ws_auto_ui_transform_count;
    return 1;
}

// ---- diagnostics ----------------------------------------------------------------------------------------------

void gpu_ws_get_ui_prepass_for_test(GpuWsUiPrepass* out) {
    if (!out) return;
    out->item_count = s_pp.item_count;
    out->node_count = s_pp.node_count;
    out->rank = s_pp.rank;
    out->generation = s_gen;
    std::memcpy(out->reject, s_reject, sizeof s_reject);
    std::memcpy(out->stale_why, s_stale_why, sizeof s_stale_why);
    out->stale_addr = s_stale_addr;
    out->rankdrop_count = s_rankdrop_count;
    std::memcpy(out->rankdrop, s_rankdrop, sizeof s_rankdrop);
    // Items and nodes are handed out as pointers to the live records, so the next prepass or a
    // restore changes what the caller sees; the counters above are copies.
    out->items = s_pp.items;
    out->nodes = s_pp.nodes;
}

// Writes the members without the enclosing braces, which are left to the caller.
int psx_ws_ui_groups_json(char* buf, int size) {
    JsonOut out(buf, size);
    if (!out.ok()) return 0;
    auto put = [&](const char* fmt, auto... args) { out.put(fmt, args...); };
    auto left = [&] { return out.left(); };
    const int native = gpu_ws_present_native_43();
    put("\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":%d,",
        int(ws_xnum != ws_xden && !native), ws_auto_ui_squash, ws_auto_ui_dense, ui_prepass_rank(), view_left(),
        view_width(), kJoinGap);
    put("\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,\"rank\":%u,"
        "\"stale\":%u},",
        s_reject[kOpcode], s_reject[kNotAxis], s_reject[kDegenerate], s_reject[kTooBig], s_reject[kCap],
        s_reject[kRank], s_reject[kStale]);
    put("\"stale_why\":[%u,%u,%u,%u,%u],\"stale_addr\":\"0x%08X\",\"backing_panels\":%u,\"enclosed_parts\":%u,"
        "\"n\":%u,",
        s_stale_why[0], s_stale_why[1], s_stale_why[2], s_stale_why[3], s_stale_why[4], s_stale_addr,
        s_reject[kBackingPanels], s_reject[kEnclosedParts], s_pp.item_count);
    put("\"rank_dropped\":[");
    // Stops while there is still room for another entry and the closing text. A small buffer
    // therefore gets a shorter list, and n can exceed the number of items written.
    for (uint32_t i = 0; i < s_rankdrop_count && left() > 120; ++i) {
        const WsUiRankDrop& d = s_rankdrop[i];
        put("%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}", i ? "," : "", unsigned(d.opcode),
            unsigned(d.rank), d.x, d.width, d.y, d.height);
    }
    put("],\"items\":[");
    for (uint32_t i = 0; i < s_pp.item_count && left() > 220; ++i) {
        const WsUiItem& it = s_pp.items[i];
        // The band is this middle in steps of 24 pixels, wrapped at 32: a middle of 100 gives band
        // 4. Family 1 stands for opcodes below 0x60, the polygons here, and 2 for rectangles.
        const int mid = it.x + it.width / 2;
        put("%s{\"i\":%u,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,"
            "\"band\":%u,\"family\":%u,\"anchor\":%d,\"src\":\"%08x\"}",
            i ? "," : "", i, unsigned(it.opcode), it.key, unsigned(it.root), it.x, it.width, it.y, it.height,
            mid < 0 ? 0u : unsigned((mid / 24) % 32), it.opcode < 0x60 ? 1u : 2u, it.anchor_x, it.packet_key);
    }
    put("]");
    return out.length();
}

}  // extern "C"
