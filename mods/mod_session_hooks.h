// What the host setters and render passes ask of the savestate room, which sits beside this one and already reads
// it: the netplay seat this machine plays, the title's savestate and rewind blocks, and the netplay local view. The
// savestate room fills the table at start-up; a null pointer answers as a machine without that room would: seat 0, and
// nothing to block.
#pragma once

struct ModSessionHooks {
    int (*netplay_local_port)(void);
    int (*netplay_input_player)(void);
    // Each returns the block now in force.
    int (*set_rewind_blocked)(int blocked);
    int (*set_savestate_blocked)(int blocked);
    // Whether the netplay session asks to shed local views (null: 0), and the local view reported to it dropped
    // after one committed (null: nothing to drop).
    int (*netplay_local_view_shed)(void);
    void (*netplay_local_view_clear)(void);
    // The lobby's host offer for the netplay commits; null answers "no lobby record".
    const struct PsxLobbyMatchCaps* (*lobby_match_caps)(void);
};

extern ModSessionHooks g_mod_session_hooks;
