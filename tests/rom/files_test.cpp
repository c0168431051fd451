// The BIOS file layer and console: device table, path names, file control blocks, descriptor and path
// operations, console characters, executable loading and the code-patch routines. Every case calls its
// routine's entry with devices and kernel-call tables of the guest's own (tests/guest/files_device.s): the
// ROM routines run natively, the guest's code interpreted, and the whole run is replayed by the interpreter
// in lockstep.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/rom/rom_machine.h"

namespace files_test {

using rom_test::Exit;
using rom_test::kSentinel;

// Entries of the routines under test.
constexpr uint32_t kNextFile = 0xBFC03FB0u, kDirFirst = 0xBFC03F00u, kFormat = 0xBFC03FD4u,
                   kInstall = 0xBFC04080u, kAuxGet = 0xBFC0414Cu, kAuxSet = 0xBFC0415Cu, kList = 0xBFC04168u,
                   kFind = 0xBFC041D0u, kRemove = 0xBFC04270u, kLookup = 0xBFC04304u, kAlloc = 0xBFC04374u,
                   kParse = 0xBFC043D0u, kScan = 0xBFC044D0u, kIsTerminal = 0xBFC0459Cu, kAdd = 0xBFC045E0u,
                   kOpen = 0xBFC046C0u, kSeek = 0xBFC04790u, kRead = 0xBFC04840u,
                   kWrite = 0xBFC04974u, kClose = 0xBFC04AA8u, kStdDesc = 0xBFC04B2Cu, kTtyInstall = 0xBFC04B84u,
                   kIoctl = 0xBFC04C0Cu, kGetc = 0xBFC04CBCu, kPutc = 0xBFC04CF0u, kPutchar = 0xBFC04D1Cu,
                   kGetchar = 0xBFC04DA0u, kGets = 0xBFC04DCCu, kPuts = 0xBFC04F1Cu, kRename = 0xBFC04FA4u,
                   kErase = 0xBFC050DCu, kHeaderRead = 0xBFC06324u, kHeaderTest = 0xBFC0637Cu,
                   kLoad = 0xBFC063E4u;

// Kernel records.
constexpr uint32_t kLastError = 0x4BF0u, kSearchFcb = 0x4BF4u, kColumn = 0x64F8u, kDevTable = 0x5F18u,
                   kFcbTable = 0x6238u;
constexpr uint32_t fcb(uint32_t i) { return kFcbTable + 44 * i; }
constexpr uint32_t slot(uint32_t i) { return kDevTable + 80 * i; }

// Test data in guest RAM (physical addresses; the routines get them as KSEG0 addresses).
constexpr uint32_t kStrings = 0x100000u, kDescDev = 0x100100u, kDescStream = 0x100180u, kDescTty = 0x100200u,
                   kDescBlock = 0x100280u, kPaths = 0x100400u, kPath2 = 0x100480u, kBuf = 0x100800u,
                   kFile = 0x110000u, kOut = 0x120000u, kRecord = 0x101000u;
constexpr uint32_t k0(uint32_t a) { return 0x80000000u | a; }

uint8_t* ram() { return memory_get_ram_ptr(); }
uint32_t word(uint32_t a) { return psx_read_word(0x80000000u | a); }
void set_word(uint32_t a, uint32_t v) { psx_write_word(0x80000000u | a, v); }
void put_string(uint32_t a, const std::string& s) { std::memcpy(ram() + a, s.c_str(), s.size() + 1); }
std::string string_at(uint32_t a) { return std::string(reinterpret_cast<const char*>(ram() + (a & 0x1FFFFFu))); }

// ---- the guest program ------------------------------------------------------------------------------------

const std::vector<uint8_t>& program() {
    static const std::vector<uint8_t> exe = [] {
        std::ifstream in(ZP_FILES_DEVICE_EXE, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    return exe;
}

uint32_t le(const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Header words of the program (files_device.s).
enum Header {
    kA0Table, kB0Table, kLogPtr, kLogBuf, kAnswers, kErrs, kOpenOr, kFileBase, kFileSize, kOutPtr, kTdA0, kTdB0,
    kGLog, kGStrcmp, kGMemcpy, kGRet0, kGAddTty, kTtyDescPtr, kSdRead, kSdWrite, kTdE0
};
uint32_t header(Header h) { return word(0x10000u + 4 * h); }
uint32_t entry(int index) { return header(kTdE0) + 8 * index; }
void set_answer(int entry_index, uint32_t v) { set_word(header(kAnswers) + 4 * entry_index, v); }
void set_error(int entry_index, uint32_t v) { set_word(header(kErrs) + 4 * entry_index, v); }

// Entry word indexes of a descriptor.
enum Entry { eInit = 4, eOpen, eTransfer, eClose, eIoctl, eRead, eWrite, eErase, eFirst = 13, eNext, eFormat,
             eRename = 17, eRemoval };

struct Rec {
    uint32_t tag, a0, a1, a2, a3;
};
std::vector<Rec> log() {
    std::vector<Rec> out;
    for (uint32_t p = header(kLogBuf); p != word(header(kLogPtr)); p += 20)
        out.push_back({word(p), word(p + 4), word(p + 8), word(p + 12), word(p + 16)});
    return out;
}
int count_tag(uint32_t tag) {
    int n = 0;
    for (const Rec& r : log()) n += r.tag == tag;
    return n;
}
constexpr uint32_t kCall = 0x1000u;  // log tag of an unrouted kernel call: 0x1000 + its number

std::string output() { return std::string(reinterpret_cast<const char*>(ram() + kOut), word(header(kOutPtr)) - k0(kOut)); }

void stream_file(const std::string& bytes) {
    std::memcpy(ram() + kFile, bytes.data(), bytes.size());
    set_word(header(kFileBase), k0(kFile));
    set_word(header(kFileSize), uint32_t(bytes.size()));
}

// A descriptor: the logging entries, or for a stream device the stream's read and write entries.
void make_device(uint32_t at, const char* name, uint32_t flags, uint32_t block_size, bool stream) {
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
void install(uint32_t index, uint32_t desc) { std::memcpy(ram() + slot(index), ram() + desc, 80); }
// A block opened on a device's slot with a mode.
void open_block(uint32_t i, uint32_t dev_slot, uint32_t mode) {
    set_word(fcb(i), mode);
    set_word(fcb(i) + 28, dev_slot);
    set_word(fcb(i) + 20, word(dev_slot + 4));
}

// The machine every case starts from: the booted ROM, the kernel image, the program, the kernel-call vectors
// leading to its dispatchers, its tables routed, its devices described, and the blocks numbered as the
// device-layer install leaves them.
void base(CPUState* ctx) {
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
        set_word(v, 0x3C080000u | target >> 16);         // lui t0, hi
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
std::vector<Exit> run_mixed(CPUState* ctx, uint32_t entry, uint32_t stop) {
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
    std::vector<uint32_t> args;                 // a0..a3
    std::function<void(CPUState*)> setup;       // after the base machine
    std::function<void(const CPUState&)> check;  // v0 is ctx.gpr[2]
    uint32_t stop = kSentinel;
};

void run(const Call& c) {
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
void run_all(const std::vector<Call>& calls) {
    for (const Call& c : calls) run(c);
}

uint32_t v0(const CPUState& c) { return c.gpr[2]; }
constexpr uint32_t kFail = 0xFFFFFFFFu;

// ---- file control blocks -------------------------------------------------------------------------------------

TEST(BiosFileBlocks, LookupAndAllocation) {
    run_all({
        {"lookup 0", kLookup, {0}, nullptr, [](const CPUState& c) { EXPECT_EQ(v0(c), 0x6238u); }},
        {"lookup 15", kLookup, {15}, nullptr, [](const CPUState& c) { EXPECT_EQ(v0(c), 0x64CCu); }},
        {"lookup 16", kLookup, {16}, nullptr, [](const CPUState& c) { EXPECT_EQ(v0(c), 0u); }},
        {"lookup -1", kLookup, {kFail}, nullptr, [](const CPUState& c) { EXPECT_EQ(v0(c), 0u); }},
        {"allocation, all free", kAlloc, {}, nullptr, [](const CPUState& c) { EXPECT_EQ(v0(c), 0x6238u); }},
        {"allocation, 0..14 open", kAlloc, {},
         [](CPUState*) { for (uint32_t i = 0; i < 15; ++i) set_word(fcb(i), 1); },
         [](const CPUState& c) { EXPECT_EQ(v0(c), 0x64CCu); }},
        {"allocation, only 3 free", kAlloc, {},
         [](CPUState*) { for (uint32_t i = 0; i < 16; ++i) set_word(fcb(i), i == 3 ? 0 : 1); },
         [](const CPUState& c) { EXPECT_EQ(v0(c), 0x62BCu); }},
        // No free block: reported as 0 to the caller, with no abort out of the running program.
        {"allocation, all open", kAlloc, {},
         [](CPUState*) { for (uint32_t i = 0; i < 16; ++i) set_word(fcb(i), 1); },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 0u);
             EXPECT_TRUE(log().empty());
         }},
        // The block a directory search holds is never handed out.
        {"allocation skips the search block", kAlloc, {}, [](CPUState*) { set_word(kSearchFcb, fcb(0)); },
         [](const CPUState& c) { EXPECT_EQ(v0(c), fcb(1)); }},
    });
}

// ---- device table ------------------------------------------------------------------------------------------

TEST(BiosDeviceTable, InstallNumbersTheBlocksAndAddsTheDevices) {
    run({"install, configuration 0", kInstall, {0},
         [](CPUState*) {
             for (uint32_t a = kFcbTable; a < kFcbTable + 704; a += 4) set_word(a, 0xA5A5A5A5u);
             set_word(kSearchFcb, 0x1234);
             set_word(0x5F14, 0x55);
         },
         [](const CPUState&) {
             EXPECT_EQ(word(0x140), 0x6238u);
             EXPECT_EQ(word(0x144), 0x2C0u);
             EXPECT_EQ(word(0x150), 0x5F18u);
             EXPECT_EQ(word(0x154), 0x6238u);
             EXPECT_EQ(word(0x4C6C), 0u);
             EXPECT_EQ(word(kSearchFcb), 0u);
             EXPECT_EQ(word(0x5F14), 0u);
             // The console: the terminal in slot 0, descriptors 0 and 1 open on it for reading and writing.
             EXPECT_EQ(word(slot(0)), word(kDescTty));
             EXPECT_EQ(word(fcb(0)), 1u);
             EXPECT_EQ(word(fcb(1)), 2u);
             EXPECT_EQ(word(fcb(0) + 28), slot(0));
             EXPECT_EQ(word(fcb(1) + 28), slot(0));
             for (uint32_t i = 2; i < 16; ++i)
                 for (uint32_t o = 0; o < 40; o += 4) EXPECT_EQ(word(fcb(i) + o), 0u) << i << " " << o;
             for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(word(fcb(i) + 40), i);
             // The CD-ROM and card adders follow, in this order.
             std::vector<uint32_t> calls;
             for (const Rec& r : log())
                 if (r.tag >= kCall) calls.push_back(r.tag - kCall);
             EXPECT_EQ(calls, (std::vector<uint32_t>{0x96, 0x97}));
         }});
    run({"console install, configuration 2: the old terminal goes, none comes", kTtyInstall, {2},
         [](CPUState*) {
             install(0, kDescTty);
             open_block(0, slot(0), 1);
         },
         [](const CPUState&) {
             EXPECT_EQ(word(slot(0)), 0u);
             EXPECT_EQ(word(fcb(0)), 1u);
             EXPECT_EQ(count_tag(eRemoval), 1);
             EXPECT_EQ(count_tag(kCall + 0x98) + count_tag(kCall + 0x99), 0);
         }});
}

TEST(BiosDeviceTable, AddFindRemoveAndList) {
    run_all({
        {"add takes the lowest free slot and calls init", kAdd, {k0(kDescDev)},
         [](CPUState*) {
             install(0, kDescStream);
             install(2, kDescBlock);
             set_word(slot(1) + 8, 0x99);  // a freed slot keeps its old words until reused
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 1u);
             EXPECT_EQ(0, std::memcmp(ram() + slot(1), ram() + kDescDev, 80));
             ASSERT_EQ(log().size(), 1u);
             EXPECT_EQ(log()[0].tag, uint32_t(eInit));
         }},
        {"an eleventh add is refused without calling init", kAdd, {k0(kDescDev)},
         [](CPUState*) { for (uint32_t i = 0; i < 10; ++i) install(i, kDescStream); },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 0u);
             EXPECT_TRUE(log().empty());
         }},
        {"find returns the lower of two equal names", kFind, {},
         [](CPUState* ctx) {
             install(1, kDescDev);
             install(3, kDescDev);
             ctx->gpr[4] = word(kDescDev);  // the name pointer itself
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), slot(1));
             EXPECT_TRUE(log().empty());
         }},
        {"find of a missing name prints two messages and the listing", kFind, {},
         [](CPUState* ctx) {
             install(0, kDescDev);
             install(4, kDescStream);
             put_string(kPaths, "nope");
             ctx->gpr[4] = k0(kPaths);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 0u);
             const std::vector<Rec> l = log();
             ASSERT_EQ(l.size(), 4u);
             for (const Rec& r : l) EXPECT_EQ(r.tag, kCall + 0x3F);
             EXPECT_EQ(l[0].a0, 0xBFC09710u);
             EXPECT_EQ(l[0].a1, k0(kPaths));
             EXPECT_EQ(l[1].a0, 0xBFC09728u);
             EXPECT_EQ(l[2].a0, 0xBFC09704u);
             EXPECT_EQ(l[2].a1, word(kDescDev));
             EXPECT_EQ(l[2].a2, word(kDescDev + 12));
             EXPECT_EQ(l[3].a1, word(kDescStream));
         }},
        {"remove takes only the lower of two and calls its removal entry", kRemove, {},
         [](CPUState* ctx) {
             install(2, kDescDev);
             install(5, kDescDev);
             put_string(kPaths, "dev");
             ctx->gpr[4] = k0(kPaths);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 1u);
             EXPECT_EQ(word(slot(2)), 0u);
             EXPECT_EQ(word(slot(2) + 4 * eOpen), entry(eOpen));
             EXPECT_EQ(word(slot(5)), word(kDescDev));
             ASSERT_EQ(log().size(), 1u);
             EXPECT_EQ(log()[0].tag, uint32_t(eRemoval));
             EXPECT_EQ(log()[0].a0, k0(kPaths));
         }},
        {"remove of a missing name", kRemove, {},
         [](CPUState* ctx) {
             install(0, kDescDev);
             put_string(kPaths, "xyz");
             ctx->gpr[4] = k0(kPaths);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 0u);
             EXPECT_TRUE(log().empty());
         }},
        {"aux word set", kAuxSet, {0xCAFE}, nullptr, [](const CPUState&) { EXPECT_EQ(word(0x5F14), 0xCAFEu); }},
        {"aux word get", kAuxGet, {}, [](CPUState*) { set_word(0x5F14, 0xBEEF); },
         [](const CPUState& c) { EXPECT_EQ(v0(c), 0xBEEFu); }},
    });
}

