// Mod plug-in registry: plug-ins compiled into the program (activation, VBlank and savestate callbacks,
// function-entry and filter hooks, guest functions, instruction hooks), media preparers and built-in
// resolvers, each table keyed by id, the first registration of an id (or of a callback slot) winning; and the
// audit of registered plug-ins against the ids that manifests declare.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_package.h"
#include "psx_mod_plugin.h"

namespace KelvardinV4 {

struct ModFunctionEntryHook {
    uint32_t address = 0;  // as registered for entry and filter hooks; physical for guest functions
    ModFunctionEntryCallback entry = nullptr;
    ModFunctionFilterCallback filter = nullptr;
};

struct ModInstructionHook {
    uint32_t address = 0;  // physical word address
    uint32_t expected_word = 0;
    ModFunctionEntryCallback callback = nullptr;
};

using ModMediaPrepareFn =
    std::function<bool(const ModPrepareContext& context, std::map<std::string, std::filesystem::path>& outputs,
                       std::string& error)>;
using ModBuiltinResolverFn =
    std::function<bool(const ModPackage& package, const ModSelection& selection,
                       const ModBuiltinResolverContext& context, std::vector<ModResolution::Write>& writes,
                       std::vector<std::string>& errors)>;

struct MediaPreparer {
    ModMediaPrepareFn prepare;
    ModMediaPrepareFn strict_prepare;  // may be empty
};

struct ModPluginAudit {
    std::vector<std::string> undeclared;  // registered ids no manifest declares, in id order
    std::vector<std::string> declared;    // distinct declared ids, in byte order
    std::vector<std::string> errors;
    size_t manifests = 0;
};

// ---- mod_plugin_registry.cpp ----
bool mod_register_media_preparer(const std::string& id, ModMediaPrepareFn prepare, ModMediaPrepareFn strict_prepare);
const std::map<std::string, MediaPreparer>& media_preparers();
void mod_clear_media_preparers_for_test();
bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolverFn resolver);
const std::map<std::string, ModBuiltinResolverFn>& builtin_resolvers();
void mod_clear_builtin_resolvers_for_test();

bool mod_register_activation_plugin(const std::string& id, ModPluginCallback callback);
bool mod_register_vblank_plugin(const std::string& id, ModPluginCallback callback);
bool mod_register_savestate_plugin(const std::string& id, ModPluginCallback callback);
bool mod_register_function_entry_plugin(const std::string& id, uint32_t address, ModFunctionEntryCallback entry);
bool mod_register_function_filter_plugin(const std::string& id, uint32_t address, ModFunctionFilterCallback filter);
bool mod_register_guest_function_plugin(const std::string& id, uint32_t address, ModFunctionEntryCallback callback);
bool mod_register_instruction_plugin(const std::string& id, uint32_t address, uint32_t expected_word,
                                     ModFunctionEntryCallback callback);

// The id has at least one callback or hook.
bool mod_plugin_registered(const std::string& id);
// Ids with an activation or VBlank callback, an entry or filter hook or a guest function, in id order.
std::vector<std::string> mod_registered_plugin_ids();
std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string& id);
std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string& id);
std::vector<ModInstructionHook> mod_instruction_hooks(const std::string& id);
void mod_invoke_activation_plugin(const std::string& id);
void mod_invoke_vblank_plugin(const std::string& id);
void mod_invoke_savestate_plugin(const std::string& id);
void mod_clear_plugins_for_test();

// Reads every "manifest.toml" under the folders (directory links not followed) and compares the plug-in ids
// they declare with the registered ones.
ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path>& folders);

}  // namespace KelvardinV4
