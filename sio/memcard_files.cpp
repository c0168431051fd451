// The two memory-card images and the files behind them: binding at start-up (loading, or formatting a card
// whose file does not exist yet), frame reads and writes for the card protocol, and crash-safe saving.
//
// A card file is the user's data: it is only ever replaced whole (temporary file, sync, rename), never
// formatted unless it does not exist, and never replaced when it could not be read or is read-only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/atomic_file.h"
#include "sio/sio.h"

namespace {

// A path is kept whole, however long: one cut short could name the other port's file or a folder's. A path
// too long for the host fails where it is opened, with the host's reason.
struct MemcardSlot {
    uint8_t image[kMemcardImageBytes];
    std::string path;
    uint32_t present;
    uint32_t dirty;
};

MemcardSlot s_cards[2];
std::string s_problem[2];
// Frames a test has the card refuse to write, per slot: [first, first + count).
uint32_t s_refused_first[2], s_refused_count[2];  // why the slot's file cannot be used or saved; empty when all is well

enum class LoadResult { Loaded, Short, Long, Missing, Unreadable };

// Why a card file could not be read: the errno of the failing call, or a reason of our own for a path that
// opened but is no file of ours (a FIFO, a device, a socket).
struct LoadError {
    int code = 0;
    const char* reason = nullptr;
    std::string text() const { return reason != nullptr ? reason : std::strerror(code); }
};

bool valid_slot(uint32_t slot) { return slot <= 1; }

void set_path(MemcardSlot& card, const char* path) { card.path = path; }

void set_default_path(MemcardSlot& card, const char* dir, uint32_t slot) {
    card.path = std::string(dir) + "/card" + std::to_string(slot + 1) + ".mcd";
}

void report(uint32_t slot, const std::string& message) {
    if (message == s_problem[slot]) return;
    s_problem[slot] = message;
    std::fprintf(stderr, "memory card %u: %s\n", slot + 1, message.c_str());
}

// Reads up to a whole image. Only a file that does not exist counts as missing: any other failure to open
// or read it leaves the slot unusable, so that the file is never mistaken for a new card. The open never
// blocks (a FIFO would hold start-up for ever) and only a regular file is read.
LoadResult load_file(const char* path, uint8_t* image, size_t* got, LoadError* error) {
    *got = 0;
    *error = {};
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error->code = errno;
        if (errno != ENOENT) return LoadResult::Unreadable;
        // A link whose target is gone is not a place for a new card: creating one would write somewhere the
        // user did not name.
        struct stat link {};
        if (::lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
            error->reason = "it is a link to a file that does not exist";
            return LoadResult::Unreadable;
        }
        return LoadResult::Missing;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error->code = errno;
        ::close(fd);
        return LoadResult::Unreadable;
    }
    if (!S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode))
            error->code = EISDIR;
        else
            error->reason = "not a regular file";
        ::close(fd);
        return LoadResult::Unreadable;
    }
    size_t total = 0;
    while (total < kMemcardImageBytes) {
        const ssize_t n = ::read(fd, image + total, kMemcardImageBytes - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            error->code = errno;
            ::close(fd);
            *got = total;
            return LoadResult::Unreadable;
        }
        if (n == 0) break;
        total += size_t(n);
    }
    // A longer file is some other format: saving 128 KiB over it would cut off the rest.
    bool longer = false;
    if (total == kMemcardImageBytes) {
        uint8_t extra = 0;
        ssize_t n;
        do n = ::read(fd, &extra, 1);
        while (n < 0 && errno == EINTR);
        longer = n > 0;
    }
    ::close(fd);
    *got = total;
    if (longer) return LoadResult::Long;
    return total == kMemcardImageBytes ? LoadResult::Loaded : LoadResult::Short;
}

// A card file without write permission is the user's way of keeping it as it is.
bool file_is_read_only(const char* path) {
    struct stat st {};
    if (::stat(path, &st) != 0) return false;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
    return ::access(path, W_OK) != 0 && errno == EACCES;
}

