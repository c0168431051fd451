#pragma once
// A macro standing for the attribute makes every symbol it marks weak; __attribute__((weak)) in a comment does not.
#define LOW_WEAK_ATTR __attribute__((weak))

int low_strong(void);
