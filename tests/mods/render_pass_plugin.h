// The render-pass test plug-in (tests/mods/plugins/render_pass_plugin.c) as the host tests call it: its exports,
// looked up once per process from the shared object the suite names in ZP_RENDER_PASS_PLUGIN.
#pragma once

#include <cstdint>

#include "psx_mod_plugin.h"
#include "tests/mods/plugin_package.h"

namespace rptest {

// The plug-in's exports.
struct Plugin {
    // Call this before the entries that run a pass: it sets the guest routine their callback runs.
    // With nested set, the callback also asks for the pass status, which nested_status then
    // returns.
    void (*set_routine)(uint32_t target, uint32_t stop, uint32_t a0, uint32_t a1, int keep, int nested) = nullptr;
    int (*local_view)(CPUState* ctx, uint32_t x, uint32_t y, uint32_t w, uint32_t h) = nullptr;
    int (*pass)(CPUState* ctx, uint32_t alpha, uint32_t x, uint32_t y, uint32_t w, uint32_t h) = nullptr;
    int (*frame)(CPUState* ctx, uint32_t period, uint32_t offset, uint32_t x, uint32_t y, uint32_t w,
                 uint32_t h) = nullptr;
    // Callback runs, not requests: a complete stereo pair adds two.
    int (*calls)(void) = nullptr;
    uint32_t (*result)(void) = nullptr;
    uint32_t (*nested_status)(void) = nullptr;
    // The left eye gets the negated offset, so 32 gives -32 and 32. A nonzero decline_right makes
    // the second eye decline, which fails the pair.
    int (*stereo)(CPUState* ctx, int32_t offset, int decline_right, uint32_t frames, uint32_t x, uint32_t y, uint32_t w,
                  uint32_t h) = nullptr;
};

inline const Plugin& plugin() {
    // A failed load is kept as well, so later calls do not try again.
    static Plugin p = [] {
        Plugin q;
        PlatformDynlib* library = modtest::load_test_plugin(ZP_RENDER_PASS_PLUGIN);
        // Every pointer is still null here; the fixtures check set_routine before they use the
        // rest.
        if (!library) return q;
        using modtest::test_plugin_symbol;
        // decltype keeps the cast in step with the field, but nothing compares the field with the
        // C export's real signature.
        q.set_routine = test_plugin_symbol<decltype(q.set_routine)>(library, "rp_plugin_set_routine");
        q.local_view = test_plugin_symbol<decltype(q.local_view)>(library, "rp_plugin_local_view");
        q.pass = test_plugin_symbol<decltype(q.pass)>(library, "rp_plugin_pass");
        q.frame = test_plugin_symbol<decltype(q.frame)>(library, "rp_plugin_frame");
        q.calls = test_plugin_symbol<decltype(q.calls)>(library, "rp_plugin_calls");
        q.result = test_plugin_symbol<decltype(q.result)>(library, "rp_plugin_result");
        q.nested_status = test_plugin_symbol<decltype(q.nested_status)>(library, "rp_plugin_nested_status");
        q.stereo = test_plugin_symbol<decltype(q.stereo)>(library, "rp_plugin_stereo");
        return q;
    }();
    return p;
}

}  // namespace rptest
