// game_options.toml reader and the persistence store: reading back, range checks, format versions, the
// restore hook, saving at exit and the diagnostic report.
#include <sys/stat.h>
#include <cstring>
#include <map>
#include <vector>

#include "config/game_options.h"
#include "config_test_util.h"

using namespace KelvardinV4;
using cfgtest::ScratchDir;
using cfgtest::thrown;

namespace {

// Guest memory seen by the store: physical address -> byte, 0 elsewhere.
std::map<uint32_t, uint8_t> g_guest;
// The segment bits are masked off, so 0x800F0000 and 0xA00F0000 read the same byte. The lookup
// uses find because the index operator would add an entry for every address that is merely read.
uint32_t guest_byte(uint32_t address) {
    auto it = g_guest.find(address & 0x1FFFFFFFu);
    return it == g_guest.end() ? 0u : it->second;
}

// The option store is state of the whole process and not of this object, so each test has to set
// it up and clear it again or it would leak into the next one.
class Store : public ::testing::Test {
protected:
    ScratchDir dir;
    std::string file() const { return (dir.path() / "SLUS_000.01.options").string(); }
    void SetUp() override {
        g_guest.clear();
        game_options_set_guest_reader(guest_byte);
    }
    void TearDown() override {
        // Configuring with no path and no options disarms the store. GoogleTest calls this before
        // the fixture's members are destroyed, so the store lets go of the options file while its
        // folder still exists.
        game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        game_options_set_guest_reader(nullptr);
    }
    // Two options: volume (1 byte at 0x800F0000, 0..3) and mode (2 bytes at 0x800F0010, full range).
    void configure_two(const std::string& path) {
        const uint32_t addr[] = {0x800F0000u, 0x800F0010u};
        const uint8_t width[] = {1, 2};
        const char* names[] = {"volume", "mode"};
        const int32_t mins[] = {0, INT32_MIN};
        const int32_t maxs[] = {3, INT32_MAX};
        // These arrays end with this function, while reports and saves come later, so the store
        // may not go on reading through the pointers passed here.
        game_options_configure(path.c_str(), addr, width, names, mins, maxs, 2);
    }
    // The buffer has room for the full report with a few options; the last test covers what
    // happens when it is too small.
    std::string report() {
        char buf[3072];
        game_options_debug_json(buf, sizeof buf);
        return buf;
    }
};

TEST(GameOptionsFile, ReadsOptionsAndRefusesBadOnes) {
    ScratchDir dir;
    // A missing file, an empty path and a file without any [[option]] all mean "no options" and
    // raise no error.
    EXPECT_TRUE(load_game_options(dir.path() / "none.toml").options.empty());
    EXPECT_TRUE(load_game_options("").options.empty());
    EXPECT_TRUE(load_game_options(dir.write("a.toml", "x = 1\n")).options.empty());

    // The three options cover a maximum alone, a minimum alone and a range that is entirely
    // negative.
    const GameOptions o = load_game_options(
        dir.write("g.toml",
                  "[[option]]\nname = 'volume'\naddr = '800F0000'\nsize = 1\nmax = 3\n"
                  "[[option]]\nname = 'mode'\naddr = '0x800F0010'\nsize = 2\ninit_store_pc = '80012345'\nmin = 5\n"
                  "[[option]]\nname = 'r'\naddr = '1'\nsize = 1\nmin = -4\nmax = -2\n"));
    ASSERT_EQ(o.options.size(), 3u);
    EXPECT_EQ(o.options[0].addr, 0x800F0000u);
    // A maximum alone is enough for a range, whose lower end is then 0.
    EXPECT_TRUE(o.options[0].has_range);
    EXPECT_EQ(o.options[0].min, 0);
    EXPECT_EQ(o.options[0].max, 3);
    EXPECT_FALSE(o.options[1].has_range);  // min without max is ignored
    // The ignored minimum of 5 is not kept either, so the field stays at 0.
    EXPECT_EQ(o.options[1].min, 0);
    EXPECT_EQ(o.options[1].init_store_pc, 0x80012345u);
    EXPECT_EQ(o.options[2].min, -4);

    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"[[option]]\nname = 'volume'\naddr = '1'\nsize = 4\n",
         "game_options [[option]] 'volume' size must be 1 or 2: 4"},
        {"[[option]]\nname = 'v'\naddr = '1'\nsize = 1\nmin = 3\nmax = 2\n", "game_options 'v' max (2) < min (3)"},
        {"[[option]]\nname = 'v'\naddr = 'zz'\nsize = 1\n", "config field 'game_options [[option]] 'v' addr': expected "
                                                            "hex string, got 'zz' (stoul: no hexadecimal digits)"},
        {"[[option]]\nname = 'v'\naddr = '1'\nsize = 1\ninit_store_pc = '?'\n",
         "config field 'game_options 'v' init_store_pc': expected hex string, got '?' (stoul: no hexadecimal digits)"},
    };
    // Every case overwrites b.toml. The messages name the option concerned, because one file can
    // hold many.
    for (const Case& c : cases) EXPECT_EQ(thrown([&] { load_game_options(dir.write("b.toml", c.text)); }), c.message);
    // Here option is a number and not an array of tables. The error comes from the toml library,
    // so only a fragment of its text is compared.
    EXPECT_NE(thrown([&] { load_game_options(dir.write("b.toml", "option = 5\n")); }).find("as_array"),
              std::string::npos);
    EXPECT_NE(thrown([&] { load_game_options(dir.write("b.toml", "[[option]]\naddr = '1'\n")); }).find("not found"),
              std::string::npos);
    const std::string syntax = thrown([&] { load_game_options(dir.write("b.toml", "[[option]\n")); });
    EXPECT_EQ(syntax.rfind("TOML syntax error in " + (dir.path() / "b.toml").string() + ": ", 0), 0u) << syntax;
}

