// End to end: the host program reads its code blobs from an ISO through the CD-ROM ports and DMA, psx-exe-run
// captures the code it loads, the overlay compiler turns the capture into shared objects with gcc and with tcc,
// and the compiled blob function runs natively as the interpreter runs it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cpu/interpreter.h"
#include "diag/hash.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_manifest.h"
#include "platform/process.h"
#include "tests/recompiler/guest_image.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void sink(void* user, const char* data, size_t n) { static_cast<std::string*>(user)->append(data, n); }

int run(std::vector<std::string> args, std::string* output) {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return platform_run_capture(argv.data(), sink, output);
}

std::vector<uint8_t> unbase64(const std::string& s) {
    auto v = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        return c == '+' ? 62 : c == '/' ? 63 : 0;
    };
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 4 <= s.size(); i += 4) {
        const uint32_t x =
            uint32_t(v(s[i])) << 18 | uint32_t(v(s[i + 1])) << 12 | uint32_t(v(s[i + 2])) << 6 | uint32_t(v(s[i + 3]));
        out.push_back(uint8_t(x >> 16));
        if (s[i + 2] != '=') out.push_back(uint8_t(x >> 8));
        if (s[i + 3] != '=') out.push_back(uint8_t(x));
    }
    return out;
}

struct Window {
    uint32_t load_addr = 0, size = 0, guard = 0;
    std::vector<uint8_t> bytes;
    std::vector<std::string> executed, entries;
};

std::vector<Window> windows_of(const std::string& text) {
    std::vector<Window> out;
    const std::regex one(
        "\"load_addr\": \"0x([0-9A-F]{8})\",\n    \"size\": ([0-9]+),\n    \"guard_bytes\": ([0-9]+),\n"
        "    \"bytes_b64\": \"([^\"]*)\",\n    \"executed_pcs\": \\[([^\\]]*)\\],\n"
        "    \"dispatch_entry_pcs\": \\[([^\\]]*)\\]");
    const std::regex item("\"0x([0-9A-F]{8})\"");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), one); it != std::sregex_iterator(); ++it) {
        Window w;
        w.load_addr = uint32_t(std::stoul((*it)[1].str(), nullptr, 16));
        w.size = uint32_t(std::stoul((*it)[2].str()));
        w.guard = uint32_t(std::stoul((*it)[3].str()));
        w.bytes = unbase64((*it)[4].str());
        for (int list : {5, 6}) {
            const std::string body = (*it)[list].str();
            for (auto j = std::sregex_iterator(body.begin(), body.end(), item); j != std::sregex_iterator(); ++j)
                (list == 5 ? w.executed : w.entries).push_back((*j)[1].str());
        }
        out.push_back(std::move(w));
    }
    return out;
}

const Window* blob_window(const std::vector<Window>& ws) {
    for (const Window& w : ws)
        if (w.load_addr == 0x80100000u) return &w;
    return nullptr;
}

class HostCapture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = fs::current_path() / "host_capture";
        fs::remove_all(root);
        fs::create_directories(root);
        captures = (root / "overlay_captures.json").string();
        status =
            run({OV_EXE_RUN, "--frames", "120", "--disc", OV_HOST_ISO, "--overlay-captures", captures, OV_HOST_EXE},
                &tty);
    }
    static void TearDownTestSuite() { fs::remove_all(root); }

    static fs::path root;
    static std::string captures, tty;
    static int status;
};
fs::path HostCapture::root;
std::string HostCapture::captures, HostCapture::tty;
int HostCapture::status = -1;

// The host's own account of what its blobs computed: loaded, overwritten, rewritten and loaded again.
TEST_F(HostCapture, TheHostReadsItsBlobsAndPrintsEveryResult) {
    ASSERT_EQ(status, 0) << tty;
    const char* const lines[] = {
        "f_selfmod(5) = 0x00000007", "f_sum(3) = 0x00000012",   "f_sum(100) = 0x00003B2E",
        "g_square(4) = 0x00000009",  "g_const(0) = 0x00000005", "g_const(0) rewritten = 0x00000009",
        "f_selfmod(6) = 0x00000008", "f_sum(4) = 0x0000001E",   "done"};
    size_t at = 0;
    for (const char* l : lines) {
        const size_t found = tty.find(std::string(l) + "\n", at);
        ASSERT_NE(found, std::string::npos) << l << "\n" << tty;
        at = found;
    }
}

