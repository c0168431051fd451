// The generator's decoder, analyser and emitters, without running generated code.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "platform/file_read.h"
#include "tools/recompiler/emit.h"

using namespace recompiler;

namespace {

struct DecodeCase {
    uint32_t word;
    Op op;
    uint32_t mask;
    const char* text;
};

Image image_of(uint32_t base, const std::vector<uint32_t>& words) {
    Image img;
    img.name = "test.bin";
    img.sha256 = std::string(64, '0');
    img.base = base;
    for (uint32_t w : words)
        for (int k = 0; k < 4; ++k) img.bytes.push_back(uint8_t(w >> (8 * k)));
    return img;
}

Program analysed(const Image& img, const std::string& entries, Form form) {
    EntryList list;
    std::string error;
    EXPECT_TRUE(parse_entries(entries, &list, &error)) << error;
    FormOptions options;
    options.form = form;
    options.prefix = form == Form::Game ? "func_" : "ZidiZEDO_func_";
    Program p;
    EXPECT_TRUE(analyse(img, list, options, &p, &error)) << error;
    return p;
}

std::string fmt_part(const std::string& routine, uint32_t start) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", start);
    return "uint32_t " + routine + "_part_" + b + "(CPUState* ctx, uint32_t at) {";
}

size_t find_line(const std::string& text, const std::string& needle, size_t from = 0) {
    return text.find(needle, from);
}

}  // namespace

TEST(RecompilerDecode, OperationsMasksAndDisassembly) {
    const DecodeCase cases[] = {
        {0x24020002, Op::ADDIU, 0x5, "addiu $v0, $zero, 2"},
        {0xA2020010, Op::SB, (1u << 2) | (1u << 16), "sb $v0, 16($s0)"},
        {0x3C041234, Op::LUI, 1u << 4, "lui $a0, 0x1234"},
        {0x0C004000, Op::JAL, 1u << 31, "jal 0x80010000"},
        {0x03E00008, Op::JR, (1u << 31) | 1u, "jr $ra"},
        {0x0040F809, Op::JALR, (1u << 2) | (1u << 31), "jalr $ra, $v0"},
        {0x03400008, Op::JR, (1u << 26) | 1u, "jr $k0"},
        {0x00000000, Op::SLL, 1u, "nop"},
        {0x08004000, Op::J, 0, "j 0x80010000"},
        {0x40026000, Op::MFC0, 0, "mfc0 $v0, $12"},
        {0x40826000, Op::MTC0, 0, "mtc0 $v0, $12"},
        {0x42000010, Op::RFE, 0, "rfe"},
        {0x0000000C, Op::SYSCALL, 0, "syscall 0x0"},
        {0x000001CD, Op::BREAK, 0, "break 0x7"},
        {0x8E220004, Op::LW, 1u << 17, "lw $v0, 4($s1)"},
        {0x00850018, Op::MULT, (1u << 4) | (1u << 5), "mult $a0, $a1"},
        {0x00001010, Op::MFHI, 1u << 2, "mfhi $v0"},
        {0x04110003, Op::BGEZAL, 1u | (1u << 31), "bgezal $zero, 0x80010010"},
        {0x04020003, Op::RESERVED, 1u, "reserved 0x04020003"},
        {0x00000001, Op::SPECIAL_NOP, 0, "special 0x01 (no operation)"},
        {0xFC000000, Op::RESERVED, 0, "reserved 0xFC000000"},
        {0x4A000001, Op::COP2, 0, "cop2 0x0000001"},
        {0xE8A20008, Op::SWC2, 0, "swc2 $2, 8($a1)"},
        {0x43E00000, Op::COP0_NOP, 0, "cop0 0x1E00000 (no operation)"},
        {0x44821000, Op::COP_ABSENT, 0, "cop1 0x0821000 (absent coprocessor)"},
        {0x4C000001, Op::COP_ABSENT, 0, "cop3 0x0000001 (absent coprocessor)"},
        {0xC3220028, Op::COP_ABSENT, 0, "lwc0 $2, 40($t9) (absent coprocessor)"},
        {0xEF22FFFC, Op::COP_ABSENT, 0, "swc3 $2, -4($t9) (absent coprocessor)"},
    };
    for (const DecodeCase& c : cases) {
        const Insn i = decode(c.word);
        EXPECT_EQ(int(i.op), int(c.op)) << std::hex << c.word;
        EXPECT_EQ(i.mask, c.mask) << std::hex << c.word;
        EXPECT_EQ(disassemble(i, 0x80010000), c.text) << std::hex << c.word;
    }
    EXPECT_EQ(decode(0x000001CD).code, 0x7u);
    EXPECT_EQ(decode(0x0007000D).code, 0x1C00u);  // BREAK 7 as the BIOS encodes it
}