TEST(BiosDeviceTable, StandardDescriptorsCloseAllAndAbort) {
    run_all({
        {"standard descriptors on the terminal", kStdDesc, {},
         [](CPUState*) {
             install(0, kDescDev);
             install(1, kDescTty);
             open_block(0, slot(0), 1);
             open_block(1, slot(0), 2);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 1u);
             EXPECT_EQ(word(fcb(0)), 1u);
             EXPECT_EQ(word(fcb(1)), 2u);
             EXPECT_EQ(word(fcb(0) + 28), slot(1));
             EXPECT_EQ(word(fcb(1) + 28), slot(1));
             EXPECT_EQ(count_tag(eClose), 2);
         }},
        {"standard descriptors without a terminal", kStdDesc, {}, nullptr,
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), kFail);
             EXPECT_EQ(word(kLastError), 19u);
             EXPECT_EQ(word(fcb(0)), 0u);
             EXPECT_EQ(word(fcb(1)), 0u);
         }},
        {"close-all closes every descriptor, re-installs the console and exits with its argument", 0xBFC04538u,
         {0x42},
         [](CPUState*) {
             install(0, kDescTty);
             install(1, kDescDev);
             open_block(3, slot(1), 1);
             open_block(9, slot(1), 1);
         },
         [](const CPUState&) {
             EXPECT_EQ(count_tag(eClose), 2);
             EXPECT_EQ(word(fcb(3)), 0u);
             EXPECT_EQ(word(fcb(9)), 0u);
             EXPECT_EQ(word(fcb(0)), 1u);
             EXPECT_EQ(word(fcb(1)), 2u);
             EXPECT_EQ(word(slot(0)), word(kDescTty));
             const std::vector<Rec> l = log();
             ASSERT_FALSE(l.empty());
             EXPECT_EQ(l.back().tag, kCall + 0x3A);
             EXPECT_EQ(l.back().a0, 0x42u);
         }},
        {"I/O abort prints its own message with the caller's a1..a3", 0xBFC04348u, {0x1111, 0x2222, 0x3333, 0x4444},
         nullptr,
         [](const CPUState&) {
             const std::vector<Rec> l = log();
             ASSERT_EQ(l.size(), 2u);
             EXPECT_EQ(l[0].tag, kCall + 0x3F);
             EXPECT_EQ(l[0].a0, 0xBFC0973Cu);
             EXPECT_EQ(l[0].a1, 0x2222u);
             EXPECT_EQ(l[0].a2, 0x3333u);
             EXPECT_EQ(l[0].a3, 0x4444u);
             EXPECT_EQ(l[1].tag, kCall + 0xB2);
             EXPECT_EQ(l[1].a0, 1u);
         }},
    });
}

