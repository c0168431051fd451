// Overlay code: the interpreter benchmark's program (a CRC-32 and a sort) compiled as one overlay unit with gcc,
// loaded with dlopen and run natively through the runtime's callback table, against the same program
// interpreted in the same process; and the time gcc and tcc take to compile a 64 KiB window in the overlay form.
// The unit is built with the overlay tests; without them this benchmark has nothing to run and says so.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "bus/bus.h"
#include "cpu/interpreter.h"
#include "diag/hash.h"
#include "overlay/overlay_internal.h"
#include "overlay/overlay_loader.h"
#include "platform/process.h"
#include "tests/recompiler/guest_image.h"
#include "tools/recompiler/emit.h"
#include "support/callgrind_zone.h"
#include "support/pairs.h"
#include "support/inputs.h"

#ifndef OV_BENCH_SO
// Stand-alone fallbacks that let the file compile without the overlay tests. The code below tests
// the first character of a path to decide whether there is something to run, and reports the
// benchmark as skipped otherwise.
#define OV_BENCH_SO ""
#define OV_BENCH_EXE ""
#define OV_BENCH_MAP ""
#define OV_INCLUDE ""
#endif
#ifndef OV_EXE_RUN
#define OV_EXE_RUN ""
#define OV_HOST_EXE ""
#define OV_HOST_ISO ""
#define OV_COMPILER ""
#endif

