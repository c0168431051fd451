// Sites the game.toml author does not list one by one: screen-edge culls recognised by their width and height
// immediates, and the scrolling backdrop (its element x at listed store sites, its streaming bounds found by
// the interpreter), with a ring of backdrop events for the debug server.
#include <algorithm>

#include "widescreen/widescreen_internal.h"

// 0 no preload, -2 adaptive, p > 0 adds p, other negatives jump to the extremes (the debug server sets it too).
int32_t g_ws_bd_margin = 0;

namespace ws {
namespace {

// Entries are compared with the low 16 bits of an instruction word, so they are kept masked to 16
// bits, and only the first ws_cull_w_n of the eight slots count.
uint32_t ws_cull_w_imms[8] = {320, 321};
int ws_cull_w_n = 2;
uint32_t ws_cull_h_imms[8] = {224, 241};
int ws_cull_h_n = 2;
int ws_auto_cull_on_cfg = 0, ws_auto_backdrop_on_cfg = 0;
// Addresses are stored with the top three bits cleared, so a cached and an uncached alias of the
// same location match one entry.
uint32_t ws_backdrop_sites[16];
int ws_backdrop_site_n = 0;

struct WsBackdropRingEntry {
    uint32_t frame, pc;
    int32_t value_in, value_out;
    uint32_t base, display_list;
    int32_t kind, step, ext, cam, cnt;
};
constexpr uint32_t kRing = 512;
WsBackdropRingEntry s_bd_ring[kRing];
// Counts the notes since the last reset and is not wrapped to the ring size; slot and fill level
// are both derived from it.
uint32_t s_bd_ring_seq = 0;

bool in_list(const uint32_t* list, int n, uint32_t imm) { return std::find(list, list + n, imm) != list + n; }

// The top six bits of a MIPS word are the opcode: 10 is slti, 11 is sltiu.
bool is_slti_or_sltiu(uint32_t w) { return (w >> 26) == 10 || (w >> 26) == 11; }
bool is_width_compare(uint32_t w) { return is_slti_or_sltiu(w) && in_list(ws_cull_w_imms, ws_cull_w_n, w & 0xFFFF); }

// Rounds halves away from zero on both sides, so mirrored positions stay mirrored: 7/2 gives
// (7+1)/2 = 4 and -7/2 gives (-7-1)/2 = -4. The divisor must be positive.
int64_t div_round_signed(int64_t a, int64_t b) {
    // the rounding term takes the sign of the numerator; division truncates
    return (a >= 0 ? a + b / 2 : a - b / 2) / b;
}

bool preload_active() { return ws_auto_backdrop_on_cfg && ws_mode == 2 && !gpu_ws_present_native_43(); }

// A null or empty source leaves the current list and its count as they were, which lets a caller
// replace just one of the two lists. Entries past the eighth are dropped.
void store_imms(uint32_t* dst, int* n, const uint32_t* src, int count) {
    if (!src || count <= 0) return;
    *n = std::min(count, 8);
    for (int i = 0; i < *n; ++i) dst[i] = src[i] & 0xFFFF;
}

}  // namespace

bool auto_sites_live() { return ws_auto_cull_on_cfg || ws_auto_backdrop_on_cfg || ws_backdrop_site_n > 0; }
bool auto_detection_on() { return ws_auto_cull_on_cfg || ws_auto_backdrop_on_cfg; }
void backdrop_mark_pages() {
    for (int i = 0; i < ws_backdrop_site_n; ++i) mark_site_page(ws_backdrop_sites[i]);
}

void reset_auto_sites() {
    const uint32_t w[] = {320, 321}, h[] = {224, 241};
    store_imms(ws_cull_w_imms, &ws_cull_w_n, w, 2);
    store_imms(ws_cull_h_imms, &ws_cull_h_n, h, 2);
    ws_auto_cull_on_cfg = ws_auto_backdrop_on_cfg = 0;
    ws_backdrop_site_n = 0;
    g_ws_bd_margin = 0;
    g_ws_bd_from_interp = 0;
    // Zeroing the sequence number is enough to empty the ring, because the JSON dump takes its
    // entry count from it.
    s_bd_ring_seq = 0;
}

}  // namespace ws

