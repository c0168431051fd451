// The CD-ROM file system as programs use it (tests/guest/cd_files.c runs a script of steps): the "cdrom" device
// through the file layer, the file search, the blocking sector read and status, on the 240p disc and on
// images made with xorriso, native against interpreted with the controller's interrupts.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "tests/rom/cd_machine.h"

namespace {

using namespace cd_test;

enum Kind : uint32_t {
    kEnd,
    kStart,
    kOpen,
    kRead,
    kSeek,
    kWrite,
    kClose,
    kFirst,
    kNext,
    kChdir,
    kSectors,
    kStatus,
    kLookup,
    kMount,
    kFirstCd,
    kOpenCd,
    kSwap,
    kWaitLid,
    kCount,
    kSnap,
};

constexpr uint32_t kSteps = 32, kText = 160;

struct Op {
    uint32_t kind, a, b, c;
    char text[kText];
};

struct Entry {
    char name[20];
    uint32_t attributes, size, unused, sector, rest;
};

struct Result {
    int32_t value;
    uint32_t last_error;
    Entry entry;
    uint32_t block[11];
};

Op op(Kind kind, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, const std::string& text = "") {
    Op o{};
    o.kind = kind;
    o.a = a;
    o.b = b;
    o.c = c;
    std::memcpy(o.text, text.data(), std::min<size_t>(text.size(), kText - 1));
    return o;
}
Op open_file(uint32_t slot, const std::string& name) { return op(kOpen, slot, 1, 0, name); }
Op read_file(uint32_t slot, uint32_t length, uint32_t to) { return op(kRead, slot, length, to); }

// The discs a script's swaps put in the drive (1-based), each through the controller's lid.
std::vector<std::string> s_roster;
void (*s_write_byte)(uint32_t, uint32_t) = nullptr;
void swap_port(uint32_t a, uint32_t v) {
    if ((a & 0x1FFFFFFFu) == 0x1F802090u) {
        cdrom_disc_select(int(v & 0xFF));
        return;
    }
    s_write_byte(a, v);
}

struct ScriptRun {
    End end;
    std::vector<Result> results;
    const uint8_t* ram(uint32_t a) const { return end.machine.ram.data() + (a & 0x1FFFFFu); }
};

// Runs the script on the kernel after start-up with `disc` in the drive, natively and interpreted.
ScriptRun run_script(const std::string& disc, const std::vector<Op>& script,
                     const std::vector<std::string>& roster = {}) {
    EXPECT_LT(script.size(), kSteps);
    GuestProgram program;
    s_roster = roster;
    auto prepare = [&](CPUState* c) {
        machine_on_disc(c, disc);
        std::vector<const char*> paths;
        for (const std::string& p : s_roster) paths.push_back(p.c_str());
        cdrom_disc_roster_set(paths.data(), int(paths.size()), 0);
        load_program(c, "cd_files", &program);
        std::memcpy(memory_get_ram_ptr() + (program.sym("script") & 0x1FFFFFu), script.data(),
                    script.size() * sizeof(Op));
        s_write_byte = c->write_byte;
        c->write_byte = swap_port;
    };
    ScriptRun run{run_both_ways(prepare, 0x80010000u, rom_test::kSentinel, 2000000000), {}};
    cdrom_disc_roster_set(nullptr, 0, 0);
    EXPECT_EQ(run.end.machine.ctx.gpr[2], program.sym("results"));
    run.results.resize(script.size());
    std::memcpy(run.results.data(), run.ram(program.sym("results")), script.size() * sizeof(Result));
    return run;
}

// The 240p disc's files, as its image holds them (2352-byte Mode 2 sectors, user data at byte 24).
const uint8_t* sector_240p(uint32_t lba) { return disc_240p_bin().data() + size_t(lba) * 2352 + 24; }
constexpr uint32_t kExeSector = 24, kExeSize = 397312, kCnfSector = 218, kCnfSize = 59;

TEST(CdFiles, The240pDiscThroughTheFileLayer) {
    const std::vector<Op> script = {
        op(kStart),
        open_file(0, "cdrom:\\240P.EXE;1"),
        read_file(0, 4 * 2048, 0x80100000u),
        op(kSeek, 0, 100 * 2048, 0),
        read_file(0, 3 * 2048, 0x80104000u),
        op(kClose, 0),
        open_file(1, "cdrom:240p.exe"),
        read_file(1, 2048, 0x80106000u),
        open_file(2, "cdrom:SYSTEM.CNF;1"),
        read_file(2, 2048, 0x80107000u),
        read_file(2, 2048, 0x80107000u),
        op(kSeek, 2, 0, 0),
        read_file(2, 100, 0x80107000u),
        open_file(3, "cdrom:NOFILE.TXT"),
        op(kWrite, 1, 2048, 0x80100000u),
        op(kFirst, 0, 0, 0, "cdrom:*"),
        op(kNext),
        op(kNext),
        op(kNext),
        op(kFirst, 0, 0, 0, "cdrom:*"),
        read_file(1, 2048, 0x80109000u),
        op(kNext),
        op(kSectors, 2, 16, 0x80108000u),
        op(kStatus),
    };
    const ScriptRun run = run_script(disc_240p(), script);
    const std::vector<Result>& r = run.results;
    EXPECT_EQ(r[0].value, 1) << "start-up mounts the disc";

    // Whole sectors of 240P.EXE, by its absolute and its lower-case name without version, also after a seek.
    EXPECT_GE(r[1].value, 0);
    EXPECT_EQ(r[2].value, 4 * 2048);
    EXPECT_EQ(r[3].value, 100 * 2048);
    EXPECT_EQ(r[4].value, 3 * 2048);
    for (uint32_t s = 0; s < 4; ++s)
        EXPECT_EQ(0, std::memcmp(run.ram(0x100000 + 2048 * s), sector_240p(kExeSector + s), 2048)) << s;
    for (uint32_t s = 0; s < 3; ++s)
        EXPECT_EQ(0, std::memcmp(run.ram(0x104000 + 2048 * s), sector_240p(kExeSector + 100 + s), 2048)) << s;
    EXPECT_EQ(r[5].value, r[1].value);
    EXPECT_GE(r[6].value, 0);
    EXPECT_EQ(r[7].value, 2048);
    EXPECT_EQ(0, std::memcmp(run.ram(0x106000), sector_240p(kExeSector), 2048));

    // SYSTEM.CNF: a whole-sector read answers the file's 59 bytes; the position is then no sector boundary.
    EXPECT_EQ(r[9].value, int32_t(kCnfSize));
    EXPECT_EQ(0, std::memcmp(run.ram(0x107000), sector_240p(kCnfSector), kCnfSize));
    EXPECT_EQ(r[10].value, -1);
    EXPECT_EQ(r[10].last_error, 22u);
    EXPECT_EQ(r[12].value, -1) << "a length that is no multiple of 2048";
    EXPECT_EQ(r[12].last_error, 22u);
    EXPECT_EQ(r[13].value, -1) << "a missing file";
    EXPECT_EQ(r[13].last_error, 2u);
    EXPECT_EQ(r[14].value, -1) << "a write";
    EXPECT_EQ(r[14].last_error, 22u);

    // The listing: the parent (name 0x01), then the files with size and first sector, then nothing.
    const struct {
        const char* name;
        uint32_t size, sector;
    } listed[] = {{"\x01", 2048, 23}, {"240P.EXE;1", kExeSize, kExeSector}, {"SYSTEM.CNF;1", kCnfSize, kCnfSector}};
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Result& e = r[15 + i];
        EXPECT_NE(e.value, 0);
        EXPECT_STREQ(e.entry.name, listed[i].name);
        EXPECT_EQ(e.entry.size, listed[i].size);
        EXPECT_EQ(e.entry.sector, listed[i].sector);
        EXPECT_EQ(e.entry.attributes, 0u);
    }
    EXPECT_EQ(r[18].value, 0);
    // A read mounts the volume again, which empties the directory cache: the listing ends.
    EXPECT_NE(r[19].value, 0);
    EXPECT_EQ(r[20].value, 2048);
    EXPECT_EQ(0, std::memcmp(run.ram(0x109000), sector_240p(kExeSector + 1), 2048));
    EXPECT_EQ(r[21].value, 0);

