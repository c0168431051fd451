// The demo disc's own title plug-in, compiled into the program and registered like the built-ins, as a game's
// plug-in is: it knows the demo's routines and data by the addresses the demo's build gives them
// (demo_routines.h, with the game.toml that routes these hooks into the native code) and reaches the system
// through psx_mod_plugin.h. The package the build makes beside the
// disc (build/demo/mods/zorvane-demo.zip) names it for its feature "title". With the package installed a run
// shows, each with a line starting "zorvane.demo: ":
//  - the display aspect of the "aspect" option (16:9 or 21:9 widen the picture, 4:3 keeps it);
//  - the host settings a title takes over: VBlank pacing, frame blending at the "rate" option through render
//    passes, a digital pad for player 1 (the demo reads only buttons), and the pad's rumble while a chime sounds;
//  - an entry hook on play_chime (a line per chime) and an instruction hook on draw_scene's first GP0 store, its
//    drawing mode (the first frame);
//  - a guest call: two seconds into the scene the plug-in calls the demo's play_chime itself, a second chime;
//  - an SPU sample bank played on a private voice (a tone of its own, half a second, a second after the guest
//    call);
//  - an appended disc extent and a CD audio track from the package's files (their first sectors named);
//  - the netplay profile of the title;
//  and, with the "extras" option on, at the end of each frame (the entry of k_wait_event):
//  - a texture bank drawn by a triangle the plug-in's own command list sends through the demo's send_list
//    (only where there are banks: the OpenGL renderer);
//  - a local view: a second view of the scene, moved, drawn into the bottom-right corner (local views run only
//    in a netplay session on OpenGL, which this build never starts: here the plug-in reports status 4);
//  - projection capture of the frame's perspective transforms (the demo's model), paired with the frame before
//    (a line the first time a transform moved);
//  - in-between pictures: render passes that draw the scene at its offset blended (motion interpolation)
//    between the last two frames, the model's transforms replayed with their matrices blended (plain passes
//    follow the guest's display flips, which the demo, drawing into one buffer, never makes);
//  - a stereo pair every second (on OpenGL).
// Where a kind of pass cannot run the plug-in says once why (its status).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "demo_routines.h"
#include "gpu/gpu.h"
#include "mods/mod_plugins.h"
#include "psx_mod_plugin.h"