TEST_F(Store, EmptyFileArmsButLoadsNothingAndZerosAreNotSaved) {
    // The file exists but holds nothing, which is different from having no file at all.
    dir.write("SLUS_000.01.options", "");
    configure_two(file());
    const std::string r = report();
    // The file could be opened, so fopen is 1, but have_file stays 0 because no value was taken
    // from it.
    EXPECT_NE(r.find("\"count\":2,\"have_file\":0,\"fopen\":1,\"matched\":0"), std::string::npos) << r;
    game_options_save_now();
    EXPECT_EQ(dir.read("SLUS_000.01.options"), "");  // all values 0 and nothing loaded: left alone

    // The two bytes are stored low byte first: 34 and 12 make 0x1234, which is saved as 4660.
    g_guest[0x000F0010] = 0x34;
    g_guest[0x000F0011] = 0x12;
    game_options_save_now();
    // One value other than zero is enough to write the whole file, so volume appears as well
    // although it is 0.
    EXPECT_EQ(dir.read("SLUS_000.01.options"),
              "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\nvolume=0\n"
              "mode=4660\n");
}

TEST_F(Store, ReadsBackValuesInRange) {
    dir.write("SLUS_000.01.options",
              "# comment\nformat_version=1\nvolume=7\nmode=0x10\nvolume = 5\nunknown=3\nnoequals\n\nmode=9\n");
    // Only volume=7 counts as rejected. The line with spaces around the equals sign also holds a
    // value outside the range, yet the count stays at 1, so "volume " is not taken for the
    // option's name; unknown names and lines without an equals sign are not counted either.
    configure_two(file());
    const std::string r = report();
    EXPECT_NE(r.find("\"matched\":2,\"rejected\":1,\"version_rejected\":0"), std::string::npos) << r;
    // volume=7 is outside 0..3; mode=0x10 and then mode=9 both count, the later one held.
    EXPECT_EQ(psx_game_option_store(0x800F0000u, 77), 77u);
    // The call takes the value the game is about to store and returns the loaded value in its
    // place. Where nothing was loaded for an address it returns the given value, as the 77 for
    // volume shows.
    EXPECT_EQ(psx_game_option_store(0x000F0010u, 77), 9u);  // another segment names the same option
    EXPECT_EQ(psx_game_option_store(0xA00F0010u, 77), 9u);
    EXPECT_EQ(psx_game_option_store(0x800F0020u, 77), 77u);
}

