// The demo disc booted from reset on the built ROM with no game configuration, as the README's first run does:
// the kernel's jump to DEMO.EXE starts the game and sets up the savestate slots with DEMO.EXE's entry; a state
// saved in slot 1 and loaded into a freshly booted machine that another input has led elsewhere runs on to the
// same digests as the run that was never interrupted; the slots of the demo and of a copy with a serial of its
// own, set up as the executable sets them up, never meet; and the self-check's windows run and pass, or report
// DIVERGE under a planted nondeterminism.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cpu/dispatch.h"
#include "cpu/fntrace.h"
#include "cpu/game_start.h"
#include "cpu/scheduler.h"
#include "machine_fixture.h"
#include "savestate/netplay.h"
#include "savestate/savestate_disc.h"
#include "savestate/savestate_game_start.h"
#include "savestate/savestate_slots.h"
#include "shell/guest_start.h"
#include "../support/test_files.h"

namespace demo_game {

using savestate_test::machine_digests;
using savestate_test::MachineDigests;
using savestate_test::TempFolder;

constexpr uint64_t kFrameCycles = 564480;
constexpr uint16_t kNoButtons = 0xFFFF;
constexpr uint16_t kRightHeld = 0xFFFF & ~(1u << 5);
const std::string kDemoCue = ZP_DEMO_DIR "/demo.cue";
std::string s_state_dir;

void set_up_slots(uint32_t entry) {
    savestate_configure(s_state_dir.c_str(), memory_get_bios_checksum(), entry, "zidizedo", 0);
}

// Power-on with the disc in the drive and a pad in port 1 with no button held.
void power_on_with(const std::string& cue) {
    psx_bios_registry_reset_for_test();
    ASSERT_TRUE(psx_bios_activate(&ZidiZEDO_psx_bios_backend));
    psx_scheduler_reset_for_test();
    psx_clear_return_to_lobby();
    fntrace_reset_for_test();
    zp_test_boot_memory(ZP_ROM_IMAGE);
    zp_test_power_on_devices();
    cdrom_init(cue.c_str());
    ASSERT_TRUE(cdrom_has_disc());
    sio_init();
    sio_set_pad_connected(0, true);
    sio_set_pad_state_slot(0, kNoButtons);
    boot_state_vram_mirror_reset_for_test();
    savestate_reset_for_test();
}

// The demo with the context at the reset vector; the slots wait for the game.
void boot_demo(CPUState* ctx, const TempFolder& folder) {
    power_on_with(kDemoCue);
    psx_context_init(ctx);
    ctx->pc = 0xBFC00000u;
    ctx->cop0[12] = 0x00400000u;
    s_state_dir = folder.str();
    savestate_set_game_start_setup(set_up_slots);
}

// The disc as the executable starts it without a game configuration: the guest context, and the slots set up
// when the game starts (with PSX_LOAD_SLOT, when set, staged then), by the start-up's own code.
void boot_as_the_executable(CPUState* ctx, const std::string& cue, const TempFolder& folder) {
    power_on_with(cue);
    GuestStartChoices choices;
    choices.state_dir = folder.path;
    choices.has_disc = true;
    choices.disc = cue;
    prepare_guest_context(ctx, choices);
}

int s_frames = 0;
int s_save_at = -1;
int s_save_slot = 1;
uint64_t s_stop_cycle = 0;
bool s_selfcheck = false;
// Called at each VBlank after the save asked for, with the VBlank's number (from 1).
void (*s_at_frame)(int frame) = nullptr;

void on_vblank() {
    ++s_frames;
    if (s_frames == s_save_at) {
        EXPECT_EQ(savestate_request_save(s_save_slot), 1);
    }
    if (s_at_frame) s_at_frame(s_frames);
    if (s_selfcheck) {
        psx_selfcheck_finish_frame(0);
        psx_selfcheck_flush_load();
    }
    if (psx_cycle_count >= s_stop_cycle) psx_request_return_to_lobby();
}

void run_to(CPUState* ctx, uint64_t stop_cycle) {
    s_frames = 0;
    s_stop_cycle = stop_cycle;
    gpu_set_vblank_callback(on_vblank);
    psx_scheduler_run(ctx);
    gpu_set_vblank_callback(nullptr);
    psx_clear_return_to_lobby();
}

// The machine a state is loaded into has been led elsewhere first: the fresh run holds right for a while (the
// scene moves), so that a load which restored nothing, or only part of the machine, would not reach the
// uninterrupted run's digests.
constexpr int kSaveFrame = 450;  // the demo's scene is up and it reads the pad
constexpr int kLoadFrame = 475;
CPUState s_ctx;
MachineDigests s_at_load_frame;

void note_digests_at_load_frame(int frame) {
    if (frame == kLoadFrame) s_at_load_frame = machine_digests(s_ctx);
}

void steer_then_load(int frame) {
    if (frame == kSaveFrame + 5) sio_set_pad_state_slot(0, kRightHeld);
    if (frame != kLoadFrame) return;
    sio_set_pad_state_slot(0, kNoButtons);
    s_at_load_frame = machine_digests(s_ctx);
    EXPECT_EQ(savestate_request_load(1), 1);
}

TEST(DemoDiscGame, Slot1SavedAndLoadedRunsOnToTheSameDigests) {
    TempFolder folder("demo_slots");
    CPUState& ctx = s_ctx;
    constexpr uint64_t kStop = 520 * kFrameCycles;

    boot_demo(&ctx, folder);
    s_save_at = kSaveFrame;
    s_at_frame = note_digests_at_load_frame;
    run_to(&ctx, kStop);
    s_save_at = -1;
    s_at_frame = nullptr;
    const MachineDigests uninterrupted_at_load_frame = s_at_load_frame;
    EXPECT_EQ(fntrace_is_game_started(), 1);
    EXPECT_EQ(fntrace_game_entry(), 0x80010000u);
    ASSERT_TRUE(savestate_test::finished(false, 1, true));
    ASSERT_EQ(savestate_slot_exists(1), 1);
    char path[1024] = "";
    ASSERT_EQ(savestate_slot_path_for_test(1, path, sizeof path), 1);
    EXPECT_NE(std::string(path).find("state_80010000_slot01.pst"), std::string::npos) << path;
    const MachineDigests uninterrupted = machine_digests(ctx);

    // A fresh machine, its slots named as the first run's, is steered elsewhere, then loads the slot and runs on.
    boot_demo(&ctx, folder);
    savestate_set_game_start_setup(nullptr);
    set_up_slots(0x80010000u);
    s_at_frame = steer_then_load;
    run_to(&ctx, kStop);
    s_at_frame = nullptr;
    EXPECT_NE(s_at_load_frame.core.ram, uninterrupted_at_load_frame.core.ram) << "the input did not lead elsewhere";
    EXPECT_NE(s_at_load_frame.av, uninterrupted_at_load_frame.av) << "the input did not move the scene";
    EXPECT_TRUE(savestate_test::finished(true, 1, true));
    EXPECT_EQ(fntrace_is_game_started(), 1);
    savestate_test::expect_same_machine(machine_digests(ctx), uninterrupted);
    savestate_reset_for_test();
}

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::filesystem::path& p) { return zp_test::read_file_bytes(p); }

