// The texture-pack session: the packs opened from one folder, the replacement and dump switches, the counters,
// the VRAM change tracking and the draw acquisition the OpenGL renderer asks for every textured draw.
#include "hdtex/gpu_hd_textures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "hdtex/gpu_hd_textures_internal.h"
#include "hdtex/hd_texture_pack.h"
#include "hdtex/renderer_hooks.h"

namespace hdsession {

namespace {

// The OpenGL renderer's side of the session; without one installed it holds nothing and has nothing to wait for.
void renderer_clear_cache() {
    // The hook is copied into a local before it is tested, so the pointer that was checked is the
    // one that gets called. The wrappers below do the same.
    if (const auto clear_cache = g_hdtex_renderer_hooks.clear_cache) clear_cache();
}
void renderer_set_mode(int on) {
    if (const auto set_mode = g_hdtex_renderer_hooks.set_mode) set_mode(on);
}
// False when no renderer is installed. On true, width and height hold the size of the texture the
// renderer already has, which lets acquire_named skip the decode.
bool renderer_cached(uint64_t key, uint64_t image_generation, int* width, int* height) {
    const auto cached = g_hdtex_renderer_hooks.cached;
    return cached && cached(key, image_generation, width, height) != 0;
}
void renderer_sync(const char* reason) {
    if (const auto render_thread_sync = g_hdtex_renderer_hooks.render_thread_sync) render_thread_sync(reason);
}

// Set while frame generation draws its in-between frames (they dump nothing); the generation of the renderer's cached
// replacement textures, advanced whenever a session starts or its cache is dropped.
bool dumps_suppressed = false;
uint64_t generation = 1;

}  // namespace

// Null while no session is open, which the entry points test for. An installed session has been
// through named_texture_pack_create, while hd_pack may be empty; that difference alone decides
// which branch acquire_draw takes.
std::unique_ptr<Session> session;
// Borrowed, not owned: 512 rows of 1024 words, set by gpu_hd_textures_bind_vram. While it is null
// build_query refuses draws, and restaging and the residency block do nothing with VRAM.
const uint16_t* native_vram = nullptr;

// Forgets what was derived from earlier uploads, in the renderer, the composition list and both
// packs. upload_rects is left alone on purpose: gpu_hd_textures_restage calls this first and then
// walks those rectangles to rebuild the tracking.
void full_reset() {
    if (!session) return;
    renderer_clear_cache();
    while (!session->compositions.empty()) session->compositions.pop_back();
    session->composition_bytes = 0;
    session->copy_pending = false;
    hd_texture_pack_reset_tracking(session->hd_pack.get());
    named_texture_pack_reset_tracking(session->named_pack.get());
}

// Needs an open session. The dump switch itself stays on, and only dump_failed stops dump_draw.
// Switching on again is therefore a no-op in gpu_hd_textures_set_dump_enabled, and resuming takes
// an off followed by an on.
void pause_dumping(const std::string& text) {
    session->dump_failed = true;
    session->last_error = text;
    std::fprintf(stderr, "kelvardin: texture dumping paused: %s\n", text.c_str());
}

void dump_draw(const HdTextureDrawQuery& q, int semi) {
    if (!session->dump || session->dump_failed || dumps_suppressed) return;
    char message[256] = "";
    if (named_texture_pack_dump_draw(session->named_pack.get(), &q, semi, message, sizeof message) < 0)
        pause_dumping(message);
}

// Copies a rectangle into a tightly packed buffer of w * h words. Both axes wrap at the VRAM
// edges: x = 1020 with w = 8 reads columns 1020 to 1023 and then 0 to 3.
void copy_rect_words(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint16_t* out) {
    for (uint32_t i = 0; i < h; ++i) {
        const uint16_t* row = native_vram + size_t((y + i) & 511) * 1024;
        for (uint32_t j = 0; j < w; ++j) out[size_t(i) * w + j] = row[(x + j) & 1023];
    }
}

// Turns the raw draw state into the query both pack kinds match against. uv_box is u_lo, v_lo,
// u_hi, v_hi with inclusive ends in 0..255. On false q has not been written, so the caller must
// not use it.
bool build_query(int texpage, int clut_x, int clut_y, const int* uv_box, uint32_t window, HdTextureDrawQuery& q) {
    if (!native_vram || !uv_box) return false;
    const int depth = (texpage >> 7) & 3;
    if (depth == 3) return false;
    const int u_lo = uv_box[0], v_lo = uv_box[1], u_hi = uv_box[2], v_hi = uv_box[3];
    if (!(0 <= u_lo && u_lo <= u_hi && u_hi <= 255 && 0 <= v_lo && v_lo <= v_hi && v_hi <= 255)) return false;
    // Texture window fields of five bits each, in steps of 8 texels: mask x, mask y, offset x,
    // offset y from the lowest bit up.
    const int mask_x = int(window & 31), mask_y = int((window >> 5) & 31);
    const int off_x = int((window >> 10) & 31), off_y = int((window >> 15) & 31);
    // Finds the range of texels really sampled once the window has replaced the masked bits. Each
    // coordinate is walked because the mapping can wrap inside the range: with mask 1, offset 0
    // and 6..9, the results are 6, 7, 0, 1, giving 0..7, whereas the two ends alone would give 6
    // and 1. With no mask the range comes back unchanged.
    auto fold = [](int lo, int hi, int mask, int off, uint8_t& mn, uint8_t& mx) {
        int a = 255, b = 0;
        for (int t = lo; t <= hi; ++t) {
            const int w = (t & ~(mask * 8)) | ((off & mask) * 8);
            a = std::min(a, w);
            b = std::max(b, w);
        }
        mn = uint8_t(a);
        mx = uint8_t(b);
    };
    q = HdTextureDrawQuery{};
    fold(u_lo, u_hi, mask_x, off_x, q.u_min, q.u_max);
    fold(v_lo, v_hi, mask_y, off_y, q.v_min, q.v_max);
    // Texture page base in VRAM words. A texpage of 0x95 gives page_x 5 * 64 = 320, page_y 256 and
    // depth 1.
    q.page_x = uint16_t((texpage & 15) * 64);
    q.page_y = uint16_t(((texpage >> 4) & 1) * 256);
    q.depth = uint8_t(depth);
    q.clut_x = uint16_t(clut_x);
    q.clut_y = uint16_t(clut_y);
    q.vram = native_vram;
    q.vram_words = kVramWords;
    return true;
}

}  // namespace hdsession

