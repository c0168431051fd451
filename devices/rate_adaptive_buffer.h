// Rate-adaptive audio buffer: frames pushed in bursts at the guest's rate are resampled on the way out to
// the host device's steady rate, with the ratio nudged so that the fill stays near a target latency.
// The buffer takes no lock: its one producer and one consumer hold the audio stream's lock.
#pragma once

#include <cstdint>

extern "C" {

struct RabConfig {
    int32_t channels;
    double source_rate;
    double device_rate;
    int32_t taps;
    int32_t phases;
    double target_ms;
    double capacity_ms;
    double kp;
    double ki;
    double max_correction;
    double smoothing_ms;
    double slew_percent_per_s;
    double deadband_ms;
    double reserved_a;  // carried, read by no operation
    double reserved_b;
};

struct RabStats {
    uint64_t frames_pushed;
    uint64_t frames_pulled;
    uint64_t underrun_frames;
    uint64_t overflow_drops;
    double fill_ms;
    double correction;
};

struct RabBuffer {
    RabConfig config;
    int32_t half;
    float* filter;  // phases rows of taps coefficients
    float* ring;    // capacity frames of channels samples
    uint64_t capacity;
    uint64_t write_pos;
    double read_pos;
    double step;
    double smoothed_error;
    double correction;
    double integral;
    double gain;
    int32_t primed;
    float last_left, last_right;
    RabStats stats;
};

void rab_config_defaults(RabConfig* config);
int32_t rab_init(RabBuffer* buffer, const RabConfig* config);
int32_t rab_push(RabBuffer* buffer, const int16_t* frames, int32_t count);
int32_t rab_pull(RabBuffer* buffer, int16_t* out, int32_t frames);
double rab_fill_ms(const RabBuffer* buffer);
void rab_free(RabBuffer* buffer);

}  // extern "C"
