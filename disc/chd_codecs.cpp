// Hunk codecs of CHD files: raw deflate (zlib), raw LZMA (liblzma), FLAC (libFLAC) and the CD codecs built
// from them, which split a hunk into a sector stream and a subcode stream and may drop the sync and parity
// of sectors whose parity the encoder could rebuild.
#include "disc/chd_codecs.h"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>

#include <cstring>
#include <vector>

namespace PS1 {
namespace {

constexpr uint32_t kSectorBytes = 2352;
constexpr uint32_t kSubcodeBytes = 96;
// 2352 / 4 = 588, counting one left and right pair as a single sample.
constexpr uint32_t kSamplesPerFrame = kSectorBytes / 4;  // stereo 16-bit samples in one sector

// GF(2^8) tables of the CD parity code (field polynomial 0x11D).
struct EccTables {
    uint8_t f[256];
    uint8_t b[256];
    EccTables() {
        for (int x = 0; x < 256; ++x) {
            const uint8_t fx = uint8_t((x << 1) ^ ((x & 0x80) ? 0x11D : 0));
            f[x] = fx;
            b[uint8_t(x ^ fx)] = uint8_t(x);
        }
    }
};
const EccTables kEcc;

// Computes two parity bytes for each of n_major interleaved codewords of n_minor bytes. The first
// bytes go to out[0..n_major) and the second to the n_major bytes after them, so out must hold 2 *
// n_major bytes and lie outside the d range being read.
void ecc_compute(const uint8_t* d, uint8_t* out, int n_major, int n_minor, int major_mult, int minor_inc) {
    const int size = n_major * n_minor;
    for (int m = 0; m < n_major; ++m) {
        // Codewords come in pairs for even and odd bytes. With major_mult 86, codeword 5 starts at
        // 2 * 86 + 1 = 173; with 2 it starts at 5.
        int i = (m >> 1) * major_mult + (m & 1);
        uint8_t a = 0, b = 0;
        for (int k = 0; k < n_minor; ++k) {
            const uint8_t t = d[i];
            a ^= t;
            b ^= t;
            a = kEcc.f[a];
            i += minor_inc;
            // One subtraction is enough to wrap, because minor_inc is smaller than size.
            if (i >= size) i -= size;
        }
        // b is the plain sum of the bytes, and a weights each by a power of two. The two parity
        // bytes p and q must satisfy p ^ q = b and 2p ^ q = 2a, hence 3p = 2a ^ b: the table b
        // divides by 3 to give p, and q is p ^ b.
        a = kEcc.b[uint8_t(kEcc.f[a] ^ b)];
        out[m] = a;
        out[m + n_major] = uint8_t(a ^ b);
    }
}

}  // namespace

// Expects a full 2352-byte sector and rewrites its first 12 bytes and its last 276. Data, header
// and the error detection code are taken as they are, so they must already be in place.
void cd_sector_restore_ecc(uint8_t* sector) {
    static const uint8_t sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(sector, sync, sizeof sync);
    // Mode 2 parity is computed as if the header were zero.
    uint8_t header[4] = {};
    // The mode byte at offset 15 is part of the header that gets zeroed, so it is read first and
    // the result kept for the restore at the end.
    const bool mode2 = sector[15] == 2;
    if (mode2) {
        std::memcpy(header, sector + 12, 4);
        std::memset(sector + 12, 0, 4);
    }
    // The order matters. The first call covers 86 * 24 = 2064 bytes and writes 172 bytes from
    // 0x81C; the second covers 52 * 43 = 2236 bytes, which include those 172, and writes the last
    // 104 from 0x8C8.
    ecc_compute(sector + 12, sector + 0x81C, 86, 24, 2, 86);
    ecc_compute(sector + 12, sector + 0x8C8, 52, 43, 86, 88);
    if (mode2) std::memcpy(sector + 12, header, 4);
}

// Names the same five codecs as the switch in chd_codecs_decode; a codec added to one has to be
// added to the other.
bool chd_codec_known(uint32_t codec) {
    return codec == kChdCodecZlib || codec == kChdCodecLzma || codec == kChdCodecCdZlib || codec == kChdCodecCdLzma ||
           codec == kChdCodecCdFlac;
}

// Decoder state and buffers reused from hunk to hunk, so one object can serve only one decode at a
// time. The FLAC decoder keeps this object's address for its callbacks, which means the object
// must not be copied or moved once that decoder exists.
struct ChdCodecs {
    z_stream zs{};
    bool zs_ready = false;
    lzma_stream lz = LZMA_STREAM_INIT;
    FLAC__StreamDecoder* flac = nullptr;
    std::vector<uint8_t> sectors;
    std::vector<uint8_t> subcode;

