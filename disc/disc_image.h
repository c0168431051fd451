// Disc images: cue sheets, the image reader (raw and cooked bin/img/iso files, CHD files), ISO9660 file
// access, the resolution of the path the user chose into what to mount, and the disc's identity.
// Everything here runs on the caller's thread; a reader is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace KelvardinV4 {

// ---- cue_sheet.cpp ----

// One FILE command of a cue sheet.
struct CueFileRef {
    std::string name;            // as written in the sheet
    std::filesystem::path path;  // resolved location
    bool is_binary = false;      // the type word is BINARY (any case)
    bool exists = false;         // path exists and is not a directory
};

// One track, recorded when its INDEX 01 is read. Positions are sectors into the track's file.
struct CueTrackRef {
    int32_t number = 0;
    bool audio = false;
    uint64_t file_index = 0;
    uint32_t index1 = 0;
    uint32_t index0 = 0;
    bool has_index0 = false;
    uint32_t pregap = 0;
    uint32_t postgap = 0;
    uint32_t sector_size = 0;  // 2352, 2048, 2336, or 0 when it has to be probed
    // The track type is a Mode 1 type: a raw sector's user data then starts at byte 16, not 24.
    bool mode1 = false;
};

struct CueSheet {
    bool ok = false;  // the sheet file could be opened
    std::vector<CueFileRef> files;
    std::vector<CueTrackRef> tracks;
    // The first thing wrong with the sheet as the user would fix it ("line 3: ..."), empty when nothing is;
    // a sheet without a TRACK line says so here.
    std::string problem;

    bool usable() const;
    bool has_non_binary_file() const;
    uint64_t data_file_index() const;
};

// A cue sheet is read only as a regular file of at most this size (a real one is a few KiB): a FIFO named *.cue
// beside an image must not hold start-up, nor a huge file fill memory.
inline constexpr size_t kCueSheetMaxBytes = size_t(1) << 20;
// A sheet that cannot be read has ok false and the reason in problem ("the sheet is a FIFO, not a regular file").
CueSheet parse_cue_sheet(const std::filesystem::path& cue_path);
// The path's extension (dot included) equals ext after upper-casing both; an empty ext matches a path
// without an extension.
bool path_has_extension_ci(const std::filesystem::path& path, std::string_view ext);
// Where a FILE name of a sheet in cue_dir lives: the joined path when it exists, else a case-insensitive
// match of its last component in that folder, else the joined path unchanged.
std::filesystem::path resolve_cue_relative_file(const std::filesystem::path& cue_dir, const std::string& name);

// ---- disc_path.cpp ----

struct DiscPathResolution {
    std::filesystem::path chosen_path;
    std::filesystem::path mount_path;
    std::filesystem::path data_path;
    bool is_cue = false;
    bool owning_cue = false;
    bool fell_back = false;
    std::string message;
};

DiscPathResolution resolve_disc_path(const std::filesystem::path& path);
// What the file named as a disc (or as a sheet's data file) is when it is no disc image, for a message that
// names it: "is a folder", "is not a regular file", "is empty". Empty when it is a regular file with bytes in
// it, or when nothing is there (the callers say "not found").
std::string disc_file_problem(const std::filesystem::path& path);

// ---- disc_identity.cpp ----

struct DiscIdentity {
    bool opened = false;
    bool iso_header = false;
    std::string volume_id;
    std::string serial;
    std::string region;
    bool serial_expected = false;
    bool serial_match = false;
    bool crc_computed = false;
    uint32_t data_crc32 = 0;
    bool crc_expected = false;
    bool crc_match = false;
    bool is_cue = false;
    bool fell_back = false;
    bool owning_cue = false;
    bool toc_ok = false;
    // The image opened but sector 16 (the volume descriptor every PlayStation disc has) cannot be read;
    // sector_count is how many sectors the image has.
    bool volume_sector_unreadable = false;
    uint32_t sector_count = 0;
    int32_t track_count = 0;
    uint32_t leadout_lba = 0;
    std::string toc_fingerprint;
    bool netplay_ok = true;
    std::string netplay_message;
    std::string message;
};

struct NetplayDiscExpect {
    bool require_cue = false;
    int32_t track_count = 0;
    bool check_leadout = false;
    uint32_t leadout_lba = 0;
    std::string toc_fingerprint;
};

DiscIdentity identify_disc(const std::filesystem::path& path, const std::string& expected_serial, uint32_t expected_crc,
                           bool check_crc, bool compute_crc, const NetplayDiscExpect* expect);