using namespace hdsession;

namespace {

// Keeps repeated configuring from registering destroy_at_exit more than once.
bool exit_handler_registered = false;

void put_error(char* err, size_t err_size, const char* message) {
    if (err && err_size) std::snprintf(err, err_size, "%s", message);
}

// At process exit the packs' workers are joined before the runtime goes away; the renderer is left alone.
void destroy_at_exit() { session.reset(); }

// Also valid with no session open. The renderer is switched off and emptied before the packs are
// destroyed, and the new generation keeps images of the closed session from being taken for those
// of a later one.
void close_session() {
    renderer_set_mode(0);
    renderer_clear_cache();
    session.reset();
    ++generation;
}

// Decides whether a failure to open the folder as a Hashes.ini pack is an error for configure or
// merely means a name-keyed pack. It is true if the file lies in the folder or its parent, or if
// the folder name ends in the suffix below.
bool chooses_hashes_ini(const std::string& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(dir), ec);
    if (ec) p = fs::path(dir);
    // symlink_status looks at the link itself, so a Hashes.ini link whose target is gone still
    // counts as present.
    if (fs::exists(fs::symlink_status(p / "Hashes.ini", ec))) return true;
    fs::path leaf = p.filename();
    fs::path parent = p.parent_path();
    if (leaf.empty()) {  // a trailing separator: the folder is the parent component
        leaf = parent.filename();
        parent = parent.parent_path();
    }
    if (!parent.empty() && fs::exists(fs::symlink_status(parent / "Hashes.ini", ec))) return true;
    static const char kSuffix[] = "-texture-replacements";
    const std::string name = leaf.string();
    // sizeof counts the terminating zero, which must not take part in the comparison.
    const size_t n = sizeof(kSuffix) - 1;
    return name.size() >= n && name.compare(name.size() - n, n, kSuffix) == 0;
}

