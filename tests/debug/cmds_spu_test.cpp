// The SPU and audio commands against an SPU powered on in process and keyed through its registers: each reply
// byte for byte, filled from the SPU's and the audio trace's own accessors, the edge cases as table rows.
#include "devices/audio_output.h"
#include "tests/debug/cmds_devices_support.h"
#include "tests/spu/spu_fixture.h"

namespace {

// The message goes into the JSON without escaping, so a text with a quote or a backslash would
// give an expected line no JSON writer produces. The ones passed below have neither.
std::string err_reply(int id, const char* message) {
    return strf("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}\n", id, message);
}

// Joins the debug server's state with a powered-on SPU, so a test can set registers, run samples
// and send a command in one process, with no socket or thread between cause and reply.
class SpuCmds : public WithDebugState<SpuMachine> {
protected:
    // The base set-up runs first because it powers the machine on. Clearing the audio trace and
    // the SPU event ring afterwards also drops what that start recorded, which is why the events
    // test can expect a total of 0 before it keys a voice.
    void SetUp() override {
        WithDebugState<SpuMachine>::SetUp();
        audio_trace_init();
        spu_event_reset();
    }
    // Three voices keyed on from one block, voice 1 with its start register at 0x0200.
    static void key_three() {
        put_constant_block(0x1000, 0x0C, 0x03, 3);
        voice_full_level(0, 0x1000, 0x1000 / 8);
        // Start registers count in units of 8 bytes: 0x0200 * 8 = 0x1000, the same block voices 0
        // and 2 reach through 0x1000 / 8. The three pitches differ so that the voices can be told
        // apart in a reply.
        voice_full_level(1, 0x0800, 0x0200);
        voice_full_level(2, 0x0400, 0x1000 / 8);
        // One write with bits 0 to 2 set keys all three voices. It comes last because the voices
        // must have their pitch and start address before they are keyed on.
        spu_write(kKonLo, 0x7);
    }
    // Builds one element of the expected "events" array. The comma goes in front of an element, so
    // the caller passes first = true for the element that opens the list.
    static std::string spu_event_json(const SpuEvent& e, bool first) {
        // Indexed by the event's kind, so the order is part of the reply format: a key-off is kind
        // 2. Kind 0 and kinds above 5 both print as "?".
        static const char* const kinds[] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
        return strf("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%d,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
                    "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
                    first ? "" : ",", (unsigned long long)e.seq, e.frame, e.kind <= 5 ? kinds[e.kind] : "?", e.voice,
                    e.pitch, e.address, e.adsr1, e.adsr2, e.volume_left, e.volume_right);
    }
};

TEST_F(SpuCmds, StatusAndVoicesAreTheSpusOwn) {
    spu_write(kSpuCnt, 0xC000);
    spu_write(kMainL, 0x4000);  // fixed volume, the 15-bit value negative
    spu_write(kMainR, 0x2000);
    key_three();
    advance_samples(64);

    // Both snapshots are taken after the samples have run, and no time passes between them and the
    // commands. That is what allows moving values such as counters, positions and envelopes to be
    // compared exactly.
    SpuDebugInfo d{};
    SpuGlobalState g{};
    spu_debug_info(&d);
    spu_get_global_state(&g);
    // Guards the premise of the test: with a value of zero or more, the reply could print the
    // volume as unsigned and still match.
    ASSERT_LT(d.main_volume_left_half, 0);
    // This reply draws on two accessors: volumes and frame counters come from the debug info,
    // masks and addresses from the global state. Masks are cut to 24 bits for the 24 voices and
    // addresses to 20 bits, so no field grows wider than its format.
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"spu_status\",\"id\":1}"),
              strf("{\"id\":1,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,"
                   "\"cd_l\":%d,\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,"
                   "\"last_peak\":%d,\"peak\":%d,\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,"
                   "\"cd_underflow_frames\":%llu,\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\","
                   "\"endx\":\"0x%06X\",\"irq_flag\":%u,\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,"
                   "\"reverb_mbase\":\"0x%05X\",\"reverb_cur\":\"0x%05X\",\"capture_pos\":\"0x%03X\","
                   "\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\","
                   "\"sweep_main\":%u}\n",
                   d.spucnt & 0xFFFF, d.active_mask & 0xFFFFFF, d.main_volume_left_half, d.main_volume_right_half,
                   d.cd_volume_left, d.cd_volume_right, d.key_on_count, (unsigned long long)d.render_frames,
                   (unsigned long long)d.nonzero_frames, int(d.last_peak), int(d.peak), d.cd_frames_buffered,
                   (unsigned long long)d.cd_push_frames, (unsigned long long)d.cd_overflow_frames,
                   (unsigned long long)d.cd_underflow_frames, g.pitch_mod_enable & 0xFFFFFF, g.noise_enable & 0xFFFFFF,
                   g.reverb_enable & 0xFFFFFF, g.endx & 0xFFFFFF, g.irq_flag, g.irq_address & 0xFFFFF,
                   g.reverb_master_enable, g.reverb_start & 0xFFFFF, g.reverb_current & 0xFFFFF, g.capture_pos & 0xFFF,
                   g.noise_level, g.sweep_left_mask & 0xFFFFFF, g.sweep_right_mask & 0xFFFFFF, g.main_sweep_mask));
    // A literal number, unlike the values above that come from the accessors. Three keyed voices
    // must count as three, so a counter stuck at zero on both sides cannot pass.
    EXPECT_EQ(d.key_on_count, 3u);

    // Here the main volumes are four-digit hex taken from the global state, whereas spu_status
    // prints the debug info's halves as signed decimals. The two replies therefore show different
    // text for the same setting.
    std::string voices =
        strf("{\"id\":2,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\",\"kon\":\"0x%06X\","
             "\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\","
             "\"active_mask\":\"0x%06X\",\"voices\":[",
             g.spucnt, g.main_volume_left, g.main_volume_right, g.kon_latch, g.koff_latch, g.pitch_mod_enable,
             g.noise_enable, g.reverb_enable, g.endx, g.active_mask);
    // Idle voices are listed too, so the array has 24 elements whatever is playing.
    for (int v = 0; v < 24; ++v) {
        SpuVoiceState s{};
        spu_get_voice_state(uint32_t(v), &s);
        // The start and repeat registers are multiplied by 8 to give byte addresses, while
        // cur_addr and repeat_addr are printed as they come. The live volumes pass through int16_t
        // so that a negative level prints with its sign: 0xFFFF becomes -1.
        voices += strf("%s{\"v\":%d,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\","
                       "\"start\":\"0x%05X\",\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\","
                       "\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%d,"
                       "\"phase\":\"0x%04X\",\"env\":\"0x%04X\",\"env_phase\":%d,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
                       v ? "," : "", v, int(s.active), s.volume_left, s.volume_right, s.pitch, s.start_address * 8,
                       s.repeat_address * 8, s.adsr1, s.adsr2, s.cur_addr, s.repeat_addr, s.block_flags, s.index,
                       s.pitch_counter_low, s.env_level, s.env_phase, int16_t(s.live_volume_left),
                       int16_t(s.live_volume_right));
    }
    const std::string reply = debug_reply_to("{\"cmd\":\"spu_voices\",\"id\":2}");
    EXPECT_EQ(reply, voices + "]}\n");
    // Checks voice 1 against fixed text, independent of the formula above: its start register
    // 0x0200 must appear as byte address 0x01000, and its pitch as the 0x0800 given in key_three.
    EXPECT_NE(reply.find("{\"v\":1,\"active\":1,\"vol_l\":\"0x3FFF\",\"vol_r\":\"0x3FFF\",\"pitch\":\"0x0800\","
                         "\"start\":\"0x01000\""),
              std::string::npos)
        << reply;
    EXPECT_NE(reply.find("{\"v\":23,"), std::string::npos);
}

