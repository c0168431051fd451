// The plug-in registry: three tables keyed by id, each built on first use (so registrations from static
// constructors of any file find it ready) and never replacing an entry; and the plug-in audit.
#include "mods/mod_plugins.h"

#include <algorithm>
#include <set>

#include "mods/mod_package_internal.h"

namespace KelvardinV4 {

namespace fs = std::filesystem;

namespace {

// Gathers everything one plug-in id has registered. Each callback slot holds at most one function,
// while each list can hold several hooks at different addresses. The registration functions below
// check their arguments before they touch the table, so a refused id or address leaves no empty
// record behind.
struct RegisteredPlugin {
    ModPluginCallback savestate_callback = nullptr;
    ModPluginCallback activation_callback = nullptr;
    ModPluginCallback vblank_callback = nullptr;
    std::vector<ModFunctionEntryHook> entry_hooks;
    std::vector<ModFunctionEntryHook> guest_functions;
    std::vector<ModInstructionHook> instruction_hooks;
};

// The map's ordering gives mod_registered_plugin_ids its id order, and its nodes stay put as
// others are added, so a pointer from find_plugin lasts until the table is cleared.
std::map<std::string, RegisteredPlugin>& registered_plugins() {
    static std::map<std::string, RegisteredPlugin> table;
    return table;
}

std::map<std::string, MediaPreparer>& preparer_table() {
    static std::map<std::string, MediaPreparer> table;
    return table;
}

std::map<std::string, ModBuiltinResolverFn>& resolver_table() {
    static std::map<std::string, ModBuiltinResolverFn> table;
    return table;
}

// Drops the three segment bits, so that the same location compares equal through any segment:
// 0x80012340 and 0xA0012340 both become 0x00012340.
constexpr uint32_t physical(uint32_t address) { return address & 0x1FFFFFFFu; }

// Looks the id up with find rather than operator[], so that asking about an unknown id does not
// create a record for it.
const RegisteredPlugin* find_plugin(const std::string& id) {
    const auto it = registered_plugins().find(id);
    return it == registered_plugins().end() ? nullptr : &it->second;
}

// Stores a callback in an empty slot of the id's record (made when absent).
bool register_callback(const std::string& id, ModPluginCallback callback, ModPluginCallback RegisteredPlugin::*slot) {
    if (!valid_mod_id(id) || !callback) return false;
    // A new record starts with null slots, so the test below refuses only a slot filled earlier,
    // even when the same function is offered again.
    ModPluginCallback& stored = registered_plugins()[id].*slot;
    if (stored) return false;
    stored = callback;
    return true;
}

// Entry and filter hooks share one list, so an id can have one or the other at an address, not
// both. Different ids may hook the same address.
bool register_entry_hook(const std::string& id, const ModFunctionEntryHook& hook) {
    if (!valid_mod_id(id) || hook.address == 0) return false;
    std::vector<ModFunctionEntryHook>& hooks = registered_plugins()[id].entry_hooks;
    const bool taken = std::any_of(hooks.begin(), hooks.end(), [&](const ModFunctionEntryHook& h) {
        // Compared by physical address although the hook is stored as given: after 0x80010000, the
        // same id is refused 0xA0010000.
        return physical(h.address) == physical(hook.address);
    });
    if (taken) return false;
    hooks.push_back(hook);
    return true;
}

void invoke(const std::string& id, ModPluginCallback RegisteredPlugin::*slot) {
    // An unknown id or an empty slot is silently skipped, so callers need not ask first which
    // callbacks an id has.
    if (const RegisteredPlugin* p = find_plugin(id); p && p->*slot) (p->*slot)();
}

}  // namespace

// Only the ordinary preparer is required here. An empty strict one is accepted, and
// prepare_resources then fails if it is asked to use it.
bool mod_register_media_preparer(const std::string& id, ModMediaPrepareFn prepare, ModMediaPrepareFn strict_prepare) {
    if (!valid_mod_id(id) || !prepare || preparer_table().count(id)) return false;
    preparer_table()[id] = {std::move(prepare), std::move(strict_prepare)};
    return true;
}

const std::map<std::string, MediaPreparer>& media_preparers() { return preparer_table(); }

bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolverFn resolver) {
    if (!valid_mod_id(id) || !resolver) return false;
    // emplace leaves an existing entry as it is and reports false in second, which becomes the
    // refusal of a duplicate id.
    return resolver_table().emplace(id, std::move(resolver)).second;
}

