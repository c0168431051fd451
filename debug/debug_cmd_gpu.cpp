// The GPU front end's display and drawing state and the precision geometry: geometry and texture correction,
// the precise shadows and their rings, precise NCLIP, and the precision switches.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "debug/debug_cmd_gpu_text.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "widescreen/widescreen.h"
#include "gte/gte.h"
#include "gte/pgxp.h"

namespace {

// One triangle of the precision ring, as the GPU front end records it (80 bytes).
#pragma pack(push, 1)
struct TriRecord {
    // The reply code copies these records out of a byte ring, so the field order and widths are a
    // fixed layout: 8 for seq, 4+4, 1+1, 3+3, 6+6, three arrays of 12, 6 for depth and 2 of
    // padding make 80. A field added or widened here has to change in the recorder too.
    uint64_t seq;
    uint32_t frame;
    uint32_t address;
    uint8_t op;
    uint8_t pass;
    // One entry per corner, as in all the three-element arrays below: index v names the same
    // vertex in each of them.
    uint8_t precise[3];
    uint8_t word_index[3];
    int16_t x[3];
    int16_t y[3];
    uint32_t raw[3];
    int32_t px[3];
    int32_t py[3];
    uint16_t depth[3];
    uint8_t reserved[2];
};
#pragma pack(pop)
// The ring is stepped through by sizeof, so a record of another size would shift each slot after
// the first.
static_assert(sizeof(TriRecord) == 80, "the precision ring keeps 80-byte triangles");

// The six precision switches as every reply shows them.
struct PgxpSettings {
    // Filled by pgxp_settings() from the engine's current values, so it is a snapshot and changing
    // it sets nothing.
    int enabled, cpu_mode;
    double tolerance;
    int position_fallback, preserve_projection, culling;
};
// Asks the engine anew on each call. cmd_pgxp calls it after applying its switches, so its reply
// shows what the engine settled on, not what the request asked for.
PgxpSettings pgxp_settings() {
    return {
        pgxp_enabled(), pgxp_cpu_mode(), double(pgxp_tolerance()), pgxp_position_fallback(), pgxp_preserve_projection(),
        pgxp_culling()};
}

// A switch field applied only when present, numeric and 0 or more.
bool setting(const char* line, const char* key, long* value) {
    // *value is overwritten even when the result is false, so a caller that shares one variable
    // between keys must use it before the next call. A field of 0 returns true and can switch
    // something off, while a missing field or -1 returns false and leaves the switch as it is.
    bool present = false;
    *value = debug_field_long(line, key, -1, &present);
    return present && *value >= 0;
}

// Newest-first walk over a ring of `capacity` slots keeping the sequences that match, at most `count`, returned
// oldest first.
template <typename Match>
bool select_newest(uint64_t total, uint32_t capacity, long count, std::vector<uint64_t>* out, Match match) {
    // Room for the full count is taken up front, so the push_back calls below never have to grow
    // the vector and this is the one place that can run out of memory.
    try {
        out->reserve(size_t(count));
    } catch (...) {
        // False means out of memory and nothing else; an empty result still returns true.
        return false;
    }
    // total counts every entry ever written, while the ring holds only the last `capacity` of
    // them.
    const uint64_t held = total < capacity ? total : capacity;
    // With total 10 and capacity 4 the walk visits 9, 8, 7, 6 and stops, because sequence 5 has
    // been overwritten. It also ends once count matches are found, so a small count yields the
    // newest matches.
    for (uint64_t k = 0; k < held && long(out->size()) < count; ++k) {
        const uint64_t seq = total - 1 - k;
        if (match(seq)) out->push_back(seq);
    }
    // j is one past the right-hand element, which keeps an empty list from wrapping below zero.
    // For three picks the first pass swaps 0 and 2, then 1 + 1 < 2 fails and the middle one stays.
    for (size_t i = 0, j = out->size(); i + 1 < j; ++i, --j) std::swap((*out)[i], (*out)[j - 1]);
    return true;
}

}  // namespace

