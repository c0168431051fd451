// Resident packs prepared from the 240p disc: lookups, the cache file written, reopened and refused when
// damaged, pruning that touches only its own packs, the request checks, derived blobs and the reports.
#include <sys/stat.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "diag/hash.h"
#include "diag/mod_hooks.h"
#include "disc/cdrom.h"
#include "disc/resident_pack_internal.h"
#include "mods/mod_runtime.h"
#include "tests/disc/disc_test_support.h"
#include "tests/support/guest_boot.h"
#include "tests/mods/mod_counter.h"

namespace fs = std::filesystem;
using disc_test::ScratchDir;

namespace {

// The two files lie back to back: 397312 bytes are 194 sectors, so 240P.EXE fills LBAs 24 to 217
// and SYSTEM.CNF follows at 218.
constexpr uint32_t kExeLba = 24, kExeSize = 397312, kCnfLba = 218, kCnfSize = 59;

// The user data of count sectors, cut straight from the raw image without the program's reader, so
// it can serve as an independent reference. User data starts 24 bytes into each 2352 byte sector.
// The image is read once and kept; the caller must stay within it, since the range is not checked.
std::vector<uint8_t> image_sectors(uint32_t lba, uint32_t count) {
    static const std::vector<uint8_t> bin = disc_test::read_bytes(disc_test::shared_240p_bin());
    std::vector<uint8_t> out(size_t(count) * 2048);
    for (uint32_t i = 0; i < count; ++i)
        std::memcpy(out.data() + size_t(i) * 2048, bin.data() + size_t(lba + i) * 2352 + 24, 2048);
    return out;
}

std::string sha_hex(const std::vector<uint8_t>& bytes) {
    uint8_t d[32];
    psx_sha256_compute(bytes.data(), bytes.size(), d);
    return psx_hex_lower(d, 32);
}

// Sets or clears an environment variable for the test's lifetime.
class EnvVar {
public:
    // A null value clears the variable. The old value is copied before the change, because the
    // pointer getenv returned need not survive setenv.
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Puts back the former state, where had_ tells a variable that was unset from one that was set
    // to an empty value.
    ~EnvVar() {
        if (had_)
            ::setenv(name_.c_str(), old_.c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    bool had_ = false;
};

// Boots a machine with the 240p disc mounted for each test and offers short ways to build a
// request and to look up its record and counters.
class Resident : public ::testing::Test {
protected:
    void SetUp() override {
        zp_test_boot_machine(&ctx_);
        cdrom_init(disc_test::shared_240p_cue().c_str());
        // The fingerprint is global, so it is reset before and after each test; one left behind
        // would change whether and under which key the next test's pack is cached.
        KelvardinV4::mod_runtime_set_fingerprint_for_test("");
    }
    void TearDown() override { KelvardinV4::mod_runtime_set_fingerprint_for_test(""); }

    // The returned request only points into files, so the vector must outlive it and must not be
    // resized while it is in use. Fields not set here are zero, which means tolerant mode and no
    // derive callback.
    PSXResidentSpec spec(const char* format, std::vector<PSXResidentFileSpec>& files) const {
        PSXResidentSpec s{};
        s.struct_size = sizeof(PSXResidentSpec);
        s.title = "zorvane";
        s.format = format;
        s.files = files.data();
        s.file_count = uint32_t(files.size());
        return s;
    }
    // Finds a record by its format alone. The tests here share one title but use different
    // formats, so records left by another test are not picked up by mistake. Returns null when no
    // request with that format was recorded.
    static const resident::Record* record(const char* format) {
        for (const auto& r : resident::records())
            if (r->format == format) return r.get();
        return nullptr;
    }
    // A running total that other tests add to as well, so tests take it before and after and
    // compare the difference.
    static int64_t counter(const char* name) { return mod_counter_total(name); }

    CPUState ctx_{};
};

TEST_F(Resident, PreparedWithoutAModPlanServesFilesBySector) {
    // The size is a whole number of sectors, so this digest covers exactly the bytes of the file
    // with no padding.
    const std::string exe_sha = sha_hex(image_sectors(kExeLba, kExeSize / 2048));
    // A size of 0 accepts the file at whatever size the disc gives; the second entry fixes both
    // size and digest.
    std::vector<PSXResidentFileSpec> files = {{"SYSTEM.CNF", 0, nullptr}, {"240P.EXE", kExeSize, exe_sha.c_str()}};
    const PSXResidentSpec s = spec("plain", files);
    const PSXResidentPack* pack = psx_resident_prepare(&s);
    ASSERT_NE(pack, nullptr);
    const resident::Record* rec = record("plain");
    EXPECT_EQ(rec->state, "prepared (uncached: no mod plan)");
    EXPECT_EQ(rec->path, "");
    EXPECT_EQ(psx_resident_file_count(pack), 2u);
    EXPECT_EQ(psx_resident_modified_files(pack), 1u);  // SYSTEM.CNF has no digest, so it is not stock
    EXPECT_EQ(psx_resident_file_stock(pack, 1), 1u);
    EXPECT_EQ(psx_resident_file_lba(pack, 0), kCnfLba);
    uint32_t size = 0, padded = 0;
    const uint8_t* cnf = psx_resident_file(pack, 0, &size, &padded);
    EXPECT_EQ(size, kCnfSize);
    // The 59 bytes are rounded up to one whole sector.
    EXPECT_EQ(padded, 2048u);
    // The whole sector is compared, so the bytes after the file's end must match those of the disc
    // too.
    EXPECT_EQ(std::vector<uint8_t>(cnf, cnf + 2048), image_sectors(kCnfLba, 1));
    // Valid indices are 0 and 1; one past the last gives null.
    EXPECT_EQ(psx_resident_file(pack, 2, &size, &padded), nullptr);

    struct Lookup {
        uint32_t lba, bytes;
        int file;  // -1 = not held
        uint32_t offset;
    };
    // A request must fit within one file. 240P.EXE ends with LBA 217 (24 + 193), so 2048 bytes
    // from there are served but 2049 are not, although SYSTEM.CNF follows directly on the disc.
    const Lookup cases[] = {
        {kExeLba - 1, 1, -1, 0},
        {kExeLba, 2048, 1, 0},
        {kExeLba + 10, 2048, 1, 10 * 2048},
        {kExeLba + 193, 2048, 1, 193 * 2048},  // exactly to the end of the padded length
        {kExeLba + 193, 2049, -1, 0},
        {kCnfLba, 2048, 0, 0},
        {kCnfLba + 1, 1, -1, 0},
    };
    for (const Lookup& c : cases) {
        SCOPED_TRACE(c.lba);
        // A value no lookup can return here, so a miss can be shown to leave the output alone.
        uint32_t index = 99;
        const uint8_t* p = psx_resident_find_lba(pack, c.lba, c.bytes, &index);
        if (c.file < 0) {
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(index, 99u);
        } else {
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(index, uint32_t(c.file));
            // Compares addresses, not contents: the lookup must point into the pack's own copy of
            // the file at the right offset.
            EXPECT_EQ(p, psx_resident_file(pack, index, nullptr, nullptr) + c.offset);
        }
    }
    EXPECT_EQ(psx_resident_find_lba(nullptr, kExeLba, 1, nullptr), nullptr);
}

// A machine built without the mod runtime (its hook table left null) prepares as with no mod plan: a plan's
// fingerprint is not seen, the files come from the image as it is, and nothing counts.
TEST_F(Resident, WithoutTheModRuntimePreparesAsWithNoPlan) {
    ScratchDir dir;
    EnvVar cache("PSX_RESIDENT_CACHE", dir.path().c_str());
    // A plan and a cache folder are both provided, so the uncached state below can only come from
    // the empty hook table.
    KelvardinV4::mod_runtime_set_fingerprint_for_test(std::string(64, 'e'));
    std::vector<PSXResidentFileSpec> files = {{"SYSTEM.CNF", 0, nullptr}};
    const PSXResidentSpec s = spec("absent", files);
    const int64_t prepared = counter("resident.prepared");
    const ModHooks installed = g_mod_hooks;
    g_mod_hooks = {};
    const PSXResidentPack* pack = psx_resident_prepare(&s);
    // Restored before the first assertion, because a failed ASSERT would return with the global
    // table still empty and upset the tests that follow.
    g_mod_hooks = installed;

    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(record("absent")->state, "prepared (uncached: no mod plan)");
    EXPECT_EQ(psx_resident_file_lba(pack, 0), kCnfLba);
    uint32_t size = 0;
    const uint8_t* cnf = psx_resident_file(pack, 0, &size, nullptr);
    EXPECT_EQ(size, kCnfSize);
    EXPECT_EQ(std::vector<uint8_t>(cnf, cnf + 2048), image_sectors(kCnfLba, 1));
    // The counters go through the hooks as well, so a pack prepared while they were missing leaves
    // the total as it was.
    EXPECT_EQ(counter("resident.prepared"), prepared);
}

TEST_F(Resident, CacheIsWrittenReopenedAndVerified) {
    ScratchDir dir;
    EnvVar cache("PSX_RESIDENT_CACHE", dir.path().c_str());
    KelvardinV4::mod_runtime_set_fingerprint_for_test(std::string(64, 'a'));
    std::vector<PSXResidentFileSpec> files = {{"240P.EXE", 0, nullptr}, {"SYSTEM.CNF", 0, nullptr}};
    const PSXResidentSpec s = spec("cached", files);
    // Baselines taken before the first call; the checks below count from here.
    const int64_t verified = counter("resident.verified"), rejected = counter("resident.cache_rejected");

    ASSERT_NE(psx_resident_prepare(&s), nullptr);
    // Copied, since later calls with the same format update the record and this path is needed for
    // comparison at the end.
    const std::string path = record("cached")->path;
    EXPECT_EQ(record("cached")->state, "prepared");
    EXPECT_EQ(fs::path(path).parent_path(), dir.path() / "zorvane");
    // The file name starts with the format and a dash, and its folder is named after the title.
    EXPECT_EQ(fs::path(path).filename().string().substr(0, 7), "cached-");
    ASSERT_TRUE(fs::exists(path));
    for (const auto& e : fs::directory_iterator(dir.path() / "zorvane"))
        EXPECT_EQ(e.path().string(), path);  // no temporary file is left behind

    // The same request under the same plan gives the same key, so this call finds the file just
    // written and reports it as verified instead of preparing it anew.
    const PSXResidentPack* again = psx_resident_prepare(&s);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(record("cached")->state, "verified");
    EXPECT_EQ(counter("resident.verified"), verified + 1);
    uint32_t index = 0;
    // Looks up the second file of the reopened pack, which shows that the tables came back from
    // the cache as well as the contents.
    const uint8_t* p = psx_resident_find_lba(again, kCnfLba, 2048, &index);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(std::vector<uint8_t>(p, p + 2048), image_sectors(kCnfLba, 1));

    // A damaged cache file is refused, counted, and rebuilt.
    std::vector<uint8_t> bytes = disc_test::read_bytes(path);
    // The last byte of a pack file belongs to the contents, so the tables stay intact and only the
    // check of the contents can notice the change.
    bytes.back() ^= 1;
    disc_test::write_bytes(path, bytes);
    ASSERT_NE(psx_resident_prepare(&s), nullptr);
    EXPECT_EQ(record("cached")->state, "prepared");
    EXPECT_EQ(counter("resident.cache_rejected"), rejected + 1);
    // The file on disk no longer holds the damaged bytes, so the rebuilt pack has replaced it.
    EXPECT_NE(disc_test::read_bytes(path), bytes);

    // Any change of the request or of the mod plan is another key and so another file.
    KelvardinV4::mod_runtime_set_fingerprint_for_test(std::string(64, 'b'));
    ASSERT_NE(psx_resident_prepare(&s), nullptr);
    EXPECT_NE(record("cached")->path, path);
}

TEST_F(Resident, DamagedPackFilesAreRefused) {
    std::vector<PSXResidentFileSpec> files = {{"SYSTEM.CNF", 0, nullptr}, {"240P.EXE", 0, nullptr}};
    const PSXResidentSpec s = spec("damage", files);
    const PSXResidentPack* pack = psx_resident_prepare(&s);
    ASSERT_NE(pack, nullptr);
    // Any key will do as long as writing and reading use the same one; a case below reads with
    // another to see it refused.
    const resident::Key key(32, 7);
    std::vector<uint8_t> good = resident::serialise(*pack, key);
    // serialise gives only the header and the tables, so its length is also the offset where the
    // contents begin. The last 32 bytes before that offset hold the digest of the tables.
    const size_t tables = good.size();
    good.insert(good.end(), pack->bytes.begin(), pack->bytes.end());
    ScratchDir dir;
    const fs::path file = dir / "p.pack";
    disc_test::write_bytes(file, good);
    // The unchanged file has to open first, otherwise the refusals below could have any cause.
    const auto reopened = resident::read_pack_file(file, 2, key);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->bytes, pack->bytes);
    // The two packs keep their contents at different addresses, so offsets from the start of each
    // are compared and not pointers.
    EXPECT_EQ(psx_resident_find_lba(reopened.get(), kExeLba + 5, 2048, nullptr) - reopened->bytes.data(),
              psx_resident_find_lba(pack, kExeLba + 5, 2048, nullptr) - pack->bytes.data());

    // Copies the good file, writes v at the given offset with the low byte first, and renews the
    // table digest.
    auto patched32 = [&](size_t at, uint32_t v) {
        std::vector<uint8_t> b = good;
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
        // Keep the table digest right, so that only the rule under test refuses the file.
        uint8_t d[32];
        psx_sha256_compute(b.data(), tables - 32, d);
        std::memcpy(b.data() + tables - 32, d, 32);
        return b;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t files;
        resident::Key key;
    };
    // Five copies damaged without renewing any digest.
    std::vector<uint8_t> blob_byte = good, table_byte = good, longer = good, shorter = good, magic = good;
    blob_byte[tables + 100] ^= 1;
    // Byte 70 lies in the record of the first file, which starts right after the 64 byte header.
    table_byte[70] ^= 1;
    longer.push_back(0);
    shorter.pop_back();
    magic[7] = '2';
    // A file record is five 32 bit values, 20 bytes in all. With two files the blob table
    // therefore starts at 64 + 2 * 20 = 104, the offset the last case patches.
    const size_t file0 = 64;  // lba, byte_size, padded_size, stock, blob
    // The patched cases keep a valid digest but break a rule between values: a byte size of 0 with
    // a whole sector of padding, a padded size of 4100 where 4096 would be two sectors, blob index
    // 9, and a blob that would start far past the contents. The 63 byte file is one byte short of
    // the header.
    const Case cases[] = {
        {"blob byte", blob_byte, 2, key},
        {"table byte", table_byte, 2, key},
        {"one byte longer", longer, 2, key},
        {"one byte shorter", shorter, 2, key},
        {"magic", magic, 2, key},
        {"file count differs", good, 3, key},
        {"key differs", good, 2, resident::Key(32, 8)},
        {"63 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 63), 2, key},
        {"padding of a whole sector", patched32(file0 + 4, 0), 2, key},
        {"padded size not whole sectors", patched32(file0 + 8, 4100), 2, key},
        {"blob index out of range", patched32(file0 + 16, 9), 2, key},
        {"blob past the area", patched32(64 + 2 * 20 + 0, 0x7FFFFFF0u), 2, key},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        disc_test::write_bytes(file, c.bytes);
        EXPECT_EQ(resident::read_pack_file(file, c.files, c.key), nullptr);
    }
    // Above 2^31 bytes the file is refused before it is read.
    disc_test::write_bytes(file, {});
    // Sets the length without writing the data; one byte over the limit is enough to be refused.
    fs::resize_file(file, (uint64_t(1) << 31) + 1);
    EXPECT_EQ(resident::read_pack_file(file, 2, key), nullptr);
    // Whatever else lies at the cache's name is refused without waiting on it: a FIFO (whose open would wait for
    // a writer) and a folder.
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(resident::read_pack_file(file, 2, key), nullptr);
    fs::remove(file);
    fs::create_directories(file);
    EXPECT_EQ(resident::read_pack_file(file, 2, key), nullptr);
    fs::remove(file);
}

TEST_F(Resident, PruneKeepsTheNewestOfItsOwnPacksAndNothingElse) {
    ScratchDir dir;
    EnvVar cache("PSX_RESIDENT_CACHE", dir.path().c_str());
    KelvardinV4::mod_runtime_set_fingerprint_for_test(std::string(64, 'c'));
    const fs::path folder = dir / "zorvane";
    // Has the name of a pack of this format but is a folder, so pruning must pass over it.
    fs::create_directories(folder / "prune-0123456789abcdef0123456789abcdef.pack");  // a folder, not a pack
    const auto now = fs::file_time_type::clock::now();
    std::vector<fs::path> old;
    for (int i = 0; i < 5; ++i) {
        // The 31 letters and one digit make up 32 hexadecimal digits, the form of this format's
        // own pack names, so these files count as its packs although their contents are no pack at
        // all.
        const fs::path p = folder / ("prune-" + std::string(31, 'a') + char('0' + i) + ".pack");
        disc_test::write_file(p, "old");
        // Ages run from 10 hours for i = 0 down to 6 hours for i = 4, so a higher index means a
        // newer file.
        fs::last_write_time(p, now - std::chrono::hours(10 - i));
        old.push_back(p);
    }
    // Each name misses the pattern in one way: no hexadecimal key, another format, another
    // extension, or nothing in common with a pack name.
    const fs::path others[] = {folder / "prune-notes.pack", folder / "other-0123456789abcdef0123456789abcdef.pack",
                               folder / "prune-0123456789abcdef0123456789abcdef.txt", folder / "readme"};
    for (const fs::path& p : others) disc_test::write_file(p, "keep");

    std::vector<PSXResidentFileSpec> files = {{"SYSTEM.CNF", 0, nullptr}};
    const PSXResidentSpec s = spec("prune", files);
    ASSERT_NE(psx_resident_prepare(&s), nullptr);
    EXPECT_TRUE(fs::exists(record("prune")->path));
    // The pack just written and the three newest old ones (i = 2, 3, 4) make four that stay; the
    // two oldest are removed.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(fs::exists(old[size_t(i)]), i >= 2) << i;
    for (const fs::path& p : others) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::is_directory(folder / "prune-0123456789abcdef0123456789abcdef.pack"));
}

TEST_F(Resident, WithoutACacheFolderThePackStaysInMemory) {
    KelvardinV4::mod_runtime_set_fingerprint_for_test(std::string(64, 'd'));
    // All three variables are cleared, since the cache folder can be derived from any of them; a
    // single one left set could send the pack to a real folder on the test machine.
    EnvVar a("PSX_RESIDENT_CACHE", nullptr), b("XDG_CACHE_HOME", nullptr), c("HOME", nullptr);
    const int64_t failed = counter("resident.cache_write_failed"), prepared = counter("resident.prepared");
    std::vector<PSXResidentFileSpec> files = {{"SYSTEM.CNF", 0, nullptr}};
    const PSXResidentSpec s = spec("memory", files);
    ASSERT_NE(psx_resident_prepare(&s), nullptr);
    EXPECT_EQ(record("memory")->state, "prepared (memory only: no cache directory)");
    EXPECT_EQ(record("memory")->path, "");
    // Both counters go up: a pack that cannot be stored is a failed write, yet still a prepared
    // pack that the caller can use.
    EXPECT_EQ(counter("resident.cache_write_failed"), failed + 1);
    EXPECT_EQ(counter("resident.prepared"), prepared + 1);
}

TEST_F(Resident, InvalidRequestsAreRefusedWithoutARecord) {
    std::vector<PSXResidentFileSpec> files = {{"SYSTEM.CNF", 0, nullptr}};
    std::vector<PSXResidentFileSpec> no_path = {{"", 0, nullptr}};
    std::vector<PSXResidentFileSpec> short_sha = {{"SYSTEM.CNF", 0, "abc"}};
    struct Case {
        const char* name;
        PSXResidentSpec s;
    };
    // Starts from a valid request and applies one change, so each refusal has one cause. The copy
    // still points to the vectors above, which outlive the cases.
    auto with = [&](auto change) {
        PSXResidentSpec s = spec("invalid", files);
        change(s);
        return s;
    };
    // The title becomes a folder in the cache and the format part of a file name, which is why
    // their characters are restricted.
    const Case cases[] = {
        {"struct size 71", with([](PSXResidentSpec& s) { s.struct_size = 71; })},
        {"empty title", with([](PSXResidentSpec& s) { s.title = ""; })},
        {"title with a dot", with([](PSXResidentSpec& s) { s.title = "a.b"; })},
        {"title with a slash", with([](PSXResidentSpec& s) { s.title = "../x"; })},
        {"format with a space", with([](PSXResidentSpec& s) { s.format = "a b"; })},
        {"no files", with([](PSXResidentSpec& s) { s.file_count = 0; })},
        {"mode 2", with([](PSXResidentSpec& s) { s.mode = 2; })},
        {"empty path", with([&](PSXResidentSpec& s) { s.files = no_path.data(); })},
        {"digest not 64 digits", with([&](PSXResidentSpec& s) { s.files = short_sha.data(); })},
    };
    // A refused request must not add a record, so the number of records is held against this at
    // the end.
    const size_t before = resident::records().size();
    const int64_t invalid = counter("resident.invalid_spec");
    for (const Case& c : cases) EXPECT_EQ(psx_resident_prepare(&c.s), nullptr) << c.name;
    EXPECT_EQ(psx_resident_prepare(nullptr), nullptr);
    // The extra one is the null request, which is counted like the nine in the table.
    EXPECT_EQ(counter("resident.invalid_spec"), invalid + int64_t(std::size(cases)) + 1);
    EXPECT_EQ(resident::records().size(), before);
}

TEST_F(Resident, FailuresOfThePreparation) {
    const std::string upper = std::string(sha_hex(image_sectors(kCnfLba, 1)));
    std::string upper_case = upper;
    for (char& ch : upper_case) ch = char(std::toupper(ch));
    std::vector<PSXResidentFileSpec> strict = {{"SYSTEM.CNF", 0, upper_case.c_str()}};
    std::vector<PSXResidentFileSpec> missing = {{"NOPE.BIN", 0, nullptr}};
    std::vector<PSXResidentFileSpec> big = {{"240P.EXE", 0, nullptr}};
    struct Case {
        const char* name;
        std::vector<PSXResidentFileSpec>* files;
        uint32_t mode, max_bytes;
        std::string error;
    };
    // The first case shows that digests are expected in lower case, the last sets a limit of 4096
    // bytes against a file of 397312.
    const Case cases[] = {
        {"uppercase digest in strict mode", &strict, 1, 0, "SYSTEM.CNF: differs from the original disc"},
        {"missing file", &missing, 0, 0, "NOPE.BIN: not found on the disc"},
        {"over the size limit", &big, 0, 4096, "240P.EXE: unsupported size 397312"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PSXResidentSpec s = spec("failing", *c.files);
        s.mode = c.mode;
        s.max_file_bytes = c.max_bytes;
        EXPECT_EQ(psx_resident_prepare(&s), nullptr);
        // Unlike a malformed request, a well-formed one that fails does get a record, which holds
        // the reason but no pack. The error names the file first, so the cause can be found in a
        // request with many files.
        EXPECT_EQ(record("failing")->state, "failed");
        EXPECT_EQ(record("failing")->error, c.error);
        EXPECT_EQ(record("failing")->pack, nullptr);
    }
    // Tolerant mode keeps the file as modified.
    PSXResidentSpec s = spec("failing", strict);
    const PSXResidentPack* pack = psx_resident_prepare(&s);
    ASSERT_NE(pack, nullptr);
    // With mode left at 0 the same mismatch is no error; the file is served but not reported as
    // stock.
    EXPECT_EQ(psx_resident_file_stock(pack, 0), 0u);
}

// A derive callback that emits two blobs for each file: bytes 0 to 15 as kind 7 with a parameter
// block, and bytes 16 to 31 as kind 8 without one. It reads 32 bytes without looking at size,
// which the 59 byte SYSTEM.CNF allows. When the int behind user is not zero, the second blob names
// the following file instead of the current one. Returns 0 as soon as an emit is refused.
int derive_two(PSXResidentSink* sink, uint32_t file, const uint8_t* data, uint32_t size, uint32_t stock, void* user) {
    const uint8_t param[16] = {1, 2, 3};
    if (!psx_resident_emit(sink, file, 7, param, data, 16)) return 0;
    const int target = *static_cast<int*>(user) ? int(file) + 1 : int(file);
    return psx_resident_emit(sink, uint32_t(target), 8, nullptr, data + 16, 16);
}

TEST_F(Resident, DerivedBlobsAndSharedContents) {
    // The same file twice, so that equal contents reach the pack from two records.
    std::vector<PSXResidentFileSpec> files = {{"SYSTEM.CNF", 0, nullptr}, {"SYSTEM.CNF", 0, nullptr}};
    int next_file = 0;
    PSXResidentSpec s = spec("derived", files);
    s.derive = derive_two;
    s.derive_user = &next_file;
    const PSXResidentPack* pack = psx_resident_prepare(&s);
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(pack->blobs.size(), 3u);  // one file blob shared by both records, two derived blobs shared too
    // Entries are counted for each file, 2 files with 2 blobs, even though the bytes behind them
    // are shared.
    EXPECT_EQ(psx_resident_derived_count(pack), 4u);
    uint32_t file = 9, kind = 0, size = 0;
    uint8_t param[16];
    // Entries follow the order of emission: 0 and 1 belong to file 0, 2 and 3 to file 1, so index
    // 2 is the kind 7 blob of the second file.
    const uint8_t* d = psx_resident_derived(pack, 2, &file, &kind, param, &size);
    EXPECT_EQ(file, 1u);
    EXPECT_EQ(kind, 7u);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(param[2], 3);
    EXPECT_EQ(std::memcmp(d, image_sectors(kCnfLba, 1).data(), 16), 0);
    // Kind 8 lies directly after kind 7 in the pack's bytes, 16 further on.
    EXPECT_EQ(psx_resident_derived(pack, 3, nullptr, nullptr, nullptr, nullptr), d + 16 + 0);  // outputs optional

    // The callback reads this variable through derive_user, so the same request now makes file 0
    // emit a blob for file 1. File 1 does exist, but a callback may name only the file it was
    // called for.
    next_file = 1;
    EXPECT_EQ(psx_resident_prepare(&s), nullptr);
    EXPECT_EQ(record("derived")->error, "SYSTEM.CNF: derived blob names another file");
}

TEST_F(Resident, StatusReportFitsOrLeavesTheBufferAlone) {
    std::vector<PSXResidentFileSpec> files = {{"SYSTEM.CNF", 0, nullptr}};
    const PSXResidentSpec s = spec("status", files);
    ASSERT_NE(psx_resident_prepare(&s), nullptr);
    std::vector<char> buf(1 << 16);
    ASSERT_EQ(psx_resident_status_json(buf.data(), uint32_t(buf.size())), 1);
    const std::string text = buf.data();
    EXPECT_EQ(text.front(), '[');
    // The text stops at the ms field because the time taken differs from run to run. The one file
    // counts as modified since the request gave no digest for it.
    EXPECT_NE(text.find("{\"title\":\"zorvane\",\"format\":\"status\",\"state\":\"prepared (uncached: no mod plan)\","
                        "\"error\":\"\",\"path\":\"\",\"files\":1,\"modified\":1,\"derived\":0,\"blobs\":1,"
                        "\"bytes\":2048,\"ms\":"),
              std::string::npos)
        << text;
    // As long as the text but without room for the terminating zero, so it is one byte too small;
    // nothing may be written then, not even a part.
    std::vector<char> small(text.size(), 'x');
    EXPECT_EQ(psx_resident_status_json(small.data(), uint32_t(small.size())), 0);
    EXPECT_EQ(small[0], 'x');
    EXPECT_EQ(psx_resident_status_json(nullptr, 100), 0);
}

TEST_F(Resident, EventRingWrapsAndFiltersByFrame) {
    char buf[4096];
    // Asks for no entries, only for the total so far. Other tests of the process may already have
    // recorded events, so the later total is checked from this base. The 8 skips the characters of
    // the key and its colon.
    ASSERT_EQ(psx_resident_events_json(buf, sizeof buf, 0, ~0ull, 0), 1);
    const uint64_t total0 = std::strtoull(std::strstr(buf, "\"total\":") + 8, nullptr, 10);
    EXPECT_EQ(psx_resident_record("", -1, 5, 6, 0), 0);
    // Any nonzero served value is stored and returned as 1, here for 7.
    EXPECT_EQ(psx_resident_record("read", 3, 10, 2048, 7), 1);
    // The last argument limits the number of entries; the newest two are given, the older one
    // first.
    ASSERT_EQ(psx_resident_events_json(buf, sizeof buf, 0, ~0ull, 2), 1);
    const std::string two = buf;
    EXPECT_NE(two.find("\"op\":\"?\",\"file\":-1,\"lba\":5,\"bytes\":6,\"served\":0},{"), std::string::npos) << two;
    EXPECT_NE(two.find("\"op\":\"read\",\"file\":3,\"lba\":10,\"bytes\":2048,\"served\":1}]}"), std::string::npos);
    // The first frame lies after the last, so nothing matches; that is a valid report with an
    // empty list, not a failure.
    ASSERT_EQ(psx_resident_events_json(buf, sizeof buf, 5, 4, 10), 1);
    EXPECT_NE(std::string(buf).find("\"capacity\":8192,\"entries\":[]}"), std::string::npos) << buf;
    // One more than the capacity of 8192, so the ring has to overwrite its oldest entries.
    for (int i = 0; i < 8193; ++i) psx_resident_record("fill", i, 0, 0, 1);
    std::vector<char> big(8192 * 160);
    ASSERT_EQ(psx_resident_events_json(big.data(), uint32_t(big.size()), 0, ~0ull, 100000), 1);
    const std::string all = big.data();
    // The total goes on counting events that were overwritten: the 2 above and these 8193, while
    // only 8192 are listed.
    EXPECT_NE(all.find("\"total\":" + std::to_string(total0 + 2 + 8193)), std::string::npos);
    size_t entries = 0;
    for (size_t at = all.find("\"seq\":"); at != std::string::npos; at = all.find("\"seq\":", at + 1)) ++entries;
    EXPECT_EQ(entries, 8192u);
    EXPECT_EQ(psx_resident_events_json(buf, 10, 0, ~0ull, 1), 0);
}

TEST_F(Resident, GuestRangesMatchTheirDigest) {
    // Only the low byte is stored, so the pattern wraps: i = 100 gives 300, stored as 44.
    for (uint32_t i = 0; i < 300; ++i) psx_host_write_byte(0x80010000u + i, i * 3);
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < 300; ++i) bytes.push_back(uint8_t(i * 3));
    bytes.insert(bytes.end(), bytes.begin(), bytes.begin() + 4);
    const std::string want = sha_hex(bytes);
    // Ends are exclusive: 0x8001012C is 300 bytes after 0x80010000. The digest runs over the
    // ranges one after another in the given order, the second repeats the first four bytes, and
    // {5, 5} is empty and adds nothing.
    const PSXResidentGuestRange ranges[] = {{0x80010000u, 0x8001012Cu}, {0x80010000u, 0x80010004u}, {5, 5}};
    EXPECT_EQ(psx_resident_guest_ranges_match(ranges, 3, want.c_str()), 1);
    std::string upper = want;
    upper[0] = char(std::toupper(upper[0]));
    // A digest in upper case must not match. If its first character is a digit, toupper changes
    // nothing, so a digest of 65 characters is tried in its place.
    EXPECT_EQ(psx_resident_guest_ranges_match(ranges, 3, (upper == want ? want + "0" : upper).c_str()), 0);
    const PSXResidentGuestRange backwards[] = {{0x80010004u, 0x80010000u}};
    // A range whose end lies before its start makes the whole request fail.
    EXPECT_EQ(psx_resident_guest_ranges_match(backwards, 1, want.c_str()), 0);
    EXPECT_EQ(psx_resident_guest_ranges_match(nullptr, 1, want.c_str()), 0);
}

}  // namespace
