// The plug-in registry: id rules, the first registration winning, hook address rules, what counts as
// registered, media preparers and built-in resolvers, and the audit against declared ids.
#include <string>
#include <vector>

#include "mods/mod_plugins.h"
#include "tests/mods/mods_test_util.h"

using namespace KelvardinV4;
using namespace modtest;

namespace {

// The total tells which callbacks ran: first_callback adds 1 and second_callback adds 100, so 101
// means one call of each, and 1 means the second never ran.
int g_calls = 0;
void first_callback() { g_calls += 1; }
void second_callback() { g_calls += 100; }
// The entry and filter callbacks do nothing because these tests only register them and look at the
// records, without running a hook.
void entry_callback(CPUState*, uint32_t) {}
int filter_callback(CPUState*, uint32_t) { return 0; }

// The registries outlive a single test, so each test starts and ends with all three cleared;
// otherwise an id taken in one test would be refused as a duplicate in the next.
class ModPluginRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        mod_clear_plugins_for_test();
        mod_clear_builtin_resolvers_for_test();
        mod_clear_media_preparers_for_test();
        g_calls = 0;
    }
    void TearDown() override { SetUp(); }
};

TEST_F(ModPluginRegistry, IdsFollowThePackageIdRule) {
    // Each row uses a different id, so a refusal comes from the id's form and not from a
    // duplicate. The length limit sits between 96 and 97 characters.
    const struct {
        std::string id;
        bool ok;
    } cases[] = {{std::string(96, 'p'), true},
                 {std::string(97, 'p'), false},
                 {"", false},
                 {".a", false},
                 {"a.", false},
                 {"A", false},
                 {"a b", false},
                 {"a-b.c_d", true}};
    for (const auto& c : cases) {
        EXPECT_EQ(mod_register_activation_plugin(c.id, first_callback), c.ok) << c.id;
        // The same id is accepted here right after the activation call took it, so resolvers and
        // plug-ins don't compete for names.
        EXPECT_EQ(mod_register_builtin_resolver(c.id, [](auto&&...) { return true; }), c.ok) << c.id;
    }
    EXPECT_FALSE(mod_register_activation_plugin("nullcb", nullptr));
    EXPECT_EQ(psx_mod_register_activation_plugin(nullptr, first_callback), 0);
    EXPECT_EQ(psx_mod_register_vblank_plugin("c-side", first_callback), 1);
    // Repeating a registration is refused even with the identical callback; the C functions report
    // this as 0, not as an error.
    EXPECT_EQ(psx_mod_register_vblank_plugin("c-side", first_callback), 0);
    EXPECT_EQ(psx_mod_register_savestate_plugin("Bad", first_callback), 0);
}

TEST_F(ModPluginRegistry, TheFirstRegistrationWins) {
    EXPECT_TRUE(mod_register_activation_plugin("cam", first_callback));
    EXPECT_FALSE(mod_register_activation_plugin("cam", second_callback));
    EXPECT_TRUE(mod_register_vblank_plugin("cam", second_callback));  // another slot
    mod_invoke_activation_plugin("cam");
    // Had the refused registration replaced the first, the count would be 100.
    EXPECT_EQ(g_calls, 1);
    mod_invoke_vblank_plugin("cam");
    EXPECT_EQ(g_calls, 101);
    mod_invoke_savestate_plugin("cam");  // no callback: nothing
    mod_invoke_activation_plugin("nobody");
    EXPECT_EQ(g_calls, 101);

    EXPECT_TRUE(mod_register_builtin_resolver("widen", [](auto&&...) { return true; }));
    EXPECT_FALSE(mod_register_builtin_resolver("widen", [](auto&&...) { return false; }));
    EXPECT_FALSE(mod_register_builtin_resolver("empty", ModBuiltinResolverFn()));
    // Neither refused call leaves an entry behind, so only "widen" is present.
    EXPECT_EQ(builtin_resolvers().size(), 1u);

    const ModMediaPrepareFn ok = [](const ModPrepareContext&, std::map<std::string, fs::path>&, std::string&) {
        return true;
    };
    // The last callback, the strict one, may be null, but the middle one may not.
    EXPECT_TRUE(mod_register_media_preparer("test-ripper", ok, nullptr));
    EXPECT_FALSE(mod_register_media_preparer("test-ripper", ok, ok));
    EXPECT_FALSE(mod_register_media_preparer("test-empty", nullptr, ok));
    ASSERT_TRUE(media_preparers().count("test-ripper"));
    // The refused duplicate did carry a strict callback, so a null here shows that nothing of it
    // was merged into the first record.
    EXPECT_FALSE(media_preparers().at("test-ripper").strict_prepare);
}

