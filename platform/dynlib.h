// Native libraries loaded at run time (the file extension is kPlatformSharedLibExtension in platform/abi.h).
#pragma once

#include <cstddef>

extern "C" {

struct PlatformDynlib;

// Loads the library with every symbol resolved at once. Null on failure, with the reason in error.
PlatformDynlib* platform_dynlib_open(const char* path, char* error, size_t error_size);
// The address of an exported symbol, or null.
void* platform_dynlib_symbol(PlatformDynlib* library, const char* name);
void platform_dynlib_close(PlatformDynlib* library);

}  // extern "C"
