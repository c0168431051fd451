// The controller's register file: the four byte ports, the interrupt flag and its presentation to the
// interrupt controller, the device step and deadline, the lid, and reset with the disc it mounts.
#include <cstdio>
#include <cstring>
#include <string>

#include "devices/spu.h"
#include "diag/diag.h"
#include "diag/diag_state.h"
#include "disc/cdrom_internal.h"
#include "disc/disc_image.h"
#include "disc/iso_interface.h"
#include "timing/timing.h"

namespace cdrom {

Registers g_regs;

uint64_t now() { return psx_get_cycle_count(); }
uint32_t frame_counter() { return uint32_t(s_frame_count); }
int bcd(int v) { return (v / 10) * 16 + v % 10; }
int from_bcd(uint8_t b) { return b - (b >> 4) * 6; }

void set_response(const uint8_t* bytes, int n) {
    if (n > 16) n = 16;
    if (n < 0) n = 0;
    if (n) std::memcpy(g_regs.response_fifo, bytes, size_t(n));
    g_regs.response_read = 0;
    g_regs.response_count = n;
}

void raise_irq(uint8_t type) {
    ++g_regs.irq_generation;
    g_regs.irq_flag = type;
    g_regs.intc_latched = 0;
    g_regs.irq_present_due = now() + kPresentLatency;
    trace('I', 0, type, 0);
    event_ring_record_aux(EVR_DEQ, 19, type);
}

void respond(uint8_t type, const uint8_t* bytes, int n) {
    set_response(bytes, n);
    raise_irq(type);
    if (g_regs.irq_flag && !(g_regs.irq_flag & g_regs.irq_enable & 7)) trace('f', 0, g_regs.irq_flag, 0);
    present_cdrom_irq();
}

void present_cdrom_irq() {
    if (g_regs.irq_present_due != 0 && now() < g_regs.irq_present_due) return;
    if ((g_regs.irq_flag & g_regs.irq_enable & 7) && !g_regs.intc_latched) {
        psx_irq_raise(2, g_regs.irq_flag);
        g_regs.intc_latched = 1;
        g_regs.intc_latched_generation = g_regs.irq_generation;
        event_ring_record(EVR_ISTAT_RAISE, 2);
        trace('F', 0, g_regs.irq_flag, 0);
        if ((g_regs.irq_flag & 7) == kIrqDataReady) timing_mark_intc_seen();
    }
}

void present_lid_open_irq_if_ready() {
    if (!g_regs.lid_irq_pending || g_regs.irq_flag != 0) return;
    g_regs.stat = 0x11;
    const uint8_t r[2] = {0x11, 0x08};
    g_regs.lid_irq_pending = false;
    respond(kIrqError, r, 2);
}

bool disc_ready() { return g_regs.disc != nullptr && !g_regs.lid.open; }

void open_lid() {
    stop_reading();
    cdda_stop();
    g_audio.cdda_data_end_pending = 0;
    xa_reset();
    spu_cd_audio_reset();
    g_regs.stat = 0x11;
    g_regs.lid.close_cycle = now() + kLidOpenCycles;
    g_regs.lid.open = true;
    g_regs.lid.shell_bit_to_report = true;
    g_regs.lid_irq_pending = true;
    present_lid_open_irq_if_ready();
    trace('O', 0, kLidOpenCycles, 0);
}

void close_disc() {
    iso_close(g_regs.disc);
    g_regs.disc = nullptr;
    g_regs.disc_path[0] = 0;
}

namespace {

// The region letter a licensed disc reports in its identification, from the boot serial in SYSTEM.CNF:
// 'I' for NTSC-J, 'E' for PAL, 'A' for NTSC-U and for discs whose serial names no region.
char disc_region_letter(PS1::ISOReader* reader) {
    std::vector<uint8_t> cnf(4096);
    const uint64_t n = reader->ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
    const std::string region = KelvardinV4::region_from_serial(KelvardinV4::scan_boot_serial(cnf.data(), size_t(n)));
    if (region == "NTSC-J") return 'I';
    if (region == "PAL") return 'E';
    return 'A';
}

void lid_close_if_due() {
    if (g_regs.lid_irq_pending || !g_regs.lid.open || now() < g_regs.lid.close_cycle) return;
    g_regs.lid.open = false;
    g_regs.lid.close_cycle = 0;
    g_regs.stat = uint8_t((g_regs.stat & 0x0E) | kStatShellOpen | (g_regs.disc ? kStatMotor : 0));
    trace('w', 0, 0, 0);
}

void run_queued_command() {
    if (!g_regs.queued.queued || g_regs.irq_flag != 0) return;
    std::memcpy(g_regs.param_fifo, g_regs.queued.params, sizeof g_regs.param_fifo);
    g_regs.param_count = g_regs.queued.count;
    const uint8_t cmd = g_regs.queued.cmd;
    g_regs.queued = {};
    exec_command(cmd);
}

// An unreadable sector's error waits for the guest to clear the flag and to receive the sector before it.
bool read_error_due() { return g_regs.read_error_pending && g_regs.irq_flag == 0 && !g_regs.pending_dataready; }

void deliver_read_error() {
    if (!read_error_due()) return;
    g_regs.read_error_pending = false;
    const uint8_t r[2] = {uint8_t(g_regs.stat | kStatError | kStatSeekError), 0x04};
    respond(kIrqError, r, 2);
}

void acknowledge(uint8_t v) {
    const uint8_t old = g_regs.irq_flag;
    g_regs.irq_flag &= uint8_t(~v | 0xE0);
    if ((old & 0x1F) && !(g_regs.irq_flag & 0x1F)) {
        g_regs.intc_latched = 0;
        present_lid_open_irq_if_ready();
    }
    if (v & 0x40) g_regs.param_count = 0;
    if (g_regs.pending_dataready && g_regs.pending_present_due == 0)
        g_regs.pending_present_due = now() + kDeferredDataReadyDelay;
    process_pending();
    run_queued_command();
    deliver_read_error();
}

uint32_t until(uint64_t due) {
    const uint64_t t = now();
    if (due <= t) return 0;
    const uint64_t d = due - t;
    return d > 0x7FFFFFFFu ? 0x7FFFFFFFu : uint32_t(d);
}

// The controller is at its power-on state before anything calls the reset.
struct PowerOn {
    PowerOn() { cdrom_init(nullptr); }
} s_power_on;

}  // namespace

bool open_disc(const char* path) {
    close_disc();
    if (!path || std::strlen(path) >= sizeof g_regs.disc_path) return false;
    return mount_disc(iso_open(path), path);
}

bool mount_disc(PS1::ISOReader* reader, const char* path) {
    if (!reader) return false;
    if (!path || std::strlen(path) >= sizeof g_regs.disc_path) {
        iso_close(reader);
        return false;
    }
    close_disc();
    g_regs.disc = reader;
    std::snprintf(g_regs.disc_path, sizeof g_regs.disc_path, "%s", path);
    g_regs.region_letter = disc_region_letter(g_regs.disc);
    return true;
}

}  // namespace cdrom

