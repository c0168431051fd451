// Generated code decodes the runtime's switch word at a routine's entry and, after a call, decodes it again only
// when the word moved. So every writer of a switch must keep the word current at once: a stale word would let a
// routine take an in-line path that the switches forbid (a RAM load past a lockstep recording, a charge past a
// speed factor) or report to nobody. The transient switches must also be back when the call that raised them
// returns, so that a routine's copy stays right across its calls.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cpu/lockstep.h"
#include "cpu/precise_slice.h"
#include "gte/pgxp.h"
#include "timing/timing.h"

namespace {

uint32_t reasons() { return g_psx_switches & (PSX_SW_CHANGE_ONE - 1u); }

struct WriterCase {
    const char* name;
    uint32_t bit;
    void (*on)();
    void (*off)();
};

CycleClockSnapshot s_freeze;

TEST(SwitchWord, EveryWriterKeepsTheWordCurrent) {
    const WriterCase cases[] = {
        {"speed factor", PSX_SW_SCALED, [] { psx_guest_cycle_scale_set(2); }, [] { psx_guest_cycle_scale_set(1); }},
        {"idle skipping", PSX_SW_IDLE_SKIP, [] { psx_idle_skip_set_enabled(1); }, [] { psx_idle_skip_set_enabled(0); }},
        {"lockstep recording", PSX_SW_LOCKSTEP, [] { ASSERT_EQ(ls_shadow_record_begin(), 1); },
         [] { ls_shadow_record_end(nullptr, nullptr); }},
        {"lockstep replay", PSX_SW_REPLAY, [] { ASSERT_EQ(ls_shadow_replay_begin(), 1); }, [] { ls_shadow_abort(); }},
        {"frozen guest time", PSX_SW_FROZEN, [] { ASSERT_EQ(psx_cycle_freeze_begin(&s_freeze, 0, nullptr), 1); },
         [] { psx_cycle_freeze_end(&s_freeze); }},
        {"precise geometry", PSX_SW_HOOKS, [] { pgxp_set_enabled(1); }, [] { pgxp_set_enabled(0); }},
        {"precise slicing", PSX_SW_SLICE,
         [] {
             setenv("PSX_PRECISE_SLICE", "1", 1);
             psx_precise_slice_init_from_env();
         },
         [] {
             unsetenv("PSX_PRECISE_SLICE");
             psx_precise_slice_init_from_env();
         }},
    };
    psx_idle_skip_set_enabled(0);
    for (const WriterCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t before = g_psx_switches;
        c.on();
        EXPECT_NE(reasons() & c.bit, 0u);
        EXPECT_EQ(reasons(), psx_switches_from_sources());
        EXPECT_NE(g_psx_switches, before);  // a routine holding the old word sees it move
        c.off();
        EXPECT_EQ(reasons() & c.bit, 0u);
        EXPECT_EQ(reasons(), psx_switches_from_sources());
    }
}

uint32_t s_seen_in_service = 0;
uint32_t one_cycle_event() { return 1; }
void note_service(uint32_t) { s_seen_in_service |= g_psx_switches & PSX_SW_IN_SERVICE; }

TEST(SwitchWord, DeviceServiceShowsWhileItRunsAndLeavesTheWordAsItFoundIt) {
    psx_clock_install_device_for_test(one_cycle_event, note_service);
    psx_devices_service_to_now();
    const uint32_t before = g_psx_switches;
    s_seen_in_service = 0;
    psx_advance_cycles(100);
    psx_devices_service_to_now();
    psx_clock_install_device_for_test(nullptr, nullptr);
    EXPECT_EQ(s_seen_in_service, PSX_SW_IN_SERVICE);
    EXPECT_EQ(g_psx_switches, before);
    EXPECT_EQ(reasons(), psx_switches_from_sources());
}

}  // namespace
