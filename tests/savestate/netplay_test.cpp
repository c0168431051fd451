// The netplay, rollback, scheduler, lobby and rewind interfaces of this build: configuration from the
// environment, pad frames, the Start diagnostics, the agreement and text functions, and every fixed answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diag/netplay_hooks.h"
#include "machine_fixture.h"
#include "mods/mod_netplay_profile.h"
#include "savestate/netplay.h"
#include "savestate/savestate_install.h"
#include "sio/host_input.h"

namespace {

// Sets environment variables for one scope and removes them afterwards.
struct EnvScope {
    // A name may be stored twice when one scope sets it twice, and unsetenv on a name that is
    // already gone does no harm. The old value is not kept, so a variable set outside the test run
    // is lost after the scope ends.
    std::vector<std::string> names;
    void set(const char* name, const char* value) {
        // The last argument lets setenv replace an existing value, so a second set of the same
        // name within a scope takes effect.
        setenv(name, value, 1);
        names.push_back(name);
    }
    ~EnvScope() {
        for (const std::string& n : names) unsetenv(n.c_str());
    }
};

// The struct is filled with 0xAB first, so a field that the defaults leave unwritten shows up as
// garbage and not as a lucky zero. The defaults must run before the environment is applied, or
// they would overwrite what the environment set.
PsxNetplayConfig configured() {
    PsxNetplayConfig cfg;
    std::memset(&cfg, 0xAB, sizeof cfg);
    psx_netplay_config_defaults(&cfg);
    psx_netplay_apply_env(&cfg);
    return cfg;
}

// This holds only while none of the netplay variables is set in the process, which is why each
// other test here removes its variables through EnvScope.
TEST(NetplayConfig, DefaultsWithNoEnvironment) {
    const PsxNetplayConfig cfg = configured();
    EXPECT_EQ(cfg.enabled, 0);
    EXPECT_EQ(cfg.slot, 0);
    EXPECT_EQ(cfg.slot_count, 2);
    EXPECT_EQ(cfg.input_player, -1);
    EXPECT_EQ(cfg.input_delay, 2);
    EXPECT_EQ(cfg.prediction, 4);
    EXPECT_EQ(cfg.session_id, 1u);
    EXPECT_STREQ(cfg.bind_addr, "0.0.0.0:7777");
    // Everything else is zero, reserved words and the bytes behind each text's terminator included.
    PsxNetplayConfig want;
    // Both structs have to match byte for byte for memcmp, padding included, so this one is built
    // with memset and not with an initializer, which need not clear padding.
    std::memset(&want, 0, sizeof want);
    want.slot_count = 2;
    want.input_player = -1;
    want.input_delay = 2;
    want.prediction = 4;
    want.session_id = 1;
    // The text has 12 characters; its terminator comes from the memset above.
    std::memcpy(want.bind_addr, "0.0.0.0:7777", 12);
    EXPECT_EQ(std::memcmp(&cfg, &want, sizeof cfg), 0);
    // Both functions must accept null. The check is that the test gets past these calls.
    psx_netplay_config_defaults(nullptr);
    psx_netplay_apply_env(nullptr);
}

TEST(NetplayConfig, EnvironmentOverrides) {
    const std::string long_peer(100, 'p');
    // Numbers are read from their leading digits: "7x" gives 7, and "junk" gives 0 and not the
    // default delay of 2, so a bad number still replaces the default. Switches turn on with words
    // such as "yes" and "on" and with "2", which is stored as 1. Transport and mode names must
    // match as a whole: "LAN" gives 2 but "Lan" gives 0, and "rbx" is not taken for "rb".
    struct Case {
        const char* name;
        const char* value;
        // A pointer to member lets one loop read a different field for each row. It fits the int
        // fields; the session number and the addresses have other types and are checked after the
        // loop.
        int PsxNetplayConfig::*field;
        int want;
    } cases[] = {
        {"PSX_NETPLAY", "yes", &PsxNetplayConfig::enabled, 1},
        {"PSX_NETPLAY", "0", &PsxNetplayConfig::enabled, 0},
        {"PSX_NETPLAY", "", &PsxNetplayConfig::enabled, 0},
        {"PSX_NET_SLOT", "3", &PsxNetplayConfig::slot, 3},
        {"PSX_NET_SLOTS", "7x", &PsxNetplayConfig::slot_count, 7},
        {"PSX_NET_INPUT_PLAYER", "1", &PsxNetplayConfig::input_player, 1},
        {"PSX_NET_DELAY", "junk", &PsxNetplayConfig::input_delay, 0},
        {"PSX_NET_PREDICTION", "9", &PsxNetplayConfig::prediction, 9},
        {"PSX_NET_TRANSPORT", "ice", &PsxNetplayConfig::transport, 1},
        {"PSX_NET_TRANSPORT", "LAN", &PsxNetplayConfig::transport, 2},
        {"PSX_NET_TRANSPORT", "Lan", &PsxNetplayConfig::transport, 0},
        {"PSX_NET_FORCE_TURN", "1", &PsxNetplayConfig::force_turn, 1},
        {"PSX_NET_FORCE_TURN", "0", &PsxNetplayConfig::force_turn, 0},
        {"PSX_NET_MODE", "rb", &PsxNetplayConfig::mode, 1},
        {"PSX_NET_MODE", "rollback", &PsxNetplayConfig::mode, 1},
        {"PSX_NET_MODE", "rbx", &PsxNetplayConfig::mode, 0},
        {"PSX_NET_GUEST_MEMCARD", "on", &PsxNetplayConfig::guest_memcard, 1},
        {"PSX_NET_GUEST_MEMCARD", "0", &PsxNetplayConfig::guest_memcard, 0},
        {"PSX_NET_HOST_SPECTATES", "2", &PsxNetplayConfig::host_spectates, 1},
    };
    for (const Case& c : cases) {
        // The scope sits inside the loop so that each row starts without the variable of the row
        // before it.
        EnvScope env;
        env.set(c.name, c.value);
        EXPECT_EQ(configured().*c.field, c.want) << c.name << "=" << c.value;
    }
    EnvScope env;
    // 4000000000 is above the largest signed 32-bit value, 2147483647, so this fails if the number
    // is read as a signed int.
    env.set("PSX_NET_SESSION_ID", "4000000000");
    env.set("PSX_NET_PEER", long_peer.c_str());
    env.set("PSX_NET_BIND", "10.0.0.2:9000");
    const PsxNetplayConfig cfg = configured();
    EXPECT_EQ(cfg.session_id, 4000000000u);
    // Of the 100 characters 63 are kept, and the cut text must still end in a terminator, because
    // the string is built from the raw array.
    EXPECT_EQ(std::string(cfg.peer_addr), long_peer.substr(0, 63));
    EXPECT_STREQ(cfg.bind_addr, "10.0.0.2:9000");
}

// The registered profile has the last word over the environment: the same "rollback" request gives
// mode 1 with a profile that supports it and mode 0 with one that does not.
TEST(NetplayConfig, ATitleNetplayProfileWithoutRollbackKeepsDelayMode) {
    EnvScope env;
    env.set("PSX_NET_MODE", "rollback");
    PSXModNetplayProfile profile{};
    profile.simulation_plugin = "title.sim";
    profile.version = "rules-1";
    profile.rollback_supported = 1;
    // The registered profile outlives a test, so it is dropped before the first registration,
    // between the two, and at the end, where it would otherwise change the mode that configured()
    // reports to later tests.
    psx_mod_netplay_profile_forget_for_test();
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    EXPECT_EQ(configured().mode, 1);
    psx_mod_netplay_profile_forget_for_test();
    profile.rollback_supported = 0;
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    EXPECT_EQ(configured().mode, 0);
    psx_mod_netplay_profile_forget_for_test();
}

// The centre is 128 and the dead zone depends on the type. For type 1, 105 and 151 are centred
// while 100 and 152 stay; for type 2, 106 and 150 are centred while 104 stays. Type 3 centres 110
// on the first axis but keeps it on the other three. Type 0 centres all four axes, and the unknown
// type 7 is turned into type 0 and treated the same way.
TEST(NetplayPads, NormalizeCentresDeadZonesByPadType) {
    struct Case {
        uint8_t type;
        uint8_t axes[4];
        uint8_t want_type;
        uint8_t want[4];
    } cases[] = {
        {1, {100, 105, 151, 152}, 1, {100, 128, 128, 152}}, {2, {104, 106, 150, 200}, 2, {104, 128, 128, 200}},
        {3, {110, 110, 110, 110}, 3, {128, 110, 110, 110}}, {0, {1, 2, 3, 4}, 0, {128, 128, 128, 128}},
        {7, {1, 2, 3, 4}, 0, {128, 128, 128, 128}},
    };
    for (const Case& c : cases) {
        // The last field, supplied, starts at 0 so that the function has to set it to 1. The
        // button word must come through unchanged.
        PsxNetPad pad{0xFFF7, {c.axes[0], c.axes[1], c.axes[2], c.axes[3]}, c.type, 0};
        psx_netplay_normalize_pad(&pad);
        EXPECT_EQ(pad.type, c.want_type) << int(c.type);
        // Vectors compare all four axes at once and print them on failure. The type is cast to int
        // in the message because a uint8_t would be printed as a character.
        EXPECT_EQ(std::vector<uint8_t>(pad.axes, pad.axes + 4), std::vector<uint8_t>(c.want, c.want + 4))
            << int(c.type);
        EXPECT_EQ(pad.supplied, 1);
        EXPECT_EQ(pad.buttons, 0xFFF7);
    }
    psx_netplay_normalize_pad(nullptr);
}

TEST(NetplayDiagnostics, StartBisectNeedsExactlyOne) {
    struct Case {
        const char* value;
        int on;
    } cases[] = {{"11", 0}, {"1", 1}, {"", 0}, {"true", 0}};
    for (const Case& c : cases) {
        EnvScope env;
        env.set("PSX_START_BISECT", c.value);
        // The answer is cached after the first query, so without this reset the first row would
        // decide the result for the rows after it.
        psx_start_diagnostics_reset_for_test();
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_start_bisect_enabled(), c.on) << c.value;
        // The second call is answered from the cache and must agree with the first.
        EXPECT_EQ(psx_start_bisect_enabled(), c.on) << "cached";
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.empty(), c.on == 0) << "the ON line is written once";
        // Searching backwards from position 0 can match only at the very start, so the result is 0
        // when the output begins with this text and npos when it does not.
        EXPECT_EQ(err.rfind("kelvardin: start-bisect ON (PSX_START_BISECT=1 — ", 0), c.on ? 0u : std::string::npos);
    }
    // Drops the cached answer, which would otherwise outlive the environment variable it was read
    // from.
    psx_start_diagnostics_reset_for_test();
}

