// The overlay loader over caches the tests build: names and folders of the cache, the ABI preflight and its
// marker, the refusals of objects that do not match their manifests, candidates run natively while their code
// is unchanged and refused the moment it changes, region loading's choices, the covering path, the segments,
// the block list, the probe, the load freeze, the table limits and the publication of new objects.
#include "tests/overlay/loader_fixture.h"
#include "tests/overlay/bad_entry_catch.h"

#include "diag/hash.h"
#include "overlay/overlay_autocompile.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>

namespace {

using namespace ov_test;

// The fingerprint file's CRC of a context, as its format defines it: CRC-32 of r1..r31, HI and LO, each word little
// endian (r0 left out).
uint32_t regs_crc(const CPUState* ctx) {
    uint8_t bytes[33 * 4];
    for (int i = 0; i < 33; ++i) {
        const uint32_t w = i < 31 ? ctx->gpr[i + 1] : (i == 31 ? ctx->hi : ctx->lo);
        for (int b = 0; b < 4; ++b) bytes[4 * i + b] = uint8_t(w >> (8 * b));
    }
    return crc32_compute(bytes, sizeof bytes);
}

TEST(CacheNames, OnlyTheCacheFormIsAccepted) {
    struct Case {
        const char* name;
        int ok;
        uint32_t region, crc;
    } cases[] = {
        {"00010000_89ABCDEF.so", 1, 0x00010000u, 0x89ABCDEFu},
        {"00010000_89abcdef_00000000.so", 1, 0x00010000u, 0x89ABCDEFu},
        {"0001000_89ABCDEF.so", 0, 0, 0},   // seven digits
        {"00010000_89ABCDEG.so", 0, 0, 0},  // not hexadecimal
        {"00010000_89ABCDEF.SO", 0, 0, 0},  // the extension's case
        {"00010000-89ABCDEF.so", 0, 0, 0},  // separator
        {"00010000_89abcdef_0000000g.so", 0, 0, 0},
        {"00010000_89abcdef-00000000.so", 0, 0, 0},
        {"00010000_89ABCDEF.dll", 0, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t region = 7, crc = 7;
        EXPECT_EQ(psx_overlay_cache_name_parse(c.name, &region, &crc), c.ok) << c.name;
        EXPECT_EQ(region, c.ok ? c.region : 7u) << c.name;  // outputs only on success
        EXPECT_EQ(crc, c.ok ? c.crc : 7u) << c.name;
    }
    EXPECT_EQ(psx_overlay_cache_name_parse(nullptr, nullptr, nullptr), 0);
}

TEST(DelaySlots, EveryInstructionInsideTheRangesDependsOnlyOnBytesInside) {
    CPUState ctx{};
    rc_test::boot_machine(&ctx);
    const uint32_t at = 0x00100000u;
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        uint32_t len;  // 0: all words
        int want;
    } cases[] = {
        {"a leaf with its delay slot", {0x24820001u, 0x03E00008u, 0u}, 0, 1},
        {"a return in the last word", {0x24820001u, 0x03E00008u}, 0, 0},
        {"a branch in a delay slot", {0x10000002u, 0x03E00008u, 0u}, 0, 0},
        {"a branch-likely", {0x50000001u, 0u, 0x03E00008u, 0u}, 0, 0},
        {"a coprocessor branch", {0x45000001u, 0u, 0x03E00008u, 0u}, 0, 0},
        {"a REGIMM form that is no branch", {0x04420001u, 0u, 0x03E00008u, 0u}, 0, 0},
        {"BGEZAL with its slot", {0x04110001u, 0u, 0x03E00008u, 0u}, 0, 1},
        {"a length not a multiple of 4", {0x24820001u, 0x03E00008u, 0u}, 10, 0},
    };
    for (const Case& c : cases) {
        for (size_t i = 0; i < c.words.size(); ++i) psx_write_word(0x80000000u | (at + 4 * i), c.words[i]);
        const uint32_t start = at, len = c.len ? c.len : uint32_t(4 * c.words.size());
        EXPECT_EQ(ranges_delay_slots_hashed(&start, &len, 1), c.want) << c.what;
    }
    // A slot covered by a second range passes; none at all, or seventeen, never.
    psx_write_word(0x80100000u, 0x03E00008u);
    psx_write_word(0x80100004u, 0);
    const uint32_t starts[2] = {0x00100000u, 0x00100004u}, lens[2] = {4, 4};
    EXPECT_EQ(ranges_delay_slots_hashed(starts, lens, 2), 1);
    EXPECT_EQ(ranges_delay_slots_hashed(starts, lens, 0), 0);
    const uint32_t unaligned = 0x00100002u, four = 4;
    EXPECT_EQ(ranges_delay_slots_hashed(&unaligned, &four, 1), 0);
}

// Objects directly in the code-generation folder are KSEG0, in "seg-kuseg" KUSEG and in "seg-kseg1" KSEG1; other
// subfolders are not scanned; the inventory lists what was indexed with its region and function count.
TEST_F(Loader, SegmentFoldersAndTheInventory) {
    put_leaf(kBase);
    put_leaf(0x80101000u);
    Unit k0{{leaf(kBase, 1)}};
    build(folder(), "00100000_00000001.so", k0);
    Unit kuseg{{{0x00101000u, 2, {{0x80101000u, 12}}, ""}}};
    kuseg.segment_line = "S 00000000";
    build(folder("gcc", "seg-kuseg"), "00101000_00000002.so", kuseg);
    Unit other{{leaf(0x80101000u, 3)}};
    build(folder("gcc", "elsewhere"), "00101000_00000003.so", other);
    set_env("PSX_OVERLAY_CACHE_INVENTORY", "1");
    ::testing::internal::CaptureStderr();
    start();
    const std::string inventory = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(inventory.find("overlay cache scan: 2 shared library file(s) indexed [arch=linux-x64]\n"),
              std::string::npos)
        << inventory;
    EXPECT_NE(inventory.find("  [0] 00100000_00000001.so (region=0x00100000, functions=1)\n"), std::string::npos);
    EXPECT_NE(inventory.find("  [1] 00101000_00000002.so (region=0x00101000, functions=1)\n"), std::string::npos);
    EXPECT_EQ(dispatch(kBase), 1);
    EXPECT_EQ(ctx.gpr[2], 1u);
    // The KUSEG entry runs only through a KUSEG address, and counts as a segment run.
    EXPECT_EQ(dispatch(0x80101000u), 0);
    EXPECT_EQ(dispatch(0x00101000u), 1);
    EXPECT_EQ(ctx.gpr[2], 2u);
    EXPECT_EQ(overlay_loader_segment_native(), 1u);
    EXPECT_GE(overlay_loader_segment_alias_interp(), 0u);
    // Addresses in no segment an entry may have go to the interpreter at once.
    const uint64_t before = counters().interp, alias = overlay_loader_segment_alias_interp();
    EXPECT_EQ(dispatch(0xC0100000u), 0);
    EXPECT_EQ(dispatch(0x20100000u), 0);
    EXPECT_EQ(counters().interp, before + 2);
    EXPECT_EQ(overlay_loader_segment_alias_interp(), alias + 2);
}

// A manifest naming another segment than its folder leaves its object unindexed, with the message; objects only
// under another code-generation tag leave the index empty and name both tags.
TEST_F(Loader, SegmentMismatchAndForeignCodegenTag) {
    put_leaf(kBase);
    Unit u{{{0xA0100000u, 1, {{kBase, 12}}, ""}}};
    u.segment_line = "S A0000000";
    build(folder(), "00100000_00000001.so", u);
    start();
    EXPECT_NE(msg().find("names segment 0xA0000000, its directory 0x80000000 -- left to the interpreter"),
              std::string::npos)
        << msg();
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 0);

