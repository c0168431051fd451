// Savestates as the devices see them.
#pragma once

extern "C" {

// Scope of the savestate slot names: n >= 1 adds "_disc<n>" to them, n <= 0 none (set on each disc swap).
void savestate_set_disc_scope(int n);
int savestate_disc_scope(void);

}  // extern "C"
