// The facts of this platform that name loadable native modules and programs.
#pragma once

// File extension of shared libraries loaded at run time.
inline constexpr const char kPlatformSharedLibExtension[] = ".so";
// ABI tag that names native modules built for this platform.
inline constexpr const char kPlatformAbiTag[] = "linux-x64";
// Suffix of executable files (the toolchain beside the executable names its programs with it).
inline constexpr const char kPlatformExecutableSuffix[] = "";