    overlay_loader_reset_for_test(0, 0, 0, 0, 0);
    fs::remove_all(cache);
    Unit k0{{leaf(kBase, 1)}};
    build(folder("gcc", nullptr, "cg17_0bea7895_gc00000000_f2"), "00100000_00000001.so", k0);
    start();
    // The sentence is longer than the message buffer, which keeps its first 255 characters.
    const std::string full = std::string("*** OVERLAY CACHE HASH MISMATCH: this build reads gcc/") + kTag +
                             " but shards exist under gcc/cg17_0bea7895_gc00000000_f2. The autocompile is writing to a "
                             "DIFFERENT codegen/config hash than this runtime reads -> ALL overlays run INTERPRETED "
                             "(slow). Fix overlay_autocompile_cmd's --recompiler/--runtime-include to match THIS "
                             "build's framework.";
    EXPECT_EQ(msg(), full.substr(0, 255));
    EXPECT_EQ(dispatch(kBase), 0);
}

// The preflight loads every cache-named object of a folder without marker once; an object of another ABI is
// dropped from the index (the file stays) and no marker is written, so the next start checks again. Names of
// another form are never loaded, so their constructors never run.
TEST_F(Loader, AbiPreflightAndItsMarker) {
    put_leaf(kBase);
    put_leaf(0x80101000u);
    const fs::path dir = folder();
    const fs::path ran = root / "constructor_ran";
    Unit good{{leaf(kBase, 1)}};
    build(dir, "00100000_00000001.so", good);
    Unit odd{{leaf(0x80101000u, 2)}};
    odd.extra_c = "__attribute__((constructor)) static void ran(void) { FILE* f = fopen(\"" + ran.string() +
                  "\", \"w\"); if (f) fclose(f); }\n";
    build(dir, "0010100G_00000002.so", odd);
    start();
    EXPECT_TRUE(fs::exists(dir / ".abi_0002001e.ok"));
    EXPECT_FALSE(fs::exists(ran));

    overlay_loader_reset_for_test(0, 0, 0, 0, 0);
    fs::remove(dir / ".abi_0002001e.ok");
    Unit stale{{leaf(0x80101000u, 3)}};
    stale.abi = 0x0002001Du;
    const fs::path stale_path = build(dir, "00101000_00000003.so", stale);
    start();
    EXPECT_EQ(msg(), "abi preflight: rejected 1 stale DLL(s), kept 1 in " + dir.string());
    EXPECT_FALSE(fs::exists(dir / ".abi_0002001e.ok"));
    EXPECT_TRUE(fs::exists(stale_path));
    EXPECT_EQ(dispatch(0x80101000u), 0);
    EXPECT_EQ(dispatch(kBase), 1);
}

// Each way an object can fail its manifest refuses the whole object before any of its code runs; the file
// stays on disk and the address stays interpreted.
TEST_F(Loader, ObjectsThatDoNotMatchTheirManifestsAreRefused) {
    struct Case {
        const char* what;
        void (*change)(Unit&);
        const char* message;  // with %s for the object's path
    } cases[] = {
        {"no ABI export", [](Unit& u) { u.export_abi = false; },
         "ABI/flavor mismatch in %s: dll=0x0 runtime=0x2001E — rejecting without pathname deletion"},
        {"another ABI", [](Unit& u) { u.abi = 0x00020011u; },
         "ABI/flavor mismatch in %s: dll=0x20011 runtime=0x2001E — rejecting without pathname deletion"},
        {"a pair export without a P line", [](Unit& u) { u.manifest_pair = false; },
         "DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)"},
        {"a P line without a pair export", [](Unit& u) { u.export_pair = false; },
         "DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)"},
        {"no init", [](Unit& u) { u.export_init = false; }, "no overlay_init in %s"},
        {"a manifest function not exported", [](Unit& u) { u.unexported = {0x80100010u}; },
         "manifest/export mismatch in %s: missing func_80100010 -- rejecting whole DLL"},
        {"no cycle flush", [](Unit& u) { u.export_flush = false; }, "no ABI-v11 cycle flush export in %s"},
    };
    put_leaf(kBase);
    put_leaf(0x80100010u);
    int n = 0;
    for (const Case& c : cases) {
        overlay_loader_reset_for_test(0, 0, 0, 0, 0);
        fs::remove_all(cache);
        Unit u{{leaf(kBase, 1), leaf(0x80100010u, 2)}};
        // Another pair id each time: the test process keeps every loaded object mapped.
        u.pair_id = 0x100 + uint64_t(n);
        c.change(u);
        const fs::path object = build(folder(), "00100000_0000000" + std::to_string(++n) + ".so", u);
        std::ofstream(folder() / ".abi_0002001e.ok").flush();  // checked already: refused only when loaded
        start();
        EXPECT_EQ(dispatch(kBase), 0) << c.what;
        char want[512];
        std::snprintf(want, sizeof want, c.message, object.c_str());
        EXPECT_EQ(msg(), want) << c.what;
        EXPECT_TRUE(fs::exists(object)) << c.what;
        EXPECT_EQ(counters().loads, 0) << c.what;
        EXPECT_EQ(overlay_loader_registered_count(), 0) << c.what;
    }
}

