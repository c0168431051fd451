// The memory-card commands against cards written and read through the serial port: each reply byte for byte,
// the image bytes checked against the card file, the edge cases of slots, offsets, counts and filters as rows.
#include "tests/debug/cmds_devices_support.h"
#include "tests/sio/sio_fixture.h"
#include "tests/debug/taken_reply.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The reply's JSON string escape, written out here from its rules.
std::string escaped(const char* text) {
    std::string out;
    // Reading through unsigned char keeps bytes of 0x80 and above out of the control-character
    // branch; as negative signed chars they would test below 0x20.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p == '"' || *p == '\\')
            out += std::string("\\") + char(*p);
        else if (*p < 0x20)
            out += strf("\\u%04X", *p);
        else
            out += char(*p);
    }
    return out;
}

// Two lowercase digits per byte with no separator, the form of the dump's hex field; n of 0 gives
// an empty string.
std::string hex_lower(const uint8_t* bytes, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += strf("%02x", bytes[i]);
    return out;
}

// One transaction as the shared transaction printer gives it.
const SioCardTxn* s_txn_to_print = nullptr;
// The lambda in txn_pieces captures nothing, so the record and this flag reach it through
// file-scope variables.
bool s_txn_live = false;
// The expected text of an entry comes from the same printer the command uses. The dump test
// therefore checks which transactions are chosen, their order and their separators, not the
// spelling of each field.
std::string txn_pieces(const SioCardTxn& t, bool live) {
    s_txn_to_print = &t;
    s_txn_live = live;
    debug_reply_run_for_test([] { emit_card_txn_json(s_txn_to_print, s_txn_live); });
    return debug_taken_reply();
}

// Both records are emptied before each test, because ReadSummaryDataWritesAndTheirResets expects
// exact totals of 2 that entries left by an earlier test would raise.
class CardCmds : public WithDebugState<SioMachine> {
protected:
    void SetUp() override {
        WithDebugState<SioMachine>::SetUp();
        card_read_summary_reset();
        card_data_writes_reset();
    }
};

// Slot 0 gets a file whose name needs every kind of escape and slot 1 is left without a card, so
// one reply covers a present and an absent slot.
TEST_F(CardCmds, StatusEscapesPathsAndShowsTheMagic) {
    fs::create_directories(folder);
    const std::string odd = (folder / "q\"uo\\te\t.mcd").string();
    // The struct holds bare pointers into the strings, so odd has to be a named variable that
    // outlives the call, not a temporary.
    const MemcardSlotPaths paths = {odd.c_str(), true, nullptr, false};
    memcard_init_slots(folder.c_str(), &paths);
    const char* path0 = nullptr;
    const char* path1 = nullptr;
    uint8_t m0[2], m1[2];
    uint32_t p0 = 0, d0 = 0, p1 = 0, d1 = 0;
    // The expected dirty flags, paths and slot 1 magic are taken from the card layer itself; only
    // slot 0's magic is written out, "MC" being the bytes 4D 43.
    ASSERT_EQ(memcard_debug_info(0, &path0, m0, &p0, &d0), 0);
    ASSERT_EQ(memcard_debug_info(1, &path1, m1, &p1, &d1), 0);
    ASSERT_EQ(std::string(path0), odd);
    ASSERT_TRUE(p0);
    ASSERT_FALSE(p1);
    const std::string reply = debug_reply_to("{\"cmd\":\"mc_status\",\"id\":12}");
    // The magic appears twice: as characters, where a byte outside 32 to 126 is shown as '?', and
    // as hex, where the raw value survives.
    EXPECT_EQ(reply, strf("{\"id\":12,\"ok\":true,\"slot0\":{\"present\":true,\"dirty\":%s,\"path\":\"%s\","
                          "\"magic\":\"MC\",\"magic_hex\":\"4D43\"},\"slot1\":{\"present\":false,\"dirty\":%s,"
                          "\"path\":\"%s\",\"magic\":\"%c%c\",\"magic_hex\":\"%02X%02X\"}}\n",
                          d0 ? "true" : "false", escaped(path0).c_str(), d1 ? "true" : "false",
                          escaped(path1 ? path1 : "").c_str(), m1[0] >= 32 && m1[0] <= 126 ? m1[0] : '?',
                          m1[1] >= 32 && m1[1] <= 126 ? m1[1] : '?', m1[0], m1[1]));
    EXPECT_NE(reply.find("q\\\"uo\\\\te\\u0009.mcd"), std::string::npos) << reply;
}

