// psx-overlay-compile: turns the code windows of overlay captures into shared objects of the overlay cache.
//
//   psx-overlay-compile --captures FILE --cache DIR --game-id ID (--game-config FILE | --config-hash HEX)
//                       [--tier gcc|tcc]... [--include DIR] [--gcc PATH] [--tcc PATH] [--region-floor HEX]
//
// The runtime's compile driver names the same things differently: --out-dir for --cache, --game-toml for
// --game-config, --runtime-include for --include and --compiler for --tier; --project-root is the toolchain
// folder (its include/ is the default header folder) and --cps states the runtime's dispatch form, the only one
// this compiler emits. Without --game-id the game configuration's [game] id names the cache folder.
//
// The windows of the latest capture and of its history folder (FILE + ".d") are compiled, one object per
// distinct window, into <cache>/<game id>/<tier>/<ABI tag>/<codegen tag>/ as AAAAAAAA_CCCCCCCC.so (region,
// CRC-32 of the window) with its ".ranges" manifest beside it: the manifest first, the object last, each
// through a temporary name and a rename. An object whose inputs are unchanged since it was built (the digest
// its manifest records) is kept and counted as kept, not built again. Each finished object is announced as
// "PSX_SHARD_PUBLISHED <path>", the run as "PSX_SHARD_RESULT ok=N failed=N skipped=N"; the exit code is 0 only when
// nothing failed. Compilers run from an argument vector, never through a shell. Defaults come from PSX_OVERLAY_CAPTURES
// and PSX_OVERLAY_CACHE_DIR.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "overlay/overlay_cache_names.h"
#include "platform/env.h"
#include "platform/file_read.h"
#include "platform/process.h"
#include "shell/runtime_hooks.h"
#include "tools/overlay-compiler/window_unit.h"

