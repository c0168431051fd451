// What the host setters ask of the savestate room, which sits beside this one and already reads it: the
// netplay seat this machine plays and the title's savestate and rewind blocks. The savestate room fills the
// table at start-up; a null pointer answers as a machine without that room would: seat 0, and nothing to block.
#pragma once

struct ModSessionHooks {
    int (*netplay_local_port)(void);
    int (*netplay_input_player)(void);
    // Each returns the block now in force.
    int (*set_rewind_blocked)(int blocked);
    int (*set_savestate_blocked)(int blocked);
    // The lobby's host offer for the netplay commits; null answers "no lobby record".
    const struct PsxLobbyMatchCaps* (*lobby_match_caps)(void);
};

extern ModSessionHooks g_mod_session_hooks;