// Takes no arguments and changes no setting: it gathers several separate readings from the GPU
// front end and sends them as one reply. Each local starts at zero before its getter fills it.
void cmd_gpu_state(int id, const char*) {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    uint32_t hx1 = 0, hx2 = 0, vy1 = 0, vy2 = 0, hres1 = 0, hres2 = 0;
    gpu_get_crtc_debug(&hx1, &hx2, &vy1, &vy2, &hres1, &hres2);
    uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    // Elements 0 to 3 are the drawing area and go out unsigned; 4 and 5 are the drawing offset,
    // which can be negative and is printed signed.
    int32_t area[6] = {};
    gpu_get_draw_area(area);
    int split = 0, left_age = 0, right_age = 0;
    gpu_vertical_split_debug(&split, &left_age, &right_age);
    GpuWsDebug w{};
    gpu_ws_get_debug(&w);
    using ull = unsigned long long;
    // The arguments must follow the format string exactly in order and width. The 64-bit counters
    // go through ull because uint64_t is not the same type as unsigned long long on each platform,
    // and %llu needs the latter.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,\"screen_offset_y\":%d,"
        "\"depth\":%d,\"depth24\":%d,\"disabled\":%d,\"h_display\":[%u,%u],\"v_display\":[%u,%u],\"hres1\":%u,"
        "\"hres2\":%u,\"gpustat\":\"0x%08X\",\"gp0_writes\":%llu,\"gp0_nop\":%llu,\"gp0_fill\":%llu,"
        "\"gp0_draw\":%llu,\"gp0_env\":%llu,\"gp0_copy\":%llu,\"draw_area\":[%u,%u,%u,%u],\"draw_offset\":[%d,%d],"
        "\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},\"ws\":{\"configured\":%d,"
        "\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,\"activation_margin\":%d,"
        "\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"view_anchor\":%d,\"view_left\":%d,\"view_right\":%d,"
        "\"view_shift\":%d,\"view_padding\":[%d,%d],\"bg2d_generations\":%u,\"cur_frame\":%llu,"
        "\"last_tag_frame\":%u,\"last_3d_frame\":%u,\"gte_verts\":%u,\"last_world3d_frame\":%u,\"ovh_prims\":%u,"
        "\"last_ovh_frame\":%u,\"auto_ui\":{\"configured\":%d,\"in_place\":%d,\"dense\":%d,\"ot_rank\":%u,"
        "\"candidates\":%llu,\"transforms\":%llu},\"aspect_cone\":{\"calls\":%llu,\"identity_43\":%llu,"
        "\"vanilla_keep\":%llu,\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,"
        "\"outside_reject\":%llu,\"queue_reject\":%llu,\"queue_highwater\":[%u,%u,%u]},\"terrain_angle\":{"
        "\"calls\":%llu,\"identity_43\":%llu,\"max_vanilla\":%u,\"max_widened\":%u},\"backdrop\":{\"veto\":%d,"
        "\"eval_frame\":%u,\"rects\":%u,\"full\":%d,\"short\":%d,\"x\":[%d,%d],\"reveal\":%d,\"canon_pct\":%u,"
        "\"left_pct\":%u,\"right_pct\":%u,\"last_short\":%u,\"evaluations\":%llu,\"short_frames\":%llu}}}",
        id, d.display_x, d.display_y, d.width, d.height, d.screen_offset_y, d.depth24 ? 24 : 15, d.depth24 ? 1 : 0,
        d.disabled ? 1 : 0, hx1, hx2, vy1, vy2, hres1, hres2, gpu_peek_gpustat(), ull(gpu_get_gp0_count()), ull(nop),
        ull(fill), ull(draw), ull(env), ull(copy), unsigned(area[0]), unsigned(area[1]), unsigned(area[2]),
        unsigned(area[3]), area[4], area[5], split, left_age, right_age, w.configured, w.active, w.game_mode,
        w.present_native_43, w.x_margin, w.activation_margin, w.squash[0], w.squash[1], w.mode, w.nw_extra,
        w.view_anchor, w.view_left, w.view_right, w.view_shift, w.view_padding[0], w.view_padding[1],
        w.bg2d_generations, ull(w.cur_frame), unsigned(w.last_tag_frame), unsigned(w.last_3d_frame),
        unsigned(w.gte_verts), unsigned(w.last_world3d_frame), unsigned(w.ovh_prims), unsigned(w.last_ovh_frame),
        w.auto_ui_configured, w.auto_ui_in_place, w.auto_ui_dense, unsigned(w.auto_ui_ot_rank),
        ull(w.auto_ui_candidates), ull(w.auto_ui_transforms), ull(w.aspect_cone[0]), ull(w.aspect_cone[1]),
        ull(w.aspect_cone[2]), ull(w.aspect_cone[3]), ull(w.aspect_cone[4]), ull(w.aspect_cone[5]),
        ull(w.aspect_cone[6]), ull(w.aspect_cone[7]), w.aspect_cone_queue_highwater[0],
        w.aspect_cone_queue_highwater[1], w.aspect_cone_queue_highwater[2], ull(w.terrain_angle_calls),
        ull(w.terrain_angle_identity_43), w.terrain_angle_max_vanilla, w.terrain_angle_max_widened, w.backdrop_veto,
        unsigned(w.backdrop_eval_frame), unsigned(w.backdrop_rects), w.backdrop_full, w.backdrop_short, w.backdrop_x[0],
        w.backdrop_x[1], w.backdrop_reveal, unsigned(w.backdrop_canon_pct), unsigned(w.backdrop_left_pct),
        unsigned(w.backdrop_right_pct), unsigned(w.backdrop_last_short), ull(w.backdrop_evaluations),
        ull(w.backdrop_short_frames));
}