TEST(NetplayDiagnostics, StartConsumerWritesALinePerChange) {
    EnvScope env;
    env.set("PSX_START_CONSUMER", "1");
    psx_start_diagnostics_reset_for_test();
    testing::internal::CaptureStderr();
    // The frame counter starts at 1 after a reset and goes up by one with each call.
    EXPECT_EQ(psx_start_consumer_offline_frame(), 1u);
    EXPECT_EQ(psx_start_consumer_offline_frame(), 2u);
    // A line is written when either the tick or the state of Start differs from the last call, so
    // the five calls for slot 0 give four lines. Button words are active low: 0xFFFF means nothing
    // is held, and 0xFFF7, with bit 3 clear, means Start is held.
    psx_start_consumer_note(0, 5, 0xFFFF);  // first line: "-"
    psx_start_consumer_note(0, 5, 0xFFFF);  // same tick, no change: nothing
    psx_start_consumer_note(0, 5, 0xFFF7);  // same tick, Start pressed: the down arrow
    psx_start_consumer_note(0, 6, 0xFFF7);  // next tick, unchanged: "-"
    psx_start_consumer_note(0, 7, 0xFFFF);  // released: the up arrow
    psx_start_consumer_note(3, 7, 0xFFFF);  // no such slot
    const std::string err = testing::internal::GetCapturedStderr();
    std::vector<std::string> edges;
    // Collects the value behind each "edge=": the 5 skips the label and the value runs up to the
    // next space, so "edge=- buttons" gives "-". The value is cut at the space and not after one
    // char because the arrows take several bytes in UTF-8.
    for (size_t at = err.find("edge="); at != std::string::npos; at = err.find("edge=", at + 1))
        edges.push_back(err.substr(at + 5, err.find(' ', at) - at - 5));
    // Four entries also show that the call for slot 3 wrote nothing.
    EXPECT_EQ(edges, (std::vector<std::string>{"-", "↓", "-", "↑"}));
    EXPECT_NE(err.find("start-consumer n=2 mode=offline sim=5 slot=0 start=1 edge=↓ buttons=fff7"), std::string::npos)
        << err;
    psx_start_diagnostics_reset_for_test();
}

