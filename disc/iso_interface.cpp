/*
 * Answers sector, track and file queries about a disc image, letting the hooks in g_mod_hooks
 * replace or extend what PS1::ISOReader gives. The layer_ helpers turn an unset hook into a
 * neutral answer, so the code above them needs no separate path for it. Sector reads try the
 * appended extent, then the image, and patch the result last. The CD-audio functions switch
 * together to the hook's tracks when it reports any, and otherwise forward to the plain ones. File
 * queries go wholly to their hook if it is set; if not, they open a reader of their own on the
 * mounted path for the length of the call. A reader from iso_open belongs to the caller until
 * iso_close.
 */
#include "disc/iso_interface.h"

#include <exception>
#include <new>

#include "diag/mod_hooks.h"
#include "disc/cdrom.h"
#include "disc/disc_image.h"

namespace {

// Equals 360000 sectors of 2048 bytes. The cap also keeps the rounding up to whole sectors in
// iso_read_disc_file_sectors within 32 bits.
constexpr uint32_t kLargestDiscFile = 737280000u;

// The mod runtime's disc layer; without it there are no extents, audio tracks or patches and the image is read as
// it is.
int layer_extent_start() {
    const auto extent_start = g_mod_hooks.disc_extent_start;
    return extent_start ? extent_start() : 0;
}
int layer_sector_count(int image_count) {
    const auto sector_count = g_mod_hooks.disc_sector_count;
    return sector_count ? sector_count(image_count) : image_count;
}
int layer_read_extent(int lba, int raw, uint8_t* buffer, int size) {
    const auto read_extent = g_mod_hooks.read_disc_extent;
    return read_extent ? read_extent(lba, raw, buffer, size) : 0;
}
void layer_patch_sector(int lba, int raw, uint8_t* buffer, int length) {
    if (const auto patch = g_mod_hooks.patch_disc_sector) patch(lba, raw, buffer, length);
}
int layer_cdda_track_count() {
    const auto track_count = g_mod_hooks.cdda_track_count;
    return track_count ? track_count() : 0;
}
int layer_cdda_track_start(int track) {
    const auto track_start = g_mod_hooks.cdda_track_start;
    return track_start ? track_start(track) : 0;
}
int layer_read_cdda_sector(int lba, uint8_t* buffer, int size, int* stock_lba) {
    const auto read_cdda = g_mod_hooks.read_cdda_sector;
    return read_cdda ? read_cdda(lba, buffer, size, stock_lba) : 0;
}

bool extents_present() { return layer_extent_start() != 0; }
bool mod_cdda_present() { return layer_cdda_track_count() != 0; }

// A sector from an appended extent or from the image, with the mod plan's patches applied.
int read_layered(PS1::ISOReader* reader, int lba, uint8_t* out, int len, bool raw) {
    // len may be larger than one sector but not smaller. Just this many bytes are read from the
    // image and offered for patching.
    const int size = raw ? int(PS1::kRawSectorSize) : int(PS1::kUserDataSize);
    if (!reader || !out || len < size) return 0;
    // The extent is asked before the sign of lba is checked, so a negative LBA can be served by an
    // extent but not by the image.
    if (!layer_read_extent(lba, raw ? 1 : 0, out, len)) {
        if (lba < 0) return 0;
        const bool ok = raw ? reader->ReadRawSector(uint32_t(lba), out) : reader->ReadSector(uint32_t(lba), out);
        if (!ok) return 0;
    }
    // Patching comes after both sources, so it applies to extent sectors and image sectors alike.
    layer_patch_sector(lba, raw ? 1 : 0, out, size);
    return 1;
}

// Without the mod runtime, files are looked up on the mounted image and read as they are; the message says
// what failed.
struct DiscFile {
    PS1::ISOReader* reader = nullptr;
    PS1::ISOFileEntry entry;
    // Null means the lookup succeeded; entry is meaningful only then.
    const char* error = nullptr;
    // Closes the reader on each way out of the using function, exceptions included. A copy of this
    // struct would close the same reader twice, so it is filled by reference.
    ~DiscFile() { iso_close(reader); }
};

// Leaves the reader open in f, so the caller can go on to read the file's sectors through it.
void find_disc_file(const std::string& path, DiscFile& f) {
    const char* disc = cdrom_mounted_path();
    if (!disc || !*disc) {
        f.error = "no disc mounted";
        return;
    }
    f.reader = iso_open(disc);
    if (!f.reader) {
        f.error = "cannot open disc";
        return;
    }
    if (!f.reader->FindFile(path, f.entry) || f.entry.is_directory) f.error = "not found on the disc";
}

}  // namespace