const std::map<std::string, ModBuiltinResolverFn>& builtin_resolvers() { return resolver_table(); }

void mod_clear_builtin_resolvers_for_test() { resolver_table().clear(); }
void mod_clear_media_preparers_for_test() { preparer_table().clear(); }

bool mod_register_activation_plugin(const std::string& id, ModPluginCallback callback) {
    return register_callback(id, callback, &RegisteredPlugin::activation_callback);
}

bool mod_register_vblank_plugin(const std::string& id, ModPluginCallback callback) {
    return register_callback(id, callback, &RegisteredPlugin::vblank_callback);
}

bool mod_register_savestate_plugin(const std::string& id, ModPluginCallback callback) {
    return register_callback(id, callback, &RegisteredPlugin::savestate_callback);
}

// The function pointer is tested here because register_entry_hook checks only the id and the
// address. Each stored hook thus has exactly one of its two functions set.
bool mod_register_function_entry_plugin(const std::string& id, uint32_t address, ModFunctionEntryCallback entry) {
    return entry && register_entry_hook(id, {address, entry, nullptr});
}

bool mod_register_function_filter_plugin(const std::string& id, uint32_t address, ModFunctionFilterCallback filter) {
    return filter && register_entry_hook(id, {address, nullptr, filter});
}

bool mod_register_guest_function_plugin(const std::string& id, uint32_t address, ModFunctionEntryCallback callback) {
    if (!valid_mod_id(id) || !callback) return false;
    const uint32_t phys = physical(address);
    // The address must be word-aligned, at most 0xBFFFFFFF, and lie physically in 0x0F000000 to
    // 0x0FFFFFFF: 0x8F000010 passes as 0x0F000010, while 0x80010000 is refused because it maps to
    // 0x00010000.
    if (address > 0xBFFFFFFFu || address % 4 != 0 || phys < 0x0F000000u || phys > 0x0FFFFFFFu) return false;
    // Unlike the entry hooks, a guest function's address is unique across all ids, so every record
    // is searched. The stored addresses are already physical and compare directly.
    for (const auto& [other, plugin] : registered_plugins())
        for (const ModFunctionEntryHook& f : plugin.guest_functions)
            if (f.address == phys) return false;
    registered_plugins()[id].guest_functions.push_back({phys, callback, nullptr});
    return true;
}

bool mod_register_instruction_plugin(const std::string& id, uint32_t address, uint32_t expected_word,
                                     ModFunctionEntryCallback callback) {
    if (!valid_mod_id(id) || !callback) return false;
    // Accepts aligned words in the first 8 MiB of physical space: 0x807FFFFC is the last one
    // through its segment, and 0x80800000 is refused.
    if (address % 4 != 0 || address > 0xBFFFFFFFu || physical(address) >= 0x00800000u) return false;
    const uint32_t phys = address & 0x1FFFFFFCu;
    std::vector<ModInstructionHook>& hooks = registered_plugins()[id].instruction_hooks;
    // One hook per word within an id; another id may hook the same word. The expected word is only
    // stored here, not compared with memory.
    if (std::any_of(hooks.begin(), hooks.end(), [&](const ModInstructionHook& h) { return h.address == phys; }))
        return false;
    hooks.push_back({phys, expected_word, callback});
    return true;
}

bool mod_plugin_registered(const std::string& id) {
    const RegisteredPlugin* p = find_plugin(id);
    return p && (p->activation_callback || p->vblank_callback || p->savestate_callback || !p->entry_hooks.empty() ||
                 !p->guest_functions.empty() || !p->instruction_hooks.empty());
}