void write_file(const std::filesystem::path& p, const Bytes& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The demo disc with a serial of its own: the same image, its TOC and so its fingerprint the same, with a boot
// name in the system area (the sectors before the volume descriptor that nothing reads but a disc's inspection).
std::string make_serial_copy(const TempFolder& folder) {
    Bytes iso = read_file(ZP_DEMO_DIR "/demo.iso");
    const std::string name = "cdrom:\\SLUS_999.99;1";
    EXPECT_GT(iso.size(), 16u * 2048);
    std::copy(name.begin(), name.end(), iso.begin() + 0x200);
    write_file(folder.path / "copy.iso", iso);
    std::ofstream(folder.path / "copy.cue")
        << "FILE \"copy.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
    return (folder.path / "copy.cue").string();
}

// The savestate menu as it lists the slots now, with slot 1 (index 0) selected.
std::vector<uint32_t> menu_listing() {
    psx_savestate_menu_set_state(1, 0);
    psx_savestate_menu_note_slots_changed();
    const uint32_t* pixels = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(psx_savestate_menu_overlay_image(&pixels, &w, &h), 1);
    std::vector<uint32_t> image(pixels, pixels + size_t(w) * size_t(h));
    psx_savestate_menu_set_state(0, 0);
    return image;
}

std::string slot_path(int slot) {
    char path[1024] = "";
    EXPECT_EQ(savestate_slot_path_for_test(slot, path, sizeof path), 1);
    return path;
}

constexpr int kCopyListedFrame = 470;  // the copy's listing is read before its own save
constexpr int kCopySaveFrame = 480;
constexpr int kForeignLoadFrame = 490;
std::vector<uint32_t> s_copy_listing;
std::string s_foreign_state;          // a state of the demo's, put where the copy's slot 1 (index 1) lies
MachineDigests s_after_foreign_load;  // the machine at the VBlank after the foreign load was asked for

void note_digests_after_foreign_load(int frame) {
    if (frame == kForeignLoadFrame + 1) s_after_foreign_load = machine_digests(s_ctx);
}

void on_the_copy(int frame) {
    note_digests_after_foreign_load(frame);
    if (frame == kCopyListedFrame) {
        EXPECT_EQ(savestate_slot_exists(0), 0);
        s_copy_listing = menu_listing();
    }
    if (frame == kForeignLoadFrame && !s_foreign_state.empty()) {
        std::filesystem::copy_file(s_foreign_state, slot_path(1));
        EXPECT_EQ(savestate_request_load(1), 1);
    }
}

// Two discs whose programs start at the same address, with no game configured, as the executable runs them: the
// demo (no serial: its fingerprint names it) and a copy with a serial. A state saved on the demo is not listed on
// the copy, PSX_LOAD_SLOT there does not load it, a save there does not overwrite it; the demo's state put in
// the copy's slot is refused with a line that names both discs, and neither refused load changes the machine
// (it runs on to the digests of a run that never asked); on the demo, PSX_LOAD_SLOT loads its own state.
TEST(DemoDiscGame, EachDiscHasSlotsOfItsOwn) {
    TempFolder folder("disc_slots"), empty("disc_slots_empty"), clean("disc_slots_clean");
    CPUState& ctx = s_ctx;
    constexpr uint64_t kStop = 520 * kFrameCycles;
    const std::string copy = make_serial_copy(folder);
    const std::string demo_id = savestate_disc_identity_of(kDemoCue);
    ASSERT_EQ(demo_id.size(), 8u) << demo_id;
    ASSERT_EQ(savestate_disc_identity_of(copy), "SLUS-99999");

    // The listing of slots that hold nothing.
    savestate_reset_for_test();
    savestate_configure(empty.str().c_str(), 1, 0x80010000u, "zidizedo", 0);
    const std::vector<uint32_t> nothing_listed = menu_listing();

    // The demo: slot 0 saved.
    boot_as_the_executable(&ctx, kDemoCue, folder);
    s_save_at = kSaveFrame;
    s_save_slot = 0;
    run_to(&ctx, kStop);
    const int demo_frames = s_frames;
    const MachineDigests demo_end = machine_digests(ctx);
    const std::string demo_state = slot_path(0);
    EXPECT_EQ(std::filesystem::path(demo_state).filename(), "state_80010000_" + demo_id + "_slot00.pst");
    ASSERT_EQ(savestate_slot_exists(0), 1);
    EXPECT_TRUE(menu_listing() != nothing_listed) << "the demo's own slot is not listed";
    const Bytes demo_bytes = read_file(demo_state);
    const Bytes demo_thumb = read_file(std::filesystem::path(demo_state).replace_extension(".thumb"));

    // The copy, with PSX_LOAD_SLOT=0: nothing to load, nothing listed; its own save and the foreign load.
    setenv("PSX_LOAD_SLOT", "0", 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    boot_as_the_executable(&ctx, copy, folder);
    s_save_at = kCopySaveFrame;
    s_foreign_state = demo_state;
    s_at_frame = on_the_copy;
    run_to(&ctx, kStop);
    s_at_frame = nullptr;
    s_foreign_state.clear();
    unsetenv("PSX_LOAD_SLOT");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    const MachineDigests refused_end = machine_digests(ctx);
    const MachineDigests refused_after_load = s_after_foreign_load;
    const int refused_frames = s_frames;
    EXPECT_NE(out.find("kelvardin: savestates of this disc are named SLUS-99999\n"), std::string::npos) << out;
    EXPECT_NE(out.find("kelvardin: PSX_LOAD_SLOT=0 staged\n"), std::string::npos) << out;
    EXPECT_TRUE(s_copy_listing == nothing_listed) << "the demo's slot is listed on the copy";
    const std::string copy_state = slot_path(0);
    EXPECT_EQ(std::filesystem::path(copy_state).filename(), "state_80010000_SLUS-99999_slot00.pst");
    EXPECT_NE(err.find("boot_state: reject — missing " + copy_state + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("savestate: LOAD FAILED slot 0 " + copy_state + ": missing " + copy_state + "\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("savestate: SAVED slot 0 @"), std::string::npos) << err;
    EXPECT_NE(err.find("boot_state: reject — disc=" + demo_id + "(want SLUS-99999)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("savestate: LOAD FAILED slot 1 "), std::string::npos) << err;
    EXPECT_NE(err.find(": disc=" + demo_id + "(want SLUS-99999)\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("savestate: LOADED"), std::string::npos) << err;
    EXPECT_EQ(read_file(demo_state), demo_bytes) << "the copy's save overwrote the demo's state";
    EXPECT_EQ(read_file(std::filesystem::path(demo_state).replace_extension(".thumb")), demo_thumb);
    ASSERT_EQ(savestate_slot_exists(0), 1);

    // The copy again, asking for nothing: the refused loads left no trace, at once (the demo runs the same
    // program, so only the clock a load would have turned back shows it later) and at the end.
    boot_as_the_executable(&ctx, copy, clean);
    s_save_at = kCopySaveFrame;
    s_at_frame = note_digests_after_foreign_load;
    run_to(&ctx, kStop);
    s_at_frame = nullptr;
    savestate_test::expect_same_machine(s_after_foreign_load, refused_after_load);
    savestate_test::expect_same_machine(machine_digests(ctx), refused_end);
    EXPECT_EQ(s_frames, refused_frames);

    // The demo, with PSX_LOAD_SLOT=0: its own state loads at the game's start, and the run goes on from it (past
    // the frames before the save) to the first run's digests.
    setenv("PSX_LOAD_SLOT", "0", 1);
    testing::internal::CaptureStderr();
    boot_as_the_executable(&ctx, kDemoCue, folder);
    s_save_at = -1;
    run_to(&ctx, kStop);
    unsetenv("PSX_LOAD_SLOT");
    const std::string demo_err = testing::internal::GetCapturedStderr();
    EXPECT_NE(demo_err.find("savestate: LOADED slot 0 -> resuming pc="), std::string::npos) << demo_err;
    EXPECT_LT(s_frames, demo_frames - (kSaveFrame - 400)) << "the load did not move the machine to the saved frame";
    savestate_test::expect_same_machine(machine_digests(ctx), demo_end);

    s_save_slot = 1;
    savestate_set_game_start_setup(nullptr);
    savestate_reset_for_test();
}

struct ScopedSelfcheck {
    explicit ScopedSelfcheck(CPUState* ctx) {
        setenv("PSX_RB_SELFCHECK", "1", 1);
        setenv("PSX_RB_SELFCHECK_INTERVAL", "120", 1);
        setenv("PSX_RB_SELFCHECK_SPAN", "8", 1);
        psx_selfcheck_reset_for_test();
        psx_selfcheck_init(ctx, memory_get_bios_checksum(), 0);  // as the start-up does without a game entry
        s_selfcheck = true;
    }
    ~ScopedSelfcheck() {
        s_selfcheck = false;
        psx_selfcheck_reset_for_test();
        for (const char* v : {"PSX_RB_SELFCHECK", "PSX_RB_SELFCHECK_INTERVAL", "PSX_RB_SELFCHECK_SPAN"}) unsetenv(v);
    }
};

// The first window opens at frame 900 once the game has started; a timer left out of the restore (the planted
// nondeterminism) makes the replays differ.
TEST(DemoDiscGame, SelfcheckWindowsPassAndFindAPlantedNondeterminism) {
    TempFolder folder("demo_selfcheck");
    static CPUState ctx;
    for (const bool planted : {false, true}) {
        boot_demo(&ctx, folder);
        testing::internal::CaptureStderr();
        {
            ScopedSelfcheck on(&ctx);
            if (planted) timers_leave_unrestored_for_test(2);
            run_to(&ctx, 1060 * kFrameCycles);
            timers_leave_unrestored_for_test(-1);
        }
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("kelvardin: selfcheck win#1 snap boundary="), std::string::npos) << log;
        if (planted) {
            EXPECT_NE(log.find("kelvardin: selfcheck win#1 DIVERGE idx="), std::string::npos) << log;
            EXPECT_NE(log.find("kelvardin: selfcheck win#1 FAIL"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find("kelvardin: selfcheck win#1 PASS warm-resim(#2vs#3) 8/8"), std::string::npos) << log;
            EXPECT_EQ(log.find("DIVERGE"), std::string::npos) << log;
        }
    }
    savestate_set_game_start_setup(nullptr);
    savestate_reset_for_test();
}

}  // namespace demo_game
