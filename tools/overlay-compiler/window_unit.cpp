/*
 * Turns one captured memory window into C text and a matching manifest. Each entry is walked
 * through the words recorded as executed to find where its code ends, then its range is screened
 * against the rules and analysed on its own; an entry that fails a step is noted as skipped and
 * the others go on. The survivors form one program. An id computed from the window and their
 * records is handed to the emitter and written in the manifest, so it has to exist before the text
 * does. Sprite routines get their extra call by an edit of the emitted text.
 */
#include "tools/overlay-compiler/window_unit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>

#include "diag/hash.h"
#include "overlay/overlay_manifest.h"
#include "tools/recompiler/emit.h"

namespace overlay_compiler {

namespace {

using recompiler::Insn;
using recompiler::Op;

// Always eight upper-case digits: add_sprite_tag searches the generated text for names built with
// this, so width and case matter.
std::string hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

bool branch_likely_or_cop_branch(uint32_t word) {
    const uint32_t op = word >> 26;
    if (op >= 0x14 && op <= 0x17) return true;                              // BEQL, BNEL, BLEZL, BGTZL
    // The rs field value 8 marks the branch: 0x45000001 has op 0x11 and rs 8, so it is refused.
    if (op >= 0x10 && op <= 0x13 && ((word >> 21) & 31) == 8) return true;  // BCzF/BCzT
    return false;
}

// The extent of the code reachable from the entry through executed words, or a reason it cannot be compiled.
bool function_extent(const CaptureWindow& w, const std::set<uint32_t>& executed, uint32_t entry, uint32_t* end,
                     std::string* why) {
    const uint32_t base = w.load_addr, limit = w.load_addr + uint32_t(w.bytes.size());
    auto word = [&](uint32_t a) {
        const uint8_t* b = w.bytes.data() + (a - base);
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    };
    std::set<uint32_t> seen;
    // The entry is queued without the executed check that follow applies to every later address.
    std::deque<uint32_t> todo{entry};
    uint32_t lowest = entry, highest = entry;
    while (!todo.empty()) {
        const uint32_t a = todo.front();
        todo.pop_front();
        // An address outside the window or misaligned is dropped without refusing the function;
        // the failed insert of a visited address is what ends loops.
        if (a < base || a + 4 > limit || (a & 3) || !seen.insert(a).second) continue;
        lowest = std::min(lowest, a);
        highest = std::max(highest, a);
        const Insn i = recompiler::decode(word(a));
        auto follow = [&](uint32_t t) {
            if (executed.count(t)) todo.push_back(t);
        };
        if (recompiler::is_transfer(i.op)) {
            if (a + 8 > limit) return *why = "a delay slot outside its window", false;
            // The delay slot is not queued, so it is counted here: a JR at entry + 0x10 makes the
            // end at least entry + 0x18.
            highest = std::max(highest, a + 4);
            if (recompiler::is_branch(i.op) || i.op == Op::J || i.op == Op::JAL)
                if (i.op != Op::JAL) follow(recompiler::branch_target(i, a));
            if (i.op != Op::J && i.op != Op::JR) follow(a + 8);  // fall-through, or the return after a call
        } else if (i.op != Op::RESERVED) {
            follow(a + 4);
        }
    }
    // The range handed back starts at the entry, so code reached below it could not be covered.
    if (lowest < entry) return *why = "code before its entry", false;
    *end = highest + 4;
    return true;
}

// Adds the sprite-tag call to a sprite routine's fresh entry (not its resume points, where the routine already
// ran from its start): the generated selector's entry case calls the slot before the body runs, with a0 as the
// caller set it. False when the routine's entry case is not where the generator puts it.
bool add_sprite_tag(std::string* text, uint32_t entry) {
    const std::string head = "PSX_OVL_EXPORT void func_" + hex8(entry) + "(CPUState* ctx) {\n";
    const size_t at = text->find(head);
    if (at == std::string::npos) return false;
    char fresh[64];
    std::snprintf(fresh, sizeof fresh, "case 0u: case 0x%su: break;", hex8(entry).c_str());
    const size_t c = text->find(fresh, at);
    const size_t next = text->find("PSX_OVL_EXPORT void func_", at + head.size());
    if (c == std::string::npos || (next != std::string::npos && c > next)) return false;
    // Only the trailing " break;" is replaced: for entry 0x80012340 the pattern is 33 characters
    // and the first 26, both case labels, stay.
    const size_t keep = std::strlen(fresh) - std::strlen(" break;");
    text->replace(c + keep, std::strlen(fresh) - keep, " psx_ovl_cb->ws_sprite_tag(ctx); break;");
    return true;
}

}  // namespace

bool build_window_unit(const CaptureWindow& w, const UnitRules& rules, WindowUnit* out) {
    out->region = w.load_addr & 0x1FFFFFFFu;
    out->name_crc = crc32_compute(w.bytes.data(), w.bytes.size());
    const std::set<uint32_t> executed(w.executed.begin(), w.executed.end());
    recompiler::Image image;
    image.name = hex8(out->region) + "_" + hex8(out->name_crc);
    image.sha256 = "";
    image.base = w.load_addr;
    image.bytes = w.bytes;
    recompiler::Program program;
    program.options.form = recompiler::Form::Overlay;
    program.options.prefix = "func_";
    program.options.part_words = 0;
    program.image = image;
    // The set drops duplicate entries and sorts them, so functions, records and manifest lines
    // come out in ascending address order.
    std::set<uint32_t> entries(w.entries.begin(), w.entries.end());
    for (uint32_t entry : entries) {
        auto skip = [&](const std::string& why) { out->skipped.push_back("0x" + hex8(entry) + ": " + why); };
        // Only addresses whose top three bits are 100 pass, that is 0x80000000 to 0x9FFFFFFF.
        if ((entry & 0xE0000000u) != 0x80000000u || entry < w.load_addr || entry + 4 > w.load_addr + w.bytes.size() ||
            (entry & 3)) {
            skip("an entry outside its window");
            continue;
        }
        uint32_t end = 0;
        std::string why;
        if (!function_extent(w, executed, entry, &end, &why)) {
            skip(why);
            continue;
        }
        const uint32_t s = entry & 0x1FFFFFFFu, e = end & 0x1FFFFFFFu;
        // The end is exclusive, so a range from 0xFFF0 to 0x10000 passes, while one ending at
        // 0x10004 is refused.
        if ((s < 0x10000 && e > 0x10000) || (s < rules.region_floor && e > rules.region_floor)) {
            skip("a range crossing 0x10000 or the region floor");
            continue;
        }
        bool refused = false;
        // Checks every word up to the end, including those never executed, because the range has
        // no gaps.
        for (uint32_t a = entry; a < end && !refused; a += 4) {
            if (branch_likely_or_cop_branch(image.word(a))) {
                skip("a branch-likely or coprocessor branch");
                refused = true;
            } else if (rules.excluded_addresses.count(a & 0x1FFFFFFFu) ||
                       (a != entry && rules.sprite_tag_entries.count(a & 0x1FFFFFFFu))) {
                skip("a widescreen site, hook or patch");
                refused = true;
            }
        }
        if (refused) continue;
        // Each entry is analysed alone with its own end, so a failure costs only that entry and
        // nothing of it reaches the shared program.
        recompiler::EntryList list;
        list.functions.insert(entry);
        list.ends.insert(end);
        recompiler::Program one;
        if (!recompiler::analyse(image, list, program.options, &one, &why)) {
            skip(why);
            continue;
        }
        OverlayFunction f;
        f.entry = entry;
        f.ranges.push_back({entry, end - entry});
        f.crc = crc32_compute(w.bytes.data() + (entry - w.load_addr), end - entry);
        out->functions.push_back(f);
        for (auto& fn : one.functions) program.functions.push_back(std::move(fn));
    }
    if (out->functions.empty()) return false;
    // The pair id ties the object to its manifest: the window and its functions.
    std::vector<OverlayManifestEntry> records;
    for (const OverlayFunction& f : out->functions) {
        // Zeroed so that nranges starts at 0; it serves below as both index and count.
        OverlayManifestEntry r{};
        r.entry = f.entry;
        r.crc = f.crc;
        r.valid = 1;
        for (auto [start, length] : f.ranges) {
            if (r.nranges == 16) break;
            r.range_start[r.nranges] = start;
            r.range_len[r.nranges++] = length;
        }
        records.push_back(r);
    }
    const uint64_t h = overlay_manifest_pair_id(out->region, out->name_crc, records.data(), int(records.size()));
    out->pair_id = h;
    program.options.has_pair_id = true;
    program.options.pair_id = h;
    out->c_text = recompiler::emit_units(program, 1).front();
    for (const OverlayFunction& f : out->functions)
        if (rules.sprite_tag_entries.count(f.entry & 0x1FFFFFFFu) && !add_sprite_tag(&out->c_text, f.entry)) {
            // By now the text already holds this function, so a missing tag fails the whole window
            // rather than dropping one entry.
            out->skipped.push_back("0x" + hex8(f.entry) + ": a sprite routine whose entry could not take its tag");
            return false;
        }
    std::string m = "# kelvardin overlay provenance hosted-v1\n";
    char line[64];
    std::snprintf(line, sizeof line, "P %016llX\n", (unsigned long long)h);
    m += line;
    for (const OverlayFunction& f : out->functions) {
        m += "F " + hex8(f.entry) + " " + hex8(f.crc) + "\n";
        for (auto [start, length] : f.ranges) {
            // The length is hexadecimal without padding: 0x40 bytes at 0x80012340 give "R 80012340
            // 40".
            std::snprintf(line, sizeof line, "R %08X %X\n", start, length);
            m += line;
        }
    }
    out->manifest = m;
    return true;
}

}  // namespace overlay_compiler
