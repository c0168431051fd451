/* The C interface of mod plug-ins.
 *
 * A plug-in is code that mod packages name by id. It announces itself under that id, normally from a static
 * constructor: callbacks (activation, VBlank, after a savestate load) and hooks on guest code (function entries,
 * guest functions at physical 0x0F000000..0x0FFFFFFF, single instructions). What it registers takes effect at
 * the next activation of a plan that names the id; the first registration of an id's callback slot, or of a
 * hook address, wins. From its callbacks the plug-in reaches the system through the functions below: its
 * options and resources, guest memory, private guest arenas, named counters, the widescreen engine and the host
 * settings it may take over.
 *
 * The header is plain C and C++. A plug-in links nothing of the program: every function here is resolved from
 * the program that carries it. Everything runs on the main thread. Results are 1 for success or acceptance and
 * 0 for refusal unless stated; a refusal changes nothing. No call lets a C++ exception out: a failure is a
 * refusal. A call that fills a caller's buffer empties it first when the buffer is non-null and its size
 * non-zero.
 *
 * While a plug-in with the host_output netplay role runs during a netplay view, it observes the game without
 * changing it: reads peek, writes are dropped and allocations refused.
 */
#ifndef PSX_MOD_PLUGIN_H
#define PSX_MOD_PLUGIN_H

#include <stdint.h>

#include "psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- registration --------------------------------------------------------------------------------------- */

/* Plug-in ids: 1 to 96 characters of a-z, 0-9, '-', '.' and '_', neither first nor last a '.'. */
typedef void (*ModPluginCallback)(void);
/* Entry hooks, guest functions and instruction hooks receive the guest context and the guest address. */
typedef void (*ModFunctionEntryCallback)(CPUState* ctx, uint32_t address);
/* A filter answering nonzero skips the guest function (the caller continues at its return address). */
typedef int (*ModFunctionFilterCallback)(CPUState* ctx, uint32_t address);

/* 0 for a null or malformed id, a null callback or a slot already taken. */
int psx_mod_register_activation_plugin(const char* id, ModPluginCallback callback);
int psx_mod_register_vblank_plugin(const char* id, ModPluginCallback callback);
int psx_mod_register_savestate_plugin(const char* id, ModPluginCallback callback);
/* A hook at a guest function's entry (address 0, or one the id already hooks at that physical address, is
   refused): the entry callback runs first and may finish the function; a filter may skip it. */
int psx_mod_register_function_entry_plugin(const char* id, uint32_t address, ModFunctionEntryCallback entry);
int psx_mod_register_function_filter_plugin(const char* id, uint32_t address, ModFunctionFilterCallback filter);
/* Guest code that calls this address (physical 0x0F000000..0x0FFFFFFF, word aligned, at most 0xBFFFFFFF;
   one plug-in per address) runs the callback and returns to its caller. */
int psx_mod_register_guest_function_plugin(const char* id, uint32_t address, ModFunctionEntryCallback callback);
/* Runs before the interpreter executes the instruction at this address (word aligned, in main RAM), when both
   the fetched word and the word in guest memory equal expected_word. The callback must not change pc. */
int psx_mod_register_instruction_plugin(const char* id, uint32_t address, uint32_t expected_word,
                                        ModFunctionEntryCallback callback);

/* From an entry hook, on the context it was given: the guest function is skipped and the caller continues at
   its return address with the registers as the hook left them (1); else 0. */
int psx_mod_finish_function(CPUState* cpu);
/* Nonzero once the game's executable has started running. */
int psx_mod_game_started(void);

/* ---- options and resources ------------------------------------------------------------------------------ */

/* 1 and the effective value of the option in the installed plan, NUL-terminated; 0 (buffer empty) for a null
   pointer, size 0, no plan, an empty value, or a value that does not fit with its NUL. */
int psx_mod_option_value(const char* package, const char* feature, const char* option, char* out, uint32_t size);
/* The same for the running plug-in's package and feature; 0 when no plug-in runs. */
int psx_mod_current_option_value(const char* option, char* out, uint32_t size);
/* 1 and the UTF-8 path selected for the running plug-in's resource of that id; 0 otherwise. */
int psx_mod_current_resource_path(const char* resource, char* out, uint32_t size);
/* The verified bytes of a resource of the running plug-in (both outputs zeroed first). */
int psx_mod_current_resource_bytes(const char* resource, const uint8_t** data, uint64_t* size);
/* Opens the HD texture session on the folder of the running plug-in's resource; 1 when it opened. */
int psx_mod_set_hd_texture_pack(const char* resource, int replacements, int dumping);
/* Switches dumping of the open HD texture session; 0 when no session is open. */
int psx_mod_set_hd_texture_dump(int enable);
/* Reopens the active HD texture pack; nonzero on success. */
int psx_mod_reload_hd_texture_pack(void);