    // FLAC feed: a made-up stream header followed by the hunk's bytes.
    std::vector<uint8_t> flac_input;
    size_t flac_pos = 0;
    uint8_t* flac_out = nullptr;
    // Both counters are in stereo samples of 4 bytes; flac_write uses them to stay inside
    // flac_out.
    uint64_t flac_samples_wanted = 0;
    uint64_t flac_samples_done = 0;
    bool flac_failed = false;

    ~ChdCodecs() {
        if (zs_ready) inflateEnd(&zs);
        lzma_end(&lz);
        if (flac) FLAC__stream_decoder_delete(flac);
    }
};

namespace {

// Succeeds only if the stream fills exactly dst_bytes. The zlib state is set up on first use and
// reset afterwards, since a CD hunk may need it twice.
bool inflate_raw(ChdCodecs* c, const uint8_t* src, size_t src_bytes, uint8_t* dst, size_t dst_bytes) {
    if (!c->zs_ready) {
        // Negative window bits select raw deflate, with no zlib header or checksum, and a 32 KB
        // window.
        if (inflateInit2(&c->zs, -15) != Z_OK) return false;
        c->zs_ready = true;
    } else if (inflateReset(&c->zs) != Z_OK) {
        return false;
    }
    c->zs.next_in = const_cast<Bytef*>(src);
    c->zs.avail_in = uInt(src_bytes);
    c->zs.next_out = dst;
    c->zs.avail_out = uInt(dst_bytes);
    const int r = inflate(&c->zs, Z_FINISH);
    // Z_BUF_ERROR and Z_OK are accepted because the output can be full before the end marker is
    // reached; the full output is what decides.
    return (r == Z_STREAM_END || r == Z_OK || r == Z_BUF_ERROR) && c->zs.avail_out == 0;
}

bool lzma_raw(ChdCodecs* c, const uint8_t* src, size_t src_bytes, uint8_t* dst, size_t dst_bytes) {
    // Raw LZMA carries no header, so the decoder must be told the parameters used for encoding. No
    // match can reach back beyond the output, so a dictionary of dst_bytes suffices, with 4096 as
    // the floor.
    lzma_options_lzma opts{};
    lzma_lzma_preset(&opts, 0);
    opts.dict_size = dst_bytes < 4096 ? 4096 : uint32_t(dst_bytes);
    opts.lc = 3;
    opts.lp = 0;
    opts.pb = 2;
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opts}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_decoder(&c->lz, filters) != LZMA_OK) return false;
    c->lz.next_in = src;
    c->lz.avail_in = src_bytes;
    c->lz.next_out = dst;
    c->lz.avail_out = dst_bytes;
    // Stops when the output is full, as the stream need not carry an end marker.
    while (c->lz.avail_out > 0) {
        const size_t before = c->lz.avail_out + c->lz.avail_in;
        const lzma_ret r = lzma_code(&c->lz, LZMA_RUN);
        if (r == LZMA_STREAM_END) break;
        if (r != LZMA_OK) return false;
        if (c->lz.avail_out + c->lz.avail_in == before) return false;  // no progress: input exhausted
    }
    return c->lz.avail_out == 0;
}

FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data) {
    auto* c = static_cast<ChdCodecs*>(data);
    // Feeds the made-up header and the hunk as one stream; libFLAC may ask for more than is left
    // and then gets the remainder.
    const size_t left = c->flac_input.size() - c->flac_pos;
    if (left == 0) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    const size_t n = *bytes < left ? *bytes : left;
    std::memcpy(buffer, c->flac_input.data() + c->flac_pos, n);
    c->flac_pos += n;
    *bytes = n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// libFLAC needs this callback to work out the decode position, from which flac_cd_audio learns
// where the audio ends.
FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data) {
    *offset = static_cast<ChdCodecs*>(data)->flac_pos;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* data) {
    auto* c = static_cast<ChdCodecs*>(data);
    const uint32_t n = frame->header.blocksize;
    // Checked before anything is written, so a block that would run past the expected samples
    // never reaches the output buffer.
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16 ||
        c->flac_samples_done + n > c->flac_samples_wanted) {
        c->flac_failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    uint8_t* out = c->flac_out + c->flac_samples_done * 4;
    for (uint32_t i = 0; i < n; ++i) {
        const int16_t l = int16_t(buffer[0][i]), r = int16_t(buffer[1][i]);
        // High byte first: a left sample of 0x1234 is stored as 12 34, followed by the right one.
        out[4 * i + 0] = uint8_t(uint16_t(l) >> 8);
        out[4 * i + 1] = uint8_t(l);
        out[4 * i + 2] = uint8_t(uint16_t(r) >> 8);
        out[4 * i + 3] = uint8_t(r);
    }
    c->flac_samples_done += n;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data) {
    // libFLAC can resynchronize after an error and go on, so the flag is what makes the hunk fail.
    static_cast<ChdCodecs*>(data)->flac_failed = true;
}