// The latest capture holds the reloaded first blob as RAM has it (its rewritten word included), with the guard
// word, and the loop that ran after the rewrite as executed code entered at its function's entry.
TEST_F(HostCapture, TheCaptureHoldsTheLoadedCode) {
    rc_test::GuestImage blob1;
    ASSERT_TRUE(rc_test::read_exe(OV_BLOB1_EXE, &blob1));
    const std::vector<Window> latest = windows_of(read_file(captures));
    const Window* w = blob_window(latest);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->size, 4100u);
    EXPECT_EQ(w->guard, 4u);
    ASSERT_EQ(w->bytes.size(), 4100u);
    std::vector<uint8_t> want = blob1.text;
    const uint32_t site = 0x30 + 7 * 4;  // f_selfmod's rewritten instruction
    want[site] = 0x02;
    EXPECT_EQ(0, std::memcmp(w->bytes.data(), want.data(), want.size()));
    EXPECT_EQ(w->entries, std::vector<std::string>{"80100008"});
    EXPECT_EQ(w->executed.front(), "80100008");
    // The host's window: its code below 64 KiB is a window of its own range.
    bool host = false;
    for (const Window& x : latest) host |= x.load_addr == 0x80008000u && !x.entries.empty();
    EXPECT_TRUE(host);
}

// History files are named by their content's signature; one of them, written as the second blob came over the
// first, holds the first blob; the addendum lists every commit.
TEST_F(HostCapture, HistoryKeepsTheOutgoingBlob) {
    rc_test::GuestImage blob1;
    ASSERT_TRUE(rc_test::read_exe(OV_BLOB1_EXE, &blob1));
    size_t files = 0;
    bool outgoing_blob1 = false;
    for (const auto& e : fs::directory_iterator(captures + ".d")) {
        ++files;
        const std::string text = read_file(e.path());
        char name[32];
        std::snprintf(name, sizeof name, "%016llX.json",
                      (unsigned long long)overlay_capture_signature(reinterpret_cast<const uint8_t*>(text.data()),
                                                                    text.size(), 0x14650FB0739D0383ull));
        EXPECT_EQ(e.path().filename().string(), name);
        const Window* w = blob_window(windows_of(text));
        if (w && w->bytes.size() >= blob1.text.size() && std::memcmp(w->bytes.data(), blob1.text.data(), 8) == 0 &&
            !w->entries.empty())
            outgoing_blob1 = true;
    }
    EXPECT_GE(files, 3u);
    EXPECT_TRUE(outgoing_blob1);
    const std::string addendum = read_file(root / "overlay_captures.addendum.jsonl");
    EXPECT_NE(addendum.find("\"reason\":\"preserve-outgoing\""), std::string::npos);
    EXPECT_NE(addendum.find("\"reason\":\"shutdown-or-manual\""), std::string::npos);
    EXPECT_EQ(addendum.find("addendum v2"), std::string::npos);  // no persist folder in this run
}

// With a persist folder every new capture is kept there as well, and the addendum's lines name the copies.
TEST_F(HostCapture, PersistedCopiesGiveVersionTwoLines) {
    const fs::path again = root / "persisted";
    fs::create_directories(again / "keep");
    std::string out;
    ASSERT_EQ(run({OV_EXE_RUN, "--frames", "120", "--disc", OV_HOST_ISO, "--overlay-captures",
                   (again / "overlay_captures.json").string(), "--overlay-capture-persist", (again / "keep").string(),
                   OV_HOST_EXE},
                  &out),
              0)
        << out;
    const std::string addendum = read_file(again / "overlay_captures.addendum.jsonl");
    const std::regex v2(
        "\\{\"schema\":\"kelvardin overlay capture addendum v2\",[^\\n]*\"snapshot\":\"([^\"]*)\"\\}\n");
    size_t lines = 0;
    for (auto it = std::sregex_iterator(addendum.begin(), addendum.end(), v2); it != std::sregex_iterator(); ++it) {
        ++lines;
        EXPECT_TRUE(fs::exists((*it)[1].str())) << (*it)[1].str();
    }
    EXPECT_GE(lines, 3u);
    EXPECT_EQ(addendum.find("addendum v1"), std::string::npos);
}

