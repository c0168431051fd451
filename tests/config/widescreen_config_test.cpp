// game.toml widescreen tables and draw-distance clamp sites: values, defaults, messages and check order.
#include "config/game_config.h"
#include "config_test_util.h"

using namespace KelvardinV4;
using cfgtest::kBaseGame;
using cfgtest::ScratchDir;
using cfgtest::thrown;
using cfgtest::with_path;

namespace {

// Cases append a tail to a common base text and run the real loader on the file. A tail should
// open with a table header, because a bare key would join whichever table the base text ends in.
// GoogleTest builds a new fixture for each test, while the calls within one test overwrite the
// same game.toml.
class Widescreen : public ::testing::Test {
protected:
    ScratchDir dir;
    std::string path() const { return (dir.path() / "game.toml").string(); }
    // For input that must load: an exception is not caught here, so it fails the calling test.
    GameConfig load(const std::string& tail) {
        dir.write("game.toml", std::string(kBaseGame) + tail);
        return load_game_config(dir.path() / "game.toml");
    }
    // Hands back the exception text for tests that match only part of it, mainly where toml11
    // words the message.
    std::string error(const std::string& tail) {
        dir.write("game.toml", std::string(kBaseGame) + tail);
        return thrown([&] { load_game_config(dir.path() / "game.toml"); });
    }
    // The expected message with the file path put in for "$P".
    std::string msg(const std::string& m) const { return with_path(m, path()); }
    struct Case {
        const char* name;
        std::string tail;
        std::string message;  // "" = loads
    };
    // Compares whole messages, and an empty one means the file must load, so accepted and refused
    // input share one check. Where a case holds two faults, the expected message also fixes which
    // check runs first.
    void run(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            dir.write("game.toml", std::string(kBaseGame) + c.tail);
            EXPECT_EQ(thrown([&] { load_game_config(dir.path() / "game.toml"); }), msg(c.message)) << c.name;
        }
    }
};

// Instruction encoders.
std::string hex(uint32_t w) {
    // Eight digits and the terminator fit easily. The result has no 0x prefix, which the loader's
    // hex strings do not need.
    char b[16];
    std::snprintf(b, sizeof b, "%08X", w);
    return b;
}
// Negative immediates are passed as their 16-bit pattern, for example 0xFFFB for -5. Only imm is
// masked, so op must stay below 64 and the registers below 32.
uint32_t itype(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
// With opcode 0, funct picks the instruction: 0x2A is SLT, 0x2B is SLTU and 0x18 is MULT. SLT and
// SLTU have no use for shamt, yet the checks below differ on whether it may be non-zero.
uint32_t rtype(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t shamt, uint32_t funct) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (shamt << 6) | funct;
}

}  // namespace

TEST_F(Widescreen, DefaultsWithoutTables) {
    // A missing table and an empty one must give the same defaults.
    for (const char* tail : {"", "[widescreen]\n"}) {
        const GameConfig c = load(tail);
        const auto& w = c.widescreen;
        EXPECT_TRUE(w.offer);
        EXPECT_TRUE(w.native_wide);
        EXPECT_FALSE(w.adaptive_view);
        EXPECT_EQ(w.auto_ui_anchor, 0);
        EXPECT_TRUE(w.cull.bias_sites.empty());
        // These two lists are not empty by default. A list in the file replaces the default
        // instead of adding to it, as the empty screen_w_imms in CullListsAndScalars shows.
        EXPECT_EQ(w.cull.screen_w_imms, (std::vector<uint32_t>{320, 321}));
        EXPECT_EQ(w.cull.screen_h_imms, (std::vector<uint32_t>{224, 241}));
        // 0 is what an absent key leaves behind. Writing 0 in the file is refused, because a given
        // width must be 1 to 1024.
        EXPECT_EQ(w.cull.clip_edge_width, 0u);
        EXPECT_EQ(w.cull.aspect_cone.forward_addr, 0u);
        EXPECT_TRUE(w.cull.aspect_cone.sites.empty());
        EXPECT_EQ(w.bg2d.count_site, 0u);
        // The layout values have defaults even though count_site is 0, so a file that names only
        // its sites still gets a full set.
        EXPECT_EQ(w.bg2d.layer_base, 0x800971F8u);
        EXPECT_EQ(w.bg2d.ring_base, 0x800A21B8u);
        EXPECT_EQ(w.bg2d.map_size_addr, 0x800CD338u);
        EXPECT_EQ(w.bg2d.layer_stride_addr, 0x8008EC10u);
        EXPECT_EQ(w.bg2d.ring_cols, 64u);
        EXPECT_EQ(w.bg2d.layer_count, 3u);
        EXPECT_EQ(w.bg2d.layer_struct_stride, 84u);
        EXPECT_EQ(w.bg2d.packet_cap, 1000u);
        EXPECT_TRUE(w.backdrop.x_sites.empty());
        EXPECT_TRUE(w.dome.call_sites.empty());
    }
}