// ---- path names ----------------------------------------------------------------------------------------------

TEST(BiosPathNames, DeviceUnitAndFilePart) {
    struct P {
        const char* path;
        const char* device;  // installed in slot 1 under this name ("" = nothing found expected)
        bool found;
        uint32_t unit;
        int file_offset;  // of the result inside the path
    };
    const P cases[] = {
        {"xy10:FILE", "xy", true, 0x10, 5},
        {"  abc:X", "abc", true, 0, 6},
        {"abc", "abc", true, 0, 3},
        {"abc:", "abc", true, 0, 4},
        {"xy 1:", "xy ", true, 1, 5},
        {"xy 1:", "xy", false, 1, 0},
        {"a:b:c", "a", true, 0, 2},
        {"a1b2:f", "a", true, 0x102, 5},
        {"0:", "q", false, 0, 0},
        {"123456789:f", "", true, 0x23456789, 10},
        // A device part longer than the parser's buffer names no device and is never copied past it.
        {"abcdefghijabcdefghijabcdefghijabcdefghij:f", "abcdefghijabcdefghijabcdefghijab", false, 0, 0},
    };
    for (const P& p : cases) {
        run({p.path, kParse, {k0(kPaths), k0(kBuf), k0(kBuf + 4)},
             [&](CPUState* ctx) {
                 put_string(kPaths, p.path);
                 put_string(kStrings + 0x340, p.device);
                 set_word(slot(1), k0(kStrings + 0x340));
                 set_word(kBuf, 0xDEAD);
                 set_word(kBuf + 4, 0xDEAD);
                 ctx->gpr[16] = 0x5050;
             },
             [&](const CPUState& c) {
                 EXPECT_EQ(word(kBuf + 4), p.unit);
                 EXPECT_EQ(c.gpr[16], 0x5050u);
                 EXPECT_EQ(c.gpr[29], 0x801FFF00u);
                 if (p.found) {
                     EXPECT_EQ(v0(c), k0(kPaths) + p.file_offset);
                     EXPECT_EQ(word(kBuf), slot(1));
                 } else {
                     EXPECT_EQ(v0(c), kFail);
                     EXPECT_EQ(word(kBuf), 0u);
                 }
             }});
    }
}

// ---- open, close, device flags ----------------------------------------------------------------------------------

void with_dev(CPUState*) { install(0, kDescDev); }

