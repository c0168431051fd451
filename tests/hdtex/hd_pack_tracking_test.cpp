// The Hashes.ini pack's upload tracking, its "HDT1" stream and the draw matcher. Tracked fragments are read
// back through the stream, whose layout is fixed.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hd_pack_test_util.h"
#include "hdtex/hd_texture_pack.h"

namespace {

namespace fs = std::filesystem;
using hdtest::TempFolder;

// One rectangle of VRAM words still owned by an upload; sx and sy say where its top left word lies
// inside that upload. The cuts keep these in step, so a remaining piece still knows which part of
// the image it shows.
struct Frag {
    uint32_t x, y, w, h, sx, sy;
    bool operator==(const Frag& o) const {
        return x == o.x && y == o.y && w == o.w && h == o.h && sx == o.sx && sy == o.sy;
    }
};
// GoogleTest uses this to print fragments when a comparison fails, instead of raw bytes.
std::ostream& operator<<(std::ostream& o, const Frag& f) {
    return o << "(" << f.x << "," << f.y << " " << f.w << "x" << f.h << " src " << f.sx << "," << f.sy << ")";
}
struct Up {
    uint64_t id;
    uint32_t crc;
    uint32_t width, height;
    std::vector<Frag> frags;
};

// Reads n little-endian bytes from the last to the first, so each step shifts the higher bytes up:
// 34 12 becomes 0x1234.
uint64_t le(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// The stream buffer belongs to the caller and is released with free, so it is copied into a vector
// first. A refused save gives an empty vector, which no successful save does because the header
// alone is 24 bytes.
std::vector<uint8_t> save(const HdTexturePack* pack) {
    uint8_t* data = nullptr;
    uint64_t size = 0;
    if (!hd_texture_pack_tracking_state_save(pack, &data, &size)) return {};
    std::vector<uint8_t> out(data, data + size);
    std::free(data);
    return out;
}

// Tests look at the tracking through its saved form: a 24-byte header with the next id at 8 and
// the count at 16, then for each upload 20 bytes followed by 12 per fragment. Past the header the
// lengths are taken on trust, so this suits just streams made by save(). If the save was refused,
// next_id is left as it was.
std::vector<Up> tracked(const HdTexturePack* pack, uint64_t* next_id = nullptr) {
    const std::vector<uint8_t> s = save(pack);
    std::vector<Up> out;
    if (s.size() < 24) return out;
    if (next_id) *next_id = le(&s[8], 8);
    size_t at = 24;
    for (uint32_t n = 0; n < le(&s[16], 4); ++n) {
        Up u{
            le(&s[at], 8), uint32_t(le(&s[at + 8], 4)), uint32_t(le(&s[at + 12], 2)), uint32_t(le(&s[at + 14], 2)), {}};
        const uint32_t count = uint32_t(le(&s[at + 16], 4));
        // The records vary in length, so the next one is found by stepping over this head and then
        // over each fragment in the loop below.
        at += 20;
        for (uint32_t k = 0; k < count; ++k, at += 12) {
            const uint8_t* r = &s[at];
            u.frags.push_back({uint32_t(le(r, 2)), uint32_t(le(r + 2, 2)), uint32_t(le(r + 4, 2)),
                               uint32_t(le(r + 6, 2)), uint32_t(le(r + 8, 2)), uint32_t(le(r + 10, 2))});
        }
        out.push_back(u);
    }
    return out;
}

// A stream assembled by hand: header, then records of (id, hash, width, height, fragments).
struct StreamWriter {
    std::vector<uint8_t> b;
    void u(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
    }
    // 0x31544448 written low byte first reads "HDT1". Then come version 1, the next id, the count
    // and a reserved zero: 4 + 4 + 8 + 4 + 4 = 24 bytes. The count is given by the caller and not
    // derived from the records, so a test must keep the two in step itself.
    StreamWriter(uint64_t next_id, uint32_t count) { u(0x31544448, 4), u(1, 4), u(next_id, 8), u(count, 4), u(0, 4); }
    // Nothing is checked here, which lets tests write records the loader must refuse. The hash has
    // a default because it matters just to the matching tests.
    void record(uint64_t id, uint32_t width, uint32_t height, const std::vector<Frag>& frags, uint32_t hash = 0x1234) {
        u(id, 8), u(hash, 4), u(width, 2), u(height, 2), u(frags.size(), 4);
        for (const Frag& f : frags) u(f.x, 2), u(f.y, 2), u(f.w, 2), u(f.h, 2), u(f.sx, 2), u(f.sy, 2);
    }
};

class HdTracking : public TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        // The tracking tests never look this image up; a folder without a numeric PNG would not
        // open as a pack.
        packbuild::write_file(dir_ / "1-2.png", packbuild::png(packbuild::image(2, 2, hdtest::solid)));
        char error[256];
        ASSERT_EQ(hd_texture_pack_create(dir_.string().c_str(), &pack_, error, sizeof error), 1) << error;
    }
    void TearDown() override {
        hd_texture_pack_destroy(pack_);
        TempFolder::TearDown();
    }
    // Tracks a w x h upload of one repeated word and passes no place for the hash. Callers must
    // keep to sizes for which w * h words can be allocated.
    int track(int x, int y, uint32_t w, uint32_t h, uint16_t fill = 0) {
        std::vector<uint16_t> words(size_t(w) * h, fill);
        return hd_texture_pack_track_upload(pack_, x, y, w, h, words.data(), words.size(), nullptr);
    }
    HdTexturePack* pack_ = nullptr;
};