// Decodes frames * 588 stereo samples (big-endian) into dst; *consumed receives the bytes of src they took.
bool flac_cd_audio(ChdCodecs* c, const uint8_t* src, size_t src_bytes, uint8_t* dst, uint32_t frames,
                   size_t* consumed) {
    if (!c->flac) {
        c->flac = FLAC__stream_decoder_new();
        if (!c->flac) return false;
        if (FLAC__stream_decoder_init_stream(c->flac, flac_read, nullptr, flac_tell, nullptr, nullptr, flac_write,
                                             nullptr, flac_error, c) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return false;
    } else if (!FLAC__stream_decoder_reset(c->flac)) {
        return false;
    }
    // The block size is halved until it is at most 2352: 8 frames give 4704 samples and then 2352,
    // while 3 frames stay at 1764.
    uint32_t block = frames * kSamplesPerFrame;
    while (block > 2352) block /= 2;
    // fLaC, a last-block STREAMINFO of 34 bytes: block sizes, unknown frame sizes, 44.1 kHz stereo 16-bit.
    static const uint8_t kHeader[] = {'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22};
    c->flac_input.assign(kHeader, kHeader + sizeof kHeader);
    // Bytes 0A C4 42 F0 pack the rate 44100 (0x0AC44) in 20 bits, channels minus one in 3 and bits
    // per sample minus one in 5. The total sample count that follows is 0, meaning unknown.
    const uint8_t info[18] = {uint8_t(block >> 8),
                              uint8_t(block),
                              uint8_t(block >> 8),
                              uint8_t(block),
                              0,
                              0,
                              0,
                              0,
                              0,
                              0,
                              0x0A,
                              0xC4,
                              0x42,
                              0xF0,
                              0,
                              0,
                              0,
                              0};
    c->flac_input.insert(c->flac_input.end(), info, info + sizeof info);
    c->flac_input.insert(c->flac_input.end(), 16, 0);  // MD5 unknown
    // 8 + 18 + 16 = 42 bytes that are not part of src and have to be taken off the final position.
    const size_t header_bytes = c->flac_input.size();
    c->flac_input.insert(c->flac_input.end(), src, src + src_bytes);
    c->flac_pos = 0;
    c->flac_out = dst;
    c->flac_samples_wanted = uint64_t(frames) * kSamplesPerFrame;
    c->flac_samples_done = 0;
    c->flac_failed = false;

    // Each call decodes one frame at least; the bound stops a stream that makes no progress.
    for (uint64_t guard = 0; c->flac_samples_done < c->flac_samples_wanted; ++guard) {
        if (guard > c->flac_samples_wanted + 64 || c->flac_failed) return false;
        if (!FLAC__stream_decoder_process_single(c->flac)) return false;
        const FLAC__StreamDecoderState s = FLAC__stream_decoder_get_state(c->flac);
        // The feed ran out before all samples arrived, so the hunk is too short.
        if (s == FLAC__STREAM_DECODER_END_OF_STREAM && c->flac_samples_done < c->flac_samples_wanted) return false;
    }
    if (c->flac_failed) return false;
    // The position counts from the start of the feed and excludes bytes that libFLAC has read
    // ahead but not decoded. A position of 10042 therefore means that 10000 bytes of src were
    // used.
    FLAC__uint64 position = 0;
    if (!FLAC__stream_decoder_get_decode_position(c->flac, &position) || position < header_bytes ||
        position - header_bytes > src_bytes)
        return false;
    *consumed = size_t(position - header_bytes);
    return true;
}

// Rebuilds interleaved frames from the two streams.
void interleave(const ChdCodecs* c, uint8_t* dst, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) {
        std::memcpy(dst + size_t(i) * kChdFrameBytes, c->sectors.data() + size_t(i) * kSectorBytes, kSectorBytes);
        std::memcpy(dst + size_t(i) * kChdFrameBytes + kSectorBytes, c->subcode.data() + size_t(i) * kSubcodeBytes,
                    kSubcodeBytes);
    }
}

// The hunk holds a bitmap with one bit per frame, the big-endian length of the sector stream, that
// stream, and the subcode up to the end. The flag picks the codec of the sectors only; subcode is
// deflate in both cases.
bool decode_cd_lz_or_zl(ChdCodecs* c, bool lzma, const uint8_t* src, size_t src_bytes, uint8_t* dst,
                        uint32_t hunk_bytes) {
    const uint32_t frames = hunk_bytes / kChdFrameBytes;
    // Rounded up to whole bytes: 8 frames take 1 byte, 10 frames take 2.
    const size_t ecc_bytes = (frames + 7) / 8;
    const size_t len_bytes = hunk_bytes < 65536 ? 2 : 3;
    if (src_bytes < ecc_bytes + len_bytes) return false;
    size_t sector_len = 0;
    for (size_t i = 0; i < len_bytes; ++i) sector_len = sector_len << 8 | src[ecc_bytes + i];
    const size_t start = ecc_bytes + len_bytes;
    // Compared by subtraction, which cannot wrap because src_bytes was found to be at least start.
    if (sector_len > src_bytes - start) return false;
    c->sectors.resize(size_t(frames) * kSectorBytes);
    c->subcode.resize(size_t(frames) * kSubcodeBytes);
    const bool ok = lzma ? lzma_raw(c, src + start, sector_len, c->sectors.data(), c->sectors.size())
                         : inflate_raw(c, src + start, sector_len, c->sectors.data(), c->sectors.size());
    if (!ok) return false;
    if (!inflate_raw(c, src + start + sector_len, src_bytes - start - sector_len, c->subcode.data(), c->subcode.size()))
        return false;
    // Bits count from the lowest: frame 10 is bit 2 of byte 1. Parity is rebuilt from decoded
    // data, so this has to follow the sector stream's decoding and precede the interleaving.
    for (uint32_t i = 0; i < frames; ++i)
        if (src[i / 8] & (1u << (i % 8))) cd_sector_restore_ecc(c->sectors.data() + size_t(i) * kSectorBytes);
    interleave(c, dst, frames);
    return true;
}

bool decode_cd_flac(ChdCodecs* c, const uint8_t* src, size_t src_bytes, uint8_t* dst, uint32_t hunk_bytes) {
    const uint32_t frames = hunk_bytes / kChdFrameBytes;
    c->sectors.resize(size_t(frames) * kSectorBytes);
    c->subcode.resize(size_t(frames) * kSubcodeBytes);
    size_t consumed = 0;
    // This layout has no bitmap and no stored length, so the subcode's start is known only once
    // the audio has been decoded.
    if (!flac_cd_audio(c, src, src_bytes, c->sectors.data(), frames, &consumed)) return false;
    if (!inflate_raw(c, src + consumed, src_bytes - consumed, c->subcode.data(), c->subcode.size())) return false;
    interleave(c, dst, frames);
    return true;
}

}  // namespace

