// What to mount for the file the user chose: a CHD as it is, a usable cue sheet, the best data file behind an
// unusable one (with an explanation), or the cue sheet that owns a chosen data file so its audio tracks come
// along.
#include <cctype>
#include <system_error>

#include "disc/disc_image.h"
#include "platform/host_paths.h"

namespace fs = std::filesystem;

namespace KelvardinV4 {
namespace {

// Turns the user's choice into two paths: mount_path, which the reader opens, and data_path, the
// file that holds the data track. Both start as the absolute chosen path, and each branch changes
// only what it must. A sheet that can't be used leads through a series of ever looser searches for
// a data file; a chosen data file leads the other way, to a sheet that lists it. Filesystem
// queries here use error codes, so an unreadable location mostly counts as not found, and the
// outcome is told through flags and a message.
const char* const kDataExtensions[] = {".bin", ".img", ".iso", ".car"};

// If the absolute form can't be worked out, the path is returned as given.
fs::path absolute_or_self(const fs::path& p) {
    if (host_path_is_absolute(p)) return p;
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

bool exists_not_dir(const fs::path& p) {
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool exists_any(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) && !ec;
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec) && !ec;
}

// Two existing paths are compared by file identity, so links to one file count as equal. If either
// is missing or the query fails, only the normalised text is compared: "a/./b.bin" equals
// "a/b.bin".
bool same_file_path(const fs::path& a, const fs::path& b) {
    if (exists_any(a) && exists_any(b)) {
        std::error_code ec;
        bool eq = fs::equivalent(a, b, ec);
        if (!ec) return eq;
    }
    return a.lexically_normal() == b.lexically_normal();
}

bool has_data_extension(const fs::path& p) {
    for (const char* ext : kDataExtensions)
        if (path_has_extension_ci(p, ext)) return true;
    return false;
}

// Parses the sheet on each call. A sheet that isn't usable never owns a file, even if it names it.
bool sheet_owns(const fs::path& sheet_path, const fs::path& data_file) {
    CueSheet sheet = parse_cue_sheet(sheet_path);
    if (!sheet.usable()) return false;
    for (const CueFileRef& f : sheet.files)
        if (same_file_path(f.path, data_file)) return true;
    return false;
}

// The entries of a folder in listing order; a scan error ends the list.
std::vector<fs::path> list_folder(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        out.push_back(it->path());
    }
    return out;
}

// Tries the sheet with the same stem first, "game.cue" for "game.bin", before parsing others in
// the folder. After that the first owner in listing order wins, and that order is up to the
// filesystem.
fs::path find_owning_cue(const fs::path& data_file) {
    fs::path beside = data_file;
    beside.replace_extension(".cue");
    const bool beside_exists = exists_any(beside);
    if (beside_exists && sheet_owns(beside, data_file)) return beside;
    // A bare file name has an empty parent path, which stands for the current folder.
    const fs::path folder = data_file.parent_path().empty() ? fs::path(".") : data_file.parent_path();
    if (!is_dir(folder)) return {};
    for (const fs::path& entry : list_folder(folder)) {
        if (!path_has_extension_ci(entry, ".cue")) continue;
        // This sheet was already parsed above and didn't own the file.
        if (beside_exists && same_file_path(entry, beside)) continue;
        if (sheet_owns(entry, data_file)) return entry;
    }
    return {};
}

std::string quoted(const fs::path& p) {
    std::string s = "\"";
    s += p.filename().string();
    s += '"';
    return s;
}

fs::path data_file_of(const CueSheet& sheet, const fs::path& fallback) {
    // An index outside the file list means the sheet has no data file to offer, so the caller's
    // fallback is used.
    const uint64_t i = sheet.data_file_index();
    return i < sheet.files.size() ? sheet.files[size_t(i)].path : fallback;
}

}  // namespace

