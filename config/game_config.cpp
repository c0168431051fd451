// game.toml loader: the frame (path, project root, parsing, block order) and the [game], [netplay],
// [recompiler], [data_shards] and [load_accel.vsync_query] blocks. The widescreen and draw-distance tables
// are in widescreen_config.cpp, the preference blocks in runtime_prefs.cpp.
#include <set>
#include <unordered_set>

#include "config/config_common.h"
#include "config/config_internal.h"
#include "config/game_config.h"
#include "platform/host_paths.h"

namespace KelvardinV4 {
namespace {

using namespace cfg;
namespace fs = std::filesystem;

// The file-name part of a path as written, with both separators honoured.
std::string file_name_part(const std::string& text) {
    // Cuts after whichever separator comes last, so "disc\\sub/GAME.EXE" gives "GAME.EXE". Text
    // without a separator comes back whole, and text ending in one gives an empty name.
    const size_t cut = text.find_last_of("/\\");
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

// Returns the exe text as written (for the output stem).
std::string read_game_block(const toml::value& root, const std::string& path, GameConfig& cfg) {
    // A pointer, because the block is picked at run time and a reference could not be reseated.
    // [game] wins when both tables are present; [program] is then never looked at.
    const toml::value* block = nullptr;
    if (has(root, "game"))
        block = &at(root, "game");
    else if (has(root, "program"))
        block = &at(root, "program");
    else
        fail(fmt::format("{}: missing [game] (or [program]) block", path));
    const toml::value& g = *block;
    GameConfig::Game& game = cfg.game;

    // The name is mandatory: at() throws when the key is absent. The opt_ readers below leave the
    // GameConfig default in place instead.
    game.name = str(at(g, "name"));
    opt_str(g, "id", game.id);
    opt_str(g, "region", game.region);
    opt_i32(g, "players", game.players);

    // Kept apart from game.exe because the output stem is derived later from the text as written,
    // not from the resolved path. 'exe' takes precedence over 'rom'.
    std::string exe_text;
    if (has(g, "exe"))
        exe_text = str(at(g, "exe"));
    else if (has(g, "rom"))
        exe_text = str(at(g, "rom"));
    else
        fail(fmt::format("{}: [game] missing 'exe' or 'rom' field", path));
    // Has to be settled before the header probe below, which opens this path.
    game.exe = host_resolve(cfg.project_root, exe_text);

    const bool has_load = has(g, "load_address"), has_entry = has(g, "entry_pc");
    const bool has_text = has(g, "text_size"), has_stack = has(g, "stack_base");
    cfg::ExeHeaderValues header;
    bool have_header = false;
    // The executable is opened only when at least one of the four values is missing. A failed
    // probe is not an error yet: load address and text size then have no other source and fail
    // below, while entry point and stack base still have a fallback.
    if (!(has_load && has_entry && has_text && has_stack)) have_header = read_exe_header(game.exe, header);

    // These fields are hex strings, so the value needs quotes in the file: a bare TOML integer
    // raises toml11's type error in str().
    if (has_load)
        game.load_address = parse_hex(str(at(g, "load_address")), "game.load_address");
    else if (have_header)
        game.load_address = header.load_address;
    else
        fail("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");

    // Falls back to the header and then to the load address, so load_address must already be final
    // here.
    if (has_entry)
        game.entry_pc = parse_hex(str(at(g, "entry_pc")), "game.entry_pc");
    else
        game.entry_pc = have_header ? header.initial_pc : game.load_address;

    // A size from the header is rounded up to a whole 4 KiB: 0x1234 + 0xFFF = 0x2233, masked to
    // 0x2000, while 0x2000 stays 0x2000. A size given in the file is taken exactly as written.
    if (has_text)
        game.text_size = parse_hex(str(at(g, "text_size")), "game.text_size");
    else if (have_header)
        game.text_size = (header.payload_size + 0xFFFu) & 0xFFFFF000u;
    else
        fail("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");

    // A zero stack pointer in the header counts as not set and gives way to the fixed default. A
    // zero written in the file is kept.
    if (has_stack)
        game.stack_base = parse_hex(str(at(g, "stack_base")), "game.stack_base");
    else
        game.stack_base = (have_header && header.stack_base != 0) ? header.stack_base : 0x801FFFF0u;

    // The list form wins over the single 'disc', and its order is preserved. With neither key no
    // disc is added, which is not an error here.
    if (has(g, "discs")) {
        for (const std::string& d : string_list(at(g, "discs")))
            game.discs.push_back(host_resolve(cfg.project_root, d));
    } else if (has(g, "disc")) {
        game.discs.push_back(host_resolve(cfg.project_root, str(at(g, "disc"))));
    }
    if (has(g, "disc_serials")) game.disc_serials = string_list(at(g, "disc_serials"));
    // The separate flag is needed because every 32-bit value, zero included, is a possible CRC, so
    // the number alone cannot say "not given".
    if (has(g, "disc_crc")) {
        game.disc_crc = parse_hex(str(at(g, "disc_crc")), "game.disc_crc");
        game.has_disc_crc = true;
    }
    if (has(g, "disc_sha1")) game.disc_sha1 = lower_ascii(str(at(g, "disc_sha1")));
    return exe_text;
}

// Reads the optional [netplay] table and checks its fields against each other. local_viewport
// comes first because aspect, renderer and state address are refused without it, and the width
// sites are checked last against the renderer. Any broken rule throws and so ends the whole load.
void read_netplay_block(const toml::value& root, GameConfig& cfg) {
    if (!has(root, "netplay")) return;
    const toml::value& t = at(root, "netplay");
    GameConfig::Netplay& np = cfg.netplay;

    opt_bool(t, "content_negotiation", np.content_negotiation);
    opt_bool(t, "require_cue", np.require_cue);
    opt_i32(t, "required_tracks", np.required_tracks);
    // Only the low 32 bits are kept, so -1 becomes 0xFFFFFFFF. The flag separates a stated 0 from
    // an absent key.
    if (has(t, "required_leadout_lba")) {
        np.required_leadout_lba = low32u(integer(at(t, "required_leadout_lba")));
        np.has_required_leadout_lba = true;
    }
    if (has(t, "required_disc_fp")) np.required_disc_fp = lower_ascii(str(at(t, "required_disc_fp")));
    // Entries are appended one by one so that each is folded to lower case; the single
    // required_disc_fp stays in its own field and is not merged into this list.
    if (has(t, "required_disc_fps"))
        for (const std::string& fp : string_list(at(t, "required_disc_fps")))
            np.required_disc_fps.push_back(lower_ascii(fp));

    if (has(t, "local_viewport")) np.local_viewport = lower_ascii(str(at(t, "local_viewport")));
    // Tests the stored field rather than the key, so an empty string passes and means the same as
    // no viewport.
    if (!np.local_viewport.empty() && np.local_viewport != "vertical_split")
        fail(fmt::format("[netplay] local_viewport must be \"vertical_split\", got '{}'", np.local_viewport));

    if (has(t, "local_viewport_aspect")) np.local_viewport_aspect = lower_ascii(str(at(t, "local_viewport_aspect")));
    const std::string& aspect = np.local_viewport_aspect;
    // The value was lowered above, so "Fixed" is accepted. An empty aspect skips both checks,
    // including the need for a viewport.
    if (!aspect.empty()) {
        if (aspect != "16:9" && aspect != "21:9" && aspect != "fixed" && aspect != "adaptive")
            fail(fmt::format("[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", "
                             "got '{}'",
                             aspect));
        if (np.local_viewport.empty()) fail("[netplay] local_viewport_aspect requires local_viewport");
    }

    opt_hex_list(t, "local_viewport_width_sites", "netplay.local_viewport_width_sites", np.local_viewport_width_sites);

    // The checks sit inside the key test, so an empty string is refused here, unlike the viewport
    // and aspect above.
    if (has(t, "local_viewport_renderer")) {
        np.local_viewport_renderer = lower_ascii(str(at(t, "local_viewport_renderer")));
        if (np.local_viewport_renderer != "native_wide" && np.local_viewport_renderer != "projection")
            fail(fmt::format("[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got '{}'",
                             np.local_viewport_renderer));
        if (np.local_viewport.empty()) fail("[netplay] local_viewport_renderer requires local_viewport");
    }

    const std::vector<uint32_t>& sites = np.local_viewport_width_sites;
    if (!sites.empty()) {
        if (np.local_viewport_renderer != "projection")
            fail("[netplay] local_viewport_width_sites requires projection renderer");
        if (sites.size() > 16) fail("[netplay] local_viewport_width_sites supports at most 16 sites");
        std::set<uint32_t> seen;
        for (uint32_t a : sites) {
            // The first test demands word alignment; the second drops the segment bits and demands
            // an offset below 8 MiB. 0x80012340 reduces to 0x00012340 and passes, 0x80800000
            // reduces to 0x00800000 and fails.
            if ((a & 3u) != 0 || (a & 0x1FFFFFFCu) >= 0x800000u)
                fail("[netplay] local_viewport_width_sites requires aligned main RAM addresses");
            // Compared without segment bits, so 0x80012340 and 0xA0012340 are the same site and
            // the second is refused.
            if (!seen.insert(a & 0x1FFFFFFCu).second) fail("[netplay] duplicate local_viewport_width_sites address");
        }
    }

    const bool has_addr = has(t, "local_viewport_state_addr"), has_values = has(t, "local_viewport_state_values");
    // Past this check has_addr also stands for has_values, which is why the block below fetches
    // both keys without testing again.
    if (has_addr != has_values)
        fail("[netplay] local_viewport_state_addr and local_viewport_state_values must be set together");
    if (has_addr) {
        if (np.local_viewport.empty()) fail("[netplay] local_viewport_state_addr requires local_viewport");
        np.local_viewport_state_addr =
            parse_hex(str(at(t, "local_viewport_state_addr")), "netplay.local_viewport_state_addr");
        np.local_viewport_state_values =
            hex_list(at(t, "local_viewport_state_values"), "netplay.local_viewport_state_values");
        if (np.local_viewport_state_values.empty()) fail("[netplay] local_viewport_state_values must not be empty");
    }
}

// Needs project_root and the exe text from read_game_block, so it runs after both are known. It
// also establishes that [recompiler] exists, on which read_recompiler_part_two relies.
void read_recompiler_part_one(const toml::value& root, const std::string& path, const std::string& exe_text,
                              GameConfig& cfg) {
    if (!has(root, "recompiler")) fail(fmt::format("{}: missing [recompiler] block", path));
    const toml::value& r = at(root, "recompiler");
    GameConfig::Recompiler& rc = cfg.recompiler;
    const fs::path& base = cfg.project_root;

    if (!has(r, "seeds")) fail(fmt::format("{}: [recompiler] missing 'seeds' field", path));
    rc.seeds = host_resolve(base, str(at(r, "seeds")));
    if (has(r, "bios_thunks")) rc.bios_thunks = host_resolve(base, str(at(r, "bios_thunks")));
    if (has(r, "bios_config")) rc.bios_config = host_resolve(base, str(at(r, "bios_config")));
    // The default folder goes through the same resolution as a given one, so both land below the
    // project root when relative.
    std::string out_dir = "generated";
    opt_str(r, "out_dir", out_dir);
    rc.out_dir = host_resolve(base, out_dir);
    opt_bool(r, "strict", rc.strict);
    opt_str(r, "discovery", rc.discovery);
    // Compared as written, without case folding, so "Reachable" is refused.
    if (rc.discovery != "whole-image" && rc.discovery != "reachable")
        fail(fmt::format("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", path));
    // A given stem is used untouched, ending included. Otherwise the folder and a .bin or .exe
    // ending are dropped: "bin/GAME.EXE" gives "GAME".
    if (has(r, "out_stem"))
        rc.out_stem = str(at(r, "out_stem"));
    else
        rc.out_stem = derive_out_stem(file_name_part(exe_text));

    if (has(r, "patch")) {
        // Both sets live for this one load and only detect repeats; the patches themselves keep
        // file order in rc.patch.
        std::unordered_set<std::string> ids;
        std::unordered_set<uint32_t> addresses;
        for (const toml::value& e : at(r, "patch").as_array()) {
            RecompilerPatch p;
            p.id = str(at(e, "id"));
            p.address = parse_hex(str(at(e, "address")), "recompiler.patch.address");
            p.expected = parse_hex(str(at(e, "expected")), "recompiler.patch.expected");
            p.replacement = parse_hex(str(at(e, "replacement")), "recompiler.patch.replacement");
            opt_str(e, "note", p.note);
            // Checked before the other rules because their messages identify the patch by its id.
            if (p.id.empty()) fail("recompiler.patch.id must not be empty");
            if ((p.address & 3u) != 0)
                fail(fmt::format("{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned", path, p.id,
                                 p.address));
            if (!ids.insert(p.id).second) fail(fmt::format("{}: duplicate [[recompiler.patch]] id '{}'", path, p.id));
            // Keyed by physical address: 0x80010000 and 0xA0010000 both give 0x00010000 and
            // collide. The stored patch keeps the address as written.
            if (!addresses.insert(phys(p.address)).second)
                fail(fmt::format("{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases "
                                 "are one site)",
                                 path, phys(p.address)));
            rc.patch.push_back(std::move(p));
        }
    }
}

// Fetches the table without a presence test, so it must run after read_recompiler_part_one, which
// throws when the table is missing.
void read_recompiler_part_two(const toml::value& root, GameConfig& cfg) {
    const toml::value& r = at(root, "recompiler");
    GameConfig::Recompiler& rc = cfg.recompiler;
    opt_hex_list(r, "mod_instruction_sites", "recompiler.mod_instruction_sites", rc.mod_instruction_sites);
    // The mask requires bits 0, 1 and 23 to 28 to be clear: word-aligned and below 8 MiB within
    // its segment. 0x80012340 passes, 0x80012342 fails on bit 1, 0x1F800000 on the upper bits, and
    // anything above 0xBFFFFFFF on the first test.
    for (uint32_t v : rc.mod_instruction_sites)
        if (v > 0xBFFFFFFFu || (v & 0x1F800003u) != 0) fail("mod instruction site must be aligned main RAM");
    opt_hex_list(r, "mod_function_entry_funcs", "recompiler.mod_function_entry_funcs", rc.mod_function_entry_funcs);
    opt_hex_list(r, "hot_funcs", "recompiler.hot_funcs", rc.hot_funcs);
    opt_bool(r, "load_charge_batch", rc.load_charge_batch);
    opt_hex_list(r, "load_charge_batch_funcs", "recompiler.load_charge_batch_funcs", rc.load_charge_batch_funcs);
    // Must follow the reading of hot_funcs. An explicitly empty list counts as absent and also
    // takes the hot functions; with batching off the list stays as read.
    if (rc.load_charge_batch && rc.load_charge_batch_funcs.empty()) rc.load_charge_batch_funcs = rc.hot_funcs;
}

void read_vsync_query_block(const toml::value& root, const std::string& path, GameConfig& cfg) {
    if (!has(root, "load_accel")) return;
    const toml::value& la = at(root, "load_accel");
    if (!has(la, "vsync_query")) return;
    const toml::value& q = at(la, "vsync_query");
    static const char* const kRoutineKeys[5] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr",
                                                "timer1_cache_addr"};
    // The five routine addresses are all or nothing. With none of them the function returns before
    // the event_horizon keys are read, so those have no effect on their own; with one to four the
    // load fails.
    int present = 0;
    for (const char* k : kRoutineKeys) present += has(q, k) ? 1 : 0;
    if (present == 0) return;
    if (present != 5)
        fail(fmt::format("{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
                         "timer1_cache_addr must be set together",
                         path));
    GameConfig::LoadAccel::VsyncQuery& v = cfg.load_accel.vsync_query;
    // Parallel to kRoutineKeys: index i ties a key to its field, so an entry moved or added in one
    // array needs the same change in the other, and in the count 5.
    uint32_t* const fields[5] = {&v.func, &v.counter_addr, &v.gpustat_ptr_addr, &v.timer1_ptr_addr,
                                 &v.timer1_cache_addr};
    for (int i = 0; i < 5; ++i)
        *fields[i] = parse_hex(str(at(q, kRoutineKeys[i])), std::string("load_accel.vsync_query.") + kRoutineKeys[i]);
    opt_hex_list(q, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites", v.event_horizon_sites);
    opt_hex_list(q, "event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites",
                 v.event_horizon_extra_sites);
    opt_bool(q, "event_horizon_any", v.event_horizon_any);
}

}  // namespace

// Fills one GameConfig step by step: absolute path, project root, parsed text, then the blocks.
// Failures are thrown, so a caller gets a complete configuration or none. The block order also
// decides which error is reported when a file has several.
GameConfig load_game_config(const std::filesystem::path& path) {
    GameConfig cfg;
    cfg.config_path = make_absolute(path);
    const std::string path_str = path_text(cfg.config_path);
    std::error_code ec;
    // The error_code form does not throw on a file system error; such an error is reported as "not
    // found" too.
    if (!fs::exists(cfg.config_path, ec) || ec) fail(fmt::format("game config not found: {}", path_str));
    // Set before any block is read, since relative paths in the blocks are resolved against it.
    cfg.project_root = find_project_root(cfg.config_path);

    const toml::value root = parse_toml_file(cfg.config_path);

    const std::string exe_text = read_game_block(root, path_str, cfg);
    read_netplay_block(root, cfg);
    read_recompiler_part_one(root, path_str, exe_text, cfg);
    if (has(root, "video")) opt_bool(at(root, "video"), "offer_vulkan", cfg.video.offer_vulkan);
    if (has(root, "data_shards"))
        opt_hex_list(at(root, "data_shards"), "funcs", "data_shards.funcs", cfg.data_shards.funcs);
    read_recompiler_part_two(root, cfg);
    read_vsync_query_block(root, path_str, cfg);
    read_widescreen_blocks(root, path_str, cfg);
    // Assigns the whole runtime part at once, so anything put into cfg.runtime before this line
    // would be lost.
    cfg.runtime = parse_runtime_block(root, cfg.project_root);
    read_draw_distance_block(root, path_str, cfg);
    return cfg;
}

}  // namespace KelvardinV4
