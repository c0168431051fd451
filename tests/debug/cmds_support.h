// Runs request lines through the command side as the emulation thread would, and a booted machine with the
// debug server's state at its start values.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "debug/debug_cmd_internal.h"
#include "debug/debug_state.h"
#include "diag/diag_state.h"
#include "tests/support/core_fixture.h"
#include "tests/debug/taken_reply.h"

// The whole reply a line gets, as the transport would send it.
inline std::string debug_run(const std::string& line) {
    debug_server_run_command_line(line.c_str());
    return debug_taken_reply();
}

class DebugCmds : public GuestMachine {
protected:
    void SetUp() override {
        GuestMachine::SetUp();
        debug_state_reset_for_test();
        saved_cpu_ = debug_cpu_ptr;
        debug_cpu_ptr = nullptr;
        s_frame_count = 0;
    }
    void TearDown() override {
        debug_state_reset_for_test();
        debug_cpu_ptr = saved_cpu_;
        s_frame_count = 0;
    }

private:
    CPUState* saved_cpu_ = nullptr;
};
