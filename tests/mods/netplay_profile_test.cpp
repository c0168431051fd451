// The title netplay profile: registration and its rules, the aspect modes, the queries with and without a
// profile, the session id, the options identity and the content identity that names a profile session.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "mods/mod_netplay_profile.h"

namespace {

// A fixed value that is easy to recognise when the digest query returns it.
uint32_t title_digest() { return 0xC0FFEE11u; }

// A profile with every optional field set: settings, renderer option, digest, texture banks, aspects 16:9 and
// 21:9.
PSXModNetplayProfile full_profile() {
    PSXModNetplayProfile p{};
    p.simulation_plugin = "title.sim";
    p.version = "rules-2";
    // Rollback, savestates and boot skip hold the opposite values in plain_profile, so the tables
    // below meet each of these flags both set and clear.
    p.rollback_supported = 0;
    p.savestates_supported = 1;
    p.boot_skip = 0;
    // 6 is 2 + 4, bits 1 and 2: mode 0 is refused and the first mode is 1.
    p.aspect_mask = 6;
    p.renderer_plugin = "title.render";
    p.state_digest = title_digest;
    p.requires_texture_banks = 1;
    p.settings_package = "title.settings";
    p.settings_feature = "net";
    p.renderer_option = "renderer";
    p.renderer_option_value = "on";
    return p;
}

// The plainest profile: no optional field, every aspect free.
PSXModNetplayProfile plain_profile() {
    PSXModNetplayProfile p{};
    p.simulation_plugin = "title.sim";
    p.version = "rules-1";
    p.rollback_supported = 1;
    p.savestates_supported = 0;
    p.boot_skip = 1;
    p.aspect_mask = 0;
    return p;
}

// The registered profile is process-wide state and a bare pointer, here mostly to a test's local
// variable. Forgetting it before and after each test keeps one test from seeing or following
// another's.
class NetplayProfile : public ::testing::Test {
protected:
    void SetUp() override { psx_mod_netplay_profile_forget_for_test(); }
    void TearDown() override { psx_mod_netplay_profile_forget_for_test(); }
};

TEST_F(NetplayProfile, RegistrationChecksEveryRule) {
    // Static, because the profile keeps only the c_str() pointer and the captureless lambdas below
    // can reach a static. The lengths 63 and 64 lie on either side of the limit.
    static const std::string v63(63, 'v'), v64(64, 'v');
    struct Case {
        const char* name;
        // Each case starts from the full profile, which registers, and changes just what its name
        // says, so a refusal can be put down to that change.
        std::function<void(PSXModNetplayProfile&)> change;
        int registered;
    };
    const Case cases[] = {
        {"full", [](PSXModNetplayProfile&) {}, 1},
        {"version of 63 characters", [](PSXModNetplayProfile& p) { p.version = v63.c_str(); }, 1},
        {"version of 64 characters", [](PSXModNetplayProfile& p) { p.version = v64.c_str(); }, 0},
        {"no version", [](PSXModNetplayProfile& p) { p.version = nullptr; }, 0},
        {"empty version", [](PSXModNetplayProfile& p) { p.version = ""; }, 0},
        {"no simulation plug-in", [](PSXModNetplayProfile& p) { p.simulation_plugin = nullptr; }, 0},
        {"empty simulation plug-in", [](PSXModNetplayProfile& p) { p.simulation_plugin = ""; }, 0},
        {"aspect mask 7", [](PSXModNetplayProfile& p) { p.aspect_mask = 7; }, 1},
        {"aspect mask 8", [](PSXModNetplayProfile& p) { p.aspect_mask = 8; }, 0},
        {"aspect mask -1", [](PSXModNetplayProfile& p) { p.aspect_mask = -1; }, 0},
        {"empty renderer plug-in", [](PSXModNetplayProfile& p) { p.renderer_plugin = ""; }, 0},
        {"empty settings package", [](PSXModNetplayProfile& p) { p.settings_package = ""; }, 0},
        {"empty settings feature", [](PSXModNetplayProfile& p) { p.settings_feature = ""; }, 0},
        {"empty renderer option", [](PSXModNetplayProfile& p) { p.renderer_option = ""; }, 0},
        {"empty renderer option value", [](PSXModNetplayProfile& p) { p.renderer_option_value = ""; }, 0},
        {"settings package without feature", [](PSXModNetplayProfile& p) { p.settings_feature = nullptr; }, 0},
        {"settings feature without package",
         [](PSXModNetplayProfile& p) {
             p.settings_package = nullptr;
             // A renderer option without settings is refused in its own right, so it is removed
             // here to leave the lone settings feature as the reason.
             p.renderer_option = p.renderer_option_value = nullptr;
         },
         0},
        {"renderer option without value", [](PSXModNetplayProfile& p) { p.renderer_option_value = nullptr; }, 0},
        {"renderer option value without option", [](PSXModNetplayProfile& p) { p.renderer_option = nullptr; }, 0},
        {"renderer option without renderer plug-in", [](PSXModNetplayProfile& p) { p.renderer_plugin = nullptr; }, 0},
        {"renderer option without settings",
         [](PSXModNetplayProfile& p) { p.settings_package = p.settings_feature = nullptr; }, 0},
        {"no renderer option, no settings",
         [](PSXModNetplayProfile& p) {
             // The renderer plug-in is still set: it may stand without an option, though an option
             // may not stand without it.
             p.settings_package = p.settings_feature = p.renderer_option = p.renderer_option_value = nullptr;
         },
         1},
    };
    for (const Case& c : cases) {
        // The pointer from the case before leads to a p whose scope has ended, and while it stayed
        // registered another address would be refused.
        psx_mod_netplay_profile_forget_for_test();
        PSXModNetplayProfile p = full_profile();
        c.change(p);
        EXPECT_EQ(psx_mod_register_netplay_profile(&p), c.registered) << c.name;
        // A success hands back the caller's own address, so no copy is made and the record must
        // outlive its registration. A refusal leaves nothing registered.
        EXPECT_EQ(psx_mod_netplay_profile(), c.registered ? &p : nullptr) << c.name;
    }
    EXPECT_EQ(psx_mod_register_netplay_profile(nullptr), 0);
}

TEST_F(NetplayProfile, RegistersOnce) {
    // The two have equal contents, so what tells them apart below is their address.
    PSXModNetplayProfile first = plain_profile(), second = plain_profile();
    ASSERT_EQ(psx_mod_register_netplay_profile(&first), 1);
    // Registering the same record again counts as success and changes nothing.
    EXPECT_EQ(psx_mod_register_netplay_profile(&first), 1);
    EXPECT_EQ(psx_mod_register_netplay_profile(&second), 0);
    // A broken record is refused for its own fault, even at the registered address.
    PSXModNetplayProfile broken = plain_profile();
    broken.version = "";
    EXPECT_EQ(psx_mod_register_netplay_profile(&broken), 0);
    EXPECT_EQ(psx_mod_netplay_profile(), &first);
}

// Bit n of the mask allows mode n, and the first mode is the lowest allowed one: 6 has bits 1 and
// 2 and starts at 1, 4 starts at 2, 5 starts at 0. Mask 0 starts at 0 and lets no mode be set.
TEST_F(NetplayProfile, AspectMaskGivesTheInitialModeAndTheAllowedOnes) {
    struct Case {
        int32_t mask;
        int initial;
        int allowed[3];
    };
    const Case cases[] = {
        {6, 1, {0, 1, 1}}, {4, 2, {0, 0, 1}}, {0, 0, {0, 0, 0}}, {7, 0, {1, 1, 1}},
        {1, 0, {1, 0, 0}}, {2, 1, {0, 1, 0}}, {3, 0, {1, 1, 0}}, {5, 0, {1, 0, 1}},
    };
    for (const Case& c : cases) {
        psx_mod_netplay_profile_forget_for_test();
        PSXModNetplayProfile p = plain_profile();
        p.aspect_mask = c.mask;
        ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1) << c.mask;
        EXPECT_EQ(psx_mod_netplay_aspect(), c.initial) << c.mask;
        for (uint32_t mode = 0; mode < 3; ++mode) {
            // Read before the attempt, since a refusal must leave this value. With mask 5 mode 0
            // is accepted, mode 1 is refused and the aspect stays 0, then mode 2 is accepted.
            const int before = psx_mod_netplay_aspect();
            EXPECT_EQ(psx_mod_netplay_set_aspect(mode), c.allowed[mode]) << c.mask << " mode " << mode;
            // A refused mode keeps the one before.
            EXPECT_EQ(psx_mod_netplay_aspect(), c.allowed[mode] ? int(mode) : before) << c.mask << " mode " << mode;
        }
        // Modes end at 2, so 3 is refused under each mask, even under 7 with its three bits set.
        EXPECT_EQ(psx_mod_netplay_set_aspect(3), 0);
        EXPECT_EQ(psx_mod_netplay_set_aspect(0xFFFFFFFFu), 0);
    }
}