// Eight columns from 1020 leave 4 before the right edge, and four rows from 510 leave 2 before the
// bottom, so one upload becomes four fragments. Its hash is taken over the 32 words as passed in,
// before any splitting.
TEST_F(HdTracking, AnUploadSplitsAtTheVramEdges) {
    std::vector<uint16_t> words(32, 0x1111);
    uint32_t crc = 0;
    ASSERT_EQ(hd_texture_pack_track_upload(pack_, 1020, 510, 8, 4, words.data(), words.size(), &crc), 1);
    EXPECT_EQ(crc, packbuild::words_crc(words.data(), words.size()));
    const std::vector<Up> ups = tracked(pack_);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(
        ups[0].frags,
        (std::vector<Frag>{{1020, 510, 4, 2, 0, 0}, {0, 510, 4, 2, 4, 0}, {1020, 0, 4, 2, 0, 2}, {0, 0, 4, 2, 4, 2}}));
    // The bounding box is all of VRAM: a draw anywhere finds it as a candidate, and a wrapped invalidation at
    // the right edge reaches both edges.
    hd_texture_pack_invalidate(pack_, 1022, 511, 4, 1);
    const std::vector<Up> after = tracked(pack_);
    ASSERT_EQ(after.size(), 1u);
    // The cut covers columns 1022, 1023, 0 and 1 of row 511. Each of the two fragments on that row
    // is replaced in place by its whole row 510 and the two words left on row 511. For the
    // right-hand piece, column 2 lies two words into a fragment whose source starts at 4, so its
    // source is 6. The fragments at row 0 are untouched.
    EXPECT_EQ(after[0].frags, (std::vector<Frag>{{1020, 510, 4, 1, 0, 0},
                                                 {1020, 511, 2, 1, 0, 1},
                                                 {0, 510, 4, 1, 4, 0},
                                                 {2, 511, 2, 1, 6, 1},
                                                 {1020, 0, 4, 2, 0, 2},
                                                 {0, 0, 4, 2, 4, 2}}));
}

TEST_F(HdTracking, InvalidationCutsFragmentsAndForgetsEmptyUploads) {
    ASSERT_EQ(track(0, 0, 6, 6), 1);
    hd_texture_pack_invalidate(pack_, 2, 2, 2, 2);
    std::vector<Up> ups = tracked(pack_);
    ASSERT_EQ(ups.size(), 1u);
    // A hole in the middle leaves up to four pieces, in the order above, below, left, right. The
    // first two keep the full width, so the side pieces have just the height of the hole and no
    // word is listed twice. The exact order matters because the stream stores it.
    EXPECT_EQ(ups[0].frags,
              (std::vector<Frag>{{0, 0, 6, 2, 0, 0}, {0, 4, 6, 2, 0, 4}, {0, 2, 2, 2, 0, 2}, {4, 2, 2, 2, 4, 2}}));
    // The same place uploaded again removes the first upload whole; the new one gets the next id.
    ASSERT_EQ(track(0, 0, 6, 6), 1);
    ups = tracked(pack_);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].id, 2u);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count_for_test(pack_), 1u);
    // Sizes outside VRAM and empty sizes change nothing.
    for (uint32_t w : {0u, 1025u}) hd_texture_pack_invalidate(pack_, 0, 0, w, 6);
    // The limits are 1024 columns and 512 rows; a size beyond either is ignored as a whole, not
    // clipped.
    hd_texture_pack_invalidate(pack_, 0, 0, 6, 513);
    EXPECT_EQ(tracked(pack_)[0].frags.size(), 1u);
    // The full size is still valid. It empties the remaining upload, which is then dropped and not
    // kept without fragments.
    hd_texture_pack_invalidate(pack_, 0, 0, 1024, 512);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count_for_test(pack_), 0u);
    // Ids keep growing across a reset.
    ASSERT_EQ(track(10, 10, 2, 2), 1);
    hd_texture_pack_reset_tracking(pack_);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count_for_test(pack_), 0u);
    ASSERT_EQ(track(10, 10, 2, 2), 1);
    // Ids 1 and 2 went to the first two uploads and 3 to the one before the reset, so this one
    // gets 4. An id seen before a reset therefore cannot come to mean another upload after it.
    EXPECT_EQ(tracked(pack_)[0].id, 4u);
}

