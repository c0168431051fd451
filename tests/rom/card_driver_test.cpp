// The kernel's memory-card driver (tests/guest/card_driver.c) with the port model's cards, whose files the
// test lays out in a folder of its own before each run: the program's requests run natively and interpreted,
// each interrupt taken at the same instruction, both runs must end alike after every call, and the outcomes,
// the cards' files and the port's transaction log must be what the console would show.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "sio/sio.h"
#include "tests/rom/program_calls.h"
#include "tests/support/guest_program.h"

namespace {

using namespace cd_test;

constexpr uint32_t kLog = 32;

struct Results {
    uint32_t magic;
    uint32_t init, start;
    uint32_t accepted, second;
    uint32_t waited, status;
    uint32_t data_count;
    uint32_t reported_port;
    uint32_t log_count;
    uint32_t log[kLog];
    uint32_t hooked;
    uint32_t refused[5];
    uint32_t block_unchanged;
    uint32_t port_before;
    uint8_t pad0[36];
    uint8_t buffer[128];
};

enum : uint32_t { kRead = 1, kWrite = 2, kInfo = 3, kNewCardOk = 0x100, kTwice = 0x200, kHook = 0x400, kZeros = 0x800 };
constexpr uint32_t kEvent = 0x10000;

// The calls: what the test changes first, then a0 the operation (0 set-up, 1 a request, 4 the refused
// requests), a1 the request and its options, a2 the port value, a3 the sector.
using program_calls::Call;
using Snapshot = program_calls::Snapshot<Results>;

std::filesystem::path folder() {
    const char* run = std::getenv("ZP_TEST_RUN_FOLDER");
    return (run ? std::filesystem::path(run) : std::filesystem::temp_directory_path()) / "cards";
}
std::string card_path(int slot) { return (folder() / (slot == 0 ? "card1.mcd" : "card2.mcd")).string(); }

// The cards as the test lays them out: formatted, every frame behind the system area holding its own bytes.
std::vector<uint8_t> card_image(int slot) {
    std::vector<uint8_t> image(kMemcardImageBytes);
    memcard_format(image.data());
    for (uint32_t a = 64 * kMemcardFrameBytes; a < kMemcardImageBytes; ++a)
        image[a] = uint8_t(a * (slot + 3) + (a >> 7));
    return image;
}

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void lay_out_cards() {
    std::filesystem::remove_all(folder());
    std::filesystem::create_directories(folder());
    for (int slot = 0; slot < 2; ++slot) {
        const std::vector<uint8_t> image = card_image(slot);
        std::ofstream(card_path(slot), std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), image.size());
    }
    const std::string p0 = card_path(0), p1 = card_path(1);
    const MemcardSlotPaths paths{p0.c_str(), true, p1.c_str(), true};
    memcard_init_slots(folder().c_str(), &paths);
}

// Both runs, the cards laid out afresh and a digital pad on port 0 for each; returns the interpreted one.
std::vector<Snapshot> run_both_ways(const std::vector<Call>& calls, GuestProgram* program) {
    return program_calls::run_both_ways<Results>(
        "card_driver",
        [] {
            lay_out_cards();
            sio_set_pad_connected(0, true);
            sio_set_pad_connected(1, false);
            sio_set_pad_type(0, PSX_PAD_DIGITAL, 0x80, 0x80, 0x80, 0x80);
            sio_set_pad_state_slot(0, 0xFFFF);
        },
        calls, program);
}

std::vector<uint32_t> log_of(const Results& r) {
    return std::vector<uint32_t>(r.log, r.log + std::min(r.log_count, kLog));
}

// The last closed card transaction of this command and frame in the port's log.
bool find_txn(uint8_t command, uint16_t frame, SioCardTxn* out) {
    const SioCardTxn* ring = nullptr;
    int32_t index = 0, open = 0;
    const uint32_t count = sio_get_card_txns(&ring, &index, &open);
    for (uint32_t k = 1; k <= std::min(count, kSioTxnEntries); ++k) {
        const SioCardTxn& t = ring[(uint32_t(index) + kSioTxnEntries - k) % kSioTxnEntries];
        if (t.command == command && t.frame == frame) {
            *out = t;
            return true;
        }
    }
    return false;
}