TEST_F(NetplayProfile, WithoutAProfileEveryQueryAnswersForATitleWithoutRules) {
    EXPECT_EQ(psx_mod_netplay_profile(), nullptr);
    const char* fallback = "offline";
    // EXPECT_EQ on two char pointers compares addresses: the fallback itself comes back, not a
    // copy of its text.
    EXPECT_EQ(psx_mod_netplay_version(fallback), fallback);
    EXPECT_EQ(psx_mod_netplay_rollback_supported(), 1);
    // Without a profile the request has no effect, as the next line shows.
    psx_mod_netplay_set_active(1);
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);
    // The id passes through unmixed, since there is no version to hash.
    EXPECT_EQ(psx_mod_netplay_session_id(0x12345678u), 0x12345678u);
    EXPECT_EQ(psx_mod_netplay_set_aspect(0), 0);
    EXPECT_EQ(psx_mod_netplay_aspect(), 0);
    EXPECT_EQ(psx_mod_netplay_has_state_digest(), 0);
    EXPECT_EQ(psx_mod_netplay_state_digest(), 0u);
    EXPECT_EQ(psx_mod_netplay_requires_texture_banks(), 0);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(0), 1);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(1), 1);
}

TEST_F(NetplayProfile, QueriesFollowTheProfileAndItsActiveFlag) {
    struct Case {
        const char* name;
        PSXModNetplayProfile profile;
        // Both the flag handed to set_active and the answer expected from is_active.
        int active;
        int rollback, savestates, has_digest;
        uint32_t digest;
        // In the table the software renderer, argument 0, is refused exactly where texture banks
        // are required; argument 1 is accepted in each case.
        int banks, software_allowed;
    };
    // Like the full profile but without the callback, to show that an active profile alone does
    // not give a digest. The callback alone does not either: "full, idle" expects none.
    PSXModNetplayProfile no_digest = full_profile();
    no_digest.state_digest = nullptr;
    const Case cases[] = {
        {"plain, idle", plain_profile(), 0, 1, 1, 0, 0, 0, 1},
        // An active profile forbidding savestates refuses them.
        {"plain, active", plain_profile(), 1, 1, 0, 0, 0, 0, 1},
        {"full, idle", full_profile(), 0, 0, 1, 0, 0, 1, 0},
        {"full, active", full_profile(), 1, 0, 1, 1, 0xC0FFEE11u, 1, 0},
        {"full without digest, active", no_digest, 1, 0, 1, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        psx_mod_netplay_profile_forget_for_test();
        // Registers the table entry's own address, which stays good because the table outlives the
        // loop.
        ASSERT_EQ(psx_mod_register_netplay_profile(&c.profile), 1) << c.name;
        psx_mod_netplay_set_active(c.active);
        EXPECT_EQ(psx_mod_netplay_is_active(), c.active) << c.name;
        // With a profile registered its version wins over the fallback, whether it is active or
        // idle.
        EXPECT_STREQ(psx_mod_netplay_version("offline"), c.profile.version) << c.name;
        EXPECT_EQ(psx_mod_netplay_rollback_supported(), c.rollback) << c.name;
        EXPECT_EQ(psx_mod_netplay_savestates_supported(), c.savestates) << c.name;
        EXPECT_EQ(psx_mod_netplay_has_state_digest(), c.has_digest) << c.name;
        EXPECT_EQ(psx_mod_netplay_state_digest(), c.digest) << c.name;
        EXPECT_EQ(psx_mod_netplay_requires_texture_banks(), c.banks) << c.name;
        EXPECT_EQ(psx_mod_netplay_renderer_allowed(0), c.software_allowed) << c.name;
        EXPECT_EQ(psx_mod_netplay_renderer_allowed(1), 1) << c.name;
    }
    psx_mod_netplay_set_active(0);
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);
}