TEST_F(Store, NewerFormatIsNeitherLoadedNorOverwritten) {
    const std::string newer = "# written by a newer build\nformat_version=2\nvolume=1\n";
    dir.write("SLUS_000.01.options", newer);
    configure_two(file());
    EXPECT_NE(report().find("\"have_file\":0,\"fopen\":1,\"matched\":0,\"rejected\":0,\"version_rejected\":1"),
              std::string::npos);
    // Nothing was loaded from the newer file, so the game's own value passes through.
    EXPECT_EQ(psx_game_option_store(0x800F0000u, 42), 42u);
    // A value other than zero is needed here; with all values at 0 the file would be left alone
    // for that reason, and the version rule would go untested.
    g_guest[0x000F0000] = 2;
    game_options_save_now();
    EXPECT_EQ(dir.read("SLUS_000.01.options"), newer);

    // A newer file that appeared after start-up is not overwritten either.
    dir.write("SLUS_000.01.options", "format_version=1\n");
    // This time start-up sees a version it accepts, so the save has to look at the file on disk
    // again and cannot rely on what was read earlier.
    configure_two(file());
    dir.write("SLUS_000.01.options", newer);
    game_options_save_now();
    EXPECT_EQ(dir.read("SLUS_000.01.options"), newer);
}

// An options file that is no regular file is named, its values are not used, and the exit does not replace it
// (a FIFO would otherwise hold start-up waiting for a writer).
TEST_F(Store, OptionsFileThatIsNoRegularFileIsNamedAndLeftAlone) {
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    // The capture starts before configuring because the message is printed during that call.
    testing::internal::CaptureStderr();
    configure_two(file());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kelvardin: game options file " + file() +
                  " is a FIFO, not a regular file; its values are not used or saved\n");
    // An fopen of 0 shows that the FIFO was never opened, which is what could have blocked.
    EXPECT_NE(report().find("\"have_file\":0,\"fopen\":0"), std::string::npos) << report();
    g_guest[0x000F0000] = 2;
    game_options_save_now();
    // Replacing the path by a finished temporary file would have turned it into a regular file.
    EXPECT_TRUE(std::filesystem::is_fifo(file()));
}

TEST_F(Store, SavesThroughATemporaryFileAndOnlyWithAReader) {
    // A missing file is no fault: the store is armed all the same and can create the file when it
    // saves.
    configure_two(file());  // no file yet
    EXPECT_NE(report().find("\"fopen\":0"), std::string::npos);
    g_guest[0x000F0000] = 3;
    game_options_set_guest_reader(nullptr);
    game_options_save_now();
    EXPECT_FALSE(std::filesystem::exists(file()));  // guest memory could not be read: nothing written
    game_options_set_guest_reader(guest_byte);
    game_options_save_now();
    EXPECT_EQ(
        dir.read("SLUS_000.01.options"),
        "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\nvolume=3\nmode=0\n");
    // No temporary file may be left in the folder after a successful save.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

    // Saved values are read back by the next run.
    configure_two(file());
    // The game's initial 0 is replaced by the saved 3, which is how a setting survives into the
    // next run.
    EXPECT_EQ(psx_game_option_store(0x800F0000u, 0), 3u);
}

