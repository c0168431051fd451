// Guest memory map and bus: decodes every guest address into RAM, scratchpad, BIOS ROM, the mod arenas or
// memory-mapped I/O, and is the one place where every guest store is observed.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus/bus_internal.h"
#include "bus/bus_peek.h"
#include "devices/dma.h"
#include "diag/debug_hooks.h"
#include "diag/diag.h"
#include "diag/diag_state.h"
#include "diag/mod_hooks.h"
#include "diag/overlay_hooks.h"
#include "gte/pgxp.h"
#include "platform/env.h"
#include "sio/sio.h"
#include "timing/timing.h"

extern "C" {

GuestMemoryMap g_guest_memory;
uint8_t* g_psx_ram = g_guest_memory.ram;
const uint8_t* const g_psx_rom = g_guest_memory.bios_rom;
uint32_t g_psx_ram_size = 0x200000;
uint32_t g_psx_ram_mask = 0x1FFFFF;
int g_host_store_depth = 0;
uint32_t* g_psx_live_sr = nullptr;
int g_psx_card_event_guard = -1;
uint64_t g_kseg2_ignored_reads = 0;
uint64_t g_kseg2_ignored_writes = 0;
int g_ls_suppress_record = 0;
BusObservers g_bus_observers = {};

}  // extern "C"

