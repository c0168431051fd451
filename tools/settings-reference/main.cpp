// settings-reference: prints the reference of every settings file key and environment variable, as the
// settings table describes them; with a path, writes it there instead (through a temporary file).
//
//   settings-reference [docs/settings.md]
#include <cstdio>
#include <string>

#include "config/settings_table.h"

int main(int argc, char** argv) {
    const std::string text = KelvardinV4::settings_reference_markdown();
    if (argc < 2) return std::fputs(text.c_str(), stdout) >= 0 ? 0 : 1;
    const std::string path = argv[1], tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "settings-reference: cannot write %s\n", tmp.c_str());
        return 1;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        std::fprintf(stderr, "settings-reference: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