using namespace ws;

extern "C" {

void gpu_ws_set_cull_imms(const uint32_t* w, int nw, const uint32_t* h, int nh) {
    store_imms(ws_cull_w_imms, &ws_cull_w_n, w, nw);
    store_imms(ws_cull_h_imms, &ws_cull_h_n, h, nh);
}

int psx_ws_is_cull_w_imm(uint32_t imm16) { return in_list(ws_cull_w_imms, ws_cull_w_n, imm16 & 0xFFFF); }

void gpu_ws_set_auto_hooks(int auto_cull, int auto_backdrop) {
    ws_auto_cull_on_cfg = auto_cull != 0;
    ws_auto_backdrop_on_cfg = auto_backdrop != 0;
    update_sites_live();
}

int psx_ws_auto_cull_on(void) { return ws_auto_cull_on_cfg; }

// Looks for both a width and a height compare anywhere in the given words and stops once it has
// seen both. An immediate present in both lists counts as a width only.
int psx_ws_func_has_screen_cull(const uint32_t* words, int n) {
    if (!words) return 0;
    bool width = false, height = false;
    for (int i = 0; i < n && !(width && height); ++i) {
        if (!is_slti_or_sltiu(words[i])) continue;
        const uint32_t imm = words[i] & 0xFFFF;
        if (in_list(ws_cull_w_imms, ws_cull_w_n, imm))
            width = true;
        else if (in_list(ws_cull_h_imms, ws_cull_h_n, imm))
            height = true;
    }
    return width && height;
}

// Recognises a bltz (opcode 1, rt field 0) that belongs to a width cull. Either the very next word
// is the width compare, or the branch tests a sum whose matching difference is compared soon
// after.
int psx_ws_cull_bltz_at(const uint32_t* words, int n, int i) {
    if (!words || i < 0 || i >= n || (words[i] & 0xFC1F0000u) != 0x04000000u) return 0;
    if (i + 1 < n && is_width_compare(words[i + 1])) return 1;
    if (i == 0) return 0;
    const uint32_t addu = words[i - 1];
    // The word before the branch must be an addu whose destination (bits 11-15) is the register
    // the bltz tests (bits 21-25).
    if ((addu & 0xFC00003Fu) != 0x21 || ((addu >> 11) & 31) != ((words[i] >> 21) & 31)) return 0;
    for (int j = i + 1; j <= i + 4 && j + 1 < n; ++j) {
        const uint32_t w = words[j];
        // Comparing the upper halves checks rs and rt together, so the subu must take the same two
        // operands in the same order as the addu: x + w is tested below zero, x - w against the
        // width.
        if ((w & 0xFC00003Fu) != 0x23 || (w >> 16) != (addu >> 16)) continue;
        if (is_width_compare(words[j + 1]) || (j + 2 < n && is_width_compare(words[j + 2]))) return 1;
    }
    return 0;
}

void psx_ws_set_backdrop_sites(const uint32_t* addrs, int n) {
    // Cleared first, so a null or empty list removes all sites; a longer list is cut at 16.
    ws_backdrop_site_n = 0;
    if (addrs && n > 0) {
        ws_backdrop_site_n = std::min(n, 16);
        for (int i = 0; i < ws_backdrop_site_n; ++i) ws_backdrop_sites[i] = addrs[i] & 0x1FFFFFFFu;
    }
    update_sites_live();
}

int psx_ws_is_backdrop_site(uint32_t pc) { return in_list(ws_backdrop_sites, ws_backdrop_site_n, pc & 0x1FFFFFFFu); }

int psx_ws_backdrop_x(int x) {
    // Guest coordinates are signed 16-bit, so 0xFFF0 has to become -16 before scaling.
    x = int16_t(x);
    if (native_wide_active()) {
        int base = 0, half = 0, offset = 0;
        const bool split = layout(&base, &half, nullptr, &offset);
        const int W = split ? half : display_width_or_320();
        if (!split) offset = ws_nw_configured_offset();
        const int c = base + W / 2;
        // Stretches about the centre so the edges reach the widened edges. With base 0, W 320 and
        // offset 53, x = 0 gives 160 - 160*426/320 = -53, and x = 320 gives 373.
        return c + int(div_round_signed(int64_t(x - c) * (W + 2 * offset), W));
    }
    if (ws_xnum != ws_xden && !gpu_ws_present_native_43() && ws_xden > 0) {
        const int c = display_width_or_320() / 2;
        // Scales about the display centre by xnum/xden: at width 320 and 3/4, x = 0 becomes 160 -
        // 120 = 40.
        return c + int(div_round_signed(int64_t(x - c) * ws_xnum, ws_xden));
    }
    return x;
}

int psx_ws_backdrop_preload(void) { return preload_active(); }

int gpu_ws_set_adaptive_backdrop_preload(int on) {
    g_ws_bd_margin = on ? -2 : 0;
    return g_ws_bd_margin;
}

uint32_t psx_ws_backdrop_value(int value, int is_upper, int step) {
    const bool from_interp = g_ws_bd_from_interp != 0;
    // Consumed before the early return below, so a flag set for one call cannot leak into the
    // next.
    g_ws_bd_from_interp = 0;
    if (!preload_active()) return uint32_t(value);
    int64_t result = value;
    if (g_ws_bd_margin == -2) {
        const int m = psx_ws_x_margin(), W = view_width();
        int64_t h = 0;
        // The extra distance is margin times step over view width, rounded up: margin 53, step 16
        // and width 320 give (848 + 319) / 320 = 3. A zero step adds nothing.
        if (step != 0 && m > 0 && W > 0) h = std::min<int64_t>((int64_t(m) * std::abs(step) + W - 1) / W, 0x3FFF);
        // The upper bound grows and the lower bound shrinks, both held within the non-negative
        // signed 16-bit range. With h = 3, a lower bound of 2 becomes 0.
        result = std::clamp<int64_t>(is_upper ? value + h : value - h, 0, 0x7FFF);
    } else if (g_ws_bd_margin > 0) {
        result = is_upper ? int64_t(value) + g_ws_bd_margin : int64_t(value) - g_ws_bd_margin;
    } else if (g_ws_bd_margin < 0) {
        result = is_upper ? 0x7FFF : 0;
    }
    if (!from_interp) psx_ws_backdrop_ring_note(0, is_upper ? 2 : 1, std::abs(step), value, int(result), 0, 0, 0, 0, 0);
    return uint32_t(result);
}

void psx_ws_backdrop_ring_note(uint32_t pc, int kind, int step, int value_in, int value_out, int ext, int cam, int cnt,
                               uint32_t base, uint32_t display_list) {
    s_bd_ring[s_bd_ring_seq % kRing] =
        WsBackdropRingEntry{frame_now(), pc, value_in, value_out, base, display_list, kind, step, ext, cam, cnt};
    ++s_bd_ring_seq;
}

int psx_ws_backdrop_ring_json(char* buf, int size) {
    JsonOut out(buf, size);
    if (!out.ok()) return 0;
    const uint32_t n = std::min(s_bd_ring_seq, kRing);
    out.put("\"seq\":%u,\"n\":%d,\"ents\":[", s_bd_ring_seq, int(n));
    // Stops while 200 characters remain so the closing bracket still fits; a small buffer can
    // therefore list fewer entries than "n" announces.
    for (uint32_t i = 0; i < n && out.left() > 200; ++i) {
        // Walks from oldest to newest: after 600 notes n is 512 and the first slot read is 88.
        const WsBackdropRingEntry& e = s_bd_ring[(s_bd_ring_seq - n + i) % kRing];
        out.put("%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,\"cam\":%d,\"cnt\":%d,"
                "\"base\":\"%08x\",\"dl\":\"%08x\"}",
                i ? "," : "", e.frame, e.pc, e.kind, e.step, int(int16_t(e.value_in)), int(int16_t(e.value_out)), e.ext,
                e.cam, e.cnt, e.base, e.display_list);
    }
    out.put("]");
    return out.length();
}

}  // extern "C"
