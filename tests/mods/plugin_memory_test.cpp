// The plug-ins' everyday calls: option values and resource paths from the installed plan (buffers filled only
// when the whole text and its NUL fit), guest memory under a netplay view (host-output callbacks peek and their
// writes are dropped), named counters that own their names and overflow past the 128th, and refusals instead
// of exceptions when memory runs out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mods/mod_api_memory.h"
#include "mods/mod_plugin_api.h"
#include "mods/mod_runtime.h"
#include "tests/mods/motion_test_alloc.h"
#include "tests/mods/runtime_test_util.h"
#include "tests/support/core_fixture.h"
#include "tests/mods/mod_counter.h"

namespace {

using namespace runtimetest;

// Package "p": feature "f" (option "replacement-word", six characters by default) and feature "g" (its own).
// The option id and the path are longer than a short string's inline room, so reading them allocates.
const std::string kOptions =
    "[[option]]\nfeature = \"f\"\nid = \"replacement-word\"\nlabel = \"Word\"\ntype = \"choice\"\ndefault = "
    "\"abcdef\"\n"
    "choice = [{ value = \"abcdef\", label = \"Six\" }, { value = \"xy\", label = \"Two\" }]\n"
    "\n[[feature]]\nid = \"g\"\nname = \"G\"\ndefault_enabled = true\n"
    "\n[[option]]\nfeature = \"g\"\nid = \"replacement-word\"\nlabel = \"Word\"\ntype = \"choice\"\ndefault = \"xy\"\n"
    "choice = [{ value = \"abcdef\", label = \"Six\" }, { value = \"xy\", label = \"Two\" }]\n";

class PluginPlan : public RuntimeTest {
protected:
    void SetUp() override {
        dir.write("mods/installed/p/1.0.0/manifest.toml", manifest("p", kOptions));
        ASSERT_TRUE(start());
        RuntimeMods& s = KelvardinV4::mod_runtime_state();
        s.plan = ok_plan("fp");
        s.plan.selections = s.manager.effective_selections(nullptr, nullptr, nullptr);
        s.plan.plugins = {{"plug-f", "p", "f"}, {"plug-g", "p", "g"}};
        ModResolution::Resource pack;
        pack.package = "p";
        pack.feature = "f";
        pack.id = "pack";
        pack.path = "/packs/hd-textures/main";
        pack.media = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3});
        s.plan.resources = {pack};
    }
    void TearDown() override {
        KelvardinV4::mod_runtime_state().current_plugin = nullptr;
        RuntimeTest::TearDown();
    }
    // What activation does around a plug-in's callback.
    void run_as(size_t plugin) {
        RuntimeMods& s = KelvardinV4::mod_runtime_state();
        s.current_plugin = &s.plan.plugins.at(plugin);
    }
};