TEST_F(SpuCmds, SoundRamReadsStayInsideSoundRam) {
    // Points into the live sound RAM, so the pattern written here is what the command reads back,
    // without going through the transfer registers.
    uint8_t* ram = spu_get_ram_ptr();
    const uint32_t size = spu_get_ram_bytes();
    // The table rows are built on this size: 524288 is the first address past the end and 524272
    // lies 16 bytes before it.
    ASSERT_EQ(size, 512u * 1024u);
    // Adding i >> 8 makes neighbouring 256-byte pages differ: byte 0 is 0x00 but byte 0x100 is
    // 0x01, although 0x100 * 7 also ends in 0x00. A read from the wrong page would therefore show.
    for (uint32_t i = 0; i < size; ++i) ram[i] = uint8_t(i * 7 + (i >> 8));
    // Makes no range check of its own, so a row's addr + count must not pass the end of sound RAM.
    auto hex = [&](uint32_t at, uint32_t n) {
        std::string out;
        for (uint32_t i = 0; i < n; ++i) out += strf("%02X", ram[at + i]);
        return out;
    };
    // addr and count are what the reply must report, not what was asked. Without "len" 16 bytes
    // come back, a length below 1 becomes 1 and one above 4096 becomes 4096. A start at or past
    // the end is still ok, with no bytes. Text that is no number reads as 0, and "0x20" as 32.
    struct Case {
        const char* keys;
        uint32_t addr, count;
    } cases[] = {
        {"", 0, 16},
        {",\"len\":0", 0, 1},
        {",\"len\":-3", 0, 1},
        {",\"addr\":\"0x1000\",\"len\":10000", 0x1000, 4096},
        {",\"addr\":524272,\"len\":64", 524272, 16},  // near the end: fewer bytes than asked
        {",\"addr\":524288", 524288, 0},
        {",\"addr\":-1,\"len\":8", 0xFFFFFFFFu, 0},
        {",\"addr\":\"x\",\"len\":\"0x20\"", 0, 32},
    };
    for (const Case& c : cases) {
        const std::string line = std::string("{\"cmd\":\"spu_ram\",\"id\":3") + c.keys + "}";
        // %05X sets a minimum width, so address -1 is echoed with all its digits, as 0xFFFFFFFF.
        EXPECT_EQ(debug_reply_to(line),
                  strf("{\"id\":3,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"", c.addr, c.count) +
                      (c.count ? hex(c.addr, c.count) : "") + "\"}\n")
            << line;
    }
}

TEST_F(SpuCmds, EventsListTheNewestAndResetEmptiesTheRing) {
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"spu_events\",\"id\":4}"),
              "{\"id\":4,\"ok\":true,\"total\":0,\"count\":0,\"events\":[]}\n");
    key_three();
    // Bit 1 releases voice 1. With the three key-ons this makes four events, the total the rows
    // below rely on.
    spu_write(kKoffLo, 0x2);
    SpuEvent e[8];
    // The buffer has room for eight, so a result of 4 means that everything recorded so far is in
    // e, oldest first.
    ASSERT_EQ(spu_event_get(e, 8), 4u);
    EXPECT_EQ(e[3].kind, 2) << "the key-off";
    EXPECT_EQ(e[1].address, 0x1000u) << "voice 1 starts at register 0x0200";
    // first is the index in e of the oldest event the reply should hold, 4 - n: a count of 2
    // starts at e[2]. A count of 0 is raised to 1, and 99999 falls back to the four there are.
    struct Case {
        const char* keys;
        uint32_t first, n;
    } cases[] = {
        {"", 0, 4}, {",\"count\":1", 3, 1}, {",\"count\":0", 3, 1}, {",\"count\":2", 2, 2}, {",\"count\":99999", 0, 4}};
    for (const Case& c : cases) {
        // "total" stays at 4 however few events are asked for; "count" is the number really
        // listed.
        std::string expected = strf("{\"id\":4,\"ok\":true,\"total\":4,\"count\":%u,\"events\":[", c.n);
        for (uint32_t i = 0; i < c.n; ++i) expected += spu_event_json(e[c.first + i], i == 0);
        EXPECT_EQ(debug_reply_to(std::string("{\"cmd\":\"spu_events\",\"id\":4") + c.keys + "}"), expected + "]}\n")
            << c.keys;
    }
    // This reply ends in two newlines, unlike the others in these tests, and a client that reads
    // line by line sees an empty line after it.
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"spu_events_reset\",\"id\":5}"), "{\"id\":5,\"ok\":true}\n\n");
    // The total returns to 0 as well, so the reset restarts the count besides emptying the list.
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"spu_events\",\"id\":4}"),
              "{\"id\":4,\"ok\":true,\"total\":0,\"count\":0,\"events\":[]}\n");
}

