// Donor media: content the user supplies for a verified resource, brought into one canonical byte form and
// checked against the manifest's size and SHA-256: a file as it is, a Nintendo 64 ROM in big-endian order
// whichever of its three common orders it came in, or the 2048-byte user data of a disc's data track
// whether its image holds raw or cooked sectors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "disc/disc_image.h"
#include "mods/mod_package_internal.h"

namespace KelvardinV4 {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMediaMax = 0x20000000;  // 512 MiB
constexpr uint64_t kRomMin = 64;
constexpr uint64_t kRomMax = 0x4000000;  // 64 MiB
constexpr size_t kSector = 2048;

[[noreturn]] void refuse(const char* sentence) { throw std::runtime_error(sentence); }

// Exactly `size` bytes of a regular file, and nothing after them. Opened without blocking and checked to be
// a regular file after opening, so a FIFO or device named as a donor is refused at once.
std::vector<uint8_t> read_exactly(const fs::path& path, uint64_t size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        refuse("cannot read complete donor file");
    }
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(size);
    } catch (...) {
        ::close(fd);
        throw;
    }
    const size_t done = read_from_fd(fd, bytes.data(), size);
    uint8_t extra;
    const ssize_t more = done == size ? ::read(fd, &extra, 1) : -1;
    ::close(fd);
    if (done != size || more != 0) refuse("cannot read complete donor file");
    return bytes;
}

void normalise_rom(std::vector<uint8_t>& rom) {
    const uint8_t* b = rom.data();
    if (b[0] == 0x80 && b[1] == 0x37 && b[2] == 0x12 && b[3] == 0x40) return;
    if (b[0] == 0x37 && b[1] == 0x80 && b[2] == 0x40 && b[3] == 0x12) {
        for (size_t i = 0; i < rom.size(); i += 2) std::swap(rom[i], rom[i + 1]);
        return;
    }
    if (b[0] == 0x40 && b[1] == 0x12 && b[2] == 0x37 && b[3] == 0x80) {
        for (size_t i = 0; i < rom.size(); i += 4) std::reverse(rom.begin() + i, rom.begin() + i + 4);
        return;
    }
    refuse("unrecognized N64 ROM byte order");
}

void read_disc_sector(PS1::ISOReader& reader, uint32_t lba, uint8_t* dest) {
    uint8_t raw[2352];
    if (reader.ReadRawSector(lba, raw)) {
        if (raw[15] == 1) {
            std::copy(raw + 16, raw + 16 + kSector, dest);
        } else if (raw[15] == 2) {
            std::copy(raw + 24, raw + 24 + kSector, dest);
        } else {
            refuse("donor volume contains a non-data sector");
        }
        return;
    }
    if (!reader.ReadSector(lba, dest)) refuse("cannot read donor volume sector");
}

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint32_t be32(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

// Every file a cue sheet names must be a regular file: opened without blocking and checked after opening, so
// a FIFO named as a track is refused at once instead of holding the reader until a writer comes.
void check_cue_track_files(const fs::path& cue) {
    for (const CueFileRef& f : parse_cue_sheet(cue).files) {
        const int fd = ::open(f.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) continue;  // the reader reports a missing track as a disc it cannot open
            throw std::runtime_error("cannot open donor disc: " + f.path.string() + ": " +
                                     std::generic_category().message(errno));
        }
        struct stat st {};
        const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        ::close(fd);
        if (!regular) throw std::runtime_error("cannot open donor disc: " + f.path.string() + ": not a regular file");
    }
}

std::vector<uint8_t> read_data_track(const fs::path& path, uint64_t size) {
    // The reader opens its files for blocking reads; a FIFO named as the image would wait for a writer.
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(path, ec))) refuse("cannot open donor disc");
    if (path_has_extension_ci(path, ".cue")) check_cue_track_files(path);
    PS1::ISOReader reader;
    if (!reader.Open(path.string())) refuse("cannot open donor disc");
    uint8_t pvd[kSector];
    read_disc_sector(reader, 16, pvd);
    static const uint8_t block_size[4] = {0x00, 0x08, 0x08, 0x00};
    if (pvd[0] != 1 || std::string(reinterpret_cast<const char*>(pvd + 1), 5) != "CD001" ||
        !std::equal(block_size, block_size + 4, pvd + 128) || pvd[6] != 1)
        refuse("donor disc is not a 2048-byte ISO9660 volume");
    const uint64_t sectors = reader.TrackCount() >= 2 ? reader.TrackPregapLBA(2) : reader.GetSectorCount();
    const uint32_t volume = le32(pvd + 80);
    if (reader.TrackIsAudio(1) || reader.TrackStartLBA(1) != 0 || volume != be32(pvd + 84) || volume < sectors ||
        sectors < 17 || sectors * kSector != size)
        refuse("donor data-track size does not match");
    std::vector<uint8_t> bytes(size);
    for (uint32_t lba = 0; lba < sectors; ++lba) read_disc_sector(reader, lba, bytes.data() + uint64_t{lba} * kSector);
    reader.Close();
    return bytes;
}

}  // namespace

bool load_mod_media(const fs::path& path, const std::string& format, uint64_t size, const std::string& sha256,
                    std::shared_ptr<const std::vector<uint8_t>>& out, std::string* error) {
    out.reset();
    if (error) error->clear();
    try {
        if (size < 1 || size > kMediaMax || !valid_sha256_hex(sha256)) refuse("invalid donor size or SHA-256");
        std::vector<uint8_t> bytes;
        if (format == "file" || format == "n64-rom") {
            if (fs::file_size(path) != size) refuse("donor file size does not match");
            if (format == "n64-rom" && (size < kRomMin || size > kRomMax || size % 4 != 0))
                refuse("invalid N64 ROM size");
            bytes = read_exactly(path, size);
            if (format == "n64-rom") normalise_rom(bytes);
        } else if (format == "psx-disc") {
            bytes = read_data_track(path, size);
        } else {
            refuse("unsupported donor media format");
        }
        if (fingerprint_bytes(bytes.data(), bytes.size()) != sha256) refuse("donor SHA-256 does not match");
        out = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

}  // namespace KelvardinV4