TEST_F(PluginPlan, OptionValueFitsOnlyWithItsTerminator) {
    struct Case {
        const char* package;
        const char* feature;
        const char* option;
        uint32_t size;
        int result;
        const char* text;
    } const cases[] = {
        {"p", "f", "replacement-word", 6, 0, ""},  // six characters and no room for the NUL
        {"p", "f", "replacement-word", 7, 1, "abcdef"},
        {"p", "f", "replacement-word", 64, 1, "abcdef"},
        {"p", "g", "replacement-word", 3, 1, "xy"},
        {"p", "f", "missing", 64, 0, ""},  // an empty value
        {"ghost", "f", "replacement-word", 64, 0, ""},
        {nullptr, "f", "replacement-word", 64, 0, ""},
        {"p", "f", nullptr, 64, 0, ""},
        {"p", "f", "replacement-word", 0, 0, "?"},  // size 0: the buffer is not touched
    };
    for (const Case& c : cases) {
        char buffer[64];
        std::memset(buffer, '?', sizeof buffer);
        buffer[63] = '\0';
        buffer[1] = '\0';
        EXPECT_EQ(psx_mod_option_value(c.package, c.feature, c.option, buffer, c.size), c.result)
            << (c.option ? c.option : "(null)") << " size " << c.size;
        EXPECT_STREQ(buffer, c.text) << (c.option ? c.option : "(null)") << " size " << c.size;
    }
    char buffer[8];
    EXPECT_EQ(psx_mod_option_value("p", "f", "replacement-word", nullptr, 8), 0);
    KelvardinV4::mod_runtime_state().plan.ok = false;  // no plan installed
    EXPECT_EQ(psx_mod_option_value("p", "f", "replacement-word", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
}

TEST_F(PluginPlan, CurrentOptionValueIsTheRunningPluginsOwn) {
    char buffer[16] = "stale";
    EXPECT_EQ(psx_mod_current_option_value("replacement-word", buffer, sizeof buffer), 0) << "no plug-in runs";
    EXPECT_STREQ(buffer, "");
    run_as(0);
    EXPECT_EQ(psx_mod_current_option_value("replacement-word", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "abcdef");
    EXPECT_EQ(psx_mod_current_option_value("replacement-word", buffer, 6), 0);
    EXPECT_STREQ(buffer, "");
    run_as(1);
    EXPECT_EQ(psx_mod_current_option_value("replacement-word", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "xy");
    // The plan's record holds, whatever the manager's selections say now.
    ASSERT_TRUE(KelvardinV4::mod_runtime_state().manager.set_feature_option("p", "g", "replacement-word", "abcdef"));
    EXPECT_EQ(psx_mod_current_option_value("replacement-word", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "xy");
}

TEST_F(PluginPlan, ResourcesOnlyInsideAPluginCallback) {
    char buffer[64] = "stale";
    const uint8_t* data = reinterpret_cast<const uint8_t*>(1);
    uint64_t size = 99;
    EXPECT_EQ(psx_mod_current_resource_path("pack", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(psx_mod_current_resource_bytes("pack", &data, &size), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);

    run_as(0);
    EXPECT_EQ(psx_mod_current_resource_path("pack", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "/packs/hd-textures/main");
    EXPECT_EQ(psx_mod_current_resource_path("pack", buffer, 23), 0) << "23 characters need 24 bytes";
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(psx_mod_current_resource_path("", buffer, sizeof buffer), 0);
    EXPECT_EQ(psx_mod_current_resource_bytes("pack", &data, &size), 1);
    ASSERT_EQ(size, 3u);
    EXPECT_EQ(data[2], 3);

    run_as(1);  // the resource belongs to feature f, not g
    EXPECT_EQ(psx_mod_current_resource_path("pack", buffer, sizeof buffer), 0);
}

TEST_F(PluginPlan, RunningOutOfMemoryIsARefusalNotAnException) {
    run_as(0);
    char buffer[64] = "stale";
    int option = -1, current = -1, path = -1;
    motion_test_fail_every_allocation(true);
    try {
        option = psx_mod_option_value("p", "f", "replacement-word", buffer, sizeof buffer);
        current = psx_mod_current_option_value("replacement-word", buffer, sizeof buffer);
        path = psx_mod_current_resource_path("pack", buffer, sizeof buffer);
    } catch (...) {
        motion_test_fail_every_allocation(false);
        FAIL() << "an exception left the plug-in interface";
    }
    motion_test_fail_every_allocation(false);
    EXPECT_EQ(option, 0);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(path, 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(psx_mod_option_value("p", "f", "replacement-word", buffer, sizeof buffer), 1)
        << "and it works again after";
}

// Counters live for the whole run and are never reset, so the steps that build on each other share one case.
TEST(PluginCounters, OwnTheirNamesAndOverflowPastTheLast) {
    uint64_t overflow = 1;
    const int before = psx_mod_counters_snapshot(nullptr, nullptr, nullptr, 0, &overflow);
    ASSERT_LT(before, 100);
    EXPECT_EQ(overflow, 0u);

    // A name from a buffer the caller overwrites after the call.
    char name[32];
    std::strcpy(name, "first.name");
    psx_mod_counter_add(name, 2);
    std::strcpy(name, "other.name");
    psx_mod_counter_add("first.name", 3);  // equal text, another string: the same counter
    EXPECT_EQ(mod_counter_total("first.name"), 5);
    EXPECT_EQ(mod_counter_total("other.name"), 0);
    psx_mod_counter_add(nullptr, 7);
    psx_mod_counter_add("", 7);

    const char* names[128] = {};
    uint64_t totals[128] = {}, stamps[128] = {};
    ASSERT_EQ(psx_mod_counters_snapshot(names, totals, stamps, 128, nullptr), before + 1);
    EXPECT_STREQ(names[before], "first.name");
    EXPECT_EQ(totals[before], 5u);
    EXPECT_EQ(stamps[before], g_mod_vblanks);

    // Fill every entry, then one more name.
    for (int i = before + 1; i < 128; ++i) psx_mod_counter_add(("fill." + std::to_string(i)).c_str(), 1);
    EXPECT_EQ(psx_mod_counters_snapshot(nullptr, nullptr, nullptr, 0, &overflow), 128);
    EXPECT_EQ(overflow, 0u);
    psx_mod_counter_add("the.129th", 4);
    psx_mod_counter_add("the.130th", 6);
    EXPECT_EQ(psx_mod_counters_snapshot(nullptr, nullptr, nullptr, 0, &overflow), 128);
    EXPECT_EQ(overflow, 10u);
    EXPECT_EQ(mod_counter_total("the.129th"), 0);

    // The first names still count, and the snapshot copies no more than it is given room for.
    mod_runtime_on_vblank();
    psx_mod_counter_add("first.name", 1);
    const char* two[2] = {};
    uint64_t two_totals[2] = {}, two_stamps[2] = {};
    EXPECT_EQ(psx_mod_counters_snapshot(two, two_totals, two_stamps, 2, nullptr), 128);
    std::memset(names, 0, sizeof names);
    psx_mod_counters_snapshot(names, totals, stamps, 128, nullptr);
    EXPECT_STREQ(names[before], "first.name");
    EXPECT_EQ(totals[before], 6u);
    EXPECT_EQ(stamps[before], g_mod_vblanks);
    EXPECT_STREQ(names[127], "fill.127");
    EXPECT_EQ(psx_mod_counters_snapshot(names, totals, stamps, -1, nullptr), 128);
}

// Guest memory seen from plug-ins, with a netplay view and host-output callbacks set up as hook dispatch
// would: local_view_plan for the view, host_output_depth for a running host-output callback.
class PluginGuestMemory : public GuestMachine {
protected:
    void SetUp() override {
        GuestMachine::SetUp();
        mod_arenas_reset_for_test();
    }
    void TearDown() override {
        RuntimeMods& s = KelvardinV4::mod_runtime_state();
        s.local_view_plan = false;
        s.host_output_depth = 0;
        s.current_plugin = nullptr;
        mod_arenas_reset_for_test();
    }
    static uint32_t peek(uint32_t address) {
        uint32_t word = 0;
        psx_peek_word(address, &word);
        return word;
    }
};

TEST_F(PluginGuestMemory, HostOutputPeeksAndDrops) {
    static const ModResolution::Plugin kObserver{"observer", "p", "f", false, false, true};
    static const ModResolution::Plugin kPlain{"plain", "p", "f"};
    struct Case {
        const char* name;
        bool view;
        int depth;
        const ModResolution::Plugin* plugin;
        bool scope;   // reads peek and allocations are refused
        bool writes;  // writes reach guest memory
    } const cases[] = {
        {"no view, host-output plug-in", false, 0, &kObserver, false, true},
        {"view, no plug-in", true, 0, nullptr, false, true},
        {"view, plain plug-in", true, 0, &kPlain, false, true},
        {"view, host-output plug-in outside the scope", true, 0, &kObserver, false, false},
        {"view, inside the scope", true, 1, &kPlain, true, false},
        {"no view, inside a host-output callback", false, 1, &kObserver, false, true},
    };
    constexpr uint32_t kWord = 0x80001000u, kHalf = 0x80001010u, kByte = 0x80001020u, kCode = 0x80001030u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mod_arenas_reset_for_test();
        for (uint32_t a : {kWord, kHalf, kByte, kCode}) psx_host_write_word(a, 0x11223344u);
        RuntimeMods& s = KelvardinV4::mod_runtime_state();
        s.local_view_plan = c.view;
        s.host_output_depth = c.depth;
        s.current_plugin = c.plugin;

        EXPECT_EQ(psx_mod_host_output_scope(), c.scope ? 1 : 0);
        EXPECT_EQ(psx_mod_read_word(kWord), 0x11223344u);
        EXPECT_EQ(psx_mod_read_half(kWord + 2), 0x1122u);
        EXPECT_EQ(psx_mod_read_half(kWord), 0x3344u);
        EXPECT_EQ(psx_mod_read_byte(kWord + 1), 0x33u);
        EXPECT_EQ(psx_mod_read_byte(kWord + 3), 0x11u);
        if (c.scope) {
            EXPECT_EQ(psx_mod_read_word(0x1F801070u), 0u) << "I/O is never peeked";
        }
        EXPECT_EQ(psx_mod_alloc_guest_memory(16, 4), c.scope ? 0u : 0x9F000000u);
        EXPECT_EQ(psx_mod_alloc_gpu_dma_memory(16, 4), c.scope ? 0u : 0x80800000u);

        psx_mod_write_word(kWord, 0xCAFEF00Du);
        psx_mod_write_half(kHalf + 2, 0xBEEFu);
        psx_mod_write_byte(kByte + 1, 0x5Au);
        psx_mod_write_code_word(kCode, 0x24020007u);
        EXPECT_EQ(peek(kWord), c.writes ? 0xCAFEF00Du : 0x11223344u);
        EXPECT_EQ(peek(kHalf), c.writes ? 0xBEEF3344u : 0x11223344u);
        EXPECT_EQ(peek(kByte), c.writes ? 0x11225A44u : 0x11223344u);
        EXPECT_EQ(peek(kCode), c.writes ? 0x24020007u : 0x11223344u);
    }
}

TEST_F(PluginGuestMemory, ReadsOutsideTheScopeGoThroughTheBus) {
    psx_host_write_word(0x80002000u, 0xA1B2C3D4u);
    EXPECT_EQ(psx_mod_read_word(0xA0002000u), 0xA1B2C3D4u);  // uncached mirror
    EXPECT_EQ(psx_mod_read_half(0x80002002u), 0xA1B2u);
    EXPECT_EQ(psx_mod_read_byte(0x80002000u), 0xD4u);
    EXPECT_EQ(psx_mod_read_word(0xBFC00008u), 0xB0000002u);  // the BIOS pattern
}

}  // namespace
