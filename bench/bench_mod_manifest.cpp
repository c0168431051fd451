// Reading a large mod manifest: 2,000 patches, 200 options and 50 overlays of 1 MiB each. The TOML side
// (parse and validation, no payloads) and the payload side (read and hash) are measured apart; sha256sum
// over the same payload files is the reference rate for the hashing.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "mods/mod_package_internal.h"

using namespace KelvardinV4;
namespace fs = std::filesystem;

namespace {

constexpr int kFeatures = 10;
constexpr int kOptions = 200;
constexpr int kPatches = 2000;
constexpr int kOverlays = 50;
constexpr size_t kPayloadBytes = 1 << 20;

// The two manifests share the same head text, so the difference between reading one and the other
// comes from the overlays and their payloads.
struct Package {
    fs::path dir;
    fs::path toml_only;  // patches and options
    fs::path full;       // and the overlays
    std::vector<fs::path> payloads;
};

// Makes the folder, the payloads and both manifests on the first call, ahead of the caller's timed
// loop. All four benchmarks work on this one record, so each can also be run alone.
const Package& package() {
    static const Package p = [] {
        Package p;
        std::string templ = (fs::temp_directory_path() / "zp-bench-mods-XXXXXX").string();
        if (!::mkdtemp(templ.data())) std::abort();
        p.dir = templ;
        std::string head = fmt::format("format_version = 9\nid = \"bench\"\nversion = \"1.0.0\"\nname = \"Bench\"\n\n"
                                       "[[target]]\ngame_id = \"SLUS-00001\"\ndisc_sha256 = \"{}\"\n",
                                       std::string(64, 'a'));
        for (int f = 0; f < kFeatures; ++f)
            head += fmt::format("\n[[feature]]\nid = \"f{0}\"\nname = \"Feature {0}\"\n", f);
        // Options are dealt out to the features in turn: o34 belongs to f4. Values run from 0 to
        // 200 in steps of 2, which makes the 12 used by the patches below a permitted one.
        for (int o = 0; o < kOptions; ++o)
            head +=
                fmt::format("\n[[option]]\nfeature = \"f{}\"\nid = \"o{}\"\nlabel = \"Option\"\ntype = \"integer\"\n"
                            "min = 0\nmax = 200\nstep = 2\ndefault = 10\n",
                            o % kFeatures, o);
        // A fixed seed gives the same payload bytes, and so the same hashes, in every run.
        std::mt19937 rng(1);
        for (int i = 0; i < kPatches; ++i) {
            // Ten patches share each option, and o % kFeatures names the feature that owns it, so
            // a patch and its option agree on the feature. Patch 1234 uses o34 of f4 at 0x80010000
            // + 9872 = 0x80012690.
            const int o = i % kOptions;
            head += fmt::format("\n[[patch]]\nfeature = \"f{}\"\ntarget = \"main_exe\"\naddress = {}\n"
                                "expected = \"3412083C 78560835\"\n",
                                o % kFeatures, 0x80010000u + 8u * i);
            // The three forms of replacement take turns, so the parser meets about 667 of each:
            // fixed bytes under a condition, bytes encoded from an option, and a list of fields.
            // Patch 1234 is of the second form, as 1234 % 3 is 1.
            switch (i % 3) {
            case 0: head += fmt::format("replace = \"00000000 00000000\"\nwhen = {{ o{} = \"12\" }}\n", o); break;
            case 1:
                head += fmt::format("replace_from = {{ option = \"o{}\", encoding = \"u16le\", offset = 2 }}\n", o);
                break;
            default:
                head += fmt::format("fields = [{{ option = \"o{}\", encoding = \"mips_lui_ori_u32\" }}, "
                                    "{{ offset = 2, replace = \"083C\" }}]\n",
                                    o);
            }
        }
        // Each manifest gets a folder of its own because both bear the name manifest.toml.
        p.toml_only = p.dir / "toml" / "manifest.toml";
        fs::create_directories(p.toml_only.parent_path());
        std::ofstream(p.toml_only) << head;

        std::string overlays;
        std::vector<uint8_t> payload(kPayloadBytes);
        for (int i = 0; i < kOverlays; ++i) {
            // Random bytes make every payload different, so each overlay has its own hash.
            for (uint8_t& b : payload) b = static_cast<uint8_t>(rng());
            const fs::path file = p.dir / "full" / "payload" / fmt::format("ov{}.bin", i);
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(payload.data()), payload.size());
            p.payloads.push_back(file);
            // Offsets follow each other without gap or overlap: overlay 2 starts at 2,097,152,
            // where overlay 1 ends. The file path is relative to the folder of the full manifest,
            // and the hash is taken from the very bytes just written.
            overlays += fmt::format("\n[[overlay]]\nfeature = \"f0\"\ntarget = \"disc_user\"\noffset = {}\n"
                                    "file = \"payload/ov{}.bin\"\nsha256 = \"{}\"\n",
                                    uint64_t(i) * kPayloadBytes, i, fingerprint_bytes(payload.data(), payload.size()));
        }
        p.full = p.dir / "full" / "manifest.toml";
        std::ofstream(p.full) << head << overlays;
        return p;
    }();
    // Made after the package, so removed at exit before the package record goes.
    static const struct RemoveAtExit {
        // Its own copy of the path, so the destructor does not depend on the package record.
        fs::path dir;
        ~RemoveAtExit() {
            // With an error code, remove_all reports a failed removal there instead of throwing
            // out of a destructor at exit.
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{p.dir};
    return p;
}

void BM_ModManifestToml(benchmark::State& state) {
    const Package& p = package();
    for (auto _ : state) {
        // A new package for every pass, so no pass adds to or reuses what an earlier one read.
        ModPackage out;
        std::string error;
        if (!ModPackageManager::read_manifest(p.toml_only, out, &error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(out.patches.size());
    }
}
BENCHMARK(BM_ModManifestToml)->Unit(benchmark::kMillisecond);

void BM_ModManifestPayloadHashing(benchmark::State& state) {
    const Package& p = package();
    // Shared by all files and passes; as the payloads are of one size, the buffer's storage can be
    // reused instead of being allocated for each file.
    std::vector<uint8_t> bytes;
    for (auto _ : state) {
        for (const fs::path& file : p.payloads) {
            read_file(file, bytes);
            benchmark::DoNotOptimize(fingerprint_bytes(bytes.data(), bytes.size()));
        }
    }
    // 50 payloads of 1 MiB, so 52,428,800 bytes a pass; the sha256sum reference counts the same
    // way, which makes the two rates comparable.
    state.SetBytesProcessed(int64_t(state.iterations()) * kOverlays * int64_t(kPayloadBytes));
}
BENCHMARK(BM_ModManifestPayloadHashing)->Unit(benchmark::kMillisecond);

void BM_ModManifestWhole(benchmark::State& state) {
    const Package& p = package();
    for (auto _ : state) {
        ModPackage out;
        std::string error;
        // Takes in both sides at once: the head that the TOML benchmark parses, and 50 overlays
        // whose files and hashes the manifest names.
        if (!ModPackageManager::read_manifest(p.full, out, &error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(out.overlays.size());
    }
}
BENCHMARK(BM_ModManifestWhole)->Unit(benchmark::kMillisecond);

// The reference: sha256sum over the same payload files (one process for all 50).
void BM_Sha256sumReference(benchmark::State& state) {
    const Package& p = package();
    std::string command = "sha256sum";
    // Quoted so that a temporary folder with spaces in its path still gives one argument per file.
    for (const fs::path& file : p.payloads) command += " '" + file.string() + "'";
    command += " > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * kOverlays * int64_t(kPayloadBytes));
}
// The hashing happens in a child process, whose CPU time is not counted as this one's; only the
// wall clock shows it.
BENCHMARK(BM_Sha256sumReference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