TEST_F(Widescreen, TopLevelValues) {
    // Addresses and the other quoted numbers are hex, so '20' is stored as 0x20, while the bare
    // edge scale is a decimal TOML integer. 400 is also the highest scale allowed.
    const GameConfig c = load(
        "[widescreen]\nsprite_tag_funcs = ['80020000']\nsprite_anchor_addr = '800A0000'\nhud_sprt_squash = true\n"
        "auto_ui_anchor = 'in_place'\nauto_ui_size = 'proportional'\nfull_2d = true\ngameplay_state_addr = '800B0000'\n"
        "gameplay_state_values = ['1', '2']\nnative_wide = false\nnw_left_hud_packet_lo = '10'\n"
        "nw_left_hud_packet_hi = '20'\nnw_textured_edge_scale = 400\noffer = false\noffer_ultrawide = true\n"
        "adaptive_view = true\n"
        "[[widescreen.signed_x_bound]]\naddress = '80010002'\nexpected = '" +
        hex(itype(0x0F, 0, 0, 0)) + "'\n");
    const auto& w = c.widescreen;
    EXPECT_EQ(w.sprite_tag_funcs, (std::vector<uint32_t>{0x80020000u}));
    // The word is stored as a number: 'in_place' is 1, and an absent key leaves 0.
    EXPECT_EQ(w.auto_ui_anchor, 1);
    EXPECT_EQ(w.auto_ui_size, 1);
    EXPECT_TRUE(w.full_2d);
    EXPECT_EQ(w.gameplay_state_values, (std::vector<uint32_t>{1, 2}));
    EXPECT_FALSE(w.native_wide);
    EXPECT_EQ(w.nw_left_hud_packet_hi, 0x20u);
    EXPECT_EQ(w.nw_textured_edge_scale, 400);
    EXPECT_FALSE(w.offer);
    EXPECT_TRUE(w.offer_ultrawide);
    EXPECT_TRUE(w.adaptive_view);
    // The LUI word here has rt 0 and immediate 0 and still loads. The rules on rs, rt and a
    // non-zero edge apply to ADDIU and ORI only.
    ASSERT_EQ(w.signed_x_bound.size(), 1u);
    EXPECT_EQ(w.signed_x_bound[0].address, 0x80010002u);  // alignment is not the loader's business here
}

