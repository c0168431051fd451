// Guest threads, kernel events, BIOS calls, undispatchable addresses, the guest console, the BIOS image, the
// HLE ring, exception contexts and the freeze check: each reply compared byte for byte with the state it reads.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bios/bios.h"
#include "bus/bus.h"
#include "cpu/exceptions.h"
#include "cpu/scheduler.h"
#include "diag/diag.h"
#include "diag/diag_state.h"
#include "tests/debug/cmds_support.h"
#include "tests/debug/strf.h"
#include "timing/timing.h"

namespace {

// Checks commands that print recorded machine state. A test feeds state in through the recorders,
// the guest's RAM or the globals, runs a request line through debug_run, and compares the reply
// with text built from the same state. Most counters belong to the process, so tests either reset
// them or take a base value first and expect sequences relative to it. The fixture resets the BIOS
// call log on top of the base reset, and puts the thread ring's counter back afterwards.
class DebugTraceCmds : public DebugCmds {
protected:
    // The base comes first, since it starts the machine and resets the debug state. The BIOS call
    // log has a reset of its own, and the log test depends on it when it expects a total of 0
    // before recording anything.
    void SetUp() override {
        DebugCmds::SetUp();
        debug_bioscall_reset_for_test();
        saved_thread_seq_ = g_thread_ctx_ring_seq;
    }
    // Undoes the setup in reverse order. Only the counter goes back; the records a test wrote into
    // the ring stay there.
    void TearDown() override {
        g_thread_ctx_ring_seq = saved_thread_seq_;
        DebugCmds::TearDown();
    }
    // Writes one word straight into host memory, past the bus. The offset counts from the start of
    // RAM and is not a guest address, so 0x100000 here is what the guest sees at 0x80100000.
    // Nothing checks the range: offset + 4 must not pass the end of RAM.
    void put_word(uint32_t offset, uint32_t value) { std::memcpy(memory_get_ram_ptr() + offset, &value, 4); }

private:
    // Needed because the thread ring test sets the process-wide counter to 0 and appends its own
    // records.
    uint64_t saved_thread_seq_ = 0;
};

// Formats one ring record as the reply should print it; the first record of a list goes without
// its leading comma. Kind 0 prints as save and any other kind as restore. Record 236 of the test
// below gives frame 118, save and tcb 0x800100EC.
std::string ctx_record(const ThreadCtxRecord& r, bool first) {
    return strf(
        "%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\",\"sp\":\"0x%08X\","
        "\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
        first ? "" : ",", r.seq, r.frame, r.kind ? "restore" : "save", r.tcb, r.resume_pc, r.sp, r.ra, r.sr, r.epc);
}

// Checks the default window, a count of zero and a count above the ring size, then that the
// context switch functions themselves append records.
TEST_F(DebugTraceCmds, ThreadContextRingWindowsAndClamps) {
    // 300 records as the scheduler appends them: the ring holds the newest 256.
    g_thread_ctx_ring_seq = 0;
    // The slot is the counter's low 8 bits before the increment, so record 256 overwrites slot 0
    // and record 299 lands in slot 43. Records 0 to 43 are gone afterwards. The values differ per
    // record, so a reply that starts at the wrong one can't match.
    for (uint32_t s = 0; s < 300; ++s)
        g_thread_ctx_ring[g_thread_ctx_ring_seq++ & 0xFF] = {
            s,      s / 2,          uint8_t(s & 1), 0x80010000u + s, 0x80020000u + s, 0x801FFF00u - s, 0x80030000u + s,
            0x401u, 0x80040000u + s};
    // Builds the reply for n records from sequence first on, reading them back from the ring. With
    // n = 0 the loop adds nothing and the list stays empty.
    auto expected = [](uint64_t first, uint64_t n) {
        std::string s = strf("{\"id\":1,\"ok\":true,\"total\":300,\"available\":256,\"entries\":[");
        for (uint64_t q = first; q < first + n; ++q) s += ctx_record(g_thread_ctx_ring[q & 0xFF], q == first);
        return s + "]}\n\n";
    };
    // Without a count the newest 64 records are sent, oldest first: 300 - 64 = 236.
    EXPECT_EQ(debug_run("{\"cmd\":\"thread_ctx_ring\",\"id\":1}"), expected(236, 64));
    // Zero is taken as given and doesn't fall back to the default of 64.
    EXPECT_EQ(debug_run("{\"cmd\":\"thread_ctx_ring\",\"id\":1,\"count\":0}"), expected(0, 0));
    // The count is cut to the 256 records held, so the list starts at 300 - 256 = 44.
    EXPECT_EQ(debug_run("{\"cmd\":\"thread_ctx_ring\",\"id\":1,\"count\":1000}"), expected(44, 256));
    // A real save and restore land in the ring.
    const uint64_t before = g_thread_ctx_ring_seq;
    // The save stores the resume address in the thread block at 0x80100000, and the restore below
    // must hand the same address back.
    psx_save_context_to_tcb(&ctx, 0x80100000u, 0x80012340u);
    EXPECT_EQ(psx_restore_context_from_tcb(&ctx, 0x80100000u), 0x80012340u);
    // Fatal on failure, since the slots read below hold the new records only if exactly two were
    // appended. Here before is 300, so they are slots 44 and 45.
    ASSERT_EQ(g_thread_ctx_ring_seq, before + 2);
    EXPECT_EQ(g_thread_ctx_ring[before & 0xFF].kind, 0);
    EXPECT_EQ(g_thread_ctx_ring[(before + 1) & 0xFF].kind, 1);
    EXPECT_EQ(g_thread_ctx_ring[(before + 1) & 0xFF].resume_pc, 0x80012340u);
}

// Walks the guest's event table, whose address is read from 0x120 and byte size from 0x124. The
// three tables are one too small for a block, one larger than the print limit, and one running off
// the end of RAM.
TEST_F(DebugTraceCmds, EventTableSnapshotBoundsTheWalk) {
    // The fixture leaves debug_cpu_ptr null, and the command must refuse before it reads registers
    // through it.
    EXPECT_EQ(debug_run("{\"cmd\":\"evcb_snapshot\",\"id\":2}"), "{\"id\":2,\"ok\":false,\"error\":\"no cpu ptr\"}\n");
    // The reply takes a0, a1 and v0 from this CPU, which are registers 4, 5 and 2. Three different
    // values show up a swap between them.
    debug_cpu_ptr = &ctx;
    ctx.gpr[2] = 0x11u;
    ctx.gpr[4] = 0x44u;
    ctx.gpr[5] = 0x55u;
    s_frame_count = 7;
    // Builds everything before the first block. Both sequence fields print as 2^64 - 1 in this
    // live snapshot. The counter and the two flags are read from guest memory at the time of the
    // call, so the test doesn't depend on what the boot left there. The size is printed as stored,
    // even when the count is limited.
    auto head = [&](uint32_t base, uint32_t size, uint32_t count) {
        return strf("{\"id\":2,\"ok\":true,\"snapshot\":\n{\"seq\":18446744073709551615,\"fn_entry_seq\":"
                    "18446744073709551615,\"tag\":\"entry\",\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,"
                    "\"entry_count\":%u,\"a0\":\"0x00000044\",\"a1\":\"0x00000055\",\"v0\":\"0x00000011\","
                    "\"counter_7514\":%u,\"flag_755A\":\"0x%08X\",\"flag_75C0\":\"0x%08X\",\"frame\":7,\"entries\":[\n",
                    base, size, count, psx_read_word(0x7514), psx_read_byte(0x755A), psx_read_word(0x75C0));
    };
    // Prints the first five words of a block. A block is seven words (28 bytes) long, and its last
    // two words are not part of the reply. The line break belongs to the block, so a separating
    // comma comes after it.
    auto block = [](uint32_t i, const uint32_t* w) {
        return strf("{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\",\"mode\":\"0x%08X\","
                    "\"fhandler\":\"0x%08X\"}\n",
                    i, w[0], w[1], w[2], w[3], w[4]);
    };
    // A size under one block prints none.
    put_word(0x120, 0x80100000u);
    // 20 / 28 rounds down to 0 blocks.
    put_word(0x124, 20);
    EXPECT_EQ(debug_run("{\"cmd\":\"evcb_snapshot\",\"id\":2}"), head(0x80100000u, 20, 0) + "]}\n}\n\n");
    // A huge size prints 32 blocks read from RAM.
    for (uint32_t i = 0; i < 32 * 7; ++i) put_word(0x100000u + 4 * i, 0xE0000000u + i);
    // 0x2000 bytes would be 292 whole blocks, but the walk stops at 32, the number of blocks
    // filled in above.
    put_word(0x124, 0x2000);
    std::string want = head(0x80100000u, 0x2000, 32);
    for (uint32_t i = 0; i < 32; ++i) {
        // Block i starts at word 7 * i, so block 1 begins with 0xE0000007. A walk with any other
        // block length would print different values from the second block on.
        const uint32_t w[5] = {0xE0000000u + 7 * i, 0xE0000001u + 7 * i, 0xE0000002u + 7 * i, 0xE0000003u + 7 * i,
                               0xE0000004u + 7 * i};
        // The separator stands between blocks only, never after the last one.
        if (i) want += ",\n";
        want += block(i, w);
    }
    EXPECT_EQ(debug_run("{\"cmd\":\"evcb_snapshot\",\"id\":2}"), want + "]}\n}\n\n");
    // A table near the end of RAM: the blocks past the end print as zeros.
    const uint32_t end = g_psx_ram_size;
    // The first block takes 28 of the 40 bytes left. The second has only 12 bytes inside RAM and
    // the third starts 16 bytes past the end; both are expected as zeros, and the count still says
    // 3.
    put_word(0x120, 0x80000000u | (end - 40));
    put_word(0x124, 3 * 28);
    for (uint32_t k = 0; k < 7; ++k) put_word(end - 40 + 4 * k, 0xA0u + k);
    const uint32_t first[5] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4}, zero[5] = {};
    EXPECT_EQ(debug_run("{\"cmd\":\"evcb_snapshot\",\"id\":2}"), head(0x80000000u | (end - 40), 84, 3) +
                                                                     block(0, first) + ",\n" + block(1, zero) + ",\n" +
                                                                     block(2, zero) + "]}\n}\n\n");
}

