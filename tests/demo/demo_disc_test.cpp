// The demo disc as a user meets it: booted from reset on the built ROM through the boot shell and the kernel
// into DEMO.EXE, with the real devices, a pad script and card files; its picture, its sound, its saves on the
// card in port 1, and the executable's headless run of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "savestate/savestate_disc.h"
#include "port_run.h"
#include "scene_support.h"

namespace {

using namespace scenes;
using Bytes = std::vector<uint8_t>;

const std::string kCue = std::string(ZP_DEMO_DIR) + "/demo.cue";
// The demo's first picture is up some 370 frames after reset (the boot shell's intro and its four seconds
// take most of them); with cards in the ports the kernel's card file system needs some 150 more before the
// first listing. Pad entries from frame 600 on reach a demo that is listening.
constexpr int kSettled = 600;

Bytes read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

ToolRun run_demo(const ScratchDir& dir, int frames, std::vector<std::string> extra) {
    std::vector<std::string> args = {"--bios", "--disc", kCue, "--frames", std::to_string(frames)};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_tool(dir, args);
}

// The demo's console lines, in order, without the "tty: demo: " in front.
std::vector<std::string> demo_lines(const std::string& log) {
    std::vector<std::string> lines;
    const std::string mark = "tty: demo: ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at)) {
        at += mark.size();
        const size_t end = log.find('\n', at);
        lines.push_back(log.substr(at, end - at));
    }
    return lines;
}

// The smallest rectangle holding the checker's cyan texels (the only pixels of the scene with little red and
// much green and blue): left, top, right, bottom; all -1 when none is shown.
struct Box {
    int left = -1, top = -1, right = -1, bottom = -1;
};
Box cyan_box(const Picture& p) {
    Box b;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const uint8_t* c = p.at(x, y);
            if (c[0] > 40 || c[1] < 220 || c[2] < 220) continue;
            if (b.left < 0) b = {x, y, x, y};
            b.left = std::min(b.left, x), b.right = std::max(b.right, x);
            b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
        }
    return b;
}

// White pixels in the title's band (rows 16 to 30): the title drawn from the ROM's glyphs.
int title_pixels(const Picture& p) {
    int n = 0;
    for (int y = 16; y < 31; ++y)
        for (int x = 0; x < p.width; ++x) n += p.at(x, y)[0] > 240 && p.at(x, y)[1] > 240 && p.at(x, y)[2] > 240;
    return n;
}

