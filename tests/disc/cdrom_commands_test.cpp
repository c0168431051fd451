// The controller's ports and commands as a guest driver sees them: responses, interrupt kinds and the
// cycles at which they become visible.
#include "tests/disc/cdrom_test_support.h"

using namespace cdrom_test;

namespace {

using Bytes = std::vector<uint8_t>;

struct Case {
    const char* name;
    uint8_t cmd;
    std::vector<uint8_t> params;
    uint8_t type;
    Bytes bytes;
};

class CommandDrive : public Drive {
protected:
    // Each command in turn, its first interrupt acknowledged before the next.
    template <size_t N>
    static void expect_first_responses(const Case (&cases)[N]) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            put(0, 0);
            for (uint8_t p : c.params) put(2, p);
            put(1, c.cmd);
            const auto [type, bytes] = next_irq();
            EXPECT_EQ(type, c.type);
            EXPECT_EQ(bytes, c.bytes);
        }
    }
};

class Cdrom : public CommandDrive {};

class CdromNoDisc : public CommandDrive {
protected:
    std::string disc_path() const override { return "/nonexistent/disc.cue"; }
};

TEST_F(Cdrom, StatusPortShowsFifosAndIndex) {
    EXPECT_EQ(status(), 0x18);  // parameters empty and not full, index 0
    put(0, 2);
    EXPECT_EQ(status() & 3, 2);
    put(0, 0);
    for (int i = 0; i < 16; ++i) put(2, uint8_t(i));
    EXPECT_EQ(status() & 0x18, 0);  // full: neither empty nor "not full"
    put(2, 0x99);                   // a 17th byte is dropped
    ack(0x40);                      // bit 6 of the acknowledge empties the parameter FIFO
    EXPECT_EQ(status() & 0x18, 0x18);
}

TEST_F(Cdrom, GetstatInterruptAppearsAfterTheLatency) {
    const uint64_t t0 = now();
    command(0x01);
    EXPECT_EQ(flag(), 3);  // set at once
    run(kLatency - 1);
    EXPECT_FALSE(cd_irq_raised());
    run(1);
    EXPECT_TRUE(cd_irq_raised());
    EXPECT_EQ(now() - t0, kLatency);
    put(0, 1);
    EXPECT_EQ(get(3), 0xE3);
    EXPECT_EQ(response(), Bytes{0x02});
    EXPECT_EQ(get(1), 0);  // an empty response FIFO reads 0 and does not wrap
}

TEST_F(Cdrom, CommandWrittenDuringAnUnacknowledgedInterruptWaits) {
    command(0x01);
    run(kLatency);
    command(0x19, {0x20});
    EXPECT_EQ(status() & 0x80, 0x80);
    EXPECT_EQ(response(), Bytes{0x02});  // still the Getstat answer
    clear_istat();
    const uint64_t t = now();
    put(0, 1);
    put(3, 0x07);  // the queued command runs inside the acknowledge
    EXPECT_EQ(status() & 0x80, 0);
    EXPECT_EQ(flag(), 3);
    EXPECT_EQ(wait_irq(), kLatency);
    EXPECT_EQ(now() - t, kLatency);
    EXPECT_EQ(response(), (Bytes{0x94, 0x09, 0x19, 0xC0}));
}

TEST_F(Cdrom, SecondResponseWaitsForTheFirstToBeAcknowledged) {
    command(0x1A);  // GetID: complete after 33,868 cycles
    run(200000);
    EXPECT_EQ(flag(), 3);
    EXPECT_EQ(response(), Bytes{0x02});
    clear_istat();
    put(0, 1);
    put(3, 0x07);
    EXPECT_EQ(flag(), 2);  // delivered during the acknowledge, its time long past
    EXPECT_EQ(wait_irq(), kLatency);
    EXPECT_EQ(response(), (Bytes{0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}));
}