TEST(BiosOpenClose, Results) {
    run_all({
        {"open gives the lowest free descriptor with the device filled in", kOpen, {k0(kPaths), 3},
         [](CPUState*) {
             install(0, kDescStream);
             install(1, kDescDev);
             set_word(fcb(0), 1);
             set_word(fcb(1) + 16, 77);
             put_string(kPaths, "dev2:name");
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 1u);
             EXPECT_EQ(word(fcb(1)), 3u);
             EXPECT_EQ(word(fcb(1) + 4), 2u);
             EXPECT_EQ(word(fcb(1) + 16), 0u);
             EXPECT_EQ(word(fcb(1) + 28), slot(1));
             ASSERT_EQ(log().size(), 1u);
             EXPECT_EQ(log()[0].tag, uint32_t(eOpen));
             EXPECT_EQ(log()[0].a0, fcb(1));
             EXPECT_EQ(log()[0].a1, k0(kPaths + 5));
             EXPECT_EQ(log()[0].a2, 3u);
             EXPECT_EQ(word(kLastError), 0x77u);
         }},
        {"open of a missing device", kOpen, {k0(kPaths), 1},
         [](CPUState*) { put_string(kPaths, "none:x"); },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), kFail);
             EXPECT_EQ(word(kLastError), 19u);
             for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(word(fcb(i)), 0u);
         }},
        {"open refused by the device", kOpen, {k0(kPaths), 1},
         [](CPUState* ctx) {
             with_dev(ctx);
             put_string(kPaths, "dev:x");
             set_answer(eOpen, 1);
             set_error(eOpen, 6);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), kFail);
             EXPECT_EQ(word(kLastError), 6u);
             EXPECT_EQ(word(fcb(0)), 0u);
         }},
        // Mode 0 would hand out a descriptor whose block stays free: refused and closed at the device again.
        {"open with mode 0", kOpen, {k0(kPaths), 0},
         [](CPUState* ctx) {
             with_dev(ctx);
             put_string(kPaths, "dev:x");
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), kFail);
             EXPECT_EQ(word(kLastError), 22u);
             EXPECT_EQ(word(fcb(0)), 0u);
             EXPECT_EQ(count_tag(eClose), 1);
         }},
        {"open with mode 0 on a device that marks the block", kOpen, {k0(kPaths), 0},
         [](CPUState* ctx) {
             with_dev(ctx);
             put_string(kPaths, "dev:x");
             set_word(header(kOpenOr), 0x1000);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 0u);
             EXPECT_EQ(word(fcb(0)), 0x1000u);
         }},
        // No free block: error 24 for the caller, the program keeps running.
        {"open with every block taken", kOpen, {k0(kPaths), 1},
         [](CPUState* ctx) {
             with_dev(ctx);
             put_string(kPaths, "dev:x");
             for (uint32_t i = 0; i < 16; ++i) set_word(fcb(i), 1);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), kFail);
             EXPECT_EQ(word(kLastError), 24u);
             EXPECT_TRUE(log().empty());
         }},
        {"close of 16", kClose, {16}, nullptr,
         [](const CPUState& c) { EXPECT_EQ(v0(c), kFail); EXPECT_EQ(word(kLastError), 9u); }},
        {"close of -1", kClose, {kFail}, nullptr,
         [](const CPUState& c) { EXPECT_EQ(v0(c), kFail); EXPECT_EQ(word(kLastError), 9u); }},
        {"close of a free descriptor", kClose, {4}, with_dev,
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), kFail);
             EXPECT_EQ(word(kLastError), 9u);
             EXPECT_TRUE(log().empty());
         }},
        {"close of 5", kClose, {5}, [](CPUState* ctx) { with_dev(ctx); open_block(5, slot(0), 1); },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 5u);
             EXPECT_EQ(word(fcb(5)), 0u);
             EXPECT_EQ(word(kLastError), 0x77u);
         }},
        {"close refused by the device still frees the block", kClose, {5},
         [](CPUState* ctx) {
             with_dev(ctx);
             open_block(5, slot(0), 1);
             set_answer(eClose, 1);
             set_error(eClose, 5);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), kFail);
             EXPECT_EQ(word(kLastError), 5u);
             EXPECT_EQ(word(fcb(5)), 0u);
         }},
        {"terminal flag query", kIsTerminal, {2},
         [](CPUState*) { install(0, kDescTty); open_block(2, slot(0), 1); },
         [](const CPUState& c) { EXPECT_EQ(v0(c), 1u); }},
        {"terminal flag query, other device", kIsTerminal, {2},
         [](CPUState*) { install(0, kDescBlock); open_block(2, slot(0), 1); },
         [](const CPUState& c) { EXPECT_EQ(v0(c), 0u); }},
        {"terminal flag query of 16", kIsTerminal, {16}, nullptr, [](const CPUState& c) { EXPECT_EQ(v0(c), 0u); }},
    });
}

// ---- read, write, seek ----------------------------------------------------------------------------------------

TEST(BiosReadWriteSeek, DirectIndirectAndBlockPaths) {
    run_all({
        {"read of a free descriptor runs no console scan", kRead, {3, k0(kBuf), 4},
         [](CPUState*) {
             install(0, kDescDev);
             open_block(0, slot(0), 0x1001);  // a console block that would get the poll
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), kFail);
             EXPECT_EQ(word(kLastError), 9u);
             EXPECT_TRUE(log().empty());
         }},
        {"read on the direct path", kRead, {2, k0(kBuf), 10},
         [](CPUState*) {
             install(0, kDescStream);
             open_block(2, slot(0), 1);
             stream_file("abcd");
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 4u);
             EXPECT_EQ(std::memcmp(ram() + kBuf, "abcd", 4), 0);
             EXPECT_EQ(word(fcb(2) + 16), 4u);
         }},
        {"direct read failing with -2", kRead, {2, k0(kBuf), 10},
         [](CPUState*) {
             install(0, kDescDev);
             set_word(slot(0) + 4, 0x10);
             open_block(2, slot(0), 1);
             set_answer(eRead, 0xFFFFFFFEu);
             set_error(eRead, 5);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 0xFFFFFFFEu);
             EXPECT_EQ(word(kLastError), 5u);
         }},
        {"write on the indirect path", kWrite, {2, k0(kBuf), 5},
         [](CPUState*) {
             install(0, kDescDev);
             open_block(2, slot(0), 2);
             set_word(fcb(2) + 16, 10);
             set_answer(eTransfer, 5);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 5u);
             EXPECT_EQ(word(fcb(2) + 8), k0(kBuf));
             EXPECT_EQ(word(fcb(2) + 12), 5u);
             EXPECT_EQ(word(fcb(2) + 16), 15u);
             ASSERT_EQ(log().size(), 1u);
             EXPECT_EQ(log()[0].tag, uint32_t(eTransfer));
             EXPECT_EQ(log()[0].a1, 2u);
         }},
        {"transfer of nothing", kRead, {2, k0(kBuf), 5},
         [](CPUState*) { install(0, kDescDev); open_block(2, slot(0), 1); set_word(fcb(2) + 16, 10); },
         [](const CPUState& c) { EXPECT_EQ(v0(c), 0u); EXPECT_EQ(word(fcb(2) + 16), 10u); }},
        {"failing transfer", kRead, {2, k0(kBuf), 5},
         [](CPUState*) {
             install(0, kDescDev);
             open_block(2, slot(0), 1);
             set_answer(eTransfer, kFail);
             set_error(eTransfer, 4);
         },
         [](const CPUState& c) { EXPECT_EQ(v0(c), kFail); EXPECT_EQ(word(kLastError), 4u); }},
        {"block read of 300 bytes counts 2 blocks", kRead, {2, k0(kBuf), 300},
         [](CPUState*) { install(0, kDescBlock); open_block(2, slot(0), 1); set_answer(eTransfer, 256); },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 256u);
             EXPECT_EQ(word(fcb(2) + 12), 2u);
             EXPECT_EQ(word(fcb(2) + 16), 256u);
             EXPECT_EQ(log()[0].a1, 1u);
         }},
        {"block read of 100 bytes counts 0 blocks", kRead, {2, k0(kBuf), 100},
         [](CPUState*) { install(0, kDescBlock); open_block(2, slot(0), 1); },
         [](const CPUState& c) { EXPECT_EQ(v0(c), 0u); EXPECT_EQ(word(fcb(2) + 12), 0u); }},
        {"block read at a misaligned position", kRead, {2, k0(kBuf), 300},
         [](CPUState*) {
             install(0, kDescBlock);
             open_block(2, slot(0), 1);
             set_word(fcb(2) + 16, 100);
             set_word(fcb(2) + 12, 9);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), kFail);
             EXPECT_EQ(word(kLastError), 0x77u);
             EXPECT_EQ(word(fcb(2) + 16), 100u);
             EXPECT_EQ(count_tag(eTransfer), 0);
             EXPECT_EQ(count_tag(kCall + 0x3F), 1);
         }},
        {"console scan polls every console block in order", kScan, {},
         [](CPUState*) {
             install(0, kDescDev);
             open_block(1, slot(0), 0x1001);
             open_block(4, slot(0), 1);
             open_block(7, slot(0), 0x1002);
         },
         [](const CPUState&) {
             const std::vector<Rec> l = log();
             ASSERT_EQ(l.size(), 2u);
             EXPECT_EQ(l[0].a0, fcb(1));
             EXPECT_EQ(l[1].a0, fcb(7));
             for (const Rec& r : l) {
                 EXPECT_EQ(r.tag, uint32_t(eIoctl));
                 EXPECT_EQ(r.a1, 0x6602u);
                 EXPECT_EQ(r.a2, 0u);
             }
         }},
    });
    struct S {
        uint32_t offset, origin, before, result, position, error;
    };
    const S seeks[] = {{2048, 0, 5, 2048, 2048, 0x77}, {uint32_t(-48), 1, 2048, 2000, 2000, 0x77},
                       {12345, 2, 2000, 2000, 2000, 0x77}, {1, 3, 2000, kFail, 2000, 22}};
    for (const S& s : seeks) {
        run({"lseek", kSeek, {6, s.offset, s.origin},
             [&](CPUState*) { install(0, kDescDev); open_block(6, slot(0), 1); set_word(fcb(6) + 16, s.before); },
             [&](const CPUState& c) {
                 EXPECT_EQ(v0(c), s.result);
                 EXPECT_EQ(word(fcb(6) + 16), s.position);
                 EXPECT_EQ(word(kLastError), s.error);
                 if (s.error == 22) {
                     EXPECT_EQ(word(fcb(6) + 24), 22u);
                 }
             }});
    }
    run({"lseek on a free descriptor", kSeek, {6, 0, 0}, nullptr,
         [](const CPUState& c) { EXPECT_EQ(v0(c), kFail); EXPECT_EQ(word(kLastError), 9u); }});
}