TEST(RecompilerAnalyse, BlocksAndResumePointsOfEachForm) {
    // 0x00 addiu; 0x04 beq -> 0x14; 0x08 delay; 0x0C jal 0x100; 0x10 delay; 0x14 addiu; 0x18 jr ra; 0x1C delay;
    // 0x20 reserved; 0x24 (after reserved, not translated in its block); 0x28 addiu (block); 0x2C addiu
    const std::vector<uint32_t> words = {0x24020001, 0x10000003, 0x24030002, 0x0C000040, 0x00000000, 0x24420001,
                                         0x03E00008, 0x00000000, 0xFC000000, 0x00000000, 0x24020007, 0x24020008};
    const Image img = image_of(0x80000000, words);
    const Program game = analysed(img, "function 0x80000000\n", Form::Game);
    ASSERT_EQ(game.functions.size(), 1u);
    const Function& g = game.functions[0];
    EXPECT_EQ(std::vector<uint32_t>(g.block_starts.begin(), g.block_starts.end()),
              (std::vector<uint32_t>{0x80000000, 0x8000000C, 0x80000014, 0x80000020, 0x80000028}));
    EXPECT_EQ(g.resume_points, (std::vector<uint32_t>{0x8000000C, 0x80000014, 0x80000020, 0x80000028}));
    ASSERT_EQ(g.blocks.size(), 5u);
    EXPECT_EQ(g.blocks[0].count, 3u);  // addiu, beq, delay slot
    EXPECT_EQ(g.blocks[3].count, 2u);  // jr, delay slot... starting at 0x20: reserved + the word after
    EXPECT_TRUE(g.runs_on);

    // The BIOS form resumes only where the dispatch loop can come back: after the call, and at the branch's
    // block ends; the words after the JR and the reserved word start blocks but are no resume points.
    const Program bios = analysed(img, "function 0x80000000\n", Form::Bios);
    EXPECT_EQ(bios.functions[0].resume_points, (std::vector<uint32_t>{0x8000000C, 0x80000014}));
}

TEST(RecompilerAnalyse, ForeignTargetsBecomeResumePointsInTheBiosForm) {
    // Routine A (0x00) jumps into the middle of routine B (0x10..) at 0x18.
    const std::vector<uint32_t> words = {0x08000006, 0x00000000, 0x00000000, 0x00000000, 0x24020001,
                                         0x24020002, 0x24020003, 0x03E00008, 0x00000000};
    const Image img = image_of(0x80000000, words);
    const std::string entries = "function 0x80000000\nfunction 0x80000010\n";
    EXPECT_EQ(analysed(img, entries, Form::Bios).functions[1].resume_points, (std::vector<uint32_t>{0x80000018}));
    EXPECT_TRUE(analysed(img, entries, Form::Game).functions[1].resume_points.empty());
}

TEST(RecompilerAnalyse, EntryListErrorsAreReported) {
    EntryList list;
    std::string error;
    EXPECT_FALSE(parse_entries("function 0x80000002\n", &list, &error));
    EXPECT_NE(error.find("line 1"), std::string::npos);
    EXPECT_FALSE(parse_entries("# fine\nfunktion 0x10\n", &list, &error));
    EXPECT_NE(error.find("line 2"), std::string::npos);
    EXPECT_FALSE(parse_entries("entry 0x100 0x80\n", &list, &error));
    const Image img = image_of(0x80000000, {0, 0});
    EntryList outside;
    ASSERT_TRUE(parse_entries("function 0x90000000\n", &outside, &error));
    Program p;
    EXPECT_FALSE(analyse(img, outside, FormOptions{}, &p, &error));
    EXPECT_NE(error.find("0x90000000"), std::string::npos);
}

