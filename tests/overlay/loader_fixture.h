// A small overlay cache built by a test: guest code written into RAM through the bus, units of C compiled at
// test time with gcc or tcc into shared objects of the cache's names, and their range manifests, whose CRCs are
// those of the code in RAM when the unit is built.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bios/bios.h"
#include "bus/bus.h"
#include "diag/hash.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_manifest.h"
#include "platform/process.h"
#include "tests/recompiler/guest_image.h"
#include "timing/timing.h"

namespace ov_test {

namespace fs = std::filesystem;

// Bytes as the capture files hold them (standard base64 with padding).
inline std::string base64(const std::vector<uint8_t>& b) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string o;
    for (size_t i = 0; i < b.size(); i += 3) {
        const size_t n = std::min<size_t>(3, b.size() - i);
        uint32_t v = 0;
        for (size_t j = 0; j < 3; ++j) v = v << 8 | (j < n ? b[i + j] : 0u);
        for (size_t j = 0; j < 4; ++j) o += j <= n ? k[(v >> (18 - 6 * j)) & 63] : '=';
    }
    return o;
}

inline constexpr char kGame[] = "GAME";
inline constexpr char kTag[] = "cg18_0bea7895_gc00000000_f2";

// One function of a unit: its entry (as the manifest writes it, segment bits included), the value it leaves in
// v0, and its code ranges (guest start, length). By default it records the pc it was entered with in v1 and
// returns to ra; `body` replaces that.
struct Fn {
    uint32_t entry;
    uint32_t mark;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    std::string body;
};

struct Unit {
    std::vector<Fn> fns;
    uint32_t abi = 0x0002001Eu;
    bool export_abi = true, export_init = true, export_flush = true, export_pair = true;
    bool manifest_pair = true;
    uint64_t pair_id = 0x1234;              // used as given only when derive_pair is off or the name is odd
    bool derive_pair = true;                // the compiler's pair id, from the object's name and records
    std::vector<uint32_t> unexported{};     // manifest functions the object leaves out
    std::vector<uint32_t> extra_exports{};  // functions the object has without a manifest record
    const char* segment_line = nullptr;     // "S ..." when given
    std::string extra_c{};                  // e.g. a constructor
};

inline void sink(void* user, const char* data, size_t n) { static_cast<std::string*>(user)->append(data, n); }

