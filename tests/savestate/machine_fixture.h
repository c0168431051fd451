// A whole guest machine for the savestate tests: every device that the container stores, powered on without a
// BIOS (the dispatch loop hands every address to the interpreter), and a temporary folder for slot files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/core.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "savestate/savestate.h"
#include "sio/sio.h"
#include "support/guest_boot.h"

namespace savestate_test {

inline void no_bios_dispatch(CPUState* ctx, uint32_t target) { psx_dispatch_table_run(nullptr, 0, ctx, target, 0); }
inline void no_bios_dispatch_call(CPUState* ctx, uint32_t target, uint32_t return_pc) {
    psx_dispatch_table_run(nullptr, 0, ctx, target, return_pc);
}
inline const PsxBiosImage kNoBiosImage = {0, 0, 0, 0, 0, kPsxBiosSize, 0, 0, "", "savestate-test-no-bios", 0};
inline const PsxBiosBackend kNoBiosBackend = {&kNoBiosImage, no_bios_dispatch, no_bios_dispatch_call, nullptr, 0,
                                              nullptr, 0};

// Powers the machine on from nothing: the same steps for the first run and for the fresh machine a state is
// loaded into.
inline void boot_machine(CPUState* ctx) {
    psx_bios_registry_reset_for_test();
    ASSERT_TRUE(psx_bios_register(&kNoBiosBackend));
    ASSERT_TRUE(psx_bios_activate(&kNoBiosBackend));
    psx_scheduler_reset_for_test();
    psx_clear_return_to_lobby();
    fntrace_reset_for_test();
    zp_test_boot_memory();
    gpu_set_power_on_video_mode(0);
    gpu_init();
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    spu_init();
    cdrom_init(nullptr);
    sio_init();
    boot_state_vram_mirror_reset();
    psx_context_init(ctx);
}

// A folder of its own under the temporary folder, removed with the object.
struct TempFolder {
    std::filesystem::path path;
    explicit TempFolder(const std::string& name) {
        path = std::filesystem::temp_directory_path() /
               ("zp_savestate_" + std::to_string(::getpid()) + "_" + name);
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string str() const { return path.string(); }
};

}  // namespace savestate_test
