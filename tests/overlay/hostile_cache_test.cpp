// The loader over caches a hostile or careless folder holds: damaged objects, manifests that are not regular
// files or are too large. Each is refused with its message, the process lives on and the code stays
// interpreted.
#include "tests/overlay/loader_fixture.h"

#include "overlay/overlay_manifest.h"
#include "platform/file_read.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace ov_test;

#if defined(__x86_64__)
constexpr uint16_t kHostMachine = EM_X86_64;
#else
constexpr uint16_t kHostMachine = EM_AARCH64;
#endif

// A cache object cut short (a full disk, an interrupted copy) or replaced by something that is not a shared
// object of this machine is refused before the dynamic loader maps it, both by the preflight of a folder not
// yet checked and by the region load of a checked one.
TEST_F(Loader, DamagedObjectsAreRefusedBeforeTheyAreMapped) {
    struct Case {
        const char* what;
        void (*damage)(const fs::path& object);
        const char* reason;
    } cases[] = {
        {"cut to its first page", [](const fs::path& o) { fs::resize_file(o, 4096); },
         "a loadable segment lies outside the file"},
        {"cut inside its headers", [](const fs::path& o) { fs::resize_file(o, 80); },
         "its program headers lie outside the file"},
        {"cut to a few bytes", [](const fs::path& o) { fs::resize_file(o, 10); }, "it is too short"},
        {"text", [](const fs::path& o) { std::ofstream(o, std::ios::trunc) << std::string(200, 'x'); },
         "it is not an ELF file"},
        {"another machine",
         [](const fs::path& o) {
             std::fstream f(o, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(18);  // e_machine, little-endian
             const uint16_t other = EM_X86_64 == kHostMachine ? EM_AARCH64 : EM_X86_64;
             const char bytes[2] = {char(other & 0xFF), char(other >> 8)};
             f.write(bytes, 2);
         },
         "it is built for another machine"},
    };
    put_leaf(kBase);
    int n = 0;
    for (const Case& c : cases) {
        for (bool checked : {false, true}) {
            overlay_loader_reset_for_test(0, 0, 0, 0, 0);
            fs::remove_all(cache);
            Unit u{{leaf(kBase, 1)}};
            const fs::path object = build(folder(), "00100000_000000" + hex8(++n).substr(6) + ".so", u);
            c.damage(object);
            if (checked) std::ofstream(folder() / ".abi_0002001e.ok").flush();
            start();
            EXPECT_EQ(dispatch(kBase), 0) << c.what;
            if (checked) {
                EXPECT_EQ(msg().rfind("refusing " + object.string() + ": " + c.reason, 0), 0u)
                    << c.what << ": " << msg();
                EXPECT_NE(msg().find("-- its code stays interpreted"), std::string::npos) << msg();
            }
            EXPECT_EQ(counters().loads, 0) << c.what;
            EXPECT_TRUE(fs::exists(object)) << c.what;
        }
    }
}

// A manifest that is a FIFO, a link to an endless device or a huge file is refused at once: start-up neither
// waits for a writer nor reads for ever, and the object beside it stays unloaded.
TEST_F(Loader, ManifestsThatAreNotSmallRegularFilesAreRefused) {
    struct Case {
        const char* what;
        void (*replace)(const fs::path& manifest);
    } cases[] = {
        {"a FIFO", [](const fs::path& m) { ASSERT_EQ(::mkfifo(m.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [](const fs::path& m) { fs::create_symlink("/dev/zero", m); }},
        {"a folder", [](const fs::path& m) { fs::create_directory(m); }},
        {"a sparse file of 64 MiB",
         [](const fs::path& m) {
             std::ofstream(m) << "F 80100000 00000000\nR 80100000 C\n";
             fs::resize_file(m, 64u << 20);
         }},
    };
    put_leaf(kBase);
    int n = 0;
    for (const Case& c : cases) {
        overlay_loader_reset_for_test(0, 0, 0, 0, 0);
        fs::remove_all(cache);
        const fs::path object =
            build(folder(), "00100000_000000" + hex8(++n).substr(6) + ".so", Unit{{leaf(kBase, 1)}});
        const fs::path manifest = fs::path(object).replace_extension(".ranges");
        fs::remove(manifest);
        c.replace(manifest);
        start();
        EXPECT_EQ(dispatch(kBase), 0) << c.what;
        EXPECT_EQ(counters().loads, 0) << c.what;
        int count = -1;
        uint32_t seg = 0;
        EXPECT_EQ(parse_manifest(manifest.c_str(), &count, nullptr, nullptr, nullptr, &seg), nullptr) << c.what;
    }
}

// A manifest says which guest code each native function stands for, so it is held to the object's standard:
// one edited after the compile (its P line kept) no longer matches the pair id recomputed from its records, and
// one that others may write is refused like such an object. Either way the object is not loaded.
TEST_F(Loader, EditedOrExposedManifestsAreRefused) {
    struct Case {
        const char* what;
        void (*change)(const fs::path& manifest, uint32_t crc_of_8_bytes);
        const char* says;  // before the manifest's path
        const char* then;  // after it
    } cases[] = {
        {"an F record pointed at other code, P kept",
         [](const fs::path& m, uint32_t crc8) {
             std::string text;
             ASSERT_TRUE(platform_read_regular_file(m, size_t(1) << 20, text)) << m;
             const std::string from = "F 80100000 ";
             const size_t at = text.find(from);
             ASSERT_NE(at, std::string::npos);
             text.replace(at + from.size(), 8, hex8(crc8));
             text.replace(text.find("R 80100000 C"), 12, "R 80100000 8");
             std::ofstream(m, std::ios::trunc) << text;
         },
         "manifest ", " does not match its pair id"},
        {"a manifest others may write",
         [](const fs::path& m, uint32_t) {
             fs::permissions(m, fs::perms::group_write | fs::perms::others_write, fs::perm_options::add);
         },
         "refusing ", ": the file is owned by another user or writable by group or others"},
    };
    put_leaf(kBase);
    put_leaf(0x80100010u);
    int n = 0;
    for (const Case& c : cases) {
        overlay_loader_reset_for_test(0, 0, 0, 0, 0);
        fs::remove_all(cache);
        const fs::path object = build(folder(), "00100000_000000" + hex8(++n).substr(6) + ".so",
                                      Unit{{leaf(kBase, 1), leaf(0x80100010u, 2)}});
        const fs::path manifest = fs::path(object).replace_extension(".ranges");
        c.change(manifest, crc_of({{kBase, 8}}));
        std::ofstream(folder() / ".abi_0002001e.ok").flush();
        ::testing::internal::CaptureStderr();
        start();
        EXPECT_EQ(dispatch(kBase), 0) << c.what;
        EXPECT_EQ(dispatch(0x80100010u), 0) << c.what;
        // The refusal is told, not only kept as the last message.
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("overlay loader: " + msg() + "\n"), std::string::npos) << said;
        EXPECT_EQ(msg().rfind(c.says + manifest.string() + c.then, 0), 0u) << c.what << ": " << msg();
        EXPECT_EQ(counters().loads, 0) << c.what;
    }
}

}  // namespace

namespace {

using namespace ov_test;

// The run's last word on the cache: what ran natively, what stayed interpreted and how many files were refused,
// so that a cache the loader would not trust is seen even when each refusal scrolled away.
TEST_F(Loader, ShutdownLineCountsRefusals) {
    put_leaf(kBase);
    put_leaf(0x80100010u);
    build(folder(), "00100000_00000001.so", Unit{{leaf(kBase, 1)}});
    const fs::path exposed = build(folder(), "00100000_00000002.so", Unit{{leaf(0x80100010u, 2)}});
    fs::permissions(exposed, fs::perms::group_write, fs::perm_options::add);
    std::ofstream(folder() / ".abi_0002001e.ok").flush();
    ::testing::internal::CaptureStderr();
    start();
    EXPECT_EQ(dispatch(kBase), 1);
    EXPECT_EQ(dispatch(0x80100010u), 0);
    EXPECT_EQ(dispatch(0x80100010u), 0);
    overlay_loader_print_counters();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(overlay_loader_refused_count(), 1u) << said;
    EXPECT_NE(said.find("overlay loader: loads=1 native=1 interpreted=2 stale=0 refused=1\n"), std::string::npos)
        << said;
}

}  // namespace
