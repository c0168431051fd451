// Projection mode's interface: the UI prepass over a linked list (which rank is the interface, backing panels,
// enclosed parts, refusals, grouping and anchors, the dense switch and the split-screen centre), the checks that
// discard it when the list changes, the transforms' arithmetic, the pass checkpoint and the diagnostics
// fragment, and a list executed through DMA channel 2 with its interface squeezed about the anchors.
#include <cstring>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "devices/dma.h"
#include "widescreen/widescreen_internal.h"
#include "gpu_test_util.h"
#include "widescreen_test_util.h"
#include "tests/support/guest_boot.h"

using namespace gputest;
using namespace wstest;

extern "C" {
// The count behind this symbol is test state as well: SetUp puts it at 5000, TearDown returns it
// to 0, and the split-screen test steps it by hand after each simulated vertical blank.
extern uint64_t s_frame_count;
}

namespace {

// A linked list in guest RAM: packets in walk order, empty nodes as ordering-table entries.
struct List {
    // `base` is the address of the first node and is what write() returns; `at` is where the next
    // node will go. Both start equal, so add() must be called at least once before the list is
    // walked, or the walker reads whatever already lies at `base`.
    uint32_t base, at;
    std::vector<uint32_t> nodes;
    std::vector<std::vector<uint32_t>> words;
    explicit List(uint32_t b = 0x40000u) : base(b), at(b) {}
    // Returns the node's address; the packet's command word is at node + 4.
    uint32_t add(const std::vector<uint32_t>& w) {
        nodes.push_back(at);
        words.push_back(w);
        // A node takes its header word, its packet and 8 spare bytes, so neighbours never share a
        // word. From 0x40000 an empty node ends at 0x4000C, and a three-word rectangle placed
        // there puts the following node at 0x40024.
        at += 4 + 4 * uint32_t(w.size()) + 8;
        return nodes.back();
    }
    // An empty node has word count 0 in its header. The prepass raises its rank at such nodes, so
    // the number of slot() calls before a packet decides its rank: after one call it is 0, after
    // two it is 1.
    void slot() { add({}); }
    // Nothing reaches guest RAM until this runs. It rewrites every header and word from the host
    // copies, so a test that altered the list in RAM can call it again to get the original back.
    uint32_t write() const {
        for (size_t i = 0; i < nodes.size(); ++i) {
            const uint32_t next = i + 1 < nodes.size() ? nodes[i + 1] : 0xFFFFFFu;
            // The header holds the word count in the top 8 bits and the next node's address in the
            // low 24, so node addresses must fit 24 bits. The last node links to 0xFFFFFF, which
            // walk() takes as the end.
            psx_write_word(nodes[i], uint32_t(words[i].size()) << 24 | next);
            for (size_t k = 0; k < words[i].size(); ++k) psx_write_word(nodes[i] + 4 + 4 * uint32_t(k), words[i][k]);
        }
        return base;
    }
};

// Walks the list as DMA channel 2 does, with a hook before each node starts.
template <class BeforeNode>
void walk(uint32_t start, BeforeNode before) {
    // The order matters: the transfer is opened, the whole list is scanned, and after that nodes
    // are checked and drawn one by one. Scanning first lets a packet early in the list be judged
    // against packets that come later.
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(start);
    uint32_t node = start;
    for (int index = 0;; ++index) {
        // The hook runs before the header is read, so whatever it writes to RAM is seen by the
        // checks and by GP0. That is how a test changes a list between the scan and the drawing.
        before(index, node);
        const uint32_t header = psx_read_word(node);
        // The header check and the node check below both come before the node's first word is
        // sent. If either finds a difference from the scan, the items are gone by the time this
        // packet is drawn, so it is not squeezed from stale data.
        gpu_ws_validate_linked_list_header(node, header);
        const uint32_t n = header >> 24;
        gpu_ws_validate_linked_list_node(node, n);
        gpu_set_gp0_linked_list_node(node, n);
        for (uint32_t i = 0; i < n; ++i) {
            // Each word is announced with its RAM address before it is written. Items are keyed by
            // the address of the command word, node + 4, so without this the drawing code could
            // not match a packet to its item.
            gpu_set_gp0_source(node + 4 + 4 * i);
            gpu_write_gp0(psx_read_word(node + 4 + 4 * i));
        }
        // The end marker is tested after the words were sent, because the last node usually
        // carries a packet of its own.
        if ((header & 0xFFFFFFu) == 0xFFFFFFu) break;
        node = header & 0xFFFFFFu;
    }
    gpu_ws_end_linked_list();
}
void walk(uint32_t start) {
    walk(start, [](int, uint32_t) {});
}

// Through the console's own path: DMA channel 2 in linked-list mode.
void dma_list(uint32_t start) {
    // Bit 11 of the DMA control register enables channel 2; the read and OR keep the settings of
    // the other channels.
    dma_write(0x1F8010F0u, dma_read(0x1F8010F0u) | 0x800u);
    dma_write(0x1F8010A0u, start);
    dma_write(0x1F8010A4u, 0);
    // Bit 0 selects RAM to device, bit 10 linked-list mode and bit 24 starts the transfer. The
    // start address must be in place before this write; the block count is not used in this mode.
    dma_write(0x1F8010A8u, 0x01000401u);
}

// Fills in the fields that grouping works from and leaves the rest zero. Callers pass the item's
// own index as `root`, meaning that it starts as a group of one.
WsUiItem record(uint32_t key, int x, int width, int y, int height, int root) {
    WsUiItem r{};
    r.key = key, r.x = x, r.width = width, r.y = y, r.height = height, r.root = root;
    return r;
}

GpuWsUiPrepass prepass() {
    GpuWsUiPrepass p{};
    gpu_ws_get_ui_prepass_for_test(&p);
    return p;
}

// Indices into the prepass's `reject` array, so the order here must match it. The last two count
// items that were kept after all, as panels or enclosed parts, and not refusals.
enum { kOpcode, kNotAxis, kDegenerate, kTooBig, kCap, kRank, kStale, kBackingPanels, kEnclosedParts };

// Packets.
std::vector<uint32_t> flat_rect(int x, int y, int w, int h, uint32_t colour = 0x808080u) {
    return {0x60000000u | colour, xy(x, y), xy(w, h)};
}
// One word longer than the flat rectangle: the CLUT sits in the high half of word 2, with texture
// coordinates 0, and the size moves to word 3.
std::vector<uint32_t> tex_rect(int x, int y, int w, int h, uint32_t clut = 0x7FC0u) {
    return {0x65808080u, xy(x, y), clut << 16, xy(w, h)};
}
std::vector<uint32_t> sprite(int size, int x, int y, uint32_t clut = 0x7FC0u) {
    // The size is part of the opcode, 0x75 for 8 x 8 and 0x7D for 16 x 16, so the packet has no
    // size word. Any size other than 8 gives the 16 x 16 form.
    const uint32_t op = size == 8 ? 0x75u : 0x7Du;
    return {op << 24 | 0x808080u, xy(x, y), clut << 16};
}
std::vector<uint32_t> flat_quad(int x0, int y0, int x1, int y1, uint32_t colour = 0x404040u) {
    // The corners go out in strip order: top left, top right, bottom left, bottom right. Width and
    // height are plain differences, so 150 to 170 counts as 20 wide.
    return {0x28000000u | colour, xy(x0, y0), xy(x1, y0), xy(x0, y1), xy(x1, y1)};
}
std::vector<uint32_t> world_triangle(int x0, int y0, int x1, int y1, int x2, int y2) {
    // A Gouraud triangle: the first colour shares the command word, and the other two each come
    // before their vertex.
    return {0x30102030u, xy(x0, y0), 0x302010u, xy(x1, y1), 0x203010u, xy(x2, y2)};
}

class WidescreenUi : public GpuTest {
protected:
    // Guest memory is booted first because the tests write their lists into it. The widescreen
    // state is reset before the display, the drawing area and the aspect are set, so no switch or
    // tag from an earlier test survives into this one.
    void SetUp() override {
        zp_test_boot_memory();
        s_frame_count = 5000;
        GpuTest::SetUp();
        gpu_ws_reset_for_test();
        display_320();
        gp0({0xE3000000u, 0xE4000000u | 319u | 239u << 10});
        projection(16, 9);
        gpu_ws_set_auto_ui_squash(1);
    }
    void TearDown() override {
        gpu_ws_reset_for_test();
        s_frame_count = 0;
    }
    // Tests call this again to change the aspect midway. It leaves the squash switch alone, which
    // the rectangle test relies on when it goes from 16:9 to 21:9 without switching it back on.
    static void projection(int w, int h) {
        gpu_ws_configure(w, h, 0, 0, 1);
        gpu_ws_set_full_2d(1);  // every frame is a wide one
    }
};

// ---- what the prepass collects ----------------------------------------------------------------------------------

TEST_F(WidescreenUi, ListWithoutOrderingTableEntriesCollectsNothing) {
    // With no empty node there is no rank to choose from, so the scan ends with rank 0xFFFF and no
    // items. The two nodes are recorded all the same, and the debug view reports the missing rank
    // as -1.
    List l;
    l.add(flat_rect(10, 10, 20, 8));
    l.add(sprite(8, 40, 40));
    gpu_ws_prepass_linked_list(l.write());
    const GpuWsUiPrepass p = prepass();
    EXPECT_EQ(p.item_count, 0u);
    EXPECT_EQ(p.node_count, 2u);
    EXPECT_EQ(p.rank, 0xFFFF);
    GpuWsDebug d{};
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.auto_ui_ot_rank, -1);
}

