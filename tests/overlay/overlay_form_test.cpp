// The overlay form against the interpreter: the generator's edge-case program, generated as overlay functions
// and compiled into shared objects by gcc and by tcc, loaded with dlopen and given the runtime's callback table,
// must leave the interpreter's registers, HI/LO, COP0, GTE, scoreboard, memory and cycle count at every exit.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cpu/interpreter.h"
#include "overlay/overlay_internal.h"
#include "overlay/overlay_loader.h"
#include "tests/overlay/bad_entry_catch.h"
#include "tests/recompiler/cpu_compare.h"
#include "tests/recompiler/guest_image.h"

namespace {

// A compiled overlay object and its functions by entry address.
struct OverlayObject {
    void* handle = nullptr;
    void (*flush)(void) = nullptr;
    std::map<uint32_t, PsxGuestFn> functions;
    std::string error;

    bool open(const char* path) {
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            error = dlerror();
            return false;
        }
        auto abi = reinterpret_cast<uint32_t (*)(void)>(dlsym(handle, "overlay_abi"));
        auto init = reinterpret_cast<void (*)(const void*)>(dlsym(handle, "overlay_init"));
        flush = reinterpret_cast<void (*)(void)>(dlsym(handle, "overlay_flush_cycles"));
        if (!abi || abi() != 0x0002001Eu || !init || !flush) {
            error = "exports";
            return false;
        }
        init(overlay_loader_callbacks());
        std::ifstream in(OV_EDGES_ENTRIES);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string kind, at;
            if (!(words >> kind >> at) || kind != "function") continue;
            const uint32_t entry = uint32_t(std::stoul(at, nullptr, 16));
            char name[32];
            std::snprintf(name, sizeof name, "func_%08X", entry);
            auto fn = reinterpret_cast<PsxGuestFn>(dlsym(handle, name));
            if (!fn) {
                error = std::string("missing ") + name;
                return false;
            }
            functions[entry] = fn;
        }
        return !functions.empty();
    }
    void call(PsxGuestFn fn, CPUState* ctx) {
        g_overlay_flush_pending_cycles = flush;
        fn(ctx);
        flush();
        g_overlay_flush_pending_cycles = nullptr;
    }
    ~OverlayObject() {
        if (handle) dlclose(handle);
    }

    // As the loader runs a candidate: the function entered at its entry, or at a resume point through pc, with
    // the unit's cycle flush as the runtime's to call while it runs and once more after it.
    // False (and the context untouched) when no function can run from the address.
    bool run(CPUState* ctx, uint32_t a) {
        auto it = functions.upper_bound(a);
        if (it == functions.begin()) return false;
        --it;
        g_native_bad_entry = 0;
        ctx->pc = it->first == a ? 0 : a;
        call(it->second, ctx);
        if (g_native_bad_entry) {
            ctx->pc = 0;
            return false;
        }
        return true;
    }
};

OverlayObject& object(int compiler) {
    static OverlayObject gcc_object, tcc_object;
    OverlayObject& o = compiler == 0 ? gcc_object : tcc_object;
    if (!o.handle) {
        EXPECT_TRUE(o.open(compiler == 0 ? OV_EDGES_GCC : OV_EDGES_TCC)) << o.error;
    }
    return o;
}

struct Snapshot {
    CPUState ctx;
    uint64_t cycles;
    std::vector<uint8_t> data;
};

constexpr uint32_t kData = 0x28000, kDataSize = 0x100;

Snapshot take(const CPUState& ctx) {
    Snapshot s{ctx, psx_get_cycle_count() + g_psx_cyc_batch, {}};
    s.data.assign(memory_get_ram_ptr() + kData, memory_get_ram_ptr() + kData + kDataSize);
    return s;
}

int interp_to(CPUState* ctx, const Snapshot& want) {
    for (;;) {
        uint64_t n = 0;
        const int r = psx_interp_run_for_test(ctx, want.ctx.pc, 100000000, &n);
        psx_cyc_batch_flush();
        if (r != PSX_INTERP_OK || psx_get_cycle_count() + g_psx_cyc_batch >= want.cycles) return r;
        psx_interp_run_for_test(ctx, 0xFFFFFFFFu, 1, &n);
    }
}

struct LockCase {
    const char* name;
    uint32_t entry;
    uint32_t a0;
    uint32_t ends_at;  // where the run leaves native code: 0 when the case returns
};

// Branch and jump delay slots, a run-on into the next function, a jump-table region entered in the middle,
// every ALU edge (DIV of 0x80000000 by -1 and by 0 among them), system calls that return in place, a loop,
// GTE moves and commands, COP0, and coprocessor exceptions (which end at the exception vector). A branch from
// one case into the middle of the next function's code leaves native code there: no function starts a block at
// that address, so the dispatch would interpret it.
const LockCase kCases[] = {
    {"branch_delay", 0x80020000u, 0, 0}, {"jalr_delay", 0x80020040u, 0, 0},
    {"run_on", 0x80020100u, 0, 0},       {"region_case0", 0x80020200u, 0, 0x8002026Cu},
    {"region_case1", 0x80020200u, 1, 0}, {"alu", 0x80020300u, 0, 0},
    {"syscall", 0x80020540u, 0, 0},      {"loop", 0x80020580u, 0, 0},
    {"gte", 0x80020680u, 0, 0},          {"cop0", 0x80020700u, 0, 0},
    {"cop_enabled", 0x80020780u, 0, 0},  {"cop1_unusable", 0x80020800u, 0, 0x80000080u},
};

