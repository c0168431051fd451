// From reset to the kernel's entry: the reset code, memory control, register clear, cache flush, COP0 set-up,
// kernel copy, data clear and boot stack, the boot-sequence driver and boot main, run by the generated routines
// and by the interpreter in lockstep.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "cpu/dispatch.h"
#include "cpu/interpreter.h"
#include "debug/debug_server.h"
#include "tests/rom/rom_machine.h"

namespace {

using namespace rom_test;

constexpr uint32_t kDriver = 0xBFC0912Cu;
// Boot main's call of the boot entry, which enters kernel main.
constexpr uint32_t kKernelEntry = 0xBFC07390u;

// Kernel data RAM holds junk before the boot: the clear must leave zeros whatever was there.
void junk_boot(CPUState* ctx) {
    boot(ctx);
    std::memset(memory_get_ram_ptr() + 0x4000, 0xA5, 0xC000);
}

TEST(RomBoot, ResetReachesTheDriverCallWithTheKernelInPlace) {
    CPUState ctx{};
    junk_boot(&ctx);
    const std::vector<Exit> exits = run_native(&ctx, PSX_RESET_VECTOR, kDriver);
    ASSERT_EQ(exits.size(), 4u);  // reset -> boot routine -> cache flush -> boot routine -> driver

    const uint8_t* ram = memory_get_ram_ptr();
    EXPECT_EQ(0, std::memcmp(ram + kKernelRam, rom_bytes().data() + (kKernelRom & 0x7FFFFu), kKernelEnd - kKernelRam));
    for (uint32_t a = 0x4BA0; a < 0xB15C; ++a) ASSERT_EQ(ram[a], 0) << std::hex << a;
    EXPECT_EQ(ram[0xB15C], 0xA5);  // the clear stops at 0xB15B
    EXPECT_EQ(psx_read_word(0x80000060u), 2u);
    EXPECT_EQ(ctx.gpr[29], 0x801FFF00u);
    EXPECT_EQ(ctx.gpr[30], 0x801FFF00u);
    EXPECT_EQ(ctx.gpr[31], 0xBFC00380u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x40000000u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], 0u);
    EXPECT_EQ(ctx.pc, kDriver);
    const struct {
        uint32_t reg, value;
    } kMemoryControl[] = {
        {0x1F801010u, 0x0013243Fu}, {0x1F801060u, 0x00000B88u}, {0x1F801020u, 0x00031125u}, {0x1F801000u, 0x1F000000u},
        {0x1F801004u, 0x1F802000u}, {0x1F801008u, 0x0013243Fu}, {0x1F801014u, 0x200931E1u}, {0x1F801018u, 0x00020843u},
        {0x1F80100Cu, 0x00003022u}, {0x1F80101Cu, 0x00080777u},
    };
    for (const auto& m : kMemoryControl) EXPECT_EQ(psx_read_word(m.reg), m.value) << std::hex << m.reg;
    // The flush invalidated lines with the cache isolated and wrote nothing below 0x1000.
    EXPECT_EQ(psx_read_word(0xFFFE0130u), 0x0001E988u);
    for (uint32_t a = 0; a < 0x500; ++a) ASSERT_EQ(ram[a], a == 0x60 ? 2 : 0) << std::hex << a;
}

TEST(RomBoot, NativeAndInterpretedBootsAgreeAtEveryExit) {
    CPUState ctx{};
    junk_boot(&ctx);
    const std::vector<Exit> exits = run_native(&ctx, PSX_RESET_VECTOR, kKernelEntry);
    ASSERT_GT(exits.size(), 20u);
    lockstep(exits, PSX_RESET_VECTOR, junk_boot, "boot");
}

