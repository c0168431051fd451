/*
 * Builds the Program that the emitters print from, out of a MIPS image and a list of addresses.
 * Control runs in three steps: an image is loaded, one or both text parsers add routine entries
 * and ends to an EntryList, and the analysis joins the two into routines, blocks and resume
 * points. The parsers only add to the list, so several inputs can be merged, while the image and
 * the finished program are handed over on success alone. Addresses are kept in ordered sets
 * throughout, and the spans, the block order and the later lookup by entry depend on that order.
 */
#include "tools/recompiler/analyse.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "diag/hash.h"

namespace recompiler {

// Assembles the word byte by byte in little-endian order, whatever the host's own order: bytes 78
// 56 34 12 give 0x12345678.
uint32_t Image::word(uint32_t address) const {
    if (!contains(address)) return 0;
    const uint8_t* b = bytes.data() + (address - base);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

namespace {

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Base 0 lets the prefix choose the radix, so "0x10" is 16 and "010" is 8. Trailing characters or
// a value above 32 bits fail, and *out is then left as it was.
bool parse_u32(const std::string& s, uint32_t* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    if (*end != '\0' || v > 0xFFFFFFFFull) return false;
    *out = uint32_t(v);
    return true;
}

std::string base_name(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool load_image(const std::string& path, bool raw, uint32_t raw_base, Image* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open the input image " + path;
        return false;
    }
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Image img;
    img.name = base_name(path);
    uint8_t digest[32];
    // The digest covers the whole input file, header included, not just the text that ends up in
    // the image.
    psx_sha256_compute(file.data(), file.size(), digest);
    img.sha256 = psx_hex_lower(digest, 32);
    if (raw) {
        img.base = raw_base;
        img.bytes = std::move(file);
    } else {
        // The size test comes first, so the eight-byte comparison and the header reads below stay
        // inside the file.
        if (file.size() < 0x800 || std::string(reinterpret_cast<const char*>(file.data()), 8) != "PS-X EXE") {
            *error = path + " is not a PS-X EXE (give --raw-base for a raw image)";
            return false;
        }
        const uint32_t text = le32(file, 0x18), size = le32(file, 0x1C);
        // The file holds at least 0x800 bytes here, so the subtraction cannot wrap. A file of
        // 0x1000 bytes allows a text size of up to 0x800; bytes after the text are dropped.
        if (size > file.size() - 0x800) {
            *error = path + ": the header's text size runs past the end of the file";
            return false;
        }
        img.base = text;
        img.bytes.assign(file.begin() + 0x800, file.begin() + 0x800 + size);
    }
    // The analysis steps through the text four bytes at a time from aligned entries, so both the
    // base and the length must be multiples of 4.
    if ((img.base & 3) || (img.bytes.size() & 3)) {
        *error = path + ": the image is not word-aligned";
        return false;
    }
    *out = std::move(img);
    return true;
}

// Stops at the first bad line; items from the lines before it stay in *out. The order of lines
// does not matter, except that patch ranges keep theirs.
bool parse_entries(const std::string& text, EntryList* out, std::string* error) {
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const size_t hash = line.find('#');
        // Cut before the line is split, so a trailing comment does not change the word count that
        // the forms below test.
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        if (w.empty()) continue;
        uint32_t a = 0, b = 0;
        auto bad = [&](const char* why) {
            *error = "entries line " + std::to_string(number) + ": " + why;
            return false;
        };
        // A known keyword with a wrong word count or an unreadable address matches no branch and
        // ends in the general message at the bottom.
        if (w[0] == "function" && w.size() == 2 && parse_u32(w[1], &a)) {
            if (a & 3) return bad("a routine entry must be word-aligned");
            out->functions.insert(a);
        } else if (w[0] == "entry" && w.size() == 3 && parse_u32(w[1], &a) && parse_u32(w[2], &b)) {
            if ((a & 3) || (b & 3)) return bad("entries must be word-aligned");
            if (b <= a) return bad("a further entry must lie after its region's start");
            // The region's start becomes a routine entry too, because the analysis looks regions
            // up only by routine entry.
            out->functions.insert(a);
            out->region_entries[a].insert(b);
        } else if (w[0] == "end" && w.size() == 2 && parse_u32(w[1], &a)) {
            // Rounded down to a word, so 0x80010006 ends the text at 0x80010004 and spans stay
            // aligned.
            out->ends.insert(a & ~3u);
        } else if (w[0] == "patch" && w.size() == 3 && parse_u32(w[1], &a) && parse_u32(w[2], &b)) {
            if ((a & 3) || (b & 3) || b <= a) return bad("a patch range needs word-aligned START < END");
            out->patch_ranges.push_back({a, b});
        } else if (w[0] == "nobody" && w.size() == 2 && parse_u32(w[1], &a)) {
            if (a & 3) return bad("a routine entry must be word-aligned");
            // Still listed as a routine, so that it gets a span and ends the routine before it.
            out->functions.insert(a);
            out->bodiless.insert(a);
        } else if (w[0] == "restore-escape" && w.size() == 2 && parse_u32(w[1], &a)) {
            out->restore_escapes.insert(a);
        } else if (w[0] == "jr-targets" && w.size() >= 3 && parse_u32(w[1], &a)) {
            for (size_t k = 2; k < w.size(); ++k) {
                if (!parse_u32(w[k], &b) || (b & 3)) return bad("register-jump targets must be word-aligned addresses");
                out->jump_targets[a].insert(b);
            }
        } else {
            return bad("expected function, entry, end, patch, nobody, restore-escape or jr-targets");
        }
    }
    return true;
}

// Lines that do not fit the three-field form, or whose address lies outside the image, are skipped
// rather than reported. Undefined symbols usually have no address column and drop out that way.
bool parse_symbol_map(const std::string& text, const Image& image, EntryList* out, std::string* error) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string addr, type, name;
        if (!(words >> addr >> type >> name) || type.size() != 1) continue;
        uint32_t a = 0;
        // nm prints bare hexadecimal digits; without the prefix they would be read as decimal or
        // octal.
        if (!parse_u32("0x" + addr, &a) || a < image.base || a >= image.end()) continue;
        if (type == "T" || type == "t") {
            if ((a & 3) == 0) out->functions.insert(a);
        } else if (type != "A" && type != "a" && type != "N" && type != "U") {
            out->ends.insert(a & ~3u);
        }
    }
    if (out->functions.empty()) {
        *error = "the symbol map names no text symbol inside the image";
        return false;
    }
    return true;
}

