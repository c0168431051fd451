// psxexe-wrap: reads a static little-endian MIPS ELF32 executable and writes it as a PS-X EXE, the format the
// console's boot loader reads: a 2,048-byte header followed by the bytes to load, padded to 2,048.
//
//   psxexe-wrap [--stack ADDRESS] <input.elf> <output.exe>
//
// The payload is everything the loadable segments put in memory from their lowest address up to the end of
// their file-backed bytes; gaps are zero. Zero-initialised memory past that end is recorded as the header's
// bss range. The initial gp is the value of the symbol _gp (0 without it).
#include "platform/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Turns a linked ELF file held in memory into a PS-X EXE, also built in memory, and writes it out
// in one step at the end. main reads the input and calls build_image, which checks the ELF header,
// gathers the loadable segments, lays them out in one zero-filled payload and looks up _gp;
// build_exe then puts the header in front. Damaged or unsuitable input is reported by throwing
// WrapError, which main turns into a message and status 1. The output is touched only after the
// whole conversion has succeeded.
constexpr uint32_t kHeaderSize = 2048;
constexpr uint32_t kDefaultStack = 0x801FFF00;
// Nothing larger fits the console's RAM, even with the 8 MiB expansion.
constexpr uint32_t kMaxSpan = 8 * 1024 * 1024;
constexpr char kMarker[] = "Sony Computer Entertainment Inc. for North America area";

constexpr uint16_t kElfTypeExec = 2;
constexpr uint16_t kElfMachineMips = 8;
constexpr uint32_t kSegmentLoad = 1;
constexpr uint32_t kSectionSymtab = 2;

struct WrapError {
    std::string message;
};

// Neither reader checks its range: callers must first make sure that the bytes from at onwards lie
// in the buffer. Building the value byte by byte makes the result independent of the host's byte
// order and alignment.
uint16_t get16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
std::string hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(v));
    return text;
}
// True when [offset, offset + size) lies inside a file of file_size bytes.
bool inside(uint64_t offset, uint64_t size, uint64_t file_size) {
    // Subtracting after the first test avoids the overflow that offset + size could have. With a
    // file of 100 bytes, offset 90 and size 10 pass, size 11 fails, and offset 101 fails before
    // the subtraction could wrap.
    return offset <= file_size && size <= file_size - offset;
}

struct Segment {
    uint32_t vaddr;
    uint32_t offset;
    uint32_t filesz;
    uint32_t memsz;
};

struct Image {
    uint32_t entry = 0;
    uint32_t gp = 0;
    uint32_t load = 0;
    uint32_t bss_addr = 0;
    uint32_t bss_size = 0;
    std::vector<uint8_t> payload;  // padded to a multiple of 2,048
};

void check_identity(const std::vector<uint8_t>& elf) {
    // 52 bytes is the size of the ELF32 header, so once this passes, the reads at fixed header
    // offsets here and in the later functions stay inside the file.
    if (elf.size() < 52 || std::memcmp(elf.data(),
                                       "\x7F"
                                       "ELF",
                                       4) != 0) {
        throw WrapError{"not an ELF file (no ELF magic)"};
    }
    if (elf[4] != 1) throw WrapError{"not a 32-bit ELF file (class " + std::to_string(elf[4]) + ")"};
    if (elf[5] != 1) throw WrapError{"not a little-endian ELF file (data encoding " + std::to_string(elf[5]) + ")"};
    uint16_t machine = get16(elf, 18);
    if (machine != kElfMachineMips) {
        throw WrapError{"not a MIPS executable (ELF machine " + std::to_string(machine) + ")"};
    }
    uint16_t type = get16(elf, 16);
    if (type != kElfTypeExec) {
        throw WrapError{"not a static executable (ELF type " + std::to_string(type) + "; link with -static -no-pie)"};
    }
}

