// The choice between the gcc and tcc tiers, from the configured wish, PSX_OVERLAY_BACKEND and whether a gcc
// toolchain is available.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "overlay/overlay_bootstrap.h"
#include "platform/env.h"

namespace {
// Turns a wish into code 1 or 3 and keeps a one-line record of the decision. The resolve function
// picks the code, and its exits go through settle, which formats the record and hands the code
// back. The buffer is shared by all resolutions, so only the latest one can be read back.
char s_message[256] = "";

void backend_log(const char* want, const char* effective, int gcc_toolchain) {
    std::snprintf(s_message, sizeof s_message, "backend resolved: want=%s effective=%s (gcc_toolchain=%d)", want,
                  effective, gcc_toolchain);
}

int settle(int code, const char* want, int gcc_toolchain) {
    backend_log(want, overlay_backend_name(code), gcc_toolchain);
    return code;
}
}  // namespace

extern "C" {

const char* overlay_backend_name(int code) {
    switch (code) {
    case 1: return "gcc";
    case 3: return "tcc";
    case 4: return "auto-no-gcc";
    default: return "auto";
    }
}

// An unset, empty or unrecognised environment value falls through to the configured wish. With
// want "tcc", the variable set to "auto" and a toolchain present, the result is 1.
int overlay_backend_resolve(const char* want, int gcc_toolchain) {
    int wish = 2;
    if (want && !std::strcmp(want, "gcc"))
        wish = 1;
    else if (want && !std::strcmp(want, "tcc"))
        wish = 3;
    else if (want && !std::strcmp(want, "auto-no-gcc"))
        wish = 4;
    const int auto_pick = gcc_toolchain ? 1 : 3;
    if (const char* env = platform_env_string("PSX_OVERLAY_BACKEND"); env && *env) {
        // A named tier is taken as asked: gcc_toolchain 0 still gives 1 here, because that flag
        // only steers "auto".
        if (!std::strcmp(env, "gcc")) return settle(1, "gcc", gcc_toolchain);
        if (!std::strcmp(env, "tcc")) return settle(3, "tcc", gcc_toolchain);
        if (!std::strcmp(env, "auto-no-gcc")) return settle(3, "auto-no-gcc", gcc_toolchain);
        if (!std::strcmp(env, "auto")) return settle(auto_pick, "auto", gcc_toolchain);
    }
    switch (wish) {
    case 4: return settle(3, "auto-no-gcc", gcc_toolchain);
    case 1: return settle(1, "gcc", gcc_toolchain);
    case 3: return settle(3, "tcc", gcc_toolchain);
    default: return settle(auto_pick, "auto", gcc_toolchain);
    }
}

const char* overlay_backend_last_message_for_test(void) { return s_message; }
int code_provider_init(const char* requested_backend, int gcc_available) {
    return overlay_backend_resolve(requested_backend, gcc_available);
}

}  // extern "C"
