// A program that runs the debug server and then either keeps polling as an emulation thread does ("run") or
// records three frames through the machine's VBlank hook and halts fatally ("halt"), for the tests of how a
// client's quit and the soft-exit signals end the process and of what the halt's freeze dump holds. A line "quit"
// stands for the quit command: answered, then the server is asked to end the process; a JSON line runs through
// the command table; any other line is echoed.
#include <cstdio>
#include <cstring>
#include <string>

#include "debug/debug_install.h"
#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "debug/debug_transport.h"
#include "diag/debug_hooks.h"
#include "diag/diag.h"
#include "diag/diag_state.h"
#include "psx_runtime.h"
#include "tests/debug/taken_reply.h"

namespace {

std::string s_reply;

const char* runner(const char* line, size_t* size) {
    if (line[0] == '{') {
        debug_server_run_command_line(line);
        s_reply = debug_taken_reply();
        *size = s_reply.size();
        return s_reply.data();
    }
    if (std::strcmp(line, "quit") == 0) debug_server_request_quit();
    s_reply = std::string("{\"id\":0,\"ok\":true,\"line\":\"") + line + "\"}\n";
    *size = s_reply.size();
    return s_reply.data();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    debug_install_hooks();
    psx_crash_trace_install_handlers();
    debug_server_set_runner_for_test(runner);
    debug_server_init(0);
    if (mode == "halt") {
        static CPUState ctx{};
        debug_server_set_cpu(&ctx);
        for (uint32_t f = 0; f < 3; ++f) {
            ctx.cop0[12] = 0x40000000u + f;
            debug_hook_record_frame();  // as the present path does at each VBlank, before it counts the frame
            ++s_frame_count;
        }
        psx_fatal_halt("debug child halted");
    }
    for (;;) {
        debug_hook_poll();
        psx_crash_trace_soft_exit_poll();
    }
}