inline std::string hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::umask(022);
        root = fs::current_path() /
               ("ovl_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        fs::create_directories(root / "src");
        cache = root / "cache";
        fs::create_directories(cache);
        overlay_loader_reset_for_test(0, 0, 0, 0, 0);
        rc_test::boot_machine(&ctx);
        saved_cps = g_psx_cps_mode;
        g_psx_cps_mode = 1;
    }
    void TearDown() override {
        overlay_loader_reset_for_test(0, 0, 0, 0, 0);
        g_psx_cps_mode = saved_cps;
        for (const std::string& v : env) ::unsetenv(v.c_str());
        fs::remove_all(root);
    }

    void set_env(const char* name, const char* value) {
        ::setenv(name, value, 1);
        env.push_back(name);
    }

    fs::path folder(const char* tier = "gcc", const char* sub = nullptr, const char* tag = kTag) {
        fs::path f = cache / kGame / tier / "linux-x64" / tag;
        if (sub) f /= sub;
        fs::create_directories(f);
        return f;
    }

    // Guest code through the bus, as a loader in the guest would place it.
    static void put_code(uint32_t address, const std::vector<uint32_t>& words) {
        for (size_t i = 0; i < words.size(); ++i) psx_write_word(address + uint32_t(4 * i), words[i]);
    }
    static uint32_t crc_of(const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
        uint32_t c = 0xFFFFFFFFu;
        for (auto [s, n] : ranges) c = crc32_update(c, memory_get_ram_ptr() + (s & 0x1FFFFFu), n);
        return ~c;
    }
    // A leaf that returns at once: addiu v0, a0, 1; jr ra; nop.
    static void put_leaf(uint32_t address) { put_code(address, {0x24820001u, 0x03E00008u, 0u}); }

    std::string c_text(const Unit& u) {
        std::string c = "#include \"psx_overlay.h\"\n#include <stdio.h>\n";
        c += "static const OverlayCallbacks* cb;\n";
        char line[256];
        if (u.export_abi)
            std::snprintf(line, sizeof line, "uint32_t overlay_abi(void) { return 0x%Xu; }\n", u.abi), c += line;
        if (u.export_init) c += "void overlay_init(const OverlayCallbacks* t) { cb = t; }\n";
        if (u.export_flush) c += "void overlay_flush_cycles(void) {}\n";
        if (u.export_pair)
            std::snprintf(line, sizeof line, "uint64_t overlay_pair_id(void) { return 0x%llXull; }\n",
                          (unsigned long long)u.pair_id),
                c += line;
        auto fn = [&](uint32_t entry, uint32_t mark, const std::string& body) {
            std::snprintf(line, sizeof line, "void func_%08X(CPUState* c) {\n", entry);
            c += line;
            if (!body.empty()) {
                c += body;
            } else {
                std::snprintf(line, sizeof line, "  c->gpr[2] = 0x%Xu; c->gpr[3] = c->pc; c->pc = c->gpr[31];\n", mark);
                c += line;
            }
            c += "}\n";
        };
        for (const Fn& f : u.fns) {
            bool skip = false;
            for (uint32_t x : u.unexported) skip |= x == f.entry;
            if (!skip) fn(f.entry, f.mark, f.body);
        }
        for (uint32_t x : u.extra_exports) fn(x, 0xEEEE, "");
        return c + u.extra_c;
    }

    // The manifest's records as the loader parses them.
    std::vector<OverlayManifestEntry> records(const Unit& u) {
        std::vector<OverlayManifestEntry> out;
        for (const Fn& f : u.fns) {
            OverlayManifestEntry r{};
            r.entry = f.entry;
            r.crc = crc_of(f.ranges);
            r.valid = 1;
            for (auto [s, n] : f.ranges) {
                r.range_start[r.nranges] = s;
                r.range_len[r.nranges++] = n;
            }
            out.push_back(r);
        }
        return out;
    }

    std::string manifest(const Unit& u) {
        std::string m = "# kelvardin overlay provenance hosted-v1\n";
        if (u.segment_line) m += std::string(u.segment_line) + "\n";
        char line[64];
        if (u.manifest_pair) std::snprintf(line, sizeof line, "P %llX\n", (unsigned long long)u.pair_id), m += line;
        for (const Fn& f : u.fns) {
            m += "F " + hex8(f.entry) + " " + hex8(crc_of(f.ranges)) + "\n";
            for (auto [s, n] : f.ranges) std::snprintf(line, sizeof line, "R %08X %X\n", s, n), m += line;
        }
        return m;
    }

    // Compiles the unit into <dir>/<name> and writes its manifest beside it; the object's path.
    fs::path build(const fs::path& dir, const std::string& name, const Unit& u, const char* compiler = "/usr/bin/gcc") {
        const fs::path src = root / "src" / (name + ".c"), tmp = root / "src" / name;
        uint32_t region = 0, name_crc = 0;
        if (u.derive_pair && psx_overlay_cache_name_parse(name.c_str(), &region, &name_crc)) {
            Unit derived = u;
            derived.derive_pair = false;
            derived.pair_id = overlay_manifest_pair_id(region, name_crc, records(u).data(), int(u.fns.size()));
            return build(dir, name, derived, compiler);
        }
        std::ofstream(src) << c_text(u);
        std::vector<std::string> args = {compiler, "-shared", "-I" OV_INCLUDE, "-o", tmp.string(), src.string()};
        if (std::string(compiler).find("gcc") != std::string::npos) args.insert(args.begin() + 2, "-fPIC");
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        std::string out;
        EXPECT_EQ(platform_run_capture(argv.data(), sink, &out), 0) << out;
        const fs::path object = dir / name;
        fs::rename(tmp, object);
        const std::string stem = name.substr(0, name.size() - 3);
        std::ofstream(dir / (stem + ".ranges")) << manifest(u);
        return object;
    }

    void start() { overlay_loader_init(cache.c_str(), kGame, 0); }

    // Dispatches the address as the dirty-RAM dispatcher would, with ra set so that a native run leaves pc there.
    int dispatch(uint32_t address) {
        ctx.gpr[2] = ctx.gpr[3] = 0;
        ctx.gpr[31] = 0x80001230u;
        ctx.pc = 0;
        return overlay_loader_dispatch(&ctx, address);
    }

    struct Counters {
        int loads, invalidations, no_manifest, revalidations;
        uint64_t native, interp, stale;
    };
    static Counters counters() {
        Counters c{};
        overlay_loader_get_counters(&c.loads, &c.invalidations, &c.no_manifest, &c.native, &c.interp, &c.stale, nullptr,
                                    nullptr, nullptr, nullptr, &c.revalidations);
        return c;
    }
    static std::string msg() { return overlay_loader_last_msg(); }

    fs::path root, cache;
    CPUState ctx{};
    int saved_cps = 0;
    std::vector<std::string> env;
};

// The address the tests' functions start at, and a leaf function there or elsewhere: one range of 12 bytes.
inline constexpr uint32_t kBase = 0x80100000u;

inline Fn leaf(uint32_t entry, uint32_t mark) { return {entry, mark, {{entry | 0x80000000u, 12}}, ""}; }

class Loader : public LoaderTest {};

}  // namespace ov_test
