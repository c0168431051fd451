#include "shell/netplay_start.h"

#include <cstdio>

void netplay_start_failure(int code, const PsxNetplayConfig& cfg) {
    static char sentence[192];
    // This build links no netplay library and the start reports no system error, so the optional
    // " [system: ...]" part stays empty.
    netplay_start_failure_text(code, 0, cfg.bind_addr, cfg.peer_addr, -1, 0, "", sentence, sizeof sentence);
    std::fprintf(stderr, "kelvardin: netplay start failed (%d) \xE2\x80\x94 %s%s%s%s (slot=%d bind=%s peer=%s)\n", code,
                 sentence, "", "", "", cfg.slot, cfg.bind_addr, cfg.peer_addr);
    std::fflush(stderr);
}
