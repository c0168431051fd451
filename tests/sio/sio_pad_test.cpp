// The controller reply machines, driven byte by byte through the port as the guest's pad driver does.
#include "tests/sio/sio_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Sends whole controller commands on a port and compares the reply bytes, the ACKs and the pad
// state read back through the host calls. Port 0 is connected before each test and starts as a
// digital pad. Configuration mode, the rumble map, the mode lock and a requested type all carry
// over from one exchange to the next, so the order of the commands within a test matters. A reply
// shorter than the command shows up as a shorter vector, because the driver stops at the first
// byte without an ACK.
class SioPad : public SioMachine {
protected:
    void SetUp() override {
        SioMachine::SetUp();
        sio_set_pad_connected(0, true);
    }
    // Host bytes of a command with its parameters, padded to a full 9-byte exchange.
    static Bytes cmd(uint8_t command, Bytes params = {}) {
        // Parameters start at byte 3, the position where a poll carries its motor bytes, and at
        // most six fit before the resize cuts them off. Surplus zeros do no harm to a short reply,
        // since the exchange ends by itself.
        Bytes b = {0x01, command, 0x00};
        b.insert(b.end(), params.begin(), params.end());
        b.resize(9, 0);
        return b;
    }
    // In the returned bytes, index 1 is the pad's ID, 3 and 4 are the buttons, and 5 to 8 hold
    // sticks or other data.
    Bytes ask(uint8_t command, Bytes params = {}) { return replies(exchange(cmd(command, std::move(params)))); }
};

