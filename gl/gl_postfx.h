// Post effects and temporal blending of the OpenGL present: the "pfx 1" preset chains (parser, loaders,
// built-in presets and shaders), their execution over the window picture with bloom and anti-aliasing, and the
// blend of two captured frames at the display rate.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// ---- gl_postfx_preset.cpp: the preset format -------------------------------------------------------------------
enum { kPfxMaxPasses = 16, kPfxMaxInputs = 4, kPfxMaxUniforms = 8 };
enum PfxSource { kPfxSource = -1, kPfxMask = -2, kPfxSourceDown = -3 };

struct PfxInput {
    char sampler[32];
    int32_t source;  // PfxSource, or the index of an earlier pass
};
struct PfxUniform {
    char name[32];
    int32_t count;  // 1..4
    float values[4];
};
struct PfxPass {
    char name[32];
    char* shader;       // owned fragment-shader body, null while none was given
    float scale;        // output size as a fraction of the effect rectangle
    int32_t format;     // 0 rgba8, 1 rgba16f
    int32_t filter;     // 0 linear, 1 nearest
    int32_t generated;  // 0 run, 1 reuse the real frame's output on generated frames
    int32_t blend;      // 0 replace, 1 screen
    int32_t input_count, uniform_count;
    PfxInput inputs[kPfxMaxInputs];
    PfxUniform uniforms[kPfxMaxUniforms];
};
struct PfxChain {
    char name[32];
    int32_t pass_count;
    int32_t uses_mask;
    PfxPass passes[kPfxMaxPasses];
};

// Answers an owned (malloc) shader text for a shader reference (a "builtin:" name or a file path), or null with
// a message in err.
typedef char* (*PfxShaderLoader)(const char* shader_ref, const char* base_dir, char* err, size_t err_size);

bool pfx_chain_parse(const char* text, const char* name, PfxShaderLoader loader, const char* base_dir, PfxChain* chain,
                     char* err, size_t err_size);
bool pfx_chain_builtin(const char* preset_name, PfxChain* chain, char* err, size_t err_size);
bool pfx_chain_load_file(const char* path, PfxChain* chain, char* err, size_t err_size);
char* pfx_read_file(const char* path, char* err, size_t err_size);
char* pfx_file_loader(const char* shader_ref, const char* base_dir, char* err, size_t err_size);
char* pfx_builtin_only(const char* shader_ref, const char* base_dir, char* err, size_t err_size);
const char* pfx_builtin_shader(const char* name);
void pfx_chain_free(PfxChain* chain);
int pfx_chain_set_uniform(PfxChain* chain, const char* name, int count, const float* values);

// ---- gl_postfx.cpp: running the chains at present ----------------------------------------------------------------
// Runs bloom, the user preset and anti-aliasing over the window rectangle just drawn. mask_fresh is false for
// blended presents (the renderer's marks do not belong to that picture); real_frame is false for generated ones.
void postfx_present(int mask_fresh, int real_frame, int x, int y, int w, int h);
// Where the mask of the picture just drawn lives: the surface framebuffer, its texture, the texture's size in
// source units and the shown source rectangle.
void postfx_note_source(unsigned fbo, unsigned tex, float tex_w, float tex_h, int x, int y, int w, int h);
void postfx_note_center(unsigned fbo, unsigned tex, float tex_w, float tex_h, int x, int y, int centre_w, int h,
                        int offset, int wide_w);
// The present path's share: runs the effects after a present of `path` (VRAM, wide or blended) when any is on.
void postfx_after_present(int path, int x, int y, int w, int h);
// The same for a generated frame: its own picture, with passes that may keep the real frame's output reusing it.
void postfx_after_generated(int x, int y, int w, int h);
// The context went away: forget every object name of the effects.
void postfx_context_lost(void);

// ---- gl_blend.cpp: temporal blending ---------------------------------------------------------------------------
// True when blending takes this frame (the present path then shows nothing itself and calls
// interp_present_source_interval).
bool interp_capture(unsigned fbo, int src_x, int src_y, int w, int h, int smooth, int fixed_4_3, int path,
                    int display_x, int display_y, int dirty);
void interp_present_source_interval(void);
bool interp_present_pair(unsigned prev_tex, unsigned cur_tex, float phase, int blend_mode);
// Drops the captured frames and the schedule: the next capture starts a fresh pair.
void interp_blend_reset(void);
void interp_context_lost(void);
// Blending is configured on: the render thread cannot carry it (its presents wait on the display clock).
int interp_blend_enabled(void);

}  // extern "C"
