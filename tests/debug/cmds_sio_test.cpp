// The serial-port commands against exchanges driven through the port: each reply byte for byte, filled from the
// port's own accessors, with the edge cases of the counts, windows and filters as table rows.
#include <cstdlib>
#include <cstring>

#include "tests/debug/cmds_devices_support.h"
#include "tests/sio/sio_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One pad poll is five bytes: the address 0x01, the command 0x42 and three zero bytes that clock
// out the rest of the answer. The totals below rest on this length: two polls make 10 bytes and
// four make 20. Four of the five bytes are ACKed, so a poll raises four interrupts.
const Bytes kPadPoll = {0x01, 0x42, 0x00, 0x00, 0x00};

// Builds the expected text of one byte record straight from the ring entry, independent of the
// command's own formatting. The keys slot0 and slot1 come from parked_state_slot1 and
// parked_state_slot2, so the numbering shifts by one. The closing newline is part of the record,
// because each reply piece ends in one.
std::string byte_json(const SioTraceEntry& e) {
    return strf("{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%d,\"mc_post\":%d,\"dev_pre\":%d,"
                "\"dev_post\":%d,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%d,\"irq_cd\":%d,\"in_exc\":%d,"
                "\"ctr\":%d,\"sr\":\"0x%08X\",\"slot0\":%d,\"slot1\":%d}\n",
                e.seq, e.sent, e.reply, e.card_state_before, e.card_state_after, e.device_before, e.device_after,
                e.ctrl, e.func, e.abort, e.legacy_countdown, e.in_exception, e.ram_7514, e.sr, e.parked_state_slot1,
                e.parked_state_slot2);
}

std::string irq_json(const SioIrqEntry& e) {
    // Sources other than 1 and 2 still get a record, with the name "unknown".
    const char* src = e.source == 1 ? "card" : e.source == 2 ? "pad" : "unknown";
    return strf("{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,"
                "\"active_device\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,"
                "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\"}\n",
                e.seq, src, e.slot, e.delay, e.byte_seq, e.card_state, e.device, e.ctrl, e.func, e.ram_7514,
                e.istat_before, e.istat_after);
}

// A list's records joined by "," pieces.
template <typename T>
std::string joined(const std::vector<T>& records, std::string (*one)(const T&)) {
    std::string out;
    // The separator is a reply piece of its own and brings its own newline, so two records read
    // "{...}\n,\n{...}\n". An empty list gives an empty string, which leaves just the header and
    // the closing piece in the expected reply.
    for (size_t i = 0; i < records.size(); ++i) out += (i ? ",\n" : "") + one(records[i]);
    return out;
}

// Fixture that pairs the emulated port with the debug command state. Tests drive bytes through the
// port with exchange(), send a request line with debug_reply_to(), and build the expected reply
// from the port's rings, which the two static helpers copy out in the order the commands list
// them.
class SioCmds : public WithDebugState<SioMachine> {
protected:
    void SetUp() override {
        WithDebugState<SioMachine>::SetUp();
        // The polls need a pad that answers: the expected id 0x41, the 0xFF button byte and the
        // four ACKs per poll all come from it.
        sio_set_pad_connected(0, true);
    }
    // The newest n bytes of the trace, oldest first.
    static std::vector<SioTraceEntry> newest_bytes(uint32_t n) {
        void* ring = nullptr;
        uint32_t next = 0;
        sio_get_trace(&ring, &next);
        std::vector<SioTraceEntry> out;
        // next is the slot the next byte will take, so the newest n bytes end just before it: with
        // next at 10 and n at 4 the slots are 6, 7, 8 and 9. Adding the ring size before
        // subtracting n keeps the unsigned index from going below zero when the range crosses the
        // ring's end. n must not exceed the ring size, and slots not yet written are not detected
        // here.
        for (uint32_t k = 0; k < n; ++k)
            out.push_back(static_cast<SioTraceEntry*>(ring)[(next + kSioTraceEntries - n + k) % kSioTraceEntries]);
        return out;
    }
    // Every held interrupt, oldest first.
    static std::vector<SioIrqEntry> held_irqs() {
        void* ring = nullptr;
        int32_t next = 0;
        const uint32_t total = sio_get_irq_ring(&ring, &next);
        // The port's total keeps counting after the ring is full, so the number of held entries is
        // capped at the capacity. From then on the walk below starts at next itself, which is the
        // oldest entry.
        const uint32_t held = total < kSioIrqEntries ? total : kSioIrqEntries;
        std::vector<SioIrqEntry> out;
        for (uint32_t k = 0; k < held; ++k)
            out.push_back(
                static_cast<SioIrqEntry*>(ring)[(uint32_t(next) + kSioIrqEntries - held + k) % kSioIrqEntries]);
        return out;
    }
};