// ---- ioctl and single bytes ----------------------------------------------------------------------------------

TEST(BiosIoctlAndBytes, Results) {
    auto opened = [](uint32_t mode) {
        return [mode](CPUState*) { install(0, kDescDev); open_block(3, slot(0), mode); };
    };
    run_all({
        {"non-blocking on", kIoctl, {3, 0x6601, 0x80000000u}, opened(1),
         [](const CPUState& c) { EXPECT_EQ(v0(c), 1u); EXPECT_EQ(word(fcb(3)), 5u); EXPECT_TRUE(log().empty()); }},
        {"non-blocking off", kIoctl, {3, 0x6601, 0}, opened(0x1005),
         [](const CPUState& c) { EXPECT_EQ(v0(c), 1u); EXPECT_EQ(word(fcb(3)), 0x1001u); }},
        {"ioctl on a free descriptor", kIoctl, {4, 0x6601, 1}, opened(1),
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), kFail);
             EXPECT_EQ(word(kLastError), 9u);
             EXPECT_EQ(word(fcb(4)), 0u);
         }},
        {"ioctl passed to the device", kIoctl, {3, 0x6602, 0},
         [opened](CPUState* ctx) { opened(1)(ctx); set_answer(eIoctl, 7); },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 1u);
             ASSERT_EQ(log().size(), 1u);
             EXPECT_EQ(log()[0].a1, 0x6602u);
         }},
        {"ioctl refused by the device", kIoctl, {3, 0x1234, 9},
         [opened](CPUState* ctx) { opened(1)(ctx); set_answer(eIoctl, kFail); set_error(eIoctl, 25); },
         [](const CPUState& c) { EXPECT_EQ(v0(c), 0u); EXPECT_EQ(word(kLastError), 25u); }},
        {"putc writes the low byte", kPutc, {0x141, 3},
         [](CPUState*) { install(0, kDescStream); open_block(3, slot(0), 2); },
         [](const CPUState& c) { EXPECT_EQ(v0(c), 1u); EXPECT_EQ(output(), "A"); }},
    });
    struct G {
        std::string input;
        uint32_t result;
    };
    const G getcs[] = {{"A", 0x41}, {"\x80", 0xFFFFFF80u}, {"\xFF", kFail}, {"", kFail}};
    for (const G& g : getcs) {
        run({"getc", kGetc, {3},
             [&](CPUState*) { install(0, kDescStream); open_block(3, slot(0), 1); stream_file(g.input); },
             [&](const CPUState& c) { EXPECT_EQ(v0(c), g.result); }});
    }
}

// ---- console ---------------------------------------------------------------------------------------------------

// The console: the terminal (a stream device) in slot 0, descriptors 0 and 1 open on it, input `in`.
std::function<void(CPUState*)> console(const std::string& in, uint32_t column = 0) {
    return [in, column](CPUState*) {
        install(0, kDescTty);
        open_block(0, slot(0), 1);
        open_block(1, slot(0), 2);
        stream_file(in);
        set_word(kColumn, column);
    };
}

TEST(BiosConsole, PutcharGetcharAndStrings) {
    struct P {
        uint32_t c, column;
        std::string out;
        uint32_t result, column_after;
    };
    const P puts[] = {
        {9, 0, "        ", 0, 8},  {9, 3, "     ", 0, 8}, {9, 7, " ", 0, 8}, {10, 5, "\r", 1, 0},
        {13, 2, "\r", 1, 3},       {0x109, 4, "\t", 1, 5}, {'x', 0, "x", 1, 1},
    };
    for (const P& p : puts) {
        run({"putchar", kPutchar, {p.c}, console("", p.column), [&](const CPUState& c) {
                 EXPECT_EQ(output(), p.out) << p.c;
                 EXPECT_EQ(v0(c), p.result) << p.c;
                 EXPECT_EQ(word(kColumn), p.column_after) << p.c;
             }});
    }
    run_all({
        {"getchar masks to seven bits", kGetchar, {}, console("\xC1"),
         [](const CPUState& c) { EXPECT_EQ(v0(c), 0x41u); }},
        // A read that brings nothing: no stale byte of the frame comes back as a character.
        {"getchar with nothing to read", kGetchar, {},
         [](CPUState* ctx) {
             console("")(ctx);
             for (uint32_t a = 0x1FFE00u; a < 0x1FFF00u; ++a) ram()[a] = 'Z';
         },
         [](const CPUState& c) { EXPECT_EQ(v0(c), kFail); }},
        {"string output", kPuts, {k0(kPaths)},
         [](CPUState* ctx) { console("")(ctx); put_string(kPaths, "hi\n"); },
         [](const CPUState&) { EXPECT_EQ(output(), "hi\r"); }},
        {"string output of a null pointer", kPuts, {0}, console(""),
         [](const CPUState&) { EXPECT_EQ(output(), reinterpret_cast<const char*>(rom_test::rom_bytes().data() + 0x97AC)); EXPECT_FALSE(output().empty()); }},
    });
}

TEST(BiosConsole, LineInput) {
    struct L {
        const char* name;
        std::string input, stored, echo;
    };
    const std::string many(130, 'k');
    const L cases[] = {
        {"erase", "AB\bC\r", "AC", "AB\b \bC\r"},
        {"backspace first rings", "\bx\r", "x", "\ax\r"},
        {"delete first is stored", "\x7F\r", "\x7F", "\x7F\r"},
        {"tab becomes a space", "\tz\n", " z", " z\r"},
        {"literal next", "\x16\x03\x03\r", "\x03", "\x03\a\r"},
        {"full line rings", many + "\r", many.substr(0, 125), many.substr(0, 125) + "\a\a\a\a\a\r"},
    };
    for (const L& l : cases) {
        run({l.name, kGets, {k0(kBuf)},
             [&](CPUState* ctx) {
                 console(l.input, 3)(ctx);
                 std::memset(ram() + kBuf, 0xEE, 200);
             },
             [&](const CPUState& c) {
                 EXPECT_EQ(v0(c), k0(kBuf));
                 EXPECT_EQ(string_at(kBuf), l.stored);
                 EXPECT_EQ(output(), l.echo);
                 EXPECT_EQ(word(kColumn), 0u);
                 EXPECT_EQ(ram()[kBuf + 126], 0xEE);  // never past the 126-byte line
             }});
    }
}

