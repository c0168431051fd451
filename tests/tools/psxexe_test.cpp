// The PS-X EXE wrapper, checked on the guest programs the build produced and on damaged inputs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// A path that cannot be opened gives an empty vector rather than an error, so callers check the
// size or compare the contents.
Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
// The stream is a temporary that closes at the end of the statement, so the bytes are on file
// before a command started next reads them.
void write_file(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}
// Reads a little-endian word without a bounds check: the caller makes sure that at + 3 is inside
// b. The top byte is widened to unsigned first, because shifting a value of 0x80 or more by 24
// would reach the sign bit of int.
uint32_t word(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
// Single quotes keep spaces and other shell characters in a path literal; the path itself must not
// contain a single quote.
std::string quoted(const fs::path& p) {
    std::string text(1, '\'');
    text.append(p.string());
    text.push_back('\'');
    return text;
}

struct RunResult {
    int exit_code;
    std::string stderr_text;
};

RunResult run(const std::string& command) {
    // ctest may run several of these cases at once in the same folder.
    fs::path err = fs::current_path() / ("psxexe_test_stderr_" + std::to_string(getpid()) + ".txt");
    // The command goes through the shell, so its arguments must already be quoted. The redirection
    // comes last and sends stderr to the file that is read back below.
    int status = std::system((command + " 2>" + quoted(err)).c_str());
    std::ifstream in(err);
    // The exit code is -1 when the shell did not exit normally, a value that no expected exit code
    // here matches.
    RunResult r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(std::istreambuf_iterator<char>(in), {})};
    fs::remove(err);
    return r;
}

RunResult wrap(const std::string& args) { return run(quoted(ZP_PSXEXE_WRAP) + " " + args); }

// Symbols of a guest program's map ("address type name" per line).
std::map<std::string, uint32_t> read_map(const fs::path& p) {
    std::map<std::string, uint32_t> symbols;
    std::ifstream in(p);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        // Lines with fewer than three fields are skipped, and a name that appears twice keeps its
        // last address.
        if (fields >> address >> type >> name) symbols[name] = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
    }
    return symbols;
}

// Returns the flat binary that objcopy makes of the ELF file. The output lands in the current
// folder, so out_name must differ between cases that may run at once; the callers put the
// program's name in it.
Bytes objcopy(const fs::path& elf, const std::string& options, const std::string& out_name) {
    fs::path out = fs::current_path() / out_name;
    RunResult r = run(quoted(ZP_MIPSEL_OBJCOPY) + " -O binary " + options + " " + quoted(elf) + " " + quoted(out));
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    Bytes bytes = read_file(out);
    fs::remove(out);
    return bytes;
}

class GuestProgramHeader : public ::testing::TestWithParam<const char*> {};

TEST_P(GuestProgramHeader, DescribesTheLoadedBytes) {
    const fs::path dir = ZP_GUEST_DIR;
    const std::string name = GetParam();
    const Bytes exe = read_file(dir / (name + ".exe"));
    const auto symbols = read_map(dir / (name + ".map"));
    // Guards the header reads below and the subtraction of the 2,048-byte header, which would wrap
    // on a shorter file.
    ASSERT_GT(exe.size(), 2048u);
    ASSERT_TRUE(symbols.count("_start") && symbols.count("_gp") && symbols.count("guest_result") &&
                symbols.count("__bss_start") && symbols.count("__bss_end"));

    EXPECT_EQ(std::memcmp(exe.data(), "PS-X EXE", 8), 0);
    const uint32_t pc = word(exe, 0x10);
    const uint32_t load = word(exe, 0x18);
    const uint32_t size = word(exe, 0x1C);
    EXPECT_EQ(load, 0x80010000u);
    EXPECT_EQ(size % 2048, 0u);
    EXPECT_EQ(size, exe.size() - 2048);
    EXPECT_GE(pc, load);
    EXPECT_LT(pc, load + size);
    EXPECT_EQ(pc, symbols.at("_start"));
    EXPECT_EQ(word(exe, 0x14), symbols.at("_gp"));
    // An empty bss is described by address 0 and size 0, not by the address where it would have
    // started.
    EXPECT_EQ(word(exe, 0x28), symbols.at("__bss_end") > symbols.at("__bss_start") ? symbols.at("__bss_start") : 0u);
    EXPECT_EQ(word(exe, 0x2C), symbols.at("__bss_end") - symbols.at("__bss_start"));
    EXPECT_EQ(word(exe, 0x30), 0x801FFF00u);
    EXPECT_EQ(word(exe, 0x34), 0u);
    const char marker[] = "Sony Computer Entertainment Inc. for North America area";
    EXPECT_EQ(std::memcmp(exe.data() + 0x4C, marker, sizeof marker - 1), 0);

    // The payload starts with the text section and holds every loadable byte from the load address; the
    // rest of the last 2,048-byte block is zero.
    const Bytes payload(exe.begin() + 2048, exe.end());
    const Bytes text = objcopy(dir / (name + ".elf"), "--only-section=.text", name + ".text.bin");
    const Bytes image = objcopy(dir / (name + ".elf"), "", name + ".image.bin");
    ASSERT_FALSE(text.empty());
    // The comparisons below take only a start for the payload, so it must be at least as long as
    // the image.
    ASSERT_LE(image.size(), payload.size());
    EXPECT_TRUE(std::equal(text.begin(), text.end(), payload.begin()));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), payload.begin()));
    for (size_t i = image.size(); i < payload.size(); ++i) ASSERT_EQ(payload[i], 0) << "at payload offset " << i;
    // The program ends on `break 0` as crt0 promises.
    bool has_break = false;
    for (size_t i = 0; i + 4 <= text.size(); i += 4) has_break |= word(text, i) == 0x0000000Du;
    EXPECT_TRUE(has_break);
}