TEST_F(ModPluginRegistry, HookAddresses) {
    // Entry and filter hooks of one plug-in share their physical addresses.
    EXPECT_TRUE(mod_register_function_entry_plugin("a", 0x80010000, entry_callback));
    // Without the segment bits, 0x80010000 and 0x00010000 are the same address, which "a" already
    // hooks. Plug-in "b" may still hook it, as the clash is checked per plug-in.
    EXPECT_FALSE(mod_register_function_filter_plugin("a", 0x00010000, filter_callback));
    EXPECT_TRUE(mod_register_function_filter_plugin("b", 0x00010000, filter_callback));
    EXPECT_FALSE(mod_register_function_entry_plugin("a", 0, entry_callback));
    EXPECT_FALSE(mod_register_function_entry_plugin("a", 0x80020000, nullptr));
    ASSERT_EQ(mod_function_entry_hooks("a").size(), 1u);
    EXPECT_EQ(mod_function_entry_hooks("a")[0].address, 0x80010000u);  // kept as registered
    // Filters are kept in the same list as entry hooks, told apart by which callback field is set.
    EXPECT_EQ(mod_function_entry_hooks("b")[0].filter, filter_callback);

    // Guest functions live in the physical window 0x0F000000..0x0FFFFFFF of any segment, once across plug-ins.
    const struct {
        const char* id;
        // Row order matters: g1 takes physical 0x0F000000, so 0x8F000000 is refused as a
        // duplicate. The other refusals are an address outside the window, one that is not
        // word-aligned, and the 0xC0000000 segment. The last row accepts the window's final word,
        // which shows that g4 itself was never the obstacle.
        uint32_t address;
        bool ok;
    } guest[] = {{"g1", 0x0F000000, true},  {"g2", 0x8F000004, true},  {"g3", 0xAF000008, true},
                 {"g4", 0x8F000000, false}, {"g4", 0x80010000, false}, {"g4", 0x0F000002, false},
                 {"g4", 0xCF00000C, false}, {"g4", 0x0FFFFFFC, true}};
    for (const auto& c : guest)
        EXPECT_EQ(mod_register_guest_function_plugin(c.id, c.address, entry_callback), c.ok) << std::hex << c.address;
    // Registered as 0x8F000004; unlike entry hooks, guest functions drop the segment bits when
    // stored.
    EXPECT_EQ(mod_guest_functions("g2")[0].address, 0x0F000004u);  // physical

    // Instruction hooks: word addresses below physical 0x00800000.
    const struct {
        // 0x807FFFFC is the last word allowed and is stored as 0x007FFFFC, so the second row is
        // its duplicate. 0x80800000 is one word too far.
        uint32_t address;
        bool ok;
    } instruction[] = {{0x807FFFFC, true},  {0x007FFFFC, false}, {0x80800000, false},
                       {0x80010002, false}, {0xC0001000, false}, {0xA0001000, true}};
    for (const auto& c : instruction)
        EXPECT_EQ(mod_register_instruction_plugin("ih", c.address, 0x1234, entry_callback), c.ok)
            << std::hex << c.address;
    // Only the first and last rows were accepted, and they are listed in the order they were
    // registered.
    ASSERT_EQ(mod_instruction_hooks("ih").size(), 2u);
    EXPECT_EQ(mod_instruction_hooks("ih")[0].address, 0x007FFFFCu);
    EXPECT_EQ(mod_instruction_hooks("ih")[1].expected_word, 0x1234u);
    EXPECT_TRUE(mod_guest_functions("nobody").empty());
}

TEST_F(ModPluginRegistry, WhatCountsAsRegistered) {
    mod_register_savestate_plugin("saves-only", first_callback);
    mod_register_instruction_plugin("hooks-only", 0x80001000, 0, entry_callback);
    mod_register_activation_plugin("active", first_callback);
    mod_register_guest_function_plugin("guest", 0x0F000000, entry_callback);
    // Any kind of callback or hook makes an id registered, while the id list below is narrower.
    EXPECT_TRUE(mod_plugin_registered("saves-only"));
    EXPECT_TRUE(mod_plugin_registered("hooks-only"));
    EXPECT_FALSE(mod_plugin_registered("nobody"));
    // A record that only restores state or watches instructions can never be activated by a plan on its own.
    EXPECT_EQ(mod_registered_plugin_ids(), (std::vector<std::string>{"active", "guest"}));
}

TEST_F(ModPluginRegistry, TheAuditComparesRegisteredWithDeclaredIds) {
    const fs::path fixtures = fs::path(ZP_SOURCE_DIR) / "tests" / "fixtures" / "mods";
    mod_register_activation_plugin("wide-camera", first_callback);
    mod_register_vblank_plugin("lonely", first_callback);
    // With only a savestate callback, "quiet" is not in the registered id list, so the audit does
    // not report it as undeclared although no manifest names it.
    mod_register_savestate_plugin("quiet", first_callback);
    ScratchDir dir;
    const fs::path file = dir.write("file.txt", "");
    // A root that is a plain file yields an error, yet the other roots are still read. Three
    // directories give two manifests, so a directory may contribute none without an error.
    const ModPluginAudit audit = mod_audit_registered_plugins(
        {fixtures / "audit" / "good", fixtures / "full", file, fixtures / "audit" / "case"});
    EXPECT_EQ(audit.manifests, 2u);
    // Declared ids need no registration: "hud-scaler" has none here and is listed without an
    // error.
    EXPECT_EQ(audit.declared, (std::vector<std::string>{"hud-scaler", "wide-camera"}));
    EXPECT_EQ(audit.undeclared, (std::vector<std::string>{"lonely"}));
    EXPECT_EQ(audit.errors, (std::vector<std::string>{file.string() + ": not a directory"}));

    // An empty list of roots is valid input, not an error.
    const ModPluginAudit none = mod_audit_registered_plugins({});
    EXPECT_EQ(none.manifests, 0u);
    EXPECT_TRUE(none.errors.empty());
}

}  // namespace
