#include "diag/guest_bus_port.h"

// Constant-initialised, so every member is null until the bus installs itself.
GuestBusPort g_guest_bus_port = {};

extern "C" {
uint64_t g_io_openbus_reads = 0;
uint64_t g_io_openbus_writes = 0;
}
