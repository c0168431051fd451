// Savestates: the container every machine state is written in and the state digests, with the slots (and the
// menu image) through savestate_slots.h. Grouped by the file that defines each function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "diag/netplay_hooks.h"
#include "psx_runtime.h"
#include "savestate/savestate_slots.h"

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
    // The identity of the disc the state was taken on (its serial, or the start of its fingerprint) as plain
    // text, written while one is set: the check refuses a state from another disc instead of overwriting the
    // machine with another game's memory. Its id ("DISC") lies far outside the numbered device sections, so the
    // loader, and every build that does not know it, steps over it; nothing is restored from it.
    DiscIdentity = 0x43534944u,
};
constexpr uint32_t kSavestateDiscIdentityMax = 31;  // bytes of the identity text

extern "C" {

// The running machine's memory-layout word (mod arenas, 8 MiB RAM and this build's execution identity).
uint32_t boot_state_memory_layout_word(void);
// Writes the container to a temporary file beside path, syncs it and renames it over path: a failed save leaves
// the previous file of that name as it was.
int boot_state_save(CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc, const char* path);
int boot_state_save_buffer_raw(CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out_data,
                               size_t* out_len);
// Also refuses a state whose disc identity differs from the running one (reason "disc=THEIRS(want OURS)")
// while a running identity is set; a state without one (an older file) passes.
int boot_state_check_buffer(const uint8_t* data, size_t len, uint32_t bios_checksum, uint32_t entry_pc, char* reasons,
                            size_t reasons_size);
// The identity of the disc in the drive that states are written with and checked against: 1 to 31 letters,
// digits and '-'; anything else (null or empty included) sets none, and then nothing is written or checked.
void boot_state_set_disc_identity(const char* identity);
const char* boot_state_disc_identity(void);
// Checks, parses and validates every section before the machine is touched; a device that refuses its bytes
// during the restore rolls the whole machine back to how it was, so a failed load changes nothing.
int boot_state_load_buffer(const uint8_t* data, size_t len, uint32_t bios_checksum, uint32_t entry_pc, CPUState* ctx);
int boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* ctx);
// Why the last boot_state_load or boot_state_load_buffer refused its state ("" after a load that succeeded).
const char* boot_state_last_reject(void);
// The one-shot boot-state capture: armed with a file, written when the game is marked as started.
void boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_pc);
void boot_state_trigger_capture(CPUState* ctx);
double boot_state_mono_ms(void);
// The VRAM mirror of the raw snapshots: forgotten (the next raw save copies VRAM whole), and what the last save
// copied into it (rows, 512 for all; 1 when only changed rows were copied).
void boot_state_vram_mirror_reset_for_test(void);
int boot_state_last_vram_dirty_rows_for_test(void);
int boot_state_last_vram_incremental_for_test(void);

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

}  // extern "C"