TEST_F(CardCmds, BufferDumpIsBoundedByTheImage) {
    fs::create_directories(folder);
    const std::string card = card_path(1).string();
    const MemcardSlotPaths paths = {card.c_str(), true, nullptr, false};
    memcard_init_slots(folder.c_str(), &paths);
    Bytes payload(128);
    // Steps of 3 modulo 256 give 128 different bytes, so a dump shifted by even one byte would not
    // match.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 3 + 1);
    // Frame 1023 is the last one: 1023 * 128 = 130944, and 128 more bytes end at 131072. The
    // checksum starts from the two address bytes, 0x03 and 0xFF, before the payload.
    exchange(card_write(1023, payload, xor_all(0x03, 0xFF, payload)));
    // The card file is the reference for the dumps below, so it must first be shown to hold the
    // whole image and the frame just written.
    const Bytes file = read_file(card);
    ASSERT_EQ(file.size(), size_t(kMemcardImageBytes));
    ASSERT_TRUE(std::equal(payload.begin(), payload.end(), file.end() - 128)) << "the write reached the file";

    // An offset equal to the image size, 131072, passes the range test but has nothing to read,
    // while 131073 is refused outright. A length running over the end is shortened: from 131000,
    // 256 bytes become 131072 - 131000 = 72. The length 4294967297 is 2^32 + 1 and must give the
    // whole image, not the single byte a 32-bit cut would leave.
    struct Case {
        const char* keys;
        const char* error;  // or null: the bytes from offset, count of them
        uint32_t offset, count;
    } cases[] = {
        {",\"slot\":2", "bad slot", 0, 0},
        {",\"slot\":-1,\"offset\":-1", "bad slot", 0, 0},  // the slot is tested first
        {",\"offset\":131073,\"len\":0", "bad offset", 0, 0},
        {",\"offset\":-1", "bad offset", 0, 0},
        {",\"offset\":18446744073709551615", "bad offset", 0, 0},
        {",\"len\":0", "bad len", 0, 0},
        {",\"len\":-4", "bad len", 0, 0},
        {",\"offset\":131072", "slot empty or read failed", 0, 0},
        {",\"slot\":1", "slot empty or read failed", 0, 0},  // no image in slot 1
        {",\"offset\":131000,\"len\":256", nullptr, 131000, 72},
        {"", nullptr, 0, 256},
        {",\"offset\":\"0x100\",\"len\":\"x\"", nullptr, 256, 256},  // len not numeric: its default
        {",\"len\":4294967297", nullptr, 0, kMemcardImageBytes},
    };
    for (const Case& c : cases) {
        const std::string line = std::string("{\"cmd\":\"card_buffer_dump\",\"id\":5") + c.keys + "}";
        if (c.error) {
            EXPECT_EQ(debug_reply_to(line), error_reply(5, c.error)) << line;
            continue;
        }
        // The reply's len is the number of bytes delivered after shortening, not the number asked
        // for.
        EXPECT_EQ(debug_reply_to(line),
                  strf("{\"id\":5,\"ok\":true,\"slot\":0,\"offset\":%u,\"len\":%u,\"hex\":\"", c.offset, c.count) +
                      hex_lower(file.data() + c.offset, c.count) + "\"}\n")
            << line;
    }
}

