// Reading capture files: a small JSON reader and the capture windows it yields. Captures come from disk and are
// untrusted: every fault fails the file or the window with a message, never the program.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace overlay_compiler {

struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    double number = 0;
    bool boolean = false;
    std::string text;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;
    const Json* find(const std::string& key) const;

    // Out of line: a member vector of pairs holding Json needs Json complete where they are instantiated.
    Json();
    Json(const Json&);
    Json(Json&&) noexcept;
    Json& operator=(const Json&);
    Json& operator=(Json&&) noexcept;
    ~Json();
};

// Parses a whole JSON text; false with a message on any fault (depth is bounded).
bool parse_json(const std::string& text, Json* out, std::string* error);
// Standard Base64 with padding; false for any other character or a bad length.
bool decode_base64(const std::string& text, std::vector<uint8_t>* out);

struct CaptureWindow {
    uint32_t load_addr = 0;  // KSEG0 address of the first byte
    uint32_t guard = 0;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> entries;   // dispatch-entry pcs, KSEG0
    std::vector<uint32_t> executed;  // executed pcs, KSEG0
    std::string origin;              // file the window came from, for messages
};

// The windows of one capture file. Windows that fail their checks are counted in *failed with a message each
// in *messages; a file that cannot be read or parsed fails whole (false).
bool read_capture_file(const std::string& path, std::vector<CaptureWindow>* windows, uint32_t* failed,
                       std::vector<std::string>* messages);

}  // namespace overlay_compiler