// The driver's steps and boot main: the kernel is entered with boot main's frame on the boot stack, the words
// it writes, the SPU silenced and ra at the error-word clear.
TEST(RomBoot, DriverAndBootMainReachTheKernelEntry) {
    CPUState ctx{};
    junk_boot(&ctx);
    for (uint32_t r = 0x1F801D80u; r <= 0x1F801D86u; r += 2) psx_write_half(r, 0x3FFF);
    std::vector<uint32_t> visited;
    const std::vector<Exit> exits = run_native(&ctx, PSX_RESET_VECTOR, kKernelEntry);
    for (const Exit& e : exits) visited.push_back(e.ctx.pc);
    // In order: the driver's hooks, the banner, the list walker and its hook, four hooks, boot main, then boot
    // main's SPU mute and hooks.
    const uint32_t kOrder[] = {0xBFC0912Cu, 0xBFC08370u, 0xBFC08398u, 0xBFC08330u, 0xBFC08338u, 0xBFC083B8u,
                               0xBFC083B0u, 0xBFC08378u, 0xBFC083A0u, 0xBFC08380u, 0xBFC083A8u, 0xBFC00144u,
                               0xBFC069F4u, 0xBFC0742Cu, 0xBFC07424u, kKernelEntry};
    size_t at = 0;
    for (uint32_t pc : visited)
        if (at < std::size(kOrder) && pc == kOrder[at]) ++at;
    EXPECT_EQ(at, std::size(kOrder)) << "step " << at << " not reached in order";
    EXPECT_EQ(ctx.gpr[31], 0xBFC0019Cu);
    EXPECT_EQ(ctx.gpr[29], 0x801FFF00u - 24 - 24);
    EXPECT_EQ(ctx.gpr[16], 0xBF800000u);
    EXPECT_EQ(psx_read_word(0x80000064u), 0u);
    EXPECT_EQ(psx_read_word(0x80000068u), 0xFFu);
    EXPECT_EQ(psx_read_word(0x80004C68u), 0u);

    for (uint32_t r = 0x1F801D80u; r <= 0x1F801D86u; r += 2) EXPECT_EQ(psx_read_half(r), 0u) << std::hex << r;
}

// The clear loop resumed at its head with one word left clears exactly that word and goes on to the stack
// set-up and the driver call.
TEST(RomBoot, ClearLoopResumedWithOneWordLeft) {
    CPUState ctx{};
    auto setup = [](CPUState* c) {
        junk_boot(c);
        c->gpr[8] = 0xB158u;
        c->gpr[9] = 0xB15Cu;
    };
    setup(&ctx);
    const std::vector<Exit> exits = run_native(&ctx, 0xBFC00348u, kDriver);
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(psx_read_word(0x8000B158u), 0u);
    EXPECT_EQ(psx_read_word(0x8000B154u), 0xA5A5A5A5u);
    EXPECT_EQ(psx_read_word(0x8000B15Cu), 0xA5A5A5A5u);
    EXPECT_EQ(ctx.gpr[29], 0x801FFF00u);
    lockstep(exits, 0xBFC00348u, setup, "clear resume");
}

}  // namespace

