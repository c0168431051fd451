// The CD-ROM file system's start-up, status wait, sector reads and volume mount (tests/guest/cd_mount.c) on the
// 240p disc, native against interpreted with real interrupts: what the mount keeps is checked against the
// disc image read here, the sectors read against the image's bytes, and a refused read and one past the disc's
// end give up after their system error, which returns and is logged once per code.
#include <gtest/gtest.h>

#include "tests/rom/cd_machine.h"

namespace {

using namespace cd_test;

struct Results {
    uint32_t magic;
    int32_t start_up;
    uint32_t count, signature, cached, current_dir;
    int32_t status, read_descriptor, read_root, read_last, mount_again;
    uint32_t count_again, signature_again;
    int32_t read_none, read_past_end, read_after;
    uint32_t records_linked, records_after;
};

const uint8_t* sector_of(uint32_t lba) { return disc_240p_bin().data() + size_t(lba) * 2352 + 24; }

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

struct PathEntry {
    uint32_t number, parent, extent;
    std::string name;
};

// The image's type-L path table, as far as it lies whole in its first sector.
std::vector<PathEntry> path_table(uint32_t* signature) {
    const uint8_t* pvd = sector_of(16);
    const uint8_t* table = sector_of(le32(pvd + 140));
    *signature = le32(pvd + 80);
    for (int i = 0; i < 512; ++i) *signature ^= le32(table + 4 * i);
    std::vector<PathEntry> out;
    for (size_t at = 0; at < 2048 && table[at] && at + 8 + table[at] <= 2048 && out.size() < 45;) {
        const uint32_t n = table[at];
        out.push_back({uint32_t(out.size() + 1), uint32_t(table[at + 6] | table[at + 7] << 8), le32(table + at + 2),
                       std::string(reinterpret_cast<const char*>(table + at + 8), n == 1 && !table[at + 8] ? 0 : n)});
        at += 8 + n + (n & 1);
    }
    return out;
}

TEST(CdFileSystem, StartUpReadsAndMountNativeAndInterpretedAlike) {
    GuestProgram program;
    auto prepare = [&](CPUState* c) {
        machine_on_disc(c, disc_240p());
        load_program(c, "cd_mount", &program);
    };
    const End end = run_both_ways(prepare, 0x80010000u, rom_test::kSentinel);
    ASSERT_EQ(end.machine.ctx.gpr[2], program.sym("results"));
    Results r;
    const std::vector<uint8_t>& ram = end.machine.ram;
    std::memcpy(&r, ram.data() + (end.machine.ctx.gpr[2] & 0x1FFFFFu), sizeof r);
    auto word = [&](uint32_t a) { return le32(ram.data() + a); };
    EXPECT_EQ(r.magic, 0xCDF5A11Eu);

    // Start-up: events, the driver, the mount; the current directory emptied, no directory cached.
    EXPECT_EQ(r.start_up, 1);
    EXPECT_EQ(r.current_dir & 0xFFu, 0u);
    EXPECT_EQ(r.cached, 0u);
    uint32_t signature = 0;
    const std::vector<PathEntry> expected = path_table(&signature);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(r.count, expected.size());
    EXPECT_EQ(r.signature, signature);
    for (size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(k);
        const uint32_t e = 0x5674 + uint32_t(k) * 44;
        EXPECT_EQ(word(e), expected[k].number);
        EXPECT_EQ(word(e + 4), expected[k].parent);
        EXPECT_EQ(word(e + 8), expected[k].extent);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(ram.data() + e + 12)), expected[k].name);
    }
    EXPECT_EQ(word(0x5674 + 4), 1u) << "the root names itself its parent";
    EXPECT_EQ(r.status & 0x02, 0x02) << "motor on";

    // Sector reads: what the image holds, wherever the position crosses a second.
    EXPECT_EQ(r.read_descriptor, 4);
    EXPECT_EQ(r.read_root, 1);
    EXPECT_EQ(r.read_last, 4);
    const struct {
        uint32_t lba, count, at;
    } reads[] = {{16, 4, 0x100000}, {expected[0].extent, 1, 0x102000}, {365, 4, 0x104000}, {20, 1, 0x106000}};
    for (const auto& rd : reads)
        for (uint32_t s = 0; s < rd.count; ++s)
            EXPECT_EQ(0, std::memcmp(ram.data() + rd.at + s * 2048, sector_of(rd.lba + s), 2048))
                << "sector " << rd.lba + s;

    // The same disc mounted again: the same signature and entries, the cache emptied.
    EXPECT_EQ(r.mount_again, 1);
    EXPECT_EQ(r.count_again, r.count);
    EXPECT_EQ(r.signature_again, r.signature);
    EXPECT_EQ(word(0x5670), 0u);

    // A refused read and one past the end give up with -1 and the guest goes on; each code is noted once.
    EXPECT_EQ(r.read_none, -1);
    EXPECT_EQ(r.read_past_end, -1);
    EXPECT_EQ(r.read_after, 1);
    EXPECT_NE(word(0x7180) & (1u << 0x0C), 0u) << "disc error 0x0C noted";

    // The shut-down unlinks the driver's records.
    EXPECT_EQ(r.records_linked, 2u);
    EXPECT_EQ(r.records_after, 0u);
}

}  // namespace
