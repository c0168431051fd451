// What the machine calls while the server runs: the dispatch watch at each dispatched address while armed, the
// frame recorder before the present path counts a frame, and the pad step's overrides; with the table empty
// (no server) nothing of it runs and the pads keep what the frame gave them.
#include <gtest/gtest.h>

#include <vector>

#include "diag/debug_hooks.h"
#include "present/present.h"
#include "sio/sio.h"
#include "tests/support/exec_fixture.h"

using namespace exec_test;

namespace {

// Addresses handed to the watch, in call order. It outlives a test, so the test clears it before
// its first dispatch.
std::vector<uint32_t> g_watched;
void watch(uint32_t address, CPUState*) { g_watched.push_back(address); }

// Guest function that does nothing but enter and leave. Its row is added under 0x10000 while the
// dispatches use 0x80010000; the watch is expected to see the address as dispatched, not the
// row's.
void leaves_at_once(CPUState* ctx) {
    enter(0x80010000u);
    leave(ctx, 0);
}

// The tool's pad state for one case.
struct Overrides {
    // -1 means no override. The fields are wider than the 16-bit button word, so 0xFFFF remains a
    // word that can be forced.
    int32_t word = -1, word2 = -1, pad_type = -1;
    bool axes = false, host = false, triggers = false;
    // One byte per stick axis, lowest byte first: 0x11223344 must come out as sticks 0x44, 0x33,
    // 0x22, 0x11. 0x80 is an axis at rest.
    uint32_t packed_axes = 0x80808080u, host_axes = 0x80808080u;
    // Buttons are active low: a cleared bit is a pressed button, so 0xFFFF presses nothing.
    uint16_t host_buttons = 0xFFFF;
    uint8_t host_lt = 0, host_rt = 0;
    int32_t lt = 0, rt = 0;
} g_over;

int32_t word() { return g_over.word; }
int32_t word2() { return g_over.word2; }
int32_t pad_type() { return g_over.pad_type; }
// Returns 1 after filling the output, or 0 with the output left untouched; the host and trigger
// hooks below follow the same rule.
int axes(uint32_t* out) { return g_over.axes ? (*out = g_over.packed_axes, 1) : 0; }
int host(uint16_t* b, uint32_t* a, uint8_t* lt, uint8_t* rt) {
    if (!g_over.host) return 0;
    *b = g_over.host_buttons, *a = g_over.host_axes, *lt = g_over.host_lt, *rt = g_over.host_rt;
    return 1;
}
int triggers(int32_t* lt, int32_t* rt) { return g_over.triggers ? (*lt = g_over.lt, *rt = g_over.rt, 1) : 0; }

}  // namespace

class DebugMachineHooks : public ExecMachine {
protected:
    void TearDown() override {
        // The hook table and the armed flag are process-wide, so they are cleared here or a later
        // test would call into this file's hooks.
        g_debug_server_hooks = DebugServerHooks{};
        g_debug_dispatch_watch_armed = 0;
        ExecMachine::TearDown();
    }
};

TEST_F(DebugMachineHooks, TheDispatchWatchSeesEachDispatchedAddressOnlyWhileArmed) {
    add_row(0x10000, leaves_at_once);
    g_debug_server_hooks.dispatch_watch = watch;
    g_watched.clear();
    test_dispatch(&ctx, 0x80010000u);
    EXPECT_TRUE(g_watched.empty()) << "not armed: not called";
    g_debug_dispatch_watch_armed = 1;
    test_dispatch(&ctx, 0x80010000u);
    EXPECT_EQ(g_watched, std::vector<uint32_t>{0x80010000u});
    g_debug_server_hooks.dispatch_watch = nullptr;  // armed with no server: nothing to call, nothing happens
    test_dispatch(&ctx, 0x80010000u);
    // The flag is still 1 at this dispatch, so the unchanged count shows that the empty hook is
    // what stops the call.
    EXPECT_EQ(g_watched.size(), 1u);
}

