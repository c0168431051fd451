// Pictures of text replaced after VRAM uploads, and the JSON report of the translation state.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "gpu/renderer.h"
#include "platform/text.h"
#include "xlate/text_xlate.h"
#include "xlate/text_xlate_internal.h"

namespace xlate {

namespace {

// The report's text: everything past the room is dropped, so nothing is written beyond the buffer, whose last
// byte is kept for the terminating NUL. `len` is what the text has reached, the thresholds' measure.
class Report {
public:
    // The size must be at least 1, since finish() writes a NUL even for an empty text;
    // text_xlate_debug_json turns smaller sizes away first.
    Report(char* buf, int32_t size) : buf_(buf), size_(size) {}
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char piece[1024];  // the longest piece, the stats object with every number at its widest, is below 600
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(piece, sizeof piece, format, args);
        va_end(args);
        // vsnprintf returns the length the whole piece would have had, so a longer one is cut to
        // the 1023 characters actually stored.
        if (n > 0) raw(piece, size_t(n) < sizeof piece ? size_t(n) : sizeof piece - 1);
    }
    void raw(const char* text, size_t n) {
        // The length goes on counting past the room, which is how the callers' thresholds notice a
        // full buffer. With a size of 8, indexes 0 to 6 take text and 7 stays for the NUL.
        for (size_t i = 0; i < n; ++i, ++len_)
            if (len_ < int64_t(size_) - 1) buf_[len_] = text[i];
    }
    // A text as a JSON string's contents.
    void escaped(const std::string& text) {
        // Goes through raw() and not add(), so a long text is not cut at the size of add()'s
        // piece.
        std::string piece;
        json_escape_append(piece, text);
        raw(piece.data(), piece.size());
    }
    int64_t len() const { return len_; }
    int64_t room() const { return size_; }
    // Terminates the text within the buffer; the number of characters written.
    int32_t finish() {
        const int64_t written = len_ < int64_t(size_) - 1 ? len_ : int64_t(size_) - 1;
        buf_[written] = '\0';
        return int32_t(written);
    }

private:
    char* buf_;
    int32_t size_;
    int64_t len_ = 0;
};

const char* flag(bool b) { return b ? "true" : "false"; }

void stats(Report& r) {
    size_t glyph_patched = 0, inplace_done = 0;
    uint64_t vram_applied = 0;
    // Each flag adds 0 or 1, so the sum is the number of labels already patched.
    for (const GlyphLabel& g : state().glyph_labels) glyph_patched += g.patched;
    for (const MsgInplace& m : state().msg_inplace) inplace_done += m.done;
    for (const VramPatch& p : state().vram_patches) vram_applied += p.applied;
    r.add("{\"lang\":\"");
    r.escaped(state().lang);
    r.add("\",\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,\"calls\":%llu,"
          "\"hits\":%llu,\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,\"vram_patches\":%zu,"
          "\"vram_applied\":%llu,\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,\"msg_inplace_pending\":%d}",
          flag(state().apply_armed), flag(state().capture_on), state().table.size(), state().inv.size(),
          (unsigned long long)state().calls.load(), (unsigned long long)state().hits.load(),
          state().glyph_labels.size(), glyph_patched, int(state().glyph_pending), state().vram_patches.size(),
          (unsigned long long)vram_applied, state().msg_inplace.size(), inplace_done, int(state().msg_inplace_pending));
}

void glyphs(Report& r) {
    r.add("[");
    bool first = true;
    for (const GlyphLabel& g : state().glyph_labels) {
        // The first label is written whatever the room; later ones stop the list early so that the
        // closing bracket still has space.
        if (!first && r.len() > r.room() - 256) break;
        if (!first) r.add(",");
        first = false;
        r.add("{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":\"", g.addr, g.width, flag(g.patched));
        r.escaped(g.text);
        r.add("\"}");
    }
    r.add("]");
}

void vpatches(Report& r) {
    // This query also changes VRAM: force ignores the zero rectangle and tries every patch. It
    // runs before the list, so the counts below include this pass.
    const int32_t now = state().apply_armed ? vram_patches_apply_locked(0, 0, 0, 0, true) : 0;
    r.add("{\"applied_now\":%d,\"patches\":[", now);
    bool first = true;
    for (const VramPatch& p : state().vram_patches) {
        // The room is a signed 64-bit value, so a buffer under 160 bytes gives a negative limit
        // and an empty list, not a wrapped one.
        if (r.len() > r.room() - 160) break;
        if (!first) r.add(",");
        first = false;
        r.add("{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%llu}", p.x, p.y, p.w, p.h,
              (unsigned long long)p.applied);
    }
    r.add("]}");
}

void captures(Report& r, bool untranslated_only) {
    r.add("[");
    bool first = true;
    for (const auto& [hash, c] : state().inv) {
        if (untranslated_only && c.translated) continue;
        // An entry takes at most 346 characters with its comma and the closing bracket, 192 of
        // them the hex of 96 kept bytes, so 512 leaves enough. The map has no order, so which
        // captures are left out is arbitrary.
        if (r.len() > r.room() - 512) break;
        if (!first) r.add(",");
        first = false;
        r.add("{\"hash\":\"%016llx\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,\"count\":%llu,"
              "\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
              (unsigned long long)hash, c.addr, c.target, c.ra, unsigned(c.len), (unsigned long long)c.count,
              c.term == kTermFfff ? "ffff" : "nul", flag(c.translated));
        for (uint16_t i = 0; i < c.kept && r.len() < r.room() - 4; ++i) r.add("%02x", c.head[i]);
        r.add("\"}");
    }
    r.add("]");
}

}  // namespace

