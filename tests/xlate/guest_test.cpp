// A guest program on the boot ROM (tests/guest/xlate_text.c, run by psx-exe-run --bios --game) sees its game
// text translated: what it prints through the kernel's printf, the label, message and separator records in its
// RAM, and the picture it uploads to VRAM; under "jp" and "off" everything stays the game's own.
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <sstream>

#include "cpu/dispatch.h"
#include "gpu/gpu.h"
#include "tests/rom/rom_machine.h"
#include "tests/xlate/xlate_fixture.h"

namespace {

using namespace xlate_test;

// Reads the linker map beside the guest program. A line counts when it has at least three fields
// separated by blanks, the first being the address in hex. A name that occurs twice keeps its last
// address, and a map that can't be opened gives an empty result, which write_tables then reports
// by name.
std::map<std::string, uint32_t> guest_symbols() {
    std::map<std::string, uint32_t> symbols;
    std::ifstream in(std::string(ZP_GUEST_DIR) + "/xlate_text.map");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        if (fields >> address >> kind >> name) symbols[name] = uint32_t(std::stoul(address, nullptr, 16));
    }
    return symbols;
}

// The result goes into a table without quotes, as a TOML hex integer. Its ten characters and the
// terminator fit the buffer.
std::string toml_hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

// For i from 0 to 127 this gives 0x1000 to 0x107F and the replacement 0x7C00 to 0x7C7F. The ranges
// don't overlap, so neither picture can pass for the other.
uint16_t source_pixel(int i) { return uint16_t(0x1000 + i); }
uint16_t replacement_pixel(int i) { return uint16_t(0x7C00 | i); }
// Writes the 128 pixels of the 16x8 patch as 512 hex digits, low byte first: pixel 1 of the
// source, 0x1001, becomes 0110.
std::string picture_hex(uint16_t (*pixel)(int)) {
    std::string s;
    for (int i = 0; i < 128; ++i) s += hex({uint8_t(pixel(i)), uint8_t(pixel(i) >> 8)});
    return s;
}
// The program's line for the picture: the sum of its pixels and the first one.
std::string vram_line(const char* name, uint16_t (*pixel)(int)) {
    // For the source the sum is 128 * 0x1000 + 8128 = 0x81FC0, so the line ends in "00081fc0
    // 1000"; for the replacement it ends in "003e1fc0 7c00".
    uint32_t sum = 0;
    for (int i = 0; i < 128; ++i) sum += pixel(i);
    char text[64];
    std::snprintf(text, sizeof text, "tty: %s %08x %04x\n", name, sum, pixel(0));
    return text;
}

// The translation as the game's font shows it: each ASCII character's full-width form (a space as the
// ideographic space), in Shift-JIS by python3's codec.
std::string full_width(const std::string& text) {
    std::vector<uint32_t> cps;
    // Adding 0xFEE0 maps 0x21..0x7E onto the full-width block: 'T' (0x54) becomes U+FF34. A space
    // would land on U+FF00, which is no character, hence its own case.
    for (unsigned char c : text) cps.push_back(c == ' ' ? 0x3000u : c + 0xFEE0u);
    const Bytes b = python_shift_jis(cps);
    return std::string(b.begin(), b.end());
}

std::string bytes_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

const Bytes kTitle = {0x83, 0x5E, 0x83, 0x43, 0x83, 0x67, 0x83, 0x8B};
const Bytes kStart = {0x83, 0x58, 0x83, 0x5E, 0x81, 0x5B, 0x83, 0x67, 0x88, 0xC4};
// No table in these tests has an entry for these bytes, so they must come out unchanged in every
// run.
const Bytes kPlain = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4};

// The sum the program prints of its own strings (terminators included).
std::string sum_line() {
    uint32_t total = 0;
    for (const Bytes* b : {&kTitle, &kStart, &kPlain}) {
        uint32_t s = 0;
        // Each string starts from zero and wraps at 32 bits: the title's first two bytes give 0x83
        // = 131, then 131 * 31 + 94 = 4155. Both the translated and the untranslated runs expect
        // this same sum, which shows that redirecting a print leaves the game's own string in RAM
        // alone.
        for (uint8_t v : concat(*b, {0})) s = s * 31 + v;
        total += s;
    }
    char text[32];
    std::snprintf(text, sizeof text, "tty: sum %08x\n", total);
    return text;
}

