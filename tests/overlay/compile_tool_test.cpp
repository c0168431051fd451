// The overlay compiler on capture files: objects and manifests in the cache with gcc and with tcc, their exports
// as the manifests say, the announcement lines, and damaged captures that fail without leaving files.
#include <dlfcn.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "diag/hash.h"
#include "overlay/overlay_autocompile.h"
#include "overlay/overlay_bootstrap.h"
#include "overlay/overlay_cache_names.h"
#include "overlay/overlay_manifest.h"
#include "platform/process.h"
#include "tests/overlay/loader_fixture.h"
#include "tests/recompiler/guest_image.h"

namespace fs = std::filesystem;

namespace {

using ov_test::base64;

std::string list(const std::vector<uint32_t>& v) {
    std::string o;
    for (uint32_t a : v) {
        char b[16];
        std::snprintf(b, sizeof b, "%s\"0x%08X\"", o.empty() ? "" : ", ", a);
        o += b;
    }
    return o;
}

// A capture window in the capture file's form.
std::string window(uint32_t load_addr, const std::vector<uint8_t>& bytes, uint32_t guard,
                   const std::vector<uint32_t>& executed, const std::vector<uint32_t>& entries) {
    char head[160];
    std::snprintf(head, sizeof head,
                  "  {\n    \"schema\": \"kelvardin overlay capture v3\",\n    \"load_addr\": \"0x%08X\",\n"
                  "    \"size\": %zu,\n    \"guard_bytes\": %u,\n",
                  load_addr, bytes.size(), guard);
    return std::string(head) + "    \"bytes_b64\": \"" + base64(bytes) + "\",\n    \"executed_pcs\": [" +
           list(executed) + "],\n    \"dispatch_entry_pcs\": [" + list(entries) +
           "],\n    \"dispatch_entry_segments\": {\"kuseg\": [], \"kseg0\": [" + list(entries) +
           "], \"kseg1\": []},\n    \"function_entry_pcs\": [],\n    \"seeds\": [" + list(entries) + "]\n  }";
}

// A game configuration of its own: the program's load address and entry given, so that no executable is read.
std::string game_toml(const std::string& id_line) {
    return "[game]\nname = \"Tool\"\n" + id_line +
           "exe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
           "text_size = \"0x1000\"\nstack_base = \"0x801FFF00\"\n\n[recompiler]\nseeds = \"seeds.txt\"\n";
}

void sink(void* user, const char* data, size_t n) { static_cast<std::string*>(user)->append(data, n); }

struct ToolRun {
    int code = 0;
    std::string output;
};

class CompileTool : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::current_path() /
               ("tool_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        fs::create_directories(root);
        ASSERT_TRUE(rc_test::read_exe(OV_EDGES_EXE, &image));
        // The program's first page as one window with its guard word, every word executed.
        page.assign(image.text.begin(), image.text.begin() + std::min<size_t>(image.text.size(), 4096));
        page.resize(4100, 0);
        for (uint32_t a = 0x80020000u; a < 0x80020000u + 4096; a += 4) executed.push_back(a);
    }
    void TearDown() override { fs::remove_all(root); }

    ToolRun run(const std::string& captures, std::vector<std::string> extra) {
        std::vector<std::string> args = {
            OV_COMPILER,     "--captures", captures,    "--cache", (root / "cache").string(), "--game-id", "SLUS-00001",
            "--config-hash", "1234abcd",   "--include", OV_INCLUDE};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        ToolRun r;
        r.code = platform_run_capture(argv.data(), sink, &r.output);
        return r;
    }
    std::string write_capture(const std::string& name, const std::string& body) {
        const fs::path p = root / name;
        std::ofstream(p, std::ios::binary) << body;
        return p.string();
    }
    size_t files_under(const fs::path& p) {
        size_t n = 0;
        if (!fs::exists(p)) return 0;
        for (auto& e : fs::recursive_directory_iterator(p)) n += e.is_regular_file();
        return n;
    }

    fs::path root;
    rc_test::GuestImage image;
    std::vector<uint8_t> page;
    std::vector<uint32_t> executed;
};

