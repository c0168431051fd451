// The operations the render thread's command ring carries. The recorder writes them, the executor runs them and
// frame generation logs and replays a part of them; every one of those switches names each operation without a
// `default:`, so an operation one of them misses fails the build. The values are the opcodes in the ring's
// record headers and in frame generation's command log, so they never change.
#pragma once

#include <cstdint>

namespace glr {

enum class RthOp : uint16_t {
    Pad = 0,  // a pad record of the ring; never executed
    SetSemiTransparency = 1,
    SetMaskBits = 2,
    SetTextureWindow = 3,
    SetColorModulation = 4,
    SetPreciseTriangle = 5,
    SetPerspectiveTriangle = 6,
    FillRect = 7,
    CopyRect = 8,
    DrawFlatTriangle = 9,
    DrawGouraudTriangle = 10,
    DrawTexturedTriangle = 11,
    DrawShadedTexturedTriangle = 12,
    DrawFlatRect = 13,
    DrawTexturedRect = 14,
    DrawTexturedRectScaled = 15,
    DrawLine = 16,
    DrawShadedLine = 17,
    VramWrite = 18,
    VramTransferIn = 19,
    SetDrawArea = 20,
    SetDrawOffset = 21,
    WideConfigure = 22,
    WideSetView = 23,
    WideSetTarget = 24,
    WideDisableTarget = 25,
    WideClear = 26,
    WideClearMargins = 27,
    DrawProjectedTriangle = 28,
    WideTriangleRecovery = 29,
    InterpolationSuspended = 30,
    PresentVram = 31,
    PresentWide = 32,
    WideBackdropState = 33,  // flat backdrop, viewport width, full background
    DeferredPeek = 34,       // never recorded: a deferred peek is read at once
    Unassigned = 35,         // never recorded; accepted at any length
    DynamicResolutionStep = 36,
    FrameEnd = 37,
    FrameGenerationSource = 38,
    SetDepthTriangle = 39,
    HdTextureNote = 40,
    SetDither = 41,
};

// One past the highest operation: the size of tables indexed by opcode.
inline constexpr uint16_t kRthOpCount = 42;

constexpr uint16_t rth_opcode(RthOp op) { return static_cast<uint16_t>(op); }

// The triangle draws: the primitives frame generation matches and moves.
constexpr bool rth_is_triangle(RthOp op) {
    return op == RthOp::DrawFlatTriangle || op == RthOp::DrawGouraudTriangle || op == RthOp::DrawTexturedTriangle ||
           op == RthOp::DrawShadedTexturedTriangle || op == RthOp::DrawProjectedTriangle;
}

// The rectangle draws (sprites and flat rectangles; not the VRAM fill).
constexpr bool rth_is_rect(RthOp op) {
    return op == RthOp::DrawFlatRect || op == RthOp::DrawTexturedRect || op == RthOp::DrawTexturedRectScaled;
}

}  // namespace glr