TEST_F(SioPad, ReadReplyOfEachControllerType) {
    // The low digit of the ID counts the 16-bit units after 0x5A: 0x41 means one, so five bytes in
    // all, and 0x73 means three, so nine. Sticks are set left first but sent right first, so 0x10,
    // 0x20, 0x30, 0x40 arrives as 0x30, 0x40, 0x10, 0x20.
    struct Case {
        const char* name;
        uint32_t type;
        Bytes expected;
    } cases[] = {
        {"digital", PSX_PAD_DIGITAL, {0xFF, 0x41, 0x5A, 0x7F, 0xFE}},
        {"analog", PSX_PAD_ANALOG, {0xFF, 0x73, 0x5A, 0x7F, 0xFE, 0x30, 0x40, 0x10, 0x20}},
        // Steering lx - 128 = 0x10 as 16 bits, then "turned right" since the previous poll.
        {"jogcon", PSX_PAD_JOGCON, {0xFF, 0xE3, 0x5A, 0x7F, 0xFE, 0x10, 0x00, 0x01, 0x00}},
        {"negcon", PSX_PAD_NEGCON, {0xFF, 0x23, 0x5A, 0x7F, 0xFE, 0x90, 0x11, 0x22, 0x33}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting over gives the JogCon no earlier poll to compare with except the centred
        // default, so its direction byte does not depend on the case before.
        sio_init();
        sio_set_pad_connected(0, true);
        const uint8_t lx = c.type == PSX_PAD_DIGITAL || c.type == PSX_PAD_ANALOG ? 0x10 : 0x90;
        sio_set_pad_type(0, c.type, lx, 0x20, 0x30, 0x40);
        sio_set_pad_negcon(0, 0x11, 0x22, 0x33);
        // The low byte goes out first, so 0xFE7F is seen as 0x7F, 0xFE.
        sio_set_pad_state_slot(0, 0xFE7F);
        const std::vector<Exchanged> ex = exchange(cmd(0x42));
        EXPECT_EQ(replies(ex), c.expected);
        expect_acks_but_last(ex);
    }
}

TEST_F(SioPad, JogconReportsSteeringDirectionAndMotor) {
    sio_set_pad_type(0, PSX_PAD_JOGCON, 0x70, 0x80, 0x80, 0x80);  // steering -16
    // 0x70 - 0x80 is -16, or 0xFFF0 as 16 bits, sent as 0xF0, 0xFF. The 0x02 after it means turned
    // left.
    EXPECT_EQ(ask(0x42), (Bytes{0xFF, 0xE3, 0x5A, 0xFF, 0xFF, 0xF0, 0xFF, 0x02, 0x00}));
    EXPECT_EQ(ask(0x42)[7], 0x00) << "no change since the previous poll";
    // Enter configuration, map position 3 to the motor, leave, then send a motor byte.
    ask(0x43, {0x01});
    ask(0x4D, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    ask(0x43, {0x00});
    ask(0x42, {0xA0});
    // This poll sends zero at position 3 and still gets 0xA0 back, so the nibble comes from the
    // poll before it.
    EXPECT_EQ(ask(0x42)[7], 0xA0) << "motor nibble in the high half";
}

TEST_F(SioPad, AnalogConfigurationAndRumbleMapping) {
    sio_set_pad_analog(0, true, 0x80, 0x80, 0x80, 0x80);
    // Nonzero starting values make the checks fail if the call leaves its outputs untouched.
    uint8_t small = 1, large = 1;

    ask(0x42, {0xAA, 0xBB});
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(small, 0) << "the default map ignores motor bytes";
    EXPECT_EQ(large, 0);

    // The command that enters configuration mode is still answered like an ordinary poll, with ID
    // 0x73. The 0xF3 ID appears from the next command on.
    EXPECT_EQ(ask(0x43, {0x01}), (Bytes{0xFF, 0x73, 0x5A, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80}));
    // The steps run as one session and cannot be reordered. Command 0x4D answers with the map it
    // replaces, so the first one returns the default 0xFF bytes and the second returns what the
    // first stored. The refused 0x40 does not end configuration mode, as the 0xF3 reply to the
    // following 0x43 shows.
    struct Step {
        uint8_t command;
        Bytes params, expected;
    } steps[] = {
        {0x45, {}, {0xFF, 0xF3, 0x5A, 0x03, 0x01, 0x01, 0x02, 0x01, 0x00}},
        {0x46, {0x01}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}},
        {0x47, {}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}},
        {0x4C, {}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}},
        {0x4D, {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0x4D, {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xF3, 0x5A, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0x4F, {}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {0x42, {}, {0xFF, 0xF3, 0x5A, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80}},
        {0x40, {}, {0xFF, 0xFF}},  // not a command of this pad: ends after the command byte
        {0x43, {0x00}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {0x45, {}, {0xFF, 0xFF}},  // configuration commands end outside configuration mode
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "command 0x" << std::hex << int(s.command));
        const std::vector<Exchanged> ex = exchange(cmd(s.command, s.params));
        EXPECT_EQ(replies(ex), s.expected);
        expect_acks_but_last(ex);
    }

    // The map outlives configuration mode: entry 0x00 sends byte 3 to the small motor and entry
    // 0x01 sends byte 4 to the large one.
    ask(0x42, {0xAA, 0xBB});
    EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0xAA);
    EXPECT_EQ(large, 0xBB);

    sio_set_pad_connected(0, false);
    EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0);
    EXPECT_EQ(large, 0);
    EXPECT_EQ(exchange({0x01, 0x42}).size(), 1u) << "a disconnected port does not answer its address";
}

TEST_F(SioPad, ModeLockHoldsRequestsExceptAcrossTheNegconBoundary) {
    ask(0x43, {0x01});
    ask(0x44, {0x00, 0x03});  // digital, locked
    ask(0x43, {0x00});
    EXPECT_TRUE(sio_get_pad_mode_locked(0));

    sio_request_pad_type(0, PSX_PAD_ANALOG);
    EXPECT_EQ(ask(0x42)[1], 0x41) << "the lock keeps the pad digital";
    sio_request_pad_type(0, PSX_PAD_NEGCON);
    EXPECT_EQ(ask(0x42)[1], 0x23);
    EXPECT_FALSE(sio_get_pad_mode_locked(0)) << "moving to the NeGcon leaves the lock behind";
}

TEST_F(SioPad, TypeRequestWaitsUntilConfigurationModeEnds) {
    sio_set_pad_analog(0, true, 0x80, 0x80, 0x80, 0x80);
    ask(0x43, {0x01});
    sio_request_pad_type(0, PSX_PAD_DIGITAL);
    EXPECT_EQ(ask(0x45)[4], 0x01) << "still analog inside configuration mode";
    ask(0x43, {0x00});
    // Leaving configuration mode does not apply the request yet; the next poll does, and already
    // answers as a digital pad.
    EXPECT_EQ(sio_get_pad_analog(0), uint32_t(PSX_PAD_ANALOG));
    EXPECT_EQ(ask(0x42)[1], 0x41);
}

