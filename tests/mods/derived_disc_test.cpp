// Derived discs: the system's xdelta3 builds the image from a patch made with xdelta3 -e, the image is checked and
// published once and reused without the decoder; every failing decoder leaves no build file and its sentence.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "diag/diag.h"
#include "diag/hash.h"
#include "mods/mod_derived_disc.h"
#include "mods/mod_runtime_state.h"
#include "mods_test_util.h"
#include "platform/file_read.h"
#include "platform/process.h"

namespace {

using namespace KelvardinV4;
namespace fs = std::filesystem;

// The published image is named after this string: SetUp expects it at
// mods/cache/<fingerprint>.bin, with a record beside it that adds ".check" to the name.
const std::string kFingerprint = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";
const char* const kProvider = "demo.pack";

// Reads at most 64 MiB (64u << 20 bytes). A failed read returns a marker text instead of an empty
// string, so a comparison with real image bytes fails with a readable reason.
std::string read_bytes(const fs::path& p) {
    std::string out;
    return platform_read_regular_file(p, 64u << 20, out) ? out : std::string("<unreadable>");
}

std::string sha256_hex(const std::string& bytes) {
    uint8_t digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    return psx_hex_lower(digest, sizeof digest);
}

// The standard fixes the output of mt19937 for a given seed, so the same seed yields the same
// bytes on every run. Each byte is the low eight bits of one draw.
std::string seeded_bytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (char& c : out) c = char(gen() & 0xFF);
    return out;
}

// The error_code overloads make a missing folder give an empty list instead of throwing, so "no
// cache folder" and "empty cache folder" look the same to the tests. Sorting is needed because
// directory iteration has no defined order.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A mods root beside a stock disc (a cue sheet naming "stock image.bin"), a new image and the patch between them.
class DerivedDisc : public ::testing::Test {
protected:
    void SetUp() override {
        mods_root = dir.path() / "mods";
        fs::create_directories(mods_root);
        stock = seeded_bytes(96 * 1024, 7);
        image = stock;
        // Flips one byte in each 4096, which is 24 bytes over the 96 KiB stock image; XOR with a
        // nonzero value changes every byte it touches. With the 10 KiB added next, the new image
        // has 98304 + 10240 = 108544 bytes, so both its content and its length differ from the
        // source.
        for (size_t i = 0; i < image.size(); i += 4096) image[i] = char(image[i] ^ 0x5A);
        image += seeded_bytes(10 * 1024, 8);
        // The blank in the name matters: the decoder must still receive the path as one argument,
        // and the command line shown after a failure must quote it.
        stock_bin = dir.write("disc/stock image.bin", stock);
        cue =
            dir.write("disc/stock.cue", "REM made by a test\nFILE \"stock image.bin\" BINARY\n  TRACK 01 MODE2/2352\n");
        new_bin = dir.write("new.bin", image);
        patch = dir.path() / "pack" / "disc.vcdiff";
        fs::create_directories(patch.parent_path());

        // This state outlives the fixture, so TearDown has to clear the root and the disc path
        // again, as it does the environment variable and the time limit; otherwise the next test
        // would inherit them.
        RuntimeMods& state = mod_runtime_state();
        state.manager.set_root(mods_root);
        state.disc_path = cue;
        derived.patch = patch;
        derived.output_size = int64_t(image.size());
        derived.output_sha256 = sha256_hex(image);
        derived.package = kProvider;
        published = mods_root / "cache" / (kFingerprint + ".bin");
        use_decoder(ZP_XDELTA3);
    }
    void TearDown() override {
        ::unsetenv("KELVARDIN_XDELTA3");
        mod_set_decoder_time_limit_for_test(0);
        mod_runtime_state().manager.set_root({});
        mod_runtime_state().disc_path.clear();
    }

    // setenv copies the string, so passing a temporary path is fine. The final 1 replaces the
    // value SetUp has already set.
    void use_decoder(const fs::path& decoder) { ::setenv("KELVARDIN_XDELTA3", decoder.c_str(), 1); }