// The three slots give the triangles rank 0, the quad rank 1 and the bar and sprite rank 2, which
// is chosen. The quad sits in the rank just below, where panels may be borrowed, but it neither
// holds nor touches an interface item and is dropped with the triangles.
TEST_F(WidescreenUi, HudAtTheLastSlotIsKeptAndTheWorldBehindItDropped) {
    List l;
    l.slot();
    l.add(world_triangle(20, 20, 140, 40, 60, 150));
    l.add(world_triangle(100, 50, 120, 60, 110, 90));
    l.slot();
    l.add(flat_quad(150, 100, 170, 120));  // a world quad at a middle rank: not the interface
    l.slot();
    l.add(flat_rect(10, 10, 50, 6));
    l.add(sprite(16, 280, 200));
    gpu_ws_prepass_linked_list(l.write());
    const GpuWsUiPrepass p = prepass();
    ASSERT_EQ(p.item_count, 2u);
    EXPECT_EQ(p.rank, 2);
    EXPECT_EQ(p.reject[kRank], 3u);
    ASSERT_EQ(p.rankdrop_count, 3u);
    EXPECT_EQ(p.rankdrop[0].opcode, 0x30);
    EXPECT_EQ(p.rankdrop[0].x, 20);
    // The bounds of a dropped triangle come from its vertices: x runs from 20 to 140 and y from 20
    // to 150, hence 120 by 130.
    EXPECT_EQ(p.rankdrop[0].width, 120);
    EXPECT_EQ(p.rankdrop[0].height, 130);
    EXPECT_EQ(p.rankdrop[2].rank, 1);
    EXPECT_EQ(p.rankdrop[2].x, 150);
    EXPECT_EQ(p.items[0].x, 10);
    // Node 6 is the bar, after three slots, two triangles and the quad. The key is the address of
    // its command word, one word past the header.
    EXPECT_EQ(p.items[0].packet_key, l.nodes[6] + 4);
    EXPECT_EQ(p.items[1].opcode, 0x7D);
    EXPECT_EQ(p.items[1].width, 16);
    GpuWsDebug d{};
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.auto_ui_ot_rank, 2);
}

TEST_F(WidescreenUi, NothingIsScannedUnlessTheSquashApplies) {
    List l;
    l.slot();
    l.add(flat_rect(10, 10, 50, 6));
    const uint32_t start = l.write();
    struct Case {
        const char* what;
        void (*set)();
    } cases[] = {
        {"squash off", [] { gpu_ws_set_auto_ui_squash(0); }},
        {"4:3", [] { gpu_ws_configure(4, 3, 0, 0, 1); }},
        {"native 4:3 frame", [] { gpu_ws_set_full_2d(0); }},
    };
    for (const Case& c : cases) {
        projection(16, 9);
        gpu_ws_set_auto_ui_squash(1);
        gpu_ws_prepass_linked_list(start);
        // The first scan has to find the bar. The zeros after the switch then prove that a scan
        // which does not apply also clears the earlier result, nodes included.
        ASSERT_EQ(prepass().item_count, 1u) << c.what;
        c.set();
        gpu_ws_prepass_linked_list(start);
        EXPECT_EQ(prepass().item_count, 0u) << c.what;
        EXPECT_EQ(prepass().node_count, 0u) << c.what;
    }
}

TEST_F(WidescreenUi, ItemKeysNameTextureScreenBandAndFamily) {
    struct Case {
        std::vector<uint32_t> packet;
        // The values work out as the high half of word 2 times 0x9E3779B1, combined with the
        // texture page shifted left by 11, the band shifted left by 3, and the family (1 polygon,
        // 2 rectangle). For the sprite, 0x7FC0 gives 0x2EFA13C0, and band 4 with family 2 adds
        // 0x22. The textured quad has page 0x15, which adds 0xA800, and 0x21 for band 4 and a
        // polygon. An untextured polygon starts from 0.
        uint32_t key;
    } cases[] = {
        {flat_quad(10, 10, 30, 20), 0x00000001u},  // untextured: band 0, polygon
        {flat_quad(10, 48, 30, 58), 0x00000011u},  // centre 53: band 2
        {sprite(8, 40, 100), 0x2EFA13E2u},         // clut 0x7FC0, centre 104 (band 4), rectangle
        {flat_rect(10, -30, 20, 8), 0x00000002u},  // centre above the screen: no band; size word 0x00080014
        {{0x2C808080u, xy(0, 100), 0x7FC00000u, xy(16, 100), 0x00150000u, xy(0, 116), 0, xy(16, 116), 0},
         0x2EFABBE1u},  // texture page 0x15 in word 4
    };
    // The variable rectangle's key starts from its size word's high half (its height).
    cases[3].key = (8u * 0x9E3779B1u) ^ 2u;
    for (const Case& c : cases) {
        List l;
        l.slot();
        l.add(c.packet);
        gpu_ws_prepass_linked_list(l.write());
        const GpuWsUiPrepass p = prepass();
        ASSERT_EQ(p.item_count, 1u) << std::hex << c.packet[0];
        EXPECT_EQ(p.items[0].key, c.key) << std::hex << c.packet[0];
    }
}

