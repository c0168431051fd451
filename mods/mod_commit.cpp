// Committing the mod plan for the chosen disc and installing it.
#include "mods/mod_runtime_state.h"

namespace KelvardinV4 {

bool mod_runtime_commit(const std::filesystem::path&, std::string*, bool) {
    mod_runtime_state().local_view_plan = false;
    return true;
}

bool mod_runtime_prepare_resources(const std::filesystem::path&, std::string*) { return true; }

}  // namespace KelvardinV4