TEST_F(SioCmds, RegistersCountersAuditAndPacingAreThePortsOwn) {
    insert_cards();
    exchange(kPadPoll);
    exchange(card_read(3));
    exchange(kPadPoll, 0, false);  // left selected

    // The two sides of the comparison are evaluated in no fixed order, so this works only as long
    // as the command reads the port without changing it. The same holds for the other replies here
    // that are compared with live accessor values.
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"sio_state\",\"id\":3}"),
              strf("{\"id\":3,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
                   "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%d,\"mc_acks\":%d,\"mc_cmds\":%d,\"mc_reads\":%d,"
                   "\"mc_read_done\":%d,\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%d,\"mc_abort_state\":%d,"
                   "\"mc_abort_ctrl\":\"0x%04X\",\"mc_max_state\":%d,\"tx_writes\":%d,\"tx_gated\":%d,"
                   "\"last_ctrl_on_tx\":\"0x%04X\"}\n",
                   sio_peek_stat(), sio_peek_ctrl(), sio_peek_rx_data(), sio_get_pad_buttons(),
                   int(sio_get_mc_probe_count()), int(sio_get_mc_ack_count()), int(sio_get_mc_cmd_count()),
                   int(sio_get_mc_read_count()), int(sio_get_mc_read_done()), sio_get_mc_last_caller(),
                   int(sio_get_mc_abort_count()), int(sio_get_mc_abort_state()), sio_get_mc_abort_ctrl(),
                   sio_get_mc_max_state(), sio_get_tx_writes(), int(sio_get_tx_gated()), sio_get_last_ctrl_on_tx()));
    // The comparison above would also pass with all counters at zero; this pins that the one card
    // read really ran to its end.
    EXPECT_EQ(sio_get_mc_read_done(), 1u);

    SioArmAudit a[3];
    sio_get_card_arm_audit(a);
    std::string audit = strf("{\"id\":4,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{\n",
                             int(sio_get_card_arm_countdown_after()));
    // The audit's index order is card, pad, none. It differs from the bus owner codes further
    // down, where 0 is none, 1 is card and 2 is pad, so the two name lists cannot be shared.
    const char* names[3] = {"card", "pad", "none"};
    for (int d = 0; d < 3; ++d)
        audit += strf("%s\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":"
                      "\"0x%04X\",\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}\n",
                      d ? ",\n" : "", names[d], a[d].bytes, a[d].acks_with_irq, a[d].bytes_without_ack,
                      a[d].acks_irq_disabled, a[d].ctrl, a[d].stat_before, a[d].stat_after);
    // The last piece already ends in a newline and sending it adds another, hence the two at the
    // end of the reply.
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"sio_arm_audit\",\"id\":4}"), audit + "}}\n\n");

    // Three exchanges have gone through the port by now, yet the figures stay 0 and the reason
    // "n/a": traffic driven this way does not count as a burst.
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"sio_burst_stats\",\"id\":5}"),
              "{\"id\":5,\"ok\":true,\"calls\":0,\"iters_total\":0,\"iter_max\":0,\"break_idle\":0,"
              "\"break_mode_clear\":0,\"break_capped\":0,\"fires_in_burst\":0,\"last_iters\":0,"
              "\"last_break_reason\":\"n/a\"}\n\n");

    // v[7] is turned into the owner's name and v[0] has no place in the reply. timing_active comes
    // from the global flag instead of this array. The casts below are needed because uint64_t is
    // not unsigned long long on every platform, while %llu requires exactly that type.
    uint64_t v[16];
    sio_get_pace_state(v);
    const char* owner = v[7] == 0 ? "none" : v[7] == 1 ? "card" : v[7] == 2 ? "pad" : "unknown";
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"pace_state\",\"id\":6}"),
              strf("{\"id\":6,\"ok\":true,\"sio_model\":\"cycle_paced\",\"sio_quantum_cycles\":%llu,"
                   "\"timing_active\":%d,\"shift_active\":%llu,\"shift_remaining\":%llu,\"tx_buffered\":%llu,"
                   "\"ack_active\":%llu,\"ack_remaining\":%llu,\"bus_owner\":\"%s\",\"bus_byte_index\":%llu,"
                   "\"tx_writes_buffered\":%llu,\"tx_writes_dropped_busy\":%llu,"
                   "\"tx_writes_dropped_cross_device\":%llu,\"tx_buffer_promoted\":%llu,"
                   "\"tx_buffer_promoted_during_card\":%llu,\"pad_byte_processed_in_card_data\":%llu,"
                   "\"cross_device_pad_during_card\":%llu}\n\n",
                   (unsigned long long)v[1], int(g_sio_timing_active), (unsigned long long)v[2],
                   (unsigned long long)v[3], (unsigned long long)v[4], (unsigned long long)v[5],
                   (unsigned long long)v[6], owner, (unsigned long long)v[8], (unsigned long long)v[9],
                   (unsigned long long)v[10], (unsigned long long)v[11], (unsigned long long)v[12],
                   (unsigned long long)v[13], (unsigned long long)v[14], (unsigned long long)v[15]));
}