TEST_F(WidescreenUi, RefusalsAreCountedByReason) {
    struct Case {
        const char* what;
        std::vector<uint32_t> packet;
        // An index into `reject`, or -1 for a packet that is not refused when scanned. The two
        // rectangles 161 wide differ by one line in height: 61 is refused and 60 kept, so width
        // alone does not rule out an item at that size.
        int reason;  // -1: collected
        // True for a shape that is not an upright rectangle. The triangle shows that this is
        // separate from `reason`: it passes the scan without a refusal and still falls at
        // selection.
        bool not_rect;
    } cases[] = {
        {"line", {0x40FFFFFFu, xy(0, 0), xy(50, 50)}, kOpcode, false},
        {"zero-width rectangle", flat_rect(10, 10, 0, 8), kDegenerate, false},
        {"zero-height textured rectangle", tex_rect(10, 10, 8, 0), kDegenerate, false},
        {"spans the view", flat_rect(4, 10, 312, 8), kTooBig, false},
        {"wide and tall", flat_rect(40, 10, 161, 61), kTooBig, false},
        {"wide, not tall", flat_rect(40, 10, 161, 60), -1, false},
        {"rotated quad", {0x28000000u, xy(10, 0), xy(20, 10), xy(0, 10), xy(10, 20)}, kNotAxis, true},
        {"triangle", {0x20000000u, xy(10, 0), xy(20, 10), xy(0, 10)}, -1, true},
        {"corners in any order", {0x28000000u, xy(20, 10), xy(0, 0), xy(0, 10), xy(20, 0)}, -1, false},
    };
    for (const Case& c : cases) {
        List l;
        l.slot();
        l.add(c.packet);
        gpu_ws_prepass_linked_list(l.write());
        const GpuWsUiPrepass p = prepass();
        // The guard keeps -1 from being used as an array index.
        if (c.reason >= 0) {
            EXPECT_EQ(p.reject[c.reason], 1u) << c.what;
        }
        if (c.reason == kNotAxis || c.reason < 0) {
            // Collected with its flag: a lone triangle or slanted quad is not the interface, and is dropped
            // at selection.
            EXPECT_EQ(p.item_count, c.not_rect ? 0u : 1u) << c.what;
            EXPECT_EQ(p.reject[kRank], c.not_rect ? 1u : 0u) << c.what;
        } else {
            EXPECT_EQ(p.item_count, 0u) << c.what;
        }
    }
}

TEST_F(WidescreenUi, BackingPanelsOfTheRankBelowAreKeptWhenTheyHoldOrTouchTheInterface) {
    struct Case {
        const char* what;
        std::vector<uint32_t> panel;
        bool kept;
    } cases[] = {
        {"untextured panel holding the icon", flat_rect(8, 196, 60, 30), true},
        {"untextured quad holding the icon", flat_quad(8, 196, 68, 226), true},
        {"textured panel holding the icon", tex_rect(8, 196, 60, 30), true},  // small: it touches the icon
        {"small rectangle 3 lines below the bar", tex_rect(10, 19, 20, 4), true},
        {"small rectangle 4 lines below the bar", tex_rect(10, 20, 20, 4), true},
        {"small rectangle 5 lines below the bar", tex_rect(10, 21, 20, 4), false},
        {"small rectangle beside the bar", tex_rect(61, 10, 20, 4), false},
        {"large untextured panel holding the icon", flat_rect(4, 150, 100, 80), true},
        {"large untextured panel touching the icon", flat_rect(20, 150, 100, 80), false},
        {"large textured panel holding the icon", tex_rect(4, 150, 100, 80), false},
        {"tall untextured panel touching the bar", flat_rect(0, 16, 30, 61), false},
    };
    for (const Case& c : cases) {
        List l;
        l.slot();
        l.add(c.panel);
        l.slot();
        l.add(flat_rect(10, 10, 50, 6));  // the bar
        l.add(sprite(16, 12, 200));       // the icon
        gpu_ws_prepass_linked_list(l.write());
        const GpuWsUiPrepass p = prepass();
        EXPECT_EQ(p.item_count, c.kept ? 3u : 2u) << c.what;
        // A promoted panel is counted here and not under the rank refusals, so exactly one of the
        // two counters moves in each case.
        EXPECT_EQ(p.reject[kBackingPanels], c.kept ? 1u : 0u) << c.what;
        EXPECT_EQ(p.reject[kRank], c.kept ? 0u : 1u) << c.what;
    }
}

TEST_F(WidescreenUi, OnlyTheSecondRankLendsPanelsAndPromotionsChain) {
    List l;
    l.slot();
    l.add(flat_rect(8, 196, 60, 30));  // rank 0 holds the icon but is not the rank below the interface
    l.slot();
    l.add(tex_rect(10, 19, 20, 4));  // 3 lines below the bar: promoted
    l.add(tex_rect(10, 26, 20, 4));  // 3 lines below that one: promoted in the next round
    l.slot();
    l.add(flat_rect(10, 10, 50, 6));
    l.add(sprite(16, 12, 200));
    gpu_ws_prepass_linked_list(l.write());
    const GpuWsUiPrepass p = prepass();
    EXPECT_EQ(p.item_count, 4u);
    EXPECT_EQ(p.reject[kBackingPanels], 2u);
    ASSERT_EQ(p.rankdrop_count, 1u);
    EXPECT_EQ(p.rankdrop[0].rank, 0);
}

TEST_F(WidescreenUi, PartsEnclosedByTheKeptRectanglesAreKept) {
    struct Case {
        const char* what;
        std::vector<uint32_t> part;
        bool kept;
    } cases[] = {
        {"triangle inside the panel", {0x20000000u, xy(20, 200), xy(40, 200), xy(30, 220)}, true},
        {"triangle across two touching panels", {0x20000000u, xy(60, 200), xy(90, 200), xy(75, 220)}, true},
        {"triangle sticking out", {0x20000000u, xy(20, 200), xy(140, 200), xy(30, 220)}, false},
        {"triangle elsewhere", {0x20000000u, xy(200, 20), xy(220, 20), xy(210, 40)}, false},
    };
    for (const Case& c : cases) {
        List l;
        l.slot();
        l.add(c.part);
        l.add(flat_rect(10, 196, 60, 30));
        l.add(flat_rect(70, 196, 40, 30));
        gpu_ws_prepass_linked_list(l.write());
        const GpuWsUiPrepass p = prepass();
        EXPECT_EQ(p.item_count, c.kept ? 3u : 2u) << c.what;
        EXPECT_EQ(p.reject[kEnclosedParts], c.kept ? 1u : 0u) << c.what;
    }
}

TEST_F(WidescreenUi, LoopingOrForeignListsYieldNoItems) {
    // A list that loops on itself stops at the node cap.
    psx_write_word(0x40000u, 0x00040010u);
    // The first node is empty and links here; this one carries a three-word rectangle and links
    // back. The rectangle by itself would be a valid item, so the empty result comes from the loop
    // alone.
    psx_write_word(0x40010u, 0x03040000u);
    psx_write_word(0x40014u, 0x60808080u);
    psx_write_word(0x40018u, xy(10, 10));
    psx_write_word(0x4001Cu, xy(20, 8));
    gpu_ws_prepass_linked_list(0x40000u);
    GpuWsUiPrepass p = prepass();
    EXPECT_EQ(p.item_count, 0u);
    // Hitting the cap throws away the recorded nodes too, not just the items.
    EXPECT_EQ(p.node_count, 0u);
    EXPECT_GE(p.reject[kCap], 1u);
    // Addresses beyond the RAM fold into it, as the walker's do: the scan reads guest RAM only.
    List l(0x1FF000u);
    l.slot();
    l.add(flat_rect(10, 10, 20, 8));
    // Setting these bits turns the start 0x1FF000 into 0xFFF000, which folds back to 0x1FF000 in 2
    // MB of RAM. The links inside the list keep their plain addresses.
    gpu_ws_prepass_linked_list(l.write() | 0x00E00000u);
    EXPECT_EQ(prepass().item_count, 1u);
}

