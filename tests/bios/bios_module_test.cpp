// BIOS modules: a test ROM whose CRC-32 is that of a known image, a toolchain folder holding a stand-in
// builder that compiles a tiny module with cc, and the acquire path through build, cache, load and rebuild.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bios/bios.h"
#include "bus/bus.h"
#include "debug/debug_server.h"
#include "tests/bios/forced_crc.h"
#include "tests/diag/crash_test_support.h"

namespace fs = std::filesystem;

namespace {

// The buffer is four bytes short of a full image because with_forced_crc adds four bytes to reach
// the requested CRC, just as the 1000-byte vector in the refusal cases becomes 1004 bytes.
std::vector<uint8_t> test_rom(uint32_t crc) {
    std::vector<uint8_t> rom(kPsxBiosSize - 4);
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = uint8_t(i * 7 + (i >> 9));
    // Stored low byte first, these bytes read as the word 0x12345678, which the built module's
    // dispatch must later return in gpr[2].
    rom[0] = 0x78, rom[1] = 0x56, rom[2] = 0x34, rom[3] = 0x12;
    return with_forced_crc(rom, crc);
}

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, so builds() counts 0 before the builder has
// written its log.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The CRC differs from the test ROM's on purpose: a backend returned for 0x37157331 cannot be this
// one.
PsxBiosImage s_bundled_image{0, 0, 0, 0, 0, kPsxBiosSize, 0x11111111u, 0, nullptr, "bundled", 1};
void no_dispatch(CPUState*, uint32_t) {}
void no_dispatch_call(CPUState*, uint32_t, uint32_t) {}
PsxBiosBackend s_bundled{&s_bundled_image, no_dispatch, no_dispatch_call, nullptr, 0, nullptr, 0};

// An executable folder whose path holds blanks and quotes, with the toolchain beside it.
class BiosModules : public ::testing::Test {
public:
    // RefusalsSayWhy runs this again for each case. create_symlink and copy_file throw when their
    // target exists, so crash_test_folder has to hand back an empty folder for the same test name.
    void SetUp() override {
        psx_bios_registry_reset_for_test();
        psx_bios_register(&s_bundled);
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Blanks, both kinds of quotes and $HOME would be split or expanded if the builder's
        // command line went through a shell unquoted; last_argument then shows whether the path
        // survived whole.
        exe_dir_ = crash_test_folder("bios_" + test) / "exe dir \"quoted\" 'and' $HOME";
        toolchain_ = exe_dir_ / "overlay_toolchain";
        fs::create_directories(toolchain_ / "python");
        fs::create_symlink(ZP_PYTHON, toolchain_ / "python" / "python");
        fs::copy_file(fs::path(ZP_SOURCE_DIR) / "tests/bios/bios_module_builder.py",
                      toolchain_ / "bios_module_build.py");
        write_file(toolchain_ / "kelvardin-bios", "");
        // The Windows line ending is deliberate, since the --gcc argument must arrive without it.
        write_file(toolchain_ / "compiler.txt", "/usr/bin/cc\r\n");
        rom_path_ = exe_dir_ / "my bios \"1001\".bin";
        const std::vector<uint8_t> rom = test_rom(0x37157331u);
        std::ofstream(rom_path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(rom.data()), std::streamsize(rom.size()));
        char path[1400];
        // The expected location is worked out before any build, from the same id and CRC that
        // test_rom's image is identified by, so tests can compare, damage or look for the module
        // there.
        ASSERT_EQ(psx_bios_module_cache_path(exe_dir_.c_str(), "SCPH-1001", 0x37157331u, path, sizeof path), 1);
        module_path_ = path;
    }
    void TearDown() override { psx_bios_registry_reset_for_test(); }