TEST_F(SpuCmds, AudioStatsWithTheHostOutputClosed) {
    key_three();
    advance_samples(100);
    AudioTraceStats s{};
    audio_trace_get_stats(&s);
    // What the getter leaves in these goes into the expected text, so the values of a closed
    // output are not spelled out here, apart from the literal zeros for "active" and "fill_ms".
    double fill = 0, target = 0, correction = 0;
    uint64_t underruns = 0, drops = 0;
    int32_t legacy = 1, rate = 44100;
    const int32_t active = psx_audio_out_stats(&fill, &target, &underruns, &drops, &correction, &legacy, &rate);
    // The expected line has "active":0 written into it, so with an open host output the comparison
    // would mean nothing.
    ASSERT_EQ(active, 0);
    std::string taps;
    // The position is the tap number used to index the trace's arrays, so names and order must
    // match the command's.
    const char* names[3] = {"spu_out", "cd_in", "host"};
    for (int t = 0; t < 3; ++t)
        taps += strf("%s{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,\"rate\":%u}",
                     t ? "," : "", names[t], (unsigned long long)s.frames[t], (unsigned long long)s.nonsilent_frames[t],
                     (unsigned long long)s.loud_frames[t], s.peak[t], uint32_t(audio_trace_tap_rate(uint32_t(t))));
    const std::string reply = debug_reply_to("{\"cmd\":\"audio_stats\",\"id\":6}");
    // "underruns" occurs twice with different sources: the outer one comes from the audio trace,
    // the one inside "out" from the host output. Likewise "spu_out" names a tap and also the
    // object with the SPU's own queue.
    EXPECT_EQ(reply, strf("{\"id\":6,\"ok\":true,\"taps\":[%s],\"pump_calls\":%llu,\"pump_skips\":%llu,"
                          "\"underruns\":%llu,\"queue_hiwater\":%u,\"queue_lowater\":%u,\"mutes\":%llu,"
                          "\"unmutes\":%llu,\"events_total\":%llu,\"out\":{\"active\":0,\"mode\":\"%s\","
                          "\"host_rate\":%d,\"fill_ms\":0.0,\"target_ms\":%.1f,\"underruns\":%llu,"
                          "\"overflow_drops\":%llu,\"correction\":%.5f},\"spu_out\":{\"queued\":%u,\"drops\":%llu}}\n",
                          taps.c_str(), (unsigned long long)s.pump_calls, (unsigned long long)s.pump_skips,
                          (unsigned long long)s.underruns, s.queue_high_water, s.queue_low_water,
                          (unsigned long long)s.mute_events, (unsigned long long)s.unmute_events,
                          (unsigned long long)s.events_recorded, legacy ? "legacy-push" : "bridge-pull", rate, target,
                          (unsigned long long)underruns, (unsigned long long)drops, correction,
                          uint32_t(spu_output_available()), (unsigned long long)spu_output_overflow_drops()));
    // Being checked after the reply, this also shows that asking for statistics does not drain the
    // queue.
    EXPECT_GT(spu_output_available(), 0) << "the SPU produced frames that wait for the host";
}

