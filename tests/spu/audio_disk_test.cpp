// End to end through the host device: SDL's disk audio driver writes the device stream to a file, and a
// keyed-on voice playing a known ADPCM square wave must come out non-silent at its pitch.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "devices/audio_output.h"
#include "platform/audio.h"
#include "present/present.h"
#include "spu_fixture.h"

namespace {

class HostAudio : public SpuMachine {
protected:
    std::string path_;
    void TearDown() override {
        unsetenv("KELVARDIN_AUDIO_LEGACY");
        audio_output_reload_env_switches_for_test();
        host_volume_set(100);
        std::filesystem::remove(path_);
    }
    void use_disk_driver() {
        path_ =
            (std::filesystem::temp_directory_path() / ("zp_spu_disk_" + std::to_string(::getpid()) + ".raw")).string();
        std::filesystem::remove(path_);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", path_.c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", "2", 1);  // the device runs faster than real time
    }
    std::vector<int16_t> close_and_read() {
        sdl_audio_shutdown();
        psx_sdl_audio_quit_subsystem_for_test();
        spu_set_output_gate(nullptr);
        std::ifstream f(path_, std::ios::binary);
        EXPECT_TRUE(f.good()) << path_;
        std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::vector<int16_t> pcm(bytes.size() / 2);
        std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
        return pcm;
    }
};

// The frequency of a channel's tone from its half periods: the frames between sign changes (with
// hysteresis) inside stretches of sound. A stretch of silence, where the device ran ahead of a producer that
// a busy machine held back, ends a stretch instead of counting as a long half period.
double strongest_pitch(const std::vector<int16_t>& pcm, int channel) {
    const size_t frames = pcm.size() / 2;
    constexpr int kSilentRun = 16;  // longer than any edge of the square wave takes to cross zero
    std::vector<size_t> half_periods;
    int state = 0, quiet = 0;
    size_t last_change = 0;
    bool have_change = false;
    for (size_t i = 0; i < frames; ++i) {
        const int s = pcm[i * 2 + size_t(channel)];
        if (std::abs(s) <= 2000) {
            if (++quiet > kSilentRun) state = 0, have_change = false;
            continue;
        }
        quiet = 0;
        const int now = s > 0 ? 1 : -1;
        if (state != 0 && now != state) {
            if (have_change) half_periods.push_back(i - last_change);
            last_change = i;
            have_change = true;
        }
        state = now;
    }
    if (half_periods.size() < 100) return 0;  // not enough tone to measure
    // The mean of the half periods near the median: whole-frame crossings of a resampled wave alternate
    // around the true length, and a stray crossing in a fade should not move the figure.
    std::nth_element(half_periods.begin(), half_periods.begin() + half_periods.size() / 2, half_periods.end());
    const double median = double(half_periods[half_periods.size() / 2]);
    double sum = 0;
    size_t count = 0;
    for (size_t h : half_periods) {
        if (h * 2 >= median && h <= median * 1.5) sum += double(h), ++count;
    }
    return 44100.0 / (2.0 * sum / double(count));
}

TEST_F(HostAudio, KeyedVoiceReachesTheDeviceAtItsPitch) {
    use_disk_driver();
    unsetenv("KELVARDIN_AUDIO_LEGACY");
    audio_output_reload_env_switches_for_test();

    // One looping block: 14 samples at +28,672 and 14 at -28,672, played at half speed: 56 frames a period.
    int8_t square[28];
    for (int i = 0; i < 28; ++i) square[i] = i < 14 ? 7 : -7;
    put_block(0x1000, 0x00, 0x07, square);
    voice_full_level(0, 0x0800, 0x1000 / 8);
    spu_write(kMainL, 0x3FFF);
    spu_write(kMainR, 0x3FFF);
    spu_write(kSpuCnt, 0x8000);
    spu_write(kKonLo, 1);

    sdl_audio_start({.buffer_ms = 30}, false);
    ASSERT_NE(sdl_audio_device, 0u) << "the disk audio driver did not open";
    ASSERT_TRUE(sdl_audio_drc_ready_for_test());
    // Keep the producer a little ahead of the device thread until one second has been played.
    const uint64_t pulled_at_start = audio_trace_tap_total(2);
    uint64_t produced = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (audio_trace_tap_total(2) - pulled_at_start < 44100 && std::chrono::steady_clock::now() < give_up) {
        if (produced < audio_trace_tap_total(2) - pulled_at_start + 4096) {
            advance_samples(1024);
            sdl_audio_pump(false);
            produced += 1024;
        } else {
            std::this_thread::yield();
        }
    }
    const std::vector<int16_t> pcm = close_and_read();
    ASSERT_GE(pcm.size() / 2, 44100u);
    int peak = 0;
    for (int16_t s : pcm) peak = std::max(peak, std::abs(int(s)));
    EXPECT_GT(peak, 20000) << "the voice is heard at close to full scale";
    EXPECT_NEAR(strongest_pitch(pcm, 0), 44100.0 / 56.0, 20.0);
    EXPECT_NEAR(strongest_pitch(pcm, 1), 44100.0 / 56.0, 20.0);
}

