// The arrow keys under the default settings (player 1 on the keyboard with an analog pad, the default key bindings,
// which put each arrow on a d-pad direction and on the left stick's) steer a program that reads its pad as the
// 240p suite's menu does: it switches the pad to analog itself and takes the stick as a second d-pad that cancels
// the first where both point the same way. Each vertical blank resolves the pad from the keyboard as a run does.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/scheduler.h"
#include "savestate/machine_fixture.h"
#include "sio/host_input.h"
#include "support/guest_program.h"

namespace {

struct Hold {
    uint32_t from, to;  // vertical blanks [from, to)
    SDL_Scancode key;
};

uint8_t s_keys[512];
const std::vector<Hold>* s_holds = nullptr;
uint32_t s_frame = 0;
constexpr uint32_t kFrames = 90;

const uint8_t* keyboard() { return s_keys; }

void on_vblank() {
    ++s_frame;
    std::memset(s_keys, 0, sizeof s_keys);
    for (const Hold& h : *s_holds)
        if (s_frame >= h.from && s_frame < h.to) s_keys[h.key] = 1;
    mod_controller_source_begin_frame();
    sample_pad_into_sio(0);
    if (s_frame >= kFrames) psx_request_return_to_lobby();
}

TEST(PadMenu, TheArrowKeysMoveAMenuThatReadsTheStickAsASecondDpad) {
    savestate_test::TempFolder folder("pad_menu");
    testing::internal::CaptureStdout();
    load_input_config(folder.path);  // no input.ini or keybinds.ini yet: both are written with their defaults
    testing::internal::GetCapturedStdout();
    for (PlayerInput& p : host_input_state().players) p = PlayerInput{};
    host_input_state().players[0].kind = PLAYER_KEYBOARD;
    host_input_state().players[0].mode = 1;
    host_input_state().offline_pad_count = 1;
    const struct Case {
        const char* name;
        std::vector<Hold> holds;
        uint32_t cursor;
    } cases[] = {
        {"nothing held", {}, 0},
        {"Down twice", {{20, 26, SDL_SCANCODE_DOWN}, {40, 46, SDL_SCANCODE_DOWN}}, 2},
        {"Down twice, then Up",
         {{20, 26, SDL_SCANCODE_DOWN}, {40, 46, SDL_SCANCODE_DOWN}, {60, 66, SDL_SCANCODE_UP}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        static CPUState ctx;
        savestate_test::boot_machine(&ctx);
        const GuestProgram program = load_guest_program("pad_menu", &ctx);
        input_set_keyboard_state_source_for_test(keyboard);
        refresh_player_devices();  // port 1 connected as the run's start-up leaves it
        s_holds = &c.holds;
        s_frame = 0;
        gpu_set_vblank_callback(on_vblank);
        psx_scheduler_run(&ctx);
        gpu_set_vblank_callback(nullptr);
        psx_clear_return_to_lobby();
        input_set_keyboard_state_source_for_test(nullptr);
        uint32_t cursor = 0, id = 0;
        psx_peek_word(program.sym("cursor"), &cursor);
        psx_peek_word(program.sym("last_id"), &id);
        EXPECT_EQ(id, 0x73u) << "the program reads an analog pad, as it asked for";
        EXPECT_EQ(cursor, c.cursor);
    }
    for (PlayerInput& p : host_input_state().players) p = PlayerInput{};
}

}  // namespace