// The BIOS printf reaches the console's write byte for byte (a newline leaves as the console's return, a
// byte above 0x7F unchanged); its answer is the formatted length.
TEST(BiosConsole, PrintfThroughTheConsole) {
    const std::string format = "n=%d <%s> %x\xE9!\n";
    run({"printf", 0xBFC04F64u, {k0(kPaths), uint32_t(-42), k0(kPath2), 0xBEEF},
         [&](CPUState* ctx) {
             console("", 0)(ctx);
             put_string(kPaths, format);
             put_string(kPath2, "ab");
         },
         [](const CPUState& c) {
             EXPECT_EQ(output(), "n=-42 <ab> beef\xE9!\r");
             EXPECT_EQ(v0(c), 18u);
             EXPECT_EQ(word(kColumn), 0u);
         }});
}

// ---- path-based operations ----------------------------------------------------------------------------------

TEST(BiosPathOperations, EraseFormatRenameAndSearch) {
    auto dev_path = [](const char* p, const char* p2 = "") {
        return [p, p2](CPUState*) {
            install(0, kDescDev);
            install(1, kDescStream);
            put_string(kPaths, p);
            put_string(kPath2, p2);
        };
    };
    run_all({
        {"erase", kErase, {k0(kPaths)}, dev_path("dev:f"),
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 1u);
             EXPECT_EQ(word(kLastError), 0x77u);
             EXPECT_EQ(word(fcb(0)), 0u);
             ASSERT_EQ(log().size(), 1u);
             EXPECT_EQ(log()[0].tag, uint32_t(eErase));
             EXPECT_EQ(log()[0].a1, k0(kPaths + 4));
         }},
        {"erase refused", kErase, {k0(kPaths)},
         [&](CPUState* ctx) { dev_path("dev:f")(ctx); set_answer(eErase, 1); set_error(eErase, 2); },
         [](const CPUState& c) { EXPECT_EQ(v0(c), 0u); EXPECT_EQ(word(kLastError), 2u); EXPECT_EQ(word(fcb(0)), 0u); }},
        {"erase on a missing device", kErase, {k0(kPaths)}, dev_path("zz:f"),
         [](const CPUState& c) { EXPECT_EQ(v0(c), 0u); EXPECT_EQ(word(kLastError), 19u); }},
        {"erase with every block taken", kErase, {k0(kPaths)},
         [&](CPUState* ctx) { dev_path("dev:f")(ctx); for (uint32_t i = 0; i < 16; ++i) set_word(fcb(i), 1); },
         [](const CPUState& c) { EXPECT_EQ(v0(c), 0u); EXPECT_EQ(word(kLastError), 24u); EXPECT_TRUE(log().empty()); }},
        {"format of unit 1", kFormat, {k0(kPaths)}, dev_path("dev1:"),
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 1u);
             ASSERT_EQ(log().size(), 1u);
             EXPECT_EQ(log()[0].tag, uint32_t(eFormat));
             EXPECT_EQ(word(log()[0].a0 + 4), 1u);
             EXPECT_EQ(word(log()[0].a0 + 28), slot(0));
         }},
        {"rename on one device", kRename, {k0(kPaths), k0(kPath2)}, dev_path("dev:a", "st:b"),
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 1u);
             ASSERT_EQ(log().size(), 1u);
             const Rec r = log()[0];
             EXPECT_EQ(r.tag, uint32_t(eRename));
             EXPECT_EQ(r.a0, r.a2);
             EXPECT_EQ(r.a1, k0(kPaths + 4));
             EXPECT_EQ(r.a3, k0(kPath2 + 3));
             EXPECT_EQ(word(r.a0 + 28), slot(1));
             EXPECT_EQ(word(r.a0), 0u);
         }},
        {"rename across units", kRename, {k0(kPaths), k0(kPath2)}, dev_path("dev:a", "dev1:b"),
         [](const CPUState& c) { EXPECT_EQ(v0(c), 0u); EXPECT_EQ(word(kLastError), 18u); EXPECT_TRUE(log().empty()); }},
        {"rename to a missing device, same unit", kRename, {k0(kPaths), k0(kPath2)}, dev_path("dev:a", "zz:b"),
         [](const CPUState& c) { EXPECT_EQ(v0(c), 0u); EXPECT_EQ(word(kLastError), 19u); }},
        {"rename to a missing device, other unit", kRename, {k0(kPaths), k0(kPath2)}, dev_path("dev:a", "zz2:b"),
         [](const CPUState& c) { EXPECT_EQ(v0(c), 0u); EXPECT_EQ(word(kLastError), 18u); }},
        {"rename refused", kRename, {k0(kPaths), k0(kPath2)},
         [&](CPUState* ctx) { dev_path("dev:a", "dev:b")(ctx); set_answer(eRename, 3); set_error(eRename, 13); },
         [](const CPUState& c) { EXPECT_EQ(v0(c), 0u); EXPECT_EQ(word(kLastError), 13u); }},
        {"first search claims a block", kDirFirst, {k0(kPaths), k0(kBuf)},
         [&](CPUState* ctx) { dev_path("dev:*")(ctx); set_word(fcb(0), 1); set_answer(eFirst, k0(kBuf)); },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), k0(kBuf));
             EXPECT_EQ(word(kSearchFcb), fcb(1));
             EXPECT_EQ(log()[0].a0, fcb(1));
             EXPECT_EQ(log()[0].a2, k0(kBuf));
         }},
        {"a later search keeps its block", kDirFirst, {k0(kPaths), k0(kBuf)},
         [&](CPUState* ctx) { dev_path("dev:*")(ctx); set_word(kSearchFcb, fcb(5)); },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 0u);
             EXPECT_EQ(word(kLastError), 0x77u);
             EXPECT_EQ(log()[0].a0, fcb(5));
         }},
        {"search on a missing device", kDirFirst, {k0(kPaths), k0(kBuf)}, dev_path("zz:*"),
         [](const CPUState& c) { EXPECT_EQ(v0(c), 0u); EXPECT_EQ(word(kLastError), 19u); }},
        {"next file goes to the search block's device", kNextFile, {k0(kBuf)},
         [&](CPUState* ctx) { dev_path("dev:*")(ctx); set_word(kSearchFcb, fcb(5)); set_word(fcb(5) + 28, slot(0)); set_answer(eNext, 9); },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 9u);
             EXPECT_EQ(log()[0].tag, uint32_t(eNext));
             EXPECT_EQ(log()[0].a0, fcb(5));
             EXPECT_EQ(log()[0].a1, k0(kBuf));
         }},
        // The search block is held: an open afterwards takes another block, so neither overwrites the other.
        {"open while a search holds block 0", kOpen, {k0(kPaths), 1},
         [&](CPUState* ctx) { dev_path("dev:f")(ctx); set_word(kSearchFcb, fcb(0)); },
         [](const CPUState& c) { EXPECT_EQ(v0(c), 1u); EXPECT_EQ(word(fcb(0)), 0u); }},
    });
}

// ---- executable loading ------------------------------------------------------------------------------------

std::string exe_file(uint32_t text_at, const std::string& text, uint32_t text_size) {
    std::string f(2048, '\0');
    for (int i = 0; i < 16; ++i) f[i] = char(0xA0 + i);  // never examined
    auto put = [&](size_t o, uint32_t v) { std::memcpy(&f[o], &v, 4); };
    put(0x10, 0x80040000u);
    put(0x14, 0x1234u);
    put(0x18, text_at);
    put(0x1C, text_size);
    for (uint32_t o = 0x20; o < 0x4C; o += 4) put(o, 0x1000u + o);
    return f + text;
}

