// The "pfx 1" post-effect preset format: a line-oriented chain of up to 16 passes, each naming a fragment shader,
// the textures it reads, its uniforms, its output size and format and how it behaves on generated frames. The
// parser keeps every name and argument within its field, reads at most 1 MiB of a file, and reports the first
// fault with the number of the line it was found on.
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl/gl_postfx.h"
#include "platform/file_read.h"

namespace {

// The cap holds for shader files as well as presets, since both are read through pfx_read_file.
constexpr size_t kMaxPresetBytes = 1048576;
// Smaller than Parser::msg, so a loader's longest message still fits when shader_ passes it on
// through fail.
constexpr size_t kLoaderMessage = 160;

// The three built-in presets. Their shaders come from the built-in table only.
const char kBloomPreset[] =
    "pfx 1\n"
    "# Bloom from the 3D and additive primitives of the real frame: a bright pass over the masked picture at a\n"
    "# quarter of its size, three blur rounds of growing reach, then a screen blend back onto the masked pixels.\n"
    "# Passes marked 'generated reuse' keep the real frame's output on generated frames.\n"
    "# u_strength and u_thr are set from the renderer's bloom settings at every run.\n"
    "pass bright\n"
    "shader builtin:bloom_bright\n"
    "input u_tex source_down\n"
    "input u_mask mask\n"
    "scale 0.25\n"
    "format rgba16f\n"
    "uniform u_thr 0.55\n"
    "generated reuse\n"
    "pass h1\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\nuniform u_dir 1 "
    "0\n"
    "pass v1\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\nuniform u_dir 0 "
    "1\n"
    "pass h2\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\nuniform u_dir 2 "
    "0\n"
    "pass v2\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\nuniform u_dir 0 "
    "2\n"
    "pass h3\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\nuniform u_dir 3 "
    "0\n"
    "pass v3\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\nuniform u_dir 0 "
    "3\n"
    "pass composite\n"
    "shader builtin:bloom_composite\n"
    "input u_bloom previous\n"
    "input u_mask mask\n"
    "blend screen\n"
    "uniform u_strength 1.0\n";

// Differs from the preset below in u_quality alone. The shader tests it against 0.5, so 0 picks
// the higher contrast threshold and 8 search steps, and 1 the lower threshold and 12.
const char kFxaaPreset[] = "pfx 1\n"
                           "pass fxaa\nshader builtin:fxaa\ninput u_tex source\nuniform u_quality 0\n";

const char kFxaaHqPreset[] = "pfx 1\n"
                             "pass fxaa\nshader builtin:fxaa\ninput u_tex source\nuniform u_quality 1\n";

// Shader bodies: the runner puts the common declarations (v_uv, o, u_rcp, u_size, u_org, one sampler per input)
// in front of each.
const char kFxaaShader[] =
    "uniform float u_quality;\n"
    "float fx_luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }\n"
    "float fx_at(vec2 p) { return fx_luma(textureLod(u_tex, p, 0.0).rgb); }\n"
    "void main() {\n"
    "    vec2 uv = v_uv;\n"
    "    vec4 centre = textureLod(u_tex, uv, 0.0);\n"
    "    float lc = fx_luma(centre.rgb);\n"
    "    float ln = fx_at(uv + vec2(0.0, u_rcp.y)), ls = fx_at(uv - vec2(0.0, u_rcp.y));\n"
    "    float le = fx_at(uv + vec2(u_rcp.x, 0.0)), lw = fx_at(uv - vec2(u_rcp.x, 0.0));\n"
    "    float lmax = max(lc, max(max(ln, ls), max(le, lw)));\n"
    "    float lmin = min(lc, min(min(ln, ls), min(le, lw)));\n"
    "    float range = lmax - lmin;\n"
    "    bool hq = u_quality > 0.5;\n"
    "    float threshold = hq ? 0.0417 : 0.0625;\n"
    "    if (range < max(threshold, 0.125 * lmax)) { o = vec4(centre.rgb, 1.0); return; }\n"
    "    float lne = fx_at(uv + u_rcp), lsw = fx_at(uv - u_rcp);\n"
    "    float lse = fx_at(uv + vec2(u_rcp.x, -u_rcp.y)), lnw = fx_at(uv + vec2(-u_rcp.x, u_rcp.y));\n"
    "    float horiz = abs(lnw + lsw - 2.0 * lw) + 2.0 * abs(ln + ls - 2.0 * lc) + abs(lne + lse - 2.0 * le);\n"
    "    float vert = abs(lnw + lne - 2.0 * ln) + 2.0 * abs(lw + le - 2.0 * lc) + abs(lsw + lse - 2.0 * ls);\n"
    "    bool horizontal = horiz >= vert;\n"
    "    float l1 = horizontal ? ls : lw, l2 = horizontal ? ln : le;\n"
    "    float g1 = abs(l1 - lc), g2 = abs(l2 - lc);\n"
    "    bool first = g1 >= g2;\n"
    "    float gradient = 0.25 * max(g1, g2);\n"
    "    float step_len = horizontal ? u_rcp.y : u_rcp.x;\n"
    "    float local;\n"
    "    if (first) { step_len = -step_len; local = 0.5 * (l1 + lc); } else { local = 0.5 * (l2 + lc); }\n"
    "    vec2 edge = uv;\n"
    "    if (horizontal) edge.y += 0.5 * step_len; else edge.x += 0.5 * step_len;\n"
    "    vec2 along = horizontal ? vec2(u_rcp.x, 0.0) : vec2(0.0, u_rcp.y);\n"
    "    int steps = hq ? 12 : 8;\n"
    "    vec2 p1 = edge - along, p2 = edge + along;\n"
    "    float e1 = fx_at(p1) - local, e2 = fx_at(p2) - local;\n"
    "    bool done1 = abs(e1) >= gradient, done2 = abs(e2) >= gradient;\n"
    "    for (int i = 1; i < steps && !(done1 && done2); ++i) {\n"
    "        float m = i < 5 ? 1.5 : (i < 8 ? 2.0 : 4.0);\n"
    "        if (!done1) { p1 -= along * m; e1 = fx_at(p1) - local; done1 = abs(e1) >= gradient; }\n"
    "        if (!done2) { p2 += along * m; e2 = fx_at(p2) - local; done2 = abs(e2) >= gradient; }\n"
    "    }\n"
    "    float d1 = horizontal ? uv.x - p1.x : uv.y - p1.y;\n"
    "    float d2 = horizontal ? p2.x - uv.x : p2.y - uv.y;\n"
    "    bool near1 = d1 < d2;\n"
    "    float nearest = min(d1, d2);\n"
    "    float length = d1 + d2;\n"
    "    bool centre_below = lc - local < 0.0;\n"
    "    bool sign_ok = ((near1 ? e1 : e2) < 0.0) != centre_below;\n"
    "    float edge_offset = sign_ok ? 0.5 - nearest / length : 0.0;\n"
    "    float average = (2.0 * (ln + ls + le + lw) + lne + lnw + lse + lsw) / 12.0;\n"
    "    float s = clamp(abs(average - lc) / range, 0.0, 1.0);\n"
    "    s = (3.0 - 2.0 * s) * s * s;\n"
    "    s = 0.75 * s * s;\n"
    "    float offset = max(edge_offset, s);\n"
    "    vec2 at = uv;\n"
    "    if (horizontal) at.y += offset * step_len; else at.x += offset * step_len;\n"
    "    o = vec4(textureLod(u_tex, at, 0.0).rgb, 1.0);\n"
    "}\n";

// Keeps what is brighter than u_thr, with a soft knee of 0.15 on each side instead of a hard cut.
// With u_thr 0.55 a brightness of 0.40 gives nothing, 0.55 gives about 0.0375, and from 0.70 up
// the result is l - u_thr, 0.15 at the joint, so the two curves meet without a step. The mask is
// averaged over four points because one pixel of this smaller pass covers several mask pixels.
const char kBloomBrightShader[] =
    "uniform float u_thr;\n"
    "void main() {\n"
    "    vec2 t = 0.25 / u_size;\n"
    "    float m = 0.25 * (texture(u_mask, v_uv + vec2(-t.x, -t.y)).r + texture(u_mask, v_uv + vec2(t.x, -t.y)).r +\n"
    "                      texture(u_mask, v_uv + vec2(-t.x, t.y)).r + texture(u_mask, v_uv + vec2(t.x, t.y)).r);\n"
    "    vec3 c = texture(u_tex, v_uv).rgb * m;\n"
    "    float l = max(c.r, max(c.g, c.b));\n"
    "    const float k = 0.15;\n"
    "    float s = clamp(l - u_thr + k, 0.0, 2.0 * k);\n"
    "    s = s * s / (4.0 * k + 0.00001);\n"
    "    o = vec4(c * max(s, l - u_thr) / max(l, 0.0001), 1.0);\n"
    "}\n";

// One direction of a separable blur, so each round needs a horizontal and a vertical pass. The
// weights add up to 1 (0.227 + 2 * 0.316 + 2 * 0.070), which keeps the brightness unchanged over
// repeated rounds. The fractional offsets fall between texels and count on linear filtering to
// blend two neighbours in one fetch; with nearest filtering the weights would no longer fit.
const char kBlurShader[] =
    "uniform vec2 u_dir;\n"
    "void main() {\n"
    "    vec2 d = u_dir * u_rcp;\n"
    "    vec3 c = texture(u_tex, v_uv).rgb * 0.2270270;\n"
    "    c += (texture(u_tex, v_uv + 1.3846154 * d).rgb + texture(u_tex, v_uv - 1.3846154 * d).rgb) * 0.3162162;\n"
    "    c += (texture(u_tex, v_uv + 3.2307692 * d).rgb + texture(u_tex, v_uv - 3.2307692 * d).rgb) * 0.0702703;\n"
    "    o = vec4(c, 1.0);\n"
    "}\n";

// The mask is fetched at the exact pixel, with u_org taken off the window coordinate, so the glow
// stops sharply at the mask's border. The clamp matters for the screen blend: a source above 1
// would darken the picture instead of lightening it.
const char kBloomCompositeShader[] = "uniform float u_strength;\n"
                                     "void main() {\n"
                                     "    if (texelFetch(u_mask, ivec2(gl_FragCoord.xy) - u_org, 0).r < 0.5) discard;\n"
                                     "    o = vec4(clamp(texture(u_bloom, v_uv).rgb * u_strength, 0.0, 1.0), 0.0);\n"
                                     "}\n";

struct BuiltinShader {
    const char* name;
    const char* text;
};
// Looked up by the part of a reference after "builtin:". A new built-in shader needs a row here
// before a preset can name it.
const BuiltinShader kBuiltinShaders[] = {
    {"fxaa", kFxaaShader},
    {"bloom_bright", kBloomBrightShader},
    {"blur", kBlurShader},
    {"bloom_composite", kBloomCompositeShader},
};

// The attribute lets the compiler check the arguments against the format: the format is argument 3
// and its values start at 4.
void put_error(char* err, size_t err_size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void put_error(char* err, size_t err_size, const char* fmt, ...) {
    // Callers may pass no buffer when they don't want the message. Otherwise vsnprintf cuts the
    // text to err_size and still terminates it.
    if (!err || err_size == 0) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(err, err_size, fmt, ap);
    va_end(ap);
}

// Built-in shader text is static, but a chain releases its shaders with free. Handing out a heap
// copy gives built-in and file shaders the same ownership.
char* owned_copy(const char* text, char* err, size_t err_size) {
    const size_t n = std::strlen(text);
    char* out = static_cast<char*>(std::malloc(n + 1));
    if (!out) {
        put_error(err, err_size, "out of memory");
        return nullptr;
    }
    std::memcpy(out, text, n + 1);
    return out;
}

// A string shorter than the prefix simply fails to match, because strncmp stops at its terminator.
bool begins_with(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// One line of preset text being read word by word. A word ends at a space, tab, CR, LF, the end of the text or
// "#" (which starts a comment anywhere, so a word that would begin at "#" is empty); `keep` characters of it are
// stored, the rest dropped.
struct LineReader {
    // Moves past each word as it is read, so a reader passed by reference goes on where the
    // previous call stopped.
    const char* p;
    const char* end;  // the line's "\n" or the text's end

    // `out` must hold keep + 1 characters. At a "#" or CR the cursor stays put, so every later
    // call on that line yields an empty word; this is how comments and CRLF line ends count as
    // missing arguments.
    void word(char* out, size_t keep) {
        while (p < end && (*p == ' ' || *p == '\t')) ++p;
        size_t n = 0;
        while (p < end && *p != ' ' && *p != '\t' && *p != '\r' && *p != '#') {
            // Characters past `keep` are still consumed; otherwise the tail of a long word would
            // be read as the next argument.
            if (n < keep) out[n++] = *p;
            ++p;
        }
        out[n] = '\0';
    }
};

constexpr size_t kKeepShort = 15;  // format, filter, blend, generated, the version word
// Buffers filled with this limit have kKeepName + 1 bytes, and the name and sampler fields are
// copied from them with the field's own sizeof. Those fields must therefore not be larger than
// kKeepName + 1, or memcpy would read past the buffer.
constexpr size_t kKeepName = 31;
constexpr size_t kKeepShaderRef = 511;

// A float that the whole argument spells.
bool whole_float(const char* s, float* out) {
    if (!*s) return false;
    char* stop = nullptr;
    errno = 0;
    const float v = std::strtof(s, &stop);
    // nan and out-of-range values (1e999) would poison every pixel the uniform touches.
    if (stop == s || *stop != '\0' || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// Fills one chain from one text and is then used up: the line count and version flag are not
// reset. The chain must be zeroed beforehand. After a failure it is left half filled, and
// pfx_chain_parse releases it.
class Parser {
public:
    Parser(PfxChain* chain, PfxShaderLoader loader, const char* base_dir)
        : c_(chain), loader_(loader), dir_(base_dir) {}

    // The message of a fault found while reading lines; empty while none.
    char msg[200] = {};
    // Tells pfx_chain_parse whether `line` belongs in the message. It goes false for the checks
    // that concern the chain as a whole, when the last line read says nothing about the fault.
    bool with_line = true;

    // Reads the lines first and then checks what can be judged only once all passes are known. A
    // null text counts as an empty one.
    bool run(const char* text) {
        const char* p = text ? text : "";
        while (*p) {
            // The last line may lack its newline; it then ends at the terminator, and p lands
            // there and ends the loop.
            const char* nl = std::strchr(p, '\n');
            const char* end = nl ? nl : p + std::strlen(p);
            // Raised before the line is parsed, so numbers start at 1 and blank and comment lines
            // count too.
            ++line;
            if (!line_(LineReader{p, end})) return false;
            p = nl ? nl + 1 : end;
        }
        // Reached with the flag unset when the text is empty or holds nothing but blank lines and
        // comments.
        if (!seen_version_) return fail("empty preset");
        if (c_->pass_count == 0) return fail("no passes");
        with_line = false;
        for (int i = 0; i < c_->pass_count; ++i)
            if (!c_->passes[i].shader) return fail("pass '%s' has no shader", c_->passes[i].name);
        // The last pass always runs at full scale and on generated frames, whatever the preset
        // wrote for it. This has to wait until here, because while lines are read any pass may
        // still turn out to be the last.
        PfxPass& last = c_->passes[c_->pass_count - 1];
        last.scale = 1.0f;
        last.generated = 0;
        // The bound leaves out the last pass. An explicit "blend replace" is stored as 0 and so is
        // accepted on any pass.
        for (int i = 0; i + 1 < c_->pass_count; ++i)
            if (c_->passes[i].blend) return fail("pass '%s': only the last pass may blend", c_->passes[i].name);
        return true;
    }

    // The number of the line being read, or of the last one once reading is over.
    int line = 0;

private:
    PfxChain* c_;
    // Null stands for pfx_builtin_only; see shader_.
    PfxShaderLoader loader_;
    const char* dir_;
    bool seen_version_ = false;

    // Always returns false, so a caller can report and leave in one statement. The format is
    // argument 2 here because the hidden `this` counts as the first.
    bool fail(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(msg, sizeof msg, fmt, ap);
        va_end(ap);
        return false;
    }

    // Needs at least one pass. line_ guarantees that by refusing every directive but "pass" while
    // the count is 0.
    PfxPass& cur() { return c_->passes[c_->pass_count - 1]; }

    // Takes the directive word from its own copy of the reader, then hands that copy on by
    // reference so the handler starts at the first argument.
    bool line_(LineReader r) {
        char directive[kKeepName + 1];
        r.word(directive, kKeepName);
        if (!directive[0]) return true;  // empty or comment
        // The first line with any content must be the version line, and nothing is stored in the
        // chain before it has been accepted.
        if (!seen_version_) {
            char version[kKeepShort + 1];
            r.word(version, kKeepShort);
            if (std::strcmp(directive, "pfx") != 0 || std::strcmp(version, "1") != 0)
                return fail("expected 'pfx 1' first");
            seen_version_ = true;
            return true;
        }
        // Comes before the check for an open pass, since this is the directive that opens one.
        if (!std::strcmp(directive, "pass")) return pass_(r);
        if (c_->pass_count == 0) return fail("'%s' outside a pass", directive);
        if (!std::strcmp(directive, "shader")) return shader_(r);
        if (!std::strcmp(directive, "input")) return input_(r);
        if (!std::strcmp(directive, "scale")) {
            char a[kKeepName + 1];
            r.word(a, kKeepName);
            char* stop = nullptr;
            const float v = std::strtof(a, &stop);
            // Written as a negated range so that NaN is refused too: every comparison with it is
            // false, which makes the negation true.
            if (stop == a || !(v > 0.0f && v <= 4.0f)) return fail("scale must be in (0, 4]");
            cur().scale = v;
            return true;
        }
        // A directive with two allowed words, stored as 0 for `first` and 1 for `second`. pass_
        // zeroes a new pass, so `first` is also the default: without further lines a pass is
        // rgba8, linear, replace and run.
        struct Choice {
            const char* directive;
            const char* first;
            const char* second;
            const char* message;
            int32_t PfxPass::*field;
        };
        static const Choice kChoices[] = {
            {"format", "rgba8", "rgba16f", "format must be rgba8 or rgba16f", &PfxPass::format},
            {"filter", "linear", "nearest", "filter must be linear or nearest", &PfxPass::filter},
            {"blend", "replace", "screen", "blend must be replace or screen", &PfxPass::blend},
            {"generated", "run", "reuse", "generated must be reuse or run", &PfxPass::generated},
        };
        for (const Choice& ch : kChoices) {
            if (std::strcmp(directive, ch.directive) != 0) continue;
            char a[kKeepShort + 1];
            r.word(a, kKeepShort);
            if (!std::strcmp(a, ch.first))
                cur().*ch.field = 0;
            else if (!std::strcmp(a, ch.second))
                cur().*ch.field = 1;
            else
                return fail("%s", ch.message);
            return true;
        }
        if (!std::strcmp(directive, "uniform")) return uniform_(r);
        return fail("unknown directive '%s'", directive);
    }

    // Opens a new pass, which the following directives then fill through cur(). The limit is
    // tested before the array is touched.
    bool pass_(LineReader& r) {
        char name[kKeepName + 1];
        r.word(name, kKeepName);
        if (c_->pass_count >= kPfxMaxPasses) return fail("more than %d passes", int(kPfxMaxPasses));
        if (!name[0]) return fail("pass needs a name");
        // Names must be unique because input_ finds an earlier pass by its name.
        for (int i = 0; i < c_->pass_count; ++i)
            if (!std::strcmp(c_->passes[i].name, name)) return fail("duplicate pass '%s'", name);
        PfxPass& p = c_->passes[c_->pass_count++];
        // Sets the defaults of every field and leaves the shader null, which is how run notices a
        // pass that never got one.
        std::memset(&p, 0, sizeof p);
        std::memcpy(p.name, name, sizeof p.name);
        // Zero is no valid scale, so this default has to be set apart from the memset.
        p.scale = 1.0f;
        return true;
    }

    bool shader_(LineReader& r) {
        char shader_ref[kKeepShaderRef + 1];
        r.word(shader_ref, kKeepShaderRef);
        if (!shader_ref[0]) return fail("shader needs an argument");
        PfxPass& p = cur();
        // A second "shader" line in a pass replaces the first. The pointer is cleared before
        // loading so that a failed load cannot leave freed memory for pfx_chain_free to release
        // again.
        std::free(p.shader);
        p.shader = nullptr;
        // Starts empty so that a loader that fails without writing a message still leaves a valid
        // string.
        char m[kLoaderMessage] = {};
        // The text returned belongs to the pass and is released with free, so a loader must
        // allocate it with malloc.
        p.shader = (loader_ ? loader_ : pfx_builtin_only)(shader_ref, dir_ ? dir_ : "", m, sizeof m);
        if (!p.shader) return fail("%s", m);
        return true;
    }

    bool input_(LineReader& r) {
        char sampler[kKeepName + 1], source[kKeepName + 1];
        r.word(sampler, kKeepName);
        r.word(source, kKeepName);
        if (!sampler[0] || !source[0]) return fail("input <sampler> <source>");
        PfxPass& p = cur();
        if (p.input_count >= kPfxMaxInputs) return fail("more than %d inputs", int(kPfxMaxInputs));
        // The index of the pass being read. The reserved words below are tried before pass names,
        // so a pass that is itself named "mask" cannot be picked by that name.
        const int self = c_->pass_count - 1;
        int32_t from = 0;
        if (!std::strcmp(source, "source"))
            from = kPfxSource;
        else if (!std::strcmp(source, "source_down"))
            from = kPfxSourceDown;
        else if (!std::strcmp(source, "mask"))
            from = kPfxMask, c_->uses_mask = 1;
        else if (!std::strcmp(source, "previous")) {
            if (self == 0) return fail("the first pass has no previous");
            // "previous" is resolved to an index right away: in the third pass self is 2 and the
            // input becomes 1.
            from = self - 1;
        } else {
            // Marks "no match", which no pass index can equal.
            from = -100;
            // Searches earlier passes only, so a pass cannot read itself or a later one and the
            // chain can run in order.
            for (int i = 0; i < self; ++i)
                if (!std::strcmp(c_->passes[i].name, source)) from = i;
            if (from == -100) return fail("unknown input '%s' (source, mask, previous or an earlier pass)", source);
        }
        // The slot is taken after all checks, so a refused line never adds a half-filled input.
        PfxInput& in = p.inputs[p.input_count++];
        std::memcpy(in.sampler, sampler, sizeof in.sampler);
        in.source = from;
        return true;
    }

    bool uniform_(LineReader& r) {
        PfxPass& p = cur();
        char name[kKeepName + 1];
        r.word(name, kKeepName);
        if (p.uniform_count >= kPfxMaxUniforms) return fail("more than %d uniforms", int(kPfxMaxUniforms));
        if (!name[0]) return fail("uniform needs a name");
        // Zeroed so that components not given are stored as 0: "uniform u_dir 1 0" yields a count
        // of 2 and the values 1, 0, 0, 0.
        float values[4] = {};
        int n = 0;
        // Ends at the first missing word or after four values, and n is then the number read.
        for (; n < 4; ++n) {
            char a[kKeepName + 1];
            r.word(a, kKeepName);
            if (!a[0]) break;
            if (!whole_float(a, &values[n])) return fail("bad number '%s'", a);
        }
        if (n == 0) return fail("uniform '%s' needs 1..4 values", name);
        PfxUniform& u = p.uniforms[p.uniform_count++];
        std::memcpy(u.name, name, sizeof u.name);
        u.count = n;
        std::memcpy(u.values, values, sizeof values);
        return true;
    }
};

}  // namespace

extern "C" {

// Goes through the whole array, not just pass_count entries, so the chain must have been zeroed or
// parsed before. Clearing each pointer makes a second call harmless.
void pfx_chain_free(PfxChain* chain) {
    if (!chain) return;
    for (PfxPass& p : chain->passes) {
        std::free(p.shader);
        p.shader = nullptr;
    }
    chain->pass_count = 0;
}

// On success the chain owns its shader texts and the caller must release them with pfx_chain_free.
// On failure they have already been released here. A null chain fails without a message.
bool pfx_chain_parse(const char* text, const char* name, PfxShaderLoader loader, const char* base_dir, PfxChain* chain,
                     char* err, size_t err_size) {
    if (!chain) return false;
    std::memset(chain, 0, sizeof *chain);  // the caller released whatever the chain held before
    // A name longer than the field, such as a long path, is cut to fit.
    std::snprintf(chain->name, sizeof chain->name, "%s", name ? name : "");
    Parser parser(chain, loader, base_dir);
    if (parser.run(text)) return true;
    if (parser.with_line)
        put_error(err, err_size, "line %d: %s", parser.line, parser.msg);
    else
        put_error(err, err_size, "%s", parser.msg);
    pfx_chain_free(chain);
    return false;
}

// An unknown name returns before pfx_chain_parse is reached, so the chain is then left as it was
// rather than cleared.
bool pfx_chain_builtin(const char* preset_name, PfxChain* chain, char* err, size_t err_size) {
    const char* text = nullptr;
    if (preset_name && !std::strcmp(preset_name, "bloom"))
        text = kBloomPreset;
    else if (preset_name && !std::strcmp(preset_name, "fxaa"))
        text = kFxaaPreset;
    else if (preset_name && !std::strcmp(preset_name, "fxaa_hq"))
        text = kFxaaHqPreset;
    if (!text) {
        put_error(err, err_size, "unknown preset '%s'", preset_name ? preset_name : "");
        return false;
    }
    return pfx_chain_parse(text, preset_name, pfx_builtin_only, "", chain, err, err_size);
}

// Returns a terminated buffer that the caller frees, or null with a message. An empty file is no
// failure here: it gives an empty string.
char* pfx_read_file(const char* path, char* err, size_t err_size) {
    // A path the user names may be a FIFO or a device: opened without blocking and taken only as a regular
    // file, so a wrong path cannot hang the start-up.
    std::string bytes;
    // This start value also serves the null path, where the reader is never called and the switch
    // must still report "cannot open".
    FileReadFault why = FileReadFault::cannot_open;
    if (!path || !platform_read_regular_file(path, kMaxPresetBytes, bytes, &why)) {
        switch (why) {
        case FileReadFault::not_regular: put_error(err, err_size, "'%s' is not a regular file", path); break;
        case FileReadFault::too_large: put_error(err, err_size, "'%s' too large", path); break;
        default: put_error(err, err_size, "cannot open '%s'", path ? path : ""); break;
        }
        return nullptr;
    }
    // One byte more than the file for the terminator, which the parser's string functions rely on.
    char* buf = static_cast<char*>(std::malloc(bytes.size() + 1));
    if (!buf) {
        put_error(err, err_size, "out of memory");
        return nullptr;
    }
    std::memcpy(buf, bytes.data(), bytes.size());
    buf[bytes.size()] = '\0';
    return buf;
}

// Returns the static text itself, which must not be freed; pfx_builtin_only makes the copy a chain
// can own.
const char* pfx_builtin_shader(const char* name) {
    if (!name) return nullptr;
    for (const BuiltinShader& s : kBuiltinShaders)
        if (!std::strcmp(s.name, name)) return s.text;
    return nullptr;
}

// The unnamed parameter is the base folder, kept so that the function fits PfxShaderLoader.
char* pfx_builtin_only(const char* shader_ref, const char*, char* err, size_t err_size) {
    if (!shader_ref || !begins_with(shader_ref, "builtin:")) {
        put_error(err, err_size, "built-in presets take built-in shaders only: '%s'", shader_ref ? shader_ref : "");
        return nullptr;
    }
    const char* name = shader_ref + std::strlen("builtin:");
    const char* text = pfx_builtin_shader(name);
    if (!text) {
        put_error(err, err_size, "unknown built-in shader '%s'", name);
        return nullptr;
    }
    return owned_copy(text, err, err_size);
}

// Built-in references work in preset files too and are tried first, so "builtin:blur" is never
// taken for a file name.
char* pfx_file_loader(const char* shader_ref, const char* base_dir, char* err, size_t err_size) {
    if (!shader_ref) shader_ref = "";
    if (begins_with(shader_ref, "builtin:")) return pfx_builtin_only(shader_ref, base_dir, err, err_size);
    // Without a base folder, or with a path starting at the root, the reference is used as it
    // stands.
    if (!base_dir || !base_dir[0] || shader_ref[0] == '/') return pfx_read_file(shader_ref, err, err_size);
    const size_t a = std::strlen(base_dir), b = std::strlen(shader_ref);
    // The 2 extra bytes are the slash and the terminator: "fx" and "blur.frag" need 2 + 9 + 2 = 13
    // bytes for "fx/blur.frag".
    char* path = static_cast<char*>(std::malloc(a + b + 2));
    if (!path) {
        put_error(err, err_size, "out of memory");
        return nullptr;
    }
    std::snprintf(path, a + b + 2, "%s/%s", base_dir, shader_ref);
    char* text = pfx_read_file(path, err, err_size);
    std::free(path);
    return text;
}

bool pfx_chain_load_file(const char* path, PfxChain* chain, char* err, size_t err_size) {
    if (!chain) return false;
    // Done before reading, so a file that cannot be read leaves an empty chain that pfx_chain_free
    // accepts.
    std::memset(chain, 0, sizeof *chain);
    char* text = pfx_read_file(path, err, err_size);
    // Past this point path is known not to be null, because pfx_read_file fails on a null path;
    // the searches below depend on it.
    if (!text) return false;
    // The preset's folder: everything before the last "/" or "\", whichever comes later.
    const char* slash = std::strrchr(path, '/');
    const char* back = std::strrchr(path, '\\');
    const char* cut = back && (!slash || back > slash) ? back : slash;
    // For "fx/crt.pfx" the cut is at 2 and the folder is "fx". A path without a separator gives an
    // empty folder, and pfx_file_loader then uses shader references unchanged.
    const size_t dir_len = cut ? size_t(cut - path) : 0;
    char* dir = static_cast<char*>(std::malloc(dir_len + 1));
    if (!dir) {
        std::free(text);
        put_error(err, err_size, "out of memory");
        return false;
    }
    std::memcpy(dir, path, dir_len);
    dir[dir_len] = '\0';
    const bool ok = pfx_chain_parse(text, path, pfx_file_loader, dir, chain, err, err_size);
    // Both buffers can go now: the chain holds its own copies of the names and its own shader
    // texts.
    std::free(dir);
    std::free(text);
    return ok;
}

// Overwrites the uniform in every pass that has one of this name and returns how many were found,
// whether or not their values differ from before. A 0 means that no pass declares it, since
// uniforms are never added here.
int pfx_chain_set_uniform(PfxChain* chain, const char* name, int count, const float* values) {
    if (!chain || !name) return 0;
    int changed = 0;
    for (int p = 0; p < chain->pass_count && p < kPfxMaxPasses; ++p) {
        PfxPass& pass = chain->passes[p];
        for (int u = 0; u < pass.uniform_count && u < kPfxMaxUniforms; ++u) {
            PfxUniform& uni = pass.uniforms[u];
            if (std::strcmp(uni.name, name) != 0) continue;
            uni.count = count < 4 ? count : 4;
            // Components from uni.count upward keep their earlier values.
            for (int i = 0; i < uni.count && values; ++i) uni.values[i] = values[i];
            ++changed;
        }
    }
    return changed;
}

}  // extern "C"
