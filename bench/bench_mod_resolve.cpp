// The resolver at scale: 20 packages with 2,000 writes and 200 overlays of 64 KiB between them, resolved for
// one disc; then its three costly parts on their own: reading and hashing the overlay payloads, the
// collision checks across packages, and the plan text with its fingerprint.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_mod_tree.h"
#include "mods/mod_package_internal.h"

using namespace KelvardinV4;
namespace fs = std::filesystem;

namespace {

constexpr int kPackages = 20;
constexpr int kWritesEach = 100;
constexpr int kOverlaysEach = 10;
constexpr size_t kOverlayBytes = 64 * 1024;
const std::string kDisc(64, 'd');

const fs::path& mods_root() {
    static const BenchModTree tree{[] {
        const fs::path root = bench_mods_root("resolve");
        for (int p = 0; p < kPackages; ++p) {
            const fs::path dir = root / "installed" / fmt::format("pkg{:02}", p) / "1.0.0";
            fs::create_directories(dir);
            std::string text = fmt::format(
                "format_version = 9\nid = \"pkg{:02}\"\nversion = \"1.0.0\"\nname = \"P\"\n"
                "[[target]]\ngame_id = \"G\"\ndisc_sha256 = \"{}\"\n"
                "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n",
                p, kDisc);
            for (int w = 0; w < kWritesEach; ++w)
                text += fmt::format("[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x{:08x}\n"
                                    "expected = \"00000000\"\nreplace = \"{:08x}\"\n",
                                    0x80010000 + (p * kWritesEach + w) * 4, p * kWritesEach + w + 1);
            for (int o = 0; o < kOverlaysEach; ++o) {
                std::string payload(kOverlayBytes, static_cast<char>(p * kOverlaysEach + o));
                const std::string name = fmt::format("o{}.bin", o);
                std::ofstream(dir / name, std::ios::binary) << payload;
                text += fmt::format("[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = {}\nfile = \"{}\"\n"
                                    "sha256 = \"{}\"\n",
                                    (p * kOverlaysEach + o) * kOverlayBytes, name, fingerprint_text(payload));
            }
            std::ofstream(dir / "manifest.toml") << text;
        }
        return root;
    }()};
    return tree.root;
}

const ModPackageManager& scanned() {
    static const ModPackageManager m = [] {
        ModPackageManager m(mods_root());
        if (!m.scan() || !m.warnings().empty() || m.catalog().size() != kPackages) std::abort();
        return m;
    }();
    return m;
}

const ModResolution& resolved() {
    static const ModResolution plan = [] {
        ModResolution p = scanned().resolve("G", "", kDisc);
        if (!p.ok || p.writes.size() != kPackages * kWritesEach || p.overlays.size() != kPackages * kOverlaysEach)
            std::abort();
        return p;
    }();
    return plan;
}

void BM_ModResolve(benchmark::State& state) {
    const ModPackageManager& m = scanned();
    for (auto _ : state) {
        ModResolution plan = m.resolve("G", "", kDisc);
        if (!plan.ok) state.SkipWithError("resolve failed");
        benchmark::DoNotOptimize(plan.fingerprint.data());
    }
}
BENCHMARK(BM_ModResolve)->Unit(benchmark::kMillisecond);

void BM_ModResolveReadPayloads(benchmark::State& state) {
    const ModPackageManager& m = scanned();
    for (auto _ : state) {
        for (const auto& [id, versions] : m.catalog()) {
            for (const ModOverlay& o : versions.begin()->second.overlays) {
                std::vector<uint8_t> payload;
                if (!read_file(o.file, payload)) state.SkipWithError("read failed");
                benchmark::DoNotOptimize(fingerprint_bytes(payload.data(), payload.size()));
            }
        }
    }
}
BENCHMARK(BM_ModResolveReadPayloads)->Unit(benchmark::kMillisecond);

void BM_ModResolveCollisions(benchmark::State& state) {
    const ModResolution& plan = resolved();
    for (auto _ : state) {
        state.PauseTiming();
        ModResolution copy;
        copy.writes = plan.writes;
        copy.overlays = plan.overlays;
        state.ResumeTiming();
        check_plan_collisions(copy);
        if (!copy.errors.empty()) state.SkipWithError("collisions found");
    }
}
BENCHMARK(BM_ModResolveCollisions)->Unit(benchmark::kMillisecond);

void BM_ModResolveFingerprint(benchmark::State& state) {
    const ModResolution& plan = resolved();
    for (auto _ : state) benchmark::DoNotOptimize(fingerprint_text(mod_plan_text(plan, kDisc)));
}
BENCHMARK(BM_ModResolveFingerprint)->Unit(benchmark::kMillisecond);

}  // namespace