    const PsxBiosBackend* acquire(int allow_build = 1) {
        // Cleared first, so that a text left by an earlier call cannot satisfy a check on this
        // one.
        message_[0] = '\0';
        return psx_bios_module_acquire(rom_path_.c_str(), exe_dir_.c_str(), allow_build, message_, sizeof message_);
    }
    // Each builder run is counted by its ARGS line in the log. The search resumes one character
    // past the last hit, so no header is counted twice.
    int builds() const {
        const std::string log = read_file(toolchain_ / "builds.log");
        int n = 0;
        for (size_t at = log.find("ARGS\n"); at != std::string::npos; at = log.find("ARGS\n", at + 1)) ++n;
        return n;
    }
    // The argument that followed option in the last build.
    std::string last_argument(const std::string& option) const {
        const std::string log = read_file(toolchain_ / "builds.log");
        // The newlines on both sides make the option match a whole line, and rfind picks the
        // latest build. For "\n--stem\nSCPH-1001\n" found at 0, the value starts at 0 + 6 + 2 = 8
        // and runs to the next newline.
        const size_t at = log.rfind("\n" + option + "\n");
        if (at == std::string::npos) return "<none>";
        const size_t from = at + option.size() + 2;
        return log.substr(from, log.find('\n', from) - from);
    }
    // The setting stays in the toolchain folder for later builds until it is overwritten or SetUp
    // starts a fresh folder.
    void behave(const char* behaviour) { write_file(toolchain_ / "behaviour.txt", behaviour); }