// Builds three closed transactions, a write to slot 0, a read of slot 1 and a read of slot 0, then
// leaves a fourth open, so that filtering by slot has something to drop from both the ring and the
// open entry.
TEST_F(CardCmds, TransactionDumpFiltersBySlotAndPrintsTheOpenOneLast) {
    insert_cards();
    Bytes payload(128, 0x5A);
    exchange(card_write(2, payload, xor_all(0, 2, payload)), 0);
    exchange(card_read(2), 1);
    exchange(card_read(7), 0);
    exchange({0x81, 'R', 0x00, 0x00, 0x00}, 1, false);  // slot 1 left mid-address
    const SioCardTxn* ring = nullptr;
    int32_t next = 0, open = 0;
    const uint32_t closed = sio_get_card_txns(&ring, &next, &open);
    ASSERT_EQ(open, 1);
    // At least three closed transactions are needed: newest(3) and the rows with a count of 3
    // reach that far back.
    ASSERT_GE(closed, 3u);
    const SioCardTxn* live = sio_get_card_txn_live();
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->slot, 1);
    // k counts back from 1, the latest closed transaction, and next is the position to be written
    // next. Adding the ring size before subtracting keeps the unsigned sum from wrapping: with
    // next 0 and k 1 the index is the last entry.
    auto newest = [&](uint32_t k) { return ring[(uint32_t(next) + kSioTxnEntries - k) % kSioTxnEntries]; };
    EXPECT_EQ(newest(1).command, 'R');
    EXPECT_EQ(newest(1).frame, 7);
    EXPECT_EQ(newest(2).slot, 1);
    EXPECT_EQ(newest(3).command, 'W');
    // Six bytes come before the data of a write: the card address, the command, two zero bytes and
    // the two halves of the frame number. Index 6 is thus the first payload byte.
    EXPECT_EQ(newest(3).sent[6], 0x5A) << "the written bytes are in the log";

    struct Case {
        const char* keys;
        // n is the window of closed transactions looked at, before the slot filter; the reply
        // reports it as count, and the number printed separately as emitted.
        uint32_t n;
        long slot;
    } cases[] = {
        {"", closed < 16 ? closed : 16, -1},
        {",\"count\":3", 3, -1},
        {",\"count\":0", 1, -1},
        {",\"count\":3,\"slot\":1", 3, 1},  // slot-0 transactions count in count, are not printed
        {",\"count\":3,\"slot\":0", 3, 0},  // the open slot-1 transaction is left out
        {",\"count\":2,\"slot\":5", 2, 5},
        {",\"count\":99999999999,\"slot\":\"x\"", closed, -1},
    };
    for (const Case& c : cases) {
        const std::string line = std::string("{\"cmd\":\"card_txn_dump\",\"id\":6") + c.keys + "}";
        std::string expected = strf("{\"id\":6,\"ok\":true,\"total_closed\":%u,\"open\":true,\"slot_filter\":%ld,"
                                    "\"count\":%u,\"entries\":[\n",
                                    closed, c.slot, c.n);
        int emitted = 0;
        // The window is printed oldest first, from k = n down to 1. With a count of 3 and slot 1,
        // only newest(2) passes the filter.
        for (uint32_t k = c.n; k >= 1; --k) {
            const SioCardTxn t = newest(k);
            if (c.slot >= 0 && t.slot != c.slot) continue;
            expected += (emitted++ ? ",\n" : "") + txn_pieces(t, false);
        }
        // The open transaction is outside count and follows the closed ones if its slot passes the
        // filter, so the slot 1 row emits 2 entries from a single closed match.
        if (c.slot < 0 || c.slot == 1) expected += (emitted++ ? ",\n" : "") + txn_pieces(*live, true);
        expected += strf("],\"emitted\":%d}\n\n", emitted);
        EXPECT_EQ(debug_reply_to(line), expected) << line;
    }
    // These two look at the reply's own words, because the entries compared above were made by the
    // command's own printer.
    const std::string one = debug_reply_to("{\"cmd\":\"card_txn_dump\",\"id\":6,\"count\":3,\"slot\":1}");
    EXPECT_NE(one.find("\"live\":true"), std::string::npos);
    EXPECT_EQ(one.find("\"slot\":0,"), std::string::npos);
}

