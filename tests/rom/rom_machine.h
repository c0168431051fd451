// A guest machine booted with our own boot ROM image, a driver that runs the built-in backend's generated
// routines from one exit to the next, and the lockstep comparison of those exits with the interpreter.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bios/bios.h"
#include "bus/bus.h"
#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "cpu/interpreter.h"
#include "diag/diag.h"
#include "diag/hash.h"
#include "disc/cdrom.h"
#include "tests/support/guest_boot.h"
#include "tests/support/lockstep_interrupts.h"
#include "timing/timing.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace rom_test {

constexpr uint32_t kKernelRom = 0x1FC1E4D4u, kKernelRam = 0x500u, kKernelEnd = 0x4BA0u;
// A return address with no code behind it: a routine under test returns there.
constexpr uint32_t kSentinel = 0xBFC7FF00u;

inline const std::vector<uint8_t>& rom_bytes() {
    static const std::vector<uint8_t> bytes = [] {
        std::ifstream in(ZP_ROM_IMAGE, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

inline uint32_t rom_word(uint32_t physical) {
    const uint8_t* b = rom_bytes().data() + (physical & 0x7FFFFu);
    return uint32_t(b[0]) | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
}
// A word of the kernel image by its RAM address.
inline uint32_t kernel_word(uint32_t ram) { return rom_word(kKernelRom + ram - kKernelRam); }

// The table key of a guest address, folded as the dispatch loop folds it (RAM mirrors, the kernel's ROM copy,
// the boot shell's RAM image onto its ROM addresses).
inline uint32_t table_key(uint32_t a) {
    uint32_t k = a & 0x1FFFFFFFu;
    if (k < 0x800000u) k &= 0x1FFFFFu;
    if (k >= kKernelRom && k < kKernelRom + (kKernelEnd - kKernelRam)) k = k - kKernelRom + kKernelRam;
    if (k >= 0x30000u && k < 0x43D44u) k += 0x1FBDA500u;
    return k;
}

inline PsxGuestFn find_row(uint32_t key) {
    uint32_t n = 0;
    const PsxDispatchEntry* rows = ZidiZEDO_psx_dispatch_rows_for_test(&n);
    for (uint32_t lo = 0, hi = n; lo < hi;) {
        const uint32_t mid = (lo + hi) / 2;
        if (rows[mid].key == key) return rows[mid].function;
        if (rows[mid].key < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

// Power-on machine with the ROM image: zero RAM, the clock at 0, pc at the reset vector, SR = BEV.
inline void boot(CPUState* ctx) {
    zp_test_boot_machine(ctx, ZP_ROM_IMAGE);
    g_psx_cyc_bb_defer = 0;
    psx_cyc_batch_flush();
}

// The kernel image in RAM as the boot routine leaves it.
inline void copy_kernel() {
    std::memcpy(memory_get_ram_ptr() + kKernelRam, rom_bytes().data() + (kKernelRom & 0x7FFFFu),
                kKernelEnd - kKernelRam);
}

// A digest of all 2 MB of RAM, so that a run of thousands of exits compares all of RAM at each without keeping
// a copy per exit. The digest is taken at every exit of both runs, and an exit usually writes a few pages at
// most, so hashing all 2 MB each time was nearly all of a long lockstep run. The digest is instead the XXH3 of
// one XXH3 per host page of RAM, and a page's hash is taken again only when the page may have changed: between
// digests the whole pages of RAM are write-protected, and the first write to one (from any code or thread)
// faults into a handler that marks it and lets the write through. The pages at either end that RAM shares with
// other data are hashed at every digest. A fault that is not a write to a tracked page goes on to the
// disposition the process had before. The kernel does not fault for a system call: one that writes into RAM
// (a read(2) straight into it) fails with EFAULT on a protected page, so such data goes through a buffer.
namespace ram_pages {

constexpr size_t kRamBytes = 0x200000;

struct Tracker {
    bool ready = false;
    uintptr_t ram = 0, first = 0;  // RAM's start; the start of the page holding it
    uintptr_t lo = 0, hi = 0;      // the whole pages, write-protected between digests
    size_t page = 0, slots = 0;    // host page size; pages touching RAM
    std::vector<uint64_t> hashes;  // one per page: XXH3 of the RAM bytes in it
    volatile sig_atomic_t* dirty = nullptr;
    struct sigaction previous {};
};

inline Tracker& tracker() {
    static Tracker t;
    return t;
}

inline void on_fault(int sig, siginfo_t* info, void* context) {
    Tracker& t = tracker();
    const uintptr_t a = reinterpret_cast<uintptr_t>(info->si_addr);
    if (info->si_code == SEGV_ACCERR && a >= t.lo && a < t.hi) {
        const size_t slot = (a - t.first) / t.page;
        t.dirty[slot] = 1;
        ::mprotect(reinterpret_cast<void*>(t.first + slot * t.page), t.page, PROT_READ | PROT_WRITE);
        return;
    }
    if (t.previous.sa_flags & SA_SIGINFO) {
        t.previous.sa_sigaction(sig, info, context);
    } else if (t.previous.sa_handler != SIG_DFL && t.previous.sa_handler != SIG_IGN) {
        t.previous.sa_handler(sig);
    } else {
        ::sigaction(SIGSEGV, &t.previous, nullptr);  // the faulting instruction runs again under it
    }
}

// Our handler in place, also after the code under test installed its own (kept as the one to chain to).
inline void install_handler() {
    Tracker& t = tracker();
    struct sigaction now {};
    ::sigaction(SIGSEGV, nullptr, &now);
    if ((now.sa_flags & SA_SIGINFO) && now.sa_sigaction == on_fault) return;
    t.previous = now;
    struct sigaction sa {};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGSEGV, &sa, nullptr);
}

inline uint64_t hash_slot(const Tracker& t, size_t slot) {
    const uintptr_t begin = std::max(t.ram, t.first + slot * t.page);
    const uintptr_t end = std::min(t.ram + kRamBytes, t.first + (slot + 1) * t.page);
    return XXH3_64bits(reinterpret_cast<const void*>(begin), end - begin);
}

inline bool tracked(const Tracker& t, size_t slot) {
    const uintptr_t base = t.first + slot * t.page;
    return base >= t.lo && base < t.hi;
}

inline void protect(uintptr_t from, uintptr_t to) {
    if (to > from && ::mprotect(reinterpret_cast<void*>(from), to - from, PROT_READ) != 0)
        ADD_FAILURE() << "cannot write-protect RAM pages";
}

inline uint64_t digest() {
    Tracker& t = tracker();
    install_handler();
    if (!t.ready) {
        t.page = size_t(::sysconf(_SC_PAGESIZE));
        t.ram = reinterpret_cast<uintptr_t>(memory_get_ram_ptr());
        t.first = t.ram / t.page * t.page;
        t.lo = (t.ram + t.page - 1) / t.page * t.page;
        t.hi = (t.ram + kRamBytes) / t.page * t.page;
        t.slots = (t.ram + kRamBytes - t.first + t.page - 1) / t.page;
        t.hashes.assign(t.slots, 0);
        t.dirty = new sig_atomic_t[t.slots];
        for (size_t k = 0; k < t.slots; ++k) t.dirty[k] = 1;
        t.ready = true;
    }
    // A page is protected again before it is hashed: a write after that faults anew and is seen at the next
    // digest.
    static std::vector<size_t> changed;
    changed.clear();
    uintptr_t run_from = 0, run_to = 0;
    for (size_t k = 0; k < t.slots; ++k) {
        if (!tracked(t, k)) {
            t.hashes[k] = hash_slot(t, k);
            continue;
        }
        if (!t.dirty[k]) continue;
        t.dirty[k] = 0;
        changed.push_back(k);
        const uintptr_t base = t.first + k * t.page;
        if (base != run_to) {
            protect(run_from, run_to);
            run_from = base;
        }
        run_to = base + t.page;
    }
    protect(run_from, run_to);
    for (size_t k : changed) t.hashes[k] = hash_slot(t, k);
    return XXH3_64bits(t.hashes.data(), t.slots * sizeof(uint64_t));
}

}  // namespace ram_pages

inline uint64_t ram_digest() { return ram_pages::digest(); }

struct Exit {
    CPUState ctx;
    uint64_t cycles;
    uint64_t ram;  // ram_digest() at the exit
};

inline Exit take(const CPUState& ctx) { return {ctx, psx_get_cycle_count() + g_psx_cyc_batch, ram_digest()}; }

// Runs generated routines from `entry`, one exit to the next, until pc reaches `stop`; records every exit.
// Fails the test on an address without a row.
// A stand-in, when given, may take an address first (answering true after setting pc itself), for routines
// that later work writes.
inline std::vector<Exit> run_native(CPUState* ctx, uint32_t entry, uint32_t stop, int max_exits = 1000,
                                    const std::function<bool(CPUState*, uint32_t)>& stand_in = nullptr) {
    std::vector<Exit> exits;
    uint32_t a = entry;
    for (int n = 0; n < max_exits && a != stop; ++n) {
        if (stand_in && stand_in(ctx, a)) {
            a = ctx->pc;
            continue;
        }
        PsxGuestFn fn = find_row(table_key(a));
        if (!fn) {
            ADD_FAILURE() << "no generated routine at 0x" << std::hex << a;
            return exits;
        }
        ctx->pc = 0;
        fn(ctx);
        exits.push_back(take(*ctx));
        a = ctx->pc;
    }
    EXPECT_EQ(a, stop) << "the run did not reach its stop address";
    return exits;
}

// Runs the interpreter to an exit: the first arrival at its address with at least its cycle count.
inline int interp_to(CPUState* ctx, const Exit& want) {
    for (;;) {
        uint64_t n = 0;
        const int r = psx_interp_run_for_test(ctx, want.ctx.pc, 100000000, &n);
        psx_cyc_batch_flush();
        if (r != PSX_INTERP_OK || psx_get_cycle_count() + g_psx_cyc_batch >= want.cycles) return r;
        psx_interp_run_for_test(ctx, 0xFFFFFFFFu, 1, &n);
    }
}

// Replays the native exits with the interpreter from the same starting state (prepared by `setup`) and
// compares registers, COP0, HI/LO, the load scoreboard, all of RAM and the cycle count at each.
// Replays native exits with the interpreter from a context already at their entry (pc set), comparing as
// lockstep does; the context is left at the last exit.
inline void lockstep_from(CPUState* at, const std::vector<Exit>& exits, const std::string& what) {
    CPUState& ctx = *at;
    for (size_t k = 0; k < exits.size(); ++k) {
        const Exit& want = exits[k];
        const int r = interp_to(&ctx, want);
        uint32_t bad_pc = 0, bad_insn = 0;
        const char* why = r == PSX_INTERP_UNSUPPORTED ? psx_interp_unsupported(&bad_pc, &bad_insn) : "";
        ASSERT_TRUE(r == PSX_INTERP_OK || r == PSX_INTERP_PC_ZERO)
            << what << " exit " << k << " result " << r << " " << (why ? why : "") << " at 0x" << std::hex << bad_pc
            << " word 0x" << bad_insn;
        const Exit got = take(ctx);
        const std::string where = what + " exit " + std::to_string(k) + " at pc 0x" + [&] {
            char b[16];
            std::snprintf(b, sizeof b, "%08X", want.ctx.pc);
            return std::string(b);
        }();
        EXPECT_EQ(got.ctx.pc, want.ctx.pc) << where;
        for (int i = 0; i < 32; ++i) EXPECT_EQ(got.ctx.gpr[i], want.ctx.gpr[i]) << where << " r" << i;
        for (int i = 0; i < 32; ++i) EXPECT_EQ(got.ctx.cop0[i], want.ctx.cop0[i]) << where << " cop0 " << i;
        EXPECT_EQ(got.ctx.hi, want.ctx.hi) << where;
        EXPECT_EQ(got.ctx.lo, want.ctx.lo) << where;
        EXPECT_EQ(0, std::memcmp(got.ctx.load_counters, want.ctx.load_counters, 33)) << where;
        EXPECT_EQ(got.ctx.pending_load_reg, want.ctx.pending_load_reg) << where;
        EXPECT_TRUE(got.ram == want.ram) << where << ": RAM differs";
        EXPECT_EQ(got.cycles, want.cycles) << where;
        if (::testing::Test::HasFailure()) return;
    }
}

template <typename Setup>
void lockstep(const std::vector<Exit>& exits, uint32_t entry, Setup setup, const std::string& what) {
    CPUState ctx{};
    setup(&ctx);
    ctx.pc = entry;
    lockstep_from(&ctx, exits, what);
}

// ---- kernel start-up ------------------------------------------------------------------------------------

// Power-on machine with the interrupt controller reset and an empty CD-ROM drive: start-up brings the drive up
// through its interrupts, and whatever disc an earlier test left in the controller is taken out.
inline void boot_without_disc(CPUState* ctx) {
    boot(ctx);
    interrupts_init();
    cdrom_init("");
}

// From reset through kernel start-up to the executable loader, with no disc, by the built-in backend's
// dispatch loop (left active), started at the stack depth the interpreter reaches the loader with, so that the
// loop's stop is met there. The interpreted probe takes the controller's interrupts (through the backend) at
// its branches. Returns the context at the loader; `ram` receives all of RAM.
// Without a disc the boot shell's intro never ends: the runtime's boot skip answers its entry as a return of 0.
inline CPUState start_up_to_loader(std::vector<uint8_t>* ram) {
    constexpr uint32_t kLoader = 0xBFC063E4u;
    EXPECT_EQ(psx_bios_activate(&ZidiZEDO_psx_bios_backend), 1);
    CPUState probe{};
    boot_without_disc(&probe);
    probe.pc = PSX_RESET_VECTOR;
    static const std::unordered_set<uint32_t> no_entries;
    psx_bios_hle_configure(0, 1);
    EXPECT_EQ(zp_lockstep::run_to(&probe, kLoader, 400000000, no_entries), PSX_INTERP_OK);
    CPUState start{};
    boot_without_disc(&start);
    start.gpr[29] = probe.gpr[29];
    psx_bios_hle_configure(0, 1);
    psx_dispatch_call(&start, PSX_RESET_VECTOR, kLoader);
    psx_bios_hle_configure(0, 0);
    ram->assign(memory_get_ram_ptr(), memory_get_ram_ptr() + 0x200000);
    return start;
}

// Where a whole run ended: registers, clock and all of RAM.
struct MachineEnd {
    CPUState ctx;
    uint64_t cycles;
    std::vector<uint8_t> ram;
};

inline MachineEnd machine_end(const CPUState& ctx) {
    psx_cyc_batch_flush();
    return {ctx, psx_get_cycle_count(), std::vector<uint8_t>(memory_get_ram_ptr(), memory_get_ram_ptr() + 0x200000)};
}

// The interpreter as a BIOS backend: what the core dispatches (the exception handler it enters for an
// interrupt, a guest thread's code on its fiber) is stepped by the interpreter, and the return from an
// exception leaves through the core's escape after the RFE, as the generated return does.
inline void interpreted_dispatch(CPUState* ctx, uint32_t target) {
    ctx->pc = target;
    while (ctx->pc != 0) {
        uint64_t n = 0;
        if (psx_interp_run_for_test(ctx, 1, 1, &n) == PSX_INTERP_UNSUPPORTED) {
            uint32_t pc = 0, word = 0;
            ADD_FAILURE() << psx_interp_unsupported(&pc, &word) << " at 0x" << std::hex << pc;
            return;
        }
        psx_rfe_escape_check(ctx);
    }
}

inline void interpreted_dispatch_call(CPUState* ctx, uint32_t target, uint32_t return_pc) {
    ctx->pc = target;
    uint64_t n = 0;
    psx_interp_run_for_test(ctx, return_pc, 100000000, &n);
    ctx->pc = 0;
}

inline const PsxBiosBackend& interpreted_backend() {
    static const PsxBiosBackend backend = {
        ZidiZEDO_psx_bios_backend.image, interpreted_dispatch, interpreted_dispatch_call, nullptr, 0, nullptr, 0};
    return backend;
}

// Two runs ended with the same registers, status register, clock and RAM.
inline void expect_same_machine(const MachineEnd& a, const MachineEnd& b) {
    for (int r = 0; r < 32; ++r) EXPECT_EQ(a.ctx.gpr[r], b.ctx.gpr[r]) << "r" << r;
    EXPECT_EQ(a.ctx.cop0[PSX_COP0_SR], b.ctx.cop0[PSX_COP0_SR]);
    EXPECT_EQ(a.cycles, b.cycles);
    for (uint32_t at = 0; at < 0x200000; at += 4)
        if (std::memcmp(&a.ram[at], &b.ram[at], 4) != 0) {
            ADD_FAILURE() << "RAM differs first at 0x" << std::hex << at;
            break;
        }
}

// Runs the machine `prepare` sets up from `entry` to `stop` twice: by the built-in backend's dispatch loop
// (generated routines; guest code written at run time interpreted by the loop), then with every instruction
// interpreted, the backend `interpreted_backend` active when given (else none). Both must end alike; the
// native end is returned, RAM is left as the interpreted run left it.
template <typename Prepare>
MachineEnd run_both_ways(Prepare prepare, uint32_t entry, uint32_t stop,
                         const PsxBiosBackend* interpreted_backend = nullptr) {
    EXPECT_EQ(psx_bios_activate(&ZidiZEDO_psx_bios_backend), 1);
    CPUState ctx{};
    prepare(&ctx);
    psx_dispatch_call(&ctx, entry, stop);
    const MachineEnd native = machine_end(ctx);
    psx_bios_registry_reset_for_test();
    if (interpreted_backend) {
        EXPECT_EQ(psx_bios_register(interpreted_backend), 1);
        EXPECT_EQ(psx_bios_activate(interpreted_backend), 1);
    }
    prepare(&ctx);
    ctx.pc = entry;
    uint64_t steps = 0;
    EXPECT_EQ(psx_interp_run_for_test(&ctx, stop, 200000000, &steps), PSX_INTERP_OK);
    const MachineEnd interpreted = machine_end(ctx);
    psx_bios_registry_reset_for_test();
    expect_same_machine(native, interpreted);
    return native;
}

// ---- single routine cases -------------------------------------------------------------------------------

inline uint8_t* ram() { return memory_get_ram_ptr(); }
inline uint32_t ram_word(uint32_t a) { return psx_read_word(0x80000000u | a); }
inline void put(uint32_t a, const char* s, size_t n) { std::memcpy(ram() + a, s, n); }

struct Case {
    const char* name;
    uint32_t entry;
    std::function<void(CPUState*)> setup;  // after boot, kernel copy and the call's ra/sp
    std::function<void(const CPUState&)> check;
};

// Runs a case to `stop` (the return to the sentinel unless given), checks it with the exits' pcs at hand, and
// replays it with the interpreter.
inline void run_case_until(const Case& c, uint32_t stop,
                           const std::function<void(const std::vector<Exit>&)>& visited = {}) {
    auto prepare = [&](CPUState* ctx) {
        boot(ctx);
        copy_kernel();
        ctx->cop0[PSX_COP0_SR] = 0;
        ctx->gpr[29] = 0x801FFF00u;
        ctx->gpr[31] = kSentinel;
        c.setup(ctx);
    };
    CPUState ctx{};
    prepare(&ctx);
    const std::vector<Exit> exits = run_native(&ctx, c.entry, stop);
    ASSERT_FALSE(exits.empty()) << c.name;
    {
        SCOPED_TRACE(c.name);
        c.check(ctx);
        if (visited) visited(exits);
    }
    lockstep(exits, c.entry, prepare, c.name);
}

inline void run_case(const Case& c) { run_case_until(c, kSentinel); }

// A stand-in for run_native: guest code without a generated routine (a test's own routines in RAM, the
// call vectors) is interpreted from its address up to its return address.
inline bool interpret_unrowed_code(CPUState* ctx, uint32_t a) {
    if ((a & 0x1FFFFFFFu) >= 0x200000u || find_row(table_key(a))) return false;
    uint64_t n = 0;
    ctx->pc = a;
    psx_interp_run_for_test(ctx, ctx->gpr[31], 1000000, &n);
    psx_cyc_batch_flush();
    return true;
}

// Runs from `entry` to `stop` on a machine prepared by `prepare` (test code in RAM interpreted), checks the
// end state, and replays the run with the interpreter in lockstep.
inline void run_checked(const std::string& name, uint32_t entry, uint32_t stop,
                        const std::function<void(CPUState*)>& prepare,
                        const std::function<void(const CPUState&)>& check) {
    CPUState ctx{};
    prepare(&ctx);
    const std::vector<Exit> exits = run_native(&ctx, entry, stop, 20000, interpret_unrowed_code);
    ASSERT_FALSE(exits.empty()) << name;
    {
        SCOPED_TRACE(name);
        check(ctx);
    }
    lockstep(exits, entry, prepare, name);
}

// A guest program (a PS-X EXE of tests/guest, entered at 0x80010000 and returning to kSentinel) called on the
// kernel that start-up left at the executable load: once with the ROM and kernel routines native through the
// dispatch loop (the program's own code interpreted), once wholly interpreted (with `interpreted` as the BIOS
// backend when given, for what the core dispatches itself). `check` sees each end state after its run; the
// two runs must end with the same registers, clock and RAM. `before_each`, when given, runs just before each
// run starts (to set up a test's device stand-in afresh).
inline void run_program_on_kernel(const std::string& exe_path,
                                  const std::function<void(const CPUState&, const char* how)>& check,
                                  const PsxBiosBackend* interpreted = nullptr,
                                  const std::function<void()>& before_each = {}) {
    std::ifstream in(exe_path, std::ios::binary);
    const std::vector<uint8_t> exe((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(exe.size(), 2048u) << exe_path;
    std::vector<uint8_t> ram_at_load;
    const CPUState start = start_up_to_loader(&ram_at_load);
    if (::testing::Test::HasFailure()) return;
    auto prepare = [&](CPUState* c) {
        boot(c);
        std::memcpy(memory_get_ram_ptr(), ram_at_load.data(), ram_at_load.size());
        *c = start;
        std::memcpy(memory_get_ram_ptr() + 0x10000, exe.data() + 2048, exe.size() - 2048);
        dirty_ram_mark_executable_range(0x10000, uint32_t(exe.size() - 2048));
        c->gpr[31] = kSentinel;
        psx_guest_tty_reset();
        if (before_each) before_each();
    };

    CPUState native{};
    prepare(&native);
    psx_dispatch_call(&native, 0x80010000u, kSentinel);
    psx_cyc_batch_flush();
    const uint64_t native_cycles = psx_get_cycle_count();
    const std::vector<uint8_t> native_ram(memory_get_ram_ptr(), memory_get_ram_ptr() + 0x200000);
    check(native, "natively");
    psx_bios_registry_reset_for_test();
    if (interpreted) {
        EXPECT_EQ(psx_bios_register(interpreted), 1);
        EXPECT_EQ(psx_bios_activate(interpreted), 1);
    }

    CPUState interp{};
    prepare(&interp);
    interp.pc = 0x80010000u;
    uint64_t steps = 0;
    ASSERT_EQ(psx_interp_run_for_test(&interp, kSentinel, 100000000, &steps), PSX_INTERP_OK);
    psx_cyc_batch_flush();
    check(interp, "interpreted");
    if (interpreted) psx_bios_registry_reset_for_test();
    for (int r = 0; r < 32; ++r) EXPECT_EQ(native.gpr[r], interp.gpr[r]) << "r" << r;
    EXPECT_EQ(psx_get_cycle_count(), native_cycles);
    const auto differ = std::mismatch(native_ram.begin(), native_ram.end(), memory_get_ram_ptr());
    EXPECT_TRUE(differ.first == native_ram.end())
        << "RAM differs first at 0x" << std::hex << (differ.first - native_ram.begin());
}

}  // namespace rom_test