    // The blocking sector read (A0:A5) and status (A0:A6).
    EXPECT_EQ(r[22].value, 2);
    EXPECT_EQ(0, std::memcmp(run.ram(0x108000), sector_240p(16), 2048));
    EXPECT_EQ(0, std::memcmp(run.ram(0x108800), sector_240p(17), 2048));
    EXPECT_EQ(r[23].value & 0x02, 0x02) << "the motor turns";
    EXPECT_EQ(r[23].value & ~0xFF, 0);
}

// The images of make_cd_fs_images.py; each file holds its path and a line feed, repeated to its size.
std::string image(const std::string& name) { return std::string(ZP_CD_FS_IMAGES) + "/" + name + ".iso"; }
std::string file_text(const std::string& path, size_t size = 0) {
    const std::string line = path + "\n";
    std::string out;
    while (out.size() < std::max(size, line.size())) out += line;
    return out.substr(0, std::max(size, line.size()));
}
bool holds(const ScriptRun& run, uint32_t at, const std::string& text) {
    return std::memcmp(run.ram(at), text.data(), text.size()) == 0;
}

TEST(CdFiles, PathsDirectoriesAndSizesOnAnImageOfXorriso) {
    const std::string deep = "cdrom:\\D1\\D2\\D3\\D4\\D5\\D6\\D7\\";
    const std::vector<Op> script = {
        op(kStart),
        open_file(0, deep + "F7.TXT;1"),
        read_file(0, 2048, 0x80100000u),
        open_file(1, deep + "D8\\F8.TXT;1"),
        open_file(1, "cdrom:\\MANY\\N37.TXT"),
        read_file(1, 2048, 0x80100800u),
        open_file(2, "cdrom:\\MANY\\N38.TXT"),
        op(kCount, 0, 0, 0, "cdrom:\\MANY\\*"),
        open_file(2, "cdrom:\\ODD\\O.TXT"),
        read_file(2, 2048, 0x80101000u),
        open_file(3, "cdrom:\\EVEN\\E.TXT"),
        read_file(3, 2048, 0x80101800u),
        op(kChdir, 0, 0, 0, "\\d1\\d2"),
        open_file(4, "cdrom:f2.txt"),
        read_file(4, 2048, 0x80102000u),
        op(kChdir, 0, 0, 0, ""),
        open_file(5, "cdrom:size.bin"),
        read_file(5, 4096, 0x80103000u),
        read_file(5, 2048, 0x80104000u),
        read_file(5, 2048, 0x80104000u),
    };
    const ScriptRun run = run_script(image("tree"), script);
    const std::vector<Result>& r = run.results;
    EXPECT_EQ(r[0].value, 1);
    // Seven directories below the root resolve; an eighth does not, although it exists.
    EXPECT_GE(r[1].value, 0);
    EXPECT_EQ(r[2].value, int32_t(file_text("D1/D2/D3/D4/D5/D6/D7/F7.TXT").size()));
    EXPECT_TRUE(holds(run, 0x100000, file_text("D1/D2/D3/D4/D5/D6/D7/F7.TXT")));
    EXPECT_EQ(r[3].value, -1);
    EXPECT_EQ(r[3].last_error, 2u);
    // Of 50 files the cache keeps records 0..39: "." and "..", then N00..N37; a listing shows 39.
    EXPECT_GE(r[4].value, 0);
    EXPECT_TRUE(holds(run, 0x100800, file_text("MANY/N37.TXT")));
    EXPECT_EQ(r[6].value, -1);
    EXPECT_EQ(r[6].last_error, 2u);
    EXPECT_EQ(r[7].value, 39);
    EXPECT_STREQ(r[7].entry.name, "N37.TXT;1");
    // Directory names of odd and even length (the path table pads odd ones).
    EXPECT_TRUE(holds(run, 0x101000, file_text("ODD/O.TXT")));
    EXPECT_TRUE(holds(run, 0x101800, file_text("EVEN/E.TXT")));
    // A relative name below a current directory given in lower case.
    EXPECT_EQ(r[12].value, 1);
    EXPECT_GE(r[13].value, 0);
    EXPECT_TRUE(holds(run, 0x102000, file_text("D1/D2/F2.TXT")));
    // 5000 bytes: two whole sectors, then the 904 bytes left, then the position is past the end.
    EXPECT_EQ(r[17].value, 4096);
    EXPECT_EQ(r[18].value, 904);
    EXPECT_TRUE(holds(run, 0x103000, file_text("SIZE.BIN", 5000)));
    EXPECT_EQ(r[19].value, -1);
    EXPECT_EQ(r[19].last_error, 22u);
}

