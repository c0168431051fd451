// BIOS profile loader: a TOML description of one BIOS ROM image for recompilation, read with the same
// conventions as game.toml (paths below the project root, hex strings for addresses, errors naming the file).

#include "config/bios_profile.h"
#include "config/config_common.h"
#include "config/config_internal.h"
#include "platform/host_paths.h"

namespace KelvardinV4 {
namespace {

using namespace cfg;

// Turns a TOML file into a BiosConfig, checking it on the way. The loader finds the project root
// from the config path, parses the file, then reads the program block and the recompiler block in
// that order, since the output stem may come from the ROM's file name. Relative paths are resolved
// against the project root, and addresses are parsed from hex strings. Its own checks report a
// problem through fail with the config path in the message. The helper here keeps the text after
// the last slash or backslash, so "roms/a.bin" gives "a.bin".
std::string file_name_part(const std::string& text) {
    const size_t cut = text.find_last_of("/\\");
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

}  // namespace

// The code depends on fail not returning: after a missing program block, for instance, the pointer
// to it would still be null when dereferenced.
BiosConfig load_bios_config(const std::filesystem::path& path) {
    BiosConfig bc;
    bc.config_path = make_absolute(path);
    const std::string p = path_text(bc.config_path);
    std::error_code ec;
    // The error_code overload keeps exists from throwing on a file system error; such an error is
    // reported as a missing file too.
    if (!std::filesystem::exists(bc.config_path, ec) || ec) fail(fmt::format("config file not found: {}", p));
    bc.project_root = find_project_root(bc.config_path);
    const toml::value root = parse_toml_file(bc.config_path);

    if (has(root, "runtime"))
        fail(fmt::format("{}: a BIOS profile has no [runtime] block — it describes an image, not a preference. Runtime "
                         "options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
                         "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret "
                         "enables the kernel-call HLE tier.)",
                         p));

    // [program] wins when both blocks exist, and [game] is read with the same field names.
    const toml::value* program = nullptr;
    if (has(root, "program"))
        program = &at(root, "program");
    else if (has(root, "game"))
        program = &at(root, "game");
    else
        fail(fmt::format("{}: missing [program] (or [game]) block", p));
    const toml::value& pt = *program;
    bc.program.name = str(at(pt, "name"));
    opt_str(pt, "id", bc.program.id);
    // Kept beyond the path lookup because the output stem may be derived from it further down. As
    // with the blocks, 'rom' wins over 'exe'.
    std::string rom_text;
    if (has(pt, "rom"))
        rom_text = str(at(pt, "rom"));
    else if (has(pt, "exe"))
        rom_text = str(at(pt, "exe"));
    else
        fail(fmt::format("{}: [program] missing 'rom' or 'exe' field", p));
    // The configured ROM path as resolved below the project root. The host shell's BIOS file lookup (a
    // same-model file of another spelling beside it) is not applied by this library.
    bc.rom_path = host_resolve(bc.project_root, rom_text);
    bc.program.load_address = parse_hex(str(at(pt, "load_address")), "program.load_address");
    // The default must be set before opt_hex, so that a profile without entry_pc starts at its
    // load address.
    bc.program.entry_pc = bc.program.load_address;
    opt_hex(pt, "entry_pc", "program.entry_pc", bc.program.entry_pc);
    bc.program.text_size = parse_hex(str(at(pt, "text_size")), "program.text_size");
    if (has(pt, "image")) {
        const toml::value& img = at(pt, "image");
        opt_str(img, "sha256", bc.program.image.sha256);
        opt_bool(img, "redistributable", bc.program.image.redistributable);
    }

    if (!has(root, "recompiler")) fail(fmt::format("{}: missing [recompiler] block", p));
    const toml::value& r = at(root, "recompiler");
    BiosConfig::Recompiler& rc = bc.recompiler;
    if (!has(r, "seeds")) fail(fmt::format("{}: [recompiler] missing 'seeds' field", p));
    rc.seeds = host_resolve(bc.project_root, str(at(r, "seeds")));
    // Set first as the default, then resolved like a configured value, so it also ends up below
    // the project root.
    std::string out_dir = "generated";
    opt_str(r, "out_dir", out_dir);
    rc.out_dir = host_resolve(bc.project_root, out_dir);
    opt_bool(r, "strict", rc.strict);
    // An explicit out_stem is taken as written. Otherwise directories are stripped from the ROM
    // text before the stem is derived.
    if (has(r, "out_stem"))
        rc.out_stem = str(at(r, "out_stem"));
    else
        rc.out_stem = derive_out_stem(file_name_part(rom_text));

    if (has(r, "bios_vectors")) {
        for (const toml::value& e : at(r, "bios_vectors").as_array()) {
            BiosVectorTable v;
            v.ram_addr = parse_hex(str(at(e, "ram_addr")), "bios_vectors.ram_addr");
            // index_reg and table_count are TOML integers cut to 32 bits, while the addresses
            // around them are hex strings. Writing either of these two as a string does not match
            // what integer() reads.
            v.index_reg = low32(integer(at(e, "index_reg")));
            v.table_rom_addr = parse_hex(str(at(e, "table_rom_addr")), "bios_vectors.table_rom_addr");
            v.table_count = low32(integer(at(e, "table_count")));
            // The one optional field of a vector entry; the others are read without a presence
            // check.
            opt_hex(e, "table_ram_addr", "bios_vectors.table_ram_addr", v.table_ram_addr);
            rc.bios_vectors.push_back(v);
        }
    }
    if (has(r, "bios_aliases")) {
        // Both fields are required, and entries keep their order from the file.
        for (const toml::value& e : at(r, "bios_aliases").as_array()) {
            BiosAlias a;
            a.ram_addr = parse_hex(str(at(e, "ram_addr")), "bios_aliases.ram_addr");
            a.target_key = parse_hex(str(at(e, "target_key")), "bios_aliases.target_key");
            rc.bios_aliases.push_back(a);
        }
    }
    if (has(r, "address_model")) {
        const toml::value& am = at(r, "address_model");
        // The mask is checked but not stored. A profile may leave it out, but any value other than
        // 0x1FFFFFFF is an error, so it cannot be used to configure a different mapping.
        if (has(am, "normalize_mask") &&
            parse_hex(str(at(am, "normalize_mask")), "address_model.normalize_mask") != 0x1FFFFFFFu)
            fail(fmt::format("{}: address_model.normalize_mask must be 0x1FFFFFFF", p));
        if (has(am, "copy")) {
            for (const toml::value& e : at(am, "copy").as_array()) {
                BiosAddrCopy c;
                c.name = str(at(e, "name"));
                c.rom_lo = parse_hex(str(at(e, "rom_lo")), "address_model.copy.rom_lo");
                c.rom_hi = parse_hex(str(at(e, "rom_hi")), "address_model.copy.rom_hi");
                c.ram_lo = parse_hex(str(at(e, "ram_lo")), "address_model.copy.ram_lo");
                c.runtime_base = parse_hex(str(at(e, "runtime_base")), "address_model.copy.runtime_base");
                const std::string& key = str(at(e, "dispatch_key"));
                // The check comes before the conversion to bool, so a false dispatch_key can only
                // mean "rom" and not a misspelled word.
                if (key != "ram" && key != "rom")
                    fail(fmt::format("{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'",
                                     p, c.name, key));
                c.dispatch_key = key == "ram";
                opt_bool(e, "kernel_bless", c.kernel_bless);
                rc.address_model.copy.push_back(std::move(c));
            }
        }
    }
    if (has(r, "install_slots")) {
        for (const toml::value& e : at(r, "install_slots").as_array()) {
            BiosInstallSlot s;
            // Read first because the error for a bad resume value names the slot by this address.
            s.ram_addr = parse_hex(str(at(e, "ram_addr")), "install_slots.ram_addr");
            opt_hex(e, "len", "install_slots.len", s.len);
            // Maps the word to a number: "jalr" to 0, "fallthrough" to 1, "none" to 2. Without the
            // field, the slot keeps the default that BiosInstallSlot gives it.
            if (has(e, "resume")) {
                const std::string& resume = str(at(e, "resume"));
                if (resume == "jalr")
                    s.resume = 0;
                else if (resume == "fallthrough")
                    s.resume = 1;
                else if (resume == "none")
                    s.resume = 2;
                else
                    fail(fmt::format("{}: install_slots 0x{:08X}: resume must be \"jalr\", \"fallthrough\" or "
                                     "\"none\", got '{}'",
                                     p, s.ram_addr, resume));
            }
            rc.install_slots.push_back(s);
        }
    }
    // The block and both of its addresses are optional; the message for a [runtime] block above
    // tells what each one enables.
    if (has(r, "runtime_exports")) {
        const toml::value& ex = at(r, "runtime_exports");
        opt_hex(ex, "shell_entry_phys", "runtime_exports.shell_entry_phys", rc.runtime_exports.shell_entry_phys);
        opt_hex(ex, "deliver_event_ret", "runtime_exports.deliver_event_ret", rc.runtime_exports.deliver_event_ret);
    }
    return bc;
}

}  // namespace KelvardinV4
