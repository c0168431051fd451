// Memory-card images and their files in a temporary folder: creation, loading, crash-safe saving, and files
// that must be left exactly as they are.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "tests/sio/sio_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Tells a file replaced by a new one from a file written in place, as only the former changes its
// inode. A path that cannot be examined gives 0.
ino_t inode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

class MemcardFiles : public SioMachine {};

TEST_F(MemcardFiles, FormattedLayout) {
    const Bytes image = formatted_image();
    EXPECT_EQ(image[0], 0x4D);
    EXPECT_EQ(image[1], 0x43);
    // The last byte of a frame is the XOR of the 127 before it. Here 0x4D ^ 0x43 = 0x0E, the bytes
    // between being zero.
    EXPECT_EQ(image[127], 0x0E);
    const Bytes dir_start = {0xA0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    for (uint32_t f = 1; f <= 15; ++f) {
        EXPECT_EQ(Bytes(image.begin() + f * 128, image.begin() + f * 128 + 10), dir_start) << f;
        // The two 0xFF bytes cancel each other in the XOR, which leaves 0xA0. In frames 16 to 35
        // below all six 0xFF bytes cancel, which leaves 0.
        EXPECT_EQ(image[f * 128 + 127], 0xA0) << f;
    }
    const Bytes broken_start = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF};
    for (uint32_t f = 16; f <= 35; ++f) {
        EXPECT_EQ(Bytes(image.begin() + f * 128, image.begin() + f * 128 + 10), broken_start) << f;
        EXPECT_EQ(image[f * 128 + 127], 0x00) << f;
    }
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 128, image.begin() + 63 * 128)) << "frame 63 copies frame 0";
    EXPECT_EQ(image[40 * 128 + 5], 0x00);
    // 8192 is 64 * 128, the first byte after the 64 frames of block 0; the blocks from there on
    // are filled with 0xFF.
    EXPECT_EQ(image[8192], 0xFF);
    EXPECT_EQ(image.back(), 0xFF);
}

TEST_F(MemcardFiles, MissingFolderChainAndFilesAreCreatedFormatted) {
    const fs::path nested = folder / "a" / "b";
    memcard_init(nested.c_str());
    for (int slot : {1, 2}) {
        EXPECT_EQ(read_file(nested / ("card" + std::to_string(slot) + ".mcd")), formatted_image()) << slot;
        EXPECT_TRUE(memcard_is_present(uint32_t(slot - 1)));
        EXPECT_STREQ(memcard_slot_problem(uint32_t(slot - 1)), "");
    }
    const std::string tmp_prefix = "card1.mcd.tmp";
    // rfind with position 0 can match only at the start of the name, so a result of 0 means a
    // leftover temporary file.
    for (const auto& entry : fs::directory_iterator(nested))
        EXPECT_NE(entry.path().filename().string().rfind(tmp_prefix, 0), 0u) << "no temporary left behind";
}

