// BIOS backends: the registry of the backends the program knows, the built-in backend's merged dispatch table,
// and activation, which hands the chosen backend's data to the bus and the dispatch loop below.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bios/bios.h"
#include "bus/bus.h"
#include "cpu/dispatch.h"
#include "cpu/game_start.h"
#include "diag/debug_hooks.h"
#include "diag/diag.h"
#include "diag/diag_state.h"
#include "diag/mod_hooks.h"
#include "timing/timing.h"

extern "C" {

// The generated BIOS units (generated/bios): the dispatch rows of the three address groups (the ROM routines
// in three units), the kernel's bodies and patch ranges, and the identity of the image they come from.
const PsxDispatchEntry* zidizedo_rom0_psx_dispatch_rows(uint32_t* count);
const PsxDispatchEntry* zidizedo_rom1_psx_dispatch_rows(uint32_t* count);
const PsxDispatchEntry* zidizedo_rom2_psx_dispatch_rows(uint32_t* count);
const PsxDispatchEntry* zidizedo_kernel_psx_dispatch_rows(uint32_t* count);
const PsxDispatchEntry* zidizedo_shell_psx_dispatch_rows(uint32_t* count);
const PsxBiosKernelBody* zidizedo_kernel_psx_kernel_bodies(uint32_t* count);
const PsxBiosPatchRange* zidizedo_kernel_psx_kernel_patch_ranges(uint32_t* count);
extern const uint32_t zidizedo_image_crc32;
extern const uint32_t zidizedo_image_word_sum;
extern const char zidizedo_image_sha256[];

void ZidiZEDO_psx_dispatch(CPUState* ctx, uint32_t target);
void ZidiZEDO_psx_dispatch_call(CPUState* ctx, uint32_t target, uint32_t return_pc);

// The built-in backend: our own boot ROM image (bios/zidizedo.bin) and its generated routines. The image
// record's identity fields are the digests the build computed over that image. The event-call shortcut's
// anchor is deliver's return point after an event handler (RAM 0x26D4).
PsxBiosImage ZidiZEDO_psx_bios_image = {0x500u, 0x4BA0u, 0x1E4D4u, 0x30000u,   0x800026D4u, 0x80000u,
                                        0u,     0u,      "",       "ZIDIZEDO", 1u};
PsxBiosBackend ZidiZEDO_psx_bios_backend = {
    &ZidiZEDO_psx_bios_image, &ZidiZEDO_psx_dispatch, &ZidiZEDO_psx_dispatch_call, nullptr, 0, nullptr, 0};

// The link-time list of built-in backends.
static const PsxBiosBackend* const s_builtin_list[] = {&ZidiZEDO_psx_bios_backend};
const PsxBiosBackend* const* psx_bios_builtin_registry = s_builtin_list;
uint32_t psx_bios_builtin_registry_count = 1;

}  // extern "C"

namespace {

const PsxBiosBackend* s_registry[kPsxBiosRegistryCapacity];
uint32_t s_registry_count = 0;
bool s_registry_seeded = false;

// The built-in backend's tables: the units' rows merged into one table sorted by key (kernel RAM keys, then ROM
// keys with the shell's ROM copy among them), and the identity of the image.
std::vector<PsxDispatchEntry> s_zidizedo_rows;

void prepare_builtin() {
    if (!s_zidizedo_rows.empty()) return;
    for (auto rows_of :
         {zidizedo_kernel_psx_dispatch_rows, zidizedo_rom0_psx_dispatch_rows, zidizedo_rom1_psx_dispatch_rows,
          zidizedo_rom2_psx_dispatch_rows, zidizedo_shell_psx_dispatch_rows}) {
        uint32_t n = 0;
        const PsxDispatchEntry* rows = rows_of(&n);
        s_zidizedo_rows.insert(s_zidizedo_rows.end(), rows, rows + n);
    }
    std::stable_sort(s_zidizedo_rows.begin(), s_zidizedo_rows.end(),
                     [](const PsxDispatchEntry& a, const PsxDispatchEntry& b) { return a.key < b.key; });
    uint32_t bodies = 0, ranges = 0;
    ZidiZEDO_psx_bios_backend.kernel_bodies = zidizedo_kernel_psx_kernel_bodies(&bodies);
    ZidiZEDO_psx_bios_backend.kernel_body_count = bodies;
    ZidiZEDO_psx_bios_backend.kernel_patch_ranges = zidizedo_kernel_psx_kernel_patch_ranges(&ranges);
    ZidiZEDO_psx_bios_backend.kernel_patch_range_count = ranges;
    ZidiZEDO_psx_bios_image.crc32 = zidizedo_image_crc32;
    ZidiZEDO_psx_bios_image.word_sum = zidizedo_image_word_sum;
    ZidiZEDO_psx_bios_image.sha256_hex = zidizedo_image_sha256;
}

void seed_registry() {
    if (s_registry_seeded) return;
    s_registry_seeded = true;
    prepare_builtin();
    for (uint32_t i = 0; i < psx_bios_builtin_registry_count && s_registry_count < kPsxBiosRegistryCapacity; ++i)
        if (psx_bios_builtin_registry[i]) s_registry[s_registry_count++] = psx_bios_builtin_registry[i];
}

struct RegistryCtor {
    RegistryCtor() { seed_registry(); }
} s_registry_ctor;

}  // namespace