uint32_t Program::resume_key(uint32_t run) const { return run + options.resume_delta; }

// The mask drops the segment bits, so 0x80010000 and 0xA0010000 share the key 0x00010000. With a
// resume_delta of 0x100 and key_is_run_address off, run address 0x80010000 gives 0x00010100.
uint32_t Program::dispatch_key(uint32_t run) const {
    return options.key_is_run_address ? (run & 0x1FFFFFFFu) : (resume_key(run) & 0x1FFFFFFFu);
}

// Binary search, which needs `functions` in ascending order of entry. Only an exact entry matches;
// an address in the middle of a routine gives null. The pointer is into the vector and lasts only
// while that is unchanged.
const Function* Program::function_at(uint32_t entry) const {
    auto it = std::lower_bound(functions.begin(), functions.end(), entry,
                               [](const Function& f, uint32_t e) { return f.entry < e; });
    return it != functions.end() && it->entry == entry ? &*it : nullptr;
}

namespace {

// A word that ends its block: a branch or jump (with its delay slot), or a reserved word (with the word after).
bool ends_block(const Insn& insn) { return is_transfer(insn.op) || insn.op == Op::RESERVED; }

// Needs the complete set of block starts. A block runs to its first transfer plus one word, or to
// the next start. With starts 0x100 and 0x108 and a jump at 0x104, the first block counts 3 words:
// the delay slot at 0x108 belongs to it and also begins the second block.
void cut_blocks(const Image& image, Function* f) {
    std::vector<uint32_t> starts(f->block_starts.begin(), f->block_starts.end());
    for (size_t i = 0; i < starts.size(); ++i) {
        const uint32_t next = i + 1 < starts.size() ? starts[i + 1] : f->end;
        Block b{starts[i], 0};
        bool ended = false;
        for (uint32_t a = starts[i]; a < f->end; a += 4) {
            if (a != starts[i] && a >= next) break;
            ++b.count;
            if (ends_block(decode(image.word(a)))) {
                ++b.count;  // the delay slot (or the word after a reserved word) belongs to the block
                ended = true;
                break;
            }
        }
        // Only the last block decides this: it runs on when the span ended before any transfer or
        // reserved word was met.
        if (i + 1 == starts.size()) f->runs_on = !ended;
        f->blocks.push_back(b);
    }
}

}  // namespace