class OverlayLockstep : public ::testing::TestWithParam<std::tuple<int, int>> {
protected:
    const LockCase& c = kCases[std::get<1>(GetParam())];
    OverlayObject& obj = object(std::get<0>(GetParam()));
    uint32_t speed_factor = 1;

    void fresh() {
        ASSERT_TRUE(rc_test::read_exe(OV_EDGES_EXE, &image));
        rc_test::boot_machine(&ctx);
        rc_test::load_text(image);
        psx_write_word(0x80000000u | kData, 3);
        psx_write_word(0x80000000u | (kData + 4), 5);
        ctx.gpr[4] = c.a0;
        ctx.gpr[29] = 0x801FFF00u;
        ctx.gpr[31] = 0;
        ctx.cop0[PSX_COP0_SR] = 1;
        psx_guest_cycle_scale_reset_for_test();
        psx_guest_cycle_scale_set(speed_factor);
        overlay_callbacks_reset_for_test();
        psx_cyc_batch_flush();
    }
    void TearDown() override { psx_guest_cycle_scale_reset_for_test(); }

    void compare() {
        fresh();
        std::vector<Snapshot> exits;
        const uint32_t left = rc_test::run_from(
            &ctx, c.entry, [&](CPUState* x, uint32_t a) { return obj.run(x, a); },
            [&](CPUState* x, uint32_t) { exits.push_back(take(*x)); });
        EXPECT_EQ(left, c.ends_at) << c.name;
        ASSERT_FALSE(exits.empty());
        fresh();
        ctx.pc = c.entry;
        for (size_t k = 0; k < exits.size(); ++k) {
            const Snapshot& want = exits[k];
            const int r = interp_to(&ctx, want);
            ASSERT_TRUE(r == PSX_INTERP_OK || r == PSX_INTERP_PC_ZERO) << c.name << " exit " << k;
            const Snapshot got = take(ctx);
            const std::string where = std::string(c.name) + " exit " + std::to_string(k);
            rc_test::expect_same_cpu(got.ctx, want.ctx, where);
            EXPECT_EQ(got.data, want.data) << where;
            EXPECT_EQ(got.cycles, want.cycles) << where;
            if (::testing::Test::HasFailure()) return;
        }
    }

    rc_test::GuestImage image;
    CPUState ctx{};
};

TEST_P(OverlayLockstep, MatchesTheInterpreterAtEveryExit) { compare(); }

// Charges scaled by a speed factor carry their fraction in the same order as the interpreter's.
TEST_P(OverlayLockstep, MatchesTheInterpreterUnderASpeedFactor) {
    speed_factor = 3;
    compare();
}

std::string lock_name(const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
    return std::string(std::get<0>(info.param) == 0 ? "gcc_" : "tcc_") + kCases[std::get<1>(info.param)].name;
}
INSTANTIATE_TEST_SUITE_P(Edges, OverlayLockstep,
                         ::testing::Combine(::testing::Values(0, 1),
                                            ::testing::Range(0, int(sizeof kCases / sizeof kCases[0]))),
                         lock_name);

class OverlayEntry : public ::testing::TestWithParam<int> {};

// Entered at an address that is no block start, a function reports the bad entry and returns before it
// changes any guest state or charges a cycle; entered at a resume point it runs from there.
TEST_P(OverlayEntry, BadEntryChangesNothingAndResumePointsRun) {
    OverlayObject& obj = object(GetParam());
    rc_test::GuestImage image;
    ASSERT_TRUE(rc_test::read_exe(OV_EDGES_EXE, &image));
    CPUState ctx{};
    rc_test::boot_machine(&ctx);
    rc_test::load_text(image);
    overlay_callbacks_reset_for_test();
    const BadEntryCatch caught;
    psx_cyc_batch_flush();
    ctx.gpr[4] = 7;
    ctx.pc = 0x80020584u;  // inside the loop's entry block
    const CPUState before = ctx;
    const uint64_t cycles = psx_get_cycle_count();
    PsxGuestFn loop = obj.functions.at(0x80020580u);
    obj.call(loop, &ctx);
    EXPECT_EQ(0, std::memcmp(&before, &ctx, sizeof ctx));
    EXPECT_EQ(psx_get_cycle_count() + g_psx_cyc_batch, cycles);
    EXPECT_EQ(g_native_bad_entry, 1);
    EXPECT_EQ(caught.owner, 0x80020580u);
    EXPECT_EQ(caught.pc, 0x80020584u);
    EXPECT_EQ(caught.count, 1u);

    // Resumed at its loop head with three rounds to go, the loop adds the word three times and the word after
    // it once, and returns.
    g_native_bad_entry = 0;
    psx_write_word(0x80000000u | kData, 3);
    psx_write_word(0x80000000u | (kData + 4), 5);
    ctx.gpr[25] = 0x80000000u | kData;
    ctx.gpr[8] = 3;
    ctx.gpr[2] = 0;
    ctx.gpr[31] = 0x80020000u;
    ctx.pc = 0x80020590u;
    obj.call(loop, &ctx);
    EXPECT_EQ(g_native_bad_entry, 0);
    EXPECT_EQ(ctx.pc, 0x80020000u);
    EXPECT_EQ(ctx.gpr[2], 3u * 3u + 5u);
    EXPECT_EQ(ctx.gpr[8], 0u);
}

INSTANTIATE_TEST_SUITE_P(Compilers, OverlayEntry, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param == 0 ? "gcc" : "tcc"; });

}  // namespace