// gcc and tcc build the same window; each object exports what its manifest names, with the manifest's pair id.
TEST_F(CompileTool, CompilesAWindowWithEitherCompiler) {
    const std::vector<uint32_t> entries = {0x80020000u, 0x80020300u, 0x80020580u};
    const std::string cap =
        write_capture("overlay_captures.json", "[\n" + window(0x80020000u, page, 4, executed, entries) + "\n]\n");
    const ToolRun r = run(cap, {"--tier", "gcc", "--tier", "tcc"});
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("PSX_SHARD_RESULT ok=2 failed=0 skipped=0"), std::string::npos) << r.output;
    const uint32_t name_crc = crc32_compute(page.data(), page.size());
    for (const char* tier : {"gcc", "tcc"}) {
        const std::string folder = overlay_tier_folder((root / "cache").string(), "SLUS-00001", tier, 0x1234abcdu);
        const std::string object = folder + "/" + overlay_object_name(0x20000u, name_crc);
        EXPECT_NE(r.output.find("PSX_SHARD_PUBLISHED " + object + "\n"), std::string::npos) << r.output;
        const std::string manifest = object.substr(0, object.size() - 3) + ".ranges";
        int count = 0, has_pair = 0, provenance = 0;
        uint64_t pair = 0;
        uint32_t segment = 0;
        OverlayManifestEntry* m = parse_manifest(manifest.c_str(), &count, &pair, &has_pair, &provenance, &segment);
        ASSERT_NE(m, nullptr) << manifest;
        EXPECT_EQ(count, 3);
        EXPECT_EQ(provenance, 1);
        EXPECT_EQ(has_pair, 1);
        EXPECT_EQ(segment, 0x80000000u);
        void* h = dlopen(object.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(h, nullptr) << dlerror();
        auto abi = reinterpret_cast<uint32_t (*)(void)>(dlsym(h, "overlay_abi"));
        auto pair_fn = reinterpret_cast<uint64_t (*)(void)>(dlsym(h, "overlay_pair_id"));
        ASSERT_TRUE(abi && pair_fn && dlsym(h, "overlay_init") && dlsym(h, "overlay_flush_cycles"));
        EXPECT_EQ(abi(), 0x0002001Eu);
        EXPECT_EQ(pair_fn(), pair);
        for (int k = 0; k < count; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "func_%08X", m[k].entry);
            EXPECT_NE(dlsym(h, name), nullptr) << name;
            EXPECT_EQ(m[k].entry, entries[size_t(k)]);
            // The CRC covers the function's range as RAM holds it.
            const uint32_t at = m[k].range_start[0] - 0x80020000u;
            EXPECT_EQ(m[k].crc, crc32_compute(page.data() + at, m[k].range_len[0]));
        }
        dlclose(h);
        std::free(m);
    }
}

// Whatever the umask (user-private groups make new files group-writable), objects and manifests take the modes
// the loader trusts, and no temporary is left beside them.
TEST_F(CompileTool, ObjectsAndManifestsGetTrustedModesUnderAnyUmask) {
    const std::string cap =
        write_capture("overlay_captures.json", "[\n" + window(0x80020000u, page, 4, executed, {0x80020000u}) + "\n]\n");
    const uint32_t name_crc = crc32_compute(page.data(), page.size());
    for (const mode_t mask : {mode_t(002), mode_t(000), mode_t(077)}) {
        fs::remove_all(root / "cache");
        const mode_t saved = ::umask(mask);
        const ToolRun r = run(cap, {"--tier", "gcc", "--tier", "tcc"});
        ::umask(saved);
        ASSERT_EQ(r.code, 0) << r.output;
        for (const char* tier : {"gcc", "tcc"}) {
            const std::string folder = overlay_tier_folder((root / "cache").string(), "SLUS-00001", tier, 0x1234abcdu);
            const std::string object = folder + "/" + overlay_object_name(0x20000u, name_crc);
            const std::string manifest = object.substr(0, object.size() - 3) + ".ranges";
            struct stat st;
            ASSERT_EQ(::stat(object.c_str(), &st), 0) << object;
            EXPECT_EQ(st.st_mode & 07777, 0755u) << tier << " umask " << mask;
            ASSERT_EQ(::stat(manifest.c_str(), &st), 0) << manifest;
            EXPECT_EQ(st.st_mode & 07777, 0644u) << tier << " umask " << mask;
            EXPECT_EQ(files_under(folder), 2u) << tier;
        }
    }
}

