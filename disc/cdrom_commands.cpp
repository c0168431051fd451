// The command interpreter: each command byte's first response, the second responses scheduled through the
// pending record, and the seek target set by Setloc.
#include <algorithm>
#include <cstring>

#include "devices/spu.h"
#include "diag/diag.h"
#include "disc/cdrom_internal.h"
#include "disc/iso_interface.h"

namespace cdrom {

CommandState g_cmd;

namespace {

constexpr int kPauseBase = 1124584;
constexpr int kNearSeek = 2048;
constexpr int kFarSeek = 1806336;
constexpr int kFarSeekSectors = 17;

uint8_t s_params[16];
int s_param_count = 0;

int seek_target_lba() { return msf_to_lba(g_cmd.seek_min, g_cmd.seek_sec, g_cmd.seek_sect); }

void ack() {
    const uint8_t r[1] = {g_regs.stat};
    set_response(r, 1);
    raise_irq(kIrqAck);
}

void error(const uint8_t* bytes, int n) {
    set_response(bytes, n);
    raise_irq(kIrqError);
}

void error1(uint8_t b0) { error(&b0, 1); }

void error2(uint8_t b0, uint8_t b1) {
    const uint8_t r[2] = {b0, b1};
    error(r, 2);
}

void schedule(uint8_t cmd, int delay) {
    g_regs.pending.cmd = cmd;
    g_regs.pending.active = 1;
    g_regs.pending.phase = 1;
    g_regs.pending.due = now() + uint64_t(delay < 0 ? 0 : delay);
}

void stop_everything() {
    stop_reading();
    cdda_stop();
    xa_reset();
    spu_cd_audio_reset();
}

void put_msf(uint8_t* out, int a) {
    out[0] = uint8_t(bcd(a / 4500));
    out[1] = uint8_t(bcd((a % 4500) / 75));
    out[2] = uint8_t(bcd(a % 75));
}

void cmd_getstat() {
    g_regs.stat |= disc_ready() ? kStatMotor : kStatShellOpen;
    ack();
    if (!g_regs.lid.open && g_regs.lid.shell_bit_to_report) {
        g_regs.lid.shell_bit_to_report = false;
        g_regs.stat &= uint8_t(~kStatShellOpen);
    }
}

void cmd_setloc() {
    if (s_param_count >= 3) {
        const int previous = g_stream.last.lba >= 0 ? g_stream.last.lba : seek_target_lba();
        g_cmd.seek_min = uint8_t(from_bcd(s_params[0]));
        g_cmd.seek_sec = uint8_t(from_bcd(s_params[1]));
        g_cmd.seek_sect = uint8_t(from_bcd(s_params[2]));
        const int target = seek_target_lba();
        g_cmd.setloc_lba = target;
        g_cmd.setloc_pending = true;
        const int distance = target > previous ? target - previous : previous - target;
        g_cmd.setloc_seek_far = distance >= kFarSeekSectors ? 1 : 0;
        warm_route_on_setloc(target);
    }
    ack();
}

void cmd_play() {
    if (!disc_ready()) return error1(uint8_t(g_regs.stat | kStatError));
    PS1::ISOReader* d = g_regs.disc;
    const int tracks = iso_cdda_track_count(d);
    int track = 0, start = 0;
    bool explicit_track = false;
    if (s_param_count >= 1 && s_params[0] != 0 && from_bcd(s_params[0]) != 0) {
        track = from_bcd(s_params[0]);
        start = iso_cdda_track_start_lba(d, track);
        explicit_track = true;
    } else {
        start = g_cmd.setloc_lba >= 0 ? g_cmd.setloc_lba : std::max(seek_target_lba(), 0);
        if (tracks >= 1 && uint32_t(iso_cdda_track_pregap_lba(d, 1)) <= uint32_t(start))
            for (int t = 1; t <= tracks; ++t)
                if (uint32_t(iso_cdda_track_pregap_lba(d, t)) <= uint32_t(start)) track = t;
    }
    if (track >= 1 && track <= tracks && iso_cdda_track_is_audio(d, track)) {
        stop_reading();
        spu_cd_audio_reset();
        g_audio.cdda_data_end_pending = 0;
        cdda_start(track, start);
    } else if (explicit_track) {
        return error2(uint8_t(g_regs.stat | kStatError), 0x10);
    } else {
        stop_reading();
        g_audio.cdda_data_end_pending = 0;
    }
    g_regs.stat = uint8_t((g_regs.stat & 0x1D) | 0x82);
    ack();
}

void cmd_read(uint8_t cmd) {
    if (!disc_ready()) return error1(uint8_t(g_regs.stat | kStatError));
    if (g_stream.reading && (!g_cmd.setloc_pending || seek_target_lba() == read_position_lba())) {
        g_cmd.setloc_pending = false;
        return ack();
    }
    start_read_stream(cmd);
    ack();
}

int pause_delay() {
    int p = 0;
    if (g_stream.reading)
        p = read_position_lba();
    else if (g_regs.stat & (kStatPlay | kStatRead))
        p = g_stream.last.lba;
    else
        return 5000;
    int64_t d = int64_t(std::max(p, 0)) * 42596 / 4500 + kPauseBase;
    if (!(g_regs.mode & kModeDoubleSpeed)) d *= 2;
    return d > 0x7FFFFFFF ? 0x7FFFFFFF : int(d);
}

void cmd_getlocl() {
    const int pos = g_stream.last.lba >= 0 ? g_stream.last.lba : read_position_lba();
    uint8_t r[8];
    put_msf(r, std::max(pos, -150) + 150);
    r[3] = g_stream.last.raw_mode ? g_stream.last.raw_mode : 2;
    r[4] = g_stream.last.xa_file;
    r[5] = g_stream.last.xa_channel;
    r[6] = g_stream.last.xa_submode;
    r[7] = g_stream.last.xa_coding;
    set_response(r, 8);
    raise_irq(kIrqAck);
}

void cmd_getlocp() {
    int pos = read_position_lba(), track = 1, base = 0;
    if (g_audio.cdda_playing) {
        pos = g_audio.cdda_lba;
        track = g_audio.cdda_track;
        base = iso_cdda_track_start_lba(g_regs.disc, track);
    }
    uint8_t r[8];
    r[0] = uint8_t(bcd(track));
    r[1] = 0x01;
    put_msf(r + 2, std::max(pos - base, 0));
    put_msf(r + 5, std::max(pos, -150) + 150);
    set_response(r, 8);
    raise_irq(kIrqAck);
}

void cmd_gettn() {
    const int last = g_regs.disc ? std::max(iso_cdda_track_count(g_regs.disc), 1) : 1;
    const uint8_t r[3] = {g_regs.stat, 0x01, uint8_t(bcd(last))};
    set_response(r, 3);
    raise_irq(kIrqAck);
}

void cmd_gettd() {
    if (!disc_ready()) return error2(uint8_t(g_regs.stat | kStatError), 0x80);
    const uint8_t raw = s_param_count >= 1 ? s_params[0] : 0;
    const int track = from_bcd(raw);
    const int lba =
        (raw == 0xAA || track == 0) ? iso_cdda_sector_count(g_regs.disc) : iso_cdda_track_start_lba(g_regs.disc, track);
    const int a = std::max(lba, -150) + 150;
    const uint8_t r[3] = {g_regs.stat, uint8_t(bcd(a / 4500)), uint8_t(bcd((a % 4500) / 75))};
    set_response(r, 3);
    raise_irq(kIrqAck);
}

void cmd_seek(uint8_t cmd) {
    if (!disc_ready()) return error1(uint8_t(g_regs.stat | 0x05));
    stop_everything();
    g_stream.read_min = g_cmd.seek_min;
    g_stream.read_sec = g_cmd.seek_sec;
    g_stream.read_sect = g_cmd.seek_sect;
    g_regs.stat = uint8_t((g_regs.stat & 0x3F) | kStatSeek);
    ack();
    const int delay = scaled_delay(g_cmd.setloc_seek_far ? kFarSeek : kNearSeek);
    schedule(cmd, delay);
    probe_add(kProbeSeek, uint64_t(delay));
}

}  // namespace

int scaled_delay(int d) {
    int r;
    if (g_stream.speed_divisor > 0)
        r = d / g_stream.speed_divisor;
    else
        r = kFrameCycles / std::max(g_stream.instant_max_per_frame, 1);
    return std::max(r, kMinStreamDelay);
}

void commands_reset() {
    g_cmd = {};
    g_cmd.setloc_lba = -1;
    s_param_count = 0;
}

void exec_command(uint8_t cmd) {
    trace('C', 0, cmd, 0);
    event_ring_record_aux(EVR_ENQ, 17, cmd);
    if (g_regs.pending.active) {
        trace('X', 0, g_regs.pending.cmd, 0);
        g_regs.pending.active = 0;
    }
    s_param_count = std::clamp(g_regs.param_count, 0, 16);
    std::memcpy(s_params, g_regs.param_fifo, sizeof s_params);
    g_regs.response_read = g_regs.response_count = 0;

    switch (cmd) {
    case 0x01: cmd_getstat(); break;
    case 0x02: cmd_setloc(); break;
    case 0x03: cmd_play(); break;
    case 0x06:
    case 0x1B: cmd_read(cmd); break;
    case 0x07:
        if (g_regs.stat & kStatMotor) {
            error2(uint8_t(g_regs.stat | kStatError), 0x20);
        } else {
            ack();
            const int delay = g_audio.xa_active ? 30000 : scaled_delay(30000);
            schedule(cmd, delay);
            probe_add(kProbeMotor, uint64_t(delay));
        }
        break;
    case 0x08: {
        stop_everything();
        g_regs.stat &= 0x1F;
        ack();
        const int delay = scaled_delay(30000);
        schedule(cmd, delay);
        probe_add(kProbeStop, uint64_t(delay));
        break;
    }
    case 0x09: {
        const int delay = pause_delay();
        stop_everything();
        g_regs.stat &= 0x5F;
        ack();
        schedule(cmd, delay);
        probe_add(kProbePause, uint64_t(delay));
        break;
    }
    case 0x0A:
        stop_everything();
        g_regs.stat = disc_ready() ? kStatMotor : kStatShellOpen;
        ack();
        schedule(cmd, 131072);
        break;
    case 0x0B:
        g_cmd.muted = true;
        ack();
        break;
    case 0x0C:
        g_cmd.muted = false;
        ack();
        break;
    case 0x0D:
        if (s_param_count >= 2) {
            g_cmd.filter_file = s_params[0];
            g_cmd.filter_channel = s_params[1];
            xa_reset();
        }
        ack();
        break;
    case 0x0E:
        if (s_param_count >= 1) {
            g_regs.mode = s_params[0];
            if (!(g_regs.mode & kModeXaAdpcm)) {
                xa_reset();
                spu_cd_audio_reset();
            }
        }
        ack();
        break;
    case 0x0F: {
        const uint8_t r[5] = {g_regs.stat, g_regs.mode, 0x00, g_cmd.filter_file, g_cmd.filter_channel};
        set_response(r, 5);
        raise_irq(kIrqAck);
        break;
    }
    case 0x10: cmd_getlocl(); break;
    case 0x11: cmd_getlocp(); break;
    case 0x13: cmd_gettn(); break;
    case 0x14: cmd_gettd(); break;
    case 0x15:
    case 0x16: cmd_seek(cmd); break;
    case 0x19:
        if (s_param_count >= 1 && s_params[0] == 0x20) {
            const uint8_t r[4] = {0x94, 0x09, 0x19, 0xC0};
            set_response(r, 4);
            raise_irq(kIrqAck);
        } else {
            ack();
        }
        break;
    case 0x1A:
        ack();
        schedule(cmd, 33868);
        break;
    case 0x1E:
        ack();
        schedule(cmd, 30000000);
        break;
    default: error1(uint8_t(g_regs.stat | kStatError)); break;
    }

    g_regs.param_count = 0;
    if (g_regs.irq_flag && !(g_regs.irq_flag & g_regs.irq_enable & 7)) trace('f', 0, g_regs.irq_flag, 0);
    present_cdrom_irq();
    command_record('C', cmd, s_params, s_param_count);
}

void process_pending() {
    PendingResponse& p = g_regs.pending;
    if (!p.active || now() < p.due || g_regs.irq_flag != 0) return;
    p.active = 0;
    p.due = 0;
    g_regs.response_read = g_regs.response_count = 0;
    const uint8_t cmd = p.cmd;
    switch (cmd) {
    case 0x07: g_regs.stat |= kStatMotor; break;
    case 0x08: g_regs.stat &= 0x1D; break;
    case 0x09: g_regs.stat &= 0xDF; break;
    case 0x0A:
    case 0x1E: break;
    case 0x15:
    case 0x16:
        g_regs.stat = uint8_t((g_regs.stat & 0x9F) | kStatRead);
        g_cmd.setloc_seek_far = 0;
        g_cmd.setloc_pending = false;
        break;
    case 0x1A:
        if (!disc_ready()) {
            const uint8_t r[2] = {uint8_t(g_regs.stat | kStatIdError), 0x80};
            respond(kIrqError, r, 2);
        } else if (iso_track_is_audio(g_regs.disc, 1)) {
            // An audio disc (its first track is audio) is no licensed data disc: the identification fails
            // with the audio-disc and no-licence flags, so that a driver takes its audio path.
            const uint8_t r[8] = {uint8_t(g_regs.stat | kStatIdError), 0x90, 0, 0, 0, 0, 0, 0};
            respond(kIrqError, r, 8);
        } else {
            // A licensed disc's identification: the region string "SCEx" in bytes 4 to 7.
            const uint8_t r[8] = {g_regs.stat, 0x00, 0x20, 0x00, 'S', 'C', 'E', uint8_t(g_regs.region_letter)};
            respond(kIrqComplete, r, 8);
        }
        return;
    default: return;
    }
    const uint8_t r[1] = {g_regs.stat};
    respond(kIrqComplete, r, 1);
}

}  // namespace cdrom

extern "C" int32_t cdrom_get_setloc_lba(void) { return cdrom::g_cmd.setloc_lba; }
