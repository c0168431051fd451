// CHD images in the disc image reader: the TOC and span table built from the CD track metadata, and frames
// read out of decoded hunks (one hunk cached).
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "disc/chd_file.h"
#include "disc/disc_image.h"
#include "disc/disc_image_internal.h"

namespace PS1 {

uint32_t chd_total_frames(const CHDState& state) { return state.total_frames; }

namespace {

constexpr uint32_t kFrameBytes = 2448;
// A disc is at most 100 minutes long; track data must also lie inside the frames the file stores.
constexpr uint64_t kMaxDiscFrames = 100 * 60 * 75;

bool mode_from_type(const char* type, CHDTrackMode* mode) {
    static const struct {
        const char* name;
        CHDTrackMode mode;
    } kTypes[] = {
        {"MODE1", CHDTrackMode::MODE1},
        {"MODE1_RAW", CHDTrackMode::MODE1_RAW},
        {"MODE2", CHDTrackMode::MODE2},
        {"MODE2_FORM1", CHDTrackMode::MODE2_FORM1},
        {"MODE2_FORM2", CHDTrackMode::MODE2_FORM2},
        {"MODE2_FORM_MIX", CHDTrackMode::MODE2_FORM_MIX},
        {"MODE2_RAW", CHDTrackMode::MODE2_RAW},
        {"AUDIO", CHDTrackMode::AUDIO},
    };
    for (const auto& t : kTypes)
        if (std::strcmp(type, t.name) == 0) {
            *mode = t.mode;
            return true;
        }
    return false;
}

// Where the 2048 bytes of user data lie in a stored frame. Cooked types keep neither sync nor header:
// Mode 1 and Form 1 frames start with the user data, Mode 2 and mixed-form frames with the 8-byte sub-header.
uint32_t user_data_offset(CHDTrackMode mode) {
    switch (mode) {
    case CHDTrackMode::MODE1:
    case CHDTrackMode::MODE2_FORM1:
    case CHDTrackMode::MODE2_FORM2: return 0;
    case CHDTrackMode::MODE2:
    case CHDTrackMode::MODE2_FORM_MIX: return 8;
    case CHDTrackMode::MODE1_RAW: return 16;
    case CHDTrackMode::MODE2_RAW:
    case CHDTrackMode::AUDIO: return 24;
    }
    return 24;
}

// Only these types store whole 2352-byte sectors.
bool mode_is_raw(CHDTrackMode mode) {
    return mode == CHDTrackMode::MODE1_RAW || mode == CHDTrackMode::MODE2_RAW || mode == CHDTrackMode::AUDIO;
}

// 2352 bytes of frame lba; mode receives the span's type and has_data whether it is stored (not a gap).
bool read_chd_raw(CHDState& state, uint32_t lba, uint8_t* out, CHDTrackMode* mode, bool* has_data = nullptr) {
    const CHDSpan* span = nullptr;
    for (const CHDSpan& s : state.spans)
        if (lba >= s.lba && lba - s.lba < s.count) {
            span = &s;
            break;
        }
    if (!span) return false;
    if (mode) *mode = span->mode;
    if (has_data) *has_data = span->has_data;
    if (!span->has_data) {
        std::memset(out, 0, kRawSectorSize);
        return true;
    }
    const uint64_t f = span->frame_offset + (lba - span->lba);
    const uint64_t hunk = f / state.frames_per_hunk;
    if (hunk > 0xFFFFFFFFull) return false;
    const uint64_t offset = (f % state.frames_per_hunk) * kFrameBytes;
    if (offset + kRawSectorSize > state.hunk_buffer.size()) return false;
    if (int64_t(hunk) != state.cached_hunk) {
        if (chd_read(state.file, uint32_t(hunk), state.hunk_buffer.data()) != CHDERR_NONE) {
            state.cached_hunk = -1;
            return false;
        }
        state.cached_hunk = int64_t(hunk);
    }
    std::memcpy(out, state.hunk_buffer.data() + offset, kRawSectorSize);
    if (span->mode == CHDTrackMode::AUDIO)
        for (uint32_t i = 0; i < kRawSectorSize; i += 2) std::swap(out[i], out[i + 1]);
    return true;
}

}  // namespace

namespace {

// Why chd_open refused a file, as the end of "The CHD disc image could not be opened: ...".
const char* chd_open_problem(ChdError err) {
    switch (err) {
    case CHDERR_FILE_NOT_FOUND: return "the file cannot be opened";
    case CHDERR_REQUIRES_PARENT: return "it needs a parent CHD, which is not used";
    case CHDERR_READ_ERROR: return "the file cannot be read";
    case CHDERR_UNSUPPORTED_VERSION: return "it is not a version 5 CHD";
    case CHDERR_UNSUPPORTED_FORMAT: return "it is compressed with a codec this reader does not know";
    case CHDERR_DECOMPRESSION_ERROR: return "its metadata does not decompress";
    default: return "it is not a CHD file, or its header or hunk map is damaged";
    }
}

}  // namespace

bool ISOReader::OpenCHD(const std::string& path) {
    auto state = std::make_unique<CHDState>();
    const auto refuse = [&](const char* why) {
        open_problem = why;
        return false;
    };
    if (const ChdError err = chd_open(path, &state->file); err != CHDERR_NONE) return refuse(chd_open_problem(err));
    const ChdHeader* header = chd_get_header(state->file);
    if (!header || header->hunk_bytes == 0 || header->hunk_bytes % kFrameBytes != 0)
        return refuse("its hunk size is not a whole number of CD frames");
    state->hunk_bytes = header->hunk_bytes;
    state->frames_per_hunk = header->hunk_bytes / kFrameBytes;
    state->hunk_buffer.assign(header->hunk_bytes, 0);
    const uint64_t stored_frames = uint64_t(header->hunk_count) * state->frames_per_hunk;

    std::vector<CDTrack> toc;
    uint64_t lba = 0;
    uint64_t frame = 0;
    for (uint32_t i = 0;; ++i) {
        char text[256] = {};
        char type[64] = {}, subtype[64] = {}, pgtype[64] = {}, pgsub[64] = {};
        int number = 0, frames = 0, pregap = 0, postgap = 0;
        bool long_form = false;
        ChdError err = chd_get_metadata(state->file, kChdMetaTrackV2, i, text, 255, nullptr);
        if (err == CHDERR_NONE) {
            if (std::sscanf(text,
                            "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s POSTGAP:%d",
                            &number, type, subtype, &frames, &pregap, pgtype, pgsub, &postgap) < 8)
                return refuse("its track metadata is damaged");
            long_form = true;
        } else {
            std::memset(text, 0, sizeof text);
            err = chd_get_metadata(state->file, kChdMetaTrackV1, i, text, 255, nullptr);
            if (err == CHDERR_METADATA_NOT_FOUND) break;
            if (err != CHDERR_NONE) return refuse("its metadata cannot be read");
            if (std::sscanf(text, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", &number, type, subtype, &frames) < 4)
                return refuse("its track metadata is damaged");
            pregap = 0;
        }
        if (number != int(i) + 1 || frames < 1) return refuse("its track list is out of order or has an empty track");
        CHDTrackMode mode;
        if (!mode_from_type(type, &mode)) return refuse("a track has a type this reader does not know");
        // The track's frames must be stored in the file (a header may claim far more hunks than the file
        // holds); the disc must stay within a CD's length.
        if (frame + uint64_t(frames) > stored_frames)
            return refuse("its track list claims more frames than the file stores");
        for (uint64_t h = frame / state->frames_per_hunk; h <= (frame + uint64_t(frames) - 1) / state->frames_per_hunk;
             ++h)
            if (!chd_hunk_stored(state->file, uint32_t(h))) return refuse("hunks of a track are missing from the file");
        if (pregap < 0) pregap = 0;
        if (lba + uint64_t(pregap) + uint64_t(frames) > kMaxDiscFrames)
            return refuse("its tracks run past a CD's length");

        const uint64_t track_first_lba = lba;
        uint64_t inner = 0;
        if (long_form && pregap > 0 && std::toupper(static_cast<unsigned char>(pgtype[0])) == 'V') {
            inner = uint64_t(pregap < frames ? pregap : frames);
        } else if (pregap > 0) {
            state->spans.push_back(CHDSpan{uint32_t(lba), uint32_t(pregap), 0, mode, false});
            lba += uint64_t(pregap);
        }
        state->spans.push_back(CHDSpan{uint32_t(lba), uint32_t(frames), frame, mode, true});
        toc.push_back(CDTrack{number, mode == CHDTrackMode::AUDIO, uint32_t(lba + inner), uint32_t(track_first_lba)});
        lba += uint64_t(frames);
        frame = (frame + uint64_t(frames) + 3) / 4 * 4;
        if (number >= 99) break;
    }
    if (toc.empty()) return refuse("it lists no track");
    state->total_frames = uint32_t(lba);
    tracks = std::move(toc);
    chd = std::move(state);
    return true;
}

bool ISOReader::ReadCHDSector(uint32_t lba, uint8_t* out, bool raw) {
    uint8_t frame[kRawSectorSize];
    CHDTrackMode mode = CHDTrackMode::MODE2_RAW;
    bool mode_has_data = false;
    if (!read_chd_raw(*chd, lba, frame, &mode, &mode_has_data)) return false;
    const bool gap = !mode_has_data;
    if (raw) {
        // A cooked track stores no sync, header or parity, so it has no raw sector to give, as a cooked bin.
        if (!gap && !mode_is_raw(mode)) return false;
        std::memcpy(out, frame, kRawSectorSize);
        return true;
    }
    std::memcpy(out, frame + (gap ? 0 : user_data_offset(mode)), kUserDataSize);
    return true;
}

}  // namespace PS1
