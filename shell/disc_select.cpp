/*
 * Picks the disc image a run mounts, checks it before launch and hands the executable's text to
 * the dirty-RAM guard. Discs are matched by upper-cased file stem, so the roster lookups and the
 * serial table share one key whatever the extension or letter case. Validation first rules out
 * unusable files, then compares the disc with the serial expected for its key; some problems stop
 * the launch and others only raise a warning. The serial table is shared state and must be filled
 * before validation for its entries to count. The window title and the guard each open the disc
 * themselves and fall back in steps.
 */
#include "shell/disc_select.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "bus/bus.h"
#include "disc/disc_image.h"
#include "mods/mod_runtime_state.h"
#include "platform/file_read.h"
#include "shell/runtime_files.h"

namespace fs = std::filesystem;

std::unordered_map<std::string, std::string> g_disc_serials;

namespace {

// A local executable is a 2 KiB header and at most 8 MiB of text and data.
constexpr size_t kLocalExeMaxBytes = size_t(2048) + (size_t(8) << 20);

// Only a to z change; other bytes, such as those of UTF-8 names, pass through, so keys do not
// depend on the locale.
std::string ascii_upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

std::string after_last_separator(const std::string& s) {
    const size_t p = s.find_last_of("/\\");
    return p == std::string::npos ? s : s.substr(p + 1);
}

// Registers bytes 2048.. of image with the dirty-RAM guard; the guard keeps the buffer for the whole run.
void register_text_image(uint32_t load, const std::vector<uint8_t>& image) {
    // Needs an image larger than the 2048-byte header, which both callers check: a smaller one
    // would wrap this unsigned subtraction to a huge length.
    const uint32_t length = uint32_t(image.size() - 2048);
    uint8_t* buffer = new uint8_t[length];
    std::copy(image.begin() + 2048, image.end(), buffer);
    // The mask drops the top three address bits, turning a segment address into a physical one:
    // 0x80010000 becomes 0x00010000.
    dirty_ram_register_text_image(load & 0x1FFFFFFFu, buffer, length);
}

// The boot file SYSTEM.CNF names after "cdrom:", without folders and empty when there is none.
std::string boot_file_from_system_cnf(PS1::ISOReader& reader) {
    std::vector<uint8_t> cnf(2047);
    const uint64_t n = reader.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
    // Zero bytes read covers a file that is absent as well as an empty one.
    if (n == 0) return {};
    const std::string text(reinterpret_cast<const char*>(cnf.data()), size_t(n));
    // The search runs on a lower-cased copy of equal length, so the offset found also fits the
    // original text and the name keeps its own letter case.
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    size_t p = lower.find("cdrom:");
    if (p == std::string::npos) return {};
    p += 6;
    while (p < text.size() && (text[p] == '\\' || text[p] == '/')) ++p;
    std::string name;
    // For "BOOT = cdrom:\DIR\GAME.EXE;1" the leading backslash is already skipped, the loop
    // gathers DIR\GAME.EXE and stops at the semicolon, and GAME.EXE is returned. The size test
    // bounds the name when no terminator follows.
    while (p < text.size() && name.size() <= 64) {
        const char c = text[p++];
        if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
        name += c;
    }
    return after_last_separator(name);
}

}  // namespace

std::string disc_key(const fs::path& path) { return ascii_upper(path.stem().string()); }

fs::path normalize_disc_path_for_launch(const fs::path& chosen) {
    return KelvardinV4::resolve_disc_path(chosen).mount_path;
}

// The selected number counts from 1, and anything outside the roster, or a roster of fewer than
// two discs, leaves the chosen path alone. A chosen file with the entry's stem wins over the
// entry, so picking Disc2.bin is kept when the roster lists Disc2.cue.
fs::path resolve_selected_disc(const std::vector<fs::path>& roster, int selected, const fs::path& chosen) {
    if (roster.size() < 2 || selected < 1 || size_t(selected) > roster.size()) return chosen;
    const fs::path& entry = roster[size_t(selected) - 1];
    if (chosen.empty()) return entry;
    return disc_key(chosen) == disc_key(entry) ? chosen : entry;
}

// Returns an index from 0, or -1 for no match, whereas resolve_selected_disc counts from 1; add
// one when passing the result there. With duplicate stems the first entry wins.
int roster_index_for_disc(const std::vector<fs::path>& roster, const fs::path& disc) {
    if (disc.empty() || roster.empty()) return -1;
    const std::string key = disc_key(disc);
    for (size_t i = 0; i < roster.size(); ++i)
        if (disc_key(roster[i]) == key) return int(i);
    return -1;
}

