// The machine the BIOS file-layer cases run on: the routines' entries, the kernel records they keep, the guest
// program with devices and kernel-call tables of its own (tests/guest/files_device.s), the console's set-up,
// and a case runner that calls a routine natively with the guest's code interpreted, then replays the run in
// lockstep.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "cpu/interpreter.h"
#include "tests/rom/rom_machine.h"

namespace files_test {

using rom_test::Exit;
using rom_test::kSentinel;

// Entries of the routines under test.
constexpr uint32_t kNextFile = 0xBFC03FB0u, kDirFirst = 0xBFC03F00u, kFormat = 0xBFC03FD4u, kInstall = 0xBFC04080u,
                   kAuxGet = 0xBFC0414Cu, kAuxSet = 0xBFC0415Cu, kList = 0xBFC04168u, kFind = 0xBFC041D0u,
                   kRemove = 0xBFC04270u, kLookup = 0xBFC04304u, kAlloc = 0xBFC04374u, kParse = 0xBFC043D0u,
                   kScan = 0xBFC044D0u, kIsTerminal = 0xBFC0459Cu, kAdd = 0xBFC045E0u, kOpen = 0xBFC046C0u,
                   kSeek = 0xBFC04790u, kRead = 0xBFC04840u, kWrite = 0xBFC04974u, kClose = 0xBFC04AA8u,
                   kStdDesc = 0xBFC04B2Cu, kTtyInstall = 0xBFC04B84u, kIoctl = 0xBFC04C0Cu, kGetc = 0xBFC04CBCu,
                   kPutc = 0xBFC04CF0u, kPutchar = 0xBFC04D1Cu, kGetchar = 0xBFC04DA0u, kGets = 0xBFC04DCCu,
                   kPuts = 0xBFC04F1Cu, kRename = 0xBFC04FA4u, kErase = 0xBFC050DCu, kHeaderRead = 0xBFC06324u,
                   kHeaderTest = 0xBFC0637Cu, kLoad = 0xBFC063E4u;

// Kernel records.
constexpr uint32_t kLastError = 0x4BF0u, kSearchFcb = 0x4BF4u, kColumn = 0x64F8u, kDevTable = 0x5F18u,
                   kFcbTable = 0x6238u;
constexpr uint32_t fcb(uint32_t i) { return kFcbTable + 44 * i; }
constexpr uint32_t slot(uint32_t i) { return kDevTable + 80 * i; }

// Test data in guest RAM (physical addresses; the routines get them as KSEG0 addresses).
constexpr uint32_t kStrings = 0x100000u, kDescDev = 0x100100u, kDescStream = 0x100180u, kDescTty = 0x100200u,
                   kDescBlock = 0x100280u, kPaths = 0x100400u, kPath2 = 0x100480u, kBuf = 0x100800u, kFile = 0x110000u,
                   kOut = 0x120000u, kRecord = 0x101000u;
constexpr uint32_t k0(uint32_t a) { return 0x80000000u | a; }

inline uint8_t* ram() { return memory_get_ram_ptr(); }
inline uint32_t word(uint32_t a) { return psx_read_word(0x80000000u | a); }
inline void set_word(uint32_t a, uint32_t v) { psx_write_word(0x80000000u | a, v); }
inline void put_string(uint32_t a, const std::string& s) { std::memcpy(ram() + a, s.c_str(), s.size() + 1); }
inline std::string string_at(uint32_t a) { return std::string(reinterpret_cast<const char*>(ram() + (a & 0x1FFFFFu))); }

// ---- the guest program ------------------------------------------------------------------------------------

inline const std::vector<uint8_t>& program() {
    static const std::vector<uint8_t> exe = [] {
        std::ifstream in(ZP_FILES_DEVICE_EXE, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    return exe;
}

inline uint32_t le(const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Header words of the program (files_device.s).
enum Header {
    kA0Table,
    kB0Table,
    kLogPtr,
    kLogBuf,
    kAnswers,
    kErrs,
    kOpenOr,
    kFileBase,
    kFileSize,
    kOutPtr,
    kTdA0,
    kTdB0,
    kGLog,
    kGStrcmp,
    kGMemcpy,
    kGRet0,
    kGAddTty,
    kTtyDescPtr,
    kSdRead,
    kSdWrite,
    kTdE0
};
inline uint32_t header(Header h) { return word(0x10000u + 4 * h); }
inline uint32_t entry(int index) { return header(kTdE0) + 8 * index; }
inline void set_answer(int entry_index, uint32_t v) { set_word(header(kAnswers) + 4 * entry_index, v); }
inline void set_error(int entry_index, uint32_t v) { set_word(header(kErrs) + 4 * entry_index, v); }

// Entry word indexes of a descriptor.
enum Entry {
    eInit = 4,
    eOpen,
    eTransfer,
    eClose,
    eIoctl,
    eRead,
    eWrite,
    eErase,
    eFirst = 13,
    eNext,
    eFormat,
    eRename = 17,
    eRemoval
};

struct Rec {
    uint32_t tag, a0, a1, a2, a3;
};
inline std::vector<Rec> log() {
    std::vector<Rec> out;
    for (uint32_t p = header(kLogBuf); p != word(header(kLogPtr)); p += 20)
        out.push_back({word(p), word(p + 4), word(p + 8), word(p + 12), word(p + 16)});
    return out;
}
inline int count_tag(uint32_t tag) {
    int n = 0;
    for (const Rec& r : log()) n += r.tag == tag;
    return n;
}
constexpr uint32_t kCall = 0x1000u;  // log tag of an unrouted kernel call: 0x1000 + its number

inline std::string output() {
    return std::string(reinterpret_cast<const char*>(ram() + kOut), word(header(kOutPtr)) - k0(kOut));
}

inline void stream_file(const std::string& bytes) {
    std::memcpy(ram() + kFile, bytes.data(), bytes.size());
    set_word(header(kFileBase), k0(kFile));
    set_word(header(kFileSize), uint32_t(bytes.size()));
}

// A descriptor: the logging entries, or for a stream device the stream's read and write entries.
inline void make_device(uint32_t at, const char* name, uint32_t flags, uint32_t block_size, bool stream) {
    const uint32_t name_at = kStrings + (at - kDescDev) / 2, text_at = name_at + 32;
    put_string(name_at, name);
    put_string(text_at, std::string(name) + " device");
    set_word(at + 0, k0(name_at));
    set_word(at + 4, flags);
    set_word(at + 8, block_size);
    set_word(at + 12, k0(text_at));
    for (int k = 4; k < 20; ++k) set_word(at + 4 * k, entry(k));
    if (stream) {
        set_word(at + 4 * eRead, header(kSdRead));
        set_word(at + 4 * eWrite, header(kSdWrite));
    }
}
inline void install(uint32_t index, uint32_t desc) { std::memcpy(ram() + slot(index), ram() + desc, 80); }
// A block opened on a device's slot with a mode.
inline void open_block(uint32_t i, uint32_t dev_slot, uint32_t mode) {
    set_word(fcb(i), mode);
    set_word(fcb(i) + 28, dev_slot);
    set_word(fcb(i) + 20, word(dev_slot + 4));
}

// The machine every case starts from: the booted ROM, the kernel image, the program, the kernel-call vectors
// leading to its dispatchers, its tables routed, its devices described, and the blocks numbered as the
// device-layer install leaves them.
inline void base(CPUState* ctx) {
    rom_test::boot(ctx);
    rom_test::copy_kernel();
    ctx->cop0[PSX_COP0_SR] = 0;
    ctx->gpr[29] = 0x801FFF00u;
    ctx->gpr[31] = kSentinel;
    const std::vector<uint8_t>& exe = program();
    const uint32_t text = le(exe.data() + 0x18), size = le(exe.data() + 0x1C);
    std::memcpy(ram() + (text & 0x1FFFFFu), exe.data() + 2048, size);
    for (uint32_t v : {0xA0u, 0xB0u}) {
        const uint32_t target = header(v == 0xA0u ? kTdA0 : kTdB0);
        set_word(v, 0x3C080000u | target >> 16);           // lui t0, hi
        set_word(v + 4, 0x35080000u | (target & 0xFFFF));  // ori t0, t0, lo
        set_word(v + 8, 0x01000008u);                      // jr t0
        set_word(v + 12, 0);
    }
    for (uint32_t n = 0; n < 256; ++n) {
        set_word(header(kA0Table) + 4 * n, header(kGLog));
        set_word(header(kB0Table) + 4 * n, header(kGLog));
    }
    const uint32_t a0 = header(kA0Table), b0 = header(kB0Table);
    set_word(a0 + 4 * 0x17, header(kGStrcmp));
    set_word(a0 + 4 * 0x2A, header(kGMemcpy));
    set_word(a0 + 4 * 0x44, header(kGRet0));
    set_word(a0 + 4 * 0x99, header(kGAddTty));
    set_word(b0 + 4 * 0x32, kOpen);
    set_word(b0 + 4 * 0x34, kRead);
    set_word(b0 + 4 * 0x36, kClose);
    set_word(b0 + 4 * 0x3D, kPutchar);
    set_word(header(kLogPtr), header(kLogBuf));
    set_word(header(kOutPtr), k0(kOut));
    set_word(header(kTtyDescPtr), k0(kDescTty));
    make_device(kDescDev, "dev", 0, 0, false);
    make_device(kDescStream, "st", 0x10, 0, true);
    make_device(kDescTty, "tty", 0x12, 0, true);
    make_device(kDescBlock, "blk", 0x4, 128, false);
    for (uint32_t i = 0; i < 16; ++i) set_word(fcb(i) + 40, i);
    set_word(kLastError, 0x77);
}

// Runs from `entry` to `stop`: generated routines where the image has them, the interpreter elsewhere (the
// guest program, the vectors). Records the exit of every generated routine.
inline std::vector<Exit> run_mixed(CPUState* ctx, uint32_t entry, uint32_t stop) {
    std::vector<Exit> exits;
    uint32_t a = entry;
    for (int n = 0; n < 200000 && a != stop; ++n) {
        if (PsxGuestFn fn = rom_test::find_row(rom_test::table_key(a))) {
            ctx->pc = 0;
            fn(ctx);
            exits.push_back(rom_test::take(*ctx));
            a = ctx->pc;
            continue;
        }
        ctx->pc = a;
        for (int steps = 0; ctx->pc != stop && !rom_test::find_row(rom_test::table_key(ctx->pc)); ++steps) {
            if (steps > 100000 || psx_interp_step(ctx) != PSX_INTERP_OK) {
                ADD_FAILURE() << "guest code did not come back, pc 0x" << std::hex << ctx->pc;
                return exits;
            }
        }
        a = ctx->pc;
    }
    EXPECT_EQ(a, stop) << "the run did not reach its stop address";
    return exits;
}

struct Call {
    const char* name;
    uint32_t entry;
    std::vector<uint32_t> args;                  // a0..a3
    std::function<void(CPUState*)> setup;        // after the base machine
    std::function<void(const CPUState&)> check;  // v0 is ctx.gpr[2]
    uint32_t stop = kSentinel;
};

inline void run(const Call& c) {
    SCOPED_TRACE(c.name);
    auto prepare = [&](CPUState* ctx) {
        base(ctx);
        if (c.setup) c.setup(ctx);
        for (size_t i = 0; i < c.args.size(); ++i) ctx->gpr[4 + i] = c.args[i];
    };
    CPUState ctx{};
    prepare(&ctx);
    const std::vector<Exit> exits = run_mixed(&ctx, c.entry, c.stop);
    ASSERT_FALSE(exits.empty());
    c.check(ctx);
    if (::testing::Test::HasFailure()) return;
    rom_test::lockstep(exits, c.entry, prepare, c.name);
}
inline void run_all(const std::vector<Call>& calls) {
    for (const Call& c : calls) run(c);
}

inline uint32_t v0(const CPUState& c) { return c.gpr[2]; }
constexpr uint32_t kFail = 0xFFFFFFFFu;

// The console: the terminal (a stream device) in slot 0, descriptors 0 and 1 open on it, input `in`.
inline std::function<void(CPUState*)> console(const std::string& in, uint32_t column = 0) {
    return [in, column](CPUState*) {
        install(0, kDescTty);
        open_block(0, slot(0), 1);
        open_block(1, slot(0), 2);
        stream_file(in);
        set_word(kColumn, column);
    };
}

}  // namespace files_test