// ---- grouping and anchors ----------------------------------------------------------------------------------

TEST_F(WidescreenUi, GroupsJoinByOverlapKeyAndNeighbourhood) {
    struct Box {
        uint32_t key;
        int x, w, y, h;
    };
    struct Case {
        const char* what;
        // `a` and `b` are the first and last of three items. Horizontal gaps are edge to edge: 10
        // + 20 = 30, so x 54 is 24 apart. With equal keys that is enough even though the boxes are
        // far apart vertically, while boxes with other keys must overlap in x and lie within 4
        // lines.
        Box a, b;
        bool joined;
    } cases[] = {
        {"same key 24 apart", {7, 10, 20, 10, 8}, {7, 54, 20, 100, 8}, true},
        {"same key 25 apart", {7, 10, 20, 10, 8}, {7, 55, 20, 100, 8}, false},
        {"other keys 24 apart", {7, 10, 20, 10, 8}, {9, 54, 20, 100, 8}, false},
        {"overlapping, 4 lines apart", {7, 10, 20, 10, 8}, {9, 25, 20, 22, 8}, true},
        {"overlapping, 5 lines apart", {7, 10, 20, 10, 8}, {9, 25, 20, 23, 8}, false},
    };
    for (const Case& c : cases) {
        // A far item between the two keeps the neighbour rule out of it.
        WsUiItem r[3] = {};
        const Box boxes[3] = {c.a, {3, 300, 4, 230, 4}, c.b};
        for (int i = 0; i < 3; ++i) {
            r[i].key = boxes[i].key, r[i].x = boxes[i].x, r[i].width = boxes[i].w;
            r[i].y = boxes[i].y, r[i].height = boxes[i].h, r[i].root = i;
        }
        // The arguments after the count are the view width, the dense flag and the in-place flag;
        // both flags are off here. Roots are compared with each other because joined items share
        // one.
        ws_ui_group_assign(r, 3, 320, 0, 0);
        EXPECT_EQ(r[0].root == r[2].root, c.joined) << c.what;
        EXPECT_EQ(r[1].root, 1) << c.what;
    }
    // Neighbours in list order join within the same gaps.
    WsUiItem n[2] = {};
    n[0] = record(1, 10, 20, 10, 8, 0);
    n[1] = record(2, 54, 20, 22, 8, 1);
    ws_ui_group_assign(n, 2, 320, 0, 0);
    EXPECT_EQ(n[1].root, 0);
    // The record is built afresh because the call above has already written the group's root into
    // it. Moving it down one line makes the vertical gap 5, one more than neighbours may have.
    n[1] = record(2, 54, 20, 23, 8, 1);
    ws_ui_group_assign(n, 2, 320, 0, 0);
    EXPECT_EQ(n[1].root, 1);
}

// The comparison is done in whole numbers with c = 6x + 3w, six times the centre. For x 90 and w
// 20, c is 600, equal to 2 x 300, and the anchor is the middle; w 19 gives 597 and the left edge.
// At the other end 1200 still means the middle, and 1203 the right edge.
TEST_F(WidescreenUi, AnchorsFollowTheGroupCentre) {
    struct Case {
        int x, w, view, anchor;
    } cases[] = {
        {90, 20, 300, 150},   // centre at exactly a third: c = 2W
        {90, 19, 300, 0},     // just left of it
        {190, 20, 300, 150},  // centre at two thirds: c = 4W
        {190, 21, 300, 300}, {0, 10, 320, 0}, {300, 20, 320, 320},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ws_ui_anchor_for_bounds(c.x, c.w, c.view), c.anchor) << c.x << "+" << c.w << " of " << c.view;
    // A group's anchor comes from the whole group; in place, from its own centre.
    WsUiItem r[2] = {};
    r[0] = record(1, 10, 40, 10, 8, 0);
    r[1] = record(1, 50, 70, 10, 8, 1);  // together 10..120: c = 390 < 640
    ws_ui_group_assign(r, 2, 320, 0, 0);
    EXPECT_EQ(r[0].anchor_x, 0);
    EXPECT_EQ(r[1].anchor_x, 0);
    // In place, both items get the centre of their common bounds, (10 + 120) / 2 = 65, not a
    // centre of their own. They must share one anchor, or the squeeze would change the spacing
    // within the group.
    ws_ui_group_assign(r, 2, 320, 0, 1);
    EXPECT_EQ(r[0].anchor_x, 65);
    EXPECT_EQ(r[1].anchor_x, 65);
    // With the dense flag nothing is joined: both items take the view's centre, and the second
    // goes back to its own index as root although the calls before had joined it to the first.
    ws_ui_group_assign(r, 2, 320, 1, 0);
    EXPECT_EQ(r[0].anchor_x, 160);
    EXPECT_EQ(r[1].root, 1);
}

TEST_F(WidescreenUi, VerticalAnchorIsTheGroupEdgeNearestItsHalfOfTheScreen) {
    List l;
    l.slot();
    l.add(flat_rect(10, 10, 30, 6));
    l.add(flat_rect(10, 18, 30, 6));  // same group: top 10
    l.add(flat_rect(280, 200, 30, 8));
    l.add(flat_rect(280, 210, 30, 8));   // bottom 218
    l.add(flat_rect(150, 100, 20, 40));  // middle at 120: not above the half, so its bottom
    gpu_ws_prepass_linked_list(l.write());
    const GpuWsUiPrepass p = prepass();
    ASSERT_EQ(p.item_count, 5u);
    EXPECT_EQ(p.items[0].anchor_y, 10);
    EXPECT_EQ(p.items[1].anchor_y, 10);
    EXPECT_EQ(p.items[2].anchor_y, 218);
    EXPECT_EQ(p.items[3].anchor_y, 218);
    EXPECT_EQ(p.items[4].anchor_y, 140);
    EXPECT_EQ(p.items[0].anchor_x, 0);
    EXPECT_EQ(p.items[2].anchor_x, 320);
    EXPECT_EQ(p.items[4].anchor_x, 160);
}

TEST_F(WidescreenUi, ManyItemsMakeTheSetDenseUnlessTheGameModeSwitchIsOn) {
    struct Case {
        int items;
        bool game_mode;
        bool dense;
    } cases[] = {{31, false, false}, {32, false, true}, {32, true, false}};
    for (const Case& c : cases) {
        gpu_ws_set_gte_game_mode(c.game_mode);
        List l;
        l.slot();
        for (int i = 0; i < c.items; ++i) l.add(sprite(8, 10 * (i % 30), 10 + 20 * (i / 30)));
        gpu_ws_prepass_linked_list(l.write());
        const GpuWsUiPrepass p = prepass();
        ASSERT_EQ(p.item_count, uint32_t(c.items));
        GpuWsDebug d{};
        gpu_ws_get_debug(&d);
        EXPECT_EQ(d.auto_ui_dense, c.dense ? 1 : 0) << c.items << " " << c.game_mode;
        // The second row's items sit at the left edge: dense sets put everything at the centre.
        EXPECT_EQ(p.items[30].anchor_x, c.dense ? 160 : 0) << c.items << " " << c.game_mode;
    }
}

// ---- validation -------------------------------------------------------------------------------------------------

