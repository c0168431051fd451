// The BIOS file layer and console: device table, path names, file control blocks, descriptor and path
// operations and console characters. Every case calls its routine's entry with devices and kernel-call tables
// of the guest's own (tests/guest/files_device.s): the ROM routines run natively, the guest's code
// interpreted, and the whole run is replayed by the interpreter in lockstep (tests/rom/files_fixture.h).
#include "tests/rom/files_fixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace files_test {

// ---- file control blocks -------------------------------------------------------------------------------------

TEST(BiosFileBlocks, LookupAndAllocation) {
    // Each case gives a name, the routine's entry, its arguments from a0 on, a setup that runs
    // before the call (or nullptr) and the checks made after it. Blocks are 44 bytes apart from
    // 0x6238, so lookup 15 answers 0x6238 + 15 * 44 = 0x64CC. Numbers outside 0..15 answer 0, and
    // -1 does too.
    run_all({
        {"lookup 0", kLookup, {0}, nullptr, [](const CPUState& c) { EXPECT_EQ(v0(c), 0x6238u); }},
        {"lookup 15", kLookup, {15}, nullptr, [](const CPUState& c) { EXPECT_EQ(v0(c), 0x64CCu); }},
        {"lookup 16", kLookup, {16}, nullptr, [](const CPUState& c) { EXPECT_EQ(v0(c), 0u); }},
        {"lookup -1", kLookup, {kFail}, nullptr, [](const CPUState& c) { EXPECT_EQ(v0(c), 0u); }},
        {"allocation, all free", kAlloc, {}, nullptr, [](const CPUState& c) { EXPECT_EQ(v0(c), 0x6238u); }},
        {"allocation, 0..14 open",
         kAlloc,
         {},
         [](CPUState*) {
             // A non-zero first word marks a block as taken. With 0..14 taken only the last block
             // is left, so the search has to run to the very end of the table to find 0x64CC.
             for (uint32_t i = 0; i < 15; ++i) set_word(fcb(i), 1);
         },
         [](const CPUState& c) { EXPECT_EQ(v0(c), 0x64CCu); }},
        {"allocation, only 3 free",
         kAlloc,
         {},
         [](CPUState*) {
             // The single gap is in the middle: block 3 lies at 0x6238 + 3 * 44 = 0x62BC. Taken
             // blocks on both sides show that the search neither stops early nor runs past the
             // gap.
             for (uint32_t i = 0; i < 16; ++i) set_word(fcb(i), i == 3 ? 0 : 1);
         },
         [](const CPUState& c) { EXPECT_EQ(v0(c), 0x62BCu); }},
        // No free block: reported as 0 to the caller, with no abort out of the running program.
        {"allocation, all open",
         kAlloc,
         {},
         [](CPUState*) {
             for (uint32_t i = 0; i < 16; ++i) set_word(fcb(i), 1);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 0u);
             // An empty log means that no device entry and no kernel call ran, so the full table
             // is reported through the return value alone.
             EXPECT_TRUE(log().empty());
         }},
        // The block a directory search holds is never handed out.
        {"allocation skips the search block",
         kAlloc,
         {},
         [](CPUState*) { set_word(kSearchFcb, fcb(0)); },
         [](const CPUState& c) { EXPECT_EQ(v0(c), fcb(1)); }},
    });
}

// ---- device table ------------------------------------------------------------------------------------------

TEST(BiosDeviceTable, InstallNumbersTheBlocksAndAddsTheDevices) {
    run({"install, configuration 0",
         kInstall,
         {0},
         [](CPUState*) {
             // The whole table, 16 blocks of 44 bytes or 704 in all, is filled with a pattern
             // first. The zeros and block numbers checked below can then only come from the
             // install routine and not from memory that happened to be clear.
             for (uint32_t a = kFcbTable; a < kFcbTable + 704; a += 4) set_word(a, 0xA5A5A5A5u);
             set_word(kSearchFcb, 0x1234);
             set_word(0x5F14, 0x55);
         },
         [](const CPUState&) {
             // 0x140 and 0x144 hold the block table's address and its size in bytes: 0x2C0 is 704,
             // the same span the setup fills. 0x150 holds 0x5F18, and the next word is 0x6238,
             // which is 800 bytes further on, room for ten device slots of 80 bytes.
             EXPECT_EQ(word(0x140), 0x6238u);
             EXPECT_EQ(word(0x144), 0x2C0u);
             EXPECT_EQ(word(0x150), 0x5F18u);
             EXPECT_EQ(word(0x154), 0x6238u);
             EXPECT_EQ(word(0x4C6C), 0u);
             EXPECT_EQ(word(kSearchFcb), 0u);
             EXPECT_EQ(word(0x5F14), 0u);
             // The console: the terminal in slot 0, descriptors 0 and 1 open on it for reading and writing.
             EXPECT_EQ(word(slot(0)), word(kDescTty));
             // The first word of an open block is its mode. Descriptor 0 is opened with 1 for
             // reading and descriptor 1 with 2 for writing, and the word at +28 of both points to
             // the terminal's slot.
             EXPECT_EQ(word(fcb(0)), 1u);
             EXPECT_EQ(word(fcb(1)), 2u);
             EXPECT_EQ(word(fcb(0) + 28), slot(0));
             EXPECT_EQ(word(fcb(1) + 28), slot(0));
             // The loop stops before offset 40 because the last word of a block is not cleared: it
             // holds the block's own number, checked next.
             for (uint32_t i = 2; i < 16; ++i)
                 for (uint32_t o = 0; o < 40; o += 4) EXPECT_EQ(word(fcb(i) + o), 0u) << i << " " << o;
             // Blocks 0 and 1 are included, so opening the console on them must leave the number
             // at +40 in place.
             for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(word(fcb(i) + 40), i);
             // The CD-ROM and card adders follow, in this order.
             std::vector<uint32_t> calls;
             // Kernel calls are logged as kCall plus the call number, while device entries have
             // tags below kCall. The filter drops the entries, and comparing the whole vector then
             // checks the calls, their order and that there are no others.
             for (const Rec& r : log())
                 if (r.tag >= kCall) calls.push_back(r.tag - kCall);
             EXPECT_EQ(calls, (std::vector<uint32_t>{0x96, 0x97}));
         }});
    run({"console install, configuration 2: the old terminal goes, none comes",
         kTtyInstall,
         {2},
         [](CPUState*) {
             // The setup puts a terminal in slot 0 with descriptor 0 open on it, so there is
             // something to remove.
             install(0, kDescTty);
             open_block(0, slot(0), 1);
         },
         [](const CPUState&) {
             // A zero name word makes a slot free. Block 0 still reads as open with mode 1
             // afterwards: removing the device does not free the blocks that point to it.
             EXPECT_EQ(word(slot(0)), 0u);
             EXPECT_EQ(word(fcb(0)), 1u);
             EXPECT_EQ(count_tag(eRemoval), 1);
             // Counts cannot be negative, so a sum of 0 means that neither of the two calls was
             // made.
             EXPECT_EQ(count_tag(kCall + 0x98) + count_tag(kCall + 0x99), 0);
         }});
}