// Builds the new session beside the current one and installs it only after the steps that can be
// refused, so a return of 0 leaves the old session in place, though its renderer cache may already
// have been emptied and its dumps flushed. An empty dir with both switches off closes the session;
// with either one on it is an error.
int configure(const char* dir, int replacements, int dump, char* err, size_t err_size) {
    if (err && err_size) err[0] = 0;
    if (!dir || !dir[0]) {
        if (!replacements && !dump) {
            close_session();
            return 1;
        }
        put_error(err, err_size, "Select an external texture-pack directory.");
        return 0;
    }
    if (!exit_handler_registered) {
        exit_handler_registered = true;
        std::atexit(destroy_at_exit);
    }
    try {
        auto fresh = std::make_unique<Session>();
        fresh->root = dir;
        fresh->replacements = replacements != 0;
        fresh->dump = dump != 0;
        // The raw pointer is handed to fresh at once after opening, so that the early returns
        // further down release the pack together with the unfinished session.
        HdTexturePack* pack = nullptr;
        if (chooses_hashes_ini(fresh->root)) {
            if (!hd_texture_pack_create(dir, &pack, err, err_size)) return 0;
        } else {
            // A folder of numeric PNG names opens as a Hashes.ini pack too; otherwise the session is name-keyed.
            char discarded[256];
            // Neither the result nor the message is used: failing here is the normal outcome for a
            // name-keyed folder. hd_pack then stays empty and draws go through acquire_named.
            hd_texture_pack_create(dir, &pack, discarded, sizeof discarded);
        }
        fresh->hd_pack.reset(pack);
        // Opening creates no folder: a read-only pack opens for replacements, and the pack's worker makes
        // dumps/ when it writes the first dump.
        NamedTexturePack* named = nullptr;
        if (!named_texture_pack_create(dir, &named, err, err_size)) return 0;
        fresh->named_pack.reset(named);
        if (session) {
            renderer_clear_cache();
            // Dumps still queued in the old session are written out before it is replaced. If that
            // fails the reload is abandoned, and the old session keeps the error for the
            // diagnostics.
            char flush_error[256] = "";
            if (named_texture_pack_flush_dumps(session->named_pack.get(), flush_error, sizeof flush_error) < 0) {
                session->last_error = flush_error;
                put_error(err, err_size, flush_error);
                return 0;
            }
            // Upload tracking is taken over only from a session that had a switch on and used the
            // same folder string. Otherwise the new session starts with no tracking and no upload
            // rectangles.
            const bool carry = (session->replacements || session->dump) && session->root == fresh->root;
            if (carry && !named_texture_pack_copy_tracking(fresh->named_pack.get(), session->named_pack.get())) {
                put_error(err, err_size, "Could not preserve texture-upload tracking during reload.");
                return 0;
            }
            if (carry && session->hd_pack && fresh->hd_pack) {
                uint8_t* stream = nullptr;
                uint64_t length = 0;
                if (!hd_texture_pack_tracking_state_save(session->hd_pack.get(), &stream, &length)) {
                    put_error(err, err_size, "Could not save Hashes.ini texture-upload tracking during reload.");
                    return 0;
                }
                const int loaded = hd_texture_pack_tracking_state_load(fresh->hd_pack.get(), stream, length);
                // Freed before the result is looked at, so both outcomes release the stream.
                std::free(stream);
                if (!loaded) {
                    put_error(err, err_size, "Could not restore Hashes.ini texture-upload tracking during reload.");
                    return 0;
                }
                fresh->upload_rects = session->upload_rects;
            }
        }
        renderer_set_mode(fresh->replacements ? 1 : int(fresh->dump));
        // Needed besides the earlier clear, which runs only when there was an old session. From
        // here on the old session goes away and the advanced generation marks the images of the
        // new one.
        renderer_clear_cache();
        session = std::move(fresh);
        ++generation;
        NamedTexturePackInfo named_info;
        named_texture_pack_get_info(session->named_pack.get(), &named_info);
        size_t replacements_found = size_t(named_info.entry_count), ambiguous = size_t(named_info.duplicate_count);
        if (session->hd_pack) {
            HdTexturePackInfo info;
            hd_texture_pack_get_info(session->hd_pack.get(), &info);
            replacements_found = size_t(info.replacements);
            ambiguous = size_t(info.ambiguous);
        }
        std::printf("kelvardin: texture pack '%s': %zu replacements, %zu ambiguous, %zu ignored\n",
                    session->root.c_str(), replacements_found, ambiguous, size_t(named_info.note_count));
        if (named_info.text && named_info.text[0])
            std::fprintf(stderr, "kelvardin: texture pack: %s\n", named_info.text);
        // A folder that is not there opens as an empty pack (dumps make it later): a mistyped path says so.
        std::error_code missing;
        if (session->replacements && !std::filesystem::is_directory(session->root, missing))
            std::fprintf(stderr, "kelvardin: texture pack: '%s' is not a folder; no texture is replaced\n",
                         session->root.c_str());
        return 1;
    } catch (const std::exception& e) {
        put_error(err, err_size, e.what());
        return 0;
    }
}

}  // namespace

