// The disc image reader over bin/img/iso files: opening (with or without a cue sheet), the span table that
// maps LBAs to file sectors and gaps, the TOC and sector reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "disc/disc_image.h"
#include "disc/disc_image_internal.h"

namespace fs = std::filesystem;

namespace PS1 {
namespace {

const uint8_t kSyncPattern[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Whether one stored file holds 2352-byte sectors, from the sector size its cue tracks declare (0 unknown,
// -1 when they disagree). Files of disagreeing or 2336-byte tracks are refused.
bool stored_file_is_raw(int fd, uint64_t size, int64_t expected_sector_size, bool* raw) {
    if (expected_sector_size == -1 || expected_sector_size == 2336) return false;
    // With no declared size, the file's first 12 bytes decide by the sync pattern. Divisibility by
    // 2352 is used only when those bytes can't be read in full, as in a shorter file.
    if (expected_sector_size == 0) {
        uint8_t head[12];
        size_t got = disc_read_at(fd, 0, head, sizeof head);
        if (got == sizeof head)
            *raw = std::memcmp(head, kSyncPattern, sizeof head) == 0;
        else
            *raw = size % kRawSectorSize == 0;
        return true;
    }
    *raw = expected_sector_size == 2352;
    return true;
}

// The expected sector size of file index f: the first non-zero size its tracks declare, -1 when a later one
// differs, 0 when none does.
int64_t expected_sector_size_of(const KelvardinV4::CueSheet* sheet, uint64_t f) {
    if (!sheet) return 0;
    int64_t size = 0;
    for (const KelvardinV4::CueTrackRef& t : sheet->tracks) {
        if (t.file_index != f || t.sector_size == 0) continue;
        if (size == 0)
            size = t.sector_size;
        else if (size != int64_t(t.sector_size))
            return -1;
    }
    return size;
}

}  // namespace

namespace {

// Entry i is the CRC of the single byte i, most significant bit first, with polynomial 0x1021;
// entry 1 is 0x1021 itself. The constructor is constexpr, so the table is built at compile time.
struct Crc16Table {
    uint16_t t[256];
    constexpr Crc16Table() : t() {
        for (int i = 0; i < 256; ++i) {
            uint16_t c = uint16_t(i << 8);
            for (int b = 0; b < 8; ++b) c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
            t[i] = c;
        }
    }
};
constexpr Crc16Table kCrc16;

}  // namespace

// The caller supplies the start value, and passing a result back in continues the sum over the
// next block. The table index is the CRC's high byte XORed with a data byte, so it stays within 0
// to 255.
uint16_t disc_crc16_ccitt(uint16_t crc, const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) crc = uint16_t((crc << 8) ^ kCrc16.t[(crc >> 8) ^ data[i]]);
    return crc;
}

// Returns fewer bytes than asked at the end of the file or on an error, so callers compare the
// result with the size they wanted. pread leaves the descriptor's file position alone, and a call
// interrupted by a signal is repeated.
size_t disc_read_at(int fd, uint64_t offset, void* out, size_t size) {
    size_t done = 0;
    auto* p = static_cast<uint8_t*>(out);
    while (done < size) {
        ssize_t n = ::pread(fd, p + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    return done;
}

// Type and size come from the open descriptor, so they describe the very file that will be read
// even if the path changes meanwhile. The caller owns the returned descriptor, and size is written
// only on success.
int disc_open_regular_file(const std::string& path, uint64_t* size) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    *size = uint64_t(st.st_size);
    return fd;
}

ISOReader::ISOReader() = default;

ISOReader::~ISOReader() { Close(); }

// Can be called repeatedly, since it empties what it releases. open_problem is left alone, so the
// reason for a failed open outlives the Close that Open does on failure.
void ISOReader::Close() {
    chd.reset();
    for (BinSegment& b : bins)
        if (b.fd >= 0) ::close(b.fd);
    bins.clear();
    tracks.clear();
    spans.clear();
    total_sectors = 0;
    root_lba = 0;
    root_size = 0;
    is_open = false;
}

bool ISOReader::Open(const std::string& path) {
    Close();
    open_problem.clear();
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st)) return false;
    const bool ok = KelvardinV4::path_has_extension_ci(path, ".chd") ? OpenCHD(path) : OpenBinImage(path);
    if (!ok) {
        Close();
        return false;
    }
    // Must come before ParseVolumeDescriptor, whose ReadSector call fails on a closed reader. The
    // parse result is ignored on purpose: a disc without an ISO 9660 volume, such as an audio CD,
    // still opens and merely lists no files.
    is_open = true;
    ParseVolumeDescriptor();
    return true;
}

bool ISOReader::OpenBinImage(const std::string& path) {
    KelvardinV4::CueSheet sheet;
    const KelvardinV4::CueSheet* cue = nullptr;
    std::vector<std::string> files;
    if (KelvardinV4::path_has_extension_ci(path, ".cue")) {
        sheet = KelvardinV4::parse_cue_sheet(path);
        if (!sheet.ok || sheet.files.empty()) return false;
        for (const KelvardinV4::CueFileRef& f : sheet.files) {
            if (!f.is_binary) return false;
            files.push_back(f.path.string());
        }
        cue = &sheet;
    } else {
        files.push_back(path);
    }

    for (size_t i = 0; i < files.size(); ++i) {
        BinSegment seg;
        seg.path = files[i];
        uint64_t size = 0;
        seg.fd = disc_open_regular_file(seg.path, &size);
        if (seg.fd < 0) return false;
        bins.push_back(seg);  // owned from here on, so Close releases it on any failure below
        if (size < 1) return false;
        bool raw = false;
        if (!stored_file_is_raw(seg.fd, size, expected_sector_size_of(cue, i), &raw)) return false;
        // The division drops an incomplete sector at the end of the file.
        const uint64_t count = size / (raw ? kRawSectorSize : kUserDataSize);
        if (count > kMaxImageSectors) return false;
        bins.back().raw = raw;
        bins.back().sector_count = uint32_t(count);
    }

    // Where user data sits in a raw sector of a file that no cue track describes: sector 0's own mode byte.
    auto probe_data_offset = [&](const BinSegment& seg) -> uint32_t {
        uint8_t head[16];
        // Byte 15 follows the 12 sync bytes and the 3 address bytes. In Mode 1 user data starts
        // right after this header, at 16; otherwise an 8-byte sub-header is assumed and it starts
        // at 24.
        if (seg.raw && disc_read_at(seg.fd, 0, head, sizeof head) == sizeof head && head[15] == 1) return 16;
        return 24;
    };

    // Spans and tracks. A running LBA counts sectors of files and generated gaps alike.
    uint64_t running = 0;
    // File -1 marks a gap with no stored data, which reads as zeros. Empty spans aren't stored,
    // and each new one starts where the last ended, so the spans cover LBA 0 up to running without
    // holes.
    auto add_span = [&](uint64_t count, int32_t file, uint32_t file_sector, uint32_t data_offset) -> bool {
        if (count == 0) return true;
        if (running + count > kMaxImageSectors) return false;
        spans.push_back(BinSpan{uint32_t(running), uint32_t(count), file, file_sector, data_offset});
        running += count;
        return true;
    };
    auto offset_of = [](const KelvardinV4::CueTrackRef& t) -> uint32_t { return t.mode1 ? 16u : 24u; };

    for (size_t f = 0; f < bins.size(); ++f) {
        BinSegment& seg = bins[f];
        seg.first_lba = uint32_t(running);
        const uint32_t sector_count = seg.sector_count;
        // Counts the sectors of this file already placed in spans. A track's own data is usually
        // placed only when the next track's start is known, or after the loop.
        uint32_t covered = 0;

        std::vector<const KelvardinV4::CueTrackRef*> file_tracks;
        if (cue)
            for (const KelvardinV4::CueTrackRef& t : cue->tracks)
                if (t.file_index == f) file_tracks.push_back(&t);
        // Data before a track's start belongs to the track before it (or, at the file's head, the first).
        uint32_t data_offset = file_tracks.empty() ? probe_data_offset(seg) : offset_of(*file_tracks.front());

        for (size_t k = 0; k < file_tracks.size(); ++k) {
            const KelvardinV4::CueTrackRef& t = *file_tracks[k];
            // For a 1000-sector file with track 1 at 0 and track 2 with index 0 at 600 and index 1
            // at 750, the second pass adds a span of 600 sectors. Track 2 then gets pregap LBA 600
            // and start LBA 750, and the last 400 sectors are added after the loop.
            const uint32_t start = t.has_index0 ? t.index0 : t.index1;
            // The start is held between the sectors already placed and the file's end, so indexes
            // that go backwards or past the end can't repeat sectors or reach outside the file.
            const uint32_t s = std::max(start, covered);
            const uint32_t e = std::min(s, sector_count);
            if (e > covered && !add_span(e - covered, int32_t(f), covered, data_offset)) return false;
            // Changed only after the earlier sectors are placed, because those still use the
            // previous track's offset.
            data_offset = offset_of(t);
            const uint32_t pregap_lba = uint32_t(running);
            // A declared pregap isn't in the file, so it pushes later data back: with 150 gap
            // sectors before file sector 600 at LBA 600, that sector moves to LBA 750.
            if (t.pregap > 0 && !add_span(t.pregap, -1, 0, 24)) return false;
            const uint32_t into = t.index1 >= e ? t.index1 - e : 0;
            if (running + into > kMaxImageSectors) return false;
            tracks.push_back(CDTrack{t.number, t.audio, uint32_t(running + into), pregap_lba});
            // A postgap has to follow the track's last sector, so this track's data is placed now,
            // up to the next track's start, rather than on the next pass.
            if (t.postgap > 0) {
                uint32_t next = sector_count;
                if (k + 1 < file_tracks.size()) {
                    const KelvardinV4::CueTrackRef& n = *file_tracks[k + 1];
                    next = std::min(std::max(n.has_index0 ? n.index0 : n.index1, e), sector_count);
                }
                if (s < next && !add_span(next - e, int32_t(f), e, data_offset)) return false;
                if (!add_span(t.postgap, -1, 0, 24)) return false;
                covered = std::max(next, e);
            } else {
                covered = e;
            }
        }
        // Places the last track's data, or the whole file as one span when no cue track refers to
        // it.
        if (sector_count > covered && !add_span(sector_count - covered, int32_t(f), covered, data_offset)) return false;
    }
    total_sectors = uint32_t(running);
    // An image without a track list is presented as a single data track starting at LBA 0.
    if (tracks.empty()) tracks.push_back(CDTrack{1, false, 0, 0});
    return true;
}

uint32_t ISOReader::GetSectorCount() const {
    if (!is_open) return 0;
    return chd ? chd_total_frames(*chd) : total_sectors;
}

uint32_t ISOReader::TrackStartLBA(int n) const {
    for (const CDTrack& t : tracks)
        if (t.number == n) return t.start_lba;
    return 0;
}

bool ISOReader::TrackIsAudio(int n) const {
    for (const CDTrack& t : tracks)
        if (t.number == n) return t.audio;
    return false;
}

uint32_t ISOReader::TrackPregapLBA(int n) const {
    for (const CDTrack& t : tracks)
        if (t.number == n) return t.pregap_lba;
    return 0;
}

// Subtracting before comparing with count avoids the overflow that s.lba + s.count could have.
// Null means the LBA lies outside the image.
const BinSpan* ISOReader::SpanForLBA(uint32_t lba) const {
    for (const BinSpan& s : spans)
        if (lba >= s.lba && lba - s.lba < s.count) return &s;
    return nullptr;
}

bool ISOReader::ReadSector(uint32_t lba, uint8_t* out) {
    if (!out || !is_open) return false;
    if (chd) return ReadCHDSector(lba, out, false);
    const BinSpan* span = SpanForLBA(lba);
    if (!span) return false;
    if (span->file < 0) {
        std::memset(out, 0, kUserDataSize);
        return true;
    }
    const BinSegment& seg = bins[size_t(span->file)];
    const uint64_t sector = uint64_t(lba - span->lba) + span->file_sector;
    // For a raw file, sector 10 with data offset 24 is read at 10 * 2352 + 24 = 23544. A file of
    // 2048-byte sectors holds user data only, so the offset isn't used there.
    const uint64_t offset = seg.raw ? sector * kRawSectorSize + span->data_offset : sector * kUserDataSize;
    return disc_read_at(seg.fd, offset, out, kUserDataSize) == kUserDataSize;
}

bool ISOReader::ReadRawSector(uint32_t lba, uint8_t* out) {
    if (!out || !is_open) return false;
    if (chd) return ReadCHDSector(lba, out, true);
    const BinSpan* span = SpanForLBA(lba);
    if (!span) return false;
    if (span->file < 0) {
        std::memset(out, 0, kRawSectorSize);
        return true;
    }
    const BinSegment& seg = bins[size_t(span->file)];
    // A file of 2048-byte sectors has no sync or header bytes to return, so raw reads fail on it
    // while its gaps still read as zeros.
    if (!seg.raw) return false;
    const uint64_t sector = uint64_t(lba - span->lba) + span->file_sector;
    return disc_read_at(seg.fd, sector * kRawSectorSize, out, kRawSectorSize) == kRawSectorSize;
}

// Applies the same sector size decision as OpenBinImage without opening a reader, and closes its
// descriptor before returning. For a cue sheet only the first file is examined, and raw is left
// unwritten on failure.
bool ISOReader::FirstFileIsRaw(const std::string& path, bool* raw) {
    if (!raw) return false;
    std::string file = path;
    int64_t expected = 0;
    if (KelvardinV4::path_has_extension_ci(path, ".cue")) {
        KelvardinV4::CueSheet sheet = KelvardinV4::parse_cue_sheet(path);
        if (!sheet.ok || sheet.files.empty()) return false;
        file = sheet.files.front().path.string();
        expected = expected_sector_size_of(&sheet, 0);
    }
    uint64_t size = 0;
    int fd = disc_open_regular_file(file, &size);
    if (fd < 0) return false;
    bool ok = size > 0 && stored_file_is_raw(fd, size, expected, raw);
    ::close(fd);
    return ok;
}

}  // namespace PS1
