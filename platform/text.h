// Text helpers every room shares: trimming blanks, JSON string escaping and formatted text in a fixed buffer.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

// The blanks of the C locale's isspace: space, tab, newline, vertical tab, form feed, carriage return.
inline constexpr const char* kTextBlanks = " \t\n\v\f\r";

// The text without leading and trailing characters from blanks.
std::string text_trim(std::string_view text, const char* blanks = kTextBlanks);

// JSON string contents: quote and backslash escaped, control bytes and bytes that are no well-formed UTF-8
// as \u00XX (upper-case hex), so the result is valid UTF-8; well-formed multi-byte characters as they are.
void json_escape_append(std::string& out, std::string_view text);
// The same text in quotes.
std::string json_quoted(std::string_view text);
// Into a fixed buffer of size bytes (size > 0): only whole escapes that fit with the terminating NUL are
// written. Returns the length written, without the NUL. Allocates nothing.
size_t json_escape_bounded(char* out, size_t size, std::string_view text);

// Appends formatted text at length in a buffer of size bytes, cut where it does not fit as snprintf cuts it; the
// text stays terminated (a full buffer gets its NUL again). Returns the new length, at most size - 1. A null
// buffer, or a length not below size, is left as it is.
size_t text_append_vformat(char* buffer, size_t size, size_t length, const char* format, va_list args);
size_t text_append_format(char* buffer, size_t size, size_t length, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
