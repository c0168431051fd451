// The GPU routines of the A0 table and the serial terminal as programs use them, on the kernel that start-up
// left: each program runs with the ROM and kernel routines native and once wholly interpreted, and both runs
// must end alike. A tap on the bus records the register writes; for the terminal it also stands in for the
// port on the second expansion region.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "tests/rom/rom_machine.h"

namespace {

using namespace rom_test;

constexpr uint32_t kResults = 0x180000u;
uint32_t result(uint32_t k) { return ram_word(kResults + 4 * k); }

std::string tty() {
    std::string text(8192, '\0');
    text.resize(psx_guest_tty_snapshot(text.data(), uint32_t(text.size()), nullptr));
    return text;
}

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

// ---- GPU routines ------------------------------------------------------------------------------------------

// The GPU and DMA register writes, as "GP0 xxxxxxxx" and the like; DPCR shows only whether channel 2's enable
// bit was written set.
struct GpuWrites {
    std::vector<std::string> seen;

    static void on_write(void* user, uint32_t address, uint32_t value, int width) {
        if (width != 4) return;
        const char* name = nullptr;
        switch (address) {
        case 0x1F801810u: name = "GP0"; break;
        case 0x1F801814u: name = "GP1"; break;
        case 0x1F8010A0u: name = "MADR"; break;
        case 0x1F8010A4u: name = "BCR"; break;
        case 0x1F8010A8u: name = "CHCR"; break;
        case 0x1F8010F4u: name = "DICR"; break;
        case 0x1F8010F0u: static_cast<GpuWrites*>(user)->seen.push_back((value & 0x800u) ? "DPCR +2" : "DPCR"); return;
        default: return;
        }
        static_cast<GpuWrites*>(user)->seen.push_back(std::string(name) + " " + hex(value));
    }
};

// Fill 16 x 16 at the origin, 3 x 3 by CPU writes over it, 16 x 16 at (32, 48) and 10 x 10 at (64, 0) by DMA,
// each followed by the wait, one GP0 word, runs of 0 and 5 words, a three-node list, and the time-out report
// called directly (bios_gpu.c).
TEST(GpuRoutines, UploadsWritesWaitsListAndReport) {
    GpuWrites writes;
    const PsxBusTestTap tap = {&writes, nullptr, &GpuWrites::on_write};
    psx_bus_set_tap_for_test(&tap);
    const std::vector<std::string> want = {"GP1 00000000",
                                           // the fill by a run of three words (the wait, direction off, writes nothing)
                                           "GP0 020000F8", "GP0 00000000", "GP0 00100010",
                                           // 3 x 3 by CPU writes: four pixel words, the ninth pixel dropped
                                           "GP0 A0000000", "GP0 00000000", "GP0 00030003", "GP0 01010100",
                                           "GP0 01030102", "GP0 01050104", "GP0 01070106", "GP1 01000000",
                                           // 16 x 16 at (32, 48) by DMA, then the wait with the direction set
                                           "GP0 A0000000", "GP0 00300020", "GP0 00100010", "GP1 04000002", "DPCR +2",
                                           "MADR 80140040", "BCR 00080010", "CHCR 01000201", "GP1 04000000",
                                           // 100 pixels: three blocks of 32
                                           "GP0 A0000000", "GP0 00000040", "GP0 000A000A", "GP1 04000002", "DPCR +2",
                                           "MADR 80140280", "BCR 00030010", "CHCR 01000201", "GP1 04000000",
                                           "GP1 01000000",
                                           // one word; a run of none; a run of five
                                           "GP0 00000000", "GP0 0200F800", "GP0 00000060", "GP0 00080010",
                                           "GP0 00000000", "GP0 00000000",
                                           // the list
                                           "GP1 04000002", "DICR 00000000", "DPCR +2", "MADR 801403C0", "BCR 00000000",
                                           "CHCR 01000401", "GP1 04000000",
                                           // the report's abort
                                           "CHCR 00000401", "GP1 04000000", "GP1 02000000", "GP1 01000000"};

    run_program_on_kernel(
        ZP_GUEST_DIR "/bios_gpu.exe",
        [&](const CPUState&, const char* how) {
            EXPECT_EQ(writes.seen, want) << how;
            EXPECT_NE(result(1) & 0x01000000u, 0u) << how << ": the DMA upload returned with the transfer running";
            EXPECT_EQ(result(2), 0u) << how;
            EXPECT_EQ(result(3), 0u) << how << ": the wait switched the direction off";
            EXPECT_EQ(result(4), 0u) << how;
            EXPECT_EQ(result(5), 0u) << how;
            EXPECT_EQ(result(6), 0u) << how;

            const std::string log = tty();
            const std::string list = "list 801403c0\ngo 801403c0\nsent\n";
            ASSERT_EQ(log.substr(0, list.size()), list) << how;
            unsigned status = 0;
            ASSERT_EQ(std::sscanf(log.c_str() + list.size(), "GPU timeout probe %8x\n", &status), 1) << how << log;
            EXPECT_EQ(status & 0x7FFFFFFFu, result(7) & 0x7FFFFFFFu) << how;

            for (uint32_t i = 0; i < 9; ++i)
                EXPECT_EQ(gpu_vram_peek(i % 3, i / 3), i < 8 ? 0x100u + i : 0x001Fu) << how << " pixel " << i;
            for (uint32_t k = 0; k < 256; ++k)
                ASSERT_EQ(gpu_vram_peek(32 + k % 16, 48 + k / 16), 0x4000u + k) << how << " DMA pixel " << k;
            for (uint32_t k = 0; k < 100; ++k) {
                const uint16_t got = gpu_vram_peek(64 + k % 10, k / 10);
                if (k < 96)
                    ASSERT_EQ(got, 0x2000u + k) << how << " pixel " << k;
                else
                    EXPECT_NE(got, 0x2000u + k) << how << " pixel " << k << " was not sent";
            }
            EXPECT_EQ(gpu_vram_peek(96 + 15, 7), 0x03E0u) << how << ": the five-word run's fill";
            for (uint32_t n = 0; n < 3; ++n)
                EXPECT_EQ(gpu_vram_peek(128 + 15, 16 * n + 7), 0x7C00u) << how << ": list node " << n;
        },
        nullptr,
        [&] {
            writes.seen.clear();
            gpu_reset_state(1);  // both runs start from the same GPU and VRAM
        });
    psx_bus_set_tap_for_test(nullptr);
}

// ---- serial terminal ---------------------------------------------------------------------------------------

// The port: bytes to deliver (a gap answers one status read with nothing waiting), ready to send on every
// other status read, and a log of what the routines did to it.
struct SerialPort {
    static constexpr int kGap = -1;
    std::deque<int> incoming;
    bool ready = false;
    uint8_t control = 0;  // the register at 0x1F802032
    std::string sent;
    std::vector<bool> sent_when_ready;
    std::vector<int> control_after_send;  // the first 0x1F802032 write after each byte sent
    int progress_posts = 0, data_reads = 0;
    bool last_status_ready = false;

