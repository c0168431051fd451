// The build-time load-delay check over the image: the built image passes; an image with an instruction that
// reads a register in the delay slot of the load writing it is refused, along every path the check follows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

#include "tests/rom/rom_machine.h"

namespace {

using namespace rom_test;

struct Result {
    int status;
    std::string output;
};

Result check(const std::vector<std::pair<uint32_t, uint32_t>>& patches, const std::string& name) {
    std::vector<uint8_t> bytes = rom_bytes();
    for (auto [address, word] : patches)
        for (int i = 0; i < 4; ++i) bytes[(address & 0x7FFFFu) + i] = uint8_t(word >> (8 * i));
    const std::string path = zp_test_temp_file(name, bytes);
    const std::string cmd = std::string(ZP_PYTHON) + " " + ZP_ROM_CHECK + " check " + path + " " + ZP_ROM_MAP + " 2>&1";
    Result r{-1, ""};
    if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) r.output += buf;
        r.status = ::pclose(p);
    }
    std::remove(path.c_str());
    return r;
}

TEST(RomLoadDelayCheck, AcceptsTheBuiltImageAndRefusesHazards) {
    const struct {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> patches;
        bool accepted;
        const char* where;  // the load the message names
    } kCases[] = {
        {"built image", {}, true, ""},
        // lw v0, 0x4B88(zero); addiu v1, v0, 1
        {"use right after the load", {{0x1FC001A0u, 0x24430001u}}, false, "0xBFC0019C"},
        // lwl v0, 3(a0); lwr v0, 0(a0): the merge pair may follow each other
        {"unaligned-load pair", {{0x1FC0019Cu, 0x88820003u}, {0x1FC001A0u, 0x98820000u}}, true, ""},
        // jr ra; lw v0, 0(v0): the caller's next instruction is unknown
        {"load in a register jump's slot", {{0x1FC001A8u, 0x8C420000u}}, false, "0xBFC001A8"},
        // bne t0, t1, 0x314; lw t2, 0(t2): the loop head reads t2
        {"load in a branch slot, read at the target", {{0x1FC0032Cu, 0x8D4A0000u}}, false, "0xBFC0032C"},
        // mfc0 t0, SR; addiu t0, t0, 1 in the cache flush
        {"coprocessor move read at once", {{0x1FC057F4u, 0x25080001u}}, false, "0xBFC057F0"},
        // kernel code is checked at its run address: lw t0, 0x5A8(v1); jr t0
        {"kernel fill's table jump", {{0x1FC1E4D4u + 0x588u - 0x500u, 0x01000008u}}, false, "0x00000584"},
    };
    for (const auto& c : kCases) {
        const Result r = check(c.patches, std::string("ldcheck_") + std::to_string(&c - kCases) + ".bin");
        EXPECT_EQ(r.status == 0, c.accepted) << c.name << "\n" << r.output;
        if (!c.accepted) {
            EXPECT_NE(r.output.find(c.where), std::string::npos) << c.name << "\n" << r.output;
        }
    }
}

}  // namespace