namespace {

// The overlay unit and what is needed to run it. ok is set last, so a Program that failed half-way
// through loading is reported as not runnable.
struct Program {
    bool ok = false;
    rc_test::GuestImage image;
    uint32_t start = 0, exit_at = 0;
    // Guest start address to native function. run_native() relies on the map's ordering to find
    // the function nearest below an address.
    std::map<uint32_t, PsxGuestFn> functions;
    void (*flush)(void) = nullptr;
};

// One guest CPU shared by the benchmarks that run in this process. Each run leaves its registers
// and pc behind, so a measurement has to set up what it depends on first.
CPUState s_ctx;

// Puts the machine and the program's image back to their starting state. It runs before the clock
// starts on both sides. The interpreted side must also set pc itself, while run_native() takes
// p.start on its own.
void prepare(const Program& p) {
    rc_test::boot_machine(&s_ctx);
    rc_test::load_program(&s_ctx, p.image);
}

// Loads the unit on first use and keeps the result for the whole process. A failed step returns
// early with ok still false. The library handle is left open, because functions and flush point
// into the library.
const Program& program() {
    static Program p = [] {
        Program q;
        if (!*OV_BENCH_SO || !rc_test::read_exe(OV_BENCH_EXE, &q.image)) return q;
        // RTLD_NOW resolves the symbols here, so an unresolved function makes the load fail
        // instead of stopping a timed run. RTLD_LOCAL keeps the unit's names out of the global
        // scope, which is why the lookups below go through h.
        void* h = dlopen(OV_BENCH_SO, RTLD_NOW | RTLD_LOCAL);
        if (!h) return q;
        auto init = reinterpret_cast<void (*)(const void*)>(dlsym(h, "overlay_init"));
        if (!init) return q;
        // The unit gets its callback table before a function of it is called, since its code
        // reaches the runtime through that table.
        init(overlay_loader_callbacks());
        q.flush = reinterpret_cast<void (*)(void)>(dlsym(h, "overlay_flush_cycles"));
        if (!q.flush) return q;
        std::istringstream map(bench_inputs::text(OV_BENCH_MAP));
        std::string addr, type, sym;
        // Each entry of the map is an address, a type and a symbol. The native name is built from
        // the address, not from the symbol: 80010000 is looked up as func_80010000. Symbols for
        // which the library has no such function, data for example, give null and are left out.
        while (map >> addr >> type >> sym) {
            const uint32_t a = uint32_t(std::stoul(addr, nullptr, 16));
            char name[32];
            std::snprintf(name, sizeof name, "func_%08X", a);
            if (auto fn = reinterpret_cast<PsxGuestFn>(dlsym(h, name))) q.functions[a] = fn;
        }
        q.start = rc_test::map_symbol(OV_BENCH_MAP, "_start");
        q.exit_at = rc_test::map_symbol(OV_BENCH_MAP, "guest_exit");
        // A zero address counts as a missing symbol. Without both addresses a run would have no
        // start or no end.
        q.ok = q.start && q.exit_at && !q.functions.empty();
        return q;
    }();
    return p;
}

// As the loader runs a candidate: the function holding the address, entered there; the interpreter for one
// block when no function can run from it.
void run_native(const Program& p) {
    // The address is carried in a between rounds, because pc doubles as the entry selector for
    // native functions. Reaching exit_at or address 0 ends the run.
    uint32_t a = p.start;
    while (a != p.exit_at && a != 0) {
        // upper_bound() gives the first function that starts after a, so the one before it is the
        // nearest start at or below a. With functions at 0x80010000 and 0x80010040, the address
        // 0x80010020 finds 0x80010040 and steps back to 0x80010000. If the result is begin(), no
        // function starts at or below a and the interpreter takes over.
        auto it = p.functions.upper_bound(a);
        bool ran = false;
        if (it != p.functions.begin()) {
            --it;
            // The map holds no end addresses, so the function found may not be able to run from a.
            // This flag, cleared before the call and read after it, tells whether the function
            // refused the entry.
            g_native_bad_entry = 0;
            // A pc of 0 means entry at the function's start. Another value names the address
            // inside it to continue from, for instance after a call made in its middle has
            // returned.
            s_ctx.pc = it->first == a ? 0 : a;
            // The unit's flush is reachable through the global just while its function runs. It is
            // called once more after the return and before the pointer is cleared, so that cycles
            // still pending in the unit are handed over before other code continues.
            g_overlay_flush_pending_cycles = p.flush;
            it->second(&s_ctx);
            p.flush();
            g_overlay_flush_pending_cycles = nullptr;
            ran = !g_native_bad_entry;
        }
        if (!ran) {
            // The refused call was given a pc of 0 or may have changed it, so pc is set to a
            // again. The limit of 1 is what ends this run: 0xFFFFFFFF is not a multiple of four,
            // so no instruction can start there.
            s_ctx.pc = a;
            psx_interp_run_for_test(&s_ctx, 0xFFFFFFFFu, 1, nullptr);
        }
        // Both paths leave the next guest address in pc, so native and interpreted stretches can
        // follow one another in either order.
        a = s_ctx.pc;
    }
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_OverlayNativeAgainstInterpreter(benchmark::State& state) {
    const Program& p = program();
    if (!p.ok) {
        state.SkipWithError("the benchmark program's overlay unit is not built (tests off)");
        return;
    }
    bench_pairs::Medians m;
    for (auto _ : state) {
        // alternate() works with the times its two functions return, so the framework's clock is
        // stopped around it. The time the framework prints for this benchmark says nothing about
        // either side; the counters hold the result.
        state.PauseTiming();
        m = bench_pairs::alternate(
            [&] {
                // Booting and loading stay outside seconds_of(), so that just the guest program's
                // run is timed.
                prepare(p);
                return bench_pairs::seconds_of([&] {
                    const bench_zone::Zone z("native");
                    run_native(p);
                });
            },
            [&] {
                prepare(p);
                s_ctx.pc = p.start;
                return bench_pairs::seconds_of([&] {
                    const bench_zone::Zone z("interpreted");
                    // The step limit is the largest 64-bit number, so in practice the run ends at
                    // exit_at.
                    psx_interp_run_for_test(&s_ctx, p.exit_at, ~0ull, nullptr);
                });
            });
        state.ResumeTiming();
    }
    state.counters["times_interpreter"] = m.ratio();
    state.counters["native_run_ms"] = 1000.0 * m.native_s;
    state.counters["interp_run_ms"] = 1000.0 * m.interpreted_s;
    bench_pairs::print_ratio_aim("overlay unit, CRC-32 and sort", m, 2);
}
BENCHMARK(BM_OverlayNativeAgainstInterpreter)->Unit(benchmark::kMillisecond)->Iterations(1);

// A 64 KiB window of the program's text repeated, every copy's functions entries, in the overlay form.
const std::string& window_c_text() {
    // Builds the C text once; a failure gives an empty text, which compile_window() checks for.
    static const std::string text = []() -> std::string {
        rc_test::GuestImage g;
        if (!*OV_BENCH_EXE || !rc_test::read_exe(OV_BENCH_EXE, &g) || g.text.empty()) return "";
        recompiler::Image image;
        image.name = "window64k";
        image.base = 0x80100000u;
        // Rounds the text size up to a multiple of 16, so each copy starts at an aligned address:
        // 0x1234 bytes give a stride of 0x1240.
        const uint32_t stride = uint32_t(g.text.size() + 15) & ~15u;
        // Function starts as offsets from the image's base, so they can be applied to each copy.
        // Types T and t are global and local code symbols. The subtraction is unsigned: an address
        // below the base wraps to a huge offset, which the size check in the loop below drops.
        std::vector<uint32_t> entries;
        std::istringstream map(bench_inputs::text(OV_BENCH_MAP));
        std::string addr, type, sym;
        while (map >> addr >> type >> sym)
            if (type == "T" || type == "t") entries.push_back(uint32_t(std::stoul(addr, nullptr, 16)) - g.base);
        recompiler::EntryList list;
        // Lays down as many whole copies as fit. A stride of 0x1240 (4,672) gives 14 copies,
        // 65,408 bytes, and leaves 128 for the fill after the loop. The padding in each round
        // brings the size to exactly the next value of at, which keeps bytes and entry addresses
        // in step.
        for (uint32_t at = 0; at + stride <= 0x10000; at += stride) {
            image.bytes.resize(at);
            image.bytes.insert(image.bytes.end(), g.text.begin(), g.text.end());
            image.bytes.resize(at + stride, 0);
            for (uint32_t e : entries)
                if (e < g.text.size()) list.functions.insert(image.base + at + e);
            // Marks where this copy's code stops and its zero padding begins.
            list.ends.insert(image.base + at + uint32_t(g.text.size()));
        }
        // Fills the window to exactly 64 KiB. A zero word is a MIPS nop.
        image.bytes.resize(0x10000, 0);
        recompiler::FormOptions options;
        options.form = recompiler::Form::Overlay;
        options.prefix = "func_";
        options.part_words = 0;
        recompiler::Program program;
        std::string error;
        if (!recompiler::analyse(image, list, options, &program, &error)) return "";
        return recompiler::emit_units(program, 1).front();
    }();
    return text;
}

// Drops a child's output, so that it does not mix with the benchmark's own report.
void sink(void*, const char*, size_t) {}
// Appends a child's output to the std::string that user must point to. Output may come in several
// pieces, so a caller that reuses the string has to clear it first.
void collect(void* user, const char* data, size_t n) { static_cast<std::string*>(user)->append(data, n); }

// Times whole compiler processes, start-up included, on one source file written beforehand.
// Repeated iterations overwrite the same output file.
void compile_window(benchmark::State& state, bool gcc) {
    // Fetched before the loop, so generating the C text on first use is not part of the measured
    // time.
    const std::string& text = window_c_text();
    if (text.empty()) {
        state.SkipWithError("the benchmark program is not built (tests off)");
        return;
    }
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zp-bench-overlay-" + std::to_string(int(::getpid())));
    std::filesystem::create_directories(dir);
    const std::string c = (dir / "window.c").string(), so = (dir / "window.so").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the compiler opens it.
    std::ofstream(c) << text;
    const std::string include = std::string("-I") + OV_INCLUDE;
    for (auto _ : state) {
        const char* gcc_argv[] = {"/usr/bin/gcc",  "-std=c99", "-O2",      "-fPIC",   "-shared",
                                  include.c_str(), "-o",       so.c_str(), c.c_str(), nullptr};
        const char* tcc_argv[] = {"/usr/bin/tcc", "-shared", include.c_str(), "-o", so.c_str(), c.c_str(), nullptr};
        // After a failed compile the loop is left with break rather than return, so the folder is
        // still removed below.
        if (platform_run_capture(gcc ? gcc_argv : tcc_argv, sink, nullptr) != 0) {
            state.SkipWithError("the compiler failed");
            break;
        }
    }
    state.counters["c_kib"] = double(text.size()) / 1024.0;
    std::filesystem::remove_all(dir);
}

// ---- the loader's fast path ----------------------------------------------------------------------------

// A cache holding one small function (v0 = a0 + 1, return) compiled with gcc, for the leaf at 0x80100000.
struct LeafCache {
    // The folder handed to overlay_loader_init(). The benchmark that uses the cache deletes it
    // when it ends.
    std::filesystem::path root;
    bool ok = false;
};

const LeafCache& leaf_cache() {
    static LeafCache c = [] {
        LeafCache l;
        if (!*OV_INCLUDE) return l;
        ::umask(022);
        l.root = std::filesystem::temp_directory_path() / ("zp-bench-loader-" + std::to_string(int(::getpid())));
        // The loader has to find the unit by these folder and file names. GAME is the same id the
        // benchmark passes to overlay_loader_init().
        const std::filesystem::path dir = l.root / "GAME" / "gcc" / "linux-x64" / "cg18_0bea7895_gc00000000_f2";
        std::filesystem::create_directories(dir);
        const std::string c = (l.root / "leaf.c").string(), so = (dir / "00100000_00000001.so").string();
        // The smallest unit with the entry points a loader needs. Init ignores its table and the
        // flush is empty, because the leaf neither calls the runtime nor counts cycles. Setting pc
        // to register 31 is the guest's return.
        std::ofstream(c) << "#include \"psx_overlay.h\"\n"
                            "uint32_t overlay_abi(void) { return 0x2001Eu; }\n"
                            "void overlay_init(const OverlayCallbacks* t) { (void)t; }\n"
                            "void overlay_flush_cycles(void) {}\n"
                            "void func_80100000(CPUState* c) { c->gpr[2] = c->gpr[4] + 1; c->pc = c->gpr[31]; }\n";
        const std::string include = std::string("-I") + OV_INCLUDE;
        const char* argv[] = {"/usr/bin/gcc", "-O2",      "-fPIC",   "-shared", include.c_str(),
                              "-o",           so.c_str(), c.c_str(), nullptr};
        if (platform_run_capture(argv, sink, nullptr) != 0) return l;
        // addiu v0, a0, 1; jr ra; nop
        const uint8_t leaf[12] = {0x01, 0x00, 0x82, 0x24, 0x08, 0x00, 0xE0, 0x03, 0, 0, 0, 0};
        char line[64];
        // The checksum is taken over the guest bytes above, not over the compiled object. C in the
        // second line is the leaf's length, 12 bytes, in hexadecimal. Both lines take 33
        // characters, which fits the buffer.
        std::snprintf(line, sizeof line, "F 80100000 %08X\nR 80100000 C\n", crc32_compute(leaf, sizeof leaf));
        std::ofstream(dir / "00100000_00000001.ranges") << line;
        // Set after the object and its ranges file are written, so a failed compile leaves ok
        // false.
        l.ok = true;
        return l;
    }();
    return c;
}

// Writes the leaf to guest memory. These words must stay equal to the byte array in leaf_cache(),
// whose checksum describes the code the unit was built for: 0x24820001 is stored little-endian as
// 01 00 82 24.
void put_leaf() {
    psx_write_word(0x80100000u, 0x24820001u);
    psx_write_word(0x80100004u, 0x03E00008u);
    psx_write_word(0x80100008u, 0u);
}

// One native call through the loader's dispatch with the code unchanged (one index probe and one comparison of
// page generations), against the same leaf interpreted from its entry to its return.
void BM_LoaderFastPathAgainstInterpreter(benchmark::State& state) {
    const LeafCache& c = leaf_cache();
    if (!c.ok) {
        state.SkipWithError("no compiler or runtime header for the benchmark's unit");
        return;
    }
    rc_test::boot_machine(&s_ctx);
    put_leaf();
    overlay_loader_init(c.root.c_str(), "GAME", 0);
    // The leaf returns to this address and does not change register 31, so setting it once serves
    // all the calls below. No code is needed there, as the interpreter stops on reaching it.
    s_ctx.gpr[31] = 0x80001000u;
    // This first dispatch does the work of finding and loading the unit, which keeps that cost out
    // of the timed calls. A result other than 1 ends the benchmark with the loader's own message.
    if (overlay_loader_dispatch(&s_ctx, 0x80100000u) != 1) {
        state.SkipWithError(overlay_loader_last_msg());
        return;
    }
    // One call is too short to time by itself, so a batch is timed and divided: 50 microseconds
    // for 10,000 calls are 5 ns per call.
    constexpr int kCalls = 10000;
    double interp_ns = 0;
    for (int round = 0; round < 5; ++round) {  // the best of five, the first warming the interpreter up
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i) {
            // The previous call left pc at the return address, where the interpreter would stop at
            // once.
            s_ctx.pc = 0x80100000u;
            psx_interp_run_for_test(&s_ctx, 0x80001000u, 1000, nullptr);
        }
        const double ns = 1e9 * seconds_since(t0) / kCalls;
        interp_ns = round == 0 || ns < interp_ns ? ns : interp_ns;
    }
    double best = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i) {
            // A pc of 0 asks for entry at the function's start, as in run_native().
            s_ctx.pc = 0;
            benchmark::DoNotOptimize(overlay_loader_dispatch(&s_ctx, 0x80100000u));
        }
        const double ns = 1e9 * seconds_since(t0) / kCalls;
        // Zero stands for no measurement yet, so the first batch is taken as it is.
        best = best == 0 || ns < best ? ns : best;
    }
    state.counters["fast_path_ns_per_call"] = best;
    state.counters["interpreted_ns_per_call"] = interp_ns;
    state.counters["times_interpreter"] = interp_ns / best;
    overlay_loader_reset_for_test(0, 0, 0, 0, 0);
    std::filesystem::remove_all(c.root);
}
BENCHMARK(BM_LoaderFastPathAgainstInterpreter)->Unit(benchmark::kMillisecond)->Iterations(20);