/* ---- the disc ------------------------------------------------------------------------------------------- */

/* One audio track of a batch: either resource bytes (resource set, stock_track 0) or a copy of an audio track
   of the stock image (resource null, offset and sectors 0). */
typedef struct PsxModCddaTrack {
    const char* resource;
    uint64_t offset;      /* into the resource, in bytes */
    uint32_t sectors;     /* 2352-byte sectors taken from the resource */
    uint32_t stock_track; /* track number on the stock image */
} PsxModCddaTrack;

/* Only from an activation callback: appends count Mode 2 sectors of 2336 bytes (subheader first, its two
   copies equal) taken from the resource at offset, after the end of the image (or of the last extent); their
   first LBA in first_lba. */
int psx_mod_append_disc_extent(const char* resource, uint64_t offset, uint32_t count, uint32_t* first_lba);
/* Only from an activation callback: appends 1 to 98 audio tracks as one batch, all or nothing; each one's
   first LBA and length, zero on failure. */
int psx_mod_append_cdda_tracks(const PsxModCddaTrack* tracks, uint32_t count, uint32_t* first_lbas,
                               uint32_t* sector_counts);
/* A whole file of the effective disc, with the plan's disc patches, into the buffer; a null buffer of length 0
   only reports the file's length. */
int psx_mod_read_disc_file(const char* path, uint8_t* buffer, uint32_t length, uint32_t* file_length);
/* A file's first sector and byte length on the effective disc. */
int psx_mod_disc_file_extent(const char* path, uint32_t* lba, uint32_t* size);

/* ---- guest memory --------------------------------------------------------------------------------------- */

uint32_t psx_mod_read_byte(uint32_t address);
uint32_t psx_mod_read_half(uint32_t address);
uint32_t psx_mod_read_word(uint32_t address);
void psx_mod_write_byte(uint32_t address, uint32_t value);
void psx_mod_write_half(uint32_t address, uint32_t value);
void psx_mod_write_word(uint32_t address, uint32_t value);
/* A word write that also tells dispatch the code at that address changed. */
void psx_mod_write_code_word(uint32_t address, uint32_t word);
/* Nonzero while a host-output callback runs during a netplay view. */
int psx_mod_host_output_scope(void);
/* Zero-filled guest memory that is never freed: the 1 MiB mod arena or the 8 MiB GPU-DMA arena. Length
   non-zero, alignment 0 or a power of two up to 4096; the guest address, 0 on refusal. */
uint32_t psx_mod_alloc_guest_memory(uint32_t length, uint32_t alignment);
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t length, uint32_t alignment);

/* ---- named counters (diagnostics) ----------------------------------------------------------------------- */

/* Adds to the counter of that name (the name is copied; equal texts share one counter). At most 128 names;
   what is added to further names goes to the overflow total. */
void psx_mod_counter_add(const char* name, int64_t delta);
/* Copies the first min(count, capacity) counters in the order they were first added; stores the overflow total
   when overflow is non-null; returns the number of counters in use. The names stay valid for the whole run. */
int psx_mod_counters_snapshot(const char** names, uint64_t* totals, uint64_t* stamps, int capacity, uint64_t* overflow);

/* ---- widescreen and display ----------------------------------------------------------------------------- */

/* Widescreen margin in guest pixels per side, 0 for a native 4:3 frame. */
int psx_mod_widescreen_x_margin(void);
/* Configured pixels revealed per side in native-wide mode. */
int psx_mod_widescreen_view_x_margin(void);
/* GPU packets at guest addresses: HUD anchored to a side's sign, HUD anchored by its command words, screen
   masks, world geometry. */
void psx_mod_tag_hud_primitive(uint32_t packet, int side);
int psx_mod_anchor_hud_primitive(uint32_t packet, int side);
int psx_mod_tag_screen_mask_quad(uint32_t packet);
int psx_mod_tag_radial_screen_mask_quad(uint32_t packet, float radius_factor);
void psx_mod_tag_world_primitive(uint32_t packet, int flag);
/* Adaptive backdrop preload on (1) or off; returns the engine's stored preload value (-2 adaptive, 0 off). */
int psx_mod_set_adaptive_backdrop_preload(int on);
/* The game's back-face tests in native-wide mode: n (0 to 256) sites, each a guest address and the BLTZ, BGEZ,
   BLEZ or BGTZ word there that branches on the sign of NCLIP; the interpreter decides them again on the widened
   picture. Replaces the earlier list; a count out of range or another word is refused with a line. */
