// The memory-card file system's routines that need no card on their own, on the kernel after start-up: the
// chain check of a directory entry, the sector mapping and broken-sector lookup, the directory writer's
// selectors, and the completion handler's transfer and directory-load steps as the driver enters them (the
// requests they make land in the driver's request block, the card itself never answers), natively and
// interpreted alike.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <vector>

#include "tests/rom/card_fs_words.h"

namespace {

using namespace sio_trace;
using namespace card_fs_test;

// Entry points of kernel routines in ROM. The tests here share one pattern: a setup callback seeds
// the kernel's tables in RAM, run_both runs the routine at its address with the given arguments,
// and the expectations then read the result from register 2 (v0) or the tables as the run leaves
// them. The setup starts from free_directories wherever tables matter, so that no case inherits
// entries from the one before it.
constexpr uint32_t kChainCheck = 0xBFC003F8u, kMapSector = 0xBFC02594u, kLookupBroken = 0xBFC025ECu;

// ---- the chain check --------------------------------------------------------------------------------------

TEST(CardFsLayout, ChainCheckFreesOnlyChainsThatReachTheOtherClass) {
    // An entry the routine is expected to free, written as 0xA0, size 0 and next 0xFFFF.
    struct Changed {
        uint32_t index;
        bool name_cleared;  // the first entry's name byte 0 becomes 0; the others keep their names
    };
    // Entry values are state, size, next link and name. The size claims size / 8192 blocks,
    // rounded down: 16384 claims two, 16383 only one. With 0x51, size 16384 and link 3, the walk
    // reaches entry 3; if that is 0xA0, v0 is 1 and both entries are freed. The walk also looks
    // one link past the claimed count: in 0 -> 2 -> 6 with two blocks claimed, the deleted entry 6
    // triggers the freeing, yet only 0 and 2 are freed.
    struct Case {
        const char* name;
        uint32_t port;
        // Order matters: the index of the front element is the one handed to the routine, so the
        // chain's first entry must be listed first.
        std::vector<std::pair<uint32_t, Entry>> entries;  // over the free directories
        // The expected return value: 1 when a chain was freed, 0 when nothing changed, which
        // includes walks that merely end early at a link outside the table.
        uint32_t v0;
        std::vector<Changed> freed;
    } const cases[] = {
        {"middle block is not a first entry", 0, {{0, {0x52, 16384, 3, "A"}}, {3, {0xA0, 0, 0xFFFF, "B"}}}, 0, {}},
        {"last block", 0, {{0, {0x53, 16384, 3, "A"}}, {3, {0xA0, 0, 0xFFFF, "B"}}}, 0, {}},
        {"deleted middle block", 0, {{0, {0xA2, 16384, 3, "A"}}, {3, {0x52, 0, 0xFFFF, "B"}}}, 0, {}},
        {"state word with an upper bit", 0, {{0, {0x151, 16384, 3, "A"}}}, 0, {}},
        {"one block: the link is not looked at", 0, {{0, {0x51, 8192, 3, "A"}}}, 0, {}},
        {"size 16383 claims one block", 0, {{0, {0x51, 16383, 3, "A"}}}, 0, {}},
        {"negative size", 0, {{0, {0x51, 0xFFFFC000u, 3, "A"}}}, 0, {}},
        {"in use throughout", 0, {{0, {0x51, 16384, 3, "A"}}, {3, {0x53, 0, 0xFFFF, "B"}}}, 0, {}},
        {"short chain is no error", 0, {{0, {0x51, 24576, 0xFFFF, "A"}}}, 0, {}},
        {"in use reaching a free block",
         0,
         {{0, {0x51, 16384, 3, "A"}}, {3, {0xA0, 0, 0xFFFF, "B"}}},
         1,
         {{0, true}, {3, false}}},
        {"deleted reaching a block in use, port 1",
         1,
         {{0, {0xA1, 24576, 4, "A"}}, {4, {0xA2, 0, 5, "B"}}, {5, {0x52, 0, 0xFFFF, "C"}}},
         1,
         {{0, true}, {4, false}, {5, false}}},
        {"foreign block at link n + 1: n entries freed",
         0,
         {{0, {0x51, 16384, 2, "A"}}, {2, {0x52, 0, 6, "B"}}, {6, {0xA3, 0, 0xFFFF, "C"}}},
         1,
         {{0, true}, {2, false}}},
        {"link out of range ends the walk", 0, {{0, {0x51, 24576, 40, "A"}}}, 0, {}},
        {"link 0x7FFF behind a good block ends the walk",
         0,
         {{0, {0x51, 24576, 2, "A"}}, {2, {0x52, 0, 0x7FFF, "B"}}},
         0,
         {}},
        {"freeing stops at a link out of range",
         0,
         {{0, {0xA1, 24576, 3, "A"}}, {3, {0x53, 0, 20, "B"}}},
         1,
         {{0, true}, {3, false}}},
        {"entry 14 linking past the table", 0, {{14, {0x51, 16384, 15, "A"}}}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t first = c.entries.front().first;
        std::vector<uint8_t> before;
        const RoutineRun run = run_both(kChainCheck, c.port,
                                        [&] {
                                            free_directories();
                                            for (const auto& [i, e] : c.entries) set_entry(c.port, i, e);
                                            // Taken after the case's entries are in place, so the
                                            // later comparison finds a stray write to the seeded
                                            // entries as well as to the free ones.
                                            before = ram_bytes(kBrokenList, 0x51E8 - kBrokenList);
                                        },
                                        {first});
        EXPECT_EQ(run.native.ctx.gpr[2], c.v0);
        std::vector<uint8_t> expected = before;
        // The expected image is the memory before the run with just the freed entries patched; a
        // byte changed anywhere else in the range fails the comparison.
        for (const Changed& f : c.freed) {
            const uint32_t a = entry_address(c.port, f.index) - kBrokenList;
            // The first ten bytes of an entry, little-endian: state 0xA0, size 0, next 0xFFFF. The
            // name starts at byte 10 and is left out, because the entries after the first keep
            // theirs.
            const uint8_t freed[] = {0xA0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
            std::memcpy(expected.data() + a, freed, sizeof freed);
            if (f.name_cleared) expected[a + 10] = 0;
        }
        EXPECT_TRUE(ram_bytes(kBrokenList, 0x51E8 - kBrokenList) == expected)
            << "only the freed entries change, in both ports' tables";
    }
}

// ---- mapping and lookup ----------------------------------------------------------------------------------

// A file of three blocks on port 1 (entries 3 -> 7 -> 12), files of one and two blocks on port 0 and damaged
// links; the mapping follows one link per 64 sectors and answers -1 past the chain or outside the tables.
TEST(CardFsLayout, SectorMappingFollowsOneLinkPer64Sectors) {
    // Entry n owns the 64 card sectors from (n + 1) * 64, since block 0 holds the system area. The
    // expected number is that start plus sector % 64, after sector / 64 links. Sector 70 from
    // entry 3 follows one link to entry 7: 8 * 64 + 6 = 518. Sector 191 follows two links to entry
    // 12: 13 * 64 + 63 = 895.
    struct {
        const char* name;
        uint32_t port;
        int32_t first, sector, card;
    } const cases[] = {
        {"sector 0 of the first block", 1, 3, 0, 256},
        {"sector 63 reads no link", 1, 3, 63, 319},
        {"sector 64: one link", 1, 3, 64, 512},
        {"sector 70", 1, 3, 70, 518},
        {"sector 191: the third block", 1, 3, 191, 895},
        {"sector 192: past a three-block chain", 1, 3, 192, -1},
        {"one block on port 0: sector 64 past it", 0, 3, 64, -1},
        {"port 0's own links", 0, 5, 64, 64 * 10},
        {"a link outside 0..14", 0, 8, 64, -1},
        {"a first entry outside the table", 0, 15, 0, -1},
        {"a negative first entry", 0, -2, 0, -1},
        {"a port other than 0 and 1", 2, 3, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RoutineRun run = run_both(kMapSector, c.port,
                                        [] {
                                            free_directories();
                                            set_entry(1, 3, {0x51, 3 * 8192, 7, "FILE"});
                                            // The sizes of the later blocks are 0, as only a
                                            // file's first entry carries the size; the mapping has
                                            // just the links to go by.
                                            set_entry(1, 7, {0x52, 0, 12, nullptr});
                                            set_entry(1, 12, {0x53, 0, 0xFFFF, nullptr});
                                            // Entry 3 is in use on both ports with different
                                            // links, so a lookup in the wrong port's table shows:
                                            // sector 64 is 512 on port 1 but -1 here.
                                            set_entry(0, 3, {0x51, 8192, 0xFFFF, "ONE"});
                                            set_entry(0, 5, {0x51, 16384, 9, "TWO"});
                                            set_entry(0, 9, {0x53, 0, 0xFFFF, nullptr});
                                            // Link 15 is one past the last entry, 14, and is the
                                            // nearest value the range check has to refuse.
                                            set_entry(0, 8, {0x51, 16384, 15, "BAD"});
                                        },
                                        {uint32_t(c.first), uint32_t(c.sector)});
        // Compared as signed, because the routine reports failure as -1.
        EXPECT_EQ(int32_t(run.native.ctx.gpr[2]), c.card);
    }
    // A negative link other than 0xFFFF.
    const RoutineRun run = run_both(kMapSector, 0,
                                    [] {
                                        free_directories();
                                        // 0x8000 is negative as a signed 16-bit link and far
                                        // beyond the table as an unsigned one, so it has to be
                                        // refused although it is not the usual end mark 0xFFFF.
                                        set_entry(0, 9, {0x51, 16384, 0x8000, "NEG"});
                                    },
                                    {9, 64});
    EXPECT_EQ(int32_t(run.native.ctx.gpr[2]), -1) << "link 0x8000";
}

// Slot i of a port's list stands for replacement frame 36 + i, so slot 5 gives 41 and the last
// slot, 19, gives 55. The search runs upwards from slot 0 and returns -1 when nothing matches.
TEST(CardFsLayout, BrokenSectorLookupGivesTheFirstSlotsReplacement) {
    struct {
        const char* name;
        uint32_t port;
        int32_t sector, replacement;
    } const cases[] = {
        {"not listed", 0, 300, -1},
        {"slot 5", 0, 300 + 5, 41},
        {"two equal slots: the lower wins", 0, 777, 38},
        {"-1 finds the first empty slot", 0, -1, 36 + 4},
        {"port 1's own list", 1, 100, 36 + 19},
        {"port 1 does not see port 0's slots", 1, 305, -1},
        {"a port other than 0 and 1", 2, 100, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RoutineRun run = run_both(kLookupBroken, c.port,
                                        [] {
                                            free_directories();
                                            // Slots 0 to 3 are filled so that slot 4 is the first
                                            // one still holding -1. A search for -1 therefore
                                            // gives 36 + 4 = 40, which is how a free slot can be
                                            // found with the same routine.
                                            for (uint32_t i = 0; i < 4; ++i) set_word(kBrokenList + 4 * i, 900 + i);
                                            // Replaces the 902 just stored in slot 2. Slot 7 gets
                                            // the same value below, so 777 is listed twice and the
                                            // answer 36 + 2 = 38 shows that the lower slot is
                                            // taken.
                                            set_word(kBrokenList + 4 * 2, 777);
                                            set_word(kBrokenList + 4 * 5, 305);
                                            set_word(kBrokenList + 4 * 7, 777);
                                            // Each port's list is 20 words, 80 bytes, so port 1's
                                            // begins at offset 80 and this is its last slot.
                                            set_word(kBrokenList + 80 + 4 * 19, 100);
                                        },
                                        {uint32_t(c.sector)});
        EXPECT_EQ(int32_t(run.native.ctx.gpr[2]), c.replacement);
    }
}

// A selector answers 0 for an entry it picks and 1 for one it passes over. The first picks 0x52,
// the second 0x51. The whole word is compared, not its low byte, so 0x152 is passed over by both.
TEST(CardFsLayout, WriterSelectorsPickTheirOwnMarkOnly) {
    struct {
        uint32_t mark, first, second;
    } const cases[] = {{0x52, 0, 1}, {0x51, 1, 0}, {0, 1, 1}, {0xA0, 1, 1}, {0x152, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mark 0x" << std::hex << c.mark);
        // The setup is empty because the answer depends on the argument alone; the mark is passed
        // in the place where the other routines take their port.
        EXPECT_EQ(run_both(0xBFC00514u, c.mark, [] {}).native.ctx.gpr[2], c.first);
        EXPECT_EQ(run_both(0xBFC00520u, c.mark, [] {}).native.ctx.gpr[2], c.second);
    }
}

// ---- the completion handler's transfer and directory-load steps --------------------------------------------

constexpr uint32_t kBuffer = 0x10400u;  // the caller's buffer of the transfer
// Kernel words kept per port, two consecutive words for each name, so port p's word is at the
// address plus 4 * p.
constexpr uint32_t kXferBuffer = 0x4BB4, kXferFrame = 0x4BBC, kXferLeft = 0x4BC4, kXferSector = 0x4BCC;
// The driver's request block, also one word per port, except for the mode, which is one byte per
// port.
constexpr uint32_t kReqSector = 0x4C08, kReqRoutine = 0x4C18, kReqBuffer = 0x4C28, kModeBytes = 0x4C4C;
// The values found in a port's request routine word; they tell which kind of request the handler
// made.
constexpr uint32_t kReadRequest = 0x2B5C, kWriteRequest = 0x2F44, kInfoRequestRoutine = 0x330C;

// What the handler asked of the driver, compared as a whole. The loop below fills in sector and
// buffer only for read and write requests and leaves them 0 otherwise, so an information request
// is expected as its routine and two zeros.
struct Request {
    uint32_t routine, sector, buffer;  // routine 0: no request made
    bool operator==(const Request&) const = default;
};

// Found by GoogleTest through argument lookup, so that a mismatch prints readable fields; the
// sector is decimal, like the sums in the cases.
void PrintTo(const Request& r, std::ostream* os) {
    *os << std::hex << "{routine 0x" << r.routine << ", sector " << std::dec << r.sector << ", buffer 0x" << std::hex
        << r.buffer << "}";
}

// A transfer of the file whose first entry is 3 (chain 3 -> 7) on the port, `left` frames to go, the frame in
// transfer `sector` of the file, the position at that frame.
void transfer_words(uint32_t port, uint32_t state, uint32_t left, uint32_t sector) {
    set_word(kStateWords + 4 * port, state);
    set_word(kFcbAddresses + 4 * port, kFcb);
    set_word(kXferBuffer + 4 * port, kBuffer);
    // A marker rather than a real position: a read completion must leave it alone, while a write
    // completion replaces it with the card frame it requests next.
    set_word(kXferFrame + 4 * port, 0x11);
    // The count still includes the frame whose transfer is just completing, so 1 means that this
    // was the last one.
    set_word(kXferLeft + 4 * port, left);
    set_word(kXferSector + 4 * port, sector);
    // The file position is in bytes, 128 to a frame: sector 5 stands at 640 and moves to 768 once
    // that frame is counted.
    set_word(kFcb + 0x10, sector * 128);
    set_word(kFcb + 0x24, 3);
    set_word(kFcb + 0x28, kFileClass);
    // Entries 3 and 7 put file sectors 0-63 at card sectors 256-319 and sectors 64-127 at 512-575.
    // A case changes this chain after calling this function, otherwise its change would be
    // overwritten.
    set_entry(port, 3, {0x51, 16384, 7, "FILE"});
    set_entry(port, 7, {0x53, 0, 0xFFFF, nullptr});
}

// The port's frame buffer holding a directory frame of `e` (or the header "MC"/"MX"), its checksum good or not.
void frame_in_buffer(uint32_t port, const std::vector<uint8_t>& head, bool good_checksum) {
    uint8_t* f = memory_get_ram_ptr() + kFrameBuffers + 128 * port;
    std::memset(f, 0, 128);
    std::memcpy(f, head.data(), head.size());
    // Overwrites everything from byte 32 up to the checksum, so a head may be at most 32 bytes
    // long. That is also the part of a directory frame the cache keeps.
    for (uint32_t i = 32; i < 127; ++i) f[i] = uint8_t(i);
    // The checksum is the XOR of bytes 0-126. The filler alone gives 0x7F, so a head of 0x64
    // followed by zeros ends with 0x1B in byte 127.
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= f[i];
    // The complement differs from the right checksum in every bit, so it can never match by
    // chance.
    f[127] = good_checksum ? x : uint8_t(~x);
}

TEST(CardFsSteps, CompletionsContinueOrEndTheTransferAndTheDirectoryLoad) {
    // A one-block file: state 0x51, size 0x2000 = 8192 in little-endian order, next 0xFFFF, name
    // "NEW".
    const std::vector<uint8_t> dir_frame = {0x51, 0, 0, 0, 0, 0x20, 0, 0, 0xFF, 0xFF, 'N', 'E', 'W'};
    // One completion as the handler meets it, and everything it should leave behind. States 2, 3
    // and 4 are a read, a write and a directory load in progress, 7 is a write waiting for the
    // card's information, and 0 means the port is idle again.
    struct Case {
        const char* name;
        // The upper digit is the port and the lower one the slot: 0x13 is port 1, slot 3, and uses
        // port 1's words and tables.
        uint32_t port_value, state;
        std::function<void(uint32_t port)> setup;  // after the port's words, before the run
        Request request;                           // the driver's request block of the port afterwards
        uint32_t state_after, done, error, new_card;
        // 0x0004 reports a completed operation, 0x8000 a request that could not be made and 0x2000
        // a new card.
        std::vector<uint32_t> events;  // port events
        bool file_event;
        std::function<void(uint32_t port)> check;  // what else the case is about
    };
    auto no_more = [](uint32_t) {};
    // Directory loads read into the port's own 128-byte frame buffer, while file transfers go on
    // through the caller's buffer, 128 bytes further for each frame.
    const uint32_t buf0 = kFrameBuffers, buf1 = kFrameBuffers + 128;
    const Case cases[] = {
        {"read: the next frame requested",
         0x10,
         2,
         [](uint32_t p) { transfer_words(p, 2, 3, 5); },
         {kReadRequest, 4 * 64 + 6, kBuffer + 128},
         2,
         1,
         0,
         0,
         {},
         false,
         [](uint32_t p) {
             // The completed frame 5 is counted first, then frame 6 is requested: (3 + 1) * 64 + 6
             // = 262 on the card, at the next 128 bytes of the buffer.
             EXPECT_EQ(word(kXferLeft + 4 * p), 2u);
             EXPECT_EQ(word(kXferSector + 4 * p), 6u);
             EXPECT_EQ(word(kFcb + 0x10), 6u * 128);
             EXPECT_EQ(word(kXferFrame + 4 * p), 0x11u) << "the read step leaves the card frame word";
         }},
        {"read: sector 64 lies in the chain's second block",
         0x00,
         2,
         [](uint32_t p) { transfer_words(p, 2, 3, 63); },
         {kReadRequest, 8 * 64, kBuffer + 128},
         2,
         1,
         0,
         0,
         {},
         false,
         no_more},
        {"read: a frame the broken-sector list names",
         0x13,
         2,
         [](uint32_t p) {
             transfer_words(p, 2, 3, 5);
             // Slot 2 names card sector 262, the one due next, so the request goes to 36 + 2 = 38
             // instead.
             set_word(kBrokenList + 80 * p + 4 * 2, 4 * 64 + 6);
         },
         {kReadRequest, 38, kBuffer + 128},
         2,
         1,
         0,
         0,
         {},
         false,
         no_more},
        {"read: the last frame ends it",
         0x10,
         2,
         [](uint32_t p) { transfer_words(p, 2, 1, 5); },
         {},
         0,
         1,
         0,
         0,
         {0x0004},
         true,
         [](uint32_t p) {
             EXPECT_EQ(word(kFcb + 0x10), 6u * 128) << "the last frame counted";
             EXPECT_EQ(word(kXferLeft + 4 * p), 0u);
         }},
        {"read: a chain shorter than the file ends as refused",
         0x00,
         2,
         [](uint32_t p) {
             transfer_words(p, 2, 3, 63);
             // The size still claims two blocks but the chain now ends at the first, so file
             // sector 64 maps to -1 and no request can be made.
             set_entry(p, 3, {0x51, 16384, 0xFFFF, "FILE"});
         },
         {},
         0,
         0,
         1,
         0,
         {0x8000},
         false,
         no_more},
        {"read: the driver's slot busy",
         0x10,
         2,
         [](uint32_t p) {
             transfer_words(p, 2, 5, 2);
             // Overrides the 1 that the loop stores before calling the setup; with 2 here the
             // driver turns the next request down.
             memory_get_ram_ptr()[kModeBytes + p] = 2;
         },
         {},
         0,
         0,
         1,
         0,
         {0x8000},
         false,
         [](uint32_t p) {
             // The counters move before the request is attempted and are not taken back when it is
             // refused: 5 frames left become 4, and the position goes from 2 * 128 to 3 * 128.
             EXPECT_EQ(word(kXferLeft + 4 * p), 4u);
             EXPECT_EQ(word(kFcb + 0x10), 3u * 128) << "the position of the frame not requested is kept";
         }},
        {"write: the next frame requested and recorded",
         0x10,
         3,
         [](uint32_t p) { transfer_words(p, 3, 3, 5); },
         {kWriteRequest, 4 * 64 + 6, kBuffer + 128},
         3,
         1,
         0,
         0,
         {},
         false,
         [](uint32_t p) { EXPECT_EQ(word(kXferFrame + 4 * p), 4u * 64 + 6); }},
        {"write: a frame the broken-sector list names",
         0x00,
         3,
         [](uint32_t p) {
             transfer_words(p, 3, 3, 63);
             // The list holds card sectors, not file sectors: file sector 64 is first mapped to 8
             // * 64 = 512, and only then looked up, giving 36 + 19 = 55.
             set_word(kBrokenList + 80 * p + 4 * 19, 8 * 64);
         },
         {kWriteRequest, 55, kBuffer + 128},
         3,
         1,
         0,
         0,
         {},
         false,
         [](uint32_t p) { EXPECT_EQ(word(kXferFrame + 4 * p), 55u); }},
        {"write: a chain shorter than the file ends as refused",
         0x10,
         3,
         [](uint32_t p) {
             transfer_words(p, 3, 3, 63);
             set_entry(p, 3, {0x51, 16384, 0xFFFF, "FILE"});
         },
         {},
         0,
         0,
         1,
         0,
         {0x8000},
         false,
         no_more},
        {"write: the last frame, the card's information asked",
         0x10,
         3,
         [](uint32_t p) { transfer_words(p, 3, 1, 5); },
         {kInfoRequestRoutine, 0, 0},
         7,
         0,
         0,
         0,
         {},
         false,
         [](uint32_t) { EXPECT_EQ(word(kFcb + 0x10), 5u * 128) << "counted when the information arrives"; }},
        {"write: the information request refused",
         0x00,
         3,
         [](uint32_t p) {
             transfer_words(p, 3, 1, 5);
             // The data frames are all written by now, but without the closing information request
             // the write ends as refused, with no file event.
             memory_get_ram_ptr()[kModeBytes + p] = 4;
         },
         {},
         0,
         0,
         1,
         0,
         {0x8000},
         false,
         no_more},
        {"load, header \"MC\": cache emptied, frame 1 requested",
         0x10,
         4,
         [&](uint32_t p) {
             set_word(kLoadStep + 4 * p, 1);
             set_entry(p, 4, {0x51, 8192, 0xFFFF, "OLD"});
             // The header carries a wrong checksum and the load still goes on to frame 1, so this
             // step decides by the letters alone.
             frame_in_buffer(p, {'M', 'C'}, false);
         },
         {kReadRequest, 1, buf1},
         4,
         1,
         0,
         0,
         {},
         false,
         [](uint32_t p) {
             // Step 2 reads the directory: index i belongs to frame i + 1, so it starts at 0 with
             // frame 1 requested.
             EXPECT_EQ(word(kLoadStep + 4 * p), 2u);
             EXPECT_EQ(word(kLoadIndex + 4 * p), 0u);
             std::vector<uint8_t> free_entry(32, 0);
             free_entry[0] = 0xA0;
             free_entry[8] = free_entry[9] = 0xFF;
             for (uint32_t i = 0; i < 15; ++i) EXPECT_TRUE(ram_bytes(entry_address(p, i), 32) == free_entry) << i;
         }},
        {"load, header \"MX\": a new card, nothing requested",
         0x00,
         4,
         [&](uint32_t p) {
             set_word(kLoadStep + 4 * p, 1);
             // An old entry that has to survive: the cache is emptied only once the header has
             // been accepted as "MC".
             set_entry(p, 4, {0x51, 8192, 0xFFFF, "OLD"});
             frame_in_buffer(p, {'M', 'X'}, true);
         },
         {},
         0,
         0,
         0,
         1,
         {0x2000},
         false,
         [](uint32_t p) {
             EXPECT_EQ(word(entry_address(p, 4)), 0x51u) << "the cache untouched";
             EXPECT_EQ(word(kLoadStep + 4 * p), 0u);
         }},
        {"load, header \"MC\", frame 1 refused",
         0x00,
         4,
         [&](uint32_t p) {
             set_word(kLoadStep + 4 * p, 1);
             frame_in_buffer(p, {'M', 'C'}, true);
             memory_get_ram_ptr()[kModeBytes + p] = 2;
         },
         {},
         0,
         0,
         1,
         0,
         {0x8000},
         false,
         no_more},
        {"load, directory frame 7 copied to entry 6",
         0x10,
         4,
         [&](uint32_t p) {
             set_word(kLoadStep + 4 * p, 2);
             // Index 6 means that frame 7 is in the buffer; after copying it the index becomes 7
             // and frame 8 is requested.
             set_word(kLoadIndex + 4 * p, 6);
             frame_in_buffer(p, dir_frame, true);
         },
         {kReadRequest, 8, buf1},
         4,
         1,
         0,
         0,
         {},
         false,
         [&](uint32_t p) {
             EXPECT_EQ(word(kLoadIndex + 4 * p), 7u);
             EXPECT_TRUE(ram_bytes(entry_address(p, 6), 32) == ram_bytes(kFrameBuffers + 128 * p, 32));
         }},
        {"load, directory frame 7 with a bad checksum skipped",
         0x00,
         4,
         [&](uint32_t p) {
             set_word(kLoadStep + 4 * p, 2);
             set_word(kLoadIndex + 4 * p, 6);
             // A bad frame does not stop this load: its entry stays free as seeded, and the index
             // and the next request move on just as for a good frame.
             frame_in_buffer(p, dir_frame, false);
         },
         {kReadRequest, 8, buf0},
         4,
         1,
         0,
         0,
         {},
         false,
         [&](uint32_t p) {
             EXPECT_EQ(word(kLoadIndex + 4 * p), 7u);
             EXPECT_EQ(word(entry_address(p, 6)), 0xA0u);
             EXPECT_EQ(entry_next(p, 6), 0xFFFFu);
         }},
        {"load, frame 15: validated, the list emptied, frame 16 requested",
         0x10,
         4,
         [&](uint32_t p) {
             set_word(kLoadStep + 4 * p, 2);
             // Index 14 is the last entry, so completing it starts the validation of the whole
             // table before the broken-sector list is read.
             set_word(kLoadIndex + 4 * p, 14);
             // Three situations for the validation: 0 -> 3 is a sound chain and stays, entry 5 is
             // a last block that no chain reaches, and 9 -> 10 runs into a deleted block and is
             // freed as a whole.
             set_entry(p, 0, {0x51, 16384, 3, "KEPT"});
             set_entry(p, 3, {0x52, 0, 0xFFFF, nullptr});
             set_entry(p, 5, {0x53, 0, 0xFFFF, "ORPHAN"});
             set_entry(p, 9, {0x51, 16384, 10, "BROKEN"});
             set_entry(p, 10, {0xA3, 0, 0xFFFF, "FREED"});
             // Every slot gets a value other than -1, so that the reset of all 20 is visible
             // afterwards.
             for (uint32_t i = 0; i < 20; ++i) set_word(kBrokenList + 80 * p + 4 * i, i);
             frame_in_buffer(p, {0xA0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, true);
         },
         {kReadRequest, 16, buf1},
         4,
         1,
         0,
         0,
         {},
         false,
         [](uint32_t p) {
             // Step 3 reads the list: index i belongs to frame 16 + i, starting with frame 16 for
             // slot 0.
             EXPECT_EQ(word(kLoadStep + 4 * p), 3u);
             EXPECT_EQ(word(kLoadIndex + 4 * p), 0u);
             EXPECT_EQ(word(entry_address(p, 0)), 0x51u);
             EXPECT_EQ(word(entry_address(p, 3)), 0x52u) << "reached by a chain";
             EXPECT_EQ(word(entry_address(p, 5)), 0xA0u) << "reached by none";
             // An unreached block is freed with its name intact, unlike a first entry freed by the
             // chain check, which loses its name's first byte.
             EXPECT_EQ(byte(entry_address(p, 5) + 10), 'O') << "freed with its name";
             EXPECT_EQ(word(entry_address(p, 9)), 0xA0u) << "its chain reaches a deleted block";
             EXPECT_EQ(word(entry_address(p, 10)), 0xA0u);
             for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(word(kBrokenList + 80 * p + 4 * i), 0xFFFFFFFFu) << i;
         }},
        {"load, frame 16 refused: the port event, no flag",
         0x00,
         4,
         [&](uint32_t p) {
             set_word(kLoadStep + 4 * p, 2);
             set_word(kLoadIndex + 4 * p, 14);
             frame_in_buffer(p, {0xA0}, true);
             // This refusal differs from the ones above: the port goes idle and 0x8000 is
             // delivered, but the error flag stays 0 and the done word is 1.
             memory_get_ram_ptr()[kModeBytes + p] = 2;
         },
         {},
         0,
         1,
         0,
         0,
         {0x8000},
         false,
         [](uint32_t p) {
             // The step was advanced before the request was tried, and the refusal does not reset
             // it, so it stays at 3 on an idle port.
             EXPECT_EQ(word(kLoadStep + 4 * p), 3u);
             EXPECT_EQ(word(kLoadIndex + 4 * p), 0u);
         }},
        {"load, list frame 20 into slot 4",
         0x10,
         4,
         [&](uint32_t p) {
             set_word(kLoadStep + 4 * p, 3);
             // Slot 4 is held by frame 16 + 4 = 20. Its first word, 0x64, is the broken sector 100
             // and lands at byte offset 16 of the list.
             set_word(kLoadIndex + 4 * p, 4);
             frame_in_buffer(p, {0x64, 0, 0, 0}, true);
         },
         {kReadRequest, 21, buf1},
         4,
         1,
         0,
         0,
         {},
         false,
         [](uint32_t p) { EXPECT_EQ(word(kBrokenList + 80 * p + 16), 100u); }},
        {"load, list frame 20 with a bad checksum",
         0x00,
         4,
         [&](uint32_t p) {
             set_word(kLoadStep + 4 * p, 3);
             set_word(kLoadIndex + 4 * p, 4);
             // The slot is left empty at -1 instead of taking the unreliable number, and the load
             // continues with frame 21.
             frame_in_buffer(p, {0x64, 0, 0, 0}, false);
         },
         {kReadRequest, 21, buf0},
         4,
         1,
         0,
         0,
         {},
         false,
         [](uint32_t p) { EXPECT_EQ(word(kBrokenList + 80 * p + 16), 0xFFFFFFFFu); }},
        {"load, list frame 35: the load done",
         0x10,
         4,
         [&](uint32_t p) {
             set_word(kLoadStep + 4 * p, 3);
             // Slot 19, frame 35, is the last of the system area. Its value is still stored, at
             // offset 76, before the step and index return to 0 and the completion event is
             // delivered.
             set_word(kLoadIndex + 4 * p, 19);
             frame_in_buffer(p, {0x64, 0, 0, 0}, true);
         },
         {},
         0,
         1,
         0,
         0,
         {0x0004},
         false,
         [](uint32_t p) {
             EXPECT_EQ(word(kBrokenList + 80 * p + 76), 100u);
             EXPECT_EQ(word(kLoadStep + 4 * p), 0u);
             EXPECT_EQ(word(kLoadIndex + 4 * p), 0u);
         }},
        {"load, no step: nothing",
         0x10,
         4,
         [&](uint32_t p) { set_word(kLoadStep + 4 * p, 0); },
         {},
         4,
         1,
         0,
         0,
         {},
         false,
         no_more},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t port = c.port_value >> 4;
        run_both(kHandler, 0, [&] {
            free_directories();
            set_word(kStateWords, 0);
            set_word(kStateWords + 4, 0);
            set_word(kStateWords + 4 * port, c.state);
            set_word(kDone, 0);
            for (uint32_t i = 0; i < 4; ++i) set_word(kFlags + 4 * i, 0);
            for (uint32_t p : {0u, 1u}) {
                // Cleared so that a 0 after the run proves that no request was made, rather than
                // leaving a routine from an earlier case.
                set_word(kReqRoutine + 4 * p, 0);
                memory_get_ram_ptr()[kModeBytes + p] = 1;
            }
            // Has to come after the common words above, since some cases replace the mode byte or
            // other values set there.
            c.setup(port);
            ending_transfer(c.port_value);
            open_events();
        });
        const uint32_t routine = word(kReqRoutine + 4 * port);
        // An information request has no sector or buffer of its own, so whatever those words still
        // hold is not compared.
        const bool sector_request = routine == kReadRequest || routine == kWriteRequest;
        const Request made = {routine, sector_request ? word(kReqSector + 4 * port) : 0,
                              sector_request ? word(kReqBuffer + 4 * port) : 0};
        EXPECT_EQ(made, c.request);
        EXPECT_EQ(word(kStateWords + 4 * port), c.state_after);
        EXPECT_EQ(word(kDone), c.done);
        // The first flag word is the error and the third, at offset 8, the new card; they are
        // checked separately because a new card ends the load without counting as an error.
        EXPECT_EQ(word(kFlags), c.error);
        EXPECT_EQ(word(kFlags + 8), c.new_card);
        EXPECT_EQ(port_events(), c.events);
        EXPECT_EQ(delivered(kFileClass, 4), c.file_event);
        c.check(port);
    }
}

}  // namespace