// The history folder's windows are compiled too; a window seen in both files is built once.
TEST_F(CompileTool, CompilesTheHistoryFolderToo) {
    const std::string cap =
        write_capture("overlay_captures.json", "[\n" + window(0x80020000u, page, 4, executed, {0x80020000u}) + "\n]\n");
    fs::create_directories(cap + ".d");
    std::vector<uint8_t> other = page;  // the same page, later overwritten by other code
    std::memcpy(other.data(), page.data() + 0x580, 0x40);
    write_capture("overlay_captures.json.d/0000000000000001.json",
                  "[\n" + window(0x80020000u, other, 4, executed, {0x80020000u}) + "\n]\n");
    write_capture("overlay_captures.json.d/0000000000000002.json",
                  "[\n" + window(0x80020000u, page, 4, executed, {0x80020000u}) + "\n]\n");
    const ToolRun r = run(cap, {});
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("PSX_SHARD_RESULT ok=2 failed=0"), std::string::npos) << r.output;
    EXPECT_EQ(files_under(root / "cache"), 4u);  // two objects and their manifests
}

// Damaged captures: each fails with a count, the run exits non-zero and leaves no file in the cache.
TEST_F(CompileTool, DamagedCapturesFailWithoutFiles) {
    std::string bad_b64 = window(0x80020000u, page, 4, executed, {0x80020000u});
    bad_b64.replace(bad_b64.find("bytes_b64\": \"") + 14, 1, "*");
    std::vector<uint8_t> short_page(page.begin(), page.begin() + 100);
    const struct {
        const char* name;
        std::string body;
    } rows[] = {
        {"malformed JSON", "[\n  {\"schema\": \n"},
        {"not a list", "{}"},
        {"bad Base64", "[\n" + bad_b64 + "\n]\n"},
        {"outside RAM", "[\n" + window(0x80800000u, page, 4, executed, {0x80800000u}) + "\n]\n"},
        {"not KSEG0", "[\n" + window(0x00020000u, page, 4, executed, {0x80020000u}) + "\n]\n"},
        {"wrong size", "[\n" + window(0x80020000u, short_page, 0, executed, {0x80020000u}) + "\n]\n"},
        {"unknown schema", "[{\"schema\": \"other\"}]"},
    };
    for (const auto& row : rows) {
        const std::string cap =
            write_capture(std::string("damaged_") + std::to_string(&row - rows) + ".json", row.body);
        const ToolRun r = run(cap, {"--tier", "tcc"});
        EXPECT_NE(r.code, 0) << row.name;
        EXPECT_NE(r.output.find("PSX_SHARD_RESULT ok=0 failed=1 skipped=0"), std::string::npos) << row.name << r.output;
        EXPECT_EQ(files_under(root / "cache"), 0u) << row.name;
    }
}

// Capture paths that are not regular files: a folder named as the capture file, and a FIFO in the history
// folder, which must not make the run wait for a writer. Each is a failure with its reason; the good window
// beside the FIFO is still compiled.
TEST_F(CompileTool, CapturePathsThatAreNotFilesFailWithTheirReason) {
    const fs::path as_folder = root / "folder.json";
    fs::create_directories(as_folder);
    ToolRun r = run(as_folder.string(), {"--tier", "tcc"});
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find(as_folder.string() + ": not a regular file"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("PSX_SHARD_RESULT ok=0 failed=1"), std::string::npos) << r.output;

    const std::string cap =
        write_capture("overlay_captures.json", "[\n" + window(0x80020000u, page, 4, executed, {0x80020000u}) + "\n]\n");
    fs::create_directories(cap + ".d");
    const std::string fifo = cap + ".d/0000000000000001.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    r = run(cap, {"--tier", "tcc"});
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find(fifo + ": not a regular file"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("PSX_SHARD_RESULT ok=1 failed=1"), std::string::npos) << r.output;
}