DiscPathResolution resolve_disc_path(const fs::path& path) {
    DiscPathResolution r;
    r.chosen_path = r.mount_path = r.data_path = absolute_or_self(path);
    if (path.empty()) return r;
    const fs::path chosen = r.chosen_path;

    // Both paths already point at the chosen file, and nothing here checks that it exists; opening
    // it later reveals that.
    if (path_has_extension_ci(chosen, ".chd")) return r;

    if (path_has_extension_ci(chosen, ".cue")) {
        CueSheet sheet = parse_cue_sheet(chosen);
        if (sheet.usable()) {
            r.is_cue = true;
            // mount_path stays on the sheet, so the reader gets all tracks while data_path names
            // the file behind them.
            r.data_path = data_file_of(sheet, chosen);
            // A sheet damaged after its complete tracks (cut inside a later line) still mounts those tracks:
            // the user is told what was left out.
            if (!sheet.problem.empty()) {
                const size_t n = sheet.tracks.size();
                r.message = "The cue sheet " + quoted(chosen) + " is mounted with the " + std::to_string(n) +
                            " complete track" + (n == 1 ? "" : "s") +
                            " it describes; the rest is not used: " + sheet.problem + ".";
            }
            return r;
        }
        // A malformed line (a sheet cut short, a file type that is not BINARY) is named with its line number.
        const bool line_problem = sheet.problem.rfind("line ", 0) == 0;
        // The searches run from the most to the least specific: the sheet's own data file, any
        // existing BINARY file it lists, a file with the sheet's stem and a known extension, then
        // a scan of the folder. Each runs only while nothing has been found.
        fs::path fallback;
        const uint64_t di = sheet.data_file_index();
        if (di < sheet.files.size() && sheet.files[size_t(di)].is_binary && sheet.files[size_t(di)].exists)
            fallback = sheet.files[size_t(di)].path;
        if (fallback.empty())
            for (const CueFileRef& f : sheet.files)
                if (f.is_binary && f.exists) {
                    fallback = f.path;
                    break;
                }
        // The order of kDataExtensions decides here: with both "game.bin" and "game.iso" beside
        // "game.cue", the .bin is taken.
        if (fallback.empty())
            for (const char* ext : kDataExtensions) {
                fs::path candidate = chosen;
                candidate.replace_extension(ext);
                if (exists_not_dir(candidate)) {
                    fallback = candidate;
                    break;
                }
            }
        // Catches spellings the exact probes miss on a case-sensitive filesystem, such as
        // "game.BIN" beside "game.cue". The stem itself must match exactly.
        if (fallback.empty() && is_dir(chosen.parent_path())) {
            const std::string stem = chosen.stem().string();
            for (const fs::path& entry : list_folder(chosen.parent_path()))
                if (entry.stem().string() == stem && has_data_extension(entry)) {
                    fallback = entry;
                    break;
                }
        }

        if (!fallback.empty()) {
            // The sheet is left out entirely and is_cue stays false, so a netplay expectation with
            // require_cue refuses this result.
            r.mount_path = r.data_path = absolute_or_self(fallback);
            r.fell_back = true;
            r.message = "The cue sheet " + quoted(chosen) +
                        " does not resolve to a usable BINARY payload; falling back to " + quoted(r.mount_path) +
                        ". CD audio tracks described by the cue will not be available." +
                        (line_problem ? " The sheet's " + sheet.problem + "." : std::string());
            return r;
        }
        r.message = "The cue sheet " + quoted(chosen);
        // Causes are tested from the most basic up: a sheet that couldn't be read has nothing else
        // worth reporting, and missing files are blamed only after the other causes are ruled out.
        if (!sheet.ok) {
            r.message += " could not be read: " + sheet.problem + ".";
        } else if (line_problem) {
            r.message += " cannot be mounted: " + sheet.problem + ".";
        } else if (sheet.has_non_binary_file()) {
            r.message += " references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and "
                         "cannot be mounted.";
        } else if (sheet.files.empty()) {
            r.message += " names no FILE.";
        } else {
            r.message += " references files that are not next to it: ";
            bool first = true;
            for (const CueFileRef& f : sheet.files) {
                // Only missing files are listed, under the names written in the sheet; the flag
                // keeps a comma from preceding the first.
                if (exists_any(f.path)) continue;
                if (!first) r.message += ", ";
                r.message += '"';
                r.message += f.name;
                r.message += '"';
                first = false;
            }
            r.message += ".";
        }
        return r;
    }

    if (has_data_extension(chosen)) {
        const fs::path sheet_path = find_owning_cue(chosen);
        if (sheet_path.empty()) return r;
        CueSheet sheet = parse_cue_sheet(sheet_path);
        r.mount_path = absolute_or_self(sheet_path);
        // This can differ from the chosen file: picking the file of an audio track still leads to
        // the sheet's data file.
        r.data_path = data_file_of(sheet, chosen);
        r.is_cue = r.owning_cue = true;
        // With a single track the switch to the sheet adds no tracks, so the user isn't told.
        if (sheet.tracks.size() > 1)
            r.message = "Mounting " + quoted(r.mount_path) + " instead of " + quoted(r.chosen_path) +
                        " so the disc's " + std::to_string(sheet.tracks.size()) +
                        " tracks (including CD audio) are available.";
    }
    return r;
}

std::string disc_file_problem(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st)) return "";
    // Must precede the regular-file test, which a folder would also fail, giving the vaguer
    // wording.
    if (fs::is_directory(st)) return "is a folder";
    if (!fs::is_regular_file(st)) return "is not a regular file";
    const uintmax_t size = fs::file_size(path, ec);
    if (!ec && size == 0) return "is empty";
    return "";
}

}  // namespace KelvardinV4