TEST_F(WidescreenUi, ChecksDuringTheWalkDiscardTheResultByReason) {
    List l;
    l.slot();
    const uint32_t bar = l.add(flat_rect(10, 10, 50, 6));
    const uint32_t start = l.write();
    const uint32_t bar_header = psx_read_word(bar);
    struct Case {
        const char* what;
        // The checks are lambdas without captures, stored as plain function pointers, so the bar's
        // address and header are handed in as arguments.
        void (*check)(uint32_t bar, uint32_t header);
        // The reason number is one more than its index in `stale_why`: reason 5, a changed word,
        // is counted in entry 4.
        int reason;  // 0: passes
    } cases[] = {
        {"same header", [](uint32_t b, uint32_t h) { gpu_ws_validate_linked_list_header(b, h); }, 0},
        {"same node", [](uint32_t b, uint32_t) { gpu_ws_validate_linked_list_node(b, 3); }, 0},
        {"unknown header", [](uint32_t, uint32_t h) { gpu_ws_validate_linked_list_header(0x50000u, h); }, 2},
        {"unknown node", [](uint32_t, uint32_t) { gpu_ws_validate_linked_list_node(0x50000u, 3); }, 2},
        {"other header", [](uint32_t b, uint32_t h) { gpu_ws_validate_linked_list_header(b, h ^ 0x40u); }, 3},
        {"other word count", [](uint32_t b, uint32_t) { gpu_ws_validate_linked_list_node(b, 2); }, 4},
        {"changed word",
         [](uint32_t b, uint32_t) {
             psx_write_word(b + 8, xy(11, 10));
             gpu_ws_validate_linked_list_node(b, 3);
         },
         5},
    };
    for (const Case& c : cases) {
        // The last case changes the list in RAM, so the list is restored before each scan.
        l.write();
        gpu_ws_prepass_linked_list(start);
        // These counters run on across scans, unlike `reject`, so the test compares against their
        // values from before the check.
        const uint32_t stale_before[5] = {prepass().stale_why[0], prepass().stale_why[1], prepass().stale_why[2],
                                          prepass().stale_why[3], prepass().stale_why[4]};
        c.check(bar, bar_header);
        const GpuWsUiPrepass p = prepass();
        EXPECT_EQ(p.item_count, c.reason ? 0u : 1u) << c.what;
        EXPECT_EQ(p.reject[kStale], c.reason ? 1u : 0u) << c.what;
        for (int r = 1; r <= 5; ++r)
            EXPECT_EQ(p.stale_why[r - 1] - stale_before[r - 1], r == c.reason ? 1u : 0u) << c.what << " " << r;
        if (c.reason) {
            EXPECT_EQ(p.stale_addr, c.reason == 2 ? 0x50000u : bar) << c.what;
        }
    }
}

// The list is slot, first bar, second bar, so the hook acts just before the second bar's checks.
// By then the first bar has been drawn squeezed: 10 becomes 7.5, rounded to 8, and width 40
// becomes 30.
TEST_F(WidescreenUi, AChangedNodeLeavesTheRestOfTheTransferUnsquashedAndTheNextOneSquashesAgain) {
    List l;
    l.slot();
    const uint32_t first = l.add(flat_rect(10, 10, 40, 6, 0x0000F8u));
    const uint32_t second = l.add(flat_rect(10, 30, 40, 6, 0x00F800u));
    const uint32_t start = l.write();
    walk(start, [&](int index, uint32_t) {
        if (index == 2) psx_write_word(second + 4, 0x6000F800u | 0x08u);  // the colour word, before the walker
    });
    GpuWsUiPrepass p = prepass();
    EXPECT_EQ(p.stale_why[4], 1u);
    EXPECT_EQ(p.stale_addr, second);
    EXPECT_EQ(p.reject[kStale], 1u);
    // The first bar was squeezed about the left edge (x 8, width 30); the second drawn as the game gave it.
    EXPECT_EQ(count_not(8, 10, 30, 6, rgb15(31, 0, 0)), 0);
    EXPECT_EQ(px(38, 12), 0);
    // The colour of this bar was changed on the way, so its pixels are compared with its own
    // top-left pixel instead of a fixed value. VRAM rows are 1024 pixels long.
    EXPECT_EQ(count_not(10, 30, 40, 6, gpu_get_vram()[30 * 1024 + 10]), 0);
    EXPECT_EQ(px(9, 32), 0);
    (void)first;
    // The next transfer of the changed list squashes both.
    gp0({0x02000000u, 0, xy(320, 240)});
    walk(start);
    // The new scan reads the changed colour word, so scan and walk agree again and both items
    // stand.
    EXPECT_EQ(prepass().item_count, 2u);
    EXPECT_EQ(px(38, 32), 0);
    EXPECT_NE(px(37, 32), 0);
}

// This covers the last check, made when a packet is looked up for drawing. The lookup finds the
// item by address and compares the words: with width 51 instead of 50 it returns nothing, discards
// the whole result and counts reason 1, which the checks during the walk do not use.
TEST_F(WidescreenUi, ItemWordsChangedAtDrawTimeAreStale) {
    List l;
    l.slot();
    const uint32_t bar = l.add(flat_rect(10, 10, 50, 6));
    gpu_ws_prepass_linked_list(l.write());
    const uint32_t same[3] = {0x60808080u, xy(10, 10), xy(50, 6)};
    gpu_load_packet_for_test(bar + 4, same, 3);
    EXPECT_NE(ws_auto_ui_item(), nullptr);
    const uint32_t other[3] = {0x60808080u, xy(10, 10), xy(51, 6)};
    gpu_load_packet_for_test(bar + 4, other, 3);
    EXPECT_EQ(ws_auto_ui_item(), nullptr);
    EXPECT_EQ(prepass().stale_why[0], 1u);
    EXPECT_EQ(prepass().item_count, 0u);
}

// The hook sees the rank as it stands before the node is processed. The first slot therefore still
// shows 0xFFFF, the second shows 0 and the rectangle after it 1. Outside a transfer the rank is
// 0xFFFF, which is also what restoring -1 gives.
TEST_F(WidescreenUi, OrderingTableRankCountsEmptyNodesDuringATransfer) {
    EXPECT_EQ(gpu_ws_ot_rank_for_test(), 0xFFFF);
    List l;
    l.add(flat_rect(10, 10, 20, 8));
    l.slot();
    l.slot();
    l.add(flat_rect(10, 10, 20, 8));
    std::vector<uint16_t> seen;
    walk(l.write(), [&](int, uint32_t) { seen.push_back(gpu_ws_ot_rank_for_test()); });
    EXPECT_EQ(seen, (std::vector<uint16_t>{0xFFFF, 0xFFFF, 0, 1}));
    EXPECT_EQ(gpu_ws_ot_rank_for_test(), 0xFFFF);
    gpu_ws_restore_linked_list_rank(4);
    EXPECT_EQ(gpu_ws_ot_rank_for_test(), 4);
    gpu_ws_restore_linked_list_rank(-1);
    EXPECT_EQ(gpu_ws_ot_rank_for_test(), 0xFFFF);
}

// ---- transforms --------------------------------------------------------------------------------------------------

TEST_F(WidescreenUi, SqueezeRoundsTiesAwayFromZero) {
    // At 16:9 the distance from the anchor is multiplied by 0.75, and it is this distance that
    // gets rounded, not the final position. For 310 about 320 it is -7.5, which becomes -8 and
    // gives 312; rounding 312.5 itself would give 313.
    struct Case {
        int x, anchor, want;
    } cases[] = {{10, 0, 8}, {-10, 0, -8}, {9, 0, 7}, {0, 0, 0}, {310, 320, 312}, {170, 160, 168}};
    for (const Case& c : cases) EXPECT_EQ(ws_ui_x(c.x, c.anchor, 1.0), c.want) << c.x << " about " << c.anchor;
}

