// The resolver at scale: 20 packages with 2,000 writes and 200 overlays of 64 KiB between them, resolved for
// one disc; then its three costly parts on their own: reading and hashing the overlay payloads, the
// collision checks across packages, and the plan text with its fingerprint. Then the netplay commits of 12
// packages against the offline commit of the same selections (the lobby commit of an offer naming all 12 and the
// own-view commit, each aimed at 3 times the offline one at most), and the admit barrier's per-tick poll of the
// input role against an empty call (aimed at twice at most).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_mod_tree.h"
#include "bench/support/aims.h"
#include "mods/mod_netplay.h"
#include "mods/mod_package_internal.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "savestate/netplay.h"

using namespace KelvardinV4;
namespace fs = std::filesystem;

namespace {

constexpr int kPackages = 20;
constexpr int kWritesEach = 100;
constexpr int kOverlaysEach = 10;
constexpr size_t kOverlayBytes = 64 * 1024;
// As long as a SHA-256 in hex. The manifests name it as their disc and the resolver is given the
// same string, so the targets match.
const std::string kDisc(64, 'd');

// Writes the 20 packages on the first call. Writes and overlays are numbered across all packages,
// so no two touch the same place and the resolver has a full plan to build with no collision in
// it.
const fs::path& mods_root() {
    static const BenchModTree tree{[] {
        const fs::path root = bench_mods_root("resolve");
        for (int p = 0; p < kPackages; ++p) {
            const fs::path dir = root / "installed" / fmt::format("pkg{:02}", p) / "1.0.0";
            fs::create_directories(dir);
            std::string text = fmt::format("format_version = 9\nid = \"pkg{:02}\"\nversion = \"1.0.0\"\nname = \"P\"\n"
                                           "[[target]]\ngame_id = \"G\"\ndisc_sha256 = \"{}\"\n"
                                           "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n",
                                           p, kDisc);
            // Package 3, write 7 is number 307: address 0x80010000 + 307 * 4 = 0x800104cc,
            // replaced by 308 as 00000134. The + 1 keeps the very first replacement from equalling
            // the expected zeros.
            for (int w = 0; w < kWritesEach; ++w)
                text += fmt::format("[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x{:08x}\n"
                                    "expected = \"00000000\"\nreplace = \"{:08x}\"\n",
                                    0x80010000 + (p * kWritesEach + w) * 4, p * kWritesEach + w + 1);
            for (int o = 0; o < kOverlaysEach; ++o) {
                // Each overlay is filled with its own number, 0 to 199, so all payloads and their
                // hashes differ. Overlay 4 of package 3 is 34 and lies at 34 * 65,536 = 2,228,224.
                std::string payload(kOverlayBytes, static_cast<char>(p * kOverlaysEach + o));
                const std::string name = fmt::format("o{}.bin", o);
                std::ofstream(dir / name, std::ios::binary) << payload;
                text +=
                    fmt::format("[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = {}\nfile = \"{}\"\n"
                                "sha256 = \"{}\"\n",
                                (p * kOverlaysEach + o) * kOverlayBytes, name, fingerprint_text(payload));
            }
            std::ofstream(dir / "manifest.toml") << text;
        }
        return root;
    }()};
    return tree.root;
}

// Scanned once and shared as const by the benchmarks that resolve or read payloads. A warning or a
// missing package aborts, because a smaller catalog would give a better figure for less work.
const ModPackageManager& scanned() {
    static const ModPackageManager m = [] {
        ModPackageManager m(mods_root());
        if (!m.scan() || !m.warnings().empty() || m.catalog().size() != kPackages) std::abort();
        return m;
    }();
    return m;
}

// The plan that the collision and fingerprint benchmarks start from. It must hold all 2,000 writes
// and 200 overlays, or their figures would stand for a smaller job.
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
    // Fetched before the loop, so the scan is not part of the resolve time.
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
            // Each package has one version, so the first in the map is the only one: 20 packages
            // of 10 overlays, 200 files a pass.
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
        // The check reports into the plan it is given, so each pass needs a new one with an empty
        // error list. Copying 2,000 writes and 200 overlays is kept off the clock.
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
    // Text and hash are timed together; the plan itself is resolved before the loop.
    for (auto _ : state) benchmark::DoNotOptimize(fingerprint_text(mod_plan_text(plan, kDisc)));
}
BENCHMARK(BM_ModResolveFingerprint)->Unit(benchmark::kMillisecond);

// ---- netplay commits ----

constexpr int kNetplayPackages = 12;

// The one callback behind all twelve plug-in ids. It does nothing, so no work of a plug-in can
// enter the figures.
void bench_view_vblank() {}

