// The widescreen engine's cost on the GP0 path: the raster benchmark's frame sent as GP0 packets from guest RAM
// (census on, every packet tagged), drawn at 4:3 and native-wide 16:9 by the software rasteriser; and the same
// packets with a renderer that draws nothing, so the difference between the two modes is the engine's own work
// per command. Projection mode's interface prepass: the scan and the walk's checks over a linked list of 4,096
// nodes with 1,000 interface items, beside the time of executing that list through the software rasteriser.
// The pairs run in rounds, one of each in turn, and after the report each aim is printed with the median of its
// rounds' figures: the engine's work per command under 100 ns, the
// native-wide frame at most 2.5 times the 4:3 frame, the interface prepass at most 25 % of executing the list.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench_machine.h"
#include "support/aims.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/sw_renderer.h"
#include "widescreen/widescreen.h"
#include "raster_scene.h"

extern "C" {
extern uint64_t s_frame_count;
}

namespace {

constexpr uint32_t kListBase = 0x00040000u;
size_t s_commands = 0;  // packets of the frame, for the per-command figure

struct Packet {
    uint32_t node;
    std::vector<uint32_t> words;
};

uint32_t xy(int x, int y) { return uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16; }

// The frame's triangles as GP0 packets (0x34 shaded textured, 0x30 gouraud) placed in guest RAM.
std::vector<Packet> make_packets() {
    std::vector<Packet> packets;
    uint32_t node = kListBase;
    for (const raster_scene::Tri& t : raster_scene::make_frame()) {
        Packet p{node, {}};
        for (int k = 0; k < 3; ++k) {
            const uint32_t cmd = t.textured ? 0x34000000u : 0x30000000u;
            p.words.push_back((k == 0 ? cmd : 0u) | (t.c[k] & 0xFFFFFF));
            p.words.push_back(xy(t.x[k], t.y[k]));
            if (t.textured) {
                const uint32_t attr = k == 0 ? (480u << 6) << 16 : (k == 1 ? 5u << 16 : 0u);
                p.words.push_back(uint32_t(t.u[k]) | uint32_t(t.v[k]) << 8 | attr);
            }
        }
        psx_write_word(node, 0x00FFFFFFu | uint32_t(p.words.size()) << 24);
        for (size_t i = 0; i < p.words.size(); ++i) psx_write_word(node + 4 + 4 * uint32_t(i), p.words[i]);
        node += 4 + 4 * uint32_t(p.words.size());
        packets.push_back(std::move(p));
    }
    return packets;
}

void send(const std::vector<Packet>& packets) {
    for (const Packet& p : packets) {
        gpu_set_gp0_linked_list_node(p.node, uint32_t(p.words.size()));
        for (size_t i = 0; i < p.words.size(); ++i) {
            gpu_set_gp0_source(p.node + 4 + 4 * uint32_t(i));
            gpu_write_gp0(p.words[i]);
        }
    }
}

void tag_all(const std::vector<Packet>& packets) {
    for (const Packet& p : packets) gpu_ws_tag_world_primitive(p.node, 1);
}

// A renderer that keeps state and draws nothing: what remains is the GPU front end's and the engine's work.
void nothing6(int, int, int, int, int, int, uint16_t) {}
void nothing_gouraud(int, int, uint32_t, int, int, uint32_t, int, int, uint32_t) {}
void nothing_shaded(int, int, int, int, uint32_t, int, int, int, int, uint32_t, int, int, int, int, uint32_t, int, int,
                    int, int) {}
gr_backend_ops make_null_backend() {
    gr_backend_ops ops = SW_BACKEND;
    ops.name = "null";
    ops.draw_flat_triangle = nothing6;
    ops.draw_gouraud_triangle = nothing_gouraud;
    ops.draw_shaded_textured_triangle = nothing_shaded;
    return ops;
}
const gr_backend_ops kNullBackend = make_null_backend();

void setup(bool wide, bool null_renderer) {
    static CPUState ctx;
    bench_boot_machine(&ctx);
    gr_install_backend_for_test(null_renderer ? &kNullBackend : nullptr, 0);
    sw_renderer_set_scale(1);
    gpu_reset_state(1);
    gpu_write_gp1(0x08000001u);
    gpu_write_gp1(0x06000000u | 0x260u | (0x260u + 2560u) << 12);
    gpu_write_gp1(0x07000000u | 16u | 256u << 10);
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x03000000u);
    raster_scene::setup_textures();
    gpu_ws_census_set(1);
    gpu_ws_reset_for_test();
    s_frame_count = 100;
    if (wide) {
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_full_2d(1);
    }
    gpu_set_gp0_source(0x1F801810u);
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | 319u | 239u << 10);
}