// A game streams into the same VRAM slots: each re-upload empties the older upload there, which leaves the
// tracking without a rebuild of the whole grid, the others keeping their order; the result is what a pack
// rebuilt from the same stream holds, slot for slot.
TEST_F(HdTracking, ReuploadsIntoTheSameSlotsKeepTheGridWithoutARebuild) {
    constexpr int kSlots = 100;
    // The slots are 32 words apart and 16 x 16 in size, so they never overlap: slot 42 lies at
    // (320, 32). An upload into one slot can thus empty just the older upload in that slot.
    for (int i = 0; i < kSlots; ++i) ASSERT_EQ(track((i % 32) * 32, (i / 32) * 32, 16, 16, uint16_t(i)), 1);
    for (int round = 0; round < 3; ++round)
        for (int i : {5, 0, 99, 42}) ASSERT_EQ(track((i % 32) * 32, (i / 32) * 32, 16, 16, uint16_t(1000 + round)), 1);
    // Each of the twelve re-uploads removed an older upload, and none of them may have caused a
    // full rebuild.
    EXPECT_EQ(hd_texture_pack_index_rebuilds_for_test(pack_), 0u);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count_for_test(pack_), uint64_t(kSlots));
    const std::vector<Up> ups = tracked(pack_);
    ASSERT_EQ(ups.size(), size_t(kSlots));
    for (size_t i = 1; i < ups.size(); ++i) EXPECT_LT(ups[i - 1].id, ups[i].id) << "order kept at " << i;
    // The first pass used ids 1 to 100 and the three rounds of four used 101 to 112.
    EXPECT_EQ(ups.back().id, uint64_t(kSlots + 12));

    // The same stream loaded into a second pack (a rebuild there).
    const std::vector<uint8_t> stream = save(pack_);
    HdTexturePack* other = nullptr;
    char error[256];
    ASSERT_EQ(hd_texture_pack_create(dir_.string().c_str(), &other, error, sizeof error), 1) << error;
    ASSERT_EQ(hd_texture_pack_tracking_state_load(other, stream.data(), stream.size()), 1);
    EXPECT_EQ(hd_texture_pack_index_rebuilds_for_test(other), 1u);
    // Each slot invalidated in both packs leaves the same tracking: the id map found the right upload each time.
    for (int i = 0; i < kSlots; ++i) {
        hd_texture_pack_invalidate(pack_, (i % 32) * 32, (i / 32) * 32, 16, 16);
        hd_texture_pack_invalidate(other, (i % 32) * 32, (i / 32) * 32, 16, 16);
        // Comparing after each step, and not just at the end, shows at which slot the
        // incrementally updated grid and the rebuilt one would part.
        EXPECT_EQ(save(pack_), save(other)) << "slot " << i;
    }
    EXPECT_EQ(hd_texture_pack_tracking_upload_count_for_test(pack_), 0u);
    EXPECT_EQ(hd_texture_pack_index_rebuilds_for_test(pack_), 0u);
    hd_texture_pack_destroy(other);
}

