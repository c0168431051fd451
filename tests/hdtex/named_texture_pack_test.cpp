// Opening a name-keyed pack: where its root and replacements are, which files become entries, which become
// notes, and the failures that end the open.
#include <algorithm>
#include <string>
#include <vector>

#include "hd_pack_test_util.h"
#include "hdtex/named_texture_pack.h"

namespace {

namespace fs = std::filesystem;

// A valid name without its extension, which the tests append.
const std::string kName = "texupload-C16-00000000000000AA-16x16-0-0-16x16";

class NamedTexturePackOpen : public hdtest::TempFolder {
protected:
    // The pack is destroyed before the base class tears down its part. The base call has to stay,
    // since this override replaces it.
    void TearDown() override {
        named_texture_pack_destroy(pack_);
        hdtest::TempFolder::TearDown();
    }
    // Clearing pack_ after the destroy matters when the create fails: otherwise the next open or
    // TearDown would destroy the same pack twice. info_ is refreshed on success alone, so after a
    // failure it still describes the earlier pack.
    bool open(const fs::path& d) {
        named_texture_pack_destroy(pack_);
        pack_ = nullptr;
        char err[256] = "";
        const int ok = named_texture_pack_create(d.string().c_str(), &pack_, err, sizeof err);
        error_ = err;
        if (ok) named_texture_pack_get_info(pack_, &info_);
        return ok == 1;
    }
    // One letter is no image, yet such files become entries: opening goes by the names and does
    // not decode.
    void file(const fs::path& p) { packbuild::write_text(p, "x"); }
    NamedTexturePack* pack_ = nullptr;
    NamedTexturePackInfo info_{};
    std::string error_;
};

TEST_F(NamedTexturePackOpen, RootsAndFailures) {
    ASSERT_TRUE(open(dir_ / "missing")) << "a folder that does not exist opens empty";
    EXPECT_EQ(info_.entry_count, 0u);
    EXPECT_STREQ(info_.root, (dir_ / "missing").string().c_str());
    file(dir_ / "plain");
    EXPECT_FALSE(open(dir_ / "plain"));
    EXPECT_EQ(error_, "texture pack root is not a directory");
    EXPECT_FALSE(open(""));
    EXPECT_EQ(error_, "texture pack root is unset");
    EXPECT_EQ(pack_, nullptr);
    // A folder named Replacements (any case) is the replacements folder; its parent is the root.
    file(dir_ / "p" / "Replacements" / (kName + ".png"));
    packbuild::write_text(dir_ / "p" / "config.yaml", "DumpTexturePages: on\n");
    // config.yaml is taken from the parent, beside the opened folder, and its "on" reads as true.
    ASSERT_TRUE(open(dir_ / "p" / "Replacements"));
    EXPECT_STREQ(info_.root, (dir_ / "p").string().c_str());
    EXPECT_EQ(info_.entry_count, 1u);
    NamedTexturePackConfig config{};
    named_texture_pack_get_config_for_test(pack_, &config);
    EXPECT_TRUE(config.DumpTexturePages);
    EXPECT_EQ(named_texture_pack_revision_for_test(pack_), 1u);
    named_texture_pack_get_config_for_test(nullptr, &config);
    EXPECT_EQ(config.DumpTextureWidthThreshold, 0);
    EXPECT_EQ(named_texture_pack_linear_filter(nullptr), 0);
}

TEST_F(NamedTexturePackOpen, EntriesDuplicatesAndNotes) {
    const fs::path r = dir_ / "replacements";
    file(r / (kName + ".png"));
    file(r / "a" / (kName + ".webp"));                                      // same name again
    file(r / "b" / "texupload-C16-00000000000000aa-016x16-0-0-16x16.jpg");  // same canonical name
    file(r / "texpage-P4-0000000000000001-0000000000000002-64x256-0-0-64x64-P0-15.png");
    file(r / "vram-write-0000000000000001-64x64.png");
    file(r / "texupload-C16-bad.png");
    file(r / "texupload-C16-00000000000000AB-16x16-0-0-16x16.bmp");
    file(r / "readme.txt");
    fs::path deep = r;
    for (int i = 0; i < 16; ++i) deep /= "d";
    file(deep / "texupload-C16-00000000000000CC-16x16-0-0-16x16.png");        // depth 16: still taken
    file(deep / "e" / "texupload-C16-00000000000000CD-16x16-0-0-16x16.png");  // depth 17: never seen
    ASSERT_TRUE(open(dir_)) << error_;
    // Three files share one canonical name, as neither the lower-case hash nor 016x16 makes a
    // difference, and give one entry. The texpage file and the file at depth 16 are the other two.
    EXPECT_EQ(info_.entry_count, 3u);
    // Counts names that occur more than once, not surplus files: three files with one name give 1.
    EXPECT_EQ(info_.duplicate_count, 1u);
    // The walk's order decides the order of the scan's notes only.
    std::vector<std::string> notes;
    const std::string text = info_.text;
    for (size_t at = 0; at <= text.size();) {
        // After the last separator find returns npos, which min turns into the end of the text.
        // The rest becomes the last note, and at then lies past the end, which stops the loop.
        const size_t next = std::min(text.find("; ", at), text.size());
        notes.push_back(text.substr(at, next - at));
        at = next + 2;
    }
    std::sort(notes.begin(), notes.end());
    // The duplicates leave no note; they show in duplicate_count alone.
    EXPECT_EQ(notes, (std::vector<std::string>{"invalid or unsupported replacement filename",
                                               "invalid or unsupported replacement filename",
                                               "replacement nesting exceeds 16 levels",
                                               "replacement nesting exceeds 16 levels",
                                               "unsupported replacement image format"}));
    EXPECT_EQ(info_.note_count, 5u);
}

TEST_F(NamedTexturePackOpen, NotesStopGrowingPastTheirLimit) {
    std::string yaml;
    for (int i = 0; i < 200; ++i) yaml += "UnknownOption" + std::to_string(i) + ": 1\n";
    packbuild::write_text(dir_ / "config.yaml", yaml);
    ASSERT_TRUE(open(dir_));
    // The notes are still counted after the text has stopped growing.
    EXPECT_EQ(info_.note_count, 200u);
    const size_t length = std::string(info_.text).size();
    EXPECT_GT(length, 2047u);
    // The text may pass 2047 by the note that crosses the mark, and the 60 characters leave room
    // for that note and its separator.
    EXPECT_LT(length, 2047u + 60);
}

}  // namespace