TEST_F(SioCmds, ByteTraceListsTheNewestBytesOldestFirst) {
    // This must come before the first exchange, while the total is still 0. The newline inside the
    // brackets is the end of the header piece.
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"sio_trace\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"total\":0,\"count\":0,\"entries\":[\n]}\n\n")
        << "an empty ring";

    exchange(kPadPoll);
    exchange(kPadPoll);
    const uint32_t total = sio_get_trace(nullptr, nullptr);
    ASSERT_EQ(total, 10u);
    const std::vector<SioTraceEntry> last = newest_bytes(1);
    EXPECT_EQ(last[0].sent, 0x00);
    EXPECT_EQ(last[0].reply, 0xFF) << "the last button byte of a released pad";

    // The count is held between 1 and the bytes available, here 10. A missing or unreadable count
    // falls back to a default that covers all 10, and 0x3 is read as hexadecimal. 4294967297 is
    // 2^32 + 1: cut to 32 bits it would become 1, so the expected 10 shows that the limit is
    // applied to the wide value.
    struct Case {
        const char* count;
        uint32_t n;
    } cases[] = {
        {nullptr, 10}, {"0", 1},           {"1", 1},
        {"-5", 1},     {"4", 4},           {"\"x\"", 10},
        {"0x3", 3},    {"4294967297", 10}, {"99999999999999999999", 10},
    };
    for (const Case& c : cases) {
        std::string line = "{\"cmd\":\"sio_trace\",\"id\":2";
        if (c.count) line += std::string(",\"count\":") + c.count;
        line += "}";
        EXPECT_EQ(debug_reply_to(line),
                  strf("{\"id\":2,\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[\n", total, c.n) +
                      joined(newest_bytes(c.n), byte_json) + "]}\n\n")
            << line;
    }
    // The first byte of every poll is the pad's address.
    const std::vector<SioTraceEntry> all = newest_bytes(10);
    EXPECT_EQ(all[0].sent, 0x01);
    EXPECT_EQ(all[5].sent, 0x01);
    EXPECT_EQ(all[1].reply, 0x41) << "a digital pad's id";
}