INSTANTIATE_TEST_SUITE_P(Programs, GuestProgramHeader, ::testing::Values("hello", "sum"));

TEST(PsxExeWrap, StackAddressOption) {
    const fs::path out = fs::current_path() / "stack_option.exe";
    const std::string elf = quoted(fs::path(ZP_GUEST_DIR) / "hello.elf");
    for (const char* form : {"--stack 0x801FFFF0 ", "--stack=0x801FFFF0 "}) {
        // Without this, the file from the first form could satisfy the check on the second.
        fs::remove(out);
        RunResult r = wrap(std::string(form) + elf + " " + quoted(out));
        ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
        EXPECT_EQ(word(read_file(out), 0x30), 0x801FFFF0u);
    }
    // Command-line mistakes exit with 2, while a bad input file exits with 1. The cases are a
    // value needing 33 bits, a value that is no number, a missing output path and an unknown
    // option.
    EXPECT_EQ(wrap("--stack 0x1FFFFFFFF " + elf + " " + quoted(out)).exit_code, 2);
    EXPECT_EQ(wrap("--stack zz " + elf + " " + quoted(out)).exit_code, 2);
    EXPECT_EQ(wrap(elf).exit_code, 2);
    EXPECT_EQ(wrap("--frobnicate " + elf + " " + quoted(out)).exit_code, 2);
    fs::remove(out);
}

struct DamageCase {
    const char* what;
    size_t offset;  // byte to change, or SIZE_MAX to truncate
    std::vector<uint8_t> bytes;
    const char* message;
};

TEST(PsxExeWrap, DamagedInputIsRefusedAndNothingIsWritten) {
    // 52 bytes is the size of a 32-bit ELF header, and the changes below all fall inside it: the
    // last one covers offsets 28 to 31.
    const Bytes good = read_file(fs::path(ZP_GUEST_DIR) / "hello.elf");
    ASSERT_GT(good.size(), 52u);
    // Multi-byte fields are written low byte first: {0x00, 0x00, 0x00, 0x90} at offset 24 makes
    // the entry point 0x90000000, and the bytes at 28 put the program header table at 0x7FFFFFF0,
    // far past the end of the file.
    const DamageCase cases[] = {
        {"magic", 1, {'X'}, "no ELF magic"},
        {"class", 4, {2}, "not a 32-bit ELF file"},
        {"endianness", 5, {2}, "not a little-endian ELF file"},
        {"machine", 18, {3, 0}, "not a MIPS executable (ELF machine 3)"},
        {"type", 16, {3, 0}, "not a static executable"},
        {"entry outside", 24, {0x00, 0x00, 0x00, 0x90}, "entry point 0x90000000"},
        {"program headers outside", 28, {0xF0, 0xFF, 0xFF, 0x7F}, "program header table"},
        {"truncated", SIZE_MAX, {}, "no ELF magic"},
    };
    const fs::path work = fs::current_path() / "damaged_input";
    // Leftovers of an earlier run would make the check for an empty folder at the end fail.
    fs::remove_all(work);
    fs::create_directories(work);
    const fs::path in = work / "damaged.elf";
    const fs::path out = work / "damaged.exe";
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = good;
        if (c.offset == SIZE_MAX) {
            // 40 bytes keep the magic but cut the header short; the wrapper reports that with the
            // same message as a wrong magic.
            bad.resize(40);
        } else {
            std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + c.offset);
        }
        write_file(in, bad);
        // An output that already exists must survive a refused input unchanged, which also shows
        // that it was not truncated before the input was checked.
        write_file(out, {'o', 'l', 'd'});
        RunResult r = wrap(quoted(in) + " " + quoted(out));
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.stderr_text.find(c.message), std::string::npos) << r.stderr_text;
        EXPECT_EQ(read_file(out), (Bytes{'o', 'l', 'd'}));
    }
    RunResult missing = wrap(quoted(work / "no-such.elf") + " " + quoted(out));
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.stderr_text.find("cannot open"), std::string::npos) << missing.stderr_text;
    // Once the test's own two files are gone, anything still in the folder came from the wrapper.
    fs::remove(in);
    fs::remove(out);
    EXPECT_TRUE(fs::is_empty(work)) << "a temporary file was left behind";
    fs::remove_all(work);
}

}  // namespace