TEST_F(Store, OptionLimitsNamesAndLongPaths) {
    // The store holds 32 options, so the 33rd entry tests the limit.
    std::vector<uint32_t> addr(33);
    std::vector<uint8_t> width(33, 1);
    std::vector<std::string> names(33);
    std::vector<const char*> name_ptrs(33);
    for (int i = 0; i < 33; ++i) {
        addr[i] = 0x80100000u + i;
        names[i] = "opt" + std::to_string(i);
        // The pointer stays valid because the vector of names is never resized and this name is
        // not changed again.
        name_ptrs[i] = names[i].c_str();
        // Each value is its index plus one, so no option is 0 and a mix-up between neighbours
        // would show in the saved file.
        g_guest[0x00100000u + i] = static_cast<uint8_t>(i + 1);
    }
    name_ptrs[1] = nullptr;
    const std::string long_name(40, 'n');
    name_ptrs[2] = long_name.c_str();
    // Null range arrays are allowed and mean that no option has limits.
    game_options_configure(file().c_str(), addr.data(), width.data(), name_ptrs.data(), nullptr, nullptr, 33);
    game_options_save_now();
    const std::string saved = dir.read("SLUS_000.01.options");
    // The option with the null name is written as "f", and the name of 40 characters is cut to 31.
    EXPECT_NE(saved.find("\nopt0=1\nf=2\n" + std::string(31, 'n') + "=3\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("opt31=32\n"), std::string::npos);
    EXPECT_EQ(saved.find("opt32"), std::string::npos);
    EXPECT_NE(report().find("\"count\":32"), std::string::npos);

    // A path longer than the store holds is refused with a message, never shortened.
    const std::string too_long = (dir.path() / std::string(1100, 'p')).string();
    testing::internal::CaptureStderr();
    configure_two(too_long);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("game options file path is"), std::string::npos) << err;
    // The refusal also drops the 32 options configured before, so no save can go to the old path
    // by accident.
    EXPECT_NE(report().find("\"count\":0"), std::string::npos);
    g_guest[0x000F0000] = 1;
    game_options_save_now();  // disarmed: nothing to write anywhere
    EXPECT_EQ(psx_game_option_store(0x800F0000u, 5), 5u);
}

TEST_F(Store, ReportEscapesAndRespectsItsBudget) {
    // The file name holds a quote and a backslash, two characters that would break a JSON string
    // if copied as they are.
    const std::string path = (dir.path() / "we\"ird\\name.options").string();
    const uint32_t addr[] = {0x800F0000u};
    const uint8_t width[] = {2};
    const char* names[] = {"a\"b\x01"};
    const int32_t mins[] = {-5};
    const int32_t maxs[] = {5};
    // Only the low byte is set, so the option of two bytes reads 0x00FF. The report gives it as
    // 255 although the range ends at 5, so the current value is shown as read and is not limited.
    g_guest[0x000F0000] = 0xFF;
    game_options_configure(path.c_str(), addr, width, names, mins, maxs, 1);
    char buf[3072];
    const int len = game_options_debug_json(buf, sizeof buf);
    const std::string r = buf;
    // The returned length leaves out the terminating zero, as snprintf does.
    EXPECT_EQ(static_cast<size_t>(len), r.size());
    std::string expected_path = path;
    // The report turns backslashes into forward slashes and escapes the quote, so the expected
    // path gets the same two changes.
    for (char& c : expected_path)
        if (c == '\\') c = '/';
    expected_path.replace(expected_path.find('"'), 1, "\\\"");
    EXPECT_NE(r.find("\"path\":\"" + expected_path + "\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"fields\":[{\"name\":\"a\\\"b\\u0001\",\"addr\":\"0x800F0000\",\"size\":2,\"min\":-5,\"max\":5,"
                     "\"loaded\":0,\"valid\":0,\"cur\":255}]}"),
              std::string::npos)
        << r;

    // A small budget cuts the text but reports the whole length.
    char small[16];
    const int need = game_options_debug_json(small, sizeof small);
    EXPECT_GT(need, static_cast<int>(sizeof small));
    EXPECT_LT(need, len);  // options are not added once the budget is spent
    // The cut text fills 15 of the 16 bytes and the last one holds the terminator.
    EXPECT_EQ(std::strlen(small), sizeof small - 1);
    EXPECT_EQ(std::string(small), r.substr(0, sizeof small - 1));
    // With no buffer at all the length is the same as with the small one, since options are left
    // out in both cases. It is therefore not the size needed for a complete report.
    EXPECT_EQ(game_options_debug_json(nullptr, 0), need);
}

}  // namespace