TEST_F(HdTracking, RefusedUploadsChangeNothing) {
    // The largest count claimed below is 1025 words, so no case points past the buffer even if a
    // refusal came late.
    std::vector<uint16_t> words(1025 * 2);
    // In turn: zero width, one column too many, one row too many, null words, and 3 words where 2
    // x 2 needs 4.
    const struct {
        uint32_t w, h;
        const uint16_t* words;
        uint64_t count;
    } cases[] = {{0, 1, words.data(), 10},
                 {1025, 1, words.data(), 1025},
                 {1, 513, words.data(), 513},
                 {2, 2, nullptr, 4},
                 {2, 2, words.data(), 3}};
    for (const auto& c : cases) {
        // The starting value 99 shows that a refusal writes 0 and does not leave the old hash
        // standing.
        uint32_t crc = 99;
        EXPECT_EQ(hd_texture_pack_track_upload(pack_, 0, 0, c.w, c.h, c.words, c.count, &crc), 0) << c.w << "x" << c.h;
        EXPECT_EQ(crc, 0u);
    }
    EXPECT_EQ(hd_texture_pack_tracking_upload_count_for_test(pack_), 0u);
    EXPECT_EQ(hd_texture_pack_track_upload(nullptr, 0, 0, 2, 2, words.data(), 4, nullptr), 0);
}

