// XA-ADPCM sectors of a small made-up disc and its CD-DA track, as the SPU's CD input receives them: decoded
// samples, 44.1 kHz resampling, the volume matrix, filtering, muting, reports and the end of play.
#include "tests/disc/cdrom_test_support.h"

#include "diag/audio_trace.h"

using namespace cdrom_test;

namespace {

using Bytes = std::vector<uint8_t>;
using Frames = std::vector<int16_t>;  // interleaved left, right

constexpr int kCddaStart = 10;
constexpr int kSectors = 15;

int16_t pcm(int lba, int i) { return int16_t((lba - kCddaStart) * 1000 + (i % 2 ? -i : i)); }

// Sectors 0-9: data and XA audio (track 1); 10-14: CD-DA (track 2).
std::string make_disc(const disc_test::ScratchDir& dir) {
    std::vector<Bytes> sectors = {
        mode2_sector(0, 0, 0, 0x08, 0),
        mode2_sector(1, 1, 0, 0x64, 0x01, 0x00, 0x21),  // stereo 37.8 kHz: left nibble 1, right nibble 2
        mode2_sector(2, 1, 0, 0x64, 0x04, 0x18, 0x11),  // mono 18.9 kHz, filter 1, shift 8
        mode2_sector(3, 1, 1, 0x64, 0x04, 0x18, 0x11),  // the same on channel 1
        mode2_sector(4, 1, 1, 0x64, 0x10, 0x00, 0x00),  // 8-bit samples: not decoded
        mode2_sector(5, 1, 1, 0xE4, 0x01, 0x00, 0x00),  // end of file
        mode2_sector(6, 0, 0, 0x08, 0),
        mode2_sector(7, 0, 0, 0x08, 0),
        mode2_sector(8, 0, 0, 0x08, 0),
        mode2_sector(9, 0, 0, 0x08, 0),
    };
    for (int lba = kCddaStart; lba < kSectors; ++lba) {
        Bytes s(2352);
        for (int i = 0; i < 1176; ++i) {
            const uint16_t v = uint16_t(pcm(lba, i));
            s[size_t(2 * i)] = uint8_t(v), s[size_t(2 * i + 1)] = uint8_t(v >> 8);
        }
        sectors.push_back(s);
    }
    Bytes bin;
    for (const Bytes& s : sectors) bin.insert(bin.end(), s.begin(), s.end());
    disc_test::write_bytes(dir / "xa.bin", bin);
    disc_test::write_file(dir / "xa.cue", "FILE \"xa.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                          "  TRACK 02 AUDIO\n    INDEX 01 00:00:10\n");
    return (dir / "xa.cue").string();
}

// The decoder's rule for one mono sector whose units all use filter 1, shift 8 and nibble 1.
std::vector<int32_t> ramp(int count) {
    std::vector<int32_t> d;
    int32_t prev = 0, older = 0;
    for (int i = 0; i < count; ++i) {
        const int32_t s = (1 << 4) + ((60 * prev + 0 * older + 32) >> 6);
        older = prev, prev = s;
        d.push_back(s);
    }
    return d;
}

Frames resample_mono(const std::vector<int32_t>& in, int rate) {
    Frames out;
    size_t p = 0;
    int phase = 0;
    while (p < in.size() && out.size() / 2 < 9408) {
        const size_t q = p + 1 < in.size() ? p + 1 : p;
        const int16_t v = int16_t(in[p] + (in[q] - in[p]) * phase / 44100);
        out.push_back(v), out.push_back(v);
        phase += rate;
        if (phase >= 44100) phase -= 44100, ++p;
    }
    return out;
}

class CdromAudio : public Drive {
protected:
    std::string disc_path() const override { return make_disc(dir_); }
    static uint64_t pushed() {
        uint64_t n = 0;
        spu_cd_audio_counters(&n, nullptr, nullptr, nullptr);
        return n;
    }
    static Frames ring() {
        Bytes b(spu_cd_snapshot_bytes());
        spu_cd_snapshot_write(b.data());
        Frames f;
        for (size_t i = 4; i + 1 < b.size(); i += 2) f.push_back(int16_t(uint16_t(b[i] | b[i + 1] << 8)));
        return f;
    }
    // Runs until the SPU's CD input has received n more frames; the ring then ends with them.
    static void until_pushed(uint64_t n) {
        const uint64_t target = pushed() + n;
        for (int i = 0; i < 100000 && pushed() < target; ++i) run(1000);
        ASSERT_EQ(pushed(), target);
    }
    static void expect_ring_ends_with(const Frames& want) {
        const Frames got = ring();
        ASSERT_GE(got.size(), want.size());
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got.end() - long(want.size())));
    }
    void read_from(int lba, uint8_t mode) {
        exchange(0x0E, {mode});
        exchange(0x02, {0x00, 0x02, bcd(lba)});
        command(0x1B);
        next_irq();
    }
    static void volume(uint8_t ll, uint8_t lr, uint8_t rl, uint8_t rr, bool apply) {
        put(0, 2), put(2, ll), put(3, lr);
        put(0, 3), put(2, rl), put(1, rr);
        if (apply) put(3, 0x20);
        put(0, 0);
    }

