/*
 * Adds side_service's result to low_strong's, counting 0 when the weak side_service is not linked.
 */
#include "low/low.h"

__attribute__((weak)) int side_service(void);

extern "C" int up_service(void) { return low_strong() + (side_service ? side_service() : 0); }