int psx_mod_set_native_wide_nclip_sites(const uint32_t* addrs, const uint32_t* expected, int n);
/* Makes one listed site use the NCLIP before the last one; 0 with a line when no site matches. */
int psx_mod_set_native_wide_nclip_previous_site(uint32_t addr, uint32_t expected);
/* The display width and visible height of the current frame. */
int psx_mod_display_width(void);
int psx_mod_display_height(void);

/* ---- host settings -------------------------------------------------------------------------------------- */

/* Each setter checks the request, stores it and logs the decision. From an activation callback the values are
   in force from the first frame. */

/* 0 to 2, forwarded to the renderer; anything else is ignored without a word. */
void psx_mod_set_texture_filter(uint32_t filter);
/* Lets gamepad shortcut 0 (rewind), 1 (savestate menu), 2 (fast-forward hold) or 3 (fast-forward toggle) fire
   as a single button, without the modifier button. */
int psx_mod_allow_direct_shortcut(uint32_t shortcut);
/* The title's rewind and savestate blocks; each returns the block now in force. */
int psx_mod_set_rewind_blocked(int blocked);
int psx_mod_set_savestate_blocked(int blocked);
/* Host rumble for player 0 or 1: small motor on or off, large motor strength (capped at 255). A request lasts
   8 VBlanks, so a plug-in renews it every few frames to keep a motor running. */
int psx_mod_set_host_rumble(uint32_t player, int on, uint32_t strength);
/* 0 the game's own HUD size, 1 proportional to the widened picture. */
int psx_mod_set_widescreen_hud_size(uint32_t size);
/* A fixed display aspect w:h, each 1 to 99 and at least 4:3 wide. */
int psx_mod_set_fixed_display_aspect(uint32_t w, uint32_t h);
/* Adaptive display aspect up to w:h (as the fixed aspect), or 0:0 to fit the window without a limit. */
int psx_mod_set_adaptive_display_aspect(uint32_t w, uint32_t h);
/* Guest VBlank pacing at fps (60 to 1000), or 0 for uncapped. */
int psx_mod_set_native_vblank_rate(uint32_t fps);
/* Presentation-only blending at this many presents per second (60 to 1000), or 0 for the display refresh. */
int psx_mod_set_frame_interpolation(uint32_t presents_per_second);
/* 0 linear crossfade, 1 motion-adaptive clarity, 2 hold (render passes supply in-between frames). */
int psx_mod_set_frame_interpolation_blend(uint32_t blend);
/* 0 every guest VBlank, 1 the guest's frame flips. */
int psx_mod_set_frame_interpolation_source(uint32_t source);
/* Automatic FMV skipping, 0 or 1. */
int psx_mod_set_auto_skip_fmv(uint32_t skip);
/* Bezel artwork (a non-empty path); selects the OpenGL renderer. */
int psx_mod_set_bezel_artwork(const char* path);
/* Load acceleration: wall-clock multiplier up to 1024 (0 uncapped) and up to 60 release frames. */
int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames);
/* Disc speed: divisor 1 to 1024 (the budget is ignored), or divisor 0 with an instant-read budget of 1 to 256
   sectors per frame. */
int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget);
/* The internal resolution asked for, in output lines (120 to 8192), used in place of the configured one unless
   the user chose one explicitly; 0 withdraws the request. */
int psx_mod_set_internal_resolution(uint32_t lines);
/* A pad mode for player 0 or 1: 1 (analog) or 2 (digital), used in place of the player's configured mode; any
   other player or mode is refused with a line on stderr. */
int psx_mod_set_controller_mode_override(uint32_t player, uint32_t mode);
/* What the input code tells a controller-presentation policy each time it decides a player's pad mode: the
   player and port, the mode it would use (1 analog, 2 digital; given twice), whether the player's stick moved or
   d-pad was pressed, and the pad's buttons and stick axes. */
typedef struct PSXModControllerPolicyQuery {
    uint32_t struct_size, player, port, mode, mode_again, stick_moved, dpad_pressed, buttons, lx, ly, rx, ry;
} PSXModControllerPolicyQuery;
/* Answers the mode to use, 1 or 2; any other answer is reported and the mode stays as it was. */
typedef uint32_t (*PSXModControllerPolicyFn)(const PSXModControllerPolicyQuery* query);
/* The policy that decides player 0's or 1's pad mode, with its initial mode (1 or 2) and whether the pad counts
   as configuration-capable; a null policy, another player or mode is refused with a line on stderr. */
int psx_mod_set_controller_presentation_policy(uint32_t player, PSXModControllerPolicyFn callback,
                                               uint32_t initial_mode, uint32_t config_capable);

