// Text formatting and file writing for the crash paths. Both run inside signal handlers, so they use no heap,
// no locks and no stdio: a small printf-style formatter and a buffered writer over write(2).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Formats like vsnprintf for the conversions the reports use: %d %i %u %x %X %c %s %p %% with the flags '0'
// and '-', a width, a precision for %s and the length modifiers h, l, ll, z. Returns the full length the text
// needs; the buffer receives at most size - 1 characters and a NUL (when size > 0).
int crash_vformat(char* buffer, size_t size, const char* format, va_list args);
int crash_format(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// "%Y-%m-%dT%H:%M:%SZ" of the current UTC time; empty when the clock cannot be read.
void crash_utc_timestamp(char* buffer, size_t size);
// Wall-clock seconds since 1970.
int64_t crash_wall_seconds(void);

// A file written through a fixed buffer under a temporary name and moved into place when complete, so a
// reader never sees half of it.
struct CrashFile {
    int fd = -1;
    char* buffer = nullptr;
    size_t capacity = 0;
    size_t used = 0;
    bool failed = false;
    char temp_path[1100] = {};
    char final_path[1100] = {};
};

// Opens "<path>.tmp" for writing; the buffer (owned by the caller, static on the crash paths) collects writes.
bool crash_file_open(CrashFile* file, const char* path, char* buffer, size_t capacity);
void crash_file_write(CrashFile* file, const char* data, size_t length);
void crash_file_puts(CrashFile* file, const char* text);
void crash_file_printf(CrashFile* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Flushes, syncs and renames over the final path. On any failure the temporary is removed and false returned.
bool crash_file_commit(CrashFile* file);
// Abandons the file: closes and removes the temporary.
void crash_file_discard(CrashFile* file);

// Appends text to a JSON string body: quote and backslash escaped, characters below 0x20 dropped (or, with
// blank_below_0x21, every character below 0x21 turned into a blank). At most max_bytes bytes are written
// (an escape pair is never split). Returns the bytes written.
size_t crash_json_escape(char* out, size_t max_bytes, const char* text, bool blank_below_0x21);
