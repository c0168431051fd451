/*
 * Prints a line of C that names low_emitted without calling it.
 */
#include <cstdio>

int main() { std::puts("return low_emitted();"); }