std::vector<Segment> read_segments(const std::vector<uint8_t>& elf) {
    uint32_t phoff = get32(elf, 28);
    uint16_t phentsize = get16(elf, 42);
    uint16_t phnum = get16(elf, 44);
    if (phnum == 0) throw WrapError{"has no program headers"};
    // An entry may be larger than the 32 bytes read from it, so the table is walked by phentsize.
    // The product is taken in 64 bits, and checking the whole table once covers every read in the
    // loop.
    if (phentsize < 32 || !inside(phoff, uint64_t{phentsize} * phnum, elf.size())) {
        throw WrapError{"program header table is damaged or lies outside the file"};
    }
    std::vector<Segment> loads;
    for (uint16_t i = 0; i < phnum; ++i) {
        size_t at = phoff + size_t{i} * phentsize;
        if (get32(elf, at) != kSegmentLoad) continue;
        Segment s{get32(elf, at + 8), get32(elf, at + 4), get32(elf, at + 16), get32(elf, at + 20)};
        // A segment without memory is dropped so that its address cannot pull down the load
        // address found in build_image.
        if (s.memsz == 0) continue;
        if (s.filesz > s.memsz) throw WrapError{"segment at " + hex(s.vaddr) + " has more file bytes than memory"};
        if (!inside(s.offset, s.filesz, elf.size())) {
            throw WrapError{"segment at " + hex(s.vaddr) + " lies outside the file"};
        }
        // Ending exactly at 0x100000000 is allowed, because the end is exclusive. The sum needs 64
        // bits, as it would wrap to 0 in 32.
        if (uint64_t{s.vaddr} + s.memsz > 0x100000000ull) {
            throw WrapError{"segment at " + hex(s.vaddr) + " runs past the end of the address space"};
        }
        loads.push_back(s);
    }
    if (loads.empty()) throw WrapError{"has no loadable segments"};
    return loads;
}

// Value of the symbol _gp from the symbol table, when there is one.
bool find_gp(const std::vector<uint8_t>& elf, uint32_t* gp) {
    uint32_t shoff = get32(elf, 32);
    uint16_t shentsize = get16(elf, 46);
    uint16_t shnum = get16(elf, 48);
    if (shoff == 0 || shnum == 0) return false;
    if (shentsize < 40 || !inside(shoff, uint64_t{shentsize} * shnum, elf.size())) {
        throw WrapError{"section header table is damaged or lies outside the file"};
    }
    for (uint16_t i = 0; i < shnum; ++i) {
        size_t sh = shoff + size_t{i} * shentsize;
        if (get32(elf, sh + 4) != kSectionSymtab) continue;
        uint32_t sym_off = get32(elf, sh + 16);
        uint32_t sym_size = get32(elf, sh + 20);
        uint32_t link = get32(elf, sh + 24);
        // The link field is the index of the section that holds the symbol names. It is checked
        // before it is used to find that section's header.
        if (link >= shnum || !inside(sym_off, sym_size, elf.size())) throw WrapError{"symbol table is damaged"};
        size_t str_sh = shoff + size_t{link} * shentsize;
        uint32_t str_off = get32(elf, str_sh + 16);
        uint32_t str_size = get32(elf, str_sh + 20);
        if (!inside(str_off, str_size, elf.size())) throw WrapError{"symbol name table is damaged"};
        for (uint32_t at = sym_off; at + 16 <= sym_off + sym_size; at += 16) {
            uint32_t name = get32(elf, at);
            if (name >= str_size) continue;
            const char* text = reinterpret_cast<const char*>(elf.data()) + str_off + name;
            size_t room = str_size - name;
            // strnlen stops at the end of the name table, so a name without a terminator is not
            // read past it. The length test keeps longer names such as _gp_disp from matching.
            if (strnlen(text, room) == 3 && std::memcmp(text, "_gp", 3) == 0) {
                *gp = get32(elf, at + 4);
                return true;
            }
        }
    }
    return false;
}