TEST(BiosExecutables, HeaderAndLoad) {
    auto file_on_st = [](const std::string& bytes) {
        return [bytes](CPUState*) {
            install(0, kDescStream);
            stream_file(bytes);
            put_string(kPaths, "st:PROG.EXE;1");
            std::memset(ram() + kRecord, 0xCC, 64);
            std::memset(ram() + 0x150000, 0xCC, 64);
        };
    };
    const std::string good = exe_file(0x80150000u, "TEXT-0123456789!", 16);
    run_all({
        {"header read of a short header", kHeaderRead, {3, k0(kRecord)},
         [&](CPUState* ctx) { file_on_st(good.substr(0, 2047))(ctx); open_block(3, slot(0), 1); },
         [](const CPUState& c) { EXPECT_EQ(v0(c), 0u); EXPECT_EQ(word(kRecord), 0xCCCCCCCCu); }},
        {"header read copies the record", kHeaderRead, {3, k0(kRecord)},
         [&](CPUState* ctx) { file_on_st(good)(ctx); open_block(3, slot(0), 1); },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 1u);
             EXPECT_EQ(word(kRecord), 0x80040000u);
             EXPECT_EQ(word(kRecord + 0x38), 0x1000u + 0x48);
             EXPECT_EQ(word(kRecord + 0x3C), 0xCCCCCCCCu);
         }},
        {"header test closes its descriptor", kHeaderTest, {k0(kPaths), k0(kRecord)}, file_on_st(good),
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 1u);
             EXPECT_EQ(word(kRecord + 8), 0x80150000u);
             EXPECT_EQ(word(fcb(0)), 0u);
         }},
        {"load", kLoad, {k0(kPaths), k0(kRecord)}, file_on_st(good),
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 1u);
             EXPECT_EQ(std::memcmp(ram() + 0x150000, "TEXT-0123456789!", 16), 0);
             EXPECT_EQ(ram()[0x150010], 0xCC);
             EXPECT_EQ(word(fcb(0)), 0u);
         }},
        // A program text that arrives short is a failed load, not a partial program to run.
        {"load of a short text", kLoad, {k0(kPaths), k0(kRecord)},
         file_on_st(exe_file(0x80150000u, "TEXT", 16)),
         [](const CPUState& c) { EXPECT_EQ(v0(c), 0u); EXPECT_EQ(word(fcb(0)), 0u); }},
        {"load of a missing file", kLoad, {k0(kPaths), k0(kRecord)},
         [&](CPUState* ctx) { file_on_st(good)(ctx); put_string(kPaths, "zz:X"); },
         [](const CPUState& c) { EXPECT_EQ(v0(c), 0u); }},
    });
}

// Load-and-execute ends in a loop of its own: the branch to itself in its body.
uint32_t load_and_execute_loop() {
    const uint32_t jump = rom_test::rom_word(0x1FC0648Cu);
    const uint32_t body = 0xB0000000u | (jump & 0x03FFFFFFu) << 2;
    for (uint32_t a = body; a < body + 1024; a += 4)
        if (rom_test::rom_word(a & 0x1FFFFFFFu) == 0x1000FFFFu) return a;
    ADD_FAILURE() << "no final loop";
    return 0;
}

TEST(BiosExecutables, LoadAndExecuteNamesAndFailures) {
    struct N {
        const char* path;
        const char* opened;  // the file part the device's open receives first, or null for none
    };
    const N cases[] = {
        {"st:prog.exe", "PROG.EXE;1"},
        {"st:abc;2", "ABC;2"},
        {"st:Mixed_9z", "MIXED_9Z;1"},
        // A name that would not fit its 36-byte buffer is a failed load; nothing is opened.
        {"st:abcdefghijabcdefghijabcdefghijabcdefghij", nullptr},
        {"st:abcdefghijabcdefghijabcdefghijab", nullptr},  // fits its buffer only without the suffix
        {"st:abcdefghijabcdefghijabcdefghij", "ABCDEFGHIJABCDEFGHIJABCDEFGHIJ;1"},  // fills it exactly with the suffix
    };
    for (const N& n : cases) {
        Call c{n.path, 0xBFC0648Cu, {k0(kPaths), 0x801F0000u, 0x10},
               [&](CPUState*) {
                   install(0, kDescStream);
                   stream_file("short");
                   put_string(kPaths, n.path);
                   set_word(0x8558 + 0x20, 0x11);
                   set_word(0x8558 + 0x24, 0x22);
               },
               [&](const CPUState& ctx) {
                   std::vector<std::string> opened;
                   for (const Rec& r : log())
                       if (r.tag == uint32_t(eOpen)) opened.push_back(string_at(r.a1));
                   if (n.opened) {
                       ASSERT_EQ(opened.size(), 1u);
                       EXPECT_EQ(opened[0], n.opened);
                   } else {
                       EXPECT_TRUE(opened.empty());
                   }
                   EXPECT_EQ(word(0x8554), 0x11u);
                   EXPECT_EQ(word(0x8550), 0x22u);
                   EXPECT_EQ(word(fcb(0)), 0u);
                   EXPECT_EQ(ctx.cop0[PSX_COP0_SR] & 0x401u, 0x401u);
               },
               load_and_execute_loop()};
        run(c);
    }
}

// A program that records what it starts with (a0, a1, sp, fp, gp at text + 0x100) and returns 0x55.
constexpr uint32_t kProgText = 0x80150000u, kProgSeen = 0x150100u, kBss = 0x150200u;
std::string program_text() {
    const uint32_t code[] = {
        0x3C088015u,  // lui   t0, 0x8015
        0xAD040100u,  // sw    a0, 0x100(t0)
        0xAD050104u,  // sw    a1, 0x104(t0)
        0xAD1D0108u,  // sw    sp, 0x108(t0)
        0xAD1E010Cu,  // sw    fp, 0x10C(t0)
        0xAD1C0110u,  // sw    gp, 0x110(t0)
        0x24020055u,  // addiu v0, zero, 0x55
        0x03E00008u,  // jr    ra
        0x00000000u,
    };
    return std::string(reinterpret_cast<const char*>(code), sizeof code);
}
// The program's file: entry and text at kProgText, gp 0x1234, a 5-byte BSS, the stack words given.
std::string program_file(uint32_t stack_base, uint32_t stack_offset) {
    const std::string text = program_text();
    std::string f = exe_file(kProgText, text, uint32_t(text.size()));
    auto put = [&](size_t o, uint32_t v) { std::memcpy(&f[o], &v, 4); };
    put(0x10, kProgText);
    put(0x28, k0(kBss));
    put(0x2C, 5);
    put(0x30, stack_base);
    put(0x34, stack_offset);
    return f;
}
struct Seen {
    uint32_t a0, a1, sp, fp, gp;
};
Seen seen() { return {word(kProgSeen), word(kProgSeen + 4), word(kProgSeen + 8), word(kProgSeen + 12), word(kProgSeen + 16)}; }
// A BSS of 5 bytes clears two whole words and nothing after them.
void expect_bss_cleared() {
    for (uint32_t o = 0; o < 8; ++o) EXPECT_EQ(ram()[kBss + o], 0) << o;
    for (uint32_t o = 8; o < 16; ++o) EXPECT_EQ(ram()[kBss + o], 0xCC) << o;
}
std::string rom_text(uint32_t a) { return reinterpret_cast<const char*>(rom_test::rom_bytes().data() + (a & 0x7FFFFu)); }

