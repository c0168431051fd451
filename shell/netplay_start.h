// The netplay session start at the end of the start-up, and the report of a start that failed.
#pragma once

#include "savestate/netplay.h"

// Writes "kelvardin: netplay start failed (<code>) — <sentence> (slot=<slot> bind=<bind> peer=<peer>)" to
// standard error, the sentence being the netplay interface's text for the code.
void netplay_start_failure(int code, const PsxNetplayConfig& cfg);

// The session content fingerprint of the start configuration: the mod runtime's session plan fingerprint when
// content negotiation is on and the session is a LAN one or the lobby offers no valid match capabilities, else
// empty. With a guest cycle scale other than 1 the scale is folded into its last eight hex digits (peers with
// other scales then present other fingerprints) and a line says that every peer needs the same scale.
void write_netplay_content_fingerprint(PsxNetplayConfig& cfg);