namespace {

constexpr const char* kPlugin = "zorvane.demo";
constexpr const char* kPackage = "zorvane.demo";
constexpr const char* kFeature = "title";

// The frame of the scene at which the plug-in plays the chime through a guest call (two seconds in), and the
// one a second later at which the bank's tone plays.
constexpr uint32_t kGuestCallFrame = 120;
constexpr uint32_t kBankToneFrame = 180;
constexpr uint32_t kBankToneFrames = 30;
// A rumble request lasts 8 VBlanks; the chime sounds for some 30.
constexpr uint32_t kRumbleFrames = 30;
constexpr uint32_t kRumbleStrength = 160;

// The SPU bank: a square wave of 16-byte ADPCM blocks (filter 0, shift 2: 14 samples high, 14 low), looping.
constexpr uint32_t kSoundBank = 1;
constexpr uint32_t kBankVoice = 23;
constexpr int kToneBlocks = 8;

// The texture bank: 32 x 32 pixels of orange and white stripes, drawn on a triangle in the top-left corner.
constexpr uint32_t kTextureBank = 1;
constexpr int kBankSize = 32;

// The corner of the local view (the bottom-right quarter's inner part) and the scene's shift inside it.
constexpr uint16_t kCornerX = 224, kCornerY = 168, kCornerW = 96, kCornerH = 72;
constexpr int kCornerShiftX = 70, kCornerShiftY = 50;
// A stereo pair every second, over the whole display, each eye moved by this many units.
constexpr uint32_t kStereoEvery = 60;
constexpr int32_t kEyeOffset = 8;

// The title's netplay rules: rollback and savestates allowed, the three aspects.
const PSXModNetplayProfile kNetplayProfile = {kPlugin, "zorvane-demo-1", 1,       1,       0,      7, nullptr, nullptr,
                                              0,       nullptr,          nullptr, nullptr, nullptr};

struct DemoPluginState {
    uint32_t scene_frames = 0;  // draw_scene's runs since the activation (outside passes)
    uint32_t frame_ends = 0;    // k_wait_event's entries since the activation
    uint32_t chimes = 0;        // play_chime's runs
    uint32_t rumble_left = 0;   // VBlanks the rumble still runs
    uint32_t tone_left = 0;     // VBlanks the bank's tone still plays
    bool guest_call_done = false;
    bool tone_played = false;
    bool extras = true;
    bool in_pass = false;
    bool said_passes = false, said_local_view = false, said_in_between = false, said_stereo = false;
    bool said_bank = false, said_motion = false, said_passes_ran = false, said_projection = false;
    uint32_t list = 0;  // the guest address of the plug-in's command list (a texture-packet arena)
};
DemoPluginState s_state;
PSXMotionSet* s_motion = nullptr;
PSXProjectionHistory* s_projection = nullptr;

// "W:H" of the option, each 1 to 99; false for anything else.
bool parse_aspect(const char* text, uint32_t* w, uint32_t* h) {
    unsigned a = 0, b = 0;
    char tail = 0;
    if (std::sscanf(text, "%u:%u%c", &a, &b, &tail) != 2 || a < 1 || a > 99 || b < 1 || b > 99) return false;
    *w = a;
    *h = b;
    return true;
}

void make_tone(uint8_t* blocks) {
    for (int b = 0; b < kToneBlocks; ++b) {
        uint8_t* block = blocks + 16 * b;
        block[0] = 0x02;                                                  // shift 2, filter 0
        block[1] = b == 0 ? 0x04 : (b == kToneBlocks - 1 ? 0x03 : 0x00);  // loop start; end, repeat
        for (int i = 0; i < 14; ++i) block[2 + i] = i < 7 ? 0x77 : 0x88;  // +7 twice, then -8 twice
    }
}

// The appended disc extent and CD audio track: the package's files, named by the first sectors they got.
void append_disc_additions() {
    uint32_t first = 0;
    if (psx_mod_append_disc_extent("extent", 0, 4, &first))
        std::printf("zorvane.demo: disc extent of 4 sectors at LBA %u\n", first);
    else
        std::fprintf(stderr, "zorvane.demo: the disc extent was refused\n");
    const PsxModCddaTrack track = {"track", 0, 75, 0};
    uint32_t lba = 0, sectors = 0;
    if (psx_mod_append_cdda_tracks(&track, 1, &lba, &sectors))
        std::printf("zorvane.demo: CD audio track 2 of %u sectors at LBA %u\n", sectors, lba);
    else
        std::fprintf(stderr, "zorvane.demo: the CD audio track was refused\n");
}

// The texture bank and the command list that draws it: one list node holding a shaded textured triangle whose
// packet names the bank in its unused bytes 15 and 27.
// The bank's pixels, made when the renderer first draws from it.
void resolve_texture_bank(uint64_t index, int32_t*, int32_t*) {
    if ((index & 0xFFFFu) != kTextureBank) return;
    static uint16_t pixels[kBankSize * kBankSize];
    for (int y = 0; y < kBankSize; ++y)
        for (int x = 0; x < kBankSize; ++x) pixels[y * kBankSize + x] = ((x + y) & 4) ? 0x7FFFu : 0x021Fu;
    if (psx_mod_define_texture_bank(kTextureBank, kBankSize, kBankSize, pixels))
        std::printf("zorvane.demo: texture bank %u made (%dx%d)\n", kTextureBank, kBankSize, kBankSize);
}

void prepare_texture_bank() {
    psx_mod_set_texture_bank_resolver(resolve_texture_bank);
    psx_mod_set_texture_bank_batching(1);
    if (!s_state.list) s_state.list = psx_mod_alloc_texture_packet_memory(40, 4);
    if (!s_state.list) return;
    // 15-bit texels from page (0, 0): the bank stands in for VRAM there, so the texels are the bank's own (0, 0)
    // to (31, 31).
    const uint32_t tpage = 0x100u;
    const uint32_t words[10] = {9u << 24 | 0x00FFFFFFu,  // the list's only node: 9 words, then the end
                                0x34808080u,
                                (40u << 16) | 8u,
                                0u << 8 | 0u,  // colour 0 and vertex 0, texel (0, 0)
                                (kTextureBank & 0xFFu) << 24 | 0x808080u,
                                (40u << 16) | 56u,
                                tpage << 16 | 0u << 8 | 31u,
                                (kTextureBank >> 8) << 24 | 0x808080u,
                                (88u << 16) | 8u,
                                31u << 8 | 0u};
    for (int i = 0; i < 10; ++i) psx_mod_write_word(s_state.list + 4u * uint32_t(i), words[i]);
}

void demo_activate(void) {
    s_state = DemoPluginState{};
    char text[16];
    uint32_t w = 4, h = 3;
    if (psx_mod_current_option_value("aspect", text, sizeof text) && !parse_aspect(text, &w, &h))
        std::fprintf(stderr, "zorvane.demo: display aspect '%s' is not W:H; keeping 4:3\n", text);
    psx_mod_set_fixed_display_aspect(w, h);
    s_state.extras = !(psx_mod_current_option_value("extras", text, sizeof text) && std::strcmp(text, "false") == 0);
    // The demo runs at the console's own rate; render passes supply the in-between pictures at the "rate" option.
    psx_mod_set_native_vblank_rate(60);
    psx_mod_activate_render_pass_rate(kPackage, kFeature, "rate", 0);
    // Passes and pairs are the player's own view: allowed in netplay; pairs are made but not presented.
    psx_mod_set_render_pass_netplay(1);
    psx_mod_set_stereo_presentation(0);
    psx_mod_set_controller_mode_override(0, 2);
    std::printf("zorvane.demo: activated, display aspect %u:%u\n", w, h);

    append_disc_additions();
    if (psx_mod_register_netplay_profile(&kNetplayProfile))
        std::printf("zorvane.demo: netplay profile %s (rollback, savestates, aspects 4:3 16:9 21:9)\n",
                    psx_mod_netplay_version(""));
    if (!s_state.extras) return;
    prepare_texture_bank();
    if (!s_motion) s_motion = psx_motion_set_create(4);
    if (!s_projection) s_projection = psx_projection_create(1024);
    psx_motion_invalidate(s_motion);
    psx_projection_invalidate(s_projection);
}

void demo_vblank(void) {
    if (s_state.rumble_left && --s_state.rumble_left == 0)
        psx_mod_set_host_rumble(0, 0, 0);
    else if (s_state.rumble_left && s_state.rumble_left % 4 == 0)
        psx_mod_set_host_rumble(0, 1, kRumbleStrength);  // renewed: a request lasts 8 VBlanks
    if (s_state.tone_left && --s_state.tone_left == 0) {
        psx_mod_spu_private_voice_stop(1u << kBankVoice);
        std::printf("zorvane.demo: bank tone stopped\n");
    }
}

// At play_chime's entry: the chime plays as the demo wrote it, and the pad rumbles with it.
void demo_chime_entry(CPUState*, uint32_t address) {
    if (s_state.in_pass) return;
    ++s_state.chimes;
    std::printf("zorvane.demo: chime %u (play_chime at 0x%08X)\n", s_state.chimes, address);
    psx_mod_set_host_rumble(0, 1, kRumbleStrength);
    s_state.rumble_left = kRumbleFrames;
}

// Inside draw_scene, once per drawn frame.
void demo_scene_instruction(CPUState* cpu, uint32_t address) {
    if (s_state.in_pass) return;
    if (s_state.scene_frames++ == 0) std::printf("zorvane.demo: draw_scene reached at 0x%08X\n", address);
    if (!s_state.guest_call_done && s_state.scene_frames >= kGuestCallFrame) {
        s_state.guest_call_done = true;
        // The demo's own routine, run from here with the demo's registers kept: it returns to this instruction.
        psx_mod_call_guest(cpu, DEMO_FN_PLAY_CHIME, address, 0, 0, 0, 0);
        std::printf("zorvane.demo: guest call of play_chime returned\n");
    }
    if (!s_state.tone_played && s_state.scene_frames >= kBankToneFrame) {
        s_state.tone_played = true;
        // Volume, pitch (half the sample rate), start and loop at the bank's first block.
        // The bank is given to the SPU now, the machine's sound unit being set up by then.
        static uint8_t tone[16 * kToneBlocks];
        make_tone(tone);
        const uint16_t regs[8] = {0x1800, 0x1800, 0x0800, 0, 0x000F, 0, 0, 0};
        if (psx_mod_spu_sample_bank(kSoundBank, tone, sizeof tone) &&
            psx_mod_spu_private_voice_play(kBankVoice, kSoundBank, regs, 0)) {
            s_state.tone_left = kBankToneFrames;
            std::printf("zorvane.demo: sound bank %u (%u bytes) playing on private voice %u\n", kSoundBank,
                        unsigned(sizeof tone), kBankVoice);
        }
    }
}

// ---- the frame's extras: texture bank, local view, in-between pictures, stereo pair -----------------------

// The scene drawn again from inside a pass at (x, y), returning to where the pass was asked for: draw_scene
// starts the frame's list, draw_sync waits until the GPU has it.
uint32_t s_return = 0;
void draw_scene_at(CPUState* cpu, int32_t x, int32_t y) {
    psx_mod_call_guest(cpu, DEMO_FN_DRAW_SCENE, s_return, uint32_t(x), uint32_t(y), 0, 0);
    psx_mod_call_guest(cpu, DEMO_FN_DRAW_SYNC, s_return, 0, 0, 0, 0);
}

int32_t offset_now(int axis) { return int32_t(psx_mod_read_word(DEMO_DATA_DEMO_OFFSET + 4u * uint32_t(axis))); }

int corner_view(CPUState* cpu, void*, uint32_t) {
    s_state.in_pass = true;
    draw_scene_at(cpu, offset_now(0) - kCornerShiftX, offset_now(1) - kCornerShiftY);
    s_state.in_pass = false;
    return 1;
}

// An in-between picture at the pass's phase: the offset blended between the last frame and this one.
int in_between(CPUState* cpu, void*, uint32_t alpha_q16) {
    s_state.in_pass = true;
    PSXMotionMatrix blended{};
    const double t = double(alpha_q16) / 65536.0;
    int32_t x = offset_now(0), y = offset_now(1);
    if (psx_motion_blend_at(s_motion, PSX_MOTION_VECTOR, DEMO_DATA_DEMO_OFFSET, t, &blended) == 1) {
        int32_t v[3];
        std::memcpy(v, &blended, sizeof v);
        x = v[0];
        y = v[1];
    }
    psx_projection_replay_begin(s_projection, alpha_q16);
    draw_scene_at(cpu, x, y);
    psx_projection_replay_end(s_projection);
    s_state.in_pass = false;
    return 1;
}

int stereo_eye(CPUState* cpu, void*, uint32_t eye) {
    if (!psx_mod_render_view_offset(eye ? kEyeOffset : -kEyeOffset, 0, 0)) return 0;
    s_state.in_pass = true;
    draw_scene_at(cpu, offset_now(0), offset_now(1));
    s_state.in_pass = false;
    return 1;
}

// The frame end at which the plug-in says which kinds of pass cannot run: by then the renderer has started.
constexpr uint32_t kStatusFrame = 30;

// Says once why a kind of pass does not run.
void say_status(bool& said, const char* what, uint32_t status) {
    if (said || status == 0 || s_state.frame_ends < kStatusFrame) return;
    said = true;
    std::printf("zorvane.demo: %s not available (status %u)\n", what, status);
}

// At k_wait_event's entry: the frame the demo drew is complete.
void demo_frame_end(CPUState* cpu, uint32_t address) {
    if (s_state.in_pass || !s_state.extras) return;
    ++s_state.frame_ends;
    s_return = address;
    // This frame's transforms paired with the last frame's; the next frame's capture opens after the passes,
    // which replay this frame's.
    psx_projection_capture_end(s_projection, 1, 64.0);
    PSXProjectionStats projections{};
    psx_projection_stats(s_projection, &projections);
    if (!s_state.said_projection && projections.changed) {
        s_state.said_projection = true;
        std::printf("zorvane.demo: projection capture paired %u of %u transforms with the frame before (%u moved)\n",
                    projections.blended, projections.captured, projections.changed);
    }
    psx_motion_begin(s_motion, s_state.frame_ends);
    psx_motion_track(s_motion, PSX_MOTION_VECTOR, DEMO_DATA_DEMO_OFFSET, psx_motion_identity(0x44454D4Fu, 0, 0));
    PSXMotionStats motion{};
    psx_motion_prepare(s_motion, nullptr, &motion);
    if (!s_state.said_motion && motion.pairs) {
        s_state.said_motion = true;
        std::printf("zorvane.demo: motion pairs the scene offset with the frame before\n");
    }

    // Banked triangles are drawn only where banks are (the OpenGL renderer); elsewhere they are left out.
    const bool banks = psx_mod_texture_banks_supported() != 0;
    // A plain guest call: the list's DMA runs in device time, which an uncharged window would hold still.
    if (s_state.list && banks) psx_mod_call_guest(cpu, DEMO_FN_SEND_LIST, address, s_state.list, 0, 0, 0);
    if (s_state.list && !s_state.said_bank) {
        s_state.said_bank = true;
        if (banks)
            std::printf("zorvane.demo: texture bank %u drawn from the list at 0x%08X\n", kTextureBank, s_state.list);
        else
            std::printf("zorvane.demo: texture banks not available with this renderer\n");
    }

    const uint32_t local = psx_mod_render_local_view_status();
    say_status(s_state.said_local_view, "local view", local);
    if (local == 0) {
        const RenderPassRequest corner = {sizeof(RenderPassRequest), 0, kCornerX, kCornerY, kCornerW, kCornerH};
        if (psx_mod_render_local_view(cpu, &corner, corner_view, nullptr) && !s_state.said_passes) {
            s_state.said_passes = true;
            std::printf("zorvane.demo: local view drawn into (%u, %u) %ux%u\n", kCornerX, kCornerY, kCornerW, kCornerH);
        }
    }
    const uint32_t plain = psx_mod_render_pass_status();
    say_status(s_state.said_in_between, "render passes", plain);
    if (plain == 0) {
        const RenderPassFrameRequest frame = {sizeof(RenderPassFrameRequest), 1, 0, 0, 0, 320, 240};
        const int committed = psx_mod_render_pass_frame(cpu, &frame, in_between, nullptr);
        // Said once a pass has drawn the model with blended matrices (the model turning or moving).
        PSXProjectionStats replay{};
        psx_projection_stats(s_projection, &replay);
        if (committed > 0 && replay.replayed && !s_state.said_passes_ran) {
            s_state.said_passes_ran = true;
            std::printf("zorvane.demo: in-between pictures from %d render passes (%u projections replayed)\n",
                        committed, replay.replayed);
        }
    }
    const uint32_t stereo = psx_mod_render_stereo_status();
    say_status(s_state.said_stereo, "stereo pairs", stereo);
    if (stereo == 0 && s_state.frame_ends % kStereoEvery == 0) {
        const RenderPassRequest pair = {sizeof(RenderPassRequest), 1, 0, 0, 320, 240};
        if (psx_mod_render_stereo(cpu, &pair, stereo_eye, nullptr) && s_state.frame_ends == kStereoEvery)
            std::printf("zorvane.demo: stereo pair published\n");
    }
    psx_projection_capture_begin(s_projection);
}

// The package's media preparer: the disc extent and the audio track are files of the package itself, handed
// over as the verified resources the plug-in appends (the package manager checks their size and SHA-256).
bool prepare_demo_media(const KelvardinV4::ModPrepareContext& context,
                        std::map<std::string, std::filesystem::path>& outputs, std::string& error) {
    if (!context.package || context.package->directory.empty()) {
        error = "the demo's package has no folder";
        return false;
    }
    outputs["extent"] = context.package->directory / "extent.bin";
    outputs["track"] = context.package->directory / "track.bin";
    return true;
}

}  // namespace

extern "C" __attribute__((constructor)) void psx_register_demo_title_plugin(void) {
    KelvardinV4::mod_register_media_preparer("zorvane.demo-media", prepare_demo_media, prepare_demo_media);
    psx_mod_register_activation_plugin(kPlugin, demo_activate);
    psx_mod_register_vblank_plugin(kPlugin, demo_vblank);
    psx_mod_register_function_entry_plugin(kPlugin, DEMO_FN_PLAY_CHIME, demo_chime_entry);
    psx_mod_register_function_entry_plugin(kPlugin, DEMO_FN_K_WAIT_EVENT, demo_frame_end);
    psx_mod_register_instruction_plugin(kPlugin, DEMO_SITE_FRAME_STORE, DEMO_SITE_FRAME_STORE_WORD,
                                        demo_scene_instruction);
}
