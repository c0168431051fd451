// BIOS selection: model tokens, the ROM file a configured path means, identification by size and CRC-32 and
// the mismatch explanation.
#include <gtest/gtest.h>

#include <vector>

#include "bios/bios.h"
#include "diag/hash.h"
#include "shell/bios_select.h"
#include "shell/runtime_files.h"
#include "shell_test_support.h"
#include "tests/bios/forced_crc.h"

namespace fs = std::filesystem;
using namespace KelvardinV4;

// The expected token is the upper-cased file name without folder and extension, and only what
// follows a dash: "SCPH-1001.bin" gives "1001", and "ends-.bin" gives an empty token.
TEST(BiosSelect, ModelTokensAndNameMatches) {
    struct Case {
        const char* path;
        const char* token;
    } tokens[] = {{"scph1001.bin", "SCPH1001"},
                  {"bios/zidizedo.bin", "ZIDIZEDO"},
                  {"SCPH-1001.bin", "1001"},
                  {"psx-scph1001.rom", "SCPH1001"},
                  {"ends-.bin", ""},
                  {"noext", "NOEXT"}};
    for (const Case& c : tokens) EXPECT_EQ(bios_model_token(c.path), c.token) << c.path;

    // A match needs an equal token and a ROM extension in either case, so .BIN and .rom pass and
    // .img does not. The last row keeps an empty token from matching a file whose own token is
    // empty too.
    struct Match {
        const char* candidate;
        const char* token;
        bool matches;
    } matches[] = {{"x/scph1001.BIN", "SCPH1001", true},
                   {"psx-scph1001.rom", "SCPH1001", true},
                   {"scph1001.img", "SCPH1001", false},
                   {"scph1002.bin", "SCPH1001", false},
                   {"ends-.bin", "", false}};
    for (const Match& m : matches) EXPECT_EQ(bios_name_matches(m.candidate, m.token), m.matches) << m.candidate;
}

// Each folder holds one situation, so a result can come from one rule only: a name differing in
// case, a match in the bios subfolder, an exact name, and a folder in the place of a file.
TEST(BiosSelect, RomPathFindsAMatchingFileBesideOrInBios) {
    TempFolder t;
    write_text(t / "a" / "scph1001.BIN", "x");
    write_text(t / "b" / "bios" / "psx-scph1001.rom", "x");
    write_text(t / "c" / "exact.bin", "x");
    fs::create_directories(t / "d" / "SCPH1001.bin");  // a folder of that name is no ROM
    EXPECT_EQ(resolve_bios_rom(t / "a" / "SCPH1001.bin"), t / "a" / "scph1001.BIN");
    EXPECT_EQ(resolve_bios_rom(t / "b" / "SCPH1001.bin"), t / "b" / "bios" / "psx-scph1001.rom");
    EXPECT_EQ(resolve_bios_rom(t / "c" / "exact.bin"), t / "c" / "exact.bin");
    // With no ROM to find, the path comes back as it was given, so the caller still has a name to
    // report.
    EXPECT_EQ(resolve_bios_rom(t / "d" / "SCPH1001.bin"), t / "d" / "SCPH1001.bin");
    EXPECT_EQ(resolve_bios_rom(""), fs::path());
}

// The module path set below makes build/ the executable's folder and kelvardin-v4/ its sibling;
// the rows then go from a hit below the executable, to one in the sibling, to paths found nowhere.
TEST(BiosSelect, ConfiguredPathResolvesBesideTheExecutable) {
    TempFolder t;
    write_text(t / "build" / "bios" / "scph1001.bin", "x");
    write_text(t / "kelvardin-v4" / "roms" / "only-here.bin", "x");
    runtime_files_set_module_path_for_test((t / "build" / "zorvane-port").c_str());
    EXPECT_EQ(resolve_bios_path("bios/SCPH1001.BIN", exe_dir_from_argv("x")), t / "build" / "bios" / "scph1001.bin");
    // A bare name is also looked for in the bios folder beside the executable.
    EXPECT_EQ(resolve_bios_path("SCPH1001.BIN", exe_dir_from_argv("x")), t / "build" / "bios" / "scph1001.bin");
    EXPECT_EQ(resolve_bios_path("roms/only-here.bin", exe_dir_from_argv("x")),
              t / "kelvardin-v4" / "roms" / "only-here.bin");
    // A path that is found nowhere is returned unchanged, absolute or relative; an empty or null
    // one gives an empty path.
    EXPECT_EQ(resolve_bios_path("/nowhere/x.bin", exe_dir_from_argv("x")), fs::path("/nowhere/x.bin"));
    EXPECT_EQ(resolve_bios_path("nowhere.bin", exe_dir_from_argv("x")), fs::path("nowhere.bin"));
    EXPECT_TRUE(resolve_bios_path("", exe_dir_from_argv("x")).empty());
    EXPECT_TRUE(resolve_bios_path(nullptr, exe_dir_from_argv("x")).empty());
    // The override outlasts this test unless it is cleared, and it names a path inside the
    // temporary folder.
    runtime_files_set_module_path_for_test(nullptr);
}

