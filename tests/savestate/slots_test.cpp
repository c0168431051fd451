// Savestate slots: file names per BIOS and disc, the one-time move of older files, thumbnails, requests and
// refusals, the deferred save and its time limit (on an injected clock), and loads that fail and keep the machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "machine_fixture.h"
#include "mods/mod_netplay_profile.h"

namespace {

using namespace savestate_test;
namespace fs = std::filesystem;

constexpr uint32_t kEntry = 0x80010000u;

double s_now = 0;
double fake_clock() { return s_now; }

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string read_text(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The first 12 bytes of a container with that BIOS checksum.
std::vector<uint8_t> legacy_header(uint32_t checksum, uint32_t version = 9) {
    std::vector<uint8_t> b(36, 0);
    wr32(b, 0, 0x50535842u);
    wr32(b, 4, version);
    wr32(b, 8, checksum);
    return b;
}

std::string status() {
    char text[160];
    savestate_status_json(text, sizeof text);
    return text;
}

class Slots : public ::testing::Test {
protected:
    static inline CPUState ctx;
    void SetUp() override {
        boot_machine(&ctx);
        savestate_reset_for_test();
        savestate_set_disc_scope(0);
        s_now = 1000.0;
        savestate_set_clock_for_test(fake_clock);
    }
    void TearDown() override { savestate_reset_for_test(); }
    std::string path_of(int slot) {
        char path[1024];
        return savestate_slot_path_for_test(slot, path, sizeof path) ? std::string(path) : std::string("(none)");
    }
};

TEST_F(Slots, NamesPerBiosAndDisc) {
    EXPECT_EQ(path_of(0), "(none)") << "unconfigured";
    TempFolder folder("names");
    const std::string root = folder.str();
    savestate_configure((root + "//").c_str(), 0x11223344u, kEntry, "zidizedo", 0);
    EXPECT_EQ(std::string(savestate_dir()), root + "/zidizedo");
    EXPECT_TRUE(fs::is_directory(root + "/zidizedo"));
    // A game's disc number names the slots; without one, the disc's identity does (an unusable one names none).
    struct Case {
        int disc;
        const char* identity;
        int slot;
        std::string name;
    } cases[] = {
        {0, nullptr, 3, "/zidizedo/state_80010000_slot03.pst"},
        {0, nullptr, 0, "/zidizedo/state_80010000_slot00.pst"},
        {0, nullptr, 11, "/zidizedo/state_80010000_slot11.pst"},
        {2, nullptr, 3, "/zidizedo/state_80010000_disc2_slot03.pst"},
        {-1, nullptr, 3, "/zidizedo/state_80010000_slot03.pst"},
        {0, nullptr, 12, ""},
        {0, nullptr, -1, ""},
        {0, "SLUS-99999", 3, "/zidizedo/state_80010000_SLUS-99999_slot03.pst"},
        {0, "5d0c1a2b", 11, "/zidizedo/state_80010000_5d0c1a2b_slot11.pst"},
        {2, "SLUS-99999", 3, "/zidizedo/state_80010000_disc2_slot03.pst"},
        {0, "../up", 3, "/zidizedo/state_80010000_slot03.pst"},
    };
    for (const Case& c : cases) {
        savestate_set_disc_identity(c.identity);
        savestate_set_disc_scope(c.disc);
        EXPECT_EQ(path_of(c.slot), c.name.empty() ? "(none)" : root + c.name) << c.disc << " " << c.slot;
    }
    savestate_set_disc_identity(nullptr);
    char small[8];
    EXPECT_EQ(savestate_slot_path_for_test(0, small, sizeof small), 0) << "a path that does not fit is no path";

    // Without a BIOS token the slots live in the root itself.
    savestate_set_disc_scope(0);
    savestate_configure(root.c_str(), 1, 0x80020000u, "", 0);
    EXPECT_EQ(path_of(1), root + "/state_80020000_slot01.pst");
}

TEST_F(Slots, OlderFilesMoveOnceIntoTheirBiosFolder) {
    TempFolder folder("migrate");
    const fs::path root = folder.path;
    constexpr uint32_t kZidizedoSum = 0x0BADF00Du;
    write_bytes(root / "state_80010000_slot07.pst", legacy_header(kZidizedoSum));
    write_bytes(root / "state_1234_slot07.pst", legacy_header(0x55555555u));
    write_bytes(root / "state_ABCD_slot02.pst", {1, 2, 3});                              // unreadable as a header
    write_bytes(root / "state_80010000_disc2_slot01.pst", legacy_header(kZidizedoSum));  // has a disc token
    write_bytes(root / "state_80010000_slot7.pst", legacy_header(kZidizedoSum));         // one slot digit
    write_bytes(root / "scph1001" / "state_EEEE_slot00.pst", {9});
    write_bytes(root / "state_EEEE_slot00.pst", legacy_header(0x1u));  // target taken: skipped
    testing::internal::CaptureStdout();
    savestate_configure(root.c_str(), kZidizedoSum, kEntry, "zidizedo", kZidizedoSum);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(fs::exists(root / "zidizedo" / "state_80010000_slot07.pst"));
    EXPECT_TRUE(fs::exists(root / "scph1001" / "state_1234_slot07.pst"));
    EXPECT_TRUE(fs::exists(root / "scph1001" / "state_ABCD_slot02.pst"));
    EXPECT_TRUE(fs::exists(root / "state_80010000_disc2_slot01.pst"));
    EXPECT_TRUE(fs::exists(root / "state_80010000_slot7.pst"));
    EXPECT_TRUE(fs::exists(root / "state_EEEE_slot00.pst"));
    EXPECT_EQ(read_text(root / ".pst_bios_isolated"), "kelvardin-pst-bios-isolated-v1\nmoved=3\nskipped=1\n");
    EXPECT_EQ(out,
              "kelvardin: savestate BIOS isolate — migrated 3 legacy .pst (skipped 1) under " + root.string() + "\n");

    // The marker keeps a second configure from moving anything.
    write_bytes(root / "state_80010000_slot05.pst", legacy_header(kZidizedoSum));
    savestate_configure(root.c_str(), kZidizedoSum, kEntry, "zidizedo", kZidizedoSum);
    EXPECT_TRUE(fs::exists(root / "state_80010000_slot05.pst"));
    EXPECT_FALSE(fs::exists(root / "zidizedo" / "state_80010000_slot05.pst"));
}

// With a disc token in the names, slot files named without one are not listed, and a line says how many there are
// and why; files with a disc number or a disc identity are not among them.
TEST_F(Slots, FilesWithoutADiscTokenAreCountedOnce) {
    TempFolder folder("undiscd");
    const fs::path dir = folder.path / "zidizedo";
    for (const char* name :
         {"state_80010000_slot00.pst", "state_80010000_slot03.pst", "state_80010000_disc2_slot01.pst",
          "state_80010000_SLUS-99999_slot01.pst", "state_80010000_5d0c1a2b_slot02.pst", "state_80010000_slot00.thumb"})
        write_bytes(dir / name, legacy_header(1));
    write_bytes(folder.path / ".pst_bios_isolated", {});
    for (const char* identity : {"SLUS-99999", "5d0c1a2b"}) {
        SCOPED_TRACE(identity);
        savestate_set_disc_identity(identity);
        testing::internal::CaptureStdout();
        savestate_configure(folder.str().c_str(), 1, kEntry, "zidizedo", 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "kelvardin: 2 savestate(s) in " + dir.string() +
                      " predate per-disc naming and are not listed; nothing in them says which disc they were taken "
                      "on, so rename with the disc token to use one.\n");
        EXPECT_EQ(savestate_slot_exists(0), 0);
        EXPECT_EQ(savestate_slot_exists(1), identity[0] == 'S' ? 1 : 0);
    }
    savestate_set_disc_identity(nullptr);
    testing::internal::CaptureStdout();
    savestate_configure(folder.str().c_str(), 1, kEntry, "zidizedo", 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "without a disc token they are the slots";
    EXPECT_EQ(savestate_slot_exists(0), 1);
}

TEST_F(Slots, WithAWordSumOfZeroEveryFileGoesToScph1001) {
    TempFolder folder("migrate0");
    write_bytes(folder.path / "state_80010000_slot07.pst", legacy_header(0));
    savestate_configure(folder.str().c_str(), 0, kEntry, "scph1001", 0);
    EXPECT_TRUE(fs::exists(folder.path / "scph1001" / "state_80010000_slot07.pst"));
}

TEST_F(Slots, ThumbnailsRoundTripAndRefuseOtherSizes) {
    TempFolder folder("thumbs");
    savestate_configure(folder.str().c_str(), 1, kEntry, "zidizedo", 0);
    std::vector<uint32_t> pixels(128 * 96, 0x12345678u);
    EXPECT_EQ(savestate_read_thumb(4, pixels.data(), 128, 96), 0) << "no file yet";
    ASSERT_EQ(savestate_capture_thumb(4), 1);
    const fs::path file = fs::path(folder.str()) / "zidizedo" / "state_80010000_slot04.thumb";
    EXPECT_EQ(fs::file_size(file), 49164u);
    ASSERT_EQ(savestate_read_thumb(4, pixels.data(), 128, 96), 1);
    // The display is off after power-on: every pixel is opaque black.
    for (uint32_t p : pixels) ASSERT_EQ(p, 0xFF000000u);
    EXPECT_EQ(savestate_read_thumb(4, pixels.data(), 127, 96), 0);
    EXPECT_EQ(savestate_read_thumb(4, pixels.data(), 128, 95), 0);
    EXPECT_EQ(savestate_read_thumb(12, pixels.data(), 128, 96), 0);

    struct Damage {
        const char* name;
        size_t at;
        uint32_t value;
    } damages[] = {{"magic", 0, 0x48545351u}, {"width", 4, 64}, {"height", 8, 48}};
    for (const Damage& d : damages) {
        std::vector<uint8_t> bytes(49164, 0);
        wr32(bytes, 0, 0x48545350u);
        wr32(bytes, 4, 128);
        wr32(bytes, 8, 96);
        wr32(bytes, d.at, d.value);
        write_bytes(file, bytes);
        EXPECT_EQ(savestate_read_thumb(4, pixels.data(), 128, 96), 0) << d.name;
    }
    write_bytes(file, std::vector<uint8_t>(100, 0));
    EXPECT_EQ(savestate_read_thumb(4, pixels.data(), 128, 96), 0) << "short file";
}

TEST_F(Slots, RequestsAreRefusedWithTheirReasons) {
    EXPECT_EQ(savestate_request_save(0), 0) << "not configured";
    EXPECT_EQ(savestate_request_load(0), 0);
    TempFolder folder("requests");
    savestate_configure(folder.str().c_str(), 1, kEntry, "zidizedo", 0);
    EXPECT_EQ(savestate_request_save(12), 0);
    EXPECT_EQ(savestate_request_load(-1), 0);
    EXPECT_EQ(savestate_pending(), 0);

    ASSERT_EQ(savestate_request_save(2), 1);
    ASSERT_EQ(savestate_request_load(3), 1);
    EXPECT_EQ(savestate_pending(), 1);
    EXPECT_EQ(status(), "\"generation\":0,\"pending\":1,\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":3");

    // A title block cancels everything queued and refuses new requests.
    EXPECT_EQ(savestate_set_title_blocked(7), 1);
    EXPECT_EQ(savestate_title_blocked(), 1);
    EXPECT_EQ(status(), "\"generation\":0,\"pending\":0,\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":3")
        << "cancelled: nothing was performed";
    ctx.pc = 0x80010040u;
    savestate_poll(&ctx, ctx.pc);
    EXPECT_EQ(savestate_slot_exists(2), 0) << "the cancelled save is not taken later";
    EXPECT_EQ(savestate_request_save(2), 0);
    EXPECT_EQ(savestate_set_title_blocked(0), 0);
    EXPECT_EQ(savestate_request_save(2), 1);
}

TEST_F(Slots, AnActiveTitleNetplayProfileForbiddingSavestatesRefusesRequests) {
    TempFolder folder("profile");
    savestate_configure(folder.str().c_str(), 1, kEntry, "zidizedo", 0);
    PSXModNetplayProfile profile{};
    profile.simulation_plugin = "title.sim";
    profile.version = "rules-1";
    profile.savestates_supported = 0;
    psx_mod_netplay_profile_forget_for_test();
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    // Registered but not governing a session: requests go ahead.
    EXPECT_EQ(savestate_request_save(1), 1);
    psx_mod_netplay_set_active(1);
    EXPECT_EQ(savestate_request_save(2), 0);
    EXPECT_EQ(savestate_request_load(2), 0);
    psx_mod_netplay_set_active(0);
    EXPECT_EQ(savestate_request_load(2), 1);
    psx_mod_netplay_profile_forget_for_test();
}

TEST_F(Slots, ASaveWithoutASafeResumePcIsDeferredThenFailsAfterTwoSeconds) {
    TempFolder folder("defer");
    savestate_configure(folder.str().c_str(), 1, kEntry, "zidizedo", 0);
    ASSERT_EQ(savestate_request_save(5), 1);
    ASSERT_EQ(savestate_request_load(6), 1);
    ctx.pc = 0;
    ctx.gpr[31] = 0x80000080u;  // an exception vector is never a resume pc
    savestate_poll(&ctx, 0);
    EXPECT_EQ(savestate_pending(), 1);
    s_now += 1999.0;
    savestate_poll(&ctx, 0);
    EXPECT_EQ(savestate_pending(), 1) << "still deferring; the load waits behind it";
    EXPECT_EQ(savestate_outcome().generation, 0u) << "nothing finished yet";
    s_now += 1.0;
    testing::internal::CaptureStderr();
    savestate_poll(&ctx, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: SAVE FAILED slot 5 — no safe resume PC"), std::string::npos) << err;
    EXPECT_EQ(savestate_slot_exists(5), 0);
    // The load went on in the same poll; slot 6 has no file, so it failed and changed nothing.
    EXPECT_NE(err.find("savestate: LOAD FAILED slot 6"), std::string::npos) << err;
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(status(), "\"generation\":2,\"pending\":0,\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":6");
}

TEST_F(Slots, SaveGoesAheadWithAHintOrAtTheContextPc) {
    TempFolder folder("save");
    savestate_configure(folder.str().c_str(), 1, kEntry, "zidizedo", 0);
    struct Case {
        const char* name;
        uint32_t ctx_pc, hint, saved_pc;
    } cases[] = {
        {"hint given", 0x80010100u, 0x80010200u, 0x80010200u},
        {"hint 0, the context pc is the fallback", 0x80010300u, 0, 0x80010300u},
        {"unaligned hint is passed over", 0x80010400u, 0x80010202u, 0x80010400u},
    };
    int slot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(savestate_request_save(slot), 1);
        ctx.pc = c.ctx_pc;
        savestate_poll(&ctx, c.hint);
        EXPECT_TRUE(finished(false, slot, true));
        EXPECT_EQ(savestate_slot_exists(slot), 1);
        time_t when = 0;
        EXPECT_EQ(savestate_slot_mtime(slot, &when), 1);
        EXPECT_GT(when, 0);
        // The slot holds a container this machine accepts (the load's own check), resuming where the save said.
        const std::string text = read_text(path_of(slot));
        const std::vector<uint8_t> saved(text.begin(), text.end());
        char reasons[128] = "x";
        EXPECT_EQ(boot_state_check_buffer(saved.data(), saved.size(), 1, kEntry, reasons, sizeof reasons), 1);
        EXPECT_STREQ(reasons, "");
        ASSERT_GE(saved.size(), 36u);
        EXPECT_EQ(rd32(saved, 8), 1u) << "the configured BIOS checksum";
        EXPECT_EQ(rd32(saved, 12), kEntry) << "the configured entry pc";
        EXPECT_EQ(container_pc(saved), c.saved_pc);
        uint32_t thumb[128 * 96];
        EXPECT_EQ(savestate_read_thumb(slot, thumb, 128, 96), 1);
        ++slot;
    }
    EXPECT_EQ(ctx.pc, 0x80010400u) << "the live context keeps its own pc";
}

TEST_F(Slots, FailedLoadsLeaveTheMachineAsItWas) {
    TempFolder folder("loadfail");
    savestate_configure(folder.str().c_str(), 1, kEntry, "zidizedo", 0);
    // A container whose CPU pc is 0 cannot be resumed.
    ctx.pc = 0;
    char first[1024];
    ASSERT_EQ(savestate_slot_path_for_test(1, first, sizeof first), 1);
    fs::create_directories(fs::path(first).parent_path());
    ASSERT_EQ(boot_state_save(&ctx, 1, kEntry, first), 1);  // as the slot poll writes a save
    const std::string bytes = read_text(first);
    const std::vector<uint8_t> saved(bytes.begin(), bytes.end());
    const uint8_t* data = saved.data();
    const size_t len = saved.size();
    std::vector<uint8_t> wrong_bios = saved;
    wr32(wrong_bios, 8, 2);
    write_bytes(path_of(2), wrong_bios);
    // A state cut short (a copy that did not finish): its sections run past the end of the file.
    write_bytes(path_of(3), std::vector<uint8_t>(data, data + len / 2));
    // The running machine is somewhere else entirely.
    ctx.pc = 0x80010040u;
    ctx.gpr[4] = 0xCAFEF00Du;
    memory_get_ram_ptr()[0x1000] = 0x5A;
    settle_devices();
    const uint32_t before = netplay_master_digest(&ctx);
    struct Case {
        const char* name;
        int slot;
        const char* why;  // what the failure line says after the slot's path
    } cases[] = {{"resume pc 0", 1, "resume pc=0x00000000"},
                 {"other BIOS", 2, ": bios=00000002(want 00000001)\n"},
                 {"no file", 9, ": missing "},
                 {"truncated", 3, " past the end"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(savestate_request_load(c.slot), 1);
        testing::internal::CaptureStderr();
        savestate_poll(&ctx, 0x80010040u);
        const std::string err = testing::internal::GetCapturedStderr();
        const size_t failed = err.find("savestate: LOAD FAILED");
        ASSERT_NE(failed, std::string::npos) << err;
        EXPECT_NE(err.find(c.why, failed), std::string::npos) << "the failure line names why\n" << err;
        EXPECT_TRUE(finished(true, c.slot, false));
        EXPECT_EQ(netplay_master_digest(&ctx), before);
        EXPECT_EQ(ctx.gpr[4], 0xCAFEF00Du);
    }
}

// Whatever lies at a slot path is taken only as a regular file: a FIFO there (whose open would wait for a
// writer) does not hold the main thread, and a folder is named as what it is. Loading the slot fails at once
// and says why.
TEST_F(Slots, WhatLiesAtASlotPathIsTakenOnlyAsARegularFile) {
    TempFolder folder("notafile");
    savestate_configure(folder.str().c_str(), 1, kEntry, "zidizedo", 0);
    const std::string slot = path_of(3);
    struct Case {
        const char* name;
        bool fifo;
    } cases[] = {{"FIFO", true}, {"folder", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(slot);
        if (c.fifo)
            ASSERT_EQ(::mkfifo(slot.c_str(), 0600), 0);
        else
            ASSERT_TRUE(fs::create_directories(slot));
        testing::internal::CaptureStderr();
        auto attempt = std::async(std::launch::async, [&] {
            EXPECT_EQ(savestate_request_load(3), 1);
            savestate_poll(&ctx, 0x80010040u);
            return bool(finished(true, 3, false));
        });
        // Only a guard against a hang: on the mended code every attempt fails without waiting.
        if (attempt.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            do {  // a writer that comes and goes lets each blocked open go on
                const int writer = ::open(slot.c_str(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0) ::close(writer);
            } while (attempt.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
            testing::internal::GetCapturedStderr();
            ADD_FAILURE() << "opening the slot waited on the FIFO";
            continue;
        }
        EXPECT_TRUE(attempt.get());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("boot_state: reject — " + slot + " is not a regular file\n"), std::string::npos) << err;
        EXPECT_EQ(err.find("bad size"), std::string::npos) << err;
        EXPECT_EQ(fs::symlink_status(slot).type(), c.fifo ? fs::file_type::fifo : fs::file_type::directory);
    }
}

}  // namespace
