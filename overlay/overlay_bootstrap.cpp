// The overlay start-up, run once by the host shell on a worker thread it joins at once.
#include "overlay/overlay_bootstrap.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "overlay/overlay_autocapture.h"
#include "overlay/overlay_autocompile.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "platform/file_read.h"
#include "platform/env.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

// Fixes where overlay captures go, starts the loader and, when there is a compile command, hands
// it to the autocompile driver. The capture path is settled first because the built command
// carries it as an argument. Toolchain discovery and the resolved backend then decide between a
// configured shell command and a built argument vector. The helpers before the entry point read
// environment variables and small text files. Autocapture is switched off early and comes back on
// only once a command has been configured.
std::string env_value(const char* name) {
    const char* v = platform_env_string(name);
    return v ? std::string(v) : std::string();
}

// An absolute value ignores the base: with base /proj, "caps/a.json" gives /proj/caps/a.json,
// while "/data/a.json" stays as it is.
fs::path resolve(const fs::path& base, const std::string& value) {
    const fs::path v(value);
    return v.is_absolute() ? v : base / v;
}

// The environment files and compiler.txt are a few lines each.
constexpr size_t kToolchainTextMaxBytes = size_t(1) << 20;

// A small text file of the toolchain or the project, read by the shared rule (no blocking open, regular files
// only, capped). A file that is there but refused is named once with the reason; a missing one is silent.
bool read_text_file(const fs::path& file, std::string& text) {
    FileReadError error;
    if (platform_read_regular_file(file, kToolchainTextMaxBytes, text, &error)) return true;
    // A file that cannot be opened counts as missing, which is normal for these optional files, so
    // the other faults alone are reported.
    if (error.fault != FileReadFault::cannot_open)
        std::fprintf(stderr, "kelvardin: overlay: %s %s; it is not read\n", file.string().c_str(),
                     platform_file_read_problem(error).c_str());
    return false;
}

// Reads one environment file; true when it named a capture location.
bool read_env_file(const fs::path& file, std::string* captures, std::string* root, fs::path* base) {
    std::string text;
    if (!read_text_file(file, text)) return false;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line = text_trim(line);
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        // Lines without an equals sign are skipped rather than failing the file, and the first
        // sign splits the line, so a value may hold further ones.
        if (eq == std::string::npos) continue;
        const std::string key = text_trim(line.substr(0, eq));
        std::string value = text_trim(line.substr(eq + 1));
        // One matching pair of quotes is removed. The size check keeps a lone quote character from
        // being taken as both ends of a pair.
        if (value.size() >= 2 && (value[0] == '\'' || value[0] == '"') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        if (key == "PSX_OVERLAY_CAPTURES")
            *captures = value;
        else if (key == "PSX_OVERLAY_CAPTURE_ROOT")
            *root = value;
        else
            continue;
        *base = file.parent_path();
    }
    // Relative values are later resolved against the folder of the file that named them, which is
    // why the base is set with each accepted key. If a key occurs twice in a file, the later line
    // wins.
    return !captures->empty() || !root->empty();
}