// Joins three sets of counters: the geometry lookups of the GTE, the texture correction outcomes
// of the GPU, and the PGXP statistics with their switches. The key "lookups" therefore occurs
// three times at different depths, each with its own source.
void cmd_geom_correction(int id, const char*) {
    uint32_t lookups = 0, hits = 0, unrecorded = 0, ambiguous = 0;
    gte_geometry_correction_stats(&lookups, &hits, &unrecorded, &ambiguous);
    // The five slots are, in order, attempts, armed, no_correction, no_source and no_depth; the
    // reply relies on that order.
    uint64_t tc[5] = {};
    gpu_texture_correction_stats(&tc[0], &tc[1], &tc[2], &tc[3], &tc[4]);
    const PgxpSettings p = pgxp_settings();
    PGXPStats s{};
    pgxp_get_stats(&s);
    using ull = unsigned long long;
    // The order of the reply is not that of the getter: hits is printed near the front as
    // geometry_vertex_hits, while lookups, unrecorded and ambiguous follow the texture counters.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"texture_correction\":%d,\"geometry_vertex_hits\":%u,"
        "\"perspective_triangles\":%u,\"texcorr\":{\"attempts\":%llu,\"armed\":%llu,\"no_correction\":%llu,"
        "\"no_source\":%llu,\"no_depth\":%llu},\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,"
        "\"pgxp\":{\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
        "\"preserve_projection\":%d,\"culling\":%d,\"lookups\":%llu,\"dataflow_hit\":%llu,\"fallback_hit\":%llu,"
        "\"native\":%llu,\"value_mismatch\":%llu,\"trunc_reject\":%llu,\"tolerance_reject\":%llu,"
        "\"depth_only\":%llu,\"w_valid\":%llu,\"produced\":%llu,\"swc2_stores\":%llu,\"ppp_produced\":%llu,"
        "\"ppp_window_fallback\":%llu,\"tri_precise\":%llu,\"tri_mixed\":%llu,\"tri_native\":%llu,"
        "\"rect_bypass\":%llu,\"rect_partial\":%llu,\"nclip_precise\":%llu,\"nclip_disagree\":%llu,"
        "\"nclip_corrected\":%llu,\"word\":{\"lookups\":%llu,\"hit\":%llu,\"untracked\":%llu,\"mismatch\":%llu,"
        "\"partial\":%llu,\"no_z\":%llu}}}",
        id, gte_geometry_correction_enabled(), gpu_texture_correction_enabled(), hits,
        unsigned(gpu_texture_correction_hits()), ull(tc[0]), ull(tc[1]), ull(tc[2]), ull(tc[3]), ull(tc[4]), lookups,
        unrecorded, ambiguous, p.enabled, p.cpu_mode, p.tolerance, p.position_fallback, p.preserve_projection,
        p.culling, ull(s.lookups), ull(s.dataflow_hit), ull(s.fallback_hit), ull(s.native), ull(s.value_mismatch),
        ull(s.trunc_reject), ull(s.tolerance_reject), ull(s.depth_only), ull(s.w_valid), ull(s.produced),
        ull(s.swc2_stores), ull(s.ppp_produced), ull(s.ppp_window_fallback), ull(s.tri_precise), ull(s.tri_mixed),
        ull(s.tri_native), ull(s.rect_bypass), ull(s.rect_partial), ull(s.nclip_precise), ull(s.nclip_disagree),
        ull(s.nclip_corrected), ull(s.word_lookups), ull(s.word_hit), ull(s.word_untracked), ull(s.word_mismatch),
        ull(s.word_partial), ull(s.word_no_z));
}

