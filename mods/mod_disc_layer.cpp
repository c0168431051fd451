// The mod runtime's disc layer as the disc interface reaches it: the installed plan's disc writes and overlays
// laid over every sector read, the sector indices they are found by, the data extents and CD audio tracks
// plug-ins append during their activation, and the committed plan's fingerprint the resident packs key on.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "disc/disc_image.h"
#include "mods/mod_plugin_api.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

namespace mod_disc_layer {
namespace {

using namespace KelvardinV4;

// Size of a raw sector, and also of one CD audio sector, so raw patch offsets and audio resources
// both count in units of it.
constexpr uint32_t kRawSector = 2352;
constexpr uint32_t kUserSector = 2048;
constexpr uint32_t kExtentSector = 2336;  // Mode 2: 8-byte subheader and 2328 bytes
constexpr uint32_t kExtentEnd = 449850;   // one past 99:59:74
// An end is accepted up to this value. Track 0 reports the end of the last track as an LBA, so the
// end must itself have a time: 449849 + 150 = 449999 frames, or 99:59:74.
constexpr uint32_t kAudioEnd = 449849;
// Appended tracks are numbered from 2, so 98 of them reach track 99, the highest a CD can have.
constexpr size_t kMaxAudioTracks = 98;

bool layer_on(const RuntimeMods& s) { return s.disc_layer_enabled; }

// One pass of the patch routine over one view of the sector. False when a guard failed (the plan is then off).
bool patch_view(RuntimeMods& s, uint32_t lba, bool raw, uint8_t* buffer, uint32_t length) {
    // The two views have separate indices because their offsets count different sector sizes: LBA
    // 1 starts at offset 2352 in the raw view and at 2048 in the user view.
    const RuntimeMods::SectorIndex& writes = raw ? s.raw_write_index : s.user_write_index;
    const RuntimeMods::SectorIndex& overlays = raw ? s.raw_overlay_index : s.user_overlay_index;
    const auto w = writes.find(lba);
    const auto o = overlays.find(lba);
    const bool have_writes = w != writes.end(), have_overlays = o != overlays.end();
    if (!have_writes && !have_overlays) return true;

    const ModPatchTarget target = raw ? ModPatchTarget::disc_raw : ModPatchTarget::disc_user;
    // The length doubles as the sector size here, so it must equal the size the index was built
    // with, 2352 raw or 2048 user. Otherwise the base would not match the plan's offsets.
    const uint64_t base = uint64_t(lba) * length, end = base + length;
    // Both loops below use this same filter, so no write is applied whose expected bytes were not
    // compared first.
    auto applies = [&](const ModResolution::Write& write) {
        return write.target == target && write.offset >= base && write.offset + write.expected.size() <= end;
    };
    if (have_writes) {
        // All the sector's guards are compared before a byte changes. A mismatch therefore leaves
        // this view of the buffer as it came in, and no guard sees the output of another write of
        // the same view.
        for (const uint64_t i : w->second) {
            if (i >= s.plan.writes.size() || !applies(s.plan.writes[i])) continue;
            const ModResolution::Write& write = s.plan.writes[i];
            const uint64_t at = write.offset - base;
            for (size_t k = 0; k < write.expected.size(); ++k) {
                if (buffer[at + k] == write.expected[k]) continue;
                std::fprintf(stderr,
                             "kelvardin: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc "
                             "overlay disabled)\n",
                             s.plan.fingerprint.c_str(), lba, size_t(at));
                // The flag covers the whole plan: patch_committed_disc_sector tests it first, so
                // one mismatch stops patching for the sectors read afterwards too.
                s.disc_plan_rejected = true;
                return false;
            }
        }
        // A write never crosses its sector; bytes that would lie outside the buffer are left alone all the same.
        auto put = [&](uint64_t at, const std::vector<uint8_t>& bytes) {
            // Tested before the subtraction in the next line, which is unsigned and would wrap for
            // a position past the end.
            if (at >= length) return;
            std::memcpy(buffer + at, bytes.data(), size_t(std::min<uint64_t>(bytes.size(), length - at)));
        };
        for (const uint64_t i : w->second) {
            if (i >= s.plan.writes.size() || !applies(s.plan.writes[i])) continue;
            const ModResolution::Write& write = s.plan.writes[i];
            const uint64_t at = write.offset - base;
            // With fields, only the field ranges are stored, each at its offset from the start of
            // the write, and the bytes between them keep their disc value. A field at offset 4 of
            // a write at 100 lands at 104.
            if (write.fields.empty())
                put(at, write.replace);
            else
                for (const ModResolution::Write::Field& f : write.fields) put(at + f.offset, f.replace);
        }
    }
    if (have_overlays) {
        // Overlays go on after the writes and have no guard, so they win where both touch a byte.
        // Among overlays the later one in the plan wins, since the index lists them in plan order.
        for (const uint64_t i : o->second) {
            if (i >= s.plan.overlays.size()) continue;
            const ModResolution::Overlay& overlay = s.plan.overlays[i];
            if (overlay.target != target || !overlay.payload) continue;
            const uint64_t n = overlay.payload->size();
            // Clips the overlay to this sector. With 2000 bytes at user offset 3000, LBA 1 (2048
            // to 4096) takes the first 1096 at buffer position 952, and LBA 2 takes the other 904
            // at position 0.
            const uint64_t lo = std::max(base, overlay.offset), hi = std::min(end, overlay.offset + n);
            if (lo < hi)
                std::memcpy(buffer + (lo - base), overlay.payload->data() + (lo - overlay.offset), size_t(hi - lo));
        }
    }
    return true;
}

// The BCD minute, second and frame of an LBA (150 frames of lead-in before LBA 0).
void put_header_time(uint8_t* out, uint32_t lba) {
    // LBA 16 gives 166 frames: minute 0, second 2, frame 16, stored as 00 02 16 in hexadecimal
    // digits.
    const uint32_t v = lba + 150;
    auto bcd = [](uint32_t x) { return uint8_t((x / 10) << 4 | (x % 10)); };
    out[0] = bcd(v / 4500);
    out[1] = bcd((v / 75) % 60);
    out[2] = bcd(v % 75);
}

// The disc that plug-ins extend: the derived image when the plan built one, else the committed stock image.
std::string effective_disc(const RuntimeMods& s) {
    return (!s.effective_disc_path.empty() ? s.effective_disc_path : s.disc_path).string();
}

bool append_audio_track(RuntimeMods& s, uint32_t count, uint32_t stock_lba, const uint8_t* data, uint32_t* first) {
    *first = 0;
    if (count == 0 || !s.disc_additions_open || s.audio_tracks.size() >= kMaxAudioTracks) return false;
    // Tracks lie back to back from 150 on, each starting where the one before ends, so the last
    // one also gives the end of the whole audio area.
    const uint32_t start = s.audio_tracks.empty() ? 150 : s.audio_tracks.back().first_lba + s.audio_tracks.back().count;
    if (uint64_t(start) + count > kAudioEnd) return false;
    // The sectors are read through this pointer later on, so the memory behind it must stay valid
    // as long as the track can be played. Null marks a stock track, found through stock_lba
    // instead.
    s.audio_tracks.push_back({start, count, stock_lba, data});
    *first = start;
    return true;
}

// One record of a batch of audio tracks; its outputs are zero unless it was appended.
bool append_cdda_record(RuntimeMods& s, const PsxModCddaTrack& t, uint32_t* first, uint32_t* sectors) {
    *first = 0;
    *sectors = 0;
    // A record is either a slice of a resource or a whole stock track; fields that belong to the
    // other kind must be zero, or the record is refused.
    if (t.resource) {
        if (t.stock_track != 0 || t.sectors == 0) return false;
        const uint8_t* bytes = nullptr;
        uint64_t size = 0;
        if (!psx_mod_current_resource_bytes(t.resource, &bytes, &size)) return false;
        // The first test keeps the subtraction from wrapping, and the product is taken in 64 bits.
        // Two sectors at offset 44 need a resource of at least 44 + 4704 = 4748 bytes.
        if (t.offset > size || size - t.offset < uint64_t(t.sectors) * kRawSector) return false;
        if (!append_audio_track(s, t.sectors, 0, bytes + t.offset, first)) return false;
        *sectors = t.sectors;
        return true;
    }
    if (t.offset != 0 || t.sectors != 0) return false;
    const std::string path = effective_disc(s);
    if (path.empty()) return false;
    PS1::ISOReader reader;
    if (!reader.Open(path)) return false;
    const int tracks = int(reader.TrackCount());
    const int n = int(t.stock_track);
    if (n < 1 || n > tracks || !reader.TrackIsAudio(n)) return false;
    const int64_t start = reader.TrackStartLBA(n);
    // The track stops at the pregap of the next one, so that pregap is not played as part of it;
    // the last track runs to the end of the image. A start of 20000 and a next pregap at 29850
    // give 9850 sectors.
    const int64_t end = n < tracks ? int64_t(reader.TrackPregapLBA(n + 1)) : int64_t(reader.GetSectorCount());
    if (end <= start) return false;
    if (!append_audio_track(s, uint32_t(end - start), uint32_t(start), nullptr, first)) return false;
    *sectors = uint32_t(end - start);
    return true;
}

}  // namespace
}  // namespace mod_disc_layer