namespace {

using namespace rom_test;

// The same boot through the built-in backend's dispatch loop: it reaches the kernel entry with the state and
// cycle count the interpreter reaches, and afterwards the kernel copied to RAM runs natively from its RAM
// address (the kernel bodies and the copy agree).
TEST(RomBoot, ThroughTheDispatchLoop) {
    auto power_on = [](CPUState* c) {
        junk_boot(c);
        c->gpr[29] = 0x801FFED0u;  // the loop's return at the kernel entry is met at the stack depth it started
    };
    CPUState interp{};
    power_on(&interp);
    interp.pc = PSX_RESET_VECTOR;
    uint64_t steps = 0;
    ASSERT_EQ(psx_interp_run_for_test(&interp, kKernelEntry, 10000000, &steps), PSX_INTERP_OK);
    psx_cyc_batch_flush();
    const uint64_t interp_cycles = psx_get_cycle_count();
    const std::vector<uint8_t> interp_ram(memory_get_ram_ptr(), memory_get_ram_ptr() + 0x200000);

    ASSERT_EQ(psx_bios_activate(&ZidiZEDO_psx_bios_backend), 1);
    CPUState ctx{};
    power_on(&ctx);
    psx_dispatch_call(&ctx, PSX_RESET_VECTOR, kKernelEntry);
    psx_cyc_batch_flush();
    EXPECT_EQ(psx_get_cycle_count(), interp_cycles);
    for (int r = 0; r < 32; ++r) EXPECT_EQ(ctx.gpr[r], interp.gpr[r]) << "r" << r;
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], interp.cop0[PSX_COP0_SR]);
    EXPECT_TRUE(std::equal(interp_ram.begin(), interp_ram.end(), memory_get_ram_ptr()));

    const uint64_t hits = g_dispatch_static_hits;
    ctx.gpr[4] = 0x80020000u;
    ctx.gpr[5] = 0x77;
    ctx.gpr[6] = 100;
    ctx.gpr[31] = kSentinel;
    psx_dispatch_call(&ctx, 0x80000540u, kSentinel);
    EXPECT_GT(g_dispatch_static_hits, hits);
    EXPECT_EQ(ctx.gpr[2], 0x80020000u);
    for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(memory_get_ram_ptr()[0x20000 + i], 0x77) << i;
    EXPECT_EQ(memory_get_ram_ptr()[0x20000 + 100], 0);
    psx_bios_registry_reset_for_test();
}

}  // namespace