// Expected ids: Python's 32-bit FNV-1a of the version, then (h ^ aspect) * 0x01000193 when a mask is set.
TEST_F(NetplayProfile, SessionIdMixesTheVersionAndARestrictedAspect) {
    PSXModNetplayProfile plain = plain_profile();  // mask 0: the aspect does not count
    ASSERT_EQ(psx_mod_register_netplay_profile(&plain), 1);
    // The mix is XORed onto the id, so an id of 0 shows it bare.
    EXPECT_EQ(psx_mod_netplay_session_id(0), 0x054D6BF2u);
    EXPECT_EQ(psx_mod_netplay_session_id(0xFFFFFFFFu), 0xFFFFFFFFu ^ 0x054D6BF2u);

    psx_mod_netplay_profile_forget_for_test();
    PSXModNetplayProfile full = full_profile();  // mask 6, mode 1 at first
    ASSERT_EQ(psx_mod_register_netplay_profile(&full), 1);
    // Worked through: the hash of "rules-2" is 0x044D6A5F, mode 1 makes it 0x044D6A5E, and times
    // 0x01000193 the low 32 bits are 0x23DE71FA.
    EXPECT_EQ(psx_mod_netplay_session_id(0), 0x23DE71FAu);
    ASSERT_EQ(psx_mod_netplay_set_aspect(2), 1);
    // Mode 2 gives 0x044D6A5D before the multiplication, one less than mode 1 did, so the result
    // is lower by exactly 0x01000193.
    EXPECT_EQ(psx_mod_netplay_session_id(0), 0x22DE7067u);
    EXPECT_EQ(psx_mod_netplay_session_id(0x0F0F0F0Fu), 0x0F0F0F0Fu ^ 0x22DE7067u);
}

