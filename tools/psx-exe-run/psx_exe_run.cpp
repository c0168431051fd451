// psx-exe-run: runs a PS-X EXE headless with the guest devices, then writes what the GPU shows and holds.
// Bare metal through the interpreter by default; with --bios, on our boot ROM from reset through kernel
// start-up, the program standing in for the boot executable. A test tool: guest programs of tests/guest draw
// scenes and use the kernel with it.
#include <SDL.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bios/bios.h"
#include "bus/bus.h"
#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "cpu/fntrace.h"
#include "cpu/interpreter.h"
#include "cpu/scheduler.h"
#include "debug/debug_server.h"
#include "debug/debug_transport.h"
#include "diag/debug_hooks.h"
#include "diag/diag.h"
#include "platform/env.h"
#include "timing/timing.h"
#include "diag/hash.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "disc/cdrom.h"
#include "config/ps1_exe.h"
#include "diag/diag_state.h"
#include "frame_dump.h"
#include "run_files.h"
#include "run_states.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "widescreen/widescreen.h"
#include "gte/gte.h"
#include "gte/pgxp.h"
#include "platform/exe_dir.h"
#include "present/present.h"
#include "shell/game_handover.h"
#include "sio/sio.h"
#include "tests/support/lockstep_interrupts.h"

#include "config/game_config.h"
#include "overlay/overlay_autocapture.h"
#include "overlay/overlay_autocompile.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "shell/runtime_hooks.h"

namespace {

constexpr uint32_t kDefaultStack = 0x801FFF00u;
constexpr uint32_t kTtyStatus = 0x1F802000u;
constexpr uint32_t kTtyData = 0x1F802002u;
constexpr uint32_t kTtyReadyToSend = 0x08u;

// From VBlank `frame` on, the pad holds `buttons` (the controller's word: a cleared bit is a pressed button).
struct PadStep {
    uint32_t frame;
    uint16_t buttons;
};

struct Options {
    bool bios = false;
    bool interpret_bios = false;
    bool interpret_game = false;
    std::string disc;
    std::vector<std::string> roster;  // every --disc in order; two or more make the drive's disc roster
    uint32_t frames = 60;
    std::string game;
    int aspect_num = 0, aspect_den = 0;
    int local_viewport = -1;
    std::string wide_png;
    std::string display_png;
    std::string vram_png;
    std::string overlay_captures;
    std::string overlay_persist;
    std::string overlay_cache;
    uint32_t overlay_hand_over = 0;
    std::string vram_raw;
    bool opengl = false;
    int scale = 1;
    int render_thread = 0;
    int present_slots = 0;
    std::vector<PadStep> pad;  // empty: no --pad (a script has at least one entry)
    int debug_port = -1;       // --debug-port: the debug server's port (0 a free one); -1 none
    std::string memcard_dir;
    std::string audio_raw;
    RunStates states;
    std::string program;
};

[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "psx-exe-run: %s\n\n%s", message.c_str(), kUsage);
    std::exit(2);
}

bool parse_frames(const std::string& text, uint32_t* out) {
    if (text.empty() || text.size() > 7) return false;
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint32_t(c - '0');
    }
    if (v < 1 || v > 1000000) return false;
    *out = v;
    return true;
}

// The pad script's entries, or an empty optional with the reason in `error`.
std::optional<std::vector<PadStep>> parse_pad_script(const std::string& text, std::string* error) {
    static const char* const kNames[16] = {"select", "l3", "r3", "start", "up",       "right",  "down",  "left",
                                           "l2",     "r2", "l1", "r1",    "triangle", "circle", "cross", "square"};
    std::vector<PadStep> steps;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        const std::string entry = text.substr(at, end - at);
        const size_t colon = entry.find(':');
        PadStep step{0, 0xFFFF};
        if (colon == std::string::npos ||
            (entry.substr(0, colon) != "0" && !parse_frames(entry.substr(0, colon), &step.frame))) {
            *error = "'" + entry + "' is not FRAME:BUTTONS with a frame from 0 to 1000000";
            return std::nullopt;
        }
        if (!steps.empty() && step.frame <= steps.back().frame) {
            *error = "frame " + std::to_string(step.frame) + " does not come after frame " +
                     std::to_string(steps.back().frame);
            return std::nullopt;
        }
        const std::string buttons = entry.substr(colon + 1);
        if (buttons != "none") {
            size_t b = 0;
            while (b < buttons.size()) {
                size_t plus = buttons.find('+', b);
                if (plus == std::string::npos) plus = buttons.size();
                const std::string name = buttons.substr(b, plus - b);
                int bit = 0;
                while (bit < 16 && name != kNames[bit]) ++bit;
                if (bit == 16) {
                    *error = "no button '" + name + "' in '" + entry + "'";
                    return std::nullopt;
                }
                step.buttons &= uint16_t(~(1u << bit));
                b = plus + 1;
            }
        }
        steps.push_back(step);
        at = end + 1;
    }
    return steps;
}

