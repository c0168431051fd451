// BIOS backends and the dispatch loop: every transfer of control between guest routines passes through
// psx_dispatch_table_run, which lets hooks take the call, emulates the kernel call vectors, hands dirty RAM to
// the interpreter and runs the native routine of the active backend's table.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bios/bios.h"
#include "bus/bus.h"
#include "cpu/cpu.h"
#include "diag/debug_hooks.h"
#include "diag/diag.h"
#include "diag/diag_state.h"
#include "diag/mod_hooks.h"
#include "timing/timing.h"

extern "C" {

const PsxBiosBackend* psx_bios_active = nullptr;
PsxBiosImage psx_bios_image = {};
const PsxBiosKernelBody* psx_bios_kernel_bodies = nullptr;
uint32_t psx_bios_kernel_body_count = 0;
const PsxBiosPatchRange* psx_bios_kernel_patch_ranges = nullptr;
uint32_t psx_bios_kernel_patch_range_count = 0;
uint32_t g_psx_dispatch_depth = 0;
uint64_t g_psx_bail_first = 0;
uint64_t g_psx_bail_resolved = 0;
uint64_t g_psx_bail_flattened = 0;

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
PsxBiosImage ZidiZEDO_psx_bios_image = {0x500u, 0x4BA0u, 0x1E4D4u, 0x30000u, 0x800026D4u, 0x80000u, 0u, 0u, "", "ZIDIZEDO", 1u};
PsxBiosBackend ZidiZEDO_psx_bios_backend = {&ZidiZEDO_psx_bios_image, &ZidiZEDO_psx_dispatch,
                                            &ZidiZEDO_psx_dispatch_call, nullptr, 0, nullptr, 0};

// The link-time list of built-in backends.
static const PsxBiosBackend* const s_builtin_list[] = {&ZidiZEDO_psx_bios_backend};
const PsxBiosBackend* const* psx_bios_builtin_registry = s_builtin_list;
uint32_t psx_bios_builtin_registry_count = 1;

}  // extern "C"

