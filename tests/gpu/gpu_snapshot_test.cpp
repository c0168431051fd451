// GPU snapshot records: byte-exact round trips, refusal of unsound records, the text dump, the render-pass
// checkpoint and the state hash.
#include <cstring>
#include <string>
#include <vector>

#include "gpu_test_util.h"

using namespace gputest;

namespace {

std::vector<uint8_t> snapshot() {
    std::vector<uint8_t> s(gpu_snapshot_bytes());
    EXPECT_EQ(gpu_snapshot_write(s.data()), 1);
    return s;
}

void put32(std::vector<uint8_t>& s, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[off + size_t(i)] = uint8_t(v >> (8 * i));
}
void put16(std::vector<uint8_t>& s, size_t off, uint16_t v) {
    s[off] = uint8_t(v);
    s[off + 1] = uint8_t(v >> 8);
}
uint32_t get32(const std::vector<uint8_t>& s, size_t off) {
    return uint32_t(s[off]) | uint32_t(s[off + 1]) << 8 | uint32_t(s[off + 2]) << 16 | uint32_t(s[off + 3]) << 24;
}

}  // namespace

TEST_F(GpuTest, SnapshotLayoutAndRoundTrip) {
    EXPECT_EQ(gpu_snapshot_bytes(), 288u);
    gp0({0xE1000000u | 0x2A5u, 0xE2000000u | 0x12345u, 0xE3000000u | 3u | (4u << 10), 0xE4000000u | 300u | (200u << 10),
         0xE5000000u | 0x7FFu | (0x7F0u << 11), 0xE6000001u});
    gpu_write_gp1(0x05000000u | 64u | (32u << 10));
    gpu_write_gp1(0x08000019u);
    gp0({0x48000000u | c24(31, 0, 0), xy(-3, 7)});  // mid-polyline
    const std::vector<uint8_t> a = snapshot();
    EXPECT_EQ(get32(a, 0), 5u);                  // texpage_x
    EXPECT_EQ(get32(a, 8), 1u);                  // semi_transparency
    EXPECT_EQ(get32(a, 28), 0x12345u);           // texture_window_value
    EXPECT_EQ(get32(a, 64), 0xFFFFFFFFu);        // draw_offset_x = -1
    EXPECT_EQ(get32(a, 84), 1u);                 // video_mode PAL
    EXPECT_EQ(get32(a, 112), 64u);               // display_area_x
    EXPECT_EQ(get32(a, 140), 3u);                // gp0_state: monochrome polyline
    EXPECT_EQ(get32(a, 226), uint32_t(-3 - 1));  // polyline_prev_x with the offset, unaligned
    // Read back into a changed GPU: every field is restored and a second write is byte-identical.
    reset_full_area();
    ASSERT_EQ(gpu_snapshot_read(a.data(), uint32_t(a.size())), 1);
    EXPECT_EQ(snapshot(), a);
    // The polyline continues where it was: the next vertex draws from (-4, 7 - 16).
    gp0({xy(3, 7), 0x55555555u});
    EXPECT_EQ(gpu_read_gpustat() & 0x1FF, 0x0A5u);
}

// State kept in spare bits of the record: a shaded polyline's two 24-bit colours (their blue bytes) and the
// texture-disable allowance of GP1 09h come back from a snapshot.
TEST_F(GpuTest, SnapshotKeepsPolylineColoursAndTheTextureDisableAllowance) {
    gpu_write_gp1(0x09000001u);
    gp0({0x58000000u | 0x0A0B0Cu, xy(10, 10), 0xF0E0D0u, xy(10, 20)});  // first segment drawn, polyline open
    const std::vector<uint8_t> mid = snapshot();
    const uint16_t first_segment_end = px(10, 20);
    reset_full_area();
    ASSERT_EQ(gpu_snapshot_read(mid.data(), uint32_t(mid.size())), 1);
    gp0({0x102030u, xy(10, 30), 0x55555555u});
    // The second segment starts at the restored colour (blue 0xF0 included) and ends at the new one.
    EXPECT_EQ(px(10, 20), first_segment_end);
    EXPECT_EQ(px(10, 20), rgb15(0xD0 >> 3, 0xE0 >> 3, 0xF0 >> 3));
    EXPECT_EQ(px(10, 30), rgb15(0x30 >> 3, 0x20 >> 3, 0x10 >> 3));
    gp0({0xE1000800u});
    EXPECT_EQ(gpu_read_gpustat() & 0x8000u, 0x8000u);
}

