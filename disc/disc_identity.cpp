// The identity of a chosen disc without mounting it in the drive: volume, boot serial and region, the TOC
// shape and its fingerprint, an optional CRC-32 of the data, and a verdict against a netplay expectation.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "diag/hash.h"
#include "disc/disc_image.h"
#include "disc/disc_image_internal.h"

namespace fs = std::filesystem;

namespace KelvardinV4 {
namespace {

// Builds a disc's identity in two passes over the image that resolve_disc_path picked. The first
// pass opens it through the sector reader for the track layout, the fingerprint and the serial
// named in SYSTEM.CNF. The second reopens it as a CHD or as a plain file, checks the volume
// descriptor, searches the leading 16 MiB and, when asked, runs a CRC. Both fill one DiscIdentity,
// so order matters: the second pass searches for a serial only if the first left it empty, and its
// messages replace earlier ones. The netplay comparison reads fields set by the first pass.
constexpr size_t kScanBytes = 16u << 20;
// 8192 sectors of 2048 user bytes are 16 MiB, the same span as kScanBytes, but counted without
// sector headers.
constexpr uint32_t kScanSectors = 8192;

// Reads d[0] to d[6], so the buffer must hold at least seven bytes: type 1, the signature, then
// version 1.
bool is_primary_descriptor(const uint8_t* d) { return d[0] == 1 && std::memcmp(d + 1, "CD001", 5) == 0 && d[6] == 1; }

// The field has a fixed width of 32 bytes at offset 40 and is padded at the end. Only trailing
// blanks go, so inner spaces survive and an all-blank field gives an empty string.
std::string descriptor_volume_id(const uint8_t* d) {
    std::string id(reinterpret_cast<const char*>(d + 40), 32);
    while (!id.empty() && (id.back() == ' ' || id.back() == '\t')) id.pop_back();
    return id;
}

std::string upper_ascii(std::string s) {
    // The cast matters: toupper on a negative char is undefined, and bytes above 127 are negative
    // where char is signed.
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool contains(const std::vector<uint8_t>& hay, const std::string& needle) {
    // An empty needle would otherwise be found at the start of any non-empty buffer and count as a
    // match.
    if (needle.empty() || needle.size() > hay.size()) return false;
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// Looks for the expected serial in two spellings, since a boot file name is written differently
// from the printed serial: "slus-04817" is searched as "SLUS-04817" and as "SLUS_048.17". If
// neither is in the buffer, the serial already read from the disc can still match, which covers a
// name lying beyond the scanned part.
bool serial_matches(const std::vector<uint8_t>& buffer, const std::string& expected, const std::string& serial) {
    const std::string up = upper_ascii(expected);
    std::string alt = up;
    if (up.size() == 10 && up[4] == '-') alt = up.substr(0, 4) + "_" + up.substr(5, 3) + "." + up.substr(8, 2);
    if (contains(buffer, up) || contains(buffer, alt)) return true;
    return !serial.empty() && serial == up;
}

// Hashes a canonical text of the layout, with one line per track such as
// "t=2,a=1,start=15000,pregap=14850". The labels, field order and newlines are all part of the
// hash input, so changing any of them changes the fingerprint of every disc and breaks comparison
// with stored expectations.
std::string toc_fingerprint(PS1::ISOReader& reader, int32_t track_count, uint32_t leadout) {
    std::string text =
        "kelvardin-toc-v1\ntracks=" + std::to_string(track_count) + "\nleadout=" + std::to_string(leadout) + "\n";
    for (int32_t n = 1; n <= track_count; ++n)
        text += "t=" + std::to_string(n) + ",a=" + (reader.TrackIsAudio(n) ? "1" : "0") +
                ",start=" + std::to_string(reader.TrackStartLBA(n)) +
                ",pregap=" + std::to_string(reader.TrackPregapLBA(n)) + "\n";
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    return psx_hex_lower(digest, sizeof digest);
}

// A failure here doesn't stop identification: identify_disc goes on to the scan phase, which may
// replace the message. toc_ok says only that the reader opened the image; an unreadable sector 16
// is reported separately.
void toc_phase(DiscIdentity& id, const DiscPathResolution& res) {
    PS1::ISOReader reader;
    if (!reader.Open(res.mount_path.string())) {
        id.toc_ok = false;
        id.message = "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
        return;
    }
    id.toc_ok = true;
    uint8_t sector[PS1::kUserDataSize];
    const bool read = reader.ReadSector(16, sector);
    // Every PlayStation disc keeps its volume descriptor there: a disc that cannot give it cannot boot.
    id.volume_sector_unreadable = !read;
    id.sector_count = reader.GetSectorCount();
    if (read && is_primary_descriptor(sector)) {
        // Only the first 4096 bytes of SYSTEM.CNF are considered. The scan is limited to the n
        // bytes read, and n of 0 leaves the serial empty.
        std::vector<uint8_t> cnf(4096);
        const uint64_t n = reader.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
        id.serial = scan_boot_serial(cnf.data(), size_t(n));
    }
    // A reader that lists no tracks is counted as one, so the fingerprint text has at least one
    // track line.
    id.track_count = std::max<int32_t>(1, int32_t(reader.TrackCount()));
    id.leadout_lba = reader.GetSectorCount();
    id.toc_fingerprint = toc_fingerprint(reader, id.track_count, id.leadout_lba);
}

void finish_region(DiscIdentity& id, const std::string& expected_serial) {
    // Without a serial from the disc, the region comes from the expected serial, so a filled
    // region doesn't prove that a serial was found.
    id.region = region_from_serial(id.serial.empty() ? expected_serial : id.serial);
}

void chd_scan_phase(DiscIdentity& id, const DiscPathResolution& res, const std::string& expected_serial,
                    uint32_t expected_crc, bool check_crc, bool compute_crc) {
    PS1::ISOReader reader;
    if (!reader.Open(res.mount_path.string())) {
        id.message = reader.OpenProblem().empty()
                         ? "Could not open or decode the CHD disc image."
                         : "The CHD disc image could not be opened: " + reader.OpenProblem() + ".";
        return;
    }
    id.opened = true;
    uint8_t sector[PS1::kUserDataSize];
    if (!reader.ReadSector(16, sector) || !is_primary_descriptor(sector)) {
        id.message = "No ISO9660 CD001 header was found in the CHD data track.";
        // No serial was read from this disc, so the expectation is the one source left for the
        // region.
        id.region = region_from_serial(expected_serial);
        return;
    }
    id.iso_header = true;
    id.volume_id = descriptor_volume_id(sector);
    const uint32_t count = std::min(reader.GetSectorCount(), kScanSectors);
    // User data of successive sectors lie end to end here, so a name that crosses a sector
    // boundary can still be found.
    std::vector<uint8_t> buffer(size_t(count) * PS1::kUserDataSize);
    bool scanned = true;
    for (uint32_t lba = 0; lba < count && scanned; ++lba)
        scanned = reader.ReadSector(lba, buffer.data() + size_t(lba) * PS1::kUserDataSize);
    if (!scanned) {
        // The header result stands after a failed scan: the region is still set and a requested
        // CRC still runs.
        id.message = "The CHD header is present, but its data track could not be scanned.";
    } else {
        if (id.serial.empty()) id.serial = scan_boot_serial(buffer.data(), buffer.size());
        if (id.serial_expected) id.serial_match = serial_matches(buffer, expected_serial, id.serial);
    }
    finish_region(id, expected_serial);
    if (compute_crc) {
        uint8_t raw[PS1::kRawSectorSize];
        // The running value starts with all bits set and is inverted at the end, the usual CRC-32
        // convention; over no data the result is 0.
        uint32_t crc = 0xFFFFFFFFu;
        // Unlike the search above, the CRC covers the whole image, 2352 bytes per sector.
        for (uint32_t lba = 0; lba < reader.GetSectorCount(); ++lba) {
            if (!reader.ReadRawSector(lba, raw)) {
                // A CRC over part of the sectors is dropped: data_crc32 and crc_match keep their
                // defaults.
                id.crc_computed = false;
                id.message = "The CHD opened, but a raw sector could not be decoded.";
                return;
            }
            crc = crc32_update(crc, raw, sizeof raw);
        }
        id.data_crc32 = ~crc;
        id.crc_computed = true;
        // The comparison needs a computed value, so check_crc without compute_crc leaves crc_match
        // false.
        if (check_crc) id.crc_match = expected_crc == id.data_crc32;
    }
}

// Works on the bytes of data_path, not mount_path: for a cue sheet that is the sheet's data file,
// so the search and the CRC cover that one file and not the other tracks' files.
void file_scan_phase(DiscIdentity& id, const DiscPathResolution& res, const std::string& expected_serial,
                     uint32_t expected_crc, bool check_crc, bool compute_crc, const NetplayDiscExpect* expect) {
    uint64_t size = 0;
    const int fd = PS1::disc_open_regular_file(res.data_path.string(), &size);
    if (fd < 0) {
        // The resolver's message is preferred because it can name the actual cause, such as the
        // files a sheet refers to.
        id.message =
            !res.message.empty() ? res.message : "Could not open the disc image or its CUE-referenced BIN file.";
        if (expect)
            apply_netplay_disc_expect(id, *expect);
        else if (!id.toc_ok)
            id.netplay_ok = false;
        return;
    }
    // Closes the descriptor on each return below. It is declared after the failure check, so it
    // never holds a negative descriptor.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    id.opened = true;

    uint8_t pvd[PS1::kUserDataSize];
    // The offsets are 16 * 2352 + 24 = 37656, 16 * 2352 + 16 = 37648 and 16 * 2048 = 32768. Each
    // minimum size is the offset plus 2048, for example 37656 + 2048 = 39704, so a shorter file
    // skips that probe.
    bool found = false;
    // Raw sector 16: a Mode 2 sector's user data follow its subheader (byte 24), a Mode 1 sector's its header
    // (byte 16); a cooked image holds user data only.
    if (size >= 39704)
        found = PS1::disc_read_at(fd, 37656, pvd, sizeof pvd) == sizeof pvd && is_primary_descriptor(pvd);
    if (!found && size >= 39696)
        found = PS1::disc_read_at(fd, 37648, pvd, sizeof pvd) == sizeof pvd && is_primary_descriptor(pvd);
    if (!found && size >= 34816)
        found = PS1::disc_read_at(fd, 32768, pvd, sizeof pvd) == sizeof pvd && is_primary_descriptor(pvd);
    if (!found) {
        id.message = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
        id.region = region_from_serial(expected_serial);
        if (expect) apply_netplay_disc_expect(id, *expect);
        return;
    }
    id.iso_header = true;
    id.volume_id = descriptor_volume_id(pvd);

    // These are file bytes as stored, so in a raw image the limit spans 7133 whole sectors,
    // headers included, rather than 8192.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(size, kScanBytes)));
    if (PS1::disc_read_at(fd, 0, buffer.data(), buffer.size()) != buffer.size()) {
        id.message = "The ISO header is present, but the image could not be scanned.";
    } else {
        if (id.serial.empty()) id.serial = scan_boot_serial(buffer.data(), buffer.size());
        if (id.serial_expected) id.serial_match = serial_matches(buffer, expected_serial, id.serial);
    }
    finish_region(id, expected_serial);

    if (compute_crc) {
        std::vector<uint8_t> chunk(1u << 20);
        uint32_t crc = 0xFFFFFFFFu;
        uint64_t offset = 0;
        for (;;) {
            const size_t n = PS1::disc_read_at(fd, offset, chunk.data(), chunk.size());
            // A file whose size is an exact multiple of 1 MiB ends here: 2 MiB gives two full
            // chunks, then a read of 0 bytes.
            if (n == 0) break;
            crc = crc32_update(crc, chunk.data(), n);
            offset += n;
            if (n < chunk.size()) break;
        }
        id.data_crc32 = ~crc;
        id.crc_computed = true;
        if (check_crc) id.crc_match = expected_crc == id.data_crc32;
    }
    if (expect) apply_netplay_disc_expect(id, *expect);
}

}  // namespace

// Traced on "BOOT = cdrom:\SLUS_048.17;1": the backslash is skipped, "SLUS_048.17" is collected up
// to the semicolon, the punctuation is dropped to give "SLUS04817", and the result is
// "SLUS-04817". A name of another shape, such as PSX.EXE, doesn't end the search; the next
// "cdrom:" is tried.
std::string scan_boot_serial(const uint8_t* bytes, size_t length) {
    if (!bytes) return {};
    static const char kKey[] = "cdrom:";
    // Written as a sum because length - 6 would wrap for short input. It also guarantees a byte
    // after the key.
    for (size_t p = 0; p + 6 < length; ++p) {
        bool match = true;
        for (size_t k = 0; k < 6 && match; ++k) match = std::tolower(bytes[p + k]) == kKey[k];
        if (!match) continue;
        size_t q = p + 6;
        while (q < length && (bytes[q] == '/' || bytes[q] == '\\')) ++q;
        std::string collected;
        // The cap stops collection at 33 characters, so binary data after a chance match can't
        // grow the string without limit.
        while (q < length && collected.size() <= 32) {
            const uint8_t c = bytes[q];
            if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
            collected.push_back(char(c));
            ++q;
        }
        // Keeps the last path component, so "EXE\SLUS_048.17" becomes "SLUS_048.17".
        const size_t slash = collected.find_last_of("/\\");
        if (slash != std::string::npos) collected = collected.substr(slash + 1);
        std::string alnum;
        for (char c : collected)
            if (std::isalnum(static_cast<unsigned char>(c)))
                alnum.push_back(char(std::toupper(static_cast<unsigned char>(c))));
        // Nine characters are required, four letters and then five digits; anything after the
        // ninth is ignored.
        if (alnum.size() > 8) {
            bool shape = true;
            for (int i = 0; i < 4; ++i) shape = shape && std::isalpha(static_cast<unsigned char>(alnum[size_t(i)]));
            for (int i = 4; i < 9; ++i) shape = shape && std::isdigit(static_cast<unsigned char>(alnum[size_t(i)]));
            if (shape) return alnum.substr(0, 4) + "-" + alnum.substr(4, 5);
        }
    }
    return {};
}

std::string region_from_serial(const std::string& serial) {
    if (serial.size() < 4) return {};
    const std::string p = upper_ascii(serial.substr(0, 4));
    if (p == "SCUS" || p == "SLUS" || p == "LSP9") return "NTSC-U";
    if (p == "SCES" || p == "SLES" || p == "SCED" || p == "SLED") return "PAL";
    if (p == "SCPS" || p == "SLPS" || p == "SLPM" || p == "SCPM" || p == "ESPM") return "NTSC-J";
    return {};
}

// The first failed check supplies the message. A track_count below 1, check_leadout false or an
// empty fingerprint means that property isn't compared. Both result fields are reset first, so an
// identity can be judged again.
void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& expect) {
    id.netplay_ok = true;
    id.netplay_message.clear();
    char buf[160];
    // Comes first because without a TOC the track count, lead-out and fingerprint are still
    // defaults, and comparing them would give a misleading reason.
    if (!id.toc_ok) {
        id.netplay_message = "Disc TOC could not be opened for netplay.";
    } else if (expect.require_cue && !(id.is_cue && !id.fell_back)) {
        id.netplay_message =
            "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.";
    } else if (expect.track_count >= 1 && expect.track_count != id.track_count) {
        std::snprintf(buf, sizeof buf,
                      "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                      id.track_count, expect.track_count);
        id.netplay_message = buf;
    } else if (expect.check_leadout && expect.leadout_lba != id.leadout_lba) {
        std::snprintf(buf, sizeof buf, "Disc lead-out LBA %u != required %u.", id.leadout_lba, expect.leadout_lba);
        id.netplay_message = buf;
    } else if (!expect.toc_fingerprint.empty() && expect.toc_fingerprint != id.toc_fingerprint) {
        id.netplay_message = "Disc TOC fingerprint does not match this build's required dump.";
    } else {
        // Every requested check passed, so this skips the assignment below that marks the disc as
        // refused.
        return;
    }
    id.netplay_ok = false;
}

DiscIdentity identify_disc(const fs::path& path, const std::string& expected_serial, uint32_t expected_crc,
                           bool check_crc, bool compute_crc, const NetplayDiscExpect* expect) {
    DiscIdentity id;
    id.netplay_ok = true;
    id.serial_expected = !expected_serial.empty();
    id.crc_expected = check_crc;
    const DiscPathResolution res = resolve_disc_path(path);
    id.is_cue = res.is_cue;
    id.fell_back = res.fell_back;
    id.owning_cue = res.owning_cue;

    toc_phase(id, res);
    // The extension is that of the file to mount, not of the path passed in, and is lower-cased so
    // that ".CHD" is recognised too.
    std::string ext = res.mount_path.extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".chd")
        chd_scan_phase(id, res, expected_serial, expected_crc, check_crc, compute_crc);
    else
        file_scan_phase(id, res, expected_serial, expected_crc, check_crc, compute_crc, expect);
    return id;
}

}  // namespace KelvardinV4