    fs::path exe_dir_, toolchain_, rom_path_;
    std::string module_path_;
    char message_[256] = {};
};

TEST_F(BiosModules, BuiltOnceThenCachedLoadedAndAnswering) {
    const PsxBiosBackend* b = acquire();
    ASSERT_NE(b, nullptr) << message_;
    EXPECT_EQ(builds(), 1);
    EXPECT_EQ(last_argument("--dump"), rom_path_.string()) << "a path with blanks and quotes stays one argument";
    EXPECT_EQ(last_argument("--out"), module_path_);
    EXPECT_EQ(last_argument("--stem"), "SCPH-1001");
    EXPECT_EQ(last_argument("--compiler"), "gcc");
    EXPECT_EQ(last_argument("--gcc"), "/usr/bin/cc") << "compiler.txt's line ending is stripped";
    EXPECT_TRUE(fs::is_regular_file(module_path_));
    EXPECT_EQ(psx_bios_module_is_cached(rom_path_.c_str(), exe_dir_.c_str()), 1);
    EXPECT_STREQ(b->image->id, "SCPH-1001");
    EXPECT_EQ(b->image->crc32, 0x37157331u);

    // The module's dispatch answers with the ROM's first word and the frame counter handed to its init.
    s_frame_count = 4321;
    CPUState ctx{};
    b->dispatch(&ctx, 0x80001000u);
    EXPECT_EQ(ctx.gpr[2], 0x12345678u);
    EXPECT_EQ(ctx.gpr[3], 4321u);
    EXPECT_EQ(ctx.pc, 0x80001004u);
    s_frame_count = 0;

    EXPECT_EQ(acquire(), b) << "an already registered backend is returned as it is";
    // Emptying the registry rules out the shortcut checked just above, so the next call has to
    // find the module through its cached file; allow_build 0 and the unchanged build count prove
    // that no builder ran.
    psx_bios_registry_reset_for_test();
    psx_bios_register(&s_bundled);
    EXPECT_EQ(acquire(0), b) << "a later start loads the cached module without building: " << message_;
    EXPECT_EQ(builds(), 1);
}

TEST_F(BiosModules, ACachedModuleWhoseDigestChangedIsRebuilt) {
    ASSERT_NE(acquire(), nullptr) << message_;
    // Without this reset acquire would return the registered backend and never look at the changed
    // file.
    psx_bios_registry_reset_for_test();
    psx_bios_register(&s_bundled);
    // Bytes appended after the end of a shared library do not stop the system loader from opening
    // it, so it is the digest comparison that has to reject this file.
    std::ofstream(module_path_, std::ios::binary | std::ios::app) << "tampered";
    EXPECT_EQ(acquire(0), nullptr) << "without a build it is not loaded";
    EXPECT_STREQ(message_, "not built yet");
    EXPECT_FALSE(fs::exists(module_path_)) << "the rejected module is deleted";
    ASSERT_NE(acquire(), nullptr) << message_;
    EXPECT_EQ(builds(), 2);
}

TEST_F(BiosModules, AModuleOfAnotherAbiIsRejectedDeletedAndRebuilt) {
    behave("old-abi");
    EXPECT_EQ(acquire(), nullptr);
    EXPECT_STREQ(message_, "freshly built module rejected: ABI tag 00020001 != host 00020002");
    char message[256];
    // Loading directly gives the bare reason, while acquire puts "freshly built module rejected: "
    // in front of it.
    EXPECT_EQ(psx_bios_module_load(module_path_.c_str(), message, sizeof message), nullptr);
    EXPECT_STREQ(message, "ABI tag 00020001 != host 00020002");

    behave("normal");
    const PsxBiosBackend* b = acquire();
    ASSERT_NE(b, nullptr) << message_;
    // One build made the module with the old tag and one its replacement.
    EXPECT_EQ(builds(), 2);
    EXPECT_EQ(b->image->crc32, 0x37157331u);
}

TEST_F(BiosModules, RefusalsSayWhy) {
    struct Case {
        const char* what;
        // Lambdas without captures convert to this plain function pointer, so each case reaches
        // the fixture through t, which is why the fixture's members are public.
        void (*arrange)(BiosModules* t);
        int allow_build;
        const char* message;
    } cases[] = {
        {"unknown CRC, before any toolchain check",
         [](BiosModules* t) {
             // With the toolchain gone too, the expected message is still the one about the
             // profile, which pins the order: identity is checked before the toolchain.
             fs::remove_all(t->toolchain_);
             std::ofstream(t->rom_path_, std::ios::binary) << std::string(kPsxBiosSize, '\0');
         },
         1, "no shipped profile matches this image (size/CRC)"},
        {"a known CRC at another size",
         [](BiosModules* t) {
             // Here the CRC is a known one and only the size, 1004 bytes, is wrong; the case above
             // has the right size and an unknown CRC.
             const std::vector<uint8_t> rom = with_forced_crc(std::vector<uint8_t>(1000, 1), 0x37157331u);
             std::ofstream(t->rom_path_, std::ios::binary).write(reinterpret_cast<const char*>(rom.data()), 1004);
         },
         1, "no shipped profile matches this image (size/CRC)"},
        {"no dump file", [](BiosModules* t) { fs::remove(t->rom_path_); }, 1, "cannot read the BIOS file"},
        {"nothing cached and no build allowed", [](BiosModules*) {}, 0, "not built yet"},
        {"no toolchain", [](BiosModules* t) { fs::remove(t->toolchain_ / "kelvardin-bios"); }, 1,
         "no overlay toolchain beside the executable (or no compiler)"},
        {"no bundled backend", [](BiosModules*) { psx_bios_registry_empty_for_test(); }, 1,
         "no bundled backend (setup host)"},
        {"builder exits 0 without a module", [](BiosModules* t) { t->behave("no-output"); }, 1,
         "builder reported success but wrote no module"},
        {"builder fails", [](BiosModules* t) { t->behave("fail"); }, 1,
         "bios_module_build.py exited 3 (see log above)"},
    };
    for (const Case& c : cases) {
        // The test framework sets the fixture up once per test, so the loop renews it by hand to
        // keep one case's removed files or builder behaviour out of the next.
        TearDown();
        SetUp();
        c.arrange(this);
        EXPECT_EQ(acquire(c.allow_build), nullptr) << c.what;
        EXPECT_STREQ(message_, c.message) << c.what;
    }
}

TEST_F(BiosModules, ProbeReadsCompilerTxt) {
    PsxBiosToolchain tc;
    ASSERT_EQ(probe_toolchain(exe_dir_.c_str(), &tc), 1);
    EXPECT_STREQ(tc.gcc, "/usr/bin/cc");
    EXPECT_EQ(tc.has_gcc, 1u);
    write_file(toolchain_ / "compiler.txt", "/no/such/compiler\n");
    // Only the path is checked here: a compiler that does not exist must leave gcc empty, not keep
    // the value from the first probe.
    probe_toolchain(exe_dir_.c_str(), &tc);
    EXPECT_STREQ(tc.gcc, "") << "a path that does not exist is ignored";
    EXPECT_EQ(probe_toolchain("", &tc), 0);
}

struct Progress {
    std::vector<std::pair<float, std::string>> reports;
};

// The fraction and the text are independent: an unrecognised line returns -1 yet is still reported
// as text, whereas blank lines and opcode warnings return -1 and report nothing.
TEST(BiosModuleProgress, BuilderLinesBecomeFractionsAndTexts) {
    Progress progress;
    psx_bios_module_set_progress(
        [](void* user, float fraction, const char* text) {
            static_cast<Progress*>(user)->reports.emplace_back(fraction, text);
        },
        &progress);
    const struct {
        const char* line;
        float fraction;
        const char* text;  // null: no report
    } cases[] = {
        {"   compile: module.c", 0.30f, "Compiling the BIOS backend (this is the long step)\xE2\x80\xA6"},
        {"emit: 100 routines", 0.15f, "Recompiling your BIOS image\xE2\x80\xA6"},
        {"dump: reading x.bin\r", 0.05f, "dump: reading x.bin"},
        {"self-check: ok", 0.90f, "Checking the built backend\xE2\x80\xA6"},
        {"PSX_BIOS_MODULE_PUBLISHED", 1.0f, "BIOS backend ready."},
        {"warning: opcode 0x2F at 0x1234", -1.0f, nullptr},
        {"   ", -1.0f, nullptr},
        {"something else", -1.0f, "something else"},
    };
    for (const auto& c : cases) {
        progress.reports.clear();
        EXPECT_FLOAT_EQ(psx_bios_module_report_line(c.line), c.fraction) << c.line;
        if (!c.text) {
            EXPECT_TRUE(progress.reports.empty()) << c.line;
            continue;
        }
        // This must stop the test on failure, because the checks below index reports[0].
        ASSERT_EQ(progress.reports.size(), 1u) << c.line;
        EXPECT_FLOAT_EQ(progress.reports[0].first, c.fraction) << c.line;
        EXPECT_EQ(progress.reports[0].second, c.text) << c.line;
    }
    // The callback holds a pointer to the local progress object, so it is removed before that
    // object goes away.
    psx_bios_module_set_progress(nullptr, nullptr);
}

TEST(BiosModuleIdentity, OnlyKnownImagesOfTheRightSize) {
    EXPECT_STREQ(psx_bios_module_known_id(0x37157331u, kPsxBiosSize), "SCPH-1001");
    EXPECT_STREQ(psx_bios_module_known_id(0xFF3EEB8Cu, kPsxBiosSize), "SCPH-5500");
    EXPECT_EQ(psx_bios_module_known_id(0x37157331u, kPsxBiosSize - 1), nullptr);
    EXPECT_EQ(psx_bios_module_known_id(0x12345678u, kPsxBiosSize), nullptr);
    char path[1400];
    ASSERT_EQ(psx_bios_module_cache_path("/opt/zp", "SCPH-5501", 0x8D8CB7E4u, path, sizeof path), 1);
    EXPECT_STREQ(path, "/opt/zp/cache/bios/linux-x64/bm2_0bea7895_f2/SCPH-5501_8D8CB7E4.so");
    // A folder of 1390 characters leaves 10 of the 1400 bytes, fewer than the cache subfolders
    // need, so the call must return 0 and not a shortened path.
    EXPECT_EQ(psx_bios_module_cache_path(std::string(1390, 'x').c_str(), "SCPH-5501", 1, path, sizeof path), 0);
}

}  // namespace
