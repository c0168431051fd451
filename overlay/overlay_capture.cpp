#include "overlay/overlay_loader.h"

// Capture is off until the overlay pipeline is configured: deliveries into RAM are not recorded.
extern "C" {

void overlay_capture_before_dma(uint32_t, uint32_t) {}
void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t*) {}

}  // extern "C"
