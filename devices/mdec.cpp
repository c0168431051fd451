// MDEC: registers, command collection, the run-length decode of macroblocks, the output buffer that the
// data port and DMA channel 1 drain, and the savestate section. The arithmetic lives in mdec_kernels.cpp.
#include "devices/mdec.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/mdec_internal.h"
#include "psx_runtime.h"

extern "C" {

// Words written to the data port either start a command or fill its parameter buffer, and the
// halfword that completes the parameters runs the command inside that same write. A decode command
// expands run-length blocks, sends them through the inverse transform and pixel conversion, and
// appends the pixels to an output buffer that port reads and DMA reads drain. The bulk DMA write
// stops while output is pending, which gives the two directions their turns. All of this works on
// one state object, which the snapshot functions save and restore.
uint32_t g_mdec_decode_count = 0;

}  // extern "C"

namespace {

// Marks that no colour decode has happened; being negative, it cannot be mistaken for a stamped
// cycle count.
constexpr int64_t kNever = -1000;
constexpr uint32_t kSnapshotVersion = 2;
// Layout: thirteen words at 0, zeroes from 52, eight flag bytes at 60, luma table at 68, chroma at
// 132, scale at 196, received at 324, output length at 328 and the eight-byte decode age at 332,
// ending at 340. Parameters and then output follow.
constexpr uint32_t kSnapshotFixedBytes = 340;
constexpr uint32_t kSnapshotMaxReceived = 0x400000u;
// A decode takes at most 131,070 halfwords, and a colour macroblock uses at least two for each of
// its six blocks. That allows 10,922 macroblocks, or 8,388,096 bytes at 24 bits, just within this
// limit.
constexpr uint32_t kSnapshotMaxOutput = 0x800000u;

// Between calls, busy implies received < expected, because the last parameter runs the command at
// once. output_position never passes output_length. The two buffers are owned here, come from
// realloc and only grow until mdec_init frees them.
struct MdecState {
    uint32_t command;
    uint32_t expected;  // parameter halfwords the command needs
    uint32_t received;
    uint16_t* input;
    uint32_t input_capacity;  // halfwords
    uint8_t* output;
    uint32_t output_length;
    uint32_t output_position;
    uint32_t output_capacity;  // bytes
    uint8_t luma[64];
    uint8_t chroma[64];
    int16_t scale[64];  // transposed, divided by 8
    uint8_t bit15;      // 1 bit
    uint8_t is_signed;  // 1 bit
    uint8_t depth;      // 2 bits: 0 4-bit, 1 8-bit, 2 24-bit, 3 15-bit
    uint8_t current_block;
    uint8_t busy;
    uint8_t spare;
    uint8_t data_in_request_enable;
    uint8_t data_out_request_enable;
    // The value the last status read returned, kept for the debugger and the snapshot.
    uint32_t last_status;
    uint32_t macroblocks;
    uint32_t blocks;
    // Zero while a decode runs and 1 when it ends cleanly; a colour decode whose data runs out
    // inside a macroblock stores 2 plus the index of the missing block.
    uint32_t result;
    uint32_t consumed;
    uint32_t decode_input;
    uint32_t dma_input_words;
    uint32_t output_reads;
    uint32_t reads_past_end;
};

MdecState s_mdec;

// Standard zig-zag order with rows and columns exchanged: coefficient (u, v) lands at v * 8 + u.
constexpr uint8_t kZigzagToLinear[64] = {0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40,
                                         33, 26, 19, 12, 5,  6,  13, 20, 27, 34, 41, 48, 56, 49, 42, 35,
                                         28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58, 51, 44, 37, 30,
                                         23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

inline bool output_pending() { return s_mdec.output_position < s_mdec.output_length; }
inline bool parameters_wanted() { return s_mdec.busy && s_mdec.received < s_mdec.expected; }

// Capacity growth by doubling from a start value; 0 when the need cannot be met in 32 bits.
uint32_t grown_capacity(uint32_t capacity, uint32_t start, uint32_t need) {
    // Doubling in 64 bits cannot wrap. From 256, a need of 1,000 gives 1,024; a need of 0x90000000
    // doubles to 0x100000000, which does not fit and returns 0.
    uint64_t c = capacity ? capacity : start;
    while (c < need) c *= 2;
    return c > 0xFFFFFFFFull ? 0 : uint32_t(c);
}

bool reserve_input(uint32_t halfwords) {
    if (halfwords <= s_mdec.input_capacity) return true;
    uint32_t cap = grown_capacity(s_mdec.input_capacity, 256, halfwords);
    if (!cap) return false;
    void* p = std::realloc(s_mdec.input, size_t(cap) * 2);
    // A failed realloc leaves the old block valid, so pointer and capacity are changed only after
    // success.
    if (!p) return false;
    s_mdec.input = static_cast<uint16_t*>(p);
    s_mdec.input_capacity = cap;
    return true;
}

bool reserve_output(uint32_t bytes) {
    if (bytes <= s_mdec.output_capacity) return true;
    uint32_t cap = grown_capacity(s_mdec.output_capacity, 4096, bytes);
    if (!cap) return false;
    void* p = std::realloc(s_mdec.output, cap);
    if (!p) return false;
    s_mdec.output = static_cast<uint8_t*>(p);
    s_mdec.output_capacity = cap;
    return true;
}

// Moves bit 9 into the sign position and shifts back, dropping the upper six bits: 0x3FF becomes
// -1 and 0x200 becomes -512.
inline int32_t signed10(uint32_t h) { return int32_t(h << 22) >> 22; }
inline int16_t clamp_coefficient(int32_t v) { return int16_t(v < -16384 ? -16384 : (v > 16383 ? 16383 : v)); }
// Pulls a nonzero coefficient 8 closer to zero; zero stays zero.
inline int32_t toward_zero_bias(int32_t v) { return v > 0 ? -8 : (v < 0 ? 8 : 0); }

// One 8x8 block from the parameters at *p into pixel values; false when the stream has no data left.
bool decode_rle_block(const uint8_t q_table[64], uint32_t* p, int16_t pixels[64]) {
    const uint16_t* in = s_mdec.input;
    const uint32_t n = s_mdec.received;
    alignas(16) int16_t coeffs[64] = {};
    // Running out of data before a block starts is the only failure; a block cut short later is
    // still transformed with the coefficients it has.
    if (*p >= n) return false;
    ++s_mdec.blocks;
    while (*p + 1 < n && in[*p] == 0xFE00u) ++*p;  // padding and stray end-of-block markers
    // The skip above stops at the last halfword, so this read stays inside the received data; a
    // lone 0xFE00 at the very end is therefore taken as a DC word.
    const uint32_t dc_word = in[(*p)++];
    // The upper six bits of the DC word are the quantiser for every later coefficient in the
    // block; the DC value itself uses only the table entry.
    const int32_t q = int32_t(dc_word >> 10);
    const int32_t d = signed10(dc_word);
    const int32_t dc = q_table[0] ? d * q_table[0] * 16 + toward_zero_bias(d) : d * 32;
    coeffs[0] = clamp_coefficient(dc);
    uint32_t k = 0;
    while (*p < n) {
        const uint32_t h = in[(*p)++];
        if (h == 0xFE00u) break;
        // The upper six bits count the zero coefficients to skip. From k = 0, the halfword 0x0805
        // skips two and puts the value 5 at k = 3, which is linear position 2.
        k += (h >> 10) + 1;
        // A run past the last coefficient ends the block; its halfword has already been consumed.
        if (k > 63) break;
        const int32_t a = signed10(h);
        const int32_t m = int32_t(q_table[k]) * q;
        // With a table entry of 2 and q = 3, m is 6. A value of 5 gives 30, masked to 24, doubled
        // to 48 and biased to 40; -5 gives -30, masked down to -32, doubled to -64 and biased to
        // -56. When m is zero, the value is scaled by 32 without any table.
        const int32_t v = m ? 2 * ((a * m) & ~7) + toward_zero_bias(a) : a * 32;
        coeffs[kZigzagToLinear[k]] = clamp_coefficient(v);
        // A full block needs no end marker. If one follows anyway, the next block skips it as
        // padding.
        if (k == 63) break;
    }
    PS1::mdec_idct_block(coeffs, s_mdec.scale, pixels);
    return true;
}

void decode_colour(uint32_t* p) {
    alignas(16) int16_t blocks[6][64];  // Cr, Cb, Y1, Y2, Y3, Y4
    // A macroblock is 16 by 16 pixels: 256 at three bytes each, or two.
    const uint32_t bytes = s_mdec.depth == 2 ? 768 : 512;
    while (*p < s_mdec.received) {
        for (int b = 0; b < 6; ++b) {
            if (!decode_rle_block(b < 2 ? s_mdec.chroma : s_mdec.luma, p, blocks[b])) {
                // Data ending after Cr, Cb and Y1 gives b = 3 and a result of 5. The incomplete
                // macroblock writes no pixels.
                s_mdec.result = 2u + uint32_t(b);
                return;
            }
        }
        // If the buffer cannot grow, the pixels are dropped but parsing goes on, so the consumed
        // count and macroblock total come out the same.
        if (s_mdec.output_length <= 0xFFFFFFFFu - bytes && reserve_output(s_mdec.output_length + bytes)) {
            const int16_t* const y[4] = {blocks[2], blocks[3], blocks[4], blocks[5]};
            // Taken after the reservation, because growing may move the buffer.
            uint8_t* out = s_mdec.output + s_mdec.output_length;
            if (s_mdec.depth == 2)
                PS1::mdec_convert_rgb24(blocks[0], blocks[1], y, s_mdec.is_signed, out);
            else
                PS1::mdec_convert_rgb15(blocks[0], blocks[1], y, s_mdec.is_signed, s_mdec.bit15, out);
            s_mdec.output_length += bytes;
        }
        ++s_mdec.macroblocks;
    }
}

// Monochrome blocks: one byte per pixel at 8-bit depth; at 4-bit depth that byte rounded to four bits, two
// pixels to a byte with the first in the low nibble.
void decode_monochrome(uint32_t* p) {
    alignas(16) int16_t block[64];
    const bool packed = s_mdec.depth == 0;
    const uint32_t bytes = packed ? 32 : 64;
    while (*p < s_mdec.received) {
        if (!decode_rle_block(s_mdec.luma, p, block)) {
            s_mdec.result = 4;
            return;
        }
        if (s_mdec.output_length <= 0xFFFFFFFFu - bytes && reserve_output(s_mdec.output_length + bytes)) {
            uint8_t* out = s_mdec.output + s_mdec.output_length;
            // Decoded pixels are centred on zero, so unsigned output adds 128.
            const int bias = s_mdec.is_signed ? 0 : 128;
            if (packed) {
                // Each pixel rounded from its unsigned 8-bit value, 0xF8 and up staying 15; signed output flips
                // the nibble's top bit as the 8-bit output flips the byte's.
                const int flip = s_mdec.is_signed ? 0x8 : 0;
                // Unsigned, a pixel of 0 gives 136 >> 4 = 8, and 127 gives 16, limited to 15.
                // Signed output turns these into 0 and 7.
                auto nibble = [flip](int16_t v) { return std::min(15, (v + 128 + 8) >> 4) ^ flip; };
                for (int i = 0; i < 32; ++i) out[i] = uint8_t(nibble(block[2 * i]) | nibble(block[2 * i + 1]) << 4);
            } else {
                for (int i = 0; i < 64; ++i) out[i] = uint8_t(block[i] + bias);
            }
            s_mdec.output_length += bytes;
        }
        ++s_mdec.macroblocks;
    }
}

void run_decode() {
    ++g_mdec_decode_count;
    s_mdec.output_length = s_mdec.output_position = 0;  // unread output of an earlier command is dropped
    s_mdec.macroblocks = s_mdec.blocks = s_mdec.result = s_mdec.consumed = 0;
    s_mdec.output_reads = s_mdec.reads_past_end = 0;
    // The command's end clears received, so the stream length is kept here for the debugger.
    s_mdec.decode_input = s_mdec.received;
    uint32_t p = 0;
    // Depths 2 and 3 are the colour formats; only they stamp the cycle that mdec_color_age_cycles
    // measures from.
    if (s_mdec.depth >= 2) {
        decode_colour(&p);
        if (s_mdec.result == 0) s_mdec.result = 1;
        mdec_last_color_decode_cycle = int64_t(psx_cycle_count);
    } else {
        decode_monochrome(&p);
        if (s_mdec.result == 0) s_mdec.result = 1;
    }
    s_mdec.consumed = p;
}

// Parameters are stored as halfwords, low byte first: byte 64, the first chroma entry, is the low
// half of halfword 32.
uint8_t parameter_byte(uint32_t i) {
    const uint16_t h = s_mdec.input[i >> 1];
    return uint8_t((i & 1) ? h >> 8 : h);
}

// Needs all parameters present and always leaves the device idle. The counts are cleared last
// because the decode uses received as the length of its stream.
void execute_command() {
    switch (s_mdec.command >> 29) {
    case 1: run_decode(); break;
    case 2:
        for (uint32_t i = 0; i < 64; ++i) s_mdec.luma[i] = parameter_byte(i);
        // Bit 0 says whether a chroma table follows; without it the luma table serves both.
        if (s_mdec.command & 1u)
            for (uint32_t i = 0; i < 64; ++i) s_mdec.chroma[i] = parameter_byte(64 + i);
        else
            std::memcpy(s_mdec.chroma, s_mdec.luma, 64);
        break;
    case 3:
        // Stores the matrix transposed, as mdec_idct_block receives it: input 10, row 1 column 2,
        // goes to index 17.
        for (uint32_t i = 0; i < 64; ++i) s_mdec.scale[(i % 8) * 8 + i / 8] = int16_t(int16_t(s_mdec.input[i]) >> 3);
        break;
    default: break;
    }
    s_mdec.expected = s_mdec.received = 0;
    s_mdec.busy = 0;
}

// Parameter halfwords a command needs, by its function; 0 for no function.
uint32_t expected_for(uint32_t command) {
    switch (command >> 29) {
    // The count field is in words, and each word carries two halfwords.
    case 1: return 2 * (command & 0xFFFFu);
    case 2: return (command & 1u) ? 64 : 32;
    case 3: return 64;
    default: return 0;
    }
}

// The output format bits are taken from every command word, even one with no function, and show up
// in the status.
void start_command(uint32_t v) {
    s_mdec.command = v;
    s_mdec.bit15 = (v >> 25) & 1u;
    s_mdec.is_signed = (v >> 26) & 1u;
    s_mdec.depth = (v >> 27) & 3u;
    s_mdec.current_block = 4;
    s_mdec.received = 0;
    s_mdec.busy = 1;
    s_mdec.expected = expected_for(v);
    // A command without parameters, or one whose buffer cannot be reserved, ends here without
    // running. Reserving the full count now is what lets the parameter writes go unchecked.
    if (s_mdec.expected == 0 || !reserve_input(s_mdec.expected)) {
        s_mdec.expected = s_mdec.received = 0;
        s_mdec.busy = 0;
    }
}

void store_parameter(uint16_t h) { s_mdec.input[s_mdec.received++] = h; }

// One port serves both uses: a word is a parameter while the current command still wants some, and
// otherwise starts a new command.
void write_data(uint32_t v) {
    if (parameters_wanted()) {
        store_parameter(uint16_t(v));
        // Expected counts are even, so the upper half is left out only when received is odd, which
        // a loaded snapshot can bring about.
        if (s_mdec.received < s_mdec.expected) store_parameter(uint16_t(v >> 16));
        if (s_mdec.received == s_mdec.expected) execute_command();
        return;
    }
    start_command(v);
}

uint32_t status_word() {
    const MdecState& m = s_mdec;
    const bool pending = output_pending();
    // Words still due minus one, or 0xFFFF when none are: a 64-halfword command shows 31 at its
    // start and 0 while its last word is awaited.
    uint32_t s = parameters_wanted() ? ((m.expected - m.received + 1) / 2 - 1) & 0xFFFFu : 0xFFFFu;
    s |= uint32_t(m.current_block & 7u) << 16;
    s |= uint32_t(m.bit15 & 1u) << 23;
    s |= uint32_t(m.is_signed & 1u) << 24;
    s |= uint32_t(m.depth & 3u) << 25;
    if (pending && m.data_out_request_enable) s |= 1u << 27;
    // Input is requested only when idle or short of parameters and with no output waiting, the
    // same test as mdec_dma_write_ready plus the enable bit.
    if ((!m.busy || m.received < m.expected) && !pending && m.data_in_request_enable) s |= 1u << 28;
    if (m.busy) s |= 1u << 29;
    if (pending || (m.busy && m.received >= m.expected)) s |= 1u << 30;
    if (!pending) s |= 1u << 31;
    return s;
}

uint32_t read_data_word() {
    ++s_mdec.output_reads;
    // Reading an empty buffer returns zero and is counted, with no other effect on the decoder.
    if (!output_pending()) {
        ++s_mdec.reads_past_end;
        return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < 4 && s_mdec.output_position < s_mdec.output_length; ++i)
        v |= uint32_t(s_mdec.output[s_mdec.output_position++]) << (8 * i);
    // Emptying the buffer also resets both positions, which lets DMA input resume.
    if (s_mdec.output_position >= s_mdec.output_length) s_mdec.output_length = s_mdec.output_position = 0;
    return v;
}

// Drops any half-received command, unread output and the counters. The buffer pointers must be
// carried over or their memory would leak, and the tables survive so that they need not be sent
// again.
void reset_keeping_buffers_and_tables() {
    MdecState kept = s_mdec;
    std::memset(&s_mdec, 0, sizeof s_mdec);
    s_mdec.input = kept.input;
    s_mdec.input_capacity = kept.input_capacity;
    s_mdec.output = kept.output;
    s_mdec.output_capacity = kept.output_capacity;
    std::memcpy(s_mdec.luma, kept.luma, 64);
    std::memcpy(s_mdec.chroma, kept.chroma, 64);
    std::memcpy(s_mdec.scale, kept.scale, sizeof s_mdec.scale);
    s_mdec.depth = 3;
    s_mdec.current_block = 4;
}

// ---- snapshot byte order helpers ----
void put32(uint8_t* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t* b) { return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24); }

// Everything a section must satisfy before any of it is applied.
bool snapshot_acceptable(const uint8_t* b, uint32_t size) {
    if (!b || size < kSnapshotFixedBytes) return false;
    const uint32_t version = get32(b);
    if (version != 1 && version != 2) return false;
    const uint32_t command = get32(b + 4), expected = get32(b + 8), position = get32(b + 48);
    const uint32_t received = get32(b + 324), length = get32(b + 328);
    if (received > kSnapshotMaxReceived || length > kSnapshotMaxOutput || length < position) return false;
    // The section must be exactly as long as its counts say; the 64-bit sum cannot wrap. An idle
    // decoder with no output takes 340 bytes.
    if (uint64_t(size) - kSnapshotFixedBytes != uint64_t(length) + 2ull * received) return false;
    // Flag bytes hold single bits, the depth two.
    if (b[60] > 1 || b[61] > 1 || b[62] > 3 || b[63] > 7 || b[64] > 1 || b[66] > 1 || b[67] > 1) return false;
    // A half-received command must be one this device can finish: its parameter count fits its
    // function and more parameters are still due; an idle device holds none.
    if (b[64]) {
        // A command with all its parameters already present is refused, since only storing the
        // last one runs it.
        if (expected == 0 || expected != expected_for(command) || received >= expected) return false;
    } else if (expected != 0 || received != 0) {
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

void mdec_init(void) {
    std::free(s_mdec.input);
    std::free(s_mdec.output);
    std::memset(&s_mdec, 0, sizeof s_mdec);
    mdec_last_color_decode_cycle = kNever;
    std::memset(s_mdec.luma, 1, 64);
    std::memset(s_mdec.chroma, 1, 64);
    s_mdec.depth = 3;
    s_mdec.current_block = 4;
    // A mismatch stops the program at startup instead of letting wrong pixels through.
    if (!PS1::mdec_kernels_self_check()) {
        std::fputs("kelvardin: MDEC vectorised kernels disagree with the reference arithmetic\n", stderr);
        std::abort();
    }
}

uint32_t mdec_read(uint32_t address) {
    // On the console the data port is at 0x1F801820 and status and control at 0x1F801824, so the
    // low three bits tell them apart.
    if (address & 7u) {
        s_mdec.last_status = status_word();
        return s_mdec.last_status;
    }
    return read_data_word();
}

void mdec_write(uint32_t address, uint32_t value) {
    if (address & 7u) {
        // The reset clears the enable bits, so it must come before they are set from the same
        // word.
        if (value & 0x80000000u) reset_keeping_buffers_and_tables();
        s_mdec.data_in_request_enable = (value >> 30) & 1u;
        s_mdec.data_out_request_enable = (value >> 29) & 1u;
        return;
    }
    write_data(value);
}

bool mdec_dma_write_ready(void) { return !output_pending() && (!s_mdec.busy || s_mdec.received < s_mdec.expected); }

void mdec_dma_write_word(uint32_t word) { write_data(word); }

// Returns how many words were taken. It stops early once a decode has produced output, and the
// caller must offer the rest again after that is drained.
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count) {
    uint32_t i = 0;
    while (i < count && !output_pending() && !(s_mdec.busy && s_mdec.received >= s_mdec.expected)) {
        if (!s_mdec.busy) {
            write_data(words[i++]);
            continue;
        }
        // Words still needed, rounded up so that an odd halfword left over takes a whole word.
        uint32_t k = (s_mdec.expected - s_mdec.received + 1) / 2;
        if (k > count - i) k = count - i;
        uint16_t* dst = s_mdec.input + s_mdec.received;
        uint32_t r = s_mdec.received;
        for (uint32_t w = 0; w < k; ++w) {
            const uint32_t v = words[i + w];
            dst[0] = uint16_t(v);
            ++r;
            if (r < s_mdec.expected) {
                dst[1] = uint16_t(v >> 16);
                ++r;
            }
            dst += 2;
        }
        s_mdec.received = r;
        i += k;
        // Running the command changes the busy and output state, so the loop tests both again
        // before taking more.
        if (s_mdec.received == s_mdec.expected) execute_command();
    }
    return i;
}

bool mdec_dma_read_ready(void) { return output_pending(); }

uint32_t mdec_dma_read_word(void) { return read_data_word(); }

// Stops when the output runs out, so unlike port reads it never counts a read past the end.
uint32_t mdec_dma_read_words(uint32_t* out, uint32_t count) {
    uint32_t n = 0;
    while (n < count && output_pending()) out[n++] = read_data_word();
    return n;
}

void mdec_debug_dma_in_start(uint32_t) {}
void mdec_debug_dma_in_end(uint32_t, uint32_t total_words) { s_mdec.dma_input_words += total_words; }
void mdec_debug_dma_out_start(uint32_t) {}
void mdec_debug_dma_out_end(uint32_t) {}

uint32_t mdec_get_decode_count(void) { return g_mdec_decode_count; }

int64_t mdec_color_age_cycles(void) {
    const uint64_t last = uint64_t(mdec_last_color_decode_cycle);
    const uint64_t now = psx_cycle_count;
    // Also gives -1 when the stamp lies ahead of the clock, which would otherwise wrap to a huge
    // age.
    if (mdec_last_color_decode_cycle == kNever || last > now) return -1;
    return int64_t(now - last);
}

void mdec_debug_get_state(MdecDebugState* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    const MdecState& m = s_mdec;
    out->command = m.command;
    out->expected = m.expected;
    out->received = m.received;
    out->output_length = m.output_length;
    out->output_position = m.output_position;
    out->depth = m.depth;
    out->bit15 = m.bit15;
    out->is_signed = m.is_signed;
    out->current_block = m.current_block;
    out->busy = m.busy;
    out->spare = m.spare;
    out->data_in_request_enable = m.data_in_request_enable;
    out->data_out_request_enable = m.data_out_request_enable;
    out->last_status = m.last_status;
    out->macroblocks = m.macroblocks;
    out->blocks = m.blocks;
    out->result = m.result;
    out->consumed = m.consumed;
    out->decode_input = m.decode_input;
    out->dma_input_words = m.dma_input_words;
    out->output_reads = m.output_reads;
    out->reads_past_end = m.reads_past_end;
}

uint32_t mdec_debug_get_event_total(void) { return 0; }
void mdec_debug_clear(void) {}

uint32_t mdec_snapshot_bytes(void) {
    uint64_t n = uint64_t(kSnapshotFixedBytes) + 2ull * s_mdec.received + s_mdec.output_length;
    // Zero means the size does not fit in 32 bits, and mdec_snapshot_write then writes nothing.
    return n >= 0x100000000ull ? 0 : uint32_t(n);
}

void mdec_snapshot_write(uint8_t* b) {
    if (!b || mdec_snapshot_bytes() == 0) return;
    const MdecState& m = s_mdec;
    std::memset(b, 0, kSnapshotFixedBytes);
    const uint32_t fixed[] = {kSnapshotVersion, m.command,        m.expected,       m.last_status,  m.macroblocks,
                              m.blocks,         m.result,         m.consumed,       m.decode_input, m.dma_input_words,
                              m.output_reads,   m.reads_past_end, m.output_position};
    for (uint32_t i = 0; i < sizeof fixed / 4; ++i) put32(b + 4 * i, fixed[i]);
    const uint8_t flags[8] = {m.bit15,
                              m.is_signed,
                              m.depth,
                              m.current_block,
                              m.busy,
                              m.spare,
                              m.data_in_request_enable,
                              m.data_out_request_enable};
    std::memcpy(b + 60, flags, 8);
    std::memcpy(b + 68, m.luma, 64);
    std::memcpy(b + 132, m.chroma, 64);
    for (int i = 0; i < 64; ++i) {
        b[196 + 2 * i] = uint8_t(uint16_t(m.scale[i]));
        b[197 + 2 * i] = uint8_t(uint16_t(m.scale[i]) >> 8);
    }
    put32(b + 324, m.received);
    put32(b + 328, m.output_length);
    const int64_t age = mdec_color_age_cycles();
    // The age is stored instead of the cycle itself, so it can be applied to whatever the clock
    // reads on loading; -1, all bytes 0xFF, stands for never.
    for (int i = 0; i < 8; ++i) b[332 + i] = uint8_t(uint64_t(age) >> (8 * i));
    uint8_t* p = b + kSnapshotFixedBytes;
    for (uint32_t i = 0; i < m.received; ++i) {
        p[2 * i] = uint8_t(m.input[i]);
        p[2 * i + 1] = uint8_t(m.input[i] >> 8);
    }
    p += 2 * m.received;
    if (m.output_length) std::memcpy(p, m.output, m.output_length);
}

int mdec_snapshot_validate(const uint8_t* buffer, uint32_t size) { return snapshot_acceptable(buffer, size) ? 1 : 0; }

uint32_t mdec_snapshot_max_bytes(void) { return kSnapshotFixedBytes + 2 * kSnapshotMaxReceived + kSnapshotMaxOutput; }

int mdec_snapshot_read(const uint8_t* b, uint32_t size) {
    if (!snapshot_acceptable(b, size)) return 0;
    const uint32_t version = get32(b);
    const uint32_t expected = get32(b + 8), received = get32(b + 324), length = get32(b + 328);
    // Buffers first: a load that cannot get its memory changes nothing.
    uint32_t need_in = received > expected ? received : expected;
    // The reservation covers the full expected count, not just what has arrived, because later
    // parameters are stored without a capacity check.
    if (need_in < 1) need_in = 1;
    if (!reserve_input(need_in) || !reserve_output(length > 1 ? length : 1)) return 0;

    MdecState& m = s_mdec;
    m.command = get32(b + 4);
    m.expected = expected;
    m.last_status = get32(b + 12);
    m.macroblocks = get32(b + 16);
    m.blocks = get32(b + 20);
    m.result = get32(b + 24);
    m.consumed = get32(b + 28);
    m.decode_input = get32(b + 32);
    m.dma_input_words = get32(b + 36);
    m.output_reads = get32(b + 40);
    m.reads_past_end = get32(b + 44);
    m.output_position = get32(b + 48);
    m.bit15 = b[60];
    m.is_signed = b[61];
    m.depth = b[62];
    m.current_block = b[63];
    m.busy = b[64];
    m.spare = b[65];
    m.data_in_request_enable = b[66];
    m.data_out_request_enable = b[67];
    std::memcpy(m.luma, b + 68, 64);
    std::memcpy(m.chroma, b + 132, 64);
    for (int i = 0; i < 64; ++i) m.scale[i] = int16_t(uint16_t(b[196 + 2 * i] | (b[197 + 2 * i] << 8)));
    m.received = received;
    m.output_length = length;
    const uint8_t* p = b + kSnapshotFixedBytes;
    for (uint32_t i = 0; i < received; ++i) m.input[i] = uint16_t(p[2 * i] | (p[2 * i + 1] << 8));
    p += 2 * received;
    if (length) std::memcpy(m.output, p, length);

    int64_t age = 0;
    for (int i = 0; i < 8; ++i) age |= int64_t(uint64_t(b[332 + i]) << (8 * i));
    const uint64_t now = psx_cycle_count;
    // Negative ages, or ages longer than the clock has run, mean never, as does 1000 in a version
    // 1 section. The clock must already hold its restored value here, or the stamp would be off.
    if (age == -1 || (version == 1 && age == 1000) || age < 0 || uint64_t(age) > now)
        mdec_last_color_decode_cycle = kNever;
    else
        mdec_last_color_decode_cycle = int64_t(now - uint64_t(age));
    return 1;
}

}  // extern "C"
