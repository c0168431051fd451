// Motion sets on a booted machine: values tracked in guest memory over two frames, paired and blended back into
// guest memory (or returned), with the console's fixed-point rotations blended as quaternions.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "mods/mod_runtime_state.h"
#include "psx_mod_plugin.h"
#include "tests/mods/motion_test_alloc.h"
#include "tests/support/core_fixture.h"

namespace {

// Most tests put their tracked values at kA. A matrix record there takes 32 bytes (18 of elements,
// 2 of padding, 12 of translation), so kB, 0x40 above, lies clear of it.
constexpr uint32_t kA = 0x80100000u;
constexpr uint32_t kB = 0x80100040u;
constexpr double kPi = 3.14159265358979323846;

using Rotation = std::array<int16_t, 9>;
// Rotations are stored row by row with 4096 standing for 1.0, so an element of -4096 is -1.0.
constexpr Rotation kIdentity = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
constexpr Rotation kQuarterZ = {0, -4096, 0, 4096, 0, 0, 0, 0, 4096};         // 90 degrees about z
constexpr Rotation kMirror = {4096, 0, 0, 0, 4096, 0, 0, 0, -4096};           // determinant negative
constexpr Rotation kQuarterZMirror = {0, -4096, 0, 4096, 0, 0, 0, 0, -4096};  // the quarter turn mirrored
// 45 degrees about z: 4096 * cos(45°) = 2896.3, which rounds to 2896. It is the expected midpoint
// between kIdentity and kQuarterZ.
constexpr Rotation kEighthZ = {2896, -2896, 0, 2896, 2896, 0, 0, 0, 4096};

// Value-initialised first, so the padding is zero and an omitted translation is the origin.
PSXMotionMatrix matrix(const Rotation& r, int32_t tx = 0, int32_t ty = 0, int32_t tz = 0) {
    PSXMotionMatrix m{};
    for (int i = 0; i < 9; ++i) m.m[i] = r[i];
    m.t[0] = tx;
    m.t[1] = ty;
    m.t[2] = tz;
    return m;
}

// Copies just the nine elements, so a comparison covers the rotation alone; tests that care about
// the translation check t separately.
Rotation rotation_of(const PSXMotionMatrix& m) {
    Rotation r;
    for (int i = 0; i < 9; ++i) r[i] = m.m[i];
    return r;
}

// Stores consecutive halfwords from a. The mask keeps the low 16 bits of a negative value in two's
// complement: -100 is written as 0xFF9C, and half_at turns it back into -100.
void put_halves(uint32_t a, std::initializer_list<int> v) {
    for (int x : v) {
        psx_mod_write_half(a, uint32_t(x) & 0xFFFFu);
        a += 2;
    }
}
void put_words(uint32_t a, std::initializer_list<int> v) {
    for (int x : v) {
        psx_mod_write_word(a, uint32_t(x));
        a += 4;
    }
}
// A PSXMotionMatrix in guest memory, its padding word filled so that a write over it shows.
void put_matrix(uint32_t a, const Rotation& r, int32_t tx, int32_t ty, int32_t tz) {
    // Elements fill bytes 0 to 17, the padding bytes 18 and 19, and the three translation words
    // start at 20, 24 and 28. The tests read those offsets directly, so they must change together
    // with this helper.
    for (int i = 0; i < 9; ++i) psx_mod_write_half(a + 2 * i, uint16_t(r[i]));
    psx_mod_write_half(a + 18, 0xA5A5u);
    put_words(a + 20, {tx, ty, tz});
}
// The cast to int16_t restores the sign: 0xFF9C reads back as -100 instead of 65436.
int16_t half_at(uint32_t a) { return int16_t(psx_mod_read_half(a)); }
Rotation rotation_at(uint32_t a) {
    Rotation r;
    for (int i = 0; i < 9; ++i) r[i] = half_at(a + 2 * i);
    return r;
}

// Gives each test its own booted machine and a motion set with room for 16 entries a frame.
// googletest builds a new fixture object per test, so no captured frame carries over from one test
// to the next.
class Motion : public GuestMachine {
protected:
    void TearDown() override { psx_motion_set_destroy(set); }
    // One frame of the given tag: the writer sets guest memory, then each (type, address) is tracked.
    template <typename W>
    void frame(uint32_t tag, W write, std::initializer_list<std::pair<uint32_t, uint32_t>> tracked,
               uint32_t identity = 7) {
        // The order matters: tracking is refused until a frame has begun, and track captures the
        // value as it stands at the call, so the writer has to run first. A failed ASSERT here
        // returns from frame only; the calling test carries on.
        psx_motion_begin(set, tag);
        write();
        for (auto [type, address] : tracked) ASSERT_EQ(psx_motion_track(set, type, address, identity), 1);
    }
    PSXMotionSet* set = psx_motion_set_create(16);
    PSXMotionStats stats{};
};

// Pins the hash to exact values, so a change of byte order, word order or constants shows up.
// Three zero words still give a nonzero hash, because FNV-1a starts from a nonzero basis.
TEST(MotionIdentity, IsFnv1aOfTheThreeWordsLittleEndian) {
    struct Case {
        uint32_t a, b, c, hash;
    };
    const Case cases[] = {{0, 0, 0, 0xE23C62B5u},
                          {1, 2, 3, 0x794671B5u},
                          {0x80010000u, 7, 0xFFFFFFFFu, 0x8B110127u},
                          {0xDEADBEEFu, 0, 1, 0xF086AF1Au}};
    for (const Case& c : cases) EXPECT_EQ(psx_motion_identity(c.a, c.b, c.c), c.hash) << std::hex << c.a;
}

// A turn is 4096 units. From 4000 to 100 the short way is +196, so halfway is 4000 + 98 = 4098;
// from 100 to 4000 it is -196, so halfway is 100 - 98 = 2. A plain average would give 2050 for
// both.
TEST_F(Motion, AnglesBlendTheShortWayRoundAndAreWrittenBackInTwelveBits) {
    frame(1, [] { put_halves(kA, {4000, 100, 300}); }, {{PSX_MOTION_ANGLES, kA}});
    frame(2, [] { put_halves(kA, {100, 4000, 300}); }, {{PSX_MOTION_ANGLES, kA}});
    ASSERT_EQ(psx_motion_prepare(set, nullptr, &stats), 1u);

    PSXMotionMatrix out{};
    ASSERT_EQ(psx_motion_blend_at(set, PSX_MOTION_ANGLES, kA, 0.5, &out), 1);
    int32_t v[3];
    // For angles the output record is not a matrix: its first 12 bytes hold three 32-bit integers,
    // which are copied out with memcpy instead of being read through the matrix fields.
    std::memcpy(v, &out, sizeof v);
    EXPECT_EQ(v[0], 4098) << "through 4096 (196 units), not back through 2048";
    EXPECT_EQ(v[1], 2) << "backwards through 0";
    EXPECT_EQ(v[2], 300);

    psx_motion_apply(set, 0.5);
    // blend_at returned 4098 unwrapped; apply keeps the low 12 bits, and 4098 - 4096 = 2.
    EXPECT_EQ(half_at(kA), 2);
    EXPECT_EQ(half_at(kA + 2), 2);
    EXPECT_EQ(half_at(kA + 4), 300);
}

// Equal rotations are the degenerate case of a quaternion blend: the angle between them is zero,
// and the usual slerp formula divides by its sine. The result must still be exact, also for
// factors outside 0 to 1.
TEST_F(Motion, IdentityRotationsBlendToTheIdentityAtEveryT) {
    const PSXMotionMatrix id = matrix(kIdentity);
    // 0.125 is a power of two, so t is exact at each step and the loop really reaches 1.5.
    for (double t = -0.5; t <= 1.5; t += 0.125) {
        PSXMotionMatrix out{};
        EXPECT_EQ(psx_motion_blend_matrix(&id, &id, t, 0, &out), 1) << t;
        EXPECT_EQ(rotation_of(out), kIdentity) << "t " << t;
    }
}

TEST_F(Motion, QuarterTurnBlendsToAnEighthTurnWithTranslationRoundedAwayFromZero) {
    frame(5, [] { put_matrix(kA, kIdentity, 0, 0, 0); }, {{PSX_MOTION_MATRIX, kA}});
    frame(6, [] { put_matrix(kA, kQuarterZ, 100, -51, 7); }, {{PSX_MOTION_MATRIX, kA}});
    ASSERT_EQ(psx_motion_prepare(set, nullptr, &stats), 1u);
    psx_motion_apply(set, 0.5);
    EXPECT_EQ(rotation_at(kA), kEighthZ);
    // 0xA5A5 is the filler put_matrix left in the padding; a write of the whole 32-byte record
    // would have replaced it.
    EXPECT_EQ(psx_mod_read_half(kA + 18), 0xA5A5u) << "padding is never written";
    EXPECT_EQ(int32_t(psx_mod_read_word(kA + 20)), 50);
    EXPECT_EQ(int32_t(psx_mod_read_word(kA + 24)), -26) << "-25.5";
    EXPECT_EQ(int32_t(psx_mod_read_word(kA + 28)), 4) << "3.5";
}

// Translations rounded half away from zero at every scale, and blend factors far outside 0 to 1 saturate instead of
// overflowing (a NaN factor gives 0).
TEST_F(Motion, TranslationsRoundHalfAwayFromZeroAndSaturate) {
    struct Case {
        int32_t from, to;
        double t;
        int32_t out;
    };
    // 0.49999999999999994 is the largest double below 0.5. Rounding by adding 0.5 and truncating
    // would turn it into 1, because the sum itself rounds up to 1.0. The two rows next to the
    // integer limits land on 2147483646.5 and -2147483647.5, which round outwards to exactly
    // INT32_MAX and INT32_MIN without wrapping.
    const Case cases[] = {{0, 1, 0.5, 1},
                          {0, -1, 0.5, -1},
                          {0, 3, 0.5, 2},
                          {0, -3, 0.5, -2},
                          {0, 1, 0.49999999999999994, 0},
                          {0x7FFFFFFE, 0x7FFFFFFF, 0.5, 0x7FFFFFFF},
                          {-0x7FFFFFFF, INT32_MIN, 0.5, INT32_MIN},
                          {0, 1000, 1e300, INT32_MAX},
                          {0, 1000, -1e300, INT32_MIN},
                          {5, 1000, std::nan(""), 0}};
    for (const Case& c : cases) {
        const PSXMotionMatrix from = matrix(kIdentity, c.from), to = matrix(kIdentity, c.to);
        PSXMotionMatrix out{};
        psx_motion_blend_matrix(&from, &to, c.t, 0, &out);
        EXPECT_EQ(out.t[0], c.out) << c.from << " to " << c.to << " at " << c.t;
    }
}

// The quarter turn is pi/2, about 1.571 radians, and exceeds the limit of 1.0. Such a pair is
// counted as rejected, not unmatched: a partner was found but lies too far away.
TEST_F(Motion, AnAngleLimitBelowTheTurnRejectsThePairAndBlendsNothing) {
    frame(5, [] { put_matrix(kA, kIdentity, 0, 0, 0); }, {{PSX_MOTION_MATRIX, kA}});
    frame(6, [] { put_matrix(kA, kQuarterZ, 100, 0, 0); }, {{PSX_MOTION_MATRIX, kA}});
    // The first limit is the distance, the second the angle in radians. A distance of 0 sets no
    // bound that these moves could break.
    const PSXMotionLimits limits = {0, 1.0};
    EXPECT_EQ(psx_motion_prepare(set, &limits, &stats), 0u);
    EXPECT_EQ(stats.rejected, 1u);
    EXPECT_EQ(stats.unmatched, 0u);

    const PSXMotionMatrix from = matrix(kIdentity, 0, 0, 0), to = matrix(kQuarterZ, 100, -4, 9);
    PSXMotionMatrix out{};
    // A refused blend returns 0 but still fills the output with the whole current matrix,
    // translation included, so a caller can use the result either way.
    EXPECT_EQ(psx_motion_blend_matrix(&from, &to, 0.5, 1.0, &out), 0);
    EXPECT_EQ(rotation_of(out), kQuarterZ);
    EXPECT_EQ(out.t[0], 100);
    EXPECT_EQ(out.t[1], -4);
    EXPECT_EQ(out.t[2], 9);
    // The margin of 1e-9 keeps rounding in the computed angle from pushing an exact quarter turn
    // over the limit.
    EXPECT_EQ(psx_motion_blend_matrix(&from, &to, 0.5, kPi / 2 + 1e-9, &out), 1)
        << "the quarter turn itself is allowed";
}

// One mirrored matrix against a proper one is 2 pi apart; two mirrored ones blend as their proper halves.
TEST_F(Motion, MirroredPairs) {
    struct Case {
        const char* what;
        Rotation from, to;
        double angle_limit;
        uint32_t pairs;
        Rotation at_half;  // what apply writes at t 0.5
    };
    // Limits are inclusive: at exactly 2 pi the mixed pair is accepted, yet it blends to the
    // current value. For two mirrored matrices, negating the third rows leaves the identity and a
    // quarter turn; their midpoint is the eighth turn, and negating its third row again gives the
    // -4096 at the end.
    const Case cases[] = {
        {"one mirrored, default limit", kIdentity, kMirror, 0, 0, kMirror},
        {"one mirrored, limit just under 2 pi", kIdentity, kMirror, 2 * kPi - 1e-9, 0, kMirror},
        {"one mirrored, limit 2 pi: paired, blended to the current value", kIdentity, kMirror, 2 * kPi, 1, kMirror},
        {"both mirrored: third row negated",
         kMirror,
         kQuarterZMirror,
         0,
         1,
         {2896, -2896, 0, 2896, 2896, 0, 0, 0, -4096}},
    };
    for (const Case& c : cases) {
        // Drops the frames of the preceding case, so tags 1 and 2 can be used again and a case
        // pairs only its own two captures.
        psx_motion_invalidate(set);
        frame(1, [&] { put_matrix(kA, c.from, 0, 0, 0); }, {{PSX_MOTION_ROTATION, kA}});
        frame(2, [&] { put_matrix(kA, c.to, 0, 0, 0); }, {{PSX_MOTION_ROTATION, kA}});
        const PSXMotionLimits limits = {0, c.angle_limit};
        EXPECT_EQ(psx_motion_prepare(set, &limits, &stats), c.pairs) << c.what;
        // For the rejected pairs, apply leaves the memory as the second frame wrote it, which is
        // why their expected value equals the current matrix.
        psx_motion_apply(set, 0.5);
        EXPECT_EQ(rotation_at(kA), c.at_half) << c.what;
    }
    const PSXMotionMatrix a = matrix(kMirror), b = matrix(kQuarterZMirror);
    PSXMotionMatrix out{};
    EXPECT_EQ(psx_motion_blend_matrix(&a, &b, 0.5, 0, &out), 1);
    EXPECT_EQ(rotation_of(out), (Rotation{2896, -2896, 0, 2896, 2896, 0, 0, 0, -4096}));
    const PSXMotionMatrix proper = matrix(kIdentity, 10, 10, 10);
    // Even a limit of 4 pi, twice their distance, does not make a proper and a mirrored matrix
    // blend. The output is the current matrix as a whole: its translation is 0, not the halfway
    // value 5.
    EXPECT_EQ(psx_motion_blend_matrix(&proper, &a, 0.5, 4 * kPi, &out), 0) << "a mirrored pair never blends";
    EXPECT_EQ(rotation_of(out), kMirror);
    EXPECT_EQ(out.t[0], 0);
}

// A matrix more than 4 % off a rotation is blended element by element, and only when no element moves more than
// 4096.
TEST_F(Motion, RotationsThatAreNotOrthonormalBlendElementWise) {
    struct Case {
        const char* what;
        Rotation from, to;
        int blended;
        Rotation out;
    };
    // Midpoints round half away from zero as translations do: (0 + 1001) / 2 = 500.5 gives 501,
    // (4096 + 4301) / 2 = 4198.5 gives 4199, and 205 / 2 = 102.5 gives 103. In the second and
    // third rows 205 is 5 % of 4096, just past the tolerance. The last row moves one element by
    // 4097, one more than allowed, and returns the current matrix.
    const Case cases[] = {
        {"rows at half length",
         {2048, 0, 0, 0, 2048, 0, 0, 0, 2048},
         {3000, 1001, 0, 0, 3000, 0, 0, 0, 3000},
         1,
         {2524, 501, 0, 0, 2524, 0, 0, 0, 2524}},
        {"a row 5 % long against a rotation",
         kIdentity,
         {4301, 0, 0, 0, 4096, 0, 0, 0, 4096},
         1,
         {4199, 0, 0, 0, 4096, 0, 0, 0, 4096}},
        {"rows 5 % from perpendicular",
         kIdentity,
         {4096, 0, 0, 205, 4096, 0, 0, 0, 4096},
         1,
         {4096, 0, 0, 103, 4096, 0, 0, 0, 4096}},
        {"an element 4097 apart",
         {2048, 0, 0, 0, 2048, 0, 0, 0, 2048},
         {2048, 4097, 0, 0, 2048, 0, 0, 0, 2048},
         0,
         {2048, 4097, 0, 0, 2048, 0, 0, 0, 2048}},
    };
    for (const Case& c : cases) {
        const PSXMotionMatrix from = matrix(c.from), to = matrix(c.to);
        PSXMotionMatrix out{};
        EXPECT_EQ(psx_motion_blend_matrix(&from, &to, 0.5, 0, &out), c.blended) << c.what;
        EXPECT_EQ(rotation_of(out), c.out) << c.what;

        // Runs the same two matrices through a set, because prepare and the direct blend must
        // accept and refuse the same pairs.
        psx_motion_invalidate(set);
        frame(1, [&] { put_matrix(kA, c.from, 0, 0, 0); }, {{PSX_MOTION_ROTATION, kA}});
        frame(2, [&] { put_matrix(kA, c.to, 0, 0, 0); }, {{PSX_MOTION_ROTATION, kA}});
        EXPECT_EQ(psx_motion_prepare(set, nullptr, &stats), uint32_t(c.blended)) << c.what << ": the pair test agrees";
    }
}

TEST_F(Motion, OnlyTagDeltasOneToEightPair) {
    struct Case {
        uint32_t previous, current, pairs;
    };
    // The delta is an unsigned 32-bit subtraction. A tag wrapping from 0xFFFFFFFF to 0 therefore
    // counts as 1 and pairs, while 10 to 9 becomes 0xFFFFFFFF and falls outside the range, as does
    // a repeated tag with delta 0.
    const Case cases[] = {{10, 11, 1}, {10, 18, 1}, {10, 19, 0}, {10, 10, 0}, {10, 9, 0}, {0xFFFFFFFFu, 0, 1}};
    for (const Case& c : cases) {
        psx_motion_invalidate(set);
        frame(c.previous, [] { put_words(kA, {1, 2, 3}); }, {{PSX_MOTION_VECTOR, kA}, {PSX_MOTION_WORD, kB}});
        frame(c.current, [] { put_words(kA, {4, 5, 6}); }, {{PSX_MOTION_VECTOR, kA}, {PSX_MOTION_WORD, kB}});
        // Two values are tracked per frame, so the pair count is 0 or 2. The word at kB is not
        // written here; it pairs at distance zero.
        EXPECT_EQ(psx_motion_prepare(set, nullptr, &stats), 2 * c.pairs) << c.previous << " to " << c.current;
        EXPECT_EQ(stats.entries, 2u);
        // A delta out of range leaves both entries unmatched and none rejected, and the reported
        // tag delta is 0 instead of the real difference.
        EXPECT_EQ(stats.unmatched, c.pairs ? 0u : 2u);
        EXPECT_EQ(stats.rejected, 0u);
        EXPECT_EQ(stats.tag_delta, c.pairs ? c.current - c.previous : 0u);
    }
}

// Tracking the same type and address twice within a frame replaces the capture instead of adding
// an entry.
TEST_F(Motion, ATwiceTrackedValueKeepsTheLaterCapture) {
    frame(1, [] { put_words(kA, {0, 0, 0}); }, {{PSX_MOTION_VECTOR, kA}});
    psx_motion_begin(set, 2);
    put_words(kA, {10, 20, 30});
    ASSERT_EQ(psx_motion_track(set, PSX_MOTION_VECTOR, kA, 7), 1);
    put_words(kA, {100, 200, 300});
    ASSERT_EQ(psx_motion_track(set, PSX_MOTION_VECTOR, kA, 7), 1);
    PSXMotionMatrix out{};
    int32_t v[3];
    // blend_at has three results: 1 for a blended pair, 0 when only the current capture is
    // available and is returned as it is, and -1 when there is nothing to return.
    ASSERT_EQ(psx_motion_blend_at(set, PSX_MOTION_VECTOR, kA, 0.5, &out), 0) << "before prepare: captured only";
    std::memcpy(v, &out, sizeof v);
    EXPECT_EQ(v[0], 100) << "the latest capture";

    EXPECT_EQ(psx_motion_prepare(set, nullptr, &stats), 1u);
    EXPECT_EQ(stats.entries, 1u);
    ASSERT_EQ(psx_motion_blend_at(set, PSX_MOTION_VECTOR, kA, 0.5, &out), 1);
    std::memcpy(v, &out, sizeof v);
    // Halfway from 0 to the later capture, 100. Had the first capture of 10 been kept, this would
    // be 5.
    EXPECT_EQ(v[0], 50);
    EXPECT_EQ(v[1], 100);
    EXPECT_EQ(v[2], 150);
}

// Prepare sorts each frame's entries by address (over all 32 bits) and type, so entries pair whatever order
// they were tracked in; the blend of each is found again by address and type.
TEST_F(Motion, EntriesPairWhateverOrderTheyWereTrackedIn) {
    struct Tracked {
        uint32_t type, address;
        int32_t first;  // the first word there in frame 1; frame 2 has it 10 higher
    };
    // A word and a vector at one address (the word is the vector's x), and addresses that differ in every byte.
    const Tracked tracked[] = {{PSX_MOTION_VECTOR, 0x80100000u, 0},   {PSX_MOTION_WORD, 0x80100000u, 0},
                               {PSX_MOTION_VECTOR, 0x801FFF00u, 200}, {PSX_MOTION_WORD, 0xA0100080u, 300},
                               {PSX_MOTION_VECTOR, 0x00100100u, 400}, {PSX_MOTION_WORD, 0x80100044u, 500}};
    auto write = [&](int32_t step) {
        for (const Tracked& e : tracked) put_words(e.address, {e.first + step, 0, 0});
    };
    psx_motion_begin(set, 1);
    write(0);
    for (const Tracked& e : tracked) ASSERT_EQ(psx_motion_track(set, e.type, e.address, 3), 1);
    psx_motion_begin(set, 2);
    write(10);
    // Frame 2 is tracked in reverse order. The decrement inside the condition lets the unsigned
    // index reach 0 and stop without wrapping.
    for (size_t i = std::size(tracked); i-- > 0;)
        ASSERT_EQ(psx_motion_track(set, tracked[i].type, tracked[i].address, 3), 1);
    ASSERT_EQ(psx_motion_prepare(set, nullptr, &stats), 6u);
    EXPECT_EQ(stats.unmatched, 0u);
    for (const Tracked& e : tracked) {
        PSXMotionMatrix out{};
        ASSERT_EQ(psx_motion_blend_at(set, e.type, e.address, 0.5, &out), 1) << std::hex << e.address;
        int32_t x;
        std::memcpy(&x, &out, 4);
        // Each first word rises by 10 between the frames, so halfway is 5 above the start.
        EXPECT_EQ(x, e.first + 5) << std::hex << e.address << " type " << e.type;
    }
}

// What each type reads, pairs on and writes back, at t 0.25.
TEST_F(Motion, EachTypeWritesBackItsOwnFields) {
    psx_motion_begin(set, 1);
    put_matrix(kA, kIdentity, 0, 100, -100);
    put_halves(kA + 0x40, {-100, 0, 50});
    put_words(kA + 0x50, {1000});
    put_words(kA + 0x60, {-8, 8, 0x40000000});
    put_matrix(kA + 0x80, {2048, 0, 0, 0, 2048, 0, 0, 0, 2048}, 0, 0, 0);
    // As the expectations below show, type 2 blends a matrix's translation, 4 three signed
    // halfwords, 6 one word, 3 three words and 7 a rotation alone. The address doubles as the
    // identity, so it matches itself in the second frame.
    for (auto [type, address] : {std::pair{2u, kA}, {4u, kA + 0x40}, {6u, kA + 0x50}, {3u, kA + 0x60}, {7u, kA + 0x80}})
        psx_motion_track(set, type, address, address);
    psx_motion_begin(set, 2);
    put_matrix(kA, kQuarterZ, 400, 100, 100);
    put_halves(kA + 0x40, {100, 10, -50});
    put_words(kA + 0x50, {2000});
    // At 0x40000000 neighbouring single-precision floats are 128 apart, so the expected step of 1
    // survives only in wider arithmetic.
    put_words(kA + 0x60, {8, -8, 0x40000004});
    put_matrix(kA + 0x80, {2048, 400, 0, 0, 2048, 0, 0, 0, 2048}, 55, 55, 55);
    for (auto [type, address] : {std::pair{2u, kA}, {4u, kA + 0x40}, {6u, kA + 0x50}, {3u, kA + 0x60}, {7u, kA + 0x80}})
        psx_motion_track(set, type, address, address);
    ASSERT_EQ(psx_motion_prepare(set, nullptr, &stats), 5u);
    put_halves(kA, {1, 2, 3});  // the game changed the rotation since: a translation-only entry leaves it alone
    psx_motion_apply(set, 0.25);

    // The first three elements are the values written after tracking; the other six are still
    // those of kQuarterZ from frame 2.
    EXPECT_EQ(rotation_at(kA), (Rotation{1, 2, 3, 4096, 0, 0, 0, 0, 4096}));
    EXPECT_EQ(int32_t(psx_mod_read_word(kA + 20)), 100);
    EXPECT_EQ(int32_t(psx_mod_read_word(kA + 24)), 100);
    EXPECT_EQ(int32_t(psx_mod_read_word(kA + 28)), -50);
    // -100 + 0.25 * 200 = -50, kept as a signed halfword. Type 4 is not wrapped to 12 bits as
    // angles are.
    EXPECT_EQ(half_at(kA + 0x40), -50);
    EXPECT_EQ(half_at(kA + 0x42), 3) << "2.5";
    EXPECT_EQ(half_at(kA + 0x44), 25);
    EXPECT_EQ(psx_mod_read_word(kA + 0x50), 1250u);
    EXPECT_EQ(int32_t(psx_mod_read_word(kA + 0x60)), -4);
    EXPECT_EQ(int32_t(psx_mod_read_word(kA + 0x64)), 4);
    EXPECT_EQ(psx_mod_read_word(kA + 0x68), 0x40000001u);
    // Rows of half length are no rotation, so the elements blend one by one: 0.25 * 400 = 100.
    EXPECT_EQ(rotation_at(kA + 0x80), (Rotation{2048, 100, 0, 0, 2048, 0, 0, 0, 2048}));
    EXPECT_EQ(psx_mod_read_word(kA + 0x80 + 20), 55u) << "a rotation has no translation to write";

    PSXMotionMatrix out{};
    ASSERT_EQ(psx_motion_blend_at(set, PSX_MOTION_MATRIX_TRANSLATION, kA, 0.25, &out), 1);
    // The rotation comes from the capture of frame 2, not from guest memory, where the first three
    // elements are 1, 2, 3 by now.
    EXPECT_EQ(rotation_of(out), kQuarterZ) << "the captured rotation, unblended";
    EXPECT_EQ(out.t[0], 100);
    // A lookup needs the exact type as well as the address; an entry of a related type at the same
    // address does not serve.
    EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_MATRIX, kA, 0.25, &out), -1) << "tracked as type 2 only";
}

