// The stack-pointer domain ring the function trace fills at dispatches that move the guest stack to another
// 64 KiB domain, for the diagnostics that read it (the debug server's sp_ring).
#pragma once

#include <cstdint>

#include "cpu/fntrace.h"

extern "C" {
constexpr uint32_t kSpDomainRingSize = 512;
extern SpDomainEntry g_spdom_ring[kSpDomainRingSize];
}