// The runtime's built command, as its compile driver runs it: the launcher script with the driver's option
// names, the game id and code-generation hash taken from game.toml, the object in that game's cache folder. The
// capture path holds a quote, "$(...)" and a backquote, which reach the tool unchanged.
TEST_F(CompileTool, RunsTheBuiltCommandOfTheRuntime) {
    const fs::path project = root / "it's $(x) `y`";
    fs::create_directories(project);
    const fs::path toml = project / "game.toml";
    std::ofstream(toml) << game_toml("id = \"SLUS-00002\"\n");
    const std::string cap = (project / "overlay_captures.json").string();
    std::ofstream(cap, std::ios::binary) << "[\n" + window(0x80020000u, page, 4, executed, {0x80020000u}) + "\n]\n";
    OverlayToolchain t;
    t.folder = fs::path(OV_COMPILER).parent_path();
    t.python = overlay_find_executable("python3");  // as the compile driver finds it
    const uint32_t hash = KelvardinV4::overlay_codegen_config_hash(KelvardinV4::load_game_config(toml));
    const uint32_t name_crc = crc32_compute(page.data(), page.size());
    for (const char* tier : {"gcc", "tcc"}) {
        std::vector<std::string> args =
            overlay_build_compile_argv(tier, t, cap, toml.string(), (root / "cache").string());
        // The program's generated units switch the dispatch form on; this test's binary may lack them.
        if (std::find(args.begin(), args.end(), "--cps") == args.end()) args.push_back("--cps");
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        std::string output;
        ASSERT_EQ(platform_run_capture(argv.data(), sink, &output), 0) << tier << "\n" << output;
        const std::string object = overlay_tier_folder((root / "cache").string(), "SLUS-00002", tier, hash) + "/" +
                                   overlay_object_name(0x20000u, name_crc);
        EXPECT_NE(output.find("PSX_SHARD_PUBLISHED " + object + "\n"), std::string::npos) << output;
        EXPECT_NE(output.find("PSX_SHARD_RESULT ok=1 failed=0 skipped=0"), std::string::npos) << output;
        EXPECT_TRUE(fs::exists(object)) << object;
    }
}