// Twelve packages, each with an own-view feature (a plug-in with the local_view role, the last one's with the
// input role) and a feature of 50 executable writes; the runtime started on them with every feature on and the disc
// committed once.
struct NetplayBench {
    fs::path root, disc;
    PsxLobbyMatchCaps offer{};
    // The steps depend on each other: plug-ins are registered before the runtime starts on
    // manifests that name them, the disc is written before it is committed, and the offer comes
    // last because it carries the fingerprint of the committed plan.
    NetplayBench() {
        // A plug-in serves one feature: one each.
        for (int p = 0; p < kNetplayPackages; ++p)
            mod_register_vblank_plugin(fmt::format("bench.view{:02}", p), bench_view_vblank);
        root = bench_mods_root("netplay");
        // Packages np00 to np11. Their 50 writes each are numbered across packages, so they never
        // overlap: the last write of np11 is number 599, at 0x8001095c.
        for (int p = 0; p < kNetplayPackages; ++p) {
            const fs::path dir = root / "installed" / fmt::format("np{:02}", p) / "1.0.0";
            fs::create_directories(dir);
            std::string text = fmt::format(
                "format_version = 9\nid = \"np{:02}\"\nversion = \"1.0.0\"\nname = \"P\"\n"
                "[[target]]\ngame_id = \"G\"\n"
                "[[feature]]\nid = \"view\"\nname = \"View\"\ndefault_enabled = true\n"
                "[[feature]]\nid = \"core\"\nname = \"Core\"\ndefault_enabled = true\n"
                "[[option]]\nfeature = \"core\"\nid = \"level\"\nlabel = \"L\"\ntype = \"integer\"\nmin = 0\n"
                "max = 9\ndefault = 0\n"
                "[[plugin]]\nfeature = \"view\"\nid = \"bench.view{:02}\"\nnetplay = \"{}\"\n",
                p, p, p == kNetplayPackages - 1 ? "input" : "local_view");
            for (int w = 0; w < 50; ++w)
                text += fmt::format("[[patch]]\nfeature = \"core\"\ntarget = \"main_exe\"\naddress = 0x{:08x}\n"
                                    "expected = \"00000000\"\nreplace = \"{:08x}\"\n",
                                    0x80010000 + (p * 50 + w) * 4, p * 50 + w + 1);
            std::ofstream(dir / "manifest.toml") << text;
        }
        // Beside the mods root, not in it, so removing the parent folder takes both away.
        disc = root.parent_path() / "disc.bin";
        // 16 sectors of 2,352 bytes, 37,632 in all.
        std::ofstream(disc, std::ios::binary) << std::string(2352 * 16, '\x5a');
        std::string error;
        // A failure here aborts: every netplay benchmark needs a started runtime and a first
        // commit.
        if (!mod_runtime_initialize(root, "G", 0, {}, &error) || !mod_runtime_commit(disc, &error, true)) {
            std::fprintf(stderr, "netplay benchmark: %s\n", error.c_str());
            std::abort();
        }
        offer.valid = 1;
        offer.package_count = kNetplayPackages;
        // The offer must name the packages as the manifests do: %02d gives the same np00 to np11
        // as the {:02} above, with the same version. The features text lists view and core, with
        // level at 0, the option's default.
        for (int p = 0; p < kNetplayPackages; ++p) {
            std::snprintf(offer.packages[p].id, sizeof offer.packages[p].id, "np%02d", p);
            std::snprintf(offer.packages[p].version, sizeof offer.packages[p].version, "1.0.0");
            std::snprintf(offer.packages[p].features, sizeof offer.packages[p].features, "view,core=level~0");
        }
        // Taken after the commit, since it describes the plan in force. Anything but 64
        // characters, the length of a SHA-256 in hex, means there is no usable fingerprint to
        // offer.
        const std::string fp = mod_runtime_plan_fingerprint_portable();
        if (fp.size() != 64) std::abort();
        std::snprintf(offer.offer_fp, sizeof offer.offer_fp, "%s", fp.c_str());
        psx_lobby_match_caps_for_test(&offer);
    }
    // Withdraws the offer while the member it was set from still exists, then removes the folder
    // with the mods root and the disc.
    ~NetplayBench() {
        psx_lobby_match_caps_for_test(nullptr);
        std::error_code ec;
        fs::remove_all(root.parent_path(), ec);
    }
};

// A single object for the whole process: its constructor registers plug-ins and starts the
// runtime, and the address of its offer has to stay the same.
NetplayBench& netplay_bench() {
    static NetplayBench bench;
    return bench;
}

