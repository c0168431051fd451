// The SPU and the host audio path: the SPU's registers and counters, its voices, sound RAM and event ring, the
// audio trace's taps and events, and a tap written as a WAV file. Only spu_events_reset changes anything.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "debug/debug_cmd_internal.h"
#include "devices/audio_output.h"
#include "devices/spu.h"
#include "diag/audio_trace.h"

namespace {

// These commands answer with the key "err", not the "error" of the other commands.
void send_err(int id, const char* message) {
    // The message goes into the JSON as it is, without escaping, so it must not contain quotes or
    // backslashes.
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, message);
}

// A buffer of n records that frees itself; null when it cannot be had.
template <typename T>
struct Records {
    // Asking for zero records still allocates one, because calloc may return null for a zero size
    // and callers take null as failure. The memory is zeroed but no constructor runs, so T has to
    // be a plain data type.
    explicit Records(size_t n) : data(static_cast<T*>(std::calloc(n ? n : 1, sizeof(T)))) {}
    ~Records() { std::free(data); }
    // The destructor frees the block, so a copy would free it a second time.
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;
    T* data;
};

const char* spu_event_kind(uint8_t kind) {
    static const char* const kKinds[] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
    // The limit is the last index of the table; a new kind needs both a name at its number and a
    // higher limit. Numbers beyond the table read "?" like kind 0.
    return kind <= 5 ? kKinds[kind] : "?";
}

const char* audio_event_kind(uint16_t kind) {
    static const char* const kKinds[] = {"?",      "REG",     "RENDER", "SKIP",    "UNDERRUN", "MUTE",
                                         "UNMUTE", "CD_PUSH", "DMA",    "XA_ZERO", "SINK_DROP"};
    // The table has eleven names, so the last valid index is 10, and the two must grow together.
    return kind <= 10 ? kKinds[kind] : "?";
}

}  // namespace

void cmd_spu_status(int id, const char*) {
    SpuDebugInfo d = {};
    SpuGlobalState g = {};
    spu_debug_info(&d);
    spu_get_global_state(&g);
    // The values come from two separate snapshots. The masks trim each number to the digits its
    // key prints: 24 bits, one per voice, for six hex digits, and 20 bits for the five-digit
    // addresses. sweep_main is printed in decimal, unlike the left and right sweep masks beside
    // it.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,"
        "\"cd_l\":%d,\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,"
        "\"last_peak\":%d,\"peak\":%d,\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,"
        "\"cd_underflow_frames\":%llu,\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\","
        "\"irq_flag\":%u,\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\","
        "\"reverb_cur\":\"0x%05X\",\"capture_pos\":\"0x%03X\",\"noise_lfsr\":\"0x%04X\","
        "\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\",\"sweep_main\":%u}",
        id, d.spucnt & 0xFFFFu, d.active_mask & 0xFFFFFFu, int(d.main_volume_left_half), int(d.main_volume_right_half),
        int(d.cd_volume_left), int(d.cd_volume_right), d.key_on_count, (unsigned long long)d.render_frames,
        (unsigned long long)d.nonzero_frames, int32_t(d.last_peak), int32_t(d.peak), d.cd_frames_buffered,
        (unsigned long long)d.cd_push_frames, (unsigned long long)d.cd_overflow_frames,
        (unsigned long long)d.cd_underflow_frames, g.pitch_mod_enable & 0xFFFFFFu, g.noise_enable & 0xFFFFFFu,
        g.reverb_enable & 0xFFFFFFu, g.endx & 0xFFFFFFu, unsigned(g.irq_flag), g.irq_address & 0xFFFFFu,
        unsigned(g.reverb_master_enable), g.reverb_start & 0xFFFFFu, g.reverb_current & 0xFFFFFu,
        g.capture_pos & 0xFFFu, unsigned(g.noise_level), g.sweep_left_mask & 0xFFFFFFu, g.sweep_right_mask & 0xFFFFFFu,
        g.main_sweep_mask);
}

