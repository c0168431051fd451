/*
 * Builds small PS-X EXE images in memory and holds the parser to its verdict and its exact message
 * for each. make_exe turns an ExeSpec into header plus payload; the bytes then go straight to
 * parse_buffer or through a scratch file to parse_file, which has to judge them alike. The later
 * tests work on the parsed result or on a bare header: the guard record, the bound that shortens a
 * payload, and the initial stack. A returned image means success, whatever the error string holds,
 * because an accepted image can still leave a warning there.
 */
#include <sys/stat.h>

#include <cstring>

#include "config/ps1_exe.h"
#include "tests/disc/disc_test_support.h"

using namespace disc_test;
using Kelvardin::PS1Executable;
using Kelvardin::PS1ExeHeader;
using Kelvardin::PS1ExeParser;

namespace {

// The cases fill this by position, so the order of the fields matters: entry, load, size, bss,
// bss_size, extra. The defaults describe an image that parses, with 0x800 bytes of code at
// 0x80010000.
struct ExeSpec {
    uint32_t entry = 0x80010000;
    uint32_t load = 0x80010000;
    uint32_t size = 0x800;
    uint32_t bss = 0;
    uint32_t bss_size = 0;
    int64_t extra = 0;  // bytes added to (or removed from) the file beyond 2048 + size
};

// The file length is summed as int64_t so that a negative extra can shorten it. The header always
// states s.size, so any extra other than 0 makes header and file disagree.
std::vector<uint8_t> make_exe(const ExeSpec& s) {
    std::vector<uint8_t> b(size_t(int64_t(2048) + s.size + s.extra), 0);
    std::memcpy(b.data(), "PS-X EXE", 8);
    // Header words are little-endian: 0x80010000 is stored as 00 00 01 80.
    auto put = [&](size_t o, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[o + size_t(i)] = uint8_t(v >> (8 * i));
    };
    put(0x10, s.entry);
    put(0x18, s.load);
    put(0x1C, s.size);
    put(0x28, s.bss);
    put(0x2C, s.bss_size);
    // Setting the low bit makes each byte odd, so no payload byte is zero; the "bss over code"
    // case depends on that.
    for (size_t i = 2048; i < b.size(); ++i) b[i] = uint8_t(i | 1);  // non-zero code
    return b;
}

}  // namespace