// The caller owns the object and releases it with chd_codecs_destroy, which also accepts null.
ChdCodecs* chd_codecs_create() { return new ChdCodecs(); }

void chd_codecs_destroy(ChdCodecs* codecs) { delete codecs; }

// hunk_bytes is the decoded size, and dst must hold that much. After a failure the plain codecs
// may have written part of dst, while the CD codecs write to it only once both streams have
// decoded.
bool chd_codecs_decode(ChdCodecs* c, uint32_t codec, const uint8_t* src, size_t src_bytes, uint8_t* dst,
                       uint32_t hunk_bytes) {
    if (!c || !src || !dst) return false;
    const bool cd = codec == kChdCodecCdLzma || codec == kChdCodecCdZlib || codec == kChdCodecCdFlac;
    // CD hunks must consist of whole frames, as the frame count is found by division and a
    // remainder would be left unwritten.
    if (cd && (hunk_bytes % kChdFrameBytes != 0 || hunk_bytes == 0)) return false;
    switch (codec) {
    case kChdCodecZlib: return inflate_raw(c, src, src_bytes, dst, hunk_bytes);
    case kChdCodecLzma: return lzma_raw(c, src, src_bytes, dst, hunk_bytes);
    case kChdCodecCdLzma: return decode_cd_lz_or_zl(c, true, src, src_bytes, dst, hunk_bytes);
    case kChdCodecCdZlib: return decode_cd_lz_or_zl(c, false, src, src_bytes, dst, hunk_bytes);
    case kChdCodecCdFlac: return decode_cd_flac(c, src, src_bytes, dst, hunk_bytes);
    default: return false;
    }
}

}  // namespace PS1