// A run keeps every object whose inputs are as they were (the window's code, the configuration, the compiler
// and its arguments): nothing is built or announced again. A changed compiler builds anew in the same folder;
// a game.toml edit that changes what the compiler emits (a draw-distance clamp or dome call site it must leave
// to the interpreter, the region floor) changes the configuration hash, and so the folder, and builds anew.
TEST_F(CompileTool, KeepsObjectsWhoseInputsAreUnchanged) {
    const std::vector<uint32_t> entries = {0x80020000u, 0x80020300u, 0x80020580u};
    const std::string cap =
        write_capture("overlay_captures.json", "[\n" + window(0x80020000u, page, 4, executed, entries) + "\n]\n");
    fs::create_directories(root / "bin");
    fs::create_symlink("/usr/bin/tcc", root / "bin" / "tcc");
    const fs::path toml = root / "game.toml";
    const std::string base = game_toml("id = \"SLUS-00003\"\n");
    const uint32_t name_crc = crc32_compute(page.data(), page.size());
    const struct {
        const char* what;
        std::string config;
        std::vector<std::string> extra;
        bool built;
        const char* result;
    } steps[] = {
        {"the first run", base, {}, true, "ok=1 failed=0 skipped=0 kept=0"},
        {"the same inputs", base, {}, false, "ok=0 failed=0 skipped=0 kept=1"},
        {"another compiler", base, {"--tcc", (root / "bin" / "tcc").string()}, true, "ok=1 failed=0 skipped=0 kept=0"},
        {"that compiler again",
         base,
         {"--tcc", (root / "bin" / "tcc").string()},
         false,
         "ok=0 failed=0 skipped=0 kept=1"},
        {"a clamp site",
         base + "\n[[draw_distance.clamp]]\naddress = '80020300'\nexpected = '24A60001'\nreg = 5\nmax = 1\n",
         {},
         true,
         "ok=1 failed=0 skipped=1 kept=0"},
        {"a dome call site",
         base + "\n[widescreen.dome]\ncall_sites = ['80020580']\n",
         {},
         true,
         "ok=1 failed=0 skipped=1 kept=0"},
        {"the region floor",
         base + "\n[runtime]\noverlay_region_floor = '0x20400'\n",
         {},
         true,
         "ok=1 failed=0 skipped=1 kept=0"},
        {"the region floor again",
         base + "\n[runtime]\noverlay_region_floor = '0x20400'\n",
         {},
         false,
         "ok=0 failed=0 skipped=1 kept=1"},
    };
    std::vector<uint32_t> hashes;
    ino_t last_inode = 0;
    for (const auto& step : steps) {
        std::ofstream(toml, std::ios::trunc) << step.config;
        const uint32_t hash = KelvardinV4::overlay_codegen_config_hash(KelvardinV4::load_game_config(toml));
        if (std::find(hashes.begin(), hashes.end(), hash) == hashes.end()) hashes.push_back(hash);
        std::vector<const char*> argv = {OV_COMPILER,  "--captures", cap.c_str(), "--cache", nullptr, "--game-config",
                                         toml.c_str(), "--include",  OV_INCLUDE,  "--tier",  "tcc"};
        const std::string cache = (root / "cache").string();
        argv[4] = cache.c_str();
        for (const std::string& a : step.extra) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        std::string output;
        ASSERT_EQ(platform_run_capture(argv.data(), sink, &output), 0) << step.what << "\n" << output;
        const std::string object =
            overlay_tier_folder(cache, "SLUS-00003", "tcc", hash) + "/" + overlay_object_name(0x20000u, name_crc);
        EXPECT_NE(output.find(std::string("PSX_SHARD_RESULT ") + step.result + "\n"), std::string::npos)
            << step.what << "\n"
            << output;
        EXPECT_EQ(output.find("PSX_SHARD_PUBLISHED " + object + "\n") != std::string::npos, step.built)
            << step.what << "\n"
            << output;
        struct stat st;
        ASSERT_EQ(::stat(object.c_str(), &st), 0) << step.what << ": " << object;
        if (!step.built) {
            EXPECT_EQ(st.st_ino, last_inode) << step.what << ": the object was replaced";
        }
        last_inode = st.st_ino;
    }
    EXPECT_EQ(hashes.size(), 4u) << "each game.toml edit names a folder of its own";
}

// What the tool refuses: an option it does not know, and a game configuration that names no game id when none
// is given.
TEST_F(CompileTool, RefusesUnknownOptionsAndAMissingGameId) {
    const std::string cap =
        write_capture("overlay_captures.json", "[\n" + window(0x80020000u, page, 4, executed, {0x80020000u}) + "\n]\n");
    const fs::path toml = root / "game.toml";
    std::ofstream(toml) << game_toml("");
    const struct {
        std::vector<std::string> args;
        const char* says;
    } rows[] = {
        {{"--captures", cap, "--out-dir", (root / "cache").string(), "--game-id", "X", "--config-hash", "1", "--fast",
          "1"},
         "unknown option --fast"},
        {{"--captures", cap, "--out-dir", (root / "cache").string(), "--game-toml", toml.string()},
         "names no [game] id"},
        {{"--captures", cap, "--out-dir", (root / "cache").string()}, "give --game-id or --game-config"},
    };
    for (const auto& row : rows) {
        std::vector<const char*> argv = {OV_COMPILER};
        for (const std::string& a : row.args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        std::string output;
        EXPECT_EQ(platform_run_capture(argv.data(), sink, &output), 2) << row.says;
        EXPECT_NE(output.find(row.says), std::string::npos) << output;
        EXPECT_EQ(files_under(root / "cache"), 0u) << row.says;
    }
}

}  // namespace
