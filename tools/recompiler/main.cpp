// psx-recompile: translates MIPS I code into native C++ units in the generated forms of this project.
//
//   psx-recompile --input IMAGE [--raw-base ADDR] (--entries FILE | --map FILE)... --form game|bios|overlay
//                 [--prefix NAME] [--table-prefix NAME] [--install-tables] [--resume-delta N] [--key-run-address]
//                 [--units N [--unit-kb K]] [--part-words N] [--game-config GAME.TOML] --output FILE.cpp
//
// --game-config names the game's game.toml: the game form routes its [recompiler] mod_function_entry_funcs
// (the listed routines run the mod function-entry hooks when entered) and mod_instruction_sites (the mod
// instruction hooks run before the listed instructions) into the generated code.
//
// With --units N the program is written as N units FILE_0.cpp ... FILE_<N-1>.cpp that compile apart; with
// --unit-kb K as well, each unit holds up to about K KB of text in address order (those the code does not need
// hold only declarations), and a program that would need more than N is refused with the count it needs.
// --part-words N cuts routines longer than N words into parts (0: never; the default keeps every host function
// small enough to compile quickly; the overlay form never cuts, and writes one C unit). --pair-id N gives an
// overlay unit the pair id it exports. Each output is replaced only when its content changes, through a temporary
// file in the same folder.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <toml.hpp>

#include "tools/recompiler/emit.h"