TEST_F(WidescreenUi, SizeFactorShrinksItemsOnlyBeyondTheWideAspect) {
    gpu_ws_set_auto_ui_proportional(1);
    EXPECT_EQ(ws_auto_ui_size(), 1.0);  // 16:9: the ratio exactly undoes the stretch
    projection(21, 9);
    const double s = ws_auto_ui_size();
    EXPECT_NEAR(s, 0.8728715609, 1e-9);  // sqrt(16/21)
    gpu_ws_set_auto_ui_proportional(0);
    EXPECT_EQ(ws_auto_ui_size(), 1.0);
}

TEST_F(WidescreenUi, RectanglesAreSqueezedAboutTheirAnchor) {
    struct Case {
        const char* what;
        int w, h;  // projection aspect
        bool proportional;
        // Which of the two split-screen copies is being drawn, or -1 for none. The copies are the
        // squeezed rectangle moved a quarter of the view: 290 - 80 = 210 and 290 + 80 = 370.
        int copy;
        int x, y, width, height;      // the rectangle (of a group at the right edge, bottom half)
        int ex, ey, ewidth, eheight;  // after
    } cases[] = {
        {"16:9", 16, 9, false, -1, 280, 200, 30, 8, 290, 200, 23, 8},
        {"16:9 proportional", 16, 9, true, -1, 280, 200, 30, 8, 290, 200, 23, 8},
        {"21:9", 21, 9, false, -1, 280, 200, 30, 8, 297, 200, 17, 8},
        {"21:9 proportional", 21, 9, true, -1, 280, 200, 30, 8, 300, 201, 15, 7},
        {"16:9 first shared copy", 16, 9, false, 0, 280, 200, 30, 8, 210, 200, 23, 8},
        {"16:9 second shared copy", 16, 9, false, 1, 280, 200, 30, 8, 370, 200, 23, 8},
    };
    for (const Case& c : cases) {
        projection(c.w, c.h);
        gpu_ws_set_auto_ui_proportional(c.proportional);
        List l;
        l.slot();
        const uint32_t node = l.add(flat_rect(c.x, c.y, c.width, c.height));
        gpu_ws_prepass_linked_list(l.write());
        ASSERT_EQ(prepass().item_count, 1u) << c.what;
        ASSERT_EQ(prepass().items[0].anchor_x, 320) << c.what;
        ASSERT_EQ(prepass().items[0].anchor_y, 208) << c.what;
        const std::vector<uint32_t> words = flat_rect(c.x, c.y, c.width, c.height);
        // The transform works on the packet currently loaded and finds its item by address, so the
        // words must match those that were scanned.
        gpu_load_packet_for_test(node + 4, words.data(), 3);
        ws::ws_shared_ui_copy = c.copy;
        int x = c.x, y = c.y, w = c.width, h = c.height;
        EXPECT_EQ(ws_auto_ui_transform_rect(&x, &y, &w, &h), 1) << c.what;
        // The copy number is global state; it goes back to -1 before the checks so that the next
        // case starts without it.
        ws::ws_shared_ui_copy = -1;
        EXPECT_EQ(x, c.ex) << c.what;
        EXPECT_EQ(y, c.ey) << c.what;
        EXPECT_EQ(w, c.ewidth) << c.what;
        EXPECT_EQ(h, c.eheight) << c.what;
    }
}

// The list is written but never scanned, so the anchor can come from the tag alone. About 160 the
// distance is -150 x 0.75 = -112.5, rounded to -113, which gives 47; about 320 it is -233, which
// gives 87.
TEST_F(WidescreenUi, HudAnchorTagsPlaceTheAnchorAtTheViewEdgesOrCentre) {
    struct Case {
        int side, anchor, x, w;
    } cases[] = {{-1, 0, 8, 1}, {0, 160, 47, 1}, {1, 320, 87, 1}};  // a 1-wide rectangle at 10 keeps width 1
    for (const Case& c : cases) {
        const std::vector<uint32_t> words = flat_rect(10, 50, 1, 4);
        List l(0x60000u);
        const uint32_t node = l.add(words);
        l.write();
        ASSERT_EQ(gpu_ws_tag_hud_prim(node, c.side), 1);
        gpu_load_packet_for_test(node + 4, words.data(), 3);
        // A value no anchor can have, so an output that was left unwritten fails the comparison.
        int a = -99;
        ASSERT_EQ(ws_projection_hud_anchor(&a), 1) << c.side;
        EXPECT_EQ(a, c.anchor);
        int x = 10, y = 50, w = 1, h = 4;
        EXPECT_EQ(ws_auto_ui_transform_rect(&x, &y, &w, &h), 1);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(w, c.w);
        ws_reset_tables_for_test();
    }
    int x = 10, y = 50, w = 0, h = 4;
    EXPECT_EQ(ws_auto_ui_transform_rect(&x, &y, &w, &h), 0);  // width 0 is never transformed
}

TEST_F(WidescreenUi, SpriteAnchorsAtTheNearestViewEdgeWithTheHudSpriteSwitch) {
    // The fourth argument is the HUD sprite switch, which projection() leaves off. With it on, a
    // sprite gets its anchor from its own centre, without a scanned list.
    gpu_ws_configure(16, 9, 0, 1, 1);
    // No display width divides by 3, so the thirds fall between pixels: f = 6x + 24 against 2V = 640, 4V = 1280.
    struct Case {
        int x, want;
    } cases[] = {{102, 77}, {103, 117}, {209, 197}, {210, 237}};  // about 0, 160, 160, 320
    for (const Case& c : cases) {
        const std::vector<uint32_t> words = sprite(8, c.x, 50);
        gpu_load_packet_for_test(0x70004u, words.data(), 3);
        int x = c.x, y = 50, h = 8;
        // The result is the squeezed width, 8 x 0.75 = 6. As for the positions, 102 gives f = 636
        // and goes about 0 to 77, while 103 gives 642 and goes about 160 to 117.
        EXPECT_EQ(ws_sprt_fixed_transform(&x, &y, 8, &h), 6) << c.x;
        EXPECT_EQ(x, c.want) << c.x;
        EXPECT_EQ(h, 8) << c.x;
    }
}

// The four points must be the four corners of a box with some width and height, each present once.
// The failing cases show why bounds alone are not enough: a repeated corner or a diamond has
// proper bounds too.
TEST_F(WidescreenUi, AxisAlignedQuadsTakeTheirCornersInAnyOrder) {
    struct Case {
        int xs[4], ys[4];
        int result;
    } cases[] = {
        {{0, 20, 0, 20}, {0, 0, 10, 10}, 1},    // strip order
        {{0, 20, 20, 0}, {0, 0, 10, 10}, 1},    // around the rectangle
        {{20, 0, 0, 20}, {10, 10, 0, 0}, 1},    // upside down
        {{0, 20, 0, 20}, {0, 0, 0, 10}, 0},     // three corners and a stray
        {{0, 20, 0, 0}, {0, 0, 10, 10}, 0},     // a corner twice, one missing
        {{0, 0, 0, 0}, {0, 0, 10, 10}, 0},      // zero width
        {{0, 20, 0, 20}, {5, 5, 5, 5}, 0},      // zero height
        {{10, 20, 0, 10}, {0, 10, 10, 20}, 0},  // a diamond
    };
    for (const Case& c : cases)
        EXPECT_EQ(ws_axis_aligned_quad(c.xs, c.ys), c.result)
            << c.xs[0] << "," << c.ys[0] << " " << c.xs[1] << "," << c.ys[1] << " " << c.xs[2] << "," << c.ys[2];
}

