// The savestate room's table as the machine reads it: left null, the machine answers as one without a netplay
// session or a self-check would; filled, the machine follows what the table answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "devices/audio_output.h"
#include "diag/netplay_hooks.h"
#include "timing/timing.h"

namespace {

int yes() { return 1; }

class NetplayHooksTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_hooks_ = g_netplay_hooks;
        saved_idle_skip_ = g_idle_skip_enabled;
        g_netplay_hooks = NetplayHooks{};
        sdl_audio_gate_set(AUDIO_GATE_AUDIBLE);
    }
    void TearDown() override {
        g_netplay_hooks = saved_hooks_;
        g_idle_skip_enabled = saved_idle_skip_;
    }

    NetplayHooks saved_hooks_{};

private:
    int saved_idle_skip_ = 0;
};

TEST_F(NetplayHooksTest, TheMachineFollowsTheTableAndANullTableMeansNoSession) {
    struct Case {
        const char* name;
        int (*NetplayHooks::*hook)(void);  // the one question answered "yes"; null: the table stays empty
        int active, resimulating, selfcheck, selfcheck_resim;
        int idle_skip, spu_suppressed;
    };
    const Case cases[] = {
        {"empty table", nullptr, 0, 0, 0, 0, 1, 0},
        {"session running", &NetplayHooks::active, 1, 0, 0, 0, 0, 0},
        {"session re-simulating", &NetplayHooks::is_resimulating, 0, 1, 0, 0, 1, 1},
        {"self-check running", &NetplayHooks::selfcheck_enabled, 0, 0, 1, 0, 0, 0},
        {"self-check re-simulating", &NetplayHooks::selfcheck_resim_active, 0, 0, 0, 1, 1, 1},
    };
    for (const Case& c : cases) {
        g_netplay_hooks = NetplayHooks{};
        if (c.hook) g_netplay_hooks.*c.hook = yes;
        psx_idle_skip_set_enabled(1);
        EXPECT_EQ(netplay_hooks_active(), c.active) << c.name;
        EXPECT_EQ(netplay_hooks_resimulating(), c.resimulating) << c.name;
        EXPECT_EQ(netplay_hooks_selfcheck_enabled(), c.selfcheck) << c.name;
        EXPECT_EQ(netplay_hooks_selfcheck_resim(), c.selfcheck_resim) << c.name;
        EXPECT_EQ(psx_idle_skip_is_enabled(), c.idle_skip) << c.name;
        EXPECT_EQ(spu_output_suppressed(0, 0, 0), c.spu_suppressed) << c.name;
    }
}

// The suites install every room's hooks before they run, as the program does: an entry the savestate room forgot
// would leave that part of it silently absent.
TEST_F(NetplayHooksTest, TheSavestateRoomFillsEveryEntry) {
    static_assert(sizeof(NetplayHooks) % sizeof(uintptr_t) == 0, "the table holds only pointers");
    uintptr_t entries[sizeof(NetplayHooks) / sizeof(uintptr_t)];
    std::memcpy(entries, &saved_hooks_, sizeof entries);
    for (size_t i = 0; i < sizeof entries / sizeof entries[0]; ++i) EXPECT_NE(entries[i], 0u) << "entry " << i;
}

}  // namespace