/* Each call of the groups below that changes guest, SPU or GPU state refuses inside the host-output scope: it
   returns 0, or does nothing, and leaves all state as it was. */

/* ---- guest calls ---------------------------------------------------------------------------------------- */
/* Runs the guest routine at target with a0..a3 set and ra = return_address until control comes back to the
   return address; returns its v0. The caller's r0-r31, pc, HI and LO are as before; the routine's effects on
   memory, devices and the clock remain. No savestate is taken while it runs. */
uint32_t psx_mod_call_guest(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0, uint32_t a1,
                            uint32_t a2, uint32_t a3);
/* The same inside an uncharged cycle window of cycle_budget cycles: a routine that stays within the budget leaves
   the guest clock and the CPU's stall state as they were (charged 0); one that exceeds it stays charged (charged
   1). When no window can be opened (another window or a cycle freeze is open) the call runs charged as usual with
   charged 0 and counted 0. counted receives the cycles the window counted. Either out may be null. */
uint32_t psx_mod_call_guest_uncharged_counted(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0,
                                              uint32_t a1, uint32_t a2, uint32_t a3, uint32_t cycle_budget,
                                              int* charged, uint64_t* counted);
uint32_t psx_mod_call_guest_uncharged(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0, uint32_t a1,
                                      uint32_t a2, uint32_t a3, uint32_t cycle_budget, int* charged);

/* ---- guest RAM writes ----------------------------------------------------------------------------------- */
/* As CD-ROM DMA writes a sector's data: word-aligned address and length inside RAM, overlay capture told, the
   range marked as changed code and, when sector is not negative, noted in the CD DMA log. 1 when the range was
   valid. */
int psx_mod_dma_write_ram(uint32_t address, const void* data, uint32_t length, int sector);
/* Bytes through the host write path (single bytes to the first word boundary, whole words, then the rest). 1 when
   written (also for length 0); 0 for null data, an address at or above 0xC0000000 or a range outside RAM. */
int psx_mod_host_write_ram(uint32_t address, const void* data, uint32_t length);

/* ---- the SPU: sample banks, private voices, uploads ----------------------------------------------------- */
/* ADPCM data (a multiple of 16 bytes) as sample bank 1..31; 1 when the bank holds exactly these bytes afterwards. */
int psx_mod_spu_sample_bank(uint32_t bank, const void* data, uint32_t length);
/* The bank the guest voice (0..23) plays from at its next key-on (0 = sound RAM). */
int psx_mod_spu_bind_voice_bank(uint32_t voice, uint32_t bank);
/* Starts private voice 0..23 from a bank with an 8-halfword voice register block; mode 0..3. */
int psx_mod_spu_private_voice_play(uint32_t voice, uint32_t bank, const uint16_t regs[8], uint32_t mode);
/* Stops the private voices of the 24-bit mask. */
void psx_mod_spu_private_voice_stop(uint32_t mask);
int psx_mod_spu_private_voice_volume(uint32_t voice, int32_t left, int32_t right);
/* The 24-bit mask of the private voices that play. */
uint32_t psx_mod_spu_private_voice_active(void);
/* Sends length bytes of guest memory into sound RAM at spu_address as the game's library does (transfer address,
   DMA-write mode, the words through the DMA port); with restore the transfer mode is stopped afterwards. The SPU
   address a multiple of 8 up to 0x7FFFF, the guest address word-aligned, the length a multiple of 4 up to 0x80000
   and the guest range in RAM; 1 when sent. */
int psx_mod_spu_upload(uint32_t spu_address, uint32_t guest_address, uint32_t length, int restore);

/* ---- images --------------------------------------------------------------------------------------------- */
/* Sends the w x h image at the guest address into VRAM at (x, y) as the game library's image upload does: GP1 DMA
   direction off, texture cache cleared, a CPU-to-VRAM copy of ((w x h + 1) / 2) words from guest memory, and the
   DMA direction left as a DMA upload leaves it when the image has more than 30 pixels. 1 when sent. */
int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t address);

/* ---- texture banks -------------------------------------------------------------------------------------- */
/* A plug-in's texture bank resolver: fills a bank on first use, normally through psx_mod_define_texture_bank. */
typedef void (*ModTextureBankResolverFn)(uint64_t index, int32_t* width, int32_t* height);
void psx_mod_set_texture_bank_resolver(ModTextureBankResolverFn resolver);
/* Whether draws from texture banks may share a batch. */
void psx_mod_set_texture_bank_batching(int on);
/* Bank (low 16 bits of index, never 0): width 1..1024 x height 1..512 pixels in VRAM format, row-major. A bank is
   never replaced: 1 when the bank holds exactly these pixels afterwards. All banks together hold at most 256 MiB. */
