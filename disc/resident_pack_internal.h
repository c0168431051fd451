// The resident pack's in-memory form, its file format and the status records, shared by its three files.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disc/resident_pack.h"

// Records point to blobs by index and blobs to bytes by offset, so the links survive when the
// vectors grow and move. Several records may share one blob, as equal contents are stored once.
struct PSXResidentPack {
    struct FileRec {
        uint32_t lba, byte_size, padded_size, stock, blob;
    };
    struct DerivedRec {
        uint32_t file, kind;
        uint8_t param[16];
        uint32_t blob;
    };
    struct Blob {
        uint64_t offset;
        uint32_t size;
        uint8_t sha256[32];
    };
    std::vector<uint8_t> bytes;  // the blob area
    std::vector<FileRec> files;
    std::vector<DerivedRec> derived;
    std::vector<Blob> blobs;
    std::vector<uint32_t> lba_index;  // file indices by ascending lba
    uint32_t modified_files = 0;
};

struct PSXResidentSink {
    PSXResidentPack* pack = nullptr;
    // Maps a content digest to its blob index, across the files and derived data of one build.
    std::map<std::array<uint8_t, 32>, uint32_t> by_digest;
    uint32_t file_limit = 0;
    // Set by psx_resident_emit when adding a blob fails; build reports it if the callback then
    // returns 0.
    std::string error;
};

namespace resident {

using Key = std::vector<uint8_t>;  // 32 bytes

constexpr uint64_t kMaxPackBytes = 2147483648ull;  // 2^31

// resident_pack.cpp
void index_lba(PSXResidentPack& pack);
std::unique_ptr<PSXResidentPack> read_pack_file(const std::filesystem::path& path, uint32_t file_count, const Key& key);
std::vector<uint8_t> serialise(const PSXResidentPack& pack, const Key& key);
void put32(std::vector<uint8_t>& out, uint32_t v);
void put64(std::vector<uint8_t>& out, uint64_t v);

// resident_status.cpp
struct Record {
    std::string title, format, state, error, path;
    // The record owns the pack; psx_resident_prepare hands out a borrowed pointer.
    std::unique_ptr<PSXResidentPack> pack;
    double ms = 0;
};
// Held through pointers, so a Record keeps its address when the list grows.
std::vector<std::unique_ptr<Record>>& records();

}  // namespace resident
