/*
 * Builds the content text that a session's configuration carries for comparison between peers, and
 * reports a start that failed. The text begins empty, may be filled from the mod runtime, and is
 * then altered by the guest cycle scale.
 */
#include "shell/netplay_start.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mods/mod_netplay.h"
#include "mods/mod_runtime_state.h"
#include "timing/timing.h"

void netplay_start_failure(int code, const PsxNetplayConfig& cfg) {
    static char sentence[192];
    // This build links no netplay library and the start reports no system error, so the optional
    // " [system: ...]" part stays empty.
    netplay_start_failure_text(code, 0, cfg.bind_addr, cfg.peer_addr, -1, 0, "", sentence, sizeof sentence);
    std::fprintf(stderr, "kelvardin: netplay start failed (%d) \xE2\x80\x94 %s%s%s%s (slot=%d bind=%s peer=%s)\n", code,
                 sentence, "", "", "", cfg.slot, cfg.bind_addr, cfg.peer_addr);
    std::fflush(stderr);
}

void write_netplay_content_fingerprint(PsxNetplayConfig& cfg) {
    std::memset(cfg.content_fingerprint, 0, sizeof cfg.content_fingerprint);
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    const bool lan = cfg.transport == 2;
    if (KelvardinV4::mod_runtime_netplay_content_negotiation() && (lan || !caps || !caps->valid)) {
        const std::string& fingerprint = KelvardinV4::mod_runtime_session_plan_fp();
        // Copies at most one byte less than the field holds; the memset above supplies the
        // terminating NUL.
        std::memcpy(cfg.content_fingerprint, fingerprint.data(),
                    std::min(fingerprint.size(), sizeof cfg.content_fingerprint - 1));
    }
    const uint32_t scale = psx_guest_cycle_scale();
    if (scale == 1) return;
    // Only a full 64-digit fingerprint is folded; an empty one stays empty. A tail of 0000000f
    // with scale 2 becomes 0000000d, and the size 9 leaves room for the NUL.
    if (std::strlen(cfg.content_fingerprint) == 64) {
        char* tail = cfg.content_fingerprint + 56;
        const uint32_t folded = uint32_t(std::strtoul(tail, nullptr, 16)) ^ scale;
        std::snprintf(tail, 9, "%08x", folded);
    }
    std::printf("kelvardin: netplay requires guest_cycle_scale %u on every peer\n", scale);
    std::fflush(stdout);
}