// A loaded object's functions run natively while their bytes are unchanged: the first dispatch loads the
// region, later ones take the generation fast path; a changed word sends the code to the interpreter, the old
// word brings the candidate back, and a restored state makes every candidate check its CRC again.
TEST_F(Loader, NativeWhileTheCodeMatchesInterpretedOnceItChanges) {
    put_leaf(kBase);
    put_leaf(0x80100010u);
    Unit u{{leaf(kBase, 0x11), leaf(0x80100010u, 0x22)}};
    u.extra_exports = {0x80100FF0u};
    build(folder(), "00100000_00000001.so", u);
    start();
    EXPECT_EQ(overlay_loader_is_candidate(0x00100000u), 1);  // indexed before anything is loaded
    EXPECT_EQ(overlay_loader_is_candidate(0x00100004u), 0);
    EXPECT_EQ(dispatch(kBase), 1);
    EXPECT_EQ(ctx.gpr[2], 0x11u);
    EXPECT_EQ(ctx.gpr[3], 0u);  // entered at its entry
    EXPECT_EQ(ctx.pc, 0x80001230u);
    EXPECT_EQ(msg(), "loaded " + (folder() / "00100000_00000001.so").string() + " -> 2 candidates (1 no-manifest)");
    EXPECT_EQ(counters().loads, 1);
    EXPECT_EQ(overlay_loader_registered_count(), 2);
    const uint64_t fast = overlay_loader_gen_fastpath();
    EXPECT_EQ(dispatch(0x80100010u), 1);
    EXPECT_EQ(ctx.gpr[2], 0x22u);
    EXPECT_EQ(overlay_loader_gen_fastpath(), fast + 1);

    psx_write_word(0x80100000u, 0x24820002u);  // addiu v0, a0, 2
    EXPECT_EQ(dispatch(kBase), 0);
    Counters c = counters();
    EXPECT_EQ(c.stale, 1u);
    EXPECT_EQ(c.invalidations, 1);
    EXPECT_EQ(overlay_loader_registered_count(), 1);
    EXPECT_EQ(dispatch(kBase), 0);  // pages unchanged since it failed: no CRC
    EXPECT_EQ(counters().stale, 1u);
    psx_write_word(0x80100000u, 0x24820001u);
    EXPECT_EQ(dispatch(kBase), 1);
    EXPECT_EQ(counters().revalidations, 1);
    EXPECT_EQ(overlay_loader_registered_count(), 2);

    // The same bytes written again: rechecked, still valid, and fast again after.
    psx_write_word(0x80100010u, 0x24820001u);
    int rehashes0 = 0, rehashes1 = 0, rehashes2 = 0;
    overlay_loader_get_reload_debug(nullptr, nullptr, nullptr, nullptr, nullptr, &rehashes0, nullptr, nullptr);
    EXPECT_EQ(dispatch(0x80100010u), 1);
    EXPECT_EQ(dispatch(0x80100010u), 1);
    overlay_loader_get_reload_debug(nullptr, nullptr, nullptr, nullptr, nullptr, &rehashes1, nullptr, nullptr);
    EXPECT_EQ(rehashes1, rehashes0 + 1);
    overlay_loader_resync_validation_after_restore();
    EXPECT_EQ(dispatch(kBase), 1);
    EXPECT_EQ(dispatch(0x80100010u), 1);
    overlay_loader_get_reload_debug(nullptr, nullptr, nullptr, nullptr, nullptr, &rehashes2, nullptr, nullptr);
    EXPECT_EQ(rehashes2, rehashes1 + 2);

    // With native execution off, or the entry blocked, nothing runs natively and the would-run count grows.
    overlay_loader_set_native_exec(0);
    EXPECT_EQ(dispatch(kBase), 0);
    overlay_loader_set_native_exec(1);
    EXPECT_EQ(overlay_loader_native_block_add(0x00100000u), 1);
    EXPECT_EQ(dispatch(kBase), 0);
    EXPECT_EQ(overlay_loader_native_block_hits(), 1u);
    overlay_loader_native_block_clear();
    EXPECT_EQ(dispatch(kBase), 1);
}