Options parse_arguments(int argc, char** argv) {
    Options o;
    bool have_program = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (arg == "--bios") {
            o.bios = true;
            continue;
        }
        if (arg == "--interpret-bios") {
            o.interpret_bios = true;
            continue;
        }
        if (arg == "--interpret-game") {
            o.interpret_game = true;
            continue;
        }
        if (arg == "--fast-boot") {
            o.states.fast_boot = true;
            continue;
        }
        std::string value;
        bool option = false;
        for (const char* name : {"--frames",
                                 "--display-png",
                                 "--vram-png",
                                 "--game",
                                 "--aspect",
                                 "--wide-png",
                                 "--local-viewport",
                                 "--disc",
                                 "--overlay-captures",
                                 "--overlay-capture-persist",
                                 "--overlay-cache",
                                 "--vram-raw",
                                 "--renderer",
                                 "--scale",
                                 "--render-thread",
                                 "--present-thread",
                                 "--overlay-hand-over",
                                 "--pad",
                                 "--memcard-dir",
                                 "--audio-raw",
                                 "--state-dir",
                                 "--save-slot",
                                 "--load-slot",
                                 "--debug-port"}) {
            const std::string n = name;
            if (arg == n) {
                if (i + 1 >= argc) usage_error(n + " needs a value");
                value = argv[++i];
            } else if (arg.rfind(n + "=", 0) == 0) {
                value = arg.substr(n.size() + 1);
            } else {
                continue;
            }
            option = true;
            if (n == "--frames") {
                if (!parse_frames(value, &o.frames))
                    usage_error("--frames takes a whole number from 1 to 1000000, not '" + value + "'");
            } else if (n == "--overlay-hand-over") {
                if (!parse_frames(value, &o.overlay_hand_over))
                    usage_error("--overlay-hand-over takes a whole number from 1 to 1000000, not '" + value + "'");
            } else if (n == "--aspect") {
                unsigned w = 0, h = 0;
                char extra = 0;
                if (std::sscanf(value.c_str(), "%u:%u%c", &w, &h, &extra) != 2 || w < 1 || h < 1 || w > 99 || h > 99)
                    usage_error("--aspect takes W:H with whole numbers from 1 to 99, not '" + value + "'");
                o.aspect_num = int(w), o.aspect_den = int(h);
            } else if (n == "--local-viewport") {
                if (value != "0" && value != "1") usage_error("--local-viewport takes 0 or 1, not '" + value + "'");
                o.local_viewport = value[0] - '0';
            } else if (n == "--game") {
                if (value.empty()) usage_error("--game needs a file name");
                o.game = value;
            } else if (n == "--wide-png") {
                if (value.empty()) usage_error("--wide-png needs a file name");
                o.wide_png = value;
            } else if (n == "--renderer") {
                if (value != "software" && value != "opengl")
                    usage_error("--renderer takes software or opengl, not '" + value + "'");
                o.opengl = value == "opengl";
            } else if (n == "--scale" || n == "--render-thread" || n == "--present-thread") {
                const int lo = n == "--present-thread" ? 2 : 1, hi = n == "--present-thread" ? 4 : 8;
                if (value.size() != 1 || value[0] < char('0' + lo) || value[0] > char('0' + hi))
                    usage_error(n + " takes a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                                ", not '" + value + "'");
                (n == "--scale"           ? o.scale
                 : n == "--render-thread" ? o.render_thread
                                          : o.present_slots) = value[0] - '0';
            } else if (n == "--pad") {
                std::string error;
                std::optional<std::vector<PadStep>> steps = parse_pad_script(value, &error);
                if (!steps) usage_error("--pad: " + error);
                o.pad = std::move(*steps);
            } else if (n == "--debug-port") {
                if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos ||
                    std::stoi(value) > 65535)
                    usage_error("--debug-port takes a port from 0 to 65535, not '" + value + "'");
                o.debug_port = std::stoi(value);
            } else if (n == "--disc") {
                if (value.empty()) usage_error("--disc needs a disc image");
                if (o.disc.empty()) o.disc = value;
                o.roster.push_back(value);
            } else if (n == "--save-slot") {
                if (!parse_save_slot(value, &o.states.save_frame, &o.states.save_slot))
                    usage_error("--save-slot takes FRAME:SLOT (frame 1 to 1000000, slot 0 to 11), not '" + value + "'");
            } else if (n == "--load-slot") {
                if (!parse_load_slot(value, &o.states.load_slot))
                    usage_error("--load-slot takes a slot from 0 to 11, not '" + value + "'");
            } else {
                if (value.empty()) usage_error(n + " needs a file name");
                (n == "--display-png"        ? o.display_png
                 : n == "--vram-png"         ? o.vram_png
                 : n == "--overlay-captures" ? o.overlay_captures
                 : n == "--overlay-cache"    ? o.overlay_cache
                 : n == "--vram-raw"         ? o.vram_raw
                 : n == "--memcard-dir"      ? o.memcard_dir
                 : n == "--audio-raw"        ? o.audio_raw
                 : n == "--state-dir"        ? o.states.state_dir
                                             : o.overlay_persist) = value;
            }
            break;
        }
        if (option) continue;
        if (arg.size() > 1 && arg[0] == '-') usage_error("unknown option '" + arg + "'");
        if (have_program) usage_error("more than one program given ('" + o.program + "' and '" + arg + "')");
        o.program = arg;
        have_program = true;
    }
    if (!have_program) {
        if (o.disc.empty()) usage_error("no program given");
        if (!o.bios) usage_error("--disc without a program needs --bios: the boot ROM boots the disc");
        if (!o.overlay_captures.empty()) usage_error("--overlay-captures needs a program");
    }
    if (o.interpret_bios && !o.bios) usage_error("--interpret-bios needs --bios");
    if (!o.bios && (o.states.fast_boot || !o.states.state_dir.empty()))
        usage_error(o.states.fast_boot ? "--fast-boot needs --bios" : "--state-dir needs --bios");
    if ((o.states.save_slot >= 0 || o.states.load_slot >= 0) && o.states.state_dir.empty())
        usage_error(o.states.save_slot >= 0 ? "--save-slot needs --state-dir" : "--load-slot needs --state-dir");
    if (!o.overlay_cache.empty() && o.game.empty()) usage_error("--overlay-cache needs --game");
    if (o.overlay_hand_over && o.game.empty()) usage_error("--overlay-hand-over needs --game");
    if (!o.opengl && (o.scale != 1 || o.render_thread))
        usage_error(o.render_thread ? "--render-thread needs --renderer opengl" : "--scale needs --renderer opengl");
    if (o.present_slots && !o.render_thread) usage_error("--present-thread needs --render-thread");
    return o;
}

// ---- the ROM image --------------------------------------------------------------------------------------