// Sixty directories in the root: the path-table copy keeps 45 entries (the root and 44 of them).
TEST(CdFiles, OnlyFortyFiveDirectoriesAreKept) {
    const std::vector<Op> script = {
        op(kStart),
        open_file(0, "cdrom:\\DIR43\\X.TXT"),
        read_file(0, 2048, 0x80100000u),
        open_file(1, "cdrom:\\DIR44\\X.TXT"),
    };
    const ScriptRun run = run_script(image("dirs"), script);
    EXPECT_EQ(run.results[0].value, 1);
    uint32_t count = 0;
    std::memcpy(&count, run.ram(0x5E30), 4);
    EXPECT_EQ(count, 45u);
    EXPECT_STREQ(reinterpret_cast<const char*>(run.ram(0x5674 + 44 * 44 + 12)), "DIR43");
    EXPECT_TRUE(holds(run, 0x100000, file_text("DIR43/X.TXT")));
    EXPECT_EQ(run.results[3].value, -1);
    EXPECT_EQ(run.results[3].last_error, 2u);
}

// Another disc through the lid: a file opened before fails (16); the first disc again reads as before.
TEST(CdFiles, ADiscSwappedThroughTheLid) {
    const std::vector<Op> script = {
        op(kStart),
        open_file(0, "cdrom:\\SIZE.BIN"),
        read_file(0, 2048, 0x80100000u),
        op(kSwap, 2),
        op(kWaitLid, 1000000),
        op(kSeek, 0, 0, 0),
        read_file(0, 2048, 0x80100000u),
        op(kSwap, 1),
        op(kWaitLid, 1000000),
        op(kSeek, 0, 0, 0),
        read_file(0, 2048, 0x80101000u),
    };
    const ScriptRun run = run_script(image("tree"), script, {image("tree"), image("dirs")});
    const std::vector<Result>& r = run.results;
    EXPECT_EQ(r[2].value, 2048);
    EXPECT_EQ(r[4].value & 0x02, 0x02) << "the drive turns again";
    EXPECT_EQ(r[6].value, -1);
    EXPECT_EQ(r[6].last_error, 16u);
    EXPECT_EQ(r[10].value, 2048) << "the same image remounted has the same signature";
    EXPECT_TRUE(holds(run, 0x101000, file_text("SIZE.BIN", 2048)));
}