Image build_image(const std::vector<uint8_t>& elf) {
    check_identity(elf);
    std::vector<Segment> loads = read_segments(elf);

    // Addresses are kept in 64 bits because a segment may end at 0x100000000. file_end covers
    // bytes stored in the file and mem_end covers all memory, so mem_end is never below file_end.
    uint64_t load = UINT64_MAX;
    uint64_t file_end = 0;
    uint64_t mem_end = 0;
    for (const Segment& s : loads) {
        // A segment with no file bytes counts here too. If it is the lowest one, the payload
        // starts with zeros for it.
        load = std::min<uint64_t>(load, s.vaddr);
        if (s.filesz > 0) file_end = std::max<uint64_t>(file_end, uint64_t{s.vaddr} + s.filesz);
        mem_end = std::max<uint64_t>(mem_end, uint64_t{s.vaddr} + s.memsz);
    }
    if (file_end <= load) throw WrapError{"has no loadable bytes (only zero-initialised memory)"};
    if (load % 4 != 0) throw WrapError{"load address " + hex(load) + " is not word-aligned"};
    // Checked before the payload is allocated, so two small segments at far apart addresses cannot
    // ask for gigabytes.
    if (mem_end - load > kMaxSpan) {
        throw WrapError{"loadable memory " + hex(load) + "-" + hex(mem_end) + " spans more than 8 MiB"};
    }

    Image image;
    image.entry = get32(elf, 24);
    image.load = static_cast<uint32_t>(load);
    // The entry is compared with file_end and not with the padded size, so it cannot point into
    // the padding.
    if (image.entry < load || image.entry >= file_end || image.entry % 4 != 0) {
        throw WrapError{"entry point " + hex(image.entry) + " is not an instruction inside the loadable bytes " +
                        hex(load) + "-" + hex(file_end)};
    }
    uint64_t used = file_end - load;
    // Rounds up to whole blocks of 2,048: 5,000 used bytes give (5000 + 2047) / 2048 = 3 blocks,
    // or 6,144 bytes. The zero fill supplies both the gaps between segments and the padding.
    image.payload.assign((used + kHeaderSize - 1) / kHeaderSize * kHeaderSize, 0);
    for (const Segment& s : loads) {
        if (s.filesz == 0) continue;
        // Stays in bounds because load is the lowest address and file_end the highest end of file
        // bytes. Where segments overlap, the later one in the table wins.
        std::memcpy(image.payload.data() + (s.vaddr - load), elf.data() + s.offset, s.filesz);
    }
    if (mem_end > file_end) {
        // The range starts at the unpadded end, so it may overlap the payload's padding, which is
        // zero as well.
        image.bss_addr = static_cast<uint32_t>(file_end);
        image.bss_size = static_cast<uint32_t>(mem_end - file_end);
    }
    // The result can be ignored because gp keeps its initial 0 when the symbol is not found.
    find_gp(elf, &image.gp);
    return image;
}

std::vector<uint8_t> build_exe(const Image& image, uint32_t stack) {
    std::vector<uint8_t> exe(kHeaderSize, 0);
    std::memcpy(exe.data(), "PS-X EXE", 8);
    put32(exe, 0x10, image.entry);
    put32(exe, 0x14, image.gp);
    put32(exe, 0x18, image.load);
    // The padded size is stored, so it matches the bytes appended after the header.
    put32(exe, 0x1C, static_cast<uint32_t>(image.payload.size()));
    put32(exe, 0x28, image.bss_addr);
    put32(exe, 0x2C, image.bss_size);
    put32(exe, 0x30, stack);
    put32(exe, 0x34, 0);
    // The - 1 leaves out the string's terminator; the byte after the text is zero from the fill
    // anyway.
    std::memcpy(exe.data() + 0x4C, kMarker, sizeof kMarker - 1);
    exe.insert(exe.end(), image.payload.begin(), image.payload.end());
    return exe;
}

bool parse_address(const char* text, uint32_t* out) {
    if (text == nullptr || *text == '\0' || *text == '-') return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 lets the prefix choose: 0x801FFF00 is hexadecimal, 4096 decimal, and a leading 0
    // means octal, so 010 is 8.
    unsigned long long value = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull) return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

int usage() {
    std::fprintf(stderr, "usage: psxexe-wrap [--stack ADDRESS] <input.elf> <output.exe>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t stack = kDefaultStack;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            usage();
            return 0;
        }
        const char* value = nullptr;
        if (arg == "--stack") {
            if (i + 1 >= argc) return usage();
            value = argv[++i];
        } else if (arg.rfind("--stack=", 0) == 0) {
            value = argv[i] + 8;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "psxexe-wrap: unknown option '%s'\n", argv[i]);
            return usage();
        } else {
            files.push_back(argv[i]);
            continue;
        }
        // Only the two forms of --stack get here, as the other branches return or continue. When
        // the option is repeated, the last value counts.
        if (!parse_address(value, &stack)) {
            std::fprintf(stderr, "psxexe-wrap: '%s' is not a 32-bit stack address\n", value);
            return 2;
        }
    }
    if (files.size() != 2) return usage();
    const char* input = files[0];
    const char* output = files[1];

    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "psxexe-wrap: cannot open '%s': %s\n", input, std::strerror(errno));
        return 1;
    }
    std::vector<uint8_t> elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        std::fprintf(stderr, "psxexe-wrap: cannot read '%s'\n", input);
        return 1;
    }

    std::vector<uint8_t> exe;
    try {
        // Both steps finish before anything is written, so a rejected input leaves an existing
        // output file as it was.
        exe = build_exe(build_image(elf), stack);
    } catch (const WrapError& e) {
        std::fprintf(stderr, "psxexe-wrap: %s: %s\n", input, e.message.c_str());
        return 1;
    }

    std::string error;
    if (!platform_write_file_atomic(output, exe.data(), exe.size(), &error)) {
        std::fprintf(stderr, "psxexe-wrap: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
