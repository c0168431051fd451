// A booted bus with serial port 0 reset, card files in a fresh temporary folder, and a byte-exchange driver
// that talks to the port through the memory map as the guest's pad and card driver does.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "sio/sio.h"
#include "tests/support/guest_boot.h"

namespace fs = std::filesystem;

constexpr uint32_t kSioData = 0x1F801040u;
constexpr uint32_t kSioStat = 0x1F801044u;
constexpr uint32_t kSioMode = 0x1F801048u;
constexpr uint32_t kSioCtrl = 0x1F80104Au;
constexpr uint32_t kSioBaud = 0x1F80104Eu;
constexpr uint32_t kIStat = 0x1F801070u;
constexpr uint32_t kIMask = 0x1F801074u;

constexpr uint16_t kCtrlTxEnable = 0x0001;
constexpr uint16_t kCtrlSelect = 0x0002;
constexpr uint16_t kCtrlAck = 0x0010;
constexpr uint16_t kCtrlReset = 0x0040;
constexpr uint16_t kCtrlAckIrq = 0x1000;
constexpr uint16_t kCtrlPort2 = 0x2000;
constexpr uint16_t kCtrlExchange = kCtrlTxEnable | kCtrlSelect | kCtrlAckIrq;

constexpr uint32_t kIrq7 = 1u << 7;

// One byte of an exchange as the guest saw it.
struct Exchanged {
    uint8_t reply;
    bool ack;
};

inline std::vector<uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> formatted_image() {
    std::vector<uint8_t> image(kMemcardImageBytes);
    memcard_format(image.data());
    return image;
}

inline uint8_t xor_all(uint8_t msb, uint8_t lsb, const std::vector<uint8_t>& data) {
    uint8_t x = uint8_t(msb ^ lsb);
    for (uint8_t b : data) x ^= b;
    return x;
}

class SioMachine : public ::testing::Test {
protected:
    void SetUp() override {
        zp_test_boot_machine(&ctx);
        sio_init();
        psx_devices_service_to_now();
        folder = fs::temp_directory_path() / ("zp_sio_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(folder, fs::perms::all, fs::perm_options::add, ec);
        fs::remove_all(folder, ec);
    }

    // Both card slots bound to files in the test folder (created and formatted when missing).
    void insert_cards() { memcard_init(folder.c_str()); }
    fs::path card_path(int slot) const { return folder / ("card" + std::to_string(slot) + ".mcd"); }

    static void run(uint32_t n) {
        psx_cycle_count += n;
        psx_devices_service_to_now();
    }
    // Read without the port access an I_STAT load makes, so a test controls every port access itself.
    static uint32_t istat() { return psx_irq_get_stat(); }
    static uint16_t stat() { return uint16_t(mmio_read16(kSioStat)); }
    static void ctrl(uint16_t v) { mmio_write16(kSioCtrl, v); }
    static void data(uint8_t v) { mmio_write8(kSioData, v); }
    static uint8_t rx() { return uint8_t(mmio_read8(kSioData)); }
    static void ack_irq() {
        ctrl(uint16_t(sio_peek_ctrl() | kCtrlAck));
        mmio_write32(kIStat, ~kIrq7);
    }

    // One whole exchange on a port: select, then each byte paced as the driver waits for it (the reply after
    // 1,088 cycles, the ACK 170 cycles later), stopping after the first byte without an ACK; deselect.
    std::vector<Exchanged> exchange(const std::vector<uint8_t>& bytes, int port = 0, bool deselect = true) {
        ctrl(uint16_t(kCtrlExchange | (port ? kCtrlPort2 : 0)));
        std::vector<Exchanged> out;
        for (uint8_t b : bytes) {
            data(b);
            run(kSioByteCycles);
            const uint8_t reply = rx();
            run(kSioAckDelayCycles);
            const bool ack = (stat() & 0x80) != 0;
            EXPECT_EQ(ack, (istat() & kIrq7) != 0) << "interrupt 7 must follow the ACK line";
            if (ack) ack_irq();
            out.push_back({reply, ack});
            if (!ack) break;
        }
        if (deselect) ctrl(0);
        return out;
    }
    static std::vector<uint8_t> replies(const std::vector<Exchanged>& ex) {
        std::vector<uint8_t> r;
        for (const Exchanged& e : ex) r.push_back(e.reply);
        return r;
    }
    // ACK after every byte but the last.
    static void expect_acks_but_last(const std::vector<Exchanged>& ex) {
        ASSERT_FALSE(ex.empty());
        for (size_t i = 0; i + 1 < ex.size(); ++i) EXPECT_TRUE(ex[i].ack) << "byte " << i;
        EXPECT_FALSE(ex.back().ack);
    }

    // Host bytes of the card commands.
    static std::vector<uint8_t> card_read(uint16_t frame) {
        std::vector<uint8_t> b = {0x81, 'R', 0, 0, uint8_t(frame >> 8), uint8_t(frame)};
        b.resize(140, 0);
        return b;
    }
    static std::vector<uint8_t> card_write(uint16_t frame, const std::vector<uint8_t>& payload, uint8_t checksum) {
        std::vector<uint8_t> b = {0x81, 'W', 0, 0, uint8_t(frame >> 8), uint8_t(frame)};
        b.insert(b.end(), payload.begin(), payload.end());
        b.push_back(checksum);
        b.insert(b.end(), {0, 0, 0});
        return b;
    }
    std::vector<Exchanged> write_frame(uint16_t frame, const std::vector<uint8_t>& payload, int port = 0) {
        return exchange(card_write(frame, payload, xor_all(uint8_t(frame >> 8), uint8_t(frame), payload)), port);
    }

    static std::vector<uint8_t> snapshot() {
        std::vector<uint8_t> s(sio_snapshot_bytes());
        sio_snapshot_write(s.data());
        return s;
    }

    CPUState ctx{};
    fs::path folder;
};
