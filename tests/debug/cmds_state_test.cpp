// The server's state the running system records into: the frame recorder, the dispatch watches, the read watch,
// the override getters, the log of dispatches without code, and the frames a freeze dump lists.
#include <cstring>
#include <filesystem>
#include <string>

#include "debug/debug_server.h"
#include "diag/diag.h"
#include "gpu/gpu.h"
#include "sio/sio.h"
#include "tests/debug/cmds_support.h"
#include "tests/diag/crash_test_support.h"
#include "timing/timing.h"

namespace {

using DebugState = DebugCmds;

TEST_F(DebugState, OverrideCountdownsAndGetters) {
    // expected holds the results of four reads in a row. Each read uses up one frame of a positive
    // countdown, so a count of 2 gives the value twice and then -1, which means no override.
    struct Case {
        int32_t value, frames;
        int32_t expected[4];
    };
    const Case cases[] = {
        {0x1234, 2, {0x1234, 0x1234, -1, -1}},
        {0x1234, 0, {0x1234, 0x1234, 0x1234, 0x1234}},  // held until cleared
        {0x1234, -3, {0x1234, 0x1234, 0x1234, 0x1234}},
        {-1, 5, {-1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        debug_input().input_override = c.value;
        debug_input().input_frames = c.frames;
        debug_input().input_override_p2 = c.value;
        debug_input().input_frames_p2 = c.frames;
        // Both ports are read in each pass to show that their countdowns are separate. With one
        // shared counter, a count of 2 would be used up by the first pass and the second would
        // already get -1.
        for (int32_t want : c.expected) {
            EXPECT_EQ(debug_server_get_input_override(), want) << c.value << "/" << c.frames;
            EXPECT_EQ(debug_server_get_input_override_port2(), want) << c.value << "/" << c.frames;
        }
    }

    // The 7 is a marker: as long as no override is set, the getter returns 0 and must leave the
    // caller's variable alone.
    uint32_t axes = 7;
    EXPECT_EQ(debug_server_get_axis_override(&axes), 0);
    EXPECT_EQ(axes, 7u);
    debug_input().axis_override = 1;
    debug_input().axis_st = 0x11223344u;
    EXPECT_EQ(debug_server_get_axis_override(&axes), 1);
    EXPECT_EQ(axes, 0x11223344u);

    uint16_t buttons = 0;
    uint32_t host_axes = 0;
    uint8_t lt = 1, rt = 1;
    EXPECT_EQ(debug_server_get_host_pad(&buttons, &host_axes, &lt, &rt), 0);
    debug_input().host_layer = 1;
    debug_input().host_buttons = 0xFFBF;
    debug_input().host_lt = 9;
    EXPECT_EQ(debug_server_get_host_pad(&buttons, &host_axes, &lt, &rt), 1);
    EXPECT_EQ(buttons, 0xFFBF);
    // The test never sets the host axes, so this is their default, 0x80 in each of the four bytes,
    // which is the centre of a stick.
    EXPECT_EQ(host_axes, 0x80808080u);
    EXPECT_EQ(lt, 9);
    // rt started at 1, so the 0 shows that the getter wrote the unset trigger and did not skip it.
    EXPECT_EQ(rt, 0);
    EXPECT_EQ(debug_server_get_host_pad(nullptr, nullptr, nullptr, nullptr), 1) << "every out-pointer is optional";

    // -5 is a marker again. It survives the refused call, and after the override is on, the
    // trigger that was not set reads 0.
    int32_t tl = -5, tr = -5;
    EXPECT_EQ(debug_server_get_trigger_override(&tl, &tr), 0);
    EXPECT_EQ(tl, -5);
    debug_input().trigger_override = 1;
    debug_input().trigger_lt = 200;
    EXPECT_EQ(debug_server_get_trigger_override(&tl, &tr), 1);
    EXPECT_EQ(tl, 200);
    EXPECT_EQ(tr, 0);

    EXPECT_EQ(debug_server_get_pad_type_override(), -1);
    EXPECT_EQ(debug_server_turbo_enabled(), 0);
    // Any non-zero setting is reported as plain 1, so callers may compare with 1.
    debug_input().turbo_enabled = 5;
    EXPECT_EQ(debug_server_turbo_enabled(), 1);
}

TEST_F(DebugState, GuestReturnAddressNeedsARegisteredContext) {
    // Register 31 holds the return address on MIPS. Until a context is registered there is nothing
    // to read it from, and the answer is 0.
    ctx.gpr[31] = 0x80012345u;
    EXPECT_EQ(debug_guest_ra(), 0u);
    debug_server_set_cpu(&ctx);
    EXPECT_EQ(debug_cpu_ptr, &ctx);
    EXPECT_EQ(debug_guest_ra(), 0x80012345u);
}

TEST_F(DebugState, UnknownDispatchRingKeepsTheNewestAndCountsAtMost1024Addresses) {
    // The sequence number may already have advanced before this test, so the checks count from
    // here instead of from 0.
    const uint64_t base = crash_trace_unknown_seq_get();
    // One record more than the ring's 65,536 slots, so that the last one lands on the first. The
    // loop index is passed as the return address to mark each record.
    for (uint32_t i = 0; i < 65537; ++i) psx_unknown_dispatch_record(0x80700000u, 0x00700000u, i, 0, 0);
    EXPECT_EQ(crash_trace_unknown_seq_get(), base + 65537);
    CrashTraceUnknownRecord r{};
    ASSERT_NE(crash_trace_unknown_get(&r, uint32_t(base)), nullptr);
    EXPECT_EQ(r.seq, base + 65536) << "the first slot was overwritten by the newest";
    EXPECT_EQ(r.ra, 65536u);

    // Distinct addresses are counted until the table of 1,024 is full; later ones are only logged.
    for (uint32_t i = 0; i < 1100; ++i) psx_unknown_dispatch_record(0x80100000u + 4 * i, 0x00100000u + 4 * i, 0, 0, 0);
    // The table is shared with the single address from the loop above, so it fills before all
    // 1,100 new ones are in.
    EXPECT_EQ(crash_trace_unknown_unique_count(), 1024);
    const uint64_t last = crash_trace_unknown_seq_get() - 1;
    crash_trace_unknown_get(&r, uint32_t(last));
    // The last address, number 1,099, came after the table was full, yet its record is in the
    // ring: 0x00100000 + 4 * 1099 = 0x0010112C. The limit applies to the counting and not to the
    // log.
    EXPECT_EQ(r.lookup, 0x00100000u + 4 * 1099);
    psx_unknown_dispatch_record(0x80100000u, 0x00100000u, 0, 0, 0);  // a counted address still counts
    EXPECT_EQ(crash_trace_unknown_unique_count(), 1024);
}

// Recording needs two things, the allocated ring and a CPU context. The test adds them one at a
// time and expects a silent no-op until both are there.
TEST_F(DebugState, RecordFrameNeedsTheRingAndTheContext) {
    debug_server_record_frame();
    EXPECT_EQ(s_history_count, 0u);
    ASSERT_EQ(debug_state_allocate_rings(), 1);
    debug_server_record_frame();
    EXPECT_EQ(s_history_count, 0u) << "no context yet";
    debug_cpu_ptr = &ctx;
    // A frame number beyond the ring's length: 36001 lands in slot 1, where the record is looked
    // up below.
    s_frame_count = 36001;
    ctx.gpr[2] = 0xCAFE0002u;
    ctx.hi = 7;
    ctx.cop0[13] = 0x30;
    // A sample slot is switched on by its own flag. Slot 1 gets the same address without the flag,
    // so the two can be compared on the same memory.
    debug_frame_samples().addrs[3] = 0x80020000u;
    debug_frame_samples().active[3] = 1;
    debug_frame_samples().addrs[1] = 0x80020000u;  // an address without its active flag is not sampled
    // These two bytes are the first and the last of a 128-byte sample, since 0x7F is 127. Together
    // they show that the whole length was copied.
    psx_host_write_byte(0x80020000u, 0x77);
    psx_host_write_byte(0x8002007Fu, 0x66);
    const uint64_t fp_before = debug_fingerprints().total;
    debug_server_record_frame();
    EXPECT_EQ(s_frame_count, 36001u) << "the recorder does not advance the frame counter";
    // The count is the recorded frame number plus one, not the number of records taken: a single
    // frame was stored here, and it still reads 36002.
    EXPECT_EQ(s_history_count, 36002u);
    const DebugFrameRecord& r = s_frame_history[1];
    EXPECT_EQ(r.frame, 36001u);
    EXPECT_EQ(r.verify, -1);
    EXPECT_EQ(r.gpr[2], 0xCAFE0002u);
    EXPECT_EQ(r.hi, 7u);
    EXPECT_EQ(r.cause, 0x30u);
    EXPECT_EQ(r.dispatch_total, 36001u);
    EXPECT_STREQ(r.last_func, "(no tracking)");
    EXPECT_EQ(r.snap_addr[3], 0x80020000u);
    EXPECT_EQ(r.snap[3][0], 0x77);
    EXPECT_EQ(r.snap[3][127], 0x66);
    EXPECT_EQ(r.snap_addr[1], 0x80020000u);
    // The address is kept in the record even for an inactive slot, but the bytes stay 0 although
    // memory holds 0x77 there.
    EXPECT_EQ(r.snap[1][0], 0);
    EXPECT_EQ(debug_fingerprints().total, fp_before + 1);
    // The fingerprint carries the number of the following frame, one more than the 36001 in the
    // history record. Code that pairs the two must allow for that.
    EXPECT_EQ(debug_fingerprints().ring[0].frame, 36002u);
    EXPECT_EQ(debug_fingerprints().ring[0].fp.wr, 0x14650FB0739D0383ull);
}

TEST_F(DebugState, DisplayRingKeepsTheShownFramesVram) {
    gpu_init();
    ASSERT_EQ(debug_state_allocate_rings(), 1);
    debug_cpu_ptr = &ctx;
    // allocated tells whether the pixel store exists after a recorded frame, valid whether that
    // frame's picture was kept. Only the value "0" turns the ring off in these rows; an empty text
    // and even "off" leave it on.
    struct Case {
        const char* env;  // PSX_DISPLAY_RING, null: unset
        bool display_on;
        bool allocated, valid;
    };
    const Case cases[] = {
        {nullptr, false, true, false}, {nullptr, true, true, true}, {"1", true, true, true},
        {"", true, true, true},        {"0", true, false, false},   {"off", true, true, true},
    };
    for (const Case& c : cases) {
        // Each row starts from a reset state so that the setting of the row before cannot carry
        // over. The variable is set after the rings are allocated and still takes effect, so it is
        // consulted later than that.
        debug_state_reset_for_test();
        ASSERT_EQ(debug_state_allocate_rings(), 1);
        if (c.env)
            setenv("PSX_DISPLAY_RING", c.env, 1);
        else
            unsetenv("PSX_DISPLAY_RING");
        // For GP1 command 0x03, a parameter of 0 switches the display on and 1 switches it off.
        gpu_write_gp1(c.display_on ? 0x03000000u : 0x03000001u);
        // One marked pixel is enough to tell a real copy of video memory from a cleared buffer.
        gpu_get_vram()[7] = 0x1234;
        s_frame_count = 70;
        debug_server_record_frame();
        EXPECT_EQ(debug_display_ring().pixels != nullptr, c.allocated) << (c.env ? c.env : "unset");
        if (!c.allocated) continue;
        // The display ring has 64 entries, so frame 70 goes to entry 6.
        const DebugDisplayEntry& e = debug_display_ring().entries[70 % 64];
        EXPECT_EQ(e.frame, 70);
        // With the display off the entry still gets its frame number but is marked invalid, so a
        // reader must test valid before using the pixels.
        EXPECT_EQ(e.valid, c.valid ? 1 : 0) << (c.env ? c.env : "unset");
        if (c.valid) {
            EXPECT_EQ(e.pixels[7], 0x1234);
            EXPECT_EQ(e.info.disabled, 0);
        }
    }
    // The environment and video memory outlive this test, so both are put back for the ones that
    // follow.
    unsetenv("PSX_DISPLAY_RING");
    gpu_get_vram()[7] = 0;
}

TEST_F(DebugState, ReadWatchRecordsOnlyItsWindowInTheArmedFrame) {
    // The window includes its lower bound and excludes its upper one: 0x100C is recorded and
    // 0x1010 is not. The frame must match exactly, so frames 4 and 6 record nothing even for an
    // address inside.
    debug_access_record().watch_lo = 0x1000;
    debug_access_record().watch_hi = 0x1010;
    debug_access_record().frame = 5;
    struct Case {
        uint64_t frame;
        uint32_t address;
        bool recorded;
    };
    const Case cases[] = {{5, 0x1000, true},  {5, 0x100C, true},  {5, 0x1010, false},
                          {5, 0x0FFC, false}, {4, 0x1004, false}, {6, 0x1004, false}};
    uint32_t held = 0;
    for (const Case& c : cases) {
        s_frame_count = c.frame;
        debug_server_trace_ram_read_watch(c.address, 0xAB);
        // Adds 1 for a row that should be recorded and 0 otherwise, which gives the running number
        // of records to expect.
        held += c.recorded;
        ASSERT_EQ(debug_access_record().count, held) << c.frame << " " << c.address;
    }
    EXPECT_EQ(debug_access_record().records[1].kind, 4);
    EXPECT_EQ(debug_access_record().records[1].address, 0x100Cu);
    EXPECT_EQ(debug_access_record().records[1].value, 0xABu);
    s_frame_count = 5;
    // Setting the count to the capacity reaches the full state without making that many reads. A
    // further read must leave the count alone and add to overflow, so lost records remain visible.
    debug_access_record().count = kDebugAccessRecords;
    debug_server_trace_ram_read_watch(0x1000, 1);
    EXPECT_EQ(debug_access_record().count, kDebugAccessRecords);
    EXPECT_EQ(debug_access_record().overflow, 1u);
}

TEST_F(DebugState, CycleWatchPointAndRegionModes) {
    // Point mode: each dispatch of the anchor is a hit until the maximum, which disarms.
    debug_cycle_watch().armed = 1;
    // With no end address set, the watch works in point mode.
    debug_cycle_watch().anchor_raw = 0x80010000u;
    debug_cycle_watch().anchor_phys = 0x00010000u;
    debug_cycle_watch().max_hits = 2;
    // A result of 0 tells the caller not to pause: the cycle watch observes a dispatch without
    // stopping it.
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010000u, nullptr), 0);
    EXPECT_EQ(debug_cycle_watch().hits, 1u);
    // No cycles have passed since the last call, so this one is taken as the same dispatch
    // reported twice.
    debug_server_dirty_break_maybe_pause(0x80010000u, nullptr);
    EXPECT_EQ(debug_cycle_watch().hits, 1u) << "the same address at the same cycle is one observation";
    psx_advance_cycles(10);
    // 0x80010000 and 0xA0010000 are the cached and the uncached view of physical address
    // 0x00010000, so matching has to be done on the physical one.
    debug_server_dirty_break_maybe_pause(0xA0010000u, nullptr);  // the same physical address
    EXPECT_EQ(debug_cycle_watch().hits, 2u);
    EXPECT_EQ(debug_cycle_watch().armed, 0) << "the maximum disarms";
    EXPECT_EQ(debug_cycle_watch().ring[1].hit, 1u);
    // In point mode an entry holds the cycle counter at the hit, so a distance is the difference
    // of two entries.
    EXPECT_EQ(debug_cycle_watch().ring[1].cycles - debug_cycle_watch().ring[0].cycles, 10u);

    // Region mode: the anchor opens a region, the end closes it with its length.
    debug_state_reset_for_test();
    debug_cycle_watch().armed = 1;
    debug_cycle_watch().anchor_phys = 0x00010000u;
    // A non-zero end address selects region mode.
    debug_cycle_watch().end_phys = 0x00010100u;
    debug_cycle_watch().max_hits = 1;
    debug_server_dirty_break_maybe_pause(0x80010100u, nullptr);
    EXPECT_EQ(debug_cycle_watch().hits, 0u) << "an end outside a region is not a hit";
    // These three cycles pass before the region opens and must not be counted in its length.
    psx_advance_cycles(3);
    debug_server_dirty_break_maybe_pause(0x80010000u, nullptr);
    EXPECT_EQ(debug_cycle_watch().in_region, 1);
    psx_advance_cycles(25);
    debug_server_dirty_break_maybe_pause(0x80010100u, nullptr);
    EXPECT_EQ(debug_cycle_watch().hits, 1u);
    // In region mode the same field holds the length itself: 25 cycles from anchor to end, without
    // the 3 before. The entry's pc is the physical end address and not the anchor.
    EXPECT_EQ(debug_cycle_watch().ring[0].cycles, 25u);
    EXPECT_EQ(debug_cycle_watch().ring[0].pc, 0x00010100u);
    EXPECT_EQ(debug_cycle_watch().in_region, 0);
    EXPECT_EQ(debug_cycle_watch().armed, 0);
}

TEST_F(DebugState, StartUpArming) {
    struct Case {
        uint32_t asked, kept;
    };
    // The number of hits asked for is kept within 1 to 1024: 0 becomes 1 and 5000 becomes 1024.
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{1024, 1024}, Case{5000, 1024}}) {
        // A leftover count from an earlier watch; arming must start again from 0, or the new watch
        // would reach its maximum too soon.
        debug_cycle_watch().hits = 9;
        debug_state_arm_cycle_watch(0x80010000u, 0xA0010100u, c.asked);
        EXPECT_EQ(debug_cycle_watch().max_hits, c.kept) << c.asked;
        EXPECT_EQ(debug_cycle_watch().hits, 0u);
        EXPECT_EQ(debug_cycle_watch().armed, 1);
        EXPECT_EQ(debug_cycle_watch().anchor_phys, 0x00010000u);
        EXPECT_EQ(debug_cycle_watch().end_phys, 0x00010100u);
        // All ones equals no address reduced to its physical form, so a fresh watch starts with no
        // address already seen.
        EXPECT_EQ(debug_cycle_watch().last_phys, 0xFFFFFFFFu);
    }
    EXPECT_EQ(debug_state_dispatch_watch_armed(), 1);
    debug_cycle_watch().armed = 0;
    EXPECT_EQ(debug_state_dispatch_watch_armed(), 0);
    debug_dirty_break().active = 1;
    // The dispatch watch counts as armed when either of its two users is active, so switching one
    // off must not silence the other.
    EXPECT_EQ(debug_state_dispatch_watch_armed(), 1);

    // The flag is a global outside the fixture's state, so it is saved here and put back once the
    // window checks are done.
    const int saved = g_ram_read_watch_active;
    g_ram_read_watch_active = 0;
    debug_state_arm_read_watch(0x2000, 0x1000);
    EXPECT_EQ(g_ram_read_watch_active, 0) << "an empty window arms nothing";
    // The bounds are stored even when the window is empty; it is the flag that stays down.
    EXPECT_EQ(debug_access_record().watch_lo, 0x2000u);
    debug_state_arm_read_watch(0x1000, 0x2000);
    EXPECT_EQ(g_ram_read_watch_active, 1);
    g_ram_read_watch_active = saved;

    // Leftovers of an earlier recording, which arming a new frame has to clear.
    debug_access_record().count = 4;
    debug_access_record().overflow = 2;
    debug_state_arm_record_frame(30);
    EXPECT_EQ(debug_access_record().frame, 30);
    EXPECT_EQ(debug_access_record().count + debug_access_record().overflow, 0u);

    debug_state_arm_cold_boot_pad(2);
    // Pad buttons are active low, so 0xFFFF means that none is pressed. The override is still in
    // force on the second read.
    EXPECT_EQ(debug_server_get_input_override(), 0xFFFF);
    EXPECT_EQ(debug_server_get_input_override(), 0xFFFF) << "no countdown";
    uint32_t axes = 0;
    EXPECT_EQ(debug_server_get_axis_override(&axes), 1);
    EXPECT_EQ(axes, 0x80808080u);
    EXPECT_EQ(debug_server_get_pad_type_override(), 2);

    ASSERT_EQ(debug_state_allocate_rings(), 1);
    debug_state_arm_fn_filter(0x80010000u, 0x80020000u);
    // The filter is read back through the command's reply, which shows both the bounds and that it
    // is active.
    EXPECT_NE(debug_run("{\"cmd\":\"fn_stats\"}")
                  .find("\"filter_lo\":\"0x80010000\",\"filter_hi\":\"0x80020000\",\"active\":1"),
              std::string::npos);
}