TEST_F(SioCmds, AFullRingDumpStopsEarlyEnoughToClose) {
    // A million records outgrow the reply's limit: the list ends on a whole record and still closes.
    for (uint32_t i = 0; i < kSioTraceEntries + 8; ++i) sio_process_byte(uint8_t(i));
    // Eight bytes more than the ring holds have been sent, so it has wrapped and its oldest entry
    // is no longer the first byte sent. The header repeats the requested count even though the
    // size limit lets fewer records through.
    const std::string reply = debug_reply_to("{\"cmd\":\"sio_trace\",\"id\":1,\"count\":1048576}");
    const std::string head =
        strf("{\"id\":1,\"ok\":true,\"total\":%u,\"count\":1048576,\"entries\":[\n", sio_get_trace(nullptr, nullptr));
    EXPECT_EQ(reply.substr(0, head.size()), head);
    // The lower bound catches a list that gives up far too early, the upper one a reply that
    // outgrows its 64 MiB limit.
    ASSERT_GT(reply.size(), 32u << 20);
    EXPECT_LE(reply.size(), 64u << 20);
    EXPECT_EQ(reply.substr(reply.size() - 6), "}\n]}\n\n") << "a whole record, then the list closes";
    const std::vector<SioTraceEntry> first = newest_bytes(kSioTraceEntries);
    // The header holds a single newline, at its end, so the first record starts right after the
    // first newline found.
    EXPECT_EQ(reply.compare(reply.find('\n') + 1, byte_json(first[0]).size(), byte_json(first[0])), 0)
        << "oldest first";
}

TEST_F(SioCmds, TraceWindowPrintsTheHeldBytesAroundASeq) {
    void* ring = nullptr;
    uint32_t next = 0;
    sio_get_trace(&ring, &next);
    // The window finds byte i in slot i; a port started once, as in a run, keeps the two together.
    if (next != 0) GTEST_SKIP() << "needs the port's first start in this process";
    for (int i = 0; i < 4; ++i) exchange(kPadPoll);
    const uint32_t total = sio_get_trace(nullptr, nullptr);
    ASSERT_EQ(total, 20u);
    const SioTraceEntry* bytes = static_cast<SioTraceEntry*>(ring);
    // Both ends are inclusive and are used directly as slot numbers, without a modulo. That is
    // valid only because the ring started at slot 0 and holds just 20 bytes.
    auto span = [&](uint32_t first, uint32_t last) {
        std::vector<SioTraceEntry> out;
        for (uint32_t i = first; i <= last; ++i) out.push_back(bytes[i]);
        return out;
    };
    struct Case {
        // Without a "before" key the window reaches back 8 bytes. The large values check the
        // arithmetic: 4294967296 - 4294967290 is 6, and 3 plus the largest 64-bit integer must
        // stop at the newest byte instead of overflowing. The flag none exists because an
        // inclusive range cannot express an empty one.
        const char* keys;
        uint32_t first, last;
        bool none;
    } cases[] = {
        {"\"seq\":5", 0, 19, false},                 // 5 - 8 below 0: from byte 0
        {"\"seq\":5,\"before\":100", 0, 19, false},  // before past the start
        {"\"seq\":10,\"before\":2,\"after\":3", 8, 13, false},
        {"\"seq\":10,\"before\":-4,\"after\":-1", 10, 10, false},    // negative spans become 0
        {"\"seq\":25,\"before\":8", 17, 19, false},                  // seq beyond the total: up to the newest
        {"\"seq\":40,\"before\":8", 0, 0, true},                     // nothing of it held
        {"\"seq\":4294967296,\"before\":4294967290", 6, 19, false},  // 64-bit ends: no wrap
        {"\"seq\":3,\"after\":9223372036854775807", 0, 19, false},
    };
    for (const Case& c : cases) {
        const std::string line = std::string("{\"cmd\":\"sio_trace_window\",\"id\":7,") + c.keys + "}";
        // The reply echoes seq as requested, not as limited to the held bytes, so it is read back
        // from the row's text. The 6 skips the characters of "seq": with its quotes and colon.
        const long seq = std::strtol(std::strstr(c.keys, "\"seq\":") + 6, nullptr, 10);
        const std::vector<SioTraceEntry> shown = c.none ? std::vector<SioTraceEntry>{} : span(c.first, c.last);
        EXPECT_EQ(debug_reply_to(line),
                  strf("{\"id\":7,\"ok\":true,\"total\":20,\"oldest\":0,\"seq\":%ld,\"entries\":[\n", seq) +
                      joined(shown, byte_json) + strf("],\"emitted\":%zu}\n\n", shown.size()))
            << line;
    }
    // An absent, a negative and an unreadable seq are treated alike: an error reply and no list.
    for (const char* keys : {"", ",\"seq\":-1", ",\"seq\":\"x\""})
        EXPECT_EQ(debug_reply_to(std::string("{\"cmd\":\"sio_trace_window\",\"id\":8") + keys + "}"),
                  error_reply(8, "missing seq"))
            << keys;
}