// The census ring (2,097,152 records) is written through once before any timing, so no run pays for first
// touching its pages.
void warm_census(const std::vector<Packet>& packets) {
    static bool warm = false;
    if (warm) return;
    warm = true;
    for (size_t records = 0; records < 2097152 + packets.size(); records += packets.size()) send(packets);
}

void run(benchmark::State& state, bool wide, bool null_renderer) {
    setup(wide, null_renderer);
    const std::vector<Packet> packets = make_packets();
    s_commands = packets.size();
    warm_census(packets);
    for (auto _ : state) {
        ++s_frame_count;
        tag_all(packets);
        send(packets);
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_command"] = benchmark::Counter(double(state.iterations()) * double(packets.size()),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    gpu_ws_reset_for_test();
    sw_wide_configure(0, 0);
}

void BM_GpuFrameFourThree(benchmark::State& state) { run(state, false, false); }
void BM_GpuFrameNativeWide(benchmark::State& state) { run(state, true, false); }
void BM_GpuCommandsFourThreeNoDrawing(benchmark::State& state) { run(state, false, true); }
void BM_GpuCommandsNativeWideNoDrawing(benchmark::State& state) { run(state, true, true); }

// A linked list of 4,096 nodes: empty ordering-table slots, 1,000 of the raster frame's triangles in the middle
// slots and, in the front slot, 1,000 interface sprites.
constexpr uint32_t kUiNodes = 4096, kUiWorld = 1000, kUiItems = 1000;

uint32_t make_ui_list() {
    const std::vector<raster_scene::Tri> frame = raster_scene::make_frame();
    std::vector<std::vector<uint32_t>> nodes;
    for (uint32_t i = 0; i < kUiNodes - 2 * kUiWorld - 1 - kUiItems; ++i) nodes.push_back({});
    for (uint32_t i = 0; i < kUiWorld; ++i) {
        const raster_scene::Tri& t = frame[i];
        std::vector<uint32_t> w;
        for (int k = 0; k < 3; ++k) {
            w.push_back((k == 0 ? 0x30000000u : 0u) | (t.c[k] & 0xFFFFFF));
            w.push_back(xy(t.x[k], t.y[k]));
        }
        nodes.push_back({});
        nodes.push_back(w);
    }
    nodes.push_back({});
    for (uint32_t i = 0; i < kUiItems; ++i)
        nodes.push_back({0x75808080u, xy(int(i % 40) * 8, 8 + int(i / 40) * 8), 0x7FC00000u});
    uint32_t at = kListBase;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const uint32_t next = at + 4 + 4 * uint32_t(nodes[i].size());
        psx_write_word(at, uint32_t(nodes[i].size()) << 24 | (i + 1 < nodes.size() ? next : 0xFFFFFFu));
        for (size_t k = 0; k < nodes[i].size(); ++k) psx_write_word(at + 4 + 4 * uint32_t(k), nodes[i][k]);
        at = next;
    }
    return kListBase;
}

// The walker's order: each header, then the node, then its words to GP0 (when `execute`).
void walk_ui_list(uint32_t start, bool execute) {
    for (uint32_t node = start;;) {
        const uint32_t header = psx_read_word(node);
        const uint32_t n = header >> 24;
        gpu_ws_validate_linked_list_header(node, header);
        gpu_ws_validate_linked_list_node(node, n);
        if (execute) {
            gpu_set_gp0_linked_list_node(node, n);
            for (uint32_t i = 0; i < n; ++i) {
                gpu_set_gp0_source(node + 4 + 4 * i);
                gpu_write_gp0(psx_read_word(node + 4 + 4 * i));
            }
        }
        if ((header & 0xFFFFFFu) == 0xFFFFFFu) break;
        node = header & 0xFFFFFFu;
    }
}