// memory_init reads the ROM from a file: a zero image goes through a private temporary file, removed again
// once read.
std::string write_zero_rom() {
    const char* dir = platform_env_string("TMPDIR");
    const std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/psx-exe-run-rom-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        std::fprintf(stderr, "psx-exe-run: cannot create a temporary ROM image as %s: %s\n", pattern.c_str(),
                     std::strerror(errno));
        std::exit(1);
    }
    FILE* f = fdopen(fd, "wb");
    const std::vector<uint8_t> rom(kPsxBiosSize, 0);
    bool ok = f && std::fwrite(rom.data(), 1, rom.size(), f) == rom.size();
    if (f)
        ok = std::fclose(f) == 0 && ok;
    else
        close(fd);
    if (!ok) {
        std::remove(name.data());
        std::fprintf(stderr, "psx-exe-run: cannot write the temporary ROM image %s\n", name.data());
        std::exit(1);
    }
    return name.data();
}

// ---- the backend without a BIOS -------------------------------------------------------------------------

// No native routines at all: every address the dispatch loop is given goes to the interpreter.
void no_bios_dispatch(CPUState* ctx, uint32_t target) { psx_dispatch_table_run(nullptr, 0, ctx, target, 0); }
void no_bios_dispatch_call(CPUState* ctx, uint32_t target, uint32_t return_pc) {
    psx_dispatch_table_run(nullptr, 0, ctx, target, return_pc);
}

const PsxBiosImage kNoBiosImage = {0, 0, 0, 0, 0, kPsxBiosSize, 0, 0, "", "psx-exe-run-no-bios", 0};
const PsxBiosBackend kNoBiosBackend = {&kNoBiosImage, no_bios_dispatch, no_bios_dispatch_call, nullptr, 0, nullptr, 0};

// ---- the boot ROM interpreted ------------------------------------------------------------------------------

// The lockstep tests' interpreting backend (every instruction interpreted, interrupts taken where generated code
// takes them); an instruction the interpreter does not run ends the run with status 1.
[[noreturn]] void interpreter_stopped(const std::string& why) {
    std::fflush(stdout);
    std::fprintf(stderr, "psx-exe-run: the interpreter stopped: %s\n", why.c_str());
    std::exit(1);
}

void interpreted_bios_dispatch(CPUState* ctx, uint32_t target) {
    zp_lockstep::interpreted_dispatch(ctx, target);
    if (!zp_lockstep::failure().empty()) interpreter_stopped(zp_lockstep::failure());
}

void interpreted_bios_dispatch_call(CPUState* ctx, uint32_t target, uint32_t return_pc) {
    ctx->pc = target;
    const int r = zp_lockstep::run_to(ctx, return_pc, UINT64_MAX, *zp_lockstep::backend_entries());
    if (r != PSX_INTERP_OK) {
        uint32_t pc = ctx->pc, word = 0;
        const char* why = r == PSX_INTERP_UNSUPPORTED ? psx_interp_unsupported(&pc, &word) : nullptr;
        char at[64];
        std::snprintf(at, sizeof at, " at 0x%08X (result %d)", pc, r);
        interpreter_stopped(std::string(why ? why : "no instruction to run") + at);
    }
    ctx->pc = 0;
}

const PsxBiosBackend* interpreted_bios_backend() {
    zp_lockstep::backend_entries() = &zp_lockstep::routine_entries(ZP_ROM_DIR);
    if (!zp_lockstep::failure().empty()) interpreter_stopped(zp_lockstep::failure());  // no entry list
    static const PsxBiosBackend backend = {ZidiZEDO_psx_bios_backend.image,
                                           interpreted_bios_dispatch,
                                           interpreted_bios_dispatch_call,
                                           nullptr,
                                           0,
                                           nullptr,
                                           0};
    return &backend;
}

// ---- guest TTY -----------------------------------------------------------------------------------------------

uint32_t tty_read_byte(uint32_t address) {
    if ((address & 0x1FFFFFFFu) == kTtyStatus) return kTtyReadyToSend;
    return psx_read_byte(address);
}

void tty_write_byte(uint32_t address, uint32_t value) {
    if ((address & 0x1FFFFFFFu) == kTtyData) {
        std::fputc(int(value & 0xFFu), stdout);
        psx_guest_tty_putchar(int(value & 0xFFu));
        return;
    }
    psx_write_byte(address, value);
}

// ---- frames ---------------------------------------------------------------------------------------------------

uint32_t s_frames_wanted = 0;
uint32_t s_frames_run = 0;
bool s_opengl = false;

// The present driver's share of a VBlank on the OpenGL path: the displayed area (a blank window while the display
// is off) goes to the window, then the render thread's frame ends.
void present_opengl_frame() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled || info.width <= 0 || info.height <= 0)
        gl_renderer_present_blank();
    else
        gl_renderer_present_vram(info.display_x, info.display_y, info.width, info.height, 0, 1);
    if (gl_renderer_render_thread_active()) gl_renderer_render_thread_frame_boundary();
}

bool s_live_overlay = false;
uint32_t s_hand_over_frame = 0;

uint64_t guest_clock_ms() { return s_frame_count * 1000 / 60; }

// The frame's overlay work: autocapture, then the compile driver's commit of one prepared object.
void overlay_frame_work() {
    overlay_autocapture_tick();
    if (const CodeProvider* provider = code_provider_active(); provider && provider->poll_main) provider->poll_main();
}

// Host time of the emulation thread's frames in a live run: the longest frame, the longest frame that began
// with an object's commit (the hand-over), and the longest overlay work of one VBlank.
struct FrameTimes {
    std::chrono::steady_clock::time_point last{};
    bool last_committed = false;
    uint64_t longest_us = 0, hand_over_longest_us = 0, work_longest_us = 0;
    uint32_t hand_over_frames = 0, busy_frames = 0;
} s_frame_times;