void cmd_spu_voices(int id, const char*) {
    // The whole reply is built in memory and sent once, so a failed allocation can still be
    // answered with a clean error object. The 24 voices share these 16384 bytes with the header,
    // which leaves less than 683 for each; check that before adding fields.
    DebugText text(16384);
    if (!text.data) return send_err(id, "alloc");
    SpuGlobalState g = {};
    spu_get_global_state(&g);
    text.add("{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\","
             "\"kon\":\"0x%06X\",\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\","
             "\"endx\":\"0x%06X\","
             "\"active_mask\":\"0x%06X\",\"voices\":[",
             id, unsigned(g.spucnt), unsigned(g.main_volume_left), unsigned(g.main_volume_right), g.kon_latch,
             g.koff_latch, g.pitch_mod_enable, g.noise_enable, g.reverb_enable, g.endx, g.active_mask);
    for (int v = 0; v < 24; ++v) {
        // Cleared again for each voice, so nothing from the previous one can show up in its
        // record.
        SpuVoiceState s = {};
        // A start register of 0x0200 is shown as 0x01000, while cur_addr and repeat_addr are
        // printed without scaling. The live volumes are read as signed 16-bit numbers, so 0xFFFF
        // appears as -1; the volume registers stay in hex.
        spu_get_voice_state(uint32_t(v), &s);
        // The start and loop registers count 8-byte units; the reply shows byte addresses.
        text.add("%s{\"v\":%d,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\","
                 "\"start\":\"0x%05X\",\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\","
                 "\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%d,"
                 "\"phase\":\"0x%04X\",\"env\":\"0x%04X\",\"env_phase\":%d,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
                 v ? "," : "", v, int(s.active), unsigned(s.volume_left), unsigned(s.volume_right), unsigned(s.pitch),
                 unsigned(s.start_address) * 8u, unsigned(s.repeat_address) * 8u, unsigned(s.adsr1), unsigned(s.adsr2),
                 s.cur_addr, s.repeat_addr, unsigned(s.block_flags), int(s.index), unsigned(s.pitch_counter_low),
                 unsigned(s.env_level), int(s.env_phase), int(int16_t(s.live_volume_left)),
                 int(int16_t(s.live_volume_right)));
    }
    text.add("]}");
    text.send();
}

void cmd_spu_ram(int id, const char* line) {
    const long addr = debug_field_long(line, "addr", 0);
    // The limit must stay equal to the size of the bytes array below, since len is what the peek
    // is told it may fill.
    const long len = debug_clamp_count(debug_field_long(line, "len", 16), 4096);
    uint8_t bytes[4096];
    // The peek stops at the end of sound RAM, so the count can be below len.
    const uint32_t count = spu_ram_peek(uint32_t(addr), bytes, uint32_t(len));
    // Two digits for each byte and one for the terminator: 16 bytes need 33 characters. It is
    // sized by what the peek returned, not by what was asked for.
    Records<char> hex{size_t(count) * 2 + 1};
    if (!hex.data) return send_err(id, "alloc");
    // Each call writes two digits and a terminator, hence the size of 3, and the next call
    // overwrites that terminator.
    for (uint32_t i = 0; i < count; ++i) std::snprintf(hex.data + 2 * i, 3, "%02X", unsigned(bytes[i]));
    // Ends the string also when no byte was read and the loop never ran; the reply then has len 0
    // and an empty hex string.
    hex.data[2 * count] = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"%s\"}", id, uint32_t(addr),
                          count, hex.data);
}

void cmd_spu_events(int id, const char* line) {
    const long count = debug_clamp_count(debug_field_long(line, "count", 256), 4096);
    // Sized by the requested count, because the number of events held is known only after the
    // copy.
    Records<SpuEvent> events{size_t(count)};
    if (!events.data) return send_err(id, "alloc");
    const uint32_t n = uint32_t(spu_event_get(events.data, uint32_t(count)));
    // Sized by the events actually returned: 256 bytes for each and 256 for the opening and
    // closing text. The full 4096 events take 1048832 bytes. A longer record format needs a larger
    // allowance here.
    DebugText text(size_t(n) * 256 + 256);
    if (!text.data) return send_err(id, "alloc");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
             (unsigned long long)spu_event_total(), n);
    for (uint32_t i = 0; i < n; ++i) {
        const SpuEvent& e = events.data[i];
        text.add("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%d,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
                 "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
                 i ? "," : "", (unsigned long long)e.seq, e.frame, spu_event_kind(e.kind), int(e.voice),
                 unsigned(e.pitch), e.address, unsigned(e.adsr1), unsigned(e.adsr2), unsigned(e.volume_left),
                 unsigned(e.volume_right));
    }
    text.add("]}");
    text.send();
}

