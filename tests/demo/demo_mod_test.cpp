// The demo's mod package as a player meets it: the archive the build makes beside the disc, installed into a
// private copy of the executable with --install-mod, then the demo run headless. The package switches on the
// demo's title plug-in (compiled into the program), whose hooks, guest call and settings show in the run's lines;
// without the package none of them appears.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "port_run.h"
#include "scene_support.h"

// Named: the suite is built as one unit, beside the demo tests' own helpers.
namespace demo_mod {

using namespace scenes;

const std::string kCue = std::string(ZP_DEMO_DIR) + "/demo.cue";
const std::string kPackage = std::string(ZP_DEMO_DIR) + "/mods/zorvane-demo.zip";

using demo_port::PortRun;

// The executable with `args`, the boot shell's intro skipped.
PortRun run_port(const fs::path& dir, const std::string& env, const std::string& args) {
    return demo_port::run_port_with(dir, env, args, "[video]\nfast_boot = true\n");
}

// The lines of `text` that begin with `prefix`, in order.
std::vector<std::string> lines_with(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The FNV-1a digest of the package's appended sectors as a data read gives them: of each of the four Mode 2
// sectors (subheader twice, then "ZORVANE DEMO EXTENT SECTOR n " filled out with dots) the 2048 bytes after the
// subheader.
uint32_t extent_digest() {
    uint32_t digest = 2166136261u;
    for (int n = 0; n < 4; ++n) {
        std::string body = "ZORVANE DEMO EXTENT SECTOR " + std::to_string(n) + " ";
        body.resize(2048, '.');
        for (const char c : body) digest = (digest ^ uint8_t(c)) * 16777619u;
    }
    return digest;
}

// Installed, the package's plug-in activates with its default aspect, takes over the host settings, appends its
// disc sectors and audio track and registers the title's netplay profile; then its instruction hook meets
// draw_scene, its entry hooks each chime (the demo's own at start, then the one its guest call plays two seconds
// later) and each frame's end, where motion pairs the scene's offset; its sound bank plays a tone on a private
// voice. The software renderer has no texture banks and runs no render passes, and the plug-in says so. The demo runs
// on to its card listing as without the package.
TEST(DemoMod, TheInstalledPackageRunsTheTitlePlugin) {
    ScratchDir dir;
    const PortRun install = run_port(dir.path(), "", "--install-mod " + quoted(kPackage));
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    EXPECT_TRUE(has(install.out, "kelvardin: installed mod zorvane.demo 1.0.0; selected and enabled: title\n"))
        << install.out;

    const PortRun r = run_port(dir.path(), "ZORVANE_EXIT_AFTER_FRAMES=520", "--headless --disc " + quoted(kCue));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* line : {"kelvardin: mod selected fixed display aspect 16:9\n",
                             "kelvardin: mod selected native guest VBlank pacing at 60 FPS",
                             "kelvardin: mod selected presentation-only temporal blending at 120 presents/s",
                             "kelvardin: frame-interpolation source = guest frame flips\n"})
        EXPECT_TRUE(has(r.out, line)) << line << "\n" << r.out;
    // The plug-in's lines in the order the run meets them (the statuses of the passes half a second in).
    const std::vector<std::string> want = {
        "zorvane.demo: activated, display aspect 16:9",
        "zorvane.demo: disc extent of 4 sectors at LBA ",
        "zorvane.demo: CD audio track 2 of 75 sectors at LBA 150",
        "zorvane.demo: netplay profile zorvane-demo-1 (rollback, savestates, aspects 4:3 16:9 21:9)",
        "zorvane.demo: draw_scene reached at 0x800",
        "zorvane.demo: chime 1 (play_chime at 0x800",
        "zorvane.demo: texture banks not available with this renderer",
        "zorvane.demo: motion pairs the scene offset with the frame before",
        "zorvane.demo: projection capture paired 96 of 96 transforms with the frame before (96 moved)",
        "zorvane.demo: local view not available (status 4)",
        "zorvane.demo: render passes not available (status 1)",
        "zorvane.demo: stereo pairs not available (status 1)",
        "zorvane.demo: chime 2 (play_chime at 0x800",
        "zorvane.demo: guest call of play_chime returned",
        "zorvane.demo: sound bank 1 (128 bytes) playing on private voice 23",
        "zorvane.demo: bank tone stopped",
    };
    const std::vector<std::string> got = lines_with(r.out, "zorvane.demo: ");
    ASSERT_EQ(got.size(), want.size()) << r.out;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i].rfind(want[i], 0), 0u) << got[i];
    // The extent follows the image's last sector.
    const uint64_t sectors = fs::file_size(fs::path(ZP_DEMO_DIR) / "demo.iso") / 2048;
    EXPECT_EQ(got[1], "zorvane.demo: disc extent of 4 sectors at LBA " + std::to_string(sectors));
    // The demo sees the disc's second track, reads the appended sectors after its volume through the kernel
    // (their text as the package made them, and the digest of their 4 x 2048 bytes) and plays the track, which
    // the drive then reports half a second in.
    const std::vector<std::string> demo = lines_with(r.err, "tty: demo: ");
    char read[200];
    std::snprintf(read, sizeof read,
                  "tty: demo: 4 sectors after the volume at %llu: \"ZORVANE DEMO EXTENT SECTOR 0\" to \"ZORVANE DEMO "
                  "EXTENT SECTOR 3\", digest %x",
                  (unsigned long long)sectors, extent_digest());
    EXPECT_EQ(demo,
              (std::vector<std::string>{"tty: demo: started", "tty: demo: 0 saves on the memory card in port 1",
                                        "tty: demo: the disc has 2 tracks", read, "tty: demo: playing CD audio track 2",
                                        "tty: demo: CD audio track 2 at 00:00:34"}))
        << r.err;
}