// An exit code of -1 means that no normal exit was seen. The text holds the loader's "[xlate]"
// lines as well as the program's "tty:" lines.
struct ProgramRun {
    int exit_code = -1;
    std::string err;
};

// Runs the guest in a child process whose working directory is the project root, so the tables
// must be written first. The language is pasted into TOML and the env text into a shell command,
// both unescaped: pass a plain word and a NAME=value pair.
ProgramRun run_program(const ProjectRoot& root, const char* language, const std::string& env = "") {
    const fs::path game = root.path() / "game.toml";
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the child reads it. Each call truncates it, which lets one root serve several
    // languages.
    std::ofstream(game) << "[game]\nname = \"Text\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\n"
                           "entry_pc = \"0x80010000\"\ntext_size = \"0x10000\"\nstack_base = \"0x801FFF00\"\n\n"
                           "[recompiler]\nseeds = \"seeds.txt\"\n\n[localization]\nlanguage = \""
                        << language << "\"\n";
    fs::create_directories(root.path() / "licenses");
    std::ofstream(root.path() / "licenses" / "kelvardin-LICENSE") << "\n";
    const fs::path err = root.path() / "stderr.txt";
    // The variables are removed first and the caller's setting is added after them, so the
    // tester's own environment can't change the result.
    const std::string command = "cd '" + root.path().string() +
                                "' && env -u PSX_LANG -u PSX_XLATE_CAPTURE -u PSX_XLATE_LE " + env + " '" +
                                ZP_PSX_EXE_RUN + "' --bios --frames 40 --game '" + game.string() + "' '" +
                                ZP_GUEST_DIR + "/xlate_text.exe' >/dev/null 2>'" + err.string() + "' </dev/null";
    const int status = std::system(command.c_str());
    ProgramRun r;
    // WEXITSTATUS means something only after a normal exit; a failure of std::system itself also
    // ends up as -1.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(err, std::ios::binary);
    r.err.assign(std::istreambuf_iterator<char>(in), {});
    return r;
}

void write_tables(const ProjectRoot& root) {
    const std::map<std::string, uint32_t> sym = guest_symbols();
    // Checked before the sym.at calls below, which would throw on a missing name.
    for (const char* name : {"glyph_label", "glyph_other", "msg_nul", "msg_ffff"}) ASSERT_TRUE(sym.count(name)) << name;
    // The misspelt "Tytle" is deliberate input: 11-late.toml has the same source bytes and must
    // replace it.
    root.write("10-strings.toml", "[[entry]]\nsrc_hex = \"" + hex(kTitle) +
                                      "\"\nen = \"Tytle\"\n"
                                      "[[entry]]\nsrc_hex = \"" +
                                      hex(kStart) + "\"\nen = \"Start, go!\"\n");
    // The second label's source says 8342 where the program's RAM holds 83 41, so it must not be
    // patched. The separator's address is 6 bytes into an 8-byte message, at its fourth and last
    // character.
    root.write("20-records.toml",
               "[[glyph_label]]\naddr = " + toml_hex(sym.at("glyph_label")) +
                   "\nsrc_hex = \"835A815B8375\"\nwidth = 7\nen = \"Save\"\n"
                   "[[glyph_label]]\naddr = " +
                   toml_hex(sym.at("glyph_other")) +
                   "\nsrc_hex = \"83428343\"\nen = \"No\"\n"
                   "[[entry]]\nsrc_hex = \"88EA82C282DF82CC\"\nen = \"Hi\"\nram_addr = " +
                   toml_hex(sym.at("msg_nul")) + "\n[[msg_sep]]\naddr = " + toml_hex(sym.at("msg_nul") + 6) +
                   "\n[[entry]]\nsrc_hex = \"93F182C282DF82CC\"\nen = \"Bye\\nNow\"\nterm = \"ffff\"\nram_addr = " +
                   toml_hex(sym.at("msg_ffff")) + "\n");
    root.write("30-picture.toml", "[[vram_patch]]\nx = 64\ny = 32\nw = 16\nh = 8\nsrc_hex = \"" +
                                      picture_hex(source_pixel) + "\"\nen_hex = \"" + picture_hex(replacement_pixel) +
                                      "\"\n");
    // Loaded before the others (byte order of names): the later file's text for the title wins.
    root.write("0-early.toml", "[[entry]]\nsrc_hex = \"" + hex(kTitle) + "\"\nen = \"Early\"\n");
    root.write("11-late.toml", "[[entry]]\nsrc_hex = \"" + hex(kTitle) + "\"\nen = \"Title\"\n");
}

