// The title netplay profile: the one record a compiled-in title plug-in may register to say how its title plays
// in netplay, and the answers the rest of the program reads from it. Without a profile every query answers as
// for a title without netplay rules of its own.
//
// The profile's address is written once, at registration; the active flag, the aspect mode and the options
// identity change only while a session is being set up. Other threads (the renderer) read the flags, so they
// are relaxed atomics: plain values that never change under a reader.
#include <atomic>
#include <cstring>

#include "diag/hash.h"
#include "mods/mod_netplay_profile.h"

namespace {

struct NetplayProfileState {
    std::atomic<const PSXModNetplayProfile*> profile{nullptr};
    std::atomic<int32_t> aspect{0};
    std::atomic<int32_t> active{0};
    // Empty, or 64 lower-case hex digits.
    char options_identity[65] = {};
};
NetplayProfileState s_profile;

const PSXModNetplayProfile* registered() { return s_profile.profile.load(std::memory_order_relaxed); }

bool present(const char* text) { return text != nullptr && text[0] != '\0'; }
// An optional text is null or non-empty.
bool optional_ok(const char* text) { return text == nullptr || text[0] != '\0'; }

bool record_valid(const PSXModNetplayProfile& p) {
    if (!present(p.simulation_plugin) || !present(p.version)) return false;
    if (strnlen(p.version, 64) > 63) return false;
    if (p.aspect_mask < 0 || p.aspect_mask > 7) return false;
    if (!optional_ok(p.renderer_plugin) || !optional_ok(p.settings_package) || !optional_ok(p.settings_feature) ||
        !optional_ok(p.renderer_option) || !optional_ok(p.renderer_option_value))
        return false;
    if ((p.settings_package == nullptr) != (p.settings_feature == nullptr)) return false;
    if ((p.renderer_option == nullptr) != (p.renderer_option_value == nullptr)) return false;
    if (p.renderer_option != nullptr && (p.renderer_plugin == nullptr || p.settings_package == nullptr)) return false;
    return true;
}

int initial_aspect(int32_t mask) {
    if (mask == 0 || (mask & 1) != 0) return 0;
    return (mask & 2) != 0 ? 1 : 2;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Lower-cases 64 hex digits into out (65 bytes with the terminator); false for anything else. Reads at most 65
// bytes of text.
bool normalise_hex64(const char* text, char out[65]) {
    if (strnlen(text, 65) != 64) return false;
    for (int i = 0; i < 64; ++i) {
        const int v = hex_value(text[i]);
        if (v < 0) return false;
        out[i] = "0123456789abcdef"[v];
    }
    out[64] = '\0';
    return true;
}

// Feeds a text and its terminating zero byte; null counts as the empty text.
void hash_text(PsxSha256State& sha, const char* text) {
    if (text == nullptr) text = "";
    psx_sha256_update(&sha, text, std::strlen(text) + 1);
}

}  // namespace

extern "C" {

int psx_mod_register_netplay_profile(const PSXModNetplayProfile* profile) {
    if (profile == nullptr || !record_valid(*profile)) return 0;
    if (const PSXModNetplayProfile* now = registered()) return now == profile ? 1 : 0;
    s_profile.aspect.store(initial_aspect(profile->aspect_mask), std::memory_order_relaxed);
    s_profile.profile.store(profile, std::memory_order_relaxed);
    return 1;
}

const PSXModNetplayProfile* psx_mod_netplay_profile(void) { return registered(); }

const char* psx_mod_netplay_version(const char* fallback) {
    const PSXModNetplayProfile* p = registered();
    return p ? p->version : fallback;
}

int psx_mod_netplay_rollback_supported(void) {
    const PSXModNetplayProfile* p = registered();
    return p == nullptr || p->rollback_supported != 0;
}

int psx_mod_netplay_savestates_supported(void) {
    const PSXModNetplayProfile* p = registered();
    return !(p != nullptr && psx_mod_netplay_is_active() && p->savestates_supported == 0);
}

void psx_mod_netplay_set_active(int on) {
    s_profile.active.store(registered() != nullptr && on != 0, std::memory_order_relaxed);
}

int psx_mod_netplay_is_active(void) { return s_profile.active.load(std::memory_order_relaxed); }

uint32_t psx_mod_netplay_session_id(uint32_t base) {
    const PSXModNetplayProfile* p = registered();
    if (p == nullptr) return base;
    // 32-bit FNV-1a of the version, then the aspect mode when the profile restricts aspects: peers with other
    // rules or another picture shape never meet in one session.
    uint32_t h = 0x811C9DC5u;
    for (const char* c = p->version; *c != '\0'; ++c) h = (h ^ static_cast<uint8_t>(*c)) * 0x01000193u;
    if (p->aspect_mask != 0) h = (h ^ static_cast<uint32_t>(psx_mod_netplay_aspect())) * 0x01000193u;
    return base ^ h;
}

int psx_mod_netplay_set_options_identity(const char* identity) {
    if (identity == nullptr) return 0;
    if (identity[0] == '\0') {
        s_profile.options_identity[0] = '\0';
        return 1;
    }
    char normal[65];
    if (!normalise_hex64(identity, normal)) return 0;
    const PSXModNetplayProfile* p = registered();
    if (p == nullptr || p->settings_package == nullptr) return 0;
    std::memcpy(s_profile.options_identity, normal, sizeof normal);
    return 1;
}

int psx_mod_netplay_content_identity(const char* base, char* out) {
    if (out == nullptr) return 0;
    char normal[65] = {};
    if (base != nullptr && base[0] != '\0' && !normalise_hex64(base, normal)) return 0;
    const PSXModNetplayProfile* p = registered();
    if (p == nullptr) {
        std::memcpy(out, normal, sizeof normal);
        return 1;
    }
    const int32_t aspect = psx_mod_netplay_aspect();
    const uint8_t mask = static_cast<uint8_t>(p->aspect_mask);
    const uint8_t flags[6] = {mask,
                              static_cast<uint8_t>(mask != 0 ? aspect : 0),
                              p->rollback_supported != 0,
                              p->savestates_supported != 0,
                              p->boot_skip != 0,
                              p->requires_texture_banks != 0};
    PsxSha256State sha;
    psx_sha256_init(&sha);
    hash_text(sha, "psx-trusted-netplay-profile-v1");
    hash_text(sha, normal);
    hash_text(sha, p->simulation_plugin);
    hash_text(sha, p->version);
    psx_sha256_update(&sha, flags, sizeof flags);
    hash_text(sha, aspect != 0 ? p->renderer_plugin : nullptr);
    if (p->settings_package != nullptr) {
        hash_text(sha, p->settings_package);
        hash_text(sha, p->settings_feature);
        hash_text(sha, s_profile.options_identity);
        hash_text(sha, p->renderer_plugin);
        hash_text(sha, p->renderer_option);
        hash_text(sha, p->renderer_option_value);
    }
    uint8_t digest[32];
    psx_sha256_final(&sha, digest);
    for (int i = 0; i < 32; ++i) {
        out[2 * i] = "0123456789abcdef"[digest[i] >> 4];
        out[2 * i + 1] = "0123456789abcdef"[digest[i] & 15];
    }
    out[64] = '\0';
    return 1;
}

int psx_mod_netplay_set_aspect(uint32_t mode) {
    const PSXModNetplayProfile* p = registered();
    if (mode >= 3 || p == nullptr || (p->aspect_mask & (1 << mode)) == 0) return 0;
    s_profile.aspect.store(static_cast<int32_t>(mode), std::memory_order_relaxed);
    return 1;
}

int psx_mod_netplay_aspect(void) { return s_profile.aspect.load(std::memory_order_relaxed); }

int psx_mod_netplay_has_state_digest(void) {
    const PSXModNetplayProfile* p = registered();
    return p != nullptr && psx_mod_netplay_is_active() && p->state_digest != nullptr;
}

uint32_t psx_mod_netplay_state_digest(void) {
    return psx_mod_netplay_has_state_digest() ? registered()->state_digest() : 0;
}

int psx_mod_netplay_requires_texture_banks(void) {
    const PSXModNetplayProfile* p = registered();
    return p != nullptr && p->requires_texture_banks != 0;
}

int psx_mod_netplay_renderer_allowed(int renderer) {
    const PSXModNetplayProfile* p = registered();
    return p == nullptr || renderer == 1 || p->requires_texture_banks == 0;
}

}  // extern "C"

void psx_mod_netplay_profile_forget_for_test(void) {
    s_profile.profile.store(nullptr, std::memory_order_relaxed);
    s_profile.aspect.store(0, std::memory_order_relaxed);
    s_profile.active.store(0, std::memory_order_relaxed);
    s_profile.options_identity[0] = '\0';
}