TEST_F(SioPad, AnalogOnRestoresTheJogconNotTheAnalogPad) {
    sio_set_pad_type(0, PSX_PAD_JOGCON, 0x80, 0x80, 0x80, 0x80);
    ask(0x43, {0x01});
    ask(0x44, {0x00});
    EXPECT_EQ(sio_get_pad_analog(0), uint32_t(PSX_PAD_DIGITAL));
    // Switching to digital must remember which analog device the port had, or this would turn a
    // JogCon into an analog pad.
    ask(0x44, {0x01});
    EXPECT_EQ(sio_get_pad_analog(0), uint32_t(PSX_PAD_JOGCON));
}

TEST_F(SioPad, DigitalPadInConfigurationModeSendsItsSticks) {
    sio_set_pad_sticks(0, 0x11, 0x22, 0x33, 0x44);
    ask(0x43, {0x01});
    // The configuration reply has the full nine bytes whatever the pad type, so the stick values
    // must be kept for a digital pad as well.
    EXPECT_EQ(ask(0x42), (Bytes{0xFF, 0xF3, 0x5A, 0xFF, 0xFF, 0x33, 0x44, 0x11, 0x22}));
}

TEST_F(SioPad, NegconEndsEveryOtherCommandAfterItsId) {
    sio_set_pad_type(0, PSX_PAD_NEGCON, 0x80, 0x80, 0x80, 0x80);
    for (uint8_t command : {0x43, 0x44, 0x45, 0x4D}) {
        const std::vector<Exchanged> ex = exchange(cmd(command, {0x01}));
        ASSERT_EQ(ex.size(), 2u);
        // The ID is sent even for a refused command, where the other pads answer 0xFF, and the
        // missing ACK then ends the exchange.
        EXPECT_EQ(ex[1].reply, 0x23);
        EXPECT_FALSE(ex[1].ack);
    }
}

TEST_F(SioPad, LegacyRepliesNeverEnterConfigurationButStillMapRumble) {
    sio_set_pad_analog(0, true, 0x80, 0x80, 0x80, 0x80);
    sio_set_legacy_cfg(true);
    EXPECT_EQ(ask(0x43, {0x01}), (Bytes{0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(ask(0x42)[1], 0x73) << "not in configuration mode";
    EXPECT_EQ(ask(0x44, {0x00}), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(sio_get_pad_analog(0), uint32_t(PSX_PAD_ANALOG));
    EXPECT_EQ(ask(0x45), (Bytes{0xFF, 0xF3, 0x5A, 0x03, 0x01, 0x01, 0x02, 0x01, 0x00}));
    // The reply is all zeros instead of the previous map, yet the new map is stored, as the motor
    // values after the next poll prove.
    EXPECT_EQ(ask(0x4D, {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}),
              (Bytes{0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    ask(0x42, {0x12, 0x34});
    uint8_t large = 0;
    EXPECT_EQ(sio_get_pad_rumble(0, nullptr, &large), 0x12);
    EXPECT_EQ(large, 0x34);
}

TEST_F(SioPad, SecondPortAnswersOnlyWhenConnected) {
    // Buttons set while the port is disconnected are kept and show up once it is connected.
    sio_set_pad_state_slot(1, 0xBFFF);
    EXPECT_EQ(replies(exchange(cmd(0x42), 1)), (Bytes{0xFF}));
    sio_set_pad_connected(1, true);
    EXPECT_EQ(replies(exchange(cmd(0x42), 1)), (Bytes{0xFF, 0x41, 0x5A, 0xFF, 0xBF}));
    // A slot that does not exist reads as an idle pad: no button pressed and sticks centred at
    // 0x80.
    EXPECT_EQ(sio_get_pad_buttons_slot(7), 0xFFFF);
    uint8_t sticks[4] = {};
    sio_get_pad_sticks(5, sticks);
    EXPECT_EQ(sticks[0], 0x80);
}

}  // namespace