// Applies the switches the request names, leaves the others alone, then reports them all. A
// request without any switch is thus a plain query.
void cmd_pgxp(int id, const char* line) {
    long v = 0;
    // The result is kept in its own flag because v is reused by the next key, and the texture step
    // still has to know whether geometry was given.
    const bool geometry = setting(line, "geometry", &v);
    if (geometry) gte_geometry_correction_set(v != 0);
    // Geometry has to be set before this step, so that the precision switch is derived from its
    // new value. With neither key in the request, both corrections stay untouched.
    if (setting(line, "texture", &v))
        gpu_texture_correction_set(v != 0);
    else if (geometry)
        // The precision switch follows from both corrections: setting texture again derives it anew.
        gpu_texture_correction_set(gpu_texture_correction_enabled());
    // Any nonzero number counts as on, here and in the three switches below.
    if (setting(line, "cpu_mode", &v)) pgxp_set_cpu_mode(v != 0);
    if (setting(line, "position_fallback", &v)) pgxp_set_position_fallback(v != 0);
    if (setting(line, "preserve_projection", &v)) pgxp_set_preserve_projection(v != 0);
    if (setting(line, "culling", &v)) pgxp_set_culling(v != 0);
    // The tolerance is read by hand because setting() yields whole numbers and refuses negative
    // ones, while this value may be 0.5 or -1.
    if (const char* at = std::strstr(line, "\"tolerance\"")) {
        // Quotes, colons and blanks after the key are skipped, so both 0.5 and "0.5" are accepted.
        // The loop stops at the end of the string, since the terminator is none of those
        // characters.
        const char* p = at + std::strlen("\"tolerance\"");
        while (*p == ' ' || *p == '\t' || *p == '"' || *p == ':') ++p;
        // A value that does not begin like a number, such as null or true, leaves the tolerance
        // unchanged instead of setting it to the 0 that strtod returns for such text.
        if ((*p >= '0' && *p <= '9') || *p == '.' || *p == '-') pgxp_set_tolerance(float(std::strtod(p, nullptr)));
    }
    // Must come after the last setter, or the reply would show values from before the request.
    const PgxpSettings s = pgxp_settings();
    uint64_t depth_tris = 0, depth_clears = 0, seam_tris = 0;
    gl_renderer_pgxp_render_stats(&depth_tris, &depth_clears, &seam_tris);
    // Slots 0 to 4 are printed as config, area, fill, threshold and present, in that order.
    uint64_t reasons[5] = {};
    gl_renderer_pgxp_depth_clear_reasons(reasons);
    using ull = unsigned long long;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
        "\"preserve_projection\":%d,\"culling\":%d,\"suppress\":%u,\"active\":%d,\"depth_buffer\":%d,"
        "\"depth_tris\":%llu,\"depth_clears\":%llu,\"seam_tris\":%llu,\"depth_clear_reasons\":{\"config\":%llu,"
        "\"area\":%llu,\"fill\":%llu,\"threshold\":%llu,\"present\":%llu}}",
        id, s.enabled, s.cpu_mode, s.tolerance, s.position_fallback, s.preserve_projection, s.culling,
        pgxp_test_suppress_depth(), pgxp_test_active(), gl_renderer_get_pgxp_depth(), ull(depth_tris),
        ull(depth_clears), ull(seam_tris), ull(reasons[0]), ull(reasons[1]), ull(reasons[2]), ull(reasons[3]),
        ull(reasons[4]));
}

