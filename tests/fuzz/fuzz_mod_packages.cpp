// Mod package files: manifest.toml read in a package folder that holds the payloads the fixture manifests
// name (and a FIFO, which must be refused without blocking); state.toml loaded beside a small catalog, where
// whatever loads must save, load and save again to the same text.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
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

namespace {

// A mods root with a legacy and a feature-style package (those of tests/fixtures/mods/state), scanned once.
const ModPackageManager& state_catalog() {
    static const ModPackageManager scanned = [] {
        namespace fs = std::filesystem;
        const fs::path root = fs::path(zp_fuzz_dir()) / "mods";
        const auto put = [&](const char* rel, const char* text) {
            fs::create_directories((root / rel).parent_path());
            std::ofstream(root / rel, std::ios::binary) << text;
        };
        put("installed/old/1.0.0/manifest.toml",
            "format_version = 1\nid = \"old\"\nversion = \"1.0.0\"\nname = \"Old\"\n[[target]]\ngame_id = \"G\"\n"
            "[[option]]\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\nmin = 0\nmax = 255\ndefault = 0\n");
        put("installed/feat/2.0.0/manifest.toml",
            "format_version = 1\nid = \"feat\"\nversion = \"2.0.0\"\nname = \"Feat\"\n[[target]]\ngame_id = \"G\"\n"
            "[[feature]]\nid = \"main\"\nname = \"Main\"\n[[feature]]\nid = \"side\"\nname = \"Side\"\ndefault_enabled "
            "= true\n");
        ModPackageManager m(root);
        if (!m.scan() || m.catalog().size() != 2) std::abort();
        return m;
    }();
    return scanned;
}

std::string saved_text(const ModPackageManager& m) {
    std::string error;
    if (!m.save_state(&error)) {
        std::fprintf(stderr, "state that loaded does not save: %s\n", error.c_str());
        std::abort();
    }
    std::ifstream in(m.root() / "state.toml", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

ZP_FUZZ_TARGET(mod_state) {
    ModPackageManager m = state_catalog();
    zp_fuzz_write("mods/state.toml", data, size);
    if (!m.load_state()) return;
    const std::string first = saved_text(m);
    ModPackageManager again = state_catalog();
    std::string error;
    if (!again.load_state(&error)) {
        std::fprintf(stderr, "saved state does not load: %s\n", error.c_str());
        std::abort();
    }
    if (saved_text(again) != first) {
        std::fprintf(stderr, "saved state changes when loaded and saved again\n");
        std::abort();
    }
}
