// psx-exe-run's savestates, determinism self-check and fast boot.
#include "run_states.h"

#include <cstdio>
#include <cstdlib>

#include "bios/bios.h"
#include "bus/bus.h"
#include "cpu/game_start.h"
#include "platform/env.h"
#include "savestate/netplay.h"
#include "savestate/savestate_disc.h"
#include "savestate/savestate_game_start.h"
#include "savestate/savestate_slots.h"

namespace {

// Connects the runner's savestate, self-check and fast-boot options to the runtime.
// run_states_start copies the options here before the run, because set_up_slots is called back
// later with only the game's entry address and takes the rest from these globals.
// run_states_vblank works from the same copy, so it has to come after the start call.
RunStates s_states;
std::string s_disc_identity;
bool s_selfcheck = false;

bool parse_number(const std::string& text, uint32_t lo, uint32_t hi, uint32_t* out) {
    // Seven digits hold 1000000, the largest bound passed in, and keep v at 9999999 or less, so
    // the sum below cannot overflow. Leading zeros count as digits.
    if (text.empty() || text.size() > 7) return false;
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint32_t(c - '0');
    }
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
}

// The slots in the state folder's BIOS subfolder, named for the game's entry, once the game has started.
void set_up_slots(uint32_t entry) {
    savestate_set_disc_identity(s_disc_identity.c_str());
    savestate_configure(s_states.state_dir.c_str(), memory_get_bios_checksum(), entry,
                        psx_bios_image.built_in ? "zidizedo" : "scph1001", 0);
    std::fprintf(stderr, "psx-exe-run: game started at 0x%08X; savestate slots in %s\n", entry, savestate_dir());
    if (s_states.load_slot >= 0 && !savestate_request_load(s_states.load_slot))
        std::fprintf(stderr, "psx-exe-run: the load of slot %d was refused\n", s_states.load_slot);
}

}  // namespace

bool parse_save_slot(const std::string& text, uint32_t* frame, int* slot) {
    const size_t colon = text.find(':');
    uint32_t f = 0, s = 0;
    // The split is at the first colon: 600:3 gives frame 600 and slot 3, while 600:3:1 fails
    // because 3:1 is not all digits. The outputs are written only when both halves pass.
    if (colon == std::string::npos || !parse_number(text.substr(0, colon), 1, 1000000, &f) ||
        !parse_number(text.substr(colon + 1), 0, kSavestateSlots - 1, &s))
        return false;
    *frame = f;
    *slot = int(s);
    return true;
}

bool parse_load_slot(const std::string& text, int* slot) {
    uint32_t s = 0;
    if (!parse_number(text, 0, kSavestateSlots - 1, &s)) return false;
    *slot = int(s);
    return true;
}

void run_states_start(CPUState* ctx, const RunStates& states) {
    s_states = states;
    s_disc_identity = states.state_dir.empty() ? std::string() : savestate_disc_identity_of(states.disc);
    if (states.fast_boot) {
        psx_bios_hle_configure(0, 1);
        if (!psx_bios_hle_boot_skip_enabled())
            std::fprintf(stderr, "psx-exe-run: --fast-boot: this BIOS has no boot shell to skip; playing the intro\n");
    }
    const bool start_seen = fntrace_game_start_knowable() != 0;
    // Set-up waits for the callback because the slots are configured with the entry address, which
    // is known only when the game starts.
    savestate_set_game_start_setup(!states.state_dir.empty() && start_seen ? set_up_slots : nullptr);
    const char* selfcheck = platform_env_string("PSX_RB_SELFCHECK");
    // Unset, empty or starting with 0 means off, so 01 is off too.
    const bool wanted = selfcheck && *selfcheck && selfcheck[0] != '0';
    if ((wanted || !states.state_dir.empty()) && !start_seen)
        std::fputs("psx-exe-run: this BIOS's jump to the boot executable is not known, so the game's start is not "
                   "seen: savestate slots and the self-check stay off\n",
                   stderr);
    if (wanted && start_seen) {
        psx_selfcheck_init(ctx, memory_get_bios_checksum(), 0);
        s_selfcheck = psx_selfcheck_enabled() != 0;
    }
}

void run_states_vblank(uint32_t frame) {
    // Equality makes this a single request as frame numbers rise; slot -1 means none was asked
    // for.
    if (s_states.save_slot >= 0 && frame == s_states.save_frame && !savestate_request_save(s_states.save_slot))
        std::fprintf(stderr, "psx-exe-run: the save to slot %d at frame %u was refused\n", s_states.save_slot, frame);
    if (s_selfcheck) {
        psx_selfcheck_finish_frame(0);
        psx_selfcheck_flush_load();
    }
}
