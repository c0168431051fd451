// The settings table. Rows are in reading order: settings.toml's sections in the order its reader visits
// them, and within a section the order of its keys; game.toml-only keys follow the shared ones of their block.
#include "config/settings_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "config/game_config.h"
#include "config/pref_parsers.h"

namespace KelvardinV4 {
namespace {

// The accessor of one settings.toml field, checked against the row's kind by the field's type.
template <auto Section, auto Member>
constexpr UserField F() {
    using G = std::remove_cvref_t<decltype((std::declval<UserSettings&>().*Section).*Member)>;
    // Starts with no accessor set; the chain below fills the single one that fits the field's
    // type. Readers such as setting_file_value tell a row's type by testing which accessor is
    // non-null. The stored function hands back the address of the Given wrapper and not of its
    // value, which lets a reader see both the value and whether the file gave it.
    UserField f{};
    constexpr auto at = +[](UserSettings& s) { return &((s.*Section).*Member); };
    if constexpr (std::is_same_v<G, Given<bool>>)
        f.boolean = at;
    else if constexpr (std::is_same_v<G, Given<int32_t>>)
        f.integer = at;
    else if constexpr (std::is_same_v<G, Given<double>>)
        f.number = at;
    else if constexpr (std::is_same_v<G, Given<std::string>>)
        f.text = at;
    else if constexpr (std::is_same_v<G, Given<std::filesystem::path>>)
        f.path = at;
    else
        f.aspect = at;
    // The last branch has no type test, so a member of a type not listed above is taken for an
    // aspect and has to match that accessor's pointer type, or the build stops. A new field type
    // therefore needs a branch of its own before the final else.
    return f;
}

// The accessor of one game.toml record field (and of the flag that says the file gave it), checked against the
// row's kind by the field's type.
template <auto Member, auto Flag = nullptr>
constexpr GameField G() {
    using T = std::remove_cvref_t<decltype(std::declval<RuntimeConfig&>().*Member)>;
    // Same scheme as F, but RuntimeConfig members are plain values, so the accessor yields the
    // value's own address and no given flag comes with it. A uint16_t member goes to port and not
    // to integer, since a function returning uint16_t* cannot stand in for one returning int32_t*.
    GameField f{};
    constexpr auto at = +[](RuntimeConfig& r) { return &(r.*Member); };
    if constexpr (std::is_same_v<T, bool>)
        f.boolean = at;
    else if constexpr (std::is_same_v<T, int32_t>)
        f.integer = at;
    else if constexpr (std::is_same_v<T, uint16_t>)
        f.port = at;
    else if constexpr (std::is_same_v<T, double>)
        f.number = at;
    else
        f.real = at;
    // Flag defaults to nullptr, and then given stays empty. With a member such as has_deadzone it
    // points at that flag, and GameField::store raises it along with the value. A key given with
    // the default's value can then still be told from a key left out, provided the flag starts as
    // false.
    if constexpr (!std::is_same_v<decltype(Flag), std::nullptr_t>)
        f.given = +[](RuntimeConfig& r) { return &(r.*Flag); };
    // Types other than bool, int32_t, uint16_t and double land on real, which store writes as a
    // float. One member pointer cannot name a member of a nested struct, so the tamblin_timing
    // rows write their integer accessor out as a lambda and do not use G.
    return f;
}

// The accessor of one field of a subsystem's record, checked against the row's kind by the field's type.
template <auto Record, auto Member>
constexpr RecordField R() {
    using T = std::remove_cvref_t<decltype((std::declval<SettingRecords&>().*Record).*Member)>;
    // Two member pointers are needed because the value sits one level down: R<&SR::audio,
    // &AS::buffer_ms> picks the audio record first and then its field. T is the type of that inner
    // field, int32_t in this example, so integer is the accessor that gets filled.
    RecordField f{};
    constexpr auto at = +[](SettingRecords& r) { return &((r.*Record).*Member); };
    // The fields of AudioSettings and RendererSettings are bool, int32_t or float, and the three
    // branches cover exactly these. A field of another type would fall into the else and fail to
    // compile against the float pointer that real returns.
    if constexpr (std::is_same_v<T, bool>)
        f.boolean = at;
    else if constexpr (std::is_same_v<T, int32_t>)
        f.integer = at;
    else
        f.real = at;
    // The lambda captures nothing and the unary plus turns it into a plain function pointer, so
    // the whole accessor is a compile-time constant. No record is touched until store calls it
    // with one.
    return f;
}

using U = UserSettings;
using SR = SettingRecords;
using RS = RendererSettings;
using AS = AudioSettings;

// Name and code pairs of the [video] renderer row. The order is also the one in which code_list
// prints the names in the refusal line and on the reference page, so moving an entry changes both
// texts.
constexpr SettingChoice kRenderers[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
// Codes are not positions: xbr is the third entry but has code 3, and no entry has code 2. Look a
// code up by value and do not index the array with it. The row's variable takes the code in
// decimal, so PSX_TEXTURE_FILTER=3 means xbr.
constexpr SettingChoice kTextureFilters[] = {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}};
// nearest and bilinear carry the same codes as in kTextureFilters, but 3 means bicubic here and
// xbr there. A code has a meaning only together with its own row's list.
constexpr SettingChoice kFmvFilters[] = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
// Used by crt_filter, whose row brings its own refusal text for game.toml. That text spells out
// the same four names by hand, so a name added here has to be added there as well.
constexpr SettingChoice kScreens[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
// The first name of a code is the one written.
constexpr SettingChoice kVsync[] = {{"on", 1},  {"vsync", 1},     {"immediate", 0},
                                    {"off", 0}, {"adaptive", -1}, {"vrr", 2}};
// PSX_AA_MODE is matched against these names letter for letter by setting_env_value: fxaa_hq gives
// 2, while FXAA or the digit 2 is refused. The row has no refusal line of its own for the
// variable, so the names also go into the generated one, as off, fxaa, fxaa_hq.
constexpr SettingChoice kAaModes[] = {{"off", 0}, {"fxaa", 1}, {"fxaa_hq", 2}};
// game.toml takes the name and PSX_TEXTURE_LOD the code. Read as decimal, the text mipmap yields 0
// and thus off, so the variable has to hold 1. The row's record accessor points at
// RendererSettings::texture_lod, whose comment lists the same two codes.
constexpr SettingChoice kTextureLod[] = {{"off", 0}, {"mipmap", 1}};
// scaled is a second name for code 1. Once read, it is the same number as on, so nothing that
// works with the code can tell which word the file used, and a search by code from the front meets
// on first. The row's refusal text for game.toml lists on, fine and off.
constexpr SettingChoice kDithering[] = {{"on", 1}, {"fine", 2}, {"off", 0}, {"scaled", 1}};
// The codes match the comment on RendererSettings::pgxp_seam, where the row's record accessor
// points. Changing a code here changes what that field means to the renderer and what
// PSX_PGXP_SEAM means, as the variable is given as the number.
constexpr SettingChoice kSeams[] = {{"off", 0}, {"fine", 1}, {"wide", 2}};
// The two names also stand in the row's game_refused and env_refused texts, and the three places
// must agree. PSX_FRAME_GEN_METHOD is compared with the names exactly, and an empty value is not
// taken as a choice.
constexpr SettingChoice kFrameGen[] = {{"redraw", 0}, {"reprojection", 1}};
// Lists of numbers have no names: a null name makes code_list print the code itself, which gives
// 32000, 32040, 44100 or 48000 without quotes. Such a list cannot serve a row whose environment
// rule is Name or NameOrEmpty, because setting_env_value hands the name to strcmp, which needs a
// real string.
constexpr SettingChoice kRates[] = {{nullptr, 32000}, {nullptr, 32040}, {nullptr, 44100}, {nullptr, 48000}};
// Belongs to a Snap row, described as taking the nearest entry and not refusing the rest: 120 lies
// 20 from 100 and 30 from 150, so it counts as 100. The reference page prints the entries as they
// stand here, so ascending order keeps it readable.
constexpr SettingChoice kRewindDepths[] = {{nullptr, 50}, {nullptr, 100}, {nullptr, 150}, {nullptr, 200}};
// The steps are uneven, so nearness has to be measured against the entries and cannot be had by
// rounding to a multiple: 13 is 1 away from 12 and 2 away from 15, so it counts as 12. The
// default, 15, is the largest entry, whereas rewind_depth defaults to its smallest.
constexpr SettingChoice kRewindIntervals[] = {{nullptr, 1}, {nullptr, 4}, {nullptr, 8}, {nullptr, 12}, {nullptr, 15}};
// The six modes share code 0, so the code says nothing and the name itself is the value. Turning a
// mode into its number would lose the choice. The row's kind is LowerChoice, which the reference
// page describes as accepted in any case.
constexpr SettingChoice kTimingModes[] = {{"off", 0},    {"easy", 0},   {"stock", 0},
                                          {"medium", 0}, {"custom", 0}, {"permissive", 0}};
// Neither entry has code 0, so a zero cannot be mistaken for a mode. pN_mode and default_mode
// share the list. The word hybrid, which settings.toml also takes according to the pN_mode row, is
// not in it and is not found by a search here.
constexpr SettingChoice kPadModes[] = {{"analog", 1}, {"digital", 2}};
// Both names carry code 0, so as with kTimingModes it is the name that counts. Do not confuse the
// list with kPadModes, where digital has code 2: this one belongs to [runtime] controller, the
// other to the pad mode keys.
constexpr SettingChoice kControllers[] = {{"digital", 0}, {"dualshock", 0}};
// Actions that [controller] direct_shortcut accepts; the codes are alike and carry no choice. The
// row's default text, none, is not an entry, so it describes the key being absent and is not a
// word to write in the file.
constexpr SettingChoice kShortcuts[] = {{"rewind", 0},
                                        {"save_state_menu", 0},
                                        {"fast_forward", 0},
                                        {"fast_forward_toggle", 0}};

// The files field is a bit mask. file_names turns it into the page's file column, and
// setting_game_rows tests the kGameToml bit alone, so it finds a row for both files as well as one
// for game.toml only.
constexpr uint8_t kBoth = kGameToml | kSettingsToml;
// Upper limit shared by the four [hotkeys] rows. A change shows up in the accepted column of those
// rows, which reads "an integer from 0 to 2098151".
constexpr int64_t kPadCodeMax = 2098151;

// A row holds what is known of one key: names for lookup, limits and choices, accessors for where
// the value lives, and texts for the reference page. Row order matters twice: setting_row returns
// the first match, and the page prints rows as they stand. The reading order of game.toml comes
// from game_seq instead, and a row without it is skipped by setting_game_rows. A row without
// field, game or record accessors is still documented, but the generic value functions have
// nothing to reach through it. After a change the generated page has to be rebuilt.
const SettingDesc kSettings[] = {
    // ---- [video] -----------------------------------------------------------------------------------------
    {.section = "video",
     .key = "renderer",
     .kind = SettingKind::Choice,
     .files = kBoth,
     .choices = kRenderers,
     .option = "--renderer",
     .default_text = "opengl",
     .consumer = "shell",
     .doc = "renderer back end (vulkan falls back to opengl)",
     .field = F<&U::video, &U::Video::renderer>(),
     .written_as = "renderer          = ",
     .write_other = "software",
     .game = G<&RuntimeConfig::renderer>(),
     .game_seq = 15},
    {.section = "video",
     .key = "supersampling",
     .kind = SettingKind::Integer,
     .files = kBoth,
     .min = 1,
     .max = 32,
     .default_text = "1",
     .consumer = "renderer",
     .doc = "internal scale (at most 32 with OpenGL, 4 otherwise)",
     .field = F<&U::video, &U::Video::supersampling>(),
     .written_as = "supersampling     = ",
     .game = G<&RuntimeConfig::supersampling>(),
     .game_seq = 1},
    {.section = "video",
     .key = "internal_resolution",
     .kind = SettingKind::Resolution,
     .files = kBoth,
     .env = "PSX_INTERNAL_RESOLUTION",
     .env_rule = EnvRule::Resolution,
     .launcher = "resolution",
     .default_text = "not set",
     .consumer = "presentation",
     .doc = "output lines the internal scale is chosen for, or the scale itself (\"2x\")",
     .field = F<&U::video, &U::Video::internal_resolution>(),
     .written_as = "internal_resolution = ",
     .scale = F<&U::video, &U::Video::supersampling>(),
     .game = G<&RuntimeConfig::internal_resolution>(),
     .game_scale = G<&RuntimeConfig::supersampling>(),
     .game_seq = 3},
    {.section = "video",
     .key = "dynamic_resolution",
     .kind = SettingKind::Boolean,
     .files = kBoth,
     .env = "PSX_DYNRES",
     .env_rule = EnvRule::Flag,
     .default_text = "false",
     .consumer = "renderer",
     .doc = "lower the internal scale while frames run late",
     .field = F<&U::video, &U::Video::dynamic_resolution>(),
     .written_as = "dynamic_resolution = ",
     .game = G<&RuntimeConfig::dynamic_resolution>(),
     .game_seq = 4},
    {.section = "video",
     .key = "dynamic_resolution_min",
     .kind = SettingKind::Resolution,
     .files = kBoth,
     .env = "PSX_DYNRES_MIN",
     .env_rule = EnvRule::Resolution,
     .default_text = "720",
     .consumer = "renderer",
     .doc = "the floor of dynamic resolution",
     .field = F<&U::video, &U::Video::dynamic_resolution_min>(),
     .written_as = "dynamic_resolution_min = ",
     .game = G<&RuntimeConfig::dynamic_resolution_min>(),
     .game_seq = 5},
    {.section = "video",
     .key = "window_width",
     .kind = SettingKind::Integer,
     .files = kBoth,
     .min = 640,
     .max = 7680,
     .default_text = "1280",
     .consumer = "shell",
     .doc = "window width in points; the height follows the aspect",
     .field = F<&U::video, &U::Video::window_width>(),
     .written_as = "window_width      = ",
     .game = G<&RuntimeConfig::window_width>(),
     .game_seq = 7},
    {.section = "video",
     .key = "antialiasing",
     .kind = SettingKind::Boolean,
     .files = kBoth,
     .default_text = "true",
     .consumer = "presentation",
     .doc = "smooth scaling of the software picture",
     .field = F<&U::video, &U::Video::antialiasing>(),
     .written_as = "antialiasing      = ",
     .game = G<&RuntimeConfig::antialiasing>(),
     .game_seq = 8},
    {.section = "video",
     .key = "texture_filtering",
     .kind = SettingKind::Choice,
     .files = kBoth,
     .choices = kTextureFilters,
     .env = "PSX_TEXTURE_FILTER",
     .env_rule = EnvRule::Decimal,
     .launcher = "filter",
     .default_text = "nearest",
     .consumer = "renderer",
     .doc = "texture filter (the variable takes the code: 0, 1 or 3)",
     .field = F<&U::video, &U::Video::texture_filtering>(),
     .written_as = "texture_filtering = ",
     .write_other = "bilinear",
     .game = G<&RuntimeConfig::texture_filtering>(),
     .game_seq = 13},
    {.section = "video",
     .key = "fmv_filter",
     .kind = SettingKind::Choice,
     .files = kBoth,
     .choices = kFmvFilters,
     .default_text = "nearest",
     .consumer = "renderer",
     .doc = "filter of full-motion video frames",
     .field = F<&U::video, &U::Video::fmv_filter>(),
     .written_as = "fmv_filter        = ",
     .write_other = "bicubic",
     .game = G<&RuntimeConfig::fmv_filter>(),
     .game_seq = 14},
    {.section = "video",
     .key = "geometry_correction",
     .kind = SettingKind::Boolean,
     .files = kBoth,
     .env = "PSX_GEOMETRY_CORRECTION",
     .launcher = "geometry",
     .default_text = "false",
     .consumer = "gte",
     .doc = "sub-pixel vertex positions (visible from supersampling 2)",
     .field = F<&U::video, &U::Video::geometry_correction>(),
     .written_as = "geometry_correction   = ",
     .game = G<&RuntimeConfig::geometry_correction>(),
     .game_seq = 17},
    {.section = "video",
     .key = "perspective_texturing",
     .kind = SettingKind::Boolean,
     .files = kBoth,
     .env = "PSX_PERSPECTIVE_TEXTURING",
     .launcher = "perspective",
     .default_text = "false",
     .consumer = "gte",
     .doc = "perspective-correct textures",
     .field = F<&U::video, &U::Video::perspective_texturing>(),
     .written_as = "perspective_texturing = ",
     .game = G<&RuntimeConfig::perspective_texturing>(),
     .game_seq = 18},
    {.section = "video",
     .key = "crt_filter",
     .kind = SettingKind::Choice,
     .files = kBoth,
     .choices = kScreens,
     .env = "PSX_SCREEN",
     .default_text = "raw",
     .consumer = "gpu",
     .doc = "screen-colour model of the picture",
     .field = F<&U::video, &U::Video::crt_filter>(),
     .written_as = "crt_filter        = ",
     .write_other = "raw",
     .game = G<&RuntimeConfig::crt_filter>(),
     .game_refused = "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}",
     .game_seq = 33},
    {.section = "video",
     .key = "scanlines",
     .kind = SettingKind::Boolean,
     .files = kBoth,
     .env = "PSX_SCANLINES",
     .env_rule = EnvRule::Flag,
     .default_text = "false",
     .consumer = "renderer",
     .doc = "dark lines between the picture's lines (hotkey too)",
     .field = F<&U::video, &U::Video::scanlines>(),
     .written_as = "scanlines         = ",
     .game = G<&RuntimeConfig::scanlines>(),
     .game_seq = 34},
    {.section = "video",
     .key = "scanline_strength",
     .kind = SettingKind::Fraction,
     .files = kBoth,
     .env = "PSX_SCANLINE_STRENGTH",
     .env_rule = EnvRule::Fraction,
     .default_text = "0.5",
     .consumer = "renderer",
     .doc = "darkness of the scanlines",
     .field = F<&U::video, &U::Video::scanline_strength>(),
     .written_as = "scanline_strength = ",
     .game = G<&RuntimeConfig::scanline_strength>(),
     .game_seq = 35},
    {.section = "video",
     .key = "fov_scale",
     .kind = SettingKind::Number,
     .files = kSettingsToml,
     .env = "PSX_GTE_FOV_SCALE",
     .default_text = "1.0",
     .consumer = "gte",
     .doc = "field-of-view scale, taken when greater than 0 and at most 8",
     .field = F<&U::video, &U::Video::fov_scale>(),
     .written_as = "fov_scale         = "},
    {.section = "video",
     .key = "auto_skip_fmv",
     .kind = SettingKind::Boolean,
     .files = kBoth,
     .default_text = "false",
     .consumer = "shell",
     .doc = "legacy switch: FMV skipping belongs to mods and the value is ignored",
     .field = F<&U::video, &U::Video::auto_skip_fmv>(),
     .written_as = "auto_skip_fmv     = ",
     .game = G<&RuntimeConfig::auto_skip_fmv>(),
     .game_seq = 36},
    {.section = "video",
     .key = "turbo_loads",
     .kind = SettingKind::Boolean,
     .files = kSettingsToml,
     .default_text = "false",
     .consumer = "shell",
     .doc = "deprecated and ignored; dropped on the next save",
     .field = F<&U::video, &U::Video::turbo_loads>()},
    {.section = "video",
     .key = "fast_boot",
     .kind = SettingKind::Boolean,
     .files = kSettingsToml,
     .default_text = "false",
     .consumer = "bios",
     .doc = "skip the boot animation",
     .field = F<&U::video, &U::Video::fast_boot>(),
     .written_as = "fast_boot         = "},
    {.section = "video",
     .key = "bios_hle",
     .kind = SettingKind::Boolean,
     .files = kSettingsToml,
     .env = "PSX_BIOS_HLE",
     .default_text = "false",
     .consumer = "bios",
     .doc = "answer BIOS calls on the host",
     .field = F<&U::video, &U::Video::bios_hle>(),
     .written_as = "bios_hle          = "},
    {.section = "video",
     .key = "fullscreen",
     .kind = SettingKind::Fullscreen,
     .files = kSettingsToml,
     .launcher = "fullscreen",
     .default_text = "0",
     .consumer = "shell",
     .doc = "0 windowed, 1 borderless, 2 exclusive (the launcher key wins)",
     .field = F<&U::video, &U::Video::fullscreen>(),
     .written_as = "fullscreen        = "},
    {.section = "video",
     .key = "low_latency_input",
     .kind = SettingKind::Boolean,
     .files = kBoth,
     .env = "PSX_LOW_LATENCY_INPUT",
     .env_rule = EnvRule::DecimalFlag,
     .default_text = "true",
     .consumer = "presentation",
     .doc = "read the pads as late as possible before a frame",
     .field = F<&U::video, &U::Video::low_latency_input>(),
     .written_as = "low_latency_input = ",
     .game = G<&RuntimeConfig::low_latency_input>(),
     .game_seq = 43},
    {.section = "video",
     .key = "render_thread",
     .kind = SettingKind::Boolean,
     .files = kBoth,
     .env = "PSX_RENDER_THREAD",
     .env_rule = EnvRule::Flag,
     .default_text = "false",
     .consumer = "renderer",
     .doc = "run OpenGL drawing on a thread of its own",
     .field = F<&U::video, &U::Video::render_thread>(),
     .written_as = "render_thread = ",
     .game = G<&RuntimeConfig::render_thread>(),
     .game_seq = 45},
    {.section = "video",
     .key = "present_thread",
     .kind = SettingKind::Boolean,
     .files = kBoth,
     .env = "PSX_PRESENT_THREAD",
     .env_rule = EnvRule::Flag,
     .default_text = "false",
     .consumer = "renderer",
     .doc = "present frames from a thread of their own",
     .field = F<&U::video, &U::Video::present_thread>(),
     .written_as = "present_thread = ",
     .game = G<&RuntimeConfig::present_thread>(),
     .game_seq = 46},
    {.section = "video",
     .key = "frame_generation",
     .kind = SettingKind::Boolean,
     .files = kBoth,
     .env = "PSX_FRAME_GEN",
     .env_rule = EnvRule::Flag,
     .default_text = "false",
     .consumer = "renderer",
     .doc = "draw in-between frames",
     .field = F<&U::video, &U::Video::frame_generation>(),
     .written_as = "frame_generation = ",
     .game = G<&RuntimeConfig::frame_generation>(),
     .game_seq = 47},
    {.section = "video",
     .key = "vsync",
     .kind = SettingKind::Choice,
     .files = kBoth,
     .choices = kVsync,
     .env = "PSX_VSYNC",
     .env_rule = EnvRule::Decimal,
     .launcher = "vsync",
     .default_text = "on",
     .consumer = "presentation",
     .doc = "wait for the display (the variable takes the code: 1, 0, -1 or 2)",
     .field = F<&U::video, &U::Video::vsync>(),
     .written_as = "vsync             = ",
     .write_other = "on",
     .write_negative = "adaptive",
     .game = G<&RuntimeConfig::vsync>(),
     .game_refused = "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": {}",
     .game_seq = 49},
    {.section = "video",
     .key = "frame_interpolation",
     .kind = SettingKind::Boolean,
     .files = kBoth,
     .env = "PSX_FRAME_INTERPOLATION",
     .env_rule = EnvRule::DecimalFlag,
     .default_text = "false",
     .consumer = "presentation",
     .doc = "legacy switch: interpolation belongs to mods and the value is ignored",
     .field = F<&U::video, &U::Video::frame_interpolation>(),
     .written_as = "frame_interpolation = ",
     .game = G<&RuntimeConfig::frame_interpolation>(),
     .game_seq = 50},
    {.section = "video",
     .key = "frame_interpolation_fps",
     .kind = SettingKind::ZeroOrAtLeast,
     .files = kBoth,
     .min = 90,
     .max = INT32_MAX,
     .env = "PSX_FRAME_INTERPOLATION_FPS",
     .env_rule = EnvRule::ZeroOrAtLeast,
     .default_text = "0",
     .consumer = "presentation",
     .doc = "interpolation rate, 0 for the display's",
     .field = F<&U::video, &U::Video::frame_interpolation_fps>(),
     .written_as = "frame_interpolation_fps = ",
     .game = G<&RuntimeConfig::frame_interpolation_fps>(),
     .game_refused = "[video] frame_interpolation_fps must be 0 (display) or >= 90",
     .game_seq = 51,
     .game_form = kLow32},
    {.section = "video",
     .key = "aspect_ratio",
     .kind = SettingKind::Aspect,
     .files = kBoth,
     .default_text = "4:3",
     .consumer = "presentation",
     .doc = "display aspect; widescreen belongs to mods and a wider value is clamped",
     .field = F<&U::video, &U::Video::aspect_ratio>(),
     .written_as = "aspect_ratio      = ",
     .game_seq = 53},
    {.section = "video",
     .key = "adaptive_view",
     .kind = SettingKind::Boolean,
     .files = kSettingsToml,
     .default_text = "false",
     .consumer = "launcher",
     .doc = "kept for the launcher; the runtime does not read it",
     .field = F<&U::video, &U::Video::adaptive_view>(),
     .written_as = "adaptive_view     = "},
    {.section = "video",
     .key = "rewind",
     .kind = SettingKind::Boolean,
     .files = kSettingsToml,
     .default_text = "false",
     .consumer = "savestate",
     .doc = "keep a rewind history",
     .field = F<&U::video, &U::Video::rewind>(),
     .written_as = "rewind            = "},
    {.section = "video",
     .key = "rewind_depth",
     .kind = SettingKind::Snap,
     .files = kSettingsToml,
     .choices = kRewindDepths,
     .default_text = "50",
     .consumer = "savestate",
     .doc = "rewind history length",
     .field = F<&U::video, &U::Video::rewind_depth>(),
     .written_as = "rewind_depth      = "},
    {.section = "video",
     .key = "rewind_interval",
     .kind = SettingKind::Snap,
     .files = kSettingsToml,
     .choices = kRewindIntervals,
     .default_text = "15",
     .consumer = "savestate",
     .doc = "frames between rewind points",
     .field = F<&U::video, &U::Video::rewind_interval>(),
     .written_as = "rewind_interval   = "},
    // game.toml-only [video] keys
    {.section = "video",
     .key = "depth24_trailing_margin",
     .kind = SettingKind::Integer,
     .files = kGameToml,
     .min = 0,
     .max = 64,
     .default_text = "8",
     .consumer = "gpu",
     .doc = "columns kept past a 24-bit picture's upload",
     .game = G<&RuntimeConfig::depth24_trailing_margin>(),
     .game_seq = 2},
    {.section = "video",
     .key = "resolution_reference_lines",
     .kind = SettingKind::Integer,
     .files = kGameToml,
     .min = 120,
     .max = 1024,
     .default_text = "240",
     .consumer = "presentation",
     .doc = "the output height that 1x stands for",
     .game = G<&RuntimeConfig::resolution_reference_lines>(),
     .game_seq = 6},
    {.section = "video",
     .key = "antialiasing_mode",
     .kind = SettingKind::Choice,
     .files = kGameToml,
     .choices = kAaModes,
     .env = "PSX_AA_MODE",
     .env_rule = EnvRule::Name,
     .launcher = "aa",
     .default_text = "off",
     .consumer = "renderer",
     .doc = "post-process antialiasing",
     .game = G<&RuntimeConfig::antialiasing_mode>(),
     .game_seq = 9},
    {.section = "video",
     .key = "bloom",
     .kind = SettingKind::Number,
     .files = kGameToml,
     .min = 0,
     .max = 2,
     .env = "PSX_BLOOM",
     .launcher = "bloom",
     .default_text = "0.0",
     .consumer = "renderer",
     .doc = "bloom strength, 0.0 to 2.0",
     .game = G<&RuntimeConfig::bloom>(),
     .game_seq = 10},
    {.section = "video",
     .key = "post_shader",
     .kind = SettingKind::Path,
     .files = kGameToml,
     .env = "PSX_POST_SHADER",
     .default_text = "none",
     .consumer = "renderer",
     .doc = "post-effect preset (relative to the game folder; the launcher's style vibrant or neutral picks one)",
     .game_seq = 11},
    {.section = "video",
     .key = "supersample",
     .kind = SettingKind::Number,
     .files = kGameToml,
     .min = 1,
     .max = 4,
     .env = "PSX_SUPERSAMPLE",
     .env_rule = EnvRule::Supersample,
     .default_text = "1.0",
     .consumer = "presentation",
     .doc = "factor on the internal-resolution target, 1.0 to 4.0 (the variable also takes \"2x\")",
     .game = G<&RuntimeConfig::supersample>(),
     .game_seq = 12,
     .game_form = kThousandths},
    {.section = "video",
     .key = "offer_vulkan",
     .kind = SettingKind::Boolean,
     .files = kGameToml,
     .default_text = "false",
     .consumer = "shell",
     .doc = "whether a Vulkan request is honoured at all",
     .game = G<&RuntimeConfig::offer_vulkan>(),
     .game_seq = 16},
    {.section = "video",
     .key = "pgxp_cpu_mode",
     .kind = SettingKind::Boolean,
     .files = kGameToml,
     .env = "PSX_PGXP_CPU_MODE",
     .launcher = "cpu",
     .default_text = "false",
     .consumer = "gte",
     .doc = "track precise positions through CPU code",
     .game = G<&RuntimeConfig::pgxp_cpu_mode>(),
     .game_seq = 19},
    {.section = "video",
     .key = "pgxp_tolerance",
     .kind = SettingKind::Number,
     .files = kGameToml,
     .default_text = "0.5",
     .consumer = "gte",
     .doc = "distance under which a precise position is kept",
     .game = G<&RuntimeConfig::pgxp_tolerance, &RuntimeConfig::has_pgxp_tolerance>(),
     .game_seq = 20},
    {.section = "video",
     .key = "pgxp_position_fallback",
     .kind = SettingKind::Boolean,
     .files = kGameToml,
     .default_text = "true",
     .consumer = "gte",
     .doc = "use the console's position where no precise one matches",
     .game = G<&RuntimeConfig::pgxp_position_fallback, &RuntimeConfig::has_pgxp_position_fallback>(),
     .game_seq = 21},
    {.section = "video",
     .key = "pgxp_preserve_projection",
     .kind = SettingKind::Boolean,
     .files = kGameToml,
     .default_text = "false",
     .consumer = "gte",
     .doc = "keep the game's own projection",
     .game = G<&RuntimeConfig::pgxp_preserve_projection>(),
     .game_seq = 22},
    {.section = "video",
     .key = "fmv_chroma_smoothing",
     .kind = SettingKind::Boolean,
     .files = kGameToml,
     .env = "PSX_FMV_CHROMA",
     .env_rule = EnvRule::Flag,
     .launcher = "fmv",
     .default_text = "false",
     .consumer = "renderer",
     .doc = "smooth the colour of full-motion video",
     .game = G<&RuntimeConfig::fmv_chroma_smoothing>(),
     .game_seq = 23,
     .record = R<&SR::renderer, &RS::fmv_chroma_smoothing>()},
    {.section = "video",
     .key = "texture_lod",
     .kind = SettingKind::Choice,
     .files = kGameToml,
     .choices = kTextureLod,
     .env = "PSX_TEXTURE_LOD",
     .env_rule = EnvRule::Decimal,
     .launcher = "lod",
     .default_text = "off",
     .consumer = "renderer",
     .doc = "texture mip-maps (the variable takes the code)",
     .game = G<&RuntimeConfig::texture_lod>(),
     .game_seq = 24,
     .record = R<&SR::renderer, &RS::texture_lod>()},
    {.section = "video",
     .key = "anisotropic_filtering",
     .kind = SettingKind::Integer,
     .files = kGameToml,
     .min = 1,
     .max = 16,
     .env = "PSX_ANISO",
     .env_rule = EnvRule::Decimal,
     .launcher = "aniso",
     .default_text = "1",
     .consumer = "renderer",
     .doc = "anisotropic filtering",
     .game = G<&RuntimeConfig::anisotropic_filtering>(),
     .game_refused = "[video] anisotropic_filtering must be 1..16: {}",
     .game_seq = 25,
     .game_form = kLow32,
     .record = R<&SR::renderer, &RS::anisotropy>()},
    {.section = "video",
     .key = "accurate_blending",
     .kind = SettingKind::Boolean,
     .files = kGameToml,
     .env = "PSX_ACCURATE_BLENDING",
     .env_rule = EnvRule::Flag,
     .default_text = "true",
     .consumer = "renderer",
     .doc = "the console's blending rounding",
     .game = G<&RuntimeConfig::accurate_blending>(),
     .game_seq = 26,
     .record = R<&SR::renderer, &RS::accurate_blending>()},
    {.section = "video",
     .key = "dithering",
     .kind = SettingKind::Choice,
     .files = kGameToml,
     .choices = kDithering,
     .env = "PSX_DITHERING",
     .env_rule = EnvRule::Decimal,
     .default_text = "on",
     .consumer = "renderer",
     .doc = "dithering of shaded drawing (the variable takes the code)",
     .game = G<&RuntimeConfig::dithering>(),
     .game_refused = "[video] dithering must be \"on\", \"fine\" or \"off\": {}",
     .game_seq = 27,
     .record = R<&SR::renderer, &RS::dithering>()},
    {.section = "video",
     .key = "pgxp_depth_buffer",
     .kind = SettingKind::Boolean,
     .files = kGameToml,
     .env = "PSX_PGXP_DEPTH",
     .env_rule = EnvRule::Flag,
     .default_text = "false",
     .consumer = "renderer",
     .doc = "precise depth buffer",
     .game = G<&RuntimeConfig::pgxp_depth_buffer>(),
     .game_seq = 28,
     .record = R<&SR::renderer, &RS::pgxp_depth>()},
    {.section = "video",
     .key = "pgxp_color_correction",
     .kind = SettingKind::Boolean,
     .files = kGameToml,
     .env = "PSX_PGXP_COLOR",
     .env_rule = EnvRule::Flag,
     .launcher = "color",
     .default_text = "false",
     .consumer = "renderer",
     .doc = "perspective-correct shading",
     .game = G<&RuntimeConfig::pgxp_color_correction>(),
     .game_seq = 29,
     .record = R<&SR::renderer, &RS::pgxp_color_perspective>()},
    {.section = "video",
     .key = "pgxp_depth_threshold",
     .kind = SettingKind::Number,
     .files = kGameToml,
     .env = "PSX_PGXP_DEPTH_THRESHOLD",
     .env_rule = EnvRule::Number,
     .default_text = "4096.0",
     .consumer = "renderer",
     .doc = "depth range of the precise depth buffer",
     .game = G<&RuntimeConfig::pgxp_depth_threshold>(),
     .game_seq = 30,
     .record = R<&SR::renderer, &RS::pgxp_depth_threshold>()},
    {.section = "video",
     .key = "pgxp_seam",
     .kind = SettingKind::Choice,
     .files = kGameToml,
     .choices = kSeams,
     .env = "PSX_PGXP_SEAM",
     .env_rule = EnvRule::Decimal,
     .default_text = "off",
     .consumer = "renderer",
     .doc = "closing of seams between precise polygons (the variable takes the code)",
     .game = G<&RuntimeConfig::pgxp_seam>(),
     .game_refused = "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\"",
     .game_seq = 31,
     .record = R<&SR::renderer, &RS::pgxp_seam>()},
    {.section = "video",
     .key = "pgxp_mod_only",
     .kind = SettingKind::Boolean,
     .files = kGameToml,
     .default_text = "false",
     .consumer = "gte",
     .doc = "precise geometry only when a mod asks for it",
     .game = G<&RuntimeConfig::pgxp_mod_only>(),
     .game_seq = 32},
    {.section = "video",
     .key = "texture_window_batching",
     .kind = SettingKind::Boolean,
     .files = kGameToml,
     .env = "PSX_GL_TEXWIN_BATCH",
     .env_rule = EnvRule::Flag,
     .default_text = "false",
     .consumer = "renderer",
     .doc = "batch texture-window draws",
     .game = G<&RuntimeConfig::texture_window_batching>(),
     .game_seq = 44,
     .record = R<&SR::renderer, &RS::texture_window_batching>()},
    {.section = "video",
     .key = "frame_generation_method",
     .kind = SettingKind::Choice,
     .files = kGameToml,
     .choices = kFrameGen,
     .env = "PSX_FRAME_GEN_METHOD",
     .env_rule = EnvRule::NameOrEmpty,
     .env_refused = "kelvardin: PSX_FRAME_GEN_METHOD={} ignored (redraw|reprojection)",
     .default_text = "redraw",
     .consumer = "renderer",
     .doc = "how in-between frames are drawn",
     .game = G<&RuntimeConfig::frame_generation_method>(),
     .game_refused = "[video] frame_generation_method must be \"redraw\"|\"reprojection\": {}",
     .game_seq = 48},
    {.section = "video",
     .key = "offer_frame_interpolation",
     .kind = SettingKind::Boolean,
     .files = kGameToml,
     .default_text = "true",
     .consumer = "launcher",
     .doc = "the launcher offers frame interpolation",
     .game = G<&RuntimeConfig::offer_frame_interpolation>(),
     .game_seq = 52},
    {.section = "video",
     .key = "offer_skip_fmv",
     .kind = SettingKind::Boolean,
     .files = kGameToml,
     .default_text = "true",
     .consumer = "launcher",
     .doc = "the launcher offers FMV skipping",
     .game = G<&RuntimeConfig::offer_skip_fmv>(),
     .game_seq = 37},
    {.section = "video",
     .key = "fmv_skip_total_table",
     .kind = SettingKind::Integer,
     .files = kGameToml,
     .min = INT32_MIN,
     .max = INT32_MAX,
     .default_text = "0",
     .consumer = "mods",
     .doc = "FMV skip: table address",
     .game = G<&RuntimeConfig::fmv_skip_total_table>(),
     .game_seq = 38,
     .game_form = kLow32},
    {.section = "video",
     .key = "fmv_skip_movie_id",
     .kind = SettingKind::Integer,
     .files = kGameToml,
     .min = INT32_MIN,
     .max = INT32_MAX,
     .default_text = "0",
     .consumer = "mods",
     .doc = "FMV skip: movie id address",
     .game = G<&RuntimeConfig::fmv_skip_movie_id>(),
     .game_seq = 39,
     .game_form = kLow32},
    {.section = "video",
     .key = "fmv_skip_end_total",
     .kind = SettingKind::Integer,
     .files = kGameToml,
     .min = INT32_MIN,
     .max = INT32_MAX,
     .default_text = "0",
     .consumer = "mods",
     .doc = "FMV skip: end total",
     .game = G<&RuntimeConfig::fmv_skip_end_total>(),
     .game_seq = 40,
     .game_form = kLow32},
    {.section = "video",
     .key = "fmv_skip_no_xa",
     .kind = SettingKind::Boolean,
     .files = kGameToml,
     .default_text = "false",
     .consumer = "mods",
     .doc = "FMV skip: movies without XA audio",
     .game = G<&RuntimeConfig::fmv_skip_no_xa>(),
     .game_seq = 41},
    {.section = "video",
     .key = "fmv_skip_no_xa_hold",
     .kind = SettingKind::Integer,
     .files = kGameToml,
     .min = 4,
     .max = 3600,
     .default_text = "4",
     .consumer = "mods",
     .doc = "FMV skip: VBlanks to hold",
     .game = G<&RuntimeConfig::fmv_skip_no_xa_hold>(),
     .game_refused = "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks",
     .game_seq = 42,
     .game_form = kLow32},

    // ---- [audio] -----------------------------------------------------------------------------------------
    {.section = "audio",
     .key = "frequency",
     .kind = SettingKind::IntegerSet,
     .files = kSettingsToml,
     .choices = kRates,
     .default_text = "44100",
     .consumer = "audio",
     .doc = "rate the audio stream is opened at",
     .field = F<&U::audio, &U::Audio::frequency>(),
     .written_as = "frequency = ",
     .record = R<&SR::audio, &AS::frequency>()},
    {.section = "audio",
     .key = "spu_hq",
     .kind = SettingKind::Boolean,
     .files = kBoth,
     .env = "PSX_AUDIO_SHADOW",
     .default_text = "false",
     .consumer = "spu",
     .doc = "verified higher-precision voice mix (the variable: yes on, 0 or false off)",
     .field = F<&U::audio, &U::Audio::spu_hq>(),
     .written_as = "spu_hq = ",
     .game = G<&RuntimeConfig::spu_hq>(),
     .game_seq = 2,
     .record = R<&SR::audio, &AS::spu_hq>()},
    {.section = "audio",
     .key = "buffer_ms",
     .kind = SettingKind::Integer,
     .files = kGameToml,
     .min = 30,
     .max = 500,
     .default_text = "180",
     .consumer = "audio",
     .doc = "target fill of the audio buffer in milliseconds",
     .game = G<&RuntimeConfig::buffer_ms>(),
     .game_seq = 1,
     .record = R<&SR::audio, &AS::buffer_ms>()},

    // ---- settings.toml: [hotkeys] to [tamblin_timing] -------------------------------------------------------
    {.section = "hotkeys",
     .key = "rewind_pad",
     .kind = SettingKind::Integer,
     .files = kSettingsToml,
     .min = 0,
     .max = kPadCodeMax,
     .default_text = "1272",
     .consumer = "presentation",
     .doc = "pad hotkey code of rewind",
     .field = F<&U::hotkeys, &U::Hotkeys::rewind_pad>()},
    {.section = "hotkeys",
     .key = "save_state_menu_pad",
     .kind = SettingKind::Integer,
     .files = kSettingsToml,
     .min = 0,
     .max = kPadCodeMax,
     .default_text = "2040",
     .consumer = "presentation",
     .doc = "pad hotkey code of the savestate menu",
     .field = F<&U::hotkeys, &U::Hotkeys::save_state_menu_pad>()},
    {.section = "hotkeys",
     .key = "fast_forward_pad",
     .kind = SettingKind::Integer,
     .files = kSettingsToml,
     .min = 0,
     .max = kPadCodeMax,
     .default_text = "1528",
     .consumer = "presentation",
     .doc = "pad hotkey code of held fast forward",
     .field = F<&U::hotkeys, &U::Hotkeys::fast_forward_pad>()},
    {.section = "hotkeys",
     .key = "fast_forward_toggle_pad",
     .kind = SettingKind::Integer,
     .files = kSettingsToml,
     .min = 0,
     .max = kPadCodeMax,
     .default_text = "0",
     .consumer = "presentation",
     .doc = "pad hotkey code of the fast-forward toggle",
     .field = F<&U::hotkeys, &U::Hotkeys::fast_forward_toggle_pad>()},
    {.section = "launcher",
     .key = "skip_launcher",
     .kind = SettingKind::Boolean,
     .files = kSettingsToml,
     .default_text = "false",
     .consumer = "launcher",
     .doc = "kept for the launcher",
     .field = F<&U::launcher, &U::Launcher::skip_launcher>()},
    {.section = "netplay",
     .key = "player_name",
     .kind = SettingKind::Text,
     .files = kSettingsToml,
     .default_text = "empty",
     .consumer = "launcher",
     .doc = "kept for the launcher",
     .field = F<&U::netplay, &U::Netplay::player_name>()},
    {.section = "netplay",
     .key = "lobby_url",
     .kind = SettingKind::Text,
     .files = kSettingsToml,
     .default_text = "empty",
     .consumer = "launcher",
     .doc = "kept for the launcher",
     .field = F<&U::netplay, &U::Netplay::lobby_url>()},
    {.section = "bios",
     .key = "path",
     .kind = SettingKind::Path,
     .files = kSettingsToml,
     .option = "--bios",
     .default_text = "built-in",
     .consumer = "shell",
     .doc = "BIOS image when the command line names none (relative: beside the program)",
     .field = F<&U::bios, &U::Bios::path>()},
    {.section = "disc",
     .key = "path",
     .kind = SettingKind::Path,
     .files = kSettingsToml,
     .option = "--disc",
     .default_text = "none",
     .consumer = "shell",
     .doc = "disc image when the command line names none",
     .field = F<&U::disc, &U::Disc::path>()},
    {.section = "disc",
     .key = "selected",
     .kind = SettingKind::Index,
     .files = kSettingsToml,
     .default_text = "1",
     .consumer = "shell",
     .doc = "disc of the game's roster, from 1",
     .field = F<&U::disc, &U::Disc::selected>()},
    {.section = "memcard",
     .key = "dir",
     .kind = SettingKind::Path,
     .files = kSettingsToml,
     .option = "--memcard-dir",
     .default_text = "the program's folder",
     .consumer = "shell",
     .doc = "folder for memory cards and savestates",
     .field = F<&U::memcard, &U::Memcard::dir>()},
    {.section = "memcard",
     .key = "card1",
     .kind = SettingKind::Path,
     .files = kSettingsToml,
     .default_text = "in dir",
     .consumer = "sio",
     .doc = "memory card image of slot 1",
     .field = F<&U::memcard, &U::Memcard::card1>()},
    {.section = "memcard",
     .key = "card2",
     .kind = SettingKind::Path,
     .files = kSettingsToml,
     .default_text = "in dir",
     .consumer = "sio",
     .doc = "memory card image of slot 2",
     .field = F<&U::memcard, &U::Memcard::card2>()},
    {.section = "memcard",
     .key = "enable1",
     .kind = SettingKind::Boolean,
     .files = kSettingsToml,
     .default_text = "true",
     .consumer = "sio",
     .doc = "slot 1 holds a card",
     .field = F<&U::memcard, &U::Memcard::enable1>()},
    {.section = "memcard",
     .key = "enable2",
     .kind = SettingKind::Boolean,
     .files = kSettingsToml,
     .default_text = "true",
     .consumer = "sio",
     .doc = "slot 2 holds a card",
     .field = F<&U::memcard, &U::Memcard::enable2>()},
    {.section = "localization",
     .key = "language",
     .kind = SettingKind::Text,
     .files = kBoth,
     .env = "PSX_LANG",
     .default_text = "en",
     .consumer = "xlate",
     .doc = "text language",
     .field = F<&U::localization, &U::Localization::language>()},
    {.section = "tamblin_timing",
     .key = "mode",
     .kind = SettingKind::LowerChoice,
     .files = kBoth,
     .choices = kTimingModes,
     .default_text = "stock",
     .consumer = "shell",
     .doc = "timing window mode",
     .field = F<&U::tamblin_timing, &U::TamblinTiming::mode>(),
     .game_seq = 1},
    {.section = "tamblin_timing",
     .key = "extra_early",
     .kind = SettingKind::Integer,
     .files = kBoth,
     .min = 0,
     .max = 60,
     .default_text = "0",
     .consumer = "shell",
     .doc = "frames added before the window",
     .field = F<&U::tamblin_timing, &U::TamblinTiming::extra_early>(),
     .game = {.integer = +[](RuntimeConfig& r) { return &r.tamblin_timing.extra_early; }},
     .game_seq = 2},
    {.section = "tamblin_timing",
     .key = "extra_late",
     .kind = SettingKind::Integer,
     .files = kBoth,
     .min = 0,
     .max = 60,
     .default_text = "0",
     .consumer = "shell",
     .doc = "frames added after the window",
     .field = F<&U::tamblin_timing, &U::TamblinTiming::extra_late>(),
     .game = {.integer = +[](RuntimeConfig& r) { return &r.tamblin_timing.extra_late; }},
     .game_seq = 3},

    // ---- [controller]: settings.toml's is read by its own reader (ports and the shared dead zone depend on
    // each other); game.toml's pad modes, devices and shortcut by its block's own code
    {.section = "controller",
     .key = "pN_device",
     .kind = SettingKind::Text,
     .files = kBoth,
     .default_text = "keyboard for port 1, none for 2 to 5",
     .consumer = "sio",
     .doc = "device of port N (1 to 5 in settings.toml, 1 and 2 in game.toml)",
     .game_seq = 5},
    {.section = "controller",
     .key = "pN_analog",
     .kind = SettingKind::Boolean,
     .files = kBoth,
     .default_text = "true",
     .consumer = "sio",
     .doc = "pad mode of port N: true analog, false digital",
     .game_seq = 2},
    {.section = "controller",
     .key = "pN_mode",
     .kind = SettingKind::Choice,
     .files = kBoth,
     .choices = kPadModes,
     .default_text = "analog",
     .consumer = "sio",
     .doc = "pad mode of port N (wins over pN_analog; settings.toml also takes hybrid as analog)",
     .game_seq = 4},
    {.section = "controller",
     .key = "pN_deadzone",
     .kind = SettingKind::Integer,
     .files = kSettingsToml,
     .min = 0,
     .max = 32767,
     .default_text = "3277",
     .consumer = "sio",
     .doc = "stick dead zone of port N"},
    {.section = "controller",
     .key = "multitap",
     .kind = SettingKind::Boolean,
     .files = kBoth,
     .default_text = "true",
     .consumer = "sio",
     .doc = "multitap on port 1",
     .game = G<&RuntimeConfig::multitap, &RuntimeConfig::has_multitap>(),
     .game_seq = 10},
    {.section = "controller",
     .key = "multitap_analog",
     .kind = SettingKind::Boolean,
     .files = kBoth,
     .default_text = "true",
     .consumer = "sio",
     .doc = "pads behind the multitap may be analog",
     .game = G<&RuntimeConfig::multitap_analog, &RuntimeConfig::has_multitap_analog>(),
     .game_seq = 11},
    {.section = "controller",
     .key = "deadzone",
     .kind = SettingKind::Integer,
     .files = kBoth,
     .min = 0,
     .max = 32767,
     .default_text = "3277",
     .consumer = "sio",
     .doc = "stick dead zone of every port that names none",
     .game = G<&RuntimeConfig::deadzone, &RuntimeConfig::has_deadzone>(),
     .game_seq = 8},
    {.section = "controller",
     .key = "default_analog",
     .kind = SettingKind::Boolean,
     .files = kGameToml,
     .default_text = "true",
     .consumer = "sio",
     .doc = "pad mode of both ports",
     .game_seq = 1},
    {.section = "controller",
     .key = "default_mode",
     .kind = SettingKind::Choice,
     .files = kGameToml,
     .choices = kPadModes,
     .default_text = "analog",
     .consumer = "sio",
     .doc = "pad mode of both ports",
     .game_seq = 3},
    {.section = "controller",
     .key = "lock_mode",
     .kind = SettingKind::Boolean,
     .files = kGameToml,
     .default_text = "false",
     .consumer = "sio",
     .doc = "the game's pad modes win over settings.toml",
     .game = G<&RuntimeConfig::lock_mode>(),
     .game_seq = 6},
    {.section = "controller",
     .key = "lock_device",
     .kind = SettingKind::Boolean,
     .files = kGameToml,
     .default_text = "false",
     .consumer = "sio",
     .doc = "the game's devices win",
     .game = G<&RuntimeConfig::lock_device>(),
     .game_seq = 7},
    {.section = "controller",
     .key = "multitap_port",
     .kind = SettingKind::Integer,
     .files = kGameToml,
     .min = 1,
     .max = 2,
     .default_text = "1",
     .consumer = "sio",
     .doc = "port of the multitap",
     .game = G<&RuntimeConfig::multitap_port, &RuntimeConfig::has_multitap_port>(),
     .game_refused = "[controller] multitap_port must be 1 or 2, got {}",
     .game_seq = 9},
    {.section = "controller",
     .key = "legacy_pad_config",
     .kind = SettingKind::Boolean,
     .files = kGameToml,
     .default_text = "false",
     .consumer = "sio",
     .doc = "the older pad configuration",
     .game = G<&RuntimeConfig::legacy_pad_config>(),
     .game_seq = 12},
    {.section = "controller",
     .key = "direct_shortcut",
     .kind = SettingKind::Choice,
     .files = kGameToml,
     .choices = kShortcuts,
     .default_text = "none",
     .consumer = "presentation",
     .doc = "action of a gamepad button; needs direct_shortcut_button",
     .game_seq = 13},
    {.section = "controller",
     .key = "direct_shortcut_button",
     .kind = SettingKind::Text,
     .files = kGameToml,
     .default_text = "none",
     .consumer = "presentation",
     .doc = "gamepad button name of direct_shortcut"},
    {.section = "controller",
     .key = "anti_deadzone",
     .kind = SettingKind::Integer,
     .files = kGameToml,
     .min = 0,
     .max = 32767,
     .default_text = "0",
     .consumer = "sio",
     .doc = "stick anti-dead zone",
     .game = G<&RuntimeConfig::anti_deadzone, &RuntimeConfig::has_anti_deadzone>(),
     .game_seq = 14},

    // ---- game.toml: [localization], [runtime], [timing] -----------------------------------------------------
    {.section = "localization",
     .key = "default",
     .kind = SettingKind::Text,
     .files = kGameToml,
     .default_text = "en",
     .consumer = "xlate",
     .doc = "text language (wins over language)"},
    {.section = "localization",
     .key = "languages",
     .kind = SettingKind::Table,
     .files = kGameToml,
     .default_text = "none",
     .consumer = "xlate",
     .doc = "array of {code, label} the player may choose from"},
    {.section = "runtime",
     .key = "language",
     .kind = SettingKind::Text,
     .files = kGameToml,
     .default_text = "en",
     .consumer = "xlate",
     .doc = "text language (wins over [localization])",
     .game_seq = 1},
    {.section = "runtime",
     .key = "debug_port",
     .kind = SettingKind::Integer,
     .files = kGameToml,
     .min = 0,
     .max = 65535,
     .option = "--debug-port",
     .default_text = "off",
     .consumer = "debug",
     .doc = "debug server port (--debug-port wins)",
     .game = G<&RuntimeConfig::debug_port, &RuntimeConfig::has_debug_port>(),
     .game_seq = 2},
    {.section = "runtime",
     .key = "window_title",
     .kind = SettingKind::Text,
     .files = kGameToml,
     .option = "--window-title",
     .default_text = "the game's name",
     .consumer = "shell",
     .doc = "window title (--window-title wins)",
     .game_seq = 3},
    {.section = "runtime",
     .key = "controller",
     .kind = SettingKind::LowerChoice,
     .files = kGameToml,
     .choices = kControllers,
     .default_text = "none",
     .consumer = "sio",
     .doc = "controller kind the game expects",
     .game_seq = 4},
    {.section = "runtime",
     .key = "memcard_dir",
     .kind = SettingKind::Path,
     .files = kGameToml,
     .option = "--memcard-dir",
     .default_text = "the program's folder",
     .consumer = "shell",
     .doc = "memory card folder",
     .game_seq = 5},
    {.section = "runtime",
     .key = "disc_speed",
     .kind = SettingKind::Text,
     .files = kGameToml,
     .default_text = "2x",
     .consumer = "cdrom",
     .doc = "instant, 4x or 2x",
     .game_seq = 6},
    {.section = "runtime",
     .key = "instant_max_per_frame",
     .kind = SettingKind::Integer,
     .files = kGameToml,
     .min = 1,
     .max = 4096,
     .default_text = "not set",
     .consumer = "cdrom",
     .doc = "instant reads per frame",
     .game = G<&RuntimeConfig::instant_max_per_frame, &RuntimeConfig::has_instant_max_per_frame>(),
     .game_seq = 7},
    {.section = "runtime",
     .key = "warm_cd_routes",
     .kind = SettingKind::Table,
     .files = kGameToml,
     .default_text = "none",
     .consumer = "cdrom",
     .doc = "array of {arm_lba, lbas, instant_max_per_frame}: reads served instantly (warm_cd_route: one)",
     .game_seq = 8},
    {.section = "runtime",
     .key = "fast_boot",
     .kind = SettingKind::Boolean,
     .files = kGameToml,
     .default_text = "false",
     .consumer = "bios",
     .doc = "skip the boot animation",
     .game = G<&RuntimeConfig::fast_boot>(),
     .game_seq = 9},
    {.section = "runtime",
     .key = "zidizedo",
     .kind = SettingKind::Boolean,
     .files = kGameToml,
     .default_text = "true",
     .consumer = "bios",
     .doc = "allow the built-in BIOS image",
     .game = G<&RuntimeConfig::zidizedo>(),
     .game_seq = 10},
    {.section = "runtime",
     .key = "bios_hle",
     .kind = SettingKind::Boolean,
     .files = kGameToml,
     .env = "PSX_BIOS_HLE",
     .default_text = "true",
     .consumer = "bios",
     .doc = "answer BIOS calls on the host",
     .game = G<&RuntimeConfig::bios_hle>(),
     .game_seq = 11},
    {.section = "runtime",
     .key = "bios_hle_keep_intro",
     .kind = SettingKind::Boolean,
     .files = kGameToml,
     .env = "PSX_BIOS_HLE_KEEP_INTRO",
     .default_text = "false",
     .consumer = "bios",
     .doc = "keep the boot animation under BIOS HLE",
     .game = G<&RuntimeConfig::bios_hle_keep_intro>(),
     .game_seq = 12},
    {.section = "runtime",
     .key = "hide_hidden_mod_features",
     .kind = SettingKind::Boolean,
     .files = kGameToml,
     .default_text = "false",
     .consumer = "mods",
     .doc = "hide mod features marked hidden",
     .game = G<&RuntimeConfig::hide_hidden_mod_features>(),
     .game_seq = 13},
    {.section = "runtime",
     .key = "hle_scheduler",
     .kind = SettingKind::Boolean,
     .files = kGameToml,
     .env = "PSX_HLE_SCHEDULER",
     .default_text = "true",
     .consumer = "cpu",
     .doc = "host scheduler for guest threads",
     .game = G<&RuntimeConfig::hle_scheduler>(),
     .game_seq = 14},
    {.section = "runtime",
     .key = "overlay_cache",
     .kind = SettingKind::Boolean,
     .files = kGameToml,
     .default_text = "false",
     .consumer = "overlay",
     .doc = "keep compiled overlays",
     .game = G<&RuntimeConfig::overlay_cache>(),
     .game_seq = 15},
    {.section = "runtime",
     .key = "overlay_capture_history",
     .kind = SettingKind::Boolean,
     .files = kGameToml,
     .default_text = "false",
     .consumer = "overlay",
     .doc = "keep every overlay capture",
     .game = G<&RuntimeConfig::overlay_capture_history>(),
     .game_seq = 16},
    {.section = "runtime",
     .key = "overlay_capture_persist_dir",
     .kind = SettingKind::Text,
     .files = kGameToml,
     .default_text = "none",
     .consumer = "overlay",
     .doc = "folder for overlay captures",
     .game_seq = 17},
    {.section = "runtime",
     .key = "turbo_loads",
     .kind = SettingKind::Boolean,
     .files = kGameToml,
     .default_text = "false",
     .consumer = "shell",
     .doc = "deprecated and ignored",
     .game = G<&RuntimeConfig::turbo_loads, &RuntimeConfig::has_turbo_loads>(),
     .game_seq = 18},
    {.section = "runtime",
     .key = "offer_turbo_loads",
     .kind = SettingKind::Boolean,
     .files = kGameToml,
     .default_text = "false",
     .consumer = "shell",
     .doc = "deprecated and ignored",
     .game = G<&RuntimeConfig::offer_turbo_loads, &RuntimeConfig::has_offer_turbo_loads>(),
     .game_seq = 19},
    {.section = "runtime",
     .key = "turbo_audio_sink",
     .kind = SettingKind::Boolean,
     .files = kGameToml,
     .default_text = "false",
     .consumer = "audio",
     .doc = "keep the audio running under fast forward",
     .game = G<&RuntimeConfig::turbo_audio_sink>(),
     .game_seq = 20},
    {.section = "runtime",
     .key = "idle_skip",
     .kind = SettingKind::Boolean,
     .files = kGameToml,
     .env = "PSX_IDLE_SKIP",
     .default_text = "false",
     .consumer = "cpu",
     .doc = "skip idle loops",
     .game = G<&RuntimeConfig::idle_skip>(),
     .game_seq = 21},
    {.section = "runtime",
     .key = "overlay_autocompile_cmd",
     .kind = SettingKind::Text,
     .files = kGameToml,
     .env = "PSX_OVERLAY_AUTOCOMPILE_CMD",
     .default_text = "none",
     .consumer = "overlay",
     .doc = "command that compiles overlays",
     .game_seq = 22},
    {.section = "runtime",
     .key = "overlay_autocompile_cmd_tcc",
     .kind = SettingKind::Text,
     .files = kGameToml,
     .default_text = "none",
     .consumer = "overlay",
     .doc = "command that compiles overlays with tcc",
     .game_seq = 23},
    {.section = "runtime",
     .key = "overlay_backend",
     .kind = SettingKind::Text,
     .files = kGameToml,
     .env = "PSX_OVERLAY_BACKEND",
     .default_text = "none",
     .consumer = "overlay",
     .doc = "overlay compiler back end",
     .game_seq = 24},
    {.section = "runtime",
     .key = "overlay_region_floor",
     .kind = SettingKind::Text,
     .files = kGameToml,
     .env = "PSX_OVERLAY_REGION_FLOOR",
     .default_text = "not set",
     .consumer = "overlay",
     .doc = "lowest address of overlay code (hexadecimal text)",
     .game_seq = 25},
    {.section = "runtime",
     .key = "overlay_native_block",
     .kind = SettingKind::Table,
     .files = kGameToml,
     .env = "PSX_NATIVE_BLOCK",
     .default_text = "none",
     .consumer = "overlay",
     .doc = "array of addresses kept out of native overlay code",
     .game_seq = 26},
    {.section = "timing",
     .key = "guest_cycle_scale",
     .kind = SettingKind::Integer,
     .files = kGameToml,
     .min = 1,
     .max = 64,
     .env = "PSX_GUEST_CYCLE_SCALE",
     .default_text = "1",
     .consumer = "timing",
     .doc = "guest clock multiplier",
     .game = G<&RuntimeConfig::guest_cycle_scale>(),
     .game_refused = "[timing] guest_cycle_scale must be 1..64",
     .game_seq = 1},
    {.section = "timing",
     .key = "guest_cycle_scale_gated",
     .kind = SettingKind::Boolean,
     .files = kGameToml,
     .default_text = "false",
     .consumer = "timing",
     .doc = "the multiplier applies only while the gate holds",
     .game = G<&RuntimeConfig::guest_cycle_scale_gated>(),
     .game_seq = 2},
    {.section = "timing",
     .key = "guest_cycle_scale_gate",
     .kind = SettingKind::Table,
     .files = kGameToml,
     .default_text = "none",
     .consumer = "timing",
     .doc = "array of {addr, size, mask, value} RAM tests",
     .game_seq = 3},
};

// Variables that no row of kSettings names; a setting's own variable is described in the setting's
// row. The entries hold no parse rule, so they document a variable and do not say how
// setting_env_value would read it. An entry with a launcher key appears twice on the reference
// page: as the target of that key in the zorvane-port.ini table, and in the table of other
// variables.
const EnvironmentDesc kEnvironment[] = {
    {.name = "APPIMAGE",
     .consumer = "shell",
     .doc = "the AppImage the program runs from: its folder holds the program's files"},
    {.name = "HOME", .consumer = "disc", .doc = "the home folder, for the cache folder when XDG_CACHE_HOME is not set"},
    {.name = "PATH",
     .consumer = "overlay",
     .doc = "where the overlay compiler and other helper programs are looked for"},
    {.name = "TMPDIR", .consumer = "overlay", .doc = "folder for the overlay compiler's temporary files"},
    {.name = "XDG_CACHE_HOME", .consumer = "disc", .doc = "the per-user cache folder (else ~/.cache)"},
    {.name = "KELVARDIN_AUDIO_LEGACY",
     .consumer = "devices",
     .doc = "1: feed the audio stream by queueing instead of the rate-adaptive buffer"},
    {.name = "KELVARDIN_HD_TEXTURE_ROOT",
     .consumer = "hdtex",
     .doc = "folder of an HD texture pack (when the launcher names none)"},
    {.name = "KELVARDIN_XDELTA3", .consumer = "mods", .doc = "the xdelta3 program used for mod disc patches"},
    {.name = "PS1_ZORVANE_FILL_SCREEN",
     .consumer = "gl",
     .doc = "stretch the picture to fill the window (1, the default) or keep its shape",
     .launcher = "fill"},
    {.name = "PS1_ZORVANE_HD_DUMP", .consumer = "shell", .doc = "1: write the game's textures into the pack folder"},
    {.name = "PS1_ZORVANE_HD_REPLACEMENTS", .consumer = "shell", .doc = "1: draw the pack's replacement textures"},
    {.name = "PS1_ZORVANE_HD_TEXTURE_ROOT", .consumer = "shell", .doc = "folder of an HD texture pack"},
    {.name = "PS1_ZORVANE_OUTPUT_ASPECT",
     .consumer = "gl",
     .doc = "output aspect of the presented picture",
     .launcher = "aspect"},
    {.name = "PS1_ZORVANE_REFRESH_HZ",
     .consumer = "present",
     .doc = "display refresh rate to pace for",
     .launcher = "refresh"},
    {.name = "PS1_ZORVANE_TEST_ORIGINAL",
     .consumer = "shell",
     .doc = "1: export only the window keys of zorvane-port.ini"},
    {.name = "PS1_ZORVANE_WINDOW_HEIGHT",
     .consumer = "shell",
     .doc = "window height, 480 to 4320 (taken with PS1_ZORVANE_WINDOW_WIDTH)",
     .launcher = "height"},
    {.name = "PS1_ZORVANE_WINDOW_WIDTH",
     .consumer = "shell",
     .doc = "window width, 640 to 7680 (taken with PS1_ZORVANE_WINDOW_HEIGHT)",
     .launcher = "width"},
    {.name = "PSX_BENCH_WINDOW", .consumer = "present", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_BIOS_MODULE_PUBLISHED", .consumer = "bios", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_BRELL_CARD_EVCB_PROTECT", .consumer = "bus", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_CD_DMA_TRACE", .consumer = "disc", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_CYC_WATCH", .consumer = "debug", .doc = "developer switch of the debug server's cycle watch"},
    {.name = "PSX_CYC_WATCH_N", .consumer = "debug", .doc = "developer switch of the debug server's cycle watch"},
    {.name = "PSX_DEBUG_INITIAL_PAD_TYPE", .consumer = "debug", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_DEFER_SWITCH", .consumer = "cpu", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_DEVTRACE", .consumer = "shell", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_DEV_INPUT", .consumer = "sio", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_DIRTY_ENTRY_POLL", .consumer = "cpu", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_DISPLAY_RING", .consumer = "debug", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_DYNRES_FORCE", .consumer = "present", .doc = "developer switch of dynamic resolution"},
    {.name = "PSX_DYNRES_GPU_TIMER", .consumer = "gl", .doc = "developer switch of dynamic resolution"},
    {.name = "PSX_DYNRES_TIMING", .consumer = "gl", .doc = "developer switch of dynamic resolution"},
    {.name = "PSX_DYNRES_TRACE", .consumer = "present", .doc = "developer switch of dynamic resolution"},
    {.name = "PSX_EVENT_STEP_CONSERVATIVE", .consumer = "timing", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_EXC_CLEAR_RESUME_LATCH", .consumer = "cpu", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_EXIT_HALT", .consumer = "shell", .doc = "stop, instead of exiting, after the exit trace"},
    {.name = "PSX_FAIL_FAST_UNKNOWN_DISPATCH", .consumer = "cpu", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_FAST_FORWARD_SPEED", .consumer = "present", .doc = "fast-forward speed: 2 to 16, or max"},
    {.name = "PSX_FIBER_STACK_KB", .consumer = "cpu", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_FNTRACE_ALL", .consumer = "cpu", .doc = "developer switch of the function-entry trace"},
    {.name = "PSX_FNTRACE_ARM", .consumer = "debug", .doc = "developer switch of the function-entry trace"},
    {.name = "PSX_FN_FILTER", .consumer = "debug", .doc = "developer switch of the function-entry trace"},
    {.name = "PSX_FORCE_INTERP", .consumer = "bus", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_FPS_TELEMETRY", .consumer = "present", .doc = "start with the FPS readout on"},
    {.name = "PSX_FRAME_BLEND", .consumer = "present", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_FRAME_GEN_FORCE", .consumer = "gl", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_FRAME_REPORT_MS", .consumer = "present", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_GAME_FILTER_OFFLINE_PROBE", .consumer = "mods", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_GCP_PERIOD", .consumer = "timing", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_GL_HIRES_WINDOW", .consumer = "gl", .doc = "developer switch of the OpenGL renderer"},
    {.name = "PSX_GL_INTERP_DIAG", .consumer = "gl", .doc = "developer switch of the OpenGL renderer"},
    {.name = "PSX_GL_MAX_DIM", .consumer = "gl", .doc = "largest OpenGL surface size"},
    {.name = "PSX_GL_PBO_UPLOAD", .consumer = "gl", .doc = "developer switch of the OpenGL renderer"},
    {.name = "PSX_GL_PRESENT_PROBE", .consumer = "gl", .doc = "developer switch of the OpenGL renderer"},
    {.name = "PSX_GL_VRAM_BUDGET_MB", .consumer = "gl", .doc = "OpenGL texture memory budget in MiB"},
    {.name = "PSX_GL_WIDE_STENCIL_FULL", .consumer = "gl", .doc = "developer switch of the OpenGL renderer"},
    {.name = "PSX_HEADLESS",
     .consumer = "shell",
     .doc = "run without a window, sound or pacing (set, not beginning with 0)"},
    {.name = "PSX_HOLD_PADS", .consumer = "sio", .doc = "pad buttons held from the start"},
    {.name = "PSX_HOST_REFRESH_HZ", .consumer = "present", .doc = "display refresh rate to pace for"},
    {.name = "PSX_HOST_REFRESH_MAX_HZ", .consumer = "present", .doc = "highest display refresh rate believed"},
    {.name = "PSX_ICACHE", .consumer = "cpu", .doc = "instruction cache emulation"},
    {.name = "PSX_KERNEL_BLESS", .consumer = "bus", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_KERNEL_PATCH_RANGES", .consumer = "bus", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_LOAD_DELAY", .consumer = "bus", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_LOAD_SLOT", .consumer = "shell", .doc = "load this savestate slot at start-up"},
    {.name = "PSX_MIXED_OWNER", .consumer = "cpu", .doc = "developer switch of interpreted-native call bridging"},
    {.name = "PSX_MIXED_STACK_KB", .consumer = "cpu", .doc = "developer switch of interpreted-native call bridging"},
    {.name = "PSX_MMIO_WAIT", .consumer = "bus", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_NETPLAY", .consumer = "savestate", .doc = "netplay session (not available in this build)"},
    {.name = "PSX_NETPLAY_TIMING", .consumer = "shell", .doc = "netplay session (not available in this build)"},
    {.name = "PSX_NET_ADMIT_STALL_MS", .consumer = "shell", .doc = "netplay session (not available in this build)"},
    {.name = "PSX_NET_BIND", .consumer = "savestate", .doc = "netplay session (not available in this build)"},
    {.name = "PSX_NET_DELAY", .consumer = "savestate", .doc = "netplay session (not available in this build)"},
    {.name = "PSX_NET_FORCE_TURN", .consumer = "savestate", .doc = "netplay session (not available in this build)"},
    {.name = "PSX_NET_GUEST_MEMCARD", .consumer = "savestate", .doc = "netplay session (not available in this build)"},
    {.name = "PSX_NET_HOST_SPECTATES", .consumer = "savestate", .doc = "netplay session (not available in this build)"},
    {.name = "PSX_NET_INPUT_PLAYER", .consumer = "savestate", .doc = "netplay session (not available in this build)"},
    {.name = "PSX_NET_LOBBY_URL", .consumer = "savestate", .doc = "netplay session (not available in this build)"},
    {.name = "PSX_NET_MODE", .consumer = "savestate", .doc = "netplay session (not available in this build)"},
    {.name = "PSX_NET_PEER", .consumer = "savestate", .doc = "netplay session (not available in this build)"},
    {.name = "PSX_NET_PREDICTION", .consumer = "savestate", .doc = "netplay session (not available in this build)"},
    {.name = "PSX_NET_SESSION_ID", .consumer = "savestate", .doc = "netplay session (not available in this build)"},
    {.name = "PSX_NET_SLOT", .consumer = "savestate", .doc = "netplay session (not available in this build)"},
    {.name = "PSX_NET_SLOTS", .consumer = "savestate", .doc = "netplay session (not available in this build)"},
    {.name = "PSX_NET_TRANSPORT", .consumer = "savestate", .doc = "netplay session (not available in this build)"},
    {.name = "PSX_NET_VRAM_DIRTY_VERIFY", .consumer = "gpu", .doc = "netplay session (not available in this build)"},
    {.name = "PSX_OVERLAY_ARCH_ABI",
     .consumer = "overlay",
     .doc = "developer switch of the overlay compiler and loader"},
    {.name = "PSX_OVERLAY_AUTOCOMPILE_CWD",
     .consumer = "overlay",
     .doc = "developer switch of the overlay compiler and loader"},
    {.name = "PSX_OVERLAY_AUTOCOMPILE_OFF",
     .consumer = "overlay",
     .doc = "developer switch of the overlay compiler and loader"},
    {.name = "PSX_OVERLAY_CACHE_DIR",
     .consumer = "overlay",
     .doc = "developer switch of the overlay compiler and loader"},
    {.name = "PSX_OVERLAY_CACHE_INVENTORY",
     .consumer = "overlay",
     .doc = "developer switch of the overlay compiler and loader"},
    {.name = "PSX_OVERLAY_CAPTURES",
     .consumer = "overlay",
     .doc = "developer switch of the overlay compiler and loader"},
    {.name = "PSX_OVERLAY_CAPTURE_ROOT",
     .consumer = "overlay",
     .doc = "developer switch of the overlay compiler and loader"},
    {.name = "PSX_OVERLAY_COMPILE_TIME_LIMIT_MS",
     .consumer = "overlay",
     .doc = "developer switch of the overlay compiler and loader"},
    {.name = "PSX_OVERLAY_DIFF", .consumer = "overlay", .doc = "developer switch of the overlay compiler and loader"},
    {.name = "PSX_OVERLAY_DIFF_ADDR",
     .consumer = "overlay",
     .doc = "developer switch of the overlay compiler and loader"},
    {.name = "PSX_OVERLAY_FLAVOR", .consumer = "overlay", .doc = "developer switch of the overlay compiler and loader"},
    {.name = "PSX_OVERLAY_FP_LOG", .consumer = "overlay", .doc = "developer switch of the overlay compiler and loader"},
    {.name = "PSX_OVERLAY_IMAGE_WARM",
     .consumer = "overlay",
     .doc = "developer switch of the overlay compiler and loader"},
    {.name = "PSX_OVERLAY_IRQ_BUDGET",
     .consumer = "overlay",
     .doc = "developer switch of the overlay compiler and loader"},
    {.name = "PSX_OVERLAY_IRQ_DEFER_CDROM",
     .consumer = "overlay",
     .doc = "developer switch of the overlay compiler and loader"},
    {.name = "PSX_OVERLAY_IRQ_NO_CDROM",
     .consumer = "overlay",
     .doc = "developer switch of the overlay compiler and loader"},
    {.name = "PSX_OVERLAY_IRQ_POST_PUMP",
     .consumer = "overlay",
     .doc = "developer switch of the overlay compiler and loader"},
    {.name = "PSX_OVERLAY_IRQ_RATELIMIT",
     .consumer = "overlay",
     .doc = "developer switch of the overlay compiler and loader"},
    {.name = "PSX_OVERLAY_IRQ_SUPPRESS",
     .consumer = "overlay",
     .doc = "developer switch of the overlay compiler and loader"},
    {.name = "PSX_OVERLAY_LIVE_AUTOCOMPILE",
     .consumer = "overlay",
     .doc = "developer switch of the overlay compiler and loader"},
    {.name = "PSX_OVERLAY_NATIVE_OFF",
     .consumer = "overlay",
     .doc = "developer switch of the overlay compiler and loader"},
    {.name = "PSX_OVERLAY_UNIT_DEFER",
     .consumer = "overlay",
     .doc = "developer switch of the overlay compiler and loader"},
    {.name = "PSX_PARITY_TCB", .consumer = "shell", .doc = "developer switch of the parity trace"},
    {.name = "PSX_PARITY_TRACE", .consumer = "shell", .doc = "developer switch of the parity trace"},
    {.name = "PSX_PARITY_TRIGGER", .consumer = "shell", .doc = "developer switch of the parity trace"},
    {.name = "PSX_PARITY_WATCH", .consumer = "shell", .doc = "developer switch of the parity trace"},
    {.name = "PSX_PC_PROBE", .consumer = "debug", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_PGXP_CULLING", .consumer = "gte", .doc = "developer switch of precise geometry"},
    {.name = "PSX_PGXP_DEPTH_NEAR", .consumer = "gl", .doc = "developer switch of precise geometry"},
    {.name = "PSX_PGXP_DEPTH_TOL", .consumer = "gl", .doc = "developer switch of precise geometry"},
    {.name = "PSX_PGXP_SEAM_PX", .consumer = "gl", .doc = "developer switch of precise geometry"},
    {.name = "PSX_PGXP_TRI_LOG", .consumer = "gl", .doc = "developer switch of precise geometry"},
    {.name = "PSX_POLLHACK_VBLANK", .consumer = "gpu", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_POLL_PROOF", .consumer = "bus", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_POST_LOAD_PROBE", .consumer = "disc", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_PRECISE_ALWAYS", .consumer = "cpu", .doc = "developer switch of precise slicing"},
    {.name = "PSX_PRECISE_MARGIN", .consumer = "cpu", .doc = "developer switch of precise slicing"},
    {.name = "PSX_PRECISE_SLICE", .consumer = "cpu", .doc = "developer switch of precise slicing"},
    {.name = "PSX_PRESENT_IMAGE_RING", .consumer = "present", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_PRESENT_SHOT_BURST", .consumer = "gl", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_PRESENT_SHOT_GENERATED", .consumer = "gl", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_PRESENT_THREAD_SLOTS",
     .consumer = "shell",
     .doc = "frames queued for the present thread (0 or less: 3)"},
    {.name = "PSX_QZ_INTRO_PROBE", .consumer = "debug", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_RB_CD_BISECT", .consumer = "disc", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_RB_SELFCHECK", .consumer = "savestate", .doc = "developer switch of the rewind self-check"},
    {.name = "PSX_RB_SELFCHECK_FAULT", .consumer = "savestate", .doc = "developer switch of the rewind self-check"},
    {.name = "PSX_RB_SELFCHECK_INTERVAL", .consumer = "savestate", .doc = "developer switch of the rewind self-check"},
    {.name = "PSX_RB_SELFCHECK_MASH", .consumer = "savestate", .doc = "developer switch of the rewind self-check"},
    {.name = "PSX_RB_SELFCHECK_MASH_RATE", .consumer = "savestate", .doc = "developer switch of the rewind self-check"},
    {.name = "PSX_RB_SELFCHECK_MASH_SEED", .consumer = "savestate", .doc = "developer switch of the rewind self-check"},
    {.name = "PSX_RB_SELFCHECK_PRIME", .consumer = "savestate", .doc = "developer switch of the rewind self-check"},
    {.name = "PSX_RB_SELFCHECK_SPAN", .consumer = "savestate", .doc = "developer switch of the rewind self-check"},
    {.name = "PSX_RB_SPU_DIG_REGS_ONLY", .consumer = "savestate", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_READ_WATCH", .consumer = "debug", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_RECORD_FRAME", .consumer = "debug", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_RECURSION_LIMIT", .consumer = "cpu", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_RENDER_PASS_BUDGET", .consumer = "gl", .doc = "developer switch of the render-pass engine"},
    {.name = "PSX_RENDER_PASS_REFUSE", .consumer = "gl", .doc = "developer switch of the render-pass engine"},
    {.name = "PSX_RENDER_PASS_VERIFY", .consumer = "gl", .doc = "developer switch of the render-pass engine"},
    {.name = "PSX_RENDER_PASS_WATCHDOG", .consumer = "mods", .doc = "developer switch of the render-pass engine"},
    {.name = "PSX_RENDER_THREAD_FRAMES",
     .consumer = "shell",
     .doc = "frames queued for the render thread (0 or less: 2)"},
    {.name = "PSX_RESIDENT_CACHE", .consumer = "disc", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_RP_DEBUG", .consumer = "gl", .doc = "developer switch of the render-pass engine"},
    {.name = "PSX_RP_NOPREV", .consumer = "gl", .doc = "developer switch of the render-pass engine"},
    {.name = "PSX_RUMBLE_TRACE", .consumer = "present", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_RUNTIME_PERF_DIAG", .consumer = "gl", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_RUNTIME_PERF_DIAG_MS", .consumer = "present", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_SAME_THREAD_RESTORE", .consumer = "cpu", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_SHARD_RESULT", .consumer = "overlay", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_SHELLWIN_INTERP", .consumer = "bus", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_SIO_PAD_SYNC_RX", .consumer = "sio", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_SMOOTH_60FPS", .consumer = "shell", .doc = "present at 60 frames a second"},
    {.name = "PSX_SPU_SAMPLE_EVENTS", .consumer = "timing", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_START_BISECT", .consumer = "savestate", .doc = "developer switch of the netplay start bisection"},
    {.name = "PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT",
     .consumer = "savestate",
     .doc = "developer switch of the netplay start bisection"},
    {.name = "PSX_START_BISECT_NO_TIPHOLD_CAPTURE",
     .consumer = "savestate",
     .doc = "developer switch of the netplay start bisection"},
    {.name = "PSX_START_BISECT_SPIN",
     .consumer = "savestate",
     .doc = "developer switch of the netplay start bisection"},
    {.name = "PSX_START_CONSUMER", .consumer = "savestate", .doc = "developer switch of the netplay start bisection"},
    {.name = "PSX_VR_DESKTOP_MIRROR", .consumer = "mods", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_WS_FORCE_2D", .consumer = "gpu", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_WTRACE_BOOT_RANGES", .consumer = "debug", .doc = "developer diagnostic or tuning switch"},
    {.name = "PSX_XLATE_ALLOW_NUL", .consumer = "xlate", .doc = "developer switch of text translation"},
    {.name = "PSX_XLATE_CAPTURE", .consumer = "xlate", .doc = "developer switch of text translation"},
    {.name = "PSX_XLATE_LE", .consumer = "xlate", .doc = "developer switch of text translation"},
    {.name = "PSX_XPROBE_FRAME_TRIP", .consumer = "cpu", .doc = "developer switch of the crossing probe"},
    {.name = "PSX_XPROBE_STK_KB", .consumer = "cpu", .doc = "developer switch of the crossing probe"},
    {.name = "PSX_XPROBE_WARMUP", .consumer = "cpu", .doc = "developer switch of the crossing probe"},
    {.name = "PSX_XPROBE_WATCH", .consumer = "cpu", .doc = "developer switch of the crossing probe"},
    {.name = "SDL_VIDEODRIVER",
     .consumer = "shell",
     .doc = "SDL video driver; without a display SDL picks one that shows nothing"},
    {.name = "ZORVANE_DIALOG_BUTTON", .consumer = "shell", .doc = "answer of message boxes (for scripted runs)"},
    {.name = "ZORVANE_EXIT_AFTER_FRAMES", .consumer = "shell", .doc = "end the run after this many frames"},
    {.name = "ZORVANE_PICKER_ANSWER", .consumer = "shell", .doc = "answer of the file picker (for scripted runs)"},

};

// The argument is a row's files mask. The answers are string literals, so the pointer stays valid
// and needs no freeing.
const char* file_names(uint8_t files) {
    switch (files) {
    case kGameToml: return "game.toml";
    case kSettingsToml: return "settings.toml";
    // kBoth has no case of its own and arrives here. A mask of zero would do so too, so a row must
    // set at least one file bit for the column to be true.
    default: return "both";
    }
}

// Joins the choices in array order, with last_joint in place of the comma before the final entry.
// kAaModes with " or " gives "off", "fxaa" or "fxaa_hq"; the accepted text of Snap rows passes "
// and " instead. The caller supplies the blanks around the joining word.
std::string code_list(std::span<const SettingChoice> choices, const char* last_joint) {
    std::string out;
    // An empty span leaves the text empty, and a single entry comes out with no joint at all.
    for (size_t i = 0; i < choices.size(); ++i) {
        // The separator is put before an entry, so the first has none. With two entries the second
        // is also the last and gets last_joint straight away: "off" or "mipmap".
        if (i) out += i + 1 == choices.size() ? last_joint : ", ";
        // A name is quoted because it is typed as a string in the file. An entry without a name is
        // a plain number there and stays bare.
        out += choices[i].name ? fmt::format("\"{}\"", choices[i].name) : std::to_string(choices[i].code);
    }
    return out;
}

// A Markdown table cell: a bar would end the cell.
std::string cell(const std::string& text) {
    // Builds a new string, so the table's own text stays unescaped. The page passes its free-text
    // columns through here: accepted values, default and meaning.
    std::string out;
    for (char c : text) {
        // The backslash goes in before the bar and the bar itself is still appended, so a|b comes
        // out as a\|b, which a Markdown table shows as a|b.
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}

// Builds the environment column in one of three forms: empty for a row without a variable, the
// bare name when the rule is None, or the name with its rule, as in PSX_DYNRES (on when set and
// not beginning with 0). The result is not passed through cell, so variable names and rule texts
// have to stay free of bars.
std::string env_cell(const SettingDesc& row) {
    // Comes first because both returns below use env as text, and neither std::string nor fmt can
    // take a null pointer.
    if (!row.env) return "";
    // For None the rule text is empty, so the long form would print the name followed by a pair of
    // empty brackets.
    if (row.env_rule == EnvRule::None) return row.env;
    return fmt::format("{} ({})", row.env, setting_env_rule_text(row.env_rule));
}

}  // namespace

// A view of the static array and not a copy: pointers to rows taken from it stay valid for the
// rest of the run, and nobody frees them.
std::span<const SettingDesc> settings_table() { return kSettings; }
// The same kind of view, over the variables that are not tied to a settings row.
std::span<const EnvironmentDesc> environment_table() { return kEnvironment; }

// Finds a row by section and key, upper and lower case included, and answers with a pointer into
// kSettings or null. The per-port rows are stored under their pattern, so pN_mode finds a row
// while p1_mode does not; a caller holding a real port key has to turn it into the pattern first.
const SettingDesc* setting_row(std::string_view section, std::string_view key) {
    // Section and key both have to match because key names recur: path is in [bios] and [disc],
    // and fast_boot in [video] and [runtime]. The first hit wins, so a second row with the same
    // pair could not be reached here.
    for (const SettingDesc& row : kSettings)
        if (section == row.section && key == row.key) return &row;
    // Null is the normal answer for an unknown key, so it has to be tested before use.
    return nullptr;
}

// Writes a number into the record field the row names. Values travel as double, the form in which
// setting_file_value and setting_env_value deliver them, and a double holds an int32_t exactly, so
// one signature serves the three field types. For a row without a record accessor the call does
// nothing.
void RecordField::store(SettingRecords& records, double v) const {
    // A value other than zero turns the switch on, so -1 and 0.5 count as true as well as 1.
    if (boolean) *boolean(records) = v != 0;
    // The cast drops the fraction toward zero, 2.9 becoming 2, and C++ leaves it undefined for a
    // value outside int32_t. Nothing is checked here, so limits have to be applied before the
    // call.
    if (integer) *integer(records) = static_cast<int32_t>(v);
    // Narrowing to float may round: 0.5 and 4096.0 survive exactly, while 0.1 becomes the nearest
    // float.
    if (real) *real(records) = static_cast<float>(v);
}

// Reads the field behind the row as a double, whichever type it has. G fills a single value
// accessor, so the order of the tests below has no effect on the result.
double GameField::value(const RuntimeConfig& config) const {
    // The accessors only point into the record; reading through them changes nothing.
    RuntimeConfig& c = const_cast<RuntimeConfig&>(config);
    // Switches become 1 or 0, the same numbers that the environment rules for flags produce and
    // that store takes back, so values can be passed on without knowing the field's type.
    if (boolean) return *boolean(c) ? 1 : 0;
    if (integer) return *integer(c);
    // uint16_t widens without a sign, so a stored 65535 is read as 65535 and not as -1.
    if (port) return *port(c);
    if (number) return *number(c);
    // Widening a float is exact but does not bring back the decimal text: a field set from 0.1
    // reads as about 0.1000000015. Compare such values with that in mind.
    if (real) return *real(c);
    // Reached when the row has no game accessor. The same 0 may also be a real value, which is why
    // setting_file_value asks game.set() before it calls this.
    return 0;
}

// Counterpart of value, for filling the record from a number. No limits are applied: the row's
// min, max and choices have to be checked before the value gets here.
void GameField::store(RuntimeConfig& config, double v) const {
    if (boolean) *boolean(config) = v != 0;
    if (integer) *integer(config) = static_cast<int32_t>(v);
    // A number that does not fit 0 to 65535 cannot be converted with a defined result. The
    // debug_port row has exactly these limits.
    if (port) *port(config) = static_cast<uint16_t>(v);
    // A double field takes the value unrounded, unlike the float field after it.
    if (number) *number(config) = v;
    if (real) *real(config) = static_cast<float>(v);
    // Marks the key as given, also when the value equals the default. It applies to rows built
    // with a flag, such as multitap_port, and follows the value, so a raised flag stands for a
    // value already stored.
    if (given) *given(config) = true;
}

// Builds the line for a game.toml value that the row refuses. The result is itself a format text:
// a {} left in it marks the place of the refused value, to be filled in by whoever reports it.
// Some lines have no such place, for instance those of pgxp_seam and of the Resolution rows, so
// the value does not appear in every message.
std::string setting_game_refusal(const SettingDesc& row) {
    // A row's own text wins over the generated one and is returned as it stands, with its {} still
    // in place.
    if (row.game_refused) return row.game_refused;
    switch (row.kind) {
    case SettingKind::Integer:
        // Doubled braces come out of fmt as a single pair, which keeps the {} for the later step.
        // window_width gives "[video] window_width out of range (640..7680): {}".
        return fmt::format("[{}] {} out of range ({}..{}): {{}}", row.section, row.key, row.min, row.max);
    case SettingKind::Number:
        // The limits are whole numbers in the table; the casts to double let them be printed with
        // one decimal, so bloom reads (0.0..2.0).
        return fmt::format("[{}] {} out of range ({:.1f}..{:.1f}): {{}}", row.section, row.key, double(row.min),
                           double(row.max));
    case SettingKind::Choice:
        // texture_filtering gives [video] texture_filtering must be "nearest", "bilinear" or
        // "xbr": {}. The names come from the row's list, so a new choice shows up without a change
        // here, except in rows with a game_refused text.
        return fmt::format("[{}] {} must be {}: {{}}", row.section, row.key, code_list(row.choices, " or "));
    case SettingKind::Resolution:
        // Names the presets by hand and, having no {}, does not repeat the refused value.
        // setting_accepted_text and env_accepted_text hold similar lists, so a preset that is
        // added has to be written into those two as well.
        return fmt::format("[{}] {} must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines",
                           row.section, row.key);
    // Kinds without a line of their own end here, Boolean among them: scanlines gives "[video]
    // scanlines cannot take {}".
    default: return fmt::format("[{}] {} cannot take {{}}", row.section, row.key);
    }
}

// Collects the rows of one game.toml section in the order set by game_seq. For [audio] the table
// has frequency, spu_hq and buffer_ms. frequency is not a game.toml key, and the numbers 2 and 1
// turn the other two round, so the result is buffer_ms, then spu_hq.
std::vector<const SettingDesc*> setting_game_rows(std::string_view section) {
    std::vector<const SettingDesc*> rows;
    // A row without game_seq is left out even when it belongs to game.toml, as with
    // direct_shortcut_button and the [localization] rows. The numbers are counted per section,
    // [audio] and [runtime] both beginning at 1, so they can be compared only among rows of the
    // same section.
    for (const SettingDesc& row : kSettings)
        if (row.game_seq && (row.files & kGameToml) && section == row.section) rows.push_back(&row);
    // Stable, so rows that shared a number would keep the order of the table. The sort moves
    // pointers and leaves kSettings itself as it is.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const SettingDesc* a, const SettingDesc* b) { return a->game_seq < b->game_seq; });
    // The pointers lead into kSettings and stay valid after the vector is gone. An unknown section
    // gives an empty vector and no error.
    return rows;
}

// Fetches what the two files say about a boolean or numeric setting, settings.toml before
// game.toml as the order of strength demands. On true, *out holds the value as a double; on false
// it is untouched. Either record may be null and is then passed over. The environment is not
// looked at here: setting_env_value covers it, and since it ranks above the files, its answer has
// to win over this one.
bool setting_file_value(const SettingDesc& row, const RuntimeConfig* game, UserSettings* user, double* out) {
    const UserField& f = row.field;
    // user is not const although it is just read, since the accessors in UserField take a
    // modifiable record. For game.toml-only rows the three accessors tested below are empty, and
    // the tests fail without touching the record.
    if (user) {
        // The given flag decides and not the value. If settings.toml says render_thread = false
        // and game.toml says true, the result is 0, because a stated false still outranks the
        // game. The comma expression stores the value first and then returns true.
        if (f.boolean && f.boolean(*user)->given) return *out = f.boolean(*user)->value, true;
        if (f.integer && f.integer(*user)->given) return *out = f.integer(*user)->value, true;
        // Text, path and aspect accessors are not consulted, as their values have no form as a
        // double; for such a row the search goes on to the game's record.
        if (f.number && f.number(*user)->given) return *out = f.number(*user)->value, true;
    }
    // No given flag is tested here: the record's current content counts, whether game.toml set it
    // or the record was built with it. With a game record and a row that has a game accessor, the
    // function therefore returns true here at the latest.
    if (game && row.game.set()) return *out = row.game.value(*game), true;
    // Neither record can speak for the row, so the caller keeps whatever it had put into *out.
    return false;
}

namespace {

// What a naming rule accepts, as its refusal line says it.
std::string env_accepted_text(const SettingDesc& row) {
    // Serves the four rules whose failures setting_env_value reports through refuse, and is
    // consulted when the row has no env_refused text of its own.
    switch (row.env_rule) {
    case EnvRule::Resolution: return "native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or lines";
    // The limits are written out and not taken from the row's min and max, so they have to be kept
    // in step with the supersample row.
    case EnvRule::Supersample: return "1.0..4.0";
    case EnvRule::Name:
    case EnvRule::NameOrEmpty: {
        std::string out;
        // Joined with commas alone and without quotes, unlike code_list: off, fxaa, fxaa_hq. The
        // names must be non-null, so a list of bare numbers such as kRates would not do here.
        for (const SettingChoice& c : row.choices) out += (out.empty() ? "" : ", ") + std::string(c.name);
        return out;
    }
    // The remaining rules either turn a text down silently or read some number from it, so they do
    // not ask for this wording.
    default: return "";
    }
}

}  // namespace

// Turns a variable's text into a number under the row's env_rule. True means that *out was set;
// false leaves it alone and covers an unset variable, the rule None and a text the rule turns
// down. refusal is filled by Resolution, Supersample, Name and NameOrEmpty, and may be null when
// no message is wanted. The other rules do not touch it, so a string reused for several rows has
// to be cleared between calls.
bool setting_env_value(const SettingDesc& row, const char* text, double* out, std::string* refusal) {
    // Null stands for a variable that is not set, as getenv reports it. A variable set to an empty
    // text goes on to its rule, and the rules differ there: Flag reads it as off, NameOrEmpty as
    // no statement.
    if (!text) return false;
    // Shared exit of the naming rules: writes the message if one is wanted and returns false, so a
    // rule can end with return refuse(). fmt::runtime is needed because env_refused comes from the
    // row at run time, while fmt checks ordinary format texts at compile time.
    // PSX_FRAME_GEN_METHOD=fast yields "kelvardin: PSX_FRAME_GEN_METHOD=fast ignored
    // (redraw|reprojection)".
    const auto refuse = [&] {
        if (refusal && row.env_refused)
            *refusal = fmt::format(fmt::runtime(row.env_refused), text);
        else if (refusal)
            *refusal = fmt::format("kelvardin: {}={} not understood ({})", row.env, text, env_accepted_text(row));
        return false;
    };
    switch (row.env_rule) {
    case EnvRule::Resolution: {
        // Parsed into a local first, so a refused text cannot leave a partial result in *out.
        int32_t lines = 0;
        if (!psx_ir_parse(text, &lines)) return refuse();
        *out = lines;
        return true;
    }
    case EnvRule::Supersample: {
        // An int32_t cannot carry a factor such as 1.5 as it stands, so what goes out is the
        // parser's scaled integer. A reader of *out must not take it for the factor itself.
        const int32_t milli = psx_ss_parse_milli(text);
        // Zero serves as the failure answer. It cannot clash with a valid factor, as the row's
        // range begins at 1.
        if (!milli) return refuse();
        *out = milli;
        return true;
    }
    case EnvRule::NameOrEmpty:
        // Set but empty means no statement: false without a message, so the files' value stays in
        // force. Under plain Name an empty text runs through the comparison and is refused with a
        // message.
        if (!*text) return false;
        // From here on a non-empty text is matched just as under Name.
        [[fallthrough]];
    case EnvRule::Name:
        // strcmp wants the whole text to be equal, case included, so reprojection gives 1 while
        // Reprojection is refused. The row needs a list in which each entry has a name.
        for (const SettingChoice& c : row.choices)
            if (!std::strcmp(c.name, text)) return *out = c.code, true;
        // The list is exhausted, so the text is not one of the row's names, and the refusal says
        // which ones are.
        return refuse();
    // The row names a variable, but its text is not interpreted by this function. False therefore
    // does not mean that the variable is unset.
    case EnvRule::None: return false;
    // The first character alone decides: 0, 00 and 0x1 are off, as is an empty text, while 1, yes
    // and even false are on. The rule returns true in either case, so setting the variable to 0
    // switches off what a file had switched on.
    case EnvRule::Flag: *out = (*text && *text != '0') ? 1 : 0; return true;
    // atoi reads the leading number and gives 0 when there is none, so PSX_VSYNC=-1 yields -1 but
    // PSX_VSYNC=adaptive yields 0. The number is not compared with the row's choices or limits
    // here; code that needs a valid one has to check it afterwards.
    case EnvRule::Decimal: *out = std::atoi(text); return true;
    // Goes by the number and not by the first character as Flag does: 2 and -1 are on, and so is
    // 01, which Flag would read as off. A word such as yes reads as 0 and is off here, but on
    // under Flag. Choose the rule of a new row with that in mind.
    case EnvRule::DecimalFlag: *out = std::atoi(text) != 0 ? 1 : 0; return true;
    case EnvRule::ZeroOrAtLeast: {
        // Text without a leading number becomes 0 and then passes as the valid 0, which for
        // frame_interpolation_fps stands for the display's rate.
        const int n = std::atoi(text);
        // With that row's min of 90, 0 and 120 pass, while 60 and -5 return false and leave the
        // files' value in force without a message.
        if (n != 0 && n < row.min) return false;
        *out = n;
        return true;
    }
    case EnvRule::Number:
    // Both rules share the parse and differ in the range test at the end. What they cannot take
    // returns false silently, unlike the naming rules.
    case EnvRule::Fraction: {
        // A decimal number only: no hexadecimal form, no inf or nan; trailing blanks are allowed.
        for (const char* c = text; *c; ++c)
            if (!std::strchr("0123456789+-.eE \t\n\r", *c)) return false;
        // strtod reports through end where it stopped reading, which is how a missing number and
        // leftover text are recognised below.
        char* end = nullptr;
        // strtod sets errno on a range error but does not clear it on success, so an ERANGE left
        // by an earlier call would make a good number look bad.
        errno = 0;
        const double v = std::strtod(text, &end);
        // end still at text means that no number was found, as with an empty text or a lone minus
        // sign, both of which pass the character filter. ERANGE catches a number too large for a
        // double, such as 1e999.
        if (end == text || errno == ERANGE || !std::isfinite(v)) return false;
        while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
        // After the trailing blanks the text must be finished: "0.5 " passes and "0.5 1" does not.
        // A Fraction outside 0 to 1 is turned down and not clamped, so PSX_SCANLINE_STRENGTH=1.5
        // leaves the files' value, whereas the page says that a file's 1.5 is clamped.
        if (*end || (row.env_rule == EnvRule::Fraction && (v < 0 || v > 1))) return false;
        *out = v;
        return true;
    }
    }
    // The rules above return by themselves; this line serves a rule value without a case, which
    // then counts as not given.
    return false;
}

// Words for the environment column of the reference page, reached through env_cell. They describe
// by hand what setting_env_value does, so the two switches must be changed together, and a changed
// text also changes the generated page.
const char* setting_env_rule_text(EnvRule rule) {
    switch (rule) {
    // env_cell deals with None before it asks, so this empty text does not reach the page.
    case EnvRule::None: return "";
    case EnvRule::Flag: return "on when set and not beginning with 0";
    case EnvRule::Decimal: return "the value's code or number, in decimal";
    case EnvRule::DecimalFlag: return "a decimal number, on when not 0";
    // The function knows the rule but not the row, so it cannot print the limit itself. The
    // accepted column of the same line gives it: 90 for frame_interpolation_fps.
    case EnvRule::ZeroOrAtLeast: return "a decimal number, taken when 0 or at least the least value";
    case EnvRule::Number: return "a decimal number";
    case EnvRule::Fraction: return "a decimal number, taken only from 0 to 1";
    // The message on standard error is the one setting_env_value hands back in refusal; this
    // function and that one do not print it themselves. The four naming rules mention it, and the
    // rules that fail silently do not.
    case EnvRule::Resolution: return "a preset name or a line count; another value is named on standard error";
    case EnvRule::Supersample: return "1.0 to 4.0, also as \"2x\"; another value is named on standard error";
    case EnvRule::Name: return "a name exactly; another value is named on standard error";
    case EnvRule::NameOrEmpty:
        return "a name exactly, empty keeps the files' value; another is named on standard error";
    }
    return "";
}

// Reads an internal scale written as digits and an x, giving 1 to 32, or 0 for a text that is not
// one. 2x gives 2 and 32X gives 32; 33x, 1.5x, +2x and a lone x give 0. Since 0 is no valid scale,
// it can serve as the test whether the text has to be read as something else, such as a line
// count.
int32_t setting_parse_scale(const std::string& text) {
    // The length test comes first: it keeps back() away from an empty string and makes sure that
    // at least one character stands before the x.
    if (text.size() < 2 || (text.back() != 'x' && text.back() != 'X')) return 0;
    int32_t n = 0;
    // Stops one short of the end because the last character is the x already checked.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        // Signs, blanks and decimal points end here, so a scale with a blank before it or between
        // the number and the x is not accepted.
        if (text[i] < '0' || text[i] > '9') return 0;
        // For 16x, n goes from 0 to 1 to 16. Leading zeros add nothing, so 02x gives 2.
        n = n * 10 + (text[i] - '0');
        // Tested inside the loop, so n is at most 32 when the next digit comes and at most 329
        // after it. A long run of digits therefore cannot overflow int32_t.
        if (n > 32) return 0;
    }
    // Digits that amount to zero, as in 0x or 00x, give the same 0 as a text that is no scale.
    return n >= 1 ? n : 0;
}

// Describes what a key takes in the files, for the reference page, and checks nothing itself. A
// changed limit or choice in a row shows up by itself, but a change in how a kind is read has to
// be written in by hand. The switch has no default, so a compiler can warn when a new kind is
// given no text.
std::string setting_accepted_text(const SettingDesc& row) {
    switch (row.kind) {
    case SettingKind::Boolean: return "true or false";
    case SettingKind::Integer: return fmt::format("an integer from {} to {}", row.min, row.max);
    case SettingKind::IntegerSet: return "one of " + code_list(row.choices, " or ");
    // Joined with " and " because the value is measured against the whole set: rewind_depth reads
    // "an integer, taken as the nearest of 50, 100, 150 and 200".
    case SettingKind::Snap: return "an integer, taken as the nearest of " + code_list(row.choices, " and ");
    // Names the lower limit alone; the INT32_MAX of the frame_interpolation_fps row is no limit a
    // user would meet.
    case SettingKind::ZeroOrAtLeast: return fmt::format("0 or an integer of at least {}", row.min);
    case SettingKind::Index: return "an integer from 1";
    case SettingKind::Choice: return code_list(row.choices, " or ");
    // code_list prints the names as the table spells them, in lower case; the ending tells the
    // reader that other spellings of the same letters count too.
    case SettingKind::LowerChoice: return code_list(row.choices, " or ") + ", in any case";
    case SettingKind::Number:
        // Two zero limits mean that the row sets none, and the text is just "a number", as for
        // pgxp_tolerance and fov_scale. One limit other than zero is enough for the range: bloom,
        // with 0 and 2, reads "a number from 0 to 2".
        return row.min || row.max ? fmt::format("a number from {} to {}", row.min, row.max) : "a number";
    // The limits belong to the kind, so a Fraction row needs neither min nor max.
    case SettingKind::Fraction: return "a number from 0 to 1 (outside values are clamped)";
    case SettingKind::Resolution:
        // The ending appears for rows with a scale accessor, so internal_resolution mentions "1x"
        // to "32x" and dynamic_resolution_min does not. The 32 is the limit that
        // setting_parse_scale applies. Starting from a std::string is what lets + join the texts,
        // as two char pointers cannot be added.
        return std::string("native, 720p, 1080p, 1440p, 4k, 5k, 8k, display or a line count from 2 to 8640") +
               (row.scale.set() ? ", or a scale from \"1x\" to \"32x\"" : "");
    case SettingKind::Aspect: return "\"W:H\" from 4:3 to 32:9";
    case SettingKind::Fullscreen: return "0 (windowed), 1 (borderless), 2 (exclusive), true or false";
    case SettingKind::Text: return "a text";
    case SettingKind::Path: return "a path";
    case SettingKind::Table: return "a table";
    }
    // Reached for a kind without a case, whose accepted column would then be empty.
    return "";
}

// Writes the reference page as one string: the introduction, a table for each section, the
// launcher file's keys, then the remaining variables. The text depends on the two tables and the
// literals here, and not on the time, the machine or the current settings. The same tables
// therefore give the same page, which a comparison with the stored file relies on.
std::string settings_reference_markdown() {
    std::string o;
    o += "# Settings\n\n";
    o += "Generated from the settings table (config/settings_table.cpp) by `settings-reference docs/settings.md`\n"
         "(built in build/tools/settings-reference/); a test fails while this file differs from the table.\n\n";
    // setting_file_value follows this order for the two files. A change in precedence has to be
    // made in the code and in this paragraph alike.
    o += "A setting is taken from the strongest place that gives it: the command line, then the environment\n"
         "(zorvane-port.ini beside the program exports its keys to the environment at start-up), then\n"
         "settings.toml beside the program, then the game's game.toml, then the default. A value that\n"
         "settings.toml gives but that a key cannot take is named on one line on standard error and skipped;\n"
         "a bad value in game.toml refuses the file.\n\n";
    // Section of the table printed last, null before the first. It points at a row's own text, so
    // nothing has to be copied or freed.
    const char* section = nullptr;
    for (const SettingDesc& r : kSettings) {
        // Quick way past the rows that follow the first one of their section. The texts are
        // compared through std::string because equal string literals need not share an address.
        if (!section || std::string(section) != r.section) {
            // A section may come back after others: [localization] has language in the
            // settings.toml part, and default and languages after the [controller] rows. The scan
            // looks for an earlier row of the same section; if there is one, its table has been
            // printed already.
            bool seen = false;
            for (const SettingDesc& e : kSettings) {
                // Comparing addresses stops the scan at the row itself, so just the rows before it
                // count. Without the stop a row would find itself, and no section would be
                // printed.
                if (&e == &r) break;
                if (std::string(e.section) == r.section) seen = true;
            }
            // section moves on only when a table is printed. At the later [localization] rows it
            // still says controller, so they go through the scan, come out as seen and print
            // nothing. [runtime] after them is new and gets its table.
            if (!seen) {
                section = r.section;
                o += fmt::format("## [{}]\n\n", r.section);
                // Nine columns. The separator line and the row format below have to keep the same
                // number, and the arguments the same order.
                o += "| key | file | accepted | default | option | environment | launcher key | taken by | meaning |\n";
                o += "|---|---|---|---|---|---|---|---|---|\n";
                // Starts again from the top of kSettings and gathers the section's rows wherever
                // they stand, so [localization] lists language, default and languages together.
                for (const SettingDesc& e : kSettings) {
                    if (std::string(e.section) != r.section) continue;
                    // Null option and launcher pointers are replaced with an empty text because
                    // fmt does not take a null string. Accepted text, default and meaning go
                    // through cell; key, option, launcher key and consumer go in as they are, so a
                    // row must not have a bar in them.
                    o += fmt::format("| {} | {} | {} | {} | {} | {} | {} | {} | {} |\n", e.key, file_names(e.files),
                                     cell(setting_accepted_text(e)), cell(e.default_text), e.option ? e.option : "",
                                     env_cell(e), e.launcher ? e.launcher : "", e.consumer, cell(e.doc));
                }
                // The blank line ends the table, so the text that follows is not read as one more
                // row.
                o += "\n";
            }
        }
    }
    // Fixed text about parts of game.toml that kSettings does not describe. Nothing ties it to the
    // code that reads those blocks, so it has to be edited by hand when they change.
    o += "## game.toml tables\n\n"
         "Besides its preference blocks above, game.toml describes the game itself: [game] (its identity and\n"
         "discs), [recompiler], [data_shards], [load_accel.vsync_query], [netplay], [widescreen] with its site\n"
         "lists and tables, and the draw-distance clamp sites. A bad entry there refuses the file with a line\n"
         "naming it.\n\n";
    // The table under this heading comes from three sources: the entries of kEnvironment, the
    // settings rows, and a few lines written out by hand.
    o += "## zorvane-port.ini\n\n"
         "The launcher's file beside the program, one key=value a line. At start-up each key below that names\n"
         "a variable is exported to it, over a value the program inherited, so it ranks with the environment.\n\n"
         "| key | exported to |\n|---|---|\n";
    // First come the launcher keys whose variables belong to no setting: fill, aspect, refresh,
    // height and width, in the order of the array.
    for (const EnvironmentDesc& e : kEnvironment)
        if (e.launcher) o += fmt::format("| {} | {} |\n", e.launcher, e.name);
    // Launcher key and variable are both needed. resolution is printed with
    // PSX_INTERNAL_RESOLUTION, while fullscreen has a launcher key but no variable, so the loop
    // passes it over and the fixed lines below describe it.
    for (const SettingDesc& r : kSettings)
        if (r.launcher && r.env) o += fmt::format("| {} | {} |\n", r.launcher, r.env);
    // Keys that do not simply pass one value to one variable. style belongs to post_shader, whose
    // row has the variable but no launcher key, since the key holds a preset's name and not the
    // path the row takes. The player and map keys stand for whole families of keys. Nothing
    // compares these lines with the tables, so they have to be kept in step by hand.
    o += "| style | PSX_POST_SHADER: vibrant or neutral, the preset of zorvane-postfx/ beside the program |\n"
         "| fullscreen | read directly: 0 windowed, 1 borderless, 2 exclusive (wins over [video] fullscreen) |\n"
         "| playerN.kind, playerN.guid, playerN.mode, playerN.deadzone | read directly: the device, pad mode and "
         "dead zone of player N + 1 (N 0 or 1), written by the controller menu |\n"
         "| map.GUID.BUTTON | read directly: a gamepad's button mapping, written by the controller menu |\n\n";
    o += "input.ini and keybinds.ini beside the program hold the pad and keyboard bindings; each is written with\n"
         "its defaults when it is missing.\n\n";
    // Variables that belong to a setting are not repeated here; they stand in the environment
    // column of their section.
    o += "## Other environment variables\n\n";
    o += "| variable | launcher key | read by | meaning |\n|---|---|---|---|\n";
    // Entries with a launcher key come a second time, because this table also says which part
    // reads the variable and what it means. The meaning goes through cell, while the name and the
    // launcher key are printed as they are.
    for (const EnvironmentDesc& e : kEnvironment)
        o += fmt::format("| {} | {} | {} | {} |\n", e.name, e.launcher ? e.launcher : "", e.consumer, cell(e.doc));
    return o;
}

}  // namespace KelvardinV4