TEST(BiosDeviceTable, AddFindRemoveAndList) {
    run_all({
        {"add takes the lowest free slot and calls init",
         kAdd,
         {k0(kDescDev)},
         [](CPUState*) {
             // With slots 0 and 2 taken, slot 1 is the lowest free one. An add that simply went
             // behind the last device would land in slot 3.
             install(0, kDescStream);
             install(2, kDescBlock);
             set_word(slot(1) + 8, 0x99);  // a freed slot keeps its old words until reused
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 1u);
             // All 80 bytes are compared, so the stale word at +8 must have been overwritten: an
             // add copies the whole descriptor and not just the name and the entries.
             EXPECT_EQ(0, std::memcmp(ram() + slot(1), ram() + kDescDev, 80));
             ASSERT_EQ(log().size(), 1u);
             EXPECT_EQ(log()[0].tag, uint32_t(eInit));
         }},
        {"an eleventh add is refused without calling init",
         kAdd,
         {k0(kDescDev)},
         [](CPUState*) {
             // The device table has ten slots. Filling all of them leaves no place to copy to, and
             // the device's init must not run for a device that was not added.
             for (uint32_t i = 0; i < 10; ++i) install(i, kDescStream);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 0u);
             EXPECT_TRUE(log().empty());
         }},
        {"find returns the lower of two equal names",
         kFind,
         {},
         [](CPUState* ctx) {
             install(1, kDescDev);
             install(3, kDescDev);
             // The first word of a descriptor is the pointer to its name. It goes straight into a0
             // (register 4) here, because the value has to be read from guest memory once the
             // setup runs.
             ctx->gpr[4] = word(kDescDev);  // the name pointer itself
         },
         [](const CPUState& c) {
             // Slots 1 and 3 carry the same name and the lower one is returned. A hit prints
             // nothing, unlike a miss.
             EXPECT_EQ(v0(c), slot(1));
             EXPECT_TRUE(log().empty());
         }},
        {"find of a missing name prints two messages and the listing",
         kFind,
         {},
         [](CPUState* ctx) {
             install(0, kDescDev);
             install(4, kDescStream);
             put_string(kPaths, "nope");
             ctx->gpr[4] = k0(kPaths);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 0u);
             const std::vector<Rec> l = log();
             // Two messages come first, then one line for each installed device. Slots 1 to 3 are
             // empty and produce no line, so the device in slot 4 directly follows the one in slot
             // 0, for four prints in all.
             ASSERT_EQ(l.size(), 4u);
             for (const Rec& r : l) EXPECT_EQ(r.tag, kCall + 0x3F);
             EXPECT_EQ(l[0].a0, 0xBFC09710u);
             EXPECT_EQ(l[0].a1, k0(kPaths));
             EXPECT_EQ(l[1].a0, 0xBFC09728u);
             // A listing line has its own format string and gets the device's name pointer in a1
             // and the descriptor word at +12 in a2.
             EXPECT_EQ(l[2].a0, 0xBFC09704u);
             EXPECT_EQ(l[2].a1, word(kDescDev));
             EXPECT_EQ(l[2].a2, word(kDescDev + 12));
             EXPECT_EQ(l[3].a1, word(kDescStream));
         }},
        {"remove takes only the lower of two and calls its removal entry",
         kRemove,
         {},
         [](CPUState* ctx) {
             install(2, kDescDev);
             install(5, kDescDev);
             // The name is a separate copy of the characters, not the descriptor's own pointer, so
             // a match here has to come from comparing text.
             put_string(kPaths, "dev");
             ctx->gpr[4] = k0(kPaths);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 1u);
             // Removal clears the name word and leaves the rest of the slot, as the entry check on
             // the next line shows. The entry enumerators double as word indexes into the
             // descriptor, hence the 4 * eOpen.
             EXPECT_EQ(word(slot(2)), 0u);
             EXPECT_EQ(word(slot(2) + 4 * eOpen), entry(eOpen));
             // The second device of the same name stays installed. Removing both takes two calls.
             EXPECT_EQ(word(slot(5)), word(kDescDev));
             ASSERT_EQ(log().size(), 1u);
             EXPECT_EQ(log()[0].tag, uint32_t(eRemoval));
             EXPECT_EQ(log()[0].a0, k0(kPaths));
         }},
        {"remove of a missing name",
         kRemove,
         {},
         [](CPUState* ctx) {
             install(0, kDescDev);
             put_string(kPaths, "xyz");
             ctx->gpr[4] = k0(kPaths);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 0u);
             // A remove that finds nothing returns 0 in silence, without the messages and listing
             // that a failed find prints.
             EXPECT_TRUE(log().empty());
         }},
        {"aux word set", kAuxSet, {0xCAFE}, nullptr, [](const CPUState&) { EXPECT_EQ(word(0x5F14), 0xCAFEu); }},
        {"aux word get",
         kAuxGet,
         {},
         [](CPUState*) { set_word(0x5F14, 0xBEEF); },
         [](const CPUState& c) { EXPECT_EQ(v0(c), 0xBEEFu); }},
    });
}