TEST_F(SioCmds, InterruptDumpAndWindowFilterBySourceAndByteSeq) {
    insert_cards();
    // Interrupts already held before the exchanges are left out of the per-source counts below,
    // but they still belong to the totals the commands report.
    const size_t earlier = held_irqs().size();
    exchange(kPadPoll);
    exchange(card_read(1));
    exchange(kPadPoll);
    const std::vector<SioIrqEntry> held = held_irqs();
    // Using the held count as the reply's total is right only while the interrupt ring has not
    // overflowed, which these few exchanges stay well below.
    const uint32_t total = uint32_t(held.size());
    size_t cards = 0, pads = 0;
    for (size_t i = earlier; i < held.size(); ++i) {
        const SioIrqEntry& e = held[i];
        if (e.source == 1) ++cards;
        if (e.source == 2) ++pads;
    }
    ASSERT_EQ(pads, 8u) << "four ACKed bytes per poll";
    ASSERT_GT(cards, 100u);

    // A negative src means no filter, matching the src_filter of -1 in the replies.
    auto pick = [&](size_t from, long src) {
        std::vector<SioIrqEntry> out;
        for (size_t i = from; i < held.size(); ++i)
            if (src < 0 || held[i].source == src) out.push_back(held[i]);
        return out;
    };
    // The count selects the newest interrupts first and the source filter then runs over that
    // selection. So "shown" is the number looked at and "emitted" the number that matched: src 7
    // looks at the default 64 and emits none. A count below 1 becomes 1, one above the total
    // becomes the total, and an unreadable src means no filter.
    struct Dump {
        const char* keys;
        uint32_t shown;
        long src;
    } dumps[] = {
        {"", 64, -1},
        {",\"count\":0", 1, -1},
        {",\"count\":100000", total, -1},
        {",\"src\":1,\"count\":100000", total, 1},
        {",\"src\":2,\"count\":6", 6, 2},
        {",\"src\":7", 64, 7},
        {",\"count\":-9,\"src\":\"x\"", 1, -1},
    };
    for (const Dump& d : dumps) {
        const std::string line = std::string("{\"cmd\":\"sio_irq_dump\",\"id\":9") + d.keys + "}";
        const std::vector<SioIrqEntry> shown = pick(held.size() - d.shown, d.src);
        EXPECT_EQ(debug_reply_to(line),
                  strf("{\"id\":9,\"ok\":true,\"total\":%u,\"shown\":%u,\"src_filter\":%ld,\"entries\":[\n", total,
                       d.shown, d.src) +
                      joined(shown, irq_json) + strf("],\"emitted\":%zu}\n\n", shown.size()))
            << line;
    }
    // The newest six are the four of the last poll and two from the card before it, so the row
    // with src 2 and count 6 emits 4 and not 6.
    EXPECT_EQ(pick(held.size() - 6, 2).size(), 4u) << "the last poll's interrupts";

    // Windows over byte numbers: the interrupts raised for bytes 10..14 are the card's first five.
    struct Window {
        // The defaults are 8 before and 16 after, so byte_seq 3 spans up to 19 and has no lower
        // bound, as 3 - 8 is negative. In the last row 150 + 4294967295 does not fit 32 bits:
        // wrapped it would be 149 and cut off the later interrupts, so the upper end stays at the
        // 32-bit maximum.
        const char* keys;
        long byte_seq;
        uint32_t lower, upper;
        bool has_lower;
        long src;
    } windows[] = {
        {"\"byte_seq\":12,\"before\":2,\"after\":2", 12, 10, 14, true, -1},
        {"\"byte_seq\":12,\"before\":-5,\"after\":0", 12, 12, 12, true, -1},  // lower bound = byte_seq
        {"\"byte_seq\":3", 3, 0, 19, false, -1},                              // before 8 reaches past 0
        {"\"byte_seq\":3,\"src\":1", 3, 0, 19, false, 1},
        {"\"byte_seq\":150,\"after\":4294967295", 150, 142, UINT32_MAX, true, -1},  // no wrap below the lower
    };
    for (const Window& w : windows) {
        const std::string line = std::string("{\"cmd\":\"sio_irq_window\",\"id\":10,") + w.keys + "}";
        std::vector<SioIrqEntry> shown;
        // Entries are matched by the byte number stored in them and not by their slot, so unlike
        // the byte trace window this needs no particular starting slot.
        for (const SioIrqEntry& e : held)
            if ((!w.has_lower || e.byte_seq >= w.lower) && e.byte_seq <= w.upper && (w.src < 0 || e.source == w.src))
                shown.push_back(e);
        // Guards against a row that would pass merely because both lists are empty.
        EXPECT_FALSE(shown.empty()) << line;
        EXPECT_EQ(debug_reply_to(line),
                  strf("{\"id\":10,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%ld,\"src_filter\":%ld,"
                       "\"entries\":[\n",
                       total, total, w.byte_seq, w.src) +
                      joined(shown, irq_json) + strf("],\"emitted\":%zu}\n\n", shown.size()))
            << line;
    }
    for (const char* keys : {"", ",\"byte_seq\":-2", ",\"byte_seq\":\"q\""})
        EXPECT_EQ(debug_reply_to(std::string("{\"cmd\":\"sio_irq_window\",\"id\":11") + keys + "}"),
                  error_reply(11, "missing byte_seq"))
            << keys;
}