TEST_F(GpuTest, SnapshotOfWrongLengthIsRefusedUntouched) {
    const std::vector<uint8_t> before = snapshot();
    std::vector<uint8_t> other(300, 0xAB);
    EXPECT_EQ(gpu_snapshot_read(other.data(), 287), 0);
    EXPECT_EQ(gpu_snapshot_read(other.data(), 289), 0);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(GpuTest, UnsoundSnapshotRecordsAreRefused) {
    const std::vector<uint8_t> good = snapshot();
    struct Case {
        const char* name;
        void (*spoil)(std::vector<uint8_t>&);
    } cases[] = {
        {"state 5", [](std::vector<uint8_t>& s) { put32(s, 140, 5); }},
        {"collected 17", [](std::vector<uint8_t>& s) { put32(s, 140, 1), put32(s, 208, 17), put32(s, 212, 18); }},
        {"needed 40", [](std::vector<uint8_t>& s) { put32(s, 140, 1), put32(s, 208, 1), put32(s, 212, 40); }},
        {"collecting with nothing",
         [](std::vector<uint8_t>& s) { put32(s, 140, 1), put32(s, 208, 0), put32(s, 212, 3); }},
        {"upload wider than VRAM",
         [](std::vector<uint8_t>& s) { put32(s, 140, 2), put16(s, 248, 2000), put16(s, 250, 1), put32(s, 256, 1); }},
        {"upload column past width",
         [](std::vector<uint8_t>& s) {
             put32(s, 140, 2), put16(s, 248, 4), put16(s, 250, 4), put16(s, 252, 9), put32(s, 256, 2);
         }},
        {"upload with nothing remaining",
         [](std::vector<uint8_t>& s) { put32(s, 140, 2), put16(s, 248, 4), put16(s, 250, 4), put32(s, 256, 0); }},
        {"read of zero height", [](std::vector<uint8_t>& s) { put32(s, 260, 1), put16(s, 268, 4), put16(s, 270, 0); }},
        {"read row past height",
         [](std::vector<uint8_t>& s) { put32(s, 260, 1), put16(s, 268, 4), put16(s, 270, 2), put16(s, 274, 3); }},
    };
    for (const Case& k : cases) {
        std::vector<uint8_t> bad = good;
        k.spoil(bad);
        gp0({0xE1000007u});
        const std::vector<uint8_t> before = snapshot();
        EXPECT_EQ(gpu_snapshot_read(bad.data(), uint32_t(bad.size())), 0) << k.name;
        EXPECT_EQ(snapshot(), before) << k.name;
    }
}

TEST_F(GpuTest, SnapshotMidUploadResumesTheTransfer) {
    gp0({0xA0000000u, xy(10, 10), xy(4, 1), 0x00020001u});
    const std::vector<uint8_t> mid = snapshot();
    EXPECT_EQ(get32(mid, 140), 2u);
    reset_full_area();
    ASSERT_EQ(gpu_snapshot_read(mid.data(), uint32_t(mid.size())), 1);
    gp0({0x00040003u});
    EXPECT_EQ(px(12, 10), 3);
    EXPECT_EQ(px(13, 10), 4);
    gp0({0x02000000u | c24(31, 0, 0), xy(0, 0), xy(16, 1)});  // the port is idle again
    EXPECT_EQ(px(0, 0), rgb15(31, 0, 0));
}

TEST_F(GpuTest, SnapshotWriterFillsExactlyItsSection) {
    EXPECT_EQ(gpu_snapshot_bytes(), 288u);
    EXPECT_EQ(gpu_snapshot_write(nullptr), 1);
    std::vector<uint8_t> buf(288 + 16, 0xA5);
    EXPECT_EQ(gpu_snapshot_write(buf.data()), 1);
    for (size_t i = 288; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xA5) << i;  // nothing past the section
}

TEST_F(GpuTest, CosimDumpFormat) {
    gp0({0xE50007FFu});
    gp0({0x02001234u, 0, 0});
    std::vector<char> buf(8192);
    gpu_cosim_dump(buf.data(), int(buf.size()));
    const std::string s(buf.data());
    EXPECT_EQ(s.rfind(" texpage_x 0 texpage_y 0", 0), 0u) << s;
    EXPECT_NE(s.find(" draw_offset_x ffffffff"), std::string::npos);
    EXPECT_NE(s.find(" gp0_cmd_buf0 02001234"), std::string::npos);
    EXPECT_NE(s.find(" vram_read_row 0\n"), std::string::npos);
    EXPECT_EQ(s.find("s_d24"), std::string::npos);
    // A small buffer is cut and stays terminated.
    char tiny[12];
    std::memset(tiny, 'x', sizeof tiny);
    gpu_cosim_dump(tiny, int(sizeof tiny));
    EXPECT_EQ(std::strlen(tiny), 11u);
}

TEST_F(GpuTest, PassCheckpointRestoresOnce) {
    gp0({0xE1000001u});
    ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
    gp0({0xE1000003u});
    gpu_pass_checkpoint_restore();
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 1u);
    gp0({0xE1000004u});
    gpu_pass_checkpoint_restore();  // nothing pending any more
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 4u);
}

TEST_F(GpuTest, StateHashFollowsRegistersNotVram) {
    gpu_vblank_tick();
    const uint64_t h0 = gpu_pass_state_hash();
    set_px(5, 5, 0x7FFF);
    EXPECT_EQ(gpu_pass_state_hash(), h0);
    gpu_read_gpustat();  // only the poll count changes
    EXPECT_NE(gpu_pass_state_hash(), h0);
}