TEST_F(CardCmds, ReadSummaryDataWritesAndTheirResets) {
    insert_cards();
    exchange(card_read(9));
    exchange(card_read(10));
    card_data_writes_arm(0x77, 12, 5, 0);
    // The two-byte value 0x1277 matches the armed 0x77 through its low byte, and the record keeps
    // the full value, as w0 shows further down.
    ASSERT_EQ(card_data_writes_check(0x000F0000u, 0x1277u, 2), 1);
    card_data_writes_arm(0x66, 13, 6, 1);
    ASSERT_EQ(card_data_writes_check(0x000F0004u, 0x66u, 1), 1);

    const CardReadSummaryRecord* records = nullptr;
    const uint32_t count = card_read_summary_get(&records);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(records[1].frame, 10);
    // Only the capacity, 32, is a literal in the expected text; the count and the fields come from
    // the records, whose number and last frame were checked first.
    std::string summary = strf("{\"id\":1,\"ok\":true,\"count\":%u,\"cap\":32,\"entries\":[", count);
    for (uint32_t i = 0; i < count; ++i) {
        const CardReadSummaryRecord& r = records[i];
        std::string peek;
        for (uint8_t b : r.data) peek += strf("%02X", b);
        summary += strf("%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":"
                        "\"0x%02X\",\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\","
                        "\"dest_ram\":\"0x%08X\",\"data_peek\":\"%s\"}",
                        i ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.slot, r.command,
                        r.frame, r.checksum, r.data_index, r.func, r.store_pc, r.dest, peek.c_str());
    }
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"card_read_summary\",\"id\":1}"), summary + "]}\n");

    const CardDataWriteRecord* ring = nullptr;
    uint64_t total = 0;
    int32_t head = 0;
    ASSERT_EQ(card_data_writes_get(&ring, &total, &head), 2u);
    // The separator depends on the place in the reply, not on the record: w1 is printed with a
    // comma after w0 and without one when it stands alone.
    auto write_json = [&](const CardDataWriteRecord& r, bool first) {
        return strf("%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,"
                    "\"mc_state\":%u,\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
                    first ? "" : ",", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.address, r.value,
                    r.size, r.card_state, r.data_index, r.slot, r.store_pc, r.func);
    };
    // head is the position of the next write, so the older of the two records lies two places
    // behind it; the ring size is added first to avoid unsigned wrap-around.
    const CardDataWriteRecord& w0 = ring[(uint32_t(head) + kCardDataWriteEntries - 2) % kCardDataWriteEntries];
    const CardDataWriteRecord& w1 = ring[(uint32_t(head) + kCardDataWriteEntries - 1) % kCardDataWriteEntries];
    EXPECT_EQ(w0.value, 0x1277u);
    EXPECT_EQ(w1.slot, 1);
    // The count is held between 1 and the records available: -8 becomes 1, which is the newest
    // record, and 70000 becomes 2. Records are printed oldest first.
    struct Case {
        const char* keys;
        std::string entries;
        int n;
    } cases[] = {
        {"", write_json(w0, true) + write_json(w1, false), 2},
        {",\"count\":1", write_json(w1, true), 1},
        {",\"count\":-8", write_json(w1, true), 1},
        {",\"count\":70000", write_json(w0, true) + write_json(w1, false), 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(debug_reply_to(std::string("{\"cmd\":\"card_data_writes\",\"id\":2") + c.keys + "}"),
                  strf("{\"id\":2,\"ok\":true,\"total_seq\":2,\"avail\":2,\"count\":%d,\"entries\":[", c.n) +
                      c.entries + "]}\n")
            << c.keys;

    EXPECT_EQ(debug_reply_to("{\"cmd\":\"card_read_summary_reset\",\"id\":3}"), "{\"id\":3,\"ok\":true}\n\n");
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"card_read_summary\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"count\":0,\"cap\":32,\"entries\":[]}\n");
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"card_data_writes_reset\",\"id\":4}"), "{\"id\":4,\"ok\":true}\n\n");
    // The reset also restarts the sequence, so total_seq is 0 again and not just the number
    // available.
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"card_data_writes\",\"id\":2}"),
              "{\"id\":2,\"ok\":true,\"total_seq\":0,\"avail\":0,\"count\":0,\"entries\":[]}\n");
    // 0x66 was the byte armed last, so without the disarming this store would be recorded again.
    EXPECT_EQ(card_data_writes_check(0x000F0008u, 0x66u, 1), 0) << "the reset disarmed the check";
}

