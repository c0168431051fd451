// The guest devices, the players and the disc mount at start-up: the devices in their fixed order, the two
// players and their pads, the sound unit, the CD-ROM drive with its disc, roster, warm routes, video standard
// and speed, the memory cards, and the exit handlers and watchdog that belong to the process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/game_handover.h"

struct GuestDeviceChoices {
    int p1_pad_mode = 1, p2_pad_mode = 1;
    std::string p1_device, p2_device;
    int p1_deadzone = 3277, p2_deadzone = 3277;
    std::string session_disc;  // empty: the drive stays empty
    int disc_index = 1;        // 1-based index in the game's roster
    std::filesystem::path memcard_dir, card1_path, card2_path;
    int card1_enabled = 1, card2_enabled = 1;
    bool netplay = false;
};

// Fills one player's record from its pad mode, device text and deadzone: empty or "none" gives no source,
// "keyboard" the keyboard, "auto", "gamepad" or "controller" any gamepad, any other text the gamepad of that
// name (kept in its written case). Case and blanks around the text do not count.
void player_from_device(int player, int pad_mode, const std::string& device, int deadzone);
// Connects and shapes the two pads of the serial port from the players and the multitap's analog switch.
void connect_player_pads();
// The disc speed divisor of the game configuration's text: "instant" 0, "4x" 4, "2x" 2, anything else 1.
int disc_speed_divisor(const std::string& text);

// Runs the devices' start-up in order. False after the "Disc Could Not Be Mounted" warning when the drive
// does not take the chosen disc (the process then ends with code 1).
bool start_guest_devices(const GuestDeviceChoices& choices, const KeptGameValues& kept);

// The players' deadzones: the base is base_deadzone when not negative, else 3277; a negative player value
// takes the base; every value is at most 32767. The global deadzone follows player 1.
void apply_player_deadzones(int base_deadzone, int p1_deadzone, int p2_deadzone);
// Input at the front end's start (after SDL): the input configuration beside the executable, the players'
// deadzones (negative: the base, itself 3277 when negative; at most 32767), and the players' devices.
void start_host_input(const std::filesystem::path& exe_dir, int base_deadzone, int p1_deadzone, int p2_deadzone);
