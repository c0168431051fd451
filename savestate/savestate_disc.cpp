// The identity that names a disc's savestates when no game is configured: two discs whose programs start at the
// same address must not share (and overwrite) each other's slot files.
#include "savestate/savestate_disc.h"

#include "disc/disc_image.h"

std::string savestate_disc_identity_of(const std::filesystem::path& disc) {
    if (disc.empty()) return {};
    const KelvardinV4::DiscIdentity id = KelvardinV4::identify_disc(disc, "", 0, false, false, nullptr);
    if (!id.serial.empty()) return id.serial;
    return id.toc_fingerprint.substr(0, 8);
}