TEST_F(HdTracking, StreamRoundTripsAndRefusesEveryMalformedForm) {
    // A fresh pack's stream: 24 bytes.
    std::vector<uint8_t> empty = save(pack_);
    // The tag, version 1, next id 1, no uploads and the reserved zero. Ids start at 1, which
    // leaves 0 free to mean no upload.
    const uint8_t want[24] = {'H', 'D', 'T', '1', 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(empty.size(), 24u);
    EXPECT_EQ(std::memcmp(empty.data(), want, 24), 0);
    // A null pack saves the same bytes as a fresh one and is not treated as an error.
    EXPECT_EQ(save(nullptr), empty);

    ASSERT_EQ(track(100, 100, 16, 8, 0x4321), 1);
    ASSERT_EQ(track(1020, 0, 8, 2), 1);
    // The state now has one upload with a hole in it and one split at the right edge, so both
    // kinds of multi-fragment record take part in the round trip.
    hd_texture_pack_invalidate(pack_, 104, 102, 2, 2);
    const std::vector<uint8_t> s = save(pack_);
    const std::vector<Up> before = tracked(pack_);
    hd_texture_pack_reset_tracking(pack_);
    ASSERT_EQ(hd_texture_pack_tracking_state_load(pack_, s.data(), s.size()), 1);
    // Equal bytes mean that ids, hashes, sizes and the order of fragments all came back.
    EXPECT_EQ(save(pack_), s);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count_for_test(pack_), before.size());
    ASSERT_EQ(track(0, 300, 1, 1), 1);
    EXPECT_EQ(tracked(pack_).back().id, 3u);  // the stream's next id

    // Copies the valid stream and changes one byte, so a refusal can be put down to that byte.
    auto with_byte = [&](size_t at, uint8_t v) {
        std::vector<uint8_t> b = s;
        b[at] = v;
        return b;
    };
    std::vector<uint8_t> longer = s;
    longer.push_back(0);
    std::vector<uint8_t> record_missing = empty;
    // The header now announces one upload, but the stream ends right after it.
    record_missing[16] = 1;
    // The next id must be larger than the ids in use, or a new upload would share an id with a
    // loaded one. Here both are 2; the following stream has 3 and is valid.
    StreamWriter largest_is_next(2, 1);
    largest_is_next.record(2, 4, 4, {{0, 0, 4, 4, 0, 0}});
    StreamWriter one_more(3, 1);
    one_more.record(2, 4, 4, {{0, 0, 4, 4, 0, 0}});
    StreamWriter duplicate(9, 2);
    duplicate.record(2, 4, 4, {{0, 0, 4, 4, 0, 0}});
    duplicate.record(2, 4, 4, {{8, 0, 4, 4, 0, 0}});
    // The squares at (0, 0) and (3, 3) are both 4 x 4 and share the single word (3, 3). The stream
    // after this one has fragments that meet at their edges and share none.
    StreamWriter overlapping(9, 1);
    overlapping.record(2, 8, 8, {{0, 0, 4, 4, 0, 0}, {3, 3, 4, 4, 3, 3}});
    StreamWriter touching(9, 1);
    touching.record(2, 8, 8, {{0, 0, 4, 4, 0, 0}, {4, 0, 4, 4, 4, 0}, {0, 4, 8, 4, 0, 4}});
    // A fragment must lie inside its upload: 4 + 4 reaches the width of 8 exactly, while 5 + 4 in
    // the next stream goes one word past it.
    StreamWriter src_at_edge(9, 1);
    src_at_edge.record(2, 8, 8, {{0, 0, 4, 4, 4, 4}});
    StreamWriter src_past_edge(9, 1);
    src_past_edge.record(2, 8, 8, {{0, 0, 4, 4, 5, 4}});
    // 1022 + 4 passes column 1024. Wrapped uploads are split before they are stored, so a fragment
    // in a stream never wraps.
    StreamWriter past_vram(9, 1);
    past_vram.record(2, 8, 8, {{1022, 0, 4, 4, 0, 0}});
    StreamWriter zero_id(9, 1);
    zero_id.record(0, 8, 8, {{0, 0, 4, 4, 0, 0}});
    const struct {
        const char* what;
        std::vector<uint8_t> data;
        int ok;
    } cases[] = {
        {"saved", s, 1},
        {"empty", empty, 1},
        {"one byte appended", longer, 0},
        {"cut short", std::vector<uint8_t>(s.begin(), s.end() - 1), 0},
        {"record missing", record_missing, 0},
        {"tag", with_byte(0, 'X'), 0},
        {"version", with_byte(4, 2), 0},
        {"next id 0",
         [&] {
             auto b = empty;
             b[8] = 0;
             return b;
         }(),
         0},
        {"reserved", with_byte(20, 1), 0},
        {"8193 uploads",
         [&] {
             auto b = empty;
             // The bytes 01 20 are 0x2001, or 8193, one more than the 8192 uploads a stream may
             // hold.
             b[16] = 0x01;
             b[17] = 0x20;
             return b;
         }(),
         0},
        {"largest id equals next id", largest_is_next.b, 0},
        {"next id one larger", one_more.b, 1},
        {"duplicate id", duplicate.b, 0},
        {"overlapping fragments", overlapping.b, 0},
        {"touching fragments", touching.b, 1},
        {"src_x + w = width", src_at_edge.b, 1},
        {"src_x + w = width + 1", src_past_edge.b, 0},
        {"fragment past column 1023", past_vram.b, 0},
        {"id 0", zero_id.b, 0},
        {"under 24 bytes", std::vector<uint8_t>(empty.begin(), empty.end() - 1), 0},
    };
    // Check and load must give the same verdict for each stream, so a caller can check first and
    // rely on the later load.
    for (const auto& c : cases) {
        EXPECT_EQ(hd_texture_pack_tracking_state_check(c.data.data(), c.data.size()), c.ok) << c.what;
        // Taken anew for each case, because an accepted stream replaces the tracking.
        const std::vector<uint8_t> held = save(pack_);
        EXPECT_EQ(hd_texture_pack_tracking_state_load(pack_, c.data.data(), c.data.size()), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_EQ(save(pack_), held) << c.what << ": a refused load changed the tracking";
        }
        // Without a pack there is nothing to load into, but the stream is still judged and the
        // answer is the same.
        EXPECT_EQ(hd_texture_pack_tracking_state_load(nullptr, c.data.data(), c.data.size()), c.ok) << c.what;
    }
    EXPECT_EQ(hd_texture_pack_tracking_state_check(nullptr, 24), 0);
    uint8_t* data = nullptr;
    EXPECT_EQ(hd_texture_pack_tracking_state_save(pack_, &data, nullptr), 0);
}