// Sends each trace command to rings that exist but hold no records, to pin the empty form of every
// reply in the table. At the end the rings are dropped, and the same dump must then report an
// error.
TEST_F(DebugTraceCmds, UnrecordedTracesAnswerEmpty) {
    // Without this the dump commands have no storage to look at; the last check of this test shows
    // the error evcb_walk_dump gives then.
    debug_state_allocate_rings();
    // A byte_seq of -1 gets the same error as a missing one, while 5 is accepted and echoed
    // although nothing matches. The clear commands come last and must succeed on empty rings.
    const struct {
        const char* line;
        const char* reply;
    } rows[] = {
        {"{\"cmd\":\"restore_trace\",\"id\":3,\"count\":9}",
         "{\"id\":3,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"restore_trace_window\",\"id\":3}", "{\"id\":3,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
        {"{\"cmd\":\"restore_trace_window\",\"id\":3,\"byte_seq\":-1}",
         "{\"id\":3,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
        {"{\"cmd\":\"restore_trace_window\",\"id\":3,\"byte_seq\":5}",
         "{\"id\":3,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":5,\"entries\":[],\"emitted\":0}\n"},
        {"{\"cmd\":\"thread_trace\",\"id\":3,\"tcb\":5}",
         "{\"id\":3,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0,\"oldest_seq\":0}\n"},
        {"{\"cmd\":\"sreg_trace_dump\",\"id\":3,\"count\":99999}",
         "{\"id\":3,\"ok\":true,\"total\":0,\"available\":0,\"oldest_seq\":0,\"entries\":[],\"emitted\":0}\n"},
        {"{\"cmd\":\"sreg_trace_find\",\"id\":3}",
         "{\"id\":3,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"sreg_trace_stats\",\"id\":3}",
         "{\"id\":3,\"ok\":true,\"total\":0,\"available\":0,\"capacity\":262144}\n"},
        {"{\"cmd\":\"probe_trace\",\"id\":3}",
         "{\"id\":3,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n\n"},
        {"{\"cmd\":\"evcb_walk_dump\",\"id\":3}",
         "{\"id\":3,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"shown\":0,\"snapshots\":[\n]}\n\n"},
        {"{\"cmd\":\"evcb_walk_stats\",\"id\":3}", "{\"id\":3,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":"
                                                   "0,\"unwound_count\":0,\"pending_active\":0,"
                                                   "\"ring_cap\":4096,\"max_entries\":32}\n\n"},
        {"{\"cmd\":\"restore_trace_clear\",\"id\":3}", "{\"id\":3,\"ok\":true}\n"},
        {"{\"cmd\":\"thread_trace_clear\",\"id\":3}", "{\"id\":3,\"ok\":true}\n"},
        {"{\"cmd\":\"sreg_trace_clear\",\"id\":3}", "{\"id\":3,\"ok\":true}\n"},
        {"{\"cmd\":\"probe_clear\",\"id\":3}", "{\"id\":3,\"ok\":true}\n"},
    };
    // Prints the request line with a mismatch, since the rows share this one check.
    for (const auto& row : rows) EXPECT_EQ(debug_run(row.line), row.reply) << row.line;
    // The reset takes the rings away again, so the line that got an empty list above now gets an
    // error.
    debug_state_reset_for_test();
    EXPECT_EQ(debug_run("{\"cmd\":\"evcb_walk_dump\",\"id\":3}"),
              "{\"id\":3,\"ok\":false,\"error\":\"evcb ring not allocated\"}\n");
}

// Records four calls and reads them back in the command's two forms: counts per table and index
// without a tail, and single records with one.
TEST_F(DebugTraceCmds, BiosCallLogCountsAndTails) {
    EXPECT_EQ(debug_run("{\"cmd\":\"bioscall_dump\",\"id\":4}"),
              "{\"id\":4,\"ok\":true,\"total\":0,\"unique\":0,\"counts\":[]}\n\n");
    // Each record takes this value when it is made. It goes back to 0 before the dumps, so a reply
    // that read the global late would print 0 instead of 0x00012345.
    g_debug_current_func_addr = 0x00012345u;
    s_frame_count = 3;
    // Arguments are the table, the index, the function's address, a0 to a3 and ra. Table 0xB0 with
    // index 61 occurs twice, and 0xA0 shares the index, which makes three distinct pairs out of
    // four calls.
    psx_bioscall_record(0xB0, 61, 0x1111u, 1, 2, 3, 4, 0x80010010u);
    psx_bioscall_record(0xA0, 61, 0x2222u, 5, 6, 7, 8, 0x80010020u);
    psx_bioscall_record(0xB0, 61, 0x1111u, 9, 10, 11, 12, 0x80010030u);
    psx_bioscall_record(0xC0, 5, 0x3333u, 13, 14, 15, 16, 0x80010040u);
    g_debug_current_func_addr = 0;
    // The filter narrows the counts list only: total and unique still describe the whole log.
    EXPECT_EQ(debug_run("{\"cmd\":\"bioscall_dump\",\"id\":4,\"table\":\"0xB0\",\"index\":61}"),
              "{\"id\":4,\"ok\":true,\"total\":4,\"unique\":3,\"counts\":[{\"table\":\"0x000000B0\",\"index\":61,"
              "\"count\":2}]}\n\n");
    // The calls above pass four consecutive numbers, so a alone stands for a0 to a3: 13 means 13,
    // 14, 15 and 16.
    auto rec = [](bool first, int seq, uint32_t table, int index, uint32_t func, int a, uint32_t ra) {
        return strf("%s{\"seq\":%d,\"table\":\"0x%08X\",\"index\":%d,\"func\":\"0x%08X\",\"a0\":\"0x%08X\","
                    "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"current_func\":"
                    "\"0x00012345\",\"in_exc\":0,\"frame\":3}",
                    first ? "" : ",", seq, table, index, func, a, a + 1, a + 2, a + 3, ra);
    };
    // The tail is first cut to the four records held, then the index filter picks from them. The
    // tail field gives the size of that window, so it says 4 although one entry is printed.
    EXPECT_EQ(debug_run("{\"cmd\":\"bioscall_dump\",\"id\":4,\"tail\":100,\"index\":5}"),
              "{\"id\":4,\"ok\":true,\"total\":4,\"tail\":4,\"entries\":[" +
                  rec(true, 3, 0xC0, 5, 0x3333u, 13, 0x80010040u) + "]}\n\n");
    // The newest two records are sequences 2 and 3, sent oldest first.
    EXPECT_EQ(debug_run("{\"cmd\":\"bioscall_dump\",\"id\":4,\"tail\":2}"),
              "{\"id\":4,\"ok\":true,\"total\":4,\"tail\":2,\"entries\":[" +
                  rec(true, 2, 0xB0, 61, 0x1111u, 9, 0x80010030u) + rec(false, 3, 0xC0, 5, 0x3333u, 13, 0x80010040u) +
                  "]}\n\n");
}

// The ring isn't emptied for the test, so totals are counted from base, and the summary is
// searched for the new addresses instead of being compared whole.
TEST_F(DebugTraceCmds, UnknownDispatchSummaryRebuildsFromTheRing) {
    // Two fresh addresses: the first summary lists them (with whatever the ring held before), and so does the
    // second, rebuilt from the records the ring still holds.
    const uint64_t base = crash_trace_unknown_seq_get();
    // The reply is dropped. A summary has then already been asked for once, and the passes below
    // must still show records that arrive after it.
    debug_run("{\"cmd\":\"unknown_dispatch_log\"}");
    // Arguments are the address, its physical form, ra, a0 and a1. The first two calls share an
    // address and must be counted together; their ra and arguments differ so that the tail can
    // tell them apart.
    psx_unknown_dispatch_record(0x8AB00000u, 0x0AB00000u, 0x80010000u, 1, 2);
    psx_unknown_dispatch_record(0x8AB00000u, 0x0AB00000u, 0x80010004u, 3, 4);
    psx_unknown_dispatch_record(0x8AC00000u, 0x0AC00000u, 0x80010008u, 5, 6);
    for (int pass = 0; pass < 2; ++pass) {
        const std::string r = debug_run("{\"cmd\":\"unknown_dispatch_log\",\"id\":5}");
        // rfind with position 0 yields 0 only if the reply starts with this text.
        EXPECT_EQ(r.rfind(strf("{\"id\":5,\"ok\":true,\"total\":%llu,", (unsigned long long)(base + 3)), 0), 0u) << r;
        EXPECT_NE(r.find("{\"phys\":\"0x0AB00000\",\"count\":2}"), std::string::npos) << r;
        EXPECT_NE(r.find("{\"phys\":\"0x0AC00000\",\"count\":1}"), std::string::npos) << r;
        EXPECT_EQ(r.substr(r.size() - 4), "]}\n\n");
    }
    s_frame_count = 0;
    // A tail can be compared whole, since the newest two records are this test's own, base + 1 and
    // base + 2. The unique count comes from the recorder because earlier addresses may be included
    // in it.
    EXPECT_EQ(debug_run("{\"cmd\":\"unknown_dispatch_log\",\"id\":5,\"tail\":2}"),
              strf("{\"id\":5,\"ok\":true,\"total\":%llu,\"unique\":%d,\"tail\":2,\"entries\":[{\"seq\":%llu,\"addr\":"
                   "\"0x8AB00000\",\"phys\":\"0x0AB00000\",\"ra\":\"0x80010004\",\"a0\":\"0x00000003\",\"a1\":"
                   "\"0x00000004\",\"frame\":0},{\"seq\":%llu,\"addr\":\"0x8AC00000\",\"phys\":\"0x0AC00000\",\"ra\":"
                   "\"0x80010008\",\"a0\":\"0x00000005\",\"a1\":\"0x00000006\",\"frame\":0}]}\n\n",
                   (unsigned long long)(base + 3), crash_trace_unknown_unique_count(), (unsigned long long)(base + 1),
                   (unsigned long long)(base + 2)));
}

// Compares three replies with their sources: the console bytes, the BIOS image description and the
// HLE ring's status line.
TEST_F(DebugTraceCmds, ConsoleImageAndHleRing) {
    psx_guest_tty_reset();
    for (const char* p = "hi\n"; *p; ++p) psx_guest_tty_putchar(*p);
    // A tail of zero is honoured: the total still says 3 but no bytes are sent.
    EXPECT_EQ(debug_run("{\"cmd\":\"guest_tty_dump\",\"id\":6,\"tail\":0}"),
              "{\"id\":6,\"ok\":true,\"total\":3,\"tail\":0,\"hex\":\"\"}\n\n");
    // Without a tail the whole text is sent as lower-case hex: h is 68, i is 69 and the line feed
    // is 0a.
    EXPECT_EQ(debug_run("{\"cmd\":\"guest_tty_dump\",\"id\":6}"),
              "{\"id\":6,\"ok\":true,\"total\":3,\"tail\":3,\"hex\":\"68690a\"}\n\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"guest_tty_dump\",\"id\":6,\"tail\":2}"),
              "{\"id\":6,\"ok\":true,\"total\":3,\"tail\":2,\"hex\":\"690a\"}\n\n");
    const PsxBiosImage& img = psx_bios_image;
    // Checksum of the BIOS now in memory. The match field is 1 only when it equals the sum stored
    // with the image description.
    const uint32_t loaded = memory_get_bios_checksum();
    // Missing id or hash strings are expected as empty text, which also keeps a null pointer from
    // reaching the %s here.
    EXPECT_EQ(debug_run("{\"cmd\":\"bios_info\",\"id\":6}"),
              strf("{\"id\":6,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,"
                   "\"bundled\":%d,\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\","
                   "\"shell_entry_phys\":\"0x%X\",\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\","
                   "\"loaded_wordsum\":\"%08X\",\"match\":%d}\n\n",
                   img.id ? img.id : "", img.sha256_hex ? img.sha256_hex : "", img.crc32, img.size, int(img.built_in),
                   img.kernel_ram_lo, img.kernel_ram_hi, img.kernel_rom_offset, img.shell_entry,
                   img.deliver_event_return, img.word_sum, loaded, img.word_sum == loaded ? 1 : 0));
    // Built from the live settings, so the test holds for whichever backend and boot options are
    // active. The expected reply ends after the total, with no list of entries.
    const std::string summary =
        strf("{\"id\":6,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,\"total\":%llu}\n\n",
             psx_bios_hle_backend_name(), int(psx_bios_hle_boot_skip_enabled()),
             psx_bios_hle_boot_turbo_active() ? 1 : 0, (unsigned long long)psx_hle_ring_seq());
    EXPECT_EQ(debug_run("{\"cmd\":\"hle_dump\",\"id\":6,\"since\":0}"), summary);
}

// Covers the interrupt context ring, the totals per source, the ring of watched writes and the
// window limits of freeze_check.
TEST_F(DebugTraceCmds, ExceptionContextsCountersAndFreezeCheck) {
    const uint64_t total = g_irqctx_seq;
    // No recorded frame is expected to reach 100000, so the list is empty while the total still
    // counts what was recorded.
    const std::string empty = debug_run("{\"cmd\":\"irqctx_ring\",\"id\":7,\"frame_lo\":100000}");
    EXPECT_EQ(empty,
              strf("{\"id\":7,\"ok\":true,\"total\":%llu,\"entries\":[],\"emitted\":0}\n", (unsigned long long)total));
    const std::string stats = debug_run("{\"cmd\":\"irq_exc_stats\",\"id\":7}");
    // The order must follow the indices of g_exc_src_deliveries and g_exc_src_cycles, where vblank
    // is 0 and sw is 11.
    const char* names[] = {"vblank", "gpu",  "cdrom", "dma", "tmr0",     "tmr1",
                           "tmr2",   "sio0", "sio1",  "spu", "lightpen", "sw"};
    std::string src;
    for (int i = 0; i < 12; ++i)
        src += strf("%s\"%s\":{\"n\":%llu,\"cyc\":%llu}", i ? "," : "", names[i],
                    (unsigned long long)g_exc_src_deliveries[i], (unsigned long long)g_exc_src_cycles[i]);
    // Only the part from the deliveries key on is compared. If the key were missing, find would
    // return npos and substr would throw.
    EXPECT_EQ(stats.substr(stats.find(",\"deliveries\"")),
              strf(",\"deliveries\":%llu,\"exits\":%llu,\"exc_cycles\":%llu,\"src\":{%s}}\n",
                   (unsigned long long)g_irqctx_seq, (unsigned long long)g_exc_exits_total,
                   (unsigned long long)g_exc_cycles_total, src.c_str()));

    // 40 writes to the watched word: the newest 32 (sequences 8 .. 39), oldest first.
    const uint64_t d44_base = g_d44_seq;
    // The first argument is the old value and the second the new one, so each write starts from
    // what the write before it left.
    for (uint32_t i = 0; i < 40; ++i) d44_note(i, i + 1);
    const std::string ring = debug_run("{\"cmd\":\"d44_ring\",\"id\":7}");
    std::string want = strf("{\"id\":7,\"ok\":true,\"total\":%llu,\"entries\":[", (unsigned long long)(d44_base + 40));
    // The ring has 32 slots and these are 32 consecutive sequences, so each slot is read exactly
    // once whatever d44_base is.
    for (uint64_t s = d44_base + 8; s < d44_base + 40; ++s) {
        const StoreWatchEntry& r = g_d44_ring[s & 31];
        want += strf("%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                     "\"dma_depth\":%d,\"dma_ch\":%d,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
                     s == d44_base + 8 ? "" : ",", (unsigned long long)r.seq, r.frame, r.old_value, r.new_value,
                     r.store_pc, r.dma_depth, r.dma_channel, r.dma_madr, r.dma_bcr);
    }
    EXPECT_EQ(ring, want + "]}\n");
    // The text above is built from the ring itself; this ties the ring to a known value. The last
    // write was i = 39, which stored 40.
    EXPECT_EQ(g_d44_ring[(d44_base + 39) & 31].new_value, 40u);

    // The window is held between 1 and 65536 and the reply echoes the value used, so 0 becomes 1
    // and 300 passes unchanged. Only the first pair spells out its type; the braces after it take
    // theirs from it.
    for (const auto& [window, echoed] : {std::pair<const char*, int>{"0", 1}, {"100000", 65536}, {"300", 300}}) {
        const std::string r = debug_run(std::string("{\"cmd\":\"freeze_check\",\"id\":7,\"window\":") + window + "}");
        EXPECT_NE(r.find(strf(",\"window\":%d,", echoed)), std::string::npos) << r;
        // The last 11 characters, line feed included, must be the empty histogram.
        EXPECT_EQ(r.substr(r.size() - 11), "\"hist\":[]}\n") << r;
        // The current function's address isn't fixed here, so the check stops right before its
        // digits.
        EXPECT_EQ(r.rfind("{\"id\":7,\"ok\":true,\"current_func\":\"0x", 0), 0u);
    }
}

}  // namespace
