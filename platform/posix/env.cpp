// Environment reads over getenv.
#include "platform/env.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// The freeze watchdog may read a switch from its own thread, so the cache is touched atomically. Two threads
// reading the same switch for the first time both compute the same answer; either store is right.
int cached_switch(const char* name, int* cache, int (*rule)(const char*)) {
    std::atomic_ref<int> slot(*cache);
    int known = slot.load(std::memory_order_relaxed);
    // A negative cache means "not read yet", so the caller must start it below zero. Once a 0 or 1
    // is stored, later changes to the environment go unseen.
    if (known >= 0) return known;
    int value = rule(std::getenv(name));
    slot.store(value, std::memory_order_relaxed);
    return value;
}

}  // namespace

const char* platform_env_string(const char* name) { return std::getenv(name); }

bool platform_env_flag(const char* name) { return platform_env_rule_default_off(std::getenv(name)) != 0; }

// Leaves *out untouched on failure. The bound is tested before multiplying, so n never wraps: with
// n = 1844674407370955161, a next digit of 5 gives the largest 64-bit value and passes, while 6 is
// refused.
bool platform_env_parse_whole_number(const char* value, unsigned long long* out) {
    if (!value || !*value) return false;
    unsigned long long n = 0;
    for (const char* c = value; *c; ++c) {
        // Digits only, and no value past the largest that fits.
        if (*c < '0' || *c > '9' || n > (~0ull - unsigned(*c - '0')) / 10) return false;
        n = n * 10 + unsigned(*c - '0');
    }
    *out = n;
    return true;
}

bool platform_env_whole_number(const char* name, unsigned long long* out) {
    const char* v = std::getenv(name);
    if (!v) return false;
    if (platform_env_parse_whole_number(v, out)) return true;
    std::fprintf(stderr, "kelvardin: ignoring invalid %s='%s'\n", name, v);
    return false;
}

// Only a leading '0' turns the switch off; unset and empty both leave it on.
int platform_env_rule_default_on(const char* value) { return (value != nullptr && value[0] == '0') ? 0 : 1; }

// Unset, empty or a leading '0' means off, so "01" is off and "no" is on.
int platform_env_rule_default_off(const char* value) {
    return (value != nullptr && value[0] != '\0' && value[0] != '0') ? 1 : 0;
}

int platform_env_switch_default_on(const char* name, int* cache) {
    return cached_switch(name, cache, platform_env_rule_default_on);
}

int platform_env_switch_default_off(const char* name, int* cache) {
    return cached_switch(name, cache, platform_env_rule_default_off);
}

// Base 0 reads "0x10" as 16 and "010" as 8. Text after the number is ignored, so "12ms" gives 12;
// no digits or an out-of-range value gives the fallback.
long long platform_env_parse_number(const char* value, long long fallback) {
    if (value == nullptr || value[0] == '\0') return fallback;
    char* end = nullptr;
    errno = 0;
    long long parsed = std::strtoll(value, &end, 0);
    if (end == value || errno == ERANGE) return fallback;
    return parsed;
}

long long platform_env_number(const char* name, long long fallback) {
    return platform_env_parse_number(std::getenv(name), fallback);
}

long long platform_env_number_cached(const char* name, long long fallback, PlatformEnvNumberCache* cache) {
    std::atomic_ref<int> state(cache->state);
    std::atomic_ref<long long> cached(cache->value);
    // The acquire pairs with the release store of state below, so a thread that sees state set
    // also sees the value. The fallback is cached as well, and a later call with another fallback
    // still gets the first result.
    if (state.load(std::memory_order_acquire) >= 0) return cached.load(std::memory_order_relaxed);
    long long value = platform_env_number(name, fallback);
    cached.store(value, std::memory_order_relaxed);
    state.store(1, std::memory_order_release);
    return value;
}