// ---- the host program's second run -------------------------------------------------------------------------

double run_seconds(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    const int code = platform_run_capture(argv.data(), sink, nullptr);
    return code == 0 ? seconds_since(t0) : -1;
}

// The host program's run with its captured code compiled by tcc, natively and with PSX_OVERLAY_NATIVE_OFF: the
// whole run, 120 frames, as a process.
void BM_HostRunNativeAgainstInterpreted(benchmark::State& state) {
    if (!*OV_EXE_RUN) {
        state.SkipWithError("the overlay tests' programs are not built (tests off)");
        return;
    }
    ::umask(022);
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("zp-bench-host-" + std::to_string(int(::getpid())));
    std::filesystem::create_directories(root / "licenses");
    std::ofstream(root / "licenses" / "kelvardin-LICENSE") << "licence\n";
    const std::string game = (root / "game.toml").string(), captures = (root / "captures.json").string();
    std::ofstream(game) << "[game]\nname = \"Overlay Host\"\nid = \"OVHOST\"\nexe = \"MAIN.EXE\"\n"
                           "load_address = \"0x80008000\"\nentry_pc = \"0x80008000\"\ntext_size = \"0x1000\"\n"
                           "stack_base = \"0x801FFF00\"\n\n[recompiler]\nseeds = \"seeds.txt\"\n";
    const std::string cache = (root / "cache").string();
    // The order matters: the first run writes the captures file, and the compiler turns it into
    // objects in the cache that the measured runs are given. A failed capture run short-circuits
    // the condition, so the compiler is not started without its input.
    if (run_seconds(
            {OV_EXE_RUN, "--frames", "120", "--disc", OV_HOST_ISO, "--overlay-captures", captures, OV_HOST_EXE}) < 0 ||
        run_seconds({OV_COMPILER, "--captures", captures, "--cache", cache, "--game-id", "OVHOST", "--game-config",
                     game, "--include", OV_INCLUDE, "--tier", "tcc"}) < 0) {
        state.SkipWithError("the capture run or the compile failed");
        std::filesystem::remove_all(root);
        return;
    }
    const std::vector<std::string> run2 = {OV_EXE_RUN, "--frames",        "120", "--disc",   OV_HOST_ISO, "--game",
                                           game,       "--overlay-cache", cache, OV_HOST_EXE};
    // env sets the variable for this child alone and then runs the same command line, so the two
    // runs differ just in whether native code is used.
    std::vector<std::string> off = {"/usr/bin/env", "PSX_OVERLAY_NATIVE_OFF=1"};
    off.insert(off.end(), run2.begin(), run2.end());
    bench_pairs::Medians m;
    for (auto _ : state)
        m = bench_pairs::alternate([&] { return run_seconds(run2); }, [&] { return run_seconds(off); });
    state.counters["native_run_ms"] = 1000.0 * m.native_s;
    // interpreted_s holds the second function's time, which here is the run with native code
    // switched off.
    state.counters["native_off_run_ms"] = 1000.0 * m.interpreted_s;
    state.counters["times_native_off"] = m.ratio();
    bench_pairs::print_ratio_aim("overlay host program, 120 frames as a process (native code off)", m, 2);
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_HostRunNativeAgainstInterpreted)->Unit(benchmark::kMillisecond)->Iterations(1);

