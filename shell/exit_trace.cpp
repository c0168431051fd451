/*
 * Records the guest's last state as JSON when a run ends, and tears the runtime down in a fixed
 * order. The trace is built in memory from the final registers, the function-call ring and the
 * stack, then written in one piece. Shutdown stops threads before it writes the final overlay
 * capture, and closes audio and gamepads last. Repeated calls are allowed for, through a flag for
 * audio and cleared pointers for gamepads.
 */
#include "shell/exit_trace.h"

#include <cstdarg>
#include <cstdio>

#include "cpu/fntrace.h"
#include "debug/debug_transport.h"
#include "devices/audio_output.h"
#include "diag/diag.h"
#include "overlay/overlay_autocapture.h"
#include "overlay/overlay_autocompile.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "platform/atomic_file.h"
#include "savestate/netplay.h"
#include "sio/host_input.h"
#include "sio/sio.h"

namespace {

void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* format, ...) {
    char buf[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    // vsnprintf returns the full length wanted, so text past 255 characters is cut rather than
    // read beyond the buffer; a negative result adds nothing.
    if (n > 0) out.append(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}

bool s_audio_closed = false;

}  // namespace

std::string exit_trace_text(uint32_t pc, uint32_t ra, uint32_t sp, uint32_t (*read_word)(uint32_t)) {
    const uint64_t seq = g_fntrace_seq;
    std::string out;
    appendf(out, "{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n", pc, ra,
            sp);
    appendf(out, "  \"fntrace_seq\": %llu,\n  \"tail\": [\n", static_cast<unsigned long long>(seq));
    // After 200 calls the loop covers records 72 to 199; after 5 it covers 0 to 4.
    const uint64_t count = seq < 128 ? seq : 128;
    for (uint64_t n = seq - count; n < seq; ++n) {
        // Masking maps a sequence number to its slot only while the ring size is a power of two.
        const FnTraceEntry& r = g_fntrace_ring[n & (kFnTraceRingSize - 1)];
        appendf(
            out,
            "    "
            "{\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\","
            "\"a1\":\"0x%08X\"}%s\n",
            static_cast<unsigned long long>(n), r.frame, r.target, r.ra, r.sp, r.a0, r.a1, n + 1 < seq ? "," : "");
    }
    out += "  ],\n  \"stack\": [\n";
    // Rounding sp down to a word keeps the reads aligned. The 40 words run from 64 bytes below it
    // to 92 above: 16 words under the stack pointer and 24 from it upward.
    const uint32_t base = sp & ~3u;
    for (int i = 0; i < 40; ++i) {
        const uint32_t addr = base - 64 + uint32_t(i) * 4;
        // Without a reader each value is written as zero, so the JSON keeps its shape.
        appendf(out, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, read_word ? read_word(addr) : 0u,
                i < 39 ? "," : "");
    }
    out += "  ]\n}\n";
    return out;
}

bool write_exit_trace(const std::filesystem::path& path, uint32_t pc, uint32_t ra, uint32_t sp,
                      uint32_t (*read_word)(uint32_t)) {
    const std::string text = exit_trace_text(pc, ra, sp, read_word);
    return platform_write_file_atomic(path, text.data(), text.size(), nullptr);
}

void close_controller() {
    for (PlayerInput& p : host_input_state().players) {
        if (!p.gamepad) continue;
        // Motors still running are stopped while the handle is open, as it cannot be used after
        // the close.
        if (p.last_small != 0 || p.last_large != 0) SDL_GameControllerRumble(p.gamepad, 0, 0, 0);
        SDL_GameControllerClose(p.gamepad);
        p.gamepad = nullptr;
        p.instance = -1;
    }
    // A separate pass, so that players without a gamepad have their rumble state cleared too.
    for (PlayerInput& p : host_input_state().players)
        p.last_small = p.last_large = p.rumble_sent = p.rumble_error_reported = 0;
}

void stop_runtime_threads() {
    // The debug server first: no request runs while the rest stops.
    debug_server_shutdown();
    // The compiler first (its child and threads), then the capture writers.
    autocompile_shutdown();
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
}

void shutdown_runtime() {
    psx_local_mouse_clear();
    psx_netplay_shutdown();
    psx_rewind_shutdown();
    memcard_flush_all();
    // The threads, then the final capture.
    stop_runtime_threads();
    overlay_capture_write_json();
    // What the loader ran natively, left to the interpreter and refused in this run.
    overlay_loader_print_counters();
    if (!s_audio_closed) {
        s_audio_closed = true;
        sdl_audio_shutdown();
    }
    close_controller();
}