uint64_t micros(std::chrono::steady_clock::duration d) {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

int loader_loads() {
    int loads = 0;
    overlay_loader_get_counters(&loads, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr);
    return loads;
}

// The frame's overlay work, timed; the wait at the hand-over frame is not a frame of the game's.
void timed_overlay_frame_work() {
    FrameTimes& t = s_frame_times;
    const auto now = std::chrono::steady_clock::now();
    if (t.last != std::chrono::steady_clock::time_point{}) {
        const uint64_t frame = micros(now - t.last);
        t.longest_us = std::max(t.longest_us, frame);
        if (t.last_committed) t.hand_over_longest_us = std::max(t.hand_over_longest_us, frame);
    }
    const int loads = loader_loads();
    overlay_frame_work();
    const auto end = std::chrono::steady_clock::now();
    t.work_longest_us = std::max(t.work_longest_us, micros(end - now));
    t.last_committed = loader_loads() != loads;
    t.hand_over_frames += t.last_committed;
    t.busy_frames += autocompile_busy() ? 1 : 0;
    t.last = end;
}

// Waits (on the emulation thread, which a game never does) until a started snapshot write has been handed to
// the compiler and the compile run has ended with its objects committed; a snapshot the driver refuses while
// idle (a failed run's delay) is not waited for.
void settle_overlay_compile() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    for (;;) {
        overlay_frame_work();
        int write_state = 0;
        uint64_t pending = 0;
        overlay_autocapture_get_gates(nullptr, &write_state, nullptr, nullptr, &pending, nullptr);
        if (pending && !autocompile_busy()) {
            // The frame stands still here, so a refusal's retry distance would never pass: ask at once.
            autocap_provider_request_try(code_provider_active(), UINT64_MAX);
            overlay_autocapture_get_gates(nullptr, &write_state, nullptr, nullptr, &pending, nullptr);
            if (pending && !autocompile_busy()) break;
        }
        if (write_state == 0 && !pending && !autocompile_busy()) break;
        if (std::chrono::steady_clock::now() > deadline) {
            std::fputs("psx-exe-run: the overlay compile did not end within 10 minutes; going on\n", stderr);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The pad script, and its next entry to take effect.
const std::vector<PadStep>* s_pad = nullptr;
size_t s_pad_next = 0;
uint16_t s_pad_word = 0xFFFF;
bool s_debug_server = false;

void apply_pad_script(uint32_t frame) {
    for (; s_pad && s_pad_next < s_pad->size() && (*s_pad)[s_pad_next].frame <= frame; ++s_pad_next)
        s_pad_word = (*s_pad)[s_pad_next].buttons;
    // With the debug server the frame's word is set again each VBlank, so that a press it injects ends.
    if (s_pad || s_debug_server) sio_set_pad_state_slot(0, s_pad_word);
    if (s_debug_server) present_debug_pad_step();
}

// The sound unit's output so far, written out at every VBlank when --audio-raw names a file.
std::FILE* s_audio = nullptr;

void take_audio() {
    spu_catch_up();
    uint32_t frames[1024];
    while (const uint32_t n = spu_output_pop(frames, 1024)) {
        uint8_t bytes[4 * 1024];
        for (uint32_t i = 0; i < n; ++i)
            for (int b = 0; b < 4; ++b) bytes[4 * i + uint32_t(b)] = uint8_t(frames[i] >> (8 * b));
        std::fwrite(bytes, 4, n, s_audio);
    }
}

// Called at every guest VBlank; the last one ends the run through the scheduler's return path.
void on_vblank() {
    debug_hook_record_frame();
    ++s_frame_count;
    if (s_audio) take_audio();
    apply_pad_script(s_frames_run + 1);
    run_states_vblank(s_frames_run + 1);
    if (s_opengl) present_opengl_frame();
    if (s_live_overlay) {
        timed_overlay_frame_work();
        if (s_frames_run + 1 == s_hand_over_frame) {
            settle_overlay_compile();
            s_frame_times.last = std::chrono::steady_clock::now();
        }
    }
    if (++s_frames_run >= s_frames_wanted) psx_request_return_to_lobby();
}

// ---- the OpenGL back end -------------------------------------------------------------------------------------

SDL_Window* s_window = nullptr;

// A hidden window with the core context the program's start-up asks for; the OpenGL table then takes over the
// VRAM image the software table was given. Ends the run when any of it cannot start.
void start_opengl(const Options& o) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "psx-exe-run: cannot start SDL's video: %s\n", SDL_GetError());
        std::exit(1);
    }
    configure_core_gl_context_attributes();
    s_window = SDL_CreateWindow("psx-exe-run", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640, 480,
                                SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!s_window) {
        std::fprintf(stderr, "psx-exe-run: cannot open a hidden OpenGL window: %s\n", SDL_GetError());
        std::exit(1);
    }
    GL_BACKEND.set_scale(o.scale);
    gl_renderer_set_swap_interval(0);
    if (!gl_renderer_init_context(s_window)) {
        std::fputs("psx-exe-run: the OpenGL renderer cannot start\n", stderr);
        std::exit(1);
    }
    gr_set_backend(1);
    gr_init(gpu_get_vram());
    if (gr_backend() != 1) {
        std::fputs("psx-exe-run: the OpenGL renderer cannot start\n", stderr);
        std::exit(1);
    }
    if (o.render_thread) {
        gl_renderer_set_present_thread(o.present_slots ? 1 : 0, o.present_slots ? o.present_slots : 3);
        if (!gl_renderer_render_thread_start(o.render_thread) ||
            (o.present_slots && !gl_renderer_present_thread_active())) {
            std::fputs("psx-exe-run: the render thread cannot start\n", stderr);
            std::exit(1);
        }
    }
    s_opengl = true;
    // A run that ends early (a fatal guest error exits at once) still stops the render and present threads
    // before the process's own objects go away; after the normal shutdown this finds nothing left to do.
    std::atexit([] { gl_renderer_shutdown(); });
}