// The netplay commits print their lines every time; the figures are about the commits, so standard output goes
// to /dev/null while a benchmark runs (the report is written after it).
struct QuietStdout {
    int saved = -1;
    QuietStdout() {
        // Flushed first, so that text printed earlier still reaches the real output. The switch is
        // made on descriptor 1 itself, which also catches output that does not go through stdio.
        std::fflush(stdout);
        saved = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY);
        // If /dev/null cannot be opened, the output simply stays where it was and the benchmark
        // still runs.
        if (null >= 0) {
            ::dup2(null, 1);
            ::close(null);
        }
    }
    ~QuietStdout() {
        // Lines still in the stdio buffer must go out while descriptor 1 points at /dev/null;
        // flushed after the switch back, they would land in the report.
        std::fflush(stdout);
        if (saved >= 0) {
            ::dup2(saved, 1);
            ::close(saved);
        }
    }
};

// The denominator of both commit aims. It repeats the commit made at set-up, with the same disc
// and flag.
void BM_NetplayOfflineCommit(benchmark::State& state) {
    NetplayBench& b = netplay_bench();
    std::string error;
    for (auto _ : state)
        if (!mod_runtime_commit(b.disc, &error, true)) state.SkipWithError(error.c_str());
}
BENCHMARK(BM_NetplayOfflineCommit)->Unit(benchmark::kMillisecond);

void BM_NetplayLobbyCommit(benchmark::State& state) {
    NetplayBench& b = netplay_bench();
    std::string error;
    QuietStdout quiet;
    for (auto _ : state) {
        if (!mod_runtime_commit_for_netplay(b.disc, &error)) state.SkipWithError(error.c_str());
        // Netplay is ended after each commit so that the next one starts from the same state; the
        // pause keeps that clean-up out of the ratio to the offline commit.
        state.PauseTiming();
        mod_runtime_end_netplay();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_NetplayLobbyCommit)->Unit(benchmark::kMillisecond);

void BM_NetplayViewCommit(benchmark::State& state) {
    NetplayBench& b = netplay_bench();
    std::string error;
    QuietStdout quiet;
    for (auto _ : state) {
        // Success is read from the runtime's state, not from the call: an active view is what
        // shows that the commit took effect.
        mod_runtime_commit_netplay_view(b.disc, &error);
        if (!mod_runtime_netplay_view_active()) state.SkipWithError("no own-view plan");
    }
}
BENCHMARK(BM_NetplayViewCommit)->Unit(benchmark::kMillisecond);

// Kept out of line, with a memory barrier as its only effect, so the compiler can neither fold the
// call away nor move it out of the loop. What remains is the cost of a call that returns a bool.
[[gnu::noinline]] bool empty_poll() {
    benchmark::ClobberMemory();
    return false;
}

void BM_EmptyPoll(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(empty_poll());
}
BENCHMARK(BM_EmptyPoll);

// The poll with an own-view plan of twelve plug-ins installed, the last with the input role.
void BM_NetplayInputActive(benchmark::State& state) {
    NetplayBench& b = netplay_bench();
    std::string error;
    {
        QuietStdout quiet;
        // Commits the view itself instead of relying on the view benchmark, which a filter may
        // have left out. The inner block restores standard output before the polling starts.
        mod_runtime_commit_netplay_view(b.disc, &error);
    }
    // Without this check a poll that answers false at once could be timed and would flatter the
    // figure.
    if (!mod_runtime_netplay_input_active()) state.SkipWithError("no own-view plan with an input plug-in");
    for (auto _ : state) benchmark::DoNotOptimize(mod_runtime_netplay_input_active());
}
BENCHMARK(BM_NetplayInputActive);

// Gives over / under, so 6 against 2.5 is 2.4. It returns false and leaves v untouched when either
// benchmark has no time, as when a filter skipped it, or when the divisor is not positive.
bool ratio(const bench_aims::Times& t, const char* over, const char* under, double* v) {
    double a = 0, b = 0;
    if (!bench_aims::time_of(t, over, &a) || !bench_aims::time_of(t, under, &b) || b <= 0) return false;
    *v = a / b;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The names passed to ratio are those of the benchmark functions, so renaming a function means
    // changing it here too. Both benchmarks of a pair are registered with the same time unit.
    const std::vector<bench_aims::Aim> aims = {
        {"lobby commit of 12 packages / offline commit", "x", 3, true,
         [](const bench_aims::Times& t, double* v) {
             return ratio(t, "BM_NetplayLobbyCommit", "BM_NetplayOfflineCommit", v);
         }},
        {"own-view commit / offline commit", "x", 3, true,
         [](const bench_aims::Times& t, double* v) {
             return ratio(t, "BM_NetplayViewCommit", "BM_NetplayOfflineCommit", v);
         }},
        {"input-role poll / empty call", "x", 2, true,
         [](const bench_aims::Times& t, double* v) { return ratio(t, "BM_NetplayInputActive", "BM_EmptyPoll", v); }},
    };
    return bench_aims::run_with_aims(argc, argv, aims);
}