    // The patch from the stock image to the new one, as the system's xdelta3 encodes it.
    void encode_patch() {
        // argv keeps only pointers into these strings, so they need names that live until the
        // process has finished.
        const std::string tool = ZP_XDELTA3, src = stock_bin.string(), in = new_bin.string(), out = patch.string();
        const char* argv[] = {tool.c_str(), "-e", "-f", "-s", src.c_str(), in.c_str(), out.c_str(), nullptr};
        std::string said;
        ASSERT_EQ(platform_run_capture(
                      argv, [](void* u, const char* d, size_t n) { static_cast<std::string*>(u)->append(d, n); },
                      &said),
                  0)
            << "xdelta3 (Debian package xdelta3, installed by scripts/setup.sh): " << said;
        // The checksum is taken from the patch just written, so the tests don't depend on the
        // exact bytes a given xdelta3 encodes.
        derived.patch_sha256 = sha256_hex(read_bytes(patch));
    }

    // A patch the scripts below never read: only its checksum matters.
    void stand_in_patch() {
        const std::string bytes = "not a real patch";
        dir.write("pack/disc.vcdiff", bytes);
        derived.patch_sha256 = sha256_hex(bytes);
    }

    // Writes an executable shell script that stands in for the decoder. It is called with -f -n -d
    // -s as $1 to $4, the stock image as $5, the patch as $6 and the file to build as $7, which is
    // why the bodies below write to "$7". Without the execute permission it could not be started
    // at all.
    fs::path script(const std::string& rel, const std::string& body) {
        const fs::path p = dir.write(rel, "#!/bin/sh\n" + body + "\n");
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }

    struct Outcome {
        bool ok = false;
        fs::path image;
        std::string error, out, err;
    };
    // Runs one build with both streams captured, so tests can compare the messages exactly. Each
    // call starts with a fresh Outcome; the inputs come from the fixture's derived and the global
    // state, which tests change between calls.
    Outcome build() {
        Outcome o;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        o.ok = mod_build_derived_disc(derived, kFingerprint, o.image, o.error);
        o.err = testing::internal::GetCapturedStderr();
        o.out = testing::internal::GetCapturedStdout();
        return o;
    }

    // Flips the lowest bit of byte 100 and keeps the length, so the size alone cannot reveal the
    // change. The old time is read before the rewrite, then set five seconds back so that the file
    // differs from what was recorded at publishing.
    void tamper_published() {
        std::string bytes = read_bytes(published);
        bytes[100] = char(bytes[100] ^ 1);
        const auto when = fs::last_write_time(published);
        dir.write("mods/cache/" + kFingerprint + ".bin", bytes);
        // File times move in coarse steps: a rewrite this quick may keep the old time, so the test moves it.
        fs::last_write_time(published, when - std::chrono::seconds(5));
    }

    modtest::ScratchDir dir;
    fs::path mods_root, stock_bin, cue, new_bin, patch, published;
    std::string stock, image;
    ModResolution::DerivedDisc derived;
};

TEST_F(DerivedDisc, TheSystemDecoderBuildsThePublishedImageWhichALaterRunReusesWithoutIt) {
    encode_patch();
    const Outcome first = build();
    ASSERT_TRUE(first.ok) << first.error << first.err;
    EXPECT_EQ(first.image, published);
    EXPECT_EQ(first.out, "kelvardin: building derived disc for demo.pack...\nkelvardin: cached derived disc " +
                             published.string() + "\n");
    EXPECT_EQ(read_bytes(published), image);
    EXPECT_EQ(names_in(mods_root / "cache"),
              (std::vector<std::string>{kFingerprint + ".bin", kFingerprint + ".bin.check"}));

    // Reused on its record alone: no decoder, no message.
    use_decoder(dir.path() / "no-such-decoder");
    // The decoder path now names nothing, so a build that tried to decode would fail; success with
    // no output shows that the published image was used.
    const Outcome second = build();
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(second.image, published);
    EXPECT_EQ(second.out, "");

    // Without its record the image is hashed again, still reused, and the record comes back.
    fs::remove(published.string() + ".check");
    const Outcome third = build();
    ASSERT_TRUE(third.ok) << third.error;
    EXPECT_EQ(third.out, "");
    EXPECT_TRUE(fs::exists(published.string() + ".check"));

    // The patch is still checked on reuse.
    derived.patch_sha256 = sha256_hex("another patch");
    // A valid image is still in the cache here, yet the call fails with the patch's sentence: the
    // checksum of the patch is compared before the cached image is accepted.
    const Outcome wrong = build();
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.error, "demo.pack: derived-disc patch checksum failed");
}

