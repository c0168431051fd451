// Mod package archives: bytes installed as an archive into a mods root nested a few folders deep, after which
// nothing around the mods root may have changed; and the inflater against zlib on the same raw stream.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_package_internal.h"
#include "tests/fuzz/fuzz_support.h"

using namespace KelvardinV4;
namespace fs = std::filesystem;

namespace {

// zip/ holds a file and the mods root three levels down, so that a path that climbs
// out of the root lands somewhere this target looks.
const fs::path& archive_dir() {
    static const fs::path dir = [] {
        const fs::path d = fs::path(zp_fuzz_dir()) / "zip";
        fs::create_directories(d / "a" / "b");
        std::ofstream(d / "a" / "keep.txt", std::ios::binary) << "keep";
        return d;
    }();
    return dir;
}

// Everything under zip/ except the mods root: path -> size (-1 for a folder, -2 for anything else).
std::map<std::string, long long> surroundings(const fs::path& dir, const fs::path& mods) {
    std::map<std::string, long long> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path() == mods) {
            it.disable_recursion_pending();
            continue;
        }
        const fs::file_status st = it->symlink_status(ec);
        out[it->path().lexically_relative(dir).string()] = fs::is_regular_file(st)
                                                               ? static_cast<long long>(it->file_size(ec))
                                                           : fs::is_directory(st) ? -1
                                                                                  : -2;
    }
    return out;
}

}  // namespace

ZP_FUZZ_TARGET(zip_install) {
    const fs::path& dir = archive_dir();
    const fs::path mods = dir / "a" / "b" / "mods";
    const std::string archive = zp_fuzz_write("zip-archive.zip", data, size);
    static const std::map<std::string, long long> expected = surroundings(dir, mods);
    ModPackageManager m(mods);
    std::string error;
    if (m.install_archive(archive, nullptr, nullptr, &error) && m.catalog().size() != 1) {
        std::fprintf(stderr, "an installed archive left the catalog with %zu ids\n", m.catalog().size());
        std::abort();
    }
    if (surroundings(dir, mods) != expected) {
        std::fprintf(stderr, "an archive changed files outside the mods root (%s)\n", error.c_str());
        std::abort();
    }
    std::error_code ec;
    fs::remove_all(mods, ec);
}

namespace {

// zlib's reading of a raw stream, its output kept up to 1 MiB. -1: zlib refused it (message in why);
// -2: more output than kept.
long long zlib_inflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out, std::string& why) {
    out.assign(1 << 20, 0);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) std::abort();
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_FINISH);
    const long long produced = static_cast<long long>(z.total_out);
    why = z.msg ? z.msg : "";
    inflateEnd(&z);
    if (status == Z_STREAM_END) return produced;
    return z.avail_out == 0 && why.empty() ? -2 : -1;
}

}  // namespace

// The first two bytes give the size to expect when zlib refuses the stream; the rest is the stream.
ZP_FUZZ_TARGET(inflate_raw) {
    if (size < 2) return;
    const size_t declared = data[0] | (data[1] << 8);
    data += 2;
    size -= 2;
    std::vector<uint8_t> theirs;
    std::string why;
    const long long produced = zlib_inflate(data, size, theirs, why);
    if (produced == -2) return;
    std::vector<uint8_t> ours;
    const size_t expected = produced >= 0 ? static_cast<size_t>(produced) : declared;
    const bool accepted = inflate_deflate(data, size, expected, ours);
    if (ours.size() != expected) {
        std::fprintf(stderr, "the inflater's output grew past the declared size\n");
        std::abort();
    }
    // An empty output has no buffer to compare (memcmp takes no null pointer, even for no bytes).
    if (accepted && produced > 0 && std::memcmp(ours.data(), theirs.data(), expected) != 0) {
        std::fprintf(stderr, "both inflaters accept the stream but their bytes differ\n");
        std::abort();
    }
    // What only ours accepts: an incomplete code (zlib refuses every set but a lone distance code) and up
    // to 288 literal/length or 32 distance symbols.
    if (accepted && produced < 0 && why != "invalid code lengths set" && why != "invalid literal/lengths set" &&
        why != "invalid distances set" && why != "too many length or distance symbols") {
        std::fprintf(stderr, "a stream only this inflater accepts, which zlib refuses with: %s\n", why.c_str());
        std::abort();
    }
}