// The fallback applies only while the table is empty. Once it has entries, a disc that is not
// listed gets an empty serial, which validate_disc_for_launch takes as nothing to compare.
std::string expected_serial_for_disc(const fs::path& disc, const std::string& fallback) {
    if (g_disc_serials.empty()) return fallback;
    auto it = g_disc_serials.find(disc_key(disc));
    return it == g_disc_serials.end() ? std::string() : it->second;
}

bool validate_disc_for_launch(const fs::path& disc, const std::string& fallback) {
    // A file that is no disc image at all is named for what it is, before anything tries to read it.
    std::string what = KelvardinV4::disc_file_problem(disc);
    if (what.empty()) {
        const KelvardinV4::DiscPathResolution r = KelvardinV4::resolve_disc_path(disc);
        // A cue sheet can be fine while the track file it points to is not, so a differing data
        // path gets the same test and the message names that file.
        if (!r.data_path.empty() && r.data_path != disc) {
            what = KelvardinV4::disc_file_problem(r.data_path);
            if (!what.empty()) what = "names the track file " + r.data_path.string() + ", which " + what;
        }
    }
    if (!what.empty()) {
        launcher_warning("Disc Image Not Usable", "The disc image " + disc.string() + " " + what + ".");
        return false;
    }
    // A sheet that lists no track describes no disc, even when the file it names opens.
    if (KelvardinV4::path_has_extension_ci(disc, ".cue")) {
        const KelvardinV4::CueSheet sheet = KelvardinV4::parse_cue_sheet(disc);
        // Only a sheet that parsed but holds no tracks is refused here; one that failed to parse
        // goes on to identify_disc.
        if (sheet.ok && sheet.tracks.empty()) {
            launcher_warning("Disc Image Not Usable",
                             "The cue sheet " + disc.string() + " cannot be mounted: " + sheet.problem + ".");
            return false;
        }
    }
    const std::string expected = expected_serial_for_disc(disc, fallback);
    const KelvardinV4::DiscIdentity id = KelvardinV4::identify_disc(disc, expected, 0, false, false, nullptr);
    // The boot ROM reads the volume descriptor first: a disc that cannot give it would only stop there with a
    // read error.
    if (id.toc_ok && id.volume_sector_unreadable) {
        launcher_warning("Disc Image Not Usable", "The disc image " + disc.string() +
                                                      " cannot be read at sector 16, where a PlayStation disc "
                                                      "keeps its volume descriptor (the image has " +
                                                      std::to_string(id.sector_count) +
                                                      (id.sector_count == 1 ? " sector" : " sectors") +
                                                      "), so it cannot boot.");
        return false;
    }
    // With no expected serial every disc counts as matched, so only a missing header can still
    // raise the warning below.
    const bool matched = expected.empty() ? true : id.serial_match;
    std::string message = id.message;
    if (id.opened && id.iso_header && !matched && message.empty())
        message = "The disc header is readable, but it does not contain the expected game ID " + ascii_upper(expected) +
                  " in the early disc metadata.";
    if (!id.opened) {
        launcher_warning("Disc Image Not Found", message + "\n\nSelected path:\n" + disc.string());
        return false;
    }
    // A warning does not block the launch: the function still returns true for a disc that opened
    // but has no header or another serial.
    if (!id.iso_header || !matched)
        launcher_warning("Disc Image Warning",
                         message + "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run "
                                   "it anyway.");
    return true;
}

std::string session_disc_path(const fs::path& disc) {
    // The plan's derived disc is a private copy: the user's image stays as it was and the copy is mounted.
    const fs::path& derived = KelvardinV4::mod_runtime_effective_disc_path();
    if (derived.empty()) return disc.string();
    std::printf("kelvardin: stock disc remains %s; mounting private mod cache %s\n", disc.string().c_str(),
                derived.string().c_str());
    return derived.string();
}

namespace {

// Drops control bytes and everything from 0x7F up, whether char is signed or not, then trims
// spaces at both ends. That also removes the space padding of a volume name.
std::string printable_ascii(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c >= 0x20 && c < 0x7F) out.push_back(c);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    while (!out.empty() && out.front() == ' ') out.erase(out.begin());
    return out;
}

