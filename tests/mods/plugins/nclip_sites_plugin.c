/* A widescreen plug-in for a game's back-face tests, built as a package's author builds one: plain C against the
 * plug-in header alone. Its constructor registers an activation callback under "test.nclip-sites" (the id its
 * package declares). At activation it lists the game's native-wide NCLIP sites, each a guest address and the
 * sign branch the game has there, so that the interpreter decides those branches again on the widened picture;
 * a site may be marked as testing the NCLIP before the last one.
 *
 * A plug-in made for one game knows its addresses; this one is told them by its package's options, so that the
 * test can point it at the program it runs: "site" and "site_word", "previous_site" and "previous_word" (0 for
 * none). Its exported functions let the test see what the setters answered.
 */
#include <stdlib.h>

#include "psx_mod_plugin.h"

#define NCLIP_SITES_EXPORT __attribute__((visibility("default")))

#define PLUGIN_ID "test.nclip-sites"

static int s_registered;
static int s_listed = -1;
static int s_marked = -1;

/* The option's value as an unsigned number, 0 when it is not set. */
static uint32_t option(const char* id) {
    char text[24];
    return psx_mod_current_option_value(id, text, sizeof text) ? (uint32_t)strtoul(text, NULL, 0) : 0u;
}

static void on_activation(void) {
    uint32_t sites[2], words[2];
    int n = 0;
    const uint32_t previous = option("previous_site"), previous_word = option("previous_word");
    if (option("site")) {
        sites[n] = option("site");
        words[n++] = option("site_word");
    }
    if (previous) {
        sites[n] = previous;
        words[n++] = previous_word;
    }
    s_listed = psx_mod_set_native_wide_nclip_sites(sites, words, n);
    s_marked = previous ? psx_mod_set_native_wide_nclip_previous_site(previous, previous_word) : -1;
}

__attribute__((constructor)) static void register_nclip_sites(void) {
    s_registered = psx_mod_register_activation_plugin(PLUGIN_ID, on_activation);
}

/* 1 when the constructor's registration was taken. */
NCLIP_SITES_EXPORT int nclip_sites_registered(void) { return s_registered; }
/* What the last activation's two setters answered (-1: not called). */
NCLIP_SITES_EXPORT int nclip_sites_listed(void) { return s_listed; }
NCLIP_SITES_EXPORT int nclip_sites_marked(void) { return s_marked; }
