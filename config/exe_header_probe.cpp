// The PS-X EXE header values the game configuration falls back on when game.toml leaves out the load
// address, entry point, text size or stack base. A file the executable parser refuses counts as "no header
// available"; the parser's reason is not reported.
#include "config/config_internal.h"
#include "config/ps1_exe.h"

namespace KelvardinV4::cfg {

bool read_exe_header(const std::filesystem::path& path, ExeHeaderValues& out) {
    std::string error;
    auto exe = Kelvardin::PS1ExeParser::parse_file(path, error);
    if (!exe) return false;
    const Kelvardin::PS1ExeHeader& h = exe->header;
    out.initial_pc = h.entry_pc();
    out.load_address = h.load_address();
    out.payload_size = h.payload_size();
    out.stack_base = h.initial_sp();
    return true;
}

}  // namespace KelvardinV4::cfg
