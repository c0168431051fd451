// The overlay pipeline's commands against the loader in process, and the dump of dirty RAM regions to files
// named by their CRC.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "diag/hash.h"
#include "overlay/overlay_loader.h"
#include "platform/file_read.h"
#include "tests/debug/cmds_support.h"

namespace {

// Runs the overlay commands against the real loader and compares their replies, then dumps dirty
// RAM pages and checks the files written. The loader and the event step switch are process-wide
// state, so they are reset around each test, and the rows of the first test build on what earlier
// rows left behind. The dump test marks pages dirty, works out the expected checksums from RAM
// before sending the command, and then reads a file back from a scratch folder. That folder is
// removed before and after each test.
class DebugOverlayCmds : public DebugCmds {
protected:
    void SetUp() override {
        DebugCmds::SetUp();
        overlay_loader_reset_for_test(0, 0, 0, 0, 0);
        // The process id keeps test processes that run at the same time out of each other's
        // folder. The folder is only named and emptied here; the dump command has to create it.
        dir_ = std::filesystem::temp_directory_path() / ("p90_ov_" + std::to_string(getpid()));
        std::filesystem::remove_all(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        // The error code overload keeps a failed removal from throwing, so the resets below and
        // the base tear-down still run.
        std::filesystem::remove_all(dir_, ec);
        overlay_loader_reset_for_test(0, 0, 0, 0, 0);
        g_event_step_conservative = 0;
        DebugCmds::TearDown();
    }
    std::filesystem::path dir_;
};

struct OverlayRow {
    const char* line;
    const char* reply;
};

TEST_F(DebugOverlayCmds, SwitchesAndTheirReplies) {
    // The rows run top to bottom on one loader. The mode name is matched by case, so
    // "Conservative" gives normal. A rate limit of 0 is raised to 1. Sending clear together with
    // addr empties the block list before adding, hence a count of 1. Error replies end in one
    // newline, the successful ones here in two.
    const OverlayRow rows[] = {
        {"{\"cmd\":\"overlay_native_event_granularity\",\"id\":1}",
         "{\"id\":1,\"ok\":false,\"error\":\"missing mode (conservative|normal)\"}\n"},
        {"{\"cmd\":\"overlay_native_event_granularity\",\"id\":1,\"mode\":\"Conservative\"}",
         "{\"id\":1,\"ok\":true,\"event_granularity\":\"normal\"}\n\n"},
        {"{\"cmd\":\"overlay_irq_ratelimit\",\"id\":1,\"n\":0}",
         "{\"id\":1,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":1}\n\n"},
        {"{\"cmd\":\"overlay_irq_suppress_off\",\"id\":1}",
         "{\"id\":1,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":0}\n\n"},
        {"{\"cmd\":\"overlay_native_block\",\"id\":1,\"clear\":1,\"addr\":\"0x80100000\"}",
         // the loader keeps the physical form of the address
         "{\"id\":1,\"ok\":true,\"count\":1,\"hits\":0,\"blocked\":[\"0x00100000\"]}\n\n"},
        {"{\"cmd\":\"overlay_native_block\",\"id\":1,\"clear\":1}",
         "{\"id\":1,\"ok\":true,\"count\":0,\"hits\":0,\"blocked\":[]}\n\n"},
        {"{\"cmd\":\"overlay_native_off\",\"id\":1}", "{\"id\":1,\"ok\":true,\"native_exec\":0}\n\n"},
        {"{\"cmd\":\"overlay_native_on\",\"id\":1}", "{\"id\":1,\"ok\":true,\"native_exec\":1}\n\n"},
        {"{\"cmd\":\"overlay_diff_on\",\"id\":1}", "{\"id\":1,\"ok\":true,\"diff_mode\":1}\n\n"},
        {"{\"cmd\":\"overlay_diff_off\",\"id\":1}", "{\"id\":1,\"ok\":true,\"diff_mode\":0}\n\n"},
        {"{\"cmd\":\"overlay_static_entries\",\"id\":1}",
         "{\"id\":1,\"ok\":false,\"error\":\"no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)\"}\n"},
        {"{\"cmd\":\"event_ring_clear\",\"id\":1}", "{\"id\":1,\"ok\":true,\"cleared\":true}\n\n"},
        {"{\"cmd\":\"overlay_rescan\",\"id\":1}", "{\"id\":1,\"ok\":true}\n\n"},
    };
    for (const OverlayRow& row : rows) EXPECT_EQ(debug_run(row.line), row.reply) << row.line;
    // Without an id the reply carries 0. This request stands outside the table because its effect
    // on the global switch is checked as well.
    EXPECT_EQ(debug_run("{\"cmd\":\"overlay_native_event_granularity\",\"mode\":\"conservative\"}"),
              "{\"id\":0,\"ok\":true,\"event_granularity\":\"conservative\"}\n\n");
    EXPECT_EQ(g_event_step_conservative, 1u);
    overlay_loader_set_irq_suppress(0, 0);
    char json[65536];
    // The loader's own dump supplies the expected list, so this checks how the command parses pc
    // and wraps the result, not the candidates themselves.
    overlay_loader_dump_candidates_at(0x80100000u, json, sizeof json);
    EXPECT_EQ(debug_run("{\"cmd\":\"overlay_candidates\",\"id\":1,\"pc\":\"0x80100000\"}"),
              std::string("{\"id\":1,\"ok\":true,\"candidates\":") + json + "}\n\n");
    const std::string status = debug_run("{\"cmd\":\"overlay_loader_status\",\"id\":1}");
    // rfind with position 0 matches only at the start of the string, so this is a prefix test. The
    // middle of the status is left unchecked.
    EXPECT_EQ(status.rfind("{\"id\":1,\"ok\":true,\"active\":", 0), 0u);
    EXPECT_NE(status.find(",\"image_warm_loaded\":0,\"image_warm_pending\":0}\n\n"), std::string::npos) << status;
    const std::string tail = debug_run("{\"cmd\":\"event_ring_tail\",\"id\":1,\"n\":10000}");
    EXPECT_EQ(tail.rfind("{\"id\":1,\"ok\":true,\"ring\":{\"total\":", 0), 0u) << tail.substr(0, 200);
}

TEST_F(DebugOverlayCmds, DirtyRegionsGoToFilesNamedByTheirCrc) {
    const std::string d = dir_.string();
    // No dirty page from the default start on: an empty list, and the folder is made.
    dirty_ram_reset_for_boot();
    EXPECT_EQ(debug_run("{\"cmd\":\"overlay_dump\",\"id\":2,\"dir\":\"" + d + "/a/b\"}"),
              "{\"id\":2,\"ok\":true,\"regions\":[]}\n\n");
    // Both missing levels of the path must be created, even though there was no region to write.
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "a" / "b"));
    // Two dirty pages at 0x100000 and one at the end of RAM.
    uint8_t* ram = memory_get_ram_ptr();
    // A repeating, non-zero pattern, so the checksum depends on the bytes really being copied from
    // this address.
    for (uint32_t i = 0; i < 8192; ++i) ram[0x100000u + i] = uint8_t(i * 7);
    // Two adjacent 4096-byte pages, which must come back as one region of 8192 bytes and not as
    // two.
    dirty_ram_mark_executable_range(0x100000u, 8192);
    // The last page of RAM: its region has no clean page after it and must still be closed and
    // reported.
    const uint32_t last = memory_get_ram_bytes() - 4096;
    dirty_ram_mark_executable_range(last, 4096);
    const uint32_t crc_a = crc32_compute(ram + 0x100000u, 8192), crc_b = crc32_compute(ram + last, 4096);
    char want[512];
    std::snprintf(
        want, sizeof want,
        "{\"id\":2,\"ok\":true,\"regions\":[{\"addr\":\"0x00100000\",\"size\":8192,\"crc32\":\"0x%08X\","
        "\"file\":\"%08X.bin\"},{\"addr\":\"0x%08X\",\"size\":4096,\"crc32\":\"0x%08X\",\"file\":\"%08X.bin\"}]}"
        "\n\n",
        crc_a, crc_a, last, crc_b, crc_b);
    // The start address equals that of the first region, so the lower bound is inclusive.
    EXPECT_EQ(debug_run("{\"cmd\":\"overlay_dump\",\"id\":2,\"lo\":\"0x100000\",\"dir\":\"" + d + "\"}"), want);
    char name[16];
    std::snprintf(name, sizeof name, "%08X.bin", crc_a);
    std::string text;
    ASSERT_TRUE(platform_read_regular_file(dir_ / name, 1 << 20, text));
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    ASSERT_EQ(bytes.size(), 8192u);
    // The contents read back must give the checksum the file is named after, which ties name,
    // reply and data together.
    EXPECT_EQ(crc32_compute(bytes.data(), bytes.size()), crc_a);
    size_t files = 0;
    // The folder "a" from the first dump is still here, so only regular files are counted.
    for (const auto& e : std::filesystem::directory_iterator(dir_)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2u);  // only the CRC-named files, no temporaries
    // A KSEG0 address is not a RAM offset: nothing from there on.
    EXPECT_EQ(debug_run("{\"cmd\":\"overlay_dump\",\"id\":2,\"lo\":\"0x80100000\",\"dir\":\"" + d + "\"}"),
              "{\"id\":2,\"ok\":true,\"regions\":[]}\n\n");
    // Dirty marks are global, so they are dropped again before the next test.
    dirty_ram_reset_for_boot();
}

}  // namespace