// Lists recorded triangles in two passes: select_newest picks the sequence numbers that pass the
// filters, then each picked record is fetched again and formatted.
void cmd_pgxp_tri_ring(int id, const char* line) {
    // -1 stands for no filter, and the tests below use >= 0, so frame 0 and pass 0 can be asked
    // for.
    const long frame = debug_field_long(line, "frame", -1);
    const long pass = debug_field_long(line, "pass", -1);
    // Only the key x0 turns the box filter on. The other three bounds then fall back to -2048 and
    // 2047, so x0 alone selects everything from that column to the right.
    const bool rect = std::strstr(line, "\"x0\"") != nullptr;
    const long x0 = debug_field_long(line, "x0", -2048), y0 = debug_field_long(line, "y0", -2048);
    const long x1 = debug_field_long(line, "x1", 2047), y1 = debug_field_long(line, "y1", 2047);
    const long count = debug_clamp_count(debug_field_long(line, "count", 4096), 16384);
    const uint8_t* ring = nullptr;
    uint32_t capacity = 0;
    const uint64_t total = pgxp_tri_ring(&ring, &capacity);
    // Copies the record into a local, since the ring is a plain byte array and need not be aligned
    // for TriRecord. Sequence 10 in a ring of 4 slots is slot 2, at byte 160.
    auto record = [&](uint64_t seq) {
        TriRecord r;
        std::memcpy(&r, ring + size_t(seq % capacity) * sizeof r, sizeof r);
        return r;
    };
    std::vector<uint64_t> picked;
    // Without a ring the selection is skipped and counts as successful, so the reply is ok with an
    // empty list. The test also keeps record() from being called on a null pointer.
    const bool listed = !ring || select_newest(total, capacity, count, &picked, [&](uint64_t seq) {
        const TriRecord r = record(seq);
        if (frame >= 0 && long(r.frame) != frame) return false;
        if (pass >= 0 && long(r.pass) != pass) return false;
        if (!rect) return true;
        // One corner inside the box, edges included, is enough. The test uses the integer
        // positions x and y, not px and py, and a triangle that spans the box with all corners
        // outside is not listed.
        for (int v = 0; v < 3; ++v)
            if (x0 <= r.x[v] && r.x[v] <= x1 && y0 <= r.y[v] && r.y[v] <= y1) return true;
        return false;
    });
    // The size follows the number picked: 400 bytes for each triangle and 256 for the opening and
    // closing text, so an empty pick still has room for its reply.
    DebugText text(picked.size() * 400 + 256);
    if (!listed || !text.data) return send_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"tris\":[", id, (unsigned long long)total,
             int(picked.size()));
    for (size_t i = 0; i < picked.size(); ++i) {
        const TriRecord r = record(picked[i]);
        // The longest corner text is 67 characters, with the leading comma and all numbers at full
        // width, so 96 holds it with its terminator.
        char verts[3][96];
        // A corner goes out as a bare array, so position is all a reader has: word index, raw
        // word, x, y, px, py, precise flag, depth.
        for (int v = 0; v < 3; ++v)
            std::snprintf(verts[v], sizeof verts[v], "%s[%u,\"0x%08X\",%d,%d,%d,%d,%u,%u]", v ? "," : "",
                          unsigned(r.word_index[v]), r.raw[v], r.x[v], r.y[v], r.px[v], r.py[v], unsigned(r.precise[v]),
                          unsigned(r.depth[v]));
        // The 2 reserves space for the closing brackets added after the loop.
        if (!debug_text_add_whole(text, 2,
                                  "%s{\"seq\":%llu,\"f\":%u,\"a\":\"0x%08X\",\"op\":\"0x%02X\",\"pass\":%u,"
                                  "\"v\":[%s%s%s]}",
                                  i ? "," : "", (unsigned long long)r.seq, r.frame, r.address, unsigned(r.op),
                                  unsigned(r.pass), verts[0], verts[1], verts[2]))
            break;
    }
    text.add("]}");
    text.send();
}