TEST(RecompilerEmit, FixedShapeAndReadOrder) {
    // 0x00: jalr t2 with a delay slot that changes t2; 0x08: beq t0, t1 with a delay slot that changes t0.
    const std::vector<uint32_t> words = {0x0140F809, 0x254A0040, 0x11090002, 0x24080005,
                                         0x00000000, 0x03E00008, 0x00000000};
    const Image img = image_of(0x80000000, words);
    const std::string text = emit_unit(analysed(img, "function 0x80000000\n", Form::Game));
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "// Generated from test.bin (sha256 " + std::string(64, '0') + ") by psx-recompile; do not edit.");
    // The jump register and the branch operands are read before their delay slots run.
    const size_t target = find_line(text, "const uint32_t target = r10;");
    const size_t slot = find_line(text, "// 0x80000004: addiu $t2, $t2, 64");
    ASSERT_NE(target, std::string::npos);
    ASSERT_NE(slot, std::string::npos);
    EXPECT_LT(target, slot);
    const size_t taken = find_line(text, "const bool taken = r8 == r9;");
    const size_t slot2 = find_line(text, "// 0x8000000C: addiu $t0, $zero, 5");
    ASSERT_NE(taken, std::string::npos);
    EXPECT_LT(taken, slot2);
    // Every instruction has its disassembly line; resume points have switch cases and labels.
    EXPECT_NE(find_line(text, "// 0x80000014: jr $ra"), std::string::npos);
    EXPECT_NE(find_line(text, "case 0x80000008u: goto L_80000008;"), std::string::npos);
    EXPECT_NE(find_line(text, "L_80000010:"), std::string::npos);
    // A block end's check that is not quiet continues in the shared full check; game code then goes on at the
    // target through its resume entry or leaves for the dispatch loop there.
    EXPECT_NE(text.find("{ xpc = 0x80000010u; goto check_stay; }"), std::string::npos);
    EXPECT_NE(find_line(text, "psx_check_interrupts_at(ctx, xpc);"), std::string::npos);
    // Registers live in locals: read on entry, written back on leaving.
    EXPECT_NE(text.find("reenter:\n    r8 = ctx->gpr[8]; r9 = ctx->gpr[9]; r10 = ctx->gpr[10];"), std::string::npos);
    EXPECT_NE(text.find("leave:\n    ctx->gpr[8] = r8; ctx->gpr[9] = r9; ctx->gpr[10] = r10;"), std::string::npos);
    // The same description always gives the same text.
    EXPECT_EQ(text, emit_unit(analysed(img, "function 0x80000000\n", Form::Game)));
}