TEST_F(DerivedDisc, ACacheChangedAfterPublishIsNotTrustedAndIsRebuilt) {
    encode_patch();
    ASSERT_TRUE(build().ok);
    tamper_published();

    use_decoder(dir.path() / "no-such-decoder");
    // The missing-decoder sentence is the proof wanted here: the changed image was turned down and
    // the build went on to look for a decoder.
    const Outcome refused = build();
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "this mod needs the trusted xdelta3 decoder, but it is missing: " +
                                 (dir.path() / "no-such-decoder").string());

    use_decoder(ZP_XDELTA3);
    const Outcome rebuilt = build();
    ASSERT_TRUE(rebuilt.ok) << rebuilt.error << rebuilt.err;
    EXPECT_NE(rebuilt.out.find("kelvardin: building derived disc for demo.pack..."), std::string::npos);
    EXPECT_EQ(read_bytes(published), image);
}

TEST_F(DerivedDisc, AFailedPublishKeepsThePublishedImageAndRemovesTheBuild) {
    encode_patch();
    ASSERT_TRUE(build().ok);
    tamper_published();
    const std::string kept = read_bytes(published);
    // The tampered image forces a real rebuild, which then fails at the rename with the text of
    // EXDEV. The hook is reset right after the build, ahead of the checks, so later renames work
    // again.
    mod_fail_renames_for_test(1);
    const Outcome o = build();
    mod_fail_renames_for_test(0);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, "cannot publish derived-disc cache: Invalid cross-device link");
    EXPECT_EQ(read_bytes(published), kept);
    // Only the image remains: the record written by the first build is gone as well, and so is the
    // new build file.
    EXPECT_EQ(names_in(mods_root / "cache"), std::vector<std::string>{kFingerprint + ".bin"});
}

