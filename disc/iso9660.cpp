// ISO9660 file access over the image reader: the primary volume descriptor, directory listings of the root
// and one level below it, file lookup and reading a file's first bytes.
#include <cctype>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "disc/disc_image.h"

namespace PS1 {
namespace {

std::string upper_ascii(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Builds the value byte by byte, so it needs no alignment and doesn't depend on the host's byte
// order. ISO 9660 both-endian fields hold the little-endian copy first, and only those four bytes
// are read: 10 27 00 00 gives 0x2710, or 10000.
uint32_t ISOReader::Read733(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// Needs is_open to be set, because ReadSector refuses a closed reader. On false, root_lba and
// root_size keep the zeros that Close gave them during Open, and ListFilesByLBA answers a zero LBA
// or size with an empty list.
bool ISOReader::ParseVolumeDescriptor() {
    uint8_t sector[kUserDataSize];
    if (!ReadSector(16, sector)) return false;
    if (sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0) return false;
    // The root directory record starts at byte 156 of the descriptor, so 158 and 166 are the same
    // +2 and +10 fields that ParseDirectoryRecord reads.
    root_lba = Read733(sector + 158);
    root_size = Read733(sector + 166);
    return true;
}

// record_bytes is how much the caller guarantees to be readable. The checks all come before the
// first write, so entry is unchanged when this returns false.
bool ISOReader::ParseDirectoryRecord(const uint8_t* record, size_t record_bytes, ISOFileEntry& entry) {
    if (!record || record_bytes < 34) return false;
    const uint32_t length = record[0];
    const uint32_t name_length = record[32];
    if (length <= 32 || name_length == 0) return false;
    // The name must lie inside the record; a longer claimed name would read the next record or beyond.
    if (33 + name_length > length || 33 + name_length > record_bytes) return false;
    entry.lba = Read733(record + 2);
    entry.size = Read733(record + 10);
    entry.is_directory = (record[25] & 0x02) != 0;
    const uint8_t* name = record + 33;
    // The one-byte names 0 and 1 mark the directory itself and its parent. Giving them dot names
    // lets ListFilesByLBA drop them.
    if (name_length == 1 && (name[0] == 0 || name[0] == 1)) {
        entry.name = name[0] == 0 ? "." : "..";
    } else {
        entry.name.clear();
        // The version suffix is cut, so "GAME.EXE;1" is stored as "GAME.EXE" and callers look
        // files up without it.
        for (uint32_t i = 0; i < name_length && name[i] != ';'; ++i) entry.name.push_back(char(name[i]));
    }
    return true;
}

std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(uint32_t lba, uint32_t size) {
    std::vector<ISOFileEntry> entries;
    if (size == 0 || lba == 0 || !is_open) return entries;
    // A hostile record may claim gigabytes, and gaps that no file stores can make such an extent look as if
    // it lay on the disc; a real directory is a few sectors.
    if (size > kMaxDirectoryBytes) {
        std::fprintf(stderr,
                     "disc: the directory at LBA %u claims %u bytes, more than a directory can hold (%u); not listed\n",
                     lba, size, kMaxDirectoryBytes);
        return entries;
    }
    // Rounds up to whole sectors, so 2049 bytes take two. The 64-bit arithmetic keeps the sum with
    // lba below from wrapping.
    const uint64_t sectors = (uint64_t(size) + kUserDataSize - 1) / kUserDataSize;
    if (uint64_t(lba) + sectors > GetSectorCount()) {
        std::fprintf(stderr, "disc: the directory at LBA %u (%u bytes) runs past the end of the disc; not listed\n",
                     lba, size);
        return entries;
    }
    const size_t extent = size_t(sectors) * kUserDataSize;

    // Sectors are read as the walk reaches them; a failed read empties the listing.
    std::vector<uint8_t> buffer;
    // The buffer grows by whole sectors and may move when it does, so the walk keeps offsets into
    // it and not pointers.
    auto read_up_to = [&](size_t end) -> bool {
        while (buffer.size() < end) {
            const size_t at = buffer.size();
            buffer.resize(at + kUserDataSize);
            if (!ReadSector(uint32_t(lba + at / kUserDataSize), buffer.data() + at)) return false;
        }
        return true;
    };

    size_t o = 0;
    while (o < size) {
        if (!read_up_to(o + 1)) return {};
        const uint32_t length = buffer[o];
        // Records don't cross sectors, so a zero length byte inside a sector is padding: from
        // offset 2000 the walk jumps to 2048. A zero at the very start of a sector ends the
        // listing.
        if (length == 0) {
            if (o % kUserDataSize == 0) break;
            o = (o / kUserDataSize + 1) * kUserDataSize;
            continue;
        }
        const size_t record = o;
        // Moves on before the record is checked, so a malformed one is stepped over by the
        // continue below.
        o += length;
        if (o > extent) break;
        if (!read_up_to(o)) return {};
        ISOFileEntry entry;
        if (!ParseDirectoryRecord(buffer.data() + record, length, entry)) continue;
        if (entry.name == "." || entry.name == "..") continue;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string& directory) {
    if (!is_open) return {};
    if (directory.empty()) return ListFilesByLBA(root_lba, root_size);
    const std::string want = upper_ascii(directory);
    // The first matching directory wins, whatever its letter case. One that records size 0 is read
    // as a single sector, since ListFilesByLBA returns nothing for size 0.
    for (const ISOFileEntry& e : ListFilesByLBA(root_lba, root_size))
        if (e.is_directory && upper_ascii(e.name) == want)
            return ListFilesByLBA(e.lba, e.size ? e.size : kUserDataSize);
    return {};
}

bool ISOReader::FindFile(const std::string& path, ISOFileEntry& entry) {
    if (!is_open) return false;
    // Splits at the first separator only. "DIR/A.BIN" searches DIR, "/A.BIN" searches the root,
    // and "A/B/C" looks for a file named "B/C" in A, which reaches no deeper level.
    size_t k = path.find('/');
    if (k == std::string::npos) k = path.find('\\');
    std::vector<ISOFileEntry> listing;
    std::string name;
    if (k == std::string::npos) {
        listing = ListFiles("");
        name = path;
    } else {
        listing = ListFiles(path.substr(0, k));
        name = path.substr(k + 1);
    }
    const std::string want = upper_ascii(name);
    for (const ISOFileEntry& e : listing)
        if (upper_ascii(e.name) == want) {
            entry = e;
            return true;
        }
    return false;
}

uint64_t ISOReader::ReadFile(const std::string& path, uint8_t* out, uint64_t max_bytes) {
    if (!out) return 0;
    ISOFileEntry entry;
    if (!FindFile(path, entry)) return 0;
    const uint64_t n = std::min<uint64_t>(max_bytes, entry.size);
    // ReadSector writes a whole sector, but out may have less room left, so each one passes
    // through this buffer. A 5000-byte file is copied as 2048, 2048 and 904 bytes; a failed read
    // ends the loop and the count so far is returned.
    uint8_t sector[kUserDataSize];
    uint64_t copied = 0;
    for (uint64_t i = 0; copied < n; ++i) {
        if (uint64_t(entry.lba) + i > 0xFFFFFFFFu || !ReadSector(uint32_t(entry.lba + i), sector)) break;
        const uint64_t take = std::min<uint64_t>(kUserDataSize, n - copied);
        std::memcpy(out + copied, sector, size_t(take));
        copied += take;
    }
    return copied;
}

}  // namespace PS1
