// Cue sheets: the files a sheet names and its tracks with index points, pregaps, postgaps and sector sizes.
#include <cctype>
#include <cstdio>
#include <string>
#include <system_error>

#include "disc/disc_image.h"
#include "platform/file_read.h"
#include "platform/host_paths.h"

namespace fs = std::filesystem;

namespace KelvardinV4 {
namespace {

// Parses a cue sheet line by line into a CueSheet of files and tracks, and answers questions about
// the result. TrackState carries what TRACK, PREGAP and INDEX 00 lines announce until INDEX 01
// turns it into a CueTrackRef; a FILE line drops what is pending. A malformed line does not end
// the parse, and the first complaint becomes the sheet's problem text. File names are resolved
// against the sheet's directory, with a fallback that ignores case. Times are counted in sectors,
// 75 to the second and 4500 to the minute.
std::string mmssff(uint32_t sectors) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", sectors / 4500, sectors / 75 % 60, sectors % 75);
    return text;
}

// Works byte by byte and keeps the length, so offsets found in the uppercase copy also fit the
// original line. The cast is needed because toupper is undefined for negative char values.
std::string upper_ascii(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

// The first whitespace-separated word of s at or after pos; npos start when there is none.
size_t next_word(const std::string& s, size_t pos, size_t* end) {
    while (pos < s.size() && is_blank(s[pos])) ++pos;
    // *end stays untouched here, so callers test the result before using it.
    if (pos >= s.size()) return std::string::npos;
    size_t e = pos;
    while (e < s.size() && !is_blank(s[e])) ++e;
    *end = e;
    return pos;
}

// Anything that exists and is not a directory passes, and a symbolic link is judged by its target.
// A failed query counts as absent.
bool regular_file_exists(const fs::path& p) {
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

// A cue position mm:ss:ff in sectors. Negative fields, seconds past 59, frames past 74 or a time past 100
// minutes make the line malformed (such a value would otherwise wrap into billions of sectors of gap).
bool cue_position(int mm, int ss, int ff, uint32_t* out) {
    if (mm < 0 || ss < 0 || ff < 0 || ss >= 60 || ff >= 75) return false;
    // 64 bits keep a huge minute count from overflowing before the limit is tested. 02:03:04 gives
    // 9000 + 225 + 4 = 9229.
    int64_t v = int64_t(mm) * 4500 + int64_t(ss) * 75 + ff;
    // 100:00:00 itself, 450000 sectors, still passes.
    if (v > 100 * 4500) return false;
    *out = uint32_t(v);
    return true;
}

std::string out_of_range(const std::string& what, int mm, int ss, int ff) {
    return what + " " + std::to_string(mm) + ":" + std::to_string(ss) + ":" + std::to_string(ff) +
           " is no position on a disc (minutes up to 100, seconds below 60, frames below 75)";
}

// What the parser remembers between lines. current and last_recorded are never both set: TRACK
// sets the first and clears the second, and a recorded INDEX 01 does the reverse. This is how
// PREGAP, given before INDEX 01, and POSTGAP, given after it, find their track.
struct TrackState {
    int current = -1;        // TRACK number in force, -1 when none
    int last_recorded = -1;  // track recorded since the last TRACK line
    uint32_t pending_pregap = 0;
    uint32_t index0 = 0;
    // Tells an INDEX 00 at 00:00:00 from no INDEX 00 at all.
    bool has_index0 = false;
    bool audio = false;
    bool mode1 = false;
    // 0 when the TRACK type names no size known here.
    uint32_t sector_size = 0;

    // Leaves audio, mode1 and sector_size alone: with current at -1 no INDEX is recorded until a
    // TRACK line sets them anew.
    void reset_for_file() {
        current = -1;
        last_recorded = -1;
        pending_pregap = 0;
        index0 = 0;
        has_index0 = false;
    }
};

// A FILE line: returns false when it names nothing usable (it still resets the track state). *why says what is
// wrong with the line, empty when nothing is.
bool parse_file_line(const std::string& line, size_t after_keyword, const fs::path& sheet_dir, CueFileRef* out,
                     std::string* why) {
    std::string name;
    size_t name_end;
    // A quote anywhere after the keyword selects the quoted form, which lets a name contain
    // blanks. Without one the name ends at the first blank.
    size_t q = line.find('"', after_keyword);
    if (q != std::string::npos) {
        size_t q2 = line.find('"', q + 1);
        if (q2 == std::string::npos) {
            *why = "the FILE name has no closing quote";
            return false;
        }
        if (q2 == q + 1) {
            *why = "the FILE name is empty";
            return false;
        }
        name = line.substr(q + 1, q2 - q - 1);
        name_end = q2 + 1;
        // A name the file system cannot hold: taking the part before the NUL would mount another file.
        if (name.find('\0') != std::string::npos) {
            *why = "the FILE name holds a NUL byte";
            return false;
        }
    } else {
        size_t e = 0;
        size_t b = next_word(line, after_keyword, &e);
        if (b == std::string::npos) {
            *why = "FILE names no file";
            return false;
        }
        name = line.substr(b, e - b);
        name_end = e;
        if (name.find('\0') != std::string::npos) {
            *why = "the FILE name holds a NUL byte";
            return false;
        }
    }
    std::string type;
    size_t te = 0;
    size_t tb = next_word(line, name_end, &te);
    if (tb != std::string::npos) type = line.substr(tb, te - tb);
    // From here on the function returns true even if *why is filled in. The file joins the list
    // with is_binary false, and usable() then refuses the sheet.
    if (type.empty())
        *why = "FILE \"" + name + "\" gives no file type (BINARY)";
    else if (upper_ascii(type) != "BINARY")
        *why = "FILE \"" + name + "\" is of type " + type + ", not BINARY (WAVE and MP3 tracks cannot be mounted)";
    // The name is kept as written, beside the path it resolved to.
    out->name = name;
    out->path = resolve_cue_relative_file(sheet_dir, name);
    out->is_binary = upper_ascii(type) == "BINARY";
    // Resolving yields a path even when nothing was found, so existence needs its own test.
    out->exists = regular_file_exists(out->path);
    return true;
}

}  // namespace

// One file that is missing or not BINARY rules out the whole sheet. The problem text and the track
// list play no part in the answer.
bool CueSheet::usable() const {
    if (!ok || files.empty()) return false;
    for (const CueFileRef& f : files)
        if (!f.is_binary || !f.exists) return false;
    return true;
}

// A FILE line without a type counts as not binary too.
bool CueSheet::has_non_binary_file() const {
    for (const CueFileRef& f : files)
        if (!f.is_binary) return true;
    return false;
}

// The file of the first track that is not audio, so a sheet that opens with audio files still
// leads to its data. 0 is also the answer when there is no data track.
uint64_t CueSheet::data_file_index() const {
    for (const CueTrackRef& t : tracks)
        if (!t.audio && t.file_index < files.size()) return t.file_index;
    return 0;
}

// ext includes the dot, as path::extension() does: ".cue" matches GAME.CUE.
bool path_has_extension_ci(const fs::path& path, std::string_view ext) {
    return upper_ascii(path.extension().string()) == upper_ascii(std::string(ext));
}

// Tries the exact name first, then looks through the directory for one that differs only in case.
// When nothing matches, the exact candidate is returned so that callers have a path to report.
fs::path resolve_cue_relative_file(const fs::path& cue_dir, const std::string& name) {
    std::string n = name;
    for (char& c : n)
        if (c == '\\') c = '/';
    fs::path rel(n);
    fs::path candidate = host_path_is_absolute(rel) ? rel : cue_dir / rel;
    std::error_code ec;
    if (fs::exists(candidate, ec) && !ec) return candidate;

    fs::path parent = candidate.parent_path();
    // A bare file name has no parent part; the directory to search is then the current one.
    if (parent.empty()) parent = ".";
    ec.clear();
    if (!fs::is_directory(parent, ec) || ec) return candidate;
    // Only the last component is compared without case; the directories above it must match as the
    // file system sees them.
    const std::string want = upper_ascii(candidate.filename().string());
    fs::directory_iterator it(parent, ec);
    if (ec) return candidate;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // If several names differ only in case, the first one listed wins, and the order of a
        // directory listing is unspecified.
        if (upper_ascii(it->path().filename().string()) == want) return it->path();
    }
    return candidate;
}

// Returns a sheet in every case. ok false means it could not be read; a readable sheet with faulty
// lines has ok true and a problem text.
CueSheet parse_cue_sheet(const fs::path& cue_path) {
    CueSheet sheet;
    std::string text;
    FileReadError error;
    // The size limit bounds the memory, since the whole text is held at once.
    if (!platform_read_regular_file(cue_path, kCueSheetMaxBytes, text, &error)) {
        sheet.problem = "the sheet " + platform_file_read_problem(error);
        return sheet;
    }
    sheet.ok = true;
    const fs::path sheet_dir = cue_path.parent_path();

    TrackState st;
    std::string line;
    int line_no = 0;
    // Kept because a missing INDEX 01 is noticed only at a later line or at the end.
    int track_line = 0;  // line of the TRACK in force
    bool unterminated = false;
    // Keeps the first problem only: later ones are often its consequences.
    int problem_line = 0;
    std::string problem;
    auto note = [&](int at, const std::string& why) {
        // An empty why is ignored, so callers may pass on a result without testing it.
        if (problem.empty() && !why.empty()) problem_line = at, problem = why;
    };
    // A TRACK whose INDEX 01 never came is not recorded; the sheet says so where that track began.
    auto close_track = [&]() {
        // current stays positive only while a TRACK still waits for its INDEX 01.
        if (st.current > 0) note(track_line, "track " + std::to_string(st.current) + " has no INDEX 01");
    };
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // Overwritten for each line, so after the loop it describes the last one.
        unterminated = end == std::string::npos;
        if (unterminated) end = text.size();
        line.assign(text, at, end - at);
        // On an unterminated last line this goes one past the size and ends the loop.
        at = end + 1;
        ++line_no;
        // Lines may end in CR LF; the CR would otherwise become part of the line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Keywords and types are matched in this copy, while file names are taken from line with
        // their case intact.
        const std::string up = upper_ascii(line);

        // Only a line whose first word is FILE names a file; REM and TITLE lines may contain the letters.
        size_t word_end = 0;
        size_t word = next_word(up, 0, &word_end);
        if (word == std::string::npos) continue;
        const std::string keyword = up.substr(word, word_end - word);
        if (keyword == "FILE") {
            // Comes before the note for this line, so a track left without INDEX 01 is the
            // complaint that is kept.
            close_track();
            CueFileRef ref;
            std::string why;
            if (parse_file_line(line, word_end, sheet_dir, &ref, &why)) sheet.files.push_back(std::move(ref));
            note(line_no, why);
            // Index positions count from the start of a file, so nothing pending may carry over to
            // the next one.
            st.reset_for_file();
            continue;
        }

        int a = 0, b = 0, c = 0, d = 0;
        char type[32] = {};
        if (keyword == "TRACK") {
            // The width of 31 leaves room in type for the terminating NUL.
            if (std::sscanf(up.c_str(), " TRACK %d %31s", &a, type) != 2) {
                note(line_no, "TRACK needs a number and a type (such as TRACK 01 MODE2/2352)");
                continue;
            }
            // Only a well-formed TRACK line ends the track before it.
            close_track();
            track_line = line_no;
            st.current = a;
            const std::string t(type);
            st.audio = t.find("AUDIO") != std::string::npos;
            // rfind at position 0 tests for a prefix.
            st.mode1 = t.rfind("MODE1", 0) == 0;
            st.sector_size = 0;
            if (st.audio) {
                st.sector_size = 2352;
            } else if (size_t slash = t.find('/'); slash != std::string::npos) {
                const std::string digits = t.substr(slash + 1);
                // Only these sizes are accepted, so stoul cannot fail: MODE2/2352 gives 2352, and
                // another suffix leaves 0.
                if (digits == "2048" || digits == "2336" || digits == "2352")
                    st.sector_size = uint32_t(std::stoul(digits));
            }
            st.pending_pregap = 0;
            st.index0 = 0;
            st.has_index0 = false;
            // From here a POSTGAP has no track to attach to until INDEX 01 is recorded.
            st.last_recorded = -1;
        } else if (keyword == "PREGAP") {
            uint32_t pos = 0;
            if (std::sscanf(up.c_str(), " PREGAP %d:%d:%d", &a, &b, &c) != 3) {
                note(line_no, "PREGAP needs a length mm:ss:ff");
                continue;
            }
            if (!cue_position(a, b, c, &pos)) {
                note(line_no, out_of_range("PREGAP", a, b, c));
                continue;
            }
            // Takes effect only between TRACK and INDEX 01; INDEX 01 copies the value into the
            // track.
            if (st.current > 0) st.pending_pregap = pos;
        } else if (keyword == "POSTGAP") {
            uint32_t pos = 0;
            if (std::sscanf(up.c_str(), " POSTGAP %d:%d:%d", &a, &b, &c) != 3) {
                note(line_no, "POSTGAP needs a length mm:ss:ff");
                continue;
            }
            if (!cue_position(a, b, c, &pos)) {
                note(line_no, out_of_range("POSTGAP", a, b, c));
                continue;
            }
            // Belongs to the track recorded last, so a POSTGAP ahead of INDEX 01 or after a new
            // FILE line changes nothing.
            if (st.last_recorded != -1 && !sheet.tracks.empty() && sheet.tracks.back().number == st.last_recorded)
                sheet.tracks.back().postgap = pos;
        } else if (keyword == "INDEX") {
            uint32_t pos = 0;
            if (std::sscanf(up.c_str(), " INDEX %d %d:%d:%d", &a, &b, &c, &d) != 4) {
                note(line_no, "INDEX needs a number and a position mm:ss:ff");
                continue;
            }
            if (!cue_position(b, c, d, &pos)) {
                note(line_no, out_of_range("INDEX " + std::to_string(a), b, c, d));
                continue;
            }
            // An INDEX without an open track or a file is ignored. That covers INDEX 02 and up
            // after a recorded INDEX 01, which has already closed the track.
            if (st.current <= 0 || sheet.files.empty()) continue;
            if (a == 0) {
                st.index0 = pos;
                st.has_index0 = true;
            } else if (a == 1) {
                // A track that starts before the one ahead of it in the same file would lie inside it.
                const uint32_t start = st.has_index0 ? st.index0 : pos;
                // Positions are comparable only within one file. If track 1 has INDEX 01 at
                // 00:10:00 (750), an INDEX 00 at 00:09:00 (675) for track 2 is refused, while an
                // equal start passes.
                if (!sheet.tracks.empty() && sheet.tracks.back().file_index == sheet.files.size() - 1 &&
                    start < sheet.tracks.back().index1) {
                    note(line_no, "track " + std::to_string(st.current) + " starts at " + mmssff(start) +
                                      ", inside track " + std::to_string(sheet.tracks.back().number) +
                                      " (which starts at " + mmssff(sheet.tracks.back().index1) + ")");
                    // Closes the track without recording it, so close_track does not also report a
                    // missing INDEX 01.
                    st.current = -1;
                    continue;
                }
                CueTrackRef t;
                t.number = st.current;
                t.audio = st.audio;
                // A track belongs to the file named last before its INDEX 01.
                t.file_index = sheet.files.size() - 1;
                t.index1 = pos;
                t.index0 = st.index0;
                t.has_index0 = st.has_index0;
                t.pregap = st.pending_pregap;
                t.postgap = 0;
                t.sector_size = st.sector_size;
                t.mode1 = st.mode1;
                sheet.tracks.push_back(t);
                st.last_recorded = st.current;
                // Marks the track as done; close_track then stays silent and later INDEX lines are
                // skipped.
                st.current = -1;
            }
        }
    }
    // The last track has no following TRACK or FILE line to close it.
    close_track();
    if (!problem.empty()) {
        // A sheet cut off in the middle of its last line: the cut is the problem, whatever the rest looks like.
        if (unterminated && problem_line == line_no)
            sheet.problem = "line " + std::to_string(problem_line) +
                            " is cut short: the sheet ends in the middle of it (" + problem + ")";
        else
            sheet.problem = "line " + std::to_string(problem_line) + ": " + problem;
    } else if (sheet.tracks.empty()) {
        sheet.problem = "the sheet has no TRACK line";
    }
    return sheet;
}

}  // namespace KelvardinV4