namespace KelvardinV4 {

void patch_committed_disc_sector(uint32_t lba, int raw, uint8_t* buffer, uint32_t length) {
    RuntimeMods& s = KelvardinV4::mod_runtime_state();
    if (!s.initialized || length == 0 || !buffer || s.disc_plan_rejected) return;
    // A raw Mode 2 Form 1 sector also carries user data at byte 24, which the user view addresses.
    const bool user_pass = raw && length >= 2072 && buffer[15] == 2 && (buffer[18] & 0x20) == 0;
    // The raw view goes first. Whether the user pass follows was settled above from the mode and
    // submode bytes as read, because raw writes may change those bytes; 2072 is the 24 bytes
    // before the user data plus its 2048.
    if (!mod_disc_layer::patch_view(s, lba, raw != 0, buffer, length)) return;
    if (user_pass && !s.disc_plan_rejected)
        mod_disc_layer::patch_view(s, lba, false, buffer + 24, mod_disc_layer::kUserSector);
}

// The indices hold positions in the plan's vectors, so they must be rebuilt whenever the plan's
// writes or overlays change.
void mod_build_disc_indices(RuntimeMods& s) {
    s.raw_write_index.clear();
    s.user_write_index.clear();
    s.raw_overlay_index.clear();
    s.user_overlay_index.clear();
    // Sectors past the last LBA a 32-bit address reaches are never read, so nothing is indexed for them.
    constexpr uint64_t kLastLba = 0xFFFFFFFFu;
    for (size_t i = 0; i < s.plan.writes.size(); ++i) {
        const ModResolution::Write& w = s.plan.writes[i];
        if (w.target == ModPatchTarget::main_exe) continue;
        const bool raw = w.target == ModPatchTarget::disc_raw;
        // A write is listed only under the sector of its first byte: raw offset 4800 falls in
        // sector 2, which begins at 4704.
        const uint64_t sector = w.offset / (raw ? mod_disc_layer::kRawSector : mod_disc_layer::kUserSector);
        if (sector <= kLastLba) (raw ? s.raw_write_index : s.user_write_index)[uint32_t(sector)].push_back(i);
    }
    for (size_t i = 0; i < s.plan.overlays.size(); ++i) {
        const ModResolution::Overlay& o = s.plan.overlays[i];
        // Empty payloads are skipped, which also keeps the last-byte sum below from going one
        // under the offset.
        const uint64_t n = o.payload ? o.payload->size() : 0;
        if (n == 0 || o.target == ModPatchTarget::main_exe) continue;
        const bool raw = o.target == ModPatchTarget::disc_raw;
        const uint64_t size = raw ? mod_disc_layer::kRawSector : mod_disc_layer::kUserSector;
        // The sector of the last byte, inclusive: 2000 bytes at user offset 3000 end at 4999, so
        // sectors 1 and 2 are listed. The cap also bounds the loop, whose 64-bit counter can step
        // past the last LBA without wrapping.
        const uint64_t last = std::min((o.offset + n - 1) / size, kLastLba);
        RuntimeMods::SectorIndex& index = raw ? s.raw_overlay_index : s.user_overlay_index;
        for (uint64_t sector = o.offset / size; sector <= last; ++sector) index[uint32_t(sector)].push_back(i);
    }
}

}  // namespace KelvardinV4

