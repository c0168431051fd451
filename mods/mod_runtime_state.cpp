// The mod runtime's record and its read-only accessors.
#include "mods/mod_runtime_state.h"

#include "mods/mod_runtime.h"

namespace KelvardinV4 {

// Keeps the session's mod record in a function-local static, built on the first call, and hands
// out references, so a caller sees later changes to the plan or disc path.
RuntimeMods& mod_runtime_state() {
    static RuntimeMods state;
    return state;
}

namespace {
// Lives outside RuntimeMods, so dropping or replacing the plan leaves this text as it is until it
// is set again.
std::string& session_plan_fp() {
    static std::string text;
    return text;
}
}  // namespace

const std::string& mod_runtime_set_session_plan_fp(const std::string& fingerprint) {
    return session_plan_fp() = fingerprint;
}

const std::string& mod_runtime_session_plan_fp() { return session_plan_fp(); }

const std::filesystem::path& mod_runtime_effective_disc_path() { return mod_runtime_state().effective_disc_path; }

const std::string& mod_runtime_fingerprint() { return mod_runtime_state().plan.fingerprint; }

void mod_runtime_set_fingerprint_for_test(const std::string& fingerprint) {
    mod_runtime_state().plan.fingerprint = fingerprint;
}

}  // namespace KelvardinV4
