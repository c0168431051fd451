// The preference blocks of game.toml ([localization], [runtime], [tamblin_timing], [timing], [video],
// [audio], [controller]) read into the RuntimeConfig record. A block's keys are the settings table's rows, read
// in the block's order: a row with a record field by its kind's rule and message, the others (texts, paths,
// routes, pad modes) by the block's own code at their place. Messages name the block, not the file.
#include <algorithm>
#include <cstdio>
#include <string_view>

#include "config/config_common.h"
#include "config/config_internal.h"
#include "config/game_config.h"
#include "config/pref_parsers.h"
#include "config/settings_table.h"
#include "platform/host_paths.h"

namespace KelvardinV4 {
namespace {

using namespace cfg;
namespace fs = std::filesystem;

// The value as TOML gave it, for messages: an integer in decimal, a float, or a string without quotes.
std::string shown(const toml::value& v) {
    if (v.is_integer()) return fmt::format("{}", v.as_integer());
    if (v.is_floating()) return fmt::format("{}", v.as_floating());
    if (v.is_string()) return v.as_string().str;
    return toml::format(v);
}

// A number key read as a float or an integer; any other type fails with toml11's cast error.
double number_cast(const toml::value& v) {
    // toml::get<double> accepts only a float, so an integer is converted first; 2 and 2.0 then
    // read alike.
    if (v.is_integer()) return static_cast<double>(v.as_integer());
    return toml::get<double>(v);
}

// Both language and default go to the same field, default second, so the order of these two reads
// matters. The list of languages is lenient: entries that can't be used are passed over without a
// message.
void read_localization(const toml::value& t, RuntimeConfig& rc) {
    opt_str(t, "language", rc.language);
    opt_str(t, "default", rc.language);
    if (!has(t, "languages")) return;
    const toml::value& langs = at(t, "languages");
    // A languages value of another type is ignored, and the language read above stands.
    if (!langs.is_array()) return;
    for (const toml::value& e : langs.as_array()) {
        if (!has(e, "code")) continue;
        RuntimeConfig::LanguageOption opt;
        opt.code = str(at(e, "code"));
        // The code serves as the label unless the entry brings its own, so it must be set before
        // label is read.
        opt.label = opt.code;
        opt_str(e, "label", opt.label);
        // An empty code is dropped here, even if the entry has a label.
        if (opt.code.empty()) continue;
        rc.languages.push_back(std::move(opt));
    }
}

// Builds the route in a local and appends it only after its checks, the last of which compares it
// with the routes already taken. The label opens each message, so that the user can tell which
// entry is meant.
void parse_warm_cd_route(RuntimeConfig& rc, const toml::value& route, const std::string& label) {
    if (!has(route, "arm_lba") || !has(route, "lbas")) fail(label + " arm_lba and lbas are required");
    RuntimeConfig::WarmCdRoute r;
    const int64_t arm = integer(at(route, "arm_lba"));
    // The upper bound is the largest int32_t, so the cast below keeps the value.
    if (!in_range_u(arm, 0, 0x7FFFFFFF)) fail(fmt::format("{} arm_lba out of range: {}", label, arm));
    r.arm_lba = static_cast<int32_t>(arm);
    const toml::value& lbas = at(route, "lbas");
    // Refusing an empty list is also what makes the lbas.front() calls below valid.
    if (!lbas.is_array() || lbas.as_array().empty() || lbas.as_array().size() > 64)
        fail(label + " lbas must contain 1..64 entries");
    for (const toml::value& e : lbas.as_array()) {
        const int64_t lba = integer(e);
        if (!in_range_u(lba, 0, 0x7FFFFFFF)) fail(fmt::format("{} LBA out of range: {}", label, lba));
        r.lbas.push_back(static_cast<int32_t>(lba));
    }
    // Optional: without the key the route keeps the default of its field.
    if (has(route, "instant_max_per_frame")) {
        const int64_t v = integer(at(route, "instant_max_per_frame"));
        if (!in_range_u(v, 1, 4096)) fail(fmt::format("{} instant_max_per_frame out of range (1..4096): {}", label, v));
        r.instant_max_per_frame = static_cast<int32_t>(v);
    }
    // A route is identified by its arm LBA and first LBA together. Arm 100 may appear once with
    // first LBA 200 and once with 300, but a second 100/200 is refused even when the later LBAs
    // differ.
    for (const RuntimeConfig::WarmCdRoute& other : rc.warm_cd_routes)
        if (other.arm_lba == r.arm_lba && other.lbas.front() == r.lbas.front())
            fail(fmt::format("{} duplicates route arm {} / first LBA {}", label, r.arm_lba, r.lbas.front()));
    rc.warm_cd_routes.push_back(std::move(r));
}

// Works on the text alone and never touches the file system. It refuses a NUL, a rooted or
// drive-prefixed start, and a .. component. An empty text passes.
void validate_persist_dir(const std::string& dir) {
    const char* label = "runtime.overlay_capture_persist_dir";
    if (dir.find('\0') != std::string::npos) fail(fmt::format("{} must not contain a NUL byte", label));
    if (!dir.empty()) {
        const char c0 = dir[0];
        const bool sep0 = c0 == '/' || c0 == '\\';
        const bool letter0 = (c0 >= 'A' && c0 <= 'Z') || (c0 >= 'a' && c0 <= 'z');
        // With a colon in second place, a letter or separator before it is refused; otherwise only
        // a leading separator is. So C:cache and /cache both fail, while cache/x passes.
        if (dir.size() >= 2 && dir[1] == ':' ? (letter0 || sep0) : sep0)
            fail(fmt::format("{} must be project-relative", label));
    }
    // Splits at both kinds of slash on every platform and compares whole components: a/../b is
    // refused, a..b is not. The <= lets a text that ends in a separator finish on an empty last
    // part, which is harmless to substr.
    size_t start = 0;
    while (start <= dir.size()) {
        const size_t end = dir.find_first_of("/\\", start);
        const std::string part = dir.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..") fail(fmt::format("{} must stay inside the project", label));
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

// The [runtime] keys whose values are more than a number: texts, paths, routes, the address floor and list.
void runtime_by_hand(const SettingDesc& row, const toml::value& t, const fs::path& project_root, RuntimeConfig& rc) {
    const std::string_view key = row.key;
    // The same field that read_localization fills, read later, since the [runtime] block comes
    // after [localization].
    if (key == "language") {
        opt_str(t, "language", rc.language);
    } else if (key == "window_title") {
        // The has_ flag records that the key was given, apart from its value: an empty title still
        // sets it.
        if (!has(t, "window_title")) return;
        rc.window_title = str(at(t, "window_title"));
        rc.has_window_title = true;
    } else if (key == "controller") {
        if (!has(t, "controller")) return;
        // Lower-cased before the test, so DualShock is accepted and stored as dualshock.
        const std::string c = lower_ascii(str(at(t, "controller")));
        if (c != "digital" && c != "dualshock")
            fail(fmt::format("[runtime] controller must be 'digital' or 'dualshock', got '{}'", c));
        rc.controller = c;
        rc.has_controller = true;
    } else if (key == "memcard_dir") {
        if (!has(t, "memcard_dir")) return;
        // A relative folder is resolved against the project root and not against the working
        // directory.
        rc.memcard_dir = host_resolve(project_root, str(at(t, "memcard_dir")));
        rc.has_memcard_dir = true;
    } else if (key == "disc_speed") {
        if (!has(t, "disc_speed")) return;
        rc.disc_speed = str(at(t, "disc_speed"));
        rc.has_disc_speed = true;
    } else if (key == "warm_cd_routes") {
        // The older single table is still read, and before the array. Both append to the same
        // list, so an array entry that repeats its arm and first LBA is refused as a duplicate,
        // and a file using both forms can yield up to 17 routes.
        if (has(t, "warm_cd_route")) {
            std::fputs("kelvardin: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n",
                       stderr);
            parse_warm_cd_route(rc, at(t, "warm_cd_route"), "[runtime.warm_cd_route]");
        }
        if (!has(t, "warm_cd_routes")) return;
        const toml::value& routes = at(t, "warm_cd_routes");
        // The limit of 16 counts the array alone. An array that is present but empty is refused
        // too; leaving the key out is the way to have no routes.
        if (!routes.is_array() || routes.as_array().empty() || routes.as_array().size() > 16)
            fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
        size_t index = 0;
        for (const toml::value& e : routes.as_array()) {
            if (!e.is_table()) fail("[[runtime.warm_cd_routes]] entries must be tables");
            // The index in the message starts at 0.
            parse_warm_cd_route(rc, e, fmt::format("[[runtime.warm_cd_routes]] entry {}", index++));
        }
    } else if (key == "overlay_capture_persist_dir") {
        if (!has(t, "overlay_capture_persist_dir")) return;
        rc.overlay_capture_persist_dir = str(at(t, "overlay_capture_persist_dir"));
        // Checks the text exactly as stored; the path is not resolved here.
        validate_persist_dir(rc.overlay_capture_persist_dir);
    } else if (key == "overlay_autocompile_cmd") {
        if (!has(t, "overlay_autocompile_cmd")) return;
        rc.overlay_autocompile_cmd = str(at(t, "overlay_autocompile_cmd"));
        // An empty command counts as not given, unlike the window title above. The same holds for
        // the tcc command below.
        rc.has_overlay_autocompile_cmd = !rc.overlay_autocompile_cmd.empty();
    } else if (key == "overlay_autocompile_cmd_tcc") {
        if (!has(t, "overlay_autocompile_cmd_tcc")) return;
        rc.overlay_autocompile_cmd_tcc = str(at(t, "overlay_autocompile_cmd_tcc"));
        rc.has_overlay_autocompile_cmd_tcc = !rc.overlay_autocompile_cmd_tcc.empty();
    } else if (key == "overlay_backend") {
        opt_str(t, "overlay_backend", rc.overlay_backend);
    } else if (key == "overlay_region_floor") {
        if (!has(t, "overlay_region_floor")) return;
        // Given as hexadecimal text or as a TOML integer. Any other type fails in as_integer with
        // toml11's type error.
        const toml::value& v = at(t, "overlay_region_floor");
        uint32_t floor = 0;
        if (v.is_string()) {
            floor = parse_hex(v.as_string().str, "runtime.overlay_region_floor");
        } else {
            const int64_t n = v.as_integer();
            // Bounds the number to 32 bits so that the cast loses nothing; the real range is
            // tested below for both forms.
            if (!in_range_u(n, 0, 0xFFFFFFFFu))
                fail(fmt::format("[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 "
                                 "prefix allowed): {}",
                                 n));
            floor = static_cast<uint32_t>(n);
        }
        // Drops the segment bits and the low 16 bits, so the test is by 64 KiB page. 0x80012345
        // gives page 0x10000 and passes, 0x8000FFFF gives page 0 and fails, and 0x800000 is just
        // past the top.
        const uint32_t page = floor & 0x1FFF0000u;
        if (page < 0x10000u || page > 0x7F0000u)
            fail(fmt::format("[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 "
                             "prefix allowed): 0x{:08X}",
                             floor));
        // Stored as written, with its segment prefix and low bits; the masked page served only the
        // test.
        rc.overlay_region_floor = floor;
        rc.has_overlay_region_floor = true;
    } else if (key == "overlay_native_block") {
        if (has(t, "overlay_native_block"))
            for (uint32_t v : hex_list(at(t, "overlay_native_block"), "runtime.overlay_native_block"))
                rc.overlay_native_block.push_back(v);
    }
}

// The [tamblin_timing] mode: lower-cased, kept as written (the timing code knows its names).
void tamblin_by_hand(const SettingDesc& row, const toml::value& t, const fs::path&, RuntimeConfig& rc) {
    if (std::string_view(row.key) == "mode" && has(t, "mode")) rc.tamblin_timing.mode = lower_ascii(str(at(t, "mode")));
}

// toml::find throws when the key is absent, so this suits required keys; callers test has first
// for optional ones. TOML integers are signed 64-bit, so 0x80010000 and 0xFFFFFFFF arrive whole
// and a negative number is refused.
uint32_t parse_gate_word(const toml::value& pred, const char* key) {
    const int64_t v = integer(toml::find(pred, key));
    if (!in_range_u(v, 0, 0xFFFFFFFFu))
        fail(std::string("[timing] guest_cycle_scale_gate: ") + key + " must be 0..0xFFFFFFFF");
    return static_cast<uint32_t>(v);
}

// The [timing] gate: one RAM test or an array of them.
void timing_by_hand(const SettingDesc& row, const toml::value& t, const fs::path&, RuntimeConfig& rc) {
    if (std::string_view(row.key) != "guest_cycle_scale_gate" || !has(t, "guest_cycle_scale_gate")) return;
    const toml::value& gate = at(t, "guest_cycle_scale_gate");
    // The pointers refer into t, which outlives this call, so no table is copied. A lone table and
    // an array then share one loop.
    std::vector<const toml::value*> preds;
    if (gate.is_array())
        for (const toml::value& e : gate.as_array()) preds.push_back(&e);
    else
        preds.push_back(&gate);
    // Only the upper end is limited: an empty array is accepted and adds no test.
    if (preds.size() > 8) fail("[timing] guest_cycle_scale_gate: at most 8 predicates");
    for (const toml::value* p : preds) {
        RuntimeConfig::GuestCycleScaleGatePred g;
        g.addr = parse_gate_word(*p, "addr");
        g.value = parse_gate_word(*p, "value");
        // When size or mask is missing, the default in the record's type stays.
        if (has(*p, "size")) g.size = parse_gate_word(*p, "size");
        if (has(*p, "mask")) g.mask = parse_gate_word(*p, "mask");
        const bool size_ok = g.size == 1 || g.size == 2 || g.size == 4;
        // For a size of 1, 2 or 4, size - 1 masks the address bits that must be zero: size 4
        // refuses 0x80010002 and takes 0x80010004. The other mask refuses offsets of 8 MiB and up.
        // The size is tested first, since the alignment mask means nothing for other sizes.
        if (!size_ok || (g.addr & ((g.size - 1u) | 0x1F800000u)) != 0)
            fail("[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4");
        rc.guest_cycle_scale_gate.push_back(g);
    }
}

// One key of a block by its row in the settings table: the rule, the field and the refusal are the row's.
void read_row(const SettingDesc& row, const toml::value& t, RuntimeConfig& rc) {
    // The key must be present; read_block checks that before it calls.
    const toml::value& v = at(t, row.key);
    // The message is a format text taken from the row at run time, which fmt accepts only through
    // fmt::runtime.
    const auto refuse = [&](const auto& given) { fail(fmt::format(fmt::runtime(setting_game_refusal(row)), given)); };
    double value = 0;
    switch (row.kind) {
    case SettingKind::Boolean: value = boolean(v) ? 1 : 0; break;
    case SettingKind::Integer:
    case SettingKind::ZeroOrAtLeast: {
        const int64_t raw = integer(v);
        // With kLow32 the range is tested on the reduced number, which is also the one stored,
        // while a refusal shows the number the user wrote.
        const int64_t n = (row.game_form & kLow32) ? low32(raw) : raw;
        // ZeroOrAtLeast has no upper limit: with a min of 30, 0 and 500 pass and 29 is refused. A
        // plain Integer needs both ends.
        const bool ok =
            row.kind == SettingKind::ZeroOrAtLeast ? (n == 0 || n >= row.min) : (n >= row.min && n <= row.max);
        if (!ok) refuse(raw);
        value = static_cast<double>(n);
        break;
    }
    case SettingKind::Choice: {
        // Exact: "OpenGL" or "FXAA" are refused.
        const std::string& text = str(v);
        // The record gets the code of the matching choice, not its text.
        const SettingChoice* hit = nullptr;
        for (const SettingChoice& c : row.choices)
            if (text == c.name) {
                hit = &c;
                break;
            }
        if (!hit) refuse(text);
        value = hit ? hit->code : 0;
        break;
    }
    case SettingKind::Resolution: {
        // A line request; a scale text ("2x") is taken as the internal scale instead, and no line request.
        int32_t lines = 0, scale = 0;
        if (v.is_integer()) {
            // A bare integer is taken as a line count and is not looked up among the names, so it
            // has its own range.
            const int64_t n = v.as_integer();
            if (n < 2 || n > 8640) refuse("");
            lines = static_cast<int32_t>(n);
        } else if (!v.is_string()) {
            refuse("");
        } else if (!psx_ir_parse(v.as_string().str.c_str(), &lines)) {
            // Tried only after the text failed as a resolution, and only for a row that has a
            // scale field to receive it. On other rows a scale text is refused.
            scale = row.game_scale.set() ? setting_parse_scale(v.as_string().str) : 0;
            if (!scale) refuse("");
        }
        // The scale goes to its own field at once. Lines is set to 0 so that the store at the end
        // also clears the line request, and the two settings can't both be active from one value.
        if (scale) row.game_scale.store(rc, scale), lines = 0;
        value = lines;
        break;
    }
    case SettingKind::Number:
        // A min and max of 0 mean that the row sets no range, and the number is then taken as it
        // comes.
        if (row.min || row.max) {
            // A ranged number is tested before it is narrowed; a NaN fails the range.
            const double d = number_cast(v);
            // Written as a negated range test because a NaN makes each comparison false; testing d
            // < min or d > max would let it through.
            if (!(d >= double(row.min) && d <= double(row.max))) refuse(shown(v));
            // Adding 0.5 before the cast rounds to the nearest thousandth: 2.5 becomes 2500, and
            // 2.0006 becomes 2001.
            value = (row.game_form & kThousandths) ? static_cast<int32_t>(d * 1000.0 + 0.5) : d;
        } else {
            value = toml_number(t, row.key);
        }
        break;
    // Out-of-range values are clamped here and not refused: 1.5 is stored as 1 and -0.2 as 0.
    case SettingKind::Fraction: value = std::clamp(toml_number(t, row.key), 0.0, 1.0); break;
    default: fail(fmt::format("[{}] {}: no rule reads this kind of value", row.section, row.key));
    }
    // The one write to the row's own field, reached after the value has passed its rule. Booleans,
    // codes and integers travel as a double up to this point.
    row.game.store(rc, value);
}

using HandReader = void (*)(const SettingDesc&, const toml::value&, const fs::path&, RuntimeConfig&);

// A block's keys in its reading order: each row the table reads by its rule, the others by the block's own code.
void read_block(const toml::value& t, const char* section, const fs::path& project_root, RuntimeConfig& rc,
                HandReader by_hand) {
    // The order comes from the settings table and not from the file, which is what lets later keys
    // override earlier ones predictably. A hand reader is called even when the row's key is
    // absent, because one row can stand for several keys, such as pN_mode for p1_mode and p2_mode.
    // It must therefore test for presence itself. A table row is read only when present, so a
    // missing key keeps the record's default.
    for (const SettingDesc* row : setting_game_rows(section)) {
        if (!row->game.set())
            by_hand(*row, t, project_root, rc);
        else if (has(t, row->key))
            read_row(*row, t, rc);
    }
}

// The [video] keys whose values are more than a number: the post-effect path and the aspect.
void video_by_hand(const SettingDesc& row, const toml::value& t, const fs::path& project_root, RuntimeConfig& rc) {
    const std::string_view key = row.key;
    if (key == "post_shader" && has(t, "post_shader")) {
        const std::string& s = str(at(t, "post_shader"));
        // An empty path is ignored, so the field keeps what it had instead of becoming the project
        // root.
        if (!s.empty()) rc.post_shader = host_resolve(project_root, s);
    } else if (key == "aspect_ratio" && has(t, "aspect_ratio")) {
        const std::string& s = str(at(t, "aspect_ratio"));
        // Writes both halves of the ratio straight into the record when the text is accepted.
        if (!parse_aspect_ratio(s, &rc.aspect_ratio_num, &rc.aspect_ratio_den))
            fail(fmt::format("[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. "
                             "\"4:3\", \"16:9\"): {}",
                             s));
    }
}

// For a block without special keys: a row that has no record field is passed over silently.
void no_hand_reader(const SettingDesc&, const toml::value&, const fs::path&, RuntimeConfig&) {}

// The [controller] keys of the pad modes, the devices and the direct shortcut. The modes are read in the
// block's order, each later key over the earlier result for its port: pN_mode, then default_mode, then
// pN_analog, then default_analog win.
void controller_by_hand(const SettingDesc& row, const toml::value& t, const fs::path&, RuntimeConfig& rc) {
    // A null pointer leaves that port alone. Any of the mode keys sets has_pad_modes, even if it
    // names only one port.
    auto set_mode = [&](int32_t* a, int32_t* b, int32_t mode) {
        if (a) *a = mode;
        if (b) *b = mode;
        rc.has_pad_modes = true;
    };
    const std::string_view key = row.key;
    // The order of these branches does not decide which key wins; the order in which read_block
    // passes the rows does. With p1_mode digital and default_analog true, port 1 is first set to 2
    // and then to 1.
    if (key == "default_analog") {
        if (has(t, "default_analog")) set_mode(&rc.p1_mode, &rc.p2_mode, boolean(at(t, "default_analog")) ? 1 : 2);
    } else if (key == "pN_analog") {
        if (has(t, "p1_analog")) set_mode(&rc.p1_mode, nullptr, boolean(at(t, "p1_analog")) ? 1 : 2);
        if (has(t, "p2_analog")) set_mode(&rc.p2_mode, nullptr, boolean(at(t, "p2_analog")) ? 1 : 2);
    } else if (key == "default_mode") {
        if (has(t, "default_mode"))
            set_mode(&rc.p1_mode, &rc.p2_mode, pad_mode_from_string(str(at(t, "default_mode")), 1));
    } else if (key == "pN_mode") {
        if (has(t, "p1_mode")) set_mode(&rc.p1_mode, nullptr, pad_mode_from_string(str(at(t, "p1_mode")), 1));
        if (has(t, "p2_mode")) set_mode(&rc.p2_mode, nullptr, pad_mode_from_string(str(at(t, "p2_mode")), 1));
    } else if (key == "pN_device") {
        if (has(t, "p1_device")) {
            rc.p1_device = str(at(t, "p1_device"));
            // An empty name is stored but counts as no device chosen; port 2 follows the same
            // rule.
            rc.has_p1_device = !rc.p1_device.empty();
        }
        if (has(t, "p2_device")) {
            rc.p2_device = str(at(t, "p2_device"));
            rc.has_p2_device = !rc.p2_device.empty();
        }
    } else if (key == "direct_shortcut" && has(t, "direct_shortcut")) {
        rc.direct_shortcut = str(at(t, "direct_shortcut"));
        const std::string& s = rc.direct_shortcut;
        // Compared exactly, without lower-casing, so Rewind is refused.
        if (s != "rewind" && s != "save_state_menu" && s != "fast_forward" && s != "fast_forward_toggle")
            fail(fmt::format("[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or "
                             "fast_forward_toggle, got '{}'",
                             s));
        // The two keys belong together: a shortcut without a button is refused, while a button
        // without a shortcut is not read here.
        if (!has(t, "direct_shortcut_button")) fail("[controller] direct_shortcut needs direct_shortcut_button");
        rc.direct_shortcut_button = str(at(t, "direct_shortcut_button"));
    }
}

}  // namespace

namespace cfg {

// Starts from the record's defaults and lets each block that is present change them, so an empty
// root gives a default record. The blocks are read in a fixed order whatever their order in the
// file; [localization] must come before [runtime], because both can set the language and the later
// read stands.
RuntimeConfig parse_runtime_block(const toml::value& root, const std::filesystem::path& project_root) {
    RuntimeConfig rc;
    if (has(root, "localization")) read_localization(at(root, "localization"), rc);
    if (has(root, "runtime")) read_block(at(root, "runtime"), "runtime", project_root, rc, runtime_by_hand);
    if (has(root, "tamblin_timing")) {
        // Set by the presence of the block itself, so an empty [tamblin_timing] table counts as
        // given.
        rc.has_tamblin_timing = true;
        read_block(at(root, "tamblin_timing"), "tamblin_timing", project_root, rc, tamblin_by_hand);
    }
    if (has(root, "timing")) read_block(at(root, "timing"), "timing", project_root, rc, timing_by_hand);
    if (has(root, "video")) read_block(at(root, "video"), "video", project_root, rc, video_by_hand);
    if (has(root, "audio")) read_block(at(root, "audio"), "audio", project_root, rc, no_hand_reader);
    if (has(root, "controller")) read_block(at(root, "controller"), "controller", project_root, rc, controller_by_hand);
    return rc;
}

}  // namespace cfg
}  // namespace KelvardinV4
