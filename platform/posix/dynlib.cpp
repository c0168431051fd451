// dlopen of ELF shared objects. Every load refreshes the module list that crash reports read.
#include "platform/dynlib.h"

#include <dlfcn.h>

#include <cstdio>

#include "platform/stack_walk.h"

extern "C" {

PlatformDynlib* platform_dynlib_open(const char* path, char* error, size_t error_size) {
    if (error && error_size) error[0] = '\0';
    // RTLD_NOW makes unresolved functions fail here, not at their first call; RTLD_LOCAL keeps the
    // library's symbols out of later loads.
    void* handle = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!handle) {
        // A null path never reaches dlopen, so dlerror() would have nothing to say about it.
        const char* why = path ? dlerror() : "no path";
        if (error && error_size) std::snprintf(error, error_size, "%s", why ? why : "unknown error");
        return nullptr;
    }
    platform_modules_refresh();
    return static_cast<PlatformDynlib*>(handle);
}

void* platform_dynlib_symbol(PlatformDynlib* library, const char* name) {
    return library && name ? dlsym(library, name) : nullptr;
}

void platform_dynlib_close(PlatformDynlib* library) {
    if (!library) return;
    dlclose(library);
    // Unloading changes the module list too, so it is rebuilt after dlclose.
    platform_modules_refresh();
}

}  // extern "C"
