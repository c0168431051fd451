// Filling headset swapchain images on the OpenGL back end: the colour-copy program's gamma and sRGB-to-linear
// conversion and its flip, an eye of the published stereo pair into sRGB and linear images, and the presented
// picture's rectangle; each leaves the frame's bindings and switches as it found them.
#include <SDL.h>
#include <SDL_opengl.h>

#include <cmath>
#include <vector>

#include "gl/gl_context.h"
#include "gl/gl_functions.h"
#include "gl/gl_renderer.h"
#include "gl/gl_window.h"
#include "gl_test_util.h"

namespace {

constexpr int kW = 4, kH = 2;  // texel centres of source and target coincide, so linear filtering is exact

// Texel (x, row) of a 4 x 2 source, rows as GL stores them (row 0 first); channel levels around the sRGB knee.
constexpr uint8_t kLevels[8] = {0, 8, 10, 11, 40, 100, 180, 255};
std::vector<uint8_t> source_texels(int salt) {
    std::vector<uint8_t> px(size_t(kW) * kH * 4);
    for (int i = 0; i < kW * kH; ++i) {
        px[i * 4 + 0] = kLevels[(i + salt) % 8];
        px[i * 4 + 1] = kLevels[(i + 3 + salt) % 8];
        px[i * 4 + 2] = kLevels[(i + 5 + salt) % 8];
        px[i * 4 + 3] = uint8_t(255 - 20 * i);
    }
    return px;
}

// What the copy should store for one colour channel, in 0..255.
double expected_channel(uint8_t c, double gamma, bool linear) {
    double v = c / 255.0;
    if (gamma != 1.0) v = std::pow(std::max(v, 0.0), 1.0 / gamma);
    if (linear) v = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    return v * 255.0;
}

GLuint make_texture(GLenum internal, const std::vector<uint8_t>* texels) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, internal, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels ? texels->data() : nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

// The stored bytes, unconverted whatever the format (row 0 first).
std::vector<uint8_t> texture_bytes(GLuint t) {
    std::vector<uint8_t> px(size_t(kW) * kH * 4);
    glBindTexture(GL_TEXTURE_2D, t);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return px;
}

// Every target texel holds the source texel of the row `flip` says, converted; alpha as it was.
void expect_copied(const std::vector<uint8_t>& got, const std::vector<uint8_t>& src, bool flip, double gamma,
                   bool linear, const std::string& what) {
    for (int row = 0; row < kH; ++row)
        for (int x = 0; x < kW; ++x) {
            const int from = flip ? kH - 1 - row : row;
            const uint8_t* s = &src[(size_t(from) * kW + x) * 4];
            const uint8_t* g = &got[(size_t(row) * kW + x) * 4];
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(g[c], expected_channel(s[c], gamma, linear), 1.0)
                    << what << ": texel " << x << "," << row << " channel " << c << " from " << int(s[c]);
            EXPECT_EQ(g[3], s[3]) << what << ": alpha of texel " << x << "," << row;
        }
}

struct FakePair {
    GlStereoPair pair{};
    bool published = false;
};
FakePair g_pair;
const GlStereoSource kPairSource = {
    [](GlStereoPair* out) -> int {
        if (!g_pair.published) return 0;
        *out = g_pair.pair;
        return 1;
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

class GlOpenXrCopy : public ::testing::Test {
protected:
    SDL_Window* window_ = nullptr;
    std::vector<GLuint> textures_;
    std::vector<GLuint> framebuffers_;

    void SetUp() override { ASSERT_TRUE(gltest::start_gl(1, &window_)); }
    void TearDown() override {
        gl_renderer_set_stereo_source_for_test(nullptr);
        g_pair = FakePair{};
        if (glr::window_state().ctx.load()) {
            gl_renderer_set_post_gamma_for_test(1.0f);
            glDeleteTextures(GLsizei(textures_.size()), textures_.data());
            glr::p_glDeleteFramebuffers(GLsizei(framebuffers_.size()), framebuffers_.data());
        }
        gr_install_backend_for_test(nullptr, 0);
        gl_renderer_shutdown();
        if (window_) SDL_DestroyWindow(window_);
    }

    GLuint texture(GLenum internal, const std::vector<uint8_t>* texels = nullptr) {
        textures_.push_back(make_texture(internal, texels));
        return textures_.back();
    }
    GLuint framebuffer_of(GLuint tex) {
        GLuint fb = 0;
        glr::p_glGenFramebuffers(1, &fb);
        glr::p_glBindFramebuffer(GL_FRAMEBUFFER, fb);
        glr::p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        EXPECT_EQ(glr::p_glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        framebuffers_.push_back(fb);
        return fb;
    }
    void publish(GLuint left, GLuint right) {
        g_pair.pair = GlStereoPair{{left, right}, {kW, kW}, {kH, kH}, kW, kH, 0};
        g_pair.published = true;
        gl_renderer_set_stereo_source_for_test(&kPairSource);
    }
};

TEST_F(GlOpenXrCopy, ColourDrawAppliesGammaThenLinearAndFlipsAsItsRectangleSays) {
    const std::vector<uint8_t> src = source_texels(0);
    const GLuint source = texture(GL_RGBA8, &src);
    struct Row {
        float gamma;
        int linear, flip;
    };
    const Row rows[] = {{1.0f, 0, 1}, {1.0f, 0, 0}, {2.2f, 0, 1}, {0.5f, 0, 0}, {1.0f, 1, 1}, {1.8f, 1, 0}};
    for (const Row& r : rows) {
        const GLuint target = texture(GL_RGBA8);
        framebuffer_of(target);
        ASSERT_EQ(openxr_color_draw(source, kW, kH, r.flip, r.gamma, r.linear), 1);
        expect_copied(texture_bytes(target), src, r.flip != 0, r.gamma, r.linear != 0,
                      "gamma " + std::to_string(r.gamma) + " linear " + std::to_string(r.linear) + " flip " +
                          std::to_string(r.flip));
    }
}

// The frame being drawn goes on as before: program, vertex array, viewport, colour mask, blending and the texture
// unit with its binding and the source's filters.
TEST_F(GlOpenXrCopy, ColourDrawRestoresTheFramesState) {
    const std::vector<uint8_t> src = source_texels(1);
    const GLuint source = texture(GL_RGBA8, &src);
    const GLuint other = texture(GL_RGBA8);
    framebuffer_of(texture(GL_RGBA8));
    glEnable(GL_BLEND);
    glEnable(GL_SCISSOR_TEST);
    glViewport(1, 0, 2, 1);
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
    glr::p_glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, other);
    glr::p_glUseProgram(glr::context_state().present_prog);
    glr::p_glBindVertexArray(glr::context_state().blit_vao);

    ASSERT_EQ(openxr_color_draw(source, kW, kH, 1, 2.2f, 1), 1);

    GLint v[4] = {}, unit = 0, bound = 0, program = 0, vao = 0, min_filter = 0;
    GLboolean mask[4] = {};
    glGetIntegerv(GL_VIEWPORT, v);
    EXPECT_EQ(v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3], 1021);
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0] && !mask[1] && mask[2] && !mask[3]);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    EXPECT_EQ(unit, GL_TEXTURE3);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(GLuint(bound), other);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(GLuint(program), glr::context_state().present_prog);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    EXPECT_EQ(GLuint(vao), glr::context_state().blit_vao);
    glr::p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, source);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_filter);
    EXPECT_EQ(min_filter, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// An eye goes the right way up into each kind of image: bytes as they are into sRGB at gamma 1 (a blit), gamma
// applied into sRGB otherwise, converted to linear light into any other format.
TEST_F(GlOpenXrCopy, EyesOfThePublishedPairFillSrgbAndLinearImages) {
    const std::vector<uint8_t> eyes[2] = {source_texels(2), source_texels(5)};
    const GLuint left = texture(GL_RGBA8, &eyes[0]), right = texture(GL_RGBA8, &eyes[1]);
    const GLuint swap = texture(GL_SRGB8_ALPHA8);
    EXPECT_EQ(openxr_copy_eye(0, swap, kW, kH), 0) << "no pair published";
    publish(left, right);
    EXPECT_EQ(openxr_copy_eye(2, swap, kW, kH), 0) << "no third eye";

    struct Row {
        GLenum format;
        float gamma;
        bool linear;
    };
    const Row rows[] = {{GL_SRGB8_ALPHA8, 1.0f, false},
                        {GL_RGBA8, 1.0f, true},
                        {GL_SRGB8_ALPHA8, 2.2f, false},
                        {GL_RGBA8, 1.6f, true}};
    // The frame being drawn: its framebuffer and scissor come back after each copy.
    const GLuint frame = framebuffer_of(texture(GL_RGBA8));
    glEnable(GL_SCISSOR_TEST);
    for (const Row& r : rows) {
        gl_renderer_set_post_gamma_for_test(r.gamma);
        for (int eye = 0; eye < 2; ++eye) {
            const GLuint image = texture(r.format);
            ASSERT_EQ(openxr_copy_eye(eye, image, kW, kH), 1);
            expect_copied(texture_bytes(image), eyes[eye], true, r.gamma, r.linear,
                          "format " + std::to_string(r.format) + " gamma " + std::to_string(r.gamma) + " eye " +
                              std::to_string(eye));
            GLint draw = 0, read = 0;
            glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
            glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
            EXPECT_EQ(GLuint(draw), frame);
            EXPECT_EQ(GLuint(read), frame);
            EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
            EXPECT_FALSE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
        }
    }
}

// The presented picture's rectangle, read from the framebuffer the present drew into, the right way up.
TEST_F(GlOpenXrCopy, NativeCopyTakesThePresentedRectangle) {
    // An 8 x 6 picture: black, with a 4 x 2 rectangle at (2, 3) whose rows and columns all differ.
    const std::vector<uint8_t> rect = source_texels(3);
    GLuint presented_tex = 0;
    glGenTextures(1, &presented_tex);
    textures_.push_back(presented_tex);
    glBindTexture(GL_TEXTURE_2D, presented_tex);
    std::vector<uint8_t> picture(size_t(8) * 6 * 4, 0);
    for (int row = 0; row < kH; ++row)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 4; ++c)
                picture[((size_t(3 + row) * 8) + 2 + x) * 4 + c] = rect[(size_t(row) * kW + x) * 4 + c];
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 6, 0, GL_RGBA, GL_UNSIGNED_BYTE, picture.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    const GLuint presented = framebuffer_of(presented_tex);

    openxr_native_set_rect(2, 3, kW, kH);
    const GLuint srgb = texture(GL_SRGB8_ALPHA8), linear = texture(GL_RGBA8);
    ASSERT_EQ(openxr_copy_native(0, srgb, kW, kH), 1);
    expect_copied(texture_bytes(srgb), rect, false, 1.0, false, "sRGB image");
    ASSERT_EQ(openxr_copy_native(0, linear, kW, kH), 1);
    expect_copied(texture_bytes(linear), rect, false, 1.0, true, "linear image");
    GLint draw = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    EXPECT_EQ(GLuint(draw), presented);

    openxr_native_set_rect(0, 0, 0, 0);
    EXPECT_EQ(openxr_copy_native(0, linear, kW, kH), 0) << "no rectangle named";
}

}  // namespace
