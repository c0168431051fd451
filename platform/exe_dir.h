// The folder that holds the running executable, where the port keeps its settings and caches.
#pragma once

#include <filesystem>

// The folder of the running executable as the system reports it; failing that, the folder named by argv0
// (see platform_exe_dir_from_argv0). Call it early: a relative argv0 is taken against the current folder.
// Never fails.
std::filesystem::path platform_exe_dir(const char* argv0);

// The fallback alone: for an argv0 with a '/', its folder made absolute; for a bare name, the first folder
// on PATH holding an executable file of that name; otherwise (null, empty or not found) ".".
std::filesystem::path platform_exe_dir_from_argv0(const char* argv0);
