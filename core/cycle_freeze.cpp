// Cycle freeze, uncharged windows, cycle replay and the guest cycle profile.
#include "core/core_internal.h"

extern "C" {

int g_psx_guest_time_frozen = 0;
int g_psx_cycle_replay_active = 0;

void psx_cycle_freeze_limit_check(void) {}

}  // extern "C"

namespace {
constexpr uint32_t kProfilePeriod = 4096;
uint64_t s_profile_samples = 0;
void profile_sample(uint64_t, uint32_t periods) { s_profile_samples += periods; }
}  // namespace

extern "C" {

// Installs the periodic sample hook; every start-up does this, so the device deadline never lies beyond
// the next sample.
uint32_t guest_cycle_profile_install(void) {
    psx_cycle_sample_period = kProfilePeriod;
    psx_cycle_sample_hook = profile_sample;
    return kProfilePeriod;
}

}  // extern "C"
