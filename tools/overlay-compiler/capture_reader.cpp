/*
 * Turns a capture file into checked code windows. The file is read whole into memory, parsed into
 * a Json tree by a recursive-descent parser, and each item of the top-level list is then checked
 * and decoded into a CaptureWindow. Failures travel as a false return with a text that callers
 * prefix with the path and, for windows, the index. A fault in the file or its JSON rejects the
 * whole file, while a fault in one window drops that window alone.
 */
#include "tools/overlay-compiler/capture_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace overlay_compiler {

Json::Json() = default;
Json::Json(const Json&) = default;
// The noexcept matters: a growing std::vector<Json> moves its elements only when the move cannot
// throw, and would otherwise deep-copy each subtree.
Json::Json(Json&&) noexcept = default;
Json& Json::operator=(const Json&) = default;
Json& Json::operator=(Json&&) noexcept = default;
Json::~Json() = default;

// Linear search in file order, so the first of duplicate keys wins. Gives null for a missing key
// and for a value that is not an object, whose members are empty. The pointer goes into members
// and dies when that vector changes.
const Json* Json::find(const std::string& key) const {
    for (const auto& [k, v] : members)
        if (k == key) return &v;
    return nullptr;
}

namespace {

// Cursor over a text it only references, so the text must outlive the parser. Each reading method
// starts at the cursor and leaves it just past what it consumed; after a failure the cursor is not
// rewound and parsing has to stop.
struct Parser {
    const std::string& s;
    size_t at = 0;
    std::string error;

    void space() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r')) ++at;
    }
    // Returns false so that callers can write "return fail(...)". The position is the cursor's,
    // which may already be past the offending byte: a control character at byte 1 is reported at
    // byte 2.
    bool fail(const char* why) {
        if (error.empty()) error = std::string(why) + " at byte " + std::to_string(at);
        return false;
    }
    bool literal(const char* word) {
        const std::string w(word);
        // A text that ends early, such as "tru", compares unequal instead of being read past its
        // end. What follows the word is left to the caller, which then expects a separator or the
        // end.
        if (s.compare(at, w.size(), w) != 0) return fail("unexpected text");
        at += w.size();
        return true;
    }
    // Appends to *out without clearing it, so callers pass an empty string. Bytes from 0x20 up are
    // copied as they are, with no UTF-8 check.
    bool string(std::string* out) {
        if (at >= s.size() || s[at] != '"') return fail("a string was expected");
        ++at;
        while (at < s.size() && s[at] != '"') {
            char c = s[at++];
            // Without the cast, bytes from 0x80 up would be negative where char is signed, and
            // UTF-8 text would be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) return fail("a control character in a string");
            if (c == '\\') {
                if (at >= s.size()) return fail("an unfinished escape");
                const char e = s[at++];
                switch (e) {
                case '"':
                case '\\':
                case '/': out->push_back(e); break;
                case 'n': out->push_back('\n'); break;
                case 't': out->push_back('\t'); break;
                case 'r': out->push_back('\r'); break;
                case 'b': out->push_back('\b'); break;
                case 'f': out->push_back('\f'); break;
                case 'u': {
                    if (at + 4 > s.size()) return fail("a short \\u escape");
                    unsigned v = 0;
                    for (int k = 0; k < 4; ++k) {
                        const char h = s[at++];
                        v <<= 4;
                        if (h >= '0' && h <= '9')
                            v |= unsigned(h - '0');
                        else if (h >= 'a' && h <= 'f')
                            v |= unsigned(h - 'a' + 10);
                        else if (h >= 'A' && h <= 'F')
                            v |= unsigned(h - 'A' + 10);
                        else
                            return fail("a bad \\u escape");
                    }
                    // Only ASCII survives: 0041 gives 'A', 00e9 gives '?', and a surrogate pair
                    // gives two '?'. The keys and the schema text compared below are all ASCII.
                    out->push_back(v < 0x80 ? char(v) : '?');
                    break;
                }
                default: return fail("an unknown escape");
                }
            } else {
                out->push_back(c);
            }
        }
        if (at >= s.size()) return fail("an unterminated string");
        ++at;
        return true;
    }
    // Fills *out, which must be a fresh Json because items, members and text are appended to. On
    // failure it may be left partly filled.
    bool value(Json* out, int depth) {
        // Bounds the recursion, and so the stack, whatever the input. The root is depth 0, so 17
        // nested lists parse and a value inside the seventeenth fails.
        if (depth > 16) return fail("nesting too deep");
        space();
        if (at >= s.size()) return fail("a value was expected");
        const char c = s[at];
        if (c == '{') {
            out->kind = Json::Kind::Object;
            ++at;
            space();
            // The empty object is accepted only here, before the loop. After a comma the loop
            // insists on another key, so a trailing comma is an error; lists work the same way.
            if (at < s.size() && s[at] == '}') {
                ++at;
                return true;
            }
            for (;;) {
                space();
                std::string key;
                if (!string(&key)) return false;
                space();
                if (at >= s.size() || s[at] != ':') return fail("':' was expected");
                ++at;
                Json v;
                if (!value(&v, depth + 1)) return false;
                out->members.emplace_back(std::move(key), std::move(v));
                space();
                if (at < s.size() && s[at] == ',') {
                    ++at;
                    continue;
                }
                if (at < s.size() && s[at] == '}') {
                    ++at;
                    return true;
                }
                return fail("',' or '}' was expected");
            }
        }
        if (c == '[') {
            out->kind = Json::Kind::Array;
            ++at;
            space();
            if (at < s.size() && s[at] == ']') {
                ++at;
                return true;
            }
            for (;;) {
                Json v;
                if (!value(&v, depth + 1)) return false;
                out->items.push_back(std::move(v));
                space();
                if (at < s.size() && s[at] == ',') {
                    ++at;
                    continue;
                }
                if (at < s.size() && s[at] == ']') {
                    ++at;
                    return true;
                }
                return fail("',' or ']' was expected");
            }
        }
        if (c == '"') {
            out->kind = Json::Kind::String;
            return string(&out->text);
        }
        if (c == 't' || c == 'f') {
            out->kind = Json::Kind::Bool;
            out->boolean = c == 't';
            return literal(c == 't' ? "true" : "false");
        }
        // The kind is left alone, since a fresh Json is already Null.
        if (c == 'n') return literal("null");
        if (c == '-' || (c >= '0' && c <= '9')) {
            const char* begin = s.c_str() + at;
            char* end = nullptr;
            out->kind = Json::Kind::Number;
            // strtod finds the end of the number itself, and the terminating zero of c_str() keeps
            // it inside the text. For "4096," the cursor moves by 4 and stops on the comma.
            out->number = std::strtod(begin, &end);
            if (end == begin) return fail("a bad number");
            at += size_t(end - begin);
            return true;
        }
        return fail("unexpected character");
    }
};

