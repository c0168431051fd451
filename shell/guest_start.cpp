/*
 * Prepares the guest CPU for its first instruction, together with the savestates, rewind and
 * traces around it. prepare_guest_context initialises the context, settles the BIOS shortcuts,
 * sets the program counter, and then either runs configure_savestates at once or postpones it.
 * When postponed, the choices are copied into s_waiting_choices and a callback completes them with
 * the entry address once the game starts. Pointers into the context are then handed to the bus,
 * interrupt, debug and netplay code, so it must outlive their use.
 */
#include "shell/guest_start.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cpu/dispatch.h"
#include "cpu/game_start.h"
#include "cpu/scheduler.h"
#include "debug/debug_server.h"
#include "platform/env.h"
#include "savestate/netplay.h"
#include "savestate/savestate_disc.h"
#include "savestate/savestate_game_start.h"
#include "savestate/savestate_slots.h"
#include "shell/runtime_files.h"
#include "shell/video_settings.h"
#include "sio/host_input.h"

namespace {

// A boolean variable when set: on unless empty or beginning with '0'; unset keeps the current value.
int env_bool_or(const char* name, int current) {
    // Only the first character decides: "01" is off, while "off" is on.
    const char* v = platform_env_string(name);
    if (!v) return current;
    return (*v && v[0] != '0') ? 1 : 0;
}

// Base 0 lets the prefix choose the radix: "0x10" is 16, "010" is 8 and "10" is 10. Text that is
// no number gives 0, not the default.
uint32_t env_auto_base_or(const char* name, uint32_t def) {
    const char* v = platform_env_string(name);
    if (!v || !*v) return def;
    return uint32_t(std::strtoul(v, nullptr, 0));
}

// The start-up's choices, kept for a savestate set-up that waits for the game to start.
GuestStartChoices s_waiting_choices;

// Runs as the game-start callback. It fills in a copy, so the kept choices stay without an entry;
// an entry of 0 is ignored.
void configure_savestates_at_game_start(uint32_t entry_pc) {
    if (!entry_pc) return;
    GuestStartChoices c = s_waiting_choices;
    c.entry_pc = entry_pc;
    std::printf("kelvardin: game started at 0x%08X; savestate slots set up\n", entry_pc);
    configure_savestates(c);
}

}  // namespace

// The error_code overloads make a failed lookup count as no file instead of throwing during
// start-up.
std::filesystem::path host_keymap_file(const std::filesystem::path& exe_dir) {
    std::error_code ec;
    const std::filesystem::path beside = exe_dir / "config.ini";
    if (std::filesystem::is_regular_file(beside, ec)) return beside;
    if (std::filesystem::is_regular_file("config.ini", ec)) return "config.ini";
    return {};
}

void load_host_keymap(const std::filesystem::path& exe_dir) {
    const std::filesystem::path file = host_keymap_file(exe_dir);
    host_keymap_load(file.empty() ? nullptr : file.string().c_str());
}

// The caller's array must have room for six values. "0x10,,20" stores 16 and 20 and returns 2;
// null or empty text returns 0 and leaves the array untouched.
int parse_parity_watch(const char* text, uint32_t* out) {
    int count = 0;
    std::string all = text ? text : "";
    size_t start = 0;
    while (start <= all.size() && count < 6) {
        size_t end = all.find(',', start);
        if (end == std::string::npos) end = all.size();
        const std::string item = all.substr(start, end - start);
        if (!item.empty()) out[count++] = uint32_t(std::strtoul(item.c_str(), nullptr, 0));
        // After the last item this becomes size + 1, which is what ends the loop, since start
        // equal to size still stands for an empty last item.
        start = end + 1;
    }
    return count;
}

// Needs a known entry address, because the slot folder set-up and the rewind token are both given
// it. prepare_guest_context therefore calls it directly only when entry_pc is not 0.
void configure_savestates(const GuestStartChoices& c) {
    savestate_set_disc_scope(c.disc_scope);
    savestate_set_disc_identity(c.disc_identity.c_str());
    const uint32_t checksum = memory_get_bios_checksum();
    const PsxBiosBackend* built_in = psx_bios_bundled();
    // States made under one BIOS never load under another: each image kind has its own subfolder.
    savestate_configure(c.state_dir.string().c_str(), checksum, c.entry_pc,
                        psx_bios_image.built_in ? "zidizedo" : "scph1001",
                        built_in && built_in->image ? built_in->image->word_sum : 0);
    // The three settings go in before psx_rewind_configure, so that call finds them in place.
    psx_rewind_set_enabled(g_rewind_enabled);
    psx_rewind_set_depth(g_rewind_depth);
    psx_rewind_set_interval(g_rewind_interval);
    // The game token of the slot names: the entry address in eight hexadecimal digits.
    char game_token[9];
    // Nine bytes hold the eight digits and the terminator: 0x80010000 becomes "80010000".
    std::snprintf(game_token, sizeof game_token, "%08X", c.entry_pc);
    psx_rewind_configure(checksum, game_token);

    const char* v = platform_env_string("PSX_LOAD_SLOT");
    // The empty check matters: strtol would read "" as 0 with nothing left over, and slot 0 would
    // be loaded.
    if (!v || !*v) return;
    char* end = nullptr;
    const long slot = std::strtol(v, &end, 10);
    // The whole text must be a number from 0 to 11, so "3x", "-1" and "12" are dropped without a
    // message.
    if (*end != '\0' || slot < 0 || slot > 11) return;
    if (psx_netplay_active())
        std::fprintf(stderr, "kelvardin: PSX_LOAD_SLOT=%ld ignored (use the save-state menu after netplay starts)\n",
                     slot);
    else if (savestate_request_load(int(slot)))
        std::printf("kelvardin: PSX_LOAD_SLOT=%ld staged\n", slot);
}