    disc_test::ScratchDir dir_;
};

TEST_F(CdromAudio, StereoSectorBecomes2352FramesThroughTheVolumeMatrix) {
    struct Case {
        const char* name;
        uint8_t vol[4];
        bool apply;
        int16_t left, right;
    };
    const Case cases[] = {
        {"identity", {0x80, 0x00, 0x00, 0x80}, true, 0x1000, 0x2000},
        {"written, not applied", {0x40, 0x40, 0x40, 0x40}, false, 0x1000, 0x2000},
        {"half of both into both", {0x40, 0x40, 0x40, 0x40}, true, 0x1800, 0x1800},
        {"swapped", {0x00, 0x80, 0x80, 0x00}, true, 0x2000, 0x1000},
        {"clamped", {0xFF, 0xFF, 0xFF, 0xFF}, true, 0x5FA0, 0x5FA0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cdrom_init(disc_path().c_str());
        volume(c.vol[0], c.vol[1], c.vol[2], c.vol[3], c.apply);
        read_from(1, 0x40);
        until_pushed(2352);
        Frames want;
        for (int i = 0; i < 2352; ++i) want.push_back(c.left), want.push_back(c.right);
        expect_ring_ends_with(want);
        EXPECT_EQ(cdrom_xa_stream_active(), 1);
    }
}

TEST_F(CdromAudio, MonoSectorsResampleAndAChannelChangeResetsTheHistory) {
    read_from(2, 0x40);
    const Frames one = resample_mono(ramp(4032), 18900);
    ASSERT_EQ(one.size(), 2u * 9408);
    until_pushed(9408);
    expect_ring_ends_with(one);
    until_pushed(9408);  // sector 3: channel 1, decoded from a zero history again
    expect_ring_ends_with(one);
    // Sector 4 cannot be decoded and reaches the guest as data: the first data-ready of this read.
    wait_irq();
    EXPECT_EQ(flag(), 1);
    EXPECT_EQ(delivered_lba(), 4);
}

TEST_F(CdromAudio, FilterWithholdsOtherChannelsAndEndOfFileRaisesDataEnd) {
    exchange(0x0D, {0x01, 0x01});
    read_from(1, 0x48);
    const uint64_t before = pushed();
    wait_irq();
    // Sectors 1 and 2 are filtered out, 3 is played, 4 (undecodable audio) is withheld, 5 ends the file.
    EXPECT_EQ(flag(), 4);
    EXPECT_EQ(pushed() - before, 9408u + 2352u);
    EXPECT_EQ(response(), Bytes{0x22});
    // Sector 5 is silence: one silent run in the decoded sector and one in the resampled output.
    AudioTraceEvent ev[64];
    const uint64_t got = audio_trace_events_get(ev, 64);
    std::vector<uint32_t> silent_runs;
    for (uint64_t i = 0; i < got; ++i)
        if (ev[i].type == 9 && ev[i].value == 5) silent_runs.push_back(ev[i].extra);
    EXPECT_EQ(silent_runs, (std::vector<uint32_t>{2016u, 0x10000000u | 2352u}));
    const CdromSectorRecord* ring = nullptr;
    const uint64_t n = cdrom_debug_get_sector_history(&ring);
    ASSERT_GE(n, 5u);
    for (int k = 0; k < 5; ++k) {
        const CdromSectorRecord& r = ring[(n - 5 + uint64_t(k)) % kCdromSectorHistorySize];
        SCOPED_TRACE(r.lba);
        EXPECT_EQ(r.lba, 1 + k);
        EXPECT_EQ(r.data_delivered, 0);
        EXPECT_EQ(r.xa_audio_delivered, r.lba == 3 || r.lba == 5 ? 1 : 0);
    }
}

TEST_F(CdromAudio, MutedXaIsNotDecoded) {
    exchange(0x0B);
    read_from(1, 0x40);
    wait_irq();
    EXPECT_EQ(flag(), 1);  // sector 1 is delivered as data instead
    EXPECT_EQ(delivered_lba(), 1);
    EXPECT_EQ(pushed(), 0u);
}

TEST_F(CdromAudio, CdAudioTrackPlaysReportsAndEnds) {
    volume(0x40, 0x40, 0x40, 0x40, true);
    exchange(0x0E, {0x04});  // position reports
    const uint64_t t = now();
    EXPECT_EQ(exchange(0x03, {0x02}).second, Bytes{0x82});
    until_pushed(588);
    EXPECT_EQ(now() - t < 451584 + 1000, true);
    Frames want;
    for (int i = 0; i < 588; ++i) {
        const int32_t l = pcm(kCddaStart, 2 * i), r = pcm(kCddaStart, 2 * i + 1);
        const int16_t v = int16_t(((l * 0x40) >> 7) + ((r * 0x40) >> 7));
        want.push_back(v), want.push_back(v);
    }
    expect_ring_ends_with(want);
    // LBA 10 is absolute frame 10 of its second: a report with the position relative to the track start.
    wait_irq();
    EXPECT_EQ(flag(), 1);
    EXPECT_EQ(response(), (Bytes{0x82, 0x02, 0x01, 0x00, 0x80, 0x00, 0x97, 0x04}));  // peak |-1175|
    ack();
    // The track is the disc's last: play stops after LBA 14 with a data-end interrupt.
    wait_irq();
    EXPECT_EQ(flag(), 4);
    EXPECT_EQ(response(), Bytes{0x02});
    EXPECT_EQ(pushed(), 5u * 588);
}

TEST_F(CdromAudio, MutedCdAudioStillAdvancesAndPushesSilence) {
    exchange(0x0B);
    exchange(0x03, {0x02});
    until_pushed(588 * 2);
    expect_ring_ends_with(Frames(588 * 2 * 2, 0));
    const auto [type, bytes] = exchange(0x11);  // GetlocP follows the playing position
    EXPECT_EQ(type, 3);
    EXPECT_EQ(bytes[0], 0x02);
    EXPECT_EQ(bytes[4], 0x02);
}

}  // namespace

