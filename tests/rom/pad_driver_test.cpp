// The kernel's pad driver through B0:15 (tests/guest/pad_word.c) with the port model's controllers, which the
// test changes between the program's calls: run natively and interpreted, each vertical blank taken at the
// same instruction, both runs must end alike after every call, and the button word must follow the pads.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "sio/sio.h"
#include "tests/rom/program_calls.h"
#include "tests/support/guest_program.h"

namespace {

using namespace cd_test;

struct Results {
    uint32_t magic;
    uint32_t refused[2];
    uint32_t refused_unchanged;
    uint32_t accepted;
    uint32_t word_after_setup;
    uint32_t button_address;
    uint32_t frames;
    uint32_t word;
    uint8_t port0[36], port1[36];
    uint32_t timeouts;
    uint32_t stop_result, flag_after_stop, flag_after_start, setup_result, pad_records, own_records, ack_before;
    uint8_t own0[36], own1[36];
    uint32_t card_init[2], card_start, card_stop, card_service, mode_bytes, card_record[4], call_slot[4],
        card_port_seen, converted;
};

// The calls: the pads as the test sets them, then a0 what the program does (0 set-up through B0:15, 1 wait,
// 2 restart on its own buffers, 3 stop, 4 and 5 output settings, 6 and 7 the card driver's start and stop)
// and a1 the vertical blanks it waits for.
using program_calls::Call;
using Snapshot = program_calls::Snapshot<Results>;

std::vector<Snapshot> run_both_ways(const std::vector<Call>& calls, GuestProgram* program) {
    return program_calls::run_both_ways<Results>("pad_word", nullptr, calls, program);
}

// A digital pad on port 0 with these buttons, nothing on port 1.
std::function<void()> digital(uint16_t buttons) {
    return [buttons] {
        sio_set_pad_connected(0, true);
        sio_set_pad_connected(1, false);
        sio_set_pad_type(0, PSX_PAD_DIGITAL, 0x80, 0x80, 0x80, 0x80);
        sio_set_pad_state_slot(0, buttons);
    };
}

uint16_t half(const uint8_t* buffer) { return uint16_t(buffer[2] << 8 | buffer[3]); }

TEST(PadDriver, ButtonWordFollowsThePadsNativeAndInterpretedAlike) {
    const std::vector<Call> calls = {
        {digital(0xFFFF), 0, 0},
        {digital(0xFFFF), 1, 2},
        {digital(0xBFEF), 1, 1},  // one button pressed in each byte
        {digital(0x0000), 1, 1},  // all pressed
        {[] {                     // an ID-0x23 pad: first value byte 17 (pressed), second 16 (released)
             sio_set_pad_type(0, PSX_PAD_NEGCON, 0x80, 0x80, 0x80, 0x80);
             sio_set_pad_state_slot(0, 0xFFFF);
             sio_set_pad_negcon(0, 17, 16, 0);
         },
         1, 1},
        {[] { sio_set_pad_negcon(0, 16, 200, 0); }, 1, 1},
        {[] {  // an analog pad: its frame lands in the buffer, its half stays released
             sio_set_pad_type(0, PSX_PAD_DIGITAL, 0x80, 0x80, 0x80, 0x80);
             sio_set_pad_analog(0, true, 0x10, 0x20, 0x30, 0x40);
             sio_set_pad_state_slot(0, 0x0000);
         },
         1, 1},
        {[] { sio_set_pad_connected(0, false); }, 1, 1},
    };
    GuestProgram program;
    const std::vector<Snapshot> s = run_both_ways(calls, &program);
    ASSERT_EQ(s.size(), calls.size());

    // Set-up: the refused types return 0 and change nothing; 0x20000001 returns 2 and converts into the word,
    // which keeps its value until the first vertical blank.
    const Results& setup = s[0].results;
    EXPECT_EQ(setup.magic, 0xFADE0015u);
    EXPECT_EQ(setup.refused[0], 0u);
    EXPECT_EQ(setup.refused[1], 0u);
    EXPECT_EQ(setup.refused_unchanged, 1u);
    EXPECT_EQ(setup.accepted, 2u);
    EXPECT_EQ(setup.word_after_setup, 0x12345678u);
    EXPECT_EQ(setup.button_address, program.sym("word"));

    for (size_t i = 1; i < s.size(); ++i) EXPECT_EQ(s[i].results.timeouts, 0u) << "call " << i;
    EXPECT_EQ(s.back().results.frames, 8u);

    // Digital pad on port 0: a complete frame of ID 0x41, the first button byte in the high half; port 1 empty.
    const uint16_t pressed[] = {0xFFFF, 0xBFEF, 0x0000};
    for (int k = 0; k < 3; ++k) {
        const Results& r = s[1 + k].results;
        EXPECT_EQ(r.port0[0], 0x00) << k;
        EXPECT_EQ(r.port0[1], 0x41) << k;
        EXPECT_EQ(r.port0[2], pressed[k] & 0xFF) << k;
        EXPECT_EQ(r.port0[3], pressed[k] >> 8) << k;
        EXPECT_EQ(r.word, 0xFFFF0000u | half(r.port0)) << k;
        EXPECT_EQ(r.port1[0], 0xFF) << k;
        EXPECT_EQ(r.converted, r.word) << "B0:16 converts the same buffers into the same word";
    }

    // ID 0x23: bits 0-2 and 8-10 released, value bytes pressed from 17 up (bit 6 for the first, 7 the second).
    const Results& negcon = s[4].results;
    EXPECT_EQ(negcon.port0[0], 0x00);
    EXPECT_EQ(negcon.port0[1], 0x23);
    EXPECT_EQ(negcon.port0[5], 17);
    EXPECT_EQ(negcon.port0[6], 16);
    EXPECT_EQ(negcon.word, 0xFFFF0000u | ((half(negcon.port0) | 0x07C7u) & 0xFFBFu));
    const Results& negcon2 = s[5].results;
    EXPECT_EQ(negcon2.word, 0xFFFF0000u | ((half(negcon2.port0) | 0x07C7u) & 0xFF7Fu));

    // Analog (0x73): the kernel buffer holds its frame of six data bytes, the half stays released.
    const Results& analog = s[6].results;
    EXPECT_EQ(analog.port0[0], 0x00);
    EXPECT_EQ(analog.port0[1], 0x73);
    EXPECT_EQ(analog.port0[2], 0x00);
    EXPECT_EQ(analog.port0[4], 0x30);
    EXPECT_EQ(analog.word, 0xFFFFFFFFu);

    // Unplugged: the exchange fails, the old ID and data stay behind status 0xFF, the word is all released.
    const Results& gone = s[7].results;
    EXPECT_EQ(gone.port0[0], 0xFF);
    EXPECT_EQ(0, std::memcmp(gone.port0 + 1, analog.port0 + 1, 33));
    EXPECT_EQ(gone.word, 0xFFFFFFFFu);
    EXPECT_EQ(sio_peek_ctrl(), 0u);
}

TEST(PadDriver, OwnBuffersStartAndStopNativeAndInterpretedAlike) {
    const std::vector<Call> calls = {
        {digital(0xFFFF), 0, 0},
        {digital(0xFFFF), 1, 1},
        {digital(0x7FFE), 2, 2},
        {digital(0xFFFF), 3, 2},
    };
    GuestProgram program;
    const std::vector<Snapshot> s = run_both_ways(calls, &program);
    ASSERT_EQ(s.size(), calls.size());
    for (size_t i = 1; i < s.size(); ++i) EXPECT_EQ(s[i].results.timeouts, 0u) << "call " << i;

    // Restart: the stop finds the record and sets counter flag 3, the starts clear it; two starts leave the
    // record in the chain once; the set-up while it is in keeps the program's record queued behind it.
    const Results& restart = s[2].results;
    EXPECT_EQ(restart.stop_result, 0xAECCu);
    EXPECT_EQ(restart.flag_after_stop, 1u);
    EXPECT_EQ(restart.flag_after_start, 0u);
    EXPECT_EQ(restart.setup_result, 1u);
    EXPECT_EQ(restart.pad_records, 1u);
    EXPECT_EQ(restart.own_records, 1u);
    EXPECT_EQ(restart.ack_before, 1u);
    EXPECT_EQ(restart.frames, s[1].results.frames + 2) << "the program's record behind the driver's still runs";

    // The program's buffers: port 0 a complete frame, port 1 failed with the old bytes behind its status; the
    // set-up switched the conversion off, so the word keeps what the last B0:15 frame left.
    EXPECT_EQ(restart.own0[0], 0x00);
    EXPECT_EQ(restart.own0[1], 0x41);
    EXPECT_EQ(restart.own0[2], 0xFE);
    EXPECT_EQ(restart.own0[3], 0x7F);
    for (int i = 4; i < 34; ++i) EXPECT_EQ(restart.own0[i], 0x00) << i;
    EXPECT_EQ(restart.own1[0], 0xFF);
    for (int i = 1; i < 34; ++i) EXPECT_EQ(restart.own1[i], 0xA0 + i) << i;
    EXPECT_EQ(restart.word, s[1].results.word);
    EXPECT_EQ(restart.word, 0xFFFFFFFFu);

    // Stopped: no exchange any more (the buffer keeps what the program wrote), counter flag 3 set again, the
    // program's own record still counting.
    const Results& stopped = s[3].results;
    EXPECT_EQ(stopped.stop_result, 0xAECCu);
    EXPECT_EQ(stopped.flag_after_stop, 1u);
    EXPECT_EQ(stopped.pad_records, 0u);
    EXPECT_EQ(stopped.own_records, 1u);
    for (int i = 0; i < 34; ++i) EXPECT_EQ(stopped.own0[i], 0x55) << i;
    EXPECT_EQ(stopped.frames, restart.frames + 2);
}

TEST(PadDriver, CardDriverStartAndStopNativeAndInterpretedAlike) {
    const std::vector<Call> calls = {
        {digital(0xFFFF), 0, 0},
        {digital(0xEFFF), 6, 3},
        {digital(0xFFFF), 7, 2},
    };
    GuestProgram program;
    const std::vector<Snapshot> s = run_both_ways(calls, &program);
    ASSERT_EQ(s.size(), calls.size());
    for (size_t i = 1; i < s.size(); ++i) EXPECT_EQ(s[i].results.timeouts, 0u) << "call " << i;

    // Started: the first B0:4A answers 0, the second 1; both ports idle; the card transfer record filled and
    // outside its chain; the fast path's call planted; the vertical-blank record at the head of its chain with
    // the program's record still behind it; the ports served in turn while the pads go on being exchanged.
    const Results& started = s[1].results;
    EXPECT_EQ(started.card_init[0], 0u);
    EXPECT_EQ(started.card_init[1], 1u);
    EXPECT_EQ(started.card_start, 1u);
    EXPECT_EQ(started.card_service, 1u);
    EXPECT_EQ(started.mode_bytes, 0x0101u);
    const uint32_t record[4] = {0, 0x3834, 0x36D8, 0};
    const uint32_t slot[4] = {0x3C020000u, 0x24423554u, 0x0040F809u, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(started.card_record[i], record[i]) << i;
        EXPECT_EQ(started.call_slot[i], slot[i]) << i;
    }
    EXPECT_EQ(started.pad_records, 1u);
    EXPECT_EQ(started.own_records, 1u);
    EXPECT_EQ(started.frames, s[0].results.frames + 3);
    EXPECT_EQ(started.card_port_seen, 3u) << "both ports had their turn";
    EXPECT_EQ(started.word, 0xFFFFFFEFu) << "the pads still exchanged and converted";

    // Stopped: the record out of the chain, the card service off.
    const Results& stopped = s[2].results;
    EXPECT_EQ(stopped.card_stop, 1u);
    EXPECT_EQ(stopped.card_service, 0u);
    EXPECT_EQ(stopped.pad_records, 0u);
    EXPECT_EQ(stopped.own_records, 1u);
    EXPECT_EQ(stopped.frames, started.frames + 2);
}

// The bytes sent to port 0 in its last exchange, from the port model's byte trace.
std::vector<uint8_t> last_port0_bytes() {
    void* ring = nullptr;
    uint32_t index = 0;
    sio_get_trace(&ring, &index);
    const SioTraceEntry* trace = static_cast<const SioTraceEntry*>(ring);
    std::vector<uint8_t> sent;
    for (uint32_t k = 1; k < 64; ++k) {
        const SioTraceEntry& e = trace[(index + kSioTraceEntries - k) % kSioTraceEntries];
        if (e.ctrl & 0x2000u) {
            if (!sent.empty()) break;
            continue;
        }
        sent.insert(sent.begin(), e.sent);
        if (e.sent == 0x01 && sent.size() > 1) break;
    }
    return sent;
}

// The last bytes sent while port 1 was selected, with the control word at each.
std::vector<SioTraceEntry> last_port1_entries() {
    void* ring = nullptr;
    uint32_t index = 0;
    sio_get_trace(&ring, &index);
    const SioTraceEntry* trace = static_cast<const SioTraceEntry*>(ring);
    std::vector<SioTraceEntry> out;
    for (uint32_t k = 1; k < 64; ++k) {
        const SioTraceEntry& e = trace[(index + kSioTraceEntries - k) % kSioTraceEntries];
        if (!(e.ctrl & 0x2000u)) break;
        out.insert(out.begin(), e);
    }
    return out;
}

TEST(PadDriver, OutputBlockBytesAsSetNativeAndInterpretedAlike) {
    std::vector<std::vector<uint8_t>> sent;
    std::vector<std::vector<SioTraceEntry>> port1;
    auto noting = [&] {
        port1.push_back(last_port1_entries());
        sent.push_back(last_port0_bytes());
        digital(0xFFFF)();
    };
    const std::vector<Call> calls = {
        {digital(0xFFFF), 0, 0}, {noting, 1, 1}, {noting, 4, 1}, {noting, 5, 1}, {noting, 1, 0},
    };
    GuestProgram program;
    run_both_ways(calls, &program);
    // Each run notes the bytes of the call before; the native run's notes come first.
    ASSERT_EQ(sent.size(), 8u);
    const std::vector<uint8_t> none = {0x01, 0x42, 0x00, 0x00, 0x00};
    const std::vector<uint8_t> as_flags = {0x01, 0x42, 0x00, 0x00, 0x01};
    const std::vector<uint8_t> raw = {0x01, 0x42, 0x00, 0x00, 0xFF};
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(sent[run * 4 + 1], none) << "no output block";
        EXPECT_EQ(sent[run * 4 + 2], as_flags) << "raw setting 0: each byte as 0 or 1";
        EXPECT_EQ(sent[run * 4 + 3], raw) << "raw setting 1: the bytes as they are";
        // Port 1 is empty: selected and enabled (0x3003), its address byte sent and never acknowledged, so
        // nothing follows it and the port is left released.
        for (int k = 1; k < 4; ++k) {
            const std::vector<SioTraceEntry>& e = port1[run * 4 + k];
            ASSERT_EQ(e.size(), 1u) << k;
            EXPECT_EQ(e[0].sent, 0x01) << k;
            EXPECT_EQ(e[0].ctrl & 0x3003u, 0x3003u) << k;
        }
    }
    EXPECT_EQ(sio_peek_ctrl(), 0u);
}

}  // namespace
