// PS-X EXE files: the parser and validator, the static-analysis bound, and the header probe of the game
// configuration loader. The first four bytes are the text size given to the bound.
#include <string>
#include <vector>

#include "config/config_internal.h"
#include "config/ps1_exe.h"
#include "tests/fuzz/fuzz_support.h"

ZP_FUZZ_TARGET(psx_exe) {
    ZpFuzzReader in{data, size};
    const uint32_t text_size = in.word();
    const std::vector<uint8_t> bytes(in.p, in.p + in.left);
    std::string error;
    if (auto exe = Kelvardin::PS1ExeParser::parse_buffer(bytes, error)) {
        exe->validate(error);
        Kelvardin::decode_analysis_guard_bytes(exe->header, exe->header.payload_size());
        Kelvardin::apply_static_analysis_bound(*exe, text_size, error);
    }
    const std::string path = zp_fuzz_write("MAIN.EXE", in.p, in.left);
    Kelvardin::PS1ExeParser::parse_file(path, error);
    KelvardinV4::cfg::ExeHeaderValues values;
    KelvardinV4::cfg::read_exe_header(path, values);
}