// ---- crafted images and overlong names -------------------------------------------------------------------

// A small ISO9660 image of 2048-byte sectors, written field by field: the volume descriptor at 16, the type-L
// path table at 18, directories from 20 on.
struct Crafted {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(40 * 2048, 0);
    uint8_t* sector(uint32_t s) { return bytes.data() + 2048 * s; }
    static void put32(uint8_t* p, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
    }
    explicit Crafted(const char* identifier = "CD001") {
        uint8_t* pvd = sector(16);
        pvd[0] = 1;
        std::memcpy(pvd + 1, identifier, 5);
        pvd[6] = 1;
        put32(pvd + 80, 40);
        put32(pvd + 140, 18);
        sector(17)[0] = 255;
        std::memcpy(sector(17) + 1, "CD001", 5);
    }
    // Path-table records from the start of sector 18: (identifier, extent, parent).
    void path_table(const std::vector<std::tuple<std::string, uint32_t, uint16_t>>& records) {
        size_t at = 0;
        for (const auto& [name, extent, parent] : records) {
            uint8_t* r = sector(18) + at;
            const size_t n = name.size();
            r[0] = uint8_t(n);
            put32(r + 2, extent);
            r[6] = uint8_t(parent);
            r[7] = uint8_t(parent >> 8);
            for (size_t i = 0; i < n && at + 8 + i < 2048; ++i) r[8 + i] = uint8_t(name[i]);
            at += 8 + n + (n & 1);
            if (at >= 2048) break;
        }
    }
    // Directory records from the start of a sector: (identifier, extent, size); "." and ".." first.
    void directory(uint32_t s, const std::vector<std::tuple<std::string, uint32_t, uint32_t>>& records) {
        size_t at = 0;
        for (const auto& [name, extent, size] : records) {
            const size_t n = name.size(), length = 33 + n + ((n + 1) & 1);
            uint8_t* r = sector(s) + at;
            for (size_t i = 0; i < length && at + i < 2048; ++i) {
                const size_t k = i;
                uint8_t v = 0;
                if (k == 0)
                    v = uint8_t(length);
                else if (k >= 2 && k < 6)
                    v = uint8_t(extent >> (8 * (k - 2)));
                else if (k >= 10 && k < 14)
                    v = uint8_t(size >> (8 * (k - 10)));
                else if (k == 32)
                    v = uint8_t(n);
                else if (k >= 33 && k < 33 + n)
                    v = uint8_t(name[k - 33]);
                r[i] = v;
            }
            at += length;
            if (at >= 2048) break;
        }
    }
    std::string write(const std::string& name) const { return zp_test_temp_file(name + ".iso", bytes); }
};