// What keeps an image's pixels alive between acquire and release. At most one member is filled,
// and none when the renderer already has the texture cached. The shared pointer lets a composition
// outlast full_reset emptying the session's list while a draw still uses it.
struct GpuHdTextureLease {
    HdTexturePixels hd{};
    NamedTexturePixels named{};
    std::shared_ptr<Composition> composition;
};

namespace {

// The name-keyed leases of a composition's parts, released together.
struct DecodedParts {
    // As many slots as acquire_named has parts. Slots whose part was not decoded stay zeroed and
    // are released like the others.
    NamedTexturePixels slots[64] = {};
    ~DecodedParts() {
        for (NamedTexturePixels& p : slots) named_texture_pixels_release(&p);
    }
};

// The name-keyed branch of a draw: one covering replacement, or a composition of the parts.
bool acquire_named(const HdTextureDrawQuery& q, int semi, GpuHdTextureImage* out, GpuHdTextureLease* lease) {
    NamedTexturePack* pack = session->named_pack.get();
    NamedTextureMatch parts[64];
    size_t count = 0;
    if (named_texture_pack_match_parts(pack, &q, semi, parts, 64, &count) != 1 || count == 0) return false;
    ++session->stats.matched_draws;
    const NamedTextureMatch& first = parts[0];
    // The part must contain the whole inclusive box. For texels 16..31 a part at 16 needs a width
    // of at least 16, since 31 < 32 holds but 31 < 31 does not; a narrower one goes on to be
    // composed.
    if (count == 1 && first.dest_x <= q.u_min && first.dest_y <= q.v_min && q.u_max < first.dest_x + first.dest_w &&
        q.v_max < first.dest_y + first.dest_h) {
        int width = 0, height = 0;
        // On a cache hit the pixels stay null and only the size is filled in, so nothing is
        // decoded for this draw.
        if (renderer_cached(first.entry_id, generation, &width, &height)) {
            out->width = width;
            out->height = height;
            out->stride = width * 4;
        } else {
            named_texture_pack_request_decode(pack, first.entry_id);
            // Until the decoded image can be had, the draw goes without a replacement, and the
            // next draw that matches asks again.
            if (named_texture_pack_acquire_decoded(pack, first.entry_id, &lease->named) != 1) return false;
            out->pixels = lease->named.pixels;
            out->width = int32_t(lease->named.width);
            out->height = int32_t(lease->named.height);
            out->stride = int32_t(lease->named.stride);
        }
        out->x = first.origin_x;
        out->y = first.origin_y;
        out->w = first.origin_w;
        out->h = first.origin_h;
        out->key = first.entry_id;
        // Kinds given out: 1 for a Hashes.ini match, 2 for a named texture, 3 for a
        // semitransparent named one, 4 for a composition.
        out->kind = first.key.semitransparent ? 3 : 2;
        return true;
    }
    uint16_t clut[256] = {};
    const bool linear = named_texture_pack_linear_filter(pack) != 0;
    std::vector<uint64_t> signature = composition_signature(q, parts, count, clut, linear);
    // One bit per part, so three parts give 7. Shifting a 64-bit value by 64 is undefined, hence
    // the separate case for a full array.
    const uint64_t all = count >= 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
    lease->composition = find_composition(signature, all);
    if (!lease->composition) {
        auto decoded = std::make_unique<DecodedParts>();
        bool any = false;
        for (size_t i = 0; i < count; ++i) {
            named_texture_pack_request_decode(pack, parts[i].entry_id);
            // The acquire call stands left of the || so that it runs for every part. The other way
            // round, the first success would short-circuit the rest and leave their slots empty.
            any = named_texture_pack_acquire_decoded(pack, parts[i].entry_id, &decoded->slots[i]) == 1 || any;
        }
        // A single decoded part is enough to compose; compose receives the slots of the others
        // still zeroed.
        if (!any) return false;
        lease->composition = compose(q, parts, decoded->slots, count, std::move(signature), clut, linear);
        if (!lease->composition) return false;
    }
    const Composition& c = *lease->composition;
    out->pixels = c.pixels.data();
    out->width = c.width;
    out->height = c.height;
    out->stride = c.width * 4;
    // A composition spans exactly the sampled box. The ends are inclusive, hence the + 1: 16..31
    // is 16 texels wide.
    out->x = q.u_min;
    out->y = q.v_min;
    out->w = q.u_max - q.u_min + 1;
    out->h = q.v_max - q.v_min + 1;
    out->key = c.key;
    out->kind = 4;
    return true;
}

}  // namespace