extern "C" {

PS1::ISOReader* iso_open(const char* path) {
    if (!path) return nullptr;
    // The non-throwing new turns a failed allocation into the same null result as an image that
    // doesn't open.
    auto* reader = new (std::nothrow) PS1::ISOReader();
    if (!reader) return nullptr;
    if (!reader->Open(path)) {
        delete reader;
        return nullptr;
    }
    return reader;
}

void iso_close(PS1::ISOReader* reader) {
    if (!reader) return;
    reader->Close();
    delete reader;
}

int iso_read_sector(PS1::ISOReader* reader, int lba, uint8_t* out, int len) {
    return read_layered(reader, lba, out, len, false);
}

int iso_read_raw_sector(PS1::ISOReader* reader, int lba, uint8_t* out, int len) {
    return read_layered(reader, lba, out, len, true);
}

int iso_sector_count(PS1::ISOReader* reader) {
    if (!reader) return 0;
    return layer_sector_count(int(reader->GetSectorCount()));
}

// Appended extents count as one extra track after the image's own: an image with 3 tracks reports
// 4, and iso_track_start_lba answers for track 4 with the extent start. A null reader gives 1
// here, not 0.
int iso_track_count(PS1::ISOReader* reader) {
    if (!reader) return 1;
    return int(reader->TrackCount()) + (extents_present() ? 1 : 0);
}

int iso_track_start_lba(PS1::ISOReader* reader, int track) {
    if (!reader) return 0;
    if (extents_present() && track == int(reader->TrackCount()) + 1) return layer_extent_start();
    return int(reader->TrackStartLBA(track));
}

int iso_track_pregap_lba(PS1::ISOReader* reader, int track) {
    if (!reader) return 0;
    // The extent track has no pregap, so this is the same LBA as its start.
    if (extents_present() && track == int(reader->TrackCount()) + 1) return layer_extent_start();
    return int(reader->TrackPregapLBA(track));
}

// The extent track needs no case of its own: TrackIsAudio answers false for a number the image
// doesn't list, which makes it a data track.
int iso_track_is_audio(PS1::ISOReader* reader, int track) { return reader && reader->TrackIsAudio(track) ? 1 : 0; }

int iso_cdda_track_count(PS1::ISOReader* reader) {
    return mod_cdda_present() ? layer_cdda_track_count() : iso_track_count(reader);
}

int iso_cdda_track_start_lba(PS1::ISOReader* reader, int track) {
    return mod_cdda_present() ? layer_cdda_track_start(track) : iso_track_start_lba(reader, track);
}

int iso_cdda_track_pregap_lba(PS1::ISOReader* reader, int track) {
    return mod_cdda_present() ? layer_cdda_track_start(track) : iso_track_pregap_lba(reader, track);
}

int iso_cdda_track_is_audio(PS1::ISOReader* reader, int track) {
    // Track 1 counts as data and the rest as audio, so with a count of 5 tracks 2 to 5 answer 1.
    if (mod_cdda_present()) return track >= 2 && track <= layer_cdda_track_count() ? 1 : 0;
    return iso_track_is_audio(reader, track);
}

int iso_cdda_sector_count(PS1::ISOReader* reader) {
    // Track 0 asks the hook for the end of the disc rather than the start of a track.
    return mod_cdda_present() ? layer_cdda_track_start(0) : iso_sector_count(reader);
}

int iso_read_cdda_sector(PS1::ISOReader* reader, int lba, uint8_t* out, int len) {
    if (!mod_cdda_present()) return iso_read_raw_sector(reader, lba, out, len);
    if (!reader || !out || len < int(PS1::kRawSectorSize)) return 0;
    int stock_lba = 0;
    const int r = layer_read_cdda_sector(lba, out, len, &stock_lba);
    if (r == 1) return 1;
    // Result 1 means the hook has filled out itself. Result 2 means the sector is the image's own
    // and must be read at stock_lba, which can differ from lba. Other results count as a failed
    // read.
    if (r == 2) return stock_lba >= 0 && reader->ReadRawSector(uint32_t(stock_lba), out) ? 1 : 0;
    return 0;
}

int iso_disc_file_extent(const char* path, uint32_t* lba, uint32_t* size) {
    // A set hook takes the whole request, including the handling of null arguments. Without it
    // both outputs are zeroed first, so a failure leaves no old values behind.
    if (const auto extent = g_mod_hooks.disc_file_extent) return extent(path, lba, size);
    if (lba) *lba = 0;
    if (size) *size = 0;
    if (!path || !*path || !lba || !size) return 0;
    DiscFile f;
    find_disc_file(path, f);
    if (f.error || f.entry.size == 0 || f.entry.size > kLargestDiscFile) return 0;
    *lba = f.entry.lba;
    *size = f.entry.size;
    return 1;
}

}  // extern "C"

namespace KelvardinV4 {

bool iso_read_disc_file_sectors(const std::string& path, uint32_t max_bytes, std::vector<uint8_t>& out, uint32_t& lba,
                                uint32_t& size, std::string* error) {
    if (const auto read = g_mod_hooks.read_disc_file_sectors) return read(path, max_bytes, out, lba, size, error);
    out.clear();
    lba = 0;
    size = 0;
    // Empties out again, so sectors read before a failure don't reach the caller.
    auto fail = [&](const std::string& text) {
        if (error) *error = path + ": " + text;
        out.clear();
        return false;
    };
    // String and vector allocations can throw, and so can the lookup; an exception becomes a false
    // return with its text in error.
    try {
        DiscFile f;
        find_disc_file(path, f);
        if (f.error) return fail(f.error);
        const uint32_t bytes = f.entry.size;
        if (bytes == 0 || bytes > kLargestDiscFile || (max_bytes != 0 && bytes > max_bytes))
            return fail("unsupported size " + std::to_string(bytes));
        // Rounds up to whole sectors: 5000 bytes give 3 sectors and a 6144-byte buffer, while size
        // still reports 5000.
        const uint32_t sectors = (bytes + 2047u) / 2048u;
        out.resize(size_t(sectors) * 2048u);
        for (uint32_t i = 0; i < sectors; ++i) {
            const int sector = int(f.entry.lba + i);
            if (!iso_read_sector(f.reader, sector, out.data() + size_t(i) * 2048u, 2048))
                return fail("unreadable sector " + std::to_string(sector));
        }
        // Set only after the last sector has been read, so both stay 0 on failure.
        lba = f.entry.lba;
        size = bytes;
        return true;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace KelvardinV4