namespace {

int usage(const char* why) {
    std::fprintf(stderr,
                 "psx-recompile: %s\n"
                 "usage: psx-recompile --input IMAGE [--raw-base ADDR] [--entries FILE] [--map FILE] "
                 "--form game|bios|overlay [--pair-id N] [--prefix NAME] [--table-prefix NAME] [--install-tables] "
                 "[--resume-delta N] "
                 "[--key-run-address] [--units N [--unit-kb K]] [--part-words N] [--game-config GAME.TOML] "
                 "--output FILE.cpp\n",
                 why);
    return 2;
}

bool read_text(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool write_if_changed(const std::string& path, const std::string& text) {
    std::string old;
    if (read_text(path, &old) && old == text) return true;
    const std::string tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

bool parse_number(const char* s, uint32_t* out) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(s, &end, 0);
    if (!*s || *end || v > 0xFFFFFFFFull) return false;
    *out = uint32_t(v);
    return true;
}

// The hook lists of game.toml's [recompiler], checked as the runtime's loader checks them.
bool read_hook_lists(const std::string& path, std::set<uint32_t>* entries, std::set<uint32_t>* sites,
                     std::string* error) {
    try {
        const toml::value root = toml::parse(path);
        if (!root.contains("recompiler")) return true;
        const toml::value& r = toml::find(root, "recompiler");
        auto list = [&](const char* key, std::set<uint32_t>* into, bool site) {
            if (!r.contains(key)) return true;
            for (const std::string& text : toml::find<std::vector<std::string>>(r, key)) {
                char* end = nullptr;
                const unsigned long long v = std::strtoull(text.c_str(), &end, 16);
                if (text.empty() || *end || v > 0xFFFFFFFFull || (site && (v > 0xBFFFFFFFull || (v & 0x1F800003u)))) {
                    *error = path + ": recompiler." + key + ": '" + text + "' is no " +
                             (site ? "aligned main RAM address" : "hex address");
                    return false;
                }
                into->insert(uint32_t(v) & 0x1FFFFFFFu);
            }
            return true;
        };
        return list("mod_function_entry_funcs", entries, false) && list("mod_instruction_sites", sites, true);
    } catch (const std::exception& e) {
        *error = path + ": " + e.what();
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace recompiler;
    std::string input, output;
    std::vector<std::string> entry_files, map_files;
    std::string game_config;
    bool raw = false;
    uint32_t raw_base = 0;
    FormOptions options;
    bool form_given = false, prefix_given = false;
    uint32_t units = 1;
    bool units_given = false;
    uint32_t unit_kb = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--install-tables") {
            options.install_tables = true;
        } else if (a == "--key-run-address") {
            options.key_is_run_address = true;
        } else if (!(v = value())) {
            return usage(("missing value after " + a).c_str());
        } else if (a == "--input") {
            input = v;
        } else if (a == "--output") {
            output = v;
        } else if (a == "--entries") {
            entry_files.push_back(v);
        } else if (a == "--map") {
            map_files.push_back(v);
        } else if (a == "--game-config") {
            game_config = v;
        } else if (a == "--raw-base") {
            raw = true;
            if (!parse_number(v, &raw_base)) return usage("--raw-base needs a number");
        } else if (a == "--resume-delta") {
            if (!parse_number(v, &options.resume_delta)) return usage("--resume-delta needs a number");
        } else if (a == "--units") {
            if (!parse_number(v, &units) || units == 0 || units > 100000) return usage("--units needs a count above 0");
            units_given = true;
        } else if (a == "--unit-kb") {
            if (!parse_number(v, &unit_kb) || unit_kb == 0) return usage("--unit-kb needs a size above 0");
        } else if (a == "--part-words") {
            if (!parse_number(v, &options.part_words)) return usage("--part-words needs a number");
        } else if (a == "--prefix") {
            options.prefix = v;
            prefix_given = true;
        } else if (a == "--table-prefix") {
            options.table_prefix = v;
        } else if (a == "--form") {
            form_given = true;
            if (std::string(v) == "game")
                options.form = Form::Game;
            else if (std::string(v) == "bios")
                options.form = Form::Bios;
            else if (std::string(v) == "overlay")
                options.form = Form::Overlay;
            else
                return usage("--form is game, bios or overlay");
        } else if (a == "--pair-id") {
            char* end = nullptr;
            options.pair_id = std::strtoull(v, &end, 0);
            if (!*v || *end) return usage("--pair-id needs a number");
            options.has_pair_id = true;
        } else {
            return usage(("unknown option " + a).c_str());
        }
    }
    if (input.empty() || output.empty() || !form_given) return usage("--input, --form and --output are required");
    if (entry_files.empty() && map_files.empty()) return usage("give the routine entries with --entries or --map");
    if (!prefix_given) options.prefix = options.form == Form::Bios ? "ZidiZEDO_func_" : "func_";
    if (options.form == Form::Overlay) options.part_words = 0;

    std::string error;
    if (!game_config.empty()) {
        if (options.form != Form::Game) return usage("--game-config belongs to the game form");
        if (!read_hook_lists(game_config, &options.entry_hook_funcs, &options.instruction_hook_sites, &error)) {
            std::fprintf(stderr, "psx-recompile: %s\n", error.c_str());
            return 1;
        }
    }
    Image image;
    if (!load_image(input, raw, raw_base, &image, &error)) {
        std::fprintf(stderr, "psx-recompile: %s\n", error.c_str());
        return 1;
    }
    EntryList entries;
    for (const std::string& path : entry_files) {
        std::string text;
        if (!read_text(path, &text)) {
            std::fprintf(stderr, "psx-recompile: cannot read the entries file %s\n", path.c_str());
            return 1;
        }
        if (!parse_entries(text, &entries, &error)) {
            std::fprintf(stderr, "psx-recompile: %s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
    }
    for (const std::string& path : map_files) {
        std::string text;
        if (!read_text(path, &text)) {
            std::fprintf(stderr, "psx-recompile: cannot read the symbol map %s\n", path.c_str());
            return 1;
        }
        if (!parse_symbol_map(text, image, &entries, &error)) {
            std::fprintf(stderr, "psx-recompile: %s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
    }
    Program program;
    if (!analyse(image, entries, options, &program, &error)) {
        std::fprintf(stderr, "psx-recompile: %s\n", error.c_str());
        return 1;
    }
    uint32_t needed = units;
    const std::vector<std::string> texts = emit_units(program, units, size_t(unit_kb) * 1024, &needed);
    if (needed > units) {
        // Writing fewer, larger units would make a unit's compile time grow with the program: the build names
        // the unit files in advance, so it is told how many the code needs now.
        std::fprintf(stderr,
                     "psx-recompile: %s: the code fills %u units of at most %u KB, but only %u are named; give "
                     "--units %u (raise the count the build gives for this output)\n",
                     output.c_str(), needed, unit_kb, units, needed);
        return 1;
    }
    for (size_t k = 0; k < texts.size(); ++k) {
        std::string path = output;
        if (units_given) {
            const size_t dot = path.rfind('.');
            const size_t slash = path.rfind('/');
            const size_t at =
                dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path.size() : dot;
            path.insert(at, std::to_string(k)).insert(at, 1, '_');
        }
        if (!write_if_changed(path, texts[k])) {
            std::fprintf(stderr, "psx-recompile: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