TEST_F(DebugMachineHooks, ThePadStepAppliesTheToolsOverridesOnlyWhileTheServerRuns) {
    struct Case {
        const char* name;
        // When false, the hook table stays empty although the case still fills g_over, so any word
        // that got through would show.
        bool server;
        Overrides over;
        uint16_t port1, port2;
        uint8_t sticks[4];
    } cases[] = {
        {"no server", false, Overrides{0x1234, 0x5678}, 0xFFFF, 0xFFFF, {0x80, 0x80, 0x80, 0x80}},
        {"nothing overridden", true, Overrides{}, 0xFFFF, 0xFFFF, {0x80, 0x80, 0x80, 0x80}},
        {"port 1 and port 2 words", true, Overrides{0xBFFF, 0xFFEF}, 0xBFFF, 0xFFEF, {0x80, 0x80, 0x80, 0x80}},
        {"sticks",
         true,
         [] {
             Overrides o;
             o.axes = true;
             o.packed_axes = 0x11223344u;
             return o;
         }(),
         0xFFFF,
         0xFFFF,
         {0x44, 0x33, 0x22, 0x11}},
        {"host layer with a trigger pulled",
         true,
         [] {
             Overrides o;
             o.host = true;
             o.host_buttons = 0xFFFE;
             o.host_axes = 0x01020304u;
             // A pulled trigger also presses its button: 0x90 clears bit 8, turning the host word
             // 0xFFFE into 0xFEFE.
             o.host_lt = 0x90;
             return o;
         }(),
         0xFEFE,
         0xFFFF,
         {0x04, 0x03, 0x02, 0x01}},
        {"the port word replaces the host layer's",
         true,
         [] {
             Overrides o;
             o.host = true;
             o.host_buttons = 0xFFFE;
             // The result is 0x7FFF, with bit 0 set again. Merging the two words would give
             // 0x7FFE, so this tells replacing from combining.
             o.word = 0x7FFF;
             return o;
         }(),
         0x7FFF,
         0xFFFF,
         {0x80, 0x80, 0x80, 0x80}},
        {"triggers on the frame's word",
         true,
         [] {
             Overrides o;
             o.triggers = true;
             // The two values lie on either side of the press threshold: 0x7F leaves bit 8 set,
             // while 0xFF on the right trigger clears bit 9, so 0xFFFF becomes 0xFDFF.
             o.lt = 0x7F;
             o.rt = 0xFF;
             return o;
         }(),
         0xFDFF,
         0xFFFF,
         {0x80, 0x80, 0x80, 0x80}},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh pad state with both pads connected and nothing pressed, so
        // no override carries over from the case before.
        sio_init();
        sio_set_pad_connected(0, true);
        sio_set_pad_connected(1, true);
        sio_set_pad_state_slot(0, 0xFFFF);
        sio_set_pad_state_slot(1, 0xFFFF);
        g_over = c.over;
        // Emptied before the server check, so a case without a server has no hooks whatever its
        // place in the table.
        g_debug_server_hooks = DebugServerHooks{};
        if (c.server) {
            g_debug_server_hooks.input_override = word;
            g_debug_server_hooks.input_override_port2 = word2;
            g_debug_server_hooks.axis_override = axes;
            g_debug_server_hooks.host_pad = host;
            g_debug_server_hooks.trigger_override = triggers;
            g_debug_server_hooks.pad_type_override = pad_type;
        }
        present_debug_pad_step();
        EXPECT_EQ(sio_get_pad_buttons_slot(0), c.port1) << c.name;
        EXPECT_EQ(sio_get_pad_buttons_slot(1), c.port2) << c.name;
        uint8_t sticks[4] = {};
        sio_get_pad_sticks(0, sticks);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(sticks[i], c.sticks[i]) << c.name << " stick " << i;
    }
}