// A number of psx-exe-run's closing lines ("key=N" after the line's start).
double reported(const std::string& out, const char* line, const char* key) {
    // With the line "psx-exe-run: overlay frames compiling=600" and the key "compiling", the
    // search finds " compiling=" and skips its 9 letters plus the space and the equals sign,
    // giving 600. The leading space keeps "longest_us" from matching inside
    // "hand_over_longest_us". A missing line or key gives -1.
    const size_t at = out.find(line);
    if (at == std::string::npos) return -1;
    const std::string text = out.substr(at, out.find('\n', at) - at);
    const size_t k = text.find(std::string(" ") + key + "=");
    return k == std::string::npos ? -1 : std::atof(text.c_str() + k + std::strlen(key) + 2);
}

// The host program with overlay_cache on, 3,000 frames: gcc or tcc compiles what autocapture wrote while the
// guest runs, and the objects are handed over mid-run when the compile ends in time (gcc takes long over the
// host's own code: its run shows the guest speed while compiling, tcc's the hand-over). Both runs interpret everything
// (PSX_OVERLAY_NATIVE_OFF), one of them without compiling (PSX_OVERLAY_AUTOCOMPILE_OFF), so the guest work is the same
// and the ratio of their times is the ratio of guest instructions per second. Reported: that ratio, the share of frames
// during which the compiler ran, and the longest frame of the emulation thread that began with a commit.
void host_run_while_compiling(benchmark::State& state, const char* backend) {
    if (!*OV_EXE_RUN) {
        state.SkipWithError("the overlay tests' programs are not built (tests off)");
        return;
    }
    ::umask(022);
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("zp-bench-live-" + std::to_string(int(::getpid())));
    std::filesystem::create_directories(root / "licenses");
    std::ofstream(root / "licenses" / "kelvardin-LICENSE") << "licence\n";
    const std::string game = (root / "game.toml").string();
    std::ofstream(game) << "[game]\nname = \"Overlay Host\"\nid = \"OVHOST\"\nexe = \"MAIN.EXE\"\n"
                           "load_address = \"0x80008000\"\nentry_pc = \"0x80008000\"\ntext_size = \"0x1000\"\n"
                           "stack_base = \"0x801FFF00\"\n\n[recompiler]\nseeds = \"seeds.txt\"\n\n[runtime]\n"
                           "overlay_cache = true\noverlay_backend = \""
                        << backend << "\"\n";
    auto run = [&](bool compile, std::string* out) {
        // Removes what an earlier run captured and compiled, so that each run starts with an empty
        // cache.
        std::filesystem::remove_all(root / "cache");
        std::filesystem::remove_all(root / "captures");
        std::vector<std::string> args = {"/usr/bin/env", "PSX_OVERLAY_NATIVE_OFF=1",
                                         "PSX_OVERLAY_CAPTURES=" + (root / "captures" / "c.json").string()};
        // Has to come before the program's name, since env takes assignments just up to the
        // command.
        if (!compile) args.push_back("PSX_OVERLAY_AUTOCOMPILE_OFF=1");
        for (const std::string& a :
             {std::string(OV_EXE_RUN), std::string("--frames"), std::string("3000"), std::string("--disc"),
              std::string(OV_HOST_ISO), std::string("--game"), game, std::string("--overlay-cache"),
              (root / "cache").string(), std::string(OV_HOST_EXE)})
            args.push_back(a);
        // The pointers are taken once args is complete, because a later push_back could move the
        // strings they point into.
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        out->clear();
        const auto t0 = std::chrono::steady_clock::now();
        const int code = platform_run_capture(argv.data(), collect, out);
        return code == 0 ? seconds_since(t0) : -1;
    };
    double ratio = 0, compiling = 0, hand_over_ms = 0, longest_ms = 0;
    for (auto _ : state) {
        std::string with, without;
        // The run with compiling goes first; both start from empty folders, so neither profits
        // from the other.
        const double a = run(true, &with), b = run(false, &without);
        if (a < 0 || b < 0) {
            state.SkipWithError("a run failed");
            break;
        }
        // Time without compiling over time with it: 10 s against 12.5 s gives 0.8, a guest running
        // at 80% of its speed while the compiler works.
        ratio = b / a;
        // The divisor is the --frames value passed above and must change with it: 600 compiling
        // frames of 3,000 give a share of 0.2.
        compiling = reported(with, "psx-exe-run: overlay frames", "compiling") / 3000.0;
        hand_over_ms = reported(with, "psx-exe-run: overlay frames", "hand_over_longest_us") / 1000.0;
        longest_ms = reported(with, "psx-exe-run: overlay frames", "longest_us") / 1000.0;
        state.counters["hand_over_frames"] = reported(with, "psx-exe-run: overlay frames", "hand_over_frames");
    }
    state.counters["guest_speed_ratio"] = ratio;
    state.counters["compiling_share"] = compiling;
    state.counters["hand_over_longest_frame_ms"] = hand_over_ms;
    state.counters["longest_frame_ms"] = longest_ms;
    std::filesystem::remove_all(root);
}
void BM_HostRunWhileCompiling_gcc(benchmark::State& state) { host_run_while_compiling(state, "gcc"); }
void BM_HostRunWhileCompiling_tcc(benchmark::State& state) { host_run_while_compiling(state, "tcc"); }
BENCHMARK(BM_HostRunWhileCompiling_gcc)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HostRunWhileCompiling_tcc)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CompileWindow64K_gcc(benchmark::State& state) { compile_window(state, true); }
void BM_CompileWindow64K_tcc(benchmark::State& state) { compile_window(state, false); }
BENCHMARK(BM_CompileWindow64K_gcc)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CompileWindow64K_tcc)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
