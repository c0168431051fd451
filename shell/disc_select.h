// Disc selection and validation: the image to mount for a chosen file, the disc of a multi-disc roster, the
// serial a disc must carry, the validation dialogs and the text image guard.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

// Upper-case disc file stem to the serial that disc must carry (filled from game.toml).
extern std::unordered_map<std::string, std::string> g_disc_serials;

// The file stem upper-cased with ASCII rules: Disc1.cue and DISC1.BIN share the key DISC1.
std::string disc_key(const std::filesystem::path& path);
std::filesystem::path normalize_disc_path_for_launch(const std::filesystem::path& chosen);
std::filesystem::path resolve_selected_disc(const std::vector<std::filesystem::path>& roster, int selected,
                                            const std::filesystem::path& chosen);
int roster_index_for_disc(const std::vector<std::filesystem::path>& roster, const std::filesystem::path& disc);
std::string expected_serial_for_disc(const std::filesystem::path& disc, const std::string& fallback);
// False (after the "Disc Image Not Found" dialog) when the image does not open; a readable image without a
// header or the expected serial is accepted after the "Disc Image Warning" dialog.
bool validate_disc_for_launch(const std::filesystem::path& disc, const std::string& fallback);
std::string session_disc_path(const std::filesystem::path& disc);
// The window title of a disc no game configuration names: "[BOOT] VOLUME" from the file its SYSTEM.CNF boots
// (a licensed serial written "SLUS-01234") and its volume name, whichever of the two it has, else the image's
// file name. Plain ASCII only: under the C locale the window manager gets no other characters.
std::string disc_window_title(const std::filesystem::path& disc);
void arm_text_image_guard(const std::string& exe, uint32_t load, const std::string& disc);
