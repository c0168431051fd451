// A guest program running on an emulation thread that polls the debug server at its safe points, with the server
// listening on a free port, for one benchmark's scope.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "bench/bench_machine.h"
#include "bench/support/loopback.h"
#include "bus/bus.h"
#include "cpu/exceptions.h"
#include "debug/debug_server.h"

class ServedGuest {
public:
    // prepare runs after the machine booted and before the server listens. port stays 0 (and the state is skipped)
    // when the program or the server is missing.
    ServedGuest(benchmark::State& state, const BenchGuestProgram& program, void (*prepare)(void) = nullptr)
        : program_(program) {
        if (!program.ok) {
            state.SkipWithError("guest program interp_bench not found");
            return;
        }
        static CPUState ctx;
        ctx_ = &ctx;
        bench_boot_machine(&ctx);
        interrupts_init();
        dirty_ram_reset_for_boot();
        if (prepare) prepare();
        debug_server_set_cpu(&ctx);
        port = bench_debug_server_listen();
        if (!port) {
            state.SkipWithError("the debug server did not start");
            return;
        }
        emulation_ = std::thread([this] {
            while (!stop_.load()) bench_run_interpreted_program(ctx_, program_, 1);
        });
    }
    ~ServedGuest() {
        stop_.store(true);
        if (emulation_.joinable()) emulation_.join();
        if (port) debug_server_shutdown();
    }
    ServedGuest(const ServedGuest&) = delete;
    ServedGuest& operator=(const ServedGuest&) = delete;

    unsigned port = 0;

private:
    const BenchGuestProgram& program_;
    CPUState* ctx_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread emulation_;
};