int psx_mod_define_texture_bank(uint32_t index, uint32_t width, uint32_t height, const uint16_t* pixels);
/* A new texture-packet arena of length bytes (at least 40) in the GPU-DMA arena: shaded textured triangles lying in
   one carry a bank index in the unused bytes 15 and 27, and may carry a precision extension after them. At most 16
   arenas; the guest address, 0 on refusal. */
uint32_t psx_mod_alloc_texture_packet_memory(uint32_t length, uint32_t alignment);

/* ---- motion interpolation ------------------------------------------------------------------------------- */
/* Guest values tracked by address during each real frame, paired with the same object's value of the previous
   frame and blended between the two (t 0: the previous frame, 1: the current one). Rotations blend as unit
   quaternions, everything else linearly; arithmetic in doubles, rounded half away from zero. */

/* The console library's matrix, in guest memory and in host records alike: nine 4.12 rotation elements,
   row-major, then the translation. */
typedef struct PSXMotionMatrix {
    int16_t m[9];
    uint16_t padding; /* never read or written in guest memory */
    int32_t t[3];
} PSXMotionMatrix;

/* What a tracked address holds. */
enum {
    PSX_MOTION_MATRIX = 1,             /* PSXMotionMatrix: rotation and translation */
    PSX_MOTION_MATRIX_TRANSLATION = 2, /* PSXMotionMatrix: only its translation is written back */
    PSX_MOTION_VECTOR = 3,             /* three i32 */
    PSX_MOTION_SHORT_VECTOR = 4,       /* three i16 */
    PSX_MOTION_ANGLES = 5,             /* three i16 angles, 4096 per turn, written back masked to 12 bits */
    PSX_MOTION_WORD = 6,               /* one u32 */
    PSX_MOTION_ROTATION = 7            /* nine i16, a rotation without translation */
};

/* One tracked value: nine values (m0 to m8, or x, y, z and zeros) and, for types 1 and 2, the translation. */
typedef struct PSXMotionEntry {
    uint32_t address;
    uint32_t identity; /* the caller's key of the object */
    uint32_t sequence; /* order of tracking within the frame, from 0 */
    uint8_t type;
    int32_t values[9];
    int32_t translation[3];
} PSXMotionEntry;

typedef struct PSXMotionSet PSXMotionSet;

/* Maximum distance per frame of tag delta (0 or less: none) and maximum rotation in radians (0 or less: pi). */
typedef struct PSXMotionLimits {
    double max_distance;
    double max_angle;
} PSXMotionLimits;

typedef struct PSXMotionStats {
    uint32_t entries, pairs, rejected, unmatched, tag_delta;
} PSXMotionStats;

/* FNV-1a (32-bit) of a, b and c as 12 little-endian bytes: a key for an object. */
uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c);
/* A set with room for capacity entries per frame; null for capacity 0 or when memory runs out. */
PSXMotionSet* psx_motion_set_create(uint32_t capacity);
void psx_motion_set_destroy(PSXMotionSet* set);
/* Forgets both frames (after a discontinuity such as a load): the next frame has no pairs. */
void psx_motion_invalidate(PSXMotionSet* set);
/* Starts a new frame; the frame before becomes the previous one. */
void psx_motion_begin(PSXMotionSet* set, uint32_t frame_tag);
void psx_motion_read_matrix(uint32_t address, PSXMotionMatrix* out);
/* The rotation only when write_rotation is non-zero, the translation always. */
void psx_motion_write_matrix(uint32_t address, const PSXMotionMatrix* matrix, int write_rotation);
/* Captures the value of the type (1 to 7) at the address now; 1 when recorded. */
int psx_motion_track(PSXMotionSet* set, uint32_t type, uint32_t address, uint32_t identity);
/* Once the frame is complete: pairs its values with the previous frame's (tag delta 1 to 8, same address, type
   and identity, within the limits). Returns the number of pairs; limits and stats may be null. */
uint32_t psx_motion_prepare(PSXMotionSet* set, const PSXMotionLimits* limits, PSXMotionStats* stats);
/* Writes the blended value of every pair to its guest address. */
void psx_motion_apply(PSXMotionSet* set, double t);
/* The value of one tracked address: a PSXMotionMatrix for types 1, 2 and 7, one i32 for type 6, three i32 for
   types 3 to 5, at the start of out. 1 blended, 0 the captured value only, -1 not tracked this frame. */