// Every way the build fails before publishing: its sentence, and nothing left in the cache.
TEST_F(DerivedDisc, EachFailureLeavesNoBuildFileAndSaysWhy) {
    const std::string size = std::to_string(image.size());
    const std::string short_size = std::to_string(image.size() - 1);
    struct Row {
        const char* what;
        std::string decoder_body;  // empty: the decoder below is used as it is
        std::string decoder;       // relative to the scratch folder
        std::string sentence;
        // Selects the expected stdout. It is true even for the decoder that cannot start, because
        // the "building" message is printed before the start is attempted.
        bool decoder_ran;
    } rows[] = {
        {"wrong patch checksum", "exit 0", "bin/xdelta3", "demo.pack: derived-disc patch checksum failed", false},
        {"no decoder", "", "bin/none",
         "this mod needs the trusted xdelta3 decoder, but it is missing: " + (dir.path() / "bin/none").string(), false},
        {"decoder exits 1", "exit 1", "bin dir/xdelta3", "trusted xdelta3 decoder failed with exit code 1", true},
        {"one byte short", "head -c " + short_size + " /dev/zero > \"$7\"", "bin/xdelta3",
         "demo.pack: derived disc has the wrong output size", true},
        {"right size, wrong bytes", "head -c " + size + " /dev/zero > \"$7\"", "bin/xdelta3",
         "demo.pack: derived disc checksum failed", true},
        {"never ends, output grows", "cat /dev/zero > \"$7\"", "bin/xdelta3",
         "trusted xdelta3 decoder stopped: its output passed " + size + " bytes", true},
        {"never ends, no output", "exec sleep 30", "bin/xdelta3",
         "trusted xdelta3 decoder stopped after its time limit of 50 milliseconds", true},
        {"a decoder that cannot start", "", "bin/not-executable",
         "cannot start trusted xdelta3 decoder (Permission denied)", true},
    };
    // Written without the execute permission, and its row has an empty body so that script() does
    // not add it. That gives the "Permission denied" row.
    dir.write("bin/not-executable", "#!/bin/sh\nexit 0\n");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(mods_root / "cache");
        // Sets the right checksum again for every row, which undoes the wrong one the first row
        // puts in on the next line.
        stand_in_patch();
        if (std::string(row.what) == "wrong patch checksum") derived.patch_sha256 = sha256_hex("other");
        const fs::path decoder = dir.path() / row.decoder;
        if (!row.decoder_body.empty()) script(row.decoder, row.decoder_body);
        use_decoder(decoder);
        // Only the silent decoder gets the 50 milliseconds its sentence names. The others get 20
        // seconds, above the 10 seconds allowed below, so the endlessly growing output has to be
        // stopped by its size and not by the clock.
        mod_set_decoder_time_limit_for_test(std::string(row.what) == "never ends, no output" ? 50 : 20000);
        const auto began = std::chrono::steady_clock::now();
        const Outcome o = build();
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error, row.sentence);
        EXPECT_EQ(o.out, row.decoder_ran ? "kelvardin: building derived disc for demo.pack...\n" : "");
        EXPECT_TRUE(names_in(mods_root / "cache").empty()) << testing::PrintToString(names_in(mods_root / "cache"));
        // A decoder that failed is shown with its command line, as it would be typed.
        if (row.decoder_ran && row.sentence.find("trusted xdelta3 decoder") != std::string::npos) {
            // Expected only when the decoder itself failed; the size and checksum rows have other
            // sentences. The match ends after the source path, so the patch and the build file's
            // name are left open. The "bin dir" row and the blank in the stock image's name
            // exercise the quoting.
            const std::string line = "kelvardin: trusted xdelta3 decoder command: " + quote_windows_argument(decoder) +
                                     " -f -n -d -s " + quote_windows_argument(stock_bin) + " ";
            EXPECT_NE(o.err.find(line), std::string::npos) << o.err;
        }
    }
}

// Unset or empty, KELVARDIN_XDELTA3 leaves the decoder beside the executable: the folder above the mods root.
TEST_F(DerivedDisc, AnEmptyDecoderVariableUsesTheDecoderBesideTheExecutable) {
    stand_in_patch();
    // The image the decoder copies from its source: the stock image itself.
    derived.output_size = int64_t(stock.size());
    derived.output_sha256 = sha256_hex(stock);
    // Placed in the scratch folder itself, the parent of the mods root. If the first four
    // arguments differ, the test in brackets fails, nothing is written and the script exits
    // nonzero, so the build fails too.
    script("xdelta3", "[ \"$1 $2 $3 $4\" = '-f -n -d -s' ] && cat \"$5\" > \"$7\"");
    ::setenv("KELVARDIN_XDELTA3", "", 1);
    const Outcome o = build();
    ASSERT_TRUE(o.ok) << o.error << o.err;
    EXPECT_EQ(read_bytes(published), stock);
}