// A file of any other size is not a raw card: the slot stays empty and the file is never cut or padded.
TEST_F(MemcardFiles, WrongSizeFileLeavesTheSlotEmptyAndTheFileAlone) {
    struct Case {
        size_t size;
        // A full image is 1024 frames of 128 bytes, 131072 in all. A smaller file is reported with
        // its exact size, a larger one only as exceeding the limit.
        const char* problem;
    } cases[] = {{100000, "100000 bytes"}, {0, "0 bytes"}, {kMemcardImageBytes + 64, "more than 131072"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        fs::create_directories(folder);
        const Bytes odd(c.size, 0x5A);
        write_file(card_path(1), odd);
        insert_cards();
        EXPECT_FALSE(memcard_is_present(0));
        EXPECT_EQ(read_file(card_path(1)), odd);
        EXPECT_NE(std::string(memcard_slot_problem(0)).find(c.problem), std::string::npos) << memcard_slot_problem(0);
        EXPECT_TRUE(memcard_is_present(1));
        // Flushing succeeds because an empty slot has nothing to save. The file is compared again
        // afterwards, since a flush is another chance to overwrite it.
        EXPECT_EQ(memcard_flush_all(), 0);
        EXPECT_EQ(read_file(card_path(1)), odd);
    }
}

// Anything but "no such file" is not a new card: the path is left as it is and the slot reports why.
TEST_F(MemcardFiles, UnreadableCardIsNeverFormattedOrReplaced) {
    // A folder in the card's place exists but cannot be read as a card, which sets it apart from a
    // missing file that would be created.
    fs::create_directories(card_path(1));
    // The file inside shows that the folder was not removed and made anew.
    write_file(card_path(1) / "keep", {1, 2, 3});
    insert_cards();
    EXPECT_FALSE(memcard_is_present(0));
    const std::string problem = memcard_slot_problem(0);
    EXPECT_NE(problem.find(card_path(1).string()), std::string::npos) << problem;
    EXPECT_NE(problem.find("left as it is"), std::string::npos) << problem;
    EXPECT_TRUE(fs::is_directory(card_path(1)));
    EXPECT_EQ(read_file(card_path(1) / "keep"), (Bytes{1, 2, 3}));
    uint8_t frame[128] = {};
    EXPECT_EQ(memcard_store_frame(0, 0, frame), -1);
    // Storing a frame into the empty slot fails, but flushing and reloading return 0: a slot
    // without a card is not an error for calls that cover both slots.
    EXPECT_EQ(memcard_flush_all(), 0);
    EXPECT_EQ(memcard_reload_bound(), 0);
    EXPECT_FALSE(memcard_is_present(0));
    EXPECT_TRUE(fs::is_directory(card_path(1)));
}

// Paths that are not card files: a FIFO (whose open would wait for a writer for ever), a link to a device and
// a link whose target is gone. Start-up goes on, the slot stays empty, the path is left as it is and the
// problem gives the real reason.
TEST_F(MemcardFiles, PathsThatAreNotCardFilesAreRefusedWithTheirReason) {
    struct Case {
        const char* what;
        void (*make)(const fs::path& at, const fs::path& folder);
        const char* reason;
    } cases[] = {
        {"fifo", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         "not a regular file"},
        {"device link", [](const fs::path& at, const fs::path&) { fs::create_symlink("/dev/zero", at); },
         "not a regular file"},
        {"dangling link",
         [](const fs::path& at, const fs::path& folder) { fs::create_symlink(folder / "gone" / "card.mcd", at); },
         "link to a file that does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case left a special file or link at the same path, so each case starts from
        // a new folder.
        fs::remove_all(folder);
        fs::create_directories(folder);
        c.make(card_path(1), folder);
        // symlink_status looks at the link itself, so a link replaced by a regular file shows up
        // as a changed type.
        const fs::file_status before = fs::symlink_status(card_path(1));
        insert_cards();
        EXPECT_FALSE(memcard_is_present(0));
        EXPECT_TRUE(memcard_is_present(1)) << "the other port is unaffected";
        const std::string problem = memcard_slot_problem(0);
        EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
        EXPECT_NE(problem.find(card_path(1).string()), std::string::npos) << problem;
        EXPECT_NE(problem.find("the slot stays empty"), std::string::npos) << problem;
        // An exclusive create on a dangling link fails with this text, which would hide the real
        // reason from the user.
        EXPECT_EQ(problem.find("File exists"), std::string::npos) << problem;
        EXPECT_EQ(problem.find("in memory only"), std::string::npos) << problem;
        EXPECT_EQ(fs::symlink_status(card_path(1)).type(), before.type());
        // A plain create would follow the link and make its target, so the folder it points into
        // must still be missing.
        EXPECT_FALSE(fs::exists(folder / "gone")) << "nothing created behind the link";
        EXPECT_EQ(memcard_flush_all(), 0);
    }
}

TEST_F(MemcardFiles, ReadOnlyCardLoadsButIsNeverRewritten) {
    fs::create_directories(folder);
    Bytes image = formatted_image();
    // Byte 5000 is in frame 39 at offset 8 (39 * 128 = 4992). The mark tells the loaded file from
    // a freshly formatted image.
    image[5000] = 0x42;
    write_file(card_path(1), image);
    fs::permissions(card_path(1), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    insert_cards();
    ASSERT_TRUE(memcard_is_present(0));
    uint8_t frame[128];
    ASSERT_EQ(memcard_read_sector(0, 5000 / 128, frame), 0);
    EXPECT_EQ(frame[5000 % 128], 0x42);
    std::memset(frame, 0x11, sizeof(frame));
    EXPECT_EQ(memcard_store_frame(0, 3, frame), -1) << "the file refused the frame";
    // Reads the frame back to show that memory still agrees with the file: a store the file
    // refused must not linger in the slot and look saved.
    ASSERT_EQ(memcard_read_sector(0, 3, frame), 0);
    EXPECT_NE(frame[0], 0x11) << "a refused frame is not kept";
    EXPECT_NE(std::string(memcard_slot_problem(0)).find("read-only"), std::string::npos);
    EXPECT_EQ(read_file(card_path(1)), image);
    // Import replaces the whole image, so it is checked apart from the single-frame store.
    EXPECT_EQ(memcard_import_raw(0, formatted_image().data()), -1);
    EXPECT_EQ(read_file(card_path(1)), image);
}

TEST_F(MemcardFiles, DisabledSlotCreatesNothing) {
    const fs::path own = folder / "elsewhere" / "mine.mcd";
    fs::create_directories(own.parent_path());
    // Each slot has a path and an enabled flag. Slot 0 gets its own file in place of the folder's
    // default, and slot 1 is switched off.
    const MemcardSlotPaths paths = {own.c_str(), true, nullptr, false};
    memcard_init_slots(folder.c_str(), &paths);
    EXPECT_TRUE(memcard_is_present(0));
    EXPECT_EQ(read_file(own), formatted_image());
    EXPECT_FALSE(fs::exists(card_path(1)));
    EXPECT_FALSE(memcard_is_present(1));
    EXPECT_FALSE(fs::exists(card_path(2)));
}

TEST_F(MemcardFiles, FrameWriteRewritesOnlyItsOwnFile) {
    insert_cards();
    const ino_t card1 = inode_of(card_path(1));
    const ino_t card2 = inode_of(card_path(2));
    uint8_t frame[128];
    // Every byte differs from the others, so a shifted or partly written frame cannot pass the
    // comparison.
    for (int i = 0; i < 128; ++i) frame[i] = uint8_t(i);
    ASSERT_EQ(memcard_store_frame(1, 900, frame), 0);
    EXPECT_EQ(inode_of(card_path(1)), card1);
    // Saving puts a new file in place of the old one, so the inode changes. Card 1 keeps its inode
    // because its slot was not written.
    EXPECT_NE(inode_of(card_path(2)), card2) << "replaced whole";
    const Bytes saved = read_file(card_path(2));
    EXPECT_TRUE(std::equal(frame, frame + 128, saved.begin() + 900 * 128));
    // Starts at 1 so that a call that left it untouched would fail the check for 0.
    uint32_t dirty = 1;
    memcard_debug_info(1, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 0u);
}

TEST_F(MemcardFiles, FrameAccessIsBounded) {
    insert_cards();
    // Leaves slot 1 without a card, so the last case below fails for its slot although frame 0 is
    // in range.
    memcard_rebind_path(1, "");
    uint8_t frame[128] = {};
    struct Case {
        uint32_t slot, frame;
        // Valid frames run from 0 to 1023 and valid slots are 0 and 1. Read and store must agree
        // on the same limits.
        int32_t result;
    } cases[] = {{0, 0, 0}, {0, 1023, 0}, {0, 1024, -1}, {2, 0, -1}, {1, 0, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(memcard_read_sector(c.slot, c.frame, frame), c.result) << c.slot << "/" << c.frame;
        EXPECT_EQ(memcard_store_frame(c.slot, c.frame, frame), c.result) << c.slot << "/" << c.frame;
    }
    uint8_t buf[64];
    // The image ends at 0x20000, so only 16 of the 64 bytes asked for remain from 0x1FFF0. A read
    // that starts at the end returns 0.
    EXPECT_EQ(memcard_debug_read_buffer(0, 0x1FFF0, 64, buf), 16u);
    EXPECT_EQ(memcard_debug_read_buffer(0, 0x20000, 64, buf), 0u);
    EXPECT_EQ(memcard_debug_read_buffer(1, 0, 64, buf), 0u);
    EXPECT_EQ(memcard_debug_read_buffer(0, 0, 0, buf), 0u);
}

// A Windows-style path: the drive itself is never created, the folders below it are.
TEST_F(MemcardFiles, EnsureDirSkipsTheBareDrive) {
    // On this host a name like C: is an ordinary folder, so it is made beforehand to stand for an
    // existing drive. D: is left out, and the call must not create it.
    fs::create_directories(folder / "C:");
    const fs::path cwd = fs::current_path();
    // The paths below are relative, so the working folder moves into the temporary one. It is put
    // back before the checks, as it belongs to the whole process.
    fs::current_path(folder);
    memcard_ensure_dir("C:\\one\\two\\");
    memcard_ensure_dir("D:\\one\\");
    fs::current_path(cwd);
    EXPECT_TRUE(fs::is_directory(folder / "C:" / "one" / "two"));
    EXPECT_FALSE(fs::exists(folder / "D:"));
}

// A folder of `length` characters below base, in components of at most 200.
fs::path folder_of_length(const fs::path& base, size_t length) {
    // Each step adds a slash and up to 200 characters. From a base of 30 to 505 the sizes are 30,
    // 231, 432 and 505, the last step adding 1 + 72. A path one character short cannot grow, since
    // a slash needs a name after it; the caller checks the length for that reason.
    std::string path = base.string();
    while (path.size() + 1 < length) path += "/" + std::string(std::min<size_t>(200, length - path.size() - 1), 'd');
    return path;
}

// A folder path of any length names the two ports' own files: cut short, it once named one file "card" for
// both. A path too long for the host leaves the slots empty with the host's reason and writes nothing.
TEST_F(MemcardFiles, LongFolderPathsKeepTwoCardsAndTooLongOnesAreRefused) {
    const struct {
        // With "/card1.mcd" a folder of 505 makes 515 characters, and the digit that tells the
        // ports apart is the 511th. A path cut before it would give both ports one name.
        size_t length;
        bool usable;
    } cases[] = {{505, true}, {1500, true}, {PATH_MAX + 100, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path dir = folder_of_length(folder, c.length);
        ASSERT_EQ(dir.string().size(), c.length);
        memcard_init(dir.c_str());
        if (c.usable) {
            Bytes frame(128, 0x37);
            ASSERT_EQ(memcard_store_frame(0, 1, frame.data()), 0);
            // Frame 1 starts at byte 128. Card 2 must still be blank, which proves that the write
            // did not reach a shared file.
            Bytes card1 = formatted_image();
            std::copy(frame.begin(), frame.end(), card1.begin() + 128);
            EXPECT_EQ(read_file(dir / "card1.mcd"), card1);
            EXPECT_EQ(read_file(dir / "card2.mcd"), formatted_image());
            EXPECT_TRUE(memcard_is_present(1));
        } else {
            for (uint32_t slot : {0u, 1u}) {
                EXPECT_FALSE(memcard_is_present(slot));
                // The expected text comes from strerror, so it follows the host's own wording.
                EXPECT_NE(std::string(memcard_slot_problem(slot)).find(std::strerror(ENAMETOOLONG)), std::string::npos)
                    << memcard_slot_problem(slot);
            }
            // Walks everything below the base, but only regular files count: folders left on the
            // way do not fail the test.
            for (const auto& e : fs::recursive_directory_iterator(folder))
                EXPECT_FALSE(e.is_regular_file()) << e.path();
        }
    }
}

TEST_F(MemcardFiles, ImportReportsAFileItCouldNotWrite) {
    insert_cards();
    Bytes image = formatted_image();
    // Byte 200 lies in frame 1, whose checksum no longer fits after this change. The import still
    // succeeds and the file holds the image byte for byte.
    image[200] = 0x99;
    EXPECT_EQ(memcard_import_raw(0, image.data()), 0);
    EXPECT_EQ(read_file(card_path(1)), image);

    write_file(folder / "plain", {0});
    const fs::path impossible = folder / "plain" / "card.mcd";  // below a regular file
    // Binding succeeds even though no file can exist at this path; the problem surfaces as a
    // failed result when the import tries to write.
    EXPECT_EQ(memcard_rebind_path(1, impossible.c_str()), 0);
    EXPECT_EQ(memcard_import_raw(1, image.data()), -1);
    EXPECT_NE(std::string(memcard_slot_problem(1)), "");
    EXPECT_EQ(memcard_import_raw(0, nullptr), -1);
    EXPECT_EQ(memcard_import_raw(2, image.data()), -1);
    EXPECT_EQ(memcard_format_file(impossible.c_str()), -1);
    EXPECT_EQ(memcard_format_file(""), -1);
}

TEST_F(MemcardFiles, ReloadAndRebind) {
    insert_cards();
    Bytes changed = formatted_image();
    // Frame n describes block n, so bytes 128 and 384 mark blocks 1 and 3. The summary counts from
    // zero and shows them as used[0] and used[2].
    changed[128] = 0x51;  // block 1 in use
    changed[3 * 128] = 0x53;
    write_file(card_path(2), changed);
    // The file was changed behind the loaded slot, and the reload must take the file's content
    // instead of writing the old image over it.
    EXPECT_EQ(memcard_reload_bound(), 0);
    Bytes exported(kMemcardImageBytes);
    ASSERT_EQ(memcard_export_raw(1, exported.data()), 0);
    EXPECT_EQ(exported, changed);

    MemcardFileSummary summary{};
    ASSERT_EQ(memcard_summary_path(card_path(2).c_str(), &summary), 0);
    EXPECT_EQ(summary.exists, 1u);
    EXPECT_EQ(summary.formatted, 1u);
    EXPECT_EQ(summary.used_blocks, 2u);
    EXPECT_EQ(summary.used[0], 1);
    EXPECT_EQ(summary.used[2], 1);
    EXPECT_EQ(summary.block_count, 15u);
    // A missing file is an answer and not a failure: the call returns 0 and clears exists.
    ASSERT_EQ(memcard_summary_path((folder / "none.mcd").c_str(), &summary), 0);
    EXPECT_EQ(summary.exists, 0u);
    EXPECT_EQ(memcard_summary_path("x", nullptr), -1);

    // Ten bytes is not a card, so the reload must empty a slot that held one until now, and it
    // still returns 0.
    write_file(card_path(1), Bytes(10, 0));
    EXPECT_EQ(memcard_reload_bound(), 0);
    EXPECT_FALSE(memcard_is_present(0));

    const fs::path moved = folder / "moved";
    // Rebinding to a new folder carries the loaded images along, so card 2 appears there with its
    // content. Slot 0 has just been emptied and must not leave a file.
    EXPECT_EQ(memcard_rebind_dir(moved.c_str()), 0);
    EXPECT_EQ(read_file(moved / "card2.mcd"), changed);
    EXPECT_FALSE(fs::exists(moved / "card1.mcd")) << "an empty slot's image is not a card";
    EXPECT_EQ(memcard_rebind_dir(""), -1);
}

}  // namespace