// Legacy queue mode: the device receives exactly the pumped frames, faded in after an unmute and scaled by
// the host volume, with silence wherever the queue ran dry.
TEST_F(HostAudio, LegacyQueueCarriesFadeInAndHostVolume) {
    use_disk_driver();
    setenv("KELVARDIN_AUDIO_LEGACY", "1", 1);
    audio_output_reload_env_switches_for_test();
    spu_write(kMainL, 0x3FFF);
    spu_write(kMainR, 0x3FFF);
    spu_write(0x1F801DB0u, 0x7FFF);
    spu_write(0x1F801DB2u, 0x7FFF);
    spu_write(kSpuCnt, 0x8001);
    host_volume_set(50);

    sdl_audio_start({.buffer_ms = 180}, false);
    ASSERT_NE(sdl_audio_device, 0u);
    sdl_audio_gate_set(AUDIO_GATE_MUTED);
    sdl_audio_gate_set(AUDIO_GATE_AUDIBLE);  // arms the 1,764-frame fade-in

    constexpr int kFrames = 6000;
    auto cd_value = [](int k) { return int16_t(20000 + (k * 7) % 10000); };
    std::vector<int16_t> cd;
    for (int k = 0; k < kFrames; ++k) {
        cd.push_back(cd_value(k));
        cd.push_back(int16_t(-cd_value(k)));
    }
    spu_cd_audio_push(cd.data(), kFrames);
    for (int produced = 0; produced < kFrames; produced += 1000) {
        advance_samples(1000);
        sdl_audio_pump(false);
    }
    // Let the device play out its queue: shutting down clears whatever is still queued.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (psx_sdl_audio_queued_size(sdl_audio_device) > 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    const std::vector<int16_t> pcm = close_and_read();

    std::vector<std::pair<int16_t, int16_t>> heard;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2)
        if (pcm[i] || pcm[i + 1]) heard.push_back({pcm[i], pcm[i + 1]});
    ASSERT_EQ(heard.size(), size_t(kFrames - 1)) << "every frame but the first (faded to exactly 0) arrives";
    for (int k = 1; k < kFrames; ++k) {
        int32_t spu[2];
        for (int ch = 0; ch < 2; ++ch) {
            const int32_t x = ch ? -cd_value(k) : cd_value(k);
            spu[ch] = (((x * 0x7FFF) >> 15) * 0x7FFE) >> 15;
        }
        float gain = k < 1764 ? 1.0f - float(1764 - k) / 1764.0f : 1.0f;
        const int16_t l = int16_t(float(int16_t(float(spu[0]) * gain)) * 0.5f);
        const int16_t r = int16_t(float(int16_t(float(spu[1]) * gain)) * 0.5f);
        ASSERT_EQ(heard[size_t(k - 1)].first, l) << "frame " << k;
        ASSERT_EQ(heard[size_t(k - 1)].second, r) << "frame " << k;
    }
}

// The stream opens at the rate the settings give and the rate-adaptive buffer resamples the SPU's 44,100 Hz
// to it; the legacy queue, which cannot resample, keeps the SPU's rate. The float mix switch is printed.
TEST_F(HostAudio, StreamOpensAtTheConfiguredFrequency) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const struct {
        const char* legacy;
        int32_t frequency;
        int32_t opened;
    } cases[] = {{nullptr, 48000, 48000}, {nullptr, 32000, 32000}, {"1", 48000, 44100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frequency);
        if (c.legacy)
            setenv("KELVARDIN_AUDIO_LEGACY", c.legacy, 1);
        else
            unsetenv("KELVARDIN_AUDIO_LEGACY");
        audio_output_reload_env_switches_for_test();
        testing::internal::CaptureStdout();
        sdl_audio_start({.frequency = c.frequency, .buffer_ms = 180, .spu_hq = true}, false);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_NE(sdl_audio_device, 0u);
        EXPECT_EQ(g_audio_host_rate, c.opened);
        EXPECT_EQ(sdl_audio_drc_ready_for_test(), c.legacy == nullptr);
        EXPECT_NE(out.find("kelvardin: SPU float-shadow enabled (verified-enhancement)\n"), std::string::npos) << out;
        sdl_audio_shutdown();
        psx_sdl_audio_quit_subsystem_for_test();
        spu_set_output_gate(nullptr);
    }
    spu_shadow_set_enabled(0);
}

TEST(HostAudioStream, OneStreamAtATime) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const uint8_t frame[4] = {};
    EXPECT_EQ(psx_sdl_audio_queue(0, frame, 4), -1) << "no stream yet";
    EXPECT_EQ(psx_sdl_audio_resume(0), -1);
    EXPECT_EQ(psx_sdl_audio_queued_size(0), 0u);
    psx_sdl_audio_lock(0);  // nothing to lock: must not block or crash
    psx_sdl_audio_unlock(0);
    EXPECT_EQ(psx_sdl_audio_open(nullptr, nullptr), 0u);
    ASSERT_EQ(psx_sdl_audio_init_subsystem(), 0);
    PsxAudioSpec want{};
    want.frequency = 44100;
    want.format = 0x8010;
    want.channels = 2;
    want.samples = 1024;
    PsxAudioSpec got;
    std::memset(&got, 0xFF, sizeof got);
    const uint32_t dev = psx_sdl_audio_open(&want, &got);
    ASSERT_NE(dev, 0u);
    EXPECT_EQ(got.frequency, 44100);
    EXPECT_EQ(got.format, 0x8010u);
    EXPECT_EQ(got.channels, 2);
    EXPECT_EQ(got.samples, 1024);
    EXPECT_EQ(got.callback, nullptr);
    EXPECT_EQ(psx_sdl_audio_open(&want, &got), 0u) << "a second stream is refused";
    EXPECT_EQ(psx_sdl_audio_queue(dev, frame, 4), 0);
    psx_sdl_audio_clear(dev);
    EXPECT_EQ(psx_sdl_audio_queued_size(dev), 0u);
    psx_sdl_audio_close(dev);
    EXPECT_EQ(psx_sdl_audio_queue(dev, frame, 4), -1);
    psx_sdl_audio_quit_subsystem_for_test();
}

}  // namespace