// A shutdown request (SIGTERM) while the decoder runs stops it at once; the build file goes.
TEST_F(DerivedDisc, ShutdownStopsTheDecoder) {
    stand_in_patch();
    // Writes ten bytes first so that there is a build file to remove, then signals its parent, the
    // process running the build. exec replaces the shell with sleep, so stopping that one process
    // leaves no sleeper behind.
    script("bin/xdelta3", "head -c 10 /dev/zero > \"$7\"; kill -TERM $PPID; exec sleep 30");
    use_decoder(dir.path() / "bin/xdelta3");
    // Should the request go unheard, the run ends on this limit with another sentence instead of hanging.
    mod_set_decoder_time_limit_for_test(20000);
    // The block runs in a child process, so SIGTERM reaches that child and not the test runner.
    // Results come back through stderr as error|ok|count: "0|0" means the build failed and the
    // cache holds no files. The bars are escaped because the pattern is a regular expression.
    EXPECT_EXIT(
        {
            psx_crash_trace_install_handlers();
            fs::path out;
            std::string error;
            const bool ok = mod_build_derived_disc(derived, kFingerprint, out, error);
            std::fprintf(stderr, "%s|%d|%zu\n", error.c_str(), int(ok), names_in(mods_root / "cache").size());
            std::fflush(stderr);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "trusted xdelta3 decoder stopped: the program is shutting down\\|0\\|0");
}

TEST(RawImagePath, TheFirstFileLineOfACueSheetNamesIt) {
    modtest::ScratchDir dir;
    struct Row {
        const char* what;
        std::string cue;     // empty: the path is not a cue sheet
        std::string result;  // relative to the cue's folder; empty: fails
    } rows[] = {
        {"quoted name with a space", "FILE \"my disc.bin\" BINARY\n", "my disc.bin"},
        {"unquoted name ends at a blank", "FILE my disc.bin BINARY\n", "my"},
        {"any case, tabs, CR LF", "REM x\r\n\tfile\tTrack1.BIN\r\n", "Track1.BIN"},
        {"unclosed quote passed over", "FILE \"broken.bin BINARY\nFILE good.bin BINARY\n", "good.bin"},
        {"FILE must be its own word", "FILENAME a.bin\nFILE\nFILE b.bin\n", "b.bin"},
        {"made lexically normal", "FILE \"./sub/../img/x.bin\" BINARY\n", "img/x.bin"},
        {"no FILE line", "REM nothing\nTRACK 01 MODE1/2352\n", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The upper-case extension checks that a cue sheet is recognised in any case. The sheet
        // sits in a subfolder so that a name resolved against another folder would not match.
        const fs::path sheet = dir.write("d/game.CUE", row.cue);
        std::string error;
        const fs::path got = mod_raw_image_path(sheet, error);
        if (row.result.empty()) {
            EXPECT_TRUE(got.empty());
            EXPECT_EQ(error, "disc CUE has no source file: " + sheet.string());
        } else {
            EXPECT_EQ(got, dir.path() / "d" / row.result);
        }
    }
    std::string error;
    // A path that is not a cue sheet comes back unchanged, and the file need not exist: none is
    // made here.
    EXPECT_EQ(mod_raw_image_path(dir.path() / "game.chd", error), dir.path() / "game.chd");
    EXPECT_TRUE(mod_raw_image_path(dir.path() / "absent.cue", error).empty());
    EXPECT_EQ(error, "cannot open disc CUE: " + (dir.path() / "absent.cue").string());
    // A folder is not a cue sheet that can be read.
    fs::create_directories(dir.path() / "folder.cue");
    EXPECT_TRUE(mod_raw_image_path(dir.path() / "folder.cue", error).empty());
    EXPECT_EQ(error, "cannot open disc CUE: " + (dir.path() / "folder.cue").string());
}

// Backslashes are literal unless they run up to a quote, where they are doubled. For a\\"b the two
// become four, and one more escapes the quote, making five. In the "no blank" path the last
// backslash is doubled so that it does not escape the closing quote, while "trailing\" has no
// blank, gets no quotes and stays as it is.
TEST(QuoteWindowsArgument, TheChildSplitsItBackUnchanged) {
    const struct {
        std::string in, out;
    } rows[] = {
        {"", ""},
        {"C:\\plain\\path.exe", "C:\\plain\\path.exe"},
        {"C:\\no blank\\", "\"C:\\no blank\\\\\""},
        {"with space", "\"with space\""},
        {"tab\there", "\"tab\there\""},
        {"line\nfeed", "\"line\nfeed\""},
        {"vertical\vtab", "\"vertical\vtab\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"a\\\\b c", "\"a\\\\b c\""},
        {"trailing\\", "trailing\\"},
    };
    for (const auto& row : rows) EXPECT_EQ(quote_windows_argument(row.in), row.out) << row.in;
}

}  // namespace