// The displayed area at the surfaces' scale, read where OpenGL holds it (the render thread hands over first).
RgbImage scaled_display(const GpuDisplayInfo& info, int scale) {
    RgbImage image;
    image.width = (info.width > 0 ? info.width : 1) * scale;
    image.height = (info.height > 0 ? info.height : 1) * scale;
    image.pixels.assign(size_t(image.width) * size_t(image.height) * 3, 0);
    if (info.disabled || info.width <= 0 || info.height <= 0) return image;
    std::vector<uint32_t> argb(size_t(image.width) * size_t(image.height));
    int w = 0, h = 0;
    if (gl_renderer_read_display_hires(info.display_x, info.display_y, info.width, info.height, argb.data(),
                                       int(argb.size()), &w, &h) <= 0 ||
        w != image.width || h != image.height) {
        std::fputs("psx-exe-run: cannot read the displayed area from the OpenGL surfaces\n", stderr);
        std::exit(1);
    }
    for (size_t i = 0; i < argb.size(); ++i) {
        image.pixels[3 * i] = uint8_t(argb[i] >> 16);
        image.pixels[3 * i + 1] = uint8_t(argb[i] >> 8);
        image.pixels[3 * i + 2] = uint8_t(argb[i]);
    }
    return image;
}

// The presentation's mode rule for a fixed aspect: 4:3 off, native-wide where game.toml asks for it, else the
// projection squeeze (the geometry coprocessor projects at the wider aspect).
void apply_aspect(int num, int den) {
    int mode = 0;
    if (num * 3 != den * 4) mode = g_ws_native_wide ? 2 : 1;
    gte_set_display_aspect(mode == 1 ? num : 4, mode == 1 ? den : 3);
    gpu_ws_configure(num, den, g_ws_anchor_addr, g_ws_hud_sprt, mode);
}

// The game's id and code-generation hash: the overlay cache's folder for it.
struct GameIdentity {
    uint32_t codegen_hash = 0;
    KeptGameValues kept;
};

GameIdentity hand_over_game_config(const std::string& path) {
    try {
        const KelvardinV4::GameConfig config = KelvardinV4::load_game_config(path);
        KeptGameValues kept;
        handover_state().config_path = config.config_path.string();
        game_config_handover(config, kept);
        return {KelvardinV4::overlay_codegen_config_hash(config), kept};
    } catch (const std::exception& e) {
        std::fprintf(stderr, "psx-exe-run: cannot load the game configuration: %s\n", e.what());
        std::exit(1);
    }
}

// The wide surface of the displayed frame buffer (the local player's half under a split-screen layout), or the
// display itself at native 4:3.
RgbImage wide_picture(const GpuDisplayInfo& info) {
    if (!ws_native_wide_active()) return frame_dump_display(gpu_get_vram(), info);
    const int width = ws_nw_present_width(), height = info.height;
    int base = info.display_x;
    ws_local_viewport_layout(&base, nullptr, nullptr, nullptr);
    std::vector<uint32_t> argb(size_t(width) * size_t(height > 0 ? height : 1));
    RgbImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(size_t(width) * size_t(height) * 3, 0);
    if (height > 0 && gr_render_wide_display(argb.data(), width * 4, base, info.display_y, height) > 0)
        for (size_t i = 0; i < argb.size(); ++i) {
            image.pixels[3 * i] = uint8_t(argb[i] >> 16);
            image.pixels[3 * i + 1] = uint8_t(argb[i] >> 8);
            image.pixels[3 * i + 2] = uint8_t(argb[i]);
        }
    return image;
}

Kelvardin::PS1Executable load_program(const std::string& path) {
    std::string error;
    std::optional<Kelvardin::PS1Executable> exe = Kelvardin::PS1ExeParser::parse_file(path, error);
    if (!exe) {
        std::fprintf(stderr, "psx-exe-run: cannot load '%s': %s\n", path.c_str(), error.c_str());
        std::exit(2);
    }
    if (!error.empty()) std::fprintf(stderr, "psx-exe-run: %s\n", error.c_str());
    return std::move(*exe);
}

// ---- the boot ROM --------------------------------------------------------------------------------------------

constexpr uint32_t kLoaderEntry = 0x1FC063E4u;  // the kernel's executable loader (path a0, record a1)
constexpr uint32_t kRecordBytes = 60;           // header bytes 0x10..0x4B

// The folder beside this tool, or up to two folders above it, that holds `relative`; empty when none does.
std::string folder_holding(const char* relative) {
    std::vector<char> self(4096, 0);
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    std::string dir = n > 0 ? std::string(self.data(), size_t(n)) : std::string("./psx-exe-run");
    for (int up = 0; up < 3; ++up) {
        const size_t slash = dir.rfind('/');
        dir = slash == std::string::npos ? "." : dir.substr(0, slash);
        if (access((dir + "/" + relative).c_str(), R_OK) == 0) return dir;
    }
    return {};
}

std::string find_rom_image() {
    const std::string dir = folder_holding("bios/zidizedo.bin");
    if (!dir.empty()) return dir + "/bios/zidizedo.bin";
    std::fputs("psx-exe-run: --bios: no bios/zidizedo.bin beside the tool or up to two folders above it\n", stderr);
    std::exit(1);
}

const Kelvardin::PS1Executable* s_boot_program = nullptr;

// The loader's stand-in for the boot executable only: kernel start-up's one load of the path it keeps at RAM
// 0xADD8 gets the program's text at its load address and its execution record at a1 (v0 = 1). Every other
// address, and every later load (the program's own Load or LoadExec), goes on to the BIOS.
constexpr uint32_t kBootPath = 0xADD8u;

int load_boot_program(CPUState* ctx, uint32_t physical) {
    // The program comes from its file, not from a disc: the boot shell, whose intro would wait for a disc to
    // accept, is answered as the boot skip answers it, with 0 at once.
    if (s_boot_program && psx_bios_image.shell_entry && physical == (psx_bios_image.shell_entry & 0x1FFFFFFFu)) {
        ctx->gpr[2] = 0;
        return 1;
    }
    if (physical != kLoaderEntry || !s_boot_program || (ctx->gpr[4] & 0x1FFFFFFFu) != kBootPath) return 0;
    const Kelvardin::PS1ExeHeader& h = s_boot_program->header;
    uint8_t* ram = memory_get_ram_ptr();
    const uint32_t ram_bytes = memory_get_ram_bytes();
    const uint32_t load = h.load_address() & 0x1FFFFFFFu;
    const uint32_t record = ctx->gpr[5] & 0x1FFFFFFFu;
    if (uint64_t(record) + kRecordBytes > ram_bytes) {
        std::fprintf(stderr, "psx-exe-run: the kernel's execution record at 0x%08X lies outside RAM\n", ctx->gpr[5]);
        std::exit(1);
    }
    std::memcpy(ram + load, s_boot_program->payload.data(), s_boot_program->payload.size());
    dirty_ram_mark_executable_range(load, uint32_t(s_boot_program->payload.size()));
    for (uint32_t off = 0; off < kRecordBytes; off += 4) {
        const uint32_t w = h.word(0x10 + off);
        std::memcpy(ram + record + off, &w, 4);
    }
    ctx->gpr[2] = 1;
    s_boot_program = nullptr;
    return 1;
}

