// Savestates: the container every machine state is written in, the twelve user slots with their requests and
// poll, state digests and the savestate menu image. Grouped by the file that defines each function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "psx_runtime.h"

// ---- savestate_container.cpp: the container format, its writer, check and staged loader -----------------------

constexpr uint32_t kSavestateMagic = 0x50535842u;  // the bytes "BXSP"
constexpr uint32_t kSavestateVersion = 9;
constexpr uint32_t kSavestateOldestVersion = 7;
constexpr uint32_t kSavestateCodegenHash = 0x0BEA7895u;
constexpr uint32_t kSavestateAbiTag = 0x0002001Eu;
constexpr uint32_t kSavestateCodegenVersion = 18;
constexpr uint32_t kSavestateMaxSections = 256;
constexpr uint64_t kSavestateMaxPayload = 0x4000000u;  // 64 MiB, also the largest container
constexpr uint32_t kSavestateRam8mbLayoutBit = 0x384D4252u;

struct SavestateHeader {
    uint32_t magic, version, bios_checksum, entry_pc, codegen_hash, abi_tag, codegen_version, section_count,
        memory_layout;
};
static_assert(sizeof(SavestateHeader) == 36, "the container header is 36 bytes");

struct SavestateSectionHeader {
    uint32_t id;
    uint32_t encoding;  // 0 raw, 1 zlib behind a u32 inflated-length prefix
    uint64_t length;    // stored payload bytes
};
static_assert(sizeof(SavestateSectionHeader) == 16, "a section header is 16 bytes");

enum class SavestateSectionId : uint32_t {
    Cpu = 1,
    Ram = 2,
    Scratchpad = 3,
    Interrupts = 4,
    RootCounters = 5,
    CycleCount = 6,
    Gpu = 7,
    Vram = 8,
    Spu = 9,
    SoundRam = 10,
    Cdrom = 11,
    Dma = 12,
    SerialPort = 13,
    DirtyRamBitmap = 14,
    Mdec = 15,
    IcacheTags = 16,
    ModMemory = 17,
    GameStarted = 18,
    GuestCycleScale = 19,
    CpuTiming = 20,
    SpuCdAudio = 21,
};

// Either an open file or a growing memory buffer. In raw mode nothing is compressed and VRAM comes from the
// mirror while dirty tracking is on (the cheap per-frame snapshot).
struct SavestateWriter {
    FILE* file = nullptr;
    uint8_t* data = nullptr;
    size_t length = 0;
    size_t capacity = 0;
    bool raw = false;
    bool full_vram = false;  // read VRAM back whole even in raw mode, leaving the mirror alone
};

extern "C" {

extern uint32_t g_boot_state_cpu_timing_restored;

// The running machine's memory-layout word (mod arenas, 8 MiB RAM and this build's execution identity).
uint32_t boot_state_memory_layout_word(void);
int boot_state_save_to(SavestateWriter* writer, CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc);
// Writes the container to a temporary file beside path, syncs it and renames it over path: a failed save leaves
// the previous file of that name as it was.
int boot_state_save(CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc, const char* path);
int boot_state_save_buffer(CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out_data,
                           size_t* out_len);
int boot_state_save_buffer_raw(CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out_data,
                               size_t* out_len);
int boot_state_check_buffer(const uint8_t* data, size_t len, uint32_t bios_checksum, uint32_t entry_pc,
                            char* reasons, size_t reasons_size);
// Checks, parses and validates every section before the machine is touched; a device that refuses its bytes
// during the restore rolls the whole machine back to how it was, so a failed load changes nothing.
int boot_state_load_buffer(const uint8_t* data, size_t len, uint32_t bios_checksum, uint32_t entry_pc,
                           CPUState* ctx);
int boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* ctx);
void boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_pc);
void boot_state_trigger_capture(CPUState* ctx);
double boot_state_mono_ms(void);
void boot_state_vram_mirror_reset(void);
int boot_state_last_vram_dirty_rows(void);
int boot_state_last_vram_incremental(void);

// ---- savestate_slots.cpp: slot files, thumbnails, requests and the poll ----------------------------------------