namespace {

using namespace rom_test;

constexpr uint32_t kLoader = 0xBFC063E4u;

uint32_t word_at(uint32_t a) { return psx_read_word(0x80000000u | a); }

// From reset through kernel start-up to the loading of the boot executable: the interpreter and the built-in
// backend's dispatch loop reach it with the same registers, clock and RAM, and the kernel is in place: its
// call tables and vectors, the handler queues, the event and thread tables from the configuration defaults,
// the default exception exit and the default executable's path.
TEST(RomBoot, KernelStartUpReachesTheExecutableLoad) {
    CPUState interp{};
    auto power_on = [](CPUState* c, uint32_t sp) {
        boot_without_disc(c);
        c->gpr[29] = sp;
    };
    auto log = [] {
        std::string text(4096, '\0');
        text.resize(psx_guest_tty_snapshot(text.data(), uint32_t(text.size()), nullptr));
        return text;
    };
    // Interpreted, the controller's interrupts (the drive brought up, the mount's failed seek) taken where the
    // native run takes them.
    const PsxBiosBackend& interpreted = zp_lockstep::interpreted_backend(ZidiZEDO_psx_bios_backend, ZP_ROM_DIR);
    ASSERT_EQ(psx_bios_register(&interpreted), 1);
    ASSERT_EQ(psx_bios_activate(&interpreted), 1);
    power_on(&interp, 0);
    psx_guest_tty_reset();
    psx_bios_hle_configure(0, 1);  // without a disc the shell's intro never ends: the boot skip answers it
    interp.pc = PSX_RESET_VECTOR;
    zp_lockstep::failure().clear();
    const int r = zp_lockstep::run_to(&interp, kLoader, 400000000, zp_lockstep::routine_entries(ZP_ROM_DIR));
    ASSERT_EQ(zp_lockstep::failure(), "");
    ASSERT_EQ(r, PSX_INTERP_OK) << "pc 0x" << std::hex << interp.pc;
    psx_bios_registry_reset_for_test();
    psx_cyc_batch_flush();
    const uint64_t interp_cycles = psx_get_cycle_count();
    const std::vector<uint8_t> interp_ram(memory_get_ram_ptr(), memory_get_ram_ptr() + 0x200000);
    const uint32_t sp_at_load = interp.gpr[29];
    const std::string interp_log = log();

    ASSERT_EQ(psx_bios_activate(&ZidiZEDO_psx_bios_backend), 1);
    CPUState ctx{};
    power_on(&ctx, sp_at_load);  // the loop's stop is met at the stack depth it started
    psx_guest_tty_reset();
    psx_bios_hle_configure(0, 1);
    psx_dispatch_call(&ctx, PSX_RESET_VECTOR, kLoader);
    psx_bios_hle_configure(0, 0);
    psx_cyc_batch_flush();
    EXPECT_EQ(log(), interp_log);
    // Start-up tells what it does once the console is installed: the banner with the version text, the
    // configuration and the tables it builds with it, and the executable it is about to load.
    // Without a disc the mount's seek fails (disc error 0x0C, logged once) and the configuration file is not
    // found, so the defaults and the default executable stand.
    for (const char* line : {"ZIDIZEDO boot ROM, version ZD-1.0.0\n", "T4 E16 S801fff00\n", "events 16\n",
                             "threads 4\n", "disc error 0x44/0xC\n", "kernel set up\n", "boot cdrom:PSX.EXE;1\n"})
        EXPECT_NE(interp_log.find(line), std::string::npos) << line << " in\n" << interp_log;
    EXPECT_EQ(psx_get_cycle_count(), interp_cycles);
    for (int r = 0; r < 32; ++r) EXPECT_EQ(ctx.gpr[r], interp.gpr[r]) << "r" << r;
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], interp.cop0[PSX_COP0_SR]);
    EXPECT_TRUE(std::equal(interp_ram.begin(), interp_ram.end(), memory_get_ram_ptr()));
    psx_bios_registry_reset_for_test();

    EXPECT_EQ(interp.gpr[4], 0xADD8u);
    EXPECT_EQ(interp.gpr[5], 0x8D98u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory_get_ram_ptr() + 0xADD8)), "cdrom:PSX.EXE;1");
    EXPECT_EQ(word_at(0x200 + 4 * 0x13), 0xBFC066B0u);  // the A0 table in place (A0:13, the jump-buffer save)
    EXPECT_EQ(word_at(0x80), rom_word(0x1FC06950u));
    EXPECT_EQ(word_at(0xB0), rom_word(0x1FC06970u));
    EXPECT_EQ(word_at(0x4BF8), 0x4B4Cu);
    // The configuration defaults: 4 threads, 16 events.
    EXPECT_EQ(word_at(0xAE88), 4u);
    EXPECT_EQ(word_at(0xAE8C), 16u);
    EXPECT_EQ(word_at(0x124), 16u * 28);
    EXPECT_EQ(word_at(0x114), 4u * 192);
    const uint32_t tcbs = word_at(0x110) & 0x1FFFFFu;
    EXPECT_EQ(word_at(word_at(0x108) & 0x1FFFFFu), word_at(0x110));  // thread 0 current
    EXPECT_EQ(word_at(tcbs), 0x4000u);
    for (uint32_t i = 1; i < 4; ++i) EXPECT_EQ(word_at(tcbs + 192 * i), 0x1000u) << i;
    // The events: the CD-ROM file system's five (codes 0x10, 0x20, 0x40, 0x80, 0x8000; enabled, polled), opened
    // again after the tables were rebuilt, in the first five blocks; the rest free.
    const uint32_t events = word_at(0x120) & 0x1FFFFFu;
    const uint32_t kCdCodes[] = {0x10, 0x20, 0x40, 0x80, 0x8000};
    for (uint32_t i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        const uint32_t block = events + 28 * i;
        if (i < 5) {
            EXPECT_EQ(word_at(block), 0xF0000003u);
            EXPECT_EQ(word_at(block + 4), 0x2000u);
            EXPECT_EQ(word_at(block + 8), kCdCodes[i]);
            EXPECT_EQ(word_at(block + 12), 0x2000u);
            EXPECT_EQ(word_at(0x4BE4 - 4 * i), 0xF1000000u + i) << "the handle word of event code " << kCdCodes[i];
        } else {
            EXPECT_EQ(word_at(block + 4), 0u);
        }
    }
    // Queues: the CD-ROM driver's DMA and controller records and the system-call record at priority 0, the
    // counters (3, 2, 1, 0) at 1, the dispatcher at 3.
    const uint32_t queues = word_at(0x100) & 0x1FFFFFu;
    EXPECT_EQ(word_at(0x104), 0x20u);
    EXPECT_EQ(word_at(queues), 0x5EB8u);
    EXPECT_EQ(word_at(0x5EB8), 0x5EC8u);
    EXPECT_EQ(word_at(0x5EC8), 0x463Cu);
    EXPECT_EQ(word_at(0x463C), 0u);
    uint32_t rec = word_at(queues + 8);
    for (uint32_t expect : {0x461Cu, 0x460Cu, 0x45FCu, 0x45ECu}) {
        EXPECT_EQ(rec, expect);
        rec = word_at(rec);
    }
    EXPECT_EQ(rec, 0u);
    EXPECT_EQ(word_at(queues + 16), 0u);
    EXPECT_EQ(word_at(queues + 24), 0x462Cu);
    // User RAM above 0x10000 cleared up to the stack.
    for (uint32_t a = 0x10000; a < 0x1F0000; a += 0x1000) ASSERT_EQ(word_at(a), 0u) << std::hex << a;
    // The device install added the dummy terminal as the console "tty" and the "cdrom" device, and standard
    // input and output are open on the console.
    auto guest_string = [](uint32_t a) {
        std::string out;
        for (uint8_t c; (c = uint8_t(psx_read_byte(a))) != 0 && out.size() < 64; ++a) out += char(c);
        return out;
    };
    uint32_t tty_slot = 0, cdrom_slot = 0;
    for (uint32_t slot = 0x5F18; slot < 0x5F18 + 80 * 10; slot += 80) {
        if (word_at(slot) && guest_string(word_at(slot)) == "tty") tty_slot = slot;
        if (word_at(slot) && guest_string(word_at(slot)) == "cdrom") cdrom_slot = slot;
    }
    ASSERT_NE(tty_slot, 0u) << "no tty device";
    EXPECT_NE(cdrom_slot, 0u) << "no cdrom device";
    EXPECT_EQ(guest_string(word_at(tty_slot + 12)), "CONSOLE");
    for (uint32_t fd : {0u, 1u}) {
        EXPECT_NE(word_at(0x6238 + 44 * fd), 0u) << "descriptor " << fd << " not open";
        EXPECT_EQ(word_at(0x6238 + 44 * fd + 28) & 0x1FFFFFu, tty_slot) << "descriptor " << fd;
    }
}