TEST(RecompilerEmit, LongRoutinesAndProgramsAreCutApart) {
    // 0x00: li t0, 3; 0x04: loop head (addiu v0); 0x08: addiu t0, -1; 0x0C: bne t0, zero, 0x04; 0x14: jr ra.
    // 0x20: a second routine.
    const std::vector<uint32_t> words = {0x24080003, 0x24420001, 0x2508FFFF, 0x1500FFFD, 0x00000000,
                                         0x24630001, 0x03E00008, 0x00000000, 0x03E00008, 0x24020007};
    const Image img = image_of(0x80000000, words);
    const std::string entries = "function 0x80000000\nfunction 0x80000020\n";
    for (Form form : {Form::Game, Form::Bios}) {
        Program p = analysed(img, entries, form);
        const std::string whole = emit_unit(p);
        EXPECT_EQ(whole.find("_part_"), std::string::npos);
        p.options.part_words = 1;
        const std::string cut = emit_unit(p);
        const std::string name = form == Form::Game ? "func_80000000" : "ZidiZEDO_func_00000000";
        SCOPED_TRACE(name);
        // Parts at the block starts 0x04 and 0x14; the first runs on into the second, whose loop stays inside.
        for (uint32_t at : {0x80000000u, 0x80000004u, 0x80000014u})
            EXPECT_NE(cut.find(fmt_part(name, at)), std::string::npos) << std::hex << at;
        EXPECT_NE(cut.find("xnext = 0x80000004u; goto hand_over;"), std::string::npos);
        EXPECT_NE(cut.find("goto L_80000004;"), std::string::npos);
        EXPECT_NE(cut.find("if (at < 0x80000004u) at = " + name + "_part_80000000(ctx, at);"), std::string::npos);
        EXPECT_NE(cut.find("} while (at != 0);"), std::string::npos);
        EXPECT_EQ(cut, emit_unit(p));
        // Two units: the same header, each part, routine and the tables defined in exactly one.
        const std::vector<std::string> units = emit_units(p, 2);
        ASSERT_EQ(units.size(), 2u);
        for (size_t k = 0; k < 2; ++k) {
            EXPECT_EQ(units[k].substr(0, units[k].find('\n')), cut.substr(0, cut.find('\n')));
            EXPECT_NE(units[k].find("// Unit " + std::to_string(k + 1) + " of 2."), std::string::npos);
        }
        const std::string second = form == Form::Game ? "func_80000020" : "ZidiZEDO_func_00000020";
        const std::string table =
            form == Form::Game ? "psx_game_tables(void) {" : "psx_dispatch_rows(uint32_t* count) {";
        for (const std::string& def : {"void " + name + "(CPUState* ctx) {", "void " + second + "(CPUState* ctx) {",
                                       fmt_part(name, 0x80000004u), table})
            EXPECT_NE(units[0].find(def) != std::string::npos, units[1].find(def) != std::string::npos) << def;
        EXPECT_EQ(units, emit_units(p, 2));
    }
}

// Every cut costs state out and in at run time, so by default a routine of many small blocks stays one host
// function, and the longest ones are cut only into long parts.
TEST(RecompilerEmit, DefaultPartsAreLong) {
    // A routine of `reps` blocks of three words (addiu v0, v0, 1; bne t0, zero, next; nop), then jr ra; nop.
    auto routine = [](int reps) {
        std::vector<uint32_t> words;
        for (int k = 0; k < reps; ++k) words.insert(words.end(), {0x24420001u, 0x15000001u, 0x00000000u});
        words.insert(words.end(), {0x03E00008u, 0x00000000u});
        return words;
    };
    struct Case {
        int reps;
        size_t fewest_parts, most_parts;
    };
    // 62 words: whole; 902 words: about a dozen parts rather than dozens.
    for (const Case& c : {Case{20, 0, 0}, Case{300, 8, 15}}) {
        const Image img = image_of(0x80000000, routine(c.reps));
        for (Form form : {Form::Game, Form::Bios}) {
            SCOPED_TRACE(c.reps);
            const std::string text = emit_unit(analysed(img, "function 0x80000000\n", form));
            const std::string name = form == Form::Game ? "func_80000000" : "ZidiZEDO_func_00000000";
            std::set<uint32_t> found;
            for (size_t at = text.find(name + "_part_"); at != std::string::npos;
                 at = text.find(name + "_part_", at + 1))
                found.insert(uint32_t(std::stoul(text.substr(at + name.size() + 6, 8), nullptr, 16)));
            const std::vector<uint32_t> starts(found.begin(), found.end());
            EXPECT_GE(starts.size(), c.fewest_parts);
            EXPECT_LE(starts.size(), c.most_parts);
            for (size_t k = 1; k < starts.size(); ++k) EXPECT_GE(starts[k] - starts[k - 1], 64u * 4) << k;
        }
    }
}