// Gives -1 for '=' too, as padding is valid only in places that decode_base64 checks itself.
int b64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Takes exactly "0x" and eight digits, as in "0x80010000", so the shifts cannot push a digit out
// of 32 bits. *out is written only on success.
bool hex_address(const Json& v, uint32_t* out) {
    if (v.kind != Json::Kind::String || v.text.size() != 10 || v.text[0] != '0' || v.text[1] != 'x') return false;
    uint32_t x = 0;
    for (size_t k = 2; k < 10; ++k) {
        const char h = v.text[k];
        x <<= 4;
        if (h >= '0' && h <= '9')
            x |= uint32_t(h - '0');
        else if (h >= 'A' && h <= 'F')
            x |= uint32_t(h - 'A' + 10);
        else if (h >= 'a' && h <= 'f')
            x |= uint32_t(h - 'a' + 10);
        else
            return false;
    }
    *out = x;
    return true;
}

// A missing list is a failure, an empty one is not. Addresses before a bad item stay in *out.
bool address_list(const Json* list, std::vector<uint32_t>* out) {
    if (!list || list->kind != Json::Kind::Array) return false;
    for (const Json& item : list->items) {
        uint32_t a = 0;
        if (!hex_address(item, &a)) return false;
        out->push_back(a);
    }
    return true;
}

// One window's checks; a message names the first that fails.
bool read_window(const Json& w, CaptureWindow* out, std::string* why) {
    if (w.kind != Json::Kind::Object) return *why = "not an object", false;
    const Json* schema = w.find("schema");
    // Comparing the text is enough without checking the kind, because the parser fills text for
    // strings alone.
    if (!schema || schema->text != "kelvardin overlay capture v3") return *why = "unknown schema", false;
    const Json *load = w.find("load_addr"), *size = w.find("size"), *guard = w.find("guard_bytes"),
               *b64 = w.find("bytes_b64");
    if (!load || !hex_address(*load, &out->load_addr)) return *why = "bad load_addr", false;
    if (!size || size->kind != Json::Kind::Number || !guard || guard->kind != Json::Kind::Number)
        return *why = "bad size or guard_bytes", false;
    if (!b64 || b64->kind != Json::Kind::String || !decode_base64(b64->text, &out->bytes))
        return *why = "bad Base64", false;
    const double n = size->number, g = guard->number;
    // Tested as a double before the conversion, so a negative, fractional or huge number never
    // reaches the cast to uint32_t.
    if (g != 0 && g != 4) return *why = "bad guard_bytes", false;
    out->guard = uint32_t(g);
    const uint32_t offset = out->load_addr & 0x1FFFFFFFu;
    // The top three bits must select KSEG0, and the remaining offset must be 4096-aligned and
    // below 8 MB: 0x80010000 passes with offset 0x10000, while 0x80010004 fails.
    if ((out->load_addr & 0xE0000000u) != 0x80000000u || (offset & 0xFFFu) || offset >= 0x800000u)
        return *why = "window outside RAM", false;
    // The declared size counts the guard, so one page with a guard of 4 is 4100 bytes. The minimum
    // refuses an empty window or a bare guard, which the remainder test alone would accept.
    if (n != double(out->bytes.size()) || out->bytes.size() < 4096 + out->guard ||
        (out->bytes.size() - out->guard) % 4096 != 0)
        return *why = "window of the wrong size", false;
    // The guard counts here as well: one page at 0x807FF000 ends exactly at the limit and passes
    // without a guard, but not with one.
    if (offset + out->bytes.size() > 0x800000u) return *why = "window outside RAM", false;
    if (!address_list(w.find("dispatch_entry_pcs"), &out->entries) ||
        !address_list(w.find("executed_pcs"), &out->executed))
        return *why = "bad address list", false;
    return true;
}

}  // namespace