namespace {

using namespace overlay_compiler;
using KelvardinV4::GameConfig;
using KelvardinV4::load_game_config;
using KelvardinV4::overlay_codegen_config_hash;

int usage(const char* why) {
    std::fprintf(stderr,
                 "psx-overlay-compile: %s\n"
                 "usage: psx-overlay-compile --captures FILE --cache DIR (--game-config FILE [--game-id ID] | "
                 "--game-id ID --config-hash HEX) [--tier gcc|tcc]... [--include DIR] [--gcc PATH] [--tcc PATH] "
                 "[--region-floor HEX] [--project-root DIR] [--cps]\n"
                 "       (also --out-dir for --cache, --game-toml for --game-config, --runtime-include for "
                 "--include, --compiler for --tier)\n",
                 why);
    return 2;
}

// The loader trusts only files nobody but their owner may write, so each file gets its final mode before it
// takes its name, whatever the umask (user-private groups leave new files group-writable).
bool write_durable(const std::string& path, const std::string& text, mode_t mode) {
    const std::string tmp = path + ".tmp-" + std::to_string(int(::getpid()));
    ::unlink(tmp.c_str());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += size_t(n);
    }
    ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

bool sync_path(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Forces the built object to disk with its final mode.
bool seal_object(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fchmod(fd, 0755) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool make_folders(const std::string& path) {
    std::string at;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        at = path.substr(0, pos);
        if (at.empty()) continue;
        if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A program named without a folder is looked up on PATH, as a shell would; the child is then started by path.
std::string find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = platform_env_string("PATH");
    std::string all = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        const std::string candidate = (end > start ? all.substr(start, end - start) : std::string(".")) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return name;
}

void collect_output(void* user, const char* data, size_t n) { static_cast<std::string*>(user)->append(data, n); }

// The compiler's arguments before the output and source names.
std::vector<std::string> compiler_args(const std::string& tier, const std::string& compiler,
                                       const std::string& include) {
    if (tier == "gcc") return {find_program(compiler), "-std=c99", "-O2", "-fPIC", "-shared", "-I" + include};
    return {find_program(compiler), "-shared", "-I" + include};
}

// Compiles the unit's text into the object at `object` through temporaries in its folder.
bool compile_unit(const std::string& tier, const std::string& compiler, const std::string& include,
                  const std::string& c_text, const std::string& object, std::string* log) {
    const std::string stem = object + ".tmp-" + std::to_string(int(::getpid()));
    const std::string source = stem + ".c", built = stem + ".so";
    if (!write_durable(source, c_text, 0600)) return *log = "cannot write " + source, false;
    std::vector<std::string> args = compiler_args(tier, compiler, include);
    for (const std::string& a : {std::string("-o"), built, source}) args.push_back(a);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const int code = platform_run_capture(argv.data(), collect_output, log);
    std::remove(source.c_str());
    if (code != 0 || !seal_object(built) || std::rename(built.c_str(), object.c_str()) != 0) {
        std::remove(built.c_str());
        if (code != 0) log->append("compiler exit code " + std::to_string(code));
        return false;
    }
    return true;
}

// FNV-1a, 64 bits: the digest of what an object is built from.
struct InputsDigest {
    uint64_t state = 0xCBF29CE484222325ull;
    void bytes(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i) state = (state ^ p[i]) * 0x100000001B3ull;
    }
    void text(const std::string& t) {
        const uint64_t n = t.size();
        bytes(&n, sizeof n);
        bytes(t.data(), t.size());
    }
};

// What a tier's objects are built from besides their own unit: the compiler program (its path, size and
// modification time stand for its version), its arguments and the runtime headers the units include.
uint64_t tier_inputs(const std::string& tier, const std::string& compiler, const std::string& include) {
    InputsDigest d;
    d.text(tier);
    const std::vector<std::string> args = compiler_args(tier, compiler, include);
    for (const std::string& a : args) d.text(a);
    struct stat st;
    if (::stat(args[0].c_str(), &st) == 0) {
        const int64_t facts[] = {int64_t(st.st_size), int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec),
                                 int64_t(st.st_ino)};
        d.bytes(facts, sizeof facts);
    }
    std::vector<std::string> headers;
    if (DIR* dir = ::opendir(include.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name.size() > 2 && name.compare(name.size() - 2, 2, ".h") == 0) headers.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(headers.begin(), headers.end());
    for (const std::string& h : headers) {
        std::string content;
        d.text(h);
        if (platform_read_regular_file(include + "/" + h, size_t(8) << 20, content)) d.text(content);
    }
    return d.state;
}

// The manifest as written: the unit's records and, as a comment the loader passes over, the digest of every
// input of the object (its unit's C text and records, the tier's compiler, arguments and headers).
std::string manifest_with_inputs(const WindowUnit& u, uint64_t tier_digest) {
    InputsDigest d;
    d.bytes(&tier_digest, sizeof tier_digest);
    d.text(u.c_text);
    d.text(u.manifest);
    char line[48];
    std::snprintf(line, sizeof line, "# inputs %016llx\n", (unsigned long long)d.state);
    return u.manifest + line;
}

// An object already in the cache is kept when its manifest is the one this run would write (the same inputs)
// and the object is whole as the compiler left it: ours, mode 0755, an ELF file renamed into place after its
// manifest.
bool unchanged_object(const std::string& object, const std::string& manifest, const std::string& manifest_text) {
    std::string on_disk;
    if (!platform_read_regular_file(manifest, manifest_text.size() + 1, on_disk) || on_disk != manifest_text)
        return false;
    struct stat obj, man;
    if (::lstat(object.c_str(), &obj) != 0 || !S_ISREG(obj.st_mode) || obj.st_uid != ::geteuid() ||
        (obj.st_mode & 07777) != 0755 || obj.st_size < 64 || ::lstat(manifest.c_str(), &man) != 0)
        return false;
    if (obj.st_mtim.tv_sec < man.st_mtim.tv_sec ||
        (obj.st_mtim.tv_sec == man.st_mtim.tv_sec && obj.st_mtim.tv_nsec < man.st_mtim.tv_nsec))
        return false;
    const int fd = ::open(object.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    char magic[4] = {};
    const bool elf = ::read(fd, magic, 4) == 4 && std::memcmp(magic,
                                                              "\x7f"
                                                              "ELF",
                                                              4) == 0;
    ::close(fd);
    return elf;
}

std::vector<std::string> history_files(const std::string& captures) {
    std::vector<std::string> out;
    const std::string folder = captures + ".d";
    DIR* d = ::opendir(folder.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) out.push_back(folder + "/" + name);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// Addresses that the game configuration handles itself (widescreen sites, hooks, patches): code holding one is
// left to the interpreter, where the handling lives. The sprite routines are the exception: the interpreter
// does not tag sprites, the compiled routine calls the tag slot on entry (UnitRules::sprite_tag_entries); a
// listed address that is not a routine's entry stays with the interpreter.
void excluded_from_config(const GameConfig& c, std::set<uint32_t>* out) {
    auto add = [out](uint32_t a) {
        if (a) out->insert(a & 0x1FFFFFFFu);
    };
    auto add_all = [&](const std::vector<uint32_t>& v) {
        for (uint32_t a : v) add(a);
    };
    for (const auto& p : c.recompiler.patch) add(p.address);
    add_all(c.recompiler.mod_function_entry_funcs);
    add_all(c.recompiler.mod_instruction_sites);
    const auto& ws = c.widescreen;
    const auto& cull = ws.cull;
    for (const auto* v :
         {&cull.bias_sites, &cull.bias_lower_sites, &cull.range_sites, &cull.a1_sites, &cull.screen_x_sites,
          &cull.slti_sites, &cull.slti_lower_sites, &cull.bltz_sites, &cull.negsub_sites, &cull.vxrange_sites,
          &cull.depth_sites, &cull.plane_nx_sites, &cull.xclip_load_sites, &cull.nclip_keep_sites,
          &cull.nclip_exact_sites, &cull.branch_keep_sites, &cull.bgez_sites, &cull.clip_edge_x_load_sites})
        add_all(*v);
    for (const auto& s : cull.keep) add(s.address);
    for (const auto& s : cull.scale) add(s.address);
    for (const auto& s : cull.angle) add(s.address);
    for (const auto& s : cull.aspect_cone.sites) add(s.address);
    for (const auto& s : cull.masked_reject) add(s.address);
    for (const auto& s : ws.signed_x_bound) add(s.address);
    add_all(ws.backdrop.x_sites);
    add_all(ws.backdrop.unsquash_funcs);
    add_all(ws.dome.call_sites);
    for (const auto& s : c.draw_distance.clamp) add(s.address);
}

}  // namespace

int main(int argc, char** argv) {
    runtime_install_hooks();
    const char* captures_env = platform_env_string("PSX_OVERLAY_CAPTURES");
    std::string captures = captures_env ? captures_env : "";
    const char* cache_env = platform_env_string("PSX_OVERLAY_CACHE_DIR");
    std::string cache = cache_env ? cache_env : "";
    std::string game_id, game_config, include, gcc = "gcc", tcc = "tcc";
    std::vector<std::string> tiers;
    uint32_t config_hash = 0;
    bool hash_given = false;
    UnitRules rules;
    std::string project_root;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--cps") continue;
        if (i + 1 >= argc) return usage(("missing value after " + a).c_str());
        const std::string v = argv[++i];
        if (a == "--captures")
            captures = v;
        else if (a == "--cache" || a == "--out-dir")
            cache = v;
        else if (a == "--game-id")
            game_id = v;
        else if (a == "--game-config" || a == "--game-toml")
            game_config = v;
        else if (a == "--include" || a == "--runtime-include")
            include = v;
        else if (a == "--project-root")
            project_root = v;
        else if (a == "--gcc")
            gcc = v;
        else if (a == "--tcc")
            tcc = v;
        else if (a == "--tier" || a == "--compiler") {
            if (v != "gcc" && v != "tcc") return usage("--tier is gcc or tcc");
            tiers.push_back(v);
        } else if (a == "--config-hash") {
            config_hash = uint32_t(std::strtoul(v.c_str(), nullptr, 16));
            hash_given = true;
        } else if (a == "--region-floor") {
            rules.region_floor = uint32_t(std::strtoul(v.c_str(), nullptr, 16)) & 0x1FFFFFFFu;
        } else {
            return usage(("unknown option " + a).c_str());
        }
    }
    if (captures.empty() || cache.empty()) return usage("--captures and --cache are required");
    if (game_id.empty() && game_config.empty()) return usage("give --game-id or --game-config");
    if (tiers.empty()) tiers.push_back("gcc");
    if (include.empty() && !project_root.empty()) include = project_root + "/include";
    if (include.empty()) {
        // The toolchain folder lays the runtime headers out beside this program's folder.
        std::string self = argv[0];
        const size_t slash = self.rfind('/');
        include = (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/include";
    }
    if (!game_config.empty()) {
        try {
            const GameConfig config = load_game_config(game_config);
            if (game_id.empty()) game_id = config.game.id;
            if (game_id.empty()) return usage("the game configuration names no [game] id; give --game-id");
            if (!hash_given) config_hash = overlay_codegen_config_hash(config);
            excluded_from_config(config, &rules.excluded_addresses);
            for (uint32_t a : config.widescreen.sprite_tag_funcs) rules.sprite_tag_entries.insert(a & 0x1FFFFFFFu);
            if (config.runtime.has_overlay_region_floor)
                rules.region_floor = config.runtime.overlay_region_floor & 0x1FFFFFFFu;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "psx-overlay-compile: %s\n", e.what());
            return 1;
        }
    } else if (!hash_given) {
        return usage("give --game-config or --config-hash");
    }

    uint32_t ok = 0, failed = 0, skipped = 0, kept = 0;
    std::vector<std::string> messages;
    std::vector<CaptureWindow> windows;
    std::vector<std::string> files{captures};
    for (const std::string& h : history_files(captures)) files.push_back(h);
    for (const std::string& f : files)
        if (!read_capture_file(f, &windows, &failed, &messages)) ++failed;
    // One object per distinct window: the same region with the same bytes is compiled once.
    std::map<std::pair<uint32_t, uint32_t>, WindowUnit> units;
    for (const CaptureWindow& w : windows) {
        WindowUnit u;
        const bool built = build_window_unit(w, rules, &u);
        for (const std::string& s : u.skipped) messages.push_back(w.origin + ": skipped " + s);
        skipped += uint32_t(u.skipped.size());
        if (!built) continue;
        units.emplace(std::make_pair(u.region, u.name_crc), std::move(u));
    }
    for (const std::string& m : messages) std::fprintf(stderr, "psx-overlay-compile: %s\n", m.c_str());
    for (const std::string& tier : tiers) {
        const std::string folder = overlay_tier_folder(cache, game_id, tier.c_str(), config_hash);
        if (!units.empty() && !make_folders(folder)) {
            std::fprintf(stderr, "psx-overlay-compile: cannot create %s\n", folder.c_str());
            failed += uint32_t(units.size());
            continue;
        }
        const uint64_t tier_digest = tier_inputs(tier, tier == "gcc" ? gcc : tcc, include);
        for (const auto& [key, u] : units) {
            const std::string object = folder + "/" + overlay_object_name(u.region, u.name_crc);
            const std::string manifest =
                object.substr(0, object.size() - std::strlen(kPlatformSharedLibExtension)) + ".ranges";
            const std::string manifest_text = manifest_with_inputs(u, tier_digest);
            // Nothing it is built from changed: the object stays as it is (the loader has it already).
            if (unchanged_object(object, manifest, manifest_text)) {
                ++kept;
                continue;
            }
            std::string log;
            if (!write_durable(manifest, manifest_text, 0644) ||
                !compile_unit(tier, tier == "gcc" ? gcc : tcc, include, u.c_text, object, &log)) {
                std::fprintf(stderr, "psx-overlay-compile: %s failed%s%s\n", object.c_str(), log.empty() ? "" : ": ",
                             log.c_str());
                ++failed;
                continue;
            }
            sync_path(folder);
            std::printf("PSX_SHARD_PUBLISHED %s\n", object.c_str());
            std::fflush(stdout);
            ++ok;
        }
    }
    std::printf("PSX_SHARD_RESULT ok=%u failed=%u skipped=%u kept=%u\n", ok, failed, skipped, kept);
    return failed ? 1 : 0;
}
