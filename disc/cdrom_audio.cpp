// CD audio into the SPU's CD input: XA-ADPCM sectors of the read stream, decoded and resampled to 44.1 kHz,
// and CD-DA tracks started with Play, both through the controller's 2x2 volume matrix.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "devices/spu.h"
#include "diag/audio_trace.h"
#include "disc/cdrom_internal.h"
#include "disc/iso_interface.h"

namespace cdrom {

AudioState g_audio;

namespace {

constexpr int kOutRate = 44100;
// The longest output of one XA sector: 18 groups of 8 mono units of 28 samples are 4032 frames,
// and at 18900 Hz they become 4032 * 44100 / 18900 = 9408.
constexpr int kMaxOutFrames = 9408;
// One 2352-byte sector at 4 bytes a frame, which is 1/75 second at 44.1 kHz.
constexpr int kCddaFrames = 588;
constexpr int kCddaMaxSectorsPerStep = 16;
// Predictor weights in 64ths for the last sample and the one before it, indexed by the filter
// number.
constexpr int kFilterK0[4] = {0, 60, 115, 98};
constexpr int kFilterK1[4] = {0, 0, -52, -55};

int16_t clamp16(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }

// 0x80 is unity gain, as the products are shifted right by 7.
bool volume_is_identity() {
    const uint8_t* v = g_audio.decode_vol;
    return v[0] == 0x80 && v[1] == 0 && v[2] == 0 && v[3] == 0x80;
}

// Works in place, so both input samples are read before either is overwritten. Gains reach almost
// 2, hence the clamp: 20000 at 0xFF gives 39843, which is held to 32767.
void apply_matrix(int16_t* frames, int n) {
    if (volume_is_identity()) return;
    const int32_t ll = g_audio.decode_vol[0], lr = g_audio.decode_vol[1];
    const int32_t rl = g_audio.decode_vol[2], rr = g_audio.decode_vol[3];
    for (int i = 0; i < n; ++i) {
        const int32_t l = frames[2 * i], r = frames[2 * i + 1];
        frames[2 * i] = clamp16(((l * ll) >> 7) + ((r * rl) >> 7));
        frames[2 * i + 1] = clamp16(((l * lr) >> 7) + ((r * rr) >> 7));
    }
}

// One sound unit of 28 samples: nibble 0 or 1 of byte `byte` of each of the group's 28 words.
void decode_unit(const uint8_t* group, int param_byte, int byte, bool high, int32_t* hist, int16_t* out, int stride) {
    // The parameter byte holds the shift in its low nibble and the filter in bits 4 and 5.
    const uint8_t h = group[param_byte];
    const int shift = h & 0x0F;
    const int filter = (h >> 4) & 3;
    const int lshift = std::max(12 - shift, 0);
    for (int k = 0; k < 28; ++k) {
        const uint8_t b = group[16 + 4 * k + byte];
        int32_t nib = high ? (b >> 4) : (b & 0x0F);
        // Sign-extends the four-bit sample: 0xF becomes -1 and 0x8 becomes -8.
        if (nib & 8) nib -= 16;
        // The scaled nibble plus the prediction, where adding 32 rounds the division by 64. With
        // shift 4 a nibble of 7 contributes 7 * 256 = 1792; with filter 1 a last sample of 640
        // predicts 600.
        const int32_t v = nib * (1 << lshift) + ((kFilterK0[filter] * hist[0] + kFilterK1[filter] * hist[1] + 32) >> 6);
        const int16_t s = clamp16(v);
        // History takes the clamped sample and lives in the caller's array, so prediction runs on
        // across units and sectors. Units must therefore be decoded in playing order.
        hist[1] = hist[0];
        hist[0] = s;
        out[k * stride] = s;
    }
}

// Logs each run of at least 64 frames that are zero in both channels. The loop goes one step past
// the end so that a run reaching the last frame is reported too.
void report_silence(const int16_t* frames, int n, int lba, uint32_t tag) {
    int run = 0;
    for (int i = 0; i <= n; ++i) {
        if (i < n && frames[2 * i] == 0 && frames[2 * i + 1] == 0) {
            ++run;
            continue;
        }
        if (run >= 64) {
            const int first = i - run;
            // Length in bits 0 to 13, first frame in bits 14 to 27, the tag above them. A run of
            // 100 from frame 200 packs to 0x00320064.
            audio_trace_event(9, lba, uint32_t(std::min(run, 0x3FFF)) | ((uint32_t(first) << 14) & 0x0FFFC000u) | tag);
        }
        run = 0;
    }
}

int cdda_peak(const int16_t* frames) {
    int peak = 0;
    for (int i = 0; i < 2 * kCddaFrames; ++i) peak = std::max(peak, std::abs(int(frames[i])));
    // The absolute value of -32768 is 32768, which needs this cap to fit 15 bits.
    return std::min(peak, 0x7FFF);
}

// Sends a position report for every tenth frame of a second, alternating absolute time (frames 0,
// 20, 40, 60) with time relative to the track (10, 30, 50, 70). If an interrupt is still
// unacknowledged the report is dropped, not delayed.
void cdda_report(const int16_t* frames) {
    const int lba = g_audio.cdda_lba;
    // Absolute disc time runs 150 sectors ahead of the LBA, so LBA 0 reads as 00:02:00.
    const int a = std::max(lba, -150) + 150;
    const int f = a % 75;
    if (f % 10 != 0 || g_regs.irq_flag != 0) return;
    const int start = iso_cdda_track_start_lba(g_regs.disc, g_audio.cdda_track);
    uint8_t r[8];
    r[0] = g_regs.stat;
    r[1] = uint8_t(bcd(g_audio.cdda_track));
    r[2] = lba >= start ? 1 : 0;
    if ((f / 10) & 1) {
        // Inside the pregap this is the distance still to go. In the seconds byte 0x80 marks
        // relative time: 4575 sectors into a track gives 0x01, 0x81, 0x00.
        const int rel = std::abs(lba - start);
        r[3] = uint8_t(bcd(rel / 4500));
        r[4] = uint8_t(bcd((rel % 4500) / 75) | 0x80);
        r[5] = uint8_t(bcd(rel % 75));
    } else {
        r[3] = uint8_t(bcd(a / 4500));
        r[4] = uint8_t(bcd((a % 4500) / 75));
        r[5] = uint8_t(bcd(f));
    }
    const int peak = cdda_peak(frames);
    r[6] = uint8_t(peak);
    r[7] = uint8_t(peak >> 8);
    respond(kIrqDataReady, r, 8);
}

// Whether CD-DA goes on after the sector just played; moves into the next audio track when allowed.
bool cdda_continues() {
    // Expects cdda_lba to be already advanced to the next sector. A track lasts until the pregap
    // of the following one, and the last track until the end of the disc.
    PS1::ISOReader* d = g_regs.disc;
    const int tracks = iso_cdda_track_count(d);
    const int track = g_audio.cdda_track;
    if (d) {
        if (track > 0 && track < tracks) {
            const int next = iso_cdda_track_pregap_lba(d, track + 1);
            if (next != 0 && g_audio.cdda_lba < next) return true;
        } else {
            const int end = iso_cdda_sector_count(d);
            if (end != 0 && g_audio.cdda_lba < end) return true;
        }
    }
    // At a track boundary auto-pause, a missing next track or a data track ends playback.
    // Otherwise only the track number moves, as the LBA runs straight on.
    if (!(g_regs.mode & kModeAutoPause) && track < tracks && iso_cdda_track_is_audio(d, track + 1)) {
        ++g_audio.cdda_track;
        return true;
    }
    return false;
}

}  // namespace

// The volumes must be set after the clearing, since an all-zero matrix would mute the CD input.
void audio_reset() {
    g_audio = {};
    g_audio.xa_file = g_audio.xa_channel = g_audio.xa_coding = 0xFF;
    const uint8_t identity[4] = {0x80, 0x00, 0x00, 0x80};
    std::memcpy(g_audio.pending_vol, identity, 4);
    std::memcpy(g_audio.decode_vol, identity, 4);
}

// Makes the next XA sector start a new stream with empty history; volumes and CD-DA state are
// untouched.
void xa_reset() {
    g_audio.hist_l[0] = g_audio.hist_l[1] = g_audio.hist_r[0] = g_audio.hist_r[1] = 0;
    g_audio.xa_file = g_audio.xa_channel = g_audio.xa_coding = 0xFF;
    g_audio.xa_active = 0;
}

// Writes are staged here and take effect together in apply_volume, so samples are not mixed with a
// half-updated matrix.
void write_volume(int byte, uint8_t value) { g_audio.pending_vol[byte & 3] = value; }
void apply_volume() { std::memcpy(g_audio.decode_vol, g_audio.pending_vol, 4); }

// Decodes the 18 sound groups to stereo frames, resamples them to 44.1 kHz, applies the volume and
// pushes the result to the SPU. It reads raw up to byte 2328.
bool xa_decode_sector(const uint8_t* raw, int lba, uint8_t file, uint8_t channel, uint8_t coding) {
    // History carries over only between sectors of one stream; a change of file, channel or coding
    // would otherwise predict from unrelated samples.
    if (!g_audio.xa_active || file != g_audio.xa_file || channel != g_audio.xa_channel || coding != g_audio.xa_coding) {
        g_audio.hist_l[0] = g_audio.hist_l[1] = g_audio.hist_r[0] = g_audio.hist_r[1] = 0;
        g_audio.xa_file = file, g_audio.xa_channel = channel, g_audio.xa_coding = coding;
        g_audio.xa_active = 1;
    }
    const bool stereo = coding & 1;
    const int rate = ((coding >> 2) & 3) == 0 ? 37800 : 18900;
    static int16_t in[4032 * 2];
    int n = 0;
    for (int g = 0; g < 18; ++g) {
        // Skips 12 sync, 4 header and 8 subheader bytes. Each 128-byte group has 16 parameter
        // bytes followed by 28 words of samples.
        const uint8_t* group = raw + 24 + 128 * g;
        if (stereo) {
            for (int u = 0; u < 4; ++u) {
                // In stereo the low nibbles are left and the high ones right, each with its own
                // history. Unit 1, for example, uses byte 1 of each word with parameter bytes 6
                // and 7.
                decode_unit(group, 4 + 2 * u, u, false, g_audio.hist_l, in + 2 * n, 2);
                decode_unit(group, 5 + 2 * u, u, true, g_audio.hist_r, in + 2 * n + 1, 2);
                n += 28;
            }
        } else {
            for (int u = 0; u < 4; ++u)
                for (int half = 0; half < 2; ++half) {
                    // In mono the two nibbles follow each other in time and share one history, so
                    // a group yields 224 frames instead of 112.
                    decode_unit(group, 4 + 2 * u + half, u, half == 1, g_audio.hist_l, in + 2 * n, 2);
                    // Doubles the sample into the right channel so that the later steps handle
                    // stereo only.
                    for (int k = 0; k < 28; ++k) in[2 * (n + k) + 1] = in[2 * (n + k)];
                    n += 28;
                }
        }
    }
    if (!stereo) g_audio.hist_r[0] = g_audio.hist_l[0], g_audio.hist_r[1] = g_audio.hist_l[1];
    report_silence(in, n, lba, 0);

    static int16_t out[kMaxOutFrames * 2];
    int produced = 0, p = 0, phase = 0;
    while (p < n && produced < kMaxOutFrames) {
        // The last input frame has no successor in this sector, so it is held instead of
        // interpolated.
        const int q = p + 1 < n ? p + 1 : p;
        for (int ch = 0; ch < 2; ++ch) {
            const int32_t a = in[2 * p + ch], b = in[2 * q + ch];
            out[2 * produced + ch] = int16_t(a + (b - a) * phase / kOutRate);
        }
        ++produced;
        // The phase counts in 1/44100 of an input frame. Both rates are below the output rate, so
        // at most one input frame is consumed per output frame. At 37800 Hz, 2016 stereo frames
        // give exactly 2352, and no phase is left over for the next sector.
        phase += rate;
        if (phase >= kOutRate) {
            phase -= kOutRate;
            ++p;
        }
    }
    // Checked again before the volume is applied, with bit 28 marking resampled output, so silence
    // caused by the matrix is not reported.
    report_silence(out, produced, lba, 0x10000000u);
    apply_matrix(out, produced);
    spu_cd_audio_push(out, produced);
    trace('A', 0, uint32_t(file) << 24 | uint32_t(channel) << 16 | uint32_t(coding) << 8 | ((produced / 32) & 0xFF), 0);
    return true;
}

// The first sector plays one full period after the start. The play bit in the status is not set
// here, although cdda_stop clears it.
void cdda_start(int track, int lba) {
    g_audio.cdda_playing = 1;
    g_audio.cdda_track = track;
    g_audio.cdda_lba = lba;
    g_audio.cdda_delay = kSectorPeriod;
    g_audio.cdda_data_end_pending = 0;
}

void cdda_stop() {
    g_audio.cdda_playing = 0;
    g_audio.cdda_track = 0;
    g_audio.cdda_delay = 0;
    g_audio.cdda_data_end_pending = 0;
    g_regs.stat &= uint8_t(~kStatPlay);
}

void cdda_step(uint32_t elapsed) {
    if (!g_audio.cdda_playing) return;
    // Subtracts in 64 bits, since a large unsigned elapsed value would not fit an int, and keeps
    // the result within int range.
    g_audio.cdda_delay = int(std::max<int64_t>(int64_t(g_audio.cdda_delay) - elapsed, INT32_MIN));
    if (g_audio.cdda_delay > 0) return;
    // Catches up on late sectors, at most 16 a call. Each sector adds one period to the delay
    // instead of resetting it, so lateness does not accumulate: a delay of minus one period plays
    // two sectors.
    for (int i = 0; i < kCddaMaxSectorsPerStep && g_audio.cdda_playing && g_audio.cdda_delay <= 0; ++i) {
        uint8_t raw[2352];
        int16_t frames[kCddaFrames * 2];
        // An unreadable sector plays as silence, and the position still advances.
        if (iso_read_cdda_sector(g_regs.disc, g_audio.cdda_lba, raw, sizeof raw))
            for (int k = 0; k < kCddaFrames * 2; ++k) frames[k] = int16_t(uint16_t(raw[2 * k] | raw[2 * k + 1] << 8));
        else
            std::memset(frames, 0, sizeof frames);
        // Reported before muting and volume, so the peak shows the level on the disc.
        if (g_regs.mode & kModeReport) cdda_report(frames);
        if (g_cmd.muted) std::memset(frames, 0, sizeof frames);
        apply_matrix(frames, kCddaFrames);
        spu_cd_audio_push(frames, kCddaFrames);
        ++g_audio.cdda_sectors_played;
        trace('d', 0, uint32_t(g_audio.cdda_lba), uint8_t(g_audio.cdda_track));
        g_audio.cdda_delay += kSectorPeriod;
        ++g_audio.cdda_lba;
        if (!cdda_continues()) {
            cdda_stop();
            // Must follow cdda_stop, which clears this flag. Stopping first also makes the status
            // byte in the response show the play bit off.
            g_audio.cdda_data_end_pending = 1;
            deliver_cdda_data_end();
        }
    }
    // Still behind after the maximum number of sectors: the remaining lag is dropped and normal
    // pacing resumes.
    if (g_audio.cdda_playing && g_audio.cdda_delay <= 0) g_audio.cdda_delay = kSectorPeriod;
}

// While the guest has an interrupt unacknowledged the flag stays set, so a later call can deliver
// the data end.
void deliver_cdda_data_end() {
    if (!g_audio.cdda_data_end_pending || g_regs.irq_flag != 0) return;
    g_audio.cdda_data_end_pending = 0;
    const uint8_t r[1] = {g_regs.stat};
    respond(kIrqDataEnd, r, 1);
}

void deliver_xa_data_end() {
    if (!g_audio.xa_data_end_pending || g_regs.irq_flag != 0) return;
    g_audio.xa_data_end_pending = 0;
    const uint8_t r[1] = {g_regs.stat};
    respond(kIrqDataEnd, r, 1);
}

}  // namespace cdrom
