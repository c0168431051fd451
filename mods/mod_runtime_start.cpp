// Start-up of the mod runtime and the image fingerprint.
#include "mods/mod_runtime_state.h"

namespace KelvardinV4 {

bool mod_runtime_initialize(const std::filesystem::path&, const std::string&, uint32_t, const std::filesystem::path&,
                            std::string*) {
    return true;
}

bool mod_sha256_file(const std::filesystem::path&, std::string& hex, std::string* error) {
    hex.clear();
    if (error) *error = "image fingerprints are not available";
    return false;
}

void clear_function_entry_hooks() {}

}  // namespace KelvardinV4
