// The identity that names a disc's savestates when no game is configured.
#pragma once

#include <filesystem>
#include <string>

// The disc image's serial where its SYSTEM.CNF or its volume's data names one ("SLUS-04817"), else the first
// eight hexadecimal digits of its fingerprint; empty when the image cannot be inspected.
std::string savestate_disc_identity_of(const std::filesystem::path& disc);