void apply_netplay_disc_expect(DiscIdentity& identity, const NetplayDiscExpect& expect);
// The boot serial ("SLUS-04817") named after a "cdrom:" in the bytes, or empty.
std::string scan_boot_serial(const uint8_t* bytes, size_t length);
// "NTSC-U", "NTSC-J", "PAL" or empty, by the serial's first four characters.
std::string region_from_serial(const std::string& serial);

}  // namespace KelvardinV4

namespace PS1 {

// ---- iso_reader.cpp ----

inline constexpr uint32_t kRawSectorSize = 2352;
inline constexpr uint32_t kUserDataSize = 2048;
// The largest directory extent ISO9660 access lists (a real one is a few sectors).
inline constexpr uint32_t kMaxDirectoryBytes = 1u << 20;

struct CDTrack {
    int32_t number = 0;
    bool audio = false;
    uint32_t start_lba = 0;   // INDEX 01
    uint32_t pregap_lba = 0;  // first LBA belonging to the track
};

// One image file; the descriptor stays open until Close.
struct BinSegment {
    std::string path;
    int fd = -1;
    uint32_t first_lba = 0;
    uint32_t sector_count = 0;
    bool raw = false;
};

// A run of consecutive LBAs; file -1 is a gap that reads as zeros.
struct BinSpan {
    uint32_t lba = 0;
    uint32_t count = 0;
    int32_t file = -1;
    uint32_t file_sector = 0;
    uint32_t data_offset = 24;  // where a raw sector's user data starts: 16 for Mode 1, 24 otherwise
};

enum class CHDTrackMode : uint8_t {
    MODE1 = 0,
    MODE1_RAW = 1,
    MODE2 = 2,
    MODE2_FORM1 = 3,
    MODE2_FORM2 = 4,
    MODE2_FORM_MIX = 5,
    MODE2_RAW = 6,
    AUDIO = 7,
};

struct CHDState;  // iso_reader_chd.cpp

// One directory entry as ISO9660 access reports it.
struct ISOFileEntry {
    std::string name;
    uint32_t lba = 0;
    uint32_t size = 0;
    bool is_directory = false;
};

class ISOReader {
public:
    ISOReader();
    ~ISOReader();
    ISOReader(const ISOReader&) = delete;
    ISOReader& operator=(const ISOReader&) = delete;

    bool Open(const std::string& path);
    // Why the last Open of a CHD failed, for the user ("its track list claims more frames than the file
    // stores"); empty after a success or when no reason is known.
    const std::string& OpenProblem() const { return open_problem; }
    void Close();
    bool IsOpen() const { return is_open; }
    uint32_t GetSectorCount() const;

    size_t TrackCount() const { return tracks.size(); }
    uint32_t TrackStartLBA(int n) const;
    bool TrackIsAudio(int n) const;
    uint32_t TrackPregapLBA(int n) const;
    const BinSpan* SpanForLBA(uint32_t lba) const;

    // out must hold 2048 bytes.
    bool ReadSector(uint32_t lba, uint8_t* out);
    // out must hold 2352 bytes. Fails on a cooked image (no sync, header or parity is stored there).
    bool ReadRawSector(uint32_t lba, uint8_t* out);
    static bool FirstFileIsRaw(const std::string& path, bool* raw);

    // ---- iso9660.cpp ----
    bool ParseVolumeDescriptor();
    static uint32_t Read733(const uint8_t* bytes);
    // record_bytes: how many bytes of the record may be read (its length byte counts).
    static bool ParseDirectoryRecord(const uint8_t* record, size_t record_bytes, ISOFileEntry& entry);
    std::vector<ISOFileEntry> ListFilesByLBA(uint32_t lba, uint32_t size);
    std::vector<ISOFileEntry> ListFiles(const std::string& directory);
    bool FindFile(const std::string& path, ISOFileEntry& entry);
    uint64_t ReadFile(const std::string& path, uint8_t* out, uint64_t max_bytes);

private:
    bool OpenBinImage(const std::string& path);
    bool OpenCHD(const std::string& path);  // iso_reader_chd.cpp
    bool ReadCHDSector(uint32_t lba, uint8_t* out, bool raw);

    bool is_open = false;
    std::string open_problem;
    uint32_t root_lba = 0;
    uint32_t root_size = 0;
    std::vector<CDTrack> tracks;
    std::vector<BinSegment> bins;
    std::vector<BinSpan> spans;
    uint32_t total_sectors = 0;
    std::unique_ptr<CHDState> chd;
};

}  // namespace PS1
