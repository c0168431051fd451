// Widescreen guest scenes in this process. ws_nclip culls triangles by the sign of NCLIP, two of them with
// vertices the GTE clamps at the screen's right limit. It runs in the interpreter as the shell would run it: the
// game's configuration handed over first, the aspect applied once the game runs.
#include "ws_guest_machine.h"

#include "tests/guest/ws_scenes.h"

using namespace wsguest;

namespace {

// ---- ws_nclip: the back-face test re-decided at the native-wide NCLIP sites -------------------------------------

class WsNclip : public GuestScene {
protected:
    struct Outcome {
        std::vector<int> culled;
        uint64_t rescues;
    };
    struct Setup {
        int mode;        // 0 plain 4:3, 2 native-wide 16:9
        bool precise;    // game.toml's precise_nclip
        bool sites;      // the two branches listed as NCLIP sites (the plug-in's call)
        bool previous;   // the second one marked as testing the NCLIP before the last
    };

    Outcome run(const Setup& s) {
        boot("ws_nclip");
        hand_over(std::string("native_wide = true\n") + (s.precise ? "precise_nclip = true\n" : ""));
        const uint32_t at[] = {sym("site_nclip"), sym("site_nclip_previous")};
        const uint32_t words[] = {word(at[0]), word(at[1])};
        if (s.sites) {
            EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(at, words, 2), 1);
            if (s.previous) {
                EXPECT_EQ(psx_mod_set_native_wide_nclip_previous_site(at[1], words[1]), 1);
            }
        }
        if (s.mode == 2) apply_aspect(16, 9, 2);
        call("ws_nclip_frame");
        Outcome o{{}, gpu_ws_native_wide_nclip_rescues()};
        for (int i = 0; i < WS_NCLIP_RESULTS; ++i) o.culled.push_back(int(word(sym("ws_nclip_culled") + 4 * i)));
        return o;
    }
};

TEST_F(WsNclip, ClampedTrianglesFollowTheirTrueWindingAtTheSites) {
    // The outcomes in the program's order: the two plain triangles, the two clamped ones, the earlier result.
    struct Case {
        const char* what;
        Setup setup;
        std::vector<int> culled;
        uint64_t rescues;
    } cases[] = {
        {"4:3", {0, true, true, true}, {0, 1, 1, 0, 1}, 0},
        {"native-wide", {2, true, true, true}, {0, 1, 0, 1, 0}, 3},
        {"native-wide, precise NCLIP off", {2, false, true, true}, {0, 1, 1, 0, 1}, 0},
        {"native-wide, no sites", {2, true, false, false}, {0, 1, 1, 0, 1}, 0},
        // Not marked: the earlier result is not the last NCLIP's, so the game's own outcome stands.
        {"native-wide, earlier result unmarked", {2, true, true, false}, {0, 1, 0, 1, 1}, 2},
    };
    for (const Case& c : cases) {
        const Outcome o = run(c.setup);
        EXPECT_EQ(o.culled, c.culled) << c.what;
        EXPECT_EQ(o.rescues, c.rescues) << c.what;
        TearDown();
    }
}

}  // namespace