// With a size limit the units are filled in address order, each with at most the limit of routine text (a
// routine larger than the limit alone), whatever the program's size; the units the code leaves unfilled carry
// no routine, and each unit declares only the routines its own text names.
TEST(RecompilerEmit, UnitsFillUpToTheSizeLimit) {
    // 40 routines of four words (li v0, n; addiu v0, v0, 1; jr ra; nop) and one of 60 words that calls the first.
    std::vector<uint32_t> words;
    std::string entries;
    for (uint32_t k = 0; k < 40; ++k) {
        entries += "function " + std::to_string(0x80000000u + 16 * k) + "\n";
        words.insert(words.end(), {0x24020000u | k, 0x24420001u, 0x03E00008u, 0x00000000u});
    }
    entries += "function " + std::to_string(0x80000000u + 16 * 40) + "\n";
    words.insert(words.end(), {0x0C000000u, 0x00000000u});  // jal 0x80000000
    for (int k = 0; k < 56; ++k) words.push_back(0x24420001u);
    words.insert(words.end(), {0x03E00008u, 0x00000000u});
    const Image img = image_of(0x80000000, words);
    for (Form form : {Form::Game, Form::Bios}) {
        const Program p = analysed(img, entries, form);
        const std::string one = emit_unit(p);
        const std::string prefix = form == Form::Game ? "func_" : "ZidiZEDO_func_";
        auto defines = [&](const std::string& text, uint32_t at) {
            char name[64];
            std::snprintf(name, sizeof name, "void %s%08X(CPUState* ctx) {", prefix.c_str(),
                          form == Form::Game ? at : at & 0x1FFFFFFFu);
            return text.find(name) != std::string::npos;
        };
        const size_t limit = 4096;
        uint32_t needed = 0;
        const std::vector<std::string> units = emit_units(p, 64, limit, &needed);
        ASSERT_EQ(units.size(), 64u);
        ASSERT_GT(needed, 4u);
        ASSERT_LT(needed, 64u);
        int last_unit = 0;
        for (uint32_t k = 0; k <= 40; ++k) {
            const uint32_t at = 0x80000000u + 16 * k;
            int in = -1;
            for (size_t u = 0; u < units.size(); ++u)
                if (defines(units[u], at)) {
                    EXPECT_EQ(in, -1) << "routine " << k << " defined twice";
                    in = int(u);
                }
            ASSERT_GE(in, last_unit) << "routine " << k << ": address order";
            last_unit = in;
        }
        for (size_t u = 0; u < units.size(); ++u) {
            const size_t head_end = units[u].find("}\n\n", units[u].find("extern \"C\" {"));
            ASSERT_NE(head_end, std::string::npos);
            const std::string head = units[u].substr(0, head_end), text = units[u].substr(head_end);
            int routines = 0;
            for (uint32_t k = 0; k <= 40; ++k) routines += defines(text, 0x80000000u + 16 * k);
            if (u >= needed) {
                EXPECT_LT(text.size(), 8u) << "unit " << u << " holds nothing";
            } else if (text.size() > limit + 8) {  // one piece larger than the limit: the long routine, the tables
                EXPECT_LE(routines, 1) << "unit " << u;
            }
            // Declared: the names the unit's own text uses, no others.
            for (size_t at = head.find("CPUState* ctx"); at != std::string::npos;
                 at = head.find("CPUState* ctx", at + 1)) {
                const size_t open = head.rfind('(', at), start = head.rfind(' ', open) + 1;
                const std::string name = head.substr(start, open - start);
                EXPECT_NE(text.find(name), std::string::npos) << "unit " << u << " declares " << name;
            }
        }
        int with_routine = 0;
        for (const std::string& unit : units) with_routine += defines(unit, 0x80000000u + 16 * 40);
        EXPECT_EQ(with_routine, 1);
        // Too few units for the limit: the count needed is answered; the tool refuses (below).
        uint32_t short_of = 0;
        emit_units(p, 2, limit, &short_of);
        EXPECT_EQ(short_of, needed);
        EXPECT_EQ(units, emit_units(p, 64, limit, &needed));
    }
}