// Replaces the file with the image; on failure the old file stays and the reason is reported, followed by
// what that means for the slot (outcome).
bool save_image(uint32_t slot, const char* path, const uint8_t* image, const char* outcome) {
    if (file_is_read_only(path)) {
        report(slot, std::string("cannot save '") + path + "': the file is read-only; " + outcome);
        return false;
    }
    std::string error;
    if (!platform_write_file_atomic(path, image, kMemcardImageBytes, &error)) {
        report(slot, error + "; " + outcome);
        return false;
    }
    s_problem[slot].clear();
    return true;
}

constexpr const char* kKeptAsItWas = "the file keeps its previous contents";

// Loads or creates the card of one bound slot.
void bind_slot(uint32_t slot) {
    MemcardSlot& card = s_cards[slot];
    size_t got = 0;
    LoadError error;
    switch (load_file(card.path.c_str(), card.image, &got, &error)) {
    case LoadResult::Loaded: card.present = 1; break;
    case LoadResult::Short:
        report(slot, std::string("'") + card.path + "' holds " + std::to_string(got) + " bytes, not " +
                         std::to_string(kMemcardImageBytes) + "; the slot stays empty and the file is left as it is");
        break;
    case LoadResult::Long:
        report(slot, std::string("'") + card.path + "' holds more than " + std::to_string(kMemcardImageBytes) +
                         " bytes; the slot stays empty and the file is left as it is");
        break;
    case LoadResult::Unreadable:
        report(slot, std::string("cannot read '") + card.path + "': " + error.text() +
                         "; the slot stays empty and the file is left as it is");
        break;
    case LoadResult::Missing:
        memcard_format(card.image);
        card.present = save_image(slot, card.path.c_str(), card.image, "the slot stays empty") ? 1 : 0;
        break;
    }
}

void create_dir(const std::string& path) { ::mkdir(path.c_str(), 0777); }

bool is_separator(char c) { return c == '/' || c == '\\'; }

uint8_t system_frame_checksum(const uint8_t* frame) {
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= frame[i];
    return x;
}

}  // namespace