TEST(BiosDeviceTable, StandardDescriptorsCloseAllAndAbort) {
    run_all({
        {"standard descriptors on the terminal",
         kStdDesc,
         {},
         [](CPUState*) {
             // Descriptors 0 and 1 start out open on another device, and the terminal sits in slot
             // 1. The routine therefore has to find the terminal by searching the table and cannot
             // assume slot 0.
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
             // Both old descriptors are closed at their device before they are opened again.
             // Without these closes blocks 0 and 1 would still be taken, and the opens would get
             // higher numbers.
             EXPECT_EQ(count_tag(eClose), 2);
         }},
        {"standard descriptors without a terminal",
         kStdDesc,
         {},
         nullptr,
         [](const CPUState& c) {
             // With no terminal installed the open fails with error 19, the same error as for any
             // path on a missing device, and descriptors 0 and 1 are left free.
             EXPECT_EQ(v0(c), kFail);
             EXPECT_EQ(word(kLastError), 19u);
             EXPECT_EQ(word(fcb(0)), 0u);
             EXPECT_EQ(word(fcb(1)), 0u);
         }},
        {"close-all closes every descriptor, re-installs the console and exits with its argument",
         0xBFC04538u,
         {0x42},
         [](CPUState*) {
             install(0, kDescTty);
             install(1, kDescDev);
             // Two blocks that are not neighbours are open, so the closing loop has to pass over
             // free blocks instead of stopping at the first one.
             open_block(3, slot(1), 1);
             open_block(9, slot(1), 1);
         },
         [](const CPUState&) {
             EXPECT_EQ(count_tag(eClose), 2);
             EXPECT_EQ(word(fcb(3)), 0u);
             EXPECT_EQ(word(fcb(9)), 0u);
             // After the closes the console is set up again, with the same result as at install:
             // descriptors 0 and 1 open for reading and writing, and the terminal back in slot 0.
             EXPECT_EQ(word(fcb(0)), 1u);
             EXPECT_EQ(word(fcb(1)), 2u);
             EXPECT_EQ(word(slot(0)), word(kDescTty));
             const std::vector<Rec> l = log();
             ASSERT_FALSE(l.empty());
             // The exit call must be the last record. Made any earlier, it would leave the program
             // before the descriptors were closed and the console was back.
             EXPECT_EQ(l.back().tag, kCall + 0x3A);
             EXPECT_EQ(l.back().a0, 0x42u);
         }},
        {"I/O abort prints its own message with the caller's a1..a3",
         0xBFC04348u,
         {0x1111, 0x2222, 0x3333, 0x4444},
         nullptr,
         [](const CPUState&) {
             const std::vector<Rec> l = log();
             ASSERT_EQ(l.size(), 2u);
             EXPECT_EQ(l[0].tag, kCall + 0x3F);
             // The caller's a0 (0x1111) is replaced by the routine's own message, while a1 to a3
             // pass through unchanged as the arguments for printing it. Call 0xB2 with argument 1
             // follows the message.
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
    // One parse and its expected results. The unit is checked whether or not the device is found,
    // while file_offset only counts when it is.
    struct P {
        const char* path;
        const char* device;  // installed in slot 1 under this name ("" = nothing found expected)
        bool found;
        uint32_t unit;
        int file_offset;  // of the result inside the path
    };
    // The name ends at the first digit or colon, and digits are read as hex places, so "xy10" is
    // unit 0x10. In "a1b2" the b takes up a place but adds nothing: 1, 0, 2 gives 0x102. Nine
    // digits overflow 32 bits and the leading 1 drops out. Leading blanks are skipped but still
    // count in the offset: "  abc:X" gives 2 + 3 + 1 = 6. Without a colon the file part is the
    // empty end of the path.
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
        run({p.path,
             kParse,
             {k0(kPaths), k0(kBuf), k0(kBuf + 4)},
             [&](CPUState* ctx) {
                 put_string(kPaths, p.path);
                 // The device name gets its own place in guest memory, and slot 1's name word is
                 // pointed at it. The parser only compares names, so the slot needs no other
                 // descriptor words here.
                 put_string(kStrings + 0x340, p.device);
                 set_word(slot(1), k0(kStrings + 0x340));
                 // Both result words start with a marker. The parser must write them even when it
                 // fails: the device word becomes 0, and the unit is stored all the same.
                 set_word(kBuf, 0xDEAD);
                 set_word(kBuf + 4, 0xDEAD);
                 // Register 16 must survive the call and the stack pointer must come back to where
                 // it was. The 40-character device name makes this matter most, since a copy
                 // running past the parser's buffer could overwrite saved registers.
                 ctx->gpr[16] = 0x5050;
             },
             [&](const CPUState& c) {
                 EXPECT_EQ(word(kBuf + 4), p.unit);
                 EXPECT_EQ(c.gpr[16], 0x5050u);
                 EXPECT_EQ(c.gpr[29], 0x801FFF00u);
                 if (p.found) {
                     // The result is a pointer into the caller's path, not a copy: for "xy10:FILE"
                     // it points at the F, 5 bytes in.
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
        {"open gives the lowest free descriptor with the device filled in",
         kOpen,
         {k0(kPaths), 3},
         [](CPUState*) {
             install(0, kDescStream);
             install(1, kDescDev);
             // Block 0 is taken and the wanted device is in slot 1, so the descriptor returned is
             // 1. The 77 in block 1 is a stale position, which the open has to reset to 0.
             set_word(fcb(0), 1);
             set_word(fcb(1) + 16, 77);
             put_string(kPaths, "dev2:name");
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 1u);
             EXPECT_EQ(word(fcb(1)), 3u);
             // The unit from "dev2" is stored at +4. The device's open then receives the block,
             // the path behind "dev2:" (5 characters on) and the mode.
             EXPECT_EQ(word(fcb(1) + 4), 2u);
             EXPECT_EQ(word(fcb(1) + 16), 0u);
             EXPECT_EQ(word(fcb(1) + 28), slot(1));
             ASSERT_EQ(log().size(), 1u);
             EXPECT_EQ(log()[0].tag, uint32_t(eOpen));
             EXPECT_EQ(log()[0].a0, fcb(1));
             EXPECT_EQ(log()[0].a1, k0(kPaths + 5));
             EXPECT_EQ(log()[0].a2, 3u);
             // A successful open does not clear the last-error word to zero. A caller can only
             // rely on that word after a failing result.
             EXPECT_EQ(word(kLastError), 0x77u);
         }},
        {"open of a missing device",
         kOpen,
         {k0(kPaths), 1},
         [](CPUState*) { put_string(kPaths, "none:x"); },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), kFail);
             EXPECT_EQ(word(kLastError), 19u);
             // Every block is checked, so a block claimed before the device turned out to be
             // missing would have to be free again.
             for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(word(fcb(i)), 0u);
         }},
        {"open refused by the device",
         kOpen,
         {k0(kPaths), 1},
         [](CPUState* ctx) {
             with_dev(ctx);
             put_string(kPaths, "dev:x");
             // A non-zero answer from a device's open is a refusal. The caller sees -1 rather than
             // the device's answer, the device's error 6 becomes the last error, and the block is
             // given back.
             set_answer(eOpen, 1);
             set_error(eOpen, 6);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), kFail);
             EXPECT_EQ(word(kLastError), 6u);
             EXPECT_EQ(word(fcb(0)), 0u);
         }},
        // Mode 0 would hand out a descriptor whose block stays free: refused and closed at the device again.
        {"open with mode 0",
         kOpen,
         {k0(kPaths), 0},
         [](CPUState* ctx) {
             with_dev(ctx);
             put_string(kPaths, "dev:x");
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), kFail);
             // The mode is stored in the word that also marks a block as taken, so 0 would leave
             // the block looking free. The device had already accepted the open, which is why it
             // gets one matching close.
             EXPECT_EQ(word(kLastError), 22u);
             EXPECT_EQ(word(fcb(0)), 0u);
             EXPECT_EQ(count_tag(eClose), 1);
         }},
        {"open with mode 0 on a device that marks the block",
         kOpen,
         {k0(kPaths), 0},
         [](CPUState* ctx) {
             with_dev(ctx);
             put_string(kPaths, "dev:x");
             // This device sets 0x1000 in the block's first word during its open. 0 | 0x1000 is
             // non-zero, so the block counts as taken and descriptor 0 is a valid result even with
             // mode 0.
             set_word(header(kOpenOr), 0x1000);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 0u);
             EXPECT_EQ(word(fcb(0)), 0x1000u);
         }},
        // No free block: error 24 for the caller, the program keeps running.
        {"open with every block taken",
         kOpen,
         {k0(kPaths), 1},
         [](CPUState* ctx) {
             with_dev(ctx);
             put_string(kPaths, "dev:x");
             for (uint32_t i = 0; i < 16; ++i) set_word(fcb(i), 1);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), kFail);
             EXPECT_EQ(word(kLastError), 24u);
             // The block is looked for before the device is called. A device that had opened a
             // file with no block to hold it could never be told to close it.
             EXPECT_TRUE(log().empty());
         }},
        {"close of 16",
         kClose,
         {16},
         nullptr,
         [](const CPUState& c) {
             // 16 is the first number past the table. It gives error 9, the same as -1 and as a
             // descriptor that is in range but free.
             EXPECT_EQ(v0(c), kFail);
             EXPECT_EQ(word(kLastError), 9u);
         }},
        {"close of -1",
         kClose,
         {kFail},
         nullptr,
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), kFail);
             EXPECT_EQ(word(kLastError), 9u);
         }},
        {"close of a free descriptor",
         kClose,
         {4},
         with_dev,
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), kFail);
             EXPECT_EQ(word(kLastError), 9u);
             // A free block is refused before any device entry is reached; the device pointer at
             // +28 of such a block means nothing.
             EXPECT_TRUE(log().empty());
         }},
        {"close of 5",
         kClose,
         {5},
         [](CPUState* ctx) {
             with_dev(ctx);
             open_block(5, slot(0), 1);
         },
         [](const CPUState& c) {
             // A successful close returns the descriptor number itself, not 0 or 1.
             EXPECT_EQ(v0(c), 5u);
             EXPECT_EQ(word(fcb(5)), 0u);
             EXPECT_EQ(word(kLastError), 0x77u);
         }},
        {"close refused by the device still frees the block",
         kClose,
         {5},
         [](CPUState* ctx) {
             with_dev(ctx);
             open_block(5, slot(0), 1);
             set_answer(eClose, 1);
             set_error(eClose, 5);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), kFail);
             EXPECT_EQ(word(kLastError), 5u);
             // The block is freed whatever the device answers, so a failed close cannot be tried
             // again: the descriptor no longer exists.
             EXPECT_EQ(word(fcb(5)), 0u);
         }},
        {"terminal flag query",
         kIsTerminal,
         {2},
         [](CPUState*) {
             // The answer comes from the kind of device that the descriptor is open on, not from
             // the descriptor number: 2 is a terminal here and is not one in the next case.
             install(0, kDescTty);
             open_block(2, slot(0), 1);
         },
         [](const CPUState& c) { EXPECT_EQ(v0(c), 1u); }},
        {"terminal flag query, other device",
         kIsTerminal,
         {2},
         [](CPUState*) {
             install(0, kDescBlock);
             open_block(2, slot(0), 1);
         },
         [](const CPUState& c) { EXPECT_EQ(v0(c), 0u); }},
        {"terminal flag query of 16", kIsTerminal, {16}, nullptr, [](const CPUState& c) { EXPECT_EQ(v0(c), 0u); }},
    });
}