TEST_F(Widescreen, TopLevelMessages) {
    // The next three words break one rule apiece, so the message can be tied to its check: a zero
    // immediate, a base register other than $zero (29 is $sp), and $zero as the target.
    const std::string ori_t0_0 = hex(itype(0x0D, 0, 8, 0));
    const std::string addiu_sp = hex(itype(0x09, 29, 8, 100));
    const std::string addiu_zero = hex(itype(0x09, 0, 0, 100));
    // As a signed 16-bit value 0xFF00 is -256, so a negative screen edge is accepted.
    const std::string addiu_ok = hex(itype(0x09, 0, 8, 0xFF00));
    // Builds one array-of-tables entry. Joining two results gives two entries, which is how the
    // duplicate cases are made.
    auto bound = [](const std::string& addr, const std::string& word) {
        return "[[widescreen.signed_x_bound]]\naddress = '" + addr + "'\nexpected = '" + word + "'\n";
    };
    // An anchor of '0' counts as not set: it is refused with sprite tags and harmless without
    // them. The HUD range excludes its upper end, so 5 to 5 is empty. The edge scale takes 0 or
    // 100 to 400 and nothing between. 0x80010000 and 0xA0010000 are two views of the same physical
    // address, so the second entry is a duplicate, and the message prints it as written.
    run({
        {"anchor 0", "[widescreen]\nsprite_tag_funcs = ['1']\nsprite_anchor_addr = '0'\n",
         "$P: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {"anchor 0 without tags", "[widescreen]\nsprite_anchor_addr = '0'\n", ""},
        {"anchor case", "[widescreen]\nauto_ui_anchor = 'Edges'\n",
         "$P: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"Edges\""},
        {"size", "[widescreen]\nauto_ui_size = 'big'\n",
         "$P: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"big\""},
        {"state values only", "[widescreen]\ngameplay_state_values = ['1']\n",
         "$P: [widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
        {"state values empty", "[widescreen]\ngameplay_state_addr = '1'\ngameplay_state_values = []\n",
         "$P: [widescreen] gameplay_state_values must not be empty"},
        {"hud lo only", "[widescreen]\nnw_left_hud_packet_lo = '1'\n",
         "$P: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
        {"hud empty range", "[widescreen]\nnw_left_hud_packet_lo = '5'\nnw_left_hud_packet_hi = '5'\n",
         "$P: [widescreen] nw_left_hud_packet range is empty or reversed"},
        {"edge 99", "[widescreen]\nnw_textured_edge_scale = 99\n",
         "$P: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"edge 401", "[widescreen]\nnw_textured_edge_scale = 401\n",
         "$P: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"edge 100", "[widescreen]\nnw_textured_edge_scale = 100\n", ""},
        {"edge 0", "[widescreen]\nnw_textured_edge_scale = 0\n", ""},
        {"bound not lui/addiu/ori", bound("80010000", hex(itype(0x08, 0, 8, 1))),
         "$P: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI"},
        {"bound ori imm 0", bound("80010000", ori_t0_0),
         "$P: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge"},
        {"bound addiu rs sp", bound("80010000", addiu_sp),
         "$P: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero"},
        {"bound addiu rt zero", bound("80010000", addiu_zero),
         "$P: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero"},
        {"bound kseg0/kseg1", bound("80010000", addiu_ok) + bound("A0010000", addiu_ok),
         "$P: duplicate [[widescreen.signed_x_bound]] address 0xA0010000"},
    });
}

TEST_F(Widescreen, CullListsAndScalars) {
    std::string many = "[";
    // 300 addresses, one instruction apart, with a comma before all but the first. This shows that
    // the plain lists are not held to the 256 entries that limit masked_reject.
    for (int i = 0; i < 300; ++i) many += (i ? ",'" : "'") + hex(0x80010000u + 4u * i) + "'";
    many += "]";
    const GameConfig c = load("[widescreen.cull]\nbias_sites = ['80010000', '80010000', 'A0010000']\n"
                              "slti_sites = " +
                              many +
                              "\nscreen_w_imms = []\nscreen_h_imms = ['F0']\n"
                              "clip_edge_x_load_sites = ['8']\nclip_edge_width = 1024\nguard_pixels = 256\n"
                              "activation_guard_pixels = 0\nauto_screen_x = true\n");
    const auto& cull = c.widescreen.cull;
    // Plain lists are stored as written: order, repeats and the second view of the same physical
    // address all survive. Only the site tables look for duplicates.
    EXPECT_EQ(cull.bias_sites, (std::vector<uint32_t>{0x80010000u, 0x80010000u, 0xA0010000u}));
    EXPECT_EQ(cull.slti_sites.size(), 300u);
    EXPECT_TRUE(cull.screen_w_imms.empty());
    EXPECT_EQ(cull.screen_h_imms, (std::vector<uint32_t>{0xF0}));
    EXPECT_EQ(cull.clip_edge_width, 1024u);
    EXPECT_EQ(cull.guard_pixels, 256);
    EXPECT_TRUE(cull.auto_screen_x);
    EXPECT_FALSE(cull.auto_backdrop);

    // Both ends of the width range are covered, since 1024 loads above and 1 loads here. The hex
    // error names the dotted key but not the file, so it has no "$P" in front, unlike the range
    // messages.
    run({
        {"width 0", "[widescreen.cull]\nclip_edge_width = 0\n",
         "$P: [widescreen.cull] clip_edge_width must be 1..1024"},
        {"width 1025", "[widescreen.cull]\nclip_edge_width = 1025\n",
         "$P: [widescreen.cull] clip_edge_width must be 1..1024"},
        {"width 1", "[widescreen.cull]\nclip_edge_width = 1\n", ""},
        {"guard 257", "[widescreen.cull]\nguard_pixels = 257\n",
         "$P: [widescreen.cull] guard_pixels must be in [0, 256]"},
        {"guard -1", "[widescreen.cull]\nguard_pixels = -1\n",
         "$P: [widescreen.cull] guard_pixels must be in [0, 256]"},
        {"activation 300", "[widescreen.cull]\nactivation_guard_pixels = 300\n",
         "$P: [widescreen.cull] activation_guard_pixels must be in [0, 256]"},
        {"list hex", "[widescreen.cull]\nnegsub_sites = ['x']\n",
         "config field 'widescreen.cull.negsub_sites': expected hex string, got 'x' (stoul: no hexadecimal digits)"},
    });
    // The entry must be a quoted hex string. A bare integer fails inside toml11, whose full
    // message is not fixed here.
    EXPECT_NE(error("[widescreen.cull]\nslti_sites = [1]\n").find("toml::value::as_string()"), std::string::npos);
}

TEST_F(Widescreen, CullSiteTables) {
    const std::string bne = hex(itype(0x05, 4, 0, 8));
    const std::string sltiu = hex(itype(0x0B, 4, 2, 10));
    const std::string slti = hex(itype(0x0A, 4, 2, 10));
    // The shamt of 7 is deliberate input: the scale table accepts the word all the same, whereas
    // the aspect cone refuses an SLT with a non-zero shamt.
    const std::string sltu = hex(rtype(4, 5, 2, 7, 0x2B));
    const std::string addiu_1023 = hex(itype(0x09, 0, 3, 1023));
    auto mr = [](const std::string& addr, const std::string& word, const char* mask) {
        return "[[widescreen.cull.masked_reject]]\naddress = '" + addr + "'\nexpected = '" + word +
               "'\nreject_mask = '" + mask + "'\n";
    };
    // The result goes in unquoted as raw text, which lets a case write 2 or -1 as a TOML integer.
    auto keep = [](const std::string& addr, const std::string& word, const char* result) {
        return "[[widescreen.cull.keep]]\naddress = '" + addr + "'\nexpected = '" + word + "'\nresult = " + result +
               "\n";
    };
    auto scale = [](const std::string& addr, const std::string& word, const char* operand, const char* half) {
        return "[[widescreen.cull.scale]]\naddress = '" + addr + "'\nexpected = '" + word + "'\noperand = '" + operand +
               "'\nhalf_extent = " + half + "\n";
    };
    auto angle = [](const std::string& addr, const std::string& word) {
        return "[[widescreen.cull.angle]]\naddress = '" + addr + "'\nexpected = '" + word + "'\n";
    };
    std::string mr256;
    // Exactly the permitted number of sites. One more entry at a new, aligned address can then
    // fail only on the count.
    for (int i = 0; i < 256; ++i) mr256 += mr(hex(0x80010000u + 4u * i), bne, "1");

    // Address 80020002 is not a multiple of 4 and still loads, because keep and scale do not check
    // alignment; masked_reject and angle do. The second angle word is an ADDI that targets $zero,
    // which is also accepted, as that rule looks only at opcode, rs and immediate.
    GameConfig c = load(mr256 + keep("80020002", sltiu, "1") + scale("80020002", sltu, "rt", "1024") +
                        angle("80030000", addiu_1023) + angle("80030004", hex(itype(0x08, 0, 0, 1))));
    const auto& cull = c.widescreen.cull;
    EXPECT_EQ(cull.masked_reject.size(), 256u);
    ASSERT_EQ(cull.keep.size(), 1u);
    EXPECT_EQ(cull.keep[0].result, 1);
    ASSERT_EQ(cull.scale.size(), 1u);
    // The operand name is stored as a number, with 'rt' as 1.
    EXPECT_EQ(cull.scale[0].operand, 1);
    EXPECT_EQ(cull.scale[0].half_extent, 1024);
    EXPECT_EQ(cull.angle.size(), 2u);

    // masked_reject uses one message for a wrong form, a zero mask and a bad address, and gives no
    // file path. Duplicates are sought within one table only, so keep and scale may share an
    // address. "operand before form" has a bad operand and an SLTI word, and the operand is
    // reported. For angles the immediate is read as signed: 0xFFFF is -1 and falls outside 1 to
    // 1023.
    run({
        {"257th masked reject", mr256 + mr("80020000", bne, "1"), "masked_reject supports at most 256 sites"},
        {"bne rt not zero", mr("80010000", hex(itype(0x05, 4, 5, 8)), "1"),
         "masked_reject needs aligned BNE reg,zero and nonzero reject_mask"},
        {"bne zero zero", mr("80010000", hex(itype(0x05, 0, 0, 8)), "1"),
         "masked_reject needs aligned BNE reg,zero and nonzero reject_mask"},
        {"zero mask", mr("80010000", bne, "0"), "masked_reject needs aligned BNE reg,zero and nonzero reject_mask"},
        {"unaligned", mr("80010002", bne, "1"), "masked_reject needs aligned BNE reg,zero and nonzero reject_mask"},
        {"masked duplicate", mr("80010000", bne, "1") + mr("00010000", bne, "2"), "duplicate masked_reject address"},
        {"keep form", keep("80010000", hex(itype(0x09, 0, 2, 1)), "0"),
         "$P: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
        {"keep result 2", keep("80010000", slti, "2"), "$P: [[widescreen.cull.keep]] result must be 0 or 1"},
        {"keep result -1", keep("80010000", slti, "-1"), "$P: [[widescreen.cull.keep]] result must be 0 or 1"},
        {"keep kseg0/kseg1", keep("80010000", slti, "0") + keep("A0010000", slti, "0"),
         "$P: duplicate [[widescreen.cull.keep]] address 0xA0010000"},
        {"same address in keep and scale", keep("80010000", slti, "0") + scale("80010000", sltu, "rs", "1"), ""},
        {"operand RS", scale("80010000", sltu, "RS", "1"), "$P: [[widescreen.cull.scale]] operand must be rs or rt"},
        {"operand 'rs '", scale("80010000", sltu, "rs ", "1"),
         "$P: [[widescreen.cull.scale]] operand must be rs or rt"},
        {"operand before form", scale("80010000", slti, "x", "1"),
         "$P: [[widescreen.cull.scale]] operand must be rs or rt"},
        {"half 0", scale("80010000", sltu, "rs", "0"), "$P: [[widescreen.cull.scale]] half_extent must be 1..1024"},
        {"half 1025", scale("80010000", sltu, "rs", "1025"),
         "$P: [[widescreen.cull.scale]] half_extent must be 1..1024"},
        {"scale slti", scale("80010000", slti, "rs", "1"), "$P: [[widescreen.cull.scale]] expected must be SLT/SLTU"},
        {"scale duplicate", scale("80010000", sltu, "rs", "1") + scale("00010000", sltu, "rs", "1"),
         "$P: duplicate [[widescreen.cull.scale]] address 0x00010000"},
        {"angle imm 0", angle("80010000", hex(itype(0x09, 0, 3, 0))),
         "$P: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle imm 1024", angle("80010000", hex(itype(0x09, 0, 3, 1024))),
         "$P: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle imm negative", angle("80010000", hex(itype(0x09, 0, 3, 0xFFFF))),
         "$P: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle rs", angle("80010000", hex(itype(0x09, 4, 3, 5))),
         "$P: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle unaligned", angle("80010002", addiu_1023),
         "$P: cull-angle address 0x80010002 is not instruction-aligned"},
        {"angle duplicate", angle("80010000", addiu_1023) + angle("A0010000", addiu_1023),
         "$P: duplicate cull-angle address 0xA0010000"},
    });
    // A missing key of an entry is toml11's key error.
    EXPECT_NE(error("[[widescreen.cull.keep]]\naddress = '80010000'\nexpected = '" + slti + "'\n").find("not found"),
              std::string::npos);
}

TEST_F(Widescreen, AspectCone) {
    // The immediate of an SLTI doubles as the site's threshold, here 700. In the next word 0xFFFB
    // means -5, which cannot be one.
    const std::string slti700 = hex(itype(0x0A, 4, 2, 700));
    const std::string slti_neg = hex(itype(0x0A, 4, 2, 0xFFFB));
    const std::string slt = hex(rtype(4, 5, 2, 0, 0x2A));
    const std::string slt_shamt = hex(rtype(4, 5, 2, 1, 0x2A));
    // extra comes last so that it can add keys to this table. Site entries have to follow the
    // whole text, since keys after a [[...sites]] header belong to that site.
    auto table = [](const std::string& extra, const std::string& caps = "[64, 64, 64]",
                    const std::string& masks = "['1', '2', '4']") {
        return "[widescreen.cull.aspect_cone]\nforward_addr = '800F0000'\nobject_type_offset = 12\nobject_reg = 4\n"
               "x_reg = 8\nz_reg = 9\ny_reg = 10\nqueue_count_addrs = ['800E0000', '800E0002', '800E0004']\n"
               "queue_capacities = " +
               caps + "\nqueue_type_masks = " + masks + "\n" + extra;
    };
    auto site = [](const std::string& addr, const std::string& word, const std::string& extra = "") {
        return "[[widescreen.cull.aspect_cone.sites]]\naddress = '" + addr + "'\nexpected = '" + word + "'\n" + extra;
    };
    // The first site leaves everything to the table and its own instruction; the second overrides
    // x_reg and queue_guard. An SLT compares two registers and has no immediate, so the second
    // must state its threshold.
    const GameConfig c = load(table("hysteresis_pixels = 'wide'\nqueue_reserve = 16\n") + site("80010000", slti700) +
                              site("80010004", slt, "cosine_threshold = 5\nx_reg = 11\nqueue_guard = false\n"));
    const auto& a = c.widescreen.cull.aspect_cone;
    EXPECT_EQ(a.forward_addr, 0x800F0000u);
    EXPECT_EQ(a.object_type_offset, 12);
    EXPECT_EQ(a.hysteresis_pixels, 0);  // another type takes the default
    EXPECT_EQ(a.queue_reserve, 16);
    EXPECT_EQ(a.queue_capacities[2], 64);
    EXPECT_EQ(a.queue_type_masks[2], 4u);
    ASSERT_EQ(a.sites.size(), 2u);
    EXPECT_EQ(a.sites[0].cosine_threshold, 700);
    EXPECT_EQ(a.sites[0].object_reg, 4);
    // Taken from the table's x_reg, as the site names none. The second site's 11 replaces it for
    // that site alone.
    EXPECT_EQ(a.sites[0].x_reg, 8);
    EXPECT_TRUE(a.sites[0].queue_guard);
    EXPECT_EQ(a.sites[1].cosine_threshold, 5);
    EXPECT_EQ(a.sites[1].x_reg, 11);
    EXPECT_FALSE(a.sites[1].queue_guard);

    const std::string t = "$P: [widescreen.cull.aspect_cone] ";
    const std::string s = "$P: [[widescreen.cull.aspect_cone.sites]] ";
    const std::string one = site("80010000", slti700);
    // replace edits one copy of the table text at a position found in another, identical copy, and
    // hits the first match only. A capacity of -1 and one of 0 get different messages. The reserve
    // must be strictly smaller: 16 fails against 16 and passes against 17. Masks 1 and 3 share bit
    // 0, so they overlap. The SLT with a shamt also lacks a threshold, yet its form is reported,
    // so the form is checked first.
    run({
        {"no sites", table(""), t + "requires at least one [[...sites]] entry"},
        {"empty sites", table("sites = []\n"), t + "requires at least one [[...sites]] entry"},
        {"four capacities", table("", "[64, 64, 64, 64]") + one,
         t + "queue_capacities must contain exactly three values"},
        {"two masks", table("", "[64, 64, 64]", "['1', '2']") + one,
         t + "queue_type_masks must contain exactly three values"},
        {"negative capacity", table("", "[-1, 64, 64]") + one, t + "queue_capacities values must be non-negative"},
        {"zero capacity", table("", "[0, 64, 64]") + one, t + "queue_capacities values must be in [1, 32767]"},
        {"reserve equals capacity", table("queue_reserve = 16\n", "[16, 64, 64]") + one,
         t + "queue_reserve must be smaller than every queue capacity"},
        {"reserve below capacity", table("queue_reserve = 16\n", "[17, 64, 64]") + one, ""},
        {"masks overlap", table("", "[64, 64, 64]", "['1', '2', '3']") + one, t + "queue_type_masks must not overlap"},
        {"offset", table("").replace(table("").find("12"), 2, "65536") + one,
         t + "object_type_offset must be in [0, 65535]"},
        {"register", table("").replace(table("").find("x_reg = 8"), 9, "x_reg = 32") + one,
         t + "register indices must be in [0, 31]"},
        {"hysteresis", table("hysteresis_pixels = 257\n") + one,
         t + "hysteresis_pixels and queue_reserve must be in [0, 256]"},
        {"forward odd", table("").replace(table("").find("800F0000"), 8, "800F0001") + one,
         t + "forward_addr must be halfword-aligned"},
        {"count odd", table("").replace(table("").find("800E0002"), 8, "800E0003") + one,
         t + "queue_count_addrs values must be halfword-aligned"},
        {"slti negative imm", table("") + site("80010000", slti_neg),
         s + "cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {"slt without threshold", table("") + site("80010000", slt),
         s + "cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {"slt with shamt", table("") + site("80010000", slt_shamt), s + "expected must be signed SLTI or SLT"},
        {"site x_reg 32", table("") + site("80010000", slti700, "x_reg = 32\n"), s + "x_reg must be in [0, 31]"},
        {"site unaligned", table("") + site("80010002", slti700),
         "$P: aspect-cone address 0x80010002 is not instruction-aligned"},
        {"site duplicate", table("") + one + site("A0010000", slti700), "$P: duplicate aspect-cone address 0xA0010000"},
    });
}

TEST_F(Widescreen, Bg2dBackdropDome) {
    // A table with some keys set keeps the defaults for the rest: ring_cols changes while
    // layer_count stays 3. An empty dome table loads as an empty list.
    GameConfig c = load("[widescreen.bg2d]\nring_cols = 128\n[widescreen.backdrop]\nunsquash_funcs = ['1']\n"
                        "[widescreen.dome]\n");
    EXPECT_EQ(c.widescreen.bg2d.ring_cols, 128u);
    EXPECT_EQ(c.widescreen.bg2d.layer_count, 3u);
    EXPECT_TRUE(c.widescreen.backdrop.x_sites.empty());
    EXPECT_EQ(c.widescreen.backdrop.unsquash_funcs, (std::vector<uint32_t>{1}));
    EXPECT_TRUE(c.widescreen.dome.call_sites.empty());

    // TOML integers are 64 bits wide, so 4294967295 can be written directly and is the largest
    // value that fits the field. A ring of 1 column passes as 2^0. Repeated call sites are kept.
    c = load("[widescreen.bg2d]\ncount_site = '80010000'\ninit_func = '80020000'\npacket_cap = 4294967295\n"
             "ring_cols = 1\n[widescreen.dome]\ncall_sites = ['5', '5']\n");
    EXPECT_EQ(c.widescreen.bg2d.count_site, 0x80010000u);
    EXPECT_EQ(c.widescreen.bg2d.init_func, 0x80020000u);
    EXPECT_EQ(c.widescreen.bg2d.packet_cap, 0xFFFFFFFFu);
    EXPECT_EQ(c.widescreen.dome.call_sites, (std::vector<uint32_t>{5, 5}));

    // A ring of 0 gets the range message, so that check comes before the power-of-two one.
    // 4294967296 is refused instead of being cut down to 0. These messages carry no file path.
    run({
        {"ring 48", "[widescreen.bg2d]\nring_cols = 48\n", "widescreen.bg2d.ring_cols must be a power of two"},
        {"ring 0", "[widescreen.bg2d]\nring_cols = 0\n", "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
        {"cap 2^32", "[widescreen.bg2d]\npacket_cap = 4294967296\n",
         "widescreen.bg2d.packet_cap must be a positive 32-bit integer"},
        {"cap -1", "[widescreen.bg2d]\npacket_cap = -1\n",
         "widescreen.bg2d.packet_cap must be a positive 32-bit integer"},
        {"backdrop hex", "[widescreen.backdrop]\nx_sites = ['-']\n",
         "config field 'widescreen.backdrop.x_sites': expected hex string, got '-' (stoul: no hexadecimal digits)"},
    });
    // Addresses must be quoted hex; a bare integer is refused by type.
    EXPECT_NE(error("[widescreen.bg2d]\nlayer_base = 5\n").find("toml::value::as_string()"), std::string::npos);
}

TEST_F(Widescreen, DrawDistanceClamps) {
    // reg and max are pasted unquoted, as text, so a case can give a max that no int32_t could
    // hold.
    auto clamp = [](const std::string& addr, uint32_t word, const char* reg, const char* max) {
        return "[[draw_distance.clamp]]\naddress = '" + addr + "'\nexpected = '" + hex(word) + "'\nreg = " + reg +
               "\nmax = " + max + "\n";
    };
    const uint32_t addiu_rs5 = itype(0x09, 5, 6, 1);
    // Covers both ends of the allowed ranges: registers 1 and 31, and the smallest and largest
    // signed 32-bit max. In all three words the register is the rs that addiu reads.
    const GameConfig c = load(clamp("80010000", addiu_rs5, "5", "-2147483648") +
                              clamp("80010004", itype(0x09, 31, 6, 1), "31", "2147483647") +
                              clamp("80010008", itype(0x09, 1, 6, 1), "1", "0"));
    ASSERT_EQ(c.draw_distance.clamp.size(), 3u);
    EXPECT_EQ(c.draw_distance.clamp[0].max, INT32_MIN);
    EXPECT_EQ(c.draw_distance.clamp[1].reg, 31u);
    // A table without entries is valid and means no clamps.
    EXPECT_TRUE(load("[draw_distance]\n").draw_distance.clamp.empty());

    // 0x24850001 is addiu $5,$4,1, which writes register 5 but reads only 4. 0x00A60018 is a mult
    // that does read register 5, yet it is not among the accepted ALU forms. 2147483648 is one
    // more than the largest signed value. 0x00010000 and 0x80010000 are the same physical address.
    // The last case has both a bad address and register 0, and alignment is reported first.
    run({
        {"reg 0", clamp("80010000", addiu_rs5, "0", "1"), "$P: draw-distance clamp at 0x80010000: reg must be 1..31"},
        {"reg 32", clamp("80010000", addiu_rs5, "32", "1"), "$P: draw-distance clamp at 0x80010000: reg must be 1..31"},
        {"max 2^31", clamp("80010000", addiu_rs5, "5", "2147483648"),
         "$P: draw-distance clamp at 0x80010000: max is not a signed 32-bit value"},
        {"addiu rt only", clamp("80010000", itype(0x09, 4, 5, 1), "5", "1"),
         "$P: draw-distance clamp at 0x80010000: expected 0x24850001 must be an ALU instruction that reads reg 5"},
        {"mult", clamp("80010000", rtype(5, 6, 0, 0, 0x18), "5", "1"),
         "$P: draw-distance clamp at 0x80010000: expected 0x00A60018 must be an ALU instruction that reads reg 5"},
        {"kseg0/kuseg", clamp("80010000", addiu_rs5, "5", "1") + clamp("00010000", addiu_rs5, "5", "1"),
         "$P: duplicate draw-distance clamp address 0x00010000"},
        {"unaligned before reg", clamp("80010002", addiu_rs5, "0", "1"),
         "$P: draw-distance clamp address 0x80010002 is not instruction-aligned"},
    });
}