// The file SYSTEM.CNF's BOOT line names, without device, folders and version ("cdrom:\DEMO.EXE;1" is
// DEMO.EXE); empty when there is no such line.
std::string boot_file_name(const std::string& cnf) {
    size_t line = 0;
    while (line < cnf.size()) {
        size_t end = cnf.find_first_of("\r\n", line);
        if (end == std::string::npos) end = cnf.size();
        const std::string text = cnf.substr(line, end - line);
        // A CR LF pair yields an extra empty line, which has no equals sign and is skipped.
        line = end + 1;
        const size_t eq = text.find('=');
        // The trimmed key must be exactly BOOT in capitals, so keys that merely contain it do not
        // match.
        if (eq == std::string::npos || printable_ascii(text.substr(0, eq)) != "BOOT") continue;
        std::string value = printable_ascii(text.substr(eq + 1));
        // The length test comes first because std::equal would otherwise read past the end of a
        // short value.
        if (value.size() >= 6 && std::equal(value.begin(), value.begin() + 6, "cdrom:", [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            }))
            value.erase(0, 6);
        const size_t slash = value.find_last_of("/\\");
        if (slash != std::string::npos) value.erase(0, slash + 1);
        const size_t version = value.find(';');
        if (version != std::string::npos) value.resize(version);
        return printable_ascii(value.substr(0, 32));
    }
    return {};
}

}  // namespace

std::string disc_window_title(const fs::path& disc) {
    std::string boot, volume;
    PS1::ISOReader reader;
    if (!disc.empty() && reader.Open(KelvardinV4::resolve_disc_path(disc).mount_path.string())) {
        uint8_t sector[PS1::kUserDataSize];
        // A primary volume descriptor has type 1 followed by CD001; its volume name fills the 32
        // bytes from offset 40. Without both marks the volume stays empty.
        if (reader.ReadSector(16, sector) && sector[0] == 1 && std::memcmp(sector + 1, "CD001", 5) == 0)
            volume = printable_ascii(std::string(reinterpret_cast<const char*>(sector + 40), 32));
        std::vector<uint8_t> cnf(4096);
        const uint64_t n = reader.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
        const std::string serial = KelvardinV4::scan_boot_serial(cnf.data(), size_t(n));
        // A recognised serial is preferred, and the BOOT line's file name serves discs without
        // one. Only the n bytes read are searched, not the zero filling behind them.
        boot = !serial.empty() ? serial : boot_file_name(std::string(cnf.begin(), cnf.begin() + long(n)));
    }
    if (!boot.empty() && !volume.empty()) return "[" + boot + "] " + volume;
    // At most one of the two is filled here, so joining them yields that one without brackets.
    if (!boot.empty() || !volume.empty()) return boot + volume;
    return printable_ascii(disc.filename().string());
}

// Tries the local executable first and the disc's copy second, and returns at the first success.
// Failing both is no error: the run continues with a warning and no guard.
void arm_text_image_guard(const std::string& exe, uint32_t load, const std::string& disc) {
    if (!exe.empty()) {
        // Opened without blocking, a regular file of at most a PS-X EXE's largest size only.
        std::string text;
        if (platform_read_regular_file(exe, kLocalExeMaxBytes, text)) {
            const std::vector<uint8_t> bytes(text.begin(), text.end());
            if (bytes.size() > 2048) {
                register_text_image(load, bytes);
                // The printed end is exclusive: a 6144-byte file loaded at 0x80010000 has 4096
                // bytes of text and shows 0x80011000.
                std::printf("kelvardin: text image guard armed (0x%08X..0x%08X, local EXE)\n", load,
                            uint32_t(load + (bytes.size() - 2048)));
                return;
            }
        }
    }
    if (!disc.empty()) {
        PS1::ISOReader reader;
        if (reader.Open(disc)) {
            std::string name = after_last_separator(exe);
            PS1::ISOFileEntry entry;
            // The disc is searched for the local executable's own file name first; SYSTEM.CNF
            // decides only when that name is empty or not on the disc.
            if (name.empty() || !reader.FindFile(name, entry)) {
                const std::string boot = boot_file_from_system_cnf(reader);
                if (!boot.empty() && reader.FindFile(boot, entry)) name = boot;
            }
            if (!name.empty() && reader.FindFile(name, entry) && entry.size > 2048) {
                std::vector<uint8_t> bytes(entry.size);
                const uint64_t n = reader.ReadFile(name, bytes.data(), bytes.size());
                if (n > 2048) {
                    // A read may return less than the directory entry promises, so the buffer is
                    // cut to the bytes received and the guard never compares against zero filling.
                    bytes.resize(size_t(n));
                    register_text_image(load, bytes);
                    std::printf("kelvardin: text image guard armed (0x%08X..0x%08X, disc %s)\n", load,
                                uint32_t(load + (n - 2048)), name.c_str());
                    return;
                }
            }
        }
    }
    std::printf("kelvardin: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \xE2\x80\x94 native "
                "text dispatch will be conservative\n");
}