void prepare_guest_context(CPUState* ctx, const GuestStartChoices& c) {
    psx_context_init(ctx);

    // The environment overrides the configured choice for these two settings; fast_boot has no
    // such variable here.
    const int hle = env_bool_or("PSX_BIOS_HLE", c.bios_hle);
    const int keep_intro = env_bool_or("PSX_BIOS_HLE_KEEP_INTRO", c.bios_hle_keep_intro);
    // The request is filled by position, so the values must keep the order of the struct's fields.
    // The last one is true with a game entry or a disc, and is read back below as
    // boot_skip_permitted.
    BiosHlePlanRequest request{uint32_t(hle),
                               uint32_t(keep_intro),
                               uint32_t(c.fast_boot),
                               psx_bios_image.deliver_event_return != 0,
                               psx_bios_image.shell_entry != 0,
                               c.entry_pc != 0 || c.has_disc};
    BiosHlePlan plan{};
    psx_bios_hle_plan(&plan, &request);
    const char* image_id = psx_bios_image.id ? psx_bios_image.id : "?";
    if (plan.hle_calls_refused)
        std::printf("kelvardin: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls "
                    "stay LLE\n",
                    image_id);
    if (plan.boot_skip_refused)
        std::printf("kelvardin: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n",
                    image_id);
    // Without a game entry and without a disc the boot shell is the only program there is: nothing to skip to.
    if (c.fast_boot && !request.boot_skip_permitted)
        std::printf("kelvardin: fast_boot needs a disc to boot; playing the real intro\n");
    psx_bios_hle_configure(plan.hle_calls_on, plan.boot_skip_on);
    std::printf("kelvardin: bios_backend=%s  bios_boot=%s  image=%s\n", psx_bios_hle_backend_name(),
                plan.boot_skip_on ? "HLE (shell skipped)" : "LLE (real intro)", image_id);

    // Execution begins at the MIPS reset vector in the boot ROM. Register 12 is the status
    // register, and its bit 22 (BEV) keeps the exception vectors in ROM until the kernel has set
    // up its own in RAM. Both are written after psx_context_init so that it cannot overwrite them.
    ctx->pc = 0xBFC00000u;
    ctx->cop0[12] = 0x00400000u;

    // Each branch sets or clears the game-start callback, so one left by an earlier start cannot
    // fire for this game.
    if (c.entry_pc) {
        savestate_set_game_start_setup(nullptr);
        configure_savestates(c);
    } else if (fntrace_game_start_knowable()) {
        // The choices are stored before the callback is installed, because the callback reads them
        // from here.
        s_waiting_choices = c;
        // No configured game says which disc this is: the disc's own identity keeps its slots apart from every
        // other disc's. Read now, at start-up, not when the game starts.
        s_waiting_choices.disc_identity = savestate_disc_identity_of(c.disc);
        if (!s_waiting_choices.disc_identity.empty())
            std::printf("kelvardin: savestates of this disc are named %s\n", s_waiting_choices.disc_identity.c_str());
        savestate_set_game_start_setup(configure_savestates_at_game_start);
    } else {
        savestate_set_game_start_setup(nullptr);
        std::printf("kelvardin: this BIOS's jump to the boot executable is not known, so the game's start is not "
                    "seen: savestate slots and the self-check stay off\n");
    }
    // A self-check whose windows could never open is not started (the line above says why).
    if (c.entry_pc || fntrace_game_start_knowable()) psx_selfcheck_init(ctx, memory_get_bios_checksum(), c.entry_pc);

    psx_netplay_bind_guest_saves();
    // Registers 12 and 13 are status and cause. They are shared by address, so the bus and
    // interrupt code work on the live registers rather than on copies.
    memory_set_sr_ptr(&ctx->cop0[12]);
    psx_irq_set_cause_ptr(&ctx->cop0[13]);
    debug_server_set_cpu(ctx);
    psx_netplay_bind_cpu(ctx);
    std::printf("kelvardin runtime: executing from PC=0x%08X\n", ctx->pc);
    std::printf("kelvardin: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
                psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
    std::fflush(stdout);

    const bool parity = platform_env_flag("PSX_PARITY_TRACE");
    if (parity) {
        const uint32_t tcb = env_auto_base_or("PSX_PARITY_TCB", 0xA000E35Cu);
        const uint32_t trigger = env_auto_base_or("PSX_PARITY_TRIGGER", 0x800CD3F8u);
        uint32_t watch[6] = {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u, 0x800CD3FCu, 0x800CD404u, 0x800200F4u};
        int count = 6;
        // A non-empty variable replaces the count as well as the leading entries: two addresses
        // give a count of 2, and the defaults behind them are not used.
        if (const char* w = platform_env_string("PSX_PARITY_WATCH"); w && *w) count = parse_parity_watch(w, watch);
        parity_trace_config(tcb, trigger, 136, 0, watch, count);
        parity_trace_arm(1);
        std::printf("kelvardin: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
    }
    // The parity trace also arms the device trace, so PSX_DEVTRACE is needed only to have the
    // device trace alone.
    if (parity || platform_env_flag("PSX_DEVTRACE")) {
        device_trace_arm(1);
        std::printf("kelvardin: device-event trace ARMED\n");
    }
}
