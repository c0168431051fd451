// The text translation's cost per guest function dispatch, through the hook table as the dispatcher calls it:
// with translation off (no hook installed), armed with 10,000 table entries, and capturing. The arguments rotate
// through small integers, pointers to binary data and one pointer to a 24-byte Shift-JIS string (which has an
// entry when armed, and is captured when capturing). BM_XlateNoHook is the same loop without the table's test:
// the difference is what the translation adds to a dispatch.
// After the report the "off" cost is printed beside its aim of under 2 ns per dispatch.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_machine.h"
#include "support/aims.h"
#include "bus/bus.h"
#include "diag/xlate_hooks.h"
#include "xlate/text_xlate.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kBinary = 0x80040000u, kString = 0x80050001u;
constexpr int kArgSets = 8;
uint32_t s_args[kArgSets][4];

// A 24-byte string of kana and kanji (common leads), as game text reads.
const uint8_t kText[24] = {0x83, 0x5E, 0x83, 0x43, 0x83, 0x67, 0x83, 0x8B, 0x89, 0xE6, 0x96, 0xCA,
                           0x82, 0xC9, 0x96, 0xDF, 0x82, 0xE9, 0x82, 0xA9, 0x82, 0xC8, 0x81, 0x48};

CPUState& machine() {
    static CPUState ctx;
    static bool booted = false;
    if (!booted) {
        bench_boot_machine(&ctx);
        uint8_t* ram = memory_get_ram_ptr();
        uint32_t seed = 12345;
        for (uint32_t i = 0; i < 0x1000; ++i) {
            seed = seed * 1103515245u + 12345u;
            ram[(kBinary & 0x1FFFFFu) + i] = uint8_t(seed >> 16);
        }
        ram[(kString & 0x1FFFFFu) - 1] = 0;
        std::memcpy(ram + (kString & 0x1FFFFFu), kText, sizeof kText);
        ram[(kString & 0x1FFFFFu) + sizeof kText] = 0;
        for (int s = 0; s < kArgSets; ++s)
            for (int r = 0; r < 4; ++r) {
                const int k = s * 4 + r;
                s_args[s][r] = k % 3 == 0 ? uint32_t(k) : kBinary + uint32_t(k) * 97u;
            }
        s_args[5][1] = kString;
        ctx.gpr[29] = 0x801FFF00u;
        booted = true;
    }
    return ctx;
}

// A project root with 10,000 entries, one of them for the string; removed when the process ends.
const std::string& table_root() {
    static const std::string root = [] {
        const fs::path dir = fs::temp_directory_path() / ("zp_bench_xlate_" + std::to_string(::getpid()));
        fs::create_directories(dir / "translations");
        std::ofstream out(dir / "translations" / "bench.toml");
        char hex[64];
        for (int i = 0; i < 9999; ++i) {
            std::snprintf(hex, sizeof hex, "8341834283%02X%08X", 0x40 + i % 60, i);
            out << "[[entry]]\nsrc_hex = \"" << hex << "\"\nen = \"Entry " << i << "\"\n";
        }
        out << "[[entry]]\nsrc_hex = \"";
        for (uint8_t b : kText) {
            std::snprintf(hex, sizeof hex, "%02X", b);
            out << hex;
        }
        out << "\"\nen = \"Title screen?\"\n";
        std::atexit(
            [] { fs::remove_all(fs::temp_directory_path() / ("zp_bench_xlate_" + std::to_string(::getpid()))); });
        return dir.string();
    }();
    return root;
}

void set_mode(const char* language, bool capture, bool tables) {
    ::unsetenv("PSX_LANG");
    ::setenv("PSX_XLATE_CAPTURE", capture ? "1" : "0", 1);
    text_xlate_init(tables ? table_root().c_str() : nullptr, language);
}

template <bool Hook>
void run(benchmark::State& state) {
    CPUState& ctx = machine();
    int s = 0;
    for (auto _ : state) {
        for (int r = 0; r < 4; ++r) ctx.gpr[4 + r] = s_args[s][r];
        if (Hook) {
            if (const auto on_dispatch = g_xlate_hooks.on_dispatch) on_dispatch(&ctx, 0x80012340u);
        } else
            benchmark::DoNotOptimize(ctx.gpr[4]);
        benchmark::ClobberMemory();
        s = (s + 1) & (kArgSets - 1);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetLabel("items = dispatches");
}

void BM_XlateNoHook(benchmark::State& state) { run<false>(state); }
void BM_XlateOff(benchmark::State& state) {
    set_mode("off", false, false);
    run<true>(state);
}
void BM_XlateArmed(benchmark::State& state) {
    set_mode("en", false, true);
    run<true>(state);
}
void BM_XlateCapturing(benchmark::State& state) {
    set_mode("jp", true, true);
    run<true>(state);
}
BENCHMARK(BM_XlateNoHook);
BENCHMARK(BM_XlateOff);
BENCHMARK(BM_XlateArmed);
BENCHMARK(BM_XlateCapturing);

}  // namespace

int main(int argc, char** argv) {
    const std::vector<bench_aims::Aim> aims = {
        {"translation off, added per dispatch", "ns", 2, false,
         [](const bench_aims::Times& t, double* v) {
             double off = 0, none = 0;
             if (!bench_aims::time_of(t, "BM_XlateOff", &off) || !bench_aims::time_of(t, "BM_XlateNoHook", &none))
                 return false;
             *v = off - none;
             return true;
         }},
    };
    return bench_aims::run_with_aims(argc, argv, aims);
}
