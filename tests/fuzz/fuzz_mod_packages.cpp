// Mod package files: manifest.toml read in a package folder that holds the payloads the fixture manifests
// name (and a FIFO, which must be refused without blocking).
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mods/mod_package.h"
#include "tests/fuzz/fuzz_support.h"

using namespace KelvardinV4;

namespace {

// The package folder, laid out once per process like tests/fixtures/mods/full and legacy.
const std::string& package_dir() {
    static const std::string dir = [] {
        namespace fs = std::filesystem;
        const fs::path root = fs::path(zp_fuzz_dir()) / "package";
        const auto put = [&](const char* rel, const char* bytes) {
            fs::create_directories((root / rel).parent_path());
            std::ofstream(root / rel, std::ios::binary) << bytes;
        };
        put("payload/intro.bin", "payload one\n");
        put("payload/credits.bin", "overlay two\n");
        put("patches/english.vcdiff", "VCD stand-in\n");
        put("data/ov.bin", "HELLO");
        put("data/empty.bin", "");
        fs::create_directories(root / "art");
        ::mkfifo((root / "data" / "pipe").c_str(), 0600);
        return root.string();
    }();
    return dir;
}

}  // namespace

ZP_FUZZ_TARGET(mod_manifest) {
    package_dir();
    const std::string path = zp_fuzz_write("package/manifest.toml", data, size);
    ModPackage package;
    std::string error;
    if (!ModPackageManager::read_manifest(path, package, &error) && error.rfind(path + ": ", 0) != 0) {
        std::fprintf(stderr, "manifest error without its path: %s\n", error.c_str());
        std::abort();
    }
}