int32_t vram_patches_apply_locked(int32_t x, int32_t y, int32_t w, int32_t h, bool force) {
    int32_t written = 0;
    for (VramPatch& p : state().vram_patches) {
        // Without force the upload must cover the whole patch. An upload at 640,0 of 64x256 covers
        // a 16x8 patch at 650,10, as 704 >= 666 and 256 >= 18. The sums are 64-bit so that they
        // cannot overflow.
        if (!force &&
            !(p.x >= x && p.y >= y && int64_t(x) + w >= int64_t(p.x) + p.w && int64_t(y) + h >= int64_t(p.y) + p.h))
            continue;
        // Every pixel is compared before the first write, so a patch goes in whole or not at all.
        // Once replaced, the area matches again only when the source pixels return, unless both
        // pictures are equal.
        bool match = true;
        for (int32_t r = 0; r < p.h && match; ++r)
            for (int32_t c = 0; c < p.w && match; ++c)
                match = gr_vram_read(p.x + c, p.y + r) == p.src[size_t(r) * size_t(p.w) + size_t(c)];
        if (!match) continue;
        for (int32_t r = 0; r < p.h; ++r)
            for (int32_t c = 0; c < p.w; ++c)
                gr_vram_write(p.x + c, p.y + r, p.rep[size_t(r) * size_t(p.w) + size_t(c)]);
        ++p.applied;
        ++written;
    }
    return written;
}

}  // namespace xlate

using namespace xlate;

extern "C" {

void text_xlate_vram_upload(int x, int y, int w, int h) {
    // These atomics are checked before locking, so uploads skip the mutex when there is nothing to
    // apply.
    if (state().vram_patch_n <= 0 || !state().apply_armed) return;
    std::lock_guard<std::mutex> lock(state().mtx);
    vram_patches_apply_locked(x, y, w, h, false);
}

int32_t text_xlate_debug_json(const char* query, char* buf, int32_t size) {
    if (!buf || size < 1) return 0;
    // Held until the report is finished, because the helpers walk the tables and a reload rebuilds
    // them.
    std::lock_guard<std::mutex> lock(state().mtx);
    Report r(buf, size);
    const std::string q = query ? query : "stats";
    if (q == "stats") {
        stats(r);
    } else if (q == "glyph") {
        glyphs(r);
    } else if (q == "reload") {
        load_tables_locked();
        // Counts distinct source hashes: of two entries with the same source, the later replaces
        // the earlier.
        r.add("{\"reloaded\":true,\"entries\":%zu}", state().table.size());
    } else if (q == "vpatch") {
        vpatches(r);
    } else {
        captures(r, q == "todo");
    }
    return r.finish();
}

}  // extern "C"
