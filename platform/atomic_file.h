// Crash-safe file replacement: the new content is written under a temporary name in the target's folder,
// flushed to the disk and then renamed over the target, so a reader (or a crash) sees either the old file or
// the whole new one, never a half-written target.
#pragma once

#include <cstddef>
#include <cstdio>
#include <sys/types.h>
#include <filesystem>
#include <string>

// A final symbolic link is written through to its target (a card file the user keeps in a synced folder) only
// where the kernel would let an open follow it: the link is the running user's, or the folder's owner's, or the
// folder is not a world-writable sticky one (a shared temporary folder where anyone may plant a link). Any other
// link is refused with a line on stderr naming it, and the target stays untouched.
bool platform_link_may_be_followed(uid_t link_owner, uid_t folder_owner, mode_t folder_mode, uid_t user);

// While one lives, crash-safe writes made by this thread refuse every final link (paths that came from a client
// rather than from the user's own configuration).
struct PlatformNoFinalLinkScope {
    PlatformNoFinalLinkScope();
    ~PlatformNoFinalLinkScope();
    PlatformNoFinalLinkScope(const PlatformNoFinalLinkScope&) = delete;
    PlatformNoFinalLinkScope& operator=(const PlatformNoFinalLinkScope&) = delete;
};

// Writes the bytes as the new content of path. On failure the temporary is removed, the target is left as it
// was, false is returned and *error (when not null) says what failed and why.
bool platform_write_file_atomic(const std::filesystem::path& path, const void* data, size_t size, std::string* error);

// Streams the content instead: writer receives the open temporary file and returns false to abandon the
// write (the target is then untouched and *error says the writer failed). Write errors on the stream are
// detected after the writer returns. With durable false the file and its folder are not flushed to the disk:
// readers still see the old file or the whole new one, but a crash may lose the write (pictures, dumps).
using PlatformFileWriter = bool (*)(FILE* file, void* user);
bool platform_write_file_atomic_with(const std::filesystem::path& path, PlatformFileWriter writer, void* user,
                                     std::string* error, bool durable = true);

// The second half of a crash-safe write whose temporary the caller names and has written and synced (so that
// it can be found after a failed publish): renames temp over path and syncs the folder; it returns 0 or the
// rename's errno, and on failure both files stay as they were.
int platform_publish_file(const std::filesystem::path& temp, const std::filesystem::path& path);