TEST(PS1Exe, HeaderAndSizeChecks) {
    struct Case {
        const char* what;
        ExeSpec spec;
        bool ok;
        std::string error;
    };
    // The RAM window is 8 MiB: 0x80010000 + 0x7F0000 ends exactly at 0x80800000 and passes, four
    // bytes more do not. In "huge size" the extra cancels all but 4 payload bytes, so the buffer
    // is 2052 bytes long while the header claims 8388612; getting the size message shows that the
    // limit is tested before the length is compared. "entry beyond the payload" is accepted and
    // still fills the error string with a warning.
    const Case cases[] = {
        {"plain", {}, true, ""},
        {"ends at the window's end", {0x80010000, 0x80010000, 0x7F0000}, true, ""},
        {"four bytes past the window",
         {0x80010000, 0x80010000, 0x7F0004},
         false,
         "Load region overflows RAM: 0x80010000-0x80800004 (beyond 0x80800000)"},
        {"load outside RAM",
         {0x00800000, 0x00800000},
         false,
         "Invalid load address 0x00800000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
         "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        {"KSEG1 load", {0xA0000000, 0xA0000000}, true, ""},
        {"segments differ",
         {0x80010000, 0x00010000},
         false,
         "Entry point 0x80010000 (KSEG0) and load address 0x00010000 (KUSEG) are in different segments; an image has "
         "one link segment"},
        {"entry outside RAM",
         {0x1F000000, 0x00010000},
         false,
         "Invalid entry point 0x1F000000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)"},
        {"entry beyond the payload",
         {0x80100000, 0x80010000},
         true,
         "Warning: Entry point 0x80100000 is outside loaded range [0x80010000, 0x80010800). This may indicate "
         "overlay-based loading."},
        {"one byte too many",
         {0x80010000, 0x80010000, 0x800, 0, 0, 1},
         false,
         "File size mismatch: header specifies 4096 bytes total (2048 + 2048), got 4097"},
        {"one byte short",
         {0x80010000, 0x80010000, 0x800, 0, 0, -1},
         false,
         "File size mismatch: header specifies 4096 bytes total (2048 + 2048), got 4095"},
        {"smallest", {0x80010000, 0x80010000, 4}, true, ""},
        {"huge size",
         {0x80010000, 0x80010000, 0x800004, 0, 0, -0x800004 + 4},
         false,
         "Suspicious file size: 8388612 bytes (> 8 MiB main-RAM window)"},
        {"bss before code",
         {0x80010000, 0x80010000, 0x800, 0x80000000, 0x10},
         false,
         "BSS section [0x80000000, 0x80000010) begins before code [0x80010000, 0x80010800)"},
        {"bss over code",
         {0x80010000, 0x80010000, 0x800, 0x80010400, 0x800},
         false,
         "BSS section [0x80010400, 0x80010C00) overlaps non-zero code/data [0x80010000, 0x80010800)"},
        {"bss after code", {0x80010000, 0x80010000, 0x800, 0x80010800, 0x800}, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        auto exe = PS1ExeParser::parse_buffer(make_exe(c.spec), error);
        EXPECT_EQ(exe.has_value(), c.ok);
        EXPECT_EQ(error, c.error);
        if (exe) {
            // The payload excludes the 2048 header bytes and is exactly as long as the size word
            // says.
            EXPECT_EQ(exe->payload.size(), c.spec.size);
        }
    }
}

TEST(PS1Exe, ZeroSizeBadMagicAndBssOverZeros) {
    std::string error;
    auto b = make_exe({});
    // These four bytes are the size word at 0x1C. The 2048 payload bytes stay in place, yet the
    // zero size is reported, not a length mismatch.
    b[0x1C] = b[0x1D] = 0;
    b[0x1E] = b[0x1F] = 0;
    EXPECT_FALSE(PS1ExeParser::parse_buffer(b, error));
    EXPECT_EQ(error, "Invalid file size: 0 bytes");

    b = make_exe({});
    // All eight bytes are replaced, and the message shows the magic only up to its first NUL,
    // hence 'ELF'.
    std::memcpy(b.data(), "ELF\0\0\0\0\0", 8);
    EXPECT_FALSE(PS1ExeParser::parse_buffer(b, error));
    EXPECT_EQ(error, "Invalid magic identifier. Expected 'PS-X EXE', got 'ELF'");

    b = make_exe({});
    std::memcpy(b.data(), "PS-X EXF", 8);
    EXPECT_FALSE(PS1ExeParser::parse_buffer(b, error));
    EXPECT_EQ(error, "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-X EXF'");

    // BSS starting inside the payload over trailing zeros is accepted.
    b = make_exe({0x80010000, 0x80010000, 0x800, 0x80010400, 0x800});
    // BSS starts 0x400 bytes into the payload, so clearing from there to the end clears exactly
    // the overlapped part.
    std::fill(b.begin() + 2048 + 0x400, b.end(), 0);
    // The string still holds the magic message from the parse above, which would spoil the check
    // for an empty one.
    error.clear();
    EXPECT_TRUE(PS1ExeParser::parse_buffer(b, error));
    EXPECT_EQ(error, "");

    // One byte below the minimum, which is the 2048-byte header plus one 4-byte instruction.
    std::vector<uint8_t> tiny(2051, 0);
    EXPECT_FALSE(PS1ExeParser::parse_buffer(tiny, error));
    EXPECT_EQ(error, "Buffer too small: 2051 bytes (minimum 2052 bytes)");
}

TEST(PS1Exe, ParseFile) {
    ScratchDir dir;
    std::string error;
    EXPECT_FALSE(PS1ExeParser::parse_file(dir / "none.exe", error));
    EXPECT_EQ(error, "Failed to open file: " + (dir / "none.exe").string());

    EXPECT_FALSE(PS1ExeParser::parse_file(dir.path(), error));
    EXPECT_EQ(error, "Failed to open file: " + dir.path().string() + " is a folder, not a regular file");
    // A FIFO is not waited on.
    ASSERT_EQ(::mkfifo((dir / "fifo.exe").c_str(), 0600), 0);
    EXPECT_FALSE(PS1ExeParser::parse_file(dir / "fifo.exe", error));
    EXPECT_EQ(error, "Failed to open file: " + (dir / "fifo.exe").string() + " is a FIFO, not a regular file");

    write_bytes(dir / "tiny.exe", std::vector<uint8_t>(2051, 0));
    EXPECT_FALSE(PS1ExeParser::parse_file(dir / "tiny.exe", error));
    EXPECT_EQ(error, "File too small: 2051 bytes (minimum 2052 bytes)");

    write_bytes(dir / "good.exe", make_exe({}));
    // A marker shows that a parse with nothing to report leaves the caller's string alone.
    error = "untouched";
    auto exe = PS1ExeParser::parse_file(dir / "good.exe", error);
    ASSERT_TRUE(exe);
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(exe->header.entry_pc(), 0x80010000u);

    // A huge file is judged by its header without being read whole: the same messages as a parsed buffer.
    auto big = make_exe({});
    write_bytes(dir / "big.exe", big);
    // Extending with truncate fills the rest with zeros and needs no 3 GiB buffer. The cast comes
    // before the shift because 3 << 30 does not fit a 32-bit int.
    ASSERT_EQ(::truncate((dir / "big.exe").c_str(), off_t(3) << 30), 0);
    EXPECT_FALSE(PS1ExeParser::parse_file(dir / "big.exe", error));
    EXPECT_EQ(error, "File size mismatch: header specifies 4096 bytes total (2048 + 2048), got 3221225472");
    // Only "PS-X" is overwritten, so " EXE" remains and the message reads 'NOPE EXE'. The length
    // is just as wrong as before, so the magic must be tested first.
    std::memcpy(big.data(), "NOPE", 4);
    write_bytes(dir / "big.exe", big);
    ASSERT_EQ(::truncate((dir / "big.exe").c_str(), off_t(3) << 30), 0);
    EXPECT_FALSE(PS1ExeParser::parse_file(dir / "big.exe", error));
    EXPECT_EQ(error, "Invalid magic identifier. Expected 'PS-X EXE', got 'NOPE EXE'");
}

TEST(PS1Exe, AnalysisGuard) {
    struct Case {
        uint32_t count, payload, expect;
    };
    // A count is accepted when it is a nonzero multiple of 4, at most 4096, and leaves at least 4
    // payload bytes: 4096 of 4100 passes, 4096 of 4099 leaves only 3 and gives 0.
    for (const Case& c : {Case{4096, 4100, 4096}, Case{4096, 4099, 0}, Case{6, 100, 0}, Case{4, 8, 4}, Case{0, 100, 0},
                          Case{8192, 9000, 0}}) {
        PS1ExeHeader h;
        std::memcpy(h.bytes + 0x7E0, "KLVRGRD1", 8);
        h.set_word(0x7E8, c.count);
        EXPECT_EQ(Kelvardin::decode_analysis_guard_bytes(h, c.payload), c.expect) << c.count << " " << c.payload;
    }
    PS1ExeHeader untagged;
    // A count of 8 would suit a payload of 100, so only the absent tag can make the result 0.
    untagged.set_word(0x7E8, 8);
    EXPECT_EQ(Kelvardin::decode_analysis_guard_bytes(untagged, 100), 0u);

    // parse_buffer decodes the record.
    auto b = make_exe({0x80010000, 0x80010000, 0x2000});
    std::memcpy(b.data() + 0x7E0, "KLVRGRD1", 8);
    b[0x7E8] = 0x40;
    std::string error;
    auto exe = PS1ExeParser::parse_buffer(b, error);
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe->analysis_guard_bytes, 0x40u);
}

TEST(PS1Exe, StaticAnalysisBound) {
    struct Case {
        uint32_t text_size;
        bool ok;
        uint32_t payload_after;
        std::string error;
    };
    // The payload is 0x1234 bytes, which rounds up to 0x2000. A bound may equal either figure and
    // change nothing, or be a smaller multiple of 0x1000 and cut the payload.
    const Case cases[] = {
        {0x2000, true, 0x1234, ""},
        {0x1234, true, 0x1234, ""},
        {0x1000, true, 0x1000, ""},
        // Larger than the payload but not its page-rounded size: refused as an over-long reservation.
        {0x1800, false, 0x1234,
         "game.text_size 0x1800 exceeds PS-X EXE size 0x1234 and is not its canonical "
         "page-rounded reservation"},
        {0x1200, false, 0x1234, "truncated game.text_size 0x1200 must be 4 KiB page-aligned"},
        {0, false, 0x1234, "game.text_size must be nonzero"},
        {0x1002, false, 0x1234, "game.text_size 0x1002 is not instruction-aligned"},
        {0x3000, false, 0x1234,
         "game.text_size 0x3000 exceeds PS-X EXE size 0x1234 and is not its canonical "
         "page-rounded reservation"},
        {0x800000, false, 0x1234, "game.text_size 0x800000 extends past PS1 RAM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text_size);
        std::string error;
        auto exe = PS1ExeParser::parse_buffer(make_exe({0x80010000, 0x80010000, 0x1234}), error);
        ASSERT_TRUE(exe);
        // Set by hand so that the check below can see a real cut reset it to 0.
        exe->analysis_guard_bytes = 8;
        EXPECT_EQ(Kelvardin::apply_static_analysis_bound(*exe, c.text_size, error), c.ok);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(exe->payload.size(), c.payload_after);
        // The header's size word has to follow the payload, and both must stay as they were after
        // a refusal.
        EXPECT_EQ(exe->header.payload_size(), c.payload_after);
        if (c.ok && c.payload_after < 0x1234) {
            EXPECT_EQ(exe->analysis_guard_bytes, 0u);
        }
    }
    std::string error;
    // The entry lies past the payload's end at 0x80011234, which parsing allows with a warning;
    // the bound then refuses it and replaces that warning with its own message.
    auto exe = PS1ExeParser::parse_buffer(make_exe({0x80012000, 0x80010000, 0x1234}), error);
    ASSERT_TRUE(exe);
    EXPECT_FALSE(Kelvardin::apply_static_analysis_bound(*exe, 0x1000, error));
    EXPECT_EQ(error, "game.text_size 0x1000 excludes entry_pc 0x80012000");
}

// The initial stack is the base word at 0x30 plus the offset word at 0x34; a base of 0 names no stack, whatever
// the offset (the word at 0x38 is reserved and never read).
TEST(PS1Exe, InitialStackIsBasePlusOffsetWhenTheBaseIsSet) {
    const struct {
        uint32_t base, offset, reserved, want;
    } cases[] = {
        {0x801FFF00u, 0, 0, 0x801FFF00u},
        {0x80100000u, 0x100, 0, 0x80100100u},
        {0, 0, 0x801F0000u, 0},
        {0, 0x100, 0, 0},
    };
    for (const auto& c : cases) {
        PS1ExeHeader h;
        h.set_word(0x30, c.base);
        h.set_word(0x34, c.offset);
        h.set_word(0x38, c.reserved);
        EXPECT_EQ(h.initial_sp(), c.want) << std::hex << c.base << " + " << c.offset;
    }
}