namespace {

const PsxBiosBackend* s_registry[kPsxBiosRegistryCapacity];
uint32_t s_registry_count = 0;
bool s_registry_seeded = false;

// Address folding of the active image: the kernel's ROM copy onto its RAM window, and the boot shell's RAM
// window onto its ROM copy. Empty windows fold nothing.
struct ImageLayout {
    uint32_t kernel_lo = 0, kernel_hi = 0;          // RAM window [lo, hi)
    uint32_t kernel_rom_lo = 0, kernel_rom_hi = 0;  // physical ROM copy [lo, hi)
    uint32_t shell_lo = 0, shell_hi = 0;            // RAM window [lo, hi)
    uint32_t shell_rom_lo = 0, shell_rom_hi = 0;    // physical ROM copy [lo, hi)
};
ImageLayout s_layout;

// The built-in backend's tables: the units' rows merged into one table sorted by key (kernel RAM keys, then ROM
// keys with the shell's ROM copy among them), and the identity of the image.
std::vector<PsxDispatchEntry> s_zidizedo_rows;

void prepare_builtin() {
    if (!s_zidizedo_rows.empty()) return;
    for (auto rows_of : {zidizedo_kernel_psx_dispatch_rows, zidizedo_rom0_psx_dispatch_rows,
                         zidizedo_rom1_psx_dispatch_rows, zidizedo_rom2_psx_dispatch_rows,
                         zidizedo_shell_psx_dispatch_rows}) {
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

void take_layout(const PsxBiosImage& img) {
    s_layout = ImageLayout{};
    if (img.kernel_ram_hi > img.kernel_ram_lo) {
        s_layout.kernel_lo = img.kernel_ram_lo;
        s_layout.kernel_hi = img.kernel_ram_hi;
        s_layout.kernel_rom_lo = 0x1FC00000u + img.kernel_rom_offset;
        s_layout.kernel_rom_hi = s_layout.kernel_rom_lo + (img.kernel_ram_hi - img.kernel_ram_lo);
    }
    if (img.shell_entry) {
        s_layout.shell_lo = img.shell_entry & 0x1FFFFFFFu;
        s_layout.shell_hi = s_layout.shell_lo + kPsxBuiltinShellSpan;
        s_layout.shell_rom_lo = 0x1FC00000u + kPsxBuiltinShellRomOffset;
        s_layout.shell_rom_hi = s_layout.shell_rom_lo + kPsxBuiltinShellSpan;
    }
}

inline bool in_shell_ram(uint32_t p) { return p >= s_layout.shell_lo && p < s_layout.shell_hi; }
inline bool in_kernel_ram(uint32_t k) { return k >= s_layout.kernel_lo && k < s_layout.kernel_hi; }

// One fetched instruction of a kernel call vector: an instruction-cache fetch and a cycle step.
void charge_vector_insn(CPUState* ctx, uint32_t pc, uint32_t regmask) {
    psx_icache_fetch(ctx, pc);
    psx_cyc_step(ctx, regmask);
}

// The kernel's A0/B0/C0 call vectors in RAM hold a two- or three-instruction jump; it is emulated here
// without leaving the loop. Returns true when the vector held one of the two known forms.
bool emulate_kernel_vector(CPUState* ctx, uint32_t p) {
    const uint32_t base = 0x80000000u | p;
    uint32_t w0 = ctx->read_word(base), w1 = ctx->read_word(base | 4), w2 = ctx->read_word(base | 8),
             w3 = ctx->read_word(base | 0xC);
    uint32_t target;
    if ((w0 & 0xFFFF0000u) == 0x3C080000u && (w1 & 0xFFFF0000u) == 0x25080000u && w2 == 0x01000008u && w3 == 0) {
        target = ((w0 & 0xFFFFu) << 16) + uint32_t(int32_t(int16_t(w1 & 0xFFFFu)));
        charge_vector_insn(ctx, base, 0x100);
        charge_vector_insn(ctx, base | 4, 0x100);
        charge_vector_insn(ctx, base | 8, 0x101);
        charge_vector_insn(ctx, base | 0xC, 0x1);
    } else if ((w0 & 0xFFFF0000u) == 0x24080000u && w1 == 0x01000008u && w2 == 0 && w3 == 0) {
        target = uint32_t(int32_t(int16_t(w0 & 0xFFFFu)));
        charge_vector_insn(ctx, base, 0x101);
        charge_vector_insn(ctx, base | 4, 0x101);
        charge_vector_insn(ctx, base | 8, 0x1);
    } else {
        return false;
    }
    ctx->gpr[8] = target;
    ctx->pc = target;
    return true;
}

uint32_t fold_key(uint32_t p) {
    uint32_t k = p < 0x800000u ? (p & g_psx_ram_mask) : p;
    if (k >= s_layout.kernel_rom_lo && k < s_layout.kernel_rom_hi) k = k - s_layout.kernel_rom_lo + s_layout.kernel_lo;
    if (in_shell_ram(k)) k = k - s_layout.shell_lo + s_layout.shell_rom_lo;
    return k;
}

const PsxDispatchEntry* find_row(const PsxDispatchEntry* table, uint32_t count, uint32_t key) {
    if (!table || count == 0) return nullptr;
    int64_t low = 0, high = int64_t(count) - 1;
    while (low <= high) {
        int64_t mid = (low + high) / 2;
        uint32_t k = table[mid].key;
        if (k == key) return &table[mid];
        if (k > key)
            high = mid - 1;
        else
            low = mid + 1;
    }
    return nullptr;
}

// The canonical guest address of a table key: the shell's RAM address for a shell key, KSEG1 for another ROM
// key, 0 for RAM keys.
uint32_t canonical_address(uint32_t k) {
    if (k >= s_layout.shell_rom_lo && k < s_layout.shell_rom_hi) return 0x80000000u | (k - s_layout.shell_rom_lo + s_layout.shell_lo);
    if ((k & 0x1FF80000u) == 0x1FC00000u) return k | 0xA0000000u;
    return 0;
}

void run_native_table(const PsxDispatchEntry* table, uint32_t count, CPUState* ctx, uint32_t a, uint32_t p,
                      uint32_t return_pc) {
    const uint32_t k = fold_key(p);
    const PsxDispatchEntry* row = find_row(table, count, k);
    uint32_t canonical = 0;
    if (row) {
        if (in_kernel_ram(k)) {
            if (!psx_kernel_bless_dispatchable(k)) row = nullptr;
            canonical = k;
        } else {
            canonical = canonical_address(k);
        }
    }
    if (row && row->function) {
        g_debug_current_func_addr = k;
        debug_hook_trace_dispatch(k);
        if (canonical && (canonical & 0xE0000000u) != (a & 0xE0000000u))
            psx_segment_miss_record_kind(a, canonical, ctx->gpr[31], ctx->gpr[29], uint32_t(s_frame_count), 1);
        row->function(ctx);
        ++g_dispatch_static_hits;
        return;
    }
    if (dirty_ram_dispatch(ctx, a, return_pc)) return;
    psx_unknown_dispatch(ctx, a, k);
}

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

int psx_bios_activate(const PsxBiosBackend* backend) {
    if (!backend || !backend->image) return 0;
    psx_bios_active = backend;
    psx_bios_image = *backend->image;
    psx_bios_kernel_bodies = backend->kernel_bodies;
    psx_bios_kernel_body_count = uint32_t(backend->kernel_body_count);
    psx_bios_kernel_patch_ranges = backend->kernel_patch_ranges;
    psx_bios_kernel_patch_range_count = uint32_t(backend->kernel_patch_range_count);
    take_layout(psx_bios_image);
    // The kernel-bless check takes its window from the image on its next use.
    psx_kernel_bless_reset_for_boot();
    psx_bios_hle_configure(0, 0);
    return 1;
}

uint32_t psx_bios_image_crc32(void) { return psx_bios_active ? psx_bios_image.crc32 : 0; }

void psx_bios_registry_reset_for_test(void) {
    s_registry_count = 0;
    s_registry_seeded = false;
    psx_bios_active = nullptr;
    psx_bios_image = PsxBiosImage{};
    psx_bios_kernel_bodies = nullptr;
    psx_bios_kernel_body_count = 0;
    psx_bios_kernel_patch_ranges = nullptr;
    psx_bios_kernel_patch_range_count = 0;
    s_layout = ImageLayout{};
}

void psx_bios_registry_empty_for_test(void) {
    psx_bios_registry_reset_for_test();
    // Marked seeded so the built-in backend stays out: a host set up without any backend.
    s_registry_seeded = true;
}

void psx_dispatch(CPUState* ctx, uint32_t target) {
    if (psx_bios_active && psx_bios_active->dispatch) psx_bios_active->dispatch(ctx, target);
}

void psx_dispatch_call(CPUState* ctx, uint32_t target, uint32_t return_pc) {
    if (psx_bios_active && psx_bios_active->dispatch_call) psx_bios_active->dispatch_call(ctx, target, return_pc);
}

const PsxDispatchEntry* ZidiZEDO_psx_dispatch_rows(uint32_t* count) {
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

uint32_t s_last_call_vector = 0, s_last_call_number = 0;

// Where our kernel stops the guest for good (the unimplemented-call report, the boot error, the boot
// sequence's halt loops, and the A0:40 and A0:A1 routines the kernel's tables name): the guest then loops without output, its debug text going to a
// discarded port, so the runtime says on stderr why. Once per distinct stop.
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
    if (p != 0x1FC05C8Cu && p != 0x1FC06A10u && !halt_loop) {
        if (!unresolved) {
            unresolved = a0_table_target(0x40);
            system_error = a0_table_target(0xA1);
        }
        if (p != unresolved && p != system_error) return;
    }
    const uint32_t a0 = ctx->gpr[4], a1 = ctx->gpr[5];
    if (p == system_error && a0 == 0x44) return;  // a disc error: the ROM logs it and its caller goes on
    if (p == last_p && a0 == last_a0 && a1 == last_a1) return;
    last_p = p;
    last_a0 = a0;
    last_a1 = a1;
    char line[256];
    if (p == 0x1FC05C8Cu) {
        std::snprintf(line, sizeof line,
                      "BIOS: unimplemented kernel call %X:%02X from 0x%08X; the guest stops in the report\n", a0, a1,
                      ctx->gpr[6]);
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

// A plugin's guest function at the address ran in place of the guest code (never without the mod runtime).
bool mod_guest_function_ran(CPUState* ctx, uint32_t address) {
    const auto run = g_mod_hooks.dispatch_guest_function;
    return run && run(ctx, address);
}

}  // namespace

bool psx_bios_code_address(uint32_t pc) {
    // Only with a BIOS that has a kernel (no BIOS-less backend, no test stand-in without one).
    const PsxBiosImage* img = psx_bios_active ? psx_bios_active->image : nullptr;
    if (!img || img->kernel_ram_hi <= img->kernel_ram_lo) return false;
    const uint32_t p = pc & 0x1FFFFFFFu;
    return (p >= 0x1FC00000u && p < 0x1FC80000u) || (p >= img->kernel_ram_lo && p < img->kernel_ram_hi);
}

void psx_bios_last_kernel_call(uint32_t* vector, uint32_t* number) {
    if (vector) *vector = s_last_call_vector;
    if (number) *number = s_last_call_number;
}

uint32_t psx_bios_routine_at(uint32_t pc) {
    if (psx_bios_active != &ZidiZEDO_psx_bios_backend) return 0;
    prepare_builtin();
    const uint32_t k = fold_key(pc & 0x1FFFFFFFu);
    const auto after = std::upper_bound(s_zidizedo_rows.begin(), s_zidizedo_rows.end(), k,
                                        [](uint32_t key, const PsxDispatchEntry& e) { return key < e.key; });
    return after == s_zidizedo_rows.begin() ? 0 : std::prev(after)->key;
}

void psx_dispatch_table_run(const PsxDispatchEntry* table, uint32_t count, CPUState* ctx, uint32_t target,
                            uint32_t return_pc) {
    const uint32_t depth_at_entry = g_psx_dispatch_depth++;
    const uint32_t entry_sp = ctx->gpr[29];
    const bool entry_sp_scratch = (entry_sp & 0xFFFFFC00u) == 0x1F800000u;
    uint32_t a = target;
    for (;;) {
        fntrace_record(ctx, a);
        ctx->pc = 0;
        const uint32_t p = a & 0x1FFFFFFFu;
        if (p >= 0x1FC00000u && psx_bios_active == &ZidiZEDO_psx_bios_backend) note_kernel_stop(ctx, p);

        bool handled = false;
        if (g_psx_mod_guest_function_plugins && mod_guest_function_ran(ctx, a)) {
            handled = true;
        } else if (g_psx_bios_hle_hook && g_psx_bios_hle_hook(ctx, p)) {
            handled = true;
            ctx->pc = ctx->gpr[31];
        }
        if (!handled && (p == 0xA0u || p == 0xB0u || p == 0xC0u)) {
            s_last_call_vector = p;
            s_last_call_number = ctx->gpr[9];
            handled = emulate_kernel_vector(ctx, p);
        }

        if (!handled) {
            const bool interpret_first = (fntrace_is_game_started() && in_shell_ram(p)) ||
                                         (psx_game_address_in_text(p) && dirty_ram_is_dirty(p));
            if (!(interpret_first && dirty_ram_dispatch(ctx, a, return_pc)))
                run_native_table(table, count, ctx, a, p, return_pc);
        }

        psx_rfe_escape_check(ctx);

        if (g_psx_call_bail) {
            if (return_pc && ctx->pc == return_pc && ctx->gpr[29] == entry_sp) {
                g_psx_call_bail = 0;
                ++g_psx_bail_resolved;
                break;
            }
            if (depth_at_entry > 0) {
                --g_psx_dispatch_depth;
                return;
            }
            g_psx_call_bail = 0;
            ++g_psx_bail_flattened;
            a = ctx->pc;
            continue;
        }

        a = ctx->pc;
        if (a == 0) {
            if (return_pc == 0) {
                --g_psx_dispatch_depth;
                if (depth_at_entry == 0) psx_check_interrupts(ctx);
                return;
            }
            // The routine ended without naming a next address: a return through ra.
            if (ctx->gpr[29] == entry_sp && ctx->gpr[31] == return_pc) break;
            ++g_psx_bail_first;
            g_psx_call_bail = 1;
            ctx->pc = ctx->gpr[31];
            if (depth_at_entry > 0) {
                --g_psx_dispatch_depth;
                return;
            }
            g_psx_call_bail = 0;
            ++g_psx_bail_flattened;
            a = ctx->pc;
            continue;
        }
        if (return_pc == 0 || a != return_pc) continue;
        if (ctx->gpr[29] == entry_sp) break;
        const bool now_scratch = (ctx->gpr[29] & 0xFFFFFC00u) == 0x1F800000u;
        if (ctx->gpr[31] == return_pc && now_scratch != entry_sp_scratch) break;
        // The return address was reached at another stack depth: a recursive use of the same routine.
    }
    ctx->pc = 0;
    --g_psx_dispatch_depth;
    if (depth_at_entry == 0) {
        psx_check_interrupts_at(ctx, return_pc);
        if (ctx->pc == return_pc) ctx->pc = 0;
    }
}

// The interpreter's stepping and breakpoint interface has fixed answers in this system.
void interp_init(void) {}
void interp_break_clear_all(void) {}
void interp_trace_enable(int) {}
int interp_step(CPUState*) { return 0; }
int interp_run(CPUState*, uint32_t) { return 0; }
int interp_hit_breakpoint(void) { return 0; }
int interp_break_remove(uint32_t) { return 0; }
int interp_trace_count(void) { return 0; }
int interp_trace_get(int, void*) { return 0; }
int interp_break_add(uint32_t) { return -1; }

}  // extern "C"
