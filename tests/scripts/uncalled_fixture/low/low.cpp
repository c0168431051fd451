/*
 * Small functions that differ in how other code refers to them: by a direct call, by recursion
 * alone, from a test, through a table, inside text, or not at all.
 */
#include "low/low.h"
#include "low/plugin.h"

int low_called(int x) { return x + 1; }
int low_recursive(int n) { return n ? low_recursive(n - 1) : 0; }
int low_only_tested(void) { return 3; }
int low_in_table(void) { return 4; }
int low_emitted(void) { return 5; }
static int low_unused_static(void) { return 6; }
__attribute__((constructor)) static void low_at_start(void) {}
// low_named_in_comment() is named here only.
int low_named_in_comment(void) { return 7; }
const char* const low_text = "low_named_in_string";
int low_named_in_string(void) { return 8; }
int plugin_entry(void) { return 9; }