using RuntimeMods = KelvardinV4::RuntimeMods;

extern "C" {

int mod_runtime_disc_extent_start(void) {
    const RuntimeMods& s = KelvardinV4::mod_runtime_state();
    return mod_disc_layer::layer_on(s) && !s.disc_extents.empty() ? int(s.extent_start_lba) : 0;
}

int mod_runtime_disc_sector_count(int image_count) {
    const RuntimeMods& s = KelvardinV4::mod_runtime_state();
    if (!mod_disc_layer::layer_on(s) || s.disc_extents.empty() || s.extent_start_lba == 0) return image_count;
    const RuntimeMods::DiscExtent& last = s.disc_extents.back();
    // The extents are contiguous, so the end of the last one is the end of them all; an image that
    // is longer keeps its own count.
    return std::max(image_count, int(last.first_lba + last.count));
}

int mod_runtime_read_disc_extent(int lba, int raw, uint8_t* buffer, int size) {
    const RuntimeMods& s = KelvardinV4::mod_runtime_state();
    if (!buffer || size < (raw ? int(mod_disc_layer::kRawSector) : int(mod_disc_layer::kUserSector))) return 0;
    // Every drive read asks: a sector of the stock image answers after one comparison.
    if (!mod_disc_layer::layer_on(s) || s.disc_extents.empty() || s.extent_start_lba == 0 || lba < 0 ||
        uint32_t(lba) < s.extent_start_lba)
        return 0;
    const uint32_t at = uint32_t(lba);
    // Extents follow each other without gaps, in LBA order.
    const auto it = std::upper_bound(s.disc_extents.begin(), s.disc_extents.end(), at,
                                     [](uint32_t v, const RuntimeMods::DiscExtent& e) { return v < e.first_lba; });
    // The search yields the first extent starting after the sector, so only the one before it can
    // hold the sector. With extents at 1000 (10 sectors) and 1010 (5), sector 1012 selects the
    // second.
    if (it == s.disc_extents.begin()) return 0;
    const RuntimeMods::DiscExtent& e = *(it - 1);
    if (at - e.first_lba >= e.count || !e.data) return 0;
    const uint8_t* source = e.data + size_t(at - e.first_lba) * mod_disc_layer::kExtentSector;
    // The user view skips the 8-byte subheader and takes the 2048 bytes after it.
    if (!raw) {
        std::memcpy(buffer, source + 8, mod_disc_layer::kUserSector);
        return 1;
    }
    // Extents store no sync or header, so a raw read rebuilds them: 12 sync bytes, 3 of time, 1 of
    // mode and the stored 2336 make 2352.
    static const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(buffer, kSync, sizeof kSync);
    mod_disc_layer::put_header_time(buffer + 12, at);
    buffer[15] = 2;
    std::memcpy(buffer + 16, source, mod_disc_layer::kExtentSector);
    return 1;
}

void mod_runtime_patch_disc_sector(int lba, int raw, uint8_t* buffer, int length) {
    // A negative LBA is turned away before the cast, which would make a huge sector number of it.
    if (!KelvardinV4::mod_runtime_state().disc_layer_enabled || lba < 0 || length <= 0) return;
    KelvardinV4::patch_committed_disc_sector(uint32_t(lba), raw, buffer, uint32_t(length));
}

// The appending calls do not test this flag, so extents and tracks can be added while it is off;
// the readers report none until it is set.
void mod_runtime_enable_disc_patches(void) { KelvardinV4::mod_runtime_state().disc_layer_enabled = true; }

int mod_runtime_cdda_track_count(void) {
    const RuntimeMods& s = KelvardinV4::mod_runtime_state();
    // One more than the appended tracks, because their numbers start at 2; zero means that the
    // layer supplies no audio.
    return mod_disc_layer::layer_on(s) && !s.audio_tracks.empty() ? int(s.audio_tracks.size()) + 1 : 0;
}

int mod_runtime_cdda_track_start(int track) {
    const RuntimeMods& s = KelvardinV4::mod_runtime_state();
    if (!mod_disc_layer::layer_on(s) || s.audio_tracks.empty()) return 0;
    // Track 0 asks for the lead-out, as in a CD table of contents.
    if (track == 0) return int(s.audio_tracks.back().first_lba + s.audio_tracks.back().count);
    if (track >= 2 && size_t(track - 2) < s.audio_tracks.size())
        return int(s.audio_tracks[size_t(track - 2)].first_lba);
    return 0;
}

// Returns 1 when the buffer was filled from a resource, 2 when only stock_lba was set and the
// caller has to read that stock sector itself, and 0 when no appended track holds the sector.
int mod_runtime_read_cdda_sector(int lba, uint8_t* buffer, int size, int* stock_lba) {
    if (!buffer || !stock_lba || size < int(mod_disc_layer::kRawSector)) return 0;
    const RuntimeMods& s = KelvardinV4::mod_runtime_state();
    if (!mod_disc_layer::layer_on(s) || s.audio_tracks.empty() || lba < 0) return 0;
    const uint32_t at = uint32_t(lba);
    for (const RuntimeMods::AudioTrack& t : s.audio_tracks) {
        if (at < t.first_lba || at - t.first_lba >= t.count) continue;
        if (t.data) {
            std::memcpy(buffer, t.data + size_t(at - t.first_lba) * mod_disc_layer::kRawSector,
                        mod_disc_layer::kRawSector);
            return 1;
        }
        *stock_lba = int(t.stock_lba + (at - t.first_lba));
        // For a track at 150 taken from stock LBA 20000, sector 160 maps to 20010.
        return 2;
    }
    return 0;
}

int psx_mod_append_disc_extent(const char* resource, uint64_t offset, uint32_t count, uint32_t* first_lba) {
    if (first_lba) *first_lba = 0;
    RuntimeMods& s = KelvardinV4::mod_runtime_state();
    if (!first_lba || count == 0 || !s.disc_additions_open) return 0;
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
    if (!psx_mod_current_resource_bytes(resource, &bytes, &size)) return 0;
    if (offset > size || size - offset < uint64_t(count) * mod_disc_layer::kExtentSector) return 0;
    uint32_t first = 0;
    if (s.disc_extents.empty()) {
        const std::string path = mod_disc_layer::effective_disc(s);
        if (path.empty()) return 0;
        PS1::ISOReader reader;
        if (!reader.Open(path) || reader.TrackCount() > mod_disc_layer::kMaxAudioTracks) return 0;
        // The first extent starts right after the image's last sector. Later ones continue from
        // the previous extent without opening the image, which keeps the range free of the gaps
        // the reader's search does not expect.
        first = reader.GetSectorCount();
        if (first == 0) return 0;
    } else {
        first = s.disc_extents.back().first_lba + s.disc_extents.back().count;
    }
    if (uint64_t(first) + count > mod_disc_layer::kExtentEnd) return 0;
    const uint8_t* data = bytes + offset;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* sector = data + size_t(i) * mod_disc_layer::kExtentSector;
        // A Mode 2 subheader is four bytes stored twice. A sector whose copies differ, as with a
        // wrong offset, refuses the whole extent.
        if (std::memcmp(sector, sector + 4, 4) != 0) return 0;
    }
    // State changes only after the last check, so a refused call leaves the extents and their
    // start as they were.
    if (s.disc_extents.empty()) s.extent_start_lba = first;
    s.disc_extents.push_back({first, count, data});
    *first_lba = first;
    return 1;
}

int psx_mod_append_cdda_tracks(const PsxModCddaTrack* tracks, uint32_t count, uint32_t* first_lbas,
                               uint32_t* sector_counts) {
    if (!first_lbas || !sector_counts || count == 0 || count > mod_disc_layer::kMaxAudioTracks) return 0;
    std::fill(first_lbas, first_lbas + count, 0u);
    std::fill(sector_counts, sector_counts + count, 0u);
    RuntimeMods& s = KelvardinV4::mod_runtime_state();
    if (!tracks || !s.disc_additions_open || s.audio_tracks.size() + count > mod_disc_layer::kMaxAudioTracks) return 0;
    // The batch is all or nothing: if a record fails, the list shrinks back to this size and the
    // outputs already filled are zeroed again.
    const size_t before = s.audio_tracks.size();
    for (uint32_t i = 0; i < count; ++i) {
        if (mod_disc_layer::append_cdda_record(s, tracks[i], &first_lbas[i], &sector_counts[i])) continue;
        s.audio_tracks.resize(before);
        std::fill(first_lbas, first_lbas + count, 0u);
        std::fill(sector_counts, sector_counts + count, 0u);
        return 0;
    }
    return 1;
}

}  // extern "C"