TEST_F(WidescreenUi, SemiTransparentFlatQuadWithCornersOutOfStripOrderBlendsOnceAsOneRectangle) {
    // The reset turns the projection off, so this is about how the rectangle is drawn without any
    // squeeze.
    gpu_ws_reset_for_test();
    const uint16_t once = rgb15(23, 23, 23);  // (16 + 31) / 2 in each channel
    const int orders[][4][2] = {
        {{40, 20}, {60, 20}, {40, 30}, {60, 30}},  // strip
        {{40, 20}, {60, 20}, {60, 30}, {40, 30}},  // around
        {{60, 30}, {40, 20}, {60, 20}, {40, 30}},
    };
    // Drawn as the triangles 0-1-2 and 1-2-3, corners listed around the rectangle would overlap in
    // one part and miss another. An overlap blends twice and gives (23 + 31) / 2 = 27 instead of
    // 23, which the count over the whole area would catch.
    for (const auto& o : orders) {
        gp0({0x02000000u | c24(16, 16, 16), 0, xy(128, 64)});
        std::vector<uint32_t> quad = {0x2AF8F8F8u};
        for (const auto& v : o) quad.push_back(xy(v[0], v[1]));
        gp0(quad);
        EXPECT_EQ(count_not(40, 20, 20, 10, once), 0) << o[2][0] << "," << o[2][1];
        EXPECT_EQ(px(60, 25), rgb15(16, 16, 16));
        EXPECT_EQ(px(50, 30), rgb15(16, 16, 16));
    }
}

// ---- the list executed through DMA --------------------------------------------------------------------------------

TEST_F(WidescreenUi, InterfaceOfAListSentByDmaIsSqueezedAboutItsAnchors) {
    struct Case {
        const char* what;
        bool squash;
        bool in_place;
    } cases[] = {{"edges", true, false}, {"in place", true, true}, {"off", false, false}};
    for (const Case& c : cases) {
        gpu_ws_set_auto_ui_squash(c.squash);
        gpu_ws_set_auto_ui_in_place(c.in_place);
        // Clears the display between cases, so that pixels of an earlier bar are not mistaken for
        // this one's.
        gp0({0x02000000u, 0, xy(320, 240)});
        List l;
        l.slot();
        l.add(world_triangle(100, 60, 220, 60, 160, 160));
        l.slot();
        l.add(flat_rect(10, 10, 50, 6, 0x0000F8u));    // left bar
        l.add(flat_rect(280, 200, 30, 8, 0x00F800u));  // right score
        l.add(flat_rect(0, 228, 320, 12, 0xF80000u));  // a full-width banner stays as drawn
        dma_list(l.write());
        // In place, the bar's centre is 35 and its left edge 25 away: 18.75 rounds to 19, which
        // gives 16. The score's centre is 295, and 11.25 rounds to 11, which gives 284. The widths
        // do not depend on the anchor.
        const int bar_x = !c.squash ? 10 : (c.in_place ? 16 : 8);  // in place: about 35
        const int bar_w = c.squash ? 38 : 50;
        const int score_x = !c.squash ? 280 : (c.in_place ? 284 : 290);  // in place: about 295
        const int score_w = c.squash ? 23 : 30;
        EXPECT_EQ(count_not(bar_x, 10, bar_w, 6, rgb15(31, 0, 0)), 0) << c.what;
        EXPECT_NE(px(bar_x - 1, 12), rgb15(31, 0, 0)) << c.what;
        EXPECT_NE(px(bar_x + bar_w, 12), rgb15(31, 0, 0)) << c.what;
        EXPECT_EQ(count_not(score_x, 200, score_w, 8, rgb15(0, 31, 0)), 0) << c.what;
        EXPECT_NE(px(score_x + score_w, 204), rgb15(0, 31, 0)) << c.what;
        EXPECT_EQ(count_not(0, 228, 320, 12, rgb15(0, 0, 31)), 0) << c.what;
        // The world is not the interface.
        EXPECT_NE(px(160, 61), 0) << c.what;
        EXPECT_NE(px(110, 65), 0) << c.what;
        GpuWsDebug d{};
        gpu_ws_get_debug(&d);
        EXPECT_EQ(d.auto_ui_ot_rank, c.squash ? 1 : -1) << c.what;
    }
}

TEST_F(WidescreenUi, TagsOnTheListsPacketsTakeThePlaceOfThePrepassAnchors) {
    gp0({0x02000000u, 0, xy(320, 240)});
    List l;
    l.slot();
    const uint32_t bar = l.add(flat_rect(10, 10, 50, 6, 0x0000F8u));         // group at the left edge
    const uint32_t score = l.add(flat_rect(280, 200, 30, 8, 0x00F800u));     // group at the right edge
    const uint32_t strip = l.add(flat_quad(100, 150, 140, 160, 0xF80000u));  // group at the centre
    const uint32_t start = l.write();
    // The tags name the side opposite to where the groups lie, so the result differs from the
    // prepass anchors: the bar lands at 87 instead of 8, and the score at 210 instead of 290.
    ASSERT_EQ(gpu_ws_tag_hud_prim(bar, 1), 1);
    ASSERT_EQ(gpu_ws_tag_hud_prim(score, -1), 1);
    // [100, 140] onto the span from 100 squeezed about the left edge to 140 squeezed about the right.
    ASSERT_EQ(gpu_ws_tag_stretched_prim(strip, 100, 140, 0, 320), 1);
    dma_list(start);
    // The scan still collects all three as items; the tags take effect when the packets are drawn.
    EXPECT_EQ(prepass().item_count, 3u);
    EXPECT_EQ(count_not(87, 10, 38, 6, rgb15(31, 0, 0)), 0);  // 10 about 320
    EXPECT_EQ(px(86, 12), 0);
    EXPECT_EQ(count_not(210, 200, 23, 8, rgb15(0, 31, 0)), 0);  // 280 about 0
    EXPECT_EQ(px(233, 204), 0);
    // The left end is 100 x 0.75 = 75 and the right end 320 - 180 x 0.75 = 185, so a strip 40 wide
    // is stretched to 110 and follows both edges.
    EXPECT_EQ(count_not(75, 150, 110, 10, rgb15(0, 0, 31)), 0);
    EXPECT_EQ(px(74, 155), 0);
    EXPECT_EQ(px(185, 155), 0);
    // Untagged, the same strip is squeezed about the view's centre.
    ws_reset_tables_for_test();
    gp0({0x02000000u, 0, xy(320, 240)});
    dma_list(start);
    EXPECT_EQ(count_not(115, 150, 30, 10, rgb15(0, 0, 31)), 0);
    EXPECT_EQ(px(114, 155), 0);
    EXPECT_EQ(px(145, 155), 0);
}