extern "C" {

void memcard_ensure_dir(const char* dir) {
    if (dir == nullptr || dir[0] == '\0') return;
    std::string path(dir);
    while (path.size() > 1 && is_separator(path.back())) path.pop_back();
    for (size_t i = 1; i < path.size(); ++i) {
        if (!is_separator(path[i])) continue;
        const bool after_drive = i == 2 && path[1] == ':';
        path[i] = '/';
        if (!after_drive) create_dir(path.substr(0, i));
    }
    create_dir(path);
}

void memcard_format(uint8_t* image) {
    if (image == nullptr) return;
    std::memset(image, 0, kMemcardImageBytes);
    uint8_t* header = image;
    header[0] = 'M';
    header[1] = 'C';
    header[127] = system_frame_checksum(header);
    for (uint32_t f = 1; f <= 15; ++f) {
        uint8_t* d = image + f * kMemcardFrameBytes;
        d[0] = 0xA0;  // free block
        d[8] = 0xFF;  // no next block
        d[9] = 0xFF;
        d[127] = system_frame_checksum(d);
    }
    for (uint32_t f = 16; f <= 35; ++f) {
        uint8_t* d = image + f * kMemcardFrameBytes;
        std::memset(d, 0xFF, 4);  // no broken frame
        d[8] = 0xFF;
        d[9] = 0xFF;
        d[127] = system_frame_checksum(d);
    }
    std::memcpy(image + 63 * kMemcardFrameBytes, header, kMemcardFrameBytes);
    std::memset(image + 64 * kMemcardFrameBytes, 0xFF, (kMemcardFrames - 64) * kMemcardFrameBytes);
}

void memcard_init_slots(const char* dir, const MemcardSlotPaths* paths) {
    for (uint32_t slot = 0; slot < 2; ++slot) {
        MemcardSlot& card = s_cards[slot];
        std::memset(card.image, 0, sizeof(card.image));
        card.path.clear();
        card.present = 0;
        card.dirty = 0;
        s_problem[slot].clear();
        s_refused_count[slot] = 0;
    }
    memcard_ensure_dir(dir);
    for (uint32_t slot = 0; slot < 2; ++slot) {
        MemcardSlot& card = s_cards[slot];
        const char* own = nullptr;
        if (paths != nullptr) {
            const bool enabled = slot == 0 ? paths->slot1_enabled : paths->slot2_enabled;
            if (!enabled) continue;
            own = slot == 0 ? paths->slot1_path : paths->slot2_path;
        }
        if (own != nullptr && own[0] != '\0')
            set_path(card, own);
        else if (dir != nullptr && dir[0] != '\0')
            set_default_path(card, dir, slot);
        else
            continue;
        bind_slot(slot);
    }
}

void memcard_init(const char* dir) { memcard_init_slots(dir, nullptr); }

int32_t memcard_read_sector(uint32_t slot, uint32_t frame, uint8_t out[128]) {
    if (!valid_slot(slot) || frame >= kMemcardFrames || !s_cards[slot].present || out == nullptr) return -1;
    std::memcpy(out, s_cards[slot].image + frame * kMemcardFrameBytes, kMemcardFrameBytes);
    return 0;
}

int32_t memcard_store_frame(uint32_t slot, uint32_t frame, const uint8_t data[128]) {
    if (!valid_slot(slot) || frame >= kMemcardFrames || !s_cards[slot].present || data == nullptr) return -1;
    if (frame - s_refused_first[slot] < s_refused_count[slot]) return -1;
    MemcardSlot& card = s_cards[slot];
    uint8_t* at = card.image + frame * kMemcardFrameBytes;
    uint8_t before[kMemcardFrameBytes];
    std::memcpy(before, at, sizeof(before));
    const uint32_t was_dirty = card.dirty;
    std::memcpy(at, data, kMemcardFrameBytes);
    card.dirty = 1;
    if (memcard_flush(slot) == 0) return 0;
    // The guest is told the write failed, so what it reads back must be what it had: the card it sees and
    // the file stay the same.
    std::memcpy(at, before, sizeof(before));
    card.dirty = was_dirty;
    return -1;
}

void memcard_refuse_frames_for_test(uint32_t slot, uint32_t first, uint32_t count) {
    if (!valid_slot(slot)) return;
    s_refused_first[slot] = first;
    s_refused_count[slot] = count;
}

int32_t memcard_flush(uint32_t slot) {
    if (!valid_slot(slot)) return 0;
    MemcardSlot& card = s_cards[slot];
    if (!card.dirty || card.path.empty()) return 0;
    if (!save_image(slot, card.path.c_str(), card.image, kKeptAsItWas)) return -1;
    card.dirty = 0;
    return 0;
}

int32_t memcard_flush_all(void) {
    const int32_t a = memcard_flush(0);
    const int32_t b = memcard_flush(1);
    return (a != 0 || b != 0) ? -1 : 0;
}

bool memcard_is_present(uint32_t slot) { return valid_slot(slot) && s_cards[slot].present != 0; }

const char* memcard_slot_problem(uint32_t slot) { return valid_slot(slot) ? s_problem[slot].c_str() : ""; }

int32_t memcard_debug_info(uint32_t slot, const char** path, uint8_t first2[2], uint32_t* present, uint32_t* dirty) {
    if (!valid_slot(slot)) return -1;
    const MemcardSlot& card = s_cards[slot];
    if (path) *path = card.path.c_str();
    if (first2) {
        first2[0] = card.image[0];
        first2[1] = card.image[1];
    }
    if (present) *present = card.present;
    if (dirty) *dirty = card.dirty;
    return 0;
}

uint32_t memcard_debug_read_buffer(uint32_t slot, uint32_t offset, uint32_t len, uint8_t* dst) {
    if (!valid_slot(slot) || !s_cards[slot].present || offset >= kMemcardImageBytes || len == 0 || dst == nullptr)
        return 0;
    const uint32_t n = len < kMemcardImageBytes - offset ? len : kMemcardImageBytes - offset;
    std::memcpy(dst, s_cards[slot].image + offset, n);
    return n;
}

int32_t memcard_format_file(const char* path) {
    if (path == nullptr || path[0] == '\0') return -1;
    std::string image(kMemcardImageBytes, '\0');
    memcard_format(reinterpret_cast<uint8_t*>(image.data()));
    std::string error;
    if (!platform_write_file_atomic(path, image.data(), image.size(), &error)) {
        std::fprintf(stderr, "memory card: %s\n", error.c_str());
        return -1;
    }
    return 0;
}

int32_t memcard_summary_path(const char* path, MemcardFileSummary* out) {
    if (out == nullptr) return -1;
    std::memset(out, 0, sizeof(*out));
    out->block_count = 15;
    if (path == nullptr || path[0] == '\0') return 0;
    std::string image(kMemcardImageBytes, '\0');
    size_t got = 0;
    LoadError error;
    const LoadResult r = load_file(path, reinterpret_cast<uint8_t*>(image.data()), &got, &error);
    if (r == LoadResult::Missing || (r == LoadResult::Unreadable && got == 0)) return 0;
    out->exists = 1;
    out->bytes_read = got;
    if (got == kMemcardImageBytes && image[0] == 'M' && image[1] == 'C') {
        out->formatted = 1;
        for (uint32_t b = 0; b < 15; ++b) {
            const uint8_t first = uint8_t(image[(b + 1) * kMemcardFrameBytes]);
            if ((first & 0xF0) == 0x50) {
                out->used[b] = 1;
                ++out->used_blocks;
            }
        }
    }
    struct stat st {};
    if (::stat(path, &st) == 0) out->modified_time = int64_t(st.st_mtime);
    return 0;
}

int32_t memcard_export_raw(uint32_t slot, uint8_t* dst) {
    if (!valid_slot(slot) || dst == nullptr || !s_cards[slot].present) return -1;
    std::memcpy(dst, s_cards[slot].image, kMemcardImageBytes);
    return 0;
}

int32_t memcard_import_raw(uint32_t slot, const uint8_t* src) {
    if (!valid_slot(slot) || src == nullptr || s_cards[slot].path.empty()) return -1;
    MemcardSlot& card = s_cards[slot];
    std::memcpy(card.image, src, kMemcardImageBytes);
    card.present = 1;
    card.dirty = 1;
    return memcard_flush(slot);
}

int32_t memcard_rebind_dir(const char* dir) {
    if (dir == nullptr || dir[0] == '\0') return -1;
    memcard_ensure_dir(dir);
    for (uint32_t slot = 0; slot < 2; ++slot) {
        MemcardSlot& card = s_cards[slot];
        if (!card.present && card.path.empty()) continue;
        set_default_path(card, dir, slot);
        s_problem[slot].clear();
        // Only a card the guest can see is written: an absent slot's image holds no card.
        if (!card.present) continue;
        card.dirty = 1;
        memcard_flush(slot);
    }
    return 0;
}

int32_t memcard_rebind_path(uint32_t slot, const char* path) {
    if (!valid_slot(slot)) return -1;
    MemcardSlot& card = s_cards[slot];
    s_problem[slot].clear();
    if (path == nullptr || path[0] == '\0') {
        card.path.clear();
        card.present = 0;
        card.dirty = 0;
        return 0;
    }
    set_path(card, path);
    const std::string& p = card.path;
    const size_t sep = p.find_last_of("/\\");
    if (sep != std::string::npos && sep > 0) memcard_ensure_dir(p.substr(0, sep).c_str());
    return 0;
}

int32_t memcard_reload_bound(void) {
    for (uint32_t slot = 0; slot < 2; ++slot) {
        MemcardSlot& card = s_cards[slot];
        card.present = 0;
        card.dirty = 0;
        if (card.path.empty()) continue;
        size_t got = 0;
        LoadError error;
        const LoadResult r = load_file(card.path.c_str(), card.image, &got, &error);
        if (r == LoadResult::Loaded) {
            card.present = 1;
            s_problem[slot].clear();
        } else if (r == LoadResult::Unreadable) {
            report(slot, std::string("cannot read '") + card.path + "': " + error.text() +
                             "; the slot stays empty and the file is left as it is");
        }
    }
    return 0;
}

}  // extern "C"
