/* The numbers of the render-pass scene, shared by the guest program and the host tests. */
#ifndef ZP_GUEST_RENDER_PASS_SCENE_H
#define ZP_GUEST_RENDER_PASS_SCENE_H

#define RP_FRAMES 2
#define RP_BUFFER_STRIDE 256 /* the second display buffer starts 256 lines down */
#define RP_RECT_X 64
#define RP_RECT_Y 48
#define RP_RECT_W 96
#define RP_RECT_H 64
#define RP_BG_RGB 0x202020u
#define RP_COLOUR_BASE 0x0000C0u
#define RP_COLOUR_STEP 0x001800u
#define RP_SCRATCH_ADDRESS 0x1F800100u
#define RP_SCRATCH_MARK 0x5A5A0000u
/* rp_render_gte: camera at this depth and projection distance (one world unit is one pixel), the quad's half size
   and the screen point the camera looks at, in the buffer's own lines */
#define RP_GTE_DEPTH 1000
#define RP_GTE_HALF 16
#define RP_GTE_CENTRE_X 160
#define RP_GTE_CENTRE_Y 120

#endif