// The capture and its history compile with tcc; the blob's window alone with gcc as well (gcc takes tens of
// seconds for the host's own window). The first blob's loop, loaded as the host left it, runs natively to the
// interpreter's registers and cycle count with either.
TEST_F(HostCapture, TheCaptureCompilesAndItsLoopRunsAsInterpreted) {
    std::string out;
    const std::string cache = (root / "cache").string();
    ASSERT_EQ(run({OV_COMPILER, "--captures", captures, "--cache", cache, "--game-id", "HOST", "--config-hash", "0",
                   "--include", OV_INCLUDE, "--tier", "tcc"},
                  &out),
              0)
        << out;
    EXPECT_NE(out.find(" failed=0 "), std::string::npos) << out;
    const std::string text = read_file(captures);
    const size_t at = text.find("\"load_addr\": \"0x80100000\"");
    ASSERT_NE(at, std::string::npos);
    const size_t open = text.rfind("  {\n", at), close = text.find("\n  }", at);
    const fs::path blob_only = root / "blob_only" / "overlay_captures.json";
    fs::create_directories(blob_only.parent_path());
    std::ofstream(blob_only, std::ios::binary) << "[\n" << text.substr(open, close + 4 - open) << "\n]\n";
    ASSERT_EQ(run({OV_COMPILER, "--captures", blob_only.string(), "--cache", cache, "--game-id", "HOST",
                   "--config-hash", "0", "--include", OV_INCLUDE, "--tier", "gcc"},
                  &out),
              0)
        << out;
    EXPECT_NE(out.find("PSX_SHARD_RESULT ok=1 failed=0 "), std::string::npos) << out;
    const std::vector<Window> latest = windows_of(read_file(captures));
    const Window* w = blob_window(latest);
    ASSERT_NE(w, nullptr);
    for (const char* tier : {"gcc", "tcc"}) {
        const fs::path folder = fs::path(cache) / "HOST" / tier / "linux-x64" / "cg18_0bea7895_gc00000000_f2";
        char name[64];
        std::snprintf(name, sizeof name, "00100000_%08X.so", crc32_compute(w->bytes.data(), w->bytes.size()));
        void* h = dlopen((folder / name).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(h, nullptr) << tier << " " << name << "\n" << out;
        reinterpret_cast<void (*)(const void*)>(dlsym(h, "overlay_init"))(overlay_loader_callbacks());
        auto flush = reinterpret_cast<void (*)(void)>(dlsym(h, "overlay_flush_cycles"));
        auto f_sum = reinterpret_cast<PsxGuestFn>(dlsym(h, "func_80100008"));
        ASSERT_TRUE(flush && f_sum);
        CPUState native{}, interp{};
        uint64_t cycles[2] = {};
        for (int pass = 0; pass < 2; ++pass) {
            CPUState& ctx = pass ? interp : native;
            rc_test::boot_machine(&ctx);
            std::memcpy(memory_get_ram_ptr() + 0x100000, w->bytes.data(), w->bytes.size());
            ctx.gpr[4] = 100;
            ctx.gpr[31] = 0x80008000u;
            psx_cyc_batch_flush();
            const uint64_t before = psx_get_cycle_count();
            if (pass == 0) {
                ctx.pc = 0;  // entered at its entry
                g_overlay_flush_pending_cycles = flush;
                f_sum(&ctx);
                flush();
                g_overlay_flush_pending_cycles = nullptr;
            } else {
                ctx.pc = 0x80100008u;
                psx_interp_run_for_test(&ctx, 0x80008000u, 1000000, nullptr);
                ctx.pc = 0x80008000u;
            }
            psx_cyc_batch_flush();
            cycles[pass] = psx_get_cycle_count() - before;
        }
        EXPECT_EQ(native.pc, 0x80008000u) << tier;
        EXPECT_EQ(native.gpr[2], 0x3B2Eu) << tier;
        for (int r = 0; r < 32; ++r) EXPECT_EQ(native.gpr[r], interp.gpr[r]) << tier << " r" << r;
        EXPECT_EQ(cycles[0], cycles[1]) << tier;
        dlclose(h);
    }
}

}  // namespace