// The allowed distance is the limit times the tag delta, inclusive. Over two tags a limit of 5
// allows 10 and the move passes, while 4.99 allows 9.98 and rejects it. A limit of zero or below
// rejects neither move.
TEST_F(Motion, TheDistanceLimitGrowsWithTheTagDelta) {
    struct Case {
        uint32_t delta;
        double limit;
        uint32_t pairs;
    };
    // The vector moves by (6, 8, 0): 10 units; the word by 10.
    const Case cases[] = {{1, 9.99, 0}, {1, 10, 2}, {2, 5, 2}, {2, 4.99, 0}, {1, 0, 2}, {1, -3, 2}};
    for (const Case& c : cases) {
        psx_motion_invalidate(set);
        frame(1, [] { put_words(kA, {0, 0, 0, 0}); }, {{PSX_MOTION_VECTOR, kA}, {PSX_MOTION_WORD, kA + 12}});
        frame(1 + c.delta,
              [] {
                  put_words(kA, {6, 8, 0, -10});
              },
              {{PSX_MOTION_VECTOR, kA}, {PSX_MOTION_WORD, kA + 12}});
        const PSXMotionLimits limits = {c.limit, 0};
        EXPECT_EQ(psx_motion_prepare(set, &limits, &stats), c.pairs) << c.delta << " " << c.limit;
        EXPECT_EQ(stats.rejected, 2 - c.pairs);
    }
}

