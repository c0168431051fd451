// The twelve user savestate slots per BIOS and disc: their files (container, thumbnail, HD residency), the
// one-time move of older files into per-BIOS folders, the requests other threads may make, and the poll that
// carries them out at the execution core's safe points.
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cpu/dirty_ram.h"
#include "cpu/exceptions.h"
#include "cpu/interpreter.h"
#include "cpu/scheduler.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "hdtex/gpu_hd_textures.h"
#include "mods/mod_runtime.h"
#include "platform/atomic_file.h"
#include "platform/file_read.h"
#include "psx_mod_plugin.h"
#include "present/present.h"
#include "savestate/netplay.h"
#include "savestate/savestate.h"
#include "timing/timing.h"

namespace fs = std::filesystem;

namespace {

// Turns save and load requests into work done at the execution core's poll. A request checks
// whether it is allowed and stores a slot number in an atomic word; the poll takes that word,
// saves or loads through the boot-state functions, then publishes the outcome as status and tells
// the frontend. Configuration must come first, because it supplies the folder, checksum and entry
// from which each slot path is built. A save may stay pending over several polls until a usable
// resume address turns up, and a waiting load stands behind it.
constexpr uint32_t kThumbFileBytes = 12 + kThumbWidth * kThumbHeight * 4;
// The longest a save may go on looking for a resume address, measured from its first unsuccessful
// poll.
constexpr double kDeferGiveUpMs = 2000.0;
constexpr const char* kMarkerName = ".pst_bios_isolated";

// ---- state ------------------------------------------------------------------------------------------------------

struct SlotConfig {
    // Until this is set no slot path can be built, and requests are refused.
    bool configured = false;
    uint32_t bios_checksum = 0;
    uint32_t entry_pc = 0;
    char root[512] = {};
    char bios_token[32] = {};
    // Compared with the checksum word of older files when they are sorted into folders; 0 matches
    // none of them.
    uint32_t zidizedo_wordsum = 0;
    // Empty means the working directory; otherwise it has no trailing separator added, and the
    // path builder supplies the slash.
    char dir[512] = {};
    char disc_token[40] = {};
    int disc_scope = 0;
    char disc_identity[kSavestateDiscIdentityMax + 1] = {};
};
SlotConfig s_cfg;

// Request words are published with release stores and read with acquire loads: a request may come from the
// debug server's thread while the poll runs on the main thread.
struct SlotRequests {
    // Holds the slot number, or -1 when nothing waits. There is one word per operation, so a later
    // request of the same kind replaces an earlier one.
    std::atomic<int> save_pending{-1};
    // The slot whose waiting time is being measured, with its start in the next field; -1 makes
    // the next unsuccessful poll start the clock afresh.
    int save_defer_slot = -1;
    double save_defer_t0 = 0;
    std::atomic<int> load_pending{-1};
    std::atomic<int> title_blocked{0};
    // Goes up by one for each finished operation, so a client can tell a new result from an old
    // one with the same values.
    std::atomic<uint32_t> generation{0};
    std::atomic<int> status_pending{0};
    int status_last_ok = 0;
    int status_last_load = 0;
    int status_last_slot = -1;
};
SlotRequests s_req;

// Replaces the monotonic clock when set, so the give-up time can be tested without waiting for it.
double (*s_clock)(void) = nullptr;

double now_ms() { return s_clock ? s_clock() : boot_state_mono_ms(); }

// ---- paths ------------------------------------------------------------------------------------------------------

// A game's disc number names its slots; without one, the identity of the disc in the drive does, so that two
// discs never share a slot file.
void compose_disc_token() {
    // Disc number 2 gives "_disc2" even when an identity is known; with number 0 the identity
    // SLUS-04817 gives "_SLUS-04817"; with neither the token is empty.
    if (s_cfg.disc_scope >= 1)
        std::snprintf(s_cfg.disc_token, sizeof s_cfg.disc_token, "_disc%d", s_cfg.disc_scope);
    else if (s_cfg.disc_identity[0])
        std::snprintf(s_cfg.disc_token, sizeof s_cfg.disc_token, "_%s", s_cfg.disc_identity);
    else
        s_cfg.disc_token[0] = 0;
}

// Builds for example "<dir>/state_80010000_disc1_slot03.pst" from entry 0x80010000, disc 1 and
// slot 3. A path that does not fit counts as failure, since a truncated name could point at
// another file.
bool slot_file(int slot, const char* ext, char* out, size_t size) {
    if (slot < 0 || slot >= kSavestateSlots || out == nullptr || size == 0 || !s_cfg.configured) return false;
    const int n = std::snprintf(out, size, "%s%sstate_%08X%s_slot%02d.%s", s_cfg.dir, s_cfg.dir[0] ? "/" : "",
                                s_cfg.entry_pc, s_cfg.disc_token, slot, ext);
    return n > 0 && size_t(n) < size;
}

// An empty string stands for "no path"; callers must test for it before touching the file system.
std::string slot_file(int slot, const char* ext) {
    char path[1200];
    return slot_file(slot, ext, path, sizeof path) ? std::string(path) : std::string();
}

// Errors are not reported here: if the folder could not be made, the write that follows fails and
// prints its own message.
void ensure_dir(const char* path) {
    if (path == nullptr || *path == 0) return;
    // Trailing separators are cut and backslashes turned into slashes, but a lone "/" is kept, so
    // the root directory does not become an empty path.
    std::string p(path, strnlen(path, 511));
    while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
    for (char& c : p)
        if (c == '\\') c = '/';
    std::error_code ec;
    fs::create_directories(p, ec);
}

// Reads a whole file of 1 byte to max bytes. Whatever lies at a slot path is taken only as a regular file,
// opened without blocking: a FIFO there must not hold the main thread.
bool read_whole(const std::string& path, size_t max, std::vector<uint8_t>& out) {
    std::string bytes;
    // An empty file is treated like an unreadable one, so callers can rely on at least one byte.
    if (!platform_read_regular_file(path, max, bytes) || bytes.empty()) return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

// The atomic write puts the new file in place as a whole, so a failed save does not leave a
// half-written one under the slot's name.
bool write_file(const std::string& path, const void* data, size_t size) {
    std::string error;
    if (platform_write_file_atomic(path, data, size, &error)) return true;
    std::fprintf(stderr, "savestate: %s\n", error.c_str());
    return false;
}

// ---- the one-time move of slot files into a folder per BIOS -----------------------------------------------------

// "state_" + 1..8 hex digits + "_slot" + two digits + ".pst", nothing else (no disc token).
bool legacy_slot_name(const std::string& name) {
    if (name.rfind("state_", 0) != 0) return false;
    // Scanning starts after the six characters of "state_", and i ends on the first character that
    // is not a hexadecimal digit.
    size_t i = 6, digits = 0;
    while (i < name.size() && std::isxdigit(static_cast<unsigned char>(name[i]))) ++i, ++digits;
    if (digits < 1 || digits > 8) return false;
    // The rest must be exactly 5 + 2 + 4 = 11 characters: "state_80010000_slot03.pst" has i = 14
    // and length 25. Testing the length first keeps the fixed offsets below inside the string.
    return name.size() == i + 11 && name.compare(i, 5, "_slot") == 0 &&
           std::isdigit(static_cast<unsigned char>(name[i + 5])) &&
           std::isdigit(static_cast<unsigned char>(name[i + 6])) && name.compare(i + 7, 4, ".pst") == 0;
}

// Chooses the BIOS folder from the file's first three little-endian words: magic, version and BIOS
// checksum. A file that cannot be read, or whose words do not match, goes to the default folder.
const char* migration_target(const fs::path& file) {
    uint8_t head[12];
    std::vector<uint8_t> bytes;
    const bool read = read_whole(file.string(), kSavestateMaxPayload, bytes) && bytes.size() >= sizeof head;
    if (read) std::memcpy(head, bytes.data(), sizeof head);
    if (read) {
        auto w = [&](int i) {
            return uint32_t(head[i]) | uint32_t(head[i + 1]) << 8 | uint32_t(head[i + 2]) << 16 |
                   uint32_t(head[i + 3]) << 24;
        };
        if (w(0) == kSavestateMagic && w(4) >= kSavestateOldestVersion && w(4) <= kSavestateVersion &&
            s_cfg.zidizedo_wordsum != 0 && w(8) == s_cfg.zidizedo_wordsum)
            return "zidizedo";
    }
    return "scph1001";
}

// The marker file makes this a single pass per root: once it exists, later starts return at once,
// and old-style files put there afterwards stay where they are.
void migrate_once(const std::string& root) {
    const fs::path marker = fs::path(root) / kMarkerName;
    std::error_code ec;
    if (fs::exists(marker, ec)) return;
    ensure_dir(root.c_str());
    int moved = 0, skipped = 0;
    // Names are collected before any rename, because changing a directory while iterating over it
    // leaves open which entries the iterator still returns.
    std::vector<fs::path> files;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (!it->is_regular_file(kind)) continue;
        if (legacy_slot_name(it->path().filename().string())) files.push_back(it->path());
    }
    for (const fs::path& file : files) {
        const fs::path folder = fs::path(root) / migration_target(file);
        ensure_dir(folder.c_str());
        const fs::path target = folder / file.filename();
        std::error_code e;
        // A rename may replace an existing target on POSIX systems, so a state already in the BIOS
        // folder wins and the older file stays in the root.
        if (fs::exists(target, e)) {
            ++skipped;
            continue;
        }
        fs::rename(file, target, e);
        if (e)
            ++skipped;
        else
            ++moved;
    }
    char text[128];
    const int n =
        std::snprintf(text, sizeof text, "kelvardin-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved, skipped);
    // Written after the moves, so an interrupted run leaves no marker and the next start carries
    // on with the files still in the root.
    write_file(marker.string(), text, size_t(n));
    if (moved || skipped)
        std::printf("kelvardin: savestate BIOS isolate — migrated %d legacy .pst (skipped %d) under %s\n", moved,
                    skipped, root.c_str());
}

// Only reports; it renames nothing. With an empty folder setting it looks in the working
// directory, as the slot paths do.
void count_undiscd_files() {
    int count = 0;
    std::error_code ec;
    for (fs::directory_iterator it(s_cfg.dir[0] ? s_cfg.dir : ".", ec), end; !ec && it != end; it.increment(ec))
        if (legacy_slot_name(it->path().filename().string())) ++count;
    if (count > 0)
        std::printf("kelvardin: %d savestate(s) in %s predate per-disc naming and are not listed; nothing in them says "
                    "which disc they were taken on, so rename with the disc token to use one.\n",
                    count, s_cfg.dir);
}

// ---- requests ---------------------------------------------------------------------------------------------------

void finish_status(bool is_load, int slot, bool ok) {
    // The result words are written before the generation is raised, so a reader that first sees
    // the new generation with an acquire load also sees the result that belongs to it.
    s_req.status_last_ok = ok ? 1 : 0;
    s_req.status_last_load = is_load ? 1 : 0;
    s_req.status_last_slot = slot;
    s_req.status_pending.store(0, std::memory_order_release);
    s_req.generation.fetch_add(1, std::memory_order_acq_rel);
}

// Returns 0 so that callers can report the refusal and leave in one statement.
int refuse(int is_load, int slot, const char* text) {
    std::fprintf(stderr, "savestate: %s\n", text);
    psx_frontend_on_savestate_refused(is_load, slot, text);
    return 0;
}

// The refusals shared by every kind of request; 1 when the request may go on.
int request_allowed(int is_load, int slot) {
    if (s_req.title_blocked.load(std::memory_order_acquire))
        return refuse(is_load, slot, "Save states are unavailable in this game mode");
    // A title's netplay profile may forbid savestates while it governs the session.
    if (!psx_mod_netplay_savestates_supported())
        return refuse(is_load, slot, "Save states are unavailable in this netplay mode");
    return 1;
}

int request_inner(int is_load, int slot) {
    if (!request_allowed(is_load, slot)) return 0;
    if (!s_cfg.configured) {
        std::fprintf(stderr, "savestate: not configured\n");
        return refuse(is_load, slot, "Save states are not available yet");
    }
    // An impossible slot number is turned down without a message to the frontend, unlike the
    // refusals above.
    if (slot < 0 || slot >= kSavestateSlots) return 0;
    // A load ends by resuming through the scheduler at the restored address, so it is refused up
    // front rather than after the machine has been overwritten.
    if (is_load && !psx_hle_scheduler_enabled()) {
        std::fprintf(stderr,
                     "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load "
                     "states.\n");
        return refuse(is_load, slot, "Cannot load: this run uses the legacy thread scheduler");
    }
    if (is_load) {
        s_req.load_pending.store(slot, std::memory_order_release);
    } else {
        // Forgetting the earlier wait gives a repeated request for the same slot its full time
        // again.
        s_req.save_defer_slot = -1;
        s_req.save_pending.store(slot, std::memory_order_release);
    }
    s_req.status_last_load = is_load;
    s_req.status_last_slot = slot;
    // Raised after the operation and slot are recorded; from here the status reports this request
    // as pending until the poll finishes it or a title block drops it.
    s_req.status_pending.store(1, std::memory_order_release);
    return 1;
}

int request_outer(int is_load, int slot) {
    // While netplay is active these entry points turn away host and guest alike; the host's
    // message names the keys for the synchronised path.
    if (psx_netplay_active()) {
        std::fputs(psx_netplay_is_host() ? "savestate: during netplay use host Shift+F / F (synced path)\n"
                                         : "savestate: netplay guest cannot save/load (host-only)\n",
                   stderr);
        return 0;
    }
    return request_inner(is_load, slot);
}

// ---- the poll ---------------------------------------------------------------------------------------------------

bool usable_pc(uint32_t pc) {
    // A resume address must be nonzero, word-aligned and known to the dispatcher. The three
    // excluded addresses are MIPS exception vectors, where resuming would enter a handler instead
    // of the interrupted program.
    return pc != 0 && (pc & 3u) == 0 && pc != 0x80000000u && pc != 0x80000080u && pc != 0xBFC00180u &&
           psx_is_dispatchable(pc);
}

void write_side_files(int slot) {
    // The result is ignored on purpose: the state file is already written, and a missing thumbnail
    // only changes what the menu shows.
    savestate_capture_thumb(slot);
    // The HD texture session's residency block goes beside the state; without one, an older side file would
    // describe a state that no longer exists. A failed write leaves no file and does not fail the save.
    const std::string hdres = slot_file(slot, "hdres");
    if (hdres.empty()) return;
    void* block = nullptr;
    size_t size = 0;
    if (!gpu_hd_textures_residency_save(&block, &size)) {
        std::remove(hdres.c_str());
        return;
    }
    if (!write_file(hdres, block, size)) std::remove(hdres.c_str());
    // The residency call hands over a malloc'd block, which is released here whether or not the
    // write succeeded.
    std::free(block);
}

void poll_save(CPUState* ctx, uint32_t hint) {
    const int slot = s_req.save_pending.load(std::memory_order_acquire);
    const uint32_t site = psx_irq_resume_context_snapshot_site();
    // Listed by preference: the interrupt snapshot's address if there is one, then the poll's
    // hint, the CPU's own pc and several remembered addresses, with the return address register
    // last. The first usable one is taken, and the later ones are not tried even if the snapshot
    // check then rejects it.
    const uint32_t candidates[] = {site ? psx_irq_resume_context_snapshot_pc() : 0u,
                                   hint,
                                   ctx->pc,
                                   psx_compiled_irq_resume_pc(),
                                   psx_last_irq_check_pc(),
                                   psx_netplay_rb_sticky_bb_pc(),
                                   ctx->gpr[31]};
    uint32_t pc = 0;
    for (uint32_t c : candidates)
        if (usable_pc(c)) {
            pc = c;
            break;
        }
    const int safe = pc ? psx_irq_resume_context_snapshot_safe_at(pc) : 0;
    // Without a hint the address must be the CPU's own pc. The mask drops the segment bits, so
    // 0x80012340 and 0xA0012340 both become 0x00012340 and count as the same place.
    const bool go = pc != 0 && safe && (hint != 0 || (pc & 0x1FFFFFFFu) == (ctx->pc & 0x1FFFFFFFu));
    int result = 0;
    if (go) {
        // Cleared before the attempt, so a save that fails on writing is reported once and not
        // repeated at every poll.
        s_req.save_pending.store(-1, std::memory_order_release);
        s_req.save_defer_slot = -1;
        if (hint == 0)
            std::fprintf(stderr, "savestate: slot %d resume_pc was 0 — using fallback pc=0x%08X\n", slot, pc);
        const std::string path = slot_file(slot, "pst");
        if (!path.empty()) {
            ensure_dir(s_cfg.dir);
            // The chosen address goes into a copy, so saving does not change the pc of the running
            // machine.
            CPUState copy = *ctx;
            copy.pc = pc;
            result = boot_state_save(&copy, s_cfg.bios_checksum, s_cfg.entry_pc, path.c_str());
        }
        // Side files follow only a successful save; after a failed one the old thumbnail still
        // belongs to the old state.
        if (result) write_side_files(slot);
        finish_status(false, slot, result != 0);
        std::fprintf(stderr, "savestate: %s slot %d @ pc=0x%08X -> %s\n", result ? "SAVED" : "SAVE FAILED", slot, pc,
                     path.c_str());
    } else {
        const double now = now_ms();
        const uint32_t compiled = psx_compiled_irq_resume_pc(), last = psx_last_irq_check_pc(),
                       sticky = psx_netplay_rb_sticky_bb_pc();
        // The first unsuccessful poll for a slot starts the clock and prints the reason once;
        // later polls only compare the time.
        if (slot != s_req.save_defer_slot) {
            s_req.save_defer_slot = slot;
            s_req.save_defer_t0 = now;
            std::fprintf(stderr,
                         "savestate: deferring slot %d — no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X "
                         "last=0x%08X sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
                         slot, hint, ctx->pc, compiled, last, sticky, ctx->gpr[31], safe, int(site));
        }
        // The request stays pending and no notice goes out. If the wait began at 5000 ms, the
        // first unsuccessful poll at 7000 ms or later gives up.
        if (now - s_req.save_defer_t0 < kDeferGiveUpMs) return;
        s_req.save_pending.store(-1, std::memory_order_release);
        s_req.save_defer_slot = -1;
        finish_status(false, slot, false);
        std::fprintf(stderr,
                     "savestate: SAVE FAILED slot %d — no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X "
                     "last=0x%08X sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
                     slot, hint, ctx->pc, compiled, last, sticky, ctx->gpr[31], safe, int(site));
    }
    // Reached after a save, a failed write or giving up; in the last case result is still 0.
    psx_frontend_on_savestate_notify(0, slot, result);
}

void poll_load(CPUState* ctx) {
    // The exchange takes the request and clears it in one step, so a load is tried once however it
    // ends.
    const int slot = s_req.load_pending.exchange(-1, std::memory_order_acq_rel);
    const double t0 = now_ms();
    // The context as it is, kept whole: restoring the backup alone would canonicalise its GTE words.
    const CPUState ctx_before = *ctx;
    uint8_t* backup = nullptr;
    size_t backup_len = 0;
    // Taken before the load, because the check of the resume address can only be made once the
    // loaded state has replaced the machine's.
    const bool have_backup = boot_state_save_buffer_raw(ctx, s_cfg.bios_checksum, s_cfg.entry_pc, &backup, &backup_len);

    bool ok = false;
    const std::string path = slot_file(slot, "pst");
    if (path.empty()) {
        std::fprintf(stderr, "savestate: LOAD FAILED slot %d (no path)\n", slot);
    } else {
        ok = boot_state_load(path.c_str(), s_cfg.bios_checksum, s_cfg.entry_pc, ctx) != 0;
        if (!ok)
            std::fprintf(stderr, "savestate: LOAD FAILED slot %d %s: %s\n", slot, path.c_str(),
                         boot_state_last_reject());
    }
    // A file can load correctly and still hold an address at which execution cannot go on; the
    // machine is then put back as it was.
    if (ok && !usable_pc(ctx->pc)) {
        std::fprintf(stderr, "savestate: LOAD FAILED slot %d — resume pc=0x%08X (null/undispatchable)\n", slot,
                     ctx->pc);
        // The buffer brings back the machine, and the whole context is copied over it afterwards;
        // the other order would lose the exact words kept in ctx_before.
        if (have_backup) boot_state_load_buffer(backup, backup_len, s_cfg.bios_checksum, s_cfg.entry_pc, ctx);
        *ctx = ctx_before;
        g_boot_state_cpu_timing_restored = 0;
        ok = false;
    }
    // Not needed past the address check; free accepts the null left when no backup was made.
    std::free(backup);
    if (!ok) {
        psx_frontend_on_savestate_notify(1, slot, 0);
        finish_status(true, slot, false);
        return;
    }
    const double t1 = now_ms();
    // From here the load is final. Cycle counts, pending load delays and interrupt state still
    // describe the old run, so they are brought into line before anything executes from the new
    // state.
    psx_cycles_resync_after_restore(ctx);
    dirty_ram_ld_delay_discard();
    dirty_ram_irq_ambient_resync_after_restore();
    interrupts_resync_after_restore();
    cdrom_accelerate_after_savestate();
    finish_status(true, slot, true);
    psx_frontend_on_savestate_loaded();
    // Comes after the load because the residency block is checked against the restored video
    // memory.
    savestate_read_hd_residency(slot);
    const double t2 = now_ms();
    std::fprintf(stderr,
                 "savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)\n", slot,
                 ctx->pc, t1 - t0, t2 - t1, t2 - t0);
    psx_frontend_on_savestate_notify(1, slot, 1);
    // Kept last: the status, the log line and the frontend's notice are complete before control
    // goes to the restored address.
    psx_scheduler_resume_at(ctx->pc);
}

}  // namespace

extern "C" {

void savestate_set_disc_scope(int n) {
    // Any number below 1 means "no disc number", which lets the disc's identity name the slots
    // again.
    s_cfg.disc_scope = n >= 1 ? n : 0;
    compose_disc_token();
}

void savestate_set_disc_identity(const char* identity) {
    boot_state_set_disc_identity(identity);
    // Reads the identity back from the boot-state code instead of using the argument, so file
    // names follow the form held there.
    std::snprintf(s_cfg.disc_identity, sizeof s_cfg.disc_identity, "%s", boot_state_disc_identity());
    compose_disc_token();
}

// Three layouts are possible: without a root, files go to the working directory; with a root
// alone, straight into it; with a BIOS token too, into a folder per BIOS, after the older files
// have been moved.
void savestate_configure(const char* root, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t zidizedo_wordsum) {
    s_cfg.bios_checksum = bios_checksum;
    s_cfg.entry_pc = entry_pc;
    s_cfg.configured = true;
    s_cfg.dir[0] = 0;
    s_cfg.root[0] = 0;
    s_cfg.bios_token[0] = 0;
    if (root == nullptr || *root == 0) return;
    if (bios_token == nullptr || *bios_token == 0) {
        std::snprintf(s_cfg.dir, sizeof s_cfg.dir, "%.511s", root);
        ensure_dir(s_cfg.dir);
        return;
    }
    // The precision caps the copy at 511 characters, which with the terminator fills the 512-byte
    // field.
    std::snprintf(s_cfg.root, sizeof s_cfg.root, "%.511s", root);
    for (size_t n = std::strlen(s_cfg.root); n > 1 && (s_cfg.root[n - 1] == '/' || s_cfg.root[n - 1] == '\\'); --n)
        s_cfg.root[n - 1] = 0;
    std::snprintf(s_cfg.bios_token, sizeof s_cfg.bios_token, "%.31s", bios_token);
    // Must be set before the migration on the next line, which compares older files with it.
    s_cfg.zidizedo_wordsum = zidizedo_wordsum;
    migrate_once(s_cfg.root);
    const int n = std::snprintf(s_cfg.dir, sizeof s_cfg.dir, "%s/%s", s_cfg.root, s_cfg.bios_token);
    // If the joined path does not fit, the root itself is used: 505 characters plus "/" plus
    // "scph1001" makes 514, too long for the field.
    if (n < 0 || size_t(n) >= sizeof s_cfg.dir) std::snprintf(s_cfg.dir, sizeof s_cfg.dir, "%s", s_cfg.root);
    ensure_dir(s_cfg.dir);
    // The disc token is read here, so a disc number or identity set after this call brings no
    // notice about files without one.
    if (s_cfg.disc_token[0]) count_undiscd_files();
}

int savestate_set_title_blocked(int flag) {
    const int on = flag ? 1 : 0;
    // The block is published before the waiting requests are cleared, so requests that see it are
    // already refused. Dropped requests leave the generation alone, as they produced no result.
    s_req.title_blocked.store(on, std::memory_order_release);
    if (on) {
        s_req.save_pending.store(-1, std::memory_order_release);
        s_req.save_defer_slot = -1;
        s_req.load_pending.store(-1, std::memory_order_release);
        s_req.status_pending.store(0, std::memory_order_release);
    }
    return on;
}
int savestate_title_blocked(void) { return s_req.title_blocked.load(std::memory_order_acquire); }

// Points into the configuration itself, so the text changes with the next configure call.
const char* savestate_dir(void) { return s_cfg.dir; }

int savestate_slot_path_for_test(int slot, char* buffer, size_t size) {
    return slot_file(slot, "pst", buffer, size) ? 1 : 0;
}

int savestate_slot_exists(int slot) {
    const std::string path = slot_file(slot, "pst");
    struct stat st {};
    // An empty file or anything other than a regular file does not count as a saved state.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 ? 1 : 0;
}

int savestate_slot_mtime(int slot, time_t* out_time) {
    // Zeroed first, so the caller has a defined value on every failing path.
    if (out_time) *out_time = 0;
    const std::string path = slot_file(slot, "pst");
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return 0;
    if (out_time) *out_time = st.st_mtime;
    return 1;
}

int savestate_capture_thumb(int slot) {
    const std::string path = slot_file(slot, "thumb");
    if (path.empty()) return 0;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // A display that reports no size is sampled as 320 x 240, which keeps the scaling below from
    // collapsing to a single pixel.
    const int w = info.width > 0 ? info.width : 320;
    const int h = info.height > 0 ? info.height : 240;
    std::vector<uint8_t> file(kThumbFileBytes);
    auto put = [&](size_t at, uint32_t v) {
        // Bytes go out lowest first whatever the host's order: 0x11223344 is stored as 44 33 22
        // 11, and the reader puts them together the same way.
        for (int i = 0; i < 4; ++i) file[at + i] = uint8_t(v >> (8 * i));
    };
    put(0, kThumbMagic);
    put(4, kThumbWidth);
    put(8, kThumbHeight);
    for (int j = 0; j < kThumbHeight; ++j)
        for (int i = 0; i < kThumbWidth; ++i) {
            // Each thumbnail pixel samples one display pixel; the division keeps the column below
            // w and the row below h. A disabled display gives opaque black.
            const uint32_t argb =
                info.disabled
                    ? 0xFF000000u
                    : (gpu_display_pixel_argb(&info, w * i / kThumbWidth, h * j / kThumbHeight) | 0xFF000000u);
            put(12 + 4 * size_t(j * kThumbWidth + i), argb);
        }
    ensure_dir(s_cfg.dir);
    return write_file(path, file.data(), file.size()) ? 1 : 0;
}

// The caller's dimensions must equal the file format's, as nothing is scaled here. The pixels are
// written only after size and header have passed, so a failure leaves the buffer untouched.
int savestate_read_thumb(int slot, uint32_t* pixels, int width, int height) {
    if (pixels == nullptr || width != kThumbWidth || height != kThumbHeight) return 0;
    const std::string path = slot_file(slot, "thumb");
    std::vector<uint8_t> file;
    if (path.empty() || !read_whole(path, kThumbFileBytes, file) || file.size() != kThumbFileBytes) return 0;
    auto get = [&](size_t at) {
        return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 |
               uint32_t(file[at + 3]) << 24;
    };
    if (get(0) != kThumbMagic || get(4) != uint32_t(kThumbWidth) || get(8) != uint32_t(kThumbHeight)) return 0;
    for (int i = 0; i < kThumbWidth * kThumbHeight; ++i) pixels[i] = get(12 + 4 * size_t(i));
    return 1;
}

// Failure is only logged, because the state itself is already loaded by then. The limit is 64 <<
// 20 = 67108864 bytes.
void savestate_read_hd_residency(int slot) {
    constexpr size_t kResidencyLimit = size_t(64) << 20;
    const std::string path = slot_file(slot, "hdres");
    std::vector<uint8_t> block;
    if (path.empty() || !read_whole(path, kResidencyLimit, block)) return;
    if (!gpu_hd_textures_residency_load(block.data(), block.size()))
        std::fprintf(stderr,
                     "savestate: slot %d HD texture residency not restored (different pack or VRAM); replacements "
                     "resume on new uploads\n",
                     slot);
}

int savestate_request_save(int slot) { return request_outer(0, slot); }
int savestate_request_load(int slot) { return request_outer(1, slot); }

int savestate_pending(void) {
    return s_req.save_pending.load(std::memory_order_acquire) >= 0 ||
                   s_req.load_pending.load(std::memory_order_acquire) >= 0
               ? 1
               : 0;
}

void savestate_status_json(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return;
    // Writes only the members, without braces, so the caller can place them inside an object of
    // its own.
    std::snprintf(buffer, size, "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d",
                  s_req.generation.load(std::memory_order_acquire),
                  s_req.status_pending.load(std::memory_order_acquire), s_req.status_last_ok,
                  s_req.status_last_load ? "load" : "save", s_req.status_last_slot);
}

// Does nothing unless a request waits. While a mod's function entry is active the request stays
// pending for a later poll.
void savestate_poll(CPUState* ctx, uint32_t resume_pc) {
    if (ctx == nullptr) return;
    const bool save = s_req.save_pending.load(std::memory_order_acquire) >= 0;
    const bool load = s_req.load_pending.load(std::memory_order_acquire) >= 0;
    if (!save && !load) return;
    if (psx_mod_function_entry_active()) return;
    if (save) {
        // The save goes first, so if both wait for the same slot and the save succeeds, the load
        // reads the state just written.
        poll_save(ctx, resume_pc);
        // A load waits while the save is still deferring.
        if (s_req.save_pending.load(std::memory_order_acquire) >= 0) return;
    }
    // Read again rather than taken from the earlier flag, since the word may have changed while
    // the save ran.
    if (s_req.load_pending.load(std::memory_order_acquire) >= 0) poll_load(ctx);
}

void savestate_set_clock_for_test(double (*clock)(void)) { s_clock = clock; }

void savestate_reset_for_test(void) {
    s_cfg = SlotConfig{};
    // The boot-state code keeps its own copy of the identity, so clearing the configuration alone
    // would carry it into the next test.
    boot_state_set_disc_identity(nullptr);
    s_req.save_pending.store(-1);
    s_req.save_defer_slot = -1;
    s_req.save_defer_t0 = 0;
    s_req.load_pending.store(-1);
    s_req.title_blocked.store(0);
    s_req.generation.store(0);
    s_req.status_pending.store(0);
    s_req.status_last_ok = 0;
    s_req.status_last_load = 0;
    s_req.status_last_slot = -1;
    s_clock = nullptr;
}

}  // extern "C"
