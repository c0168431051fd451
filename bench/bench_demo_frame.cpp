// The demo's frame with its program as the native code the build made of it, against the same frames with the
// program interpreted: our boot ROM's kernel at its executable load, DEMO.EXE loaded as the kernel loads it and
// run (untimed) into its main loop; then runs of frames alternate, native and interpreted, on the same machine.
// A frame runs from the demo's return from its VBlank wait to the next one: its own code (the pad, the game's
// logic: the model's pose and the seekers' flow field and spacing; the model projected by the geometry
// coprocessor, lit and depth-sorted into the ordering table; the list's DMA to the GPU) and the kernel's wait for
// the VBlank. The part its own code takes, from that return to its next call of the wait, is timed apart as well:
// that is what native code changes. The machine has no disc in its drive: the demo finds a single track and reads
// nothing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_kernel.h"
#include "bench/support/pairs.h"
#include "cpu/dispatch.h"
#include "cpu/interpreter.h"
#include "gpu/renderer.h"
#include "sio/sio.h"
#include "support/inputs.h"
#include "tests/recompiler/guest_image.h"

#if ZP_DEMO_GAME_UNITS
extern "C" const PsxGameTables* psx_game_tables(void);
#endif

namespace {

// The demo's native game units, when the build made them of the demo (not of another game's executable).
const PsxGameTables* demo_tables() {
#if ZP_DEMO_GAME_UNITS
    return psx_game_tables();
#else
    return nullptr;
#endif
}

constexpr int kFramesPerRun = 20;

CPUState s_ctx;

struct Demo {
    bool ok = false;
    std::string why;
    uint32_t after_wait = 0;  // the demo's return address from its VBlank wait in the main loop
    uint32_t wait = 0;        // the wait's entry (the kernel-call stub)
    std::string cards;        // the cards' folder
};

// The first JAL to `callee` in [from, to) of the loaded text: its return address.
uint32_t return_after_call(uint32_t from, uint32_t to, uint32_t callee) {
    const uint32_t jal = 0x0C000000u | ((callee >> 2) & 0x03FFFFFFu);
    for (uint32_t a = from; a < to; a += 4) {
        uint32_t w = 0;
        std::memcpy(&w, memory_get_ram_ptr() + (a & 0x1FFFFFu), 4);
        if (w == jal) return a + 8;
    }
    return 0;
}

// The kernel at its load point with DEMO.EXE loaded (its pages written, as a load from the disc leaves them),
// run in the interpreter until the main loop's first return from the VBlank wait.
const Demo& demo_in_its_loop() {
    static const Demo d = [] {
        Demo r;
        const std::vector<uint8_t> exe = bench_inputs::bytes(ZP_DEMO_EXE);
        const uint32_t main_fn = rc_test::map_symbol(ZP_DEMO_MAP, "main");
        r.wait = rc_test::map_symbol(ZP_DEMO_MAP, "k_wait_event");
        const uint32_t printf_fn = rc_test::map_symbol(ZP_DEMO_MAP, "k_printf");
        if (exe.size() <= 2048 || !main_fn || !r.wait || !printf_fn || !demo_tables()) {
            r.why = "the demo's program or its native code is not built";
            return r;
        }
        bench_kernel_machine_with_devices(&s_ctx);
        // Formatted cards in both slots, in a folder of the benchmark's own.
        r.cards = bench_private_folder("zp-demo-frame");
        memcard_init_slots(r.cards.c_str(), nullptr);
        bench_load_program(exe);
        // The text image the native code is checked against: the executable's text as loaded.
        static std::vector<uint8_t> image(exe.begin() + 2048, exe.end());
        dirty_ram_register_text_image(0x10000, image.data(), uint32_t(image.size()));
        rc_test::GuestImage header;
        rc_test::read_exe(ZP_DEMO_EXE, &header);
        s_ctx.gpr[28] = header.gp;
        s_ctx.gpr[29] = header.sp ? header.sp : 0x801FFF00u;
        s_ctx.gpr[31] = kBenchProgramReturn;
        // main lies before the kernel-call stubs; its loop's wait is its last call of k_wait_event.
        uint32_t at = main_fn, last = 0;
        while (const uint32_t next = return_after_call(at, printf_fn, r.wait)) last = next, at = next;
        r.after_wait = last;
        psx_game_tables_install(nullptr);
        s_ctx.pc = 0x80010000u;
        uint64_t steps = 0;
        // Interpreted, with interrupts taken where the dispatch loop takes them.
        const int result =
            zp_lockstep::run_to(&s_ctx, r.after_wait, 400000000ull, zp_lockstep::routine_entries(ZP_ROM_DIR));
        steps = 400000000ull;
        if ((s_ctx.pc & 0x1FFFFFFFu) != (r.after_wait & 0x1FFFFFFFu)) {
            char why[160];
            std::snprintf(why, sizeof why,
                          "the demo did not reach its main loop (0x%08X): it stopped at 0x%08X after "
                          "%llu steps (%d)",
                          r.after_wait, s_ctx.pc, (unsigned long long)steps, result);
            r.why = why;
            return r;
        }
        r.ok = r.after_wait != 0;
        return r;
    }();
    return d;
}

// The software back end without its drawing: in the program the OpenGL back end draws on its render thread, so
// the emulation thread's frame is the guest's code and the GPU's command processing, which this keeps.
gr_backend_ops without_drawing() {
    gr_backend_ops ops = SW_BACKEND;
    ops.fill_rect = [](int, int, int, int, uint16_t) {};
    ops.draw_flat_triangle = [](int, int, int, int, int, int, uint16_t) {};
    ops.draw_gouraud_triangle = [](int, int, uint32_t, int, int, uint32_t, int, int, uint32_t) {};
    ops.draw_textured_triangle = [](int, int, int, int, int, int, int, int, int, int, int, int, int, int, int) {};
    ops.draw_shaded_textured_triangle = [](int, int, int, int, uint32_t, int, int, int, int, uint32_t, int, int, int,
                                           int, uint32_t, int, int, int, int) {};
    ops.draw_flat_rect = [](int, int, int, int, uint16_t) {};
    ops.draw_textured_rect = [](int, int, int, int, int, int, int, int, int) {};
    ops.draw_textured_rect_scaled = [](int, int, int, int, int, int, int, int, int, int, int) {};
    ops.draw_line = [](int, int, int, int, uint32_t) {};
    ops.draw_shaded_line = [](int, int, uint32_t, int, int, uint32_t) {};
    return ops;
}

// kFramesPerRun frames of the loop with the program native or interpreted: the seconds of the whole frames and
// of the demo's own part of them.
struct Frames {
    double whole_s = 0, own_s = 0;
    uint64_t own_cycles = 0;  // guest cycles of the demo's own part
};
Frames run_frames(const Demo& d, bool native) {
    psx_game_tables_install(native ? demo_tables() : nullptr);
    const bench_zone::Zone zone(native ? "native" : "interpreted");
    Frames f;
    double wait_s = 0;
    for (int k = 0; k < kFramesPerRun; ++k) {
        const uint64_t c0 = psx_get_cycle_count();
        f.own_s += bench_pairs::seconds_of([&] { psx_dispatch_call(&s_ctx, d.after_wait, d.wait); });
        psx_cyc_batch_flush();
        f.own_cycles += psx_get_cycle_count() - c0;
        wait_s += bench_pairs::seconds_of([&] { psx_dispatch_call(&s_ctx, d.wait, d.after_wait); });
    }
    f.whole_s = f.own_s + wait_s;
    psx_game_tables_install(nullptr);
    return f;
}

void BM_DemoFrame(benchmark::State& state) {
    const Demo& d = demo_in_its_loop();
    if (!d.ok) {
        std::printf("demo frame: skipped, %s\n", d.why.c_str());
        state.SkipWithError(d.why.c_str());
        for (auto _ : state) {
        }
        return;
    }
    static const gr_backend_ops ops = without_drawing();
    gr_install_backend_for_test(&ops, 0);
    const uint64_t before = psx_game_native_dispatches();
    std::vector<double> own_native, own_interp;
    uint64_t own_cycles = 0;
    bench_pairs::Medians whole;
    for (auto _ : state) {
        whole = bench_pairs::alternate(
            [&] {
                const Frames f = run_frames(d, true);
                own_native.push_back(f.own_s);
                own_cycles = f.own_cycles;
                return f.whole_s;
            },
            [&] {
                const Frames f = run_frames(d, false);
                own_interp.push_back(f.own_s);
                return f.whole_s;
            });
    }
    const bench_pairs::Medians own{bench_stats::median(own_native), bench_stats::median(own_interp), whole.pairs};
    const double dispatches = double(psx_game_native_dispatches() - before) / (whole.pairs * kFramesPerRun);
    state.counters["native_dispatches_per_frame"] = dispatches;
    state.counters["frame_speedup"] = whole.ratio();
    state.counters["own_code_speedup"] = own.ratio();
    std::printf("demo frame: %d frames a run, %.1f native game dispatches a frame; per frame native %.3f ms, "
                "interpreted %.3f ms; the demo's own part %llu guest cycles a frame; load average %s\n",
                kFramesPerRun, dispatches, whole.native_s * 1e3 / kFramesPerRun,
                whole.interpreted_s * 1e3 / kFramesPerRun, (unsigned long long)(own_cycles / kFramesPerRun),
                bench_pairs::load_average().c_str());
    bench_pairs::print_ratio_aim("the demo's frames (its code and the kernel's VBlank wait)", whole, 3);
    bench_pairs::print_ratio_aim("the demo's own code in its frames", own, 3);
    gr_install_backend_for_test(nullptr, 0);
    memcard_flush_all();
    if (!d.cards.empty()) std::filesystem::remove_all(d.cards);
}
BENCHMARK(BM_DemoFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
