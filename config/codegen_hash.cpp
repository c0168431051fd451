// The overlay code-generation configuration hash: FNV-1a over the game.toml inputs that shape generated
// overlay code, taken in a canonical order so that the order of sites in the file and repeated list entries
// do not change it. It names the overlay DLL cache folder.
#include <algorithm>
#include <tuple>

#include "config/game_config.h"

namespace KelvardinV4 {
namespace {

// Keeps one running state that each call folds into, so the result depends on the exact sequence
// of calls. Moving, adding or removing a call changes the hash, and with it the cache folder name.
class ConfigHash {
public:
    // FNV-1a XORs before it multiplies; the product wraps modulo 2^32, which unsigned arithmetic
    // defines.
    void byte(uint8_t b) { state_ = (state_ ^ b) * 16777619u; }
    void word(uint32_t w) {
        // Low byte first by shifting, so the host's byte order plays no part: 0x80012345 feeds 45,
        // 23, 01, 80.
        for (int i = 0; i < 4; ++i) byte(static_cast<uint8_t>(w >> (8 * i)));
    }
    void label(const char* text) {
        for (const char* c = text; *c; ++c) byte(static_cast<uint8_t>(*c));
        // The closing zero ends the name, so its last letters cannot run into the data that
        // follows.
        byte(0);
    }
    // Sorted, without repeats, preceded by the count.
    void words(const char* name, const std::vector<uint32_t>& list) {
        label(name);
        std::vector<uint32_t> sorted = list;
        std::sort(sorted.begin(), sorted.end());
        // unique drops only neighbouring repeats, hence the sort before it. {5, 3, 5} becomes {3,
        // 5} and is folded as count 2, then 3, then 5.
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        word(static_cast<uint32_t>(sorted.size()));
        for (uint32_t w : sorted) word(w);
    }
    // Records sorted by key (not de-duplicated), preceded by the count; fold writes one record's words.
    template <typename T, typename Key, typename Fold>
    void records(const char* name, const std::vector<T>& list, Key key, Fold fold) {
        label(name);
        std::vector<T> sorted = list;
        // Records with equal keys stay in list order, so the key must cover every folded field if
        // list order is never to matter.
        std::stable_sort(sorted.begin(), sorted.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
        word(static_cast<uint32_t>(sorted.size()));
        for (const T& r : sorted) fold(r);
    }
    uint32_t value() const { return state_; }

private:
    // This is not the published 32-bit FNV offset basis, so a stock FNV-1a routine gives other
    // results.
    uint32_t state_ = 0x8FA669A6u;
};

// Clears the top three bits, so the mirrored addresses 0x80012340 and 0xA0012340 both become
// 0x00012340.
uint32_t phys(uint32_t a) { return a & 0x1FFFFFFFu; }
// Conversion is modulo 2^32, so negative settings fold predictably: -1 becomes 0xFFFFFFFF.
uint32_t u(int32_t v) { return static_cast<uint32_t>(v); }

}  // namespace

uint32_t overlay_codegen_config_hash(const GameConfig& config) {
    const auto& ws = config.widescreen;
    const auto& cull = ws.cull;
    const auto& rc = config.recompiler;
    ConfigHash h;

    // An unconditional list folds its label and a zero count even when empty. Putting such a call
    // behind an emptiness test would change the hash of configurations that leave the list empty.
    // The addresses go in as written, without phys().
    h.words("sprite_tag_funcs", ws.sprite_tag_funcs);
    h.words("mod_function_entry_funcs", rc.mod_function_entry_funcs);
    // Lists behind a test like this add nothing when empty, not even a label, so configurations
    // that do not use them hash as if the entry did not exist.
    if (!cull.masked_reject.empty())
        h.records(
            "cull_masked_reject", cull.masked_reject, [](const auto& r) { return phys(r.address); },
            [&](const WidescreenMaskedRejectSite& r) {
                h.word(phys(r.address));
                h.word(r.expected);
                h.word(r.reject_mask);
            });
    if (!rc.mod_instruction_sites.empty()) h.words("mod_instruction_sites", rc.mod_instruction_sites);
    h.words("cull_bias", cull.bias_sites);
    if (!cull.bias_lower_sites.empty()) h.words("cull_bias_lower", cull.bias_lower_sites);
    h.words("cull_range", cull.range_sites);
    h.words("cull_a1", cull.a1_sites);
    h.words("cull_screen_x", cull.screen_x_sites);
    h.words("cull_slti", cull.slti_sites);
    h.words("cull_slti_lower", cull.slti_lower_sites);
    h.words("cull_bltz", cull.bltz_sites);
    h.words("cull_negsub", cull.negsub_sites);
    h.words("cull_vxrange", cull.vxrange_sites);
    h.words("cull_depth", cull.depth_sites);
    h.words("cull_plane_nx", cull.plane_nx_sites);
    h.words("cull_xclip_load", cull.xclip_load_sites);
    h.words("cull_nclip_keep", cull.nclip_keep_sites);
    h.words("cull_nclip_exact", cull.nclip_exact_sites);
    h.words("cull_branch_keep", cull.branch_keep_sites);
    h.words("cull_w_imms", cull.screen_w_imms);
    h.words("cull_h_imms", cull.screen_h_imms);
    h.words("backdrop_x", ws.backdrop.x_sites);
    h.words("backdrop_unsquash", ws.backdrop.unsquash_funcs);
    if (!cull.bgez_sites.empty()) h.words("cull_bgez", cull.bgez_sites);
    if (!cull.clip_edge_x_load_sites.empty()) {
        h.words("cull_clip_edge_x_load", cull.clip_edge_x_load_sites);
        // A nonzero clip_edge_width wins, then the first screen_w_imms entry in list order, then
        // 320. With width 0 and the default {320, 321} this folds 320, the same as an explicit
        // 320.
        const uint32_t width = cull.clip_edge_width != 0     ? cull.clip_edge_width
                               : !cull.screen_w_imms.empty() ? cull.screen_w_imms.front()
                                                             : 320u;
        h.word(width);
    }
    if (!config.netplay.local_viewport_width_sites.empty())
        h.words("local_viewport_width", config.netplay.local_viewport_width_sites);

    // The five words after this label have no count because their number is fixed; position alone
    // tells them apart.
    h.label("flags");
    h.word(cull.auto_screen_x ? 1u : 0u);
    h.word(cull.auto_backdrop ? 1u : 0u);
    h.word(ws.bg2d.init_func);
    h.word(u(cull.guard_pixels));
    h.word(u(cull.activation_guard_pixels));

    h.records(
        "signed_x_bounds", ws.signed_x_bound, [](const auto& r) { return std::make_tuple(r.address, r.expected); },
        [&](const WidescreenSignedBoundSite& r) {
            h.word(r.address);
            h.word(r.expected);
        });
    // The key holds all three folded fields, so records that tie are identical and their order
    // cannot show.
    h.records(
        "cull_keep", cull.keep, [](const auto& r) { return std::make_tuple(r.address, r.expected, u(r.result)); },
        [&](const WidescreenCullKeepSite& r) {
            h.word(r.address);
            h.word(r.expected);
            h.word(u(r.result));
        });
    if (!cull.scale.empty())
        h.records(
            "cull_scale", cull.scale, [](const auto& r) { return r.address; },
            [&](const WidescreenCullScaleSite& r) {
                h.word(r.address);
                h.word(r.expected);
                h.word(u(r.operand));
                h.word(u(r.half_extent));
            });
    h.records(
        "cull_angle", cull.angle, [](const auto& r) { return std::make_tuple(r.address, r.expected); },
        [&](const WidescreenAngleSite& r) {
            h.word(r.address);
            h.word(r.expected);
        });
    const auto& cone = cull.aspect_cone;
    h.records(
        "aspect_cone", cone.sites, [](const auto& r) { return std::make_tuple(r.address, r.expected); },
        [&](const WidescreenAspectConeSite& r) {
            h.word(r.address);
            h.word(r.expected);
            h.word(u(r.cosine_threshold));
            h.word(u(r.object_reg));
            h.word(u(r.x_reg));
            h.word(u(r.z_reg));
            h.word(u(r.y_reg));
            h.word(r.queue_guard ? 1u : 0u);
        });
    // These cone settings are folded even when there are no sites. The three arrays go in by
    // index, unsorted, since an entry's position is part of its meaning here.
    h.word(cone.forward_addr);
    h.word(u(cone.object_type_offset));
    h.word(u(cone.object_reg));
    h.word(u(cone.x_reg));
    h.word(u(cone.z_reg));
    h.word(u(cone.y_reg));
    h.word(u(cone.hysteresis_pixels));
    h.word(u(cone.queue_reserve));
    for (uint32_t a : cone.queue_count_addrs) h.word(a);
    for (int32_t c : cone.queue_capacities) h.word(u(c));
    for (uint32_t m : cone.queue_type_masks) h.word(m);

    // id and note are left out, so renaming a patch or rewording its note keeps the cache.
    h.records(
        "instruction_patches", rc.patch,
        [](const auto& r) { return std::make_tuple(phys(r.address), r.expected, r.replacement); },
        [&](const RecompilerPatch& r) {
            h.word(phys(r.address));
            h.word(r.expected);
            h.word(r.replacement);
        });

    h.label("load_charge_batch");
    h.word(rc.load_charge_batch ? 1u : 0u);
    // Sorted by hand because words() would drop repeats: here {A, A} folds count 2 and {A} folds
    // count 1.
    std::vector<uint32_t> batch = rc.load_charge_batch_funcs;
    std::sort(batch.begin(), batch.end());
    h.word(static_cast<uint32_t>(batch.size()));
    for (uint32_t w : batch) h.word(w);

    // Addresses the overlay compiler leaves to the interpreter, where their handling lives, and the lowest
    // region it compiles: each changes which code an overlay object holds. Folded only when set, so that a
    // configuration without them keeps its cache.
    std::vector<uint32_t> interpreted;
    // Zero entries are skipped before masking, so a list of zeros folds nothing. Masking comes
    // before words(), which then merges mirrored spellings of one address.
    for (uint32_t a : ws.dome.call_sites)
        if (a) interpreted.push_back(phys(a));
    if (!interpreted.empty()) h.words("dome_call_sites", interpreted);
    // The vector is reused; without the clear, dome addresses would be folded again under the
    // clamp label.
    interpreted.clear();
    // Only the address counts; changing a clamp's expected, reg or max leaves the hash alone.
    for (const DrawDistanceClampSite& c : config.draw_distance.clamp)
        if (c.address) interpreted.push_back(phys(c.address));
    if (!interpreted.empty()) h.words("draw_distance_clamp", interpreted);
    // Tests the flag and not the value, so a floor given as 0 is still folded.
    if (config.runtime.has_overlay_region_floor) {
        h.label("overlay_region_floor");
        h.word(phys(config.runtime.overlay_region_floor));
    }
    return h.value();
}

}  // namespace KelvardinV4