// On the OpenGL renderer (Mesa's llvmpipe through SDL's offscreen driver) the plug-in's command list draws its
// texture bank, which its resolver makes when the renderer first asks for it. Headless, its stereo pair is published,
// while in-between passes wait for frame blending (a hidden context never blends). In a hidden window with frame
// blending (the plug-in's 120 presents a second) and the demo's game.toml (a 2D game: every frame a game frame), render
// passes re-run draw_scene at the scene's offset blended between two frames for the in-between pictures, the model
// turning in at the start drawn with its captured transforms replayed between the two frames' matrices, and its stereo
// pair is published there too (the demo's wide picture is the squeezed projection, no native-wide surface that would
// refuse pairs). Local views wait for netplay in both.
TEST(DemoMod, OnOpenGlThePluginDrawsItsTextureBankAndItsPasses) {
    const std::string game = quoted(std::string(ZP_DEMO_DIR) + "/game.toml");
    const struct {
        const char* what;
        std::string args;
        std::vector<std::string> lines;
    } cases[] = {
        {"headless",
         "--headless-opengl --disc " + quoted(kCue),
         {"zorvane.demo: stereo pair published\n", "zorvane.demo: render passes not available (status 1)\n"}},
        {"window",
         "--hidden-window --renderer opengl --game " + game + " --disc " + quoted(kCue),
         {"kelvardin: loaded game config ", "zorvane.demo: in-between pictures from ",
          "zorvane.demo: stereo pair published\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        ASSERT_EQ(run_port(dir.path(), "", "--install-mod " + quoted(kPackage)).status, 0);
        const PortRun r =
            run_port(dir.path(), "ZORVANE_EXIT_AFTER_FRAMES=300 SDL_VIDEODRIVER=offscreen LIBGL_ALWAYS_SOFTWARE=1",
                     c.args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        if (!has(r.out, "kelvardin: renderer = opengl")) GTEST_SKIP() << "no OpenGL context";
        std::vector<std::string> lines = c.lines;
        lines.push_back("zorvane.demo: texture bank 1 drawn from the list at 0x80800000\n");
        lines.push_back("zorvane.demo: texture bank 1 made (32x32)\n");  // by its resolver, at the first draw
        lines.push_back("zorvane.demo: motion pairs the scene offset with the frame before\n");
        lines.push_back(
            "zorvane.demo: projection capture paired 96 of 96 transforms with the frame before (96 moved)\n");
        lines.push_back("zorvane.demo: local view not available (status 4)\n");
        for (const std::string& line : lines) EXPECT_TRUE(has(r.out, line)) << line << "\n" << r.out;
    }
}

// Without the package the plug-in stays silent and the display aspect stays the console's.
TEST(DemoMod, WithoutThePackageThePluginStaysSilent) {
    ScratchDir dir;
    const PortRun r = run_port(dir.path(), "ZORVANE_EXIT_AFTER_FRAMES=300", "--headless --disc " + quoted(kCue));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(lines_with(r.out, "zorvane.demo: ").empty()) << r.out;
    EXPECT_FALSE(has(r.out, "mod selected fixed display aspect")) << r.out;
    EXPECT_TRUE(has(r.err, "tty: demo: started\n")) << r.err;
}

}  // namespace demo_mod