// From reset through the boot shell (its acceptance in the log) and the kernel's boot of DEMO.EXE, the display
// shows the demo's scene: 320x240 (the intro is 640x480) in many colours, its title in white at the top, the
// checker, and the backdrop's night blue in the top-left corner.
TEST(DemoDisc, BootsFromResetIntoItsScene) {
    ScratchDir dir;
    const ToolRun r = run_demo(dir, kSettled, {"--display-png", "shown.png"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const char* line :
         {"tty: boot shell: disc accepted\n", "tty: config cdrom:SYSTEM.CNF;1\n", "tty: BOOT = cdrom:\\DEMO.EXE;1\n",
          "tty: boot cdrom:\\DEMO.EXE;1\n", "tty: demo: started\n"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << " in\n" << r.err;
    EXPECT_EQ(r.err.find("boot error"), std::string::npos) << r.err;
    const Picture shown = decode_png(dir / "shown.png");
    ASSERT_EQ(shown.width, 320);
    ASSERT_EQ(shown.height, 240);
    EXPECT_GE(distinct_colours(shown), 100u) << "the display is blank or nearly so";
    EXPECT_GE(title_pixels(shown), 300) << "no title";
    const Box checker = cyan_box(shown);
    EXPECT_EQ(checker.left, 200) << "the checker's quad starts 40 pixels right of the scene's centre";
    EXPECT_EQ(checker.top, 150);
    const uint8_t* corner = shown.at(0, 0);
    EXPECT_LT(corner[0], 32);
    EXPECT_LT(corner[1], 40);
    EXPECT_GT(corner[2], 48);
    EXPECT_LT(corner[2], 100);
}

// A direction held moves the scene two pixels a frame, the title staying where it is; a run with the same
// script shows the same picture.
TEST(DemoDisc, APadDirectionMovesTheScene) {
    ScratchDir dir;
    auto picture_after = [&](const std::string& script) {
        SCOPED_TRACE(script);
        const ToolRun r = run_demo(dir, kSettled + 60, {"--pad", script, "--display-png", "shown.png"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return decode_png(dir / "shown.png");
    };
    const Picture still = picture_after("0:none");
    const Box home = cyan_box(still);
    ASSERT_GE(home.left, 0);
    const struct {
        std::string script;
        int dx, dy;
    } cases[] = {
        {"600:right,630:none", 60, 0},
        {"600:left+down,610:none", -20, 20},
        {"600:up,605:none,620:up,625:none", 0, -20},
    };
    for (const auto& c : cases) {
        const Picture moved = picture_after(c.script);
        const Box b = cyan_box(moved);
        EXPECT_EQ(b.left - home.left, c.dx) << c.script;
        EXPECT_EQ(b.right - home.right, c.dx) << c.script;
        EXPECT_EQ(b.top - home.top, c.dy) << c.script;
        EXPECT_EQ(b.bottom - home.bottom, c.dy) << c.script;
        EXPECT_EQ(title_pixels(moved), title_pixels(still)) << c.script;
    }
    EXPECT_TRUE(same_picture(still, picture_after("0:none")));
}

// The chime reaches the sound unit's output: the demo plays it at start and again when Circle is pressed. Long
// after the start (the shell's music and the first chime over) the output is silent until the press; the press
// gives loud samples for about half a second, then silence again.
TEST(DemoDisc, TheChimeReachesTheSoundOutput) {
    ScratchDir dir;
    auto loudest = [&](const std::string& script) {
        const ToolRun r = run_demo(dir, 760, {"--pad", script, "--audio-raw", "sound.raw"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const Bytes raw = read_bytes(dir / "sound.raw");
        EXPECT_GT(raw.size(), 700u * 735 * 4) << "the output of the whole run";
        // The loudest sample of each frame's share (735 stereo frames of 44,100 a second).
        std::vector<int> peaks(raw.size() / (735 * 4), 0);
        for (size_t i = 0; i + 1 < raw.size() && i / (735 * 4) < peaks.size(); i += 2) {
            const int s = int16_t(uint16_t(raw[i] | raw[i + 1] << 8));
            int& peak = peaks[i / (735 * 4)];
            peak = std::max(peak, std::abs(s));
        }
        return peaks;
    };
    auto max_over = [](const std::vector<int>& peaks, size_t from, size_t to) {
        int m = 0;
        for (size_t f = from; f < to && f < peaks.size(); ++f) m = std::max(m, peaks[f]);
        return m;
    };
    const std::vector<int> quiet = loudest("0:none");
    EXPECT_GT(max_over(quiet, 370, 400), 4000) << "the chime at start";
    EXPECT_EQ(max_over(quiet, 450, 750), 0) << "silence long after the start";
    const std::vector<int> pressed = loudest("650:circle,656:none");
    EXPECT_EQ(max_over(pressed, 450, 645), 0);
    EXPECT_GT(max_over(pressed, 650, 670), 8000) << "the chime on Circle";
    EXPECT_EQ(max_over(pressed, 700, 750), 0) << "the chime is short";
}

// ---- saves on the card in port 1 ----------------------------------------------------------------------------

constexpr size_t kFrame = 128, kBlock = 8192;

// Directory frame n (1-15) of a card image is the entry of block n; its last byte is the XOR of the others.
struct DirEntry {
    uint32_t state = 0, size = 0;
    uint16_t next = 0;
    std::string name;
    bool checksum_ok = false;
};
DirEntry dir_entry(const Bytes& card, int n) {
    const uint8_t* f = &card[size_t(n) * kFrame];
    DirEntry e;
    e.state = uint32_t(f[0] | f[1] << 8 | f[2] << 16 | uint32_t(f[3]) << 24);
    e.size = uint32_t(f[4] | f[5] << 8 | f[6] << 16 | uint32_t(f[7]) << 24);
    e.next = uint16_t(f[8] | f[9] << 8);
    e.name = std::string(reinterpret_cast<const char*>(f + 10), strnlen(reinterpret_cast<const char*>(f + 10), 21));
    uint8_t x = 0;
    for (size_t i = 0; i < kFrame - 1; ++i) x ^= f[i];
    e.checksum_ok = x == f[kFrame - 1];
    return e;
}

// The card folder of three saves made by a guest program of its own (another game's saves, as the card holds
// them).
void make_three_saves(const ScratchDir& dir) {
    const ToolRun r = run_tool(dir, {"--bios", "--frames", "300", "--memcard-dir", "cards", guest_exe("card_saves")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const char* name : {"ALPHA", "BRAVO", "CHARLIE"})
        ASSERT_NE(r.err.find(std::string("tty: BAZORV-00002") + name + ": open 2 write 180 close 2\n"),
                  std::string::npos)
            << r.err;
}

// On a card holding three saves of another program the demo lists the three names at start. Cross saves the
// scene's place as a new file, which the next listing shows, and the card image holds it as the card lays a
// file out: its directory frame (first block in use, one block long, its name, the frame's checksum) and its
// block, starting with the title frame ("SC", one still icon, one block, the title in full-width characters)
// and the demo's own frame after the icon. Square then erases the first save listed: its directory frame's
// state becomes 0xA1 (a deleted first block), the others are left, and the listing no longer names it.
TEST(DemoDisc, ListsSavesSavesAndErasesThroughTheCard) {
    ScratchDir dir;
    make_three_saves(dir);
    const std::vector<std::string> three = {"3 saves on the memory card in port 1", "save BAZORV-00002ALPHA",
                                            "save BAZORV-00002BRAVO", "save BAZORV-00002CHARLIE"};
    const ToolRun listed = run_demo(dir, kSettled, {"--memcard-dir", "cards"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    std::vector<std::string> want = {"started"};
    want.insert(want.end(), three.begin(), three.end());
    EXPECT_EQ(demo_lines(listed.err), want) << listed.err;

    const ToolRun changed =
        run_demo(dir, 900, {"--memcard-dir", "cards", "--pad", "620:right,630:cross,640:none,780:square,790:none"});
    ASSERT_EQ(changed.exit_code, 0) << changed.err;
    want = {"started"};
    want.insert(want.end(), three.begin(), three.end());
    for (const char* line :
         {"saved BAZORV-00001DEMO0", "4 saves on the memory card in port 1", "save BAZORV-00002ALPHA",
          "save BAZORV-00002BRAVO", "save BAZORV-00002CHARLIE", "save BAZORV-00001DEMO0", "erased BAZORV-00002ALPHA",
          "3 saves on the memory card in port 1", "save BAZORV-00002BRAVO", "save BAZORV-00002CHARLIE",
          "save BAZORV-00001DEMO0"})
        want.push_back(line);
    EXPECT_EQ(demo_lines(changed.err), want) << changed.err;

    const Bytes card = read_bytes(dir / "cards/card1.mcd");
    ASSERT_EQ(card.size(), 16 * kBlock);
    const struct {
        int frame;
        uint32_t state;
        const char* name;
    } entries[] = {{1, 0xA1, "BAZORV-00002ALPHA"},
                   {2, 0x51, "BAZORV-00002BRAVO"},
                   {3, 0x51, "BAZORV-00002CHARLIE"},
                   {4, 0x51, "BAZORV-00001DEMO0"},
                   {5, 0xA0, ""}};
    for (const auto& want_entry : entries) {
        SCOPED_TRACE(want_entry.frame);
        const DirEntry e = dir_entry(card, want_entry.frame);
        EXPECT_EQ(e.state, want_entry.state);
        EXPECT_EQ(e.name, want_entry.name);
        EXPECT_TRUE(e.checksum_ok);
        EXPECT_EQ(e.next, 0xFFFF);
        if (want_entry.state != 0xA0) {
            EXPECT_EQ(e.size, kBlock);
        }
    }
    const uint8_t* block = &card[4 * kBlock];
    EXPECT_EQ(std::string(block, block + 2), "SC");
    EXPECT_EQ(block[2], 0x11) << "one icon picture, shown still";
    EXPECT_EQ(block[3], 1) << "one block";
    const uint8_t title[] = {0x82, 0x79, 0x82, 0x6E, 0x82, 0x71, 0x82, 0x75, 0x82, 0x60, 0x82, 0x6D, 0x82,
                             0x64, 0x81, 0x40, 0x82, 0x63, 0x82, 0x64, 0x82, 0x6C, 0x82, 0x6E, 0x00, 0x00};
    EXPECT_TRUE(std::equal(std::begin(title), std::end(title), block + 4)) << "ZORVANE DEMO in full-width characters";
    const uint8_t* state = block + 2 * kFrame;
    EXPECT_EQ(std::string(state, state + 2), "ZD");
    EXPECT_EQ(int16_t(state[2] | state[3] << 8), 20) << "the scene's place when saved: right held 10 frames";
    EXPECT_EQ(int16_t(state[4] | state[5] << 8), 0);
    EXPECT_EQ(std::string(&card[2 * kBlock], &card[2 * kBlock] + 2), "SC") << "another save's block, untouched";
}

// The "game native dispatches=N machine ram=R vram=V cycles=C" line psx-exe-run ends with: N, then the rest.
std::pair<uint64_t, std::string> native_and_machine(const std::string& err) {
    const std::string mark = "psx-exe-run: game native dispatches=";
    const size_t at = err.rfind(mark);
    if (at == std::string::npos) return {0, ""};
    const size_t end = err.find('\n', at);
    const std::string line = err.substr(at + mark.size(), end - at - mark.size());
    return {std::stoull(line), line.substr(line.find(' ') + 1)};
}

// The demo's own program runs as the native code the build made of it: a run with the pad moving the scene,
// saving to the card, playing the chime and erasing dispatches its native functions thousands of times, and ends
// with the very machine (RAM, VRAM and cycle count), console lines and card of the same run with the program
// interpreted.
TEST(DemoDisc, ItsProgramRunsAsNativeCodeAsTheInterpreterRunsIt) {
    ScratchDir dir;
    make_three_saves(dir);
    fs::copy(dir / "cards", dir / "stock");
    const std::string script = "620:right+down,630:cross,640:none,700:circle,701:none,780:square,790:none";
    auto run = [&](bool interpreted) {
        fs::remove_all(dir / "cards");
        fs::copy(dir / "stock", dir / "cards");
        std::vector<std::string> extra = {"--memcard-dir", "cards", "--pad", script};
        if (interpreted) extra.push_back("--interpret-game");
        const ToolRun r = run_demo(dir, 900, extra);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return std::make_pair(r, read_bytes(dir / "cards/card1.mcd"));
    };
    const auto [native, native_card] = run(false);
    const auto [interpreted, interpreted_card] = run(true);
    const auto [native_count, native_machine] = native_and_machine(native.err);
    const auto [interp_count, interp_machine] = native_and_machine(interpreted.err);
    EXPECT_GT(native_count, 1000u) << native.err;
    EXPECT_EQ(interp_count, 0u) << interpreted.err;
    ASSERT_FALSE(native_machine.empty()) << native.err;
    EXPECT_EQ(native_machine, interp_machine);
    EXPECT_EQ(demo_lines(native.err), demo_lines(interpreted.err));
    EXPECT_GE(demo_lines(native.err).size(), 12u) << native.err;
    EXPECT_TRUE(native_card == interpreted_card) << "the card the two runs leave";
}

// Without a card, and with a card that was never formatted, the demo says so instead of listing; Cross then
// saves nothing, and the unformatted card's file is left as it was.
TEST(DemoDisc, SaysWhenThereIsNoCardOrAnUnformattedOne) {
    ScratchDir dir;
    fs::create_directories(dir / "blank");
    const Bytes zeros(16 * kBlock, 0);
    std::ofstream(dir / "blank/card1.mcd", std::ios::binary)
        .write(reinterpret_cast<const char*>(zeros.data()), std::streamsize(zeros.size()));
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {{{}, "no memory card in port 1"},
                 {{"--memcard-dir", "blank"}, "the memory card in port 1 is not formatted"}};
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--pad", "620:cross,630:none"});
        const ToolRun r = run_demo(dir, 760, args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(demo_lines(r.err),
                  (std::vector<std::string>{"started", c.message, "nothing saved: no formatted memory card in port 1"}))
            << r.err;
    }
    EXPECT_EQ(read_bytes(dir / "blank/card1.mcd"), zeros);
}

// ---- the disc image and the executable ----------------------------------------------------------------------

// Making the image again from the same program gives the same bytes, whatever the files' dates: every date in
// it is fixed. The cue sheet names the image as one MODE1/2048 track.
TEST(DemoDisc, TheImageIsTheSameOnEveryBuild) {
    ScratchDir dir;
    const fs::path exe = dir / "demo.exe";
    fs::copy_file(fs::path(ZP_DEMO_DIR) / "demo.exe", exe);
    fs::last_write_time(exe, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    const std::string command = std::string(ZP_PYTHON) + " " +
                                quoted(std::string(ZP_DEMO_SOURCE_DIR) + "/make_disc.py") + " " +
                                quoted(dir.path().string()) + " " + quoted(exe.string()) + " " +
                                quoted(std::string(ZP_DEMO_SOURCE_DIR) + "/SYSTEM.CNF");
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Bytes made = read_bytes(dir / "demo.iso"), built = read_bytes(fs::path(ZP_DEMO_DIR) / "demo.iso");
    ASSERT_GT(built.size(), 16u * 2048);
    EXPECT_TRUE(made == built) << "the image differs from the build's";
    EXPECT_EQ(std::string(&built[16 * 2048 + 1], &built[16 * 2048 + 6]), "CD001");
    EXPECT_EQ(read_text(fs::path(ZP_DEMO_DIR) / "demo.cue"),
              "FILE \"demo.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
}

// The executable runs the demo disc headless until ZORVANE_EXIT_AFTER_FRAMES and ends with status 0; the demo
// ran on it (its console lines are in the log, its card beside the executable listed empty).
// psx-exe-run boots the disc as the executable does: --fast-boot skips the boot shell's intro; with --state-dir
// the slots are set up when the kernel's jump to DEMO.EXE starts the game, named for the disc as the executable
// names them; a state saved at a frame is loaded by a second run as soon as its game starts, the slot number
// the options take being the one the savestate lines and the file name carry; the self-check's windows run and
// pass.
TEST(DemoDisc, PsxExeRunSkipsTheIntroSavesLoadsAndRunsSelfcheckWindows) {
    ScratchDir dir;
    const ToolRun fast = run_demo(dir, 300, {"--fast-boot"});
    ASSERT_EQ(fast.exit_code, 0) << fast.err;
    EXPECT_EQ(fast.err.find("tty: boot shell"), std::string::npos) << fast.err;
    const std::vector<std::string> lines = demo_lines(fast.err);
    ASSERT_FALSE(lines.empty()) << fast.err;
    EXPECT_EQ(lines[0], "started");

    const std::string states = (dir / "states").string();
    const ToolRun saved = run_demo(dir, 460, {"--state-dir", states, "--save-slot", "450:1"});
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    EXPECT_NE(saved.err.find("psx-exe-run: game started at 0x80010000; savestate slots in "), std::string::npos)
        << saved.err;
    // The demo disc names no serial: the first eight digits of its fingerprint stand for it.
    const std::string disc = savestate_disc_identity_of(kCue);
    ASSERT_EQ(disc.size(), 8u);
    const std::string file = "state_80010000_" + disc + "_slot01.pst";
    EXPECT_NE(saved.err.find("savestate: SAVED slot 1 @ pc="), std::string::npos) << saved.err;
    EXPECT_NE(saved.err.find(file + "\n"), std::string::npos) << saved.err;
    std::vector<std::string> written;
    for (const auto& e : fs::directory_iterator(dir / "states" / "zidizedo"))
        if (e.path().extension() == ".pst") written.push_back(e.path().filename().string());
    EXPECT_EQ(written, std::vector<std::string>{file});
    const ToolRun loaded = run_demo(dir, 100, {"--fast-boot", "--state-dir", states, "--load-slot", "1"});
    ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
    EXPECT_NE(loaded.err.find("savestate: LOADED slot 1 -> resuming pc="), std::string::npos) << loaded.err;

    setenv("PSX_RB_SELFCHECK", "1", 1);
    setenv("PSX_RB_SELFCHECK_INTERVAL", "120", 1);
    setenv("PSX_RB_SELFCHECK_SPAN", "8", 1);
    const ToolRun checked = run_demo(dir, 1100, {"--state-dir", states});
    for (const char* v : {"PSX_RB_SELFCHECK", "PSX_RB_SELFCHECK_INTERVAL", "PSX_RB_SELFCHECK_SPAN"}) unsetenv(v);
    ASSERT_EQ(checked.exit_code, 0) << checked.err;
    EXPECT_NE(checked.err.find("kelvardin: selfcheck win#1 PASS warm-resim(#2vs#3) 8/8"), std::string::npos)
        << checked.err;
    EXPECT_NE(checked.err.find("kelvardin: selfcheck win#2 PASS"), std::string::npos) << checked.err;
}

// The executable run headless with the environment `env`, the arguments `args` (the demo disc when none are given)
// and, when not empty, `settings` as the settings.toml beside it.
using demo_port::PortRun;
uint64_t native_dispatches(const std::string& out);

PortRun run_port(const fs::path& dir, const std::string& env, const std::string& settings = "",
                 const std::vector<std::string>& args = {"--disc", kCue}) {
    std::string line = "--headless";
    for (const std::string& a : args) line.append(" ").append(quoted(a));
    return demo_port::run_port_with(dir, env, line, settings);
}

// Without a game configuration the kernel's jump to DEMO.EXE starts the game: the self-check's windows run and
// pass from frame 900 on, and fast_boot skips the boot shell's intro, the demo starting earlier.
TEST(DemoDisc, TheExecutableRunsSelfcheckWindowsAndFastBootOnIt) {
    ScratchDir dir;
    const PortRun plain = run_port(dir / "plain", "ZORVANE_EXIT_AFTER_FRAMES=1100 PSX_RB_SELFCHECK=1 "
                                                  "PSX_RB_SELFCHECK_INTERVAL=120 PSX_RB_SELFCHECK_SPAN=8");
    ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
    EXPECT_NE(plain.out.find("kelvardin: game started at 0x80010000; savestate slots set up\n"), std::string::npos)
        << plain.out;
    EXPECT_NE(plain.err.find("kelvardin: selfcheck win#1 PASS warm-resim(#2vs#3) 8/8"), std::string::npos) << plain.err;
    EXPECT_NE(plain.err.find("kelvardin: selfcheck win#2 PASS"), std::string::npos) << plain.err;
    EXPECT_NE(plain.err.find("tty: boot shell: disc accepted\n"), std::string::npos) << plain.err;

    const PortRun fast = run_port(dir / "fast", "ZORVANE_EXIT_AFTER_FRAMES=300", "[video]\nfast_boot = true\n");
    ASSERT_EQ(fast.status, 0) << fast.out << fast.err;
    EXPECT_NE(fast.out.find("bios_boot=HLE (shell skipped)"), std::string::npos) << fast.out;
    EXPECT_EQ(fast.err.find("tty: boot shell"), std::string::npos) << fast.err;
    // The intro takes some 370 frames: with it skipped the demo is up within 300.
    const std::vector<std::string> lines = demo_lines(fast.err);
    ASSERT_FALSE(lines.empty()) << fast.err;
    EXPECT_EQ(lines[0], "started");
}

TEST(DemoDisc, TheExecutableRunsItHeadlessAndEndsWithStatus0) {
    ScratchDir dir;
    const PortRun r = run_port(dir.path(), "ZORVANE_EXIT_AFTER_FRAMES=700");
    ASSERT_GE(r.status, 0) << "the run did not end by itself";
    const std::string& out = r.out;
    const std::string& err = r.err;
    EXPECT_EQ(r.status, 0) << out << err;
    EXPECT_NE(out.find("kelvardin: ZORVANE_EXIT_AFTER_FRAMES=700 reached; ending the run\n"), std::string::npos) << out;
    EXPECT_NE(err.find("tty: boot shell: disc accepted\n"), std::string::npos) << err;
    EXPECT_EQ(demo_lines(err), (std::vector<std::string>{"started", "0 saves on the memory card in port 1"})) << err;
    // A plain disc whose boot executable is the program the native code was made from runs that code.
    EXPECT_NE(out.find("kelvardin: the boot executable is the game the native code was generated from"),
              std::string::npos)
        << out;
    EXPECT_GT(native_dispatches(out), 500u) << out;  // some four a frame from the demo's start
}

// The count the executable's run ends with: "kelvardin: N dispatches ran native game code".
uint64_t native_dispatches(const std::string& out) {
    const std::string mark = " dispatches ran native game code\n";
    const size_t end = out.rfind(mark);
    if (end == std::string::npos) return 0;
    const size_t start = out.rfind(' ', end - 1);
    return std::stoull(out.substr(start + 1, end - start - 1));
}

// The README's first command: the demo as the game, its game.toml named. The configuration is loaded (its id,
// its executable as the text image), the disc is the one it names without a warning, the savestates are named for
// its entry, and its native code runs. The 240p disc with the same executable and no configuration is a plain
// disc: its program runs to its menu, interpreted.
TEST(DemoDisc, TheExecutableRunsTheDemoAsTheGameAndOtherDiscsAsPlainDiscs) {
    ScratchDir dir;
    const std::string toml = std::string(ZP_DEMO_DIR) + "/game.toml";
    const PortRun game =
        run_port(dir.path() / "game", "ZORVANE_EXIT_AFTER_FRAMES=700", "", {"--game", toml, "--disc", kCue});
    ASSERT_EQ(game.status, 0) << game.out << game.err;
    EXPECT_NE(game.out.find("kelvardin: loaded game config " + toml + " (Zorvane Demo, zorvane-demo)\n"),
              std::string::npos)
        << game.out;
    // The guard covers the executable's text as loaded: its file without the 2048-byte header.
    const uint64_t text_end = 0x80010000u + fs::file_size(fs::path(ZP_DEMO_DIR) / "demo.exe") - 2048;
    char guard[96];
    std::snprintf(guard, sizeof guard, "kelvardin: text image guard armed (0x80010000..0x%08llX, local EXE)\n",
                  (unsigned long long)text_end);
    EXPECT_NE(game.out.find(guard), std::string::npos) << guard << game.out;
    EXPECT_EQ(game.err.find("Disc Image Warning"), std::string::npos) << game.err;
    EXPECT_EQ(game.out.find("savestates of this disc are named"), std::string::npos) << game.out;
    EXPECT_GT(native_dispatches(game.out), 500u) << game.out;
    EXPECT_EQ(demo_lines(game.err), (std::vector<std::string>{"started", "0 saves on the memory card in port 1"}))
        << game.err;

    const std::string other = std::string(ZP_SHARED_DIR) + "/fixtures/discs/240p/240pTestSuitePS1.cue";
    const PortRun plain = run_port(dir.path() / "240p", "ZORVANE_EXIT_AFTER_FRAMES=800", "", {"--disc", other});
    ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
    EXPECT_NE(plain.err.find("tty: boot cdrom:240P.EXE;1\n"), std::string::npos) << plain.err;
    EXPECT_NE(plain.err.find("tty: Initializing PSXSDK"), std::string::npos) << plain.err;
    EXPECT_NE(plain.out.find("kelvardin: game started at 0x80010000; savestate slots set up\n"), std::string::npos)
        << plain.out;
    EXPECT_EQ(plain.out.find("the boot executable is the game"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("kelvardin: 0 dispatches ran native game code\n"), std::string::npos) << plain.out;
}

}  // namespace
