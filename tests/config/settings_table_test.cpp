// The settings table: docs/settings.md is what the table gives, every environment variable the program reads
// is described, and every row is one the readers and the writer can handle.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "config/settings_table.h"
#include "tests/support/test_files.h"

// docs/settings.md is generated: a change of the table that the file does not show fails here. The fix is
// `settings-reference docs/settings.md` from the source folder.
TEST(SettingsReference, DocumentIsCurrent) {
    const std::filesystem::path doc = std::filesystem::path(ZP_SOURCE_DIR) / "docs" / "settings.md";
    EXPECT_EQ(zp_test::read_file_text(doc), KelvardinV4::settings_reference_markdown())
        << "docs/settings.md is stale: run build/tools/settings-reference/settings-reference docs/settings.md";
}

// Every environment variable a source file reads by name is in one of the two tables.
TEST(SettingsReference, EveryEnvironmentVariableReadIsListed) {
    std::set<std::string> listed;
    for (const auto& row : KelvardinV4::settings_table())
        if (row.env) listed.insert(row.env);
    for (const auto& e : KelvardinV4::environment_table()) listed.insert(e.name);
    const std::regex read(R"re(\w*env\w*\(\s*"([A-Z][A-Z0-9_]+)")re");
    std::set<std::string> missing;
    const std::filesystem::path root(ZP_SOURCE_DIR);
    for (const char* folder :
         {"bios",  "bus",  "config",  "cpu",      "debug",   "devices",   "diag",  "disc", "gl",     "gpu",  "gte",
          "hdtex", "mods", "overlay", "platform", "present", "savestate", "shell", "sio",  "timing", "xlate"}) {
        if (!std::filesystem::exists(root / folder)) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
            const auto ext = entry.path().extension();
            if (ext != ".cpp" && ext != ".h") continue;
            const std::string text = zp_test::read_file_text(entry.path());
            for (std::sregex_iterator it(text.begin(), text.end(), read), end; it != end; ++it)
                if (!listed.count((*it)[1])) missing.insert((*it)[1].str() + " (" + entry.path().string() + ")");
        }
    }
    for (const std::string& name : missing) ADD_FAILURE() << "not in the settings tables: " << name;
}

// Rows the settings.toml reader and writer handle have the field their kind needs.
TEST(SettingsReference, RowsAreConsistent) {
    std::set<std::string> keys;
    for (const auto& row : KelvardinV4::settings_table()) {
        const std::string name = std::string(row.section) + "." + row.key;
        EXPECT_TRUE(keys.insert(name + std::to_string(row.files)).second) << "twice: " << name;
        EXPECT_FALSE(row.written_as && !row.field.set()) << name << " is written but not read";
        // A game.toml field outside the loader's walk would never be read.
        EXPECT_FALSE(row.game.set() && !(row.game_seq && (row.files & KelvardinV4::kGameToml))) << name;
        // A record field no file fills would only ever hold its default.
        EXPECT_FALSE(row.record.set() && !row.field.set() && !row.game.set()) << name;
        if (row.field.set()) {
            EXPECT_TRUE(row.files & KelvardinV4::kSettingsToml) << name;
        }
        if (row.kind == KelvardinV4::SettingKind::Choice || row.kind == KelvardinV4::SettingKind::IntegerSet ||
            row.kind == KelvardinV4::SettingKind::Snap) {
            EXPECT_FALSE(row.choices.empty()) << name;
        }
        EXPECT_FALSE(std::string(row.doc).empty()) << name;
    }
}

// Each environment rule, on the rows that use it.
TEST(SettingsReference, EnvironmentRules) {
    const struct {
        const char* section;
        const char* key;
        const char* text;
        bool taken;
        double value;
    } cases[] = {
        {"video", "scanlines", "1", true, 1},
        {"video", "scanlines", "yes", true, 1},
        {"video", "scanlines", "0", true, 0},
        {"video", "scanlines", "", true, 0},
        {"video", "low_latency_input", "yes", true, 0},  // a decimal number: not 0 is on
        {"video", "low_latency_input", "2", true, 1},
        {"video", "texture_filtering", "3", true, 3},
        {"video", "vsync", "-1", true, -1},
        {"video", "frame_interpolation_fps", "60", false, 0},
        {"video", "frame_interpolation_fps", "0", true, 0},
        {"video", "frame_interpolation_fps", "120", true, 120},
        {"video", "scanline_strength", "0.25 ", true, 0.25},
        {"video", "scanline_strength", "1.5", false, 0},
        {"video", "scanline_strength", "0x1", false, 0},
        {"video", "scanline_strength", "nan", false, 0},
        {"video", "pgxp_depth_threshold", "2e3", true, 2000},
        {"video", "crt_filter", "crt", false, 0},  // read by the GPU itself
        {"video", "internal_resolution", "4K", true, 2160},
        {"video", "internal_resolution", "1", false, 0},
        {"video", "dynamic_resolution_min", "display", true, -1},
        {"video", "dynamic_resolution", "yes", true, 1},
        {"video", "supersample", "2x", true, 2000},
        {"video", "supersample", "0x2", false, 0},
        {"video", "antialiasing_mode", "fxaa_hq", true, 2},
        {"video", "antialiasing_mode", "FXAA", false, 0},
        {"video", "frame_generation_method", "reprojection", true, 1},
        {"video", "frame_generation_method", "", false, 0},
    };
    for (const auto& c : cases) {
        const KelvardinV4::SettingDesc* row = KelvardinV4::setting_row(c.section, c.key);
        ASSERT_NE(row, nullptr) << c.key;
        double v = -99;
        EXPECT_EQ(KelvardinV4::setting_env_value(*row, c.text, &v), c.taken) << c.key << "=" << c.text;
        if (c.taken) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.key << "=" << c.text;
        }
    }
    EXPECT_FALSE(KelvardinV4::setting_env_value(*KelvardinV4::setting_row("video", "scanlines"), nullptr, nullptr));
    // The rules that name what they refuse, in the words of their variable.
    const struct {
        const char* key;
        const char* text;
        const char* line;
    } refusals[] = {
        {"internal_resolution", "huge",
         "kelvardin: PSX_INTERNAL_RESOLUTION=huge not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or "
         "lines)"},
        {"supersample", "5", "kelvardin: PSX_SUPERSAMPLE=5 not understood (1.0..4.0)"},
        {"antialiasing_mode", "FXAA", "kelvardin: PSX_AA_MODE=FXAA not understood (off, fxaa, fxaa_hq)"},
        {"frame_generation_method", "Redraw", "kelvardin: PSX_FRAME_GEN_METHOD=Redraw ignored (redraw|reprojection)"},
        {"frame_generation_method", "", ""},  // empty keeps the files' value
        {"scanline_strength", "1.5", ""},     // ignored without a line
    };
    for (const auto& c : refusals) {
        std::string line;
        double v = 0;
        EXPECT_FALSE(KelvardinV4::setting_env_value(*KelvardinV4::setting_row("video", c.key), c.text, &v, &line));
        EXPECT_EQ(line, c.line);
    }
}