// The offline pad sampling is what logs Start at each VBlank: a start-consumer line per VBlank numbered from 1
// (the arrow where Start changed), and with start bisecting an "offline" line for port 0 telling Start on the
// player's keyboard, in the sampled frame and in what the serial port hands the guest.
TEST(NetplayDiagnostics, TheOfflineSamplingLogsStartEachVblank) {
    EnvScope env;
    env.set("PSX_START_CONSUMER", "1");
    env.set("PSX_START_BISECT", "1");
    // The reset comes after both variables are set, so that the next query reads them and not
    // answers cached by an earlier test.
    psx_start_diagnostics_reset_for_test();
    static CPUState ctx;
    savestate_test::boot_machine(&ctx);
    // The hook table is global, so a copy is taken before the install changes it and is put back
    // after the sampling.
    const NetplayHooks before = g_netplay_hooks;
    savestate_install_hooks();
    // The array is static because the lambda below captures nothing and could not name an ordinary
    // local variable.
    static uint8_t keys[512];
    std::memset(keys, 0, sizeof keys);
    input_set_keyboard_state_source_for_test([] { return static_cast<const uint8_t*>(keys); });
    // The key bindings count players from 1, while the players array below counts from 0; both
    // mean the pad on port 0.
    psx_keybinds_set_button(1, 14, SDL_SCANCODE_RETURN);  // Start
    // All players are cleared first so that a device or mode left by another test cannot add
    // input. The devices are refreshed after the fields are filled in, so that the refresh works
    // on the new settings.
    for (PlayerInput& p : host_input_state().players) p = PlayerInput{};
    host_input_state().players[0].kind = PLAYER_KEYBOARD;
    host_input_state().players[0].mode = 1;
    host_input_state().offline_pad_count = 1;
    refresh_player_devices();
    testing::internal::CaptureStderr();
    // Four VBlanks: released, pressed, still held, released. That covers both changes of Start and
    // a frame without a change, which must log "-".
    for (const uint8_t held : {0, 1, 1, 0}) {
        // The key has to change before the sampling, because the expected lines show the press in
        // the same VBlank and not in the next one.
        keys[SDL_SCANCODE_RETURN] = held;
        sample_pad_into_sio(0);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // The keyboard source, the hooks and the cached diagnostics are process-wide, so they are put
    // back as soon as the output has been captured.
    input_set_keyboard_state_source_for_test(nullptr);
    g_netplay_hooks = before;
    psx_start_diagnostics_reset_for_test();

    std::vector<std::string> consumer, bisect;
    // Splits the output at line breaks; text after the last break would be left out. Lines that
    // are neither of the two log kinds are skipped, so other output on stderr does not disturb the
    // test.
    for (size_t at = 0, end; (end = err.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = err.substr(at, end - at);
        const size_t c = line.find(" sim="), w = line.find(" wall_ms=");
        if (line.rfind("kelvardin: start-consumer n=", 0) == 0 && c != std::string::npos && w != std::string::npos)
            consumer.push_back(line.substr(c + 1, w - c - 1));
        // Here the wall time stands between the path and the tick, so the line is joined from two
        // pieces: " path=" up to " wall_ms=", and " sim=" to the end. A line without one of these
        // labels would make substr throw, so a change of the log format ends the test with an
        // exception.
        if (line.rfind("kelvardin: start-bisect n=", 0) == 0 && w != std::string::npos)
            bisect.push_back(line.substr(line.find(" path="), w - line.find(" path=")) +
                             line.substr(line.find(" sim=")));
    }
    // The button word and the start flag have to agree: fff7 goes with start=1 and ffff with
    // start=0.
    EXPECT_EQ(consumer, (std::vector<std::string>{"sim=1 slot=0 start=0 edge=- buttons=ffff",
                                                  "sim=2 slot=0 start=1 edge=↓ buttons=fff7",
                                                  "sim=3 slot=0 start=1 edge=- buttons=fff7",
                                                  "sim=4 slot=0 start=0 edge=↑ buttons=ffff"}))
        << err;
    // The sdl, cap, deb and sio columns go 0, 1, 1, 0 together, so a key press passes through each
    // stage within one VBlank, with no frame of lag. The last three columns stay constant because
    // nothing in this test touches them.
    EXPECT_EQ(bisect,
              (std::vector<std::string>{" path=offline sim=1 sdl=0 cap=0 deb=0 sio=0 latch=1 tip_hold=0 resim=0",
                                        " path=offline sim=2 sdl=1 cap=1 deb=1 sio=1 latch=1 tip_hold=0 resim=0",
                                        " path=offline sim=3 sdl=1 cap=1 deb=1 sio=1 latch=1 tip_hold=0 resim=0",
                                        " path=offline sim=4 sdl=0 cap=0 deb=0 sio=0 latch=1 tip_hold=0 resim=0"}))
        << err;
}

// Without a session each query must still give a defined answer and fill in its outputs, so that
// callers need no special case. Outputs are set to other values beforehand where the expected
// result allows it, to show that they are really written.
TEST(NetplayClient, FixedAnswersOfABuildWithoutSession) {
    EXPECT_EQ(psx_netplay_active(), 0);
    EXPECT_EQ(psx_netplay_is_host(), 0);
    EXPECT_EQ(psx_netplay_start(nullptr), -1);
    EXPECT_EQ(psx_netplay_local_port(), -1);
    EXPECT_EQ(psx_netplay_local_slot(), -1);
    EXPECT_STREQ(psx_netplay_transport_name(), "none");
    EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 1500u);
    EXPECT_EQ(psx_netplay_poll_admit(), 1);
    // The same value as the default input delay of the configuration.
    EXPECT_EQ(psx_netplay_input_delay(), 2);
    char buf[32];
    int a = 5, b = 6;
    EXPECT_EQ(psx_netplay_diag_snapshot(buf, sizeof buf, &a, &b), 0);
    EXPECT_STREQ(buf, "off");
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    // Three bytes hold two characters and the terminator, so "off" is cut to "of". The null
    // counters must be accepted.
    psx_netplay_diag_snapshot(buf, 3, nullptr, nullptr);
    EXPECT_STREQ(buf, "of");
    // With a size of one there is room for the terminator alone, which has to replace the 'x'.
    char one[1] = {'x'};
    uint32_t sim = 9;
    psx_netplay_admit_wait_info(one, 1, &sim, nullptr);
    EXPECT_EQ(one[0], 0);
    EXPECT_EQ(sim, 0u);
    psx_netplay_admit_wait_info(buf, 8, nullptr, nullptr);
    EXPECT_STREQ(buf, "off");
    psx_netplay_link_diag(buf, sizeof buf);
    EXPECT_STREQ(buf, "off");
    // The call reports 0, yet it must still store 0xFFFF, the active-low word for no button held.
    // A zero left in place would read as every button pressed.
    uint16_t buttons = 0;
    EXPECT_EQ(psx_netplay_live_pad_buttons(&buttons), 0);
    EXPECT_EQ(buttons, 0xFFFF);
    uint32_t resume = 0;
    EXPECT_EQ(psx_netplay_rb_recover_null_pc(nullptr, &resume), 0);
    EXPECT_EQ(resume, 0u);
}

TEST(NetplayOffline, RewindRollbackSchedulerAndLobby) {
    // Any nonzero request is stored as 1, so 5 reads back as 1.
    EXPECT_EQ(psx_rewind_set_title_blocked(5), 1);
    EXPECT_EQ(psx_rewind_title_blocked(), 1);
    EXPECT_EQ(psx_rewind_set_title_blocked(0), 0);
    EXPECT_EQ(psx_rewind_title_blocked(), 0);
    EXPECT_EQ(psx_rewind_overlay_image(nullptr, nullptr, nullptr), 0);
    // A made-up non-null address that is never dereferenced. It shows that a refused call clears
    // the caller's pointer and sizes and does not leave old values behind.
    const uint32_t* pixels = reinterpret_cast<const uint32_t*>(8);
    int w = 3, h = 4;
    EXPECT_EQ(psx_rewind_overlay_image(&pixels, &w, &h), 0);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(w + h, 0);
    const PsxRewindSlide slide = psx_rewind_slide();
    for (float f : slide.v) EXPECT_EQ(f, 0.0f);

    CPUState src{}, dst{};
    src.pc = 0x80012340u;
    src.gpr[7] = 77;
    // The copy keeps the registers but has its pc set to 0, so two states that differ in pc alone
    // give equal copies.
    psx_netplay_rb_cpu_for_present_digest(&dst, &src);
    EXPECT_EQ(dst.gpr[7], 77u);
    EXPECT_EQ(dst.pc, 0u);
    // A null destination must be tolerated.
    psx_netplay_rb_cpu_for_present_digest(nullptr, &src);

    EXPECT_EQ(np_sched_wire_for_sim(1234), 1234u);
    EXPECT_EQ(np_sched_real_delay_enabled(), 1);
    EXPECT_EQ(np_sched_pre_admit(), 0);
    // The tag is an optional output: with a pointer it receives "stub", with null the answer is
    // still 1.
    const char* tag = nullptr;
    EXPECT_EQ(np_sched_on_remote_miss(1, 2, 3, 4, 5, &tag), 1);
    EXPECT_STREQ(tag, "stub");
    EXPECT_EQ(np_sched_on_remote_miss(1, 2, 3, 4, 5, nullptr), 1);
    EXPECT_STREQ(np_sched_admit_stall_tag(), "");

    {
        EnvScope env;
        env.set("PSX_NET_LOBBY_URL", "");
        EXPECT_EQ(std::string(psx_lobby_default_url()).rfind("ws://", 0), 0u);
        EXPECT_NE(std::string(psx_lobby_default_url()).find(":8765"), std::string::npos);
        // This second value replaces the first and shows at once, so the address is read from the
        // environment on each call and not cached.
        env.set("PSX_NET_LOBBY_URL", "ws://example.test:1");
        EXPECT_STREQ(psx_lobby_default_url(), "ws://example.test:1");
    }
    EXPECT_STREQ(psx_lobby_game_version(), "0.0.0");
    // The token "zidizedo" needs 8 characters and a terminator, 9 bytes in all. With a size of 8
    // the call is refused and must leave the old token alone, not write a cut one; with 9 it
    // succeeds and also resets the CRC and the text.
    char token[9] = "unchang";
    int crc = 5;
    char text[8] = "abc";
    EXPECT_EQ(psx_lobby_settle_session_bios(token, 8, &crc, text, sizeof text), -1);
    EXPECT_STREQ(token, "unchang");
    EXPECT_EQ(psx_lobby_settle_session_bios(token, 9, &crc, text, sizeof text), 0);
    EXPECT_STREQ(token, "zidizedo");
    EXPECT_EQ(crc, 0);
    EXPECT_STREQ(text, "");
    char room[64];
    EXPECT_EQ(psx_lobby_replay_room(nullptr, room, sizeof room), -1);
    EXPECT_STREQ(room, "this build has no lobby client");
    // The same message as above, cut to four characters and the terminator by the size of 5.
    EXPECT_EQ(psx_lobby_ingest_record(nullptr, room, 5), -1);
    EXPECT_STREQ(room, "this");
    EXPECT_EQ(psx_lobby_seat_valid(7), 1);
    // Valid seats end at 7. A -1 turned into uint32_t becomes 4294967295 and has to be refused in
    // the same way as 8.
    EXPECT_EQ(psx_lobby_seat_valid(8), 0);
    EXPECT_EQ(psx_lobby_seat_valid(uint32_t(-1)), 0);
    EXPECT_EQ(psx_lobby_spectator_slot_base(), 64);
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    // An ASSERT and not an EXPECT, because the next lines read through the pointer.
    ASSERT_NE(caps, nullptr);
    EXPECT_EQ(caps->valid, 0u);
    EXPECT_EQ(caps->package_count, 0);
    EXPECT_NE(psx_lobby_join_info(), psx_lobby_mod_offer());
    EXPECT_EQ(psx_lobby_connect(), -1);
    EXPECT_EQ(psx_lobby_set_ready(0), -1);
    EXPECT_EQ(psx_lobby_connected(), 0);
    EXPECT_EQ(psx_lobby_is_host(), 0);
    // These two calls have no result to check. They must be accepted without a lobby, and the
    // display name must still be empty afterwards.
    psx_lobby_set_disc_fp("abc");
    psx_lobby_clear_launch_pending();
    EXPECT_STREQ(psx_lobby_display_name(), "");
}

// Every member of the idle engines that answers with a fixed number, through the same table the header keeps.
TEST(NetplayOffline, EveryIdleMemberGivesItsFixedAnswer) {
    struct Answer {
        const char* name;
        // A lambda without captures converts to a plain function pointer, so functions with
        // different return types can share one column once their results are cast to int64_t. The
        // signed type lets a -1 compare as -1.
        int64_t (*call)();
        int64_t want;
    };
// The macro ends in a comma, so rows follow one another without separators. The # turns the
// function name into text that the failure message can print.
#define ZP_ANSWER(fn, value) {#fn, [] { return int64_t(fn()); }, value},
    // The lobby rows at the end come from two list macros that are given the name of a row macro
    // and apply it to each entry: one list expects -1, the other 0. An entry added to such a list
    // is therefore tested without a change here, while the rows above it have to be added by hand.
    const Answer answers[] = {
        ZP_ANSWER(psx_netplay_is_resimulating, 0) ZP_ANSWER(psx_netplay_is_running, 0) ZP_ANSWER(
            psx_netplay_is_spectator, 0) ZP_ANSWER(psx_netplay_input_player, 0) ZP_ANSWER(psx_netplay_sim_tick, 0)
            ZP_ANSWER(psx_netplay_local_view_shed, 0) ZP_ANSWER(psx_netplay_cd_bisect_active,
                                                                0) ZP_ANSWER(psx_netplay_needs_local_sample, 0)
                ZP_ANSWER(psx_netplay_in_load_barrier, 0) ZP_ANSWER(psx_netplay_consume_load_apply_failed, 0)
                    ZP_ANSWER(psx_netplay_catchup_budget, 0) ZP_ANSWER(psx_netplay_resolved_through,
                                                                       0) ZP_ANSWER(psx_netplay_rollback_mode, 0)
                        ZP_ANSWER(psx_netplay_peer_seats, 0) ZP_ANSWER(psx_netplay_ice_failed, 0) ZP_ANSWER(
                            psx_netplay_host_spectates, 0) ZP_ANSWER(psx_netplay_content_note,
                                                                     0) ZP_ANSWER(psx_netplay_seat_count, 0)
                            ZP_ANSWER(psx_netplay_sim_pad, 0) ZP_ANSWER(psx_netplay_ice_stash_from_lobby, 0) ZP_ANSWER(
                                psx_netplay_ice_stash_held,
                                0) ZP_ANSWER(psx_netplay_remote_lead, 0)
                                ZP_ANSWER(psx_netplay_hash_confirm_through, 0) ZP_ANSWER(psx_rewind_snap_count, 0) ZP_ANSWER(
                                    psx_rewind_enabled,
                                    0) ZP_ANSWER(psx_rewind_is_open, 0)
                                    ZP_ANSWER(psx_rewind_needs_present, 0) ZP_ANSWER(psx_rewind_toggle, 0) ZP_ANSWER(
                                        psx_rewind_cancel,
                                        0) ZP_ANSWER(psx_rewind_accept,
                                                     0) ZP_ANSWER(psx_netplay_rb_top_level_resume_active, 0)
                                        ZP_ANSWER(psx_netplay_rb_begin_rewind, 0) ZP_ANSWER(
                                            psx_netplay_rb_tip_extend,
                                            0) ZP_ANSWER(psx_netplay_rb_rewind_suppressed,
                                                         0) ZP_ANSWER(psx_netplay_rb_fmv_defer_rewind, 0)
                                            ZP_ANSWER(psx_netplay_rb_fmv_media_active, 0) ZP_ANSWER(
                                                psx_netplay_rb_lockstep_no_invent,
                                                0) ZP_ANSWER(psx_netplay_rb_fmv_settle_active,
                                                             0) ZP_ANSWER(psx_netplay_rb_fmv_desync_hold, 0)
                                                ZP_ANSWER(psx_netplay_rb_post_fmv_heal_eligible, 0) ZP_ANSWER(
                                                    psx_netplay_rb_fmv_episode_unsafe,
                                                    0) ZP_ANSWER(psx_netplay_rb_media_kf_probe_match,
                                                                 0) ZP_ANSWER(psx_netplay_rb_media_kf_on_ready, 0)
                                                    ZP_ANSWER(psx_netplay_rb_media_kf_busy, 0) ZP_ANSWER(
                                                        psx_netplay_rb_take_promote_sweep,
                                                        0) ZP_ANSWER(psx_netplay_rb_fmv_unlock_grace_active,
                                                                     0) ZP_ANSWER(psx_netplay_rb_boot_dig0_gate, 0)
                                                        ZP_ANSWER(psx_netplay_rb_boot_dig0_mismatch_since_ms, 0) ZP_ANSWER(
                                                            psx_netplay_rb_active,
                                                            0) ZP_ANSWER(psx_netplay_rb_is_resimulating,
                                                                         0) ZP_ANSWER(psx_netplay_rb_tip_holding, 0)
                                                            ZP_ANSWER(psx_netplay_rb_episode_target, 0) ZP_ANSWER(
                                                                psx_netplay_rb_tip_hold_invent_slack,
                                                                0) ZP_ANSWER(psx_netplay_rb_tip_hold_rereplay_pending,
                                                                             0) ZP_ANSWER(psx_netplay_rb_tip_hold_rereplay_from, 0)
                                                                ZP_ANSWER(psx_netplay_rb_tip_runway, 0) ZP_ANSWER(
                                                                    psx_netplay_rb_ignore_peer_frame_commit,
                                                                    0) ZP_ANSWER(psx_netplay_rb_abort_resim_core_mismatch,
                                                                                 0)
                                                                    ZP_ANSWER(psx_netplay_rb_load_pending, 0) ZP_ANSWER(
                                                                        psx_netplay_rb_baseline_fork_cap,
                                                                        0) ZP_ANSWER(psx_netplay_rb_try_admit, 0)
                                                                        ZP_ANSWER(
                                                                            psx_netplay_rb_confirmed_frontier,
                                                                            0) ZP_ANSWER(psx_netplay_rb_confirmed_remaining,
                                                                                         0)
                                                                            ZP_ANSWER(
                                                                                psx_netplay_rb_episode_count,
                                                                                0) ZP_ANSWER(psx_netplay_rb_take_replay_ticks,
                                                                                             0)
                                                                                ZP_ANSWER(
                                                                                    psx_netplay_rb_replay_ticks_total,
                                                                                    0) ZP_ANSWER(psx_netplay_rb_phase,
                                                                                                 0)
                                                                                    ZP_ANSWER(psx_netplay_rb_snap_count,
                                                                                              0)
                                                                                        ZP_ANSWER(
                                                                                            psx_netplay_rb_sticky_bb_pc,
                                                                                            0)
                                                                                            ZP_ANSWER(
                                                                                                psx_netplay_rb_rtt_estimate_ms,
                                                                                                0)
#define ZP_ANSWER_LOBBY(name, value) {#name, [] { return int64_t(psx_lobby_##name()); }, value},
#define ZP_REFUSED(name) ZP_ANSWER_LOBBY(name, -1)
#define ZP_ZERO(name) ZP_ANSWER_LOBBY(name, 0)
                                                                                                ZP_LOBBY_REFUSED(
                                                                                                    ZP_REFUSED)
                                                                                                    ZP_LOBBY_ZERO(
                                                                                                        ZP_ZERO)};
#undef ZP_ANSWER
#undef ZP_ANSWER_LOBBY
#undef ZP_REFUSED
#undef ZP_ZERO
    for (const Answer& a : answers) EXPECT_EQ(a.call(), a.want) << a.name;
    // EXPECT_STREQ treats a null pointer as different from an empty text, so these accessors must
    // return a real, terminated string.
    const char* empty[] = {psx_lobby_display_name(),     psx_lobby_player_id(),      psx_lobby_disc_fp(),
                           psx_lobby_ice_launch_error(), psx_lobby_host_player_id(), psx_lobby_automatch_error()};
    for (const char* t : empty) EXPECT_STREQ(t, "");
    // Each lobby record accessor has its own all-zero record.
    const void* records[] = {psx_lobby_join_info(), psx_lobby_mod_offer(), psx_lobby_turn_credentials(),
                             psx_lobby_bios_offer(), psx_lobby_memcard_offer()};
    // The bound 5 has to follow the number of records listed above.
    for (size_t i = 0; i < 5; ++i) {
        const auto* bytes = static_cast<const uint8_t*>(records[i]);
        // Reads the first 64 bytes of each record, so a record listed here must be at least that
        // large. ASSERT stops at the first wrong byte and does not report up to 64 failures.
        for (size_t k = 0; k < 64; ++k) ASSERT_EQ(bytes[k], 0) << i;
        // Comparing with the earlier records alone checks each pair once, 10 pairs for 5 records.
        for (size_t j = 0; j < i; ++j) EXPECT_NE(records[i], records[j]);
    }
    // Both buffers start with text, so the empty result shows that the functions clear them even
    // though they answer 0.
    char json[4] = "abc", failed[4] = "abc";
    EXPECT_EQ(psx_lobby_json_str(nullptr, nullptr, json, sizeof json), 0);
    EXPECT_STREQ(json, "");
    EXPECT_EQ(psx_lobby_mod_xfer_failed(failed, sizeof failed), 0);
    EXPECT_STREQ(failed, "");
}

// Seats with the same dump play with it, kind 1. If one of them wants ZidiZEDO the result is kind
// 0, unless another wants its own dump. Different dumps also give kind 0 when everyone has
// ZidiZEDO; otherwise the verdict is kind 2 and names the seats in conflict. With nobody seated
// the result is kind 0.
TEST(NetplayTexts, BiosAgreement) {
    auto seat = [](int present, int zid, uint32_t dump, int wants_zid = 0, int wants_dump = 0) {
        // A dump CRC of 0 stands for a seat without a dump, so the flag for having one is derived
        // from it. The struct puts wants_zid before the dump, unlike the parameters of this
        // lambda.
        return NetplayBiosSeat{present, zid, dump != 0, wants_zid, dump, wants_dump};
    };
    struct Case {
        const char* name;
        std::vector<NetplayBiosSeat> seats;
        // In the order kind, CRC, first seat, second seat. A seat number of -1 means that no seat
        // is named: a missing dump is the fault of one seat, so just the first is filled in.
        NetplayBiosVerdict want;
        const char* refusal;
    } cases[] = {
        {"same dump", {seat(1, 1, 0x37157331u), seat(1, 1, 0x37157331u)}, {1, 0x37157331u, -1, -1}, ""},
        {"same dump, one wants ZidiZEDO", {seat(1, 1, 0x37157331u, 1), seat(1, 1, 0x37157331u)}, {0, 0, -1, -1}, ""},
        {"and the other wants its dump",
         {seat(1, 1, 0x37157331u, 1), seat(1, 1, 0x37157331u, 0, 1)},
         {1, 0x37157331u, -1, -1},
         ""},
        {"different dumps, all have ZidiZEDO", {seat(1, 1, 0x37157331u), seat(1, 1, 0x8D8CB7E4u)}, {0, 0, -1, -1}, ""},
        {"different dumps, one lacks ZidiZEDO",
         {seat(1, 1, 0x37157331u), seat(1, 0, 0x8D8CB7E4u)},
         {2, 0, 0, 1},
         "Players use different BIOS images (SCPH-1001 and SCPH-5501), and not everyone has ZidiZEDO. Use the same "
         "BIOS dump."},
        {"unknown dump named by its CRC",
         {seat(1, 0, 0x12345678u), seat(1, 1, 0x37157331u)},
         {2, 0, 0, 1},
         "Players use different BIOS images (BIOS 12345678 and SCPH-1001), and not everyone has ZidiZEDO. Use the same "
         "BIOS dump."},
        {"a seat without a dump first",
         {seat(1, 0, 0), seat(1, 1, 0x37157331u)},
         {2, 0, 0, -1},
         "A player has no usable BIOS dump for this game (or an older build), and not everyone has ZidiZEDO."},
        {"no seats", {}, {0, 0, -1, -1}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 9s differ from every expected value, so a field that the function fails to write is
        // noticed.
        NetplayBiosVerdict v{9, 9, 9, 9};
        netplay_bios_settle(&v, c.seats.empty() ? nullptr : c.seats.data(), int(c.seats.size()));
        EXPECT_EQ(v.kind, c.want.kind);
        EXPECT_EQ(v.crc, c.want.crc);
        EXPECT_EQ(v.seat_a, c.want.seat_a);
        EXPECT_EQ(v.seat_b, c.want.seat_b);
        // Starts with text because a verdict that is no refusal must clear the buffer.
        char text[256] = "x";
        netplay_bios_describe_refusal(&v, c.seats.data(), int(c.seats.size()), text, sizeof text);
        EXPECT_STREQ(text, c.refusal);
    }
    EXPECT_STREQ(netplay_bios_token(0), "zidizedo");
    EXPECT_STREQ(netplay_bios_token(1), "scph1001");
    EXPECT_STREQ(netplay_bios_token(2), "");
    char crc[16];
    netplay_bios_format_crc(0xFF3EEB8Cu, crc, sizeof crc);
    EXPECT_STREQ(crc, "ff3eeb8c");
    // Since 0 means that there is no dump, it is written as an empty text and not as eight zeros.
    netplay_bios_format_crc(0, crc, sizeof crc);
    EXPECT_STREQ(crc, "");
}

// The text must be exactly eight hex digits in either case, with white space allowed around them
// but not between them. Seven or nine digits, or a letter behind the number, give 0. A caller
// cannot tell a failed parse from a CRC of 0, which fits the use of 0 for no dump.
TEST(NetplayTexts, ParseCrc) {
    struct Case {
        const char* text;
        uint32_t want;
    } cases[] = {
        {" 37157331\r\n", 0x37157331u},
        {"\t\tFF3EEB8C", 0xFF3EEB8Cu},
        {"37157331x", 0},
        {"3715733", 0},
        {"371573311", 0},
        {"", 0},
        {"3715 7331", 0},
        {"d786f0b9 \t", 0xD786F0B9u},
    };
    for (const Case& c : cases) EXPECT_EQ(netplay_bios_parse_crc(c.text), c.want) << "'" << c.text << "'";
    EXPECT_EQ(netplay_bios_parse_crc(nullptr), 0u);
}

TEST(NetplayTexts, StartFailureSentences) {
    struct Case {
        // A library value of 0 outranks the rest: the first row carries a bind error as well and
        // still reports the missing library. The stage and the error matter for code -3; -4 has a
        // sentence of its own, and -9 falls back to one that prints the code.
        int code, library;
        // An address without a host, such as ":7777", is reported as 0.0.0.0. "nocolon" has no
        // port and is quoted as it stands.
        const char* bind;
        // The stage selects the sentence: 1 for the port, 2 for the listen address, 3 for the
        // socket and 4 for the other player's address, which is tested below the table. An unknown
        // stage such as 7 gets the general sentence.
        int stage, error;
        // The system's own text is added behind the error number when the error has no advice of
        // its own. A text with a control character, as in "bad\x01text", is dropped whole and just
        // the number remains.
        const char* sys_text;
        const char* want;
    } cases[] = {
        {-3, 0, ":7777", 1, 10048, "", "This build has no netplay: it was built without the netplay library."},
        {-3, 1, ":7777", 1, 10048, "",
         "Netplay could not open UDP port 7777 on 0.0.0.0 (system error 10048). Another program or the operating "
         "system "
         "holds that port. Choose another port and start again."},
        {-3, 1, "1.2.3.4:80", 1, 13, "",
         "Netplay could not open UDP port 80 on 1.2.3.4 (system error 13). The operating system does not allow this "
         "port. Choose another port and start again."},
        {-3, 1, "9.9.9.9:1", 1, 99, "",
         "Netplay could not listen on 9.9.9.9 (system error 99). That address is not one of this computer's addresses. "
         "Check the listen address and start again."},
        {-3, 1, "h:1", 1, 5, "Input/output error",
         "Netplay could not open UDP port 1 on h (system error 5: Input/output error)."},
        {-3, 1, "h:1", 1, 5, "bad\x01text", "Netplay could not open UDP port 1 on h (system error 5)."},
        {-3, 1, "nocolon", 3, 24, "", "Netplay could not open a network socket (system error 24)."},
        {-3, 1, "nocolon", 2, 0, "", "Netplay could not start: \"nocolon\" is not an address and a port to listen on."},
        {-3, 1, "x:1", 7, 0, "", "Netplay could not start its connection on x:1."},
        {-4, 1, "x:1", 0, 0, "", "Netplay could not start the online connection."},
        {-9, 1, "x:1", 0, 0, "", "Netplay could not start (code -9)."},
    };
    for (const Case& c : cases) {
        char out[300] = "x";
        netplay_start_failure_text(c.code, c.library, c.bind, "peer:1", c.stage, c.error, c.sys_text, out, sizeof out);
        EXPECT_STREQ(out, c.want);
    }
    char out[300];
    // A null peer address is printed as an empty one between the quotes, and a null system text is
    // accepted.
    netplay_start_failure_text(-3, 1, "", nullptr, 4, 0, nullptr, out, sizeof out);
    EXPECT_STREQ(out, "Netplay could not start: the other player's address \"\" could not be used.");
    // Ten bytes hold nine characters and the terminator, so the sentence is cut after "Netplay c".
    char tiny[10];
    netplay_start_failure_text(-4, 1, nullptr, nullptr, 0, 0, nullptr, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "Netplay c");
}

TEST(NetplayTexts, SmallDecisions) {
    // The same failure has a different number on each platform, and all are recognised whatever
    // system the test runs on. Kind 1 is a port in use, 2 a port that is not permitted and 3 an
    // address that is not this computer's, in line with the sentences for 10048, 13 and 99 above.
    // Other numbers give 0.
    struct Kind {
        int error, kind;
    } kinds[] = {{13, 2}, {10013, 2}, {48, 1}, {98, 1}, {10048, 1}, {49, 3}, {99, 3}, {10049, 3}, {0, 0}, {111, 0}};
    for (const Kind& k : kinds) EXPECT_EQ(bind_error_kind(k.error), k.kind) << k.error;
    // A start time of 0 means that no mismatch is being timed, so it is not final however late the
    // clock is.
    EXPECT_EQ(netplay_boot_mismatch_final(0, 10000, 3000), 0);
    EXPECT_EQ(netplay_boot_mismatch_final(1000, 3999, 3000), 0);
    // The limit is inclusive: 4000 - 1000 is exactly 3000 and counts, while the 2999 of the line
    // above does not.
    EXPECT_EQ(netplay_boot_mismatch_final(1000, 4000, 3000), 1);
    // In unsigned 32-bit arithmetic 3000 - 0xFFFFFF00 is 3000 + 256 = 3256, which is past the
    // limit. Comparing the two times directly would get this wrong.
    EXPECT_EQ(netplay_boot_mismatch_final(0xFFFFFF00u, 3000, 3000), 1) << "the clock wraps";
    struct Transport {
        // The force flag is looked at first: transport 1 gives 2 if available is set and -1 if
        // not, without falling back to another route, and transport 2 gives -1. Without force,
        // direct gives 0, and transport 1 with no other flag but available gives 1. With a or b
        // set, the row that has allow gives 0 and the row without it gives -1.
        int transport, force, direct, a, b, allow, available, want;
    } transports[] = {
        {1, 1, 0, 0, 0, 0, 1, 2},  {1, 1, 0, 0, 0, 0, 0, -1}, {2, 1, 0, 0, 0, 0, 1, -1},
        {1, 0, 1, 0, 0, 0, 1, 0},  {2, 0, 0, 0, 0, 0, 1, 0},  {1, 0, 0, 1, 0, 1, 1, 0},
        {1, 0, 0, 0, 1, 0, 1, -1}, {1, 0, 0, 0, 0, 0, 1, 1},  {0, 0, 0, 0, 0, 0, 1, 0},
    };
    for (const Transport& t : transports)
        EXPECT_EQ(psx_transport_decide(t.transport, t.force, t.direct, t.a, t.b, t.allow, t.available), t.want);
    EXPECT_STREQ(netplay_exit_reason_text("netplay_link_stall"),
                 "The match ended: could not connect to the other player in time.");
    // The reason has to match as a whole, so the beginning of a known one is not enough. Callers
    // must be ready for a null result.
    EXPECT_EQ(netplay_exit_reason_text("netplay_link"), nullptr);
    EXPECT_EQ(netplay_exit_reason_text(nullptr), nullptr);
}

// Slot 0 is not handed out: the seats must fill slots 1 to slot_count - 1, each exactly once.
// Error 1 is an unusable argument such as 33 slots or a missing table, 2 a seat that has no valid
// slot, 3 a slot taken twice and 4 a slot left without a seat.
TEST(NetplayTexts, HubSeatMapping) {
    struct Case {
        const char* name;
        std::vector<int> seats;
        // Without a table the slot is the seat plus the offset, so seats 0 and 1 with offset 1 go
        // to slots 1 and 2. With offset 0, seat 0 would land on slot 0 and is refused.
        int slot_count, offset, use_table;
        // The table is indexed by slot and holds seats, so it is searched for the seat: in {-1, 9,
        // 5} seat 5 is found at slot 2 and seat 9 at slot 1.
        std::vector<int> table;
        int result, error;
        std::vector<int> slots;
    } cases[] = {
        {"offset seats", {0, 1}, 3, 1, 0, {}, 0, 0, {1, 2}},
        {"same seat twice", {0, 0}, 3, 1, 0, {}, -1, 3, {}},
        {"a slot left empty", {0}, 3, 1, 0, {}, -1, 4, {}},
        {"too many slots", {0, 1}, 33, 1, 0, {}, -1, 1, {}},
        {"negative seat", {-1}, 2, 1, 0, {}, -1, 2, {}},
        {"seat without offset is its slot", {2, 1}, 3, 0, 0, {}, 0, 0, {2, 1}},
        {"seat 0 without offset", {0}, 2, 0, 0, {}, -1, 2, {}},
        {"table", {5, 9}, 3, 0, 1, {-1, 9, 5}, 0, 0, {2, 1}},
        {"seat not in the table", {5, 4}, 3, 0, 1, {-1, 9, 5}, -1, 2, {}},
        {"table missing", {5}, 2, 0, 1, {}, -1, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The -7 is neither a slot nor an error number, so an output that was not written stands
        // out. The vector has one spare element, which the comparison below leaves out.
        std::vector<int> slots(c.seats.size() + 1, -7);
        int error = -7;
        EXPECT_EQ(psx_ice_hub_map_seats(c.table.empty() ? nullptr : c.table.data(), c.use_table, c.slot_count, c.offset,
                                        c.seats.data(), uint32_t(c.seats.size()), slots.data(), &error),
                  c.result);
        EXPECT_EQ(error, c.error);
        // The slots are compared on success alone; what a refused call leaves in them is not part
        // of the contract tested here.
        if (c.result == 0) {
            EXPECT_EQ(std::vector<int>(slots.begin(), slots.begin() + long(c.seats.size())), c.slots);
        }
    }
    // A count of 2 with null seats is refused, and both outputs may be null.
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 3, 1, nullptr, 2, nullptr, nullptr), -1);
    EXPECT_STREQ(psx_ice_hub_map_error_text(0), "ok");
    EXPECT_STREQ(psx_ice_hub_map_error_text(4), "a session slot has no connection");
    // 4 is the highest code with a text of its own; one beyond it must still return a printable
    // string.
    EXPECT_STREQ(psx_ice_hub_map_error_text(5), "unknown");
}

}  // namespace