// A BIOS program whose dispatch table alone outgrows the limit: the table is written in parts that go to units
// of their own, none over the limit, holding every row once in key order, and one accessor joins them.
TEST(RecompilerEmit, DispatchTableLargerThanTheLimitIsCutIntoUnits) {
    std::vector<uint32_t> words;
    std::string entries;
    const uint32_t routines = 400;
    for (uint32_t k = 0; k < routines; ++k) {
        entries += "function " + std::to_string(0x80000000u + 16 * k) + "\n";
        words.insert(words.end(), {0x24020000u | k, 0x24420001u, 0x03E00008u, 0x00000000u});
    }
    const Program p = analysed(image_of(0x80000000, words), entries, Form::Bios);
    const size_t limit = 4096;
    uint32_t needed = 0;
    const std::vector<std::string> units = emit_units(p, 512, limit, &needed);
    ASSERT_LT(needed, 512u);
    std::vector<uint32_t> keys;
    int accessors = 0, parts = 0;
    for (const std::string& unit : units) {
        const size_t head_end = unit.find("}\n\n", unit.find("extern \"C\" {"));
        ASSERT_NE(head_end, std::string::npos);
        EXPECT_LE(unit.size() - head_end, limit + 8);
        if (unit.find("psx_dispatch_rows(uint32_t* count) {") != std::string::npos) ++accessors;
        // A part's definition: "extern "C" const PsxDispatchEntry dispatch_rows_<n>[<rows>] = {" and its rows.
        for (size_t at = unit.find("const PsxDispatchEntry dispatch_rows_"); at != std::string::npos;
             at = unit.find("const PsxDispatchEntry dispatch_rows_", at + 1)) {
            const size_t line_end = unit.find('\n', at);
            if (unit.compare(line_end - 5, 5, "] = {") != 0) continue;  // a declaration
            ++parts;
            const size_t close = unit.find("};", line_end);
            for (size_t row = unit.find("{0x", line_end); row < close; row = unit.find("{0x", row + 1))
                keys.push_back(uint32_t(std::stoul(unit.substr(row + 1, 10), nullptr, 16)));
        }
    }
    EXPECT_EQ(accessors, 1);
    EXPECT_GT(parts, 1);
    ASSERT_EQ(keys.size(), routines);
    for (uint32_t k = 0; k < routines; ++k) EXPECT_EQ(keys[k], (0x80000000u + 16 * k) & 0x1FFFFFFFu) << k;
}

TEST(RecompilerTool, RefusesTooFewUnitsForTheSizeLimit) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("zp_rc_units_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string base = std::string(RC_RECOMPILE) +
                             " --input " RC_EDGES_EXE " --entries " RC_EDGES_ENTRIES
                             " --form game --unit-kb 4 --output " +
                             (dir / "u.cpp").string();
    const std::string log = (dir / "log.txt").string();
    EXPECT_NE(std::system((base + " --units 1 2>" + log).c_str()), 0);
    std::string message;
    ASSERT_TRUE(platform_read_regular_file(log, 4096, message));
    EXPECT_NE(message.find("but only 1 are named; give --units "), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(dir / "u_0.cpp"));
    EXPECT_EQ(std::system((base + " --units 200").c_str()), 0);
    EXPECT_TRUE(fs::exists(dir / "u_199.cpp"));
    fs::remove_all(dir);
}

TEST(RecompilerEmit, FormsDifferWhereTheirRulesDo) {
    // add, lw, break: traps in the BIOS form only.
    const std::vector<uint32_t> words = {0x00851020, 0x8C820002, 0x0000000D, 0x03E00008, 0x00000000};
    const Image img = image_of(0x80000000, words);
    const std::string game = emit_unit(analysed(img, "function 0x80000000\n", Form::Game));
    const std::string bios = emit_unit(analysed(img, "function 0x80000000\n", Form::Bios));
    for (const char* trap : {"psx_arith_overflow", "xpc = 0x80000004u; goto trap_unaligned;", "psx_break(ctx"}) {
        EXPECT_EQ(game.find(trap), std::string::npos) << trap;
        EXPECT_NE(bios.find(trap), std::string::npos) << trap;
    }
    EXPECT_NE(game.find("xpc = 0x80000000u; xcount = 5u; goto slice_block;"), std::string::npos);
    EXPECT_EQ(bios.find("psx_slice_block_impl("), std::string::npos);
    EXPECT_NE(bios.find("extern \"C\" void ZidiZEDO_func_00000000(CPUState* ctx)"), std::string::npos);
}

