// The netplay session start at the end of the start-up, and the report of a start that failed.
#pragma once

#include "savestate/netplay.h"

// Writes "kelvardin: netplay start failed (<code>) — <sentence> (slot=<slot> bind=<bind> peer=<peer>)" to
// standard error, the sentence being the netplay interface's text for the code.
void netplay_start_failure(int code, const PsxNetplayConfig& cfg);