TEST_F(SioCmds, UnrecordedTracesAnswerEmptyLists) {
    // A poll has run, so the empty lists below do not simply come from an idle port.
    exchange(kPadPoll);
    struct Case {
        // The rows fix how each reply is split: chain_trace closes its list within the same piece,
        // while the others that list entries open it in one piece and close it in the next, which
        // leaves a newline between the brackets. For the window commands byte_seq 0 is a valid
        // position; only a missing or negative one is refused.
        const char* line;
        const char* reply;
    } cases[] = {
        {"{\"cmd\":\"chain_trace\",\"id\":1,\"count\":9}",
         "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"sio_pc_trace\",\"id\":2,\"count\":-1,\"addr_lo\":\"0x80010000\"}",
         "{\"id\":2,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n\n"},
        {"{\"cmd\":\"sio_pc_window\",\"id\":3}", "{\"id\":3,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
        {"{\"cmd\":\"sio_pc_window\",\"id\":3,\"byte_seq\":-1}",
         "{\"id\":3,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
        {"{\"cmd\":\"sio_pc_window\",\"id\":4,\"byte_seq\":2,\"before\":-3,\"addr_hi\":\"0x1\"}",
         "{\"id\":4,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":2,\"entries\":[\n],\"emitted\":0}\n\n"},
        {"{\"cmd\":\"sio_ctrl_reg_trace\",\"id\":5,\"count\":3}",
         "{\"id\":5,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n\n"},
        {"{\"cmd\":\"sio_ctrl_reg_window\",\"id\":6,\"byte_seq\":0}",
         "{\"id\":6,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":0,\"entries\":[\n],\"emitted\":0}\n\n"},
        {"{\"cmd\":\"sio_ctrl_reg_window\",\"id\":6,\"before\":2}",
         "{\"id\":6,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
        {"{\"cmd\":\"sio_ctrl_reg_clear\",\"id\":7}", "{\"id\":7,\"ok\":true}\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(debug_reply_to(c.line), c.reply) << c.line;
}

}  // namespace
