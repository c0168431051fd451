// game.toml readers of the widescreen tables ([widescreen] top-level keys, [[widescreen.signed_x_bound]],
// [widescreen.cull] with its site tables and aspect cone, [widescreen.bg2d], [widescreen.backdrop],
// [widescreen.dome]) and of the draw-distance clamp sites.
#include <unordered_set>

#include "config/config_common.h"
#include "config/config_internal.h"
#include "config/game_config.h"

namespace KelvardinV4 {
namespace {

using namespace cfg;

using Widescreen = GameConfig::Widescreen;
using Cull = GameConfig::Widescreen::Cull;

// Masks out everything but the opcode and the upper five funct bits. Ignoring funct bit 0 lets one
// compare accept both SLT (0x2A) and SLTU (0x2B), since 0x2B & 0x3E is also 0x2A. The shift-amount
// field is not looked at.
bool is_slt_or_sltu(uint32_t w) { return (w & 0xFC00003Eu) == 0x2Au; }

// Fills w from the optional keys directly under [widescreen]. An absent key leaves the default
// already in w, so a rule that spans two keys is tested after both have been read. path serves the
// error messages.
void read_top_level(const toml::value& ws, const std::string& path, Widescreen& w) {
    opt_hex_list(ws, "sprite_tag_funcs", "widescreen.sprite_tag_funcs", w.sprite_tag_funcs);
    opt_hex(ws, "sprite_anchor_addr", "widescreen.sprite_anchor_addr", w.sprite_anchor_addr);
    // Tests the resulting values, not the presence of the keys: an empty function list needs no
    // anchor, and an anchor written as 0 counts as none.
    if (!w.sprite_tag_funcs.empty() && w.sprite_anchor_addr == 0)
        fail(fmt::format("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", path));
    opt_bool(ws, "hud_sprt_squash", w.hud_sprt_squash);
    opt_bool(ws, "auto_ui_squash", w.auto_ui_squash);
    // The text choice is stored as a number, 0 for "edges" and 1 for "in_place". The match is
    // exact, so "Edges" is rejected.
    if (has(ws, "auto_ui_anchor")) {
        const std::string& v = str(at(ws, "auto_ui_anchor"));
        if (v == "edges")
            w.auto_ui_anchor = 0;
        else if (v == "in_place")
            w.auto_ui_anchor = 1;
        else
            fail(fmt::format("{}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"{}\"", path, v));
    }
    // Same scheme as auto_ui_anchor: 0 stands for "original", 1 for "proportional", and an absent
    // key keeps the default.
    if (has(ws, "auto_ui_size")) {
        const std::string& v = str(at(ws, "auto_ui_size"));
        if (v == "original")
            w.auto_ui_size = 0;
        else if (v == "proportional")
            w.auto_ui_size = 1;
        else
            fail(fmt::format("{}: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"{}\"", path,
                             v));
    }
    opt_bool(ws, "full_2d", w.full_2d);
    opt_bool(ws, "gte_game_mode", w.gte_game_mode);
    opt_bool(ws, "precise_nclip", w.precise_nclip);

    // Presence is recorded apart from the values, because a key that is present may still hold 0
    // or an empty list, which the stored fields could not tell from an absent key.
    const bool has_state_addr = has(ws, "gameplay_state_addr"), has_state_values = has(ws, "gameplay_state_values");
    opt_hex(ws, "gameplay_state_addr", "widescreen.gameplay_state_addr", w.gameplay_state_addr);
    opt_hex_list(ws, "gameplay_state_values", "widescreen.gameplay_state_values", w.gameplay_state_values);
    // Comparing the two flags catches either key standing alone; both present or both absent
    // passes.
    if (has_state_addr != has_state_values)
        fail(fmt::format("{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together", path));
    // An address paired with an empty list passes the pairing test above, so it needs this check
    // of its own.
    if (has_state_values && w.gameplay_state_values.empty())
        fail(fmt::format("{}: [widescreen] gameplay_state_values must not be empty", path));

    opt_bool(ws, "native_wide", w.native_wide);
    opt_bool(ws, "nw_hud_corners", w.nw_hud_corners);
    // Presence is again taken from the keys themselves, so a bound explicitly set to 0 still
    // counts as set when the pair is checked.
    const bool has_lo = has(ws, "nw_left_hud_packet_lo"), has_hi = has(ws, "nw_left_hud_packet_hi");
    opt_hex(ws, "nw_left_hud_packet_lo", "widescreen.nw_left_hud_packet_lo", w.nw_left_hud_packet_lo);
    opt_hex(ws, "nw_left_hud_packet_hi", "widescreen.nw_left_hud_packet_hi", w.nw_left_hud_packet_hi);
    if (has_lo != has_hi)
        fail(
            fmt::format("{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together", path));
    // Testing has_lo alone is enough here, because the pairing check has already tied it to
    // has_hi. The strict comparison also refuses equal bounds, which would describe an empty
    // range.
    if (has_lo && !(w.nw_left_hud_packet_lo < w.nw_left_hud_packet_hi))
        fail(fmt::format("{}: [widescreen] nw_left_hud_packet range is empty or reversed", path));
    opt_bool(ws, "nw_backdrop", w.nw_backdrop);
    opt_bool(ws, "clear_reveal", w.clear_reveal);
    opt_bool(ws, "nw_flat_backdrop", w.nw_flat_backdrop);
    opt_bool(ws, "nw_phase_backdrop", w.nw_phase_backdrop);
    opt_bool(ws, "nw_textured_edges", w.nw_textured_edges);
    opt_i32(ws, "nw_textured_edge_scale", w.nw_textured_edge_scale);
    // 0 is accepted as a special value outside the normal range. Otherwise 100 and 400 are the
    // inclusive limits, so 99, 401 and negative values are rejected.
    if (w.nw_textured_edge_scale != 0 && (w.nw_textured_edge_scale < 100 || w.nw_textured_edge_scale > 400))
        fail(fmt::format("{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", path));
    opt_bool(ws, "nw_full_mirror", w.nw_full_mirror);

    if (has(ws, "signed_x_bound")) {
        // Tracks the addresses of this one list. Each site list in these readers has its own set,
        // so uniqueness is checked within a list and not across different lists.
        std::unordered_set<uint32_t> seen;
        for (const toml::value& e : at(ws, "signed_x_bound").as_array()) {
            WidescreenSignedBoundSite s;
            s.address = parse_hex(str(at(e, "address")), "widescreen.signed_x_bound.address");
            s.expected = parse_hex(str(at(e, "expected")), "widescreen.signed_x_bound.expected");
            // The accepted opcodes are LUI (0x0F), ADDIU (0x09) and ORI (0x0D), the MIPS
            // instructions used to put a constant into a register.
            const uint32_t op = op_of(s.expected);
            if (op != 0x0F && op != 0x09 && op != 0x0D)
                fail(fmt::format("{}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI", path));
            // LUI has no source register, so the operand rules apply just to the other two. For
            // example 0x24020140 is ADDIU with rs 0, rt 2 and immediate 0x140 (320), and it passes
            // all three tests.
            if (op != 0x0F) {
                // With rs other than $zero the result would depend on a register's run-time value
                // instead of being the constant in the instruction.
                if (rs_of(s.expected) != 0)
                    fail(fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero", path));
                // MIPS discards writes to register 0, so such an instruction would load nothing.
                if (rt_of(s.expected) == 0)
                    fail(
                        fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero", path));
                if ((s.expected & 0xFFFFu) == 0)
                    fail(fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed "
                                     "screen edge",
                                     path));
            }
            // Addresses are compared through phys(), so two spellings that it maps to the same
            // value count as duplicates. insert() reports false in .second when the value was
            // already there.
            if (!seen.insert(phys(s.address)).second)
                fail(fmt::format("{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", path, s.address));
            w.signed_x_bound.push_back(s);
        }
    }

    opt_bool(ws, "offer", w.offer);
    opt_bool(ws, "offer_ultrawide", w.offer_ultrawide);
    opt_bool(ws, "adaptive_view", w.adaptive_view);
}

// Reads the [[widescreen.cull.masked_reject]] entries into c. It takes no path, so its messages do
// not name the configuration file.
void read_masked_reject(const toml::value& cull, Cull& c) {
    if (!has(cull, "masked_reject")) return;
    std::unordered_set<uint32_t> seen;
    for (const toml::value& e : at(cull, "masked_reject").as_array()) {
        WidescreenMaskedRejectSite s;
        s.address = parse_hex(str(at(e, "address")), "widescreen.cull.masked_reject.address");
        s.expected = parse_hex(str(at(e, "expected")), "widescreen.cull.masked_reject.expected");
        s.reject_mask = parse_hex(str(at(e, "reject_mask")), "widescreen.cull.masked_reject.reject_mask");
        // The first mask covers the opcode and rt, requiring BNE with rt = $zero; the second
        // requires rs to be another register, since BNE zero,zero can never branch. The branch
        // offset is free. For example 0x14400005 gives 0x14000000 under the first mask and
        // 0x00400000 under the second, so it is accepted.
        const bool bne_reg_zero = (s.expected & 0xFC1F0000u) == 0x14000000u && (s.expected & 0x03E00000u) != 0;
        // A zero reject_mask would select no bits, so it is refused along with a misaligned
        // address or a different instruction.
        if ((s.address & 3u) != 0 || !bne_reg_zero || s.reject_mask == 0)
            fail("masked_reject needs aligned BNE reg,zero and nonzero reject_mask");
        if (!seen.insert(phys(s.address)).second) fail("duplicate masked_reject address");
        c.masked_reject.push_back(s);
        // The size is tested after the push, so 256 entries pass and the 257th is rejected.
        if (c.masked_reject.size() > 256) fail("masked_reject supports at most 256 sites");
    }
}

// Reads compare instructions together with a fixed result for each. The result is limited to 0 or
// 1 because those are the values the SLT family can produce.
void read_keep(const toml::value& cull, const std::string& path, Cull& c) {
    if (!has(cull, "keep")) return;
    std::unordered_set<uint32_t> seen;
    for (const toml::value& e : at(cull, "keep").as_array()) {
        WidescreenCullKeepSite s;
        s.address = parse_hex(str(at(e, "address")), "widescreen.cull.keep.address");
        s.expected = parse_hex(str(at(e, "expected")), "widescreen.cull.keep.expected");
        s.result = low32(integer(at(e, "result")));
        // Dropping the lowest opcode bit makes SLTI (0x0A) and SLTIU (0x0B) both match 0x28000000.
        // The register forms SLT and SLTU go through is_slt_or_sltu.
        if (!((s.expected & 0xF8000000u) == 0x28000000u || is_slt_or_sltu(s.expected)))
            fail(fmt::format("{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", path));
        // The unsigned cast folds both limits into one test: -1 becomes 0xFFFFFFFF and is rejected
        // as too large.
        if (static_cast<uint32_t>(s.result) > 1u)
            fail(fmt::format("{}: [[widescreen.cull.keep]] result must be 0 or 1", path));
        if (!seen.insert(phys(s.address)).second)
            fail(fmt::format("{}: duplicate [[widescreen.cull.keep]] address 0x{:08X}", path, s.address));
        c.keep.push_back(s);
    }
}

// Reads register compares together with the operand to act on and a half extent. An entry is
// appended to c.scale after its checks, so the list keeps the order of the configuration.
void read_scale(const toml::value& cull, const std::string& path, Cull& c) {
    if (!has(cull, "scale")) return;
    std::unordered_set<uint32_t> seen;
    for (const toml::value& e : at(cull, "scale").as_array()) {
        WidescreenCullScaleSite s;
        s.address = parse_hex(str(at(e, "address")), "widescreen.cull.scale.address");
        s.expected = parse_hex(str(at(e, "expected")), "widescreen.cull.scale.expected");
        // Names the compared register field, stored as 0 for rs and 1 for rt.
        const std::string& operand = str(at(e, "operand"));
        if (operand == "rs")
            s.operand = 0;
        else if (operand == "rt")
            s.operand = 1;
        else
            fail(fmt::format("{}: [[widescreen.cull.scale]] operand must be rs or rt", path));
        s.half_extent = low32(integer(at(e, "half_extent")));
        if (s.half_extent < 1 || s.half_extent > 1024)
            fail(fmt::format("{}: [[widescreen.cull.scale]] half_extent must be 1..1024", path));
        // The immediate forms are refused here, unlike in read_keep: in SLTI and SLTIU the rt
        // field is the destination, so it could not serve as a compared operand.
        if (!is_slt_or_sltu(s.expected))
            fail(fmt::format("{}: [[widescreen.cull.scale]] expected must be SLT/SLTU", path));
        if (!seen.insert(phys(s.address)).second)
            fail(fmt::format("{}: duplicate [[widescreen.cull.scale]] address 0x{:08X}", path, s.address));
        c.scale.push_back(s);
    }
}

// Reads instructions that load a small positive angle constant.
void read_angle(const toml::value& cull, const std::string& path, Cull& c) {
    if (!has(cull, "angle")) return;
    std::unordered_set<uint32_t> seen;
    for (const toml::value& e : at(cull, "angle").as_array()) {
        WidescreenAngleSite s;
        s.address = parse_hex(str(at(e, "address")), "widescreen.cull.angle.address");
        s.expected = parse_hex(str(at(e, "expected")), "widescreen.cull.angle.expected");
        const uint32_t op = op_of(s.expected);
        const int32_t imm = simm_of(s.expected);
        // ADDI (0x08) or ADDIU (0x09) from $zero makes the immediate the whole value. The
        // immediate is sign-extended first, so 0x24020200 gives 512 and passes, while 0x2402FFFF
        // gives -1 and is rejected.
        if (!((op == 0x08 || op == 0x09) && rs_of(s.expected) == 0 && imm >= 1 && imm <= 1023))
            fail(fmt::format("{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, "
                             "1023]",
                             path));
        // MIPS instructions are four bytes long, so the two low address bits must be clear.
        if ((s.address & 3u) != 0)
            fail(fmt::format("{}: cull-angle address 0x{:08X} is not instruction-aligned", path, s.address));
        if (!seen.insert(phys(s.address)).second)
            fail(fmt::format("{}: duplicate cull-angle address 0x{:08X}", path, s.address));
        c.angle.push_back(s);
    }
}

// An optional integer that keeps its default when absent or of another TOML type.
int32_t lenient_i32(const toml::value& t, const char* key, int32_t fallback) {
    if (!has(t, key)) return fallback;
    const toml::value& v = at(t, key);
    // A TOML float such as 8.0 is not an integer, so it silently yields the fallback as well.
    return v.is_integer() ? low32(v.as_integer()) : fallback;
}

// Reads the optional aspect cone straight into c.aspect_cone. The table-wide registers are read
// before the sites because each site inherits the ones it does not override, and the queue reserve
// is read before the capacities it is checked against.
void read_aspect_cone(const toml::value& cull, const std::string& path, Cull& c) {
    if (!has(cull, "aspect_cone")) return;
    const toml::value& t = at(cull, "aspect_cone");
    Cull::AspectCone& a = c.aspect_cone;
    const std::string table = "[widescreen.cull.aspect_cone]";

    a.forward_addr = parse_hex(str(at(t, "forward_addr")), "widescreen.cull.aspect_cone.forward_addr");
    a.object_type_offset = low32(integer(at(t, "object_type_offset")));
    a.object_reg = low32(integer(at(t, "object_reg")));
    a.x_reg = low32(integer(at(t, "x_reg")));
    a.z_reg = low32(integer(at(t, "z_reg")));
    a.y_reg = low32(integer(at(t, "y_reg")));
    // These two keys are read leniently and default to 0, which passes the range check below.
    a.hysteresis_pixels = lenient_i32(t, "hysteresis_pixels", 0);
    a.queue_reserve = lenient_i32(t, "queue_reserve", 0);

    // Viewed as unsigned, a negative number becomes very large, so one upper-bound test also
    // rejects it: -1 turns into 4294967295.
    auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
    if (u(a.object_type_offset) > 65535u)
        fail(fmt::format("{}: {} object_type_offset must be in [0, 65535]", path, table));
    // MIPS has 32 general registers, so an index fits in 0 to 31.
    if (u(a.object_reg) > 31u || u(a.x_reg) > 31u || u(a.z_reg) > 31u || u(a.y_reg) > 31u)
        fail(fmt::format("{}: {} register indices must be in [0, 31]", path, table));
    if (u(a.hysteresis_pixels) > 256u || u(a.queue_reserve) > 256u)
        fail(fmt::format("{}: {} hysteresis_pixels and queue_reserve must be in [0, 256]", path, table));
    if ((a.forward_addr & 1u) != 0) fail(fmt::format("{}: {} forward_addr must be halfword-aligned", path, table));

    // Fetches an array and checks its length before handing it out, so the loops below can index 0
    // to 2 without further checks. It returns a reference into the parsed document rather than a
    // copy.
    auto three = [&](const char* key) -> const toml::array& {
        const toml::array& arr = at(t, key).as_array();
        if (arr.size() != 3) fail(fmt::format("{}: {} {} must contain exactly three values", path, table, key));
        return arr;
    };
    {
        const toml::array& arr = three("queue_count_addrs");
        for (int i = 0; i < 3; ++i)
            a.queue_count_addrs[i] = parse_hex(str(arr[i]), "widescreen.cull.aspect_cone.queue_count_addrs");
    }
    {
        const toml::array& arr = three("queue_capacities");
        for (int i = 0; i < 3; ++i) {
            a.queue_capacities[i] = low32(integer(arr[i]));
            // Negative capacities get a message of their own; 0 and values above 32767 are left to
            // the range check further down.
            if (a.queue_capacities[i] < 0)
                fail(fmt::format("{}: {} {} values must be non-negative", path, table, "queue_capacities"));
        }
    }
    {
        const toml::array& arr = three("queue_type_masks");
        for (int i = 0; i < 3; ++i)
            a.queue_type_masks[i] = parse_hex(str(arr[i]), "widescreen.cull.aspect_cone.queue_type_masks");
    }
    // Index i joins the three arrays: the count address, capacity and type mask at the same
    // position belong to the same queue.
    for (int i = 0; i < 3; ++i) {
        if ((a.queue_count_addrs[i] & 1u) != 0)
            fail(fmt::format("{}: {} queue_count_addrs values must be halfword-aligned", path, table));
        if (a.queue_capacities[i] < 1 || a.queue_capacities[i] > 32767)
            fail(fmt::format("{}: {} queue_capacities values must be in [1, 32767]", path, table));
        // The reserve must leave at least one place in each queue: with a capacity of 16, a
        // reserve of 15 passes and 16 is rejected.
        if (!(a.queue_reserve < a.queue_capacities[i]))
            fail(fmt::format("{}: {} queue_reserve must be smaller than every queue capacity", path, table));
        // Each mask is compared with the ones before it, which covers all three pairs. With masks
        // 0x3, 0x4 and 0x6 the second is clear of the first, but the third shares bits with their
        // union 0x7 and is rejected. A zero mask overlaps nothing.
        const bool overlap = (i == 1 && (a.queue_type_masks[0] & a.queue_type_masks[1]) != 0) ||
                             (i == 2 && (a.queue_type_masks[2] & (a.queue_type_masks[0] | a.queue_type_masks[1])) != 0);
        if (overlap) fail(fmt::format("{}: {} queue_type_masks must not overlap", path, table));
    }

    // The presence test comes first, so the short-circuit keeps at() from being asked for an
    // absent key.
    if (!has(t, "sites") || at(t, "sites").as_array().empty())
        fail(fmt::format("{}: {} requires at least one [[...sites]] entry", path, table));
    std::unordered_set<uint32_t> seen;
    for (const toml::value& e : at(t, "sites").as_array()) {
        WidescreenAspectConeSite s;
        s.address = parse_hex(str(at(e, "address")), "widescreen.cull.aspect_cone.sites.address");
        s.expected = parse_hex(str(at(e, "expected")), "widescreen.cull.aspect_cone.sites.expected");
        const bool slti = op_of(s.expected) == 0x0A;
        // Stricter than is_slt_or_sltu: the unsigned compare is refused and the shift-amount field
        // must be zero.
        const bool slt = op_of(s.expected) == 0 && funct_of(s.expected) == 0x2A && shamt_of(s.expected) == 0;
        if (!slti && !slt)
            fail(fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT", path));
        // An SLTI site defaults to its own immediate, so 0x28420200 gives 512. The field is taken
        // without sign extension, so a negative immediate such as 0xFFFF becomes 65535 and fails
        // the range check. SLT carries no immediate; its fallback of 0 fails too, which makes the
        // key mandatory there.
        s.cosine_threshold = lenient_i32(e, "cosine_threshold", slti ? static_cast<int32_t>(s.expected & 0xFFFFu) : 0);
        if (u(s.cosine_threshold) < 1u || u(s.cosine_threshold) > 1023u)
            fail(fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is "
                             "required for SLT)",
                             path));
        // Pairs a key with the member it fills and the table-wide value to use instead, so one
        // loop can treat the four registers alike.
        struct RegKey {
            const char* key;
            int32_t WidescreenAspectConeSite::*field;
            int32_t fallback;
        };
        const RegKey regs[4] = {{"object_reg", &WidescreenAspectConeSite::object_reg, a.object_reg},
                                {"x_reg", &WidescreenAspectConeSite::x_reg, a.x_reg},
                                {"z_reg", &WidescreenAspectConeSite::z_reg, a.z_reg},
                                {"y_reg", &WidescreenAspectConeSite::y_reg, a.y_reg}};
        for (const RegKey& r : regs) {
            s.*r.field = has(e, r.key) ? low32(integer(at(e, r.key))) : r.fallback;
            // The check runs on overrides and inherited values alike; the inherited ones have
            // already passed the same limit.
            if (u(s.*r.field) > 31u)
                fail(fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] {} must be in [0, 31]", path, r.key));
        }
        // The guard is on unless the entry holds an actual boolean false; a value of another type
        // leaves it on.
        s.queue_guard = true;
        if (has(e, "queue_guard") && at(e, "queue_guard").is_boolean())
            s.queue_guard = at(e, "queue_guard").as_boolean();
        if ((s.address & 3u) != 0)
            fail(fmt::format("{}: aspect-cone address 0x{:08X} is not instruction-aligned", path, s.address));
        if (!seen.insert(phys(s.address)).second)
            fail(fmt::format("{}: duplicate aspect-cone address 0x{:08X}", path, s.address));
        a.sites.push_back(s);
    }
}

// Fills c from [widescreen.cull]: first the plain address lists, then the site tables through
// their own readers, then the remaining single values and lists. Without the table, c keeps its
// defaults.
void read_cull(const toml::value& ws, const std::string& path, Cull& c) {
    if (!has(ws, "cull")) return;
    const toml::value& cull = at(ws, "cull");
    struct ListKey {
        const char* key;
        std::vector<uint32_t> Cull::*field;
    };
    // Adding a list means adding a row and raising the size. A size larger than the number of rows
    // would leave entries with a null key for the loop below to use, while too many rows do not
    // compile.
    static const ListKey kLists[18] = {
        {"bias_sites", &Cull::bias_sites},
        {"bias_lower_sites", &Cull::bias_lower_sites},
        {"range_sites", &Cull::range_sites},
        {"a1_sites", &Cull::a1_sites},
        {"screen_x_sites", &Cull::screen_x_sites},
        {"slti_sites", &Cull::slti_sites},
        {"slti_lower_sites", &Cull::slti_lower_sites},
        {"bltz_sites", &Cull::bltz_sites},
        {"negsub_sites", &Cull::negsub_sites},
        {"vxrange_sites", &Cull::vxrange_sites},
        {"depth_sites", &Cull::depth_sites},
        {"plane_nx_sites", &Cull::plane_nx_sites},
        {"xclip_load_sites", &Cull::xclip_load_sites},
        {"nclip_keep_sites", &Cull::nclip_keep_sites},
        {"nclip_exact_sites", &Cull::nclip_exact_sites},
        {"branch_keep_sites", &Cull::branch_keep_sites},
        {"bgez_sites", &Cull::bgez_sites},
        {"clip_edge_x_load_sites", &Cull::clip_edge_x_load_sites},
    };
    // The label passed along is built from the same key, so the two cannot drift apart.
    for (const ListKey& l : kLists) opt_hex_list(cull, l.key, std::string("widescreen.cull.") + l.key, c.*l.field);

    if (has(cull, "clip_edge_width")) {
        // The value stays 64 bits wide until its range is checked, so 4294967297 is rejected
        // instead of being cut down to 1.
        const int64_t v = integer(at(cull, "clip_edge_width"));
        if (v < 1 || v > 1024) fail(fmt::format("{}: [widescreen.cull] clip_edge_width must be 1..1024", path));
        c.clip_edge_width = static_cast<uint32_t>(v);
    }

    // Each of these five readers fills its own member of c and reads none of the others' results,
    // so they do not depend on one another.
    read_masked_reject(cull, c);
    read_keep(cull, path, c);
    read_scale(cull, path, c);
    read_angle(cull, path, c);
    read_aspect_cone(cull, path, c);

    // Both keys share one range and one message. The key is turned into a std::string before it is
    // compared, because == on two const char pointers would compare addresses, not text.
    for (const char* key : {"guard_pixels", "activation_guard_pixels"}) {
        if (!has(cull, key)) continue;
        const int32_t v = low32(integer(at(cull, key)));
        if (static_cast<uint32_t>(v) > 256u)
            fail(fmt::format("{}: [widescreen.cull] {} must be in [0, 256]", path, key));
        (std::string(key) == "guard_pixels" ? c.guard_pixels : c.activation_guard_pixels) = v;
    }
    opt_hex_list(cull, "screen_w_imms", "widescreen.cull.screen_w_imms", c.screen_w_imms);
    opt_hex_list(cull, "screen_h_imms", "widescreen.cull.screen_h_imms", c.screen_h_imms);
    opt_bool(cull, "auto_screen_x", c.auto_screen_x);
    opt_bool(cull, "auto_backdrop", c.auto_backdrop);
}

// Fills b from [widescreen.bg2d] in two groups, hexadecimal addresses and plain integer counts,
// followed by a check on ring_cols.
void read_bg2d(const toml::value& ws, Widescreen::Bg2d& b) {
    if (!has(ws, "bg2d")) return;
    const toml::value& t = at(ws, "bg2d");
    // Also used for the count table below, whose values are plain integers; what the two tables
    // share is a key and a 32-bit member to fill.
    struct HexKey {
        const char* key;
        uint32_t Widescreen::Bg2d::*field;
    };
    static const HexKey kSites[11] = {
        {"count_site", &Widescreen::Bg2d::count_site},
        {"startcol_site", &Widescreen::Bg2d::startcol_site},
        {"startx_site", &Widescreen::Bg2d::startx_site},
        {"stream_left_site", &Widescreen::Bg2d::stream_left_site},
        {"stream_right_site", &Widescreen::Bg2d::stream_right_site},
        {"bufbase_site", &Widescreen::Bg2d::bufbase_site},
        {"cap_site", &Widescreen::Bg2d::cap_site},
        {"layer_base", &Widescreen::Bg2d::layer_base},
        {"ring_base", &Widescreen::Bg2d::ring_base},
        {"map_size_addr", &Widescreen::Bg2d::map_size_addr},
        {"layer_stride_addr", &Widescreen::Bg2d::layer_stride_addr},
    };
    for (const HexKey& k : kSites) opt_hex(t, k.key, std::string("widescreen.bg2d.") + k.key, b.*k.field);
    static const HexKey kCounts[4] = {
        {"ring_cols", &Widescreen::Bg2d::ring_cols},
        {"layer_count", &Widescreen::Bg2d::layer_count},
        {"layer_struct_stride", &Widescreen::Bg2d::layer_struct_stride},
        {"packet_cap", &Widescreen::Bg2d::packet_cap},
    };
    for (const HexKey& k : kCounts) {
        if (!has(t, k.key)) continue;
        const int64_t v = integer(at(t, k.key));
        // Accepts 1 to 4294967295 while the value is still 64 bits wide, so the cast on the next
        // line loses nothing.
        if (v < 1 || v > 0xFFFFFFFFll) fail(fmt::format("widescreen.bg2d.{} must be a positive 32-bit integer", k.key));
        b.*k.field = static_cast<uint32_t>(v);
    }
    // Clearing the lowest set bit leaves 0 for a power of two: 64 & 63 is 0, while 48 & 47 is 32
    // and is rejected. A field still at 0 passes as well, though the key itself cannot supply 0.
    if ((b.ring_cols & (b.ring_cols - 1u)) != 0) fail("widescreen.bg2d.ring_cols must be a power of two");
    opt_hex(t, "init_func", "widescreen.bg2d.init_func", b.init_func);
}

}  // namespace

namespace cfg {

// Entry point for [widescreen]. It passes each sub-table to its reader and handles backdrop and
// dome in place, since they are bare address lists with no rules between keys. Without the table,
// cfg.widescreen is left untouched.
void read_widescreen_blocks(const toml::value& root, const std::string& path, GameConfig& cfg) {
    if (!has(root, "widescreen")) return;
    const toml::value& ws = at(root, "widescreen");
    Widescreen& w = cfg.widescreen;
    read_top_level(ws, path, w);
    read_cull(ws, path, w.cull);
    read_bg2d(ws, w.bg2d);
    if (has(ws, "backdrop")) {
        const toml::value& t = at(ws, "backdrop");
        opt_hex_list(t, "x_sites", "widescreen.backdrop.x_sites", w.backdrop.x_sites);
        opt_hex_list(t, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs", w.backdrop.unsquash_funcs);
    }
    if (has(ws, "dome")) opt_hex_list(at(ws, "dome"), "call_sites", "widescreen.dome.call_sites", w.dome.call_sites);
}

// Reads [[draw_distance.clamp]], which sits at the root of the configuration and does not depend
// on [widescreen]. Each entry must name a register that its expected instruction really reads.
void read_draw_distance_block(const toml::value& root, const std::string& path, GameConfig& cfg) {
    if (!has(root, "draw_distance")) return;
    const toml::value& dd = at(root, "draw_distance");
    if (!has(dd, "clamp")) return;
    std::unordered_set<uint32_t> seen;
    for (const toml::value& e : at(dd, "clamp").as_array()) {
        DrawDistanceClampSite s;
        s.address = parse_hex(str(at(e, "address")), "draw_distance.clamp.address");
        s.expected = parse_hex(str(at(e, "expected")), "draw_distance.clamp.expected");
        // Both numbers are held in 64 bits until their ranges are checked, so an oversized value
        // cannot wrap into a valid one.
        const int64_t reg = integer(at(e, "reg"));
        const int64_t max = integer(at(e, "max"));
        if ((s.address & 3u) != 0)
            fail(fmt::format("{}: draw-distance clamp address 0x{:08X} is not instruction-aligned", path, s.address));
        if (!seen.insert(phys(s.address)).second)
            fail(fmt::format("{}: duplicate draw-distance clamp address 0x{:08X}", path, s.address));
        // Register 0 is excluded because it is fixed at zero on MIPS.
        if (reg < 1 || reg > 31)
            fail(fmt::format("{}: draw-distance clamp at 0x{:08X}: reg must be 1..31", path, s.address));
        if (max < INT32_MIN || max > INT32_MAX)
            fail(fmt::format("{}: draw-distance clamp at 0x{:08X}: max is not a signed 32-bit value", path, s.address));
        s.reg = static_cast<uint32_t>(reg);
        s.max = static_cast<int32_t>(max);
        // Runs after the register check and the narrowing, as it needs the final s.reg. An
        // instruction that merely writes the register does not qualify.
        if (!draw_distance_clamp_reads(s.expected, s.reg))
            fail(fmt::format("{}: draw-distance clamp at 0x{:08X}: expected 0x{:08X} must be an ALU instruction that "
                             "reads reg {}",
                             path, s.address, s.expected, s.reg));
        cfg.draw_distance.clamp.push_back(s);
    }
}

}  // namespace cfg

// Tells whether word is one of the accepted ALU instructions and has reg among its sources. It
// sorts by opcode first and, for opcode 0, by funct, because the position of the source registers
// depends on the form.
bool draw_distance_clamp_reads(uint32_t word, uint32_t reg) {
    using namespace cfg;
    // Repeats the reader's limits so that direct callers are covered. It also makes a NOP (word 0)
    // give false, since its rt is register 0.
    if (reg < 1 || reg > 31) return false;
    const uint32_t op = op_of(word), rs = rs_of(word), rt = rt_of(word), funct = funct_of(word);
    // Covers ADDI to XORI, where rs is the source and rt the destination. For 0x28820400 (SLTI
    // with rs 4 and rt 2) register 4 gives true and register 2 false. LUI (0x0F) falls just
    // outside the range because it reads no register.
    if (op >= 0x08 && op <= 0x0E) return rs == reg;
    // Every other non-zero opcode, loads, stores and branches among them, is refused even if it
    // reads reg.
    if (op != 0) return false;
    switch (funct) {
    // SLL, SRL and SRA take the shift amount from the word itself, so rt is their one source
    // register.
    case 0x00:
    case 0x02:
    case 0x03: return rt == reg;
    // The variable shifts, the additions and subtractions, the logic operations and SLT/SLTU read
    // both rs and rt, so a match on either is enough.
    case 0x04:
    case 0x06:
    case 0x07:
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24:
    case 0x25:
    case 0x26:
    case 0x27:
    case 0x2A:
    case 0x2B: return rs == reg || rt == reg;
    // Jumps, system calls, HI/LO moves, multiplications and divisions end here and give false,
    // even where they read reg.
    default: return false;
    }
}

}  // namespace KelvardinV4