TEST_F(HdTracking, SavingMoreThan8192UploadsIsRefused) {
    // One-word uploads fill rows 0 to 7, which makes 8192, and the last one lands at (0, 8). They
    // do not overlap, so none replaces another.
    for (int i = 0; i < 8193; ++i) ASSERT_EQ(track(i % 1024, i / 1024, 1, 1), 1);
    // The limit belongs to the stream: tracking itself goes on past it.
    EXPECT_EQ(hd_texture_pack_tracking_upload_count_for_test(pack_), 8193u);
    // The made-up pointer and size show that a refused save resets both, so a caller that frees
    // the pointer afterwards passes null.
    uint8_t* data = reinterpret_cast<uint8_t*>(1);
    uint64_t size = 5;
    EXPECT_EQ(hd_texture_pack_tracking_state_save(pack_, &data, &size), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    // Removes the upload at (0, 8), which brings the count back to 8192 and makes saving possible
    // again.
    hd_texture_pack_invalidate(pack_, 0, 8, 1, 1);
    EXPECT_NE(save(pack_).size(), 0u);
}

TEST(HdTrackingStream, AQuarterMillionFragmentsInOneUploadAreJudgedWhole) {
    // 262,144 one-word fragments: all of a 512 x 512 area once (accepted), then with the last one moved onto the
    // first (refused). A pairwise overlap test would take minutes here.
    std::vector<Frag> frags;
    for (uint32_t y = 0; y < 512; ++y)
        for (uint32_t x = 0; x < 512; ++x) frags.push_back({x, y, 1, 1, x, y});
    StreamWriter ok(2, 1);
    ok.record(1, 512, 512, frags);
    EXPECT_EQ(hd_texture_pack_tracking_state_check(ok.b.data(), ok.b.size()), 1);
    // The moved fragment is valid taken alone and the total area stays 512 x 512, so just a test
    // for words used twice can find the fault: (0, 0) is covered twice and (511, 511) not at all.
    frags.back() = {0, 0, 1, 1, 0, 0};
    StreamWriter bad(2, 1);
    bad.record(1, 512, 512, frags);
    EXPECT_EQ(hd_texture_pack_tracking_state_check(bad.b.data(), bad.b.size()), 0);
}

// ---- draw matching ---------------------------------------------------------------------------------------------

class HdMatch : public TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        vram_.assign(524288, 0);
        // The contents vary over VRAM so that the rectangles and CLUT rows used below hash
        // differently. A constant fill would give equal hashes to different places of the same
        // size.
        for (size_t i = 0; i < vram_.size(); ++i) vram_[i] = uint16_t(i * 7919 + (i >> 9));
    }
    void TearDown() override {
        hd_texture_pack_destroy(pack_);
        TempFolder::TearDown();
    }
    // Collects the words row by row, the order in which an upload passes them, and wraps at column
    // 1023 and row 511 as VRAM does.
    std::vector<uint16_t> rect_words(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        std::vector<uint16_t> out;
        for (uint32_t i = 0; i < h; ++i)
            for (uint32_t j = 0; j < w; ++j) out.push_back(vram_[size_t((y + i) & 511) * 1024 + ((x + j) & 1023)]);
        return out;
    }
    uint32_t clut(uint32_t x, uint32_t y, int depth) {
        return hd_texture_hash_clut(vram_.data(), vram_.size(), x, y, uint8_t(depth));
    }
    // Names replacements for each (texture words, clut hash) pair, then opens the pack.
    void open(const std::vector<std::pair<uint32_t, uint32_t>>& keys, const std::vector<std::string>& extra = {}) {
        // The file names are built from hashes of vram_, so a test computes its keys first and
        // opens the pack afterwards.
        for (auto k : keys)
            packbuild::write_file(dir_ / packbuild::key_name(k.first, k.second),
                                  packbuild::png(packbuild::image(2, 2, hdtest::solid)));
        for (const std::string& n : extra)
            packbuild::write_file(dir_ / n, packbuild::png(packbuild::image(2, 2, hdtest::solid)));
        char error[256];
        ASSERT_EQ(hd_texture_pack_create(dir_.string().c_str(), &pack_, error, sizeof error), 1) << error;
    }
    // Tracks what vram_ holds at that place, so the upload's hash agrees with the file names
    // passed to open(). The result stays 0 if the upload is refused.
    uint32_t upload(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        const std::vector<uint16_t> words = rect_words(x, y, w, h);
        uint32_t crc = 0;
        hd_texture_pack_track_upload(pack_, int32_t(x), int32_t(y), w, h, words.data(), words.size(), &crc);
        return crc;
    }
    // The draw's query as the renderer's lookup builds it from the texture page word (page x in 64-word steps, page
    // y 0 or 256, colour depth in bits 7-8), matched by the function the renderer calls.
    int match(uint32_t texpage, uint32_t cx, uint32_t cy, int u0, int u1, int v0, int v1, HdTexturePackMatch* m) {
        HdTextureDrawQuery q{};
        // The low four bits select the page column: 8 gives x = 512. Bit 4 selects the lower half
        // of VRAM.
        q.page_x = uint16_t((texpage & 15) * 64);
        q.page_y = (texpage & 0x10) ? 256 : 0;
        q.depth = uint8_t((texpage >> 7) & 3);
        // The texel ranges include both ends, and u_min may be larger than u_max for a range that
        // wraps.
        q.u_min = uint8_t(u0), q.u_max = uint8_t(u1), q.v_min = uint8_t(v0), q.v_max = uint8_t(v1);
        q.clut_x = uint16_t(cx), q.clut_y = uint16_t(cy);
        q.vram = vram_.data();
        q.vram_words = vram_.size();
        return hd_texture_pack_match(pack_, &q, m);
    }
    std::vector<uint16_t> vram_;
    HdTexturePack* pack_ = nullptr;
};