TEST(RecompilerTool, OutputIsReplacedOnlyWhenItChanges) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("zp_rc_tool_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string out = (dir / "unit.cpp").string();
    const std::string cmd = std::string(RC_RECOMPILE) +
                            " --input " RC_EDGES_EXE " --entries " RC_EDGES_ENTRIES " --form game --output " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const auto first = fs::last_write_time(out);
    std::ifstream a(out);
    std::stringstream text;
    text << a.rdbuf();
    fs::last_write_time(out, first - std::chrono::hours(1));
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(fs::last_write_time(out), first - std::chrono::hours(1));  // same content: left alone
    EXPECT_NE(text.str().find("rc_edges.exe (sha256 "), std::string::npos);
    EXPECT_FALSE(fs::exists(out + ".tmp"));
    // Bad input gives a message and a failure status, and writes nothing.
    const std::string bad = std::string(RC_RECOMPILE) + " --input " + (dir / "missing.exe").string() +
                            " --entries " RC_EDGES_ENTRIES " --form game --output " + (dir / "x.cpp").string() +
                            " 2>/dev/null";
    EXPECT_NE(std::system(bad.c_str()), 0);
    EXPECT_FALSE(fs::exists(dir / "x.cpp"));
    fs::remove_all(dir);
}

TEST(RecompilerEmit, KernelPatchRangesBodilessRoutinesAndRestoreEscapes) {
    // 0x00 addiu; 0x04 addiu; 0x08 addiu (patch range 0x04..0x0C); 0x0C jr ra; 0x10 nop; 0x14 routine without body
    const std::vector<uint32_t> words = {0x24020001, 0x24020002, 0x24020003, 0x03E00008, 0x00000000, 0};
    const Image img = image_of(0x00000500, words);
    EntryList list;
    std::string error;
    ASSERT_TRUE(
        parse_entries("function 0x500\nnobody 0x514\npatch 0x504 0x50C\nrestore-escape 0x50C\n", &list, &error));
    FormOptions options;
    options.form = Form::Bios;
    options.prefix = "ZidiZEDO_func_";
    options.resume_delta = 0xBFC1DFD4u;
    options.key_is_run_address = true;
    Program p;
    ASSERT_TRUE(analyse(img, list, options, &p, &error)) << error;
    EXPECT_EQ(p.functions[0].resume_points, (std::vector<uint32_t>{0x50C}));  // first word after the range
    const std::string text = emit_unit(p);
    // The guard compares the whole range before the instruction's fetch and step.
    const size_t guard =
        text.find("if (ctx->read_word(0x00000504u) != 0x24020002u || ctx->read_word(0x00000508u) != 0x24020003u) {");
    ASSERT_NE(guard, std::string::npos);
    EXPECT_LT(text.find("// 0x00000504: addiu $v0, $zero, 2"), guard);
    EXPECT_LT(guard, text.find("psx_lt_issue(&t, 0x00000005u);", guard));
    EXPECT_NE(text.find("ctx->pc = 0x00000504u;\n        goto leave;"), std::string::npos);
    // The entry switch accepts the resume keys inside the range; only the point after it has a stub.
    EXPECT_NE(text.find("case 0xBFC1E4D8u: goto L_00000504;"), std::string::npos);
    EXPECT_NE(text.find("case 0xBFC1E4DCu: goto L_00000508;"), std::string::npos);
    EXPECT_NE(text.find("ZidiZEDO_func_00000500_cont_BFC1E4E0"), std::string::npos);
    EXPECT_EQ(text.find("_cont_BFC1E4D8"), std::string::npos);
    EXPECT_NE(text.find("{0x00000504u, 0x0000050Cu},"), std::string::npos);
    // A routine without a body hands its resume key and dispatch key to the runtime.
    EXPECT_NE(
        text.find(
            "void ZidiZEDO_func_00000514(CPUState* ctx) { psx_unknown_dispatch(ctx, 0xBFC1E4E8u, 0x00000514u); }"),
        std::string::npos);
    // The return through a reloaded context asks the runtime about an escape after pc is set.
    // with the whole state written back first.
    const size_t pc_set = text.find("ctx->pc = target;\n        ctx->gpr[2] = r2;");
    ASSERT_NE(pc_set, std::string::npos);
    EXPECT_LT(pc_set, text.find("psx_restore_state_escape();", pc_set));
}