std::vector<std::string> mod_registered_plugin_ids() {
    std::vector<std::string> ids;
    for (const auto& [id, p] : registered_plugins())
        if (p.activation_callback || p.vblank_callback || !p.entry_hooks.empty() || !p.guest_functions.empty())
            ids.push_back(id);
    return ids;
}

// This and the two getters below return copies, so a caller's list is unaffected by later
// registrations or by clearing the table. An unknown id gives an empty list.
std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string& id) {
    const RegisteredPlugin* p = find_plugin(id);
    return p ? p->entry_hooks : std::vector<ModFunctionEntryHook>{};
}

std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string& id) {
    const RegisteredPlugin* p = find_plugin(id);
    return p ? p->guest_functions : std::vector<ModFunctionEntryHook>{};
}

std::vector<ModInstructionHook> mod_instruction_hooks(const std::string& id) {
    const RegisteredPlugin* p = find_plugin(id);
    return p ? p->instruction_hooks : std::vector<ModInstructionHook>{};
}

void mod_invoke_activation_plugin(const std::string& id) { invoke(id, &RegisteredPlugin::activation_callback); }
void mod_invoke_vblank_plugin(const std::string& id) { invoke(id, &RegisteredPlugin::vblank_callback); }
void mod_invoke_savestate_plugin(const std::string& id) { invoke(id, &RegisteredPlugin::savestate_callback); }

void mod_clear_plugins_for_test() { registered_plugins().clear(); }

// Walks each folder, collects the declared ids in a set so that an id named by several manifests
// counts once, then looks for registered ids missing from it. A declared id that nothing registers
// is not an error. Problems are gathered in errors, and the remaining folders are still read.
ModPluginAudit mod_audit_registered_plugins(const std::vector<fs::path>& folders) {
    ModPluginAudit audit;
    std::set<std::string> declared;
    for (const fs::path& folder : folders) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) {
            audit.errors.push_back(folder.string() + ": not a directory");
            continue;
        }
        // If the folder cannot be opened, ec is set, the loop does not run and the check after it
        // reports the failure.
        fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            // A separate code for the type query: a file whose type cannot be read is skipped,
            // whereas an error in ec would end the walk of this folder.
            std::error_code type_ec;
            if (!it->is_regular_file(type_ec) || type_ec || it->path().filename() != "manifest.toml") continue;
            ModPackage package;
            std::string error;
            // A manifest that cannot be read adds neither to the count nor to the declared ids, so
            // its plug-ins may also turn up as undeclared.
            if (!ModPackageManager::read_manifest(it->path(), package, &error)) {
                // The reader's sentence already begins with the manifest's path.
                audit.errors.push_back(error);
                continue;
            }
            ++audit.manifests;
            for (const ModPlugin& p : package.plugins) declared.insert(p.id);
        }
        // Reached with ec set when opening or advancing failed. Manifests read before the failure
        // stay counted.
        if (ec) audit.errors.push_back(folder.string() + ": " + ec.message());
    }
    audit.declared.assign(declared.begin(), declared.end());
    for (const std::string& id : mod_registered_plugin_ids())
        if (!declared.count(id)) audit.undeclared.push_back(id);
    return audit;
}

}  // namespace KelvardinV4

extern "C" {

// A null id is refused before the call, because building a std::string from a null pointer is
// undefined. A null callback is refused further down, in register_callback.
int psx_mod_register_activation_plugin(const char* id, ModPluginCallback callback) {
    return id && KelvardinV4::mod_register_activation_plugin(id, callback) ? 1 : 0;
}

int psx_mod_register_vblank_plugin(const char* id, ModPluginCallback callback) {
    return id && KelvardinV4::mod_register_vblank_plugin(id, callback) ? 1 : 0;
}

int psx_mod_register_savestate_plugin(const char* id, ModPluginCallback callback) {
    return id && KelvardinV4::mod_register_savestate_plugin(id, callback) ? 1 : 0;
}

}  // extern "C"