// A guest program making heap and event calls in a loop on the kernel that start-up left: the native kernel
// (through the dispatch loop) and the interpreted one end with the same registers, clock and RAM.
TEST(RomBoot, KernelCallLoopAgreesNativeAndInterpreted) {
    run_program_on_kernel(ZP_GUEST_DIR "/kernel_bench.exe", [](const CPUState& c, const char* how) {
        EXPECT_EQ(c.gpr[2], 200u) << how << ": every delivered event was ready once";
    });
}

}  // namespace

namespace {

using namespace rom_test;

// From the executable load to the hand-over: with the loader's work done for it (an execution record of a
// tiny program that notes what it is entered with and returns), kernel main reports the record, enters the
// critical section, and the hand-over and the execute routine run the program with its stack and gp; its
// return ends in boot error 0x38C. Native and interpreted agree; the program saw the record's values.
TEST(RomBoot, HandOverRunsTheExecutableNativeAndInterpreted) {
    constexpr uint32_t kBootError = 0xBFC06A10u;
    std::vector<uint8_t> ram_at_load;
    const CPUState start = start_up_to_loader(&ram_at_load);
    const uint32_t kProgram[] = {
        0x3C088001u,  // lui t0, 0x8001
        0xAD1D0100u,  // sw sp, 0x100(t0)
        0xAD1C0104u,  // sw gp, 0x104(t0)
        0xAD040108u,  // sw a0, 0x108(t0)
        0xAD05010Cu,  // sw a1, 0x10C(t0)
        0x40096000u,  // mfc0 t1, SR
        0x00000000u,  // nop
        0xAD090110u,  // sw t1, 0x110(t0)
        0x03E00008u,  // jr ra
        0x24020077u,  // li v0, 0x77
    };
    auto prepare = [&](CPUState* c) {
        boot(c);
        std::memcpy(memory_get_ram_ptr(), ram_at_load.data(), ram_at_load.size());
        *c = start;
        std::memcpy(memory_get_ram_ptr() + 0x10000, kProgram, sizeof kProgram);
        dirty_ram_mark_executable_range(0x10000, sizeof kProgram);
        // The loader's answer: the record at a1 and v0 = 1.
        const uint32_t record = c->gpr[5] & 0x1FFFFFu;
        std::memset(memory_get_ram_ptr() + record, 0, 0x3C);
        psx_write_word(0x80000000u | record, 0x80010000u);
        psx_write_word(0x80000000u | (record + 4), 0x80018000u);
        psx_write_word(0x80000000u | (record + 8), 0x80010000u);
        psx_write_word(0x80000000u | (record + 12), sizeof kProgram);
        c->gpr[2] = 1;
    };
    const MachineEnd end = run_both_ways(prepare, start.gpr[31], kBootError);
    EXPECT_EQ(end.ctx.gpr[4], 0x38Cu);         // the executable returned
    EXPECT_EQ(word_at(0x10100), 0x801FFF00u);  // the configured stack
    EXPECT_EQ(word_at(0x10104), 0x80018000u);  // the record's gp
    EXPECT_EQ(word_at(0x10108), 1u);           // the hand-over's arguments
    EXPECT_EQ(word_at(0x1010C), 0u);
    EXPECT_EQ(word_at(0x10110) & 0x401u, 0u);  // entered inside the critical section
}

}  // namespace

