// Input and analysis of the generator: the MIPS image, the list of routine entries, and the description the
// emitters print from (routines, their spans, blocks and resume points, and the generated form's options).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/recompiler/mips_decode.h"

namespace recompiler {

// A MIPS image: bytes loaded at a guest address.
struct Image {
    std::string name;    // the input's file name, as the generated files name it
    std::string sha256;  // of the input file
    uint32_t base = 0;
    std::vector<uint8_t> bytes;

    bool contains(uint32_t address) const {
        return address - base < bytes.size() && address - base + 4 <= bytes.size();
    }
    uint32_t word(uint32_t address) const;  // 0 outside the image
    uint32_t end() const { return base + uint32_t(bytes.size()); }
};

// The entry list: routine entries, further entries of regions with several entries, and addresses where
// no routine continues (the words up to the next entry are left to the interpreter).
struct EntryList {
    std::set<uint32_t> functions;
    std::map<uint32_t, std::set<uint32_t>> region_entries;  // region start -> further entries
    std::set<uint32_t> ends;
    // BIOS form: kernel text that guest programs may rewrite, [start, end) in run addresses; the generated
    // code compares it with the generated words before running it.
    std::vector<std::pair<uint32_t, uint32_t>> patch_ranges;
    // BIOS form: routines without a generated body (their entry hands the address to the runtime).
    std::set<uint32_t> bodiless;
    // BIOS form: register jumps that return through a reloaded register context (the runtime decides whether
    // they escape a nested exception).
    std::set<uint32_t> restore_escapes;
    // BIOS form: the known targets of a register jump (an address table the routine indexes).
    std::map<uint32_t, std::set<uint32_t>> jump_targets;
};

// Reads a PS-X EXE (its text section, at the address its header names) or, with raw_base set, raw bytes.
// Returns false with a message on failure.
bool load_image(const std::string& path, bool raw, uint32_t raw_base, Image* out, std::string* error);
// The entries data file, one item a line ('#' starts a comment):
//   function ADDR          a routine entry
//   entry REGION ADDR      a further entry of the region that starts at REGION (game form)
//   end ADDR               no routine covers the words from ADDR up to the next entry
//   patch START END        a kernel patch range [START, END) (BIOS form)
//   nobody ADDR            a routine entry without a generated body (BIOS form)
//   restore-escape ADDR    the register jump at ADDR returns through a reloaded register context (BIOS form)
//   jr-targets SITE T...   the known targets of the register jump at SITE (BIOS form)
bool parse_entries(const std::string& text, EntryList* out, std::string* error);
// A symbol map (nm format): text symbols become routine entries, other symbols end the text before them.
bool parse_symbol_map(const std::string& text, const Image& image, EntryList* out, std::string* error);

// Overlay: game functions compiled at run time into a C unit that reaches the runtime only through its
// callback table (include/psx_overlay.h).
enum class Form { Game, Bios, Overlay };

struct FormOptions {
    Form form = Form::Game;
    std::string prefix;           // routine name prefix: "func_" (game) or "ZidiZEDO_func_" (BIOS)
    std::string table_prefix;     // prefix of the emitted table names
    bool install_tables = false;  // game form: a constructor installs the tables into the execution core
    // BIOS form addressing: resume key = run address + resume_delta; dispatch key = the run address
    // (kernel routines) or the resume key's physical address (ROM and boot-shell routines).
    uint32_t resume_delta = 0;
    bool key_is_run_address = false;
    // A routine longer than this many words is cut at block starts into parts, each a host function of its
    // own (0: never). Every cut costs at run time: the registers and the timing state go out to the context
    // and back in, and the driver's call, at each crossing. Compile time grows faster than a function's
    // length, so the longest routines are still cut, but only into parts this long, which keeps nearly
    // every routine whole and the worst unit well under a minute also with clang and the sanitizers.
    uint32_t part_words = 64;
    // Game form, from the game's configuration (physical addresses): routine entries whose fresh entry runs the
    // mod function-entry hooks, and instructions before which the mod instruction hooks run.
    std::set<uint32_t> entry_hook_funcs;
    std::set<uint32_t> instruction_hook_sites;
    // Overlay form: the pair id the unit exports (overlay_pair_id), when it has one.
    bool has_pair_id = false;
    uint64_t pair_id = 0;
};

struct Block {
    uint32_t start = 0;
    uint32_t count = 0;  // words, the delay slot included
};

struct Function {
    uint32_t entry = 0;
    uint32_t end = 0;                     // span [entry, end)
    std::vector<uint32_t> extra_entries;  // further entries of a region (game form)
    std::vector<Block> blocks;            // sorted by start
    std::set<uint32_t> block_starts;
    std::vector<uint32_t> resume_points;  // sorted; never the entry
    bool runs_on = false;                 // the last block can fall through to `end`
    bool end_is_function = false;         // a routine starts at `end`
    std::vector<uint32_t> patch_labels;   // BIOS form: instructions inside patch ranges (entry switch only)
};

struct Program {
    FormOptions options;
    Image image;
    std::vector<std::pair<uint32_t, uint32_t>> patch_ranges;
    std::set<uint32_t> bodiless;
    std::set<uint32_t> restore_escapes;
    std::map<uint32_t, std::set<uint32_t>> jump_targets;
    bool in_patch_range(uint32_t a) const {
        for (auto [s, e] : patch_ranges)
            if (a >= s && a < e) return true;
        return false;
    }
    std::vector<Function> functions;  // sorted by entry

    uint32_t resume_key(uint32_t run) const;    // BIOS form
    uint32_t dispatch_key(uint32_t run) const;  // BIOS form
    const Function* function_at(uint32_t entry) const;
};

// Cuts the image's text into routines, blocks and resume points by the form's rules.
bool analyse(const Image& image, const EntryList& entries, const FormOptions& options, Program* out,
             std::string* error);

}  // namespace recompiler
