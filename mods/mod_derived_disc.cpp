// Derived discs: a VCDIFF patch turned into a whole image by the external decoder, cached per plan.
#include "mods/mod_runtime_state.h"

namespace KelvardinV4 {

std::filesystem::path mod_raw_image_path(const std::filesystem::path& disc, std::string&) { return disc; }

bool mod_build_derived_disc(const ModResolution::DerivedDisc& derived, const std::string&, std::filesystem::path&,
                            std::string& error) {
    error = derived.package + ": derived discs are not available";
    return false;
}

}  // namespace KelvardinV4