void boot_machine(const std::string& rom_image, bool interpret) {
    psx_ram_reset_size_request();
    psx_cycles_reset_for_boot();
    const PsxBiosBackend* backend = rom_image.empty() ? &kNoBiosBackend
                                    : interpret       ? interpreted_bios_backend()
                                                      : &ZidiZEDO_psx_bios_backend;
    if (!psx_bios_register(backend) || !psx_bios_activate(backend)) {
        std::fputs("psx-exe-run: cannot register the BIOS backend\n", stderr);
        std::exit(1);
    }
    if (rom_image.empty()) {
        const std::string rom = write_zero_rom();
        memory_init(rom.c_str());
        std::remove(rom.c_str());
    } else {
        memory_init(rom_image.c_str());
    }
    gpu_set_power_on_video_mode(0);
    gpu_init();
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();  // no controller connected until --pad connects one
    spu_init();
}

void check_fit(const Kelvardin::PS1Executable& exe) {
    const Kelvardin::PS1ExeHeader& h = exe.header;
    const uint32_t load = h.load_address() & 0x1FFFFFFFu;
    if (uint64_t(load) + exe.payload.size() > memory_get_ram_bytes()) {
        std::fprintf(stderr, "psx-exe-run: the program's %zu bytes at 0x%08X do not fit the %u bytes of RAM\n",
                     exe.payload.size(), h.load_address(), memory_get_ram_bytes());
        std::exit(2);
    }
}

// The program's own code (physical addresses), where its final break ends the run; and the run it belongs to.
uint32_t s_program_first = 0;
uint32_t s_program_end = 0;
CPUState* s_run_ctx = nullptr;
const Options* s_run_options = nullptr;

void place_program(CPUState* ctx, const Kelvardin::PS1Executable& exe) {
    const Kelvardin::PS1ExeHeader& h = exe.header;
    uint8_t* ram = memory_get_ram_ptr();
    const uint32_t load = h.load_address() & 0x1FFFFFFFu;
    check_fit(exe);
    std::memcpy(ram + load, exe.payload.data(), exe.payload.size());
    // Code placed by a loader counts as written at run time: the dispatch loop hands it to the interpreter.
    dirty_ram_mark_executable_range(load, uint32_t(exe.payload.size()));
    uint32_t sp = h.initial_sp();
    if (sp == 0) sp = kDefaultStack;
    ctx->pc = h.entry_pc();
    // The boot ROM leaves coprocessor 2 usable (SR 0x40000000) for the programs it starts; a program started
    // without it finds the geometry unit as such a program does.
    ctx->cop0[PSX_COP0_SR] |= 0x40000000u;
    ctx->gpr[28] = h.word(0x14);
    ctx->gpr[29] = sp;
    ctx->gpr[30] = sp;
}

// The shell's shutdown order of the overlay threads: the compiler, then the capture writers. Also run at exit,
// since a guest stop or fatal error ends the process from inside the run, and a thread still joinable when the
// process ends aborts it.
void stop_overlay_threads() {
    autocompile_shutdown();
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
}