// An audio disc (a cue whose first track is AUDIO) is not identified as a licensed data disc: GetID's second
// response is an error with the audio-disc and no-licence flags.
class CdromAudioDisc : public CommandDrive {
protected:
    std::string disc_path() const override {
        disc_test::write_bytes(dir_ / "music.bin", std::vector<uint8_t>(2352 * 300, 0x11));
        disc_test::write_file(dir_ / "music.cue",
                              "FILE \"music.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
        return (dir_ / "music.cue").string();
    }
    disc_test::ScratchDir dir_;
};

TEST_F(CdromAudioDisc, GetIdAnswersAsAnAudioDisc) {
    ASSERT_TRUE(cdrom_has_disc());
    command(0x1A);
    EXPECT_EQ(next_irq(), (std::pair<uint8_t, Bytes>{3, {0x02}}));
    EXPECT_EQ(next_irq(), (std::pair<uint8_t, Bytes>{5, {0x0A, 0x90, 0, 0, 0, 0, 0, 0}}));
}

TEST_F(Cdrom, MaskedInterruptIsRaisedOnceWhenEnabled) {
    put(0, 1);
    put(2, 0x00);  // enable nothing
    command(0x01);
    run(50000);
    EXPECT_FALSE(cd_irq_raised());
    EXPECT_EQ(flag(), 3);
    put(0, 1);
    put(2, 0x1F);
    run(1);
    EXPECT_TRUE(cd_irq_raised());
    clear_istat();
    run(50000);
    EXPECT_FALSE(cd_irq_raised());
}

TEST_F(Cdrom, NewCommandCancelsAPendingSecondResponse) {
    command(0x1A);
    run(kLatency);
    ack();
    command(0x01);
    EXPECT_EQ(next_irq().first, 3);
    run(1000000);
    EXPECT_EQ(flag(), 0);
    EXPECT_FALSE(cd_irq_raised());
}

TEST_F(Cdrom, FirstResponsesOfSimpleCommands) {
    const Case cases[] = {
        {"Setloc", 0x02, {0x00, 0x02, 0x00}, 3, {0x02}},
        {"Setloc short", 0x02, {0x00}, 3, {0x02}},
        {"Mute", 0x0B, {}, 3, {0x02}},
        {"Setmode", 0x0E, {0x80}, 3, {0x02}},
        {"Getparam", 0x0F, {}, 3, {0x02, 0x80, 0x00, 0x00, 0x00}},
        {"Setfilter", 0x0D, {0x01, 0x02}, 3, {0x02}},
        {"Getparam filtered", 0x0F, {}, 3, {0x02, 0x80, 0x00, 0x01, 0x02}},
        {"GetTN one track", 0x13, {}, 3, {0x02, 0x01, 0x01}},
        {"GetTD lead-out AA", 0x14, {0xAA}, 3, {0x02, 0x00, 0x06}},  // 369 + 150 sectors = 00:06
        {"GetTD lead-out 00", 0x14, {0x00}, 3, {0x02, 0x00, 0x06}},
        {"GetTD track 1", 0x14, {0x01}, 3, {0x02, 0x00, 0x02}},
        {"Test other", 0x19, {0x04}, 3, {0x02}},
        {"MotorOn while on", 0x07, {}, 5, {0x03, 0x20}},
        {"unknown 0x04", 0x04, {}, 5, {0x03}},
        {"unknown 0x1F", 0x1F, {}, 5, {0x03}},
        {"Play data track", 0x03, {0x01}, 5, {0x03, 0x10}},
    };
    expect_first_responses(cases);
}

TEST_F(CdromNoDisc, DiscCommandsFailWithoutADisc) {
    const Case cases[] = {
        {"Getstat", 0x01, {}, 3, {0x10}},
        {"ReadN", 0x06, {}, 5, {0x11}},
        {"ReadS", 0x1B, {}, 5, {0x11}},
        {"SeekL", 0x15, {}, 5, {0x15}},
        {"Play", 0x03, {}, 5, {0x11}},
        {"GetTD", 0x14, {0x01}, 5, {0x11, 0x80}},
        {"GetTN", 0x13, {}, 3, {0x10, 0x01, 0x01}},
    };
    expect_first_responses(cases);
    EXPECT_EQ(exchange(0x1A).first, 3);
    EXPECT_EQ(next_irq(), (std::pair<uint8_t, Bytes>{5, {0x18, 0x80}}));
}

// Second responses and the cycles from the command to their interrupt at the interrupt controller.
TEST_F(Cdrom, SecondResponseTimes) {
    struct Timed {
        const char* name;
        uint8_t cmd;
        std::vector<uint8_t> setloc;  // a Setloc before, when not empty
        bool stop_first;
        uint64_t due;
        Bytes second;
    };
    const Timed cases[] = {
        {"Init", 0x0A, {}, false, 131072, {0x02}},
        {"GetID", 0x1A, {}, false, 33868, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}},
        {"Pause idle", 0x09, {}, false, 5000, {0x02}},
        // After reset the previous position is the seek target 00:00:00, LBA -150.
        {"near seek", 0x15, {0x00, 0x00, 0x16}, false, 2048, {0x22}},
        {"far seek", 0x15, {0x00, 0x00, 0x17}, false, 1806336, {0x22}},
        {"Stop", 0x08, {}, false, 30000, {0x00}},
        {"MotorOn", 0x07, {}, true, 30000, {0x02}},
    };
    for (const Timed& c : cases) {
        SCOPED_TRACE(c.name);
        cdrom_init(disc_240p().c_str());
        if (!c.setloc.empty()) {
            put(0, 0);
            for (uint8_t p : c.setloc) put(2, p);
            put(1, 0x02);
            next_irq();
        }
        if (c.stop_first) {
            exchange(0x08);
            next_irq();
        }
        const uint64_t t = now();
        command(c.cmd);
        wait_irq();
        EXPECT_EQ(flag(), 3);
        ack();
        wait_irq();
        // A second response due before the first is acknowledged (at its latency) follows the acknowledge.
        EXPECT_EQ(now() - t, std::max<uint64_t>(c.due, kLatency) + kLatency);
        EXPECT_EQ(flag(), 2);
        EXPECT_EQ(response(), c.second);
        ack();
    }
}

