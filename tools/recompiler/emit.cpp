#include "tools/recompiler/emit.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <set>

#include "tools/recompiler/emit_body.h"

namespace recompiler {

namespace {

constexpr const char* kGeneratorName = "psx-recompile";

std::string alias_body_name(const Program& p, uint32_t region) {
    return fmt("%spsx_alias_body_%08X", p.options.table_prefix.c_str(), region);
}

// Where a routine's body is cut into parts: block starts at least `part_words` words apart; none when the
// routine is shorter or the form does not cut.
std::vector<uint32_t> part_starts(const Program& p, const Function& f) {
    std::vector<uint32_t> starts{f.entry};
    const uint32_t most = p.options.part_words;
    if (most == 0) return starts;
    for (uint32_t s : f.block_starts)
        if (s > f.entry && s < f.end && (s - starts.back()) / 4 >= most) starts.push_back(s);
    return starts;
}

std::string part_name(const std::string& routine, uint32_t start) {
    return fmt("%s_part_%08X", routine.c_str(), start);
}

// A routine that the game's configuration lists for function-entry hooks runs them first when it is entered
// fresh (pc none of its resume points), as the dispatch of interpreted code does: a hook that finishes the
// function leaves pc at the return address, and the routine does not run.
std::string entry_hooks(const Program& p, const Function& f) {
    if (p.options.form != Form::Game || !p.options.entry_hook_funcs.count(f.entry & 0x1FFFFFFFu)) return {};
    std::string out =
        "    if (__builtin_expect(g_psx_mod_function_entry_hooks != 0, 0) && g_mod_hooks.function_entry) {\n";
    out += "        switch (ctx->pc) {\n";
    for (uint32_t r : f.resume_points) out += fmt("        case %s:\n", hex(r).c_str());
    if (!f.resume_points.empty()) out += "            break;\n";
    out +=
        fmt("        default:\n            if (g_mod_hooks.function_entry(ctx, %s)) return;\n", hex(f.entry).c_str());
    out += "        }\n    }\n";
    return out;
}

// A routine's text in pieces that may go to different units: its parts, then the rest (the driver, or the
// whole function).
void emit_function(const Program& p, const Function& f, std::vector<std::string>& pieces) {
    const std::string name = routine_name(p, f.entry);
    if (p.bodiless.count(f.entry)) {
        pieces.emplace_back();
        std::string& out = pieces.back();
        out += fmt("// ---- %s: no generated body ----\n", name.c_str());
        out += fmt("extern \"C\" void %s(CPUState* ctx) { psx_unknown_dispatch(ctx, %s, %s); }\n\n", name.c_str(),
                   hex(p.resume_key(f.entry)).c_str(), hex(p.dispatch_key(f.entry)).c_str());
        return;
    }
    const std::vector<uint32_t> starts = part_starts(p, f);
    if (starts.size() == 1) {
        pieces.emplace_back();
        std::string& out = pieces.back();
        Body b(&p, &f, f.entry, f.end);
        b.collect_registers();
        if (p.options.form == Form::Game) {
            b.resume_switch(f.resume_points, false);
            b.line(fmt("g_psx_last_fn_entry = %s;", hex(f.entry).c_str()));
        } else {
            b.line(fmt("g_psx_last_fn_entry = %s;", hex(p.dispatch_key(f.entry)).c_str()));
            b.resume_switch(f.resume_points, true);
        }
        b.blocks();
        b.epilogue();
        out += fmt("// ---- %s: 0x%08X..0x%08X, %zu blocks ----\n", name.c_str(), f.entry, f.end, f.blocks.size());
        out += fmt("extern \"C\" void %s(CPUState* ctx) {\n", name.c_str());
        out += entry_hooks(p, f);
        out += "    ++g_psx_cyc_bb_defer;\n";
        out += b.prologue();
        out += b.out;
        out += "    psx_generated_leave();\n}\n\n";
        return;
    }
    // A long routine: every part is a host function of its own, kept out of line so that none grows large;
    // the registers and the scoreboard pass through the context between parts, as around any call.
    std::set<uint32_t> handovers;
    std::vector<Body> parts;
    pieces.emplace_back();
    for (size_t k = 0; k < starts.size(); ++k) {
        parts.emplace_back(&p, &f, starts[k], k + 1 < starts.size() ? starts[k + 1] : f.end);
        Body& b = parts.back();
        b.part = true;
        b.routine_lo = f.entry;
        b.routine_hi = f.end;
        b.handovers = &handovers;
        b.collect_registers();
        b.blocks();
        b.epilogue();
    }
    for (Body& b : parts) {
        std::string& text = pieces.back();
        text += fmt("// ---- %s, part 0x%08X..0x%08X ----\n", name.c_str(), b.lo, b.hi);
        text += fmt("extern \"C\" __attribute__((noinline)) uint32_t %s(CPUState* ctx, uint32_t at) {\n",
                    part_name(name, b.lo).c_str());
        text += b.prologue();
        text += b.out;
        text += "}\n\n";
        pieces.emplace_back();
    }
    std::string& out = pieces.back();
    out += fmt("// ---- %s: 0x%08X..0x%08X, %zu blocks in %zu parts ----\n", name.c_str(), f.entry, f.end,
               f.blocks.size(), parts.size());
    Body driver(&p, &f, f.entry, f.end);
    if (p.options.form == Form::Game) {
        driver.resume_switch(f.resume_points, false, true);
        driver.line(fmt("g_psx_last_fn_entry = %s;", hex(f.entry).c_str()));
    } else {
        driver.line(fmt("g_psx_last_fn_entry = %s;", hex(p.dispatch_key(f.entry)).c_str()));
        driver.resume_switch(f.resume_points, true, true);
    }
    out += fmt("extern \"C\" void %s(CPUState* ctx) {\n", name.c_str());
    out += entry_hooks(p, f);
    out += "    ++g_psx_cyc_bb_defer;\n";
    out += fmt("    uint32_t at = %s;\n", hex(f.entry).c_str());
    out += driver.out;
    out += "    do {\n";
    for (size_t k = 0; k < parts.size(); ++k) {
        const std::string call = fmt("at = %s(ctx, at);", part_name(name, parts[k].lo).c_str());
        if (k + 1 < parts.size())
            out += fmt("        %sif (at < %s) %s\n", k ? "else " : "", hex(parts[k].hi).c_str(), call.c_str());
        else
            out += fmt("        else %s\n", call.c_str());
    }
    out += "    } while (at != 0);\n";
    out += "    psx_generated_leave();\n}\n\n";
}

// An overlay function: entered with pc 0 (or its own entry) or at one of its resume points; any other pc is
// reported to the runtime before anything changes, and the runtime interprets the code instead.
void emit_overlay_function(const Program& p, const Function& f, std::string& out) {
    const std::string name = routine_name(p, f.entry);
    Body b(&p, &f, f.entry, f.end);
    b.collect_registers();
    b.blocks();
    b.epilogue();
    const std::string entry = hex(f.entry);
    std::string select;
    select += "    {\n        const uint32_t resume = ctx->pc;\n";
    select += fmt("        uint32_t at = %s, n = %uu;\n", entry.c_str(), b.block_count(f.entry));
    select += fmt("        switch (resume) {\n        case 0u: case %s: break;\n", entry.c_str());
    for (uint32_t r : f.resume_points)
        select += fmt("        case %s: at = %s; n = %uu; break;\n", hex(r).c_str(), hex(r).c_str(), b.block_count(r));
    select += fmt("        default: psx_native_bad_entry(ctx, %s, resume); return;\n        }\n", entry.c_str());
    select += "        ctx->pc = 0;\n";
    select += "        if (psx_slice_block_impl(ctx, at, n, 0)) return;\n";
    if (!f.resume_points.empty()) {
        select += "        switch (at) {\n";
        for (uint32_t r : f.resume_points) select += fmt("        case %s: goto L_%08X;\n", hex(r).c_str(), r);
        select += "        default: break;\n        }\n";
    }
    select += "    }\n";
    out += fmt("// ---- %s: 0x%08X..0x%08X, %zu blocks ----\n", name.c_str(), f.entry, f.end, f.blocks.size());
    out += fmt("PSX_OVL_EXPORT void %s(CPUState* ctx) {\n", name.c_str());
    out += b.prologue();
    out += select;
    out += b.out;
    out += "    return;\n}\n\n";
}

std::string emit_overlay_unit(const Program& p) {
    std::string out;
    out += fmt("/* Generated from %s (sha256 %s) by %s; do not edit. */\n", p.image.name.c_str(),
               p.image.sha256.c_str(), kGeneratorName);
    out += "/* Form: overlay functions (C99). One function per guest function; labels are guest addresses. */\n";
    out += "#include \"psx_overlay.h\"\n\n";
    out += "PSX_OVERLAY_UNIT_EXPORTS\n";
    if (p.options.has_pair_id)
        out += fmt("PSX_OVL_EXPORT uint64_t overlay_pair_id(void) { return 0x%016llXull; }\n",
                   (unsigned long long)p.options.pair_id);
    out += "\n";
    for (const Function& f : p.functions)
        out += fmt("PSX_OVL_EXPORT void %s(CPUState* ctx);\n", routine_name(p, f.entry).c_str());
    out += "\n";
    for (const Function& f : p.functions) emit_overlay_function(p, f, out);
    return out;
}

void emit_alias(const Program& p, const Function& f, std::string& out) {
    const uint32_t first = f.extra_entries.front();
    Body b(&p, &f, first, f.end);
    b.alias_body = true;
    const std::string body = alias_body_name(p, f.entry);
    b.collect_registers();
    std::vector<uint32_t> points;
    for (uint32_t s : f.block_starts)
        if (s >= first && std::find(f.extra_entries.begin(), f.extra_entries.end(), s) == f.extra_entries.end())
            points.push_back(s);
    b.resume_switch(points, false);
    b.line("switch (entry) {");
    for (uint32_t e : f.extra_entries) b.line(fmt("case %s: goto L_%08X;", hex(e).c_str(), e), 2);
    b.line("default: return;", 2);
    b.line("}");
    b.blocks();
    b.epilogue();
    out += fmt("// ---- %s: shared body of the region 0x%08X from 0x%08X ----\n", body.c_str(), f.entry, first);
    out += fmt("extern \"C\" void %s(CPUState* ctx, uint32_t entry) {\n", body.c_str());
    out += b.prologue();
    out += b.out;
    out += "    return;\n}\n\n";
    for (uint32_t e : f.extra_entries) {
        out += fmt("extern \"C\" void %s(CPUState* ctx) {\n", routine_name(p, e).c_str());
        out += fmt("    g_psx_last_fn_entry = %s;\n", hex(e).c_str());
        out += fmt("    %s(ctx, %s);\n}\n\n", body.c_str(), hex(e).c_str());
    }
}

void emit_game_tables(const Program& p, std::string& out) {
    struct Rec {
        uint32_t address, resume, range;
        std::string fn;
    };
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    std::vector<Rec> recs;
    for (const Function& f : p.functions) {
        const uint32_t range = uint32_t(ranges.size());
        ranges.push_back({f.entry, f.end - f.entry});
        const uint32_t first_extra = f.extra_entries.empty() ? f.end : f.extra_entries.front();
        recs.push_back({f.entry, 0, range, routine_name(p, f.entry)});
        for (uint32_t e : f.extra_entries) {
            ranges.push_back({f.entry, f.end - f.entry});
            recs.push_back({e, 0, uint32_t(ranges.size() - 1), routine_name(p, e)});
        }
        const std::string last = f.extra_entries.empty() ? "" : routine_name(p, f.extra_entries.back());
        for (uint32_t r : f.resume_points) {
            if (std::find(f.extra_entries.begin(), f.extra_entries.end(), r) != f.extra_entries.end()) continue;
            recs.push_back({r, r, range, r < first_extra ? routine_name(p, f.entry) : last});
        }
    }
    std::sort(recs.begin(), recs.end(), [](const Rec& a, const Rec& b) { return a.address < b.address; });
    const std::string& tp = p.options.table_prefix;
    out += "// ---- tables: code ranges, dispatch records sorted by address, index by text word ----\n";
    out += fmt("static const PsxGameCodeRange %sk_psx_game_code_ranges[] = {\n", tp.c_str());
    for (auto [s, l] : ranges) out += fmt("    {%s, %s},\n", hex(s).c_str(), hex(l).c_str());
    out += "    {0u, 0u},\n};\n";
    out += fmt("static const PsxGameDispatchRecord %sk_psx_game_dispatch[] = {\n", tp.c_str());
    for (const Rec& r : recs)
        out +=
            fmt("    {%s, %s, %uu, 1u, %s},\n", hex(r.address).c_str(), hex(r.resume).c_str(), r.range, r.fn.c_str());
    out += "};\n";
    const uint32_t lo = recs.front().address, hi = recs.back().address;
    const uint32_t slots = (hi - lo) / 4 + 1;
    std::vector<uint32_t> index(slots, 0);
    for (size_t k = 0; k < recs.size(); ++k) index[(recs[k].address - lo) / 4] = uint32_t(k + 1);
    out += fmt("static const uint16_t %sk_psx_game_dispatch_index[%u] = {", tp.c_str(), slots);
    for (uint32_t k = 0; k < slots; ++k) out += fmt("%s%u,", k % 16 ? " " : "\n    ", index[k]);
    out += "\n};\n";
    const uint32_t text_lo = p.image.base & 0x1FFFF800u;
    const uint32_t text_hi = ((p.image.end() & 0x1FFFFFFFu) + 0x7FFu) & ~0x7FFu;
    // The words the functions were generated from: the runtime runs a function only where the loaded program
    // holds them.
    uint32_t words_lo = 0xFFFFFFFFu, words_hi = 0;
    for (auto [s, l] : ranges) words_lo = std::min(words_lo, s), words_hi = std::max(words_hi, s + l);
    out += fmt("static const uint32_t %sk_psx_game_words[%u] = {", tp.c_str(), (words_hi - words_lo) / 4);
    for (uint32_t a = words_lo, k = 0; a < words_hi; a += 4, ++k)
        out += fmt("%s0x%08Xu,", k % 8 ? " " : "\n    ", p.image.word(a));
    out += "\n};\n";
    out += fmt("static const PsxGameTables %sk_psx_game_tables = {\n", tp.c_str());
    out += fmt("    %sk_psx_game_dispatch, %zuu, %sk_psx_game_dispatch_index, %uu, %s,\n", tp.c_str(), recs.size(),
               tp.c_str(), slots, hex(lo & 0x1FFFFFFFu).c_str());
    out += fmt("    %sk_psx_game_code_ranges, %zuu, %s, %s,\n", tp.c_str(), ranges.size(), hex(text_lo).c_str(),
               hex(text_hi).c_str());
    out += fmt("    %sk_psx_game_words, %s, %uu,\n};\n", tp.c_str(), hex(words_lo & 0x1FFFFFFFu).c_str(),
               (words_hi - words_lo) / 4);
    out += fmt("extern \"C\" const PsxGameTables* %spsx_game_tables(void) { return &%sk_psx_game_tables; }\n",
               tp.c_str(), tp.c_str());
    if (p.options.install_tables) {
        out += "namespace {\n";
        out += "struct InstallGameTables {\n";
        out += fmt(
            "    InstallGameTables() { psx_game_tables_install(&%sk_psx_game_tables); psx_cps_mark_game_ctor(); }\n",
            tp.c_str());
        out += "} s_install_game_tables;\n}  // namespace\n";
    }
}

std::string stub_name(const Program& p, const Function& f, uint32_t resume) {
    return fmt("%s_cont_%08X", routine_name(p, f.entry).c_str(), p.resume_key(resume));
}

// The continuation stubs of a BIOS routine's resume points, which go with the routine's text.
void emit_bios_stubs(const Program& p, const Function& f, std::string& out) {
    if (p.bodiless.count(f.entry) || f.resume_points.empty()) return;
    out += fmt("// ---- continuation stubs of %s ----\n", routine_name(p, f.entry).c_str());
    for (uint32_t r : f.resume_points)
        out += fmt("extern \"C\" void %s(CPUState* ctx) { ctx->pc = %s; %s(ctx); }\n", stub_name(p, f, r).c_str(),
                   hex(p.resume_key(r)).c_str(), routine_name(p, f.entry).c_str());
    out += "\n";
}

// The dispatch rows, sorted by key. A table whose text would outgrow `piece_bytes` is written as several row
// arrays, each a piece of its own that may go to its own unit with the declarations of the stubs it names; the
// accessor then joins them once into one array, in key order as before.
void emit_bios_tables(const Program& p, size_t piece_bytes, std::vector<std::string>& pieces) {
    struct Row {
        uint32_t key;
        std::string fn;
        uint32_t address, start, end;
        bool stub;
    };
    std::vector<Row> rows;
    for (const Function& f : p.functions) {
        const std::string name = routine_name(p, f.entry);
        rows.push_back({p.dispatch_key(f.entry), name, f.entry, f.entry, f.end, false});
        if (p.bodiless.count(f.entry)) continue;
        for (uint32_t r : f.resume_points)
            rows.push_back({p.dispatch_key(r), stub_name(p, f, r), r, f.entry, f.end, true});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.key < b.key; });
    const std::string& tp = p.options.table_prefix;
    // The rows' text, cut into chunks of at most piece_bytes (a stub's row carries its declaration too).
    std::vector<std::pair<size_t, size_t>> chunks;  // [first, last) row
    {
        size_t first = 0, bytes = 0;
        for (size_t i = 0; i < rows.size(); ++i) {
            const size_t row_bytes = 2 * rows[i].fn.size() + 48;
            if (piece_bytes && i > first && bytes + row_bytes > piece_bytes) {
                chunks.push_back({first, i});
                first = i;
                bytes = 0;
            }
            bytes += row_bytes;
        }
        chunks.push_back({first, rows.size()});
    }
    auto stub_decls = [&](size_t first, size_t last, std::string& out) {
        out += "// ---- continuation stubs, defined beside their routines ----\n";
        out += "extern \"C\" {\n";
        for (size_t i = first; i < last; ++i)
            if (rows[i].stub) out += fmt("void %s(CPUState* ctx);\n", rows[i].fn.c_str());
        out += "}\n";
    };
    auto row_lines = [&](size_t first, size_t last, std::string& out) {
        for (size_t i = first; i < last; ++i)
            out += fmt("    {%s, 0u, %s},\n", hex(rows[i].key).c_str(), rows[i].fn.c_str());
    };
    if (chunks.size() == 1) {
        pieces.emplace_back();
        std::string& out = pieces.back();
        stub_decls(0, rows.size(), out);
        out += "\n// ---- dispatch table, sorted by key ----\n";
        out += fmt("static const PsxDispatchEntry %sdispatch_table[] = {\n", tp.c_str());
        row_lines(0, rows.size(), out);
        out += "};\n";
        out += fmt("extern \"C\" const PsxDispatchEntry* %spsx_dispatch_rows(uint32_t* count) {\n", tp.c_str());
        out += fmt("    *count = %zuu;\n    return %sdispatch_table;\n}\n", rows.size(), tp.c_str());
    } else {
        for (size_t c = 0; c < chunks.size(); ++c) {
            const auto [first, last] = chunks[c];
            pieces.emplace_back();
            std::string& out = pieces.back();
            stub_decls(first, last, out);
            out += fmt("\n// ---- dispatch table, rows %zu..%zu of %zu, sorted by key ----\n", first, last - 1,
                       rows.size());
            out +=
                fmt("extern \"C\" const PsxDispatchEntry %sdispatch_rows_%zu[%zu] = {\n", tp.c_str(), c, last - first);
            row_lines(first, last, out);
            out += "};\n\n";
        }
        pieces.emplace_back();
        std::string& out = pieces.back();
        out += "// ---- dispatch table: its parts joined in key order on first use ----\n";
        out += "extern \"C\" {\n";
        for (size_t c = 0; c < chunks.size(); ++c)
            out += fmt("extern const PsxDispatchEntry %sdispatch_rows_%zu[%zu];\n", tp.c_str(), c,
                       chunks[c].second - chunks[c].first);
        out += "}\n";
        out += fmt("static PsxDispatchEntry %sdispatch_table[%zu];\n", tp.c_str(), rows.size());
        out += fmt("extern \"C\" const PsxDispatchEntry* %spsx_dispatch_rows(uint32_t* count) {\n", tp.c_str());
        out += "    static bool joined = false;\n";
        out += "    if (!joined) {\n";
        out += "        PsxDispatchEntry* at = " + tp + "dispatch_table;\n";
        for (size_t c = 0; c < chunks.size(); ++c)
            out += fmt("        for (const PsxDispatchEntry& e : %sdispatch_rows_%zu) *at++ = e;\n", tp.c_str(), c);
        out += "        joined = true;\n    }\n";
        out += fmt("    *count = %zuu;\n    return %sdispatch_table;\n}\n", rows.size(), tp.c_str());
    }
    std::string& out = pieces.back();
    if (!p.patch_ranges.empty()) {
        out += fmt("static const PsxBiosPatchRange %skernel_patch_ranges[] = {\n", tp.c_str());
        for (auto [s, e] : p.patch_ranges)
            out += fmt("    {%s, %s},\n", hex(p.dispatch_key(s)).c_str(), hex(p.dispatch_key(e)).c_str());
        out += "};\n";
        out += fmt("extern \"C\" const PsxBiosPatchRange* %spsx_kernel_patch_ranges(uint32_t* count) {\n", tp.c_str());
        out += fmt("    *count = %zuu;\n    return %skernel_patch_ranges;\n}\n", p.patch_ranges.size(), tp.c_str());
    }
    if (p.options.key_is_run_address) {
        out += fmt("static const PsxBiosKernelBody %skernel_bodies[] = {\n", tp.c_str());
        for (const Row& r : rows)
            out += fmt("    {%s, %s, %s},\n", hex(r.key).c_str(), hex(r.start & 0x1FFFFFFFu).c_str(),
                       hex(r.end & 0x1FFFFFFFu).c_str());
        out += "};\n";
        out += fmt("extern \"C\" const PsxBiosKernelBody* %spsx_kernel_bodies(uint32_t* count) {\n", tp.c_str());
        out += fmt("    *count = %zuu;\n    return %skernel_bodies;\n}\n", rows.size(), tp.c_str());
    }
}

}  // namespace

