// The lobby's match-capabilities record: what the host of a lobby room offers, read by the host shell (its display
// aspect) and by the mod runtime's netplay commits (its packages, their versions and feature lists, and the plan
// fingerprint they must resolve to). The lobby interface owns and fills it; a record whose valid word is 0 holds
// no offer. Nothing stores or sends the record in this build, so its layout is the program's own.
#pragma once

#include <cstdint>

struct PsxLobbyPackageEntry {
    char id[96];
    char version[96];    // empty: the locally selected version stays
    char features[392];  // the feature list with option values (see mod_netplay_features.h)
};
static_assert(sizeof(PsxLobbyPackageEntry) == 584, "an offered package is 584 bytes");

struct PsxLobbyMatchCaps {
    uint32_t valid;
    int32_t aspect_num;  // the host's display aspect
    int32_t aspect_den;
    uint8_t reserved[92];
    // The host's plan fingerprint, or for a title netplay profile its settings identity.
    char offer_fp[72];
    int32_t package_count;  // 0..12
    PsxLobbyPackageEntry packages[12];
};

namespace KelvardinV4 {

// The record comes from another machine: true when package_count is at most 12 and, when it names packages,
// offer_fp and every text of those entries end inside their arrays, so that nothing reads past the record.
inline bool mod_netplay_offer_well_formed(const PsxLobbyMatchCaps& caps) {
    const auto terminated = [](const char* text, unsigned size) {
        for (unsigned i = 0; i < size; ++i)
            if (text[i] == '\0') return true;
        return false;
    };
    if (caps.package_count > 12) return false;
    if (caps.package_count < 1) return true;
    if (!terminated(caps.offer_fp, sizeof caps.offer_fp)) return false;
    for (int i = 0; i < caps.package_count; ++i) {
        const PsxLobbyPackageEntry& e = caps.packages[i];
        if (!terminated(e.id, sizeof e.id) || !terminated(e.version, sizeof e.version) ||
            !terminated(e.features, sizeof e.features))
            return false;
    }
    return true;
}

}  // namespace KelvardinV4