constexpr int kSavestateSlots = 12;
constexpr int kThumbWidth = 128;
constexpr int kThumbHeight = 96;
constexpr uint32_t kThumbMagic = 0x48545350u;  // "PSTH"

// Scope of the slot names: n >= 1 adds "_disc<n>" to them, n <= 0 none (set on each disc swap).
void savestate_set_disc_scope(int n);
int savestate_disc_scope(void);
void savestate_configure(const char* root, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t zidizedo_wordsum);
int savestate_set_title_blocked(int flag);
int savestate_title_blocked(void);
const char* savestate_dir(void);
const char* savestate_root_dir(void);
const char* savestate_bios_token(void);
uint32_t savestate_zidizedo_wordsum(void);
void savestate_get_integrity(uint32_t* out_checksum, uint32_t* out_entry);
int savestate_slot_path(int slot, char* buffer, size_t size);
int savestate_slot_exists(int slot);
int savestate_slot_mtime(int slot, time_t* out_time);
int savestate_read_slot(int slot, uint8_t** out_data, size_t* out_len);
int savestate_slot_compatible(int slot, char* reasons, size_t size);
int savestate_write_slot(int slot, const uint8_t* data, size_t len);
int savestate_capture_thumb(int slot);
int savestate_read_thumb(int slot, uint32_t* pixels, int width, int height);
void savestate_read_hd_residency(int slot);

int savestate_request_save(int slot);
int savestate_request_load(int slot);
int savestate_request_save_protocol(int slot);
int savestate_request_load_protocol(int slot);
int savestate_request_load_blob_protocol(const uint8_t* data, size_t len);
int savestate_pending(void);
void savestate_status_json(char* buffer, size_t size);
int savestate_take_load_completed(void);
int savestate_take_load_failed(void);
int savestate_take_save_failed(void);
uint32_t savestate_last_save_pc(void);
// Called by the execution core at its safe points. A successful load does not return: it resumes the scheduler
// at the loaded pc.
void savestate_poll(CPUState* ctx, uint32_t resume_pc);

// Test hooks: the millisecond clock the save deferral measures (null restores the host clock), and the return
// to the unconfigured start-up state.
void savestate_set_clock_for_test(double (*clock)(void));
void savestate_reset_for_test(void);

// Front-end hooks the poll and the requests call. Presentation provides the real ones; until it is linked in,
// these defaults do nothing.
void psx_frontend_on_savestate_notify(int is_load, int slot, int ok);
void psx_frontend_on_savestate_refused(int is_load, int slot, const char* text);

// ---- state_digest.cpp: CRC-32 fingerprints of the machine's parts -----------------------------------------------

struct CoreDigestParts {
    uint32_t cpu, clk, tim, ram, dirty, mod, total;
};
struct SioDigestParts {
    uint32_t registers, pads, memory_cards, state_machine, tail;
};

uint32_t netplay_cdrom_digest(void);
uint32_t netplay_av_digest(void);
uint32_t netplay_core_digest_parts(const CPUState* ctx, CoreDigestParts* out);
uint32_t netplay_core_digest(const CPUState* ctx);
uint32_t netplay_spu_regs_digest(void);
uint32_t netplay_spu_digest(void);
uint32_t netplay_mdec_digest(void);
uint32_t netplay_aux_digest(void);
uint32_t netplay_spad_digest(void);
uint32_t netplay_dma_digest(void);
uint32_t netplay_sio_digest(void);
uint32_t netplay_sio_digest_parts(SioDigestParts* out);
uint32_t netplay_baseline_ext_digest(void);
uint32_t netplay_master_digest(const CPUState* ctx);
// Test hook: forget the cached PSX_RB_SPU_DIG_REGS_ONLY switch.
void netplay_digest_reload_env_for_test(void);

// ---- savestate_menu.cpp: the 640 x 480 savestate menu image -----------------------------------------------------

constexpr int kMenuWidth = 640;
constexpr int kMenuHeight = 480;

int psx_savestate_menu_set_state(int open, int slot);
void psx_savestate_menu_note_slots_changed(void);
int psx_savestate_menu_needs_present(void);
int psx_savestate_menu_overlay_image(const uint32_t** out_pixels, int* out_width, int* out_height);
int psx_texture_filter_from_ui(int index);

}  // extern "C"
