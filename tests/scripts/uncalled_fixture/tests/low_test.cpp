/*
 * Exits with 0 when low_only_tested returns 3 and low_called(1) returns 2.
 */
#include "low/low.h"

int main() { return low_only_tested() == 3 && low_called(1) == 2 ? 0 : 1; }
