// The post-effect preset format: what the parser accepts, the message (with its line) for each fault, the
// limits of names, arguments and file sizes, the loaders and the built-in presets.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "gl/gl_postfx.h"

namespace {

// A loader that hands out the shader reference itself as the shader text, so tests need no files.
char* echo_loader(const char* shader_ref, const char*, char* err, size_t err_size) {
    if (!std::strcmp(shader_ref, "missing")) {
        std::snprintf(err, err_size, "cannot open '%s'", shader_ref);
        return nullptr;
    }
    // The text is a heap block of its own, one byte longer than the reference for the terminator,
    // because the chain keeps it until pfx_chain_free.
    char* out = static_cast<char*>(std::malloc(std::strlen(shader_ref) + 1));
    std::strcpy(out, shader_ref);
    return out;
}

// The outcome of one parse. The message is copied out of the caller's buffer, but the chain is not
// released by a destructor: a test that gets ok == true has to call pfx_chain_free itself.
struct Parsed {
    bool ok;
    std::string err;
    PfxChain chain;
};

// Parses with the fixed chain name "test" and echo_loader, so a pass's shader text equals the word
// written after "shader". It overwrites out->chain without freeing it, so free an accepted chain
// before using the same Parsed again.
void parse(const std::string& text, Parsed* out) {
    char err[256] = {};
    out->ok = pfx_chain_parse(text.c_str(), "test", echo_loader, "", &out->chain, err, sizeof err);
    out->err = err;
}

std::string passes(int n) {
    std::string t = "pfx 1\n";
    for (int i = 0; i < n; ++i) t += "pass p" + std::to_string(i) + "\nshader s\n";
    return t;
}

// The message is compared whole, so any change of wording in the parser has to be repeated here.
// The text is a std::string because two of the cases are built at run time.
struct FaultCase {
    const char* what;
    std::string text;
    const char* message;
};

// Faults seen while reading carry a line, and blank and comment lines count towards it. A missing
// shader and a blend in a middle pass are reported by pass name instead: whether a pass is the
// last one, for example, is known only once the following text has been read.
TEST(PfxParse, EachFaultIsReportedWithItsLine) {
    const std::string many_uniforms = [] {
        std::string t = "pfx 1\npass a\nshader s\n";
        for (int i = 0; i < 9; ++i) t += "uniform u" + std::to_string(i) + " 1\n";
        return t;
    }();
    // Several cases sit right beside a limit: 4.01 and 0 for a scale in (0, 4], the fifth input,
    // the ninth uniform. A "#" ends the line's content, so "input u_tex # source" has no source at
    // all and "shader #x" no argument.
    const FaultCase cases[] = {
        {"version other than 1", "pfx 2\npass a\nshader s\n", "line 1: expected 'pfx 1' first"},
        {"directive before the version", "\n# note\npass a\n", "line 3: expected 'pfx 1' first"},
        {"only comments", "# one\n\n# three\n", "line 3: empty preset"},
        {"empty text", "", "line 0: empty preset"},
        {"no passes", "pfx 1\n# nothing\n", "line 2: no passes"},
        {"scale before any pass", "pfx 1\nscale 2\n", "line 2: 'scale' outside a pass"},
        {"previous in the first pass", "pfx 1\npass a\nshader s\ninput u_tex previous\n",
         "line 4: the first pass has no previous"},
        {"unknown input", "pfx 1\npass a\nshader s\ninput u_tex b\n",
         "line 4: unknown input 'b' (source, mask, previous or an earlier pass)"},
        {"input names only itself", "pfx 1\npass a\nshader s\ninput u_tex a\n",
         "line 4: unknown input 'a' (source, mask, previous or an earlier pass)"},
        {"input without a source", "pfx 1\npass a\ninput u_tex # source\n", "line 3: input <sampler> <source>"},
        {"fifth input", "pfx 1\npass a\ninput a source\ninput b source\ninput c source\ninput d source\ninput e mask\n",
         "line 7: more than 4 inputs"},
        {"scale above 4", "pfx 1\npass a\nscale 4.01\n", "line 3: scale must be in (0, 4]"},
        {"scale 0", "pfx 1\npass a\nscale 0\n", "line 3: scale must be in (0, 4]"},
        {"scale missing", "pfx 1\npass a\nscale\n", "line 3: scale must be in (0, 4]"},
        {"format", "pfx 1\npass a\nformat rgb8\n", "line 3: format must be rgba8 or rgba16f"},
        {"filter", "pfx 1\npass a\nfilter cubic\n", "line 3: filter must be linear or nearest"},
        {"blend", "pfx 1\npass a\nblend add\n", "line 3: blend must be replace or screen"},
        {"generated", "pfx 1\npass a\ngenerated skip\n", "line 3: generated must be reuse or run"},
        {"uniform word", "pfx 1\npass a\nuniform u_x 1 two\n", "line 3: bad number 'two'"},
        {"uniform number with letters", "pfx 1\npass a\nuniform u_x 2x\n", "line 3: bad number '2x'"},
        {"uniform not a number", "pfx 1\npass a\nuniform u_x nan\n", "line 3: bad number 'nan'"},
        {"uniform beyond a float", "pfx 1\npass a\nuniform u_x 1 1e999\n", "line 3: bad number '1e999'"},
        {"uniform infinite", "pfx 1\npass a\nuniform u_x -inf\n", "line 3: bad number '-inf'"},
        {"uniform without values", "pfx 1\npass a\nuniform u_x\n", "line 3: uniform 'u_x' needs 1..4 values"},
        {"uniform without a name", "pfx 1\npass a\nuniform # none\n", "line 3: uniform needs a name"},
        {"ninth uniform", many_uniforms, "line 12: more than 8 uniforms"},
        {"pass without a name", "pfx 1\npass\n", "line 2: pass needs a name"},
        {"duplicate pass", "pfx 1\npass a\nshader s\npass a\n", "line 4: duplicate pass 'a'"},
        {"seventeenth pass", passes(17), "line 34: more than 16 passes"},
        {"shader without an argument", "pfx 1\npass a\nshader #x\n", "line 3: shader needs an argument"},
        {"loader message", "pfx 1\npass a\nshader missing\n", "line 3: cannot open 'missing'"},
        {"unknown directive", "pfx 1\npass a\nshade s\n", "line 3: unknown directive 'shade'"},
        {"pass without a shader", "pfx 1\npass a\nshader s\npass b\n", "pass 'b' has no shader"},
        {"middle pass blends", "pfx 1\npass a\nshader s\nblend screen\npass b\nshader s\n",
         "pass 'a': only the last pass may blend"},
    };
    for (const FaultCase& c : cases) {
        Parsed p;
        parse(c.text, &p);
        EXPECT_FALSE(p.ok) << c.what;
        EXPECT_EQ(p.err, c.message) << c.what;
        EXPECT_EQ(p.chain.pass_count, 0) << c.what;
        for (const PfxPass& pass : p.chain.passes) EXPECT_EQ(pass.shader, nullptr) << c.what;
    }
}

TEST(PfxParse, AcceptedPresetFillsEveryField) {
    Parsed p;
    // The text mixes what the reader has to tolerate: comments after a directive, a blank line, a
    // tab as separator and a line ending in \r\n. The last pass asks for scale 0.5 and reuse so
    // that the checks below can show both being overridden.
    parse("pfx 1 # first line with a comment\n"
          "\n"
          "pass down   # a comment after the name\n"
          "shader\tsrc_a\n"
          "input u_tex source_down\n"
          "input u_mask mask\n"
          "scale 2abc\n"
          "format rgba16f\n"
          "filter nearest\n"
          "generated reuse\n"
          "uniform u_v 1 2 3 4 5\n"
          "uniform u_w -0.5\r\n"
          "pass up\n"
          "shader src_b\n"
          "input u_a previous\n"
          "input u_b down\n"
          "input u_c source\n"
          "scale 0.5\n"
          "generated reuse\n"
          "blend screen\n",
          &p);
    ASSERT_TRUE(p.ok) << p.err;
    const PfxChain& c = p.chain;
    EXPECT_STREQ(c.name, "test");
    ASSERT_EQ(c.pass_count, 2);
    // One pass reading the mask is enough to set this for the chain; here only the first pass
    // does.
    EXPECT_EQ(c.uses_mask, 1);
    const PfxPass& a = c.passes[0];
    EXPECT_STREQ(a.name, "down");
    EXPECT_STREQ(a.shader, "src_a");
    EXPECT_FLOAT_EQ(a.scale, 2.0f);  // the leading number of "2abc"
    // In the numeric fields 1 stands for the second word of each pair: rgba16f, nearest, reuse
    // and, further down, screen. Blend was not given for this pass and stays 0, replace.
    EXPECT_EQ(a.format, 1);
    EXPECT_EQ(a.filter, 1);
    EXPECT_EQ(a.generated, 1);
    EXPECT_EQ(a.blend, 0);
    ASSERT_EQ(a.input_count, 2);
    EXPECT_STREQ(a.inputs[0].sampler, "u_tex");
    EXPECT_EQ(a.inputs[0].source, kPfxSourceDown);
    EXPECT_EQ(a.inputs[1].source, kPfxMask);
    ASSERT_EQ(a.uniform_count, 2);
    EXPECT_EQ(a.uniforms[0].count, 4);  // the fifth number is ignored
    EXPECT_FLOAT_EQ(a.uniforms[0].values[3], 4.0f);
    EXPECT_EQ(a.uniforms[1].count, 1);
    EXPECT_FLOAT_EQ(a.uniforms[1].values[0], -0.5f);
    const PfxPass& b = c.passes[1];
    ASSERT_EQ(b.input_count, 3);
    // An input that reads another pass stores that pass's index. For pass 1, "previous" is 1 - 1 =
    // 0, and the name "down" also finds index 0, so both inputs hold the same value.
    EXPECT_EQ(b.inputs[0].source, 0);
    EXPECT_EQ(b.inputs[1].source, 0);
    EXPECT_EQ(b.inputs[2].source, kPfxSource);
    EXPECT_FLOAT_EQ(b.scale, 1.0f);  // the last pass always fills the effect rectangle
    EXPECT_EQ(b.generated, 0);       // and always runs
    EXPECT_EQ(b.blend, 1);
    // The uniforms are changed in a copy, while a and b still refer to p.chain. Only the copy is
    // freed, so p.chain must not be freed as well or have its shaders read after that.
    PfxChain chain = p.chain;
    const float v[2] = {7.0f, 8.0f};
    // Setting a uniform replaces its count along with its values: u_w was parsed with one number
    // and has two afterwards. An unknown name gives 0.
    EXPECT_EQ(pfx_chain_set_uniform(&chain, "u_w", 2, v), 1);
    EXPECT_EQ(chain.passes[0].uniforms[1].count, 2);
    EXPECT_FLOAT_EQ(chain.passes[0].uniforms[1].values[1], 8.0f);
    EXPECT_EQ(pfx_chain_set_uniform(&chain, "u_none", 1, v), 0);
    pfx_chain_free(&chain);
    EXPECT_EQ(chain.pass_count, 0);
}

TEST(PfxParse, NamesAndArgumentsAreCutToTheirFields) {
    const std::string long_name(100, 'n'), long_spec(900, 's'), long_chain(60, 'c');
    Parsed p;
    char err[256] = {};
    const std::string text = "pfx 1\npass " + long_name + "\nshader " + long_spec + "\nuniform " + long_name +
                             " 1\ninput " + long_name + " source\n";
    // Calls the parser directly because parse() always passes the short chain name "test", and the
    // cut of the chain name is tested too.
    p.ok = pfx_chain_parse(text.c_str(), long_chain.c_str(), echo_loader, "", &p.chain, err, sizeof err);
    ASSERT_TRUE(p.ok) << err;
    EXPECT_EQ(std::string(p.chain.name), long_chain.substr(0, 31));
    EXPECT_EQ(std::string(p.chain.passes[0].name), long_name.substr(0, 31));
    // echo_loader returns exactly what it was given, so 511 characters here mean that the
    // reference was cut before the loader saw it.
    EXPECT_EQ(std::string(p.chain.passes[0].shader), long_spec.substr(0, 511));
    EXPECT_EQ(std::string(p.chain.passes[0].uniforms[0].name), long_name.substr(0, 31));
    EXPECT_EQ(std::string(p.chain.passes[0].inputs[0].sampler), long_name.substr(0, 31));
    // Has to come before p is used again, since parse() writes a new chain over this one and its
    // shader text would be lost.
    pfx_chain_free(&p.chain);
    // Cut arguments are compared as cut: a long format word is not "rgba8" and its message is bounded.
    parse("pfx 1\npass a\nformat rgba8" + std::string(40, 'x') + "\n", &p);
    EXPECT_EQ(p.err, "line 3: format must be rgba8 or rgba16f");
    parse("pfx 1\npass a\nshade" + std::string(500, 'd') + "\n", &p);
    // The directive word is cut to 31 characters: the 5 of "shade" and 26 of the 500 letters d.
    EXPECT_EQ(p.err, "line 3: unknown directive 'shade" + std::string(26, 'd') + "'");
}

TEST(PfxParse, ErrorsFitTheCallersBuffer) {
    PfxChain chain;
    char err[12];
    std::memset(err, 'z', sizeof err);
    EXPECT_FALSE(pfx_chain_parse("pfx 2\n", "t", echo_loader, "", &chain, err, sizeof err));
    EXPECT_STREQ(err, "line 1: exp");
}

TEST(PfxBuiltins, PresetsParseToTheirTables) {
    // One expected row per pass. The field inputs is a count, and of the pass's single uniform
    // only the first value is compared.
    struct Want {
        const char* pass;
        float scale;
        int format, generated, blend, inputs;
        const char* uniform;
        float first_value;
    };
    // The first seven passes work at a quarter of the size in rgba16f and may be reused for
    // generated frames. The composite is the last pass, so it has full scale, always runs and is
    // the one allowed to blend.
    const Want bloom[] = {
        {"bright", 0.25f, 1, 1, 0, 2, "u_thr", 0.55f}, {"h1", 0.25f, 1, 1, 0, 1, "u_dir", 1.0f},
        {"v1", 0.25f, 1, 1, 0, 1, "u_dir", 0.0f},      {"h2", 0.25f, 1, 1, 0, 1, "u_dir", 2.0f},
        {"v2", 0.25f, 1, 1, 0, 1, "u_dir", 0.0f},      {"h3", 0.25f, 1, 1, 0, 1, "u_dir", 3.0f},
        {"v3", 0.25f, 1, 1, 0, 1, "u_dir", 0.0f},      {"composite", 1.0f, 0, 0, 1, 2, "u_strength", 1.0f},
    };
    PfxChain c;
    char err[256] = {};
    ASSERT_TRUE(pfx_chain_builtin("bloom", &c, err, sizeof err)) << err;
    ASSERT_EQ(c.pass_count, 8);
    EXPECT_EQ(c.uses_mask, 1);
    for (int i = 0; i < 8; ++i) {
        const PfxPass& p = c.passes[i];
        EXPECT_STREQ(p.name, bloom[i].pass);
        EXPECT_FLOAT_EQ(p.scale, bloom[i].scale) << i;
        EXPECT_EQ(p.format, bloom[i].format) << i;
        EXPECT_EQ(p.generated, bloom[i].generated) << i;
        EXPECT_EQ(p.blend, bloom[i].blend) << i;
        EXPECT_EQ(p.input_count, bloom[i].inputs) << i;
        ASSERT_EQ(p.uniform_count, 1) << i;
        EXPECT_STREQ(p.uniforms[0].name, bloom[i].uniform);
        EXPECT_FLOAT_EQ(p.uniforms[0].values[0], bloom[i].first_value) << i;
        EXPECT_NE(p.shader, nullptr);
        // Each later pass takes the result of the one before it as its first input, which makes
        // the order of the table significant. The first pass has no predecessor and is checked
        // after the loop.
        if (i > 0) {
            EXPECT_EQ(p.inputs[0].source, i - 1) << i;
        }
    }
    EXPECT_EQ(c.passes[0].inputs[0].source, kPfxSourceDown);
    EXPECT_EQ(c.passes[7].inputs[1].source, kPfxMask);
    pfx_chain_free(&c);
    for (const char* name : {"fxaa", "fxaa_hq"}) {
        ASSERT_TRUE(pfx_chain_builtin(name, &c, err, sizeof err)) << err;
        ASSERT_EQ(c.pass_count, 1);
        EXPECT_EQ(c.uses_mask, 0);
        EXPECT_EQ(c.passes[0].inputs[0].source, kPfxSource);
        // Both presets use the same shader text and differ in this value: strcmp gives 0 for
        // "fxaa", which selects 0.0, while "fxaa_hq" selects 1.0.
        EXPECT_FLOAT_EQ(c.passes[0].uniforms[0].values[0], std::strcmp(name, "fxaa") ? 1.0f : 0.0f);
        EXPECT_STREQ(c.passes[0].shader, pfx_builtin_shader("fxaa"));
        pfx_chain_free(&c);
    }
    EXPECT_FALSE(pfx_chain_builtin("glow", &c, err, sizeof err));
    EXPECT_STREQ(err, "unknown preset 'glow'");
}

// The loader tells two refusals apart: a reference without the "builtin:" prefix is quoted whole,
// while an unknown name is quoted without the prefix.
TEST(PfxBuiltins, BuiltInPresetsTakeBuiltInShadersOnly) {
    char err[160] = {};
    EXPECT_EQ(pfx_builtin_only("shaders/x.glsl", "", err, sizeof err), nullptr);
    EXPECT_STREQ(err, "built-in presets take built-in shaders only: 'shaders/x.glsl'");
    EXPECT_EQ(pfx_builtin_only("builtin:sharpen", "", err, sizeof err), nullptr);
    EXPECT_STREQ(err, "unknown built-in shader 'sharpen'");
    for (const char* name : {"fxaa", "bloom_bright", "blur", "bloom_composite"}) {
        const std::string shader_ref = std::string("builtin:") + name;
        char* text = pfx_builtin_only(shader_ref.c_str(), "", err, sizeof err);
        ASSERT_NE(text, nullptr) << name;
        EXPECT_STREQ(text, pfx_builtin_shader(name));
        // The loader returns a copy that the caller releases with free. The pointer from
        // pfx_builtin_shader is only compared and must not be freed here.
        std::free(text);
    }
    EXPECT_EQ(pfx_builtin_shader("sharpen"), nullptr);
}

// Gives each test a fresh folder with a subfolder "sub" and removes the whole tree afterwards, so
// tests can't see each other's files.
class PfxFiles : public ::testing::Test {
protected:
    std::filesystem::path dir_;
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // has chosen.
        char tmpl[] = "/tmp/pfx-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::filesystem::create_directories(dir_ / "sub");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Binary mode keeps the byte count exact, which the size limit test relies on. The temporary
    // stream is closed at the end of the statement, so the file is complete before a loader opens
    // it.
    void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
};

TEST_F(PfxFiles, ShadersAreReadBesideThePresetOrFromAnAbsolutePath) {
    write(dir_ / "sub" / "a.glsl", "void main() { o = vec4(1.0); }\n");
    write(dir_ / "b.glsl", "// b\n");
    // a.glsl lies beside the preset and is named relative to it, while b.glsl lies one folder up
    // and is reached by its absolute path. The third pass shows that a preset file may mix in
    // built-in shaders.
    write(dir_ / "sub" / "p.pfx", "pfx 1\npass a\nshader a.glsl\npass b\nshader " + (dir_ / "b.glsl").string() +
                                      "\npass c\nshader builtin:blur\n");
    PfxChain c;
    char err[256] = {};
    const std::string path = (dir_ / "sub" / "p.pfx").string();
    ASSERT_TRUE(pfx_chain_load_file(path.c_str(), &c, err, sizeof err)) << err;
    EXPECT_STREQ(c.passes[0].shader, "void main() { o = vec4(1.0); }\n");
    EXPECT_STREQ(c.passes[1].shader, "// b\n");
    EXPECT_STREQ(c.passes[2].shader, pfx_builtin_shader("blur"));
    EXPECT_EQ(std::string(c.name), path.substr(0, 31));
    pfx_chain_free(&c);

    write(dir_ / "sub" / "q.pfx", "pfx 1\npass a\nshader nowhere.glsl\n");
    const std::string q = (dir_ / "sub" / "q.pfx").string();
    EXPECT_FALSE(pfx_chain_load_file(q.c_str(), &c, err, sizeof err));
    // The message shows the path after joining it to the preset's folder, not the bare name
    // written in the preset.
    EXPECT_EQ(std::string(err), "line 3: cannot open '" + (dir_ / "sub" / "nowhere.glsl").string() + "'");
}

TEST_F(PfxFiles, ReadsAtMostOneMebibyte) {
    // "pfx 1\n#" is 7 bytes and the final newline 1, hence the 8 taken off 1048576. The file is
    // exactly at the limit, and big.pfx, one byte longer, is the smallest that must be refused.
    const std::string fits = "pfx 1\n#" + std::string(1048576 - 8, 'x') + "\n";
    ASSERT_EQ(fits.size(), 1048576u);
    write(dir_ / "fits.pfx", fits);
    write(dir_ / "big.pfx", fits + "#");
    char err[512] = {};
    char* text = pfx_read_file((dir_ / "fits.pfx").c_str(), err, sizeof err);
    ASSERT_NE(text, nullptr) << err;
    EXPECT_EQ(std::strlen(text), 1048576u);
    std::free(text);
    const std::string big = (dir_ / "big.pfx").string();
    EXPECT_EQ(pfx_read_file(big.c_str(), err, sizeof err), nullptr);
    EXPECT_EQ(std::string(err), "'" + big + "' too large");
    EXPECT_EQ(pfx_read_file((dir_ / "none.pfx").c_str(), err, sizeof err), nullptr);
    EXPECT_EQ(std::string(err), "cannot open '" + (dir_ / "none.pfx").string() + "'");
}

// A preset path that is a FIFO (nobody writing) or a folder is refused at once instead of hanging the start-up.
TEST_F(PfxFiles, OnlyRegularFilesAreRead) {
    const std::string fifo = (dir_ / "pipe.pfx").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = (dir_ / "sub").string();
    for (const std::string& path : {fifo, folder}) {
        PfxChain c;
        char err[512] = {};
        EXPECT_FALSE(pfx_chain_load_file(path.c_str(), &c, err, sizeof err)) << path;
        EXPECT_EQ(std::string(err), "'" + path + "' is not a regular file");
        // A refusal before any parsing must still leave an empty chain, since c is declared
        // without a value here.
        EXPECT_EQ(c.pass_count, 0);
    }
}

// The project's presets, laid out beside the executable: both parse with their shaders.
TEST(PfxProjectPresets, BothParse) {
    for (const char* name : {"neutral", "vibrant"}) {
        const std::string path = std::string(ZP_POSTFX_DIR) + "/" + name + ".pfx";
        PfxChain c;
        char err[256] = {};
        // Loading also proves that every pass has a shader that could be read, as a pass without
        // one makes the parse fail.
        ASSERT_TRUE(pfx_chain_load_file(path.c_str(), &c, err, sizeof err)) << name << ": " << err;
        EXPECT_GE(c.pass_count, 1) << name;
        EXPECT_EQ(c.uses_mask, 0) << name;
        pfx_chain_free(&c);
    }
}

}  // namespace