TEST_F(SpuCmds, WavDumpRefusesAndMissingPathComesFirst) {
    // The process id in the name keeps test runs that share the temporary directory from seeing
    // each other's file.
    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / ("zp_debug_wav_" + std::to_string(::getpid()) + ".wav");
    const std::string p = out.string();
    // An absent or empty path is reported before the tap is looked at, even when the tap is
    // nonsense. With a path, the default tap is refused too, since this test runs no samples to
    // dump. The 20-digit count does not fit in 64 bits and must still end in the ordinary error.
    struct Case {
        std::string keys;
        const char* err;
    } cases[] = {
        {"", "missing path"},
        {",\"path\":\"\",\"tap\":0", "missing path"},
        {",\"tap\":\"x\",\"start\":\"-5\"", "missing path"},
        {",\"path\":\"" + p + "\"", "dump failed (bad tap/path or empty ring)"},
        {",\"path\":\"" + p + "\",\"tap\":9,\"start\":\"0x10\",\"count\":\"99999999999999999999\"",
         "dump failed (bad tap/path or empty ring)"},
        {",\"path\":\"" + p + "\",\"tap\":-1,\"start\":12,\"count\":-4", "dump failed (bad tap/path or empty ring)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(debug_reply_to("{\"cmd\":\"audio_wav\",\"id\":7" + c.keys + "}"), err_reply(7, c.err)) << c.keys;
    EXPECT_FALSE(std::filesystem::exists(out)) << "nothing is written";
}

TEST_F(SpuCmds, AudioEventsListTheNewestOldestFirst) {
    audio_trace_note_frame(42);
    // The kinds cover both ends of the name table: 10 is its last entry, while 0 and 11 must print
    // as "?". The row with kind 7 stands last because a check below expects it to be the newest.
    const struct {
        uint16_t kind;
        int32_t a;
        uint32_t b;
    } pushed[] = {{1, 0x1F801D88, 7}, {4, -1, 0}, {10, 5, 0xFFFFFFFFu}, {0, 1, 1}, {11, 2, 3}, {7, 588, 0}};
    for (const auto& p : pushed) audio_trace_event(p.kind, p.a, p.b);
    const uint64_t total = audio_trace_events_total();
    AudioTraceEvent e[16];
    const uint32_t held = uint32_t(audio_trace_events_get(e, 16));
    // Equal numbers prove that no event has been lost and that e holds the whole history. The next
    // check allows more than six, so events recorded before the pushed ones do no harm.
    ASSERT_EQ(uint64_t(held), total);
    ASSERT_GE(held, 6u);
    static const char* const kinds[] = {"?",      "REG",     "RENDER", "SKIP",    "UNDERRUN", "MUTE",
                                        "UNMUTE", "CD_PUSH", "DMA",    "XA_ZERO", "SINK_DROP"};
    // The signed value is printed as unsigned hex, so -1 becomes 0xFFFFFFFF.
    auto event_json = [&](const AudioTraceEvent& x, bool first) {
        return strf("%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}",
                    first ? "" : ",", (unsigned long long)x.seq, (unsigned long long)x.tap0_frames, x.frame,
                    x.type <= 10 ? kinds[x.type] : "?", uint32_t(x.value), x.extra);
    };
    struct Case {
        const char* keys;
        uint32_t n;
    } cases[] = {{"", held}, {",\"count\":1", 1}, {",\"count\":-2", 1}, {",\"count\":3", 3}, {",\"count\":9000", held}};
    for (const Case& c : cases) {
        std::string expected =
            strf("{\"id\":8,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", (unsigned long long)total, c.n);
        // Picks the last n events but keeps them oldest first: with 6 held and n = 3 the indices
        // are 3, 4 and 5.
        for (uint32_t i = 0; i < c.n; ++i) expected += event_json(e[held - c.n + i], i == 0);
        EXPECT_EQ(debug_reply_to(std::string("{\"cmd\":\"audio_events\",\"id\":8") + c.keys + "}"), expected + "]}\n")
            << c.keys;
    }
    const std::string newest = debug_reply_to("{\"cmd\":\"audio_events\",\"id\":8,\"count\":1}");
    // 588 is 0x24C, the value of the row pushed last.
    EXPECT_NE(newest.find("\"kind\":\"CD_PUSH\",\"a\":\"0x24C\""), std::string::npos) << newest;
    // A count of 6 reaches back exactly over the pushed rows, whatever was recorded before them.
    const std::string all = debug_reply_to("{\"cmd\":\"audio_events\",\"id\":8,\"count\":6}");
    EXPECT_NE(all.find("\"kind\":\"?\",\"a\":\"0x2\",\"b\":\"0x3\""), std::string::npos) << "kind 11";
    EXPECT_NE(all.find("\"kind\":\"UNDERRUN\",\"a\":\"0xFFFFFFFF\""), std::string::npos) << all;
}

}  // namespace