extern "C" {

int gpu_hd_textures_configure(const char* dir, int replacements, int dump, char* err, size_t err_size) {
    return configure(dir, replacements, dump, err, err_size);
}

int gpu_hd_textures_reload(char* err, size_t err_size) {
    if (err && err_size) err[0] = 0;
    if (!session) {
        put_error(err, err_size, "No texture-pack session is active.");
        return 0;
    }
    // Copied because configure destroys the session that owns this string while dir still points
    // at it.
    const std::string root = session->root;
    return configure(root.c_str(), session->replacements, session->dump, err, err_size);
}

void gpu_hd_textures_shutdown(void) { close_session(); }

void gpu_hd_textures_set_dump_enabled(int on) {
    if (!session || session->dump == (on != 0)) return;
    // The render thread is brought to a standstill point before the dump state and switches below
    // change.
    renderer_sync("hd_set_dump");
    if (!on) {
        char message[256] = "";
        // A failure seen here for the first time pauses dumping with the switch left on; once the pause has been
        // reported, switching off goes ahead, so that switching on again can resume.
        if (named_texture_pack_flush_dumps(session->named_pack.get(), message, sizeof message) < 0 &&
            !session->dump_failed) {
            pause_dumping(message);
            return;
        }
    }
    // last_error is tested too because switching off clears dump_failed but keeps the text. After
    // a pause followed by an off, it is the only sign left that the pack's dump state needs the
    // reset.
    if (on && (session->dump_failed || !session->last_error.empty())) {
        // The pack keeps a failure until its dump state is reset: resuming starts that state afresh.
        named_texture_pack_reset_dump(session->named_pack.get());
        session->last_error.clear();
    }
    // With replacements off the session was idle until now, so tracking left from before is
    // dropped, just as configure declines to carry it over from an idle session.
    if (on && !session->replacements) full_reset();
    renderer_set_mode((on || session->replacements) ? 1 : 0);
    session->dump = on != 0;
    session->dump_failed = false;
}

// root and diagnostic are never null, but they point into the session and die with it, so a caller
// must not keep them across a configure or shutdown. A paused dump is reported as off even though
// the switch is on.
void gpu_hd_textures_get_diag(GpuHdTexturesDiag* out) {
    if (!out) return;
    *out = GpuHdTexturesDiag{};
    out->root = "";
    out->diagnostic = "";
    if (!session) return;
    renderer_sync("hd_diag");
    *out = session->stats;
    out->root = session->root.c_str();
    out->active = session->replacements ? 1 : int(session->dump);
    out->replacements = session->replacements ? 1 : 0;
    out->dump = session->dump && !session->dump_failed ? 1 : 0;
    out->format = session->hd_pack ? 1 : 2;
    NamedTexturePackInfo named_info;
    named_texture_pack_get_info(session->named_pack.get(), &named_info);
    out->dumped_textures = named_info.dumps_queued;
    out->pending_dump_sources = named_info.pending_dump_sources;
    out->decoded_images = named_info.decoded_images;
    out->decode_evictions = named_info.decode_evictions;
    out->decoded_bytes = named_info.decoded_bytes;
    out->replacement_count = named_info.entry_count;
    if (session->hd_pack) {
        HdTexturePackInfo info;
        hd_texture_pack_get_info(session->hd_pack.get(), &info);
        out->replacement_count = info.replacements;
    }
    std::string text = named_info.text ? named_info.text : "";
    // The pack's text already ends with its own dump error when that is what stopped dumping.
    const std::string& error = session->last_error;
    // Tests whether the text ends with the error. The size comparison comes first because the
    // subtraction is unsigned and would wrap for a shorter text.
    const bool said = text.size() >= error.size() && text.compare(text.size() - error.size(), error.size(), error) == 0;
    if (!error.empty() && !said) text += (text.empty() ? "" : "; ") + error;
    // Added only when the text differs from the last one, so polling an unchanged state does not
    // lengthen the list.
    if (session->diagnostics.empty() || session->diagnostics.back() != text) session->diagnostics.push_back(text);
    out->diagnostic = session->diagnostics.back().c_str();
}

void gpu_hd_textures_note_applied(void) {
    if (session) ++session->stats.applied_draws;
}

void gpu_hd_textures_note_gl_cache(int evicted) {
    if (!session) return;
    if (evicted)
        ++session->stats.gl_evictions;
    else
        ++session->stats.gl_uploads;
}

// Held outside the session, so it survives a configure. It affects dump_draw only; replacements
// are still answered.
void gpu_hd_textures_suppress_dumps(int on) { dumps_suppressed = on != 0; }

void gpu_hd_textures_wait_decodes_for_test(void) {
    if (!session) return;
    hd_texture_pack_decode_wait_idle(session->hd_pack.get());
    named_texture_pack_decode_wait_idle(session->named_pack.get());
}

// ---- VRAM change tracking -----------------------------------------------------------------------------------------

void gpu_hd_textures_bind_vram(const uint16_t* vram) { native_vram = vram; }

// Rebuilds the upload tracking from what VRAM holds now. Each remembered rectangle is hashed
// again, and only contents the Hashes.ini pack knows are tracked, so a rectangle since overwritten
// with something else drops out. A name-keyed session gets the reset alone.
void gpu_hd_textures_restage(void) {
    if (!session) return;
    full_reset();
    if (!session->hd_pack || !native_vram) return;
    std::vector<uint16_t> scratch;
    for (const UploadRect& r : session->upload_rects) {
        const size_t n = size_t(r.w) * r.h;
        if (scratch.size() < n) scratch.resize(n);
        copy_rect_words(r.x, r.y, r.w, r.h, scratch.data());
        const uint32_t crc = hd_texture_crc32_words_le(scratch.data(), n);
        if (hd_texture_pack_has_texture(session->hd_pack.get(), crc))
            hd_texture_pack_track_upload(session->hd_pack.get(), r.x, r.y, r.w, r.h, scratch.data(), n, nullptr);
    }
}

// ---- the residency block ---------------------------------------------------------------------------------------

int gpu_hd_textures_residency_save(void** out_block, size_t* out_size) {
    if (!out_block) {
        if (out_size) *out_size = 0;
        return 0;
    }
    *out_block = nullptr;
    if (!out_size) return 0;
    *out_size = 0;
    if (!session || !session->hd_pack || !native_vram) return 0;
    uint8_t* stream = nullptr;
    uint64_t length = 0;
    if (!hd_texture_pack_tracking_state_save(session->hd_pack.get(), &stream, &length)) return 0;
    // A 16-byte header followed by the tracking stream. The block comes from malloc and passes to
    // the caller on success.
    auto* block = static_cast<uint8_t*>(std::malloc(size_t(16 + length)));
    if (!block) {
        std::free(stream);
        return 0;
    }
    // Writes the bytes lowest first whatever the host's order, matching get in the load function.
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) block[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    put(0, 0x52444850u);  // "PHDR"
    put(4, 2);
    put(8, hd_texture_crc32_words_le(native_vram, kVramWords));
    put(12, hd_texture_pack_identity(session->hd_pack.get()));
    std::memcpy(block + 16, stream, size_t(length));
    std::free(stream);
    *out_block = block;
    *out_size = size_t(16 + length);
    return 1;
}

// Accepts a block only for the same pack and the same VRAM contents, so VRAM must already be
// restored and bound when this is called.
int gpu_hd_textures_residency_load(const void* block, size_t size) {
    if (!block || size < 16) return 0;
    if (!session || !session->hd_pack || !native_vram) return 0;
    const auto* b = static_cast<const uint8_t*>(block);
    auto get = [&](size_t at) {
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
    };
    if (get(0) != 0x52444850u || get(4) != 2) return 0;
    if (get(12) != hd_texture_pack_identity(session->hd_pack.get())) return 0;
    if (get(8) != hd_texture_crc32_words_le(native_vram, kVramWords)) return 0;
    // The stream is checked before loading, so one that fails is refused while the current
    // tracking is still untouched. The size test at the top keeps size - 16 from wrapping.
    if (!hd_texture_pack_tracking_state_check(b + 16, size - 16)) return 0;
    return hd_texture_pack_tracking_state_load(session->hd_pack.get(), b + 16, size - 16);
}

// ---- draws ------------------------------------------------------------------------------------------------------

static int acquire_draw(int texpage, int clut_x, int clut_y, const int* uv_box, uint32_t window, int semi,
                        GpuHdTextureImage* out) {
    if (!out) return 0;
    *out = GpuHdTextureImage{};
    if (!session) return 0;
    ++session->stats.draw_queries;
    HdTextureDrawQuery q;
    if (!build_query(uint16_t(texpage), uint16_t(clut_x), uint16_t(clut_y), uv_box, window, q)) return 0;
    // Dumping comes before the replacement test, so a session that only dumps still sees its
    // draws.
    dump_draw(q, semi);
    if (!session->replacements) return 0;
    auto* lease = new (std::nothrow) GpuHdTextureLease;
    if (!lease) return 0;
    if (!session->hd_pack) {
        bool answered = false;
        // An allocation failure while composing must not reach the renderer; it becomes a draw
        // without a replacement.
        try {
            answered = acquire_named(q, semi, out, lease);
        } catch (...) {
            answered = false;
        }
        if (!answered) {
            // acquire_named may have filled part of the lease or of the image before giving up, so
            // both are cleared.
            named_texture_pixels_release(&lease->named);
            delete lease;
            *out = GpuHdTextureImage{};
            return 0;
        }
        out->generation = generation;
        out->lease = lease;
        ++session->stats.ready_draws;
        return 1;
    }
    HdTexturePack* pack = session->hd_pack.get();
    HdTexturePackMatch match;
    if (hd_texture_pack_match(pack, &q, &match) != 1) {
        delete lease;
        return 0;
    }
    ++session->stats.matched_draws;
    hd_texture_pack_request_decode(pack, match.texture_hash, match.clut_hash);
    if (hd_texture_pack_acquire_decoded(pack, match.texture_hash, match.clut_hash, &lease->hd) != 1) {
        delete lease;
        return 0;
    }
    // Texels per VRAM word: 4, 2 or 1 for depth 0, 1 or 2. The match measures in words
    // horizontally, so 16 words at depth 0 are 64 texels.
    const int t = 4 >> q.depth;
    out->pixels = lease->hd.pixels;
    out->width = int32_t(lease->hd.width);
    out->height = int32_t(lease->hd.height);
    out->stride = int32_t(lease->hd.stride);
    out->w = t * match.upload_width;
    out->h = match.upload_height;
    // Rounds u_min down to its word, then steps back to the upload's left edge. At depth 0, u_min
    // 10 and origin_x 1 give 8 - 4 = 4; with origin_x 3 the result is -4, so x may be negative.
    out->x = (q.u_min / t) * t - t * match.origin_x;
    out->y = int32_t(q.v_min) - match.origin_y;
    out->key = uint64_t(match.texture_hash) << 32 | match.clut_hash;
    out->kind = 1;
    out->generation = generation;
    out->lease = lease;
    ++session->stats.ready_draws;
    return 1;
}

int gpu_hd_textures_acquire_gl_draw(int texpage, int clut_x, int clut_y, const int* uv_box, int texture_window,
                                    int semi_transparent, GpuHdTextureImage* out) {
    return acquire_draw(texpage, clut_x, clut_y, uv_box, uint32_t(texture_window), semi_transparent, out);
}

// Each successful acquire needs one release. The lease does not record which branch filled it, so
// both pixel kinds are released. Clearing the image makes a second call on it find no lease.
void gpu_hd_textures_release_image(GpuHdTextureImage* image) {
    if (!image) return;
    if (image->lease) {
        hd_texture_pixels_release(&image->lease->hd);
        named_texture_pixels_release(&image->lease->named);
        delete image->lease;
    }
    *image = GpuHdTextureImage{};
}

}  // extern "C"