// ---- read, write, seek ----------------------------------------------------------------------------------------

TEST(BiosReadWriteSeek, DirectIndirectAndBlockPaths) {
    run_all({
        {"read of a free descriptor runs no console scan",
         kRead,
         {3, k0(kBuf), 4},
         [](CPUState*) {
             install(0, kDescDev);
             // Descriptor 3 is free. The bad descriptor has to be refused before the console poll,
             // or the log would show an ioctl for block 0.
             open_block(0, slot(0), 0x1001);  // a console block that would get the poll
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), kFail);
             EXPECT_EQ(word(kLastError), 9u);
             EXPECT_TRUE(log().empty());
         }},
        {"read on the direct path",
         kRead,
         {2, k0(kBuf), 10},
         [](CPUState*) {
             install(0, kDescStream);
             open_block(2, slot(0), 1);
             // The file holds 4 bytes and 10 are asked for. The position at +16 moves by the 4
             // that arrived, not by the request.
             stream_file("abcd");
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 4u);
             EXPECT_EQ(std::memcmp(ram() + kBuf, "abcd", 4), 0);
             EXPECT_EQ(word(fcb(2) + 16), 4u);
         }},
        {"direct read failing with -2",
         kRead,
         {2, k0(kBuf), 10},
         [](CPUState*) {
             install(0, kDescDev);
             // Setting the descriptor's word at +4 to 0x10 puts this device on the direct path,
             // where its read entry is called. Otherwise the same device is served through
             // eTransfer.
             set_word(slot(0) + 4, 0x10);
             open_block(2, slot(0), 1);
             // The direct path hands the device's negative answer to the caller as it is: -2 stays
             // -2 and is not turned into -1.
             set_answer(eRead, 0xFFFFFFFEu);
             set_error(eRead, 5);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 0xFFFFFFFEu);
             EXPECT_EQ(word(kLastError), 5u);
         }},
        {"write on the indirect path",
         kWrite,
         {2, k0(kBuf), 5},
         [](CPUState*) {
             install(0, kDescDev);
             open_block(2, slot(0), 2);
             set_word(fcb(2) + 16, 10);
             set_answer(eTransfer, 5);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 5u);
             // On the indirect path the buffer address and the count travel in the block at +8 and
             // +12. The entry itself only gets a direction in a1: 2 for a write, 1 for a read. The
             // position goes from 10 to 10 + 5 = 15.
             EXPECT_EQ(word(fcb(2) + 8), k0(kBuf));
             EXPECT_EQ(word(fcb(2) + 12), 5u);
             EXPECT_EQ(word(fcb(2) + 16), 15u);
             ASSERT_EQ(log().size(), 1u);
             EXPECT_EQ(log()[0].tag, uint32_t(eTransfer));
             EXPECT_EQ(log()[0].a1, 2u);
         }},
        {"transfer of nothing",
         kRead,
         {2, k0(kBuf), 5},
         [](CPUState*) {
             install(0, kDescDev);
             open_block(2, slot(0), 1);
             set_word(fcb(2) + 16, 10);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 0u);
             // A transfer of 0 bytes is a normal result, not an error: the call returns 0 and the
             // position stays at 10.
             EXPECT_EQ(word(fcb(2) + 16), 10u);
         }},
        {"failing transfer",
         kRead,
         {2, k0(kBuf), 5},
         [](CPUState*) {
             install(0, kDescDev);
             open_block(2, slot(0), 1);
             set_answer(eTransfer, kFail);
             set_error(eTransfer, 4);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), kFail);
             EXPECT_EQ(word(kLastError), 4u);
         }},
        {"block read of 300 bytes counts 2 blocks",
         kRead,
         {2, k0(kBuf), 300},
         [](CPUState*) {
             install(0, kDescBlock);
             open_block(2, slot(0), 1);
             // On a block device the count at +12 is in whole blocks. The device answers 256 bytes
             // for 2 blocks, so a block is 128 bytes: 300 / 128 is 2, and the remaining 44 bytes
             // are not requested. The result and the position stay in bytes.
             set_answer(eTransfer, 256);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 256u);
             EXPECT_EQ(word(fcb(2) + 12), 2u);
             EXPECT_EQ(word(fcb(2) + 16), 256u);
             EXPECT_EQ(log()[0].a1, 1u);
         }},
        {"block read of 100 bytes counts 0 blocks",
         kRead,
         {2, k0(kBuf), 100},
         [](CPUState*) {
             install(0, kDescBlock);
             open_block(2, slot(0), 1);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 0u);
             // 100 bytes are less than one block, so the count rounds down to 0 and the read
             // returns 0 instead of failing.
             EXPECT_EQ(word(fcb(2) + 12), 0u);
         }},
        {"block read at a misaligned position",
         kRead,
         {2, k0(kBuf), 300},
         [](CPUState*) {
             install(0, kDescBlock);
             open_block(2, slot(0), 1);
             // Position 100 is not on a 128-byte boundary. The read is refused with a printed
             // message and without setting a last error; the device is not called and the position
             // does not move.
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
        {"console scan polls every console block in order",
         kScan,
         {},
         [](CPUState*) {
             install(0, kDescDev);
             // Only blocks with 0x1000 in their mode are console blocks. Block 4 is open with
             // plain mode 1 and is passed over, so the polls go to blocks 1 and 7, each an ioctl
             // 0x6602 with argument 0.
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
    // Origin 0 sets the position and origin 1 adds to it, with a negative offset passed as its
    // unsigned form: 2048 - 48 = 2000. Origin 2 ignores the offset and returns the position
    // unchanged. Origin 3 is refused with error 22, and the position stays where it was.
    const S seeks[] = {{2048, 0, 5, 2048, 2048, 0x77},
                       {uint32_t(-48), 1, 2048, 2000, 2000, 0x77},
                       {12345, 2, 2000, 2000, 2000, 0x77},
                       {1, 3, 2000, kFail, 2000, 22}};
    for (const S& s : seeks) {
        run({"lseek",
             kSeek,
             {6, s.offset, s.origin},
             [&](CPUState*) {
                 install(0, kDescDev);
                 open_block(6, slot(0), 1);
                 set_word(fcb(6) + 16, s.before);
             },
             [&](const CPUState& c) {
                 EXPECT_EQ(v0(c), s.result);
                 EXPECT_EQ(word(fcb(6) + 16), s.position);
                 EXPECT_EQ(word(kLastError), s.error);
                 if (s.error == 22) {
                     // A refused origin also leaves 22 in the block's own error word at +24, next
                     // to the last error shared by all descriptors.
                     EXPECT_EQ(word(fcb(6) + 24), 22u);
                 }
             }});
    }
    run({"lseek on a free descriptor", kSeek, {6, 0, 0}, nullptr, [](const CPUState& c) {
             EXPECT_EQ(v0(c), kFail);
             EXPECT_EQ(word(kLastError), 9u);
         }});
}

// ---- ioctl and single bytes ----------------------------------------------------------------------------------

TEST(BiosIoctlAndBytes, Results) {
    auto opened = [](uint32_t mode) {
        // The mode is captured by value because the returned setup runs after this outer lambda
        // has returned and its parameter is gone.
        return [mode](CPUState*) {
            install(0, kDescDev);
            open_block(3, slot(0), mode);
        };
    };
    run_all({
        {"non-blocking on",
         kIoctl,
         {3, 0x6601, 0x80000000u},
         opened(1),
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 1u);
             // Bit 4 of the mode is the non-blocking flag: 1 | 4 = 5. The argument has only its
             // top bit set, so any non-zero word must count as on. The file layer handles this
             // request itself, and the device is not called.
             EXPECT_EQ(word(fcb(3)), 5u);
             EXPECT_TRUE(log().empty());
         }},
        {"non-blocking off",
         kIoctl,
         {3, 0x6601, 0},
         opened(0x1005),
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 1u);
             // Only the 4 is removed from 0x1005, and the console bit 0x1000 has to survive.
             EXPECT_EQ(word(fcb(3)), 0x1001u);
         }},
        {"ioctl on a free descriptor",
         kIoctl,
         {4, 0x6601, 1},
         opened(1),
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), kFail);
             EXPECT_EQ(word(kLastError), 9u);
             // Setting the flag in a free block would make its first word non-zero, and the block
             // would count as taken although nobody had opened it.
             EXPECT_EQ(word(fcb(4)), 0u);
         }},
        {"ioctl passed to the device",
         kIoctl,
         {3, 0x6602, 0},
         [opened](CPUState* ctx) {
             opened(1)(ctx);
             set_answer(eIoctl, 7);
         },
         [](const CPUState& c) {
             // The device's answer of 7 is reduced to a plain 1 for success, and an answer of -1
             // to 0 in the next case. Callers do not see what the device actually returned.
             EXPECT_EQ(v0(c), 1u);
             ASSERT_EQ(log().size(), 1u);
             EXPECT_EQ(log()[0].a1, 0x6602u);
         }},
        {"ioctl refused by the device",
         kIoctl,
         {3, 0x1234, 9},
         [opened](CPUState* ctx) {
             opened(1)(ctx);
             set_answer(eIoctl, kFail);
             set_error(eIoctl, 25);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 0u);
             EXPECT_EQ(word(kLastError), 25u);
         }},
        {"putc writes the low byte",
         kPutc,
         {0x141, 3},
         [](CPUState*) {
             install(0, kDescStream);
             open_block(3, slot(0), 2);
         },
         [](const CPUState& c) {
             // The result is the number of bytes written, not the character: 0x141 is cut to 0x41,
             // sent as "A", and 1 comes back.
             EXPECT_EQ(v0(c), 1u);
             EXPECT_EQ(output(), "A");
         }},
    });
    struct G {
        std::string input;
        uint32_t result;
    };
    // The byte is sign-extended, so 0x80 comes back as 0xFFFFFF80. A 0xFF byte becomes 0xFFFFFFFF,
    // the same value as for no input, and a caller cannot tell the two apart by the result.
    const G getcs[] = {{"A", 0x41}, {"\x80", 0xFFFFFF80u}, {"\xFF", kFail}, {"", kFail}};
    for (const G& g : getcs) {
        run({"getc",
             kGetc,
             {3},
             [&](CPUState*) {
                 install(0, kDescStream);
                 open_block(3, slot(0), 1);
                 stream_file(g.input);
             },
             [&](const CPUState& c) { EXPECT_EQ(v0(c), g.result); }});
    }
}