int psx_motion_blend_at(PSXMotionSet* set, uint32_t type, uint32_t address, double t, PSXMotionMatrix* out);
/* Blends two matrices; 1 when the rotation was blended, else 0 with the to rotation and translation. */
int psx_motion_blend_matrix(const PSXMotionMatrix* from, const PSXMotionMatrix* to, double t, double max_angle,
                            PSXMotionMatrix* out);

/* ---- projection capture --------------------------------------------------------------------------------- */
/* Every perspective transform (RTPS, RTPT) of a real frame recorded with its call site, vertices and matrix,
   paired at the frame's end with its twin of the frame before; inside a render pass a replay gives each paired
   transform a matrix blended between the two frames. */

typedef struct PSXProjectionHistory PSXProjectionHistory;

typedef struct PSXProjectionStats {
    uint32_t captured, blended, changed, unmatched, rejected, overflow, replayed;
} PSXProjectionStats;

/* A history of up to capacity transforms per frame (1 to 0x40000); null otherwise or when memory runs out. */
PSXProjectionHistory* psx_projection_create(uint32_t capacity);
void psx_projection_destroy(PSXProjectionHistory* history);
/* Forgets both frames and the statistics; unhooks the history when it is the one capturing or replaying. */
void psx_projection_invalidate(PSXProjectionHistory* history);
/* Invalidates every history and unhooks the capture. */
void psx_projection_reset_session(void);
/* Before a real frame is drawn (refused inside a render pass). */
void psx_projection_capture_begin(PSXProjectionHistory* history);
/* The GTE's hook before RTPS and RTPT; nonzero when it substituted the matrix. */
int psx_projection_command(CPUState* cpu, uint32_t command);
/* After the frame: pairs its transforms with the previous frame's, frames (1 to 8) after it, rejecting any that
   moved more than max_step per frame on an axis or turned more than 1.2 radians. */
void psx_projection_capture_end(PSXProjectionHistory* history, uint32_t frames, double max_step);
/* Inside a render pass: re-run transforms get matrices blended by alpha (1/65536 units, at most 1.0). */
void psx_projection_replay_begin(PSXProjectionHistory* history, uint32_t alpha);
void psx_projection_replay_end(PSXProjectionHistory* history);
void psx_projection_stats(const PSXProjectionHistory* history, PSXProjectionStats* out);

/* ---- VR headset ------------------------------------------------------------------------------------------ */

/* Built without an OpenXR runtime: no session ever starts. Enabling is refused (switching off succeeds), polls
   return idle records, and the frame calls render nothing. Every call first takes the render thread. */

/* Controller state of the last poll. struct_size must be 96 when passed in. */
typedef struct OpenXrInputSnapshot {
    uint32_t struct_size, focused, active[2], synthetic;
    float stick[2][2];
    uint64_t sequence; /* one more at each accepted poll */
    float trigger[2], squeeze[2];
    uint32_t trigger_active[2], squeeze_active[2], buttons[2], buttons_active[2];
} OpenXrInputSnapshot;

/* One tracked hand pose: position in metres, orientation as x y z w. */
typedef struct OpenXrHandPose {
    uint32_t active, flags;
    float position[3], orientation[4];
} OpenXrHandPose;
/* Hand tracking. struct_size must be 240 when passed in; age_ms 0xFFFFFFFF means no sample. */
typedef struct OpenXrHands {
    uint32_t struct_size, focused, synthetic, origin_valid;
    uint64_t sequence, predicted_time;
    uint32_t age_ms;
    double origin_position[3], origin_orientation[4];
    OpenXrHandPose pose[4];
} OpenXrHands;

/* mode 0 switches the session off (1); any other mode asks for one (0 here). Refused (0, nothing changed) inside
   a render pass or an open frame; otherwise the input and hand records are cleared, whatever the mode. */
int psx_mod_openxr_enable(int mode);
/* Forgets the hand poses; answers the new hands sequence. */
uint64_t psx_mod_openxr_recenter(void);
/* A headset quad of the desktop picture; 0 inside a render pass. */
int psx_mod_openxr_quad(void);
/* The presented picture on a quad distance metres away (0.25 to 20) and width metres wide (up to 10), with units
   guest units per metre (1 to 65,536); distance 0 switches it off. Needs a running runtime. */
int psx_mod_openxr_native_surface(double distance, double width, double units);
/* Opens a headset frame of width (1 to 1024) by height (1 to 512); the published stereo pair is what it shows. */
int psx_mod_openxr_begin(uint32_t width, uint32_t height);
int psx_mod_openxr_view(void);
/* Polls the controllers into *snapshot (1), or refuses inside a render pass or with a wrong struct_size (0). */
int psx_mod_openxr_input(OpenXrInputSnapshot* snapshot);
/* Copies the hand record into *hands (1); 0 with a wrong struct_size. */
int psx_mod_openxr_hands(OpenXrHands* hands);
/* Closes the frame; submit non-zero hands a stereo pair published since the begin to the headset. */
int psx_mod_openxr_end(int submit);