TEST_F(HdMatch, A4BitDrawMatchesTheUploadUnderItsFootprint) {
    // At 4 bits a word holds four texels, so 16 words by 64 rows are a texture of 64 x 64 texels.
    const uint32_t tex = packbuild::words_crc(rect_words(512, 256, 16, 64).data(), 16 * 64);
    const uint32_t cl = clut(0, 500, 0);
    open({{tex, cl}});
    ASSERT_EQ(upload(512, 256, 16, 64), tex);
    const uint32_t page = 8 | 1 << 4;  // x 512, y 256, 4-bit
    HdTexturePackMatch m;
    ASSERT_EQ(match(page, 0, 500, 0, 63, 0, 63, &m), 1);
    EXPECT_EQ(m.texture_hash, tex);
    EXPECT_EQ(m.clut_hash, cl);
    EXPECT_EQ(m.upload_width, 16);
    EXPECT_EQ(m.upload_height, 64);
    EXPECT_EQ(m.origin_x, 0);
    EXPECT_EQ(m.origin_y, 0);
    EXPECT_EQ(fs::path(m.path).filename(), packbuild::key_name(tex, cl));
    // A draw may use part of an upload. The origin says where in the upload it starts, in words
    // across and rows down: texel 4 / 4 = word 1, and row 3.
    ASSERT_EQ(match(page, 0, 500, 4, 63, 3, 60, &m), 1);
    EXPECT_EQ(m.origin_x, 1);  // texel 4 is in the second word
    EXPECT_EQ(m.origin_y, 3);
    EXPECT_EQ(match(page, 0, 500, 0, 63, 0, 63, nullptr), 1);
    // The upload still covers the draw, but row 501 hashes to a value that no file name carries.
    EXPECT_EQ(match(page, 0, 501, 0, 63, 0, 63, &m), 0) << "another CLUT";
    // Texel 64 is in word 16, while the upload has words 0 to 15. A draw that is covered in part
    // is not matched.
    EXPECT_EQ(match(page, 0, 500, 0, 64, 0, 63, &m), 0) << "one word past the upload";
    // Depth 3 makes the query invalid, which answers -1 and not 0. The result is cleared as well,
    // so nothing from the earlier match remains.
    EXPECT_EQ(match(page | 3 << 7, 0, 500, 0, 63, 0, 63, &m), -1);
    EXPECT_EQ(m.upload_id, 0u);
    // One word cut out of the upload under the draw ends the match.
    hd_texture_pack_invalidate(pack_, 520, 300, 1, 1);
    EXPECT_EQ(match(page, 0, 500, 0, 63, 0, 63, &m), 0);
}