// Same two passes as the triangle ring, over the recorded stores, with filters for address range,
// program counter and frame that must all hold.
void cmd_pgxp_store_ring(int id, const char* line) {
    // The range is half open: addr_lo is included and addr_hi is not. 0x80010000 to 0x80010004
    // selects the four byte addresses of one word.
    uint32_t lo = 0, hi = 0xFFFFFFFFu, pc = 0;
    debug_field_hex(line, "addr_lo", &lo);
    debug_field_hex(line, "addr_hi", &hi);
    // Presence is kept apart from the value so that a pc of 0 can still be used as a filter.
    const bool by_pc = debug_field_hex(line, "pc", &pc);
    const long frame = debug_field_long(line, "frame", -1);
    const long count = debug_clamp_count(debug_field_long(line, "count", 1024), 65536);
    const PGXPStoreRingEntry* ring = nullptr;
    uint32_t capacity = 0;
    const uint64_t total = pgxp_store_ring(&ring, &capacity);
    // Unlike the triangle ring, a missing store ring is an error, so the caller can tell it from a
    // filter that matched nothing. It also keeps the modulo below from dividing by zero.
    if (!ring || capacity == 0) return send_error(id, "pgxp store ring not allocated (engine never armed)");
    std::vector<uint64_t> picked;
    const bool listed = select_newest(total, capacity, count, &picked, [&](uint64_t seq) {
        const PGXPStoreRingEntry& e = ring[seq % capacity];
        return (frame < 0 || long(e.frame) == frame) && lo <= e.address && e.address < hi && (!by_pc || e.pc == pc);
    });
    // 200 bytes for each store is a budget, not a hard limit. If the entries run longer, the
    // append below refuses the one that no longer fits and the list ends there.
    DebugText text(picked.size() * 200 + 256);
    if (!listed || !text.data) return send_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"stores\":[", id, (unsigned long long)total,
             int(picked.size()));
    for (size_t i = 0; i < picked.size(); ++i) {
        const PGXPStoreRingEntry& e = ring[picked[i] % capacity];
        if (!debug_text_add_whole(text, 2,
                                  "%s{\"seq\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"a\":\"0x%08X\",\"v\":\"0x%08X\","
                                  "\"op\":\"0x%02X\",\"reg\":%u,\"src_live\":%u,\"src_flags\":%u,\"dst_flags\":%u,"
                                  "\"x16\":%d,\"y16\":%d}",
                                  i ? "," : "", (unsigned long long)e.sequence, e.frame, e.pc, e.address, e.value,
                                  unsigned(e.opcode), unsigned(e.source_reg), unsigned(e.source_current),
                                  unsigned(e.source_flags), unsigned(e.result_flags), e.result_x, e.result_y))
            break;
    }
    text.add("]}");
    text.send();
}

// Reads consecutive shadow slots from one of three spaces, starting at the key the request gives.
void cmd_pgxp_shadow(int id, const char* line) {
    char space_text[16];
    json_get_str(line, "space", space_text, sizeof space_text);
    // Any text other than gpr or gte, such as a misspelt name, selects space 0.
    const int space = std::strcmp(space_text, "gpr") == 0 ? 1 : std::strcmp(space_text, "gte") == 0 ? 2 : 0;
    uint32_t key = 0;
    // Space 0 is addressed by the hexadecimal field addr, the two register spaces by the decimal
    // field index.
    if (space == 0)
        debug_field_hex(line, "addr", &key);
    else
        key = uint32_t(debug_field_long(line, "index", 0));
    const long count = debug_clamp_count(debug_field_long(line, "count", 1), 256);
    DebugText text(28800);
    if (!text.data) return send_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"slots\":[", id);
    // Keys advance by 4 in space 0 and by 1 between registers: address 0x1000 with count 3 reads
    // 0x1000, 0x1004 and 0x1008. The length test leaves at least 129 bytes, and an entry with a
    // one-digit live takes at most 121, so the closing brackets fit as well.
    for (long i = 0; i < count && text.length <= 28671; ++i, key += space == 0 ? 4 : 1) {
        int live = 0;
        uint32_t value = 0, flags = 0, z = 0;
        int32_t x = 0, y = 0;
        // The first key that is refused ends the list. The reply stays ok and holds the slots read
        // so far, possibly none.
        if (!pgxp_debug_shadow(space, key, &live, &value, &flags, &x, &y, &z)) break;
        text.add("%s{\"key\":\"0x%08X\",\"live\":%d,\"value\":\"0x%08X\",\"flags\":%u,\"x16\":%d,\"y16\":%d,\"z\":%u}",
                 i ? "," : "", key, live, value, flags, x, y, z);
    }
    text.add("]}");
    text.send();
}

