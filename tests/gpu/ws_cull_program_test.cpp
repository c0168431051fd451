// The ws_cull scene's frame in this process: its camera set-up and one frame's list, run as generated game
// code and in the interpreter. With widening off they agree at every exit and build the same list; with the
// scene's four sites configured and native-wide on, only the interpreter keeps the objects in the margins.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bus/bus_peek.h"
#include "widescreen/widescreen.h"
#include "tests/guest/ws_scenes.h"
#include "lockstep_exits.h"
#include "tests/recompiler/guest_image.h"
#include "widescreen_test_util.h"
#include "cpu/dispatch.h"
#include "cpu/interpreter.h"

extern "C" {
const PsxGameTables* wsc_psx_game_tables(void);
}

namespace {

using lockstep::Exit;

class WsCullProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rc_test::read_exe(WS_CULL_EXE, &image));
        camera = sym("ws_cull_camera");
        frame = sym("ws_cull_build_list");
        full = sym("node_full");
        objects = sym("node_obj");
    }
    void TearDown() override {
        psx_game_tables_install(nullptr);
        gpu_ws_reset_for_test();
    }
    static uint32_t sym(const char* name) {
        const uint32_t a = rc_test::map_symbol(WS_CULL_MAP, name);
        EXPECT_NE(a, 0u) << name;
        return a;
    }
    uint32_t word_at(uint32_t a) const { return rc_test::read_word_le(image.text.data(), a - image.base); }

    void fresh(bool widened) {
        rc_test::boot_machine(&ctx);
        rc_test::load_program(&ctx, image);
        gpu_ws_reset_for_test();
        wstest::display_320();  // as the program's start-up sets it: the margins are 53 pixels
        if (!widened) return;
        const uint32_t slti[] = {sym("site_cull_slti")}, bltz[] = {sym("site_cull_bltz")};
        const uint32_t angle[] = {sym("site_cull_angle")}, angle_word[] = {word_at(angle[0])};
        const uint32_t cone[] = {sym("site_cull_cone")}, cone_word[] = {word_at(cone[0])}, cosine[] = {977};
        const uint32_t obj[] = {4}, x[] = {5}, z[] = {6}, y[] = {0}, guard[] = {0};
        gpu_ws_set_explicit_cull_sites(nullptr, 0, slti, 1, nullptr, 0);
        gpu_ws_set_branch_cull_sites(bltz, 1, nullptr, 0, nullptr, 0);
        gpu_ws_set_angle_sites(angle, angle_word, 1);
        gpu_ws_set_aspect_cone(cone, cone_word, cosine, obj, x, z, y, guard, 1, WS_CULL_FORWARD, 0, 0, 0, nullptr,
                               nullptr, nullptr);
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_full_2d(1);
    }

    // Runs the routine at `entry` to its return (ra 0) as generated code; the state at every exit.
    std::vector<Exit> run_native(uint32_t entry) {
        psx_game_tables_install(wsc_psx_game_tables());
        std::vector<Exit> exits;
        ctx.gpr[31] = 0;
        const uint32_t left = rc_test::run_from(&ctx, entry, rc_test::run_game_native, [&](CPUState* c, uint32_t) {
            exits.push_back({*c, psx_get_cycle_count()});
        });
        EXPECT_EQ(left, 0u);
        psx_game_tables_install(nullptr);
        return exits;
    }

    // Runs it in the interpreter, matching each exit of a native run when given.
    void run_interpreted(uint32_t entry, const std::vector<Exit>* lockstep) {
        ctx.gpr[31] = 0;
        ctx.pc = entry;
        uint64_t steps = 0;
        if (lockstep && !lockstep->empty()) {
            lockstep::interpret_through(&ctx, *lockstep, lockstep->size() - 1);  // the last is the return
            if (HasFailure()) return;
        }
        EXPECT_EQ(psx_interp_run_for_test(&ctx, 0xFFFFFFFFu, 100000000, &steps), PSX_INTERP_PC_ZERO);
        psx_cyc_batch_flush();
        if (lockstep && !lockstep->empty()) {
            EXPECT_EQ(0, std::memcmp(ctx.gpr, lockstep->back().ctx.gpr, sizeof ctx.gpr)) << "at the return";
            EXPECT_EQ(psx_get_cycle_count(), lockstep->back().cycles) << "at the return";
        }
    }

    // The objects the frame's list draws, in list order.
    std::vector<int> drawn() const {
        std::vector<int> out;
        uint32_t node = full;
        for (int n = 0; n < 64; ++n) {
            const uint32_t next = psx_peek_word_or_zero(node) & 0x00FFFFFFu;
            if (next == 0x00FFFFFFu) break;
            node = 0x80000000u | next;
            out.push_back(int((node - objects) / (4 * 9)));
        }
        return out;
    }
    std::vector<uint32_t> list_words() const {
        std::vector<uint32_t> w;
        for (uint32_t a = full; a < objects + 4 * 9 * WS_CULL_OBJECTS; a += 4) w.push_back(psx_peek_word_or_zero(a));
        return w;
    }

    rc_test::GuestImage image;
    CPUState ctx{};
    uint32_t camera = 0, frame = 0, full = 0, objects = 0;
};

TEST_F(WsCullProgram, WideningOffGeneratedCodeAndInterpreterAgree) {
    fresh(false);
    run_native(camera);
    const std::vector<Exit> exits = run_native(frame);
    const std::vector<uint32_t> native = list_words();
    const std::vector<int> native_drawn = drawn();
    fresh(false);
    run_interpreted(camera, nullptr);
    run_interpreted(frame, &exits);
    EXPECT_EQ(list_words(), native);
    // At 4:3 the tests keep the object inside the frame of each row.
    EXPECT_EQ(native_drawn, (std::vector<int>{0, 5, 8}));
}

TEST_F(WsCullProgram, OnlyTheInterpreterKeepsTheObjectsInTheMargins) {
    fresh(true);
    run_native(camera);
    run_native(frame);
    EXPECT_EQ(drawn(), (std::vector<int>{0, 5, 8}));
    fresh(true);
    run_interpreted(camera, nullptr);
    run_interpreted(frame, nullptr);
    // Native-wide 16:9 (53 pixels a side): the two right-hand squares beyond 320, the one whose right edge is
    // just left of 0, the cone's and the angle's second objects.
    EXPECT_EQ(drawn(), (std::vector<int>{0, 1, 2, 3, 5, 6, 8, 9}));
}

}  // namespace