// A freeze dump written while the server records frames lists them in its "frame_history" section.
TEST_F(DebugState, AFreezeDumpHoldsTheRecordedFrames) {
    const auto home = std::filesystem::current_path();
    // The dumps are looked for in this folder, which becomes the current directory, so a dump left
    // elsewhere by another run cannot be counted.
    const auto dir = crash_test_folder("debug_frames");
    std::filesystem::current_path(dir);
    freeze_heartbeat_reset_for_test();
    ASSERT_EQ(debug_state_allocate_rings(), 1);
    debug_cpu_ptr = &ctx;
    for (uint64_t f = 0; f < 3; ++f) {
        s_frame_count = f;
        // Gives each frame its own status register value: frame 2 gets 0x102, which is looked for
        // in the dump below.
        ctx.cop0[12] = 0x100u + uint32_t(f);
        debug_server_record_frame();
    }
    // The frame counter now stands still while the heartbeat goes on ticking, and that is what
    // makes the dump be written.
    s_frame_count = 3;
    for (int i = 0; i < 20; ++i) freeze_heartbeat_tick();
    const auto found = files_starting_with(dir, "psx_freeze_dump_");
    ASSERT_EQ(found.size(), 1u);
    const auto d = json_fields(found[0], {"frame_history.0.frame", "frame_history.2.sr", "frame_history.3",
                                          "frame_history.1.last_func", "wtrace"});
    // Five fields were asked for and six come back, because the first entry is the verdict on the
    // JSON itself.
    ASSERT_EQ(d.size(), 6u);
    EXPECT_EQ(d[0], "valid");
    EXPECT_EQ(d[1], "0");
    EXPECT_EQ(d[2], "\"0x00000102\"");
    // Frames 0 to 2 were recorded, so the list must end there and have no element 3.
    EXPECT_EQ(d[3], "<missing>");
    EXPECT_EQ(d[4], "\"(no tracking)\"");
    EXPECT_EQ(d[5], "[]");

    // Without a history the section is the empty array.
    debug_state_reset_for_test();
    // The first dump is deleted so that the one found next must be new, and the heartbeat is reset
    // so that the same standstill can trigger again.
    for (const auto& dump : found) std::filesystem::remove(dump);
    freeze_heartbeat_reset_for_test();
    for (int i = 0; i < 20; ++i) freeze_heartbeat_tick();
    const auto again = files_starting_with(dir, "psx_freeze_dump_");
    ASSERT_EQ(again.size(), 1u);
    const auto e = json_fields(again[0], {"frame_history"});
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1], "[]");
    freeze_heartbeat_reset_for_test();
    // The working directory is restored before the folder is deleted, so the process is never left
    // in a directory that no longer exists.
    std::filesystem::current_path(home);
    std::filesystem::remove_all(dir);
}

}  // namespace