TEST_F(Motion, PairsNeedTheSameIdentityAndAForgottenFrameHasNone) {
    frame(
        1,
        [] {
            put_words(kA, {0, 0, 0});
        },
        {{PSX_MOTION_VECTOR, kA}}, 1);
    frame(
        2,
        [] {
            put_words(kA, {2, 2, 2});
        },
        {{PSX_MOTION_VECTOR, kA}}, 2);
    EXPECT_EQ(psx_motion_prepare(set, nullptr, &stats), 0u);
    EXPECT_EQ(stats.unmatched, 1u) << "another object at the same address";

    // Frame 3 has the same identity as frame 2 and would pair with it; the invalidate that follows
    // is what prevents this.
    frame(
        3,
        [] {
            put_words(kA, {4, 4, 4});
        },
        {{PSX_MOTION_VECTOR, kA}}, 2);
    // Forgets the current frame as well as the previous one: afterwards there are no entries, and
    // blend_at finds nothing at an address tracked just before.
    psx_motion_invalidate(set);
    EXPECT_EQ(psx_motion_prepare(set, nullptr, &stats), 0u);
    EXPECT_EQ(stats.entries, 0u);
    PSXMotionMatrix out{};
    EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_VECTOR, kA, 0.5, &out), -1);
    frame(
        4,
        [] {
            put_words(kA, {6, 6, 6});
        },
        {{PSX_MOTION_VECTOR, kA}}, 2);
    EXPECT_EQ(psx_motion_prepare(set, nullptr, &stats), 0u) << "the frame after a discontinuity has no pairs";
    EXPECT_EQ(stats.unmatched, 1u);
}