void cmd_spu_events_reset(int id, const char*) {
    spu_event_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void cmd_audio_stats(int id, const char*) {
    AudioTraceStats s = {};
    audio_trace_get_stats(&s);
    double fill_ms = 0, target_ms = 0, correction = 0;
    uint64_t underruns = 0, overflow_drops = 0;
    // Starting values for the outputs of the call below; whatever it leaves unwritten is reported
    // as legacy mode at 44100 Hz.
    int32_t legacy = 1, host_rate = 44100;
    const int32_t active =
        psx_audio_out_stats(&fill_ms, &target_ms, &underruns, &overflow_drops, &correction, &legacy, &host_rate);
    // Taps 0, 1 and 2 are named spu_out, cd_in and host here, and audio_wav takes the same
    // numbers. The reply has two underruns: the outer one comes from the audio trace, the one
    // inside "out" from the host output. Likewise spu_out is both a tap name and the object with
    // the SPU's output queue.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"taps\":[{\"name\":\"spu_out\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,"
        "\"peak\":%d,\"rate\":%u},{\"name\":\"cd_in\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,"
        "\"rate\":%u},{\"name\":\"host\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,\"rate\":%u}],"
        "\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,\"queue_hiwater\":%u,\"queue_lowater\":%u,"
        "\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,\"out\":{\"active\":%d,\"mode\":\"%s\","
        "\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,\"underruns\":%llu,\"overflow_drops\":%llu,"
        "\"correction\":%.5f},\"spu_out\":{\"queued\":%u,\"drops\":%llu}}",
        id, (unsigned long long)s.frames[0], (unsigned long long)s.nonsilent_frames[0],
        (unsigned long long)s.loud_frames[0], s.peak[0], uint32_t(audio_trace_tap_rate(0)),
        (unsigned long long)s.frames[1], (unsigned long long)s.nonsilent_frames[1],
        (unsigned long long)s.loud_frames[1], s.peak[1], uint32_t(audio_trace_tap_rate(1)),
        (unsigned long long)s.frames[2], (unsigned long long)s.nonsilent_frames[2],
        (unsigned long long)s.loud_frames[2], s.peak[2], uint32_t(audio_trace_tap_rate(2)),
        (unsigned long long)s.pump_calls, (unsigned long long)s.pump_skips, (unsigned long long)s.underruns,
        s.queue_high_water, s.queue_low_water, (unsigned long long)s.mute_events, (unsigned long long)s.unmute_events,
        (unsigned long long)s.events_recorded, int(active), legacy ? "legacy-push" : "bridge-pull", int(host_rate),
        fill_ms, target_ms, (unsigned long long)underruns, (unsigned long long)overflow_drops, correction,
        uint32_t(spu_output_available()), (unsigned long long)spu_output_overflow_drops());
}

void cmd_audio_wav(int id, const char* line) {
    char path[512];
    // An empty path is refused in the same way as an absent one, before the dump is tried. The
    // buffer has room for 511 characters and the terminator.
    if (!json_get_str(line, "path", path, sizeof path) || !path[0]) return send_err(id, "missing path");
    const long tap = debug_field_long(line, "tap", 0);
    char text[64];
    // Read as text so that the full 64-bit range is available. Base 0 lets the prefix choose the
    // notation: "0x100" is 256 and "010" is octal 8. An absent start is passed on as -1.
    const int64_t start = json_get_str(line, "start", text, sizeof text) ? std::strtoll(text, nullptr, 0) : -1;
    // The text buffer is used again, and it is parsed only if "count" was found, so a leftover
    // start value is never taken for the count. An absent count is passed on as 0.
    const uint64_t count = json_get_str(line, "count", text, sizeof text) ? std::strtoull(text, nullptr, 0) : 0;
    const int64_t frames = audio_trace_dump_wav(uint32_t(tap), path, start, count);
    // Only the sign is tested, so one message has to cover the possible causes. A result of zero
    // frames is still answered as a success.
    if (frames < 0) return send_err(id, "dump failed (bad tap/path or empty ring)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%lld,\"rate\":%u,\"tap_total\":%llu}", id,
                          int(tap), (long long)frames, uint32_t(audio_trace_tap_rate(uint32_t(tap))),
                          (unsigned long long)audio_trace_tap_total(uint32_t(tap)));
}

void cmd_audio_events(int id, const char* line) {
    const long count = debug_clamp_count(debug_field_long(line, "count", 256), 8192);
    Records<AudioTraceEvent> events{size_t(count)};
    if (!events.data) return send_err(id, "alloc");
    const uint32_t n = uint32_t(audio_trace_events_get(events.data, uint32_t(count)));
    // Audio records are shorter than SPU ones, so 192 bytes are allowed for each; the full 8192
    // events take 1573120 bytes with the 256 for the surrounding text.
    DebugText text(size_t(n) * 192 + 256);
    if (!text.data) return send_err(id, "alloc");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
             (unsigned long long)audio_trace_events_total(), n);
    for (uint32_t i = 0; i < n; ++i) {
        const AudioTraceEvent& e = events.data[i];
        // smp carries tap0_frames, which places an event on the frame count of tap 0, the one
        // audio_stats calls spu_out. The a and b values are printed raw in hex whatever the kind.
        text.add("%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}",
                 i ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.tap0_frames, e.frame,
                 audio_event_kind(e.type), uint32_t(e.value), e.extra);
    }
    text.add("]}");
    text.send();
}