// A write into the ranges of the function that is running blacklists it once, with its message, and tells the
// function (bit 0 of the noted store pc) to leave after the store as generated code does: the rest of the call
// is the interpreter's, and later calls are interpreted.
TEST_F(Loader, AFunctionThatRewritesItsOwnCodeIsBlacklisted) {
    put_code(kBase, {0x24820001u, 0x03E00008u, 0u, 0u});
    Fn f{kBase,
         5,
         {{kBase, 16}},
         "  *cb->last_store_pc = 0x80100000u; c->write_half(0x80100004u, 0x0008u);\n"
         "  if (*cb->last_store_pc & 1u) { *cb->last_store_pc &= ~1u; c->pc = 0x80100004u; return; }\n"
         "  c->write_half(0x80100006u, 0x03E0u); c->gpr[2] = 5; c->pc = c->gpr[31];\n"};
    build(folder(), "00100000_00000001.so", Unit{{f}});
    start();
    EXPECT_EQ(dispatch(kBase), 1);
    EXPECT_EQ(ctx.pc, 0x80100004u);  // left after the store, not run on to its end
    EXPECT_EQ(ctx.gpr[2], 0u);
    EXPECT_EQ(msg(), "blacklist self-mod entry 0x00100000 (write 0x00100004)");
    int selfmod = 0;
    overlay_loader_get_reload_debug(nullptr, &selfmod, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(selfmod, 1);
    EXPECT_EQ(overlay_loader_registered_count(), 0);
    EXPECT_EQ(dispatch(kBase), 0);
}

// Several entries and resume points of one function: an address inside a candidate's ranges runs it from there
// (pc holds the address) when the candidate's entry is the lowest start of its ranges, never otherwise.
TEST_F(Loader, TheCoveringPathAndItsLowestStartRule) {
    put_code(kBase, {0x24820001u, 0u, 0u, 0x03E00008u, 0u});
    put_code(0x80101000u, {0u, 0x24820001u, 0u, 0x03E00008u, 0u});
    Unit u{{{kBase, 7, {{kBase, 20}}, ""}, {0x80101004u, 8, {{0x80101000u, 20}}, ""}}};
    build(folder(), "00100000_00000001.so", u);
    start();
    overlay_loader_cps_probe_set(0x80100008u);
    EXPECT_EQ(dispatch(0x80100008u), 1);  // loads the region, then runs from the resume point
    EXPECT_EQ(ctx.gpr[2], 7u);
    EXPECT_EQ(ctx.gpr[3], 0x80100008u);
    uint32_t pc = 0, found = 0, inrange = 0;
    uint64_t count = 0;
    int32_t index = 0, nrange = 0, matched = 0, outcome = 0;
    overlay_loader_cps_probe_get(&pc, &count, &found, &index, &nrange, &matched, &outcome, &inrange);
    EXPECT_EQ(pc, 0x00100008u);
    EXPECT_GE(count, 1u);
    EXPECT_EQ(found, 0x00100000u);
    EXPECT_EQ(nrange, 1);
    EXPECT_EQ(matched, 1);
    EXPECT_EQ(outcome, 2);
    EXPECT_EQ(inrange, 1u);
    // The second function's entry lies above its range's start: only its exact entry runs.
    EXPECT_EQ(dispatch(0x80101004u), 1);
    EXPECT_EQ(dispatch(0x80101008u), 0);
    // A probe on an address only the exact path reaches never counts.
    overlay_loader_cps_probe_set(0x80101004u);
    EXPECT_EQ(dispatch(0x80101004u), 1);
    overlay_loader_cps_probe_get(nullptr, &count, nullptr, &index, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(index, -2);
}

// An address nothing serves costs one load attempt, then answers from the miss cache until a generation moves:
// a code write, a load, a rescan or a state load.
TEST_F(Loader, MissCacheAndItsGenerations) {
    put_leaf(kBase);
    start();
    unsigned checked = 0;
    EXPECT_EQ(dispatch(0x80100100u), 0);
    overlay_loader_get_status(nullptr, nullptr, &checked, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr,
                              nullptr);
    EXPECT_EQ(checked, 1u);
    overlay_loader_clear_lazy_miss();  // empties the region list too
    overlay_loader_get_status(nullptr, nullptr, &checked, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr,
                              nullptr);
    EXPECT_EQ(checked, 0u);
    EXPECT_EQ(dispatch(0x80100100u), 0);  // generation moved: tried again
    overlay_loader_get_status(nullptr, nullptr, &checked, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr,
                              nullptr);
    EXPECT_EQ(checked, 1u);
    overlay_loader_rescan();  // nothing new, but the region list restarts
    EXPECT_EQ(dispatch(0x80100100u), 0);
    overlay_loader_get_status(nullptr, nullptr, &checked, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr,
                              nullptr);
    EXPECT_EQ(checked, 1u);
    // Remembered: the next dispatch answers from the miss cache.
    const uint64_t interp = counters().interp;
    EXPECT_EQ(dispatch(0x80100100u), 0);
    EXPECT_EQ(counters().interp, interp + 1);
    // A compiled object arrives and a rescan finds it: the next dispatch loads and runs it.
    build(folder(), "00100000_00000001.so", Unit{{leaf(kBase, 9)}});
    EXPECT_EQ(dispatch(kBase), 0);
    overlay_loader_rescan();
    EXPECT_EQ(dispatch(kBase), 1);
    EXPECT_EQ(ctx.gpr[2], 9u);
}

// The region a missed address belongs to is the run of written pages that ends at its page, never reaching
// below address 0 for low addresses, below page 16 for addresses under the region floor, or below the floor
// for addresses above it; at most 256 distinct bases are listed.
TEST_F(Loader, RegionBases) {
    const uint32_t floor = g_overlay_region_floor;
    struct Case {
        uint32_t written_from, written_to, address, base;
    } cases[] = {
        {0x00000000u, 0x00009000u, 0x00008010u, 0x00000000u}, {0x00090000u, 0x0009B000u, 0x0009A010u, 0x00098000u},
        {0x0000C000u, 0x00051000u, 0x00050010u, 0x00010000u}, {0x00120000u, 0x00124000u, 0x00123010u, 0x00120000u},
        {0x00120000u, 0x00121000u, 0x00123010u, 0x00123000u},  // a page not written between them
    };
    for (const Case& c : cases) {
        overlay_loader_reset_for_test(0, 0, 0, 0, 0);
        rc_test::boot_machine(&ctx);
        g_overlay_region_floor = 0x98000u;
        dirty_ram_mark_executable_range(c.written_from, c.written_to - c.written_from);
        start();
        EXPECT_EQ(dispatch(0x80000000u | c.address), 0);
        uint32_t regions[4] = {};
        int count = 0;
        overlay_loader_get_status(nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, regions, 4, &count, nullptr,
                                  nullptr);
        ASSERT_EQ(count, 1) << std::hex << c.address;
        EXPECT_EQ(regions[0], c.base) << std::hex << c.address;
    }
    g_overlay_region_floor = floor;
    overlay_loader_reset_for_test(0, 0, 0, 0, 0);
    rc_test::boot_machine(&ctx);
    start();
    for (uint32_t i = 0; i < 257; ++i) dispatch(0x80200000u + 0x1000u * i);
    unsigned listed = 0;
    overlay_loader_get_status(nullptr, nullptr, &listed, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(listed, 256u);
}

// While loading is frozen, missed addresses load nothing and rescans do nothing; unfrozen, the same address
// loads.
TEST_F(Loader, TheLoadFreeze) {
    put_leaf(kBase);
    build(folder(), "00100000_00000001.so", Unit{{leaf(kBase, 3)}});
    start();
    EXPECT_EQ(overlay_loader_set_load_freeze(5), 1);
    EXPECT_EQ(overlay_loader_load_frozen(), 1);
    EXPECT_EQ(dispatch(kBase), 0);
    EXPECT_EQ(counters().loads, 0);
    overlay_loader_rescan();
    // A publication prepared before the freeze is dropped at its commit.
    OverlayPreparedDll* p = overlay_loader_prepare_published((folder() / "00100000_00000001.so").c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(overlay_loader_commit_published(p), 0);
    EXPECT_EQ(overlay_loader_set_load_freeze(0), 0);
    overlay_loader_clear_lazy_miss();
    EXPECT_EQ(dispatch(kBase), 1);
    EXPECT_EQ(counters().loads, 1);
}

// Region loading prefers the higher tier; a second object for the same entry registered later stays behind a
// higher-tier one in the entry's chain.
TEST_F(Loader, TierOrderAndTheStaleCandidateInFront) {
    put_leaf(kBase);
    Unit g{{leaf(kBase, 0x6CC)}}, t{{leaf(kBase, 0x7CC)}};
    g.pair_id = 1;
    t.pair_id = 2;
    build(folder("gcc"), "00100000_00000001.so", g);
    const fs::path tcc = build(folder("tcc"), "00100000_00000002.so", t, "/usr/bin/tcc");
    start();
    EXPECT_EQ(dispatch(kBase), 1);
    EXPECT_EQ(ctx.gpr[2], 0x6CCu);
    OverlayPreparedDll* p = overlay_loader_prepare_published(tcc.c_str());
    ASSERT_NE(p, nullptr) << msg();
    EXPECT_EQ(overlay_loader_commit_published(p), 1);
    EXPECT_EQ(dispatch(kBase), 1);
    EXPECT_EQ(ctx.gpr[2], 0x6CCu);
}

// An object whose load fails is marked failed and the same dispatch goes on to the next best one; the failed
// one is never tried again.
TEST_F(Loader, AFailedLoadFallsToTheNextBestObject) {
    put_leaf(kBase);
    put_leaf(0x80100010u);
    Unit broken{{leaf(kBase, 0x6CC), leaf(0x80100010u, 0x6DD)}}, good{{leaf(kBase, 0x7CC)}};
    broken.export_flush = false;
    broken.pair_id = 3;
    good.pair_id = 4;
    build(folder("gcc"), "00100000_00000003.so", broken);
    const fs::path tcc = build(folder("tcc"), "00100000_00000004.so", good, "/usr/bin/tcc");
    start();
    EXPECT_EQ(dispatch(kBase), 1);
    EXPECT_EQ(ctx.gpr[2], 0x7CCu);
    EXPECT_EQ(msg(), "loaded " + tcc.string() + " -> 1 candidates (0 no-manifest)");
    // Only the failed object holds this entry: it is not loaded again.
    EXPECT_EQ(dispatch(0x80100010u), 0);
    EXPECT_EQ(msg(), "loaded " + tcc.string() + " -> 1 candidates (0 no-manifest)");
    EXPECT_EQ(counters().loads, 1);
}

// Two candidates for one entry compiled from different spans: when the preferred one's bytes change, it is
// counted stale and set unvalidated, and the next one in the chain runs.
TEST_F(Loader, AStaleCandidateInFrontLetsTheNextOneRun) {
    put_code(kBase, {0x24820001u, 0x03E00008u, 0u, 0x24030005u});
    Unit g{{{kBase, 0x6CC, {{kBase, 16}}, ""}}}, t{{leaf(kBase, 0x7CC)}};
    g.pair_id = 1;
    t.pair_id = 2;
    build(folder("gcc"), "00100000_00000001.so", g);
    const fs::path tcc = build(folder("tcc"), "00100000_00000002.so", t, "/usr/bin/tcc");
    start();
    EXPECT_EQ(dispatch(kBase), 1);
    EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(tcc.c_str())), 1);
    psx_write_word(0x8010000Cu, 0x24030006u);  // only the gcc span holds this word
    EXPECT_EQ(dispatch(kBase), 1);
    EXPECT_EQ(ctx.gpr[2], 0x7CCu);
    EXPECT_EQ(counters().stale, 1u);
    EXPECT_EQ(counters().invalidations, 1);
    EXPECT_EQ(overlay_loader_registered_count(), 1);
}

// A function that cannot run from the address it was given reports it and returns: the dispatch answers 0 and
// the native count is taken back.
TEST_F(Loader, ABadEntryFallsBackToTheInterpreter) {
    put_leaf(kBase);
    Fn f{kBase, 0, {{kBase, 12}}, "  cb->native_bad_entry(c, 0x80100000u, c->pc);\n"};
    build(folder(), "00100000_00000001.so", Unit{{f}});
    start();
    EXPECT_EQ(dispatch(kBase), 0);
    EXPECT_EQ(counters().native, 0u);
    // Once more with the unit loaded (loading fills the callback table afresh): the report names the owner.
    const BadEntryCatch caught;
    EXPECT_EQ(dispatch(kBase), 0);
    EXPECT_EQ(counters().native, 0u);
    EXPECT_EQ(caught.owner, 0x80100000u);
    EXPECT_EQ(caught.count, 1u);
}

// With performance diagnostics on, native calls are counted per entry; taking the hottest clears the counts.
TEST_F(Loader, HotSpotCounting) {
    set_env("PSX_RUNTIME_PERF_DIAG", "1");
    put_leaf(kBase);
    put_leaf(0x80100010u);
    build(folder(), "00100000_00000001.so", Unit{{leaf(kBase, 1), leaf(0x80100010u, 2)}});
    start();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dispatch(0x80100010u), 1);
    EXPECT_EQ(dispatch(kBase), 1);
    uint32_t addr = 0;
    uint64_t count = 0;
    EXPECT_EQ(overlay_loader_take_hot_native(&addr, &count), 3u);
    EXPECT_EQ(addr, 0x00100010u);
    EXPECT_EQ(overlay_loader_take_hot_native(&addr, &count), 0u);
}

// An identical object (same tier, provenance, pair id and records) is dropped after its checks and shares the
// loaded object's candidates; publishing the same path twice loads nothing the second time.
TEST_F(Loader, PairAliasingAndPublishingTwice) {
    put_leaf(kBase);
    Unit u{{leaf(kBase, 1)}};
    u.pair_id = 0xABCDEF;
    build(folder(), "00100000_00000001.so", u);
    // A copy keeps its name: the pair id is bound to the name's region and CRC.
    const fs::path copy = folder() / "copy" / "00100000_00000001.so";
    fs::create_directories(copy.parent_path());
    fs::copy_file(folder() / "00100000_00000001.so", copy);
    fs::copy_file(folder() / "00100000_00000001.ranges", copy.parent_path() / "00100000_00000001.ranges");
    // The copy is older, so region loading takes the original.
    fs::last_write_time(copy, fs::last_write_time(folder() / "00100000_00000001.so") - std::chrono::hours(1));
    start();
    EXPECT_EQ(dispatch(kBase), 1);
    EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(copy.c_str())), -1);
    EXPECT_EQ(overlay_loader_pair_aliases(), 1u);
    EXPECT_EQ(msg(), "validated duplicate overlay pair in " + copy.string() + " -- reusing canonical candidate bundle");
    EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(copy.c_str())), 0);
    EXPECT_EQ(counters().loads, 1);
}