TEST(CardDriver, RequestsAndTheirOutcomesNativeAndInterpretedAlike) {
    std::vector<uint8_t> card0_before, card1_before;
    SioCardTxn read_txn{}, write_txn{};
    bool read_logged = false, write_logged = false;
    const std::vector<Call> calls = {
        {nullptr, 0, 0, 0, 0},
        {nullptr, 1, kInfo, 0x00, 0},                                                             // 1: a fresh card
        {nullptr, 1, kInfo | kNewCardOk, 0x00, 0},                                                // 2
        {nullptr, 1, kRead | kNewCardOk | kHook, 0x00, 0},                                        // 3
        {[&] { card0_before = file_bytes(card_path(0)); }, 1, kWrite | kNewCardOk, 0x00, 0x3FF},  // 4
        {nullptr, 1, kRead | kNewCardOk | kHook, 0x10, 0x3FF},                                    // 5
        {[&] { read_logged = find_txn('R', 0x3FF, &read_txn); }, 1, kWrite | kZeros | kNewCardOk | kHook, 0x10, 0x12},
        {[&] { write_logged = find_txn('W', 0x12, &write_txn); }, 1, kRead | kNewCardOk | kTwice, 0x00, 5},  // 7
        {nullptr, 4, 0, 0, 0},                                                 // 8: refused
        {[] { memcard_rebind_path(1, ""); }, 1, kRead | kNewCardOk, 0x10, 0},  // 9: no card
        {[&] {
             chmod(card_path(0).c_str(), 0444);
             card0_before = file_bytes(card_path(0));
         },
         1, kWrite | kNewCardOk, 0x00, 7},  // 10: a read-only file
        {[] {
             chmod(card_path(0).c_str(), 0644);
             memcard_rebind_path(1, card_path(1).c_str());
             memcard_reload_bound();
         },
         1, kInfo | kNewCardOk, 0x13, 0},  // 11: slot 3's address byte
        {nullptr, 5},                      // 12: both ports at once
    };
    GuestProgram program;
    const std::vector<Snapshot> s = run_both_ways(calls, &program);
    ASSERT_EQ(s.size(), calls.size());
    EXPECT_EQ(s[0].results.magic, 0xCA4D0038u);
    EXPECT_EQ(s[0].results.init, 0u) << "the first card driver start";
    EXPECT_EQ(s[0].results.start, 1u);

    struct Expect {
        uint32_t call;
        uint32_t status;
        std::vector<uint32_t> log;
        uint32_t reported_port;
    };
    const Expect outcomes[] = {
        {1, 0x01, {0xAA, kEvent + 0x2000}, 0},  // new card: reported by the step, mode byte idle
        {2, 0x01, {0xA7, kEvent + 0x0004}, 0},  {3, 0x01, {0xA7, kEvent + 0x0004}, 0},
        {4, 0x01, {0xA7, kEvent + 0x0004}, 0},  {5, 0x01, {0xA7, kEvent + 0x0004}, 1},
        {6, 0x01, {0xA7, kEvent + 0x0004}, 1},  {7, 0x01, {0xA7, kEvent + 0x0004}, 0},
        {9, 0x11, {0xA9, kEvent + 0x0100}, 1},   // no card: the next vertical blank times it out
        {10, 0x21, {0xA8, kEvent + 0x8000}, 0},  // the card could not save the frame: a failure
        {11, 0x11, {0xA9, kEvent + 0x0100}, 1},  // slot 3: address byte 0x84, which no card answers
    };
    for (const Expect& e : outcomes) {
        const Results& r = s[e.call].results;
        SCOPED_TRACE(testing::Message() << "call " << e.call);
        EXPECT_EQ(r.accepted, 1u);
        EXPECT_EQ(r.waited, e.status) << "B0:5D";
        EXPECT_EQ(r.status, e.status) << "B0:5C";
        std::vector<uint32_t> log = e.log;
        log[0] += e.reported_port << 8;  // the callbacks note the port they are told about
        EXPECT_EQ(log_of(r), log);
        EXPECT_EQ(r.reported_port, e.reported_port);
    }

    // Both ports at once: both accepted, the port that was not current served first, one vertical blank apart.
    const Results& both = s[12].results;
    EXPECT_EQ(both.accepted, 1u);
    EXPECT_EQ(both.second, 1u);
    const uint32_t first = 1 - both.port_before;
    EXPECT_EQ(log_of(both), (std::vector<uint32_t>{0xA7 + (first << 8), kEvent + 0x0004, 0xA7 + ((1 - first) << 8),
                                                   kEvent + 0x0004}));

    // The read of frame 0: the buffer holds it, 127 bytes moved by the fast path (the test planted over its
    // I_MASK test ran for each of them, natively and interpreted alike) and the last by the step.
    const std::vector<uint8_t> card0 = card_image(0);
    EXPECT_EQ(0, std::memcmp(s[3].results.buffer, card0.data(), 128));
    EXPECT_EQ(s[3].results.data_count, 127u);
    EXPECT_EQ(s[3].results.hooked, 127u);
    EXPECT_EQ(s[6].results.hooked, 128u) << "a write sends all 128 through the fast path";
    EXPECT_EQ(s[4].results.data_count, 128u);

    // The write of frame 0x3FF: the file holds the pattern there and nothing else changed.
    // (card0_before was taken again before call 10: the write to the read-only file left it as it was.)
    EXPECT_TRUE(file_bytes(card_path(0)) == card0_before) << "the read-only file changed";
    std::vector<uint8_t> after_write = card_image(0);
    for (uint32_t i = 0; i < 128; ++i) after_write[0x1FF80 + i] = uint8_t(i * 7 + 3);
    EXPECT_TRUE(card0_before == after_write) << "frame 0x3FF written, every other byte as laid out";

    // The busy port refuses a second request and keeps the first.
    EXPECT_EQ(s[7].results.second, 0u);
    EXPECT_EQ(s[7].results.block_unchanged, 1u);
    // Sector 1025 and port value 0x20 are refused, the request block unchanged.
    for (int k = 0; k < 5; ++k) EXPECT_EQ(s[8].results.refused[k], 0u) << k;
    EXPECT_EQ(s[8].results.block_unchanged, 1u);
    // The time-out's vertical blank still exchanged with the pad on port 0.
    EXPECT_EQ(s[9].results.pad0[0], 0x00);
    EXPECT_EQ(s[9].results.pad0[1], 0x41);

    // The port's log of the read of frame 0x3FF on port 1: address, 'R', the sector confirmed, the checksum
    // from 0xFC over the data, 'G'.
    ASSERT_TRUE(read_logged);
    EXPECT_EQ(read_txn.slot, 1);
    ASSERT_EQ(read_txn.byte_count, 140u);
    const std::vector<uint8_t> head(read_txn.sent, read_txn.sent + 11);
    EXPECT_EQ(head, (std::vector<uint8_t>{0x81, 'R', 0, 0, 0x03, 0xFF, 0, 0, 0, 0, 0}));
    EXPECT_EQ(read_txn.received[8], 0x03);
    EXPECT_EQ(read_txn.received[9], 0xFF);
    uint8_t sum = 0xFC;
    const std::vector<uint8_t> card1 = card_image(1);
    for (int i = 0; i < 128; ++i) {
        EXPECT_EQ(read_txn.received[10 + i], card1[0x1FF80 + i]) << i;
        sum ^= read_txn.received[10 + i];
    }
    EXPECT_EQ(read_txn.received[138], sum);
    EXPECT_EQ(read_txn.received[139], 'G');
    EXPECT_EQ(0, std::memcmp(s[5].results.buffer, card1.data() + 0x1FF80, 128));

    // The write of zeros to frame 0x12: checksum byte 0x12 after the 128 data bytes, then 'G'.
    ASSERT_TRUE(write_logged);
    ASSERT_EQ(write_txn.byte_count, 138u);
    EXPECT_EQ(write_txn.sent[0], 0x81);
    EXPECT_EQ(write_txn.sent[1], 'W');
    EXPECT_EQ(write_txn.sent[4], 0x00);
    EXPECT_EQ(write_txn.sent[5], 0x12);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(write_txn.sent[6 + i], 0) << i;
    EXPECT_EQ(write_txn.sent[134], 0x12);
    EXPECT_EQ(write_txn.received[137], 'G');
}

}  // namespace