// What a run leaves once the guest is done: the overlay counters, the pictures and files asked for, and the
// exit status. `ended` is a program that ended with its final break before its frames ran out.
int finish_run(CPUState& ctx, const Options& o, bool ended) {
    std::fflush(stdout);
    if (s_live_overlay) {
        // The threads, then the final capture.
        stop_overlay_threads();
        overlay_capture_write_json();
        uint64_t triggers = 0;
        overlay_autocapture_get_status(nullptr, &triggers, nullptr);
        std::vector<char> status(16384, 0);
        autocompile_status_json(status.data(), status.size());
        std::fprintf(stderr, "psx-exe-run: overlay autocapture triggers=%llu\npsx-exe-run: overlay compile status %s\n",
                     (unsigned long long)triggers, status.data());
        const FrameTimes& t = s_frame_times;
        std::fprintf(stderr,
                     "psx-exe-run: overlay frames longest_us=%llu compiling=%u hand_over_frames=%u "
                     "hand_over_longest_us=%llu work_longest_us=%llu\n",
                     (unsigned long long)t.longest_us, t.busy_frames, t.hand_over_frames,
                     (unsigned long long)t.hand_over_longest_us, (unsigned long long)t.work_longest_us);
    }
    if (!o.overlay_cache.empty() || s_live_overlay) {
        // What the loader did, and the machine it left, so that a native run can be held against an interpreted one.
        int loads = 0, revalidations = 0, selfmod = 0;
        uint64_t native = 0, interp = 0, stale = 0;
        overlay_loader_get_counters(&loads, nullptr, nullptr, &native, &interp, &stale, nullptr, nullptr, nullptr,
                                    nullptr, &revalidations);
        overlay_loader_get_reload_debug(nullptr, &selfmod, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        uint64_t shadow_calls = 0, divergences = 0, shadow_skipped = 0;
        overlay_loader_get_shadow_counters(&shadow_calls, &divergences, &shadow_skipped, nullptr, nullptr);
        const uint32_t ram = crc32_compute(memory_get_ram_ptr(), g_psx_ram_size);
        const uint32_t regs = crc32_compute(reinterpret_cast<const uint8_t*>(ctx.gpr), sizeof ctx.gpr);
        std::fprintf(
            stderr,
            "psx-exe-run: overlay loads=%d native=%llu interpreted=%llu stale=%llu revalidations=%d "
            "selfmod=%d refused=%llu\npsx-exe-run: overlay shadow compared=%llu divergences=%llu skipped=%llu\n"
            "psx-exe-run: overlay last: %s\npsx-exe-run: machine pc=0x%08X hi=0x%08X lo=0x%08X "
            "regs=%08X ram=%08X cycles=%llu\n",
            loads, (unsigned long long)native, (unsigned long long)interp, (unsigned long long)stale, revalidations,
            selfmod, (unsigned long long)overlay_loader_refused_count(), (unsigned long long)shadow_calls,
            (unsigned long long)divergences, (unsigned long long)shadow_skipped, overlay_loader_last_msg(), ctx.pc,
            ctx.hi, ctx.lo, regs, ram, (unsigned long long)psx_get_cycle_count());
    }
    {
        // The game's native code and the machine it left, so that a run of native game code can be held against an
        // interpreted one (PSX_FORCE_INTERP=1).
        psx_cyc_batch_flush();
        const uint32_t ram = crc32_compute(memory_get_ram_ptr(), g_psx_ram_size);
        const uint32_t vram = crc32_compute(reinterpret_cast<const uint8_t*>(gpu_get_vram()), 1024 * 512 * 2);
        std::fprintf(stderr, "psx-exe-run: game native dispatches=%llu machine ram=%08X vram=%08X cycles=%llu\n",
                     (unsigned long long)psx_game_native_dispatches(), ram, vram,
                     (unsigned long long)psx_get_cycle_count());
    }
    if (!o.overlay_captures.empty()) {
        overlay_capture_wait_pending();
        overlay_capture_write_json();
    }

    if (s_audio && std::fclose(s_audio) != 0) {
        std::fprintf(stderr, "psx-exe-run: cannot write '%s'\n", o.audio_raw.c_str());
        return 1;
    }
    if (!ended && s_frames_run < s_frames_wanted) {
        std::fprintf(stderr, "psx-exe-run: the program stopped after %u of %u frames (pc 0x%08X)\n", s_frames_run,
                     s_frames_wanted, ctx.pc);
        return 1;
    }

    int status = 0;
    auto write = [&status](const std::string& path, const RgbImage& image) {
        if (path.empty()) return;
        std::string error;
        if (!frame_dump_write_png(path, image, &error)) {
            std::fprintf(stderr, "psx-exe-run: cannot write '%s': %s\n", path.c_str(), error.c_str());
            status = 1;
        }
    };
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (s_opengl && o.scale > 1 && !o.display_png.empty()) write(o.display_png, scaled_display(info, o.scale));
    // OpenGL's wide picture lives in its surfaces, which do not outlive the renderer: read it first.
    RgbImage wide;
    if (!o.wide_png.empty() && s_opengl) wide = wide_picture(info);
    // Shutting the renderer down finishes the render thread's work and hands VRAM back to the GPU's image.
    if (s_opengl) gl_renderer_shutdown();
    if (!s_opengl || o.scale == 1) write(o.display_png, frame_dump_display(gpu_get_vram(), info));
    if (!o.wide_png.empty()) write(o.wide_png, s_opengl ? wide : wide_picture(info));
    write(o.vram_png, frame_dump_vram(gpu_get_vram()));
    if (!o.vram_raw.empty()) {
        std::string error;
        if (!frame_dump_write_raw_vram(o.vram_raw, gpu_get_vram(), &error)) {
            std::fprintf(stderr, "psx-exe-run: cannot write '%s': %s\n", o.vram_raw.c_str(), error.c_str());
            status = 1;
        }
    }
    if (!o.memcard_dir.empty() && memcard_flush_all() != 0) status = 1;  // the reason is on stderr
    // The guest stopped for good (its line is on stderr). A program that returns to the kernel has ended as
    // test programs do; the kernel's boot error for that is no failure of the run.
    const char* stop = psx_guest_stop_line();
    if (stop != nullptr && std::strncmp(stop, "BIOS: boot error 0x38C ", 23) != 0) status = 1;
    if (s_window) SDL_DestroyWindow(s_window);
    return status;
}

// A test program ends with `break 0` in its own code (tests/guest/crt0.s): that is its normal end, not a
// fatal guest error. The fatal halt asks this first; any other message goes on to the halt.
void end_at_program_break(const char* message) {
    unsigned pc = 0, code = 0;
    if (!message || std::sscanf(message, "BREAK @ PC=0x%X, code=0x%X", &pc, &code) != 2 || code != 0) return;
    const uint32_t physical = pc & 0x1FFFFFFFu;
    if (physical < s_program_first || physical >= s_program_end || !s_run_ctx || !s_run_options) return;
    std::fflush(stdout);
    std::fprintf(stderr, "psx-exe-run: the program ended with its final break at 0x%08X after %u frames\n", pc,
                 s_frames_run);
    std::exit(finish_run(*s_run_ctx, *s_run_options, true));
}

void quit_from_debug_server() {
    std::fflush(stdout);
    std::fprintf(stderr, "psx-exe-run: quit by the debug server after %u frames\n", s_frames_run);
    debug_server_shutdown();
    std::exit(finish_run(*s_run_ctx, *s_run_options, true));
}

}  // namespace