// Objects published one after the other are each loaded from their own file, though the descriptor each was
// opened with has the same number.
TEST_F(Loader, SuccessivePublicationsLoadTheirOwnObjects) {
    put_leaf(kBase);
    put_leaf(0x80101000u);
    Unit a{{leaf(kBase, 0xA)}}, b{{leaf(0x80101000u, 0xB)}};
    a.pair_id = 10;
    b.pair_id = 11;
    start();
    const fs::path first = build(folder(), "00100000_0000000A.so", a);
    const fs::path second = build(folder(), "00101000_0000000B.so", b);
    EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(first.c_str())), 1) << msg();
    EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(second.c_str())), 1) << msg();
    EXPECT_EQ(dispatch(kBase), 1);
    EXPECT_EQ(ctx.gpr[2], 0xAu);
    EXPECT_EQ(dispatch(0x80101000u), 1);
    EXPECT_EQ(ctx.gpr[2], 0xBu);
    // A prepared record that is discarded leaves nothing registered.
    overlay_loader_discard_prepared(overlay_loader_prepare_published(second.c_str()));
    EXPECT_EQ(counters().loads, 2);
}

// Publication accepts only a cache-named object inside the cache root, checked through the descriptor it is
// loaded from.
TEST_F(Loader, PublicationRefusals) {
    put_leaf(kBase);
    Unit u{{leaf(kBase, 1)}};
    const fs::path outside_dir = root / "outside";
    fs::create_directories(outside_dir);
    const fs::path outside = build(outside_dir, "00100000_00000001.so", u);
    fs::create_symlink(outside_dir, folder() / "link");
    const fs::path badname = folder() / "blob.so";
    fs::copy_file(outside, badname);
    start();
    char canonical[768];
    struct Case {
        const char* what;
        std::string path;
    } cases[] = {
        {"outside the root", outside.string()},
        {"a link leaving the root", (folder() / "link" / "00100000_00000001.so").string()},
        {"the root itself", cache.string()},
        {"another name", badname.string()},
        {"nothing", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(published_path_valid(c.path.c_str(), canonical), 0) << c.what;
        EXPECT_EQ(overlay_loader_prepare_published(c.path.c_str()), nullptr) << c.what;
    }
    overlay_loader_discard_prepared(nullptr);
    EXPECT_EQ(overlay_loader_commit_published(nullptr), 0);
    EXPECT_EQ(counters().loads, 0);
}

// Native code comes only from files of this user in folders of this user that nobody else may write.
TEST_F(Loader, ObjectsOthersCouldHaveWrittenAreRefused) {
    put_leaf(kBase);
    const fs::path object = build(folder(), "00100000_00000001.so", Unit{{leaf(kBase, 1)}});
    fs::permissions(cache / kGame, fs::perms::others_write, fs::perm_options::add);
    ::testing::internal::CaptureStderr();
    start();
    EXPECT_EQ(dispatch(kBase), 0);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(msg().find("a folder on its path is owned by another user or writable by group or others"),
              std::string::npos)
        << msg();
    // The printed line names the folder at fault.
    EXPECT_NE(said.find("refusing " + object.string() +
                        ": a folder on its path is owned by another user or writable by group or others: " +
                        fs::canonical(cache / kGame).string() + " -- its code stays interpreted\n"),
              std::string::npos)
        << said;
    fs::permissions(cache / kGame, fs::perms::others_write, fs::perm_options::remove);
    overlay_loader_reset_for_test(0, 0, 0, 0, 0);
    if (::geteuid() != 0) GTEST_SKIP() << "handing a file to another user needs root";
    ASSERT_EQ(::chown(object.c_str(), 12345, 12345), 0);
    start();
    EXPECT_EQ(dispatch(kBase), 0);
    EXPECT_NE(msg().find("the file is owned by another user or writable by group or others"), std::string::npos)
        << msg();
}

// Tables that fill up leave code to the interpreter with their messages: a cache object that no longer fits
// the candidate table is suppressed before it is loaded; when the page links run out, candidates are still
// registered and found by the covering path's full scan.
TEST_F(Loader, FullTables) {
    put_leaf(kBase);
    put_leaf(0x80100010u);
    put_leaf(0x80100020u);
    Unit three{{leaf(kBase, 1), leaf(0x80100010u, 2), leaf(0x80100020u, 3)}};
    const fs::path object = build(folder(), "00100000_00000001.so", three);
    overlay_loader_reset_for_test(2, 64, 64, 64, 64);
    start();
    EXPECT_EQ(dispatch(kBase), 0);
    EXPECT_EQ(msg(), "*** CANDIDATE TABLE SHORTFALL (2): suppressing " + object.string() +
                         " (3 manifest candidates, 2 slots remain); native coverage is falling back to the "
                         "interpreter");
    EXPECT_EQ(overlay_loader_candidate_overflow(), 3u);
    EXPECT_TRUE(fs::exists(object));

    overlay_loader_reset_for_test(64, 2, 64, 64, 64);
    start();
    EXPECT_EQ(dispatch(kBase), 1);
    EXPECT_EQ(overlay_loader_range_link_count(), 2);
    EXPECT_EQ(overlay_loader_range_index_overflow(), 1);
    EXPECT_EQ(dispatch(0x80100028u), 1);  // covering, found by the full scan
    EXPECT_EQ(ctx.gpr[2], 3u);

    // A full index ignores further objects with its message.
    overlay_loader_reset_for_test(64, 64, 64, 64, 1);
    build(folder(), "00100000_00000002.so", Unit{{leaf(kBase, 4)}});
    start();
    EXPECT_EQ(msg().rfind("*** CACHE INDEX FULL (1): further DLLs in " + folder().string(), 0), 0u) << msg();
}

// A sidecar that marks an object BIOS-resident loads it at start-up, but only when the marker lies in its
// first 255 bytes.
TEST_F(Loader, BiosResidentShardsLoadAtStart) {
    put_leaf(kBase);
    put_leaf(0x80101000u);
    build(folder(), "00100000_00000001.so", Unit{{leaf(kBase, 1)}});
    Unit late{{leaf(0x80101000u, 2)}};
    late.pair_id = 77;
    build(folder(), "00101000_00000002.so", late);
    std::ofstream(folder() / "00100000_00000001.resident") << "kelvardin bios resident shard v1\n";
    std::ofstream(folder() / "00101000_00000002.resident")
        << std::string(250, ' ') << "kelvardin bios resident shard v1";
    start();
    EXPECT_EQ(msg(), "preloaded 1 exact-guarded BIOS resident shard(s), 1 candidates");
    EXPECT_EQ(counters().loads, 1);
}

// The settings read at start: the block list's seeding and the interrupt policy's switches.
TEST_F(Loader, StartUpSettings) {
    set_env("PSX_NATIVE_BLOCK", "0x80100000, 0x00100000\t0");
    start();
    uint32_t list[4] = {};
    EXPECT_EQ(overlay_loader_native_block_list(list, 4), 1);
    EXPECT_EQ(list[0], 0x00100000u);

    struct Case {
        const char* suppress;
        const char* ratelimit;
        int on;
        uint32_t limit;
    } cases[] = {{"1", "5", 1, 0}, {nullptr, "0", 1, 1}, {"0", nullptr, 0, 0}, {nullptr, "0x10", 1, 16}};
    for (const Case& c : cases) {
        overlay_loader_reset_for_test(0, 0, 0, 0, 0);
        ::unsetenv("PSX_OVERLAY_IRQ_SUPPRESS");
        ::unsetenv("PSX_OVERLAY_IRQ_RATELIMIT");
        if (c.suppress) set_env("PSX_OVERLAY_IRQ_SUPPRESS", c.suppress);
        if (c.ratelimit) set_env("PSX_OVERLAY_IRQ_RATELIMIT", c.ratelimit);
        start();
        int on = -1;
        uint32_t limit = 99;
        overlay_loader_get_irq_suppress(&on, &limit, nullptr);
        EXPECT_EQ(on, c.on) << (c.suppress ? c.suppress : "-") << " " << (c.ratelimit ? c.ratelimit : "-");
        EXPECT_EQ(limit, c.limit) << (c.suppress ? c.suppress : "-") << " " << (c.ratelimit ? c.ratelimit : "-");
    }
}

TEST_F(Loader, TheBlockList) {
    EXPECT_EQ(overlay_loader_native_block_add(0x80100000u), 1);
    EXPECT_EQ(overlay_loader_native_block_add(0x00100000u), 1);
    for (uint32_t i = 1; i < 64; ++i) EXPECT_EQ(overlay_loader_native_block_add(0x00200000u + 4 * i), int(i + 1));
    EXPECT_EQ(overlay_loader_native_block_add(0x00300000u), -1);
    EXPECT_EQ(overlay_loader_native_block_list(nullptr, 0), 64);
    overlay_loader_set_native_nesting(65, 0x1234);
    uint32_t depth = 9, inprogress = 0;
    overlay_loader_native_nesting(&depth, &inprogress);
    EXPECT_EQ(depth, 0u);
    EXPECT_EQ(inprogress, 0x1234u);
}

// The interpreter's call hook runs a known entry inside a call unit and leaves the unit depth as it found it;
// unknown targets are left to the interpreter without a dispatch.
TEST_F(Loader, TheCallHook) {
    put_leaf(kBase);
    build(folder(), "00100000_00000001.so", Unit{{leaf(kBase, 4)}});
    start();
    g_call_unit_depth = 0;
    const uint64_t interp = counters().interp;
    EXPECT_EQ(overlay_loader_call_native(&ctx, 0x80100100u), 0);
    EXPECT_EQ(counters().interp, interp);
    ctx.gpr[31] = 0x80001230u;
    EXPECT_EQ(overlay_loader_call_native(&ctx, kBase), 1);  // known from its manifest, loaded on the way
    EXPECT_EQ(ctx.gpr[2], 4u);
    EXPECT_EQ(g_call_unit_depth, 0u);
    overlay_loader_set_native_exec(0);
    EXPECT_EQ(overlay_loader_call_native(&ctx, kBase), 0);
}

// The compile driver with real objects: a compiler announces two objects that did not exist when the cache
// was scanned; each poll commits one, whose function then runs natively, and the run counts as a success.
TEST_F(Loader, TheCompileDriverCommitsAnnouncedObjectsOnePerPoll) {
    put_leaf(kBase);
    put_leaf(0x80100010u);
    Unit a{{leaf(kBase, 0x6CC)}}, b{{leaf(0x80100010u, 0x6DD)}};
    a.pair_id = 5;
    b.pair_id = 6;
    start();
    const fs::path first = build(folder("gcc"), "00100000_00000005.so", a);
    const fs::path second = build(folder("gcc"), "00100000_00000006.so", b);
    autocompile_reset_for_test();
    const std::string cmd = "echo 'PSX_SHARD_PUBLISHED " + first.string() + "'; echo 'PSX_SHARD_PUBLISHED " +
                            second.string() + "'; echo 'PSX_SHARD_RESULT ok=2 failed=0 skipped=0'";
    autocompile_configure(cmd.c_str(), root.c_str());
    ASSERT_EQ(autocompile_request(), 1);
    autocompile_wait_for_test();
    autocompile_poll_main();
    EXPECT_EQ(counters().loads, 1);  // the poll's commit loaded it, before any dispatch asked
    EXPECT_EQ(dispatch(kBase), 1) << msg();
    EXPECT_EQ(ctx.gpr[2], 0x6CCu);
    autocompile_wait_for_test();
    autocompile_poll_main();
    EXPECT_EQ(dispatch(0x80100010u), 1) << msg();
    EXPECT_EQ(ctx.gpr[2], 0x6DDu);
    while (autocompile_busy()) {
        autocompile_wait_for_test();
        autocompile_poll_main();
    }
    char status[8192];
    autocompile_status_json(status, sizeof status);
    EXPECT_NE(std::string(status).find("\"runs\":1,\"fails\":0,"), std::string::npos) << status;
    EXPECT_NE(std::string(status).find("\"publish_prepare_count\":2,\"publish_prepare_fail\":0"), std::string::npos)
        << status;
    EXPECT_NE(std::string(status).find("\"publish_ready_highwater\":1,"), std::string::npos) << status;
    autocompile_reset_for_test();
}

// Fingerprints: each call through the call hook leaves one record, the file lists exactly the calls made, the
// first with seq 0, and each CRC covers r1..r31, HI and LO but not r0. The switch is read from the environment:
// set, non-empty and not beginning with "0".
TEST_F(Loader, FingerprintsOfCallsAndTheirFile) {
    struct {
        const char* value;
        int on;
    } switches[] = {{"", 0}, {"0", 0}, {"0x1", 0}, {"1", 1}, {"yes", 1}};
    for (const auto& s : switches) {
        set_env("PSX_OVERLAY_FP_LOG", s.value);
        overlay_loader_reset_for_test(0, 0, 0, 0, 0);
        EXPECT_EQ(overlay_fp_enabled(), s.on) << '"' << s.value << '"';
    }

    CPUState a{}, b{};
    a.gpr[5] = b.gpr[5] = 7;
    b.gpr[0] = 1;  // r0 is left out
    EXPECT_EQ(regs_crc(&a), regs_crc(&b));
    b.lo = 1;
    EXPECT_NE(regs_crc(&a), regs_crc(&b));

    put_leaf(kBase);
    build(folder(), "00100000_00000001.so", Unit{{leaf(kBase, 4)}});
    start();
    const fs::path file = root / "fp.json";
    std::vector<uint32_t> in_crc, out_crc;
    for (uint32_t arg : {0x10u, 0x20u, 0x30u}) {
        ctx.gpr[4] = arg;
        ctx.gpr[31] = 0x80001230u;
        in_crc.push_back(regs_crc(&ctx));
        ASSERT_EQ(overlay_loader_call_native(&ctx, kBase), 1) << msg();
        out_crc.push_back(regs_crc(&ctx));
    }
    ASSERT_EQ(overlay_loader_write_fp_file(file.c_str()), 3);
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.rfind("[{\"seq\":0,", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 4), "]}]\n");
    size_t records = 0;
    for (size_t at = text.find("\"seq\":"); at != std::string::npos; at = text.find("\"seq\":", at + 1)) ++records;
    EXPECT_EQ(records, 3u);
    for (int k = 0; k < 3; ++k) {
        const std::string head = std::string(k ? ",\n" : "[") + "{\"seq\":" + std::to_string(k) + ",";
        const size_t at = text.find(head);
        ASSERT_NE(at, std::string::npos) << k;
        const std::string rec = text.substr(at, text.find('}', at) - at);
        EXPECT_NE(rec.find("\"addr\":\"0x00100000\",\"in\":\"0x" + hex8(in_crc[k]) + "\",\"out\":\"0x" +
                           hex8(out_crc[k]) + "\",\"native\":1,\"in_regs\":[\"0x00000000\","),
                  std::string::npos)
            << rec;
        EXPECT_NE(rec.find("\"0x" + hex8(0x10u * (k + 1)) + "\""), std::string::npos) << rec;  // a0 before
    }
    EXPECT_EQ(overlay_loader_write_fp_file((root / "no" / "fp.json").c_str()), -1);
}

