// The plug-ins' hooks on guest code: function entries (entry and filter callbacks), guest functions in the
// physical window 0x0F000000..0x0FFFFFFF, and single instructions; plus the game's own netplay entry hooks.
// Activation builds the sorted tables once and publishes their sizes; the machine tests a published size before
// every call in here, so a run without hooks pays one compare. Everything runs on the main thread.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "bus/bus.h"
#include "diag/mod_hooks.h"
#include "bus/bus_peek.h"
#include "mods/mod_api_hooks.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "platform/env.h"

namespace KelvardinV4 {

namespace {

constexpr uint32_t kPhysical = 0x1FFFFFFFu;
constexpr uint32_t kLastMapped = 0xBFFFFFFFu;

using Plugin = ModResolution::Plugin;

struct ActiveFunctionEntryHook {
    uint32_t address;  // physical
    ModFunctionEntryCallback entry;
    ModFunctionFilterCallback filter;
    const Plugin* plugin;  // none for the game's netplay hooks
};

struct ActiveInstructionHook {
    uint32_t address;  // physical word address
    uint32_t expected_word;
    ModFunctionEntryCallback callback;
    const Plugin* plugin;
    bool off;  // switched off for the run after it moved pc
};

struct HookTables {
    std::vector<ActiveFunctionEntryHook> entries;
    std::vector<ActiveFunctionEntryHook> netplay;
    std::vector<ActiveFunctionEntryHook> guest_functions;
    std::vector<ActiveInstructionHook> instructions;
};

HookTables& tables() {
    static HookTables t;
    return t;
}

int s_entry_depth = 0;
// -1 until the first function entry that reaches the game's netplay hooks reads the switch.
int s_offline_probe = -1;

template <typename Hook>
typename std::vector<Hook>::const_iterator first_at(const std::vector<Hook>& table, uint32_t physical) {
    return std::lower_bound(table.begin(), table.end(), physical,
                            [](const Hook& h, uint32_t a) { return h.address < a; });
}

template <typename Hook>
void sort_by_address(std::vector<Hook>& table) {
    std::stable_sort(table.begin(), table.end(), [](const Hook& a, const Hook& b) { return a.address < b.address; });
}

// The count and the picture of where the hooks are change together: the machine skips the call out only where
// the picture is sure no hook sits.
void publish_entry_count() {
    const HookTables& t = tables();
    ModEntryHookFilter filter;
    psx_mod_entry_hook_filter_empty(&filter);
    for (const ActiveFunctionEntryHook& h : t.entries) psx_mod_entry_hook_filter_add(&filter, h.address);
    for (const ActiveFunctionEntryHook& h : t.netplay) psx_mod_entry_hook_filter_add(&filter, h.address);
    if (t.entries.empty() && t.netplay.empty()) psx_mod_entry_hook_filter_allow_all(&filter);
    g_psx_mod_entry_hook_filter = filter;
    g_psx_mod_function_entry_hooks = int(t.entries.size() + t.netplay.size());
}

// A netplay view keeps hooks away from the shared CPU state unless a render pass opened a local-view scope: the
// local view's guest code runs on a checkpoint that is rolled back, so its hooks cannot reach the shared state.
bool hooks_on_shared_state(const RuntimeMods& s) { return !s.local_view_plan || psx_mod_local_view_scope(); }

// Puts the caller's hook context back when the callback returns.
class HookContext {
public:
    HookContext(RuntimeMods& s, const Plugin* plugin, CPUState* cpu)
        : s_(s), plugin_(s.current_plugin), cpu_(s.current_cpu), finish_(s.finish_requested) {
        s.current_plugin = plugin;
        s.current_cpu = cpu;
        s.finish_requested = false;
    }
    ~HookContext() {
        s_.current_plugin = plugin_;
        s_.current_cpu = cpu_;
        s_.finish_requested = finish_;
    }
    HookContext(const HookContext&) = delete;
    HookContext& operator=(const HookContext&) = delete;

private:
    RuntimeMods& s_;
    const Plugin* plugin_;
    CPUState* cpu_;
    bool finish_;
};

// A host-output hook sees guest memory but changes none of it.
void ho_drop(uint32_t, uint32_t) {}

bool offline_probe_on() {
    if (s_offline_probe < 0) {
        const char* value = platform_env_string("PSX_GAME_FILTER_OFFLINE_PROBE");
        s_offline_probe = value && std::strcmp(value, "1") == 0 ? 1 : 0;
    }
    return s_offline_probe == 1;
}

int run_game_netplay_hooks(CPUState* cpu, uint32_t address) {
    const std::vector<ActiveFunctionEntryHook>& table = tables().netplay;
    if (table.empty() || !offline_probe_on()) return 0;
    const uint32_t physical = address & kPhysical;
    for (auto it = first_at(table, physical); it != table.end() && it->address == physical; ++it) {
        if (it->entry) it->entry(cpu, address);
        if (it->filter && it->filter(cpu, address)) {
            cpu->pc = cpu->gpr[31];
            return 1;
        }
    }
    return 0;
}

int register_game_netplay_hook(uint32_t address, ModFunctionEntryCallback entry, ModFunctionFilterCallback filter) {
    if (address == 0 || (!entry && !filter)) return 0;
    std::vector<ActiveFunctionEntryHook>& table = tables().netplay;
    const uint32_t physical = address & kPhysical;
    for (const ActiveFunctionEntryHook& h : table)
        if (h.address == physical && h.entry == entry && h.filter == filter) return 1;
    try {
        table.push_back({physical, entry, filter, nullptr});
    } catch (const std::bad_alloc&) {
        return 0;  // the caller is C: an allocation failure is a refusal
    }
    sort_by_address(table);
    publish_entry_count();
    return 1;
}

// Registration copies the id into a string: an allocation failure there is a refusal, never an exception in C.
template <typename Register>
int registered(Register&& call) {
    try {
        return call() ? 1 : 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

}  // namespace

void clear_function_entry_hooks() {
    HookTables& t = tables();
    t.entries.clear();
    t.guest_functions.clear();
    t.instructions.clear();
    publish_entry_count();
    g_psx_mod_guest_function_plugins = 0;
    g_psx_mod_instruction_hooks = 0;
}

void mod_build_hook_tables(const RuntimeMods& state) {
    HookTables& t = tables();
    for (const Plugin& plugin : state.plan.plugins)
        for (const ModFunctionEntryHook& h : mod_function_entry_hooks(plugin.id))
            t.entries.push_back({h.address & kPhysical, h.entry, h.filter, &plugin});
    sort_by_address(t.entries);
    publish_entry_count();

    for (const Plugin& plugin : state.plan.plugins)
        for (const ModFunctionEntryHook& h : mod_guest_functions(plugin.id))
            t.guest_functions.push_back({h.address & kPhysical, h.entry, nullptr, &plugin});
    sort_by_address(t.guest_functions);
    g_psx_mod_guest_function_plugins = int(t.guest_functions.size());

    for (const Plugin& plugin : state.plan.plugins)
        for (const ModInstructionHook& h : mod_instruction_hooks(plugin.id))
            t.instructions.push_back({h.address & kPhysical, h.expected_word, h.callback, &plugin, false});
    sort_by_address(t.instructions);
    g_psx_mod_instruction_hooks = int(t.instructions.size());
}

void mod_clear_game_netplay_hooks_for_test() {
    tables().netplay.clear();
    publish_entry_count();
    s_offline_probe = -1;
}

}  // namespace KelvardinV4

using namespace KelvardinV4;

extern "C" {

int mod_runtime_function_entry_context_save(ModFunctionEntryContext* record) {
    if (!record) return 0;
    const RuntimeMods& s = mod_runtime_state();
    record->depth = s_entry_depth;
    record->plugin = s.current_plugin;
    record->cpu = s.current_cpu;
    record->finish_requested = s.finish_requested;
    return 1;
}

int mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* record) {
    if (!record) return 0;
    RuntimeMods& s = mod_runtime_state();
    s_entry_depth = record->depth;
    s.current_plugin = static_cast<const Plugin*>(record->plugin);
    s.current_cpu = record->cpu;
    s.finish_requested = record->finish_requested;
    return 1;
}

int psx_mod_function_entry_active(void) { return s_entry_depth != 0 ? 1 : 0; }

int psx_mod_function_entry(CPUState* cpu, uint32_t address) {
    if (!cpu || g_psx_mod_function_entry_hooks == 0) return 0;
    RuntimeMods& s = mod_runtime_state();
    const std::vector<ActiveFunctionEntryHook>& table = tables().entries;
    const uint32_t physical = address & kPhysical;
    if (hooks_on_shared_state(s)) {
        for (auto it = first_at(table, physical); it != table.end() && it->address == physical; ++it) {
            HookContext context(s, it->plugin, cpu);
            ++s_entry_depth;
            if (it->entry) {
                it->entry(cpu, address);
                if (s.finish_requested) {
                    --s_entry_depth;
                    cpu->pc = cpu->gpr[31];
                    return 1;
                }
            }
            const bool skip = it->filter && it->filter(cpu, address) != 0;
            --s_entry_depth;
            if (skip) {
                cpu->pc = cpu->gpr[31];
                return 1;
            }
        }
    } else {
        for (auto it = first_at(table, physical); it != table.end() && it->address == physical; ++it) {
            if (!it->entry || !it->plugin || !it->plugin->netplay_host_output) continue;
            CPUState copy = *cpu;
            copy.read_word = psx_peek_word_or_zero;
            copy.write_word = ho_drop;
            copy.read_half = psx_peek_half_or_zero;
            copy.write_half = ho_drop;
            copy.read_byte = psx_peek_byte_or_zero;
            copy.write_byte = ho_drop;
            HookContext context(s, it->plugin, &copy);
            ++s.host_output_depth;
            it->entry(&copy, address);
            --s.host_output_depth;
        }
    }
    return run_game_netplay_hooks(cpu, address);
}

int psx_mod_dispatch_guest_function(CPUState* cpu, uint32_t address) {
    if (address > kLastMapped || !cpu || g_psx_mod_guest_function_plugins == 0) return 0;
    RuntimeMods& s = mod_runtime_state();
    if (!hooks_on_shared_state(s)) return 0;
    const std::vector<ActiveFunctionEntryHook>& table = tables().guest_functions;
    const uint32_t physical = address & kPhysical;
    const auto it = first_at(table, physical);
    if (it == table.end() || it->address != physical) return 0;
    {
        HookContext context(s, it->plugin, cpu);
        it->entry(cpu, address);
        cpu->pc = cpu->gpr[31];
    }
    return 1;
}

void psx_mod_instruction(CPUState* cpu, uint32_t address, uint32_t fetched_word) {
    if (address > kLastMapped || !cpu || g_psx_mod_instruction_hooks == 0) return;
    RuntimeMods& s = mod_runtime_state();
    if (!hooks_on_shared_state(s)) return;
    std::vector<ActiveInstructionHook>& table = tables().instructions;
    const uint32_t physical = address & kPhysical;
    auto it = std::lower_bound(table.begin(), table.end(), physical,
                               [](const ActiveInstructionHook& h, uint32_t a) { return h.address < a; });
    for (; it != table.end() && it->address == physical; ++it) {
        if (it->off || it->expected_word != fetched_word) continue;
        uint32_t now = 0;
        if (!psx_peek_word(address, &now) || now != fetched_word) continue;
        HookContext context(s, it->plugin, nullptr);
        const uint32_t pc = cpu->pc;
        it->callback(cpu, address);
        if (cpu->pc != pc) {
            // An instruction hook may look and change registers, never steer: the game goes on where it was and
            // this hook stays quiet for the rest of the run.
            std::fprintf(stderr,
                         "mod plugin %s: instruction hook at 0x%08X moved pc to 0x%08X; pc put back and the hook "
                         "switched off\n",
                         it->plugin ? it->plugin->id.c_str() : "?", address, cpu->pc);
            cpu->pc = pc;
            it->off = true;
        }
        cpu->gpr[0] = 0;
    }
}

int psx_mod_finish_function(CPUState* cpu) {
    RuntimeMods& s = mod_runtime_state();
    if (s.host_output_depth > 0 && s.local_view_plan) return 0;
    if (!cpu || cpu != s.current_cpu || !s.current_plugin) return 0;
    s.finish_requested = true;
    return 1;
}

int psx_mod_register_function_entry_plugin(const char* id, uint32_t address, ModFunctionEntryCallback entry) {
    if (address == 0 || !id || !entry) return 0;
    return registered([&] { return mod_register_function_entry_plugin(id, address, entry); });
}

int psx_mod_register_function_filter_plugin(const char* id, uint32_t address, ModFunctionFilterCallback filter) {
    if (address == 0 || !id || !filter) return 0;
    return registered([&] { return mod_register_function_filter_plugin(id, address, filter); });
}

int psx_mod_register_guest_function_plugin(const char* id, uint32_t address, ModFunctionEntryCallback callback) {
    if (!id) return 0;
    return registered([&] { return mod_register_guest_function_plugin(id, address, callback); });
}

int psx_mod_register_instruction_plugin(const char* id, uint32_t address, uint32_t expected_word,
                                        ModFunctionEntryCallback callback) {
    if (!id) return 0;
    return registered([&] { return mod_register_instruction_plugin(id, address, expected_word, callback); });
}

int psx_game_register_netplay_function_entry(uint32_t address, ModFunctionEntryCallback entry) {
    if (!entry) return 0;
    return register_game_netplay_hook(address, entry, nullptr);
}

int psx_game_register_netplay_function_filter(uint32_t address, ModFunctionFilterCallback filter) {
    if (!filter) return 0;
    return register_game_netplay_hook(address, nullptr, filter);
}

}  // extern "C"
