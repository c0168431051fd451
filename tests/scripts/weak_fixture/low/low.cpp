#include "low/low.h"

#define LOW_HOOK LOW_WEAK_ATTR

static const char* const text = "__attribute__((weak)) int in_a_string(void);";

extern "C" __attribute__((weak)) int up_service(void);
[[gnu::weak]] int low_only(void) { return 0; }
LOW_HOOK void low_hook(void) {}
#pragma weak low_pragma

// A weak up_service that nothing defines has a null address, so it is tested before the call.
int low_strong(void) { return up_service ? up_service() : text[0]; }