// The debug dumps: the native ring newest first, the candidate table with the CRC of RAM now (and its mismatch
// once the code changes), the candidates of one entry, and the lazily indexed records of one address with the
// object's file name. A buffer too small for an entry gets none.
TEST_F(Loader, DumpsOfTheRingTheCandidatesAndOneAddress) {
    put_leaf(kBase);
    build(folder(), "00100000_00000001.so", Unit{{leaf(kBase, 4)}});
    start();
    ASSERT_EQ(dispatch(kBase), 1) << msg();
    ASSERT_EQ(dispatch(kBase), 1) << msg();
    char buf[8192];
    overlay_loader_dump_native_ring(buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("\"calls_total\":2,"), std::string::npos) << buf;
    EXPECT_NE(std::string(buf).find("\"recent\":[{\"addr\":\"0x00100000\",\"crc\":\"0x"), std::string::npos) << buf;
    EXPECT_NE(std::string(buf).find("\"seq\":2,\"returned\":1},{\"addr\""), std::string::npos) << buf;
    EXPECT_NE(std::string(buf).find("\"seq\":1,\"returned\":1}]}"), std::string::npos) << buf;

    const std::string crc = hex8(crc_of({{kBase, 12}}));
    overlay_loader_dump_candidates(buf, sizeof buf);
    EXPECT_EQ(std::string(buf).rfind("[{\"addr\":\"0x00100000\",\"state\":0,\"nranges\":1,\"crc\":\"0x" + crc +
                                         "\",\"live\":\"0x" + crc + "\",\"match\":1,",
                                     0),
              0u)
        << buf;
    EXPECT_EQ(overlay_loader_dump_candidates(buf, 100), 2);
    EXPECT_STREQ(buf, "[]");

    overlay_loader_dump_candidates_at(kBase, buf, sizeof buf);
    EXPECT_EQ(std::string(buf).rfind("[{\"index\":0,\"addr\":\"0x00100000\",\"seg\":\"0x80000000\",\"state\":0,", 0),
              0u)
        << buf;
    overlay_loader_dump_candidates_at(kBase + 4, buf, sizeof buf);
    EXPECT_STREQ(buf, "[]");

    overlay_loader_dump_lazy_at(kBase, buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("\"entry\":\"0x80100000\",\"file\":\"00100000_00000001.so\",\"funcs\":1,"
                                    "\"indexed\":1,\"loaded\":1,\"crc\":\"0x" +
                                    crc + "\",\"live\":\"0x" + crc + "\",\"match\":1,\"contains\":1}]}"),
              std::string::npos)
        << buf;
    overlay_loader_dump_lazy_at(kBase + 4, buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("\"entries\":[]}"), std::string::npos) << buf;

    psx_write_word(kBase + 4, 0x03E00009u);  // the code changes: the live CRC no longer matches
    overlay_loader_dump_candidates(buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("\"match\":0,"), std::string::npos) << buf;
    EXPECT_EQ(std::string(buf).find("\"live\":\"0x" + crc + "\""), std::string::npos) << buf;
}

}  // namespace