// The matrix record's layout in guest memory, and the plug-ins' rule that a host-output callback during a netplay
// view reads without effect and writes nothing.
TEST_F(Motion, MatricesFollowTheGuestLayoutAndTheHostOutputScope) {
    const PSXMotionMatrix m = matrix(kQuarterZ, -7, 0x12345678, 3);
    psx_mod_write_half(kA + 18, 0xBEEFu);
    // The last argument chooses whether the rotation is written too. The check for nine zeros
    // below relies on the memory at kA being zero when the test starts.
    psx_motion_write_matrix(kA, &m, 0);
    EXPECT_EQ(rotation_at(kA), (Rotation{})) << "translation only";
    psx_motion_write_matrix(kA, &m, 1);
    EXPECT_EQ(rotation_at(kA), kQuarterZ);
    EXPECT_EQ(psx_mod_read_half(kA + 18), 0xBEEFu);
    EXPECT_EQ(psx_mod_read_word(kA + 24), 0x12345678u);
    PSXMotionMatrix back{};
    back.padding = 0x1111u;
    psx_motion_read_matrix(kA, &back);
    EXPECT_EQ(rotation_of(back), kQuarterZ);
    EXPECT_EQ(back.t[0], -7);
    EXPECT_EQ(back.t[1], 0x12345678);
    EXPECT_EQ(back.t[2], 3);

    frame(1, [] { put_words(kB, {0, 0, 0}); }, {{PSX_MOTION_VECTOR, kB}});
    frame(2, [] { put_words(kB, {8, 8, 8}); }, {{PSX_MOTION_VECTOR, kB}});
    ASSERT_EQ(psx_motion_prepare(set, nullptr, &stats), 1u);
    KelvardinV4::RuntimeMods& s = KelvardinV4::mod_runtime_state();
    // Both fields are set together to put apply inside a host-output callback of a local view.
    s.local_view_plan = true;
    s.host_output_depth = 1;
    psx_motion_apply(set, 0.5);
    // The state is reached by reference and outlives this block, so both fields are put back
    // before the checks; the second apply has to run outside the scope to write the halfway value
    // 4.
    s.local_view_plan = false;
    s.host_output_depth = 0;
    EXPECT_EQ(psx_mod_read_word(kB), 8u) << "nothing written in the scope";
    psx_motion_apply(set, 0.5);
    EXPECT_EQ(psx_mod_read_word(kB), 4u);
}

