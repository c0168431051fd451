// The name-keyed pack's config.yaml: options, cache limits and aliases, and one note for every line the reader
// cannot use.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "hd_pack_test_util.h"
#include "hdtex/named_texture_pack.h"

namespace {

namespace fs = std::filesystem;

// Runs the config.yaml reader on small hand-written files and compares what it leaves behind:
// option values, cache limits, accepted aliases and the exact list of notes. The fixture writes
// the text, resets the options and limits, and passes the reader a sink that records its callbacks
// in order. The reader asks the sink whether a name is taken before an alias is added, so the
// sink's answers decide which duplicates are dropped. Notes are compared as whole vectors, so a
// missing, extra or reordered note fails the test. The last test checks the value trimming on its
// own, without a file.
struct Sink : named_texture::ConfigSink {
    std::vector<std::string> notes;
    std::vector<std::pair<std::string, fs::path>> aliases;  // canonical name, target
    std::vector<std::string> scanned;
    void note(const std::string& text) override { notes.push_back(text); }
    // Scanned files and aliases accepted earlier both count as taken. That is what lets the first
    // alias of a name win and keeps an alias from replacing a scanned image.
    bool has_name(const std::string& canonical) override {
        for (const std::string& s : scanned)
            if (s == canonical) return true;
        for (const auto& a : aliases)
            if (a.first == canonical) return true;
        return false;
    }
    // Stores the name rebuilt from the parsed key, not the text of the line, so a key written with
    // ".png" compares equal to one written without it.
    void add_alias(const NamedTextureKey& key, const fs::path& target) override {
        aliases.emplace_back(named_texture::stem(key), target);
    }
};

const std::string kName = "texupload-C16-00000000000000AA-16x16-0-0-16x16";
const std::string kOther = "texupload-C16-00000000000000BB-16x16-0-0-16x16";

class NamedTextureConfig : public hdtest::TempFolder {
protected:
    Sink read(const std::string& text) {
        packbuild::write_text(dir_ / "config.yaml", text);
        return read_file();
    }
    // Starts from the default options and the limits 7, 8, 9 on each call, so nothing leaks from
    // an earlier read. The odd limits are markers: a 9 still in decode_budget afterwards shows
    // that the reader left it alone.
    Sink read_file() {
        Sink sink;
        sink.scanned = scanned_;
        config_ = named_texture::default_config();
        limits_ = {7, 8, 9};
        named_texture::read_config_yaml(dir_, dir_ / "replacements", config_, limits_, sink);
        return sink;
    }
    // Names treated as found on disk; a test sets them before read(), which copies them into the
    // new sink.
    std::vector<std::string> scanned_;
    NamedTexturePackConfig config_{};
    named_texture::CacheLimits limits_{};
};

TEST_F(NamedTextureConfig, OptionsValuesAndNotes) {
    // A missing file is a normal case and leaves no note.
    Sink s = read_file();  // no config.yaml
    EXPECT_TRUE(s.notes.empty());
    const NamedTexturePackConfig d = named_texture::default_config();
    EXPECT_EQ(d.DumpTextureWidthThreshold, 16);
    EXPECT_EQ(d.DumpVRAMWriteHeightThreshold, 128);
    EXPECT_TRUE(d.DumpVRAMWriteForceAlphaChannel && d.ReducePaletteRange && !d.DumpTexturePages);

    // Keys are case-sensitive, while the value "Yes" is accepted. In "true#x" the # has no space
    // before it, so it belongs to the value and makes the boolean invalid. The final line, 4097
    // spaces and then "x: 1", is reported for its length and not as a nested option.
    s = read("# packs\n"
             "DumpTexturePages: Yes\n"
             "dumptexturepages: yes\n"
             "MaxHashCacheVRAMUsageMB: 100\n"
             "MaxHashCacheEntries: 10000\n"
             "MaxReplacementCacheVRAMUsage: 0\n"
             "MaxVRAMWriteSplits: 70000\n"
             "MaxVRAMWriteCoalesceWidth: 0032\n"
             "DumpC16Textures: true # a comment\n"
             "ConvertCopiesToWrites: \"true\"\n"
             "ReducePaletteRange: true#x\n"
             "  Nested: 1\n"
             "no colon here\n"
             "DumpFullTexturePages: off\n"
             "MaxHashCacheEntries: -1\n" +
             std::string(4097, ' ') + "x: 1\n");
    EXPECT_TRUE(config_.DumpTexturePages);
    EXPECT_TRUE(config_.DumpC16Textures);
    EXPECT_TRUE(config_.ConvertCopiesToWrites);
    EXPECT_TRUE(config_.ReducePaletteRange) << "an invalid boolean keeps its value";
    EXPECT_FALSE(config_.DumpFullTexturePages);
    EXPECT_EQ(config_.MaxVRAMWriteSplits, 0);
    // Leading zeros do not mean octal: 0032 is 32, not 26.
    EXPECT_EQ(config_.MaxVRAMWriteCoalesceWidth, 32);
    // 100 MB was asked for and 64 MiB is kept: too large a cache size is lowered without a note.
    EXPECT_EQ(limits_.hash_cache_bytes, 64u * 1048576);
    // 10000 is lowered to 4096, and the later -1 is noted without disturbing that value.
    EXPECT_EQ(limits_.hash_cache_entries, 4096u);
    // Zero is a valid budget and replaces the 9 set before the read.
    EXPECT_EQ(limits_.decode_budget, 0u);
    // Seven notes in the order of their lines; lowered limits and accepted values add none.
    EXPECT_EQ(s.notes, (std::vector<std::string>{"unsupported config.yaml option: dumptexturepages",
                                                 "invalid config.yaml integer: MaxVRAMWriteSplits",
                                                 "invalid config.yaml boolean: ReducePaletteRange",
                                                 "unsupported nested config.yaml option: Nested",
                                                 "unsupported config.yaml syntax",
                                                 "invalid config.yaml cache limit: MaxHashCacheEntries",
                                                 "oversized config.yaml line"}));
    // One byte more than 1 MiB. The content is a single huge line, yet no line note follows, so
    // the size check comes before the lines are looked at.
    packbuild::write_file(dir_ / "config.yaml", std::vector<uint8_t>(1048577, '#'));
    s = read_file();
    EXPECT_EQ(s.notes, (std::vector<std::string>{"config.yaml exceeds 1 MiB"}));
    EXPECT_EQ(limits_.decode_budget, 9u);
    // A FIFO there is named, not waited on.
    std::filesystem::remove(dir_ / "config.yaml");
    // Nothing opens the other end of the FIFO, so a reader that did a blocking open would hang
    // here instead of failing.
    ASSERT_EQ(::mkfifo((dir_ / "config.yaml").c_str(), 0600), 0);
    // Uses read_file(), because read() would first try to write text into the FIFO.
    s = read_file();
    EXPECT_EQ(s.notes, (std::vector<std::string>{"config.yaml is a FIFO, not a regular file"}));
}

TEST_F(NamedTextureConfig, AliasesIndexExistingImagesUnderNamesTheyDoNotCarry) {
    // The single byte "x" is not an image; an alias target has to exist and have a usable path,
    // but its content is not checked here.
    packbuild::write_text(dir_ / "replacements" / "a.png", "x");
    packbuild::write_text(dir_ / "replacements" / "sub" / "b.webp", "x");
    scanned_ = {kOther};
    // A block marker, | or >-, takes the path from the next line, which must be indented deeper
    // than the alias key: six and four spaces work, two do not. The unindented DumpTexturePages
    // line ends the alias section, so the D4 line after it is a nested option. D5 has no line left
    // for its path.
    const Sink s = read("Aliases:\n"
                        "  " +
                        kName +
                        ".png: sub/b.webp\n"
                        "  " +
                        kName +
                        ": a.png\n"  // the first alias of a name wins
                        "  " +
                        kOther +
                        ": a.png\n"  // a scanned file wins
                        "  not-a-name: a.png\n"
                        "  texupload-C16-00000000000000CC-16x16-0-0-16x16: ../a.png\n"
                        "  texupload-C16-00000000000000CD-16x16-0-0-16x16: C:/a.png\n"
                        "  texupload-C16-00000000000000CE-16x16-0-0-16x16: /abs/a.png\n"
                        "  texupload-C16-00000000000000CF-16x16-0-0-16x16: a.bmp\n"
                        "  texupload-C16-00000000000000D0-16x16-0-0-16x16: missing.png\n"
                        "  a line without a colon\n"
                        "  texupload-C16-00000000000000D1-16x16-0-0-16x16: |\n"
                        "      a.png\n"
                        "  texupload-C16-00000000000000D2-16x16-0-0-16x16: >-\n"
                        "    a.png\n"
                        "  texupload-C16-00000000000000D3-16x16-0-0-16x16: |\n"
                        "  a.png\n"  // read as the alias's path line, and refused: indented by two only
                        "DumpTexturePages: 1\n"
                        "  texupload-C16-00000000000000D4-16x16-0-0-16x16: a.png\n"
                        "Aliases:\n"
                        "  texupload-C16-00000000000000D5-16x16-0-0-16x16: |\n");
    std::vector<std::string> names;
    for (const auto& a : s.aliases) names.push_back(a.first);
    EXPECT_EQ(names, (std::vector<std::string>{kName, "texupload-C16-00000000000000D1-16x16-0-0-16x16",
                                               "texupload-C16-00000000000000D2-16x16-0-0-16x16"}));
    // Stops here if nothing was accepted, since the next check reads element 0.
    ASSERT_FALSE(s.aliases.empty());
    EXPECT_EQ(s.aliases[0].second, dir_ / "replacements" / "sub" / "b.webp");
    // The two dropped duplicates leave no note. The four path notes are for the parent folder, the
    // drive letter, the absolute path and the .bmp extension.
    EXPECT_EQ(s.notes,
              (std::vector<std::string>{"invalid alias key", "unsupported alias path", "unsupported alias path",
                                        "unsupported alias path", "unsupported alias path", "alias target missing",
                                        "unsupported config.yaml syntax", "unsupported alias block",
                                        "unsupported nested config.yaml option: "
                                        "texupload-C16-00000000000000D4-16x16-0-0-16x16",
                                        "unsupported alias block"}));
    // An option after an alias section is still read, and 1 counts as true.
    EXPECT_TRUE(config_.DumpTexturePages);
}

// Outer blanks go first, then one matching pair of quotes around the whole remaining text. With
// "x" # c the text does not end in a quote, so the comment is cut and the quotes stay. A lone
// quote or a mismatched pair is left as it is.
TEST(NamedTextureConfigText, TrimAndUnquote) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"  \"a b\"  ", "a b"}, {"'x'", "x"}, {"\"x\" # c", "\"x\""}, {"v # c", "v"},
                 {"v#c", "v#c"},         {"\"", "\""}, {"'x\"", "'x\""},       {"\t\r", ""}};
    for (const auto& c : cases) EXPECT_EQ(named_texture::unquote(c.in), c.out) << c.in;
}

}  // namespace