// Other output may stand between the lines. Each search starts after the previous match, so one
// piece of text can't satisfy two expectations; a missing line leaves the position alone, so the
// later ones are still checked.
void expect_in_order(const std::string& err, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = err.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n" << err;
        if (found != std::string::npos) at = found + line.size();
    }
}

TEST(XlateGuest, ProgramSeesItsTextTranslated) {
    ProjectRoot root;
    write_tables(root);
    const ProgramRun r = run_program(root, "en");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Every record counts, even when its source repeats: 1 entry in 0-early, 2 in 10-strings, 1 in
    // 11-late and 2 in 20-records make 6. The two in-place messages are the entries with a
    // ram_addr.
    EXPECT_NE(r.err.find(
                  "[xlate] loaded 6 entries + 2 glyph-labels + 1 vram-patches + 2 msg-inplace from 5 file(s) in " +
                  (root.path() / "translations").string() + " (lang=en apply=on)\n"),
              std::string::npos)
        << r.err;
    expect_in_order(r.err, {
                               "tty: " + full_width("Title") + "\n",
                               "tty: " + full_width("Start, go!") + "\n",
                               "tty: " + bytes_text(kPlain) + "\n",
                               sum_line(),
                               // "Save" cut to the label's 7 bytes: three characters, the rest as it was.
                               "tty: label 72 82 81 82 96 82 00 ab\n",
                               "tty: other 83 41 83 43\n",
                               // "Hi" padded with full-width spaces, the last one a separator now.
                               "tty: nul 67 82 89 82 40 81 ff ff 00 ab\n",
                               // "Bye\nNow" cut to 8 bytes, the line feed in the game's code.
                               "tty: ffff 61 82 99 82 85 82 fe ff ff ff\n",
                               vram_line("whole", replacement_pixel),
                               vram_line("parts", source_pixel),
                               vram_line("again", replacement_pixel),
                               "tty: done\n",
                           });
}

// PSX_XLATE_LE=1 stores each character of a redirected string low byte first; RAM records are unchanged.
TEST(XlateGuest, LowByteFirstCopiesOnRequest) {
    ProjectRoot root;
    write_tables(root);
    const ProgramRun r = run_program(root, "en", "PSX_XLATE_LE=1");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string swapped = full_width("Title");
    // Swaps the two bytes of each character: "T" goes from 82 73 to 73 82. The untranslated string
    // expected next keeps its order, since it isn't redirected.
    for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    expect_in_order(r.err, {"tty: " + swapped + "\n", "tty: " + bytes_text(kPlain) + "\n",
                            "tty: label 72 82 81 82 96 82 00 ab\n"});
}

TEST(XlateGuest, NoApplyLanguagesLeaveEverythingAsItWas) {
    ProjectRoot root;
    write_tables(root);
    for (const char* language : {"jp", "off"}) {
        const ProgramRun r = run_program(root, language);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.err.find(std::string("(lang=") + language + " apply=off)\n"), std::string::npos) << r.err;
        expect_in_order(r.err, {
                                   "tty: " + bytes_text(kTitle) + "\n",
                                   "tty: " + bytes_text(kStart) + "\n",
                                   "tty: " + bytes_text(kPlain) + "\n",
                                   sum_line(),
                                   "tty: label 83 5a 81 5b 83 75 00 ab\n",
                                   "tty: other 83 41 83 43\n",
                                   "tty: nul 88 ea 82 c2 82 df 82 cc 00 ab\n",
                                   "tty: ffff 93 f1 82 c2 82 df 82 cc ff ff\n",
                                   vram_line("whole", source_pixel),
                                   vram_line("parts", source_pixel),
                                   vram_line("again", source_pixel),
                               });
    }
}

