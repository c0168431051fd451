// BIOS profiles: their record and their loader, which throws std::runtime_error whose text begins with the
// file path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KelvardinV4 {

// ---- BIOS profiles --------------------------------------------------------------------------------------------

struct BiosVectorTable {
    uint32_t ram_addr = 0;
    int32_t index_reg = 0;
    uint32_t table_rom_addr = 0;
    int32_t table_count = 0;
    uint32_t table_ram_addr = 0;
};

struct BiosAlias {
    uint32_t ram_addr = 0;
    uint32_t target_key = 0;
};

// The record holds an end for the ROM range alone; for RAM it keeps just the start, ram_lo.
struct BiosAddrCopy {
    std::string name;
    uint32_t rom_lo = 0;
    uint32_t rom_hi = 0;
    uint32_t ram_lo = 0;
    uint32_t runtime_base = 0;
    bool dispatch_key = false;  // true for "ram", false for "rom"
    bool kernel_bless = false;
};

struct BiosInstallSlot {
    uint32_t ram_addr = 0;
    uint32_t len = 16;
    // The default is itself a real choice (jalr), so a slot left untouched looks the same as one
    // that asks for it.
    int32_t resume = 0;  // 0 jalr, 1 fallthrough, 2 none
};

// config/config.h defines the same records in this namespace, so the one-definition rule needs
// both sets to match token for token: a field added here must be added there too.
struct BiosConfig {
    std::filesystem::path config_path;
    std::filesystem::path project_root;
    std::filesystem::path rom_path;
    struct Program {
        std::string name;
        std::string id;
        uint32_t load_address = 0;
        uint32_t entry_pc = 0;
        uint32_t text_size = 0;
        struct Image {
            std::string sha256;
            // Starts false, so an image counts as redistributable only once something sets it.
            bool redistributable = false;
        } image;
    } program;
    struct Recompiler {
        std::filesystem::path seeds;
        std::filesystem::path out_dir;
        bool strict = true;
        std::string out_stem;
        std::vector<BiosVectorTable> bios_vectors;
        std::vector<BiosAlias> bios_aliases;
        struct AddressModel {
            std::vector<BiosAddrCopy> copy;
        } address_model;
        std::vector<BiosInstallSlot> install_slots;
        struct RuntimeExports {
            // Neither address has a flag beside it, so an unset one cannot be told from a given 0.
            uint32_t shell_entry_phys = 0;
            uint32_t deliver_event_ret = 0;
        } runtime_exports;
    } recompiler;
};

// Reads a BIOS profile; every failure throws.
BiosConfig load_bios_config(const std::filesystem::path& path);

}  // namespace KelvardinV4