const char kBaseUpper[] = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
const char kBaseLower[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Returns the identity as a string, or "refused" when the call does not return 1. The buffer is
// filled with x first and read with a bounded length, so a missing terminating zero would show as
// 65 characters and not run past the end.
std::string identity_of(const char* base) {
    char out[65];
    std::memset(out, 'x', sizeof out);
    if (psx_mod_netplay_content_identity(base, out) != 1) return "refused";
    return std::string(out, strnlen(out, sizeof out));
}

TEST_F(NetplayProfile, ContentIdentityWithoutAProfileIsTheBaseLowered) {
    EXPECT_EQ(identity_of(kBaseUpper), kBaseLower);
    EXPECT_EQ(identity_of(kBaseLower), kBaseLower);
    EXPECT_EQ(identity_of(""), "");
    EXPECT_EQ(identity_of(nullptr), "");
    // A good base does not help when there is nowhere to write the result.
    EXPECT_EQ(psx_mod_netplay_content_identity(kBaseLower, nullptr), 0);
    // One digit too few and one too many; the third base has the right length but a letter that is
    // no hex digit.
    const std::string short_base(63, 'a'), long_base(65, 'a');
    std::string bad_digit(kBaseLower);
    bad_digit[10] = 'g';
    for (const std::string& base : {short_base, long_base, bad_digit}) {
        // The text must survive the call: a refusal writes nothing to the caller's buffer.
        char out[65] = "unchanged";
        EXPECT_EQ(psx_mod_netplay_content_identity(base.c_str(), out), 0) << base;
        EXPECT_STREQ(out, "unchanged") << base;
    }
}

TEST_F(NetplayProfile, OptionsIdentityNeedsASettingsPackage) {
    const std::string upper(64, 'A'), lower(64, 'a');
    std::string with_g(64, 'a');
    with_g[5] = 'g';
    // No profile: only the empty text.
    EXPECT_EQ(psx_mod_netplay_set_options_identity(upper.c_str()), 0);
    // The empty text means no options identity and is accepted even here, while null is refused as
    // an argument.
    EXPECT_EQ(psx_mod_netplay_set_options_identity(""), 1);
    EXPECT_EQ(psx_mod_netplay_set_options_identity(nullptr), 0);
    // A profile without a settings package: still only the empty text.
    PSXModNetplayProfile plain = plain_profile();
    ASSERT_EQ(psx_mod_register_netplay_profile(&plain), 1);
    EXPECT_EQ(psx_mod_netplay_set_options_identity(lower.c_str()), 0);
    EXPECT_EQ(psx_mod_netplay_set_options_identity(""), 1);

    psx_mod_netplay_profile_forget_for_test();
    PSXModNetplayProfile full = full_profile();
    ASSERT_EQ(psx_mod_register_netplay_profile(&full), 1);
    // Taken before an options identity is set, as the value to which the last lines must return.
    const std::string empty_identity = identity_of(kBaseLower);
    // Upper case is stored lower-case: the content identity cannot tell the two apart.
    ASSERT_EQ(psx_mod_netplay_set_options_identity(upper.c_str()), 1);
    const std::string upper_identity = identity_of(kBaseLower);
    ASSERT_EQ(psx_mod_netplay_set_options_identity(lower.c_str()), 1);
    EXPECT_EQ(identity_of(kBaseLower), upper_identity);
    EXPECT_NE(upper_identity, empty_identity);
    // Refusals keep the stored identity.
    for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), with_g}) {
        EXPECT_EQ(psx_mod_netplay_set_options_identity(bad.c_str()), 0) << bad;
        // The stored text is not read directly; a change in it would show as a different content
        // identity.
        EXPECT_EQ(identity_of(kBaseLower), upper_identity) << bad;
    }
    EXPECT_EQ(psx_mod_netplay_set_options_identity(nullptr), 0);
    EXPECT_EQ(identity_of(kBaseLower), upper_identity);
    // Empty text clears the stored identity, so the hash is again that of a profile with no
    // options set.
    EXPECT_EQ(psx_mod_netplay_set_options_identity(""), 1);
    EXPECT_EQ(identity_of(kBaseLower), empty_identity);
}