namespace {

// Three tracks: data, then two audio tracks, the second behind a pregap that is not in its file.
class CdromMultiTrack : public Drive {
protected:
    std::string disc_path() const override { return (disc_test::fixtures() / "multi" / "multi.cue").string(); }
    static uint64_t pushed() {
        uint64_t n = 0;
        spu_cd_audio_counters(&n, nullptr, nullptr, nullptr);
        return n;
    }
};

TEST_F(CdromMultiTrack, TableOfContents) {
    EXPECT_EQ(exchange(0x13).second, (Bytes{0x02, 0x01, 0x03}));
    EXPECT_EQ(exchange(0x14, {0x02}).second, (Bytes{0x02, 0x00, 0x08}));  // LBA 519 + 150
    EXPECT_EQ(exchange(0x14, {0x03}).second, (Bytes{0x02, 0x00, 0x11}));  // LBA 717 + 150
    EXPECT_EQ(exchange(0x14, {0x00}).second, (Bytes{0x02, 0x00, 0x12}));  // lead-out 818 + 150
}

TEST_F(CdromMultiTrack, AutoPauseStopsAtTheTrackEndOtherwisePlayGoesOn) {
    struct Case {
        uint8_t mode;
        uint64_t sectors;  // from track 2's start, LBA 519
        int last_track;
    };
    for (const Case& c : {Case{0x02, 642 - 519, 2}, Case{0x00, 818 - 519, 3}}) {
        SCOPED_TRACE(int(c.mode));
        cdrom_init(disc_path().c_str());
        exchange(0x0E, {c.mode});
        const uint64_t before = pushed();
        exchange(0x03, {0x02});
        int track = 0;
        for (;;) {
            wait_irq(1ull << 40);
            if (flag() == 4) break;
            ack();
        }
        EXPECT_EQ(response(), Bytes{0x02});  // play has stopped
        ack();
        EXPECT_EQ(pushed() - before, c.sectors * 588);
        CdromDebugSnapshot s{};
        cdrom_debug_snapshot(&s);
        const CdromTraceRecord* ring = nullptr;
        const uint64_t n = cdrom_debug_get_trace(&ring);
        for (uint64_t i = n; i-- > 0 && i + kCdromTraceSize > n;)
            if (ring[i % kCdromTraceSize].kind == 'd') {
                track = ring[i % kCdromTraceSize].w;
                break;
            }
        EXPECT_EQ(track, c.last_track);
    }
}

TEST_F(CdromMultiTrack, PlayWithoutATrackStartsAtTheSetlocPosition) {
    exchange(0x02, {0x00, 0x10, 0x00});  // LBA 600, inside track 2
    EXPECT_EQ(exchange(0x03).second, Bytes{0x82});
    run(451584);
    const auto [type, p] = exchange(0x11);
    EXPECT_EQ(type, 3);
    // Track 2, position 601 - 519 = 82 sectors (00:01:07) into it, 601 + 150 = 00:10:01 absolute.
    EXPECT_EQ(p, (Bytes{0x02, 0x01, 0x00, 0x01, 0x07, 0x00, 0x10, 0x01}));
}

}  // namespace
