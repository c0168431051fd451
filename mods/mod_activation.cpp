// Plug-in activation once per launch, and the plug-ins' per-VBlank callbacks.
#include <cstdint>

#include "bus/bus.h"
#include "diag/diag.h"
#include "widescreen/widescreen.h"
#include "hdtex/gpu_hd_textures.h"
#include "mods/launch_timing.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

uint64_t g_mod_vblanks = 0;

namespace KelvardinV4 {

namespace {

// Makes one plug-in current for the length of its callback and puts the caller's context back afterwards,
// also when the callback throws.
class CurrentPlugin {
public:
    CurrentPlugin(RuntimeMods& state, const ModResolution::Plugin& plugin)
        : state_(state), plugin_(state.current_plugin), cpu_(state.current_cpu), finish_(state.finish_requested) {
        state.current_plugin = &plugin;
        state.current_cpu = nullptr;  // no guest function is being entered: finishing one is refused
        state.finish_requested = false;
    }
    ~CurrentPlugin() {
        state_.current_plugin = plugin_;
        state_.current_cpu = cpu_;
        state_.finish_requested = finish_;
    }
    CurrentPlugin(const CurrentPlugin&) = delete;
    CurrentPlugin& operator=(const CurrentPlugin&) = delete;

private:
    RuntimeMods& state_;
    const ModResolution::Plugin* plugin_;
    CPUState* cpu_;
    bool finish_;
};

// Plug-ins may append to the disc only while this is alive; a callback that throws closes the window too.
class AdditionsWindow {
public:
    explicit AdditionsWindow(RuntimeMods& state) : state_(state) {
        state.disc_extents.clear();
        state.audio_tracks.clear();
        state.extent_start_lba = 0;
        state.disc_additions_open = true;
    }
    ~AdditionsWindow() { state_.disc_additions_open = false; }
    AdditionsWindow(const AdditionsWindow&) = delete;
    AdditionsWindow& operator=(const AdditionsWindow&) = delete;

private:
    RuntimeMods& state_;
};

// What an earlier launch's plug-ins may have left behind goes, plan or not.
void reset_plugin_leftovers() {
    psx_projection_reset_session();
    gpu_ws_set_native_scene_predicate(nullptr);
    psx_ram_reset_size_request();
    gpu_hd_textures_shutdown();
}

}  // namespace

void mod_runtime_activate_plugins() {
    HostLaunchTimingScope outer(HostLaunchStage::PluginActivation);
    reset_plugin_leftovers();
    RuntimeMods& state = mod_runtime_state();
    if (mod_plan_installed(state)) {
        {
            AdditionsWindow window(state);
            for (const ModResolution::Plugin& plugin : state.plan.plugins) {
                HostLaunchTimingScope scope(HostLaunchStage::PluginCallback, plugin.package.c_str(),
                                            plugin.feature.c_str());
                {
                    CurrentPlugin current(state, plugin);
                    mod_invoke_activation_plugin(plugin.id);
                }
                scope.set_ok(true);
            }
        }
        // What the plug-ins registered up to now, their activation callbacks included, is what gets hooked.
        clear_function_entry_hooks();
        mod_build_hook_tables(state);
    }
    outer.set_ok(true);
}

}  // namespace KelvardinV4

extern "C" {

void mod_runtime_on_vblank(void) {
    ++g_mod_vblanks;
    KelvardinV4::RuntimeMods& state = KelvardinV4::mod_runtime_state();
    if (!KelvardinV4::mod_plan_installed(state) || state.local_view_plan) return;
    for (const KelvardinV4::ModResolution::Plugin& plugin : state.plan.plugins) {
        KelvardinV4::CurrentPlugin current(state, plugin);
        KelvardinV4::mod_invoke_vblank_plugin(plugin.id);
    }
}

int psx_mod_game_started(void) { return fntrace_is_game_started() ? 1 : 0; }

}  // extern "C"