TEST_F(CardCmds, HandoffListsTheNewestEventsAndTheTraceDumpIsEmpty) {
    insert_cards();
    exchange(card_read(4));
    int32_t next = 0, total = 0;
    const SioCardHandoffEntry* ring = sio_get_card_handoff(&next, &total);
    ASSERT_TRUE(sio_card_handoff_armed());
    ASSERT_GT(total, 100) << "a read arms the hand-off record";
    // The index is the event's kind number; a number above 5 is printed as "?", the same as kind
    // 0.
    static const char* const kinds[] = {"?", "probe_abort", "b7_set", "b7_clear", "tx", "card_ack"};
    // Entries run oldest first over a ring of 256; adding 256 before subtracting keeps the index
    // right when next is smaller than k.
    auto newest = [&](int n) {
        std::string out;
        for (int k = n; k >= 1; --k) {
            const SioCardHandoffEntry& e = ring[(uint32_t(next) + 256u - uint32_t(k)) % 256u];
            out += strf("%s{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\",\"func\":"
                        "\"0x%08X\",\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\",\"card_state\":%u,\"cyc\":%llu}\n",
                        k == n ? "" : ",\n", e.kind <= 5 ? kinds[e.kind] : "?", e.byte, e.imask, e.store_pc, e.func,
                        e.ctrl, e.stat, e.card_state, (unsigned long long)e.cycle);
        }
        return out;
    };
    // total goes on counting after the ring is full, while no more than 256 events can be listed.
    const int held = total < 256 ? total : 256;
    // Here a count of 0 or less lists nothing, unlike the transaction dump, where 0 is raised to
    // 1. The default of 64 needs no clipping, since more than 100 events were asserted above.
    struct Case {
        const char* keys;
        int n;
    } cases[] = {{"", 64}, {",\"count\":-3", 0}, {",\"count\":0", 0}, {",\"count\":2", 2}, {",\"count\":5000", held}};
    for (const Case& c : cases)
        EXPECT_EQ(debug_reply_to(std::string("{\"cmd\":\"card_handoff\",\"id\":8") + c.keys + "}"),
                  strf("{\"id\":8,\"ok\":true,\"armed\":1,\"total\":%d,\"count\":%d,\"entries\":[\n", total, c.n) +
                      newest(c.n) + "]}\n\n")
            << c.keys;

    // With no trace recorded, the reply still echoes the settled count: large values stop at
    // 65536, a negative one is printed as given. Either address bound alone is enough to set
    // filtered.
    struct Trace {
        const char* keys;
        const char* head;
    } traces[] = {
        {"", "\"count\":200,\"filtered\":0"},
        {",\"count\":-7", "\"count\":-7,\"filtered\":0"},
        {",\"count\":100000,\"addr_lo\":\"0x80000000\"", "\"count\":65536,\"filtered\":1"},
        {",\"addr_hi\":\"0x801FFFFF\"", "\"count\":200,\"filtered\":1"},
    };
    for (const Trace& t : traces)
        EXPECT_EQ(debug_reply_to(std::string("{\"cmd\":\"card_trace_dump\",\"id\":9") + t.keys + "}"),
                  std::string("{\"id\":9,\"ok\":true,\"total\":0,") + t.head + ",\"entries\":[]}\n\n")
            << t.keys;
}

}  // namespace
