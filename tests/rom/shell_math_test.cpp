// The boot shell's fixed-point mathematics, animation entries and convex hull on our own ROM, each routine
// called on its own natively (generated shell routines) and interpreted in lockstep: the cosine table's
// values, the folded cosine, rotations, products (also in place), scale, matrix times vector, depth, the
// quotient and its zero-divisor halt; the stage restarts and the colour blend; the turn test, comparator,
// point sort and hull.
#include <cstdint>
#include <string>
#include <vector>

#include "cpu/interpreter.h"
#include "tests/rom/shell_machine.h"

namespace {

using namespace shell_test;

// Entry points are given as the guest sees them, in the 0x80000000 segment. The same form serves
// for data, since peek32 and poke32 keep only the low 21 bits of an address: 0x80044598 becomes
// RAM offset 0x44598.
constexpr uint32_t kTableBuild = 0x800313CCu, kCosine = 0x80031E54u, kRotation = 0x80031EC0u, kProduct = 0x80031FA8u,
                   kScale = 0x80032328u, kMatVec = 0x80032470u, kDepth = 0x800325B0u, kQuotient = 0x80032620u;
constexpr uint32_t kRestart = 0x80031C10u, kBlend = 0x80031DC8u;
constexpr uint32_t kTurn = 0x80031724u, kCompare = 0x80031788u, kSort = 0x8003186Cu, kHull = 0x800319ACu;
// prepare() copies the shell image up to 0x43D44. The seven 24-byte entries end at 0x43D1C, inside
// it, so every start puts them back. The table, the time step and the pivot lie past the copy, so
// a test whose routine reads them has to put them there in its set-up.
constexpr uint32_t kTable = 0x80044598u, kEntries = 0x80043C74u, kTimeStep = 0x80044DD4u, kPivot = 0x80044DA0u;
// The work buffers stand 0x100 bytes apart, room for 64 words each. A larger input or output would
// run into the next buffer and spoil the tests that use two or three at once.
constexpr uint32_t kBuf = 0x80100000u, kBufB = 0x80100100u, kBufC = 0x80100200u;
constexpr int32_t kOne = 0x01000000;

// Reference product of two 8.24 numbers: bits 24 to 55 of the 64-bit product. Dropping the low
// bits rounds toward minus infinity, so -0.5 times one unit gives -1 and not 0, and a result too
// large for 32 bits wraps without saturating.
int32_t fmul(int32_t a, int32_t b) { return int32_t(uint32_t(uint64_t(int64_t(a) * b) >> 24)); }

// The table by its recurrence, for the routines that read it.
std::vector<uint32_t> cosine_table() {
    // Each entry is twice the cosine of one step times the entry before, less the one before that.
    // The shift by 23 in place of 24 does the doubling. For entry 2: 0x00FFFFB1 squared and
    // shifted is 0x01FFFEC4, and less 0x01000000 that leaves 0x00FFFEC4.
    std::vector<uint32_t> t(512);
    t[0] = 0x01000000u;
    t[1] = 0x00FFFFB1u;
    // The last pass writes entry 510. Entry 511 is set to zero on its own and does not come from
    // the recurrence, so the bound must stay at 508.
    for (int k = 0; k <= 508; ++k)
        t[k + 2] = uint32_t(int32_t(uint32_t(uint64_t(int64_t(int32_t(t[k + 1])) * 0x00FFFFB1) >> 23)) - int32_t(t[k]));
    t[511] = 0;
    return t;
}
// Serves as a call's set-up. run_call prepares the machine twice, once per run, so the table is
// worked out once and written into RAM each time.
void put_table(CPUState*) {
    static const std::vector<uint32_t> t = cosine_table();
    for (uint32_t k = 0; k < 512; ++k) poke32(kTable + 4 * k, t[k]);
}
void put_words(uint32_t at, const std::vector<uint32_t>& w) {
    for (size_t k = 0; k < w.size(); ++k) poke32(at + 4 * uint32_t(k), w[k]);
}
// To see the native run's result, call this from run_call's after_native. Once run_call has
// returned, RAM holds what the interpreted run left.
std::vector<uint32_t> get_words(uint32_t at, size_t n) {
    std::vector<uint32_t> w(n);
    for (size_t k = 0; k < n; ++k) w[k] = peek32(at + 4 * uint32_t(k));
    return w;
}

TEST(ShellMath, TheCosineTableHoldsTheRecurrenceWithItsTruncations) {
    std::vector<uint32_t> table;
    // A mark goes into the word right behind the 512 entries and 513 words are read back, so a
    // build loop that runs one entry too far shows up.
    run_call("table", {kTableBuild, 0, 0, 0, 0, [](CPUState*) { poke32(kTable + 512 * 4, 0x5A5A5A5Au); }}, nullptr,
             [&] { table = get_words(kTable, 513); });
    // The fixed values tie the table to known numbers. The comparison with cosine_table() further
    // down covers the entries between, but alone it would pass if both sides shared a mistake.
    EXPECT_EQ(table[0], 0x01000000u);
    EXPECT_EQ(table[1], 0x00FFFFB1u);
    EXPECT_EQ(table[2], 0x00FFFEC4u);
    EXPECT_EQ(table[128], 0x00EC7474u);
    EXPECT_EQ(table[256], 0x00B4C541u);
    EXPECT_EQ(table[384], 0x00616DD5u);
    EXPECT_EQ(table[510], 0x0000B2B8u);
    EXPECT_EQ(table[511], 0u);
    EXPECT_EQ(table[512], 0x5A5A5A5Au) << "the word after the table belongs to the vertical-blank wait";
    EXPECT_EQ(std::vector<uint32_t>(table.begin(), table.end() - 1), cosine_table());
}

// A full turn is 0x800 units, and higher bits drop out: 0x1234 gives the same as 0x234. The second
// and fourth quarters read the table backwards from its last entry, so 0x234 takes entry 0x3FF -
// 0x234 = 0x1CB, negated. Both sides of a quarter's edge therefore share an entry: 0x1FF and 0x200
// are both 0, 0x3FF and 0x400 both -1.
TEST(ShellMath, TheCosineFoldsEveryQuarterOntoTheTable) {
    struct Case {
        uint32_t angle, cosine;
    } cases[] = {{0, 0x01000000u},     {0x100, 0x00B4C541u},  {0x1FF, 0},           {0x200, 0},
                 {0x3FF, 0xFF000000u}, {0x400, 0xFF000000u},  {0x600, 0},           {0x7FF, 0x01000000u},
                 {0x800, 0x01000000u}, {0x1234, 0xFFD74AD5u}, {0x234, 0xFFD74AD5u}, {0x5FF, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        uint32_t v0 = 0;
        run_call("cosine", {kCosine, c.angle, 0, 0, 0, put_table}, &v0);
        EXPECT_EQ(v0, c.cosine);
    }
}

TEST(ShellMath, RotationsAboutEachAxisAndAnUnknownAxisLeavesTheMatrix) {
    const uint32_t one = 0x01000000u, m1 = 0xFF000000u;
    const std::vector<uint32_t> identity = {one, 0, 0, 0, one, 0, 0, 0, one};
    for (uint32_t axis : {0u, 1u, 2u}) {
        SCOPED_TRACE(axis);
        std::vector<uint32_t> m;
        run_call("angle 0", {kRotation, kBuf, 0, axis, 0, put_table}, nullptr, [&] { m = get_words(kBuf, 9); });
        EXPECT_EQ(m, identity);
    }
    std::vector<uint32_t> m;
    // A quarter turn needs only the table's end entries, 0x01000000 and 0, so the matrix is exact
    // and shows which of the two sine places takes the minus sign.
    run_call("quarter about Z", {kRotation, kBuf, 0x200, 2, 0, put_table}, nullptr, [&] { m = get_words(kBuf, 9); });
    EXPECT_EQ(m, (std::vector<uint32_t>{0, one, 0, m1, 0, 0, 0, 0, one}));
    // The sine of 0x100 is one table step from its cosine: the folded index is 0xFF.
    const uint32_t c = 0x00B4C541u, s = 0x00B553B2u, ns = 0u - s;
    struct Case {
        uint32_t axis;
        std::vector<uint32_t> want;
    } cases[] = {{0, {one, 0, 0, 0, c, s, 0, ns, c}},
                 {1, {c, 0, ns, 0, one, 0, s, 0, c}},
                 {2, {c, s, 0, ns, c, 0, 0, 0, one}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.axis);
        // 0x7800 is fifteen full turns of 0x800, so the angle has to act as plain 0x100.
        run_call("eighth", {kRotation, kBuf, 0x100 | 0x7800, k.axis, 0, put_table}, nullptr,
                 [&] { m = get_words(kBuf, 9); });
        EXPECT_EQ(m, k.want);
    }
    // Nine different marks show that an axis outside 0 to 2 writes nothing at all, not even an
    // identity matrix.
    const std::vector<uint32_t> marks = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    run_call("axis 3",
             {kRotation, kBuf, 0x123, 3, 0,
              [&](CPUState* x) {
                  // A call has a single set-up function, so this one must place both the table and
                  // the marks.
                  put_table(x);
                  put_words(kBuf, marks);
              }},
             nullptr, [&] { m = get_words(kBuf, 9); });
    EXPECT_EQ(m, marks);
}

// Two matrices with negative, large and fractional elements, so that truncation and wrapping show.
const std::vector<uint32_t> kA = {0x00B4C541u, 0xFF4B3ABFu, 0x00000001u, 0x7FFFFFFFu, 0x01000000u,
                                  0xFFFFFFFFu, 0x00123456u, 0xFEDCBA98u, 0x02000000u};
// Paired with A these values reach the edge cases. 0x80000000 times 0x7FFFFFFF is far out of range
// and wraps to 0x00000080, while 0x00010000 times 0xFFFFFFFF is a tiny negative that rounds down
// to 0xFFFFFFFF.
const std::vector<uint32_t> kB = {0x01800000u, 0x00000000u, 0xFF000000u, 0x00400000u, 0x80000000u,
                                  0x00C00000u, 0xFFF00000u, 0x00010000u, 0x00FFFFFFu};

std::vector<uint32_t> product(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    std::vector<uint32_t> c(9);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // The sum is unsigned so that it wraps modulo 2^32, where signed overflow would be
            // undefined in C++.
            uint32_t sum = 0;
            for (int k = 0; k < 3; ++k) sum += uint32_t(fmul(int32_t(b[3 * i + k]), int32_t(a[3 * k + j])));
            c[3 * i + j] = sum;
        }
    return c;
}

// With the output laid over a factor, a routine that stored elements as it went would spoil its
// own input: element 0 of the result would replace element 0 of A, which the later rows still
// need. The expected matrix comes from the host's copies, which the guest cannot touch.
TEST(ShellMath, TheProductIsBTimesAAndMayOverwriteEitherFactor) {
    const std::vector<uint32_t> want = product(kA, kB);
    struct Case {
        const char* what;
        uint32_t out;
    } cases[] = {{"separate", kBufC}, {"into A", kBuf}, {"into B", kBufB}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> got;
        run_call("product",
                 {kProduct, kBuf, kBufB, c.out, 0,
                  [](CPUState*) {
                      put_words(kBuf, kA);
                      put_words(kBufB, kB);
                  }},
                 nullptr, [&] { got = get_words(c.out, 9); });
        EXPECT_EQ(got, want);
    }
}

TEST(ShellMath, ScaleMatrixTimesVectorAndDepthRoundTowardMinusInfinity) {
    std::vector<uint32_t> got;
    // The factor is -0.5 in 8.24, and the matrix is scaled in place, so the result is read from
    // the buffer that held the input.
    run_call("scale", {kScale, kBuf, 0xFF800000u, 0, 0, [](CPUState*) { put_words(kBuf, kA); }}, nullptr,
             [&] { got = get_words(kBuf, 9); });
    for (int k = 0; k < 9; ++k) EXPECT_EQ(got[k], uint32_t(fmul(int32_t(0xFF800000u), int32_t(kA[k])))) << k;
    EXPECT_EQ(got[2], 0xFFFFFFFFu) << "-0.5 x 2^-24 goes to -1, not 0";

    // The vector is 0.5, -1 and three units. For the third row of A that gives 0x00091A2B +
    // 0x01234568 + 6 = 0x012C5F99, each product again rounded down before the sum.
    const std::vector<uint32_t> v = {0x00800000u, 0xFF000000u, 0x00000003u};
    std::vector<uint32_t> want(3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) want[r] += uint32_t(fmul(int32_t(kA[3 * r + c]), int32_t(v[c])));
    for (uint32_t out : {kBufC, kBufB}) {  // the second overwrites the vector itself
        run_call("matrix x vector",
                 {kMatVec, kBuf, kBufB, out, 0,
                  [&](CPUState*) {
                      put_words(kBuf, kA);
                      put_words(kBufB, v);
                  }},
                 nullptr, [&] { got = get_words(out, 3); });
        EXPECT_EQ(got, want);
    }
    // The depth is only the third row of the matrix times the vector, returned in v0, so it must
    // equal the last element of the full product.
    uint32_t depth = 0;
    run_call("depth",
             {kDepth, kBuf, kBufB, 0, 0,
              [&](CPUState*) {
                  put_words(kBuf, kA);
                  put_words(kBufB, v);
              }},
             &depth);
    EXPECT_EQ(depth, want[2]);
}

// The magnitudes are divided, the quotient is cut to 32 bits and the sign goes on last. -1 / 3
// units is therefore 0x00555555 negated, 0xFFAAAAAB, where rounding down would give 0xFFAAAAAA.
// 0x7FFFFFFF / 1 unit overflows and keeps the low word, 0xFF000000.
TEST(ShellMath, QuotientsTruncateTowardZeroAndWrapBeforeTheSign) {
    struct Case {
        uint32_t a, b, q;
    } cases[] = {{0x0C000000u, 0x01000000u, 0x0C000000u}, {0x0C000000u, 0x02000000u, 0x06000000u},
                 {0x0C000000u, 0xFF000000u, 0xF4000000u}, {0x0C000000u, 0x0D000000u, 0x00EC4EC4u},
                 {0x00000001u, 0x00000003u, 0x00555555u}, {0xFFFFFFFFu, 0x00000003u, 0xFFAAAAABu},
                 {0x7FFFFFFFu, 0x00000001u, 0xFF000000u}, {0xF4000000u, 0xF3000000u, 0x00EC4EC4u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.q);
        uint32_t v0 = 0;
        run_call("quotient", {kQuotient, c.a, c.b}, &v0);
        EXPECT_EQ(v0, c.q);
    }
}

TEST(ShellMathDeathTest, ADivisorOfZeroHaltsAtTheQuotientsBreak) {
    ASSERT_EQ(psx_bios_activate(&ZidiZEDO_psx_bios_backend), 1);
    // run_call cannot serve here: its native run would halt the process before the interpreted one
    // began. Each way of running gets a death test of its own instead.
    for (int interpreted = 0; interpreted < 2; ++interpreted) {
        SCOPED_TRACE(interpreted ? "interpreted" : "native");
        auto divide = [&] {
            CPUState ctx{};
            prepare(&ctx);
            ctx.gpr[4] = 0x0C000000u;
            ctx.gpr[5] = 0;
            ctx.gpr[31] = kSentinel;
            if (interpreted) {
                ctx.pc = kQuotient;
                uint64_t steps = 0;
                psx_interp_run_for_test(&ctx, kSentinel, 1000000, &steps);
            } else {
                run_native(&ctx, kQuotient, kSentinel);
            }
        };
        // The division runs in a child process, which must end with code 1 and print the break's
        // address, 0x3C bytes into the quotient routine. If the routine returned normally, the
        // check would fail.
        EXPECT_EXIT(divide(), ::testing::ExitedWithCode(1), "BREAK @ PC=0x8003265C, code=0x01C00");
    }
    // The BIOS backend was activated in the parent process too, so it is reset here to keep it
    // from reaching later tests.
    psx_bios_registry_reset_for_test();
}

// ---- animation entries -----------------------------------------------------------------------------------

struct Entry {
    // The six words stand in the order they have in guest memory, 24 bytes per entry. entries()
    // fills them by position, so moving a field here would silently mix up the values.
    uint32_t start, end, target, progress, step, mode;
};
std::vector<Entry> entries() {
    std::vector<Entry> e(7);
    for (uint32_t n = 0; n < 7; ++n) {
        const std::vector<uint32_t> w = get_words(kEntries + 24 * n, 6);
        e[n] = {w[0], w[1], w[2], w[3], w[4], w[5]};
    }
    return e;
}

// Every entry running half-way, each target holding a value of its own, byte 7 of each end value marked.
void entries_midway(CPUState*) {
    // The expected steps are this value or a quarter of it, so it must match the ts of the restart
    // test.
    poke32(kTimeStep, 1342177);
    for (uint32_t n = 0; n < 7; ++n) {
        const uint32_t target = 0x80100000u + 4 * n;
        poke32(target, 0x00300000u + n);
        // The marks tell a kept word from a written one: a step of 77 was left alone, and an end
        // value still topped by 0xAB had at most its three low bytes written.
        put_words(kEntries + 24 * n, {0x11111111u * n, 0xAB000000u, target, 0x00800000u, 77, n == 6 ? 2u : 3u});
    }
}

// Stages differ in what they touch. Entries 0 to 5 take their target's present value as start and
// go back to progress 0 in every stage, even where the step stays 77. End values of entries 3 to 5
// are written as whole words, so stage 2's plain 0 differs from the 0xAB000000 that stages 3 and 4
// leave.
TEST(ShellAnimation, EachStageRestartsItsEntriesWithItsEndValuesAndSteps) {
    const uint32_t ts = 1342177, quarter = ts >> 2;
    struct Case {
        uint32_t stage;
        uint32_t end[6];  // entries 0..5; colours as their three bytes with byte 7 kept
        uint32_t step[7];
    } cases[] = {
        {0, {0xAB5B4000u, 0xABDADC9Cu, 0xAB000000u, 0x3000, 0x2AAA, 0x2000}, {ts, ts, 77, ts, ts, ts, 77}},
        {1, {0xAB005B24u, 0xAB9BE098u, 0xAB000000u, 0x3000, 0x2AAA, 0x2000}, {ts, ts, 77, ts, ts, ts, 77}},
        {2, {0xAB00123Cu, 0xAB9C9CDCu, 0xAB000000u, 0, 0x0AAA, 0}, {ts, ts, 77, ts, ts, ts, 77}},
        {3,
         {0xABFFFFFFu, 0xABFFFFFFu, 0xABFFFFFFu, 0xAB000000u, 0xAB000000u, 0xAB000000u},
         {quarter, quarter, quarter, 0, 0, 0, quarter}},
        {4,
         {0xAB000000u, 0xAB000000u, 0xAB000000u, 0xAB000000u, 0xAB000000u, 0xAB000000u},
         {quarter, quarter, quarter, ts, ts, ts, 77}},
        {5, {0xAB5B4000u, 0xABDADC9Cu, 0xAB000000u, 0x3000, 0x2AAA, 0x2000}, {ts, ts, 77, ts, ts, ts, 77}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        std::vector<Entry> e;
        uint32_t v0 = 0;
        run_call("restart", {kRestart, c.stage, 0, 0, 0, entries_midway}, &v0, [&] { e = entries(); });
        EXPECT_EQ(v0, kEntries);
        for (uint32_t n = 0; n < 7; ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(e[n].step, c.step[n]);
            // Of entry 6 only the step may change, and of these stages only stage 3 changes it, to
            // a quarter of the time step.
            if (n == 6) {
                EXPECT_EQ(e[n].start, 0x66666666u) << "entry 6 keeps its start and progress";
                EXPECT_EQ(e[n].progress, 0x00800000u);
                continue;
            }
            EXPECT_EQ(e[n].end, c.end[n]);
            EXPECT_EQ(e[n].start, 0x00300000u + n) << "the start is the target's value now";
            EXPECT_EQ(e[n].progress, 0u);
        }
    }
}

// Each byte is (a (256 - w) + b w) >> 8, so weight 0 gives the first colour exactly and 256 the
// second. Weight 128 between 0 and 0xFF gives 0x7F, the half being dropped. The first component
// goes into the lowest byte.
TEST(ShellAnimation, TheBlendWeighsTwoColoursAndLeavesTheFourthByte) {
    struct Case {
        uint32_t a[3], b[3], w, want;
    } cases[] = {{{0, 0, 0}, {0xFF, 0xFF, 0xFF}, 128, 0xEE7F7F7Fu},
                 {{0x12, 0x34, 0x56}, {0x9A, 0xBC, 0xDE}, 0, 0xEE563412u},
                 {{0x12, 0x34, 0x56}, {0x9A, 0xBC, 0xDE}, 256, 0xEEDEBC9Au},
                 // Past 256 the products still count: (0x10 (256 - 307) + 0xF0 307) >> 8, low byte.
                 {{0x10, 0x10, 0x10}, {0xF0, 0xF0, 0xF0}, 307, 0xEE1C1C1Cu}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        uint32_t v0 = 0, got = 0;
        // The first colour travels in a1 to a3, the second and the weight on the stack. Two of the
        // stacked components carry extra high bits, which must not spill into the neighbouring
        // bytes.
        run_call("blend",
                 {kBlend,
                  kBuf,
                  c.a[0],
                  c.a[1],
                  c.a[2],
                  [](CPUState*) { poke32(kBuf, 0xEEEEEEEEu); },
                  {c.b[0] | 0xFFFFFF00u, c.b[1] | 0x12345600u, c.b[2], c.w}},
                 &v0, [&] { got = peek32(kBuf); });
        EXPECT_EQ(v0, kBuf);
        EXPECT_EQ(got, c.want);
        // The blend must leave a2, a3 and t1 to t7 as it found them, a stricter rule than the
        // usual MIPS calling convention, which lets a callee overwrite them all.
        EXPECT_EQ(last_native().gpr[6], c.a[1]);
        EXPECT_EQ(last_native().gpr[7], c.a[2]);
        for (int r = 9; r <= 15; ++r) EXPECT_EQ(last_native().gpr[r], 0u) << "t" << r - 8 << " is the caller's";
    }
}

// ---- convex hull -----------------------------------------------------------------------------------------

int32_t px(int32_t p) { return p << 17; }  // whole pixels in 8.24

// The result has the opposite sign of the cross product: from (0,0) over (1,0) to (1,1) the
// product is +1 and the answer -1.
TEST(ShellHull, TheTurnTestSignsTheCrossProductInPixels) {
    struct Case {
        int32_t ax, ay, bx, by, cx, cy;
        uint32_t want;
    } cases[] = {{0, 0, 1, 0, 1, 1, 0xFFFFFFFFu},
                 {0, 0, 1, 1, 1, 0, 1},
                 {0, 0, 2, 2, 5, 5, 0},
                 // 0x1FFFF below a pixel is the same pixel: collinear in pixels.
                 {0, 0, 1, 0, 2, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        uint32_t v0 = 7;
        // The third point goes on the stack, its x raised by 0x1FFFF. The routine has to drop that
        // fraction: otherwise (0,0), (2,2), (5,5) would give 2 x 5 - 2 x 5.99, about -2, and no
        // longer count as a straight line.
        run_call("turn",
                 {kTurn,
                  uint32_t(px(c.ax)),
                  uint32_t(px(c.ay)),
                  uint32_t(px(c.bx)),
                  uint32_t(px(c.by)),
                  {},
                  {uint32_t(px(c.cx) + 0x1FFFF), uint32_t(px(c.cy))}},
                 &v0);
        EXPECT_EQ(v0, c.want);
    }
}

// For P (10,1) and Q (1,10) the cross product about the pivot is 100 - 1 = 99, so P comes first
// and the result is -1. Two records with equal coordinates also give -1, not 0, so a caller cannot
// find duplicates by a zero.
TEST(ShellHull, TheComparatorOrdersByAngleThenNearerFirst) {
    // Pivot at the origin; P and Q as (x, y) in pixels.
    struct Case {
        const char* what;
        int32_t p[2], q[2];
        uint32_t want;
    } cases[] = {{"P turns before Q", {10, 1}, {1, 10}, 0xFFFFFFFFu},
                 {"Q turns before P", {1, 10}, {10, 1}, 1},
                 {"in line, P nearer", {2, 2}, {5, 5}, 0xFFFFFFFFu},
                 {"in line, Q nearer", {5, 5}, {2, 2}, 1},
                 {"same place", {3, 4}, {3, 4}, 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t v0 = 7;
        run_call("compare",
                 {kCompare, kBufB, kBufC, 0, 0,
                  [&](CPUState*) {
                      put_words(kBuf, {0, 0});
                      // The pivot word holds the address of the pivot's record, not its
                      // coordinates, so the point itself has to be in RAM as well.
                      poke32(kPivot, kBuf);
                      put_words(kBufB, {uint32_t(px(c.p[0])), uint32_t(px(c.p[1]))});
                      put_words(kBufC, {uint32_t(px(c.q[0])), uint32_t(px(c.q[1]))});
                  }},
                 &v0);
        EXPECT_EQ(v0, c.want);
    }
    uint32_t v0 = 7;
    // Neither points nor a pivot are put in place, so the 0 has to come from the two addresses
    // being equal.
    run_call("same record", {kCompare, kBufB, kBufB}, &v0);
    EXPECT_EQ(v0, 0u);
}

std::vector<uint32_t> points(const std::vector<std::pair<int32_t, int32_t>>& p) {
    std::vector<uint32_t> w;
    for (auto [x, y] : p) {
        w.push_back(uint32_t(px(x)));
        w.push_back(uint32_t(px(y)));
    }
    return w;
}

// The points (5,5) and (8,8) lie on one line from the pivot, so the nearer must come first. No two
// points coincide, which leaves just one right order for either input.
TEST(ShellHull, TheSortOrdersByAngleAboutThePivotAndLeavesAnOrderedRunAlone) {
    const std::vector<uint32_t> sorted = points({{10, 0}, {10, 3}, {5, 5}, {8, 8}, {1, 9}, {-4, 6}, {-9, 1}});
    const std::vector<uint32_t> mixed = points({{-4, 6}, {8, 8}, {10, 0}, {-9, 1}, {1, 9}, {5, 5}, {10, 3}});
    for (const auto* input : {&sorted, &mixed}) {
        std::vector<uint32_t> got;
        run_call("sort",
                 {kSort, kBufB, 7, 0, 0,
                  [&](CPUState*) {
                      put_words(kBuf, {0, 0});
                      poke32(kPivot, kBuf);
                      put_words(kBufB, *input);
                  }},
                 nullptr, [&] { got = get_words(kBufB, 14); });
        EXPECT_EQ(got, sorted);
    }
}

// The count alone does not say that a hull was written: no points and one point both give 1, a
// straight line gives 2, and in all three the output area stays as it was.
TEST(ShellHull, TheHullOfSmallAndDegenerateSetsAndOfACubeFaceOn) {
    const std::vector<uint32_t> marks(16, 0xC3C3C3C3u);
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, int32_t>> in;
        uint32_t count;
        std::vector<std::pair<int32_t, int32_t>> hull;  // empty: the output area is not written
    } cases[] = {
        {"none", {}, 1, {}},
        {"one", {{4, 4}}, 1, {}},
        {"all in line", {{3, 3}, {1, 1}, {0, 0}, {2, 2}, {5, 5}}, 2, {}},
        // Four pairs of coinciding points: one hull point per position.
        {"cube face-on",
         {{-20, -20}, {20, -20}, {-20, 20}, {20, 20}, {-20, -20}, {20, -20}, {-20, 20}, {20, 20}},
         4,
         {{-20, -20}, {20, -20}, {20, 20}, {-20, 20}}},
        // Interior points and one on an edge drop out; the lowest-then-leftmost point leads.
        {"square with inner points",
         {{0, 10}, {3, 4}, {10, 10}, {5, 0}, {0, 0}, {10, 0}, {6, 7}, {2, 9}},
         4,
         {{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t v0 = 0;
        std::vector<uint32_t> out;
        const uint32_t n = uint32_t(c.in.size());
        run_call("hull",
                 {kHull, kBuf, n, 0, 0,
                  [&](CPUState*) {
                      put_words(kBuf, points(c.in));
                      // Eight points of eight bytes fill the first 64 bytes, so the hull is looked
                      // for right behind them. The marks cover room for eight hull points.
                      put_words(kBuf + 64, marks);
                  }},
                 &v0, [&] { out = get_words(kBuf + 64, 16); });
        EXPECT_EQ(v0, c.count);
        if (c.hull.empty()) {
            EXPECT_EQ(out, marks);
        } else {  // points the scan pushed and popped again may lie past the count
            // Only the first count points, two words each, belong to the result, so the rest is
            // cut off before comparing.
            out.resize(2 * c.count);
            EXPECT_EQ(out, points(c.hull));
        }
    }
}

}  // namespace