// Expected digests: Python's hashlib.sha256 over the identity's bytes, each text with its zero byte:
//   plain: b"psx-trusted-netplay-profile-v1\0" b"\0" b"title.sim\0" b"rules-1\0" bytes([0,0,1,0,1,0]) b"\0"
//   full:  b"psx-trusted-netplay-profile-v1\0" + base lower-cased + b"\0" b"title.sim\0" b"rules-2\0"
//          bytes([6,aspect,0,1,0,1]) b"title.render\0" b"title.settings\0" b"net\0" + options identity + b"\0"
//          b"title.render\0" b"renderer\0" b"on\0"
TEST_F(NetplayProfile, ContentIdentityHashesTheProfile) {
    PSXModNetplayProfile plain = plain_profile();
    ASSERT_EQ(psx_mod_register_netplay_profile(&plain), 1);
    // The six bytes are aspect mask, aspect mode, rollback, savestates, boot skip and texture
    // banks. With an empty base just its zero byte goes in.
    EXPECT_EQ(identity_of(""), "7a051a3e36ca6781718017fdff019fba36ca637fa09f59c001e3d24e6963174e");
    EXPECT_EQ(identity_of(nullptr), identity_of(""));
    // The base is checked with a profile too, although here it is hashed and not handed back.
    EXPECT_EQ(identity_of("abc"), "refused");

    psx_mod_netplay_profile_forget_for_test();
    PSXModNetplayProfile full = full_profile();
    ASSERT_EQ(psx_mod_register_netplay_profile(&full), 1);
    // 64 characters, but x is no hex digit; the length alone is not enough.
    ASSERT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'x').c_str()), 0);
    std::string ab;
    for (int i = 0; i < 32; ++i) ab += "AB";
    ASSERT_EQ(psx_mod_netplay_set_options_identity(ab.c_str()), 1);
    EXPECT_EQ(identity_of(kBaseUpper), "d47445a0f52b0a88bcb29c6ea10b8178d3e7a014f0937a38444c0b8017b6df9d");
    EXPECT_EQ(identity_of(kBaseLower), identity_of(kBaseUpper));
    // Of the hashed bytes only the mode changes, from 1 to 2.
    ASSERT_EQ(psx_mod_netplay_set_aspect(2), 1);
    EXPECT_EQ(identity_of(kBaseUpper), "7f3db04ce3f28ac7d3f219fc63451b169991d330991e4c157b5743f980acbb27");
    ASSERT_EQ(psx_mod_netplay_set_aspect(1), 1);
    // With the mode back at 1, the options identity now adds no more than its zero byte.
    ASSERT_EQ(psx_mod_netplay_set_options_identity(""), 1);
    EXPECT_EQ(identity_of(kBaseUpper), "36a10f07fcbdc97672f004023b3063997fc3bf14a18e3e50cde5d2edfc878c44");
}

