// The memory-card file system's kernel side in a program (tests/guest/card_fs.c) over the card driver, with the
// port model's cards laid out by the test in a folder of its own: the initialisation, the loads, the format, the
// broken-sector write, the directory writer's passes, the card-information request and a card removed during a
// transfer, natively and interpreted with each interrupt taken at the same instruction; both runs must end
// alike after every call, and the caches, lists, events and card files must be what the console would show.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "sio/sio.h"
#include "tests/rom/card_fs_words.h"
#include "tests/rom/program_calls.h"

namespace {

using namespace card_fs_test;
using program_calls::Call;

struct Results {
    uint32_t magic, answer, jumped, log_count;
    uint32_t log[16];
    uint8_t buffer[128];
};
using Snapshot = program_calls::Snapshot<Results>;

enum Op : uint32_t {
    kSetUp = 0,
    kInit = 1,
    kLoad = 2,
    kFormat = 3,
    kLoadAsync = 4,
    kInfo = 5,
    kBrokenWrite = 6,
    kWritePass = 7,
    kLeaveRead = 8,
    kNumberedWait = 9,
    kNothing = 10,
};

constexpr uint32_t kFirstSelector = 0xBFC00514u, kSecondSelector = 0xBFC00520u;
constexpr uint64_t kCyclesPerFrame = 33868800 / 60;

// ---- the cards ---------------------------------------------------------------------------------------------

using Frame = std::array<uint8_t, 128>;
using Image = std::vector<uint8_t>;

Frame frame_of(std::initializer_list<uint8_t> head, bool good_checksum = true) {
    Frame f{};
    std::copy(head.begin(), head.end(), f.begin());
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= f[i];
    f[127] = good_checksum ? x : uint8_t(x ^ 0x40);
    return f;
}

Frame directory_frame(uint32_t state, uint32_t size, uint16_t next, const char* name, bool good_checksum = true) {
    Frame f{};
    for (int i = 0; i < 4; ++i) f[i] = uint8_t(state >> 8 * i), f[4 + i] = uint8_t(size >> 8 * i);
    f[8] = uint8_t(next), f[9] = uint8_t(next >> 8);
    if (name) std::memcpy(f.data() + 10, name, std::strlen(name));
    f[30] = 0x5A;
    for (int i = 32; i < 127; ++i) f[i] = uint8_t(i * 3);  // not interpreted, kept by the loads
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= f[i];
    f[127] = good_checksum ? x : uint8_t(x ^ 1);
    return f;
}

void put(Image* image, uint32_t frame, const Frame& f) { std::memcpy(image->data() + 128 * frame, f.data(), 128); }
Frame frame_at(const Image& image, uint32_t frame) {
    Frame f;
    std::memcpy(f.data(), image.data() + 128 * frame, 128);
    return f;
}

// The system area as the format writes it: the header, 15 free entries, 20 free slots (bytes 8-9 keeping the
// last directory frame's next field).
Frame formatted_frame(uint32_t frame) {
    if (frame == 0) return frame_of({'M', 'C'});
    if (frame < 16) return frame_of({0xA0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF});
    return frame_of({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF});
}

// The card with files: entry 0 a two-block file (0 -> 3), orphan blocks 5 and 7, a deleted file 9, a file 11
// whose chain reaches a deleted block 12, a file 13 with a link outside the table, broken frames 100 and 200
// in slots 0 and 3; frames behind the system area hold their own bytes, frame 63 junk.
Image card_with_files() {
    Image image(kMemcardImageBytes);
    for (uint32_t a = 36 * 128; a < kMemcardImageBytes; ++a) image[a] = uint8_t(a * 7 + (a >> 7));
    put(&image, 0, frame_of({'M', 'C', 1, 2, 3}));
    for (uint32_t n = 0; n < 15; ++n) put(&image, 1 + n, directory_frame(0xA0, 0, 0xFFFF, nullptr));
    put(&image, 1, directory_frame(0x51, 16384, 3, "SAVE1"));
    put(&image, 4, directory_frame(0x53, 0, 0xFFFF, "TAIL"));
    put(&image, 6, directory_frame(0x52, 0, 0xFFFF, "ORPH5"));
    put(&image, 8, directory_frame(0x53, 0, 0xFFFF, "ORPH7"));
    put(&image, 10, directory_frame(0xA1, 8192, 0xFFFF, "OLD"));
    put(&image, 12, directory_frame(0x51, 16384, 12, "HALF"));
    put(&image, 13, directory_frame(0xA2, 0, 0xFFFF, "GONE"));
    put(&image, 14, directory_frame(0x51, 16384, 40, "DAMAGED"));
    for (uint32_t i = 0; i < 20; ++i) put(&image, 16 + i, frame_of({0xFF, 0xFF, 0xFF, 0xFF}));
    put(&image, 16, frame_of({100, 0, 0, 0}));
    put(&image, 19, frame_of({200, 0, 0, 0}));
    return image;
}

// What a load leaves in the port's cache for the card with files: entry by entry, the 32 bytes of its frame,
// freed entries with state 0xA0, size 0, next 0xFFFF, and a first entry freed by the chain check without its
// name's first byte.
std::vector<uint8_t> loaded_cache(const Image& card) {
    std::vector<uint8_t> cache(480);
    for (uint32_t n = 0; n < 15; ++n) std::memcpy(cache.data() + 32 * n, card.data() + 128 * (1 + n), 32);
    auto free_entry = [&](uint32_t n, bool name_cleared) {
        uint8_t* e = cache.data() + 32 * n;
        const uint8_t freed[] = {0xA0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        std::memcpy(e, freed, sizeof freed);
        if (name_cleared) e[10] = 0;
    };
    free_entry(5, false);  // orphan middle block
    free_entry(7, false);  // orphan last block
    free_entry(11, true);  // its chain reaches a deleted block
    free_entry(12, false);
    return cache;
}

std::vector<uint8_t> list_bytes(std::initializer_list<std::pair<uint32_t, uint32_t>> slots) {
    std::vector<uint8_t> list(80, 0xFF);
    for (auto [i, v] : slots)
        for (int b = 0; b < 4; ++b) list[4 * i + b] = uint8_t(v >> 8 * b);
    return list;
}

std::filesystem::path folder() {
    const char* run = std::getenv("ZP_TEST_RUN_FOLDER");
    return (run ? std::filesystem::path(run) : std::filesystem::temp_directory_path()) / "card_fs_cards";
}
std::string card_path(int slot) { return (folder() / (slot == 0 ? "card1.mcd" : "card2.mcd")).string(); }

Image file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Image card_now(uint32_t slot) {
    Image image(kMemcardImageBytes);
    memcard_export_raw(slot, image.data());
    return image;
}

// Frames of a card replaced in the port model's card, as if written long ago: the card's own state is kept.
void rewrite(uint32_t slot, const Image& image, uint32_t first, uint32_t count) {
    for (uint32_t f = first; f < first + count; ++f) memcard_store_frame(slot, f, image.data() + 128 * f);
}

// Card 1 with files, card 2 absent; each run starts from these files.
void lay_out_cards() {
    std::filesystem::remove_all(folder());
    std::filesystem::create_directories(folder());
    const Image card = card_with_files();
    std::ofstream(card_path(0), std::ios::binary).write(reinterpret_cast<const char*>(card.data()), card.size());
    Image second(kMemcardImageBytes);
    memcard_format(second.data());
    std::ofstream(card_path(1), std::ios::binary).write(reinterpret_cast<const char*>(second.data()), second.size());
    const std::string p0 = card_path(0);
    const MemcardSlotPaths paths{p0.c_str(), true, "", false};
    memcard_init_slots(folder().c_str(), &paths);
}

struct Txn {
    uint8_t slot;
    char command;
    uint16_t frame;
    bool operator==(const Txn&) const = default;
};
void PrintTo(const Txn& t, std::ostream* os) { *os << int(t.slot) << ":" << t.command << t.frame; }

// The card transactions the port closed since `from` (a count of sio_get_card_txns).
std::vector<Txn> txns_since(uint32_t from) {
    const SioCardTxn* ring = nullptr;
    int32_t index = 0, open = 0;
    const uint32_t count = sio_get_card_txns(&ring, &index, &open);
    std::vector<Txn> out;
    for (uint32_t k = count - std::min(count - from, kSioTxnEntries); k < count; ++k) {
        const SioCardTxn& t = ring[(uint32_t(index) + kSioTxnEntries - (count - k)) % kSioTxnEntries];
        out.push_back({t.slot, char(t.command), t.frame});
    }
    return out;
}
uint32_t txn_count() {
    const SioCardTxn* ring = nullptr;
    int32_t index = 0, open = 0;
    return sio_get_card_txns(&ring, &index, &open);
}

std::vector<Txn> reads(uint8_t slot, uint16_t first, uint16_t count) {
    std::vector<Txn> out;
    for (uint16_t f = first; f < first + count; ++f) out.push_back({slot, 'R', f});
    return out;
}

std::vector<uint32_t> log_of(const Results& r) {
    return std::vector<uint32_t>(r.log, r.log + std::min<uint32_t>(r.log_count, 16));
}

std::vector<uint8_t> ram_of(const Snapshot& s, uint32_t a, uint32_t n) {
    return std::vector<uint8_t>(s.machine.ram.begin() + a, s.machine.ram.begin() + a + n);
}
uint32_t word_of(const Snapshot& s, uint32_t a) {
    uint32_t v;
    std::memcpy(&v, s.machine.ram.data() + a, 4);
    return v;
}

// A program's run natively and interpreted; per call the card transactions it made (interpreted run).
struct ProgramRun {
    std::vector<Snapshot> s;
    std::vector<std::vector<Txn>> txns;
};

ProgramRun run_both_ways(std::vector<Call> calls, const std::vector<std::function<void()>>& before) {
    ProgramRun run;
    std::vector<uint32_t> marks(calls.size() + 1);
    for (size_t i = 0; i < calls.size(); ++i) {
        auto own = before.size() > i ? before[i] : std::function<void()>{};
        calls[i].before = [i, own, &marks] {
            marks[i] = txn_count();
            if (own) own();
        };
    }
    calls.push_back(Call([&marks, n = calls.size()] { marks[n] = txn_count(); }, kNothing));
    GuestProgram program;
    run.s = program_calls::run_both_ways<Results>("card_fs", lay_out_cards, calls, &program);
    for (size_t i = 0; i + 1 < marks.size(); ++i) {
        std::vector<Txn> all = txns_since(marks[i]);
        all.resize(std::min<size_t>(all.size(), marks[i + 1] - marks[i]));
        run.txns.push_back(all);
    }
    return run;
}

// ---- the loads ------------------------------------------------------------------------------------------

TEST(CardFsProgram, LoadsReadTheDirectoryAsTheCardHoldsIt) {
    const Image card = card_with_files();
    Image bad_frame_9 = card, async_card = card, mx = card;
    put(&bad_frame_9, 9, directory_frame(0xA0, 0, 0xFFFF, nullptr, false));
    put(&async_card, 7, directory_frame(0x51, 8192, 0xFFFF, "SIX", false));
    put(&mx, 0, frame_of({'M', 'X'}));
    const std::vector<Call> calls = {
        {nullptr, kSetUp},           {nullptr, kInit, 0x55},  // 1: port 0 as the card says, port 1 empty
        {nullptr, kLoad, 0x00, 0},                            // 2: a bad checksum in frame 9
        {nullptr, kLoadAsync, 0x00},                          // 3: the card with files again, frame 7 bad
        {nullptr, kLoadAsync, 0x00},                          // 4: frame 0 "MX"
        {nullptr, kInit, 0x70},       // 5: the same initialisation through A0:70, "MX" unformatted
        {nullptr, kLoadAsync, 0x10},  // 6: no card on port 1
    };
    const ProgramRun run = run_both_ways(calls, {
                                                    nullptr,
                                                    nullptr,
                                                    [&] { rewrite(0, bad_frame_9, 9, 1); },
                                                    [&] { rewrite(0, async_card, 0, 36); },
                                                    [&] { rewrite(0, mx, 0, 1); },
                                                });
    const std::vector<Snapshot>& s = run.s;
    ASSERT_EQ(s.size(), calls.size() + 1);
    EXPECT_EQ(s[0].results.magic, 0xCA4DF500u);

    // A0:55: port 0 loaded and validated, frame 63 a copy of the header; port 1 zeroed and its list empty.
    EXPECT_EQ(s[1].results.answer, 0u);
    EXPECT_TRUE(ram_of(s[1], kDirectory, 480) == loaded_cache(card));
    EXPECT_TRUE(ram_of(s[1], kBrokenList, 80) == list_bytes({{0, 100}, {3, 200}}));
    EXPECT_TRUE(ram_of(s[1], kDirectory + 480, 480) == std::vector<uint8_t>(480, 0));
    EXPECT_TRUE(ram_of(s[1], kBrokenList + 80, 80) == list_bytes({}));
    EXPECT_EQ(word_of(s[1], kStateWords), 0u);
    EXPECT_EQ(word_of(s[1], kStateWords + 4), 0u);
    std::vector<Txn> expected = reads(0, 0, 1);
    expected.push_back({0, 'W', 63});
    for (const Txn& t : reads(0, 1, 35)) expected.push_back(t);
    EXPECT_EQ(std::vector<Txn>(run.txns[1].begin(), run.txns[1].begin() + std::min<size_t>(run.txns[1].size(), 37)),
              expected);
    EXPECT_TRUE(log_of(s[1].results).empty()) << "a synchronous load delivers no port event";

    // A bad directory checksum fails the whole load: the frames read before are cleared too.
    EXPECT_EQ(s[2].results.answer, 0u);
    EXPECT_TRUE(ram_of(s[2], kDirectory, 480) == std::vector<uint8_t>(480, 0));
    EXPECT_TRUE(ram_of(s[2], kBrokenList, 80) == list_bytes({}));
    EXPECT_EQ(run.txns[2].back(), (Txn{0, 'R', 9}));

    // A0:AC: 36 requests, one port event; the frame with a bad checksum is skipped, its entry free.
    EXPECT_EQ(s[3].results.answer, 1u);
    EXPECT_EQ(log_of(s[3].results), std::vector<uint32_t>{0x0004});
    EXPECT_EQ(run.txns[3], reads(0, 0, 36));
    std::vector<uint8_t> cache = loaded_cache(card);
    const uint8_t free_entry[32] = {0xA0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    std::memcpy(cache.data() + 32 * 6, free_entry, 32);
    EXPECT_TRUE(ram_of(s[3], kDirectory, 480) == cache);
    EXPECT_TRUE(ram_of(s[3], kBrokenList, 80) == list_bytes({{0, 100}, {3, 200}}));
    EXPECT_EQ(word_of(s[3], kStateWords), 0u);
    EXPECT_EQ(word_of(s[3], kDone), 1u);

    // "MX": a new card, one request, the cache as it was.
    EXPECT_EQ(log_of(s[4].results), std::vector<uint32_t>{0x2000});
    EXPECT_EQ(run.txns[4], reads(0, 0, 1));
    EXPECT_TRUE(ram_of(s[4], kDirectory, 480) == cache);
    EXPECT_EQ(word_of(s[4], kFlags + 8), 1u);

    // The initialisation never formats: "MX" fails port 0's load, nothing is written.
    EXPECT_EQ(s[5].results.answer, 0u);
    EXPECT_TRUE(ram_of(s[5], kDirectory, 960) == std::vector<uint8_t>(960, 0));
    for (const Txn& t : run.txns[5]) EXPECT_NE(t.command, 'W') << t.frame;

    // No card on port 1: the time-out ends the asynchronous load with its own event.
    EXPECT_EQ(s[6].results.answer, 1u);
    EXPECT_EQ(log_of(s[6].results), std::vector<uint32_t>{0x0100});
    EXPECT_EQ(word_of(s[6], kStateWords + 4), 0u);
}

// ---- the format and the broken-sector write --------------------------------------------------------------

TEST(CardFsProgram, FormatWritesTheSystemAreaAndBrokenSectorsMoveToReplacementFrames) {
    const Image card = card_with_files();
    Image after_format, after_broken, file_before;
    const std::vector<Call> calls = {
        {nullptr, kSetUp},
        {nullptr, kFormat, 0x00},            // 1
        {nullptr, kBrokenWrite, 0x00, 100},  // 2: slot 0
        {nullptr, kBrokenWrite, 0x00, 101},  // 3: slot 1
        {nullptr, kBrokenWrite, 0x00, 102},  // 4: the list full in RAM
        {nullptr, kBrokenWrite, 0x13, 100},  // 5: slot 3 of port 1 answers nobody: every slot left at -2
        {nullptr, kInit, 0x55},              // 6: port 1's card put in and loaded (its new-card state cleared)
        {nullptr, kBrokenWrite, 0x10, 100},  // 7: port 1's card, slot 0
        {nullptr, kFormat, 0x00},            // 8: a card whose writes fail
    };
    const ProgramRun run = run_both_ways(calls, {
                                                    nullptr,
                                                    nullptr,
                                                    [&] { after_format = card_now(0); },
                                                    nullptr,
                                                    [&] {
                                                        after_broken = card_now(0);
                                                        for (uint32_t i = 0; i < 20; ++i)
                                                            set_word(kBrokenList + 4 * i, 500 + i);
                                                    },
                                                    [&] {
                                                        memcard_rebind_path(1, card_path(1).c_str());
                                                        memcard_reload_bound();
                                                        for (uint32_t i = 0; i < 20; ++i)
                                                            set_word(kBrokenList + 80 + 4 * i, 0xFFFFFFFFu);
                                                    },
                                                    nullptr,
                                                    nullptr,
                                                    [&] {
                                                        memcard_flush_all();
                                                        chmod(card_path(0).c_str(), 0444);
                                                        file_before = file_bytes(card_path(0));
                                                    },
                                                });
    chmod(card_path(0).c_str(), 0644);
    const std::vector<Snapshot>& s = run.s;

    // The format: frames 0-35 byte-exact, 36-63 and the files as they were, the cache and list reset.
    EXPECT_EQ(s[1].results.answer, 1u);
    for (uint32_t f = 0; f < 36; ++f) EXPECT_EQ(frame_at(after_format, f), formatted_frame(f)) << "frame " << f;
    EXPECT_TRUE(std::equal(after_format.begin() + 36 * 128, after_format.end(), card.begin() + 36 * 128));
    std::vector<uint8_t> free_cache(480, 0);
    for (uint32_t n = 0; n < 15; ++n) free_cache[32 * n] = 0xA0, free_cache[32 * n + 8] = free_cache[32 * n + 9] = 0xFF;
    EXPECT_TRUE(ram_of(s[1], kDirectory, 480) == free_cache);
    EXPECT_TRUE(ram_of(s[1], kBrokenList, 80) == list_bytes({}));
    std::vector<Txn> writes;
    for (uint16_t f = 0; f < 36; ++f) writes.push_back({0, 'W', f});
    EXPECT_EQ(run.txns[1], writes);

    // Broken-sector writes: the data to the replacement frame first, then the slot's list frame.
    Frame data;
    std::memcpy(data.data(), s[0].results.buffer, 128);
    EXPECT_EQ(s[2].results.answer, 1u);
    EXPECT_EQ(s[3].results.answer, 1u);
    EXPECT_EQ(run.txns[2], (std::vector<Txn>{{0, 'W', 36}, {0, 'W', 16}}));
    EXPECT_EQ(run.txns[3], (std::vector<Txn>{{0, 'W', 37}, {0, 'W', 17}}));
    EXPECT_EQ(frame_at(after_broken, 36), data);
    EXPECT_EQ(frame_at(after_broken, 37), data);
    EXPECT_EQ(frame_at(after_broken, 16), frame_of({100, 0, 0, 0})) << "checksum 0x64, bytes 4-126 zero";
    EXPECT_EQ(frame_at(after_broken, 16)[127], 0x64);
    EXPECT_EQ(frame_at(after_broken, 17), frame_of({101, 0, 0, 0}));
    EXPECT_TRUE(ram_of(s[3], kBrokenList, 80) == list_bytes({{0, 100}, {1, 101}}));

    // A full list: 0, nothing sent.
    EXPECT_EQ(s[4].results.answer, 0u);
    EXPECT_TRUE(run.txns[4].empty());

    // Unit 0x13: every replacement frame fails and its slot stays reserved; no list frame is written.
    EXPECT_EQ(s[5].results.answer, 0u);
    std::vector<uint8_t> reserved(80);
    for (uint32_t i = 0; i < 80; ++i) reserved[i] = i % 4 == 0 ? 0xFE : 0xFF;
    EXPECT_TRUE(ram_of(s[5], kBrokenList + 80, 80) == reserved);
    EXPECT_TRUE(run.txns[5].empty()) << "no card answers slot 3";

    // Unit 0x10: port 1's own card and tables.
    EXPECT_TRUE(ram_of(s[6], kBrokenList + 80, 80) == list_bytes({}));
    EXPECT_EQ(s[7].results.answer, 1u);
    EXPECT_EQ(run.txns[7], (std::vector<Txn>{{1, 'W', 36}, {1, 'W', 16}}));
    EXPECT_TRUE(ram_of(s[7], kBrokenList + 80, 80) == list_bytes({{0, 100}}));
    const Frame list_frame = frame_of({100, 0, 0, 0});
    EXPECT_TRUE(ram_of(s[7], kFrameBuffers + 128, 128) == std::vector<uint8_t>(list_frame.begin(), list_frame.end()));

    // Writes that fail on the card: every frame still tried, but the format answers 0; the file unchanged.
    EXPECT_EQ(s[8].results.answer, 0u);
    EXPECT_EQ(run.txns[8], writes);
    EXPECT_TRUE(file_bytes(card_path(0)) == file_before) << "the read-only card file changed";
}

// ---- the directory writer's passes, the information request, a card removed ------------------------------
// (A pass that fails resumes its jump buffer: the bu device's write-back, whose setjmp is the ROM's own, shows
// that; a program's own setjmp is not used here.)

TEST(CardFsProgram, WriterPassesInformationRequestsAndARemovedCard) {
    Image written;
    std::vector<uint8_t> buffer_before;
    const std::vector<Call> calls = {
        {nullptr, kSetUp},
        {nullptr, kInit, 0x55},                        // 1
        {nullptr, kWritePass, 0x00, kFirstSelector},   // 2: entries marked 0x52
        {nullptr, kWritePass, 0x00, kSecondSelector},  // 3: the entry marked 0x51
        {nullptr, kInfo, 0x00},                        // 4
        {nullptr, kInfo, 0x10},                        // 5: no card
        {nullptr, kInfo, 0x10},                        // 6: a card put in
        {nullptr, kLeaveRead, 0x00, 40},               // 7
        {nullptr, kNumberedWait},                      // 8: the card taken out with the request in flight
    };
    const ProgramRun run =
        run_both_ways(calls,
                      {
                          nullptr,
                          nullptr,
                          [&] {
                              buffer_before = ram_bytes(kFrameBuffers, 128);
                              for (uint32_t i : {2u, 5u, 9u})
                                  set_entry(0, i, {0x51u + (i != 2), 8192, uint16_t(i == 9 ? 0xFFFF : i + 3), "W"});
                          },
                          [&] { written = card_now(0); },
                          nullptr,
                          nullptr,
                          [&] {
                              memcard_rebind_path(1, card_path(1).c_str());
                              memcard_reload_bound();
                          },
                          nullptr,
                          [&] { memcard_rebind_path(0, ""); },
                      });
    const std::vector<Snapshot>& s = run.s;

    // First pass: frames 6 and 10, then one information request; second pass: frame 3 and one request.
    auto kinds = [](const std::vector<Txn>& txns) {
        std::vector<Txn> out;
        for (const Txn& t : txns) out.push_back(t.command == 'W' ? Txn{0, 'W', t.frame} : Txn{0, 'I', 0});
        return out;
    };
    EXPECT_EQ(s[2].results.answer, 1u);
    EXPECT_EQ(s[3].results.answer, 1u);
    EXPECT_EQ(kinds(run.txns[2]), (std::vector<Txn>{{0, 'W', 6}, {0, 'W', 10}, {0, 'I', 0}}));
    EXPECT_EQ(kinds(run.txns[3]), (std::vector<Txn>{{0, 'W', 3}, {0, 'I', 0}}));
    // A written frame: the entry in bytes 0-31, the frame buffer's earlier bytes after it, the checksum.
    const Frame f6 = frame_at(written, 6);
    const std::vector<uint8_t> e5 = ram_of(s[2], entry_address(0, 5), 32);
    EXPECT_TRUE(std::equal(e5.begin(), e5.end(), f6.begin()));
    EXPECT_TRUE(std::equal(f6.begin() + 32, f6.begin() + 127, buffer_before.begin() + 32));
    uint8_t x = 0;
    for (uint8_t b : f6) x ^= b;
    EXPECT_EQ(x, 0);

    // The information request: done, no card (time-out), a card put in (new card).
    EXPECT_EQ(log_of(s[4].results), std::vector<uint32_t>{0x0004});
    EXPECT_EQ(log_of(s[5].results), std::vector<uint32_t>{0x0100});
    EXPECT_EQ(log_of(s[6].results), std::vector<uint32_t>{0x2000});
    for (uint32_t k : {4u, 5u, 6u}) EXPECT_EQ(word_of(s[k], kStateWords + 4 * (k > 4)), 0u) << k;

    // The card taken out with its request in flight: the wait ends with the time-out, within a few frames.
    EXPECT_EQ(s[7].results.answer, 1u);
    EXPECT_EQ(s[8].results.answer, 2u);
    EXPECT_LT(s[8].machine.cycles - s[7].machine.cycles, 4 * kCyclesPerFrame);
}

}  // namespace
