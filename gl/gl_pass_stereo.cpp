// Stereo pairs on the OpenGL back end: each eye is a transaction whose drawing is captured into an eye texture
// before the rollback; a pair of two captured eyes is published into the other of two stages, so the one shown
// is never the one being drawn. The present path shows the published pair through the stereo source below.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gl/gl_coherence.h"
#include "gl/gl_context.h"
#include "gl/gl_functions.h"
#include "gl/gl_pass.h"
#include "gl/gl_pass_internal.h"
#include "gl/gl_mod_hooks.h"
#include "gl/gl_present_hooks.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rth.h"
#include "gl/gl_settings.h"
#include "gl/gl_upload.h"

namespace glr {

namespace {

// Holds two stages that swap roles: one is filled eye by eye while the other is the published
// pair. An eye's transaction ends in gl_renderer_stereo_end, which copies the drawing into the
// filling stage, marks the eye in its mask and rolls VRAM back; gl_renderer_stereo_publish then
// swaps the stages once both eyes are marked. Publishing does not clear a mask, so callers run
// gl_renderer_stereo_stage_reset before the first eye of a new pair. Dumping to PNG files happens
// at publication, and the present path reads the pair through kPassStereoSource.
struct StereoStage {
    GLuint eye_texture[2] = {}, eye_framebuffer[2] = {};
    // Size in scaled pixels; 0 while the eye has no complete framebuffer.
    uint32_t eye_width[2] = {}, eye_height[2] = {};
    // x, y, w, h of the transaction in VRAM units, before the internal scale.
    int32_t rect[4] = {};
    // Bit 0 for eye 0 and bit 1 for eye 1; 3 means that both are captured.
    uint32_t staged_mask = 0;
    uint64_t pair_id = 0, guest_cycle = 0;
    int32_t eye_view[2][3] = {};
};

StereoStage s_stereo_pair[2];
// Index of the published stage; the other one is being filled.
int s_stereo_current = 0;
int s_stereo_valid = 0;
// 0 or 1; the pair is offered to the present path only at 1.
uint32_t s_stereo_mode = 0;
uint64_t s_stereo_presents = 0;
char s_stereo_dump_dir[400] = "";
int s_stereo_dump_left = 0;
uint32_t s_stereo_capture_count = 0;
// One record for each dumped pair; arming is limited to the same 100.
StereoCaptureRecord s_stereo_captures[100];

// An eye of 4096 by 4096 pixels just fits.
constexpr int64_t kEyeBytesCap = 268435456;  // (S h) x (S w) x 16
constexpr int kSiteStereoEnd = 24128;        // the flush-statistics site of an eye's end

StereoStage& filling() { return s_stereo_pair[s_stereo_current ^ 1]; }

// Keeps the eye's objects when the size is unchanged. The sizes are zeroed first and set only
// after the framebuffer is made, so after a failure the next call cannot take the eye for a
// finished one and builds it again.
bool make_eye(StereoStage& st, int eye, int w, int h) {
    if (st.eye_framebuffer[eye] && st.eye_width[eye] == uint32_t(w) && st.eye_height[eye] == uint32_t(h)) return true;
    if (st.eye_framebuffer[eye]) p_glDeleteFramebuffers(1, &st.eye_framebuffer[eye]);
    if (st.eye_texture[eye]) glDeleteTextures(1, &st.eye_texture[eye]);
    st.eye_framebuffer[eye] = st.eye_texture[eye] = 0;
    st.eye_width[eye] = st.eye_height[eye] = 0;
    st.eye_texture[eye] = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    // Counted so that gl_renderer_pass_note_cost can tell a pass that paid for an allocation from
    // a usual one.
    ++pass_state().allocs;
    if (!make_fbo(&st.eye_framebuffer[eye], st.eye_texture[eye], 0)) return false;
    st.eye_width[eye] = uint32_t(w), st.eye_height[eye] = uint32_t(h);
    return true;
}

// The eye's picture as RGB rows in VRAM order; false when the buffer cannot be had.
bool read_eye(const StereoStage& st, int eye, std::vector<uint8_t>* rgb) {
    const size_t n = size_t(st.eye_width[eye]) * st.eye_height[eye] * 3;
    try {
        rgb->resize(n);
    } catch (...) {
        return false;
    }
    // Rows of RGB are packed without padding: at width 321 a row is 963 bytes, which an alignment
    // of 4 would stretch to 964 and overrun the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, st.eye_framebuffer[eye]);
    glReadPixels(0, 0, int(st.eye_width[eye]), int(st.eye_height[eye]), GL_RGB, GL_UNSIGNED_BYTE, rgb->data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return true;
}

// Whether the dump failure of this arming was already reported: a folder that cannot take one pair's files
// usually cannot take the next, and one line says so.
bool s_stereo_dump_reported = false;

// The pair's three PNG files (left, right, both side by side), each written whole through a temporary file or not
// at all; false with the reason when one could not be made (the files after it are not attempted).
bool write_pair_files(const StereoStage& st, std::string* why) {
    // The quiet writer is preferred because it hands back the reason of a failure.
    const auto quiet = g_gl_present_hooks.write_png_file_quiet;
    const auto loud = g_gl_present_hooks.write_png_file;
    if (!quiet && !loud) return true;  // no presentation to write files: nothing is dumped
    std::vector<uint8_t> eye[2], sbs;
    // The left eye's size serves for both, which holds because publication refuses a pair with
    // unequal eyes.
    const int w = int(st.eye_width[0]), h = int(st.eye_height[0]);
    const size_t row = size_t(w) * 3;
    try {
        sbs.resize(row * 2 * size_t(h));
    } catch (...) {
        *why = "no memory for the pictures";
        return false;
    }
    if (!read_eye(st, 0, &eye[0]) || !read_eye(st, 1, &eye[1])) {
        *why = "no memory for the pictures";
        return false;
    }
    for (int y = 0; y < h; ++y) {
        // Each row of the joint picture is the left eye's row followed by the right eye's.
        std::memcpy(&sbs[size_t(y) * row * 2], &eye[0][size_t(y) * row], row);
        std::memcpy(&sbs[size_t(y) * row * 2 + row], &eye[1][size_t(y) * row], row);
    }
    const char* names[3] = {"left", "right", "sbs"};
    const uint8_t* pictures[3] = {eye[0].data(), eye[1].data(), sbs.data()};
    for (int k = 0; k < 3; ++k) {
        char path[512];
        // Pair 42 gives p000042_left.png. The folder has at most 399 characters, so even a
        // 20-digit id fits in the path.
        std::snprintf(path, sizeof path, "%s/p%06llu_%s.png", s_stereo_dump_dir,
                      static_cast<unsigned long long>(st.pair_id), names[k]);
        const int pw = k == 2 ? 2 * w : w;
        char error[256] = "not written";
        if (quiet ? quiet(path, pictures[k], pw, h, error, sizeof error) : loud(path, pictures[k], pw, h)) continue;
        *why = std::string(path) + ": " + error;
        return false;
    }
    return true;
}

void dump_pair(const StereoStage& st) {
    std::string why;
    if (!write_pair_files(st, &why) && !s_stereo_dump_reported) {
        s_stereo_dump_reported = true;
        std::fprintf(stderr, "kelvardin: stereo pair %llu not dumped (%s); later dump failures are not reported\n",
                     static_cast<unsigned long long>(st.pair_id), why.c_str());
    }
    // The record is kept even when the files could not be written.
    if (s_stereo_capture_count < 100) {
        StereoCaptureRecord& r = s_stereo_captures[s_stereo_capture_count++];
        r.pair_id = st.pair_id, r.guest_cycle = st.guest_cycle;
        r.width = st.eye_width[0], r.height = st.eye_height[0];
        std::memcpy(r.view_offset, st.eye_view, sizeof r.view_offset);
    }
    // A failed dump uses up its turn too, so a bad folder is not tried beyond the armed count.
    --s_stereo_dump_left;
}

// The present path's view of the published pair.
int source_published(GlStereoPair* out) {
    if (!s_stereo_valid || s_stereo_mode != 1) return 0;
    const StereoStage& st = s_stereo_pair[s_stereo_current];
    for (int e = 0; e < 2; ++e) {
        out->eye_tex[e] = st.eye_texture[e];
        out->eye_w[e] = int(st.eye_width[e]), out->eye_h[e] = int(st.eye_height[e]);
    }
    // The unscaled size of the area, unlike the eye sizes above, which include the internal scale.
    out->w = st.rect[2], out->h = st.rect[3];
    out->guest_cycle = st.guest_cycle;
    return 1;
}
int source_unavailable() { return pass_stereo_status(); }
int source_mirror() {
    const GlModHooks& mod = g_gl_mod_hooks;
    // Both hooks may be absent; without them, or while the mirror is inactive, the mode is 0.
    return mod.xr_mirror_active && mod.xr_mirror_mode && mod.xr_mirror_active() ? mod.xr_mirror_mode() : 0;
}
void source_presented() { ++s_stereo_presents; }
// Only withdraws the pair: its textures stay for reuse, and the next publication makes a pair
// valid again.
void source_drop() { s_stereo_valid = 0; }

}  // namespace

const GlStereoSource kPassStereoSource = {source_published, source_unavailable, source_mirror, source_presented,
                                          source_drop};

void pass_stereo_stage_rect(int x, int y, int w, int h) {
    StereoStage& st = filling();
    st.rect[0] = x, st.rect[1] = y, st.rect[2] = w, st.rect[3] = h;
}

// Without delete_objects the names are just forgotten, as after a lost context, where they no
// longer refer to anything.
void pass_stereo_free_all(bool delete_objects) {
    for (StereoStage& st : s_stereo_pair) {
        for (int e = 0; e < 2; ++e) {
            if (delete_objects && st.eye_framebuffer[e]) p_glDeleteFramebuffers(1, &st.eye_framebuffer[e]);
            if (delete_objects && st.eye_texture[e]) glDeleteTextures(1, &st.eye_texture[e]);
        }
        st = StereoStage{};
    }
    s_stereo_valid = 0;
}

}  // namespace glr

using namespace glr;

extern "C" {

// Ends an eye's transaction and rolls VRAM back whatever the outcome. Answers 1 when the eye was
// captured, or when commit is 0 and it was meant to be thrown away; 0 when no transaction is open
// or a wanted capture failed, including an eye above 1 or a picture over the size cap.
int gl_renderer_stereo_end(uint32_t eye, int commit) {
    gl_rth_acquire("stereo_end");
    if (!(coherence().pass_active & 1)) return 0;
    // Drawing and uploads still queued must reach the surface before it is captured and rolled
    // back.
    flush_all_at(kSiteStereoEnd);
    flush_cpu_upload();
    const int S = pass_scale();
    const int w = S * pass_state().w, h = S * pass_state().h;
    // Widened to 64 bits before multiplying, so a large scale cannot overflow the size check.
    if (eye < 2 && commit && int64_t(h) * w * 16 <= kEyeBytesCap) {
        StereoStage& st = filling();
        // Clears older errors so that the check after the capture sees only its own.
        pass_drain_errors();
        if (make_eye(st, int(eye), w, h)) {
            pass_capture_into(st.eye_texture[eye],
                              PassCapture{pass_state().x, pass_state().y, pass_state().w, pass_state().h, 0});
            if (glGetError() == GL_NO_ERROR) {
                // The eye is marked only after a capture without a GL error, so publication cannot
                // take a failed one for new.
                st.staged_mask |= 1u << eye;
                pass_restore(0);
                return 1;
            }
        }
    }
    pass_drain_errors();
    pass_restore(0);
    return commit ? 0 : 1;
}

// Touches only the stage being filled; the published pair stays on show while the next one is
// drawn.
void gl_renderer_stereo_stage_reset(void) {
    gl_rth_acquire("stereo_stage_reset");
    filling().staged_mask = 0;
}

// Returns to the state with no pair and mode 0 but keeps the eye textures, which make_eye can
// reuse at the same size.
void gl_renderer_stereo_reset(void) {
    gl_rth_acquire("stereo_reset");
    s_stereo_valid = 0;
    for (StereoStage& st : s_stereo_pair) st.staged_mask = 0;
    s_stereo_mode = 0;
    s_stereo_dump_left = 0;
    s_stereo_capture_count = 0;
    s_stereo_presents = 0;
}

int gl_renderer_stereo_set_presentation(uint32_t mode) {
    gl_rth_acquire("stereo_set_presentation");
    // An unknown mode is refused and the present one stays.
    if (mode > 1) return 0;
    s_stereo_mode = mode;
    return 1;
}

int gl_renderer_stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t (*views)[3]) {
    gl_rth_acquire("stereo_publish");
    StereoStage& st = filling();
    // On refusal nothing changes, and the pair shown before remains.
    if (st.staged_mask != 3 || st.eye_width[0] != st.eye_width[1] || st.eye_height[0] != st.eye_height[1]) return 0;
    st.pair_id = pair_id, st.guest_cycle = guest_cycle;
    // With null views the stage keeps the offsets of its earlier pair.
    if (views) std::memcpy(st.eye_view, views, sizeof st.eye_view);
    // Swapped only after the ids and views are in place; st still names the same stage, which is
    // now the published one.
    s_stereo_current ^= 1;
    s_stereo_valid = 1;
    if (s_stereo_dump_left > 0) dump_pair(st);
    return 1;
}

void gl_renderer_stereo_diag(GlStereoDiag* out) {
    gl_rth_acquire("stereo_diag");
    if (!out) return;
    const StereoStage& cur = s_stereo_pair[s_stereo_current];
    *out = GlStereoDiag{};
    out->valid = uint32_t(s_stereo_valid);
    // Filled from the current stage even when valid is 0, so read valid first.
    out->pair_id = cur.pair_id, out->guest_cycle = cur.guest_cycle;
    out->width = cur.eye_width[0], out->height = cur.eye_height[0];
    out->staged_mask = filling().staged_mask;
    out->mode = s_stereo_mode;
    out->presents = s_stereo_presents;
}

void gl_renderer_stereo_dump_arm(const char* folder, int count) {
    gl_rth_acquire("stereo_dump_arm");
    // A missing folder or a count of 0 or less disarms; the records gathered so far remain
    // readable.
    if (!folder || !*folder || count <= 0) {
        s_stereo_dump_left = 0;
        return;
    }
    std::snprintf(s_stereo_dump_dir, sizeof s_stereo_dump_dir, "%s", folder);
    s_stereo_dump_left = count < 100 ? count : 100;
    s_stereo_capture_count = 0;
    s_stereo_dump_reported = false;
}

uint32_t gl_renderer_stereo_capture_records(StereoCaptureRecord* out, uint32_t max) {
    gl_rth_acquire("stereo_capture_records");
    if (!out) return 0;
    // Copies the oldest records first, at most max: with 7 kept and max 5 the first 5 are given.
    const uint32_t n = max < s_stereo_capture_count ? max : s_stereo_capture_count;
    std::memcpy(out, s_stereo_captures, sizeof(StereoCaptureRecord) * n);
    return n;
}

}  // extern "C"
