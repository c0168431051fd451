// The overlay code-generation hash: what changes it and what must not.
#include "config/game_config.h"
#include "config_test_util.h"

using namespace KelvardinV4;
using cfgtest::kBaseGame;
using cfgtest::ScratchDir;

namespace {

// GoogleTest builds a new fixture for each test, so a test starts with its own empty folder.
// Within a test every hash call rewrites the same game.toml, so two hashes that are compared can
// differ only through the text passed in.
class CodegenHash : public ::testing::Test {
protected:
    ScratchDir dir;
    // kBaseGame ends inside its [recompiler] block. Bare keys in recompiler_keys therefore belong
    // to that block, and tables has to open with a table header of its own, or its keys would land
    // in [recompiler] as well.
    uint32_t hash(const std::string& recompiler_keys, const std::string& tables) {
        dir.write("game.toml", std::string(kBaseGame) + recompiler_keys + tables);
        return overlay_codegen_config_hash(load_game_config(dir.path() / "game.toml"));
    }
    uint32_t hash(const std::string& tables) { return hash("", tables); }
};

// Most lists hold two or three entries, so that reordering them is a real change. The text
// clip_edge_width = 300 is the last key of [widescreen.cull] before the first sub-table; keys that
// a test inserts right after it still belong to that block.
const char* kSites = "[widescreen]\nsprite_tag_funcs = ['80020000', '80021000']\nsprite_anchor_addr = '1'\n"
                     "[[widescreen.signed_x_bound]]\naddress = '80010000'\nexpected = '3C010000'\n"
                     "[[widescreen.signed_x_bound]]\naddress = '80010010'\nexpected = '3C020000'\n"
                     "[widescreen.cull]\nbias_sites = ['80030000', '80030010', '80030020']\n"
                     "clip_edge_x_load_sites = ['80040000']\nclip_edge_width = 300\n"
                     "[[widescreen.cull.keep]]\naddress = '80050000'\nexpected = '2A'\nresult = 1\n"
                     "[[widescreen.cull.keep]]\naddress = '80050010'\nexpected = '2B'\nresult = 0\n"
                     "[[widescreen.cull.angle]]\naddress = '80060000'\nexpected = '24030010'\n"
                     "[[widescreen.cull.angle]]\naddress = '80060010'\nexpected = '24030020'\n";

// The same content, lists and tables in another order and with repeated list entries.
const char* kSitesShuffled =
    "[widescreen]\nsprite_tag_funcs = ['80021000', '80020000', '80021000']\nsprite_anchor_addr = '1'\n"
    "[[widescreen.signed_x_bound]]\naddress = '80010010'\nexpected = '3C020000'\n"
    "[[widescreen.signed_x_bound]]\naddress = '80010000'\nexpected = '3C010000'\n"
    "[widescreen.cull]\nbias_sites = ['80030020', '80030000', '80030010', '80030000']\n"
    "clip_edge_x_load_sites = ['80040000', '80040000']\nclip_edge_width = 300\n"
    "[[widescreen.cull.keep]]\naddress = '80050010'\nexpected = '2B'\nresult = 0\n"
    "[[widescreen.cull.keep]]\naddress = '80050000'\nexpected = '2A'\nresult = 1\n"
    "[[widescreen.cull.angle]]\naddress = '80060010'\nexpected = '24030020'\n"
    "[[widescreen.cull.angle]]\naddress = '80060000'\nexpected = '24030010'\n";

// Only the first occurrence is changed, so a search text has to be specific enough to hit the
// intended entry. A text that is not found fails the test by name; otherwise the case would hash
// the unchanged sites and fail later with a misleading message.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

TEST_F(CodegenHash, OrderAndRepeatsDoNotMatter) {
    // Besides the new order, the shuffled text repeats 80021000, 80030000 and 80040000, so
    // equality needs these lists to be both sorted and stripped of repeats before they are folded.
    EXPECT_EQ(hash(kSites), hash(kSitesShuffled));
    const std::string patches_a =
        "[[recompiler.patch]]\nid = 'a'\naddress = '80012340'\nexpected = '1'\nreplacement = '2'\n"
        "[[recompiler.patch]]\nid = 'b'\naddress = '80012350'\nexpected = '3'\nreplacement = '4'\n";
    // Addresses are compared without their segment bits: 80012350 and 00012350 share the low part
    // 00012350, and A0012340 matches 80012340. The expected and replacement words stay paired with
    // their address, since swapping them would be a different patch.
    const std::string patches_b =
        "[[recompiler.patch]]\nid = 'other'\naddress = '00012350'\nexpected = '3'\nreplacement = '4'\n"
        "[[recompiler.patch]]\nid = 'names'\naddress = 'A0012340'\nexpected = '1'\nreplacement = '2'\nnote = 'x'\n";
    EXPECT_EQ(hash(patches_a), hash(patches_b));  // segment, id, note and order do not enter
}

TEST_F(CodegenHash, EmptyOptionalSectionsAreNeutral) {
    // The reference has none of the optional sections. Every line below has to hash like it, so an
    // empty list must count the same as a missing one.
    const uint32_t base = hash("");
    EXPECT_EQ(base, hash("[widescreen.cull]\nbias_lower_sites = []\n"));
    EXPECT_EQ(base, hash("[widescreen.cull]\nbias_sites = []\n"));
    EXPECT_EQ(base, hash("[widescreen.cull]\nscale = []\n"));
    EXPECT_EQ(base, hash("[widescreen.cull]\nbgez_sites = []\nclip_edge_width = 500\n"));
    EXPECT_EQ(base, hash("mod_instruction_sites = []\n", ""));
    // Inputs that do not shape generated code.
    EXPECT_EQ(base,
              hash("hot_funcs = ['1']\n", "[data_shards]\nfuncs = ['2']\n[widescreen.dome]\ncall_sites = []\n"
                                          "[widescreen.bg2d]\nring_cols = 128\n[video]\nrenderer = 'software'\n"
                                          "[[draw_distance.clamp]]\naddress = '0'\nexpected = '24A60001'\nreg = 5\n"
                                          "max = 1\n"));
}

TEST_F(CodegenHash, EverySiteAndSettingThatShapesCodeChangesIt) {
    // The base is the filled configuration and not the minimal one, because most cases edit an
    // entry that has to exist first.
    const uint32_t base = hash(kSites);
    const std::string s = kSites;
    // Each case makes one edit: recompiler is placed inside [recompiler], and tables is the
    // complete text of the tables, either kSites with a replacement or kSites with a block
    // appended.
    struct Case {
        const char* name;
        std::string recompiler;
        std::string tables;
    } cases[] = {
        {"a bias site", "", replaced(s, "'80030010'", "'80030014'")},
        {"a sprite function", "", replaced(s, "'80021000'", "'80021004'")},
        {"a signed bound word", "", replaced(s, "3C020000", "3C030000")},
        {"a keep result", "", replaced(s, "result = 1", "result = 0")},
        {"an angle address", "", replaced(s, "80060010", "80060014")},
        {"clip edge width with load sites", "", replaced(s, "clip_edge_width = 300", "clip_edge_width = 301")},
        {"a new bgez list", "", replaced(s, "clip_edge_width = 300\n", "clip_edge_width = 300\nbgez_sites = ['1']\n")},
        {"a masked reject", "",
         s + "[[widescreen.cull.masked_reject]]\naddress = '0'\nexpected = '14800000'\nreject_mask = '1'\n"},
        {"a scale site", "",
         s + "[[widescreen.cull.scale]]\naddress = '0'\nexpected = '2A'\noperand = 'rs'\nhalf_extent = 1\n"},
        {"guard pixels", "", replaced(s, "clip_edge_width = 300\n", "clip_edge_width = 300\nguard_pixels = 1\n")},
        {"auto backdrop", "", replaced(s, "clip_edge_width = 300\n", "clip_edge_width = 300\nauto_backdrop = true\n")},
        {"a mod instruction site", "mod_instruction_sites = ['80010000']\n", s},
        {"a mod entry function", "mod_function_entry_funcs = ['80010000']\n", s},
        {"load charge batching", "load_charge_batch = true\n", s},
        {"a backdrop unsquash function", "", s + "[widescreen.backdrop]\nunsquash_funcs = ['1']\n"},
        {"the bg2d init function", "", s + "[widescreen.bg2d]\ninit_func = '80070000'\n"},
        // The overlay compiler leaves these sites to the interpreter, and compiles nothing below the floor.
        {"a dome call site", "", s + "[widescreen.dome]\ncall_sites = ['80070010']\n"},
        {"a draw-distance clamp site", "",
         s + "[[draw_distance.clamp]]\naddress = '80070020'\nexpected = '24A60001'\nreg = 5\nmax = 1\n"},
        {"the overlay region floor", "", s + "[runtime]\noverlay_region_floor = '0x100000'\n"},
    };
    for (const Case& c : cases) EXPECT_NE(hash(c.recompiler, c.tables), base) << c.name;
    // An unset width stands for the first screen-width immediate.
    const std::string sites = "[widescreen.cull]\nclip_edge_x_load_sites = ['80040000']\n";
    // The 320 is the same number that opens the cull_w_imms list in the reference computation of
    // the last test. Changing that default means changing both places.
    EXPECT_EQ(hash(sites), hash(sites + "clip_edge_width = 320\n"));
    // Without load sites the width does not enter.
    EXPECT_EQ(hash("[widescreen.cull]\nclip_edge_width = 300\n"), hash("[widescreen.cull]\nclip_edge_width = 301\n"));
}

TEST_F(CodegenHash, RepeatsCountOnlyInLoadChargeBatchFunctions) {
    // The third entry repeats '10' and has to change the hash, unlike the lists in kSites, so
    // stripping repeats from this list would break the test.
    EXPECT_NE(hash("load_charge_batch_funcs = ['10', '20']\n", ""),
              hash("load_charge_batch_funcs = ['10', '20', '10']\n", ""));
    // Order is still ignored here: the list counts as a sorted collection with its repeats kept.
    EXPECT_EQ(hash("load_charge_batch_funcs = ['20', '10']\n", ""),
              hash("load_charge_batch_funcs = ['10', '20']\n", ""));
    // With batching on and no list, the list is hot_funcs.
    EXPECT_EQ(hash("load_charge_batch = true\nhot_funcs = ['5']\n", ""),
              hash("load_charge_batch = true\nload_charge_batch_funcs = ['5']\n", ""));
}

// The sections and their order are spelled out by hand, so a new section that is always folded
// changes the result and fails this test. Sections such as the bgez or scale sites are absent
// because they may enter the hash only when they have content.
TEST_F(CodegenHash, AllEmptyConfigurationFoldsTheFixedSections) {
    // FNV-1a from 0x8FA669A6 over the sections that are always folded, as an independent reference.
    uint32_t h = 0x8FA669A6u;
    // The byte is mixed in before the multiplication, and the unsigned product wraps modulo 2^32.
    auto byte = [&](uint8_t b) { h = (h ^ b) * 16777619u; };
    // Words enter low byte first whatever the host's byte order: 320 is 0x140 and is folded as 40
    // 01 00 00.
    auto word = [&](uint32_t w) {
        for (int i = 0; i < 4; ++i) byte(static_cast<uint8_t>(w >> (8 * i)));
    };
    // The closing zero byte is folded too, which separates a label from the data after it.
    auto label = [&](const char* t) {
        for (; *t; ++t) byte(static_cast<uint8_t>(*t));
        byte(0);
    };
    // The count comes before the entries, so moving an entry from one list to the next cannot give
    // the same byte stream. An empty list still contributes its label and a zero count.
    auto list = [&](const char* t, std::initializer_list<uint32_t> ws) {
        label(t);
        word(static_cast<uint32_t>(ws.size()));
        for (uint32_t w : ws) word(w);
    };
    // The order of these names is part of the result, since every step depends on the hash so far.
    for (const char* t :
         {"sprite_tag_funcs", "mod_function_entry_funcs", "cull_bias", "cull_range", "cull_a1", "cull_screen_x",
          "cull_slti", "cull_slti_lower", "cull_bltz", "cull_negsub", "cull_vxrange", "cull_depth", "cull_plane_nx",
          "cull_xclip_load", "cull_nclip_keep", "cull_nclip_exact", "cull_branch_keep"})
        list(t, {});
    // These two lists are not empty even in an empty configuration, because the built-in
    // screen-size immediates are folded as if they had been listed.
    list("cull_w_imms", {320, 321});
    list("cull_h_imms", {224, 241});
    list("backdrop_x", {});
    list("backdrop_unsquash", {});
    label("flags");
    // The flags are plain words without a count, so their number and order are fixed by position
    // alone.
    for (int i = 0; i < 5; ++i) word(0);
    list("signed_x_bounds", {});
    list("cull_keep", {});
    list("cull_angle", {});
    list("aspect_cone", {});
    // These words have neither label nor count; inserting one in the middle would shift the
    // meaning of the rest.
    for (int i = 0; i < 17; ++i) word(0);
    list("instruction_patches", {});
    label("load_charge_batch");
    word(0);
    word(0);
    // A default-constructed configuration and the minimal file must agree, so what the loader
    // fills in from kBaseGame, such as the name and the load address, leaves the hash alone.
    EXPECT_EQ(overlay_codegen_config_hash(GameConfig{}), h);
    EXPECT_EQ(hash(""), h);
}

}  // namespace
