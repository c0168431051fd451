// The savestate container loaded into a booted machine, and the snapshot sections of the CD-ROM drive and the
// serial port that the container hands to them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bus/bus.h"
#include "cpu/dirty_ram.h"
#include "cpu/interpreter.h"
#include "disc/cdrom.h"
#include "savestate/savestate.h"
#include "sio/sio.h"
#include "tests/fuzz/fuzz_support.h"
#include "timing/timing.h"

namespace {

constexpr uint32_t kBios = 0x1234ABCDu;
constexpr uint32_t kEntry = 0x80010000u;

// The container the power-on machine saves (uncompressed), taken once: edits of it reach every section
// reader past the checks a random container never gets through.
const std::vector<uint8_t>& saved_container() {
    static const std::vector<uint8_t> bytes = [] {
        CPUState* ctx = zp_fuzz_reset_machine();
        uint8_t* data = nullptr;
        size_t len = 0;
        if (!boot_state_save_buffer_raw(ctx, kBios, kEntry, &data, &len)) {
            std::fprintf(stderr, "the power-on machine does not save\n");
            std::abort();
        }
        std::vector<uint8_t> out(data, data + len);
        std::free(data);
        return out;
    }();
    return bytes;
}

uint32_t rd32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Where each section (its 16-byte header and payload) lies in a container the machine wrote itself.
std::vector<std::pair<size_t, size_t>> section_spans(const std::vector<uint8_t>& b) {
    std::vector<std::pair<size_t, size_t>> out;
    size_t at = 36;
    for (uint32_t n = rd32(b, 28); n > 0 && at + 16 <= b.size(); --n) {
        const size_t length = size_t(rd32(b, at + 8));
        out.push_back({at, 16 + length});
        at += 16 + length;
    }
    return out;
}

}  // namespace

// A mode byte, then either (bit 0 set) the container as it is, or edits of the machine's own container:
// records of an operation byte, a section byte, a 32-bit offset into that section (header included) and a
// value word. A refused container must leave the whole machine as it was; an accepted one must run a few
// thousand guest instructions and a frame, and save and load again.
ZP_FUZZ_TARGET(savestate) {
    if (size == 0) return;
    const std::vector<uint8_t>& base = saved_container();
    std::vector<uint8_t> container;
    if (data[0] & 1) {
        container.assign(data + 1, data + size);
    } else {
        static const std::vector<std::pair<size_t, size_t>> spans = section_spans(base);
        container = base;
        ZpFuzzReader in{data + 1, size - 1};
        while (!in.empty()) {
            const uint8_t op = in.byte();
            const auto& span = spans[in.byte() % spans.size()];
            const size_t at = span.first + in.word() % span.second;
            const uint32_t value = in.word();
            if (at >= container.size()) continue;  // cut off by an earlier edit
            switch (op % 4) {
            case 0: container[at] = uint8_t(value); break;
            case 1:
                for (size_t i = 0; i < 4 && at + i < container.size(); ++i)
                    container[at + i] = uint8_t(value >> (8 * i));
                break;
            case 2: container[at] ^= uint8_t(1u << (value % 8)); break;
            default: container.resize(at); break;
            }
        }
    }
    CPUState* ctx = zp_fuzz_reset_machine();
    const std::vector<uint8_t> before = zp_fuzz_machine_bytes(ctx);
    if (!boot_state_load_buffer(container.data(), container.size(), kBios, kEntry, ctx)) {
        if (zp_fuzz_machine_bytes(ctx) != before) {
            std::fprintf(stderr, "a refused savestate changed the machine\n");
            std::abort();
        }
        return;
    }
    psx_cycles_resync_after_restore(ctx);
    dirty_ram_ld_delay_discard();
    dirty_ram_irq_ambient_resync_after_restore();
    // The state must run: guest code through the restored context and timing, a frame of every device.
    if (!zp_fuzz_run_guest(ctx, 4000)) return;
    uint8_t* again = nullptr;
    size_t len = 0;
    if (!boot_state_save_buffer_raw(ctx, kBios, kEntry, &again, &len)) {
        std::fprintf(stderr, "an accepted savestate does not save again\n");
        std::abort();
    }
    const int reloaded = boot_state_load_buffer(again, len, kBios, kEntry, ctx);
    std::free(again);
    if (!reloaded) {
        std::fprintf(stderr, "the savestate it saved itself was refused on loading\n");
        std::abort();
    }
}

// A selector byte (bit 0: the CD-ROM drive or the serial port; bit 7 passes the rest at its own length,
// otherwise it is cut or zero-filled to the section's size) and the section. An accepted section must keep
// the devices running, and must save and load again.
ZP_FUZZ_TARGET(port_snapshots) {
    if (size == 0) return;
    zp_fuzz_reset_machine();
    const bool cd = !(data[0] & 1);
    const uint32_t bytes = cd ? cdrom_snapshot_bytes() : sio_snapshot_bytes();
    std::vector<uint8_t> section(data + 1, data + size);
    if (!(data[0] & 0x80)) section.resize(bytes, 0);
    const bool ok = cd ? cdrom_snapshot_read(section.data(), uint32_t(section.size())) != 0
                       : sio_snapshot_read(section.data(), uint32_t(section.size()));
    if (!ok) return;
    for (int i = 0; i < 6; ++i) {
        psx_cycle_count += 0x400u << i;
        psx_devices_service_to_now();
        // Status and data reads of both devices through whatever state the section left.
        mmio_read8(0x1F801800u);
        mmio_read8(0x1F801802u);
        mmio_read16(0x1F801044u);
        mmio_read8(0x1F801040u);
    }
    std::vector<uint8_t> saved(bytes, 0);
    if (cd)
        cdrom_snapshot_write(saved.data());
    else
        sio_snapshot_write(saved.data());
    const bool again = cd ? cdrom_snapshot_read(saved.data(), bytes) != 0 : sio_snapshot_read(saved.data(), bytes);
    if (!again) {
        std::fprintf(stderr, "the %s section it saved itself was refused on loading\n", cd ? "CD-ROM" : "serial port");
        std::abort();
    }
}
