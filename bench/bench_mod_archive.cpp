// The package installer's inflater on one 64 MiB entry deflated at level 9 (text with stretches of binary),
// beside zlib on the same raw stream.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mods/mod_package_internal.h"

namespace {

// Small enough for zlib's 32-bit avail_in and avail_out, so one call can take or give the whole
// entry.
constexpr size_t kEntrySize = 64u << 20;

struct Entry {
    std::vector<uint8_t> plain;
    std::vector<uint8_t> stream;
};

// Built on the first call, which each benchmark makes before its timed loop, so neither figure
// includes making and deflating the data. The generator starts from a fixed value, so every run
// measures the same bytes.
const Entry& entry() {
    static const Entry e = [] {
        Entry made;
        made.plain.reserve(kEntrySize);
        const std::string words = "mod package overlay resource feature option version manifest archive entry ";
        uint32_t x = 1;
        while (made.plain.size() < kEntrySize) {
            x = x * 1664525u + 1013904223u;
            // The size so far picks the kind of byte in stretches of 16 KiB, one in four binary:
            // at 50,000 bytes, 50,000 >> 14 is 3, so binary; at 65,536 it is 4, and 4 % 4 is 0, so
            // text again.
            if ((made.plain.size() >> 14) % 4 == 3) {
                made.plain.push_back(static_cast<uint8_t>(x >> 24));  // a binary stretch
            } else {
                // Single letters drawn at random, not whole words: the gain for deflate comes
                // mostly from the skewed letter frequencies.
                const size_t at = (x >> 8) % words.size();
                made.plain.push_back(static_cast<uint8_t>(words[at]));
            }
        }
        z_stream z{};
        // Negative window bits give a raw stream without zlib header or checksum; the inflating
        // side must ask for -15 too.
        if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
        // deflateBound covers the worst case, so a single Z_FINISH call can end the stream;
        // total_out then gives the real length.
        made.stream.resize(deflateBound(&z, made.plain.size()));
        z.next_in = made.plain.data();
        z.avail_in = static_cast<uInt>(made.plain.size());
        z.next_out = made.stream.data();
        z.avail_out = static_cast<uInt>(made.stream.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
        made.stream.resize(z.total_out);
        deflateEnd(&z);
        return made;
    }();
    return e;
}

void BM_InflateOurs(benchmark::State& state) {
    const Entry& e = entry();
    std::vector<uint8_t> out;
    for (auto _ : state) {
        if (!KelvardinV4::inflate_deflate(e.stream.data(), e.stream.size(), e.plain.size(), out)) std::abort();
        benchmark::DoNotOptimize(out.data());
    }
    // Checked once after the loop, where the clock has stopped.
    if (out != e.plain) std::abort();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * e.plain.size()));
}
BENCHMARK(BM_InflateOurs)->Unit(benchmark::kMillisecond);

void BM_InflateZlib(benchmark::State& state) {
    const Entry& e = entry();
    std::vector<uint8_t> out(e.plain.size());
    for (auto _ : state) {
        z_stream z{};
        if (inflateInit2(&z, -15) != Z_OK) std::abort();
        z.next_in = const_cast<Bytef*>(e.stream.data());
        z.avail_in = static_cast<uInt>(e.stream.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * e.plain.size()));
}
BENCHMARK(BM_InflateZlib)->Unit(benchmark::kMillisecond);

}  // namespace