// Returns the newest misses, oldest first. There is no filter, so the start can be computed and
// select_newest is not needed.
void cmd_pgxp_miss_ring(int id, const char* line) {
    long count = debug_field_long(line, "count", 256);
    if (count < 0) count = 0;
    const PGXPWordMiss* ring = nullptr;
    uint32_t capacity = 0;
    const uint64_t total = pgxp_word_miss_ring(&ring, &capacity);
    // n ends up as the smallest of the entries written, the ring size and the count asked for,
    // which is why count needs no upper limit. A null ring gives 0, so the loop with its modulo
    // never runs.
    uint64_t n = ring ? (total < capacity ? total : capacity) : 0;
    if (uint64_t(count) < n) n = uint64_t(count);
    DebugText text(size_t(n) * 160 + 256);
    if (!text.data) return send_error(id, "oom");
    // Indexed by the reason code. Slot 0 also serves codes above 4, so a code of 7 prints "?" and
    // never reads past the table.
    static const char* const kReasons[] = {"?", "untracked", "mismatch", "partial", "no_z"};
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    for (uint64_t k = 0; k < n; ++k) {
        // With total 1000, capacity 256 and n 10, the loop runs from sequence 990 to 999, and 990
        // is found in slot 222.
        const PGXPWordMiss& m = ring[(total - n + k) % capacity];
        if (!debug_text_add_whole(text, 2,
                                  "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"packet\":\"0x%08X\",\"shadow\":\"0x%08X\","
                                  "\"flags\":%u,\"live\":%u,\"reason\":\"%s\"}",
                                  k ? "," : "", (unsigned long long)m.sequence, m.address, m.word, m.shadow_value,
                                  unsigned(m.shadow_flags), unsigned(m.shadow_current),
                                  kReasons[m.reason <= 4 ? m.reason : 0]))
            break;
    }
    text.add("]}");
    text.send();
}

// Reports the NCLIP counters by function and by site, and can then reset them or switch the exact
// mode.
void cmd_nclip_stats(int id, const char* line) {
    // Static, so these tables stay off the stack, but each call shares them: two calls must not
    // run at the same time.
    static GteNclipFuncStat funcs[256];
    static GteNclipSiteStat sites[256];
    const int nf = gte_nclip_func_stats(funcs, 256);
    const int ns = gte_nclip_site_stats(sites, 256);
    // A row has at most 59 characters, from the comma, the quoted key and four 32-bit numbers, so
    // 72 for each covers it.
    DebugText text(size_t(nf + ns) * 72 + 256);
    if (!text.data) return send_error(id, "alloc failed");
    uint64_t hits = 0, fallbacks = 0, disagreements = 0;
    gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
    text.add("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"exact\":%d,\"hits\":%llu,\"fallbacks\":%llu,"
             "\"disagreements\":%llu,\"funcs\":[",
             id, gpu_ws_precise_nclip_enabled(), gte_nclip_exact_enabled(), (unsigned long long)hits,
             (unsigned long long)fallbacks, (unsigned long long)disagreements);
    // Rows are bare arrays whose third and fourth numbers differ between the lists: disagreements
    // and saturated for functions, changed and fallbacks for sites.
    for (int i = 0; i < nf; ++i)
        text.add("%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", funcs[i].key, funcs[i].evaluations, funcs[i].disagreements,
                 funcs[i].saturated, funcs[i].last_frame);
    text.add("],\"sites\":[");
    for (int i = 0; i < ns; ++i)
        text.add("%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", sites[i].key, sites[i].evaluations, sites[i].changed,
                 sites[i].fallbacks, sites[i].last_frame);
    text.add("]}");
    // The reply shows the state the request found; the reset and the switch come after it.
    if (debug_field_long(line, "reset", 0) != 0) gte_nclip_stats_reset();
    // 0 turns the mode off, so a missing key needs a default of its own, -1, to leave it alone.
    const long exact = debug_field_long(line, "exact", -1);
    if (exact >= 0) gte_nclip_exact_set_enabled(int(exact));
    text.send();
}