void ui_setup() {
    setup(false, false);
    gpu_ws_census_set(0);
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_auto_ui_squash(1);
}

// The scan and the checks alone (the walk's validation calls without executing the words).
void BM_UiPrepassAndValidation(benchmark::State& state) {
    ui_setup();
    const uint32_t start = make_ui_list();
    for (auto _ : state) {
        gpu_ws_prepass_linked_list(start);
        walk_ui_list(start, false);
        benchmark::ClobberMemory();
    }
    GpuWsUiPrepass p{};
    gpu_ws_get_ui_prepass_for_test(&p);
    state.counters["items"] = double(p.item_count);
    gpu_ws_reset_for_test();
}

// Executing the list through the software rasteriser at 1x with the squash off.
void BM_UiListExecution(benchmark::State& state) {
    ui_setup();
    gpu_ws_set_auto_ui_squash(0);
    const uint32_t start = make_ui_list();
    for (auto _ : state) {
        walk_ui_list(start, true);
        benchmark::ClobberMemory();
    }
    gpu_ws_reset_for_test();
}

// Each aim's pair, run in rounds: the two benchmarks of every pair in turn, round after round.
struct Pair {
    const char* first;
    void (*run_first)(benchmark::State&);
    const char* second;
    void (*run_second)(benchmark::State&);
    benchmark::TimeUnit unit;
};
const Pair kPairs[] = {
    {"BM_UiPrepassAndValidation", BM_UiPrepassAndValidation, "BM_UiListExecution", BM_UiListExecution,
     benchmark::kMicrosecond},
    {"BM_GpuFrameFourThree", BM_GpuFrameFourThree, "BM_GpuFrameNativeWide", BM_GpuFrameNativeWide,
     benchmark::kMillisecond},
    {"BM_GpuCommandsFourThreeNoDrawing", BM_GpuCommandsFourThreeNoDrawing, "BM_GpuCommandsNativeWideNoDrawing",
     BM_GpuCommandsNativeWideNoDrawing, benchmark::kMicrosecond},
};

// The median over the rounds of a figure of one round's pair (`first`'s and `second`'s times).
bench_aims::Aim pair_aim(const char* what, const char* unit, double limit, bool at_most, const char* first,
                         const char* second, double (*figure)(double first_ns, double second_ns)) {
    return {what, unit, limit, at_most, [=](const bench_aims::Times& t, double* v) {
                return bench_aims::median_over_rounds(
                    t,
                    [=](const bench_aims::RoundTime& time, double* out) {
                        double a = 0, b = 0;
                        if (!time(first, &a) || !time(second, &b) || a <= 0 || b <= 0) return false;
                        *out = figure(a, b);
                        return std::isfinite(*out);
                    },
                    v);
            }};
}

}  // namespace

int main(int argc, char** argv) {
    for (int r = 0; r < bench_aims::kRounds; ++r)
        for (const Pair& p : kPairs) {
            benchmark::RegisterBenchmark(bench_aims::round_name(p.first, r).c_str(), p.run_first)->Unit(p.unit);
            benchmark::RegisterBenchmark(bench_aims::round_name(p.second, r).c_str(), p.run_second)->Unit(p.unit);
        }
    const std::vector<bench_aims::Aim> aims = {
        pair_aim("engine work per command (native-wide - 4:3)", "ns", 100, false, "BM_GpuCommandsFourThreeNoDrawing",
                 "BM_GpuCommandsNativeWideNoDrawing",
                 [](double narrow, double wide) { return s_commands ? (wide - narrow) / double(s_commands) : NAN; }),
        pair_aim("native-wide frame / 4:3 frame", "x", 2.5, true, "BM_GpuFrameFourThree", "BM_GpuFrameNativeWide",
                 [](double narrow, double wide) { return wide / narrow; }),
        pair_aim("interface prepass / list execution", "%", 25, true, "BM_UiPrepassAndValidation", "BM_UiListExecution",
                 [](double prepass, double list) { return 100.0 * prepass / list; }),
    };
    return bench_aims::run_with_aims(argc, argv, aims);
}