// ---- console ---------------------------------------------------------------------------------------------------

TEST(BiosConsole, PutcharGetcharAndStrings) {
    struct P {
        uint32_t c, column;
        std::string out;
        uint32_t result, column_after;
    };
    // A tab is written as spaces up to the next multiple of 8, so column 3 needs 5 and column 7
    // needs 1, and it returns 0. Code 10 leaves as "\r" and resets the column, but code 13 counts
    // as an ordinary character: 2 becomes 3. The whole argument is compared, so 0x109 is no tab:
    // its low byte goes out raw and the column moves by one.
    const P puts[] = {
        {9, 0, "        ", 0, 8}, {9, 3, "     ", 0, 8},  {9, 7, " ", 0, 8},   {10, 5, "\r", 1, 0},
        {13, 2, "\r", 1, 3},      {0x109, 4, "\t", 1, 5}, {'x', 0, "x", 1, 1},
    };
    for (const P& p : puts) {
        run({"putchar", kPutchar, {p.c}, console("", p.column), [&](const CPUState& c) {
                 EXPECT_EQ(output(), p.out) << p.c;
                 EXPECT_EQ(v0(c), p.result) << p.c;
                 EXPECT_EQ(word(kColumn), p.column_after) << p.c;
             }});
    }
    run_all({
        {"getchar masks to seven bits",
         kGetchar,
         {},
         console("\xC1"),
         [](const CPUState& c) { EXPECT_EQ(v0(c), 0x41u); }},
        // A read that brings nothing: no stale byte of the frame comes back as a character.
        {"getchar with nothing to read",
         kGetchar,
         {},
         [](CPUState* ctx) {
             console("")(ctx);
             // The 256 bytes below the initial stack pointer are filled with 'Z'. If getchar
             // returned its local byte without checking that the read brought one, the result
             // would be 0x5A instead of -1.
             for (uint32_t a = 0x1FFE00u; a < 0x1FFF00u; ++a) ram()[a] = 'Z';
         },
         [](const CPUState& c) { EXPECT_EQ(v0(c), kFail); }},
        {"string output",
         kPuts,
         {k0(kPaths)},
         [](CPUState* ctx) {
             console("")(ctx);
             put_string(kPaths, "hi\n");
         },
         [](const CPUState&) { EXPECT_EQ(output(), "hi\r"); }},
        {"string output of a null pointer",
         kPuts,
         {0},
         console(""),
         [](const CPUState&) {
             // The expected text is taken from the ROM image at offset 0x97AC instead of being
             // repeated here. The second check is needed because an empty string there would match
             // a routine that prints nothing.
             EXPECT_EQ(output(), reinterpret_cast<const char*>(rom_test::rom_bytes().data() + 0x97AC));
             EXPECT_FALSE(output().empty());
         }},
    });
}