// The link itself is examined, not its target, so a dangling symbolic link counts as existing. An
// error such as a denied folder counts as absent.
bool exists_any(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

// Process environment values win outright: if either variable is set, no file is read and relative
// paths start at the project root. Otherwise the first file that names a location ends the search.
fs::path overlay_capture_location(const fs::path& exe_dir, const fs::path& project_root, const std::string& game_id) {
    std::string captures = env_value("PSX_OVERLAY_CAPTURES"), root = env_value("PSX_OVERLAY_CAPTURE_ROOT");
    fs::path base = project_root;
    if (captures.empty() && root.empty()) {
        std::vector<fs::path> candidates = {project_root / ".kelvardin.env", project_root / ".env"};
        fs::path dir = exe_dir;
        // Looks in the executable's folder and its parents, at most eight folders in all. For
        // /opt/psx/bin it adds that folder, /opt/psx, /opt and /, then stops because the root is
        // its own parent.
        for (int i = 0; i < 8; ++i) {
            candidates.push_back(dir / ".kelvardin.env");
            if (!dir.has_parent_path() || dir.parent_path() == dir) break;
            dir = dir.parent_path();
        }
        for (const fs::path& c : candidates)
            if (read_env_file(c, &captures, &root, &base)) break;
    }
    // A full capture path beats a root. A root gets the game and file name appended: base /proj,
    // root "caps" and game "G1" give /proj/caps/G1/overlay_captures.json.
    if (!captures.empty()) return resolve(base, captures);
    if (!root.empty()) return resolve(base, root) / game_id / "overlay_captures.json";
    return exe_dir / "overlay_captures.json";
}

// Finds an interpreter and, optionally, a gcc path. It cannot fail: whatever is absent shows as
// python_present false or an empty gcc, and the caller decides what can still run.
OverlayToolchain overlay_toolchain_discover(const fs::path& exe_dir) {
    OverlayToolchain t;
    t.folder = exe_dir / "overlay_toolchain";
    const fs::path bundled = t.folder / "python" / "python3";
    if (exists_any(bundled)) {
        t.python = bundled.string();
        t.python_present = true;
    } else {
        // No bundled interpreter here: the one on PATH stands in.
        t.python = "python3";
        t.python_present = !overlay_find_executable(t.python).empty();
    }
    std::string choice_text, first;
    std::istringstream choice;
    if (read_text_file(t.folder / "compiler.txt", choice_text)) choice.str(choice_text);
    if (std::getline(choice, first)) {
        // Only the first line counts. Trailing blanks and the carriage return of a file with
        // Windows line ends are cut, since they would otherwise become part of the path and fail
        // the existence test.
        while (!first.empty() && (first.back() == ' ' || first.back() == '\r' || first.back() == '\n'))
            first.pop_back();
        // A path that does not exist is dropped, so gcc stays empty and the built command then
        // carries no --gcc option.
        if (!first.empty() && exists_any(first)) t.gcc = first;
    }
    return t;
}

// Each option and value is its own element, so paths with spaces need no quoting. The elements go
// to the driver as a vector; joining them into one string would bring shell parsing back.
std::vector<std::string> overlay_build_compile_argv(const char* compiler, const OverlayToolchain& t,
                                                    const std::string& captures, const std::string& game_config,
                                                    const std::string& cache_dir) {
    std::vector<std::string> a = {t.python,
                                  (t.folder / "compile_overlays.py").string(),
                                  "--captures",
                                  captures,
                                  "--game-toml",
                                  game_config.empty() ? std::string("game.toml") : game_config,
                                  "--recompiler",
                                  (t.folder / "psx-overlay-compile").string(),
                                  "--runtime-include",
                                  (t.folder / "include").string(),
                                  "--project-root",
                                  t.folder.string(),
                                  "--out-dir",
                                  cache_dir};
    if (g_psx_cps_mode) a.push_back("--cps");
    a.push_back("--compiler");
    a.push_back(compiler);
    if (!std::strcmp(compiler, "gcc") && !t.gcc.empty()) {
        a.push_back("--gcc");
        a.push_back(t.gcc);
    }
    if (!std::strcmp(compiler, "tcc")) {
        const fs::path bundled = t.folder / "tcc" / "tcc";
        a.push_back("--tcc");
        // Without a bundled tcc the bare name is passed on, leaving it to the compile script to
        // locate one.
        a.push_back(exists_any(bundled) ? bundled.string() : std::string("tcc"));
    }
    return a;
}

// The order of steps matters: the capture path must be final before the command is built, and the
// backend must be known before a command is chosen. It throws when even the fallback capture path
// is refused.
void overlay_bootstrap(const OverlayBootstrapInputs& in) {
    const fs::path cache = in.cache_dir.empty() ? in.exe_dir / "cache" : in.cache_dir;
    const std::string cache_text = cache.string();
    const fs::path fallback = in.exe_dir / "overlay_captures.json";

    fs::path p = overlay_capture_location(in.exe_dir, in.project_root, in.game_id);
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    if (ec) {
        std::fprintf(stderr, "kelvardin: cannot create overlay capture store %s: %s\n", p.parent_path().c_str(),
                     ec.message().c_str());
        // A store folder that cannot be created is not fatal; captures then go beside the
        // executable.
        p = fallback;
    } else {
        p = p.lexically_normal();
    }
    // The capture module may still refuse the path. The fallback is tried once more, and if that
    // is refused too there is nowhere to store captures, so start-up ends with an exception.
    if (!overlay_capture_set_path(p.c_str())) {
        p = fallback;
        if (!overlay_capture_set_path(p.c_str()))
            throw std::runtime_error("no usable overlay capture path (" + p.string() + ")");
    }
    // Taken after the fallbacks, so the compiler is given the same file the capture module writes.
    const std::string captures = p.string();
    overlay_capture_set_enabled(1);
    std::printf("kelvardin: additive overlay capture store = %s (+ .d history)\n", captures.c_str());

    std::string persist;
    if (in.history && !in.persist_dir.empty()) {
        // An absolute persist_dir replaces the project root in this join. If the folder cannot be
        // created, persist stays empty and history is configured with a null folder.
        const fs::path folder = in.project_root / in.persist_dir;
        fs::create_directories(folder, ec);
        if (ec)
            std::fprintf(stderr, "kelvardin: cannot create overlay capture history %s: %s\n", folder.c_str(),
                         ec.message().c_str());
        else
            persist = folder.string();
    }
    overlay_capture_configure_history(in.history ? 1 : 0, persist.empty() ? nullptr : persist.c_str(),
                                      in.game_id.c_str());
    overlay_loader_init(cache_text.c_str(), in.game_id.c_str(), in.config_hash);
    for (uint32_t address : in.native_block) overlay_loader_native_block_add(address);
    if (!in.native_block.empty())
        std::printf("kelvardin: overlay native blocklist seeded with %zu entr%s\n", in.native_block.size(),
                    in.native_block.size() == 1 ? "y" : "ies");
    overlay_autocapture_set_enabled(0);

    const OverlayToolchain t = overlay_toolchain_discover(in.exe_dir);
    // Two things are needed: something to run the compile (an interpreter or a configured gcc
    // command) and a compiler (the toolchain check or the path from compiler.txt). An interpreter
    // alone gives 0, so "auto" settles on tcc.
    const int gcc_available =
        (t.python_present || !in.gcc_cmd.empty()) && (autocompile_toolchain_available() || !t.gcc.empty());
    const char* wish = in.backend.empty() ? nullptr : in.backend.c_str();
    const int backend = overlay_backend_resolve(wish, gcc_available);

    std::string shell_cmd;  // a command the user configured
    std::vector<std::string> built;
    // In both tiers a configured command comes before the built one. If neither can be had,
    // shell_cmd and built stay empty and the driver is left unconfigured below.
    if (backend == 3) {
        if (!in.tcc_cmd.empty()) {
            shell_cmd = in.tcc_cmd;
        } else if (t.python_present) {
            built = overlay_build_compile_argv("tcc", t, captures, in.game_config_path, cache_text);
            std::printf("kelvardin: tcc tier using bundled toolchain (%s)\n", t.folder.c_str());
        } else {
            std::printf("kelvardin: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                        t.folder.c_str());
        }
    } else if (!in.gcc_cmd.empty()) {
        shell_cmd = in.gcc_cmd;
    } else if (t.python_present) {
        built = overlay_build_compile_argv("gcc", t, captures, in.game_config_path, cache_text);
        std::printf("kelvardin: gcc tier using bundled toolchain (%s) with %s\n", t.folder.c_str(),
                    t.gcc.empty() ? "gcc from PATH" : t.gcc.c_str());
    }
    if (const std::string over = env_value("PSX_OVERLAY_AUTOCOMPILE_CMD"); !over.empty()) {
        shell_cmd = over;
        // The built vector must be emptied, because it is preferred over shell_cmd further down
        // and would hide the override.
        built.clear();
        std::printf("kelvardin: overlay autocompile command overridden by environment\n");
    }

    if (platform_env_flag("PSX_OVERLAY_AUTOCOMPILE_OFF")) {
        std::printf("kelvardin: overlay autocompile disabled by environment\n");
    } else if (!shell_cmd.empty() || !built.empty()) {
        autocompile_set_cache_paths(cache_text.c_str(), captures.c_str());
        std::string cwd = in.project_root.string();
        if (const std::string over = env_value("PSX_OVERLAY_AUTOCOMPILE_CWD"); !over.empty()) cwd = over;
        // A compiler that never ends is stopped at this limit and its windows stay interpreted.
        if (const std::string limit = env_value("PSX_OVERLAY_COMPILE_TIME_LIMIT_MS"); !limit.empty()) {
            char* end = nullptr;
            const unsigned long long ms = std::strtoull(limit.c_str(), &end, 10);
            // The leading digit test rejects signs and blanks, which strtoull would accept,
            // turning "-1" into a huge number. The end test rejects "500ms". The upper bound of 24
            // hours also catches overflow and keeps the value within 32 bits.
            if (limit[0] >= '0' && limit[0] <= '9' && end && *end == 0 && ms >= 1 && ms <= 86400000ull)
                autocompile_set_time_limit_ms(uint32_t(ms));
            else
                std::printf("kelvardin: ignoring invalid PSX_OVERLAY_COMPILE_TIME_LIMIT_MS='%s' (expected 1 to "
                            "86400000 ms)\n",
                            limit.c_str());
        }
        if (!built.empty()) {
            std::vector<const char*> argv;
            for (const std::string& a : built) argv.push_back(a.c_str());
            // The driver takes no count, so the null pointer is what marks the end of the vector.
            argv.push_back(nullptr);
            autocompile_configure_argv(argv.data(), cwd.c_str());
        } else {
            autocompile_configure(shell_cmd.c_str(), cwd.c_str());
        }
        // Enabled only after the driver has its paths and command, so new captures have a compiler
        // to go to.
        overlay_autocapture_set_enabled(1);
        std::printf("kelvardin: overlay autocompile enabled (%s); cache=%s; captures=%s\n",
                    overlay_backend_name(backend), cache_text.c_str(), captures.c_str());
    }
    std::fflush(stdout);
    code_provider_init(wish, gcc_available);
}