// Execute straight from a record: the program gets the record's stack (base + offset) or, with base 0, the
// caller's; whatever the program answers, the call answers 1 with the caller's ra, sp, fp, gp and s0 back.
TEST(BiosExecutables, ExecuteReturnsOneWithTheCallersRegisters) {
    struct S {
        const char* name;
        uint32_t base, offset, sp;
    };
    const S cases[] = {
        {"the record's stack", 0x801E0000u, 0x100u, 0x801E0100u},
        {"the caller's stack", 0, 0x100u, 0x801FFF00u},
    };
    for (const S& s : cases) {
        const std::string file = program_file(s.base, s.offset);
        run({s.name, 0xBFC06634u, {k0(kRecord), 7, 9},
             [&](CPUState* ctx) {
                 std::memcpy(ram() + kRecord, file.data() + 0x10, 60);
                 std::memcpy(ram() + 0x150000, file.data() + 2048, file.size() - 2048);
                 std::memset(ram() + kBss, 0xCC, 16);
                 ctx->gpr[16] = 0x5050u;
                 ctx->gpr[28] = 0x2828u;
                 ctx->gpr[30] = 0x3030u;
             },
             [&](const CPUState& c) {
                 EXPECT_EQ(v0(c), 1u);
                 const Seen p = seen();
                 EXPECT_EQ(p.a0, 7u);
                 EXPECT_EQ(p.a1, 9u);
                 EXPECT_EQ(p.sp, s.sp);
                 EXPECT_EQ(p.fp, s.base ? s.sp : 0x3030u);
                 EXPECT_EQ(p.gp, 0x1234u);
                 expect_bss_cleared();
                 EXPECT_EQ(c.gpr[16], 0x5050u);
                 EXPECT_EQ(c.gpr[28], 0x2828u);
                 EXPECT_EQ(c.gpr[29], 0x801FFF00u);
                 EXPECT_EQ(c.gpr[30], 0x3030u);
                 EXPECT_EQ(c.gpr[31], kSentinel);
             }});
    }
}

// Load-and-execute of a program on the test device: loaded, its BSS cleared, started on the caller's stack
// words (which replace the file's) with a0 = 1, a1 = 0; when it returns, the console says so, the second
// attempt (path 0) finds nothing and the routine stays in its loop.
TEST(BiosExecutables, LoadAndExecuteRunsAProgramThatReturns) {
    const std::string file = program_file(0x801E0000u, 0x100u);
    run({"load and execute", 0xBFC0648Cu, {k0(kPaths), 0x801F0000u, 0x10},
         [&](CPUState* ctx) {
             console("")(ctx);
             install(1, kDescStream);
             stream_file(file);
             put_string(kPaths, "st:prog.exe");
             std::memset(ram() + kBss, 0xCC, 16);
             set_word(0x8558 + 0x20, 0x11);
             set_word(0x8558 + 0x24, 0x22);
         },
         [&](const CPUState&) {
             EXPECT_EQ(std::string(reinterpret_cast<const char*>(ram() + 0x150000), program_text().size()),
                       program_text());
             const Seen p = seen();
             EXPECT_EQ(p.a0, 1u);
             EXPECT_EQ(p.a1, 0u);
             EXPECT_EQ(p.sp, 0x801F0010u);
             EXPECT_EQ(p.fp, 0x801F0010u);
             EXPECT_EQ(p.gp, 0x1234u);
             expect_bss_cleared();
             EXPECT_EQ(word(0x8554), 0x11u);
             EXPECT_EQ(word(0x8550), 0x22u);
             EXPECT_EQ(word(0x8558 + 0x20), 0x801F0000u);
             EXPECT_EQ(word(0x8558 + 0x24), 0x10u);
             EXPECT_EQ(word(fcb(2)), 0u);
             // No load-failure message: only the program's end and the final word.
             std::string want = rom_text(0xBFC09A4Cu) + rom_text(0xBFC09A68u);
             for (char& ch : want)
                 if (ch == '\n') ch = '\r';
             EXPECT_EQ(output(), want);
         },
         load_and_execute_loop()});
}

// ---- code patches and CD-ROM driver words ----------------------------------------------------------------------

TEST(BiosCodePatches, RewritesAndResults) {
    struct P {
        uint32_t entry, result, w8, w12, w20, kernel_at, kernel_value;
    };
    constexpr uint32_t kSite = 0x30000u, kKeep = 0x5A5A5A5Au;
    const P cases[] = {
        {0xBFC08078u, 1, 0x10000000u, 0, 0, 0x4BFC, 1},   {0xBFC080ACu, 1, 0x10000009u, 0, kKeep, 0x4C04, 200},
        {0xBFC080D0u, 1, 0x10000009u, 0, kKeep, 0x4C04, 40},
    };
    for (const P& p : cases) {
        run({"code patch", p.entry, {k0(kSite)},
             [](CPUState*) { for (uint32_t o = 0; o < 32; o += 4) set_word(kSite + o, kKeep); },
             [&](const CPUState& c) {
                 EXPECT_EQ(v0(c), p.result) << std::hex << p.entry;
                 EXPECT_EQ(word(kSite + 8), p.w8);
                 EXPECT_EQ(word(kSite + 12), p.w12);
                 EXPECT_EQ(word(kSite + 16), kKeep);
                 EXPECT_EQ(word(kSite + 20), p.w20);
                 EXPECT_EQ(word(p.kernel_at), p.kernel_value);
             }});
    }
    run({"response bytes", 0xBFC03CECu, {k0(kBuf), k0(kBuf + 1)},
         [](CPUState*) { ram()[0x5EED] = 1; ram()[0x5EEC] = 0x80; },
         [](const CPUState& c) { EXPECT_EQ(v0(c), 0x80u); EXPECT_EQ(ram()[kBuf], 1); EXPECT_EQ(ram()[kBuf + 1], 0x80); }});
    run({"acknowledge flag", 0xBFC03D0Cu, {1, 0}, [](CPUState*) { set_word(0x5EDC, 1); },
         [](const CPUState& c) { EXPECT_EQ(v0(c), 1u); EXPECT_EQ(word(0x5EDC), 0u); EXPECT_EQ(c.gpr[4], 0x5EDCu); }});
}

// A block device that claims a block size of 0: the read's division meets the zero-divisor check, whose BREAK
// in BIOS code halts through the fatal halt naming the routine and the address, natively and interpreted.
TEST(BiosFaultsDeathTest, BreakInTheBlockReadHalts) {
    ASSERT_EQ(psx_bios_activate(&ZidiZEDO_psx_bios_backend), 1);
    for (int interpreted = 0; interpreted < 2; ++interpreted) {
        SCOPED_TRACE(interpreted ? "interpreted" : "native");
        auto read_block = [&] {
            CPUState ctx{};
            base(&ctx);
            install(0, kDescBlock);
            set_word(slot(0) + 8, 0);
            open_block(2, slot(0), 1);
            ctx.gpr[4] = 2;
            ctx.gpr[5] = k0(kBuf);
            ctx.gpr[6] = 256;
            if (interpreted) {
                ctx.pc = kRead;
                uint64_t steps = 0;
                psx_interp_run(&ctx, kSentinel, 1000000, &steps);
            } else {
                run_mixed(&ctx, kRead, kSentinel);
            }
        };
        EXPECT_EXIT(read_block(), ::testing::ExitedWithCode(1),
                    "BREAK @ PC=0xBFC2[0-9A-F]+, code=0x01C00\nBIOS fault: BREAK at PC=0xBFC2[0-9A-F]+ in routine "
                    "0x1FC2[0-9A-F]+, guest address 0xBFC2[0-9A-F]+, last kernel call");
    }
    psx_bios_registry_reset_for_test();
}

}  // namespace files_test
