// The game's cull arithmetic at every kind of widescreen site: psx-exe-run runs ws_sites with its game.toml
// (written from the program's labels at build time) at 4:3, in the projection squeeze, native-wide, and
// native-wide with guard pixels; every outcome the program prints must be the one worked out for that view.
#include <gtest/gtest.h>

#include <set>

#include "scene_support.h"
#include "ws_sites_expect.h"

using namespace scenes;

namespace {

struct Config {
    const char* what;
    const char* toml;
    const char* aspect;
    ws_sites::View view;
};

}  // namespace

TEST(WsSites, EverySiteKindWidensByTheMargin) {
    using ws_sites::Mode;
    const Config configs[] = {
        {"widening off", "ws_sites", "4:3", {Mode::Off, 0, 0}},
        {"projection 16:9", "ws_sites", "16:9", {Mode::Projection, 53, 53}},
        {"native-wide 16:9", "ws_sites_nw", "16:9", {Mode::NativeWide, 53, 53}},
        {"native-wide, 8 guard and 4 activation pixels", "ws_sites_guard", "16:9", {Mode::NativeWide, 61, 65}},
    };
    for (const Config& c : configs) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const ToolRun r = run_tool(dir, {"--frames", "2", "--game", std::string(ZP_GUEST_DIR) + "/" + c.toml + ".toml",
                                         "--aspect", c.aspect, guest_exe("ws_sites")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::vector<ws_sites::Run> runs = ws_sites::parse(r.out);
        ASSERT_EQ(runs.size(), 130u) << r.out;
        std::set<std::string> kinds;
        for (const ws_sites::Run& run : runs) {
            kinds.insert(run.kind);
            EXPECT_EQ(run.outcome, ws_sites::expect(run.kind, run.input, c.view))
                << run.kind << " of " << int32_t(run.input);
        }
        EXPECT_EQ(kinds.size(), 29u);
    }
}
