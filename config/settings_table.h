// The one description of every setting: its key, its type and the values it takes, the files and section
// that hold it, the environment variable and launcher key that override it, its default and the subsystem
// that takes it. The settings.toml reader and writer, game.toml's preference blocks, the environment overrides
// at start-up, the subsystems' settings records, the launcher's environment export and the settings reference
// (docs/settings.md) are all driven from here, so a setting is added in one row (and taken by its consumer).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings_records.h"
#include "config/user_settings.h"

namespace KelvardinV4 {

struct RuntimeConfig;

enum class SettingKind : uint8_t {
    Boolean,        // true or false
    Integer,        // an integer from min to max
    IntegerSet,     // one of the integers of `choices` (their codes)
    Snap,           // an integer, taken as the nearest code of `choices` (a tie goes to the smaller)
    ZeroOrAtLeast,  // 0, or an integer of at least min
    Index,          // an integer; below 1 counts as 1
    Choice,         // one of the names of `choices`, exactly (case counts)
    LowerChoice,    // one of the names of `choices` after lower-casing; stored as text
    Number,         // an integer or a float
    Fraction,       // a number, clamped to 0..1
    Resolution,     // a preset name or a line count 2..8640 (Scale rows also take "2x" for a scale)
    Aspect,         // "W:H", no narrower than 4:3, no wider than 32:9
    Fullscreen,     // 0, 1 or 2 (other integers give 0), or a boolean
    Text,           // a non-empty text
    Path,           // a non-empty path
    Table,          // a table or array of tables whose form the file's own reference gives
};

// How the start-up reads a setting's environment variable (None: the consumer reads it itself).
enum class EnvRule : uint8_t {
    None,
    Flag,           // on when set, non-empty and not beginning with '0'
    Decimal,        // the decimal number (a choice's code), taken as it is
    DecimalFlag,    // a decimal number, on when it is not 0
    ZeroOrAtLeast,  // a decimal number, taken when it is 0 or at least the row's min
    Number,         // a decimal floating-point number
    Fraction,       // a decimal floating-point number, taken only from 0 to 1
    // The rules below name a value they cannot take on one line (the variable, the value, what is accepted).
    Resolution,   // a preset name or a line count, as the files' resolutions
    Supersample,  // a factor from 1.0 to 4.0 ("2", "2.5", "2x"), in thousandths
    Name,         // one of the names of `choices`, exactly (case counts)
    NameOrEmpty,  // the same, and an empty value keeps the files' value without a line
};

// Where a setting can be written.
enum SettingFile : uint8_t {
    kGameToml = 1,      // the game configuration (game.toml); a bad value refuses the whole file
    kSettingsToml = 2,  // the user settings (settings.toml); a bad value is named and skipped
};

struct SettingChoice {
    const char* name;  // null for the integer-valued kinds
    int32_t code;
};

// The settings.toml record field a row fills; exactly one accessor is set for a row the table reads.
struct UserField {
    Given<bool>* (*boolean)(UserSettings&) = nullptr;
    Given<int32_t>* (*integer)(UserSettings&) = nullptr;
    Given<double>* (*number)(UserSettings&) = nullptr;
    Given<std::string>* (*text)(UserSettings&) = nullptr;
    Given<std::filesystem::path>* (*path)(UserSettings&) = nullptr;
    Given<AspectRatio>* (*aspect)(UserSettings&) = nullptr;
    bool set() const { return boolean || integer || number || text || path || aspect; }
};

// The game.toml record field a row fills; exactly one accessor is set for a row the table reads there.
struct GameField {
    bool* (*boolean)(RuntimeConfig&) = nullptr;
    int32_t* (*integer)(RuntimeConfig&) = nullptr;
    uint16_t* (*port)(RuntimeConfig&) = nullptr;
    double* (*number)(RuntimeConfig&) = nullptr;
    float* (*real)(RuntimeConfig&) = nullptr;
    bool* (*given)(RuntimeConfig&) = nullptr;  // the flag that says the file gave the key
    bool set() const { return boolean || integer || port || number || real; }
    double value(const RuntimeConfig& config) const;
    void store(RuntimeConfig& config, double value) const;
};

// The field of a subsystem's record a row's value lands in at start-up (unset: the start-up takes it by hand).
struct RecordField {
    bool* (*boolean)(SettingRecords&) = nullptr;
    int32_t* (*integer)(SettingRecords&) = nullptr;
    float* (*real)(SettingRecords&) = nullptr;
    bool set() const { return boolean || integer || real; }
    void store(SettingRecords& records, double value) const;
};

// How game.toml's value of a row is read beyond its kind.
enum GameForm : uint8_t {
    kWhole = 0,
    kLow32 = 1,        // an integer's low 32 bits, as a signed value, are tested and kept
    kThousandths = 2,  // a number kept in thousandths (1.0 is 1000)
};

struct SettingDesc {
    const char* section;
    const char* key;
    SettingKind kind;
    uint8_t files;  // SettingFile bits
    int64_t min = 0, max = 0;
    std::span<const SettingChoice> choices = {};
    const char* env = nullptr;  // the environment variable that overrides the files
    EnvRule env_rule = EnvRule::None;
    const char* env_refused = nullptr;  // a naming rule's line for a refused value ({} the value; null: the usual)
    const char* launcher = nullptr;     // the zorvane-port.ini key exported to `env`
    const char* option = nullptr;       // the command-line option that wins over every file and variable
    const char* default_text = "";
    const char* consumer = "";  // the subsystem that takes the value
    const char* doc = "";
    // settings.toml: the field the reader fills (unset: read by its section's own reader, or game.toml only),
    // the text the writer puts before the value (null: never written), the name written for a code no choice
    // has and for a negative code.
    UserField field = {};
    const char* written_as = nullptr;
    const char* write_other = nullptr;
    const char* write_negative = nullptr;
    UserField scale = {};  // Resolution: the field a scale ("2x") fills instead
    // game.toml: the preference record's field (unset: read by its block's own code, or not a game.toml key),
    // the field a scale fills instead, the refusal ({} the value; null: the kind's usual line), the place of
    // the key in its block's reading order (0: not read in the table's walk) and the form of the value.
    GameField game = {};
    GameField game_scale = {};
    const char* game_refused = nullptr;
    uint8_t game_seq = 0;
    uint8_t game_form = kWhole;
    RecordField record = {};  // where the start-up lands the value the files and the variable give
};

// An environment variable that no settings file key stands for.
struct EnvironmentDesc {
    const char* name;
    const char* consumer;
    const char* doc;
    const char* launcher = nullptr;  // the zorvane-port.ini key exported to it
};

std::span<const SettingDesc> settings_table();
std::span<const EnvironmentDesc> environment_table();

// What a row accepts, in words ("\"raw\", \"crt\", \"composite\" or \"trinitron\"").
std::string setting_accepted_text(const SettingDesc& row);
// The row of a key; null when the table has none.
const SettingDesc* setting_row(std::string_view section, std::string_view key);
// The value the settings files give a row, settings.toml over game.toml (either may be null): true and *out
// written when one of them gives it. The files' order of strength is decided here and nowhere else.
bool setting_file_value(const SettingDesc& row, const RuntimeConfig* game, UserSettings* user, double* out);

// The refusal game.toml's loader throws for a value of the row it cannot take ({} stands for the value).
std::string setting_game_refusal(const SettingDesc& row);
// The rows game.toml reads in one block, in the block's reading order.
std::vector<const SettingDesc*> setting_game_rows(std::string_view section);

// The value a row's environment variable gives (text: the variable, null when unset): true and *out written
// when the row's rule takes the text. A text the rule refuses and names writes its line to *refusal (when given).
bool setting_env_value(const SettingDesc& row, const char* text, double* out, std::string* refusal = nullptr);
const char* setting_env_rule_text(EnvRule rule);

// A scale text "Nx" (N 1..32) as N; 0 when the text is no scale.
int32_t setting_parse_scale(const std::string& text);

// The settings reference of every file key and environment variable, as Markdown (docs/settings.md).
std::string settings_reference_markdown();

}  // namespace KelvardinV4
