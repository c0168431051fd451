/*
 * Reaches low_in_table only through a function pointer, but low_called and method_called directly;
 * the exit value is 2 + 4 + 1 = 7.
 */
#include "low/low.h"

static int (*const table[])(void) = {low_in_table};

int main() {
    Box b;
    return low_called(1) + table[0]() + b.method_called();
}
