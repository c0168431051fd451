// Runs of the overlay host program through psx-exe-run, shared by the end-to-end overlay suites.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "platform/process.h"

namespace host_run {

namespace fs = std::filesystem;

inline constexpr char kHostGame[] =
    "[game]\nname = \"Overlay Host\"\nid = \"OVHOST\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80008000\"\n"
    "entry_pc = \"0x80008000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFF00\"\n\n[recompiler]\n"
    "seeds = \"seeds.txt\"\n";

inline void sink(void* user, const char* data, size_t n) { static_cast<std::string*>(user)->append(data, n); }

inline int run(std::vector<std::string> args, std::string* output) {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    output->clear();
    return platform_run_capture(argv.data(), sink, output);
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct ToolRun {
    int status = -1;
    std::string out;
    std::string tty() const {  // the guest's own lines, without the tools' and the capture's echo
        std::string t;
        size_t at = 0;
        while (at < out.size()) {
            size_t end = out.find('\n', at);
            if (end == std::string::npos) end = out.size();
            const std::string line = out.substr(at, end - at);
            if (line.rfind("tty: ", 0) != 0 && line.rfind("psx-exe-run: ", 0) != 0 && line.rfind("kelvardin", 0) != 0)
                t += line + "\n";
            at = end + 1;
        }
        return t;
    }
    std::string machine() const {
        const size_t at = out.find("psx-exe-run: machine ");
        return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
    }
    long counter(const std::string& name) const {
        const std::regex r("psx-exe-run: overlay [^\\n]*\\b" + name + "=([0-9]+)");
        std::smatch m;
        return std::regex_search(out, m, r) ? std::stol(m[1].str()) : -1;
    }
    long driver(const std::string& key) const {  // a number of the compile driver's status
        const std::regex r("psx-exe-run: overlay compile status [^\\n]*\"" + key + "\":(-?[0-9]+)");
        std::smatch m;
        return std::regex_search(out, m, r) ? std::stol(m[1].str()) : -1000;
    }
};

}  // namespace host_run