TEST(BiosConsole, LineInput) {
    struct L {
        const char* name;
        std::string input, stored, echo;
    };
    // 130 characters are more than a line takes: 125 are stored, the terminating zero makes 126,
    // and the 5 left over ring the bell.
    const std::string many(130, 'k');
    // An erase echoes "\b \b" to wipe the character from the screen: "AB\bC" stores "AC". On an
    // empty line it only rings. 0x16 makes the next byte literal, so the first 0x03 is stored
    // while the second, without that prefix, rings and is dropped. Either "\r" or "\n" ends the
    // line; neither is stored, and both echo as "\r".
    const L cases[] = {
        {"erase", "AB\bC\r", "AC", "AB\b \bC\r"},
        {"backspace first rings", "\bx\r", "x", "\ax\r"},
        {"delete first is stored", "\x7F\r", "\x7F", "\x7F\r"},
        {"tab becomes a space", "\tz\n", " z", " z\r"},
        {"literal next", "\x16\x03\x03\r", "\x03", "\x03\a\r"},
        {"full line rings", many + "\r", many.substr(0, 125), many.substr(0, 125) + "\a\a\a\a\a\r"},
    };
    for (const L& l : cases) {
        run({l.name,
             kGets,
             {k0(kBuf)},
             [&](CPUState* ctx) {
                 // The column starts at 3, so the 0 checked at the end has to come from the line's
                 // final return.
                 console(l.input, 3)(ctx);
                 // The fill is neither zero nor any of the input, so the terminator must be
                 // written by the routine, and a store beyond the line would show up.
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
    run({"printf",
         0xBFC04F64u,
         {k0(kPaths), uint32_t(-42), k0(kPath2), 0xBEEF},
         [&](CPUState* ctx) {
             console("", 0)(ctx);
             put_string(kPaths, format);
             put_string(kPath2, "ab");
         },
         [](const CPUState& c) {
             EXPECT_EQ(output(), "n=-42 <ab> beef\xE9!\r");
             // "n=-42 <ab> beef" is 15 characters, and the 0xE9 byte, "!" and the newline make 18.
             // The newline counts as one character although it leaves as "\r".
             EXPECT_EQ(v0(c), 18u);
             EXPECT_EQ(word(kColumn), 0u);
         }});
}

// ---- path-based operations ----------------------------------------------------------------------------------

TEST(BiosPathOperations, EraseFormatRenameAndSearch) {
    auto dev_path = [](const char* p, const char* p2 = "") {
        // The setup keeps only pointers to the paths, which is fine for the string literals passed
        // here. It installs two devices, "dev" in slot 0 and "st" in slot 1, so that a rename can
        // name a different device on each side.
        return [p, p2](CPUState*) {
            install(0, kDescDev);
            install(1, kDescStream);
            put_string(kPaths, p);
            put_string(kPath2, p2);
        };
    };
    run_all({
        {"erase",
         kErase,
         {k0(kPaths)},
         dev_path("dev:f"),
         [](const CPUState& c) {
             // Erase, format and rename answer 1 for success and 0 for failure, unlike open and
             // close, whose failure value is -1. The block used for the call is free again
             // afterwards.
             EXPECT_EQ(v0(c), 1u);
             EXPECT_EQ(word(kLastError), 0x77u);
             EXPECT_EQ(word(fcb(0)), 0u);
             ASSERT_EQ(log().size(), 1u);
             EXPECT_EQ(log()[0].tag, uint32_t(eErase));
             EXPECT_EQ(log()[0].a1, k0(kPaths + 4));
         }},
        {"erase refused",
         kErase,
         {k0(kPaths)},
         [&](CPUState* ctx) {
             dev_path("dev:f")(ctx);
             // As with open and close, a non-zero answer from the device means refusal. The block
             // has to be released on this way out too, or each failed erase would use up a
             // descriptor.
             set_answer(eErase, 1);
             set_error(eErase, 2);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 0u);
             EXPECT_EQ(word(kLastError), 2u);
             EXPECT_EQ(word(fcb(0)), 0u);
         }},
        {"erase on a missing device",
         kErase,
         {k0(kPaths)},
         dev_path("zz:f"),
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 0u);
             EXPECT_EQ(word(kLastError), 19u);
         }},
        {"erase with every block taken",
         kErase,
         {k0(kPaths)},
         [&](CPUState* ctx) {
             dev_path("dev:f")(ctx);
             // A path operation needs a free block for the length of the call to carry the unit
             // and the device. With none left it fails with error 24 before the device is reached.
             for (uint32_t i = 0; i < 16; ++i) set_word(fcb(i), 1);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 0u);
             EXPECT_EQ(word(kLastError), 24u);
             EXPECT_TRUE(log().empty());
         }},
        {"format of unit 1",
         kFormat,
         {k0(kPaths)},
         dev_path("dev1:"),
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 1u);
             ASSERT_EQ(log().size(), 1u);
             EXPECT_EQ(log()[0].tag, uint32_t(eFormat));
             // The block is reached through the address the device was given. Its unit and device
             // words can still be read after the call, because releasing a block does not wipe
             // them.
             EXPECT_EQ(word(log()[0].a0 + 4), 1u);
             EXPECT_EQ(word(log()[0].a0 + 28), slot(0));
         }},
        {"rename on one device",
         kRename,
         {k0(kPaths), k0(kPath2)},
         dev_path("dev:a", "st:b"),
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 1u);
             ASSERT_EQ(log().size(), 1u);
             const Rec r = log()[0];
             EXPECT_EQ(r.tag, uint32_t(eRename));
             // One block serves both names: a0 and a2 are the same address, and a1 and a3 are the
             // two file parts. Only the units are compared, and "dev" and "st" are both unit 0, so
             // the call goes ahead. The block ends up with slot 1, the device of the second path.
             EXPECT_EQ(r.a0, r.a2);
             EXPECT_EQ(r.a1, k0(kPaths + 4));
             EXPECT_EQ(r.a3, k0(kPath2 + 3));
             EXPECT_EQ(word(r.a0 + 28), slot(1));
             EXPECT_EQ(word(r.a0), 0u);
         }},
        {"rename across units",
         kRename,
         {k0(kPaths), k0(kPath2)},
         dev_path("dev:a", "dev1:b"),
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 0u);
             // Unit 0 against unit 1 gives error 18, and the device is not called.
             EXPECT_EQ(word(kLastError), 18u);
             EXPECT_TRUE(log().empty());
         }},
        {"rename to a missing device, same unit",
         kRename,
         {k0(kPaths), k0(kPath2)},
         dev_path("dev:a", "zz:b"),
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 0u);
             EXPECT_EQ(word(kLastError), 19u);
         }},
        {"rename to a missing device, other unit",
         kRename,
         {k0(kPaths), k0(kPath2)},
         dev_path("dev:a", "zz2:b"),
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 0u);
             // The units are compared before the missing device is reported: "zz2" has unit 2
             // against 0 and gives 18, while "zz" above, with equal units, gives 19.
             EXPECT_EQ(word(kLastError), 18u);
         }},
        {"rename refused",
         kRename,
         {k0(kPaths), k0(kPath2)},
         [&](CPUState* ctx) {
             dev_path("dev:a", "dev:b")(ctx);
             set_answer(eRename, 3);
             set_error(eRename, 13);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 0u);
             EXPECT_EQ(word(kLastError), 13u);
         }},
        {"first search claims a block",
         kDirFirst,
         {k0(kPaths), k0(kBuf)},
         [&](CPUState* ctx) {
             dev_path("dev:*")(ctx);
             // Block 0 is taken, so the search claims block 1 and records its address in
             // kSearchFcb, where next-file and later searches find it. The device's answer goes
             // back to the caller unchanged.
             set_word(fcb(0), 1);
             set_answer(eFirst, k0(kBuf));
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), k0(kBuf));
             EXPECT_EQ(word(kSearchFcb), fcb(1));
             EXPECT_EQ(log()[0].a0, fcb(1));
             EXPECT_EQ(log()[0].a2, k0(kBuf));
         }},
        {"a later search keeps its block",
         kDirFirst,
         {k0(kPaths), k0(kBuf)},
         [&](CPUState* ctx) {
             dev_path("dev:*")(ctx);
             // With a search block already recorded, that block is used again and no second one is
             // claimed. Otherwise each new search would use up another block.
             set_word(kSearchFcb, fcb(5));
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 0u);
             // A search that finds nothing returns 0 without setting a last error, so the result
             // alone cannot tell an empty directory from the missing device in the next case.
             EXPECT_EQ(word(kLastError), 0x77u);
             EXPECT_EQ(log()[0].a0, fcb(5));
         }},
        {"search on a missing device",
         kDirFirst,
         {k0(kPaths), k0(kBuf)},
         dev_path("zz:*"),
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 0u);
             EXPECT_EQ(word(kLastError), 19u);
         }},
        {"next file goes to the search block's device",
         kNextFile,
         {k0(kBuf)},
         [&](CPUState* ctx) {
             dev_path("dev:*")(ctx);
             // Next-file takes only the buffer and no path. The block comes from kSearchFcb and
             // the device from that block's word at +28, so the setup has to supply both.
             set_word(kSearchFcb, fcb(5));
             set_word(fcb(5) + 28, slot(0));
             set_answer(eNext, 9);
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 9u);
             EXPECT_EQ(log()[0].tag, uint32_t(eNext));
             EXPECT_EQ(log()[0].a0, fcb(5));
             EXPECT_EQ(log()[0].a1, k0(kBuf));
         }},
        // The search block is held: an open afterwards takes another block, so neither overwrites the other.
        {"open while a search holds block 0",
         kOpen,
         {k0(kPaths), 1},
         [&](CPUState* ctx) {
             dev_path("dev:f")(ctx);
             set_word(kSearchFcb, fcb(0));
         },
         [](const CPUState& c) {
             EXPECT_EQ(v0(c), 1u);
             // The first word of the search block stays 0, so by its mode alone it looks free.
             // Only the address in kSearchFcb keeps it from being handed out, and the open gets
             // descriptor 1.
             EXPECT_EQ(word(fcb(0)), 0u);
         }},
    });
}

}  // namespace files_test
