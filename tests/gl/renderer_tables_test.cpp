// The renderer back-end tables: every back end fills every slot of the interface but the optional ones, and the
// render thread's recording table stands in for the direct OpenGL table slot for slot.
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gl/gl_renderer.h"
#include "gpu/renderer.h"

namespace {

struct Slot {
    const char* name;
    size_t offset;
    bool optional;  // the interface lets a back end leave it null
};

using AnySlot = void (*)();

#define SLOT(field, optional) \
    Slot { #field, offsetof(gr_backend_ops, field), optional }
// Every slot of gr_backend_ops in declaration order. A slot added to the interface must be added here too (the
// checks below fail the build otherwise), saying whether a back end may leave it out.
constexpr Slot kSlots[] = {
    SLOT(init, false),
    SLOT(set_scale, false),
    SLOT(scale, false),
    SLOT(set_texture_filter, false),
    SLOT(texture_filter, false),
    SLOT(set_semi_transparency, false),
    SLOT(set_mask_bits, false),
    SLOT(set_texture_window, false),
    SLOT(set_color_modulation, false),
    SLOT(set_precise_triangle, true),
    SLOT(set_perspective_triangle, true),
    SLOT(set_dither, true),
    SLOT(fill_rect, false),
    SLOT(copy_rect, false),
    SLOT(draw_flat_triangle, false),
    SLOT(draw_gouraud_triangle, false),
    SLOT(draw_textured_triangle, false),
    SLOT(draw_shaded_textured_triangle, false),
    SLOT(draw_flat_rect, false),
    SLOT(draw_textured_rect, false),
    SLOT(draw_textured_rect_scaled, false),
    SLOT(draw_line, false),
    SLOT(draw_shaded_line, false),
    SLOT(render_display, false),
    SLOT(render_display_hires, false),
    SLOT(vram_write, false),
    SLOT(vram_read, false),
    SLOT(vram_transfer_in, false),
    SLOT(vram_transfer_out, false),
    SLOT(set_draw_area, false),
    SLOT(get_draw_area, false),
    SLOT(set_draw_offset, false),
    SLOT(wide_configure, true),
    SLOT(wide_set_view, true),
    SLOT(wide_set_target, true),
    SLOT(wide_disable_target, true),
    SLOT(wide_clear, true),
    SLOT(wide_clear_margins, true),
    SLOT(render_wide_display, true),
    SLOT(wide_dump_full, true),
    SLOT(set_depth_triangle, true),
    SLOT(hd_texture_note, true),
    SLOT(vram_upload_open, true),
};
#undef SLOT

// The list covers the table exactly: after the name, one slot after another with none left out or repeated.
constexpr bool slots_cover_the_table() {
    for (size_t i = 0; i < std::size(kSlots); ++i)
        if (kSlots[i].offset != sizeof(const char*) + i * sizeof(AnySlot)) return false;
    return sizeof(gr_backend_ops) == sizeof(const char*) + std::size(kSlots) * sizeof(AnySlot);
}
static_assert(slots_cover_the_table(), "kSlots must list every slot of gr_backend_ops in declaration order");

bool filled(const gr_backend_ops& table, const Slot& slot) {
    AnySlot f = nullptr;
    std::memcpy(&f, reinterpret_cast<const char*>(&table) + slot.offset, sizeof f);
    return f != nullptr;
}

std::vector<std::string> missing_required(const gr_backend_ops& table) {
    std::vector<std::string> out;
    if (!table.name) out.push_back("name");
    for (const Slot& s : kSlots)
        if (!s.optional && !filled(table, s)) out.push_back(s.name);
    return out;
}

}  // namespace

TEST(RendererTables, EveryBackEndFillsEveryRequiredSlot) {
    const struct {
        const char* label;
        const gr_backend_ops& table;
    } tables[] = {{"software", SW_BACKEND}, {"opengl", GL_BACKEND}, {"render thread", GL_RT_BACKEND}};
    for (const auto& t : tables) EXPECT_EQ(missing_required(t.table), std::vector<std::string>{}) << t.label;
}

TEST(RendererTables, TheRecordingTableForwardsEverySlotTheDirectTableHas) {
    // A slot the direct table fills but the recording one leaves null would be dropped while the render thread
    // runs; the recording table takes the HD-texture notes and the upload window itself, so it may have more.
    for (const Slot& s : kSlots) {
        if (filled(GL_BACKEND, s)) {
            EXPECT_TRUE(filled(GL_RT_BACKEND, s)) << s.name;
        }
    }
    EXPECT_STREQ(GL_RT_BACKEND.name, GL_BACKEND.name);
}

TEST(RendererTables, AMissingRequiredSlotIsNamedAndAMissingOptionalOneIsNot) {
    gr_backend_ops t = SW_BACKEND;
    t.draw_shaded_line = nullptr;
    t.get_draw_area = nullptr;
    t.set_dither = nullptr;
    t.wide_dump_full = nullptr;
    EXPECT_EQ(missing_required(t), (std::vector<std::string>{"draw_shaded_line", "get_draw_area"}));
}