// Kernel RAM that the run may change: the file system's named buffers (work path, search state, directory
// cache, path-table copy, current directory, sector buffer, event handles, the once-per-code error bits),
// the driver's state block, the file blocks, the last-error word and the file layer's search block, the event and
// thread blocks and the exception stack, which interrupts write.
bool may_change(uint32_t a, const std::vector<uint8_t>& ram) {
    auto word = [&](uint32_t at) {
        uint32_t v;
        std::memcpy(&v, ram.data() + at, 4);
        return v & 0x1FFFFFu;
    };
    const uint32_t events = word(0x120), threads = word(0x110);
    const uint32_t ranges[][2] = {
        {0x4BD4, 0x4BF8},
        {0x5208, 0x5EB8},
        {0x5ED8, 0x5F14},
        {0x6238, 0x64F8},
        {0x6548, 0x8548},
        {0x8598, 0x8D98},
        {events, events + word(0x124)},
        {threads, threads + word(0x114)},
    };
    for (const auto& r : ranges)
        if (a >= r[0] && a < r[1]) return true;
    return false;
}

// Everything after the snapshot step: kernel RAM outside `may_change` is as it was.
void expect_kernel_ram_kept(const ScriptRun& run) {
    const std::vector<uint8_t>& ram = run.end.machine.ram;
    int reported = 0;
    for (uint32_t a = 0; a < 0x10000; ++a)
        if (ram[a] != ram[0x140000 + a] && !may_change(a, ram) && reported++ < 8)
            ADD_FAILURE() << "kernel RAM 0x" << std::hex << a << " changed: 0x" << int(ram[0x140000 + a]) << " -> 0x"
                          << int(ram[a]);
}

uint32_t ram_word(const ScriptRun& run, uint32_t a) {
    uint32_t v;
    std::memcpy(&v, run.ram(a), 4);
    return v;
}
std::string ram_text(const ScriptRun& run, uint32_t a) { return reinterpret_cast<const char*>(run.ram(a)); }

// An image whose root holds FILE.TXT (sector 30, 100 bytes) and the directory DIR (sector 21).
Crafted plain_image() {
    Crafted c;
    c.path_table({{std::string(1, '\0'), 20, 1}, {"DIR", 21, 1}});
    c.directory(20, {{std::string(1, '\0'), 20, 2048}, {std::string(1, '\1'), 20, 2048}, {"FILE.TXT;1", 30, 100}});
    c.directory(21, {{std::string(1, '\0'), 21, 2048}, {std::string(1, '\1'), 20, 2048}});
    return c;
}

