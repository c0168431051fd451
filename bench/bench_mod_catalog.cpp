// The catalog and the state file at scale: a scan of a mods root with 500 package versions (manifests only),
// then loading and saving a state of 500 selections.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_mod_tree.h"
#include "mods/mod_package.h"

using namespace KelvardinV4;
namespace fs = std::filesystem;

namespace {

constexpr int kPackages = 250;  // two versions each
constexpr int kSelections = 500;

// Both versions of each of the 250 ids are written on the first call only; later calls, from
// whichever benchmark, get the same root.
const fs::path& mods_root() {
    static const BenchModTree tree{[] {
        const fs::path root = bench_mods_root("catalog");
        for (int i = 0; i < kPackages; ++i) {
            for (const char* version : {"1.0.0", "1.1.0"}) {
                // One folder per version, as in installed/pkg007/1.1.0/manifest.toml; the id and
                // version in the text repeat those of the path.
                const fs::path dir = root / "installed" / fmt::format("pkg{:03}", i) / version;
                fs::create_directories(dir);
                // The temporary stream closes at the end of the statement, so the manifest is
                // complete on disk before a scan can read it.
                std::ofstream(dir / "manifest.toml") << fmt::format(
                    "format_version = 9\nid = \"pkg{:03}\"\nversion = \"{}\"\nname = \"Package {}\"\n"
                    "[[target]]\ngame_id = \"SLUS-00001\"\n"
                    "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
                    "[[feature]]\nid = \"extra\"\nname = \"Extra\"\n"
                    "[[option]]\nfeature = \"main\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\n"
                    "min = 0\nmax = 100\ndefault = 50\n"
                    "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
                    "expected = \"00000000\"\nreplace = \"01000000\"\n",
                    i, version, i);
            }
        }
        return root;
    }()};
    return tree.root;
}

void BM_ModCatalogScan(benchmark::State& state) {
    // One manager serves all iterations, so every scan after the first runs on a manager that has
    // scanned before.
    ModPackageManager m(mods_root());
    for (auto _ : state) {
        if (!m.scan()) state.SkipWithError("scan failed");
        benchmark::DoNotOptimize(m.catalog().size());
    }
}
BENCHMARK(BM_ModCatalogScan)->Unit(benchmark::kMillisecond);

// 500 selections: a package each for the first 250 ids and 250 dormant ones, each with a feature choice,
// an option value and a resource path.
const ModPackageManager& selected() {
    // The order matters: the scan fills the catalog, then state.toml is written under the root,
    // then load_state reads it. A failure aborts, since the state benchmarks would otherwise time
    // an empty or partial state.
    static const ModPackageManager m = [] {
        ModPackageManager m(mods_root());
        if (!m.scan()) std::abort();
        std::string state = "format_version = 2\n";
        // Ids pkg250 to pkg499 have no folder under the root, which makes them the dormant half. i
        // % 101 keeps the level within the option's 0 to 100: i = 100 gives 100, i = 101 gives 0.
        for (int i = 0; i < kSelections; ++i)
            state += fmt::format("[[package]]\nid = \"pkg{:03}\"\nversion = \"1.1.0\"\n"
                                 "[[feature]]\npackage_id = \"pkg{:03}\"\nid = \"main\"\nenabled = true\n"
                                 "values = {{ level = \"{}\" }}\nresources = {{ tex = \"/games/textures/{}\" }}\n",
                                 i, i, i % 101, i);
        std::ofstream(mods_root() / "state.toml") << state;
        if (!m.load_state()) std::abort();
        return m;
    }();
    return m;
}

void BM_ModStateLoad(benchmark::State& state) {
    // A copy, because load_state changes the manager and the shared one is const. The call also
    // makes sure state.toml has been written, even when this benchmark is run alone.
    ModPackageManager m = selected();
    for (auto _ : state) {
        if (!m.load_state()) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(m.selections().size());
    }
}
BENCHMARK(BM_ModStateLoad)->Unit(benchmark::kMillisecond);

void BM_ModStateSave(benchmark::State& state) {
    // Saving is a const operation, so the shared manager is used without a copy.
    const ModPackageManager& m = selected();
    for (auto _ : state)
        if (!m.save_state()) state.SkipWithError("save failed");
}
BENCHMARK(BM_ModStateSave)->Unit(benchmark::kMillisecond);

}  // namespace