TEST_F(Motion, RefusalsRecordNothing) {
    // A separate set with room for two entries, so that the third track hits the capacity.
    PSXMotionSet* small = psx_motion_set_create(2);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(psx_motion_track(small, PSX_MOTION_WORD, kA, 1), 0) << "no frame begun";
    psx_motion_begin(small, 1);
    // Types 0 and 8 are the neighbours just outside the valid range of 1 to 7.
    EXPECT_EQ(psx_motion_track(small, 0, kA, 1), 0);
    EXPECT_EQ(psx_motion_track(small, 8, kA, 1), 0);
    EXPECT_EQ(psx_motion_track(small, PSX_MOTION_WORD, kA, 1), 1);
    EXPECT_EQ(psx_motion_track(small, PSX_MOTION_WORD, kA + 4, 1), 1);
    EXPECT_EQ(psx_motion_track(small, PSX_MOTION_WORD, kA + 8, 1), 0) << "beyond the capacity";
    // With a single frame there is nothing to pair, but the two accepted entries are counted; the
    // refused ones left no trace.
    EXPECT_EQ(psx_motion_prepare(small, nullptr, &stats), 0u);
    EXPECT_EQ(stats.entries, 2u);
    PSXMotionMatrix out{};
    EXPECT_EQ(psx_motion_blend_at(small, PSX_MOTION_WORD, kA + 8, 0.5, &out), -1);
    EXPECT_EQ(psx_motion_blend_at(small, PSX_MOTION_WORD, kA + 4, 0.5, nullptr), -1);
    // The type is compared in full: a stray high bit must not be cut off and match the entry
    // tracked as a plain word.
    EXPECT_EQ(psx_motion_blend_at(small, PSX_MOTION_WORD | 0x100u, kA + 4, 0.5, &out), -1);
    psx_motion_set_destroy(small);

    EXPECT_EQ(psx_motion_set_create(0), nullptr);
    EXPECT_EQ(psx_motion_track(nullptr, PSX_MOTION_WORD, kA, 1), 0);
    EXPECT_EQ(psx_motion_prepare(nullptr, nullptr, &stats), 0u);
    EXPECT_EQ(psx_motion_blend_at(nullptr, PSX_MOTION_WORD, kA, 0.5, &out), -1);
    // These calls return nothing to check; the test passes by getting through them with a null
    // set.
    psx_motion_begin(nullptr, 1);
    psx_motion_apply(nullptr, 0.5);
    psx_motion_invalidate(nullptr);
    psx_motion_set_destroy(nullptr);
}

TEST_F(Motion, CreateReturnsNoneWhenAnyAllocationFails) {
    // Fails the first allocation, then the second, and so on, until a run completes without
    // reaching the failing one. The number of allocations inside create can thus change without an
    // edit here.
    for (int nth = 1;; ++nth) {
        PSXMotionSet* s = nullptr;
        motion_test_fail_allocation(nth);
        try {
            s = psx_motion_set_create(64);
        } catch (...) {
            // Switched off before FAIL, because googletest allocates memory for its own message.
            motion_test_fail_allocation(0);
            FAIL() << "an exception left psx_motion_set_create at allocation " << nth;
        }
        const bool failed = motion_test_allocation_failed();
        motion_test_fail_allocation(0);
        if (!failed) {
            EXPECT_NE(s, nullptr) << "every allocation succeeded";
            // Proves that the hook failed at least one allocation; if create bypassed it, the
            // first round would succeed and the test would check nothing.
            EXPECT_GT(nth, 1);
            psx_motion_set_destroy(s);
            break;
        }
        EXPECT_EQ(s, nullptr) << "allocation " << nth << " failed";
    }
}

}  // namespace
