// The bad entries native functions report, caught on their way to the runtime's own callback (which still runs, so
// the dispatch sees the refusal): the last one's owner and address and how many, while the catcher lives. Made
// after the callback table was last filled (every overlay_loader_callbacks() call fills it afresh).
#pragma once

#include <cstdint>

#include "overlay/overlay_internal.h"
#include "overlay/overlay_loader.h"
#ifndef PSX_OVERLAY_RUNTIME
#define PSX_OVERLAY_RUNTIME
#endif
#include "psx_overlay.h"

struct BadEntryCatch {
    using Slot = decltype(OverlayCallbacks::native_bad_entry);
    static inline uint32_t owner = 0, pc = 0;
    static inline uint64_t count = 0;
    static inline Slot runtime = nullptr;
    OverlayCallbacks* table = static_cast<OverlayCallbacks*>(const_cast<void*>(overlay_loader_callbacks()));

    BadEntryCatch() {
        owner = pc = 0;
        count = 0;
        runtime = table->native_bad_entry;
        table->native_bad_entry = [](auto* ctx, uint32_t o, uint32_t p) {
            owner = o, pc = p, ++count;
            runtime(ctx, o, p);
        };
    }
    ~BadEntryCatch() { table->native_bad_entry = runtime; }
};
