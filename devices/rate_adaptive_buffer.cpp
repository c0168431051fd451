// Rate-adaptive audio buffer: a float ring read through a polyphase windowed-sinc filter whose step is
// corrected by a small proportional-integral controller on the fill level.
#include "devices/rate_adaptive_buffer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Stores pushed 16-bit frames as floats in a ring and reads them back at a fractional position
// through a table of filter rows, one for each sub-frame phase. write_pos and read_pos count
// frames without wrapping; only the ring index is taken modulo capacity, so their difference is
// the fill. A pull first turns that fill into a new step, then moves read_pos by it for each frame
// it can filter. Output stays silent until the fill has once reached the target. Push and pull
// return 0 when the ring is null, as it is after rab_free.
constexpr double kPi = 3.14159265358979323846;

double clampd(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// read_pos starts ahead of write_pos, so the difference is negative until half - 1 frames have
// arrived; that counts as empty.
double fill_frames(const RabBuffer* b) {
    const double f = double(b->write_pos) - b->read_pos;
    return f > 0 ? f : 0;
}

}  // namespace

extern "C" {

void rab_config_defaults(RabConfig* c) {
    if (!c) return;
    c->channels = 2;
    c->source_rate = 48000.0;
    c->device_rate = 48000.0;
    c->taps = 32;
    c->phases = 512;
    c->target_ms = 180.0;
    c->capacity_ms = 280.0;
    c->kp = 0.02;
    c->ki = 0.0;
    c->max_correction = 0.005;
    c->smoothing_ms = 75.0;
    c->slew_percent_per_s = 0.75;
    c->deadband_ms = 1.0;
    c->reserved_a = 12.0;
    c->reserved_b = 235.0;
}

int32_t rab_init(RabBuffer* b, const RabConfig* c) {
    if (!b || !c) return 1;
    if (c->channels != 1 && c->channels != 2) return 2;
    if (c->taps < 4 || (c->taps & 1)) return 3;
    if (c->phases < 16) return 4;
    if (!(c->source_rate > 0) || !(c->device_rate > 0)) return 5;
    const int32_t taps = c->taps, phases = c->phases;
    float* filter = new (std::nothrow) float[size_t(taps) * size_t(phases)];
    if (!filter) return 6;
    // Capacity is kept at least 40 ms above the target. The defaults give 280 ms, so 13440 + 32 +
    // 2 = 13474 frames.
    const double target = c->target_ms + 40 > c->capacity_ms ? c->target_ms + 40 : c->capacity_ms;
    const uint64_t capacity = uint64_t(std::floor(target * c->source_rate / 1000.0)) + uint64_t(taps) + 2;
    float* ring = new (std::nothrow) float[size_t(capacity) * size_t(c->channels)]();
    if (!ring) {
        delete[] filter;
        return 7;
    }
    std::memset(b, 0, sizeof *b);
    b->config = *c;
    b->half = taps / 2;
    // The cutoff follows the lower rate, so that downsampling does not alias: 48000 to 44100 gives
    // 0.92 * 0.91875 = 0.845 of the source's half rate.
    const double fc = c->device_rate < c->source_rate ? 0.92 * c->device_rate / c->source_rate : 0.92;
    for (int32_t p = 0; p < phases; ++p) {
        float* row = filter + size_t(p) * size_t(taps);
        double sum = 0;
        for (int32_t k = 0; k < taps; ++k) {
            const double x = double(k - b->half + 1) - double(p) / double(phases);
            double window = 0;
            if (std::fabs(x / b->half) < 1) {
                const double t = x / b->half + 1;
                window = 0.42 - 0.5 * std::cos(kPi * t) + 0.08 * std::cos(2 * kPi * t);
            }
            const double sinc = std::fabs(x * fc) < 1e-9 ? 1.0 : std::sin(kPi * x * fc) / (kPi * x * fc);
            row[k] = float(window * sinc * fc);
            sum += row[k];
        }
        // Scaling the row to a sum of 1 keeps a constant level constant whichever phase is picked.
        if (sum > 1e-12)
            for (int32_t k = 0; k < taps; ++k) row[k] = float(row[k] / sum);
    }
    b->filter = filter;
    b->ring = ring;
    b->capacity = capacity;
    b->write_pos = 0;
    b->read_pos = double(b->half - 1);
    b->step = c->source_rate / c->device_rate;
    return 0;
}

int32_t rab_push(RabBuffer* b, const int16_t* frames, int32_t count) {
    if (!b || !b->ring || !frames || count <= 0) return 0;
    const int32_t ch = b->config.channels;
    for (int32_t n = 0; n < count; ++n) {
        // A full ring gives up its oldest frame by moving the reader on by one, so the newest
        // sound is the part kept.
        if (fill_frames(b) >= double(b->capacity - 1)) {
            b->read_pos += 1;
            b->stats.overflow_drops += 1;
        }
        float* slot = b->ring + size_t(b->write_pos % b->capacity) * size_t(ch);
        for (int32_t c = 0; c < ch; ++c) slot[c] = float(frames[size_t(n) * ch + c]) / 32768.0f;
        b->write_pos += 1;
    }
    b->stats.frames_pushed += uint64_t(count);
    return count;
}

int32_t rab_pull(RabBuffer* b, int16_t* out, int32_t frames) {
    if (!b || !b->ring || !out || frames <= 0) return 0;
    const RabConfig& c = b->config;
    const double fill_ms = fill_frames(b) * 1000.0 / c.source_rate;
    b->stats.fill_ms = fill_ms;
    if (!b->primed && fill_ms >= c.target_ms) b->primed = 1;

    const double dt = clampd(double(frames) * 1000.0 / c.device_rate, 0.1, 100.0);
    double error = (fill_ms - c.target_ms) / c.target_ms;
    if (fill_ms > c.target_ms - c.deadband_ms && fill_ms < c.target_ms + c.deadband_ms) error = 0;
    // One-pole smoothing weighted by the pull's length: 10 ms against 75 ms moves it by 10 / 85 of
    // the difference.
    b->smoothed_error += (error - b->smoothed_error) * dt / (c.smoothing_ms + dt);
    const double proposed = c.kp * b->smoothed_error + b->integral;
    const bool inside = proposed >= -c.max_correction && proposed <= c.max_correction;
    // The integral is held while the proposal is past a limit, unless the error pulls it back, so
    // it cannot wind up.
    if (inside || (proposed > c.max_correction && b->smoothed_error < 0) ||
        (proposed < -c.max_correction && b->smoothed_error > 0))
        b->integral = clampd(b->integral + b->smoothed_error * c.ki * dt / 1000.0, -c.max_correction, c.max_correction);
    const double target_correction = clampd(proposed, -c.max_correction, c.max_correction);
    // Limits how fast the pitch can glide: at the defaults a 10 ms pull moves the correction by at
    // most 0.000075, so reaching 0.005 takes 67 pulls.
    const double limit = c.slew_percent_per_s / 100.0 * dt / 1000.0;
    b->correction += clampd(target_correction - b->correction, -limit, limit);
    b->stats.correction = b->correction;
    b->step = (1 + b->correction) * c.source_rate / c.device_rate;

    const int32_t ch = c.channels;
    const int32_t taps = c.taps, phases = c.phases, half = b->half;
    const double gain_step = 1.0 / (0.003 * c.device_rate);
    for (int32_t n = 0; n < frames; ++n) {
        const double fi = std::floor(b->read_pos);
        const int64_t i = int64_t(fi);
        // Without enough input the last frame is held and faded out by gain, which avoids a click.
        float value[2] = {b->last_left, b->last_right};
        // The taps span frames i - half + 1 to i + half; both ends must exist.
        if (b->primed && i + half < int64_t(b->write_pos) && i - half >= -1) {
            int32_t phase = int32_t(std::floor(double(phases) * (b->read_pos - fi)));
            if (phase > phases - 1) phase = phases - 1;
            const float* row = b->filter + size_t(phase) * size_t(taps);
            const uint64_t first = uint64_t(i - half + 1);
            for (int32_t cc = 0; cc < ch; ++cc) {
                float acc = 0;
                for (int32_t k = 0; k < taps; ++k) acc += row[k] * b->ring[size_t((first + k) % b->capacity) * ch + cc];
                value[cc] = acc;
            }
            b->last_left = value[0];
            b->last_right = value[1];
            b->read_pos += b->step;
            b->gain = b->gain + gain_step > 1 ? 1 : b->gain + gain_step;
        } else {
            // Waiting for the first fill is not an underrun. primed is not cleared here, so output
            // resumes as soon as the taps are covered again.
            if (b->primed && i + half >= int64_t(b->write_pos)) b->stats.underrun_frames += 1;
            b->gain = b->gain - gain_step < 0 ? 0 : b->gain - gain_step;
        }
        for (int32_t cc = 0; cc < ch; ++cc)
            out[size_t(n) * ch + cc] =
                int16_t(std::lrint(clampd(double(value[cc]) * b->gain * 32768.0, -32768.0, 32767.0)));
    }
    b->stats.frames_pulled += uint64_t(frames);
    return frames;
}

double rab_fill_ms(const RabBuffer* b) { return b ? fill_frames(b) * 1000.0 / b->config.source_rate : 0; }

void rab_free(RabBuffer* b) {
    if (!b) return;
    delete[] b->filter;
    delete[] b->ring;
    b->filter = nullptr;
    b->ring = nullptr;
}

}  // extern "C"