namespace {

// A selectable backend for an image of four known bytes.
const uint8_t kImageBytes[4] = {1, 2, 3, 4};
// The backend is only identified and activated in these tests, so its dispatch functions can be
// empty.
void no_dispatch(CPUState*, uint32_t) {}
void no_dispatch_call(CPUState*, uint32_t, uint32_t) {}
// Not const, because the test writes crc32 into it before registering the backend that points to
// it.
PsxBiosImage s_test_image = {0, 0, 0, 0, 0, 4, 0, 0, "", "TESTROM", 0};
const PsxBiosBackend s_test_backend = {&s_test_image, no_dispatch, no_dispatch_call, nullptr, 0, nullptr, 0};

}  // namespace

TEST(BiosSelect, IdentificationActivationAndMismatch) {
    TempFolder t;
    // The checksum is computed from the same bytes that good.bin receives, so that file matches by
    // construction. It must be set before any lookup compares against it.
    s_test_image.crc32 = crc32_compute(kImageBytes, sizeof kImageBytes);
    write_text(t / "good.bin", std::string(reinterpret_cast<const char*>(kImageBytes), 4));
    write_text(t / "other.bin", std::string(4, '\x09'));
    write_text(t / "empty.bin", "");
    ASSERT_TRUE(psx_bios_register(&s_test_backend));

    uint32_t crc = 0;
    uint64_t size = 0;
    EXPECT_EQ(bios_backend_for_file(t / "good.bin", &crc, &size), &s_test_backend);
    EXPECT_EQ(crc, s_test_image.crc32);
    EXPECT_EQ(size, 4u);
    // other.bin is also 4 bytes long, so only its checksum tells it from the known image; a match
    // by size alone would fail here.
    EXPECT_EQ(bios_backend_for_file(t / "other.bin", nullptr, nullptr), nullptr);
    EXPECT_EQ(bios_backend_for_file(t / "empty.bin", nullptr, nullptr), nullptr);
    // 77 is a marker: a file that cannot be read must leave the caller's checksum as it was, not
    // set it to 0.
    crc = 77;
    EXPECT_EQ(bios_backend_for_file(t / "missing.bin", &crc, nullptr), nullptr);
    EXPECT_EQ(crc, 77u);

    // The size is shown in whole kilobytes, so 4 bytes appear as 0 KB.
    EXPECT_EQ(bios_accepted_images(), "TESTROM (0 KB)");
    // With this flag set, the explanations are read from stderr below; it is global, so the test
    // clears it at the end.
    g_hidden_window = true;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(validate_bios_for_launch(t / "good.bin"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Validation has a lasting effect on success: it makes the matching backend the active one.
    EXPECT_EQ(psx_bios_active, &s_test_backend);

    // The same four bytes that other.bin holds, so the expected message can carry its real
    // checksum.
    const uint32_t other_crc = crc32_compute(reinterpret_cast<const uint8_t*>("\x09\x09\x09\x09"), 4);
    char expected[256];
    std::snprintf(expected, sizeof expected, "BIOS Mismatch: That BIOS (4 bytes, CRC32 %08X) is not an image",
                  other_crc);
    // The two refusals differ in their numbers: other.bin is reported with its 4 bytes and
    // checksum, the missing file with zeros. Each message must begin with its text, since rfind at
    // position 0 looks nowhere else, and must also list the accepted images.
    for (const fs::path& p : {t / "other.bin", t / "missing.bin"}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(validate_bios_for_launch(p));
        const std::string err = testing::internal::GetCapturedStderr();
        if (p.filename() == "other.bin")
            EXPECT_EQ(err.rfind(expected, 0), 0u) << err;
        else
            EXPECT_EQ(err.rfind("BIOS Mismatch: That BIOS (0 bytes, CRC32 00000000)", 0), 0u) << err;
        EXPECT_NE(err.find("This build accepts: TESTROM (0 KB)"), std::string::npos);
    }
    g_hidden_window = false;
    // The registry keeps the test backend until it is reset; left there, it would add TESTROM to
    // the accepted list that the next test compares in full.
    psx_bios_registry_reset_for_test();
}

// A known console dump with the toolchain beside the executable: the user is told once, the module is built
// and activated; a failed build is explained instead of a mismatch.
TEST(BiosSelect, KnownDumpIsBuiltIntoAModuleOnFirstUse) {
    TempFolder t;
    const fs::path toolchain = t / "overlay_toolchain";
    fs::create_directories(toolchain / "python");
    fs::create_symlink(ZP_PYTHON, toolchain / "python" / "python");
    fs::copy_file(fs::path(ZP_SOURCE_DIR) / "tests/bios/bios_module_builder.py", toolchain / "bios_module_build.py");
    write_text(toolchain / "kelvardin-bios", "");
    write_text(toolchain / "compiler.txt", "/usr/bin/cc\n");
    // Four bytes short of 512 KB (524288), leaving room for the four that force the checksum of a
    // known dump.
    std::vector<uint8_t> rom(524288 - 4);
    // The first term repeats every 256 bytes and the second adds 1 per 2048 bytes, so blocks
    // differ: byte 0 is 0 and byte 2048 is 1.
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = uint8_t(i * 13 + (i >> 11));
    rom = with_forced_crc(rom, 0x37157331u);
    write_text(t / "scph1001.bin", std::string(rom.begin(), rom.end()));
    // The skip leaves the test at once, so it has to come before the globals below are changed;
    // the clean-up at the end would not run.
    if (!psx_bios_bundled()) GTEST_SKIP() << "module building needs the built-in backend";
    s_bios_exe_dir = t.path.string();
    g_hidden_window = true;

    EXPECT_EQ(bios_accepted_images(),
              "SCPH-1001 (512 KB, built on first use), SCPH-5500 (512 KB, built on first use), SCPH-5501 (512 KB, "
              "built on first use), SCPH-5552 (512 KB, built on first use)");
    // The rows depend on their order, since the registry carries over: a failed build registers
    // nothing, so the second row prepares again, and the third finds the module already there.
    struct Step {
        const char* behaviour;
        bool accepted;
        bool preparing_notice;
        const char* outcome;  // in stderr; empty: nothing more
    } steps[] = {
        {"fail", false, true, "BIOS Not Prepared: Could not build a backend for this BIOS: "},
        {"normal", true, true, ""},
        {"normal", true, false, ""},  // registered now: nothing to tell
    };
    for (const Step& s : steps) {
        // The behaviour file is rewritten before each attempt, so one toolchain folder serves both
        // the failing and the working build.
        write_text(toolchain / "behaviour.txt", s.behaviour);
        testing::internal::CaptureStderr();
        EXPECT_EQ(validate_bios_for_launch(t / "scph1001.bin"), s.accepted) << s.behaviour;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("Preparing your BIOS: SCPH-1001 is not part of this build") != std::string::npos,
                  s.preparing_notice)
            << err;
        if (*s.outcome) {
            EXPECT_NE(err.find(s.outcome), std::string::npos) << err;
        }
        // Even the failed build must not be called a mismatch, because the dump itself is a known
        // one.
        EXPECT_EQ(err.find("BIOS Mismatch"), std::string::npos) << err;
    }
    ASSERT_NE(psx_bios_active, nullptr);
    EXPECT_STREQ(psx_bios_active->image->id, "SCPH-1001");

    g_hidden_window = false;
    s_bios_exe_dir.clear();
    psx_bios_registry_reset_for_test();
}