// Each flag byte, the renderer at a non-zero aspect and the base change the identity; the same profile gives the
// same identity on every machine.
TEST_F(NetplayProfile, ContentIdentityChangesWithEveryHashedField) {
    // Registers the full profile with one change, sets the aspect mode and returns the identity
    // for a fixed base, so two results differ only through the change and the mode.
    const auto identity_with = [](const std::function<void(PSXModNetplayProfile&)>& change, uint32_t aspect) {
        psx_mod_netplay_profile_forget_for_test();
        // Static, because the registration keeps the address after the lambda has returned. The
        // profile is forgotten before p is overwritten.
        static PSXModNetplayProfile p;
        p = full_profile();
        // Mask 7 lets any of the three modes be set. It comes before change(), so the aspect mask
        // case can replace it with 3, which still allows mode 1.
        p.aspect_mask = 7;
        change(p);
        EXPECT_EQ(psx_mod_register_netplay_profile(&p), 1);
        EXPECT_EQ(psx_mod_netplay_set_aspect(aspect), 1);
        return identity_of(kBaseLower);
    };
    const auto same = [](PSXModNetplayProfile&) {};
    const std::string reference = identity_with(same, 1);
    // The same input after a fresh registration: were this to differ, the inequalities below would
    // mean nothing.
    EXPECT_EQ(identity_with(same, 1), reference);
    struct Case {
        const char* name;
        std::function<void(PSXModNetplayProfile&)> change;
        uint32_t aspect;
    };
    const Case cases[] = {
        {"aspect mask", [](PSXModNetplayProfile& p) { p.aspect_mask = 3; }, 1},
        {"aspect mode", same, 2},
        {"rollback", [](PSXModNetplayProfile& p) { p.rollback_supported = 1; }, 1},
        {"savestates", [](PSXModNetplayProfile& p) { p.savestates_supported = 0; }, 1},
        {"boot skip", [](PSXModNetplayProfile& p) { p.boot_skip = 1; }, 1},
        {"texture banks", [](PSXModNetplayProfile& p) { p.requires_texture_banks = 0; }, 1},
        {"renderer id", [](PSXModNetplayProfile& p) { p.renderer_plugin = "title.render2"; }, 1},
        {"renderer option value", [](PSXModNetplayProfile& p) { p.renderer_option_value = "yes"; }, 1},
        {"version", [](PSXModNetplayProfile& p) { p.version = "rules-3"; }, 1},
    };
    for (const Case& c : cases) EXPECT_NE(identity_with(c.change, c.aspect), reference) << c.name;
    // Without settings the renderer counts only at a non-zero aspect.
    const auto no_settings = [](PSXModNetplayProfile& p) {
        // The settings have to go, because their part of the hash names the renderer plug-in a
        // second time, as the byte layout above shows.
        p.settings_package = p.settings_feature = p.renderer_option = p.renderer_option_value = nullptr;
    };
    const auto other_renderer = [&](PSXModNetplayProfile& p) {
        no_settings(p);
        p.renderer_plugin = "title.render2";
    };
    // At mode 0 the two profiles differ in a renderer that is not hashed, so their identities
    // agree; at mode 1 its id goes in and they part.
    EXPECT_EQ(identity_with(no_settings, 0), identity_with(other_renderer, 0));
    EXPECT_NE(identity_with(no_settings, 1), identity_with(other_renderer, 1));
    // A non-zero flag counts as 1, whatever its value.
    EXPECT_EQ(identity_with([](PSXModNetplayProfile& p) { p.requires_texture_banks = 7; }, 1), reference);
    psx_mod_netplay_profile_forget_for_test();
}

}  // namespace