/* ---- title netplay profile ------------------------------------------------------------------------------ */

/* How a title plays in netplay, registered once per process by a plug-in compiled into the program. The record
   stays the plug-in's and must live for the rest of the process: only its address is kept. Texts are
   NUL-terminated; an optional text is either null or non-empty. */
typedef struct PSXModNetplayProfile {
    const char* simulation_plugin;  /* required: the plug-in that runs the title's shared simulation */
    const char* version;            /* required, 1 to 63 characters: the title's netplay rules, printed and hashed */
    int32_t rollback_supported;     /* non-zero allows rollback netplay */
    int32_t savestates_supported;   /* non-zero allows savestates while the profile governs the session */
    int32_t boot_skip;              /* non-zero: sessions boot past the BIOS intro */
    int32_t aspect_mask;            /* 0 to 7: bit 0 allows 4:3 (mode 0), bit 1 16:9 (mode 1), bit 2 21:9 (mode 2) */
    const char* renderer_plugin;    /* optional renderer plug-in */
    uint32_t (*state_digest)(void); /* optional: the title's own digest of its netplay state */
    int32_t requires_texture_banks; /* non-zero: sessions need mod texture banks, so only the OpenGL renderer */
    const char* settings_package;   /* optional, with settings_feature: the feature whose options peers share */
    const char* settings_feature;
    const char* renderer_option;       /* optional, with its value: the settings option that turns the renderer on; */
    const char* renderer_option_value; /* only together with renderer_plugin and settings_package */
} PSXModNetplayProfile;

/* 1 when registered, or when the same record is registered again; 0 for a null record, one that breaks a rule
   above, or another record once one is registered. */
int psx_mod_register_netplay_profile(const PSXModNetplayProfile* profile);
/* The registered record, or null. */
const PSXModNetplayProfile* psx_mod_netplay_profile(void);
/* The profile's version, or the fallback without a profile. */
const char* psx_mod_netplay_version(const char* fallback);
/* 1 without a profile; else whether the profile allows rollback. */
int psx_mod_netplay_rollback_supported(void);
/* 1 unless an active profile forbids savestates. */
int psx_mod_netplay_savestates_supported(void);
/* The profile governs the running session (on non-zero and a profile registered) or not. */
void psx_mod_netplay_set_active(int on);
int psx_mod_netplay_is_active(void);
/* The netplay session id for this title: base without a profile, else base mixed with the profile's version
   and, when it restricts aspects, the chosen aspect mode. */
uint32_t psx_mod_netplay_session_id(uint32_t base);
/* The settings identity of the running profile session: 64 hex digits (stored lower-case; only with a profile
   that names a settings package) or the empty text (always accepted). Null is refused. */
int psx_mod_netplay_set_options_identity(const char* identity);
/* The identity that names a profile session: out (65 bytes) receives 64 lower-case hex digits, or, without a
   profile, the base itself lower-cased. base is null, empty or 64 hex digits; on refusal out is left as it is. */
int psx_mod_netplay_content_identity(const char* base, char* out);
/* Chooses aspect mode 0, 1 or 2 when the profile allows it. */
int psx_mod_netplay_set_aspect(uint32_t mode);
int psx_mod_netplay_aspect(void);
/* The active profile's own state digest: whether it has one, and its value (0 without). */
int psx_mod_netplay_has_state_digest(void);
uint32_t psx_mod_netplay_state_digest(void);
/* 1 when a profile is registered and requires mod texture banks. */
int psx_mod_netplay_requires_texture_banks(void);
/* Whether a renderer (1 = OpenGL) may run a profile session. */
int psx_mod_netplay_renderer_allowed(int renderer);

/* ---- render passes -------------------------------------------------------------------------------------- */
/* A render pass re-runs part of the game's render code inside one host frame: everything the run changes in guest
   memory, devices, the clock and host bookkeeping is rolled back, and only the VRAM rectangle the request names
   is kept (or captured into an in-between image). The callback runs the guest code itself (psx_mod_run_guest_span
   or the guest calls above); it answers non-zero to keep what it drew. A pass is cut off when it runs past the
   guest-cycle watchdog or reads the serial port, the CD-ROM, the MDEC or the SPU. */

/* 16 bytes, little-endian. alpha_q16: a plain pass's phase in 1..65535 (a Q16 fraction of the planned window);
   a stereo pair's guest-frame allowance 1..8; 0 for a local view. The rectangle's w and h are non-zero. */