bool parse_json(const std::string& text, Json* out, std::string* error) {
    Parser p{text, 0, {}};
    if (!p.value(out, 0)) {
        *error = p.error;
        return false;
    }
    p.space();
    // The parser stops after one value, so anything but white space behind it has to be refused
    // here.
    if (p.at != text.size()) {
        *error = "text after the value at byte " + std::to_string(p.at);
        return false;
    }
    return true;
}

// Each group of four characters carries 24 bits, hence three bytes: "TWFu" gives 4D 61 6E. An
// empty text succeeds with no bytes; after a failure *out may hold the groups decoded so far.
bool decode_base64(const std::string& text, std::vector<uint8_t>* out) {
    out->clear();
    if (text.size() % 4) return false;
    out->reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + size_t(k)];
            // Padding counts only in the last two places of the last group. Once one '=' is seen
            // the rest must be '=' too, so "TW=u" fails.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
            } else {
                if (pad) return false;
                v[k] = b64_value(c);
                if (v[k] < 0) return false;
            }
        }
        const uint32_t x = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        out->push_back(uint8_t(x >> 16));
        // Each '=' removes one byte from the end: "TWE=" yields two bytes and "TQ==" one.
        if (pad < 2) out->push_back(uint8_t(x >> 8));
        if (pad < 1) out->push_back(uint8_t(x));
    }
    return true;
}

// Base64 of the whole of RAM several times over, with every address listed: far above any real capture.
constexpr uint64_t kCaptureFileMax = 256ull << 20;

// True means the file was parsed, even if each of its windows failed. *failed counts windows only;
// main adds one itself when this returns false, so a fault is not counted twice.
bool read_capture_file(const std::string& path, std::vector<CaptureWindow>* windows, uint32_t* failed,
                       std::vector<std::string>* messages) {
    // Opened without blocking (a FIFO in the history folder must not stall the run) and read only when it is a
    // regular file under the cap: a folder named as the capture path is a clear error, not an exception.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        messages->push_back(path + ": cannot be read: " + std::strerror(errno));
        return false;
    }
    struct stat st;
    const char* why = nullptr;
    // Checks the open descriptor rather than the path, so the file examined is the one read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        why = "not a regular file";
    else if (uint64_t(st.st_size) > kCaptureFileMax)
        why = "larger than a capture can be";
    std::string text;
    if (!why) {
        text.resize(size_t(st.st_size));
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // Zero means the file became shorter after its size was taken; the length test below
            // then reports it, as it does a read error.
            if (n <= 0) break;
            done += size_t(n);
        }
        if (done != text.size()) why = "cannot be read whole";
    }
    ::close(fd);
    if (why) {
        messages->push_back(path + ": " + why);
        return false;
    }
    Json root;
    std::string error;
    if (!parse_json(text, &root, &error)) {
        messages->push_back(path + ": malformed JSON: " + error);
        return false;
    }
    if (root.kind != Json::Kind::Array) {
        messages->push_back(path + ": a capture is a list of windows");
        return false;
    }
    for (size_t k = 0; k < root.items.size(); ++k) {
        CaptureWindow w;
        std::string why;
        if (!read_window(root.items[k], &w, &why)) {
            messages->push_back(path + ": window " + std::to_string(k) + ": " + why);
            ++*failed;
            continue;
        }
        // Set only now because read_window knows nothing of the path; main uses it to label
        // messages about skipped code.
        w.origin = path;
        windows->push_back(std::move(w));
    }
    return true;
}

}  // namespace overlay_compiler
