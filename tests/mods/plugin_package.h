// Test plug-ins as a user meets them: the shared object loaded into the test program (which exports its symbols
// to it), so that its constructor registers; and the package that declares it, zipped by the installer tests'
// archive maker, installed from the archive and switched on with its options as --install-mod and the menus do.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "mods/mod_package.h"
#include "platform/dynlib.h"
#include "tests/mods/mods_test_util.h"

namespace modtest {

// The plug-in at `path`, loaded once per process; null (with a failure) when it does not load.
inline PlatformDynlib* load_test_plugin(const char* path) {
    char error[512] = {};
    PlatformDynlib* library = platform_dynlib_open(path, error, sizeof error);
    EXPECT_NE(library, nullptr) << error;
    return library;
}

// One of the plug-in's exported functions, or null (with a failure).
template <typename Fn>
Fn test_plugin_symbol(PlatformDynlib* library, const char* name) {
    Fn fn = library ? reinterpret_cast<Fn>(platform_dynlib_symbol(library, name)) : nullptr;
    EXPECT_NE(fn, nullptr) << name;
    return fn;
}

// Installs the package whose manifest is `manifest` into `mods_root` from an archive made in `scratch`,
// selects its version and enables `feature` with the options given; the selections are saved.
inline void install_package_archive(const ScratchDir& scratch, const std::filesystem::path& mods_root,
                                    const std::string& manifest, const std::string& feature,
                                    const std::vector<std::pair<std::string, std::string>>& options) {
    namespace fs = std::filesystem;
    scratch.write("src/manifest.toml", manifest);
    const fs::path out = scratch.path() / "archives";
    const std::string command = std::string(ZP_PYTHON) + " '" + ZP_SOURCE_DIR + "/tests/mods/make_zip_archives.py' '" +
                                (scratch.path() / "src").string() + "' '" + out.string() + "' --ordinary";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    fs::create_directories(mods_root);
    KelvardinV4::ModPackageManager m(mods_root);
    std::string error, id, version;
    ASSERT_TRUE(m.scan(&error) && m.load_state(&error)) << error;
    ASSERT_TRUE(m.install_archive(out / "python.zip", &id, &version, &error)) << error;
    ASSERT_TRUE(m.select_version(id, version, &error)) << error;
    ASSERT_TRUE(m.set_feature_enabled(id, feature, true, &error)) << error;
    for (const auto& [option, value] : options)
        ASSERT_TRUE(m.set_feature_option(id, feature, option, value, &error)) << option << ": " << error;
    ASSERT_TRUE(m.save_state(&error)) << error;
}

}  // namespace modtest