TEST_F(HdMatch, CoverageDepthsAndWrappedRanges) {
    // Left and right halves uploaded apart: neither alone covers a draw across both.
    const uint32_t left = packbuild::words_crc(rect_words(0, 0, 8, 16).data(), 128);
    const uint32_t right = packbuild::words_crc(rect_words(8, 0, 8, 16).data(), 128);
    // An 8-bit texture whose CLUT wraps at column 1016.
    const uint32_t eight = packbuild::words_crc(rect_words(128, 0, 64, 32).data(), 64 * 32);
    const uint32_t eight_clut = clut(1016, 200, 1);
    // A 15-bit texture, and one page wrapping in u: [250, 255] and [0, 5].
    const uint32_t direct = packbuild::words_crc(rect_words(256, 0, 256, 16).data(), 256 * 16);
    // The 15-bit texture is listed under CLUT hash 0 and under 5. A direct-colour draw has no
    // CLUT, so the second name must neither match nor make the first one ambiguous.
    open({{left, 0}, {right, 0}, {eight, eight_clut}, {direct, 0}, {direct, 5}});
    upload(0, 0, 8, 16);
    upload(8, 0, 8, 16);
    upload(128, 0, 64, 32);
    upload(256, 0, 256, 16);
    HdTexturePackMatch m;
    // At 15 bits a texel is one word, so texels 0 to 15 need columns from both halves. Coverage is
    // not added up over uploads, even though each half has its own replacement.
    EXPECT_EQ(match(0 | 2 << 7, 0, 0, 0, 15, 0, 15, &m), 0);
    EXPECT_EQ(match(0 | 2 << 7, 0, 0, 8, 15, 0, 15, &m), 1);
    EXPECT_EQ(m.texture_hash, right);
    // At 8 bits a word holds two texels: 2 to 127 are words 1 to 63, hence the origin of 1. The
    // CLUT's 256 entries run from column 1016 over the edge to column 247.
    ASSERT_EQ(match(2 | 1 << 7, 1016, 200, 2, 127, 0, 31, &m), 1);  // page x 128, 8-bit
    EXPECT_EQ(m.clut_hash, eight_clut);
    EXPECT_EQ(m.origin_x, 1);
    EXPECT_EQ(match(2 | 1 << 7, 1015, 200, 2, 127, 0, 31, &m), 0);
    // The CLUT position (77, 77) must be ignored at this depth. The range runs from 250 up to 255
    // and on from 0 to 5, and its origin is the start, 250, not the smallest column.
    ASSERT_EQ(match(4 | 2 << 7, 77, 77, 250, 5, 0, 15, &m), 1);  // 15-bit: only the clut-0 entry
    EXPECT_EQ(m.clut_hash, 0u);
    EXPECT_EQ(m.origin_x, 250);
    // The wrapped range reads words 250..255 and 0..5 of the page: cut either end and the match is gone.
    hd_texture_pack_invalidate(pack_, 256 + 5, 4, 1, 1);
    // Column 261 is texel 5 of this page, so the cut hits the second part of the range. The draw
    // in the next line stays within 250 to 255 and still matches.
    EXPECT_EQ(match(4 | 2 << 7, 77, 77, 250, 5, 0, 15, &m), 0);
    EXPECT_EQ(match(4 | 2 << 7, 77, 77, 250, 255, 0, 15, &m), 1);
}

TEST_F(HdMatch, AmbiguousOrDoubleMatchesAnswerTwo) {
    const uint32_t tex = packbuild::words_crc(rect_words(0, 0, 4, 4).data(), 16);
    std::string upper = packbuild::key_name(tex, 0);
    // Raises the name but leaves the last four characters, the extension, as they are.
    for (size_t i = 0; i + 4 < upper.size(); ++i) upper[i] = char(std::toupper(static_cast<unsigned char>(upper[i])));
    open({}, {packbuild::key_name(tex, 0), upper});  // one key in two spellings
    upload(0, 0, 4, 4);
    HdTexturePackMatch m;
    // The texture word 2 << 7 means page 0 at 15 bits. The upload covers the draw and its key is
    // known, but two files claim that key, so the answer is 2 and no upload is reported.
    EXPECT_EQ(match(2 << 7, 0, 0, 0, 3, 0, 3, &m), 2);
    EXPECT_EQ(m.upload_id, 0u);
}

TEST_F(HdMatch, TwoCoveringUploadsAreAmbiguous) {
    // Tracking never leaves two uploads on one word, but a loaded stream may: the matcher then uses neither.
    open({{0xAAAA, 0}, {0xBBBB, 0}});
    StreamWriter two(9, 2);
    // The first upload covers rows 0 to 3 and the second rows 2 and 3. The loader refuses overlaps
    // within one upload but accepts them between two.
    two.record(1, 4, 4, {{0, 0, 4, 4, 0, 0}}, 0xAAAA);
    two.record(2, 4, 2, {{0, 2, 4, 2, 0, 0}}, 0xBBBB);
    ASSERT_EQ(hd_texture_pack_tracking_state_load(pack_, two.b.data(), two.b.size()), 1);
    HdTexturePackMatch m;
    EXPECT_EQ(match(2 << 7, 0, 0, 0, 3, 2, 3, &m), 2);
    // Rows 0 and 1 belong to the first upload alone, so the overlap further down does not spoil
    // this draw.
    ASSERT_EQ(match(2 << 7, 0, 0, 0, 3, 0, 1, &m), 1);
    EXPECT_EQ(m.texture_hash, 0xAAAAu);
    EXPECT_EQ(m.upload_id, 1u);
}

}  // namespace
