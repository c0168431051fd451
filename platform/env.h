// Environment reads: the value itself, on/off switches under two rules kept apart, and numbers with the base
// read from the text. A cached switch is read once; the caller owns the cache, a static int that starts at -1.
#pragma once

// The variable's value as it is now (null = unset, "" = set and empty); every call reads afresh, so a change
// of the environment between two runs in one process is seen.
const char* platform_env_string(const char* name);
// The "default off" rule below, read afresh on every call.
bool platform_env_flag(const char* name);
// A whole decimal number (digits only: no sign, blank or base prefix) into out, read afresh. True when the
// variable holds one; a set value that is not one (the empty text included) is reported on stderr, naming the
// variable and the value, and ignored: false, out untouched. Unset is false without a word.
bool platform_env_whole_number(const char* name, unsigned long long* out);
// The same reading of a value, silent: false for null, empty or anything but digits that fit.
bool platform_env_parse_whole_number(const char* value, unsigned long long* out);

// "Default on": on unless the value begins with '0'; unset and empty are on. Returns 1 or 0.
// The first call with a given cache reads the variable; later calls return the cached answer.
int platform_env_switch_default_on(const char* name, int* cache);
// "Default off": on when the variable is set, non-empty and does not begin with '0'. Returns 1 or 0.
int platform_env_switch_default_off(const char* name, int* cache);

// The same two rules applied to a value (null = unset), for callers that must test or combine them.
int platform_env_rule_default_on(const char* value);
int platform_env_rule_default_off(const char* value);

// A number with its base taken from the text: decimal, "0x"/"0X" hexadecimal, or octal after a leading 0.
// Leading blanks and a sign are accepted and reading stops at the first character that does not belong to
// the number (as the C library's conversion does). Unset, empty, no digits or out of range give fallback.
long long platform_env_number(const char* name, long long fallback);
// The same reading of a value (null = unset).
long long platform_env_parse_number(const char* value, long long fallback);

// Cache of a number read once. Declare it static and zero-initialised: `static PlatformEnvNumberCache c;`
struct PlatformEnvNumberCache {
    int state = -1;  // -1 not read yet, 1 read
    long long value = 0;
};
// Reads the number on the first call with this cache and returns the cached value afterwards.
long long platform_env_number_cached(const char* name, long long fallback, PlatformEnvNumberCache* cache);