// The same program in this process, on the kernel that start-up left, with capture on: the report's to-do
// list holds its untranslated strings with their bytes (the translated title is not on it); an entry for one
// and a reload make its next print translated and take it off the list.
TEST(XlateGuest, TodoListsTheProgramsStringsUntilTheyAreTranslated) {
    std::ifstream in(std::string(ZP_GUEST_DIR) + "/xlate_text.exe", std::ios::binary);
    const std::vector<uint8_t> exe((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first 2048 bytes are the executable's header; the check also keeps the subtractions
    // below from wrapping.
    ASSERT_GT(exe.size(), 2048u);
    std::vector<uint8_t> ram_at_load;
    const CPUState start = rom_test::start_up_to_loader(&ram_at_load);
    ASSERT_FALSE(::testing::Test::HasFailure());
    // Starts each run from the same saved RAM and registers, so a second run can differ only
    // through the tables. The order matters: boot comes before the RAM and registers are
    // overwritten with the saved state, and the program is laid over that RAM last.
    const auto run = [&] {
        CPUState ctx{};
        rom_test::boot(&ctx);
        std::memcpy(memory_get_ram_ptr(), ram_at_load.data(), ram_at_load.size());
        ctx = start;
        // Offset 0x10000 in RAM is the address 0x80010000 that is called below.
        std::memcpy(memory_get_ram_ptr() + 0x10000, exe.data() + 2048, exe.size() - 2048);
        dirty_ram_mark_executable_range(0x10000, uint32_t(exe.size() - 2048));
        // Register 31 holds the return address, so the program's final return reaches the sentinel
        // that the dispatch call is given.
        ctx.gpr[31] = rom_test::kSentinel;
        psx_guest_tty_reset();
        gpu_init();
        psx_dispatch_call(&ctx, 0x80010000u, rom_test::kSentinel);
        char tty[8192];
        return std::string(tty, psx_guest_tty_snapshot(tty, sizeof tty, nullptr));
    };

    ProjectRoot root;
    root.write("a.toml", "[[entry]]\nsrc_hex = \"" + hex(kTitle) + "\"\nen = \"Title\"\n");
    load(root, "en", true);
    std::string tty = run();
    EXPECT_NE(tty.find(full_width("Title") + "\n" + bytes_text(kStart) + "\n" + bytes_text(kPlain) + "\n"),
              std::string::npos)
        << tty;
    std::string todo = report("todo");
    // The start string is ten bytes long, its terminator not counted.
    EXPECT_NE(todo.find("\"len\":10,"), std::string::npos) << todo;
    EXPECT_NE(todo.find("\"xl\":false,\"hex\":\"" + report_hex((kStart)) + "\"}"), std::string::npos) << todo;
    EXPECT_NE(todo.find("\"xl\":false,\"hex\":\"" + report_hex((kPlain)) + "\"}"), std::string::npos) << todo;
    EXPECT_EQ(todo.find(report_hex((kTitle))), std::string::npos) << todo;
    EXPECT_NE(report("all").find("\"xl\":true,\"hex\":\"" + report_hex((kTitle)) + "\"}"), std::string::npos);

    root.write("b.toml", "[[entry]]\nsrc_hex = \"" + report_hex((kStart)) + "\"\nen = \"Start, go!\"\n");
    ::testing::internal::CaptureStderr();
    // The count is 2 because the reload reads a.toml again along with the new b.toml.
    EXPECT_EQ(report("reload"), "{\"reloaded\":true,\"entries\":2}");
    ::testing::internal::GetCapturedStderr();
    tty = run();
    EXPECT_NE(tty.find(full_width("Title") + "\n" + full_width("Start, go!") + "\n" + bytes_text(kPlain) + "\n"),
              std::string::npos)
        << tty;
    todo = report("todo");
    EXPECT_EQ(todo.find(report_hex((kStart))), std::string::npos) << todo;
    EXPECT_NE(todo.find(report_hex((kPlain))), std::string::npos) << todo;
    // Translation off again for what runs next in this process.
    ::setenv("PSX_XLATE_CAPTURE", "0", 1);
    ::testing::internal::CaptureStderr();
    text_xlate_init(nullptr, "off");
    ::testing::internal::GetCapturedStderr();
}

}  // namespace