typedef struct RenderPassRequest {
    uint32_t struct_size;
    uint32_t alpha_q16;
    uint16_t x, y, w, h;
} RenderPassRequest;

/* 20 bytes: period 1..8 guest frames the window spans, offset 0..8 guest frames from the current frame's end to
   the window's start, and the rectangle. */
typedef struct RenderPassFrameRequest {
    uint32_t struct_size;
    uint32_t period;
    uint32_t offset;
    uint16_t x, y, w, h;
} RenderPassFrameRequest;

/* The camera pose a pass draws from (76 bytes): struct_size at least 76; rotation in Q12, row-major, each in
   -4096..4096; the view translation, each in -65536..65536; project 0 or 1; divisor (the reference projection
   distance, 0 none) at most 65535; focal lengths xmul and ymul in Q16, both positive when project is set; the
   projection centre xoff, yoff in Q16. */
typedef struct GteRenderPose {
    uint32_t struct_size;
    int32_t rotation[9];
    int32_t view[3];
    uint32_t project;
    uint32_t divisor;
    int32_t xmul;
    int32_t ymul;
    int32_t xoff;
    int32_t yoff;
} GteRenderPose;

/* A camera offset added to every projection: the same storage as the pose's translation. */
typedef struct GteRenderView {
    int32_t x;
    int32_t y;
    int32_t z;
} GteRenderView;

typedef int (*RenderPassCallback)(CPUState* ctx, void* user, uint32_t alpha_q16);

/* A plain pass at the request's phase; 1 when it committed. */
int psx_mod_render_pass(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback, void* user);
/* A local view: the rectangle (x + w at most 1024, y + h at most 512) keeps its high-resolution colour; 1 when it
   committed. */
int psx_mod_render_local_view(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback, void* user);
/* Admission: 0 available, 1 the back end cannot now, 2 it refuses in its mode, 3 passes are off for this session,
   4 a replay or netplay state forbids it, 5 fast-forward (or netplay sheds local views), 6 not now. */
uint32_t psx_mod_render_pass_status(void);
uint32_t psx_mod_render_local_view_status(void);
uint32_t psx_mod_render_stereo_status(void);
/* Plans the in-between phases of the window (period 1..8, offset 0..8) into phases (at most max, Q16); the
   number planned. The next plain pass opens a new generation of images. */
uint32_t psx_mod_render_pass_plan(uint32_t period, uint32_t offset, uint32_t* phases, uint32_t max);
/* Plans one guest frame of in-between pictures and runs a plain pass per phase; the number that committed. */
int psx_mod_render_pass_frame(CPUState* ctx, const RenderPassFrameRequest* request, RenderPassCallback callback,
                              void* user);
/* Configures render-pass interpolation: guest frame flips as source, the flip shown or not (0 or 1), the hold
   blend, and the rate the mod's option gives ("display" or none: the display refresh; else presents per second). */
int psx_mod_activate_render_pass_rate(const char* mod, const char* plugin, const char* option, uint32_t flip);
/* Whether plain passes and stereo pairs may run during netplay. */
int psx_mod_set_render_pass_netplay(int allow);
/* Shows the flip frame (1) or not (0); anything above 1 is refused. */
int psx_mod_set_render_pass_flip(uint32_t flip);
/* Inside a pass only: the view offset, or the whole pose (checked as above), the pass draws from. */
int psx_mod_render_view_offset(int32_t a, int32_t b, int32_t c);
int psx_mod_render_view(const GteRenderPose* pose);
/* Inside a pass only: runs guest code from start until the pc reaches end (at most 1,000,000 instructions). */
int psx_mod_run_guest_span(CPUState* ctx, uint32_t start, uint32_t end);
/* 1 only while a local view's guest code runs. */
int psx_mod_local_view_scope(void);

/* A stereo pair: the callback draws eye 0 (left), then eye 1 (right), each from the same guest state (normally after
   its own psx_mod_render_view_offset); non-zero keeps the eye. The request's alpha_q16 is the number of guest frames
   (1..8) the pair may cost; x + w at most 1024, y + h at most 512. 1 when both eyes were captured and the pair
   published. */
typedef int (*RenderStereoCallback)(CPUState* ctx, void* user, uint32_t eye);
int psx_mod_render_stereo(CPUState* ctx, const RenderPassRequest* request, RenderStereoCallback callback, void* user);
/* Shows published pairs (1) or not (0); anything above 1 is refused. */
int psx_mod_set_stereo_presentation(uint32_t mode);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PSX_MOD_PLUGIN_H */
