// A compiled unit whose functions hold widescreen sites of each kind reached through the callback table, built
// as the overlay compiler builds its units (the site's game result, then the slot's answer): run natively at
// 16:9 it widens exactly as the interpreter widens the same guest code, and at 4:3 both keep the game's values.
// The sprite routine's unit tags its packet for the HUD anchoring, also as the overlay compiler builds it from a
// capture when the game configuration lists the routine.
#include "cpu/interpreter.h"
#include "widescreen/widescreen.h"
#include "overlay/overlay_cache_names.h"
#include "tests/overlay/loader_fixture.h"

namespace ov_test {
namespace {

constexpr uint32_t kStop = 0x80001F00u;

struct Kind {
    const char* name;
    uint32_t entry;
    std::vector<uint32_t> code;
    std::string body;  // what the compiler emits for the same code
    uint32_t a0, a1;
    uint32_t game;  // the game's own v0
};

const Kind kKinds[] = {
    // bias: addiu v0, a0, 320 widened by the activation margin
    {"bias",
     kBase,
     {0x24820140u, 0x03E00008u, 0u},
     "  c->gpr[2] = c->gpr[4] + 320u + (uint32_t)cb->ws_x_margin(); c->pc = c->gpr[31];\n",
     10,
     0,
     330},
    // keep: slti v0, a0, 320 forced to 1
    {"keep",
     kBase + 0x100,
     {0x28820140u, 0x03E00008u, 0u},
     "  { int32_t r = (int32_t)c->gpr[4] < 320; c->gpr[2] = (uint32_t)cb->ws_cull_keep_result(r, 1); }\n"
     "  c->pc = c->gpr[31];\n",
     400,
     0,
     0},
    // angle: addiu v0, zero, 512 widened
    {"angle",
     kBase + 0x200,
     {0x24020200u, 0x03E00008u, 0u},
     "  c->gpr[2] = (uint32_t)cb->ws_angle_widen(512); c->pc = c->gpr[31];\n",
     0,
     0,
     512},
    // masked reject: bne a0, zero to the rejecting return; v0 = 1 when rejected
    {"masked reject",
     kBase + 0x300,
     {0x14800003u, 0u, 0x03E00008u, 0x24020000u, 0x03E00008u, 0x24020001u},
     "  c->gpr[2] = cb->ws_masked_reject((int32_t)c->gpr[4], 0x4) ? 1u : 0u; c->pc = c->gpr[31];\n",
     0x3,
     0,
     1},
    // scale: slt v0, a0, a1 with a0 scaled about a 160-pixel half extent
    {"scale",
     kBase + 0x400,
     {0x0085102Au, 0x03E00008u, 0u},
     "  c->gpr[2] = cb->ws_cull_scale((int32_t)c->gpr[4], 160) < (int32_t)c->gpr[5]; c->pc = c->gpr[31];\n",
     100,
     120,
     1},
};

class WidescreenUnit : public LoaderTest {
protected:
    void TearDown() override {
        gpu_ws_reset_for_test();
        LoaderTest::TearDown();
    }
    static void sites() {
        const uint32_t bias[] = {kKinds[0].entry};
        gpu_ws_set_explicit_cull_sites(bias, 1, nullptr, 0, nullptr, 0);
        const uint32_t keep_at[] = {kKinds[1].entry}, keep_word[] = {kKinds[1].code[0]};
        const int32_t keep_result[] = {1};
        gpu_ws_set_cull_keep_sites(keep_at, keep_word, keep_result, 1);
        const uint32_t angle_at[] = {kKinds[2].entry}, angle_word[] = {kKinds[2].code[0]};
        gpu_ws_set_angle_sites(angle_at, angle_word, 1);
        const uint32_t reject_at[] = {kKinds[3].entry}, reject_word[] = {kKinds[3].code[0]}, mask[] = {0x4};
        gpu_ws_set_masked_reject_sites(reject_at, reject_word, mask, 1);
        const uint32_t scale_at[] = {kKinds[4].entry}, scale_word[] = {kKinds[4].code[0]};
        const int32_t operand[] = {0}, half[] = {160};
        gpu_ws_set_cull_scale_sites(scale_at, scale_word, operand, half, 1);
    }
    uint32_t interpreted(const Kind& k) {
        ctx.gpr[4] = k.a0;
        ctx.gpr[5] = k.a1;
        ctx.gpr[31] = kStop;
        ctx.pc = k.entry;
        EXPECT_EQ(psx_interp_run_for_test(&ctx, kStop, 1000, nullptr), PSX_INTERP_OK) << k.name;
        return ctx.gpr[2];
    }
    uint32_t native(const Kind& k) {
        ctx.gpr[4] = k.a0;
        ctx.gpr[5] = k.a1;
        EXPECT_EQ(dispatch(k.entry), 1) << k.name;
        return ctx.gpr[2];
    }
};

TEST_F(WidescreenUnit, CompiledSitesWidenAsTheInterpreterDoes) {
    Unit u;
    for (const Kind& k : kKinds) {
        put_code(k.entry, k.code);
        u.fns.push_back({k.entry, 0, {{k.entry, uint32_t(4 * k.code.size())}}, k.body});
    }
    build(folder(), "00100000_00000001.so", u);
    start();
    gpu_ws_reset_for_test();
    gpu_ws_set_full_2d(1);  // a game frame: projection mode widens
    sites();
    gpu_ws_configure(4, 3, 0, 0, 0);
    for (const Kind& k : kKinds) {
        EXPECT_EQ(interpreted(k), k.game) << k.name << " at 4:3";
        EXPECT_EQ(native(k), k.game) << k.name << " at 4:3";
    }
    gpu_ws_configure(16, 9, 0, 0, 1);
    ASSERT_EQ(psx_ws_x_margin(), 53);
    for (const Kind& k : kKinds) {
        const uint32_t want = interpreted(k);
        EXPECT_NE(want, k.game) << k.name << ": the interpreter widens the site";
        EXPECT_EQ(native(k), want) << k.name << " at 16:9";
    }
}

TEST_F(WidescreenUnit, SpriteRoutineTagsItsPacket) {
    constexpr uint32_t kNode = 0x00020000u, kAnchor = 0x00030020u;
    put_code(kBase, {0x03E00008u, 0u});
    Unit u{{{kBase, 0, {{kBase, 8}}, "  cb->ws_sprite_tag(c); c->pc = c->gpr[31];\n"}}};
    build(folder(), "00100000_00000001.so", u);
    start();
    const uint32_t sprite[] = {0x64808080u, 20u << 16 | 10u, 0u, 16u << 16 | 16u};
    for (uint32_t i = 0; i < 4; ++i) psx_write_word(kNode + 4 + 4 * i, sprite[i]);
    psx_write_word(kAnchor, 0x0000FFF0u);
    gpu_ws_reset_for_test();
    gpu_ws_configure(16, 9, kAnchor, 0, 1);
    gpu_load_packet_for_test(kNode + 4, sprite, 4);
    ASSERT_EQ(psx_ws_prim_is_tagged(), 0);
    ctx.gpr[4] = kNode + 4;
    ASSERT_EQ(dispatch(kBase), 1);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
}

// The overlay compiler on a captured sprite routine that game.toml lists: the routine is compiled, not left
// out, and its compiled run tags the packet it builds at a0 with the anchor, as the engine's sprite tag does.
TEST_F(WidescreenUnit, CompiledListedSpriteRoutineTagsThePacketItBuilds) {
    constexpr uint32_t kNode = 0x00020000u, kAnchor = 0x00030020u;
    const std::vector<uint32_t> routine = {
        0x3C086480u, 0x35088080u, 0xAC880004u,  // the command word: a 16x16 textured sprite
        0x3C080014u, 0x3508000Au, 0xAC880008u,  // the position (10, 20)
        0xAC80000Cu,                            // texture page and palette 0
        0x3C080010u, 0x35080010u, 0xAC880010u,  // the size
        0x03E00008u, 0u,
    };
    put_code(kBase, routine);
    std::vector<uint8_t> bytes(memory_get_ram_ptr() + (kBase & 0x1FFFFFu),
                               memory_get_ram_ptr() + (kBase & 0x1FFFFFu) + 4 * routine.size());
    bytes.resize(4096 + 4, 0);  // a page, then the guard word
    const std::string b64 = base64(bytes);
    std::string executed;
    for (size_t i = 0; i < routine.size(); ++i)
        executed += (i ? ", \"0x" : "\"0x") + hex8(kBase + uint32_t(4 * i)) + "\"";
    const std::string entry = "\"0x" + hex8(kBase) + "\"";
    std::ofstream(root / "captures.json")
        << "[\n  {\n    \"schema\": \"kelvardin overlay capture v3\",\n    \"load_addr\": " << entry
        << ",\n    \"size\": " << bytes.size() << ",\n    \"guard_bytes\": 4,\n    \"bytes_b64\": \"" << b64
        << "\",\n    \"executed_pcs\": [" << executed << "],\n    \"dispatch_entry_pcs\": [" << entry
        << "],\n    \"dispatch_entry_segments\": {\"kuseg\": [], \"kseg0\": [" << entry
        << "], \"kseg1\": []},\n    \"function_entry_pcs\": [],\n    \"seeds\": [" << entry << "]\n  }\n]\n";
    std::ofstream(root / "game.toml")
        << "[game]\nname = \"Tool\"\nid = \"GAME\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\n"
           "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFF00\"\n\n"
           "[recompiler]\nseeds = \"seeds.txt\"\n\n[widescreen]\nsprite_tag_funcs = ['"
        << hex8(kBase) << "']\nsprite_anchor_addr = '" << hex8(kAnchor) << "'\n";
    const std::string captures = (root / "captures.json").string(), cache_dir = cache.string(),
                      toml = (root / "game.toml").string();
    const char* argv[] = {OV_COMPILER,     "--captures", captures.c_str(), "--cache", cache_dir.c_str(),
                          "--game-config", toml.c_str(), "--config-hash",  "0",       "--include",
                          OV_INCLUDE,      nullptr};
    std::string output;
    ASSERT_EQ(platform_run_capture(argv, sink, &output), 0) << output;
    ASSERT_NE(output.find("ok=1 failed=0 skipped=0"), std::string::npos) << output;
    start();

    const uint32_t sprite[] = {0x64808080u, 20u << 16 | 10u, 0u, 16u << 16 | 16u};
    psx_write_word(kAnchor, 0x0000FFF0u);
    gpu_ws_reset_for_test();
    gpu_ws_configure(16, 9, kAnchor, 0, 1);
    gpu_load_packet_for_test(kNode + 4, sprite, 4);
    ASSERT_EQ(psx_ws_prim_is_tagged(), 0);
    ctx.gpr[4] = kNode;
    ASSERT_EQ(dispatch(kBase), 1) << "the listed routine runs compiled";
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(psx_read_word(kNode + 4 + 4 * i), sprite[i]) << i;
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
}

}  // namespace
}  // namespace ov_test