    void reset(std::deque<int> script) {
        *this = SerialPort{};
        incoming = std::move(script);
    }

    static int on_read(void* user, uint32_t address, int width, uint32_t* value) {
        SerialPort& p = *static_cast<SerialPort*>(user);
        if (width != 1) return 0;
        if (address == 0x1F802000u) {
            uint32_t status = 0;
            if (!p.incoming.empty()) {
                if (p.incoming.front() == kGap)
                    p.incoming.pop_front();
                else
                    status |= 0x10;
            }
            p.ready = !p.ready;
            p.last_status_ready = p.ready;
            *value = status | (p.ready ? 0x08u : 0u);
            return 1;
        }
        if (address == 0x1F802002u) {
            ++p.data_reads;
            *value = p.incoming.empty() ? 0xFFu : uint32_t(p.incoming.front());
            if (!p.incoming.empty()) p.incoming.pop_front();
            return 1;
        }
        if (address == 0x1F802032u) {
            *value = p.control;
            return 1;
        }
        return 0;
    }

    static void on_write(void* user, uint32_t address, uint32_t value, int width) {
        SerialPort& p = *static_cast<SerialPort*>(user);
        if (width != 1) return;
        if (address == 0x1F802002u) {
            p.sent.push_back(char(value));
            p.sent_when_ready.push_back(p.last_status_ready);
            p.control_after_send.push_back(-1);
        } else if (address == 0x1F802032u) {
            p.control = uint8_t(value);
            if (!p.control_after_send.empty() && p.control_after_send.back() < 0)
                p.control_after_send.back() = int(value);
        } else if (address == 0x1F802041u && value == 0x0C) {
            ++p.progress_posts;
        }
    }
};

// The device's routines called directly (set-up, open, reads blocking and not, writes, the abort, every
// ioctl), then the terminal as the console through C0:1B and the file layer (serial_tty.c).
TEST(SerialTerminal, DeviceRoutinesAndTheConsoleThroughTheFileLayer) {
    using G = std::deque<int>;
    const G script = {'a',
                      'b',
                      'c',
                      'd',
                      'e',
                      SerialPort::kGap,
                      SerialPort::kGap,
                      SerialPort::kGap,
                      'x',
                      SerialPort::kGap,
                      SerialPort::kGap,
                      'p',
                      0x80,
                      0x00,
                      'q'};
    SerialPort port;
    const PsxBusTestTap tap = {&port, &SerialPort::on_read, &SerialPort::on_write};
    psx_bus_set_tap_for_test(&tap);

    run_program_on_kernel(
        ZP_GUEST_DIR "/serial_tty.exe",
        [&](const CPUState&, const char* how) {
            SCOPED_TRACE(how);
            EXPECT_EQ(result(0), 0u);
            EXPECT_EQ(result(1), 0x1001u) << "open marks the block a console";
            EXPECT_EQ(result(2), 0xAF4Cu);
            EXPECT_EQ(result(3), 0xAF4Cu);
            EXPECT_EQ(result(4), 0xFFFFFFFFu) << "unit 2";
            EXPECT_EQ(result(5), 6u);

            EXPECT_EQ(result(6), 0u) << "blocking read of 3";
            EXPECT_EQ(result(7), 0u);
            EXPECT_EQ(result(8), 3u);
            EXPECT_EQ(result(9), 0x636261u);
            EXPECT_EQ(result(10), 2u) << "two of the five stay in the input buffer";
            EXPECT_EQ(result(11), 0u) << "non-blocking read of 4";
            EXPECT_EQ(result(12), 3u);
            EXPECT_EQ(result(13), uint32_t('x'));
            EXPECT_EQ(result(14), 0u) << "read of 0";

            EXPECT_EQ(result(15), 0u) << "write of 2";
            EXPECT_EQ(result(16), 0u);
            EXPECT_EQ(result(17), 0x19u) << "a write on a block not open for writing ends in the I/O abort";
            EXPECT_EQ(result(18), 0x19u) << "so does transfer code 3";
            EXPECT_EQ(result(34), 0xBFC09D08u) << "with the device's message";

            EXPECT_EQ(result(19), 0u);
            EXPECT_EQ(result(20), 0u);
            EXPECT_EQ(result(21) & 1u, 1u);
            EXPECT_EQ(result(22), 0u);
            EXPECT_EQ(result(23) & 1u, 0u);
            EXPECT_EQ(result(24), 0u);
            EXPECT_EQ(result(25), 0u);
            EXPECT_EQ(result(26), 0xFFFFFFFFu);
            EXPECT_EQ(result(27), 22u);

            // Every value C0:15 stored: the read path's byte OR 0x100, the drain's byte sign-extended and
            // nothing for its 0x00; the console scan before the console's first write drained the 'q'.
            std::vector<uint32_t> stored;
            for (uint32_t k = 0; k < ram_word(0x180100u); ++k) stored.push_back(ram_word(0x180104u + 4 * k));
            const std::vector<uint32_t> want_stored = {0x161, 0x162, 0x163,       0x164, 0x165,
                                                       0x178, 0x70,  0xFFFFFF80u, 0x71};
            EXPECT_EQ(stored, want_stored);

            EXPECT_EQ(port.sent, "hiok 7\r") << "the write, then the console's printf (a line feed leaves as CR)";
            for (size_t i = 0; i < port.sent.size(); ++i) {
                EXPECT_TRUE(port.sent_when_ready[i]) << "byte " << i << " sent without the ready bit";
                EXPECT_GE(port.control_after_send[i], 0) << "byte " << i;
                EXPECT_NE(port.control_after_send[i] & 0x10, 0) << "byte " << i;
            }
            EXPECT_EQ(result(28), 5u);
            EXPECT_EQ(result(29), 2u) << "tty1: opens as descriptor 2";
            EXPECT_EQ(result(30), 0x1003u);
            EXPECT_EQ(result(31), 0xFFFFFFFFu) << "tty2:";
            EXPECT_EQ(result(32), 6u);
            EXPECT_EQ(result(33), 5u);
            const std::string log = tty();
            EXPECT_EQ(log.substr(log.size() - 5), "back\n") << "the dummy console is back: " << log;
            EXPECT_EQ(log.find("ok 7"), std::string::npos) << "the serial console's output stays on the port";
            EXPECT_GE(port.progress_posts, 5) << "every open posts boot progress 0x0C";
        },
        nullptr, [&] { port.reset(script); });
    psx_bus_set_tap_for_test(nullptr);
}

}  // namespace