int main(int argc, char** argv) {
    runtime_install_hooks();
    const Options o = parse_arguments(argc, argv);
    const Kelvardin::PS1Executable exe = o.program.empty() ? Kelvardin::PS1Executable{} : load_program(o.program);

    boot_machine(o.bios ? find_rom_image() : std::string(), o.interpret_bios);
    // Without the game tables every game address is left to the interpreter.
    if (o.interpret_game) psx_game_tables_install(nullptr);
    if (!o.pad.empty()) {
        sio_set_pad_connected(0, true);
        s_pad = &o.pad;
        apply_pad_script(0);
    }
    // The debug server's pad injection needs a pad in port 1.
    if (o.debug_port >= 0 && o.pad.empty()) sio_set_pad_connected(0, true);
    if (!o.memcard_dir.empty()) {
        // As in the runtime, a file that cannot be used leaves its port empty, with the reason on stderr.
        memcard_init(o.memcard_dir.c_str());
        // A run that ends early (a fatal guest error exits at once) still keeps what the guest saved.
        std::atexit([] { memcard_flush_all(); });
    }
    const GameIdentity game = o.game.empty() ? GameIdentity{} : hand_over_game_config(o.game);
    s_live_overlay = game.kept.overlay_cache;
    if (s_live_overlay || !o.overlay_captures.empty()) std::atexit(stop_overlay_threads);
    if (s_live_overlay) {
        if (!o.overlay_captures.empty()) {
            std::fputs("psx-exe-run: --overlay-captures with a game.toml whose overlay_cache is on: the overlay "
                       "start-up chooses the capture file (PSX_OVERLAY_CAPTURES)\n",
                       stderr);
            return 2;
        }
        const std::string toolchain = folder_holding("overlay_toolchain");
        const std::filesystem::path exe_dir =
            !toolchain.empty() ? std::filesystem::path(toolchain) : platform_exe_dir(nullptr);
        OverlayBootstrapInputs in = overlay_bootstrap_inputs(game.kept, exe_dir);
        if (!o.overlay_cache.empty()) in.cache_dir = o.overlay_cache;
        overlay_bootstrap_on_worker(in);
        s_hand_over_frame = o.overlay_hand_over;
        if (s_hand_over_frame) overlay_autocapture_set_clock_for_test(guest_clock_ms);
    } else if (!o.overlay_cache.empty()) {
        overlay_loader_init(o.overlay_cache.c_str(), game.kept.id.c_str(), game.codegen_hash);
    }
    if (o.local_viewport >= 0) gpu_ws_set_netplay_local_viewport(1, o.local_viewport);
    if (o.aspect_num) apply_aspect(o.aspect_num, o.aspect_den);
    PGXPSessionFlags precise{};
    psx_pgxp_session_arm(&precise, nullptr, nullptr);
    if (o.opengl) start_opengl(o);
    if (!o.overlay_captures.empty()) {
        if (!overlay_capture_set_path(o.overlay_captures.c_str())) return 2;
        overlay_capture_configure_history(1, o.overlay_persist.empty() ? nullptr : o.overlay_persist.c_str(), nullptr);
        overlay_capture_set_enabled(1);
    }
    static CPUState ctx;
    psx_context_init(&ctx);
    ctx.read_byte = tty_read_byte;
    ctx.write_byte = tty_write_byte;
    if (!o.disc.empty()) {
        // Checked before the drive opens it: a FIFO or a device must not hold the run, and the user is told why.
        std::string problem = disc_image_problem(o.disc);
        if (problem.empty()) {
            cdrom_init(o.disc.c_str());
            if (!cdrom_has_disc()) problem = disc_image_unmountable_reason(o.disc);
        }
        if (!problem.empty()) {
            std::fprintf(stderr, "psx-exe-run: cannot open the disc image '%s': %s\n", o.disc.c_str(), problem.c_str());
            return 2;
        }
        if (o.roster.size() >= 2) {
            std::vector<const char*> paths;
            for (const std::string& p : o.roster) {
                // The images swapped in later are checked now, so that a wrong name is told before the run.
                if (const std::string later = disc_image_problem(p); !later.empty()) {
                    std::fprintf(stderr, "psx-exe-run: cannot open the disc image '%s': %s\n", p.c_str(),
                                 later.c_str());
                    return 2;
                }
                paths.push_back(p.c_str());
            }
            cdrom_disc_roster_set(paths.data(), int(paths.size()), 1);
        }
    }
    if (o.bios) {
        // A program of its own answers the boot shell already: the boot skip is for a disc's program.
        RunStates states = o.states;
        if (!o.program.empty()) states.fast_boot = false;
        // The disc's own program is the game: the disc's identity names its slots, as the runtime names them.
        if (o.program.empty()) states.disc = o.disc;
        run_states_start(&ctx, states);
    }
    if (o.program.empty()) {
        // the disc's own boot executable, loaded by start-up
    } else if (o.bios) {
        check_fit(exe);
        s_boot_program = &exe;
        g_psx_bios_hle_hook = load_boot_program;  // the context starts at the reset vector
    } else {
        place_program(&ctx, exe);
    }
    // For the capture the program counts as the game, started at its entry: with the kernel, when the dispatch
    // reaches it; bare, at once (the program's own start-up is all there is).
    if (!o.overlay_captures.empty() || (s_live_overlay && !o.program.empty())) {
        if (o.bios)
            fntrace_set_game_range(exe.header.entry_pc());
        else
            fntrace_restore_game_started(1);
    }

    if (!o.audio_raw.empty()) {
        s_audio = std::fopen(o.audio_raw.c_str(), "wb");
        if (!s_audio) {
            std::fprintf(stderr, "psx-exe-run: cannot write '%s': %s\n", o.audio_raw.c_str(), std::strerror(errno));
            return 2;
        }
        spu_output_flush();
    }
    s_frames_wanted = o.frames;
    gpu_set_vblank_callback(on_vblank);
    if (!o.program.empty()) {
        s_program_first = exe.header.load_address() & 0x1FFFFFFFu;
        s_program_end = s_program_first + uint32_t(exe.payload.size());
        s_run_ctx = &ctx;
        s_run_options = &o;
        psx_fatal_halt_set_hook(end_at_program_break);
    }
    if (o.debug_port >= 0) {
        debug_server_set_cpu(&ctx);
        // A client's quit ends the run as its last frame would, with the run's own status.
        s_run_ctx = &ctx;
        s_run_options = &o;
        debug_server_set_quit_action(quit_from_debug_server);
        debug_server_init(o.debug_port);
        s_debug_server = debug_server_running();
    }
    psx_scheduler_run(&ctx);
    return finish_run(ctx, o, false);
}