TEST_F(WidescreenUi, SplitScreenDrawsACentreItemOnceInEachHalf) {
    // Both halves of a vertical split were drawn lately (drawing areas at x 0 and 160).
    gpu_ws_set_netplay_local_viewport(1, 0);
    // Each frame sets one drawing area for the left half and one for the right, then reports the
    // vertical blank. The split is detected from these areas, so the assertion after the loop must
    // hold before the list means anything.
    for (int f = 0; f < 2; ++f) {
        gp0({0xE3000000u, 0xE4000000u | 159u | 239u << 10});
        gp0({0xE3000000u | 160u, 0xE4000000u | 319u | 239u << 10});
        ws_split_trace_vblank();
        ++s_frame_count;
    }
    ASSERT_EQ(ws_vertical_split_active(), 1);
    gp0({0xE3000000u, 0xE4000000u | 319u | 239u << 10});
    gp0({0x02000000u, 0, xy(320, 240)});
    List l;
    l.slot();
    l.add({0xE3000000u});  // the whole display is the drawing area
    l.add({0xE4000000u | 319u | 239u << 10});
    l.add(flat_rect(150, 100, 20, 8, 0x0000F8u));  // a shared timer across the middle
    l.add(flat_rect(10, 10, 40, 6, 0x00F800u));    // a player's own bar
    dma_list(l.write());
    const GpuWsUiPrepass p = prepass();
    ASSERT_EQ(p.item_count, 2u);
    // The timer spans x 150 to 170, across the dividing line, and is marked as shared. The bar at
    // the left edge is not, and is drawn once.
    EXPECT_EQ(p.items[0].centre, 1);
    EXPECT_EQ(p.items[0].anchor_x, 160);
    EXPECT_EQ(p.items[1].centre, 0);
    // 150 about 160 is 152, width 15; then 80 left and 80 right.
    EXPECT_EQ(count_not(72, 100, 15, 8, rgb15(31, 0, 0)), 0);
    EXPECT_EQ(count_not(232, 100, 15, 8, rgb15(31, 0, 0)), 0);
    // The place where a single squeezed timer would have been drawn must stay empty, since the two
    // copies replace it.
    EXPECT_EQ(count_not(152, 100, 15, 8, 0), 0);
    EXPECT_EQ(count_not(8, 10, 30, 6, rgb15(0, 31, 0)), 0);
    EXPECT_EQ(ws::ws_shared_ui_copy, -1);
}

// ---- checkpoint and diagnostics --------------------------------------------------------------------------------

TEST_F(WidescreenUi, PassCheckpointRestoresThePrepassExactly) {
    List l;
    l.slot();
    l.add(flat_rect(10, 10, 50, 6));
    l.add(sprite(16, 280, 200));
    const uint32_t start = l.write();
    gpu_ws_prepass_linked_list(start);
    const GpuWsUiPrepass before = prepass();
    // Separate copies of items and nodes, so that the comparison after the restore does not rest
    // on storage the second scan may write to.
    const std::vector<WsUiItem> items(before.items, before.items + before.item_count);
    const std::vector<WsUiNode> nodes(before.nodes, before.nodes + before.node_count);
    ASSERT_EQ(ws_pass_checkpoint_save(), 1);
    List other(0x48000u);
    other.slot();
    other.slot();
    // The second list differs in all that matters: 40 items make it dense, and two slots give it
    // rank 1 instead of 0. The restore has to bring back these values as well as the items.
    for (int i = 0; i < 40; ++i) other.add(sprite(8, 8 * i, 100));
    gpu_ws_prepass_linked_list(other.write());
    ASSERT_NE(prepass().item_count, before.item_count);
    ws_pass_checkpoint_restore(0);
    const GpuWsUiPrepass after = prepass();
    ASSERT_EQ(after.item_count, before.item_count);
    ASSERT_EQ(after.node_count, before.node_count);
    EXPECT_EQ(after.rank, before.rank);
    EXPECT_EQ(std::memcmp(after.items, items.data(), items.size() * sizeof(WsUiItem)), 0);
    EXPECT_EQ(std::memcmp(after.nodes, nodes.data(), nodes.size() * sizeof(WsUiNode)), 0);
    GpuWsDebug d{};
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.auto_ui_dense, 0);
    // The restored nodes are what the walk checks against.
    gpu_ws_validate_linked_list_node(l.nodes[1], 3);
    // The check above would have emptied the set if the restored node record did not match the
    // list in RAM.
    EXPECT_EQ(prepass().item_count, 2u);
}

// Four packets follow the first slot without becoming items: the line counts as an opcode refusal,
// while the triangle, the quad and the textured rectangle at rank 0 are listed as dropped. The bar
// at rank 1 is the single item left.
TEST_F(WidescreenUi, GroupFragmentIsExactAndStaysClosedInASmallBuffer) {
    List l;
    l.add(world_triangle(0, 0, 10, 0, 0, 10));  // before any slot: not collected
    l.slot();
    l.add(world_triangle(100, 60, 220, 60, 160, 160));
    l.add(flat_quad(150, 100, 170, 120));
    l.add(tex_rect(200, 20, 30, 30));
    l.slot();
    l.add(flat_rect(10, 10, 50, 6));
    l.add({0x40FFFFFFu, xy(0, 0), xy(50, 50)});
    gpu_ws_prepass_linked_list(l.write());
    char buf[2048];
    const int n = psx_ws_ui_groups_json(buf, sizeof buf);
    const std::string want =
        "\"active\":1,\"squash\":1,\"dense\":0,\"rank\":1,\"disp_x\":0,\"disp_w\":320,\"join_gap\":24,"
        "\"rejected\":{\"opcode\":1,\"not_axis\":0,\"degenerate\":0,\"too_big\":0,\"cap\":0,\"rank\":3,\"stale\":0},"
        "\"stale_why\":[0,0,0,0,0],\"stale_addr\":\"0x00000000\",\"backing_panels\":0,\"enclosed_parts\":0,\"n\":1,"
        "\"rank_dropped\":[{\"op\":\"30\",\"rank\":0,\"x\":100,\"w\":120,\"y\":60,\"h\":100},"
        "{\"op\":\"28\",\"rank\":0,\"x\":150,\"w\":20,\"y\":100,\"h\":20},"
        "{\"op\":\"65\",\"rank\":0,\"x\":200,\"w\":30,\"y\":20,\"h\":30}],"
        "\"items\":[{\"i\":0,\"op\":\"60\",\"key\":\"" +
        [] {
            char k[16];
            // The bar is untextured, so its key starts from the high half of its size word, the
            // height 6.
            std::snprintf(k, sizeof k, "%08x", (6u * 0x9E3779B1u) ^ 2u);
            return std::string(k);
        }() +
        "\",\"root\":0,\"x\":10,\"w\":50,\"y\":10,\"h\":6,\"band\":1,\"family\":2,\"anchor\":0,\"src\":\"" +
        [&] {
            char k[16];
            std::snprintf(k, sizeof k, "%08x", l.nodes[6] + 4);
            return std::string(k);
        }() +
        "\"}]";
    EXPECT_EQ(std::string(buf), want);
    // The returned length leaves out the terminating zero.
    EXPECT_EQ(n, int(want.size()));
    // With 100 bytes left after the first dropped item, the rest are left out and both arrays still close.
    const size_t first_drop_end = want.find("},{\"op\":\"28\"") + 1;
    // The next entry needs 51 characters and would fit in 100 bytes, so its absence shows that the
    // writer keeps room in reserve for closing the arrays. The '#' filling makes a missing
    // terminator visible in the last check.
    std::vector<char> small(first_drop_end + 100, '#');
    const int m = psx_ws_ui_groups_json(small.data(), int(small.size()));
    const std::string got(small.data(), size_t(m));
    EXPECT_EQ(got, want.substr(0, first_drop_end) + "],\"items\":[]");
    EXPECT_EQ(small[size_t(m)], '\0');
}

}  // namespace