extern "C" {

int psx_bios_register(const PsxBiosBackend* backend) {
    seed_registry();
    if (!backend || !backend->image) return 0;
    for (uint32_t i = 0; i < s_registry_count; ++i)
        if (s_registry[i] == backend) return 1;
    if (s_registry_count >= kPsxBiosRegistryCapacity) return 0;
    s_registry[s_registry_count++] = backend;
    return 1;
}

uint32_t psx_bios_registry_seeded_count(void) {
    seed_registry();
    return s_registry_count;
}

const PsxBiosBackend* psx_bios_registry_get(uint32_t index) {
    seed_registry();
    return index < s_registry_count ? s_registry[index] : nullptr;
}

const PsxBiosBackend* psx_bios_find(const char* id) {
    seed_registry();
    if (!id) return nullptr;
    for (uint32_t i = 0; i < s_registry_count; ++i) {
        const char* own = s_registry[i]->image->id;
        if (own && std::strcmp(own, id) == 0) return s_registry[i];
    }
    return nullptr;
}

const PsxBiosBackend* psx_bios_bundled(void) {
    seed_registry();
    for (uint32_t i = 0; i < s_registry_count; ++i)
        if (s_registry[i]->image->built_in) return s_registry[i];
    return nullptr;
}

int psx_bios_has_selectable(void) {
    seed_registry();
    for (uint32_t i = 0; i < s_registry_count; ++i)
        if (!s_registry[i]->image->built_in) return 1;
    return 0;
}

namespace {
// Our own kernel's stops, noted as the dispatch loop meets them (below).
void note_kernel_stop(CPUState* ctx, uint32_t p);
constexpr uint32_t kOurExecReturn = 0xBFC06694u;
}  // namespace

int psx_bios_activate(const PsxBiosBackend* backend) {
    if (!backend || !backend->image) return 0;
    psx_bios_active = backend;
    psx_bios_image = *backend->image;
    psx_bios_kernel_bodies = backend->kernel_bodies;
    psx_bios_kernel_body_count = uint32_t(backend->kernel_body_count);
    psx_bios_kernel_patch_ranges = backend->kernel_patch_ranges;
    psx_bios_kernel_patch_range_count = uint32_t(backend->kernel_patch_range_count);
    psx_dispatch_take_layout(&psx_bios_image);
    // Our own kernel's stops and routine names are known for the built-in backend only.
    const bool built_in = backend == &ZidiZEDO_psx_bios_backend;
    if (built_in) prepare_builtin();
    // The same ROM run by an interpreting backend stops at the same places and says so the same way.
    const bool our_rom = built_in || backend->image == ZidiZEDO_psx_bios_backend.image;
    g_psx_dispatch_rom_note = our_rom ? note_kernel_stop : nullptr;
    // Our ROM's execute routine enters a program with jalr and resumes at 0xBFC06694: a dispatch returning
    // there is the kernel's jump to a program (the boot executable first of all).
    fntrace_set_exec_return(our_rom ? kOurExecReturn : 0);
    g_psx_dispatch_routine_rows = built_in ? s_zidizedo_rows.data() : nullptr;
    g_psx_dispatch_routine_row_count = built_in ? uint32_t(s_zidizedo_rows.size()) : 0;
    // The kernel-bless check takes its window from the image on its next use.
    psx_kernel_bless_reset_for_boot();
    psx_bios_hle_configure(0, 0);
    return 1;
}

void psx_bios_registry_reset_for_test(void) {
    s_registry_count = 0;
    s_registry_seeded = false;
    psx_bios_active = nullptr;
    psx_bios_image = PsxBiosImage{};
    psx_bios_kernel_bodies = nullptr;
    psx_bios_kernel_body_count = 0;
    psx_bios_kernel_patch_ranges = nullptr;
    psx_bios_kernel_patch_range_count = 0;
    psx_dispatch_take_layout(&psx_bios_image);
    g_psx_dispatch_rom_note = nullptr;
    fntrace_set_exec_return(0);
    g_psx_dispatch_routine_rows = nullptr;
    g_psx_dispatch_routine_row_count = 0;
}

void psx_bios_registry_empty_for_test(void) {
    psx_bios_registry_reset_for_test();
    // Marked seeded so the built-in backend stays out: a host set up without any backend.
    s_registry_seeded = true;
}

const PsxDispatchEntry* ZidiZEDO_psx_dispatch_rows_for_test(uint32_t* count) {
    prepare_builtin();
    *count = uint32_t(s_zidizedo_rows.size());
    return s_zidizedo_rows.data();
}

void ZidiZEDO_psx_dispatch(CPUState* ctx, uint32_t target) {
    psx_dispatch_table_run(s_zidizedo_rows.data(), uint32_t(s_zidizedo_rows.size()), ctx, target, 0);
}

void ZidiZEDO_psx_dispatch_call(CPUState* ctx, uint32_t target, uint32_t return_pc) {
    psx_dispatch_table_run(s_zidizedo_rows.data(), uint32_t(s_zidizedo_rows.size()), ctx, target, return_pc);
}

namespace {

// Where our kernel stops the guest for good (the unimplemented-call report, the boot error, the boot
// sequence's halt loops, and the A0:40 and A0:A1 routines the kernel's tables name): the guest then loops without
// output, its debug text going to a discarded port, so the runtime says on stderr why. Once per distinct stop.
uint32_t a0_table_target(uint32_t n) { return psx_read_word(0xBFC1E4D4u + (0x464Cu - 0x500u) + 4 * n) & 0x1FFFFFFFu; }

// The kernel start-up step each boot error code stands for.
const char* boot_error_step(uint32_t code) {
    switch (code) {
    case 0x385: return "building the kernel tables";
    case 0x399: return "CD-ROM initialisation";
    case 0x386: return "expansion hook";
    case 0x387: return "before reading the configuration";
    case 0x391: return "no configuration file, taking the defaults";
    case 0x38F: return "reading the configuration file";
    case 0x390: return "parsing the configuration file";
    case 0x388: return "rebuilding the kernel tables";
    case 0x389: return "CD-ROM events";
    case 0x38A: return "the boot executable could not be loaded";
    case 0x38B: return "handing over to the boot executable";
    case 0x38C: return "the boot executable returned";
    default: return "unknown step";
    }
}

void note_kernel_stop(CPUState* ctx, uint32_t p) {
    static uint32_t last_p = 0, last_a0 = 0, last_a1 = 0;
    static uint32_t unresolved = 0, system_error = 0;
    const bool halt_loop = p == 0x1FC08390u || p == 0x1FC09108u;  // the boot sequence's halt and final halt
    // The memory-card file system's fatal diagnostics: their texts go to a port nothing reads, then they loop.
    const bool card_fs_stop = p == 0x1FC0153Cu || p == 0x1FC01A44u || p == 0x1FC02554u;
    if (p != 0x1FC05C8Cu && p != 0x1FC06A10u && !halt_loop && !card_fs_stop) {
        if (!unresolved) {
            unresolved = a0_table_target(0x40);
            system_error = a0_table_target(0xA1);
        }
        if (p != unresolved && p != system_error) return;
    }
    const uint32_t a0 = ctx->gpr[4], a1 = ctx->gpr[5];
    if (p == system_error && a0 == 0x44) return;  // a disc error: the ROM logs it and its caller goes on
    if (p == system_error && a0 == 0x42) return;  // the boot error's own call: its line has been given
    if (p == last_p && a0 == last_a0 && a1 == last_a1) return;
    last_p = p;
    last_a0 = a0;
    last_a1 = a1;
    char line[256];
    if (p == 0x1FC05C8Cu) {
        std::snprintf(line, sizeof line,
                      "BIOS: unimplemented kernel call %X:%02X from 0x%08X; the guest stops in the report\n", a0, a1,
                      ctx->gpr[6]);
    } else if (card_fs_stop) {
        std::snprintf(line, sizeof line,
                      "BIOS: the memory-card file system's fatal diagnostic at 0x%08X (called from 0x%08X); the guest "
                      "stops\n",
                      0xA0000000u | p, ctx->gpr[31]);
    } else if (halt_loop) {
        std::snprintf(line, sizeof line, "BIOS: the boot sequence halts at 0x%08X; the guest stops\n", 0xA0000000u | p);
    } else if (p == 0x1FC06A10u) {
        std::snprintf(line, sizeof line, "BIOS: boot error 0x%X (%s); the guest stops\n", a0, boot_error_step(a0));
    } else if (p == system_error) {
        std::snprintf(line, sizeof line, "BIOS: system error '%c' 0x%X; the guest stops\n",
                      int(a0 & 0x7F) >= 0x20 ? int(a0 & 0x7F) : '?', a1);
    } else {
        // The interrupted thread's saved Cause and resume address, read through the guest bus.
        const uint32_t block = ctx->read_word(0xA0000108u) & 0x1FFFFFu;
        const uint32_t tcb = ctx->read_word(0xA0000000u | block) & 0x1FFFFFu;
        std::snprintf(line, sizeof line, "BIOS: unresolved exception (Cause 0x%08X at 0x%08X); the guest stops\n",
                      ctx->read_word(0xA0000000u | ((tcb + 0x98) & 0x1FFFFCu)),
                      ctx->read_word(0xA0000000u | ((tcb + 0x88) & 0x1FFFFCu)));
    }
    std::fputs(line, stderr);
    psx_guest_stop_note(line);
}

}  // namespace

}  // extern "C"