TEST_F(Cdrom, SeekDelaysFollowTheSpeedSetting) {
    struct Speed {
        int divisor;
        uint64_t far;
    };
    for (const Speed& s : {Speed{1, 1806336}, Speed{4, 451584}, Speed{0, 17640}}) {
        SCOPED_TRACE(s.divisor);
        cdrom_init(disc_240p().c_str());
        set_drive_speed(s.divisor);
        exchange(0x02, {0x00, 0x00, 0x17});  // 17 sectors from the reset position
        const uint64_t t = now();
        command(0x15);
        next_irq();
        wait_irq();
        EXPECT_EQ(now() - t, s.far + kLatency);
        ack();
    }
    set_drive_speed(1);
}

TEST_F(Cdrom, GetlocAfterReadingAndTheSynthesisedSubchannel) {
    exchange(0x02, {0x00, 0x02, 0x00});  // LBA 0
    command(0x06);
    EXPECT_EQ(next_irq().first, 3);
    EXPECT_EQ(next_irq().first, 1);
    exchange(0x09);
    EXPECT_EQ(next_irq().first, 2);
    const auto [lt, l] = exchange(0x10);
    EXPECT_EQ(lt, 3);
    EXPECT_EQ(l, (Bytes{0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x08, 0x00}));  // header MSF, mode 2, subheader
    const auto [pt, p] = exchange(0x11);
    EXPECT_EQ(pt, 3);
    // Track 1, index 1, relative then absolute position of the next sector (LBA 1).
    EXPECT_EQ(p, (Bytes{0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x02, 0x01}));
}

TEST_F(Cdrom, PauseWhileReadingTakesTheDistanceDelay) {
    exchange(0x0E, {0x00});
    exchange(0x02, {0x01, 0x00, 0x00});  // LBA 4,350
    command(0x06);
    next_irq();
    set_drive_speed(1);
    // The position past the image is never read: pause before the first sector.
    run(100000);
    const uint64_t t = now();
    command(0x09);
    next_irq();
    wait_irq();
    // (4,350 x 42,596 / 4,500 + 1,124,584) x 2 at single speed.
    EXPECT_EQ(now() - t, uint64_t((4350ll * 42596 / 4500 + 1124584) * 2) + kLatency);
}

TEST_F(Cdrom, GetstatReportsTheShellBitOnceAfterTheLidCloses) {
    debug_force_cd_reinsert();
    EXPECT_EQ(next_irq(), (std::pair<uint8_t, Bytes>{5, {0x11, 0x08}}));
    EXPECT_EQ(exchange(0x01).second, Bytes{0x11});  // still open
    run(67737600);
    EXPECT_EQ(exchange(0x01).second, Bytes{0x12});
    EXPECT_EQ(exchange(0x01).second, Bytes{0x02});
}

TEST_F(Cdrom, LidOpenDuringAnUnacknowledgedInterruptFollowsTheAcknowledge) {
    command(0x01);
    run(kLatency);
    debug_force_cd_reinsert();
    EXPECT_EQ(flag(), 3);
    ack();
    EXPECT_EQ(flag(), 5);
    EXPECT_EQ(next_irq().second, (Bytes{0x11, 0x08}));
}

}  // namespace

namespace {

TEST_F(Cdrom, DeadlineForTheScheduler) {
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);  // idle
    command(0x1A);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), kLatency);
    EXPECT_EQ(cdrom_cycles_to_irq(~4u), 0xFFFFFFFFu);  // the guest masks the CD-ROM line
    run(kLatency);
    // Raised and waiting for the guest: the next event is the identification, held until the acknowledge.
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 33868u - kLatency);
    run(33868 - kLatency);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
    ack();
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), kLatency);
}

}  // namespace