// Works in passes: spans first, then block starts and resume points from each routine's own code,
// then those that other routines and patch ranges add, and last the blocks. *out is written only
// when all of them succeed.
bool analyse(const Image& image, const EntryList& entries, const FormOptions& options, Program* out,
             std::string* error) {
    Program p;
    p.options = options;
    p.image = image;
    // True for the overlay form as well, which follows the game rules for resume points.
    const bool game = options.form != Form::Bios;
    if (game && (!entries.patch_ranges.empty() || !entries.bodiless.empty() || !entries.restore_escapes.empty() ||
                 !entries.jump_targets.empty())) {
        *error = "patch ranges, routines without a body, restore escapes and known register-jump targets are forms "
                 "of the BIOS routines only";
        return false;
    }
    p.patch_ranges = entries.patch_ranges;
    p.bodiless = entries.bodiless;
    p.restore_escapes = entries.restore_escapes;
    p.jump_targets = entries.jump_targets;

    // Every address that can end a span: the explicit ends and all routine entries.
    std::set<uint32_t> bounds(entries.ends.begin(), entries.ends.end());
    for (uint32_t e : entries.functions) {
        if (!image.contains(e)) {
            char b[96];
            std::snprintf(b, sizeof b, "entry 0x%08X lies outside the image", e);
            *error = b;
            return false;
        }
        bounds.insert(e);
    }
    for (uint32_t e : entries.functions) {
        Function f;
        f.entry = e;
        // Strictly greater, so a routine does not end at its own entry. With entries 0x80010000
        // and 0x80010040 and an end at 0x80010020, the first span stops at 0x80010020 and no
        // routine covers the words up to 0x80010040.
        auto next = bounds.upper_bound(e);
        // An explicit end may lie past the image, so the span is clamped to it.
        f.end = next == bounds.end() ? image.end() : std::min(*next, image.end());
        f.end_is_function = entries.functions.count(f.end) != 0;
        auto region = entries.region_entries.find(e);
        if (region != entries.region_entries.end()) {
            if (options.form != Form::Game) {
                *error = "regions with several entries are a form of the game functions only";
                return false;
            }
            for (uint32_t x : region->second) {
                // A further entry that is also listed as a routine fails here, since the span
                // already stops at it.
                if (x >= f.end) {
                    char b[128];
                    std::snprintf(b, sizeof b, "further entry 0x%08X lies outside its region at 0x%08X", x, e);
                    *error = b;
                    return false;
                }
                f.extra_entries.push_back(x);
            }
        }
        p.functions.push_back(std::move(f));
    }

    // Block starts, and in the BIOS form the resume points each routine's own code gives it.
    std::vector<std::set<uint32_t>> resume(p.functions.size());
    // Collected first and resolved after the walk, because the routine holding a target may come
    // before or after the one that jumps to it.
    std::vector<std::pair<uint32_t, uint32_t>> foreign_targets;  // (routine entry, target) for the BIOS form
    for (size_t fi = 0; fi < p.functions.size(); ++fi) {
        Function& f = p.functions[fi];
        f.block_starts.insert(f.entry);
        for (uint32_t x : f.extra_entries) f.block_starts.insert(x);
        auto inside = [&](uint32_t a) { return a >= f.entry && a < f.end; };
        for (uint32_t a = f.entry; a < f.end; a += 4) {
            const Insn insn = decode(image.word(a));
            if (!ends_block(insn)) continue;
            // Skips the delay slot: a jump at 0x100 makes 0x108 the next block start.
            const uint32_t after = a + 8;
            if (inside(after)) f.block_starts.insert(after);
            if (insn.op == Op::RESERVED) continue;
            const bool call =
                insn.op == Op::JAL || insn.op == Op::JALR || insn.op == Op::BLTZAL || insn.op == Op::BGEZAL;
            if (is_branch(insn.op) || insn.op == Op::J) {
                const uint32_t t = branch_target(insn, a);
                if (inside(t)) {
                    f.block_starts.insert(t);
                    // The entry is never a resume point, since entering there is a fresh call.
                    if (t != f.entry) resume[fi].insert(t);
                } else {
                    foreign_targets.push_back({f.entry, t});
                }
            }
            // Execution can come back to the word after a call or an untaken branch. After a plain
            // J or JR that word only starts a block.
            if ((is_branch(insn.op) || call) && inside(after)) resume[fi].insert(after);
            // Known register-jump targets inside the routine are block ends the routine continues at.
            auto known = entries.jump_targets.find(a);
            if (insn.op == Op::JR && known != entries.jump_targets.end())
                for (uint32_t t : known->second)
                    if (inside(t) && t != f.entry) {
                        f.block_starts.insert(t);
                        resume[fi].insert(t);
                    }
        }
    }
    if (!game) {
        // An address that another routine branches or jumps to is a resume point of the routine holding it.
        for (auto [from, t] : foreign_targets) {
            for (size_t fi = 0; fi < p.functions.size(); ++fi) {
                Function& f = p.functions[fi];
                if (t > f.entry && t < f.end && (t & 3) == 0) {
                    f.block_starts.insert(t);
                    resume[fi].insert(t);
                }
            }
        }
    }
    for (size_t fi = 0; fi < p.functions.size(); ++fi) {
        Function& f = p.functions[fi];
        // The interpreter hands back at the first word after a patch range that ends inside a routine.
        for (auto [s, e] : p.patch_ranges) {
            // A range that ends exactly at the entry or at the routine's end adds nothing to this
            // routine.
            if (e > f.entry && e < f.end) {
                f.block_starts.insert(e);
                resume[fi].insert(e);
            }
            // Labels only the overlap: for the range [0x500, 0x510) and a routine starting at
            // 0x508, that is 0x508 and 0x50C.
            for (uint32_t a = std::max(s, f.entry); a < e && a < f.end; a += 4) f.patch_labels.push_back(a);
        }
        // Runs after every insertion, so no resume point inside a patch range survives, whichever
        // pass added it. A range's end is exclusive and stays, unless another range covers it.
        for (auto it = resume[fi].begin(); it != resume[fi].end();)
            it = p.in_patch_range(*it) ? resume[fi].erase(it) : std::next(it);
        // Here every block start but the entry can be resumed at, so the narrower set gathered
        // above serves the BIOS form alone.
        if (game) {
            for (uint32_t s : f.block_starts)
                if (s != f.entry) f.resume_points.push_back(s);
        } else {
            f.resume_points.assign(resume[fi].begin(), resume[fi].end());
        }
        // Comes last for each routine, as it copies the block starts; one added later would get no
        // block.
        cut_blocks(image, &f);
    }
    *out = std::move(p);
    return true;
}

}  // namespace recompiler
