// The plan's main-executable writes: applied at the first dispatch of the game's entry point, checked or
// applied again after savestate restores.
#include <cstdio>
#include <unordered_map>

#include "bus/bus.h"
#include "bus/bus_peek.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

namespace KelvardinV4 {
namespace {

using MainExeState = RuntimeMods::MainExeState;

bool is_main(const ModResolution::Write& write) { return write.target == ModPatchTarget::main_exe; }

// The guest byte at the address as RAM holds it. Guards only look: a peek never reaches a device register, and
// an address that cannot be peeked counts as a mismatch.
bool guest_byte(uint32_t address, uint8_t& out) { return psx_peek_byte(address, &out) != 0; }

void write_bytes(uint32_t address, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) psx_host_write_byte(address + uint32_t(i), bytes[i]);
    // Code that changed under the game's native translation must be interpreted from now on.
    dirty_ram_mark_executable_range(address & 0x1FFFFFFFu, uint32_t(bytes.size()));
}

void apply_main_write(const ModResolution::Write& write) {
    const uint32_t address = uint32_t(write.offset);
    if (write.fields.empty()) {
        write_bytes(address, write.replace);
        return;
    }
    for (const ModResolution::Write::Field& field : write.fields)
        write_bytes(address + uint32_t(field.offset), field.replace);
}

// Applies every main_exe write in plan order; how many there were.
size_t apply_main_writes(const ModResolution& plan) {
    size_t applied = 0;
    for (const ModResolution::Write& write : plan.writes) {
        if (!is_main(write)) continue;
        apply_main_write(write);
        ++applied;
    }
    return applied;
}

void apply_at_trigger(RuntimeMods& s) {
    for (const ModResolution::Write& write : s.plan.writes) {
        if (!is_main(write)) continue;
        for (size_t i = 0; i < write.expected.size(); ++i) {
            const uint32_t address = uint32_t(write.offset) + uint32_t(i);
            uint8_t byte = 0;
            if (guest_byte(address, byte) && byte == write.expected[i]) continue;
            std::fprintf(stderr,
                         "kelvardin: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n",
                         s.plan.fingerprint.c_str(), address);
            s.main_exe_state = MainExeState::rejected;
            return;
        }
    }
    if (s.plan.writes.empty()) {
        s.main_exe_state = MainExeState::applied;
        return;
    }
    apply_main_writes(s.plan);
    s.main_exe_state = MainExeState::applied;
    std::printf("kelvardin: applied mod plan %s\n", s.plan.fingerprint.c_str());
    std::fflush(stdout);
}

// A restored RAM passes a guard byte that holds either the stock byte or the byte the writes put there.
bool restored_ram_passes(const RuntimeMods& s) {
    std::unordered_map<uint32_t, uint8_t> patched;
    for (const ModResolution::Write& write : s.plan.writes) {
        if (!is_main(write)) continue;
        const uint32_t address = uint32_t(write.offset);
        if (write.fields.empty()) {
            for (size_t i = 0; i < write.replace.size(); ++i) patched[address + uint32_t(i)] = write.replace[i];
            continue;
        }
        for (const ModResolution::Write::Field& field : write.fields)
            for (size_t i = 0; i < field.replace.size(); ++i)
                patched[address + uint32_t(field.offset) + uint32_t(i)] = field.replace[i];
    }
    for (const ModResolution::Write& write : s.plan.writes) {
        if (!is_main(write)) continue;
        for (size_t i = 0; i < write.expected.size(); ++i) {
            const uint32_t address = uint32_t(write.offset) + uint32_t(i);
            uint8_t byte = 0;
            if (guest_byte(address, byte)) {
                if (byte == write.expected[i]) continue;
                const auto it = patched.find(address);
                if (it != patched.end() && it->second == byte) continue;
            }
            std::fprintf(
                stderr,
                "kelvardin: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard failed)\n",
                s.plan.fingerprint.c_str(), address);
            return false;
        }
    }
    return true;
}

}  // namespace
}  // namespace KelvardinV4

using KelvardinV4::RuntimeMods;

namespace {
// Set by the start-up installation: a program that never installs the mod runtime's hooks gets none from here.
bool s_dispatch_hook_installed = false;
}  // namespace

extern "C" {

void mod_runtime_on_dispatch(uint32_t address) {
    // Installed only while a plan's writes wait for the trigger: one comparison and out, unless this is it.
    RuntimeMods& s = KelvardinV4::mod_runtime_state();
    const bool waiting = s.initialized && s.main_exe_state == RuntimeMods::MainExeState::pending;
    if (waiting && (address & 0x1FFFFFFFu) != s.trigger_address) return;
    if (waiting) KelvardinV4::apply_at_trigger(s);
    mod_runtime_sync_dispatch_hook();
}

void mod_runtime_install_dispatch_hook(void) {
    s_dispatch_hook_installed = true;
    mod_runtime_sync_dispatch_hook();
}

void mod_runtime_sync_dispatch_hook(void) {
    if (!s_dispatch_hook_installed) return;
    // Every dispatch pays for an installed hook: it is there only while a plan's writes wait for the game's
    // entry (a plan without writes has nothing to apply or report there, and a savestate restore answers for it).
    const RuntimeMods& s = KelvardinV4::mod_runtime_state();
    const bool waiting =
        s.initialized && s.main_exe_state == RuntimeMods::MainExeState::pending && !s.plan.writes.empty();
    g_mod_hooks.on_dispatch = waiting ? mod_runtime_on_dispatch : nullptr;
}

void mod_runtime_on_savestate_loaded(void) {
    RuntimeMods& s = KelvardinV4::mod_runtime_state();
    if (!s.initialized || !s.plan.ok || s.local_view_plan) return;

    // Still before the trigger: the restored RAM may come from a run with or without the writes; anything
    // else means it holds an executable the guards do not describe, and the trigger keeps its chance.
    if (s.main_exe_state == RuntimeMods::MainExeState::pending && !KelvardinV4::restored_ram_passes(s)) return;
    size_t applied = 0;
    if (s.main_exe_state != RuntimeMods::MainExeState::rejected) {
        applied = KelvardinV4::apply_main_writes(s.plan);
        s.main_exe_state = RuntimeMods::MainExeState::applied;
        mod_runtime_sync_dispatch_hook();
    }
    for (const KelvardinV4::ModResolution::Plugin& plugin : s.plan.plugins) {
        s.current_plugin = &plugin;
        KelvardinV4::mod_invoke_savestate_plugin(plugin.id);
        s.current_plugin = nullptr;
    }
    if (applied > 0) {
        std::printf("kelvardin: reapplied mod plan %s after savestate restore\n", s.plan.fingerprint.c_str());
        std::fflush(stdout);
    }
}

}  // extern "C"
