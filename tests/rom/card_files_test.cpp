// Memory-card files through the kernel's file calls (tests/guest/card_files.c) on the "bu" device, with the port
// model's cards laid out by the test in a folder of its own: create and open, reads and writes (synchronous and
// in the background), erase, rename, the listing and the format, natively and interpreted with each interrupt
// taken at the same instruction; both runs must end alike after every call, and the answers, errors, events and
// card files must be what the console would show. Every card these tests write passes a reader of the layout.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "sio/sio.h"
#include "tests/rom/card_fs_words.h"
#include "tests/rom/program_calls.h"

namespace {

using namespace card_fs_test;
using program_calls::Call;

struct Results {
    uint32_t magic, answer, last_error, log_count;
    uint32_t log[16];
    uint32_t fds[8], opens;
};
using Snapshot = program_calls::Snapshot<Results>;

enum Op : uint32_t {
    kSetUp = 0,
    kOpen = 1,
    kRead = 2,
    kWrite = 3,
    kClose = 4,
    kErase = 5,
    kRename = 6,
    kFirst = 7,
    kNext = 8,
    kFormat = 9,
    kAutoFormat = 10,
    kSeek = 11,
    kWaitEvent = 12,
    kFindMode = 13,
};
constexpr uint32_t kReadWrite = 0x3, kCreate = 0x200 | kReadWrite, kAsync = 0x8000 | kReadWrite;
constexpr uint32_t kFileEvent = 0x100;  // + descriptor in the program's log
constexpr uint32_t kText = 0x180000, kRecord = 0x181000, kData = 0x182000, kBack = 0x18A000;
constexpr uint32_t kFcbTable = 0x6238, kFcbSize = 44;
constexpr uint32_t fcb_of(uint32_t fd) { return kFcbTable + kFcbSize * fd; }

// ---- the cards ---------------------------------------------------------------------------------------------

using Image = std::vector<uint8_t>;

void checksum(uint8_t* f) {
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= f[i];
    f[127] = x;
}

// A formatted card (the system area as the format writes it) with the given directory entries.
struct FileEntry {
    uint32_t index, state, size;
    uint16_t next;
    const char* name;
};
Image card_of(std::initializer_list<FileEntry> entries) {
    Image image(kMemcardImageBytes);
    for (uint32_t a = 64 * 128; a < kMemcardImageBytes; ++a) image[a] = uint8_t(a * 13 + (a >> 7));
    uint8_t* f = image.data();
    f[0] = 'M', f[1] = 'C';
    checksum(f);
    for (uint32_t n = 0; n < 15; ++n) {
        f = image.data() + 128 * (1 + n);
        f[0] = 0xA0, f[8] = f[9] = 0xFF;
        checksum(f);
    }
    for (uint32_t i = 0; i < 20; ++i) {
        f = image.data() + 128 * (16 + i);
        f[0] = f[1] = f[2] = f[3] = 0xFF, f[8] = f[9] = 0xFF;
        checksum(f);
    }
    for (const FileEntry& e : entries) {
        f = image.data() + 128 * (1 + e.index);
        std::memset(f, 0, 128);
        std::memcpy(f, &e.state, 4);
        std::memcpy(f + 4, &e.size, 4);
        std::memcpy(f + 8, &e.next, 2);
        if (e.name) std::memcpy(f + 10, e.name, std::min<size_t>(20, std::strlen(e.name)));
        checksum(f);
    }
    return image;
}

void set_broken(Image* image, uint32_t slot, uint32_t frame) {
    uint8_t* f = image->data() + 128 * (16 + slot);
    std::memset(f, 0, 128);
    std::memcpy(f, &frame, 4);
    checksum(f);
}

// The layout reader: "MC", every directory and list frame's checksum, states of the known set, every file's
// chain as long as its size says with middle and last states, no block claimed twice or left unclaimed.
::testing::AssertionResult card_layout_ok(const Image& image) {
    if (image[0] != 'M' || image[1] != 'C') return ::testing::AssertionFailure() << "no \"MC\" header";
    for (uint32_t f = 1; f < 36; ++f) {
        uint8_t x = 0;
        for (int i = 0; i < 128; ++i) x ^= image[128 * f + i];
        if (x != 0) return ::testing::AssertionFailure() << "frame " << f << "'s checksum";
    }
    auto state = [&](uint32_t n) {
        uint32_t s;
        std::memcpy(&s, &image[128 * (1 + n)], 4);
        return s;
    };
    auto size = [&](uint32_t n) {
        int32_t s;
        std::memcpy(&s, &image[128 * (1 + n) + 4], 4);
        return s;
    };
    auto next = [&](uint32_t n) {
        int16_t s;
        std::memcpy(&s, &image[128 * (1 + n) + 8], 2);
        return int32_t(s);
    };
    int claimed[15] = {};
    for (uint32_t n = 0; n < 15; ++n) {
        const uint32_t s = state(n);
        if (s != 0x51 && s != 0x52 && s != 0x53 && s != 0xA0 && s != 0xA1 && s != 0xA2 && s != 0xA3)
            return ::testing::AssertionFailure() << "entry " << n << " state 0x" << std::hex << s;
        if (s != 0x51 && s != 0xA1) continue;
        const uint32_t cls = s & 0xF0;
        const int32_t blocks = std::max<int32_t>(1, (size(n) + 8191) / 8192);
        int32_t k = int32_t(n);
        for (int32_t b = 0; b < blocks; ++b) {
            if (k < 0 || k > 14) return ::testing::AssertionFailure() << "file " << n << " chain ends early";
            if (claimed[k]++) return ::testing::AssertionFailure() << "entry " << k << " claimed twice";
            const uint32_t want = b == 0 ? s : cls | (b + 1 == blocks ? 3u : 2u);
            if (state(uint32_t(k)) != want)
                return ::testing::AssertionFailure()
                       << "entry " << k << " of file " << n << " state 0x" << std::hex << state(uint32_t(k));
            k = next(uint32_t(k));
        }
        if (k != -1) return ::testing::AssertionFailure() << "file " << n << " chain runs past its size";
    }
    for (uint32_t n = 0; n < 15; ++n)
        if (!claimed[n] && state(n) != 0xA0) return ::testing::AssertionFailure() << "entry " << n << " unclaimed";
    return ::testing::AssertionSuccess();
}

std::filesystem::path folder() {
    const char* run = std::getenv("ZP_TEST_RUN_FOLDER");
    return (run ? std::filesystem::path(run) : std::filesystem::temp_directory_path()) / "card_files_cards";
}
std::string card_path(int slot) { return (folder() / (slot == 0 ? "card1.mcd" : "card2.mcd")).string(); }

Image card_now(uint32_t slot) {
    Image image(kMemcardImageBytes);
    memcard_export_raw(slot, image.data());
    return image;
}

void lay_out(const Image& card0, const Image& card1) {
    std::filesystem::remove_all(folder());
    std::filesystem::create_directories(folder());
    std::ofstream(card_path(0), std::ios::binary).write(reinterpret_cast<const char*>(card0.data()), card0.size());
    std::ofstream(card_path(1), std::ios::binary).write(reinterpret_cast<const char*>(card1.data()), card1.size());
    const std::string p0 = card_path(0), p1 = card_path(1);
    const MemcardSlotPaths paths{p0.c_str(), true, p1.c_str(), true};
    memcard_init_slots(folder().c_str(), &paths);
}

// Text at kText + 0x100 * slot for a call's paths.
void text(uint32_t slot, const std::string& s) {
    std::memcpy(memory_get_ram_ptr() + kText + 0x100 * slot, s.c_str(), s.size() + 1);
}
constexpr uint32_t t(uint32_t slot) { return 0x80000000u | (kText + 0x100 * slot); }

struct Txn {
    uint8_t slot;
    char command;
    uint16_t frame;
    bool operator==(const Txn&) const = default;
};
void PrintTo(const Txn& x, std::ostream* os) { *os << int(x.slot) << ":" << x.command << x.frame; }

uint32_t txn_count() {
    const SioCardTxn* ring = nullptr;
    int32_t index = 0, open = 0;
    return sio_get_card_txns(&ring, &index, &open);
}
// The writes of the card transactions since `from`, and every other transaction as 'I' (information).
std::vector<Txn> txns_since(uint32_t from, uint32_t to) {
    const SioCardTxn* ring = nullptr;
    int32_t index = 0, open = 0;
    const uint32_t count = sio_get_card_txns(&ring, &index, &open);
    std::vector<Txn> out;
    for (uint32_t k = from; k < to; ++k) {
        const SioCardTxn& x = ring[(uint32_t(index) + kSioTxnEntries - (count - k)) % kSioTxnEntries];
        const bool sector = (x.command == 'W' || x.command == 'R') && x.frame != 0xFFFF;
        out.push_back(sector ? Txn{x.slot, char(x.command), x.frame} : Txn{x.slot, 'I', 0});
    }
    return out;
}

struct ProgramRun {
    std::vector<Snapshot> s;
    std::vector<std::vector<Txn>> txns;
    Image card0, card1;
};

// A call with what the test changes first.
struct Step {
    std::function<void()> before;
    uint32_t op, a1 = 0, a2 = 0, a3 = 0;
};

ProgramRun run_both_ways(const Image& card0, const Image& card1, const std::vector<Step>& steps) {
    std::vector<uint32_t> marks(steps.size() + 2);
    std::vector<Call> calls;
    calls.push_back(Call([&marks] { marks[0] = txn_count(); }, kSetUp));
    for (size_t i = 0; i < steps.size(); ++i)
        calls.push_back(Call(
            [&marks, i, f = steps[i].before] {
                marks[i + 1] = txn_count();
                if (f) f();
            },
            steps[i].op, steps[i].a1, steps[i].a2, steps[i].a3));
    calls.push_back(Call([&marks, n = steps.size() + 1] { marks[n] = txn_count(); }, kFindMode, 0));
    GuestProgram program;
    ProgramRun run;
    run.s = program_calls::run_both_ways<Results>(
        "card_files", [&] { lay_out(card0, card1); }, calls, &program);
    for (size_t i = 0; i + 1 < marks.size(); ++i) run.txns.push_back(txns_since(marks[i], marks[i + 1]));
    run.card0 = card_now(0);
    run.card1 = card_now(1);
    return run;
}

std::vector<uint32_t> log_of(const Results& r) {
    return std::vector<uint32_t>(r.log, r.log + std::min<uint32_t>(r.log_count, 16));
}
uint32_t word_of(const Snapshot& s, uint32_t a) {
    uint32_t v;
    std::memcpy(&v, s.machine.ram.data() + a, 4);
    return v;
}
std::vector<uint8_t> ram_of(const Snapshot& s, uint32_t a, uint32_t n) {
    return std::vector<uint8_t>(s.machine.ram.begin() + a, s.machine.ram.begin() + a + n);
}

// ---- create and open ----------------------------------------------------------------------------------

TEST(CardFiles, CreateTakesFreeEntriesInOrderAndOpenFindsTheFirstMatch) {
    // Entries 2, 5, 9, 11 free, 13 a deleted file; "ABC" at 3 and "AXC" at 7.
    const Image card = card_of({{0, 0x51, 8192, 0xFFFF, "F0"},
                                {1, 0x51, 8192, 0xFFFF, "F1"},
                                {3, 0x51, 8192, 0xFFFF, "ABC"},
                                {4, 0x51, 8192, 0xFFFF, "F4"},
                                {6, 0x51, 8192, 0xFFFF, "F6"},
                                {7, 0x51, 8192, 0xFFFF, "AXC"},
                                {8, 0x51, 8192, 0xFFFF, "F8"},
                                {10, 0x51, 8192, 0xFFFF, "F10"},
                                {12, 0x51, 8192, 0xFFFF, "F12"},
                                {13, 0xA1, 8192, 0xFFFF, "GONE"},
                                {14, 0x51, 8192, 0xFFFF, "F14"}});
    const std::vector<Step> steps = {
        {[] { text(0, "bu00:NEW"); }, kOpen, t(0), kCreate | 3 << 16},                        // 1
        {nullptr, kClose, 0},                                                                 // 2: handle 0
        {[] { text(0, "bu00:NEW"); }, kOpen, t(0), kCreate | 1 << 16},                        // 3: exists
        {[] { text(0, "bu00:BIG"); }, kOpen, t(0), kCreate | 16 << 16},                       // 4: no room
        {[] { text(0, "bu00:ABCDEFGHIJKLMNOPQRSTUVWXY"); }, kOpen, t(0), kCreate | 2 << 16},  // 5: entries 11, 13
        {nullptr, kClose, 1},                                                                 // 6: handle 1
        {[] { text(0, "bu00:A?C"); }, kOpen, t(0), kReadWrite},                               // 7
        {[] { text(0, "bu00:MISSING"); }, kOpen, t(0), kReadWrite},                           // 8
        {[] { text(0, "bu00:GONE"); }, kOpen, t(0), kReadWrite},                              // 9: its entry reused
        {[] { text(0, "bu00:ZERO"); }, kOpen, t(0), kCreate},                                 // 10: no entry left
        {[] { text(0, "bu20:F0"); }, kOpen, t(0), kReadWrite},                                // 11: unit 0x20
    };
    const ProgramRun run = run_both_ways(card, Image(kMemcardImageBytes), steps);
    const std::vector<Snapshot>& s = run.s;
    ASSERT_EQ(s.size(), steps.size() + 2);

    const uint32_t fd = s[1].results.answer;
    EXPECT_EQ(fd, 2u) << "the first descriptor after the console's";
    EXPECT_EQ(s[1].results.last_error, 0u);
    EXPECT_EQ(run.txns[1],
              (std::vector<Txn>{{0, 'R', 0}, {0, 'W', 6}, {0, 'W', 10}, {0, 'I', 0}, {0, 'W', 3}, {0, 'I', 0}}))
        << "the frames of entries 5 and 9 before that of entry 2, each pass checked";
    const uint32_t e2 = entry_address(0, 2);
    EXPECT_EQ(word_of(s[1], e2), 0x51u);
    EXPECT_EQ(word_of(s[1], e2 + 4), 24576u);
    EXPECT_EQ(word_of(s[1], entry_address(0, 5)), 0x52u);
    EXPECT_EQ(word_of(s[1], entry_address(0, 9)), 0x53u);
    EXPECT_EQ(word_of(s[1], entry_address(0, 11)), 0xA0u);
    EXPECT_EQ(word_of(s[1], entry_address(0, 13)), 0xA1u);
    EXPECT_EQ(word_of(s[1], fcb_of(fd) + 0x24), 2u) << "first block";
    EXPECT_EQ(word_of(s[1], fcb_of(fd) + 0x20), 24576u) << "size";

    EXPECT_EQ(int32_t(s[3].results.answer), -1);
    EXPECT_EQ(s[3].results.last_error, 0x11u);
    EXPECT_EQ(int32_t(s[4].results.answer), -1);
    EXPECT_EQ(s[4].results.last_error, 0x1Cu);
    EXPECT_EQ(word_of(s[4], fcb_of(fd) + 0x20), 131072u) << "the size stored before the free-space test";

    // A 25-character name kept as 20, the deleted file's entry 13 taken like a free one.
    EXPECT_EQ(s[5].results.answer, fd);
    const std::vector<uint8_t> name = ram_of(s[5], entry_address(0, 11) + 10, 20);
    EXPECT_EQ(std::string(name.begin(), name.end()), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(word_of(s[5], entry_address(0, 11)), 0x51u);
    EXPECT_EQ(word_of(s[5], entry_address(0, 13)), 0x53u);

    EXPECT_EQ(s[7].results.answer, fd);
    EXPECT_EQ(word_of(s[7], fcb_of(fd) + 0x24), 3u) << "'A?C' finds entry 3 before 7";
    EXPECT_EQ(word_of(s[7], 0x51F0), 3u);
    EXPECT_EQ(s[8].results.last_error, 0x02u);
    EXPECT_EQ(s[9].results.last_error, 0x02u) << "a deleted file is not opened";
    EXPECT_EQ(s[10].results.last_error, 0x1Cu) << "0 blocks with no entry left";
    EXPECT_EQ(int32_t(s[11].results.answer), -1);
    EXPECT_EQ(s[11].results.last_error, 0x16u) << "unit 0x20 names no port";
    EXPECT_TRUE(run.txns[11].empty());
    EXPECT_TRUE(card_layout_ok(run.card0));
}

// ---- reads and writes ----------------------------------------------------------------------------------

TEST(CardFiles, ReadsAndWritesMoveWholeSectorsInRunsInsideABlock) {
    // "DATA": three blocks (entries 1 -> 4 -> 2); sector 5 of the file (card frame 133) in broken slot 0.
    Image card = card_of({{1, 0x51, 24576, 4, "DATA"}, {4, 0x52, 0, 2, nullptr}, {2, 0x53, 0, 0xFFFF, nullptr}});
    set_broken(&card, 0, 2 * 64 + 5);
    auto pattern = [] {
        for (uint32_t i = 0; i < 0x8000; ++i) memory_get_ram_ptr()[kData + i] = uint8_t(i * 7 + (i >> 8));
    };
    const uint32_t data = 0x80000000u | kData, back = 0x80000000u | kBack;
    const std::vector<Step> steps = {
        {[] { text(0, "bu00:DATA"); }, kOpen, t(0), kReadWrite},          // 1: handle 0
        {pattern, kSeek, 0, 128},                                         // 2
        {nullptr, kWrite, 0, data, 16384},                                // 3: runs of 63, 64 and 1
        {nullptr, kSeek, 0, 128},                                         // 4
        {nullptr, kRead, 0, back, 16384},                                 // 5
        {nullptr, kSeek, 0, 0},                                           // 6
        {nullptr, kRead, 0, back, 0},                                     // 7
        {nullptr, kRead, 0, back, 100},                                   // 8
        {nullptr, kRead, 0, back, 200},                                   // 9
        {nullptr, kRead, 0, back, uint32_t(-256)},                        // 10
        {nullptr, kSeek, 0, 64},                                          // 11
        {nullptr, kRead, 0, back, 128},                                   // 12: position not a sector's
        {nullptr, kSeek, 0, 24576},                                       // 13
        {nullptr, kWrite, 0, data, 128},                                  // 14: position at the size
        {[] { text(0, "bu00:DATA"); }, kOpen, t(0), kAsync},              // 15: handle 1, in the background
        {nullptr, kWrite, 1, data + 0x4000, 256},                         // 16
        {nullptr, kWaitEvent},                                            // 17
        {nullptr, kSeek, 1, 0},                                           // 18
        {nullptr, kRead, 1, back, 384},                                   // 19
        {nullptr, kWaitEvent},                                            // 20
        {nullptr, kRead, 1, back, 0},                                     // 21
        {nullptr, kRead, 1, back, uint32_t(-256)},                        // 22
        {[] { set_word(0x4BA4, 2); }, kRead, 0, back, 128},               // 23: a busy port
        {nullptr, kWrite, 0, data, 128},                                  // 24
        {[] { text(0, "bu00:DATA"); }, kOpen, t(0), kReadWrite},          // 25
        {[] { text(0, "bu00:"); }, kFirst, t(0), 0x80000000u | kRecord},  // 26
        {[] { text(0, "bu00:DATA"); }, kErase, t(0)},                     // 27
        {[] {
             text(0, "bu00:DATA");
             text(1, "bu00:NEW");
         },
         kRename, t(0), t(1)},                        // 28
        {[] { text(0, "bu00:"); }, kFormat, t(0)},    // 29
        {[] { set_word(0x4BA4, 0); }, kFindMode, 0},  // 30
    };
    const ProgramRun run = run_both_ways(card, Image(kMemcardImageBytes), steps);
    const std::vector<Snapshot>& s = run.s;
    ASSERT_EQ(s.size(), steps.size() + 2);
    const uint32_t fd0 = s[1].results.answer, fd1 = s[15].results.answer;
    EXPECT_EQ(fd0, 2u);
    EXPECT_EQ(fd1, 3u);
    const uint32_t fcb0 = fcb_of(fd0), fcb1 = fcb_of(fd1);

    // The synchronous write: file sectors 1-63 (frames 129-191, sector 5 to frame 36), 64-127 (frames 256-319),
    // 128 (frame 192), each run followed by one information request.
    EXPECT_EQ(s[3].results.answer, 16384u);
    std::vector<Txn> expected;
    for (uint32_t sector = 1; sector <= 128; ++sector) {
        const uint32_t block = sector / 64 == 0 ? 1 : sector / 64 == 1 ? 4 : 2;
        const uint32_t frame = sector == 5 ? 36 : (block + 1) * 64 + sector % 64;
        expected.push_back({0, 'W', uint16_t(frame)});
        if (sector == 63 || sector == 127 || sector == 128) expected.push_back({0, 'I', 0});
    }
    EXPECT_EQ(run.txns[3], expected);
    EXPECT_EQ(word_of(s[3], fcb0 + 0x10), 128u + 16384);
    // Read back: the same bytes.
    EXPECT_EQ(s[5].results.answer, 16384u);
    EXPECT_TRUE(ram_of(s[5], kBack, 16384) == ram_of(s[5], kData, 16384));
    EXPECT_EQ(run.txns[5].size(), 128u) << "no information request for reads";
    EXPECT_EQ(run.txns[5][4], (Txn{0, 'R', 36}));
    // Counts: 0, 100 (no whole sector), 200 (one sector), -256.
    for (auto [k, answer, position] :
         std::initializer_list<std::array<uint32_t, 3>>{{7, 0, 0}, {8, 0, 0}, {9, 128, 128}, {10, 0, 128}}) {
        EXPECT_EQ(s[k].results.answer, answer) << "call " << k;
        EXPECT_EQ(word_of(s[k], fcb0 + 0x10), position) << "call " << k;
    }
    EXPECT_EQ(int32_t(s[12].results.answer), -1);
    EXPECT_EQ(s[12].results.last_error, 0x16u);
    EXPECT_EQ(int32_t(s[14].results.answer), -1);
    EXPECT_EQ(s[14].results.last_error, 0x16u);

    // In the background: the write's file event before the port event, the read's after it.
    EXPECT_EQ(s[16].results.answer, 0u);
    EXPECT_EQ(log_of(s[17].results), (std::vector<uint32_t>{kFileEvent + fd1, 0x0004}));
    EXPECT_EQ(word_of(s[17], fcb1 + 0x10), 256u);
    EXPECT_EQ(s[19].results.answer, 0u);
    EXPECT_EQ(log_of(s[20].results), (std::vector<uint32_t>{0x0004, kFileEvent + fd1}));
    EXPECT_EQ(word_of(s[20], fcb1 + 0x10), 384u);
    EXPECT_TRUE(ram_of(s[20], kBack, 256) == ram_of(s[20], kData + 0x4000, 256));
    for (uint32_t k : {21u, 22u}) {
        EXPECT_EQ(s[k].results.answer, 0u) << k;
        EXPECT_EQ(log_of(s[k].results), std::vector<uint32_t>{0x0004}) << k;
    }

    // A busy port refuses every routine.
    EXPECT_EQ(int32_t(s[23].results.answer), -1);
    EXPECT_EQ(int32_t(s[24].results.answer), -1);
    for (uint32_t k : {25u, 27u, 28u, 29u}) EXPECT_EQ(s[k].results.last_error, 0x10u) << k;
    EXPECT_EQ(s[26].results.answer, 0u);
    for (uint32_t k = 23; k <= 29; ++k) EXPECT_TRUE(run.txns[k].empty()) << k;
    EXPECT_TRUE(card_layout_ok(run.card0));
}

// A frame the card refuses to write (a worn frame) moves to the first free replacement frame, which the list
// names on the card, and the write goes on; a moved frame whose replacement is refused in turn fails, and so
// does a refused frame when no replacement frame takes it.
TEST(CardFiles, AFrameTheCardRefusesMovesToAReplacementFrame) {
    const Image card = card_of({{1, 0x51, 8192, 0xFFFF, "DATA"}});  // frames 128-191
    auto pattern = [] {
        for (uint32_t i = 0; i < 0x1000; ++i) memory_get_ram_ptr()[kData + i] = uint8_t(i * 5 + (i >> 7));
    };
    auto refuse = [](uint32_t first, uint32_t count) {
        return [=] { memcard_refuse_frames_for_test(0, first, count); };
    };
    const uint32_t data = 0x80000000u | kData, back = 0x80000000u | kBack;
    const std::vector<Step> steps = {
        {[] { text(0, "bu00:DATA"); }, kOpen, t(0), kReadWrite},  // 1: handle 2
        {pattern, kSeek, 0, 0},                                   // 2
        {refuse(130, 1), kWrite, 0, data, 512},                   // 3: sectors 0-3, frame 130 refused
        {refuse(0, 0), kSeek, 0, 0},                              // 4
        {nullptr, kRead, 0, back, 512},                           // 5
        {refuse(36, 1), kSeek, 0, 256},                           // 6
        {nullptr, kWrite, 0, data + 256, 128},                    // 7: frame 130's replacement refused
        {refuse(37, 131 - 37 + 1), kSeek, 0, 384},                // 8
        {nullptr, kWrite, 0, data + 384, 128},                    // 9: frame 131 and every free replacement refused
        {refuse(0, 0), kFindMode, 0},                             // 10
    };
    const ProgramRun run = run_both_ways(card, Image(kMemcardImageBytes), steps);
    const std::vector<Snapshot>& s = run.s;
    ASSERT_EQ(s.size(), steps.size() + 2);
    const uint32_t fcb = fcb_of(s[1].results.answer);

    // The refused frame's data goes to frame 36, then slot 0's list frame (16) names it, then the run goes on.
    EXPECT_EQ(s[3].results.answer, 512u);
    EXPECT_EQ(
        run.txns[3],
        (std::vector<Txn>{
            {0, 'W', 128}, {0, 'W', 129}, {0, 'W', 130}, {0, 'W', 36}, {0, 'W', 16}, {0, 'W', 131}, {0, 'I', 0}}));
    EXPECT_EQ(word_of(s[3], fcb + 0x10), 512u);
    EXPECT_EQ(word_of(s[3], kBrokenList), 130u);
    for (uint32_t i = 1; i < 20; ++i) EXPECT_EQ(word_of(s[3], kBrokenList + 4 * i), 0xFFFFFFFFu) << "slot " << i;
    EXPECT_TRUE(
        std::equal(run.card0.begin() + 36 * 128, run.card0.begin() + 37 * 128, s[3].machine.ram.begin() + kData + 256))
        << "frame 36 holds sector 2";
    std::vector<uint8_t> list_frame(128, 0);
    list_frame[0] = 130, list_frame[127] = 130;
    EXPECT_TRUE(std::equal(list_frame.begin(), list_frame.end(), run.card0.begin() + 16 * 128)) << "frame 16";
    EXPECT_TRUE(std::equal(run.card0.begin() + 130 * 128, run.card0.begin() + 131 * 128, card.begin() + 130 * 128))
        << "the refused frame keeps what it held";

    // Read back through the list: sector 2 from frame 36.
    EXPECT_EQ(s[5].results.answer, 512u);
    EXPECT_EQ(run.txns[5], (std::vector<Txn>{{0, 'R', 128}, {0, 'R', 129}, {0, 'R', 36}, {0, 'R', 131}}));
    EXPECT_TRUE(ram_of(s[5], kBack, 512) == ram_of(s[5], kData, 512));

    // The moved frame's replacement refused: the write fails with the card's refusal, nothing moves again.
    EXPECT_EQ(int32_t(s[7].results.answer), -4);
    EXPECT_EQ(run.txns[7], (std::vector<Txn>{{0, 'W', 36}}));
    EXPECT_EQ(word_of(s[7], 0x51E8), 4u);
    EXPECT_EQ(word_of(s[7], fcb + 0x10), 256u);
    EXPECT_EQ(word_of(s[7], kBrokenList + 4), 0xFFFFFFFFu);

    // No replacement frame takes frame 131: each free slot is tried once and left reserved; the write fails.
    EXPECT_EQ(int32_t(s[9].results.answer), -1);
    std::vector<Txn> tried = {{0, 'W', 131}};
    for (uint16_t f = 37; f < 56; ++f) tried.push_back({0, 'W', f});
    EXPECT_EQ(run.txns[9], tried);
    EXPECT_EQ(word_of(s[9], 0x51E8), 1u);
    EXPECT_EQ(word_of(s[9], fcb + 0x10), 384u);
    EXPECT_EQ(word_of(s[9], kBrokenList), 130u);
    for (uint32_t i = 1; i < 20; ++i) EXPECT_EQ(word_of(s[9], kBrokenList + 4 * i), 0xFFFFFFFEu) << "slot " << i;
    EXPECT_TRUE(card_layout_ok(run.card0));
}

// ---- erase, rename, listing, format --------------------------------------------------------------------

TEST(CardFiles, EraseRenameListAndFormat) {
    const Image card = card_of({{0, 0x51, 8192, 0xFFFF, "ABC"},
                                {2, 0x51, 8192, 0xFFFF, "AXC"},
                                {3, 0x51, 8192, 0xFFFF, "A"},
                                {4, 0x51, 24576, 6, "THREE"},
                                {6, 0x52, 0, 10, nullptr},
                                {10, 0x53, 0, 0xFFFF, nullptr},
                                {5, 0xA1, 8192, 0xFFFF, "OLD"},
                                {7, 0x51, 20000, 8, "ODD"},
                                {8, 0x52, 0, 9, nullptr},
                                {9, 0x53, 0, 0xFFFF, nullptr},
                                {11, 0x51, 8192, 0xFFFF, "ABXXXY"},
                                {12, 0x51, 8192, 0xFFFF, "TWENTYCHARACTERNAME!"}});
    const uint32_t rec = 0x80000000u | kRecord;
    Image card_after_reload;
    auto fill_record = [] { std::memset(memory_get_ram_ptr() + kRecord, 0xEE, 0x40); };
    const std::vector<Step> steps = {
        {[&] {
             fill_record();
             text(0, "bu00:");
         },
         kFirst, t(0), rec},                                     // 1: "" lists names of 1-19 characters
        {nullptr, kNext, rec},                                   // 2
        {nullptr, kNext, rec},                                   // 3
        {nullptr, kNext, rec},                                   // 4
        {nullptr, kNext, rec},                                   // 5
        {nullptr, kNext, rec},                                   // 6
        {nullptr, kNext, rec},                                   // 7: the end
        {[&] { text(0, "bu00:*"); }, kFirst, t(0), rec},         // 8: "*" also 20 characters
        {[] { text(1, "bu00:A?C"); }, kOpen, t(1), kReadWrite},  // 9: open moves the index to 0
        {nullptr, kClose, 0},                                    // 10
        {nullptr, kNext, rec},                                   // 11: continues after entry 0
        {nullptr, kNext, rec},                                   // 12
        {nullptr, kNext, rec},                                   // 13
        {nullptr, kNext, rec},                                   // 14
        {nullptr, kNext, rec},                                   // 15
        {nullptr, kNext, rec},                                   // 16: the 20-character name
        {[&] { text(0, "bu00:A?C"); }, kFirst, t(0), rec},       // 17
        {nullptr, kNext, rec},                                   // 18
        {nullptr, kNext, rec},                                   // 19
        {[&] { text(0, "bu00:AB*XY"); }, kFirst, t(0), rec},     // 20: "AB" then '?'
        {nullptr, kFindMode, 1},                                 // 21
        {[&] { text(0, "bu00:"); }, kFirst, t(0), rec},          // 22: deleted files
        {nullptr, kFindMode, 0},                                 // 23
        {[] { text(0, "bu00:THREE"); }, kErase, t(0)},           // 24
        {[] { text(0, "bu00:ODD"); }, kErase, t(0)},             // 25: size 20000
        {[] {
             text(0, "bu00:ABC");
             text(1, "bu00:ABC");
         },
         kRename, t(0), t(1)},  // 26: own name
        {[] {
             text(0, "bu00:NONE");
             text(1, "bu00:AXC");
         },
         kRename, t(0), t(1)},  // 27: new name first
        {[] {
             text(0, "bu00:A?C");
             text(1, "bu00:Q?");
         },
         kRename, t(0), t(1)},  // 28: '?' stored
        {[] {
             chmod(card_path(0).c_str(), 0444);
             text(0, "bu00:AXC");
         },
         kErase, t(0)},  // 29: write-back fails
        {[] {
             chmod(card_path(0).c_str(), 0644);
             text(0, "bu00:AXC");
         },
         kFirst, t(0), rec},  // 30: the directory loaded again
        {[&] {
             card_after_reload = card_now(0);
             text(0, "bu00:");
         },
         kFormat, t(0)},                                // 31
        {[] { text(0, "bu10:"); }, kAutoFormat, 1},     // 32
        {[] { text(0, "bu10:"); }, kFirst, t(0), rec},  // 33: no "MC": formatted by the check
    };
    Image blank(kMemcardImageBytes);  // card 2 without a header
    const ProgramRun run = run_both_ways(card, blank, steps);
    const std::vector<Snapshot>& s = run.s;
    ASSERT_EQ(s.size(), steps.size() + 2);
    auto name_of = [](const Snapshot& x) {
        const std::vector<uint8_t> n = ram_of(x, kRecord, 20);
        return std::string(n.begin(), std::find(n.begin(), n.end(), uint8_t(0)));
    };

    // "": every file in use with 1-19 characters, in directory order; then 0 with error 2.
    const char* const listed[] = {"ABC", "AXC", "A", "THREE", "ODD", "ABXXXY"};
    for (uint32_t k = 1; k <= 6; ++k) {
        EXPECT_EQ(s[k].results.answer, rec) << k;
        EXPECT_EQ(name_of(s[k]), listed[k - 1]) << k;
    }
    EXPECT_EQ(word_of(s[1], kRecord + 0x14), 0x50u);
    EXPECT_EQ(word_of(s[1], kRecord + 0x18), 8192u);
    EXPECT_EQ(word_of(s[1], kRecord + 0x20), 64u);
    EXPECT_EQ(word_of(s[4], kRecord + 0x20), 5u * 64);
    EXPECT_EQ(word_of(s[1], kRecord + 0x1C), 0xEEEEEEEEu) << "+0x1C is the caller's";
    EXPECT_TRUE(ram_of(s[1], kRecord + 0x24, 0x1C) == std::vector<uint8_t>(0x1C, 0xEE)) << "nothing past +0x23";
    const uint32_t search_fcb = word_of(s[1], 0x4BF4) & 0x1FFFFFu;
    EXPECT_EQ(s[7].results.answer, 0u);
    EXPECT_EQ(word_of(s[7], search_fcb + 0x18), 2u);
    EXPECT_EQ(name_of(s[8]), "ABC");
    // The open of "A?C" moved the index to entry 0: the listing goes on with entry 2, and "*" reaches the name
    // of 20 characters, which leaves the attributes word after the record's name field intact.
    EXPECT_EQ(name_of(s[11]), "AXC");
    const std::vector<uint8_t> twenty = ram_of(s[16], kRecord, 20);
    EXPECT_EQ(std::string(twenty.begin(), twenty.end()), "TWENTYCHARACTERNAME!");
    EXPECT_EQ(word_of(s[16], kRecord + 0x14), 0x50u);
    EXPECT_EQ(word_of(s[16], kRecord + 0x20), 13u * 64);
    // "A?C": ABC, AXC and A.
    EXPECT_EQ(name_of(s[17]), "ABC");
    EXPECT_EQ(name_of(s[18]), "AXC");
    EXPECT_EQ(name_of(s[19]), "A");
    EXPECT_EQ(name_of(s[20]), "ABC") << "'AB*XY' is 'AB' and '?' to the end";
    EXPECT_EQ(name_of(s[22]), "OLD");
    EXPECT_EQ(word_of(s[22], kRecord + 0x14), 0xA0u);

    // Erase: every block of the chain; the size-20000 file's last block kept.
    EXPECT_EQ(s[24].results.answer, 1u);
    EXPECT_EQ(word_of(s[24], entry_address(0, 4)), 0xA1u);
    EXPECT_EQ(word_of(s[24], entry_address(0, 6)), 0xA2u);
    EXPECT_EQ(word_of(s[24], entry_address(0, 10)), 0xA3u);
    EXPECT_EQ(run.txns[24],
              (std::vector<Txn>{{0, 'R', 0}, {0, 'W', 7}, {0, 'W', 11}, {0, 'I', 0}, {0, 'W', 5}, {0, 'I', 0}}));
    EXPECT_EQ(word_of(s[25], entry_address(0, 7)), 0xA1u);
    EXPECT_EQ(word_of(s[25], entry_address(0, 8)), 0xA2u);
    EXPECT_EQ(word_of(s[25], entry_address(0, 9)), word_of(s[24], entry_address(0, 9)))
        << "size 20000 reaches two blocks: the third is left as it was (the load already freed it)";

    // Rename.
    EXPECT_EQ(s[26].results.last_error, 0x11u) << "its own name is in use";
    EXPECT_EQ(s[27].results.last_error, 0x11u) << "the new name is tested first";
    EXPECT_EQ(s[28].results.answer, 1u);
    const std::vector<uint8_t> renamed = ram_of(s[28], entry_address(0, 0) + 10, 20);
    EXPECT_EQ(std::string(renamed.begin(), renamed.begin() + 3), std::string("Q?\0", 3));

    // A write-back that fails: error 16, the entry rolled back in the cache, and the next check loads the
    // directory from the card again (the port model keeps a frame it refused to save, so the card decides what
    // is listed then).
    EXPECT_EQ(s[29].results.answer, 0u);
    EXPECT_EQ(s[29].results.last_error, 0x10u);
    EXPECT_EQ(word_of(s[29], entry_address(0, 2)), 0xA0u);
    std::vector<Txn> reload = {{0, 'R', 0}, {0, 'W', 63}};
    for (uint16_t f = 1; f < 36; ++f) reload.push_back({0, 'R', f});
    EXPECT_EQ(std::vector<Txn>(run.txns[30].begin(), run.txns[30].begin() + std::min<size_t>(run.txns[30].size(), 37)),
              reload);
    uint32_t on_card;
    std::memcpy(&on_card, card_after_reload.data() + 128 * 3, 4);
    EXPECT_EQ(word_of(s[30], entry_address(0, 2)), on_card) << "the cache as the card holds it";
    EXPECT_EQ(s[30].results.answer != 0, on_card == 0x51);

    // Format through the device, and through the check with the auto-format switch on.
    EXPECT_EQ(s[31].results.answer, 1u);
    for (uint32_t n = 0; n < 15; ++n) EXPECT_EQ(word_of(s[31], entry_address(0, n)), 0xA0u) << n;
    EXPECT_EQ(s[32].results.answer, 0u) << "the switch was off";
    EXPECT_EQ(s[33].results.answer, 0u) << "an empty card lists nothing";
    EXPECT_EQ(word_of(s[33], search_fcb + 0x18), 2u);
    EXPECT_TRUE(card_layout_ok(run.card0));
    EXPECT_TRUE(card_layout_ok(run.card1));
}

}  // namespace