namespace {

// The card file system's fatal diagnostics print to a port nothing reads and then loop: reaching one is a stop
// named in one line, with the ROM as generated code and interpreted alike.
TEST(RomBoot, CardFileSystemFatalDiagnosticsAreNamedStops) {
    const PsxBiosBackend& interpreted = zp_lockstep::interpreted_backend(ZidiZEDO_psx_bios_backend, ZP_ROM_DIR);
    for (const PsxBiosBackend* backend : std::vector<const PsxBiosBackend*>{&ZidiZEDO_psx_bios_backend, &interpreted})
        for (const uint32_t at : {0x1FC0153Cu, 0x1FC01A44u, 0x1FC02554u}) {
            SCOPED_TRACE(testing::Message() << std::hex << at << (backend == &interpreted ? " interpreted" : ""));
            ASSERT_EQ(psx_bios_activate(backend), 1);
            ASSERT_NE(g_psx_dispatch_rom_note, nullptr);
            psx_guest_stop_reset_for_test();
            CPUState ctx{};
            psx_context_init(&ctx);
            ctx.gpr[31] = 0x80012340u + at % 16;  // the caller, distinct per case
            g_psx_dispatch_rom_note(&ctx, at);
            char want[160];
            std::snprintf(want, sizeof want,
                          "BIOS: the memory-card file system's fatal diagnostic at 0x%08X (called from 0x%08X); the "
                          "guest stops\n",
                          0xA0000000u | at, ctx.gpr[31]);
            ASSERT_NE(psx_guest_stop_line(), nullptr);
            EXPECT_EQ(std::string(psx_guest_stop_line()), std::string(want).substr(0, std::strlen(want) - 1))
                << psx_guest_stop_line();
        }
    psx_guest_stop_reset_for_test();
    psx_bios_registry_reset_for_test();
}

}  // namespace
