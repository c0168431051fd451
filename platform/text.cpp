/*
 * Trims text, escapes it for JSON strings and appends formatted text to fixed buffers. Both JSON
 * escapers run the same loop: a helper turns the character at the current position into a piece of
 * at most six bytes and reports how many input bytes it covered, and the loop advances by that
 * count. One collects the pieces in a growing string, the other in the caller's buffer.
 */
#include "platform/text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The length of the well-formed UTF-8 sequence at p (shortest form, no surrogates, at most U+10FFFF) within
// the left bytes, or 0.
size_t utf8_sequence_length(const unsigned char* p, size_t left) {
    const unsigned char b = p[0];
    size_t n = 0;
    uint32_t cp = 0;
    // C0 and C1 could only begin overlong forms and F5 upward would pass U+10FFFF, so none of them
    // is accepted as a lead byte.
    if (b >= 0xC2 && b <= 0xDF)
        n = 2, cp = b & 0x1Fu;
    else if (b >= 0xE0 && b <= 0xEF)
        n = 3, cp = b & 0x0Fu;
    else if (b >= 0xF0 && b <= 0xF4)
        n = 4, cp = b & 0x07u;
    else
        return 0;
    if (n > left) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0u) != 0x80u) return 0;
        cp = (cp << 6) | (p[i] & 0x3Fu);
    }
    // The lead byte does not rule out every bad value: E0 80 AF decodes to 0x2F, which is below
    // 0x800 and so overlong.
    if ((n == 3 && (cp < 0x800u || (cp >= 0xD800u && cp <= 0xDFFFu))) || (n == 4 && (cp < 0x10000u || cp > 0x10FFFFu)))
        return 0;
    return n;
}

// The escape of the character at p into piece (at least 6 bytes); sets used to the bytes of text it covers.
size_t escape_piece(const unsigned char* p, size_t left, char* piece, size_t* used) {
    static const char kHex[] = "0123456789ABCDEF";
    *used = 1;
    if (*p == '"' || *p == '\\') {
        piece[0] = '\\';
        piece[1] = char(*p);
        return 2;
    }
    if (*p >= 0x20 && *p < 0x80) {
        piece[0] = char(*p);
        return 1;
    }
    const size_t seq = *p >= 0x80 ? utf8_sequence_length(p, left) : 0;
    if (seq) {
        std::memcpy(piece, p, seq);
        *used = seq;
        return seq;
    }
    // Covers a single byte, so after a malformed lead byte the next byte is examined afresh.
    const char esc[6] = {'\\', 'u', '0', '0', kHex[*p >> 4], kHex[*p & 15]};
    std::memcpy(piece, esc, 6);
    return 6;
}

}  // namespace

std::string text_trim(std::string_view text, const char* blanks) {
    const size_t a = text.find_first_not_of(blanks);
    if (a == std::string_view::npos) return std::string();
    const size_t b = text.find_last_not_of(blanks);
    return std::string(text.substr(a, b - a + 1));
}

void json_escape_append(std::string& out, std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t left = text.size();
    while (left) {
        char piece[6];
        size_t used = 1;
        const size_t len = escape_piece(p, left, piece, &used);
        out.append(piece, len);
        p += used;
        left -= used;
    }
}

std::string json_quoted(std::string_view text) {
    std::string out = "\"";
    json_escape_append(out, text);
    out += '"';
    return out;
}

size_t json_escape_bounded(char* out, size_t size, std::string_view text) {
    if (!out || size == 0) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t left = text.size(), n = 0;
    while (left) {
        char piece[6];
        size_t used = 1;
        const size_t len = escape_piece(p, left, piece, &used);
        // Stops at the first piece that does not fit, so the output stays an unbroken prefix. With
        // size 8 and two newlines, the first takes 6 bytes and the second would need 13 in all, so
        // 6 is returned.
        if (n + len + 1 > size) break;
        std::memcpy(out + n, piece, len);
        n += len;
        p += used;
        left -= used;
    }
    out[n] = '\0';
    return n;
}

size_t text_append_vformat(char* buffer, size_t size, size_t length, const char* format, va_list args) {
    if (!buffer || length >= size) return length;
    const int n = std::vsnprintf(buffer + length, size - length, format, args);
    if (n < 0) return length;
    // vsnprintf reports the length it wanted, not what it wrote: with size 8, length 5 and six
    // characters to add, 6 is not below 3, so the result is 7.
    return length + (size_t(n) < size - length ? size_t(n) : size - length - 1);
}

size_t text_append_format(char* buffer, size_t size, size_t length, const char* format, ...) {
    va_list args;
    va_start(args, format);
    length = text_append_vformat(buffer, size, length, format, args);
    va_end(args);
    return length;
}