using namespace cdrom;

extern "C" {

uint32_t cdrom_read(uint32_t address) {
    const uint32_t port = address - 0x1F801800u;
    uint32_t v = 0;
    if (port > 3) return 0;
    const bool data_request = (g_regs.request & 0x80) != 0;
    const bool unread = slot_has_unread(g_stream.ring_read);
    if (data_request && (port == 0 || port == 2) && !unread && g_stream.ring_read != g_stream.ring_write)
        ++g_stream.ring_starved;
    switch (port) {
    case 0:
    case 3: cdrom_peek(address, &v); break;
    case 1:
        if (g_regs.response_read < g_regs.response_count) v = g_regs.response_fifo[g_regs.response_read++];
        break;
    case 2:
        if (data_request && unread) {
            SectorSlot& s = g_stream.ring[g_stream.ring_read];
            v = s.data[s.pos++];
        }
        break;
    }
    trace('R', address, v, 1);
    return v;
}

int cdrom_peek(uint32_t address, uint32_t* out) {
    const uint32_t port = address - 0x1F801800u;
    if (port != 0 && port != 3) return 0;  // the response and data FIFOs pop when read
    const bool data_request = (g_regs.request & 0x80) != 0;
    uint32_t v = 0;
    if (port == 0) {
        v = g_regs.index;
        if (g_regs.param_count == 0) v |= 0x08;
        if (g_regs.param_count < 16) v |= 0x10;
        if (g_regs.response_read < g_regs.response_count) v |= 0x20;
        if (data_request && slot_has_unread(g_stream.ring_read)) v |= 0x40;
        if (g_regs.queued.queued) v |= 0x80;
    } else {
        v = (g_regs.index & 1) ? uint32_t(g_regs.irq_flag | 0xE0) : g_regs.irq_enable;
    }
    *out = v;
    return 1;
}

void cdrom_write(uint32_t address, uint32_t value) {
    const uint32_t port = address - 0x1F801800u;
    const uint8_t v = uint8_t(value);
    trace('W', address, v, 1);
    if (port > 3) return;
    const uint8_t index = g_regs.index;
    if (port == 0) {
        g_regs.index = v & 3;
        return;
    }
    if (port == 1) {
        if (index == 0) {
            if (g_regs.irq_flag == 0) {
                exec_command(v);
                return;
            }
            g_regs.queued.cmd = v;
            g_regs.queued.count = g_regs.param_count < 0 ? 0 : (g_regs.param_count > 16 ? 16 : g_regs.param_count);
            std::memcpy(g_regs.queued.params, g_regs.param_fifo, sizeof g_regs.queued.params);
            g_regs.queued.queued = 1;
            g_regs.param_count = 0;
            trace('Q', 0, v, 0);
            command_record('Q', v, g_regs.queued.params, g_regs.queued.count);
        } else if (index == 3) {
            write_volume(3, v);
        }
        return;
    }
    if (port == 2) {
        switch (index) {
        case 0:
            if (g_regs.param_count < 16) g_regs.param_fifo[g_regs.param_count++] = v;
            break;
        case 1: g_regs.irq_enable = v & 0x1F; break;
        case 2: write_volume(0, v); break;
        case 3: write_volume(2, v); break;
        }
        return;
    }
    switch (index) {
    case 0:
        g_regs.request = v;
        if (!(v & 0x80)) g_stream.ring[g_stream.ring_read].pos = 0;
        break;
    case 1: acknowledge(v); break;
    case 2: write_volume(1, v); break;
    case 3:
        if (v & 0x20) apply_volume();
        break;
    }
}

namespace {

// True when a step of the drive would change nothing, whatever its length: no response, command, interrupt,
// lid change, read or audio waits on the clock. Each term is the gate of one part of the step below, so the
// step may return at once (the clock steps the drive on every device-register access, mostly while idle).
bool drive_step_is_idle() {
    return !g_regs.lid_irq_pending && !g_regs.lid.open && !g_regs.pending.active && !g_regs.queued.queued &&
           !g_regs.pending_present_due && !g_regs.read_error_pending && !g_stream.reading && !g_audio.cdda_playing &&
           !g_audio.cdda_data_end_pending && !g_audio.xa_data_end_pending &&
           !((g_regs.irq_flag & g_regs.irq_enable & 7) && !g_regs.intc_latched);
}

}  // namespace

uint32_t cdrom_cycles_to_irq(uint32_t mask) {
    if (!(mask & 4u)) return 0xFFFFFFFFu;
    // An idle drive has no event, and its idle state is the drive's own record (queued commands and responses
    // waiting on the flag included), so the answer can never be stale.
    if (drive_step_is_idle()) {
        if (mask == 0xFFFFFFFFu) psx_clock_answer_counts_down();
        return 0xFFFFFFFFu;
    }
    uint32_t best = 0xFFFFFFFFu;
    // An interrupt already raised at the interrupt controller is no event any more: it waits for the guest.
    if ((g_regs.irq_flag & g_regs.irq_enable & 7) && !g_regs.intc_latched)
        best = g_regs.irq_present_due == 0 ? 0 : until(g_regs.irq_present_due);
    if (g_regs.pending.active) {
        const uint32_t t = until(g_regs.pending.due);
        if (t == 0) {
            if (g_regs.irq_flag == 0) best = 0;
        } else if (t < best) {
            best = t;
        }
    }
    if (g_regs.pending_present_due) {
        const uint32_t t = until(g_regs.pending_present_due);
        if (t < best) best = t;
    }
    if (read_error_due()) best = 0;
    uint32_t stream = 0;
    if (stream_cycles_to_event(&stream) && stream < best) best = stream;
    // CD audio and the lid run on their own clocks; wake the scheduler for them too.
    if (g_audio.cdda_playing) {
        const uint32_t t = g_audio.cdda_delay <= 0 ? 0 : uint32_t(g_audio.cdda_delay);
        if (t < best) best = t;
    }
    if (g_regs.lid.open && !g_regs.lid_irq_pending) {
        const uint32_t t = until(g_regs.lid.close_cycle);
        if (t < best) best = t;
    }
    return best;
}

void cdrom_advance(uint32_t elapsed) {
    if (drive_step_is_idle()) return;
    present_lid_open_irq_if_ready();
    lid_close_if_due();
    present_cdrom_irq();
    process_pending();
    run_queued_command();
    if (g_regs.pending_present_due && now() >= g_regs.pending_present_due) {
        g_regs.pending_present_due = 0;
        if (g_regs.pending_dataready && g_regs.irq_flag == 0) deliver_deferred_dataready();
    }
    if (g_stream.reading) stream_step(elapsed);
    cdda_step(elapsed);
    deliver_cdda_data_end();
    deliver_xa_data_end();
    deliver_read_error();
    present_lid_open_irq_if_ready();
    lid_close_if_due();
    present_cdrom_irq();
}

void cdrom_init(const char* path) {
    PS1::ISOReader* disc = g_regs.disc;
    char disc_path[sizeof g_regs.disc_path];
    std::memcpy(disc_path, g_regs.disc_path, sizeof disc_path);
    const char region = g_regs.region_letter;
    g_regs = {};
    g_regs.disc = disc;
    std::memcpy(g_regs.disc_path, disc_path, sizeof disc_path);
    g_regs.region_letter = region ? region : 'A';
    g_regs.irq_enable = 0x1F;
    stream_reset();
    audio_reset();
    spu_cd_audio_reset();
    commands_reset();
    if (path) open_disc(path);
    g_regs.stat = disc_ready() ? kStatMotor : kStatShellOpen;
    diag_reset();
    trace('N', 0, g_regs.disc ? 1 : 0, 0);
}

int cdrom_has_disc(void) { return disc_ready() ? 1 : 0; }

const char* cdrom_mounted_path(void) { return g_regs.disc ? g_regs.disc_path : nullptr; }

}  // extern "C"
