// Sector read speed of the disc image reader: every sector of the 240p test disc as a CHD (per codec) and as a
// raw bin, in order and in a shuffled order. The console's drive reads 300 KB/s at double speed.
//
// The images are the ones the disc tests make in the build tree (tests/disc/fixtures beside this program's
// folder); ZP_DISC_BENCH_DIR names another folder holding them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "disc/disc_image.h"
#include "platform/env.h"

namespace {

std::filesystem::path fixture_dir() {
    if (const char* env = platform_env_string("ZP_DISC_BENCH_DIR"); env && *env) return env;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return exe.parent_path().parent_path() / "tests" / "disc" / "fixtures";
}

void read_all(benchmark::State& state, const char* file, bool shuffled) {
    const auto path = fixture_dir() / file;
    PS1::ISOReader reader;
    if (!reader.Open(path.string())) {
        state.SkipWithError(("cannot open " + path.string() + " (build the disc tests first)").c_str());
        return;
    }
    std::vector<uint32_t> order(reader.GetSectorCount());
    std::iota(order.begin(), order.end(), 0u);
    if (shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(12345));
    uint8_t sector[PS1::kRawSectorSize];
    for (auto _ : state) {
        for (uint32_t lba : order) {
            if (!reader.ReadRawSector(lba, sector)) {
                state.SkipWithError("sector read failed");
                return;
            }
            benchmark::DoNotOptimize(sector);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(order.size()) * PS1::kRawSectorSize);
}

const char* const kBin = "multi/multi (Track 1).bin";  // the 240p disc's bin, copied beside its CHDs

void BM_Bin_Sequential(benchmark::State& s) { read_all(s, kBin, false); }
void BM_Bin_Random(benchmark::State& s) { read_all(s, kBin, true); }
void BM_Chd_Sequential(benchmark::State& s) { read_all(s, "240p.chd", false); }
void BM_Chd_Random(benchmark::State& s) { read_all(s, "240p.chd", true); }
void BM_ChdCdzl_Sequential(benchmark::State& s) { read_all(s, "240p_cdzl.chd", false); }
void BM_ChdCdzl_Random(benchmark::State& s) { read_all(s, "240p_cdzl.chd", true); }
void BM_ChdCdfl_Sequential(benchmark::State& s) { read_all(s, "240p_cdfl.chd", false); }
void BM_ChdCdfl_Random(benchmark::State& s) { read_all(s, "240p_cdfl.chd", true); }

}  // namespace

BENCHMARK(BM_Bin_Sequential);
BENCHMARK(BM_Bin_Random);
BENCHMARK(BM_Chd_Sequential);
BENCHMARK(BM_Chd_Random);
BENCHMARK(BM_ChdCdzl_Sequential);
BENCHMARK(BM_ChdCdzl_Random);
BENCHMARK(BM_ChdCdfl_Sequential);
BENCHMARK(BM_ChdCdfl_Random);
