// Every benchmark runs the machine as the program does: with each room's hooks into the rooms below it in place.
#include "shell/runtime_hooks.h"

namespace {
[[maybe_unused]] const bool s_hooks_installed = (runtime_install_hooks(), true);
}  // namespace
