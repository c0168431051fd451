// psx-exe-run as a user meets it: its command line, the files it refuses, where it starts a program, the
// registers the header gives, the guest TTY on stdout, fatal guest errors and the length of a run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "scene_support.h"

namespace {

using namespace scenes;
using Bytes = std::vector<uint8_t>;

Bytes read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
void write_bytes(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A PS-X EXE of one 2,048-byte page loaded at 0x80010000: the words given, then zeros (NOPs).
Bytes program_exe(uint32_t entry, const std::vector<uint32_t>& words) {
    Bytes b(4096, 0);
    std::memcpy(b.data(), "PS-X EXE", 8);
    put32(b, 0x10, entry);
    put32(b, 0x18, 0x80010000u);
    put32(b, 0x1C, 2048);
    for (size_t i = 0; i < words.size(); ++i) put32(b, 2048 + 4 * i, words[i]);
    return b;
}
// The same page filled with `break code`.
Bytes break_exe(uint32_t entry, uint32_t code) {
    return program_exe(entry, std::vector<uint32_t>(512, (code << 6) | 0x0Du));
}

struct CommandCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

TEST(PsxExeRunCommandLine, RefusesBadCommandLinesWithUsage) {
    const std::string prog = guest_exe("exe_regs");
    const CommandCase cases[] = {
        {"nothing", {}, "no program given"},
        {"missing value", {prog, "--frames"}, "--frames needs a value"},
        {"zero frames", {"--frames", "0", prog}, "--frames takes a whole number from 1 to 1000000, not '0'"},
        {"not a number", {"--frames", "12x", prog}, "not '12x'"},
        {"too many frames", {"--frames=1000001", prog}, "not '1000001'"},
        {"negative frames", {"--frames=-3", prog}, "not '-3'"},
        {"unknown option", {"--bogus", prog}, "unknown option '--bogus'"},
        {"two programs", {prog, prog}, "more than one program given"},
        {"empty file name", {"--display-png=", prog}, "--display-png needs a file name"},
        {"disc without the boot ROM or a program", {"--disc", "game.cue"}, "--disc without a program needs --bios"},
        {"pad entry without a colon", {"--pad", "12", prog}, "--pad: '12' is not FRAME:BUTTONS"},
        {"pad frame not a number", {"--pad", "x:up", prog}, "--pad: 'x:up' is not FRAME:BUTTONS"},
        {"unknown button", {"--pad", "0:up+jump", prog}, "--pad: no button 'jump' in '0:up+jump'"},
        {"pad frames not rising", {"--pad", "20:up,20:down", prog}, "--pad: frame 20 does not come after frame 20"},
        {"empty pad entry", {"--pad", "5:up,", prog}, "--pad: '' is not FRAME:BUTTONS"},
        {"interpreted boot ROM without one", {"--interpret-bios", prog}, "--interpret-bios needs --bios"},
        // Slots are counted from 0, as the savestate lines and the slot files count them.
        {"slot past the last",
         {"--bios", "--state-dir", "s", "--save-slot", "10:12", prog},
         "--save-slot takes FRAME:SLOT (frame 1 to 1000000, slot 0 to 11), not '10:12'"},
        {"load slot past the last",
         {"--bios", "--state-dir", "s", "--load-slot", "12", prog},
         "--load-slot takes a slot from 0 to 11, not '12'"},
        {"capture without a program",
         {"--bios", "--disc", "game.cue", "--overlay-captures", "c.json"},
         "--overlay-captures needs a program"},
        {"unknown renderer", {"--renderer", "vulkan", prog}, "--renderer takes software or opengl, not 'vulkan'"},
        {"scale out of range",
         {"--renderer", "opengl", "--scale", "9", prog},
         "--scale takes a whole number from 1 to 8, not '9'"},
        {"no frames in flight",
         {"--renderer", "opengl", "--render-thread", "0", prog},
         "--render-thread takes a whole number from 1 to 8, not '0'"},
        {"one present slot",
         {"--renderer", "opengl", "--render-thread", "2", "--present-thread=1", prog},
         "--present-thread takes a whole number from 2 to 4, not '1'"},
        {"render thread on the software renderer",
         {"--render-thread", "2", prog},
         "--render-thread needs --renderer opengl"},
        {"scale on the software renderer", {"--scale", "2", prog}, "--scale needs --renderer opengl"},
        {"present thread without a render thread",
         {"--renderer", "opengl", "--present-thread", "3", prog},
         "--present-thread needs --render-thread"},
    };
    ScratchDir dir;
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun r = run_tool(dir, c.args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: psx-exe-run"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(PsxExeRunCommandLine, HelpGoesToStdoutAndSucceeds) {
    ScratchDir dir;
    const ToolRun r = run_tool(dir, {"--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.rfind("usage: psx-exe-run [--bios] [--frames N] [--display-png FILE] [--vram-png FILE]", 0), 0u)
        << r.out;
    EXPECT_EQ(r.err, "");
    // Where a relative card folder is, and what the boot ROM sees of the serial port, as they really are.
    EXPECT_NE(r.out.find("A relative DIR is\n                      taken from the working folder"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("every byte reads 0xFF"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("always reads 0x08"), std::string::npos) << r.out;
}

// A disc image that cannot be used ends the run with status 2 and a line naming the file and the reason, found
// before the drive opens it (a FIFO does not hold the run).
TEST(PsxExeRunCommandLine, RefusesDiscImagesWithTheReason) {
    ScratchDir dir;
    write_bytes(dir / "empty.iso", {});
    fs::create_directories(dir / "folder.iso");
    ASSERT_EQ(::mkfifo((dir / "pipe.iso").c_str(), 0600), 0);
    std::ofstream(dir / "lost.cue") << "FILE \"lost_track.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    write_bytes(dir / "blank.bin", {});
    std::ofstream(dir / "blank.cue") << "FILE \"blank.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    const CommandCase cases[] = {
        {"missing image", {"absent.iso"}, "'absent.iso': No such file or directory"},
        {"empty image", {"empty.iso"}, "'empty.iso': the file is empty"},
        {"a folder", {"folder.iso"}, "'folder.iso': it is a folder"},
        {"a FIFO", {"pipe.iso"}, "'pipe.iso': not a regular file"},
        {"a device", {"/dev/null"}, "'/dev/null': not a regular file"},
        {"missing track file", {"lost.cue"}, "lost_track.bin"},
        {"empty track file", {"blank.cue"}, "blank.bin': the file is empty"},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun r = run_tool(dir, {"--bios", "--disc", c.args[0]});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find("psx-exe-run: cannot open the disc image"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST(PsxExeRunCommandLine, RefusesFilesThatAreNotPrograms) {
    ScratchDir dir;
    Bytes text(3000, 'x');
    write_bytes(dir / "text.exe", text);
    Bytes truncated = break_exe(0x80010000u, 1);
    truncated.resize(3072);
    write_bytes(dir / "truncated.exe", truncated);
    const CommandCase cases[] = {
        {"missing program", {(dir / "absent.exe").string()}, "Failed to open file"},
        {"a folder", {dir.path().string()}, "Failed to open file"},
        {"not an EXE", {(dir / "text.exe").string()}, "Invalid magic identifier"},
        {"truncated EXE", {(dir / "truncated.exe").string()}, "File size mismatch"},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun r = run_tool(dir, c.args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

struct FatalCase {
    const char* name;
    uint32_t entry;
    std::vector<uint32_t> words;
    const char* message;
};

// A fatal guest error ends the run at once with exit code 1 and its message; so does a program whose code
// runs out before its frames. The first case also shows that the run starts at the header's entry point.
TEST(PsxExeRun, FatalGuestErrorsExitOneWithTheirMessage) {
    const FatalCase cases[] = {
        {"BREAK at the entry point", 0x80010124u, std::vector<uint32_t>(512, (0x123u << 6) | 0x0Du),
         "BREAK @ PC=0x80010124, code=0x00123"},
        {"jump to address 0", 0x80010000u, {0x00000008u /* jr $zero */, 0}, "the program stopped after 0 of 3 frames"},
        {"jump into the ROM",
         0x80010000u,
         {0x3C08BFC0u /* lui t0,0xBFC0 */, 0x35080100u /* ori t0,t0,0x100 */, 0x01000008u /* jr t0 */, 0},
         "0xBFC00100"},
        {"misaligned load: the exception vector in the ROM",
         0x80010000u,
         {0x3C088001u /* lui t0,0x8001 */, 0x8D090001u /* lw t1,1(t0) */, 0, 0x1000FFFFu /* b . */, 0},
         "0xBFC00180"},
    };
    ScratchDir dir;
    for (const FatalCase& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(dir / "p.exe", program_exe(c.entry, c.words));
        const fs::path png = dir / "vram.png";
        const ToolRun r = run_tool(dir, {"--frames", "3", "--vram-png", png.string(), (dir / "p.exe").string()});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(png));
    }
}

// A test program ends with `break 0` in its own code: the run ends there with status 0, the pictures asked for
// are written as the program left them, and nothing is left that a crash leaves (crash text, freeze dump,
// last-run report). Another break code is still a fatal guest error.
TEST(PsxExeRun, AProgramsFinalBreakEndsTheRunCleanly) {
    const std::vector<uint32_t> says_k = {0x3C081F80u /* lui t0,0x1F80 */, 0x35082002u /* ori t0,t0,0x2002 */,
                                          0x2409006Bu /* li t1,'k' */, 0xA1090000u /* sb t1,0(t0) */};
    struct Case {
        const char* name;
        uint32_t code;
        int exit_code;
        const char* message;
    } cases[] = {{"break 0", 0, 0,
                  "psx-exe-run: the program ended with its final break at 0x80010010 after 0 frames\n"},
                 {"break 1", 1, 1, "BREAK @ PC=0x80010010, code=0x00001"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        std::vector<uint32_t> words = says_k;
        words.push_back((c.code << 6) | 0x0Du);
        words.push_back(0x1000FFFEu);  // b back to the break
        words.push_back(0);
        write_bytes(dir / "p.exe", program_exe(0x80010000u, words));
        const fs::path png = dir / "vram.png";
        const ToolRun r = run_tool(dir, {"--frames", "3", "--vram-png", png.string(), (dir / "p.exe").string()});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(r.out, "k");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(fs::exists(png), c.exit_code == 0);
        EXPECT_EQ(fs::exists(dir / "psx_crash.txt"), c.exit_code != 0);
        for (const auto& e : fs::directory_iterator(dir.path())) {
            const std::string name = e.path().filename().string();
            if (c.exit_code == 0) {
                EXPECT_EQ(name.find("psx_"), std::string::npos) << name;
            }
        }
    }
}

// Overlay captures start their writer thread before the run: however the run ends (a fatal guest error, a
// guest stop in the kernel, the program's final break), the thread ends first and the exit status is the run's,
// not an abort.
TEST(PsxExeRun, OverlayCapturesEndWithTheRunHoweverItEnds) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exit_code;
        const char* message;
    } cases[] = {
        {"fatal guest error", {"p1.exe"}, 1, "BREAK @ PC=0x80010000, code=0x00001"},
        {"guest stop in the kernel",
         {"--bios", guest_exe("kernel_unimplemented")},
         1,
         "BIOS: unimplemented kernel call B0:5E"},
        {"final break", {"p0.exe"}, 0, "the program ended with its final break"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_bytes(dir / "p0.exe", break_exe(0x80010000u, 0));
        write_bytes(dir / "p1.exe", break_exe(0x80010000u, 1));
        std::vector<std::string> args = {"--frames", "12", "--overlay-captures", "c.json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun r = run_tool(dir, args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
    }
}

// Symbols of a guest program's map ("address type name" per line).
std::map<std::string, uint32_t> read_map(const std::string& name) {
    std::map<std::string, uint32_t> symbols;
    std::ifstream in(std::string(ZP_GUEST_DIR) + "/" + name + ".map");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string address, type, symbol;
        if (fields >> address >> type >> symbol) symbols[symbol] = uint32_t(std::stoul(address, nullptr, 16));
    }
    return symbols;
}

struct RegisterCase {
    const char* name;
    uint32_t gp;            // 0: keep the linker's
    uint32_t stack_base;    // header word 0x30
    uint32_t stack_offset;  // header word 0x34
    uint32_t want_sp;
};

// exe_regs prints the gp and sp it starts with and stops on a BREAK: the TTY bytes reach stdout, the BREAK is
// a fatal guest error (exit 1, its message on stderr).
TEST(PsxExeRun, SetsGpAndSpFromTheHeaderAndCopiesTtyToStdout) {
    const uint32_t linked_gp = read_map("exe_regs").at("_gp");
    const RegisterCase cases[] = {
        {"the wrapper's header", 0, 0x801FFF00u, 0, 0x801FFF00u},
        {"stack base plus offset", 0x80123450u, 0x80100000u, 0x100, 0x80100100u},
        {"no stack in the header", 0x12345678u, 0, 0, 0x801FFF00u},
        {"an offset without a base names no stack", 0x12345678u, 0, 0x100, 0x801FFF00u},
    };
    ScratchDir dir;
    Bytes exe = read_bytes(guest_exe("exe_regs"));
    ASSERT_GT(exe.size(), 2048u);
    for (const RegisterCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t gp = c.gp ? c.gp : linked_gp;
        put32(exe, 0x14, gp);
        put32(exe, 0x30, c.stack_base);
        put32(exe, 0x34, c.stack_offset);
        write_bytes(dir / "regs.exe", exe);
        const ToolRun r = run_tool(dir, {(dir / "regs.exe").string()});
        char want[64];
        std::snprintf(want, sizeof want, "gp=%08X sp=%08X\n", gp, c.want_sp);
        EXPECT_EQ(r.out, want);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("BREAK @ PC=0x8001"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("code=0x00C00"), std::string::npos) << r.err;  // `break 3` holds 3 in bits 16-25
    }
}

// frame_ticks prints a line at every VBlank it sees. The run ends inside the last VBlank of --frames, before
// the program can see it, so N frames show N - 1 lines.
TEST(PsxExeRun, FramesOptionSetsTheLengthOfTheRun) {
    ScratchDir dir;
    for (int frames : {1, 2, 7}) {
        SCOPED_TRACE(frames);
        const ToolRun r = run_tool(dir, {"--frames", std::to_string(frames), guest_exe("frame_ticks")});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::string want;
        for (int i = 1; i < frames; ++i) want += "vblank " + std::to_string(i) + "\n";
        EXPECT_EQ(r.out, want);
    }
}

// With --bios the program runs on the boot ROM after kernel start-up and uses the kernel: its heap (best
// fit, a moving resize that keeps the contents, exhaustion), a software event, vertical-blank events that
// the kernel's interrupt path delivers, and a second thread it changes to and back (ChangeThread answers 1),
// closes and reopens.
TEST(PsxExeRun, BiosBootsTheKernelAndRunsTheProgramOnIt) {
    ScratchDir dir;
    const ToolRun r = run_tool(dir, {"--bios", "--frames", "20", guest_exe("kernel_use")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "heap a+00000008\nheap b+00000078\nheap c+00000008\nrealloc kept 55667788\ntoo large 00000000\n"
                     "event F1000005\ntest before 00000000\ntest after 00000001\ntest again 00000000\n"
                     "vblank 00000001\nvblank 00000001\nvblank 00000001\nthread FF000001\nin thread 00000001\n"
                     "back 00000001\nclose 00000001\nreopened FF000001\ndone\n");
    // Start-up installed the console and the CD-ROM device (whose five events take the first event blocks, so
    // the program's event is the sixth); without a disc the mount fails and the boot goes on.
    EXPECT_EQ(r.err.find("no device \"tty\""), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("no device \"cdrom\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tty: disc error 0x44/0xC\n"), std::string::npos) << r.err;
}

// With --disc the boot ROM starts from reset with the disc in the drive: the boot shell's intro accepts the
// disc and returns some five seconds later, start-up reads the 240p disc's SYSTEM.CNF, loads 240P.EXE from the
// disc and hands over to its first instruction, and the program runs (its own console lines follow). An image
// that cannot be opened is refused.
TEST(PsxExeRun, BiosBootsTheDiscsOwnProgram) {
    ScratchDir dir;
    const std::string cue = std::string(ZP_SHARED_DIR) + "/fixtures/discs/240p/240pTestSuitePS1.cue";
    const ToolRun r = run_tool(dir, {"--bios", "--disc", cue, "--frames", "700"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const char* line : {"tty: boot shell: disc accepted\n", "tty: config cdrom:SYSTEM.CNF;1\n",
                             "tty: boot cdrom:240P.EXE;1\n", "tty: exe pc 80010000 text 80010000 size 60800\n",
                             "tty: run 80010000 stack 801ffff0\n", "tty: Initializing PSXSDK"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << " in\n" << r.err;
    EXPECT_EQ(r.err.find("boot error"), std::string::npos) << r.err;

    const ToolRun missing = run_tool(dir, {"--bios", "--disc", (dir / "none.cue").string()});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_NE(missing.err.find("cannot open the disc image"), std::string::npos) << missing.err;
    // A disc of the roster to be swapped in later is checked at the start too.
    const ToolRun later = run_tool(dir, {"--bios", "--disc", cue, "--disc", (dir / "none2.cue").string()});
    EXPECT_EQ(later.exit_code, 2);
    EXPECT_NE(later.err.find("cannot open the disc image '" + (dir / "none2.cue").string() + "'"), std::string::npos)
        << later.err;
}

// The 240p disc from reset, through the boot shell and the kernel into its own program, with a pad in port 1:
// some 700 frames in its menu is on the display (320x240 in many colours, where the intro shows 640x480); a
// press of Down moves the menu's selection, and a press of Up after it brings the first picture back exactly.
// The script's entries take effect at their VBlanks, so runs with the same script show the same picture.
TEST(PsxExeRun, The240pDiscsMenuFollowsThePadScript) {
    ScratchDir dir;
    const std::string cue = std::string(ZP_SHARED_DIR) + "/fixtures/discs/240p/240pTestSuitePS1.cue";
    auto picture_after = [&](const std::string& script) {
        SCOPED_TRACE(script);
        const ToolRun r =
            run_tool(dir, {"--bios", "--disc", cue, "--frames", "800", "--pad", script, "--display-png", "shown.png"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.err.find("tty: boot shell: disc accepted\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("tty: boot cdrom:240P.EXE;1\n"), std::string::npos) << r.err;
        return decode_png(dir / "shown.png");
    };
    const Picture menu = picture_after("0:none");
    ASSERT_EQ(menu.width, 320);
    ASSERT_EQ(menu.height, 240);
    EXPECT_GE(distinct_colours(menu), 8u) << "the display is blank or nearly so";

    const Picture down = picture_after("700:down,706:none");
    EXPECT_FALSE(same_picture(menu, down)) << "Down left the menu as it was";
    EXPECT_TRUE(same_picture(menu, picture_after("700:down,706:none,740:up,746:")));
}

// The buttons a pad script gives at every VBlank of the run (0 is the start), as the kernel's button word: the
// pad's two bytes swapped under 0xFFFF (released).
uint32_t scripted_word(const std::vector<std::pair<uint32_t, uint16_t>>& script, uint32_t frame) {
    uint16_t buttons = 0xFFFF;
    for (const auto& [from, held] : script)
        if (from <= frame) buttons = held;
    return 0xFFFF0000u | uint32_t(buttons & 0xFF) << 8 | buttons >> 8;
}

// pad_frames prints "frame N" after each VBlank it sees, with the kernel pad driver's button word when it changed.
// The script's entries take effect at their VBlanks before the guest takes the interrupt, so the driver's
// exchange in VBlank F already reads the buttons of an entry for frame F: a change shows on the program's line of
// that very VBlank, a one-frame press on that line only, and an entry for the run's last VBlank is never seen
// (the run ends inside it, before the guest does). The program counts from its own start; its last line is VBlank
// N - 1 of a run of N, which places the others. The boot ROM natively and interpreted print the same lines.
TEST(PsxExeRun, PadScriptChangesReachTheKernelsButtonWordAtTheirVBlank) {
    constexpr uint32_t kFrames = 60;
    const std::string script = "0:select,25:up,26:none,40:cross+start,41:cross,55:none,60:l1";
    const std::vector<std::pair<uint32_t, uint16_t>> steps = {{0, 0xFFFE},  {25, 0xFFEF}, {26, 0xFFFF}, {40, 0xBFF7},
                                                              {41, 0xBFFF}, {55, 0xFFFF}, {60, 0xFBFF}};
    ScratchDir dir;
    std::string native_out;
    for (bool interpreted : {false, true}) {
        SCOPED_TRACE(interpreted ? "interpreted" : "native");
        std::vector<std::string> args = {"--bios", "--frames", std::to_string(kFrames), "--pad", script};
        if (interpreted) args.push_back("--interpret-bios");
        args.push_back(guest_exe("pad_frames"));
        const ToolRun r = run_tool(dir, args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        if (!interpreted)
            native_out = r.out;
        else
            EXPECT_EQ(r.out, native_out);

        std::vector<std::pair<uint32_t, uint32_t>> seen;  // (the program's frame, the word it changed to)
        uint32_t last = 0;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            unsigned frame = 0, word = 0;
            const int fields = std::sscanf(line.c_str(), "frame %u pad %x", &frame, &word);
            ASSERT_GE(fields, 1) << line;
            ASSERT_EQ(frame, last + 1) << "the program saw every VBlank";
            last = frame;
            if (fields == 2) seen.emplace_back(frame, word);
        }
        const uint32_t start = kFrames - 1 - last;  // the run's VBlank before the program's first
        ASSERT_LT(start, 25u) << "kernel start-up took so long that the script's first change came before the program";
        std::vector<std::pair<uint32_t, uint32_t>> want;
        for (uint32_t f = start + 1; f < kFrames; ++f)
            if (f == start + 1 || scripted_word(steps, f) != scripted_word(steps, f - 1))
                want.emplace_back(f - start, scripted_word(steps, f));
        EXPECT_EQ(seen, want);
        EXPECT_EQ(want.size(), 6u) << "select from the start, up for one frame, cross+start, cross, none";
    }
}

// With --memcard-dir the ports hold the folder's card1.mcd and card2.mcd, made formatted when missing: a program
// saves a file through the kernel's bu00: device and card1.mcd then holds it as the card lays it out (directory
// entry in frame 1, the data in block 1), card2.mcd stays a formatted card. A second run loads the card from its
// file: the name is taken, the create is refused and the file stays as it was. Without the option no card is
// present.
TEST(PsxExeRun, MemcardDirHoldsWhatTheProgramSaved) {
    ScratchDir dir;
    const std::vector<std::string> args = {"--bios",        "--frames",   "300",
                                           "--memcard-dir", "cards/here", guest_exe("card_save")};
    const ToolRun first = run_tool(dir, args);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_NE(first.err.find("tty: bu init 0\ntty: open 2\ntty: write 80\ntty: close 2\n"), std::string::npos)
        << first.err;
    const Bytes card1 = read_bytes(dir / "cards/here/card1.mcd"), card2 = read_bytes(dir / "cards/here/card2.mcd");
    ASSERT_EQ(card1.size(), 131072u);
    ASSERT_EQ(card2.size(), 131072u);
    EXPECT_EQ(std::string(card1.begin(), card1.begin() + 2), "MC");
    EXPECT_EQ(card1[128], 0x51) << "frame 1: the first block of a file";
    EXPECT_EQ(card1[128 + 4] | card1[128 + 5] << 8 | card1[128 + 6] << 16, 0x2000) << "one block long";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&card1[128 + 10])), "ZPSAVE");
    for (int i = 0; i < 128; ++i) ASSERT_EQ(card1[8192 + size_t(i)], 0x5A ^ i) << i;
    EXPECT_EQ(card2[128], 0xA0) << "card 2 untouched: a free block";

    const ToolRun second = run_tool(dir, args);
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_NE(second.err.find("tty: open ffffffff\n"), std::string::npos) << second.err;
    EXPECT_EQ(read_bytes(dir / "cards/here/card1.mcd"), card1);

    const ToolRun none = run_tool(dir, {"--bios", "--frames", "300", guest_exe("card_save")});
    ASSERT_EQ(none.exit_code, 0) << none.err;
    EXPECT_NE(none.err.find("tty: open ffffffff\n"), std::string::npos) << none.err;
}

// A kernel call the kernel does not implement ends in its report, where the guest stops; the runtime says why
// on stderr in one line, whether the ROM runs as generated code or interpreted, the frames still run
// (interrupts are taken in the report's loop) and the run ends with status 1. Start-up takes some frames of
// its own before the program runs.
TEST(PsxExeRun, BiosUnimplementedCallIsReportedOnStderr) {
    for (const bool interpreted : {false, true}) {
        SCOPED_TRACE(interpreted ? "interpreted" : "generated");
        ScratchDir dir;
        std::vector<std::string> args = {"--bios", "--frames", "12", guest_exe("kernel_unimplemented")};
        if (interpreted) args.insert(args.begin(), "--interpret-bios");
        const ToolRun r = run_tool(dir, args);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, "calling B0:5E\n");
        const std::string stop = "BIOS: unimplemented kernel call B0:5E from 0x8001";
        const size_t at = r.err.find(stop);
        EXPECT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(stop, at + 1), std::string::npos) << "said once\n" << r.err;
        // The kernel's own report runs and reaches the log: the call, thread 0's registers, the closing line.
        EXPECT_NE(r.err.find("tty: unimplemented call B0:5E from 0x8001"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("tty: gp 0x"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("tty: system halted\n"), std::string::npos) << r.err;
        // So did start-up's own lines before the program ran.
        EXPECT_NE(r.err.find("tty: ZIDIZEDO boot ROM, version ZD-1.0.0\n"), std::string::npos) << r.err;
    }
}

// Only the boot executable is the program given: a Load the program makes itself (A0:42, here from a device
// of its own) reaches the kernel's loader, and the second program it loads runs through Exec.
TEST(PsxExeRun, BiosProgramsOwnLoadReachesTheKernel) {
    ScratchDir dir;
    const ToolRun r = run_tool(dir, {"--bios", "--frames", "12", guest_exe("kernel_load")});
    // The program returns after the one it started has returned, and the kernel takes it back: the kernel's
    // boot error 0x38C, said in one line, is the program's end and not a failure of the run.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("tty: second program ran\ntty: load 1 exec 1\ntty: exe returned\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("BIOS: boot error 0x38C (the boot executable returned); the guest stops\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("BIOS: system error"), std::string::npos) << "one stop line\n" << r.err;
}

// The kernel's printf, called by the program through the A0 table, reaches the runtime's log, which echoes
// each line to stderr.
TEST(PsxExeRun, BiosPrintfReachesTheRuntimeLog) {
    ScratchDir dir;
    const ToolRun r = run_tool(dir, {"--bios", "--frames", "12", guest_exe("bios_printf")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("tty: printf through A0:3F\ntty: -42|   ok|be  |z|DEADBEEF|%\n"), std::string::npos) << r.err;
}

TEST(PsxExeRun, UnwritablePictureExitsOneAfterTheRun) {
    ScratchDir dir;
    const fs::path bad = dir / "no-folder/display.png";
    const ToolRun r = run_tool(dir, {"--frames", "2", "--display-png", bad.string(), "--vram-png",
                                     (dir / "vram.png").string(), guest_exe("frame_ticks")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("cannot write '" + bad.string() + "'"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(bad));
    // The other picture is still written.
    EXPECT_EQ(decode_png(dir / "vram.png").width, 1024);
}

}  // namespace
