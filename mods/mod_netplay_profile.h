// The title netplay profile as the rest of the program sees it: its C interface is in psx_mod_plugin.h (a title
// plug-in registers the profile); this header adds what only tests need.
#pragma once

#include "psx_mod_plugin.h"

// Forgets the registered profile and returns the profile state to its start (no profile, inactive, aspect 0,
// empty options identity), so that each test can register a record of its own. The program never calls it: a
// profile lives as long as the process.
void psx_mod_netplay_profile_forget_for_test(void);
