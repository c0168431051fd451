// Start-up from the disc, from reset through the boot shell's intro to the hand-over, native against
// interpreted with the controller's interrupts: the devices installed, the shell's disc accepted, the volume
// mounted, SYSTEM.CNF read, the boot executable loaded from the disc and entered; an image with only PSX.EXE
// boots it with the defaults; no disc (the boot skip answering the shell, whose intro would loop) ends in boot
// error 0x38A.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/rom/cd_machine.h"

namespace {

using namespace cd_test;

constexpr uint32_t kBootError = 0xBFC06A10u;

// Power-on machine at the reset vector with `disc` in the drive (none when empty).
void reset_with_disc(CPUState* c, const std::string& disc, uint32_t sp) {
    rom_test::boot(c);
    zp_test_power_on_devices();
    cdrom_set_game_speed(1);
    cdrom_init(disc.c_str());
    c->gpr[29] = sp;  // the dispatch loop's stop is met at the stack depth it started with
}

std::string text_at(const End& end, uint32_t a) { return reinterpret_cast<const char*>(end.machine.ram.data() + a); }
uint32_t word_at(const End& end, uint32_t a) {
    uint32_t v;
    std::memcpy(&v, end.machine.ram.data() + a, 4);
    return v;
}

// The device table's names.
std::vector<std::string> devices(const End& end) {
    std::vector<std::string> names;
    for (uint32_t slot = 0x5F18; slot < 0x6238; slot += 80)
        if (const uint32_t name = word_at(end, slot) & 0x1FFFFFFFu)
            names.push_back(name >= 0x1FC00000u ? std::string(reinterpret_cast<const char*>(
                                                      rom_test::rom_bytes().data() + (name & 0x7FFFFu)))
                                                : text_at(end, name & 0x1FFFFFu));
    return names;
}

TEST(CdBoot, The240pDiscFromResetToItsProgram) {
    kernel_start();
    auto prepare = [](CPUState* c) { reset_with_disc(c, disc_240p(), 0x801FFFF0u); };
    psx_guest_tty_reset();
    const End end = run_both_ways(prepare, PSX_RESET_VECTOR, 0x80010000u, 2000000000);
    // What start-up tells on the way (the log holds both runs).
    std::string log(1 << 16, '\0');
    log.resize(psx_guest_tty_snapshot(log.data(), uint32_t(log.size()), nullptr));
    for (const char* line :
         {"boot shell ZD-1.0.0\n", "boot shell: disc accepted\n", "config cdrom:SYSTEM.CNF;1\n",
          "boot cdrom:240P.EXE;1\n", "exe pc 80010000 text 80010000 size 60800\n", "run 80010000 stack 801ffff0\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
    EXPECT_EQ(end.machine.ctx.gpr[29], 0x801FFFF0u);
    const std::vector<std::string> names = devices(end);
    EXPECT_NE(std::find(names.begin(), names.end(), "tty"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "cdrom"), names.end());
    EXPECT_EQ(word_at(end, 0x5E30), 1u) << "the root alone in the path table";
    // SYSTEM.CNF's settings (numbers in hexadecimal: "EVENT = 16" asks for 0x16 events) and boot line.
    EXPECT_EQ(word_at(end, 0xAE88), 4u);
    EXPECT_EQ(word_at(end, 0xAE8C), 0x16u);
    EXPECT_EQ(word_at(end, 0xAE90), 0x801FFFF0u);
    EXPECT_EQ(text_at(end, 0xADD8), "cdrom:240P.EXE;1");
    // 240P.EXE's text at its load address, as the image holds it (sectors 25 on).
    const std::vector<uint8_t>& bin = disc_240p_bin();
    for (uint32_t s = 0; s < 0x60800 / 2048; ++s)
        ASSERT_EQ(0, std::memcmp(end.machine.ram.data() + 0x10000 + 2048 * s, bin.data() + size_t(25 + s) * 2352 + 24,
                                 2048))
            << "text sector " << s;
}

TEST(CdBoot, AnImageWithOnlyPsxExeBootsItWithTheDefaults) {
    const std::vector<uint8_t> exe = read_file_bytes(ZP_GUEST_DIR "/hello.exe");
    ASSERT_GT(exe.size(), 2048u);
    const uint32_t entry = le32(exe, 0x10), load = le32(exe, 0x18);
    auto prepare = [](CPUState* c) { reset_with_disc(c, ZP_CD_FS_IMAGES "/psxexe.iso", 0x801FFF00u); };
    const End end = run_both_ways(prepare, PSX_RESET_VECTOR, entry);
    EXPECT_EQ(text_at(end, 0xADD8), "cdrom:PSX.EXE;1");
    EXPECT_EQ(word_at(end, 0xAE88), 4u);
    EXPECT_EQ(word_at(end, 0xAE8C), 16u);
    EXPECT_EQ(word_at(end, 0xAE90), 0x801FFF00u);
    EXPECT_EQ(0, std::memcmp(end.machine.ram.data() + (load & 0x1FFFFFu), exe.data() + 2048, exe.size() - 2048));
}

TEST(CdBoot, NoDiscEndsInTheBootError) {
    const uint32_t sp = kernel_start().ctx.gpr[29];  // kernel main's frame, where the loader is called from too
    // Without a disc the shell's intro never ends: the runtime's boot skip answers its entry.
    auto prepare = [sp](CPUState* c) {
        reset_with_disc(c, "", sp);
        psx_bios_hle_configure(0, 1);
    };
    const End end = run_both_ways(prepare, PSX_RESET_VECTOR, kBootError);
    psx_bios_hle_configure(0, 0);
    EXPECT_EQ(end.machine.ctx.gpr[4], 0x38Au);
    EXPECT_EQ(word_at(end, 0x5E30), 0u) << "nothing mounted";
}

}  // namespace