namespace {

uint32_t s_ram_8mb_requested = 0;
uint32_t s_bios_checksum = 0;
bool s_ls_op_active = false;

constexpr uint32_t kCacheCtrlAddress = 0xFFFE0130u;
constexpr uint32_t kKseg2Base = 0xC0000000u;

template <int W>
uint32_t load_le(const uint8_t* p) {
    uint32_t v = p[0];
    if constexpr (W >= 2) v |= uint32_t(p[1]) << 8;
    if constexpr (W == 4) v |= (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    return v;
}

template <int W>
void store_le(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    if constexpr (W >= 2) p[1] = uint8_t(v >> 8);
    if constexpr (W == 4) {
        p[2] = uint8_t(v >> 16);
        p[3] = uint8_t(v >> 24);
    }
}

inline bool dma_executing() { return g_dma_exec_depth > 0; }

template <int W>
uint32_t mmio_read(uint32_t p) {
    if constexpr (W == 4) return mmio_read32(p);
    if constexpr (W == 2) return mmio_read16(p);
    return mmio_read8(p);
}

template <int W>
void mmio_write(uint32_t p, uint32_t v) {
    if constexpr (W == 4) mmio_write32(p, v);
    if constexpr (W == 2) mmio_write16(p, v);
    if constexpr (W == 1) mmio_write8(p, v);
}

inline uint32_t ram_word(uint32_t p) { return load_le<4>(g_guest_memory.ram + p); }
inline uint32_t rom_word(uint32_t offset) { return load_le<4>(g_guest_memory.bios_rom + offset); }

// The RAM word at physical x still holds the ROM's copy of that code.
bool code_intact(uint32_t x, uint32_t rom_offset) { return ram_word(x & g_psx_ram_mask) == rom_word(rom_offset); }

bool scph1001_active() { return psx_bios_image_crc32() == kScph1001Crc32; }

bool card_event_guard_enabled() {
    if (g_psx_card_event_guard < 0) {
        const char* v = platform_env_string("PSX_BRELL_CARD_EVCB_PROTECT");
        g_psx_card_event_guard = (v && v[0] == '1') ? 1 : 0;
    }
    return g_psx_card_event_guard == 1;
}

// Stores that known kernel and game routines make into low RAM once the game runs and that would corrupt
// the exception vector area or a memory-card event. Returns true when the word store must be dropped.
bool ram_store_guarded(uint32_t p, uint32_t value) {
    if (!g_psx_game_started) return false;
    const uint32_t pc = g_debug_last_store_pc;
    if (p <= 15 && pc == 0x00000F00u && scph1001_active() && code_intact(0xF00, 0x10A00)) return true;
    if (p == 0) {
        switch (pc) {
        case 0x80012434u:
        case 0x800125ACu:
        case 0xBFC04E90u:
        case 0xBFC04EF0u:
        case 0xBFC05164u:
        case 0xBFC0D634u: return true;
        case 0x80056EB4u:
        case 0x800585E4u:
        case 0x80058788u:
        case 0x80059C50u: {
            uint32_t site = pc & 0x1FFFFFFFu;
            return scph1001_active() && code_intact(site, site - 0x18000u);
        }
        default: break;
        }
    }
    if (card_event_guard_enabled() && pc == 0x00001CE4u && value == 0x2000u && p >= 4 && p <= 0x7FFFF7u &&
        scph1001_active() && code_intact(0x1CE4, 0x117E4)) {
        uint32_t m = g_psx_ram_mask;
        uint32_t kind = ram_word((p + 4) & m);
        if (ram_word(p & m) == 0x4000u && ram_word((p - 4) & m) == 0xF0000011u && ram_word((p + 8) & m) == 0x2000u &&
            (kind == 4 || kind == 0x100 || kind == 0x200 || kind == 0x2000 || kind == 0x8000))
            return true;
    }
    return false;
}

template <int W>
uint32_t read_raw(uint32_t address) {
    if (W == 4 && address == kCacheCtrlAddress) return g_guest_memory.cache_ctrl;
    if (address >= kKseg2Base) {
        ++g_kseg2_ignored_reads;
        return 0;
    }
    uint32_t p = address & 0x1FFFFFFFu;
    if (p < 0x00800000u) {
        p &= g_psx_ram_mask;
        uint32_t v = load_le<W>(g_guest_memory.ram + p);
        if (W == 4 && g_ram_read_watch_active) debug_hook_trace_ram_read_watch(p, v);
        return v;
    }
    if (uint8_t* arena = mod_arena_host_ptr(p, W)) return load_le<W>(arena);
    if ((p & 0x1F800000u) == 0x1F000000u) return W == 4 ? 0xFFFFFFFFu : (W == 2 ? 0xFFFFu : 0xFFu);
    if ((p & 0x1FFFFC00u) == 0x1F800000u) return load_le<W>(guest_scratchpad() + (p - 0x1F800000u));
    if (p >= 0x1F801000u && p <= 0x1F803FFFu) return mmio_read<W>(p);
    if ((p & 0x1FF80000u) == 0x1FC00000u) return load_le<W>(g_guest_memory.bios_rom + (p - 0x1FC00000u));
    return 0;
}

template <int W>
void write_raw(uint32_t address, uint32_t value) {
    ++g_guest_store_count;
    if (memory_cache_isolated()) {
        memory_isolated_store(address, value, W);
        return;
    }
    if (W == 4 && address == kCacheCtrlAddress) {
        g_guest_memory.cache_ctrl = value;
        return;
    }
    if (address >= kKseg2Base) {
        ++g_kseg2_ignored_writes;
        return;
    }
    uint32_t p = address & 0x1FFFFFFFu;
    if (p < 0x00800000u) {
        p &= g_psx_ram_mask;
        if (W == 4) {
            if (ram_store_guarded(p, value)) return;
            if (p == 0x00079D44u) d44_note(ram_word(p), value);
        }
        // Each observer is called only when its own test says it has something to do; the order stays.
        if (parity_store_watch_on()) {
            uint32_t store_pc =
                (dma_executing() && g_dma_initiator_pc != 0) ? g_dma_initiator_pc : g_debug_last_store_pc;
            parity_trace_note_write(p, W, store_pc);
        }
        card_data_writes_check(p, value, W);
        if (kernel_write_noted(p)) dirty_ram_mark_kernel_write(p);
        if (text_guard_covers(p, W)) text_guard_note_write(p, value, W);
        if (overlay_watch_wants(p)) overlay_watch_note_write(p, W);
        if (dma_executing() || g_host_store_depth > 0) pgxp_invalidate_word(p);
        store_le<W>(g_guest_memory.ram + p, value);
        return;
    }
    if (uint8_t* arena = mod_arena_host_ptr(p, W)) {
        store_le<W>(arena, value);
        return;
    }
    if ((p & 0x1F800000u) == 0x1F000000u) return;
    if ((p & 0x1FFFFC00u) == 0x1F800000u) {
        if (dma_executing() || g_host_store_depth > 0) pgxp_invalidate_word(p);
        store_le<W>(guest_scratchpad() + (p - 0x1F800000u), value);
        return;
    }
    if (p >= 0x1F801000u && p <= 0x1F803FFFu) mmio_write<W>(p, value);
}

template <int W>
uint32_t guest_read(uint32_t address) {
    if (g_ls_mode == 2) return g_bus_observers.ls_read ? g_bus_observers.ls_read(address, W, 0) : 0;
    if (W != 1 && g_ds_recording && !dma_executing() && !psx_get_in_exception()) ds_note_read(address, W);
    if (g_ls_mode == 1 && !s_ls_op_active && g_ls_suppress_record == 0 && g_dma_exec_depth <= 0) {
        s_ls_op_active = true;
        uint32_t v = read_raw<W>(address);
        s_ls_op_active = false;
        if (!psx_get_in_exception() && g_bus_observers.ls_read) g_bus_observers.ls_read(address, W, v);
        return v;
    }
    return read_raw<W>(address);
}

template <int W>
void guest_write(uint32_t address, uint32_t value) {
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    if (g_psx_render_pass_active) {
        render_pass_store(address, value, W);
        return;
    }
    if (g_ls_mode == 2) {
        if (g_bus_observers.ls_write) g_bus_observers.ls_write(address, W, value);
        return;
    }
    if (W != 1 && g_ds_recording) {
        if (dma_executing())
            ds_note_dma_write();
        else if (!psx_get_in_exception())
            ds_note_write(address, W);
    }
    if (g_ls_mode == 1 && !s_ls_op_active && g_ls_suppress_record == 0 && g_dma_exec_depth <= 0) {
        if (!psx_get_in_exception() && g_bus_observers.ls_write) g_bus_observers.ls_write(address, W, value);
        s_ls_op_active = true;
        write_raw<W>(address, value);
        s_ls_op_active = false;
        return;
    }
    write_raw<W>(address, value);
}

// Host stores to plain RAM take a short case that has exactly the full path's effects. It applies while nothing
// above the raw stage wants stores (overlay cycle flush, render pass, lockstep, data-shard recording) and no parity
// watch is armed...
bool host_stores_plain() {
    return !g_overlay_flush_pending_cycles && !g_psx_render_pass_active && g_ls_mode == 0 && !g_ds_recording &&
           !parity_store_watch_on();
}

// ...and to a RAM offset that no guard, code-integrity mark, text guard, overlay watch or traced word covers, so
// that of the RAM stage's observers only the card-data check and the precise-geometry invalidation remain. Neither
// of those changes anything this test or host_stores_plain reads.
template <int W>
bool plain_ram_offset(uint32_t address, uint32_t value, uint32_t* offset) {
    if (address >= kKseg2Base) return false;  // also the cache control register
    uint32_t p = address & 0x1FFFFFFFu;
    if (p >= 0x00800000u) return false;
    p &= g_psx_ram_mask;
    if (kernel_write_noted(p) || text_guard_covers(p, W) || overlay_watch_wants(p)) return false;
    if (W == 4 && (p == 0x00079D44u || ram_store_guarded(p, value))) return false;
    *offset = p;
    return true;
}

// The plain case's store (the cache counts as not isolated for host stores); pgxp_on false skips the invalidation
// when precise geometry is known to be inactive, which only an observer outside this case can change.
template <int W>
void plain_ram_store(uint32_t p, uint32_t value, bool pgxp_on) {
    ++g_guest_store_count;
    card_data_writes_check(p, value, W);
    if (pgxp_on) pgxp_invalidate_word(p);
    store_le<W>(g_guest_memory.ram + p, value);
}

template <int W>
void host_write(uint32_t address, uint32_t value) {
    uint32_t p;
    if (host_stores_plain() && plain_ram_offset<W>(address, value, &p)) {
        plain_ram_store<W>(p, value, true);  // the invalidation asks whether precise geometry is active
        return;
    }
    ++g_host_store_depth;
    guest_write<W>(address, value);
    --g_host_store_depth;
}

void host_write_width(uint32_t address, uint32_t value, uint32_t width) {
    if (width == 4)
        host_write<4>(address, value);
    else if (width == 2)
        host_write<2>(address, value & 0xFFFFu);
    else
        host_write<1>(address, value & 0xFFu);
}

// One store of a batch: the plain case when it applies, else the full path. Returns whether the plain case was
// taken (after a full-path store the caller asks host_stores_plain and pgxp_active again).
template <int W>
bool batch_store(uint32_t address, uint32_t value, bool plain, bool pgxp_on) {
    uint32_t p;
    if (plain && plain_ram_offset<W>(address, value, &p)) {
        plain_ram_store<W>(p, value, pgxp_on);
        return true;
    }
    host_write_width(address, value, W);
    return false;
}

}  // namespace

extern "C" {

int memory_cache_isolated(void) {
    uint32_t* sr = g_psx_live_sr;
    return sr && (*sr & PSX_SR_ISC) && !dma_executing() && g_host_store_depth == 0;
}

// With the cache isolated a store feeds the instruction cache (or the scratchpad) and never reaches memory.
void memory_isolated_store(uint32_t address, uint32_t value, uint32_t width) {
    if (g_ls_mode == 1 && g_bus_observers.ls_unreplayable) g_bus_observers.ls_unreplayable();
    if (g_bus_observers.icache_isc_store) g_bus_observers.icache_isc_store(g_guest_memory.cache_ctrl, address, value);
    if ((g_guest_memory.cache_ctrl & 0x81u) == 0x80u)
        for (uint32_t i = 0; i < width; ++i) guest_scratchpad()[(address + i) & 0x3FFu] = uint8_t(value >> (8 * i));
}

uint32_t psx_read_word(uint32_t address) { return guest_read<4>(address); }
uint32_t psx_read_half(uint32_t address) { return guest_read<2>(address); }
uint32_t psx_read_byte(uint32_t address) { return guest_read<1>(address); }
void psx_write_word(uint32_t address, uint32_t value) { guest_write<4>(address, value); }
void psx_write_half(uint32_t address, uint32_t value) { guest_write<2>(address, value & 0xFFFFu); }
void psx_write_byte(uint32_t address, uint32_t value) { guest_write<1>(address, value & 0xFFu); }
void psx_host_write_word(uint32_t address, uint32_t value) { host_write<4>(address, value); }
void psx_host_write_half(uint32_t address, uint32_t value) { host_write<2>(address, value & 0xFFFFu); }
void psx_host_write_byte(uint32_t address, uint32_t value) { host_write<1>(address, value & 0xFFu); }

void psx_host_write_stores(const PsxHostStore* stores, uint32_t count) {
    if (!stores) return;
    // A store in the plain case changes nothing the two decisions read, so they are made again only after a store
    // that took the full path (whose observers may run any code).
    bool plain = host_stores_plain(), pgxp_on = pgxp_active() != 0;
    for (uint32_t i = 0; i < count; ++i) {
        const PsxHostStore& s = stores[i];
        bool kept;
        if (s.width == 4)
            kept = batch_store<4>(s.address, s.value, plain, pgxp_on);
        else if (s.width == 2)
            kept = batch_store<2>(s.address, s.value & 0xFFFFu, plain, pgxp_on);
        else
            kept = batch_store<1>(s.address, s.value & 0xFFu, plain, pgxp_on);
        if (!kept) {
            plain = host_stores_plain();
            pgxp_on = pgxp_active() != 0;
        }
    }
}
uint32_t psx_guest_read_byte(uint32_t address) { return psx_read_byte(address); }

int psx_peek_word(uint32_t address, uint32_t* out) {
    if (address >= kKseg2Base || (address & 3u)) return 0;
    uint32_t p = address & 0x1FFFFFFCu;
    uint32_t v;
    if (p < 0x800000u)
        v = ram_word(p & g_psx_ram_mask);
    else if (p - 0x1F800000u <= 0x3FCu)
        v = load_le<4>(guest_scratchpad() + (p - 0x1F800000u));
    else if (p - 0x1FC00000u <= 0x7FFFCu)
        v = rom_word(p - 0x1FC00000u);
    else
        return 0;
    if (out) *out = v;
    return 1;
}

int psx_peek_byte(uint32_t address, uint8_t* out) {
    uint32_t word = 0;
    if (!psx_peek_word(address & ~3u, &word)) return 0;
    if (out) *out = uint8_t(word >> (8 * (address & 3u)));
    return 1;
}

uint8_t* memory_get_ram_ptr(void) { return g_guest_memory.ram; }
uint8_t* memory_get_scratchpad_ptr(void) { return guest_scratchpad(); }
uint8_t* memory_get_bios_ptr(void) { return g_guest_memory.bios_rom; }
uint32_t memory_get_ram_bytes(void) { return g_psx_ram_size; }
int psx_ram_8mb_active(void) { return g_psx_ram_size > 0x200000u; }

int psx_mod_set_main_ram_8mb(int flag) {
    s_ram_8mb_requested = flag != 0;
    return 1;
}

void psx_ram_reset_size_request(void) { s_ram_8mb_requested = 0; }

void psx_ram_apply_size_request(void) {
    g_psx_ram_size = s_ram_8mb_requested ? 0x800000u : 0x200000u;
    g_psx_ram_mask = g_psx_ram_size - 1;
    psx_switches_changed();
}

void memory_set_sr_ptr(uint32_t* sr) { g_psx_live_sr = sr; }
uint32_t memory_get_sr(void) { return g_psx_live_sr ? *g_psx_live_sr : 0; }
uint32_t memory_get_bios_checksum(void) { return s_bios_checksum; }
void memory_clear_low_boot_scratch(void) { std::memset(g_guest_memory.ram, 0, 16); }

void memory_init(const char* bios_path) {
    bus_install_device_ports();
    bus_fill_diag_sources();
    bus_install_clock_devices();
    psx_ram_apply_size_request();
    std::memset(g_guest_memory.ram, 0, sizeof g_guest_memory.ram);
    std::memset(g_guest_memory.mem_ctrl, 0, sizeof g_guest_memory.mem_ctrl);
    g_guest_memory.ram_size_reg = 0;
    g_guest_memory.cache_ctrl = 0;
    g_irq.i_stat = 0;
    g_irq.i_mask = 0;
    mmio_reset();
    // Code integrity starts over: bitmaps, the interpreter's execution caches, the code generation and the
    // kernel-bless state.
    dirty_ram_reset_for_boot();
    psx_kernel_bless_reset_for_boot();

    char message[1200];
    std::FILE* f = std::fopen(bios_path, "rb");
    if (!f) {
        std::snprintf(message, sizeof message, "FATAL: cannot open BIOS file: %s\n", bios_path);
        psx_fatal_halt(message);
    }
    size_t got = std::fread(g_guest_memory.bios_rom, 1, kPsxBiosSize, f);
    std::fclose(f);
    if (got < kPsxBiosSize) {
        std::snprintf(message, sizeof message, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", bios_path, got,
                      int(kPsxBiosSize));
        psx_fatal_halt(message);
    }
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kPsxBiosSize; i += 4) sum += rom_word(i);
    s_bios_checksum = sum;
}

}  // extern "C"