// Disc contents and guest names that would run past their buffers: each case runs after the start-up and a
// snapshot of kernel RAM, and kernel RAM outside the named buffers is as it was.
TEST(CdFiles, CraftedImagesAndOverlongNamesStayInTheirBuffers) {
    // Path-table records of 200-character identifiers: each entry keeps 31; the tenth record would end past the
    // sector, so nine directories and the root are copied.
    Crafted long_dirs;
    {
        std::vector<std::tuple<std::string, uint32_t, uint16_t>> records = {{std::string(1, '\0'), 20, 1}};
        for (char c = 'A'; c < 'A' + 12; ++c) records.emplace_back(std::string(200, c), 21, 1);
        long_dirs.path_table(records);
        long_dirs.directory(20, {{std::string(1, '\0'), 20, 2048}, {std::string(1, '\1'), 20, 2048}});
    }
    // A directory whose third record has a 20-character identifier and whose 40th has one too: cut to 15 and
    // to 11 characters (the last record's name runs up to the record count only).
    Crafted long_files;
    {
        std::vector<std::tuple<std::string, uint32_t, uint32_t>> records = {{std::string(1, '\0'), 20, 2048},
                                                                            {std::string(1, '\1'), 20, 2048},
                                                                            {"LONGFILENAME0123456", 30, 1}};
        for (int i = 3; i < 39; ++i) records.emplace_back("F" + std::to_string(100 + i) + ".TXT;1", 30, 1);
        records.emplace_back("LASTFILENAME0123456", 30, 1);
        long_files.path_table({{std::string(1, '\0'), 20, 1}});
        long_files.directory(20, records);
    }
    // A directory whose eighth record would end past the sector: seven records are cached.
    Crafted past_end;
    {
        std::vector<std::tuple<std::string, uint32_t, uint32_t>> records = {{std::string(1, '\0'), 20, 2048},
                                                                            {std::string(1, '\1'), 20, 2048}};
        for (char c = 'A'; c < 'A' + 8; ++c) records.emplace_back(std::string(221, c), 30, 1);
        past_end.path_table({{std::string(1, '\0'), 20, 1}});
        past_end.directory(20, records);
    }
    Crafted not_iso("CD002");

    const std::string long_dir_path(100, 'D');
    struct CaseDef {
        const char* name;
        Crafted image;
        std::vector<Op> steps;
        std::function<void(const ScriptRun&, const std::vector<Result>&)> check;
    };
    const CaseDef cases[] = {
        {"path-table identifiers and a record past the sector",
         long_dirs,
         {op(kMount)},
         [](const ScriptRun& run, const std::vector<Result>& r) {
             EXPECT_EQ(r[2].value, 1);
             EXPECT_EQ(ram_word(run, 0x5E30), 10u);
             EXPECT_EQ(ram_text(run, 0x5674 + 44 + 12), std::string(31, 'A'));
             EXPECT_EQ(ram_word(run, 0x5674 + 44 * 2), 3u) << "the next entry's number is whole";
         }},
        {"file identifiers longer than their cache room",
         long_files,
         {op(kLookup, 0, 0, 0, "\\LONGFILENAME012"), op(kLookup, 0, 0, 0, "\\LASTFILENAM")},
         [](const ScriptRun& run, const std::vector<Result>& r) {
             EXPECT_EQ(r[2].value, 2);
             EXPECT_EQ(r[3].value, 39);
             EXPECT_EQ(ram_word(run, 0x566C), 40u) << "the record count after the last name";
             EXPECT_EQ(ram_text(run, 0x52AC + 24 * 39 + 12), "LASTFILENAM");
         }},
        {"a directory record past the sector",
         past_end,
         {op(kLookup, 1, 0, 0, "\\?")},
         [](const ScriptRun& run, const std::vector<Result>& r) {
             EXPECT_EQ(r[2].value, 1) << "the parent record";
             EXPECT_EQ(ram_word(run, 0x566C), 9u);
         }},
        {"no ISO9660 volume",
         not_iso,
         {op(kMount), open_file(0, "cdrom:FILE.TXT")},
         [](const ScriptRun&, const std::vector<Result>& r) {
             EXPECT_EQ(r[0].value, 0) << "start-up mounts nothing";
             EXPECT_EQ(r[2].value, 0);
             EXPECT_EQ(r[3].value, -1) << "open mounts only after the lid was opened: nothing is found";
             EXPECT_EQ(r[3].last_error, 2u);
         }},
        {"an open name too long for its buffer with the suffix",
         plain_image(),
         {open_file(0, "cdrom:" + std::string(34, 'N')), open_file(1, "cdrom:" + std::string(33, 'N')),
          open_file(2, "cdrom:file.txt")},
         [](const ScriptRun&, const std::vector<Result>& r) {
             EXPECT_EQ(r[2].value, -1);
             EXPECT_EQ(r[2].last_error, 2u);
             EXPECT_EQ(r[3].value, -1) << "fits, is looked up and not found";
             EXPECT_EQ(r[3].last_error, 2u);
             EXPECT_GE(r[4].value, 0);
         }},
        {"a search pattern of more than 20 characters",
         plain_image(),
         {op(kFirst, 0, 0, 0, "cdrom:FILE.TXT;1" + std::string(20, '?'))},
         [](const ScriptRun& run, const std::vector<Result>& r) {
             EXPECT_EQ(ram_text(run, 0x5288), "FILE.TXT;1" + std::string(10, '?'));
             EXPECT_NE(r[2].value, 0);
             EXPECT_STREQ(r[2].entry.name, "FILE.TXT;1");
         }},
        {"a current directory of 128 characters",
         plain_image(),
         {op(kChdir, 0, 0, 0, "\\DIR"), op(kChdir, 0, 0, 0, std::string(128, 'x')), op(kLookup, 0, 0, 0, "")},
         [](const ScriptRun& run, const std::vector<Result>& r) {
             EXPECT_EQ(r[2].value, 1);
             EXPECT_EQ(r[3].value, 0);
             EXPECT_EQ(ram_text(run, 0x5E38), "\\DIR");
             EXPECT_EQ(r[4].value, 0) << "the empty name: DIR's own record";
         }},
        {"joined paths and components too long, a negative start",
         plain_image(),
         {op(kChdir, 0, 0, 0, "\\" + long_dir_path), open_file(0, "cdrom:" + std::string(24, 'F')),
          op(kChdir, 0, 0, 0, ""), op(kLookup, 0, 0, 0, "\\" + std::string(44, 'C') + "\\FILE.TXT;1"),
          op(kLookup, 0, 0, 0, "\\" + std::string(43, 'C') + "\\FILE.TXT;1"), op(kLookup, uint32_t(-1), 0, 0, "\\"),
          op(kLookup, 0, 0, 0, "\\" + std::string(125, 'P')), op(kLookup, 0, 0, 0, "\\FILE.TXT;1")},
         [](const ScriptRun&, const std::vector<Result>& r) {
             EXPECT_EQ(r[3].value, -1) << "joined path of 128 characters";
             EXPECT_EQ(r[3].last_error, 2u);
             EXPECT_EQ(r[5].value, -1) << "component of 44";
             EXPECT_EQ(r[6].value, -1) << "component of 43, no such directory";
             EXPECT_EQ(r[7].value, -1) << "start index -1";
             EXPECT_EQ(r[8].value, -1) << "126 characters, not found";
             EXPECT_EQ(r[9].value, 2);
         }},
    };
    for (const CaseDef& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Op> script = {op(kStart), op(kSnap)};
        script.insert(script.end(), c.steps.begin(), c.steps.end());
        const ScriptRun run = run_script(c.image.write("crafted"), script);
        if (::testing::Test::HasFatalFailure()) return;
        c.check(run, run.results);
        expect_kernel_ram_kept(run);
    }
}

}  // namespace
