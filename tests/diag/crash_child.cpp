// A small program that ends in the ways the crash handlers must report: a fatal halt, an abort, a segmentation
// fault, SIGTERM, a normal exit and a hard freeze under the watchdog. The crash tests run it in a folder of its
// own and read back the files it leaves.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bus/bus.h"
#include "debug/debug_server.h"
#include "diag/diag.h"
#include "tests/support/guest_boot.h"
#include "timing/timing.h"

namespace {

CPUState s_ctx{};

// A live context whose ra points just past a JAL in RAM, so the report's peeks have something to show.
void boot_guest() {
    zp_test_boot_machine(&s_ctx, zp_test_zero_bios(), false);
    debug_cpu_ptr = &s_ctx;
    s_ctx.gpr[31] = 0x80010108u;               // ra
    s_ctx.gpr[16] = 0x1F8003F8u;               // s0 near the scratchpad's end
    psx_write_word(0x80010100u, 0x0C004000u);  // jal 0x80010000 at ra - 8
    psx_write_word(0x800100E8u, 0xCAFEF00Du);  // first word of the ra peek (ra - 32)
    s_ctx.cop0[12] = 0x00000401u;              // IEc and IM2 set
    s_ctx.pc = 0x80010100u;
    s_frame_count = 77;
    psx_crash_trace_note_guest_started();
}

bool hard_freeze_dump_exists() {
    FILE* p = popen("grep -l '\"wedge_kind_name\":\"hard_freeze\"' psx_freeze_dump_*.json 2>/dev/null", "r");
    if (!p) return false;
    char line[512];
    const bool found = std::fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    return found;
}

unsigned long long heartbeat_frame() {
    FILE* f = std::fopen("psx_freeze_heartbeat.json", "rb");
    if (!f) return 0;
    char text[4096] = {};
    std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    const char* at = std::strstr(text, "\"frame_count\":");
    return at ? std::strtoull(at + 14, nullptr, 10) : 0;
}

std::string s_second_reason;
void halt_again_at_exit() { psx_fatal_halt(s_second_reason.c_str()); }

}  // namespace

// The main thread's loop while frozen: frames stop, and the watchdog must find this function on its stack
// (outside the anonymous namespace so that its name is exported).
__attribute__((noinline)) void crash_child_frozen_main_loop() {
    while (!hard_freeze_dump_exists()) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    psx_crash_trace_install_handlers();
    boot_guest();

    if (mode == "halt") psx_fatal_halt(argc > 2 ? argv[2] : "");
    if (mode == "halt-null") psx_fatal_halt(nullptr);
    if (mode == "halt-twice") {
        s_second_reason = "second fatal";
        std::atexit(halt_again_at_exit);
        psx_fatal_halt("first fatal");
    }
    if (mode == "abort") std::abort();
    if (mode == "unknown-dispatch") psx_unknown_dispatch(&s_ctx, 0x80123450u, 0x00123450u);
    // Addresses in the never-mapped first page; held in a volatile so the compiler keeps the access.
    volatile std::uintptr_t low_page = 0x18;
    if (mode == "segv-write") *reinterpret_cast<volatile int*>(low_page) = 1;
    low_page = 0x28;
    if (mode == "segv-read") return *reinterpret_cast<volatile int*>(low_page);
    if (mode == "exit") {
        if (argc > 2) psx_crash_trace_set_exit_origin(argv[2]);
        std::exit(0);
    }
    if (mode == "sigterm-then-vblank") {
        // The request waits for the next guest VBlank, which leaves through the normal exit.
        raise(SIGTERM);
        interrupts_advance_cycles(g_psx_vblank_cycles);
        return 4;
    }
    if (mode == "soft-signal" || mode == "soft-signal-no-poll") {
        // The soft signals only mark the request; the loop is this program's safe point (unless it never polls,
        // as a wedged main thread would not). "ready" tells the test when to send the next signal.
        sigset_t blocked, waiting;
        sigemptyset(&blocked);
        for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) sigaddset(&blocked, sig);
        sigprocmask(SIG_BLOCK, &blocked, &waiting);
        for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) sigdelset(&waiting, sig);
        for (;;) {
            std::printf("ready\n");
            std::fflush(stdout);
            sigsuspend(&waiting);
            if (mode == "soft-signal") psx_crash_trace_soft_exit_poll();
        }
    }
    if (mode == "freeze") {
        freeze_heartbeat_set_interval_for_test(20);
        freeze_heartbeat_start(argc > 2 ? argv[2] : "");
        // Healthy frames until the heartbeat has shown them, then a hard freeze.
        // The function address moves too, or the watchdog would see a spin.
        // Frames advance in large steps so that no pass sees the few frames of a slow-frames wedge.
        while (heartbeat_frame() < 100000) s_frame_count += 1000, ++g_debug_current_func_addr;
        crash_child_frozen_main_loop();
        std::exit(0);
    }
    return 3;
}