TEST(RecompilerEmit, KnownRegisterJumpTargetsContinueInline) {
    // 0x00 jr t0 (targets 0x08 and 0x10, and 0x40 outside); 0x04 nop; 0x08 addiu; 0x0C jr ra; 0x10 nop ...
    const std::vector<uint32_t> words = {0x01000008, 0, 0x24020001, 0x03E00008, 0, 0x24020002, 0x03E00008, 0};
    const Image img = image_of(0x80000000, words);
    EntryList list;
    std::string error;
    ASSERT_TRUE(
        parse_entries("function 0x80000000\njr-targets 0x80000000 0x80000008 0x80000014 0x80000040\n", &list, &error));
    FormOptions options;
    options.form = Form::Bios;
    Program p;
    ASSERT_TRUE(analyse(img, list, options, &p, &error)) << error;
    EXPECT_EQ(p.functions[0].resume_points, (std::vector<uint32_t>{0x80000008, 0x80000014}));
    const std::string text = emit_unit(p);
    EXPECT_NE(text.find("if (target == 0x80000008u) {\n            if (__builtin_expect(!quiet, 0)) "
                        "{ xpc = 0x80000008u; goto check_full; }\n            goto L_80000008;"),
              std::string::npos);
    EXPECT_NE(text.find("case 0x80000008u: goto L_80000008;"), std::string::npos);
    EXPECT_NE(text.find("goto L_80000014;"), std::string::npos);
    EXPECT_EQ(text.find("target == 0x80000040u"), std::string::npos);  // outside: leaves like any other value
    Program game;
    options.form = Form::Game;
    EXPECT_FALSE(analyse(img, list, options, &game, &error));
}

// Text between two markers of the generated unit.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
    const size_t a = text.find(from);
    const size_t b = a == std::string::npos ? a : text.find(to, a);
    return a == std::string::npos || b == std::string::npos ? std::string() : text.substr(a, b - a);
}

TEST(RecompilerEmit, BlocksCarryOneCycleSumUnderTheirGuard) {
    // 0x00 addiu t0, 1; 0x04 lw t1, 0(a0); 0x08 addiu t2, t2, 3 (in the load's shadow); 0x0C jr ra; 0x10 nop.
    const std::vector<uint32_t> words = {0x25080001, 0x8C890000, 0x254A0003, 0x03E00008, 0};
    const Image img = image_of(0x80000000, words);
    for (Form form : {Form::Bios, Form::Game}) {
        const std::string text = emit_unit(analysed(img, "function 0x80000000\n", form));
        const std::string folded = between(text, "goto G_80000000;", "G_80000000:");
        ASSERT_FALSE(folded.empty()) << text;
        // The per-instruction steps are gone: the issue cycles of the add and the load, the RAM load's 7, the
        // issue of the add the load retires at; the jump and its delay slot are hidden under the load.
        EXPECT_EQ(folded.find("psx_lt_issue"), std::string::npos);
        EXPECT_EQ(folded.find("psx_lt_retire"), std::string::npos);
        EXPECT_NE(folded.find("t.cycles += 10u;\n"), std::string::npos) << folded;
        // A load the copy cannot take in line goes on in the general copy at that instruction, which is there.
        EXPECT_NE(folded.find("goto GA_80000004;"), std::string::npos);
        EXPECT_NE(text.find("GA_80000004:\n"), std::string::npos);
        EXPECT_NE(text.find("psx_lt_issue(&t, 0x00000100u);"), std::string::npos);
        // The guard tests what the fold assumed.
        EXPECT_NE(text.find("if (__builtin_expect(!(t.pending == 32u && t.hide == 0u && (t.index == 0u || "
                            "t.counters[0] == 0u)), 0)) goto G_80000000;"),
                  std::string::npos);
    }
    // An instruction the fold cannot follow (MFLO waits for the multiplier through the context's scoreboard)
    // ends the folded copy there, and what follows runs in the general copy.
    const std::vector<uint32_t> mflo = {0x25080001, 0x00004012, 0x25080001, 0x03E00008, 0};
    const std::string text = emit_unit(analysed(image_of(0x80000000, mflo), "function 0x80000000\n", Form::Bios));
    const std::string folded = between(text, "goto G_80000000;", "G_80000000:");
    EXPECT_NE(folded.find("psx_muldiv_stall(ctx);"), std::string::npos);
    EXPECT_NE(folded.find("goto GB_80000008;"), std::string::npos);
}