std::string routine_name(const Program& p, uint32_t entry) {
    const uint32_t a = p.options.form != Form::Bios ? entry : p.dispatch_key(entry);
    return fmt("%s%08X", p.options.prefix.c_str(), a);
}

std::vector<std::string> emit_units(const Program& p, uint32_t count, size_t unit_bytes, uint32_t* needed) {
    if (p.options.form == Form::Overlay) return {emit_overlay_unit(p)};  // one unit per shared object
    if (count == 0) count = 1;
    std::string head;
    head += fmt("// Generated from %s (sha256 %s) by %s; do not edit.\n", p.image.name.c_str(), p.image.sha256.c_str(),
                kGeneratorName);
    head += fmt("// Form: %s. One function per guest routine (a long one in parts); labels are guest addresses.\n",
                p.options.form == Form::Game ? "game functions" : "BIOS routines");
    const size_t unit_line = head.size();
    head += "#include <stdint.h>\n\n#include \"bios/bios.h\"\n#include \"bus/bus.h\"\n#include \"cpu/cpu.h\"\n"
            "#include \"gte/gte.h\"\n#include \"psx_runtime.h\"\n";
    // The mod hooks the game's configuration routes into this code.
    if (!p.options.entry_hook_funcs.empty() || !p.options.instruction_hook_sites.empty())
        head += "#include \"diag/mod_hooks.h\"\n";
    head += "\n";
    head += "// Leaving a routine: the outermost one commits the cycle batch.\n";
    head += "static inline void psx_generated_leave(void) {\n";
    head += "    int32_t n = g_psx_cyc_bb_defer;\n";
    head += "    if (n > 0) g_psx_cyc_bb_defer = --n;\n";
    head += "    if (n == 0) psx_cyc_batch_flush();\n}\n\n";
    // Every routine, part and alias body, declared with C linkage: (name, declaration).
    std::vector<std::pair<std::string, std::string>> decls;
    for (const Function& f : p.functions) {
        const std::string name = routine_name(p, f.entry);
        decls.push_back({name, fmt("void %s(CPUState* ctx);\n", name.c_str())});
        const std::vector<uint32_t> starts = part_starts(p, f);
        if (starts.size() > 1 && !p.bodiless.count(f.entry))
            for (uint32_t s : starts) {
                const std::string part = part_name(name, s);
                decls.push_back({part, fmt("uint32_t %s(CPUState* ctx, uint32_t at);\n", part.c_str())});
            }
        if (!f.extra_entries.empty()) {
            const std::string alias = alias_body_name(p, f.entry);
            decls.push_back({alias, fmt("void %s(CPUState* ctx, uint32_t entry);\n", alias.c_str())});
            for (uint32_t e : f.extra_entries) {
                const std::string entry = routine_name(p, e);
                decls.push_back({entry, fmt("void %s(CPUState* ctx);\n", entry.c_str())});
            }
        }
    }
    const std::string head_prefix = head;
    head += "extern \"C\" {\n";
    for (const auto& d : decls) head += d.second;
    head += "}\n\n";
    std::vector<std::string> routines;  // the routines' pieces in address order
    size_t total = 0;
    for (const Function& f : p.functions) {
        emit_function(p, f, routines);
        if (!f.extra_entries.empty()) emit_alias(p, f, routines.back());
        if (p.options.form == Form::Bios) emit_bios_stubs(p, f, routines.back());
    }
    // The stubs and tables come last and count toward the shares like the routines.
    if (p.options.form == Form::Game) {
        routines.emplace_back();
        emit_game_tables(p, routines.back());
    } else {
        emit_bios_tables(p, unit_bytes / 2, routines);
    }
    for (const std::string& text : routines) total += text.size();
    std::vector<std::string> units(count);
    for (uint32_t k = 0; k < count; ++k) {
        units[k] = head;
        if (count > 1) units[k].insert(unit_line, fmt("// Unit %u of %u.\n", k + 1, count));
    }
    if (unit_bytes) {
        std::vector<std::string> bodies(count);
        size_t k = 0, used = 0;
        for (std::string& text : routines) {
            if (used > 0 && used + text.size() > unit_bytes) {
                ++k;
                used = 0;
            }
            used += text.size();
            bodies[std::min<size_t>(k, count - 1)] += text;
        }
        if (needed) *needed = uint32_t(k + 1);
        // Each unit declares only the names its own text uses: a unit of a large program would otherwise
        // carry every routine's declaration.
        for (uint32_t u = 0; u < count; ++u) {
            std::set<std::string> used_names;
            const std::string& t = bodies[u];
            for (size_t i = 0; i < t.size();) {
                if (std::isalpha(uint8_t(t[i])) || t[i] == '_') {
                    size_t j = i;
                    while (j < t.size() && (std::isalnum(uint8_t(t[j])) || t[j] == '_')) ++j;
                    used_names.insert(t.substr(i, j - i));
                    i = j;
                } else {
                    ++i;
                }
            }
            std::string& out = units[u];
            out = head_prefix;
            if (count > 1) out.insert(unit_line, fmt("// Unit %u of %u.\n", u + 1, count));
            out += "extern \"C\" {\n";
            for (const auto& d : decls)
                if (used_names.count(d.first)) out += d.second;
            out += "}\n\n";
            out += t;
        }
        return units;
    }
    // Each piece goes to the unit its first byte falls in when the text is cut into equal shares.
    size_t before = 0;
    for (std::string& text : routines) {
        const size_t k = total ? std::min<size_t>(count - 1, before * count / total) : 0;
        before += text.size();
        units[k] += text;
    }
    if (needed) *needed = count;
    return units;
}

std::string emit_unit(const Program& p) { return emit_units(p, 1).front(); }

}  // namespace recompiler
