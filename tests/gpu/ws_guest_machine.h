// The widescreen guest scenes in this process: a machine powered on without a BIOS (the dispatch loop hands the
// program to the interpreter), the program loaded by the guest boot helper, its game.toml handed over as the
// shell hands it over, and runs either of one routine to its return or of whole frames through the scheduler.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/bus_peek.h"
#include "config/game_config.h"
#include "cpu/interpreter.h"
#include "cpu/scheduler.h"
#include "widescreen/widescreen.h"
#include "gte/gte.h"
#include "mods/mod_runtime.h"
#include "shell/game_handover.h"
#include "tests/savestate/machine_fixture.h"
#include "tests/support/guest_program.h"

extern "C" {
extern uint64_t s_frame_count;
}

namespace wsguest {

// Hands over a game.toml whose [widescreen] table (and any tables after it) is `widescreen`.
inline void hand_over(const std::string& widescreen) {
    const std::string text =
        "[game]\nname = \"Wide\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
        "text_size = \"0x10000\"\nstack_base = \"0x801FFF00\"\n\n[recompiler]\nseeds = \"seeds.txt\"\n\n"
        "[widescreen]\n" +
        widescreen;
    const std::string path = zp_test_temp_file("ws_guest_game.toml", std::vector<uint8_t>(text.begin(), text.end()));
    KeptGameValues kept;
    game_config_handover(KelvardinV4::load_game_config(path), kept);
}

// The aspect as the presentation applies it once the game runs: projection mode squeezes the geometry too.
inline void apply_aspect(int num, int den, int mode) {
    gte_set_display_aspect(mode == 1 ? num : 4, mode == 1 ? den : 3);
    gpu_ws_configure(num, den, 0, 0, mode);
}

class GuestScene : public ::testing::Test {
protected:
    void TearDown() override {
        gpu_set_vblank_callback(nullptr);
        s_on_frame = nullptr;
        gte_set_display_aspect(4, 3);
        gpu_ws_reset_for_test();
        gpu_ws_set_precise_nclip(0);
        psx_mod_set_native_wide_nclip_sites(nullptr, nullptr, 0);
        mod_runtime_reset_widescreen_settings();
        s_frame_count = 0;
    }

    // A fresh machine with the program loaded and the engine at rest.
    void boot(const char* program) {
        savestate_test::boot_machine(&ctx);
        gpu_ws_reset_for_test();
        gpu_ws_set_precise_nclip(0);
        s_frame_count = 1000;
        this->program = load_guest_program(program, &ctx);
    }

    uint32_t word(uint32_t address) const { return psx_peek_word_or_zero(address); }
    uint32_t sym(const char* name) const { return program.sym(name); }

    // Runs the routine at `name` in the interpreter to its return.
    void call(const char* name) {
        ctx.gpr[31] = 0;
        ctx.pc = sym(name);
        uint64_t steps = 0;
        EXPECT_EQ(psx_interp_run_for_test(&ctx, 0xFFFFFFFFu, 10000000, &steps), PSX_INTERP_PC_ZERO) << name;
        psx_cyc_batch_flush();
    }

    // Runs the program from its entry through `frames` VBlanks; `on_frame` is called at each, with its number.
    void run_frames(int frames, void (*on_frame)(int)) {
        s_frames = 0;
        s_stop = frames;
        s_on_frame = on_frame;
        psx_clear_return_to_lobby();
        gpu_set_vblank_callback(vblank);
        psx_scheduler_run(&ctx);
        gpu_set_vblank_callback(nullptr);
        psx_clear_return_to_lobby();
        EXPECT_EQ(s_frames, frames);
    }

    static void vblank() {
        ++s_frame_count;
        ++s_frames;
        if (s_on_frame) s_on_frame(s_frames);
        if (s_frames >= s_stop) psx_request_return_to_lobby();
    }

    static inline int s_frames = 0, s_stop = 0;
    static inline void (*s_on_frame)(int) = nullptr;
    static inline CPUState ctx{};
    GuestProgram program;
};

// A picture in 15-bit colour, as VRAM holds it.
struct Picture15 {
    int width = 0, height = 0;
    std::vector<uint16_t> px;
    Picture15(int w, int h) : width(w), height(h), px(size_t(w) * size_t(h), 0) {}
    void fill(int x0, int y0, int x1, int y1, uint16_t c) {
        for (int y = y0 < 0 ? 0 : y0; y < y1 && y < height; ++y)
            for (int x = x0 < 0 ? 0 : x0; x < x1 && x < width; ++x) px[size_t(y) * size_t(width) + size_t(x)] = c;
    }
};

inline uint16_t c15(uint32_t rgb) {
    return uint16_t(((rgb >> 3) & 0x1F) | ((rgb >> 11) & 0x1F) << 5 | ((rgb >> 19) & 0x1F) << 10);
}

// Where two pictures first differ, or success.
inline ::testing::AssertionResult same_picture(const Picture15& want, const Picture15& got) {
    if (want.width != got.width || want.height != got.height)
        return ::testing::AssertionFailure()
               << "size " << got.width << "x" << got.height << ", want " << want.width << "x" << want.height;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x) {
            const size_t i = size_t(y) * size_t(want.width) + size_t(x);
            if ((want.px[i] & 0x7FFF) != (got.px[i] & 0x7FFF))
                return ::testing::AssertionFailure() << "first difference at (" << x << ", " << y << "): 0x" << std::hex
                                                     << (got.px[i] & 0x7FFF) << ", want 0x" << want.px[i];
        }
    return ::testing::AssertionSuccess();
}

}  // namespace wsguest
