// The boot shell's music on our own ROM: module loading, the music clock and controls, the tracker's tick
// with its row and per-tick effects, on small modules written by the music script (tools/tracker), each
// run natively (generated shell routines) and interpreted in lockstep at every exit, with the writes to the
// sound unit and the DMA controller compared between the two runs; and the built-in module heard in the
// sound unit's output.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cpu/dispatch.h"
#include "cpu/interpreter.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "tests/rom/rom_machine.h"

extern "C" void ZidiZEDO_func_1FC0CC98(CPUState* ctx);
extern "C" void ZidiZEDO_func_1FC0CC98_cont_BFC0CCD4(CPUState* ctx);

namespace {

using namespace rom_test;

// Routines (RAM entries).
constexpr uint32_t kMusicStart = 0x80032740u, kMusicPoll = 0x80032798u, kMusicEnd = 0x80032874u;
constexpr uint32_t kRequest2 = 0x8003288Cu, kMusicOn = 0x800328ECu, kOffRequest3 = 0x80032920u,
                   kOffRequest4 = 0x80032978u;
constexpr uint32_t kVoiceVolume = 0x80032A50u, kTempo = 0x80032AC0u;
constexpr uint32_t kLoad = 0x80033198u, kLoadEntry = 0x80033384u, kStop = 0x8003338Cu, kTick = 0x800333C4u;

// Player variables (physical RAM addresses).
constexpr uint32_t vMusicOn = 0x43D3C, vInterval = 0x43D44, vLoopCount = 0x43D4C, vDelay = 0x43D54,
                   vJumpOrder = 0x43D58, vJumpPending = 0x43D5C, vBreakPending = 0x43D64, vRowPtr = 0x43D68,
                   vTick = 0x43D70, vSpeed = 0x43D74, vRow = 0x43D78, vPattern = 0x43D7C, vOrderPos = 0x43D80,
                   vSongLength = 0x43D84, vChannelCount = 0x43D88, vSavedMode = 0x44E84, vNextTick = 0x44E86,
                   vChannels = 0x44E88, vOrderTable = 0x45008, vSamples = 0x4500C;
constexpr uint32_t kModule = 0x100000;  // where a test module lies (physical)

// One I/O write as the guest made it.
struct IoWrite {
    uint32_t address, value;
    bool operator==(const IoWrite& o) const { return address == o.address && value == o.value; }
};
std::vector<IoWrite> g_io;
void (*s_write_word)(uint32_t, uint32_t);
void (*s_write_half)(uint32_t, uint32_t);
void note(uint32_t a, uint32_t v) {
    const uint32_t p = a & 0x1FFFFFFFu;
    if (p >= 0x1F801000u && p < 0x1F802000u) g_io.push_back({p, v});
}
void traced_word(uint32_t a, uint32_t v) {
    note(a, v);
    s_write_word(a, v);
}
void traced_half(uint32_t a, uint32_t v) {
    note(a, v & 0xFFFFu);
    s_write_half(a, v);
}

std::ostream& operator<<(std::ostream& os, const IoWrite& w) {
    char b[40];
    std::snprintf(b, sizeof b, "{%08X <- %04X}", w.address, w.value);
    return os << b;
}

uint32_t voice_reg(int v, uint32_t field) { return 0x1F801C00u + 16u * uint32_t(v) + field; }
uint32_t pitch_of(int32_t period) { return uint32_t(((7093789 / (2 * period)) << 12) / 44100) & 0xFFFFu; }
uint32_t volume_of(int v) { return uint32_t(v * 128); }  // the register value for volume v at master volume 0x8000
uint16_t table_period(int index) {
    const uint32_t w = ram_word((0x437D4u + 2u * uint32_t(index)) & ~3u);
    return uint16_t(index & 1 ? w >> 16 : w);
}

std::vector<uint8_t> module_file(const std::string& name) {
    std::ifstream in(std::string(ZP_MUSIC_MODULES) + "/" + name + ".mod", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint8_t peek8(uint32_t a) { return ram()[a]; }
uint16_t peek16(uint32_t a) { return uint16_t(ram()[a] | ram()[a + 1] << 8); }
uint32_t peek32(uint32_t a) { return ram_word(a); }
void poke8(uint32_t a, uint8_t v) { ram()[a] = v; }
void poke16(uint32_t a, uint16_t v) { std::memcpy(ram() + a, &v, 2); }
void poke32(uint32_t a, uint32_t v) { std::memcpy(ram() + a, &v, 4); }
uint32_t record(int channel, uint32_t field) { return vChannels + 16u * uint32_t(channel) + field; }

// The machine of every case: our ROM, the shell's image copied to RAM as the kernel copies it, the module
// at kModule, writes to the I/O space traced.
void prepare(CPUState* ctx, const std::vector<uint8_t>& module) {
    boot(ctx);
    copy_kernel();
    std::memcpy(ram() + 0x30000, rom_bytes().data() + 0xA500, 0x13D44);
    if (!module.empty()) std::memcpy(ram() + kModule, module.data(), module.size());
    ctx->cop0[PSX_COP0_SR] = 0;
    ctx->gpr[29] = 0x801FFF00u;
    s_write_word = ctx->write_word;
    s_write_half = ctx->write_half;
    ctx->write_word = traced_word;
    ctx->write_half = traced_half;
    psx_write_word(0x1F801814u, 0x08000000u);  // GP1(08): an NTSC display, whatever an earlier case chose
    psx_write_half(0x1F801114u, 0);            // root counter 1 from its reset state, likewise
    spu_set_output_gate(nullptr);
    g_io.clear();
}

// One call of a shell routine: its entry, a0 and a1, and what the case changes first (in both runs alike).
struct Call {
    uint32_t entry;
    uint32_t a0 = 0, a1 = 0;
    std::function<void(CPUState*)> before = {};
};

struct CallResult {
    std::vector<IoWrite> io;
    uint32_t v0;
};

void begin_call(CPUState* ctx, const Call& call) {
    if (call.before) call.before(ctx);
    ctx->gpr[4] = call.a0;
    ctx->gpr[5] = call.a1;
    ctx->gpr[31] = kSentinel;
    g_io.clear();
}

// Runs the calls one after another natively, then interpreted from the same start, comparing every exit
// and each call's I/O writes. `after` sees the native state after each call.
std::vector<CallResult> run_calls(const std::string& what, const std::vector<uint8_t>& module,
                                  const std::vector<Call>& calls,
                                  const std::function<void(size_t, const CPUState&)>& after = {}) {
    std::vector<CallResult> results;
    std::vector<std::vector<Exit>> exits;
    CPUState ctx{};
    prepare(&ctx, module);
    for (size_t k = 0; k < calls.size(); ++k) {
        begin_call(&ctx, calls[k]);
        exits.push_back(run_native(&ctx, calls[k].entry, kSentinel, 100000));
        results.push_back({g_io, ctx.gpr[2]});
        if (::testing::Test::HasFailure()) return results;
        if (after) {
            SCOPED_TRACE(what + " call " + std::to_string(k));
            after(k, ctx);
        }
    }
    CPUState interp{};
    prepare(&interp, module);
    for (size_t k = 0; k < calls.size(); ++k) {
        begin_call(&interp, calls[k]);
        interp.pc = calls[k].entry;
        lockstep_from(&interp, exits[k], what + " call " + std::to_string(k));
        EXPECT_EQ(g_io, results[k].io) << what << " call " << k << ": the interpreted run wrote otherwise";
        if (::testing::Test::HasFailure()) break;
    }
    return results;
}

// A module load followed by `ticks` player ticks; `before_ticks` changes the state after the load.
std::vector<CallResult> play(const std::string& name, int ticks,
                             const std::function<void(CPUState*)>& before_ticks = {},
                             const std::function<void(size_t, const CPUState&)>& after = {}) {
    std::vector<Call> calls{{kLoadEntry, 0x80000000u | kModule}};
    for (int t = 0; t < ticks; ++t) calls.push_back({kTick, 0, 0, t == 0 ? before_ticks : nullptr});
    return run_calls(name, module_file(name), calls, after);
}

std::vector<IoWrite> only(const std::vector<IoWrite>& io, uint32_t lo, uint32_t hi) {
    std::vector<IoWrite> out;
    for (const IoWrite& w : io)
        if (w.address >= lo && w.address < hi) out.push_back(w);
    return out;
}
std::vector<IoWrite> voice_writes(const std::vector<IoWrite>& io, int v) {
    return only(io, voice_reg(v, 0), voice_reg(v, 16));
}
std::vector<IoWrite> writes_to(const std::vector<IoWrite>& io, uint32_t address) {
    return only(io, address, address + 1);
}

// ---- loading ------------------------------------------------------------------------------------------------

TEST(ShellMusicLoad, SignaturesDecideTheChannelCountAndRefusedModulesChangeNothingButTheSoundUnit) {
    struct Sig {
        const char* module;
        uint32_t channels;  // 0: refused
    };
    for (const Sig& s : {Sig{"sig_hit0", 0}, Sig{"sig_hm00", 0}, Sig{"sig_hm25", 0}, Sig{"samples_too_big", 0},
                         Sig{"sig_hit4", 4}, Sig{"sig_hm12", 12}}) {
        SCOPED_TRACE(s.module);
        auto marks = [](CPUState*) {
            poke32(vRow, 0x55);
            poke32(vSongLength, 0x66);
            poke32(vChannelCount, 7);
            poke8(record(0, 7), 0xAA);
        };
        const auto r = run_calls(s.module, module_file(s.module), {{kLoadEntry, 0x80000000u | kModule, 0, marks}},
                                 [&](size_t, const CPUState& ctx) {
                                     EXPECT_EQ(peek32(vChannelCount), s.channels);
                                     EXPECT_EQ(ctx.gpr[2] != 0, s.channels != 0);
                                     EXPECT_EQ(peek32(vRow), s.channels ? 0u : 0x55u);
                                     EXPECT_EQ(peek32(vSongLength), s.channels ? 1u : 0x66u);
                                     EXPECT_EQ(peek8(record(0, 7)), s.channels ? 0u : 0xAAu);
                                 });
        ASSERT_EQ(r.size(), 1u);
        // The sound-unit set-up ran either way: every voice keyed off, the unit enabled last.
        const auto keyoff = writes_to(r[0].io, 0x1F801D8Cu);
        ASSERT_EQ(keyoff.size(), 1u);
        EXPECT_EQ(keyoff[0].value, 0xFFFFu);
        const auto spucnt = writes_to(r[0].io, 0x1F801DAAu);
        ASSERT_FALSE(spucnt.empty());
        EXPECT_EQ(spucnt.back().value, s.channels ? 0xC000u : 0x8000u);
        EXPECT_EQ(writes_to(r[0].io, 0x1F8010C8u).empty(), s.channels == 0) << "a refused module starts no DMA";
    }
}

TEST(ShellMusicLoad, StateAfterLoadSlotsAndTheSampleUpload) {
    // Order entries past the song length count for the pattern count: 3 patterns of 4 channels before the
    // samples; 100 bytes go as two 64-byte blocks.
    const auto r = run_calls("orders_past_length", module_file("orders_past_length"),
                             {{kLoadEntry, 0x80000000u | kModule, 0,
                               [](CPUState*) {
                                   poke32(vJumpPending, 1);
                                   poke32(vBreakPending, 1);
                                   poke32(vLoopCount, 3);
                                   poke8(vDelay, 2);
                                   poke8(record(23, 15), 0xAA);
                               }}},
                             [](size_t, const CPUState&) {
                                 EXPECT_EQ(peek32(vChannelCount), 4u);
                                 EXPECT_EQ(peek32(vSongLength), 1u);
                                 EXPECT_EQ(peek32(vOrderTable), 0x80000000u | (kModule + 952));
                                 EXPECT_EQ(peek32(vOrderPos), 0u);
                                 EXPECT_EQ(peek32(vPattern), 0u);
                                 EXPECT_EQ(peek32(vRow), 0u);
                                 EXPECT_EQ(peek32(vSpeed), 6u);
                                 EXPECT_EQ(peek32(vTick), 6u);
                                 EXPECT_EQ(peek32(vRowPtr), 0x80000000u | (kModule + 1084));
                                 EXPECT_EQ(peek32(vJumpPending) | peek32(vBreakPending) | peek32(vLoopCount), 0u);
                                 EXPECT_EQ(peek8(vDelay), 0u);
                                 EXPECT_EQ(peek8(record(23, 15)), 0u);
                                 EXPECT_EQ(peek32(vInterval), 314u);  // tempo 125, NTSC, region 'A'
                                 EXPECT_EQ(peek16(vSamples), 0x0101u);
                                 EXPECT_EQ(peek8(vSamples + 3), 40u);
                             });
    ASSERT_EQ(r.size(), 1u);
    const std::vector<IoWrite> dma = only(r[0].io, 0x1F8010C0u, 0x1F8010CCu);
    const std::vector<IoWrite> want = {{0x1F8010C0u, 0x80000000u | (kModule + 1084 + 3 * 4 * 256)},
                                       {0x1F8010C4u, 0x00020010u},
                                       {0x1F8010C8u, 0x01000201u}};
    EXPECT_EQ(dma, want);
    EXPECT_EQ(writes_to(r[0].io, 0x1F801DA6u), (std::vector<IoWrite>{{0x1F801DA6u, 0x0202u}}));
    const std::vector<uint8_t> m = module_file("orders_past_length");
    std::vector<uint8_t> sound(100);
    spu_ram_peek(0x1010, sound.data(), 100);
    EXPECT_TRUE(std::equal(sound.begin(), sound.end(), m.begin() + 1084 + 3 * 4 * 256));
}

TEST(ShellMusicLoad, SlotsFollowTheLengthsAndOtherSampleSources) {
    // Lengths 40, 64, 16: slots at 0x1010, 0x1038 and 0x1078 in 16-byte units, the remainder dropped.
    for (uint32_t source : {0u, 0xFFFFFFFFu, 0x80180000u}) {
        SCOPED_TRACE(source);
        const auto r = run_calls("slots_unaligned", module_file("slots_unaligned"),
                                 {{kLoad, 0x80000000u | kModule, source}}, [](size_t, const CPUState&) {
                                     EXPECT_EQ(peek32(vSamples), 0x0A030101u);
                                     EXPECT_EQ(peek32(vSamples + 4), 0x14000103u);
                                     EXPECT_EQ(peek32(vSamples + 8), 0x40000107u);
                                     EXPECT_EQ(peek32(vSamples + 12), 0x00000108u);
                                 });
        ASSERT_EQ(r.size(), 1u);
        const auto base = writes_to(r[0].io, 0x1F8010C0u);
        if (source == 0xFFFFFFFFu) {
            EXPECT_TRUE(base.empty()) << "samples already in sound RAM are not copied";
        } else {
            ASSERT_EQ(base.size(), 1u);
            EXPECT_EQ(base[0].value, source ? source : 0x80000000u | (kModule + 1084 + 4 * 256));
            EXPECT_EQ(writes_to(r[0].io, 0x1F8010C4u)[0].value, 0x00020010u);  // 120 bytes: two blocks
        }
    }
    // No sample data at all: no transfer.
    const auto none = run_calls("samples_none", module_file("samples_none"), {{kLoadEntry, 0x80000000u | kModule}});
    ASSERT_EQ(none.size(), 1u);
    EXPECT_NE(none[0].v0, 0u);
    EXPECT_TRUE(only(none[0].io, 0x1F8010C0u, 0x1F8010CCu).empty());
}

TEST(ShellMusicLoad, StopSetsTheSoundUnitUpAndResetsEveryVoiceInOrder) {
    const auto r = run_calls("stop", module_file("sig_hit4"), {{kLoadEntry, 0x80000000u | kModule}, {kStop}},
                             [](size_t k, const CPUState&) {
                                 if (k == 1) {
                                     EXPECT_EQ(peek32(vChannelCount), 4u) << "the player's state stays";
                                 }
                             });
    ASSERT_EQ(r.size(), 2u);
    const std::vector<IoWrite> voices = only(r[1].io, 0x1F801C00u, 0x1F801D80u);
    ASSERT_EQ(voices.size(), 24u * 8u);
    for (int v = 0; v < 24; ++v) {
        const std::vector<IoWrite> want = {{voice_reg(v, 0), 0},   {voice_reg(v, 2), 0},   {voice_reg(v, 4), 0},
                                           {voice_reg(v, 6), 0},   {voice_reg(v, 8), 0xF}, {voice_reg(v, 0xC), 0},
                                           {voice_reg(v, 0xE), 0}, {voice_reg(v, 0xA), 0}};
        EXPECT_EQ(std::vector<IoWrite>(voices.begin() + 8 * v, voices.begin() + 8 * v + 8), want) << "voice " << v;
    }
    const std::vector<IoWrite> setup = only(r[1].io, 0x1F801D80u, 0x1F801DC0u);
    const std::vector<IoWrite> want_setup = {{0x1F801D80u, 0x3800}, {0x1F801D82u, 0x3800}, {0x1F801DAAu, 0},
                                             {0x1F801D88u, 0},      {0x1F801D8Au, 0},      {0x1F801D8Cu, 0xFFFF},
                                             {0x1F801D8Eu, 0xFFFF}, {0x1F801DACu, 4},      {0x1F801DB0u, 0},
                                             {0x1F801DB2u, 0},      {0x1F801D90u, 0},      {0x1F801D92u, 0},
                                             {0x1F801D94u, 0},      {0x1F801D96u, 0},      {0x1F801D98u, 0},
                                             {0x1F801D9Au, 0},      {0x1F801DB4u, 0},      {0x1F801DB6u, 0},
                                             {0x1F801DAAu, 0x8000}};
    EXPECT_EQ(setup, want_setup);
}

// ---- clock and controls -------------------------------------------------------------------------------------

TEST(ShellMusicClock, TempoFollowsTheVideoModeAndTheRegionByte) {
    struct Mode {
        bool pal, region_e;
        uint32_t interval;
    };
    for (const Mode& m :
         {Mode{false, false, 314}, Mode{false, true, 311}, Mode{true, false, 315}, Mode{true, true, 312}}) {
        SCOPED_TRACE(std::to_string(m.pal) + " " + std::to_string(m.region_e));
        run_calls("tempo", {},
                  {{kTempo, 125, 0,
                    [&](CPUState*) {
                        if (m.pal) psx_write_word(0x1F801814u, 0x08000008u);  // GP1(08): PAL
                        memory_get_bios_ptr()[0x7FF52] = m.region_e ? 'E' : 'A';
                    }}},
                  [&](size_t, const CPUState&) { EXPECT_EQ(peek32(vInterval), m.interval); });
    }
}

TEST(ShellMusicClock, ThePollRunsOneTickWhenDueAndKeepsTheRate) {
    // After a load the next tick is a row tick (tick 6 of speed 6); each tick moves trk_tick on.
    struct Due {
        const char* what;
        uint16_t deadline, counter;
        int polls;
        std::vector<uint32_t> ticks;  // trk_tick after each poll
    };
    const std::vector<Due> cases = {
        {"deadline ahead across the wrap", 0x0010, 0xFFF0, 1, {6}},
        {"deadline now", 0x1234, 0x1234, 1, {0}},
        {"three intervals late", 0x1000, 0x1000 + 3 * 314, 3, {0, 1, 2}},
    };
    for (const Due& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Call> calls{
            {kLoadEntry, 0x80000000u | kModule, 0, [](CPUState*) { psx_write_half(0x1F801114u, 0x0100); }}};
        for (int p = 0; p < c.polls; ++p)
            calls.push_back({kMusicPoll, 0, 0, p ? std::function<void(CPUState*)>() : [&](CPUState*) {
                                 poke16(vNextTick, c.deadline);
                                 psx_write_half(0x1F801110u, c.counter);
                             }});
        run_calls(c.what, module_file("sig_hit4"), calls, [&](size_t k, const CPUState&) {
            if (k == 0) return;
            EXPECT_EQ(peek32(vTick), c.ticks[k - 1]);
            const uint16_t expected = c.ticks[k - 1] == 6 ? c.deadline : uint16_t(c.deadline + 314 * k);
            EXPECT_EQ(peek16(vNextTick), expected);
        });
    }
}

TEST(ShellMusicClock, PastTheFirstPositionThePollHoldsRow59) {
    for (uint32_t position : {0u, 2u}) {
        SCOPED_TRACE(position);
        run_calls("hold", module_file("song_flow"),
                  {{kLoadEntry, 0x80000000u | kModule},
                   {kMusicPoll, 0, 0,
                    [&](CPUState*) {
                        poke32(vOrderPos, position);
                        poke32(vRow, 59);
                        poke32(vSpeed, 6);
                        poke32(vTick, 5);
                        psx_write_half(0x1F801114u, 0x0100);
                        poke16(vNextTick, 0);
                    }}},
                  [&](size_t k, const CPUState&) {
                      if (k == 1) {
                          EXPECT_EQ(peek32(vRow), position ? 59u : 60u);
                      }
                  });
    }
}

TEST(ShellMusicClock, StartAndEndSaveAndRestoreCounter1sMode) {
    uint32_t mode_before = 0;
    run_calls("start and end", {},
              {{kMusicStart, 0, 0,
                [&](CPUState*) {
                    psx_write_half(0x1F801114u, 0x0240);
                    timers_get_debug(1, nullptr, nullptr, &mode_before, nullptr);
                }},
               {kMusicEnd}},
              [&](size_t k, const CPUState&) {
                  uint32_t mode = 0, value = 0;
                  timers_get_debug(1, &value, nullptr, &mode, nullptr);
                  if (k == 0) {
                      EXPECT_EQ(peek16(vSavedMode) & 0x3FFu, 0x240u);
                      EXPECT_EQ(mode & 0x3FFu, 0x100u);
                      EXPECT_EQ(peek32(vChannelCount), 6u) << "the built-in module is loaded";
                      const uint16_t ahead = uint16_t(peek16(vNextTick) - value);
                      EXPECT_LE(ahead, 314u);
                      EXPECT_GE(ahead, 300u);
                  } else {
                      EXPECT_EQ(mode & 0x3FFu, 0x240u);
                      EXPECT_EQ(mode_before & 0x3FFu, 0x240u);
                  }
              });
}

TEST(ShellMusicControls, RequestsFollowTheMusicFlagAndTheSongsPlace) {
    struct Control {
        const char* what;
        uint32_t routine, on, position, row;
        uint32_t on_after;
        int request;  // 0: none
    };
    const std::vector<Control> cases = {
        {"request 2 at position 1 row 30", kRequest2, 1, 1, 30, 1, 0},
        {"request 2 at position 1 row 31", kRequest2, 1, 1, 31, 1, 2},
        {"request 2 at position 2 row 0", kRequest2, 1, 2, 0, 1, 2},
        {"request 2 at position 0", kRequest2, 1, 0, 40, 1, 0},
        {"request 2 with the music off", kRequest2, 0, 2, 40, 0, 0},
        {"music on", kMusicOn, 0, 0, 0, 1, 2},
        {"music on while on", kMusicOn, 1, 2, 0, 1, 0},
        {"off, request 3 at position 1 row 31", kOffRequest3, 1, 1, 31, 0, 3},
        {"off, request 3 at position 1 row 30", kOffRequest3, 1, 1, 30, 0, 0},
        {"off, request 3 at position 0", kOffRequest3, 1, 0, 50, 0, 0},
        {"off, request 4", kOffRequest4, 1, 0, 0, 0, 4},
        {"off, request 4 while off", kOffRequest4, 0, 0, 0, 0, 4},
    };
    for (const Control& c : cases) {
        SCOPED_TRACE(c.what);
        run_calls(c.what, {},
                  {{c.routine, 0, 0,
                    [&](CPUState*) {
                        poke32(vMusicOn, c.on);
                        poke32(vOrderPos, c.position);
                        poke32(vRow, c.row);
                        poke32(vJumpOrder, 0x77);
                    }}},
                  [&](size_t, const CPUState&) {
                      EXPECT_EQ(peek32(vMusicOn), c.on_after);
                      EXPECT_EQ(peek32(vJumpPending), c.request ? 1u : 0u);
                      EXPECT_EQ(peek32(vJumpOrder), c.request ? uint32_t(c.request) : 0x77u);
                  });
    }
    // Music on twice: the second call changes nothing.
    run_calls("music on twice", {}, {{kMusicOn}, {kMusicOn, 0, 0, [](CPUState*) { poke32(vJumpOrder, 9); }}},
              [](size_t k, const CPUState&) {
                  if (k == 1) {
                      EXPECT_EQ(peek32(vJumpOrder), 9u);
                  }
              });
}

TEST(ShellMusicClock, VoiceVolumeScalesByTheMasterVolume) {
    const auto r =
        run_calls("voice volume", {}, {{kVoiceVolume, 5, 0x3F00, [](CPUState* ctx) { ctx->gpr[6] = 0xFFFFC100u; }}});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].io, (std::vector<IoWrite>{{voice_reg(5, 0), 0x1F80u}, {voice_reg(5, 2), 0xE080u}}));
}

// ---- the tick -----------------------------------------------------------------------------------------------

TEST(ShellMusicTick, ARowWritesVolumeStartKeyOnAndPitchInThatOrder) {
    const auto r = play("row_notes", 7);
    ASSERT_EQ(r.size(), 8u);
    const uint32_t start1 = 0x202, start2 = (0x1010 + 64) / 16 * 2;
    const std::vector<IoWrite> row0 = only(r[1].io, 0x1F801C00u, 0x1F801DA0u);
    const std::vector<IoWrite> want0 = {
        // sample and note: volume left and right, start, key-on low and high, pitch
        {voice_reg(0, 0), volume_of(40)},
        {voice_reg(0, 2), volume_of(40)},
        {voice_reg(0, 6), start1},
        {0x1F801D88u, 1},
        {0x1F801D8Au, 0},
        {voice_reg(0, 4), pitch_of(428)},
        // a sample of volume 64 and no note: volume 63 and the start, no key-on
        {voice_reg(1, 0), volume_of(63)},
        {voice_reg(1, 2), volume_of(63)},
        {voice_reg(1, 6), start2},
        {voice_reg(2, 0), volume_of(63)},
        {voice_reg(2, 2), volume_of(63)},
        {voice_reg(2, 6), start2},
        {0x1F801D88u, 4},
        {0x1F801D8Au, 0},
        {voice_reg(2, 4), pitch_of(428)},
        // the tremolo's row writes no volume
        {voice_reg(3, 6), start1},
        {0x1F801D88u, 8},
        {0x1F801D8Au, 0},
        {voice_reg(3, 4), pitch_of(214)},
    };
    EXPECT_EQ(row0, want0);
    EXPECT_EQ(pitch_of(428), 0x0301u);
    // Between rows only the tremolo (depth 0) writes its voice's volume.
    for (int t = 2; t <= 6; ++t)
        EXPECT_EQ(only(r[t].io, 0x1F801C00u, 0x1F801DA0u),
                  (std::vector<IoWrite>{{voice_reg(3, 0), volume_of(40)}, {voice_reg(3, 2), volume_of(40)}}))
            << "tick " << t;
    // Row 1: a sample without a note; a note without a sample; a period the table does not hold.
    const std::vector<IoWrite> want1 = {
        {voice_reg(0, 0), volume_of(40)},
        {voice_reg(0, 2), volume_of(40)},
        {voice_reg(0, 6), start1},
        {0x1F801D88u, 2},
        {0x1F801D8Au, 0},
        {voice_reg(1, 4), pitch_of(214)},
        {voice_reg(2, 0), volume_of(40)},
        {voice_reg(2, 2), volume_of(40)},
        {voice_reg(2, 6), start1},
    };
    EXPECT_EQ(only(r[7].io, 0x1F801C00u, 0x1F801DA0u), want1);
}

TEST(ShellMusicTick, PitchEffectsSlideClampAndArpeggiate) {
    std::vector<std::vector<IoWrite>> pitches;
    const auto r = play("slides", 6);
    ASSERT_EQ(r.size(), 7u);
    auto pitch_writes = [&](int tick, int voice) { return writes_to(r[size_t(tick)].io, voice_reg(voice, 4)); };
    // Slide up by 0xFF from 856: 601, 346, then held at 108.
    const int up[] = {601, 346, 108, 108, 108};
    // Arpeggio 0x47 on note 12: +4, +7, the note, +4, +7.
    const int arp[] = {16, 19, 12, 16, 19};
    for (int t = 2; t <= 6; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(pitch_writes(t, 0), (std::vector<IoWrite>{{voice_reg(0, 4), pitch_of(up[t - 2])}}));
        EXPECT_EQ(pitch_writes(t, 1), (std::vector<IoWrite>{{voice_reg(1, 4), 0x016Bu}}));  // 907
        EXPECT_EQ(pitch_writes(t, 2), (std::vector<IoWrite>{{voice_reg(2, 4), 0x0BEAu}}));  // 120 - 32 -> 108
        EXPECT_EQ(pitch_writes(t, 3), (std::vector<IoWrite>{{voice_reg(3, 4), pitch_of(table_period(arp[t - 2]))}}));
    }
    EXPECT_EQ(pitch_of(108), 0x0BEAu);
    EXPECT_EQ(pitch_of(907), 0x016Bu);
}

TEST(ShellMusicTick, PortamentoAndVolumeSlidesTickByTick) {
    auto setup = [](CPUState*) {
        poke16(record(0, 2), 400);  // channel 0 plays period 400 when the portamento toward 428 begins
        poke16(record(1, 2), 436);
        poke16(record(1, 4), 428);
        poke8(record(1, 6), 4);
        poke8(record(1, 7), 62);
        poke8(record(2, 7), 3);
        poke8(record(3, 7), 20);
    };
    const auto r = play("porta", 6, setup);
    ASSERT_EQ(r.size(), 7u);
    // The row: effect 3 and 5 notes are not keyed on; their pitch is the period already playing.
    EXPECT_EQ(writes_to(r[1].io, 0x1F801D88u), (std::vector<IoWrite>{{0x1F801D88u, 4}, {0x1F801D88u, 8}}));
    EXPECT_EQ(writes_to(r[1].io, voice_reg(0, 4)), (std::vector<IoWrite>{{voice_reg(0, 4), pitch_of(400)}}));
    const int porta[] = {408, 416, 424, 428, 428};
    const int porta5[] = {432, 428, 428, 428, 428};
    const int vol_a[] = {21, 22, 23, 24, 25};
    for (int t = 2; t <= 6; ++t) {
        SCOPED_TRACE(t);
        const auto& io = r[size_t(t)].io;
        EXPECT_EQ(voice_writes(io, 0), (std::vector<IoWrite>{{voice_reg(0, 4), pitch_of(porta[t - 2])}}));
        // effect 5 (x = 3): the volume slides to 63, not 64, and the portamento goes on in the same tick
        EXPECT_EQ(voice_writes(io, 1), (std::vector<IoWrite>{{voice_reg(1, 0), volume_of(63)},
                                                             {voice_reg(1, 2), volume_of(63)},
                                                             {voice_reg(1, 4), pitch_of(porta5[t - 2])}}));
        // effect 6 (y = 5): the volume slides to 0, then the vibrato (depth 0) writes the period's pitch
        EXPECT_EQ(voice_writes(io, 2),
                  (std::vector<IoWrite>{{voice_reg(2, 0), 0}, {voice_reg(2, 2), 0}, {voice_reg(2, 4), pitch_of(428)}}));
        EXPECT_EQ(voice_writes(io, 3), (std::vector<IoWrite>{{voice_reg(3, 0), volume_of(vol_a[t - 2])},
                                                             {voice_reg(3, 2), volume_of(vol_a[t - 2])}}));
    }
}

TEST(ShellMusicTick, VibratoAndTremoloOnSquareAndRampWaves) {
    const auto r = play("waves", 12);
    ASSERT_EQ(r.size(), 13u);
    // Row 1 (tick 7) sets speed 3, depth 8 on all four; its effect ticks are 8 to 12, phases 0, 3, ..., 12.
    for (int t = 8; t <= 12; ++t) {
        SCOPED_TRACE(t);
        const int phase = 3 * (t - 8);
        const int ramp = phase * 8;  // the ramp for a phase of 0 and up
        const auto& io = r[size_t(t)].io;
        EXPECT_EQ(voice_writes(io, 0), (std::vector<IoWrite>{{voice_reg(0, 4), pitch_of(428 + 15)}}));
        EXPECT_EQ(voice_writes(io, 1), (std::vector<IoWrite>{{voice_reg(1, 4), pitch_of(428 + (8 * ramp >> 7))}}));
        EXPECT_EQ(voice_writes(io, 2),
                  (std::vector<IoWrite>{{voice_reg(2, 0), volume_of(63)}, {voice_reg(2, 2), volume_of(63)}}));
        const int v = 40 + (8 * ramp >> 6);
        EXPECT_EQ(voice_writes(io, 3),
                  (std::vector<IoWrite>{{voice_reg(3, 0), volume_of(v)}, {voice_reg(3, 2), volume_of(v)}}));
    }
    EXPECT_EQ(pitch_of(443), 0x02E7u);
    EXPECT_EQ(peek8(record(0, 9)), 15u) << "the vibrato phase after five ticks of speed 3";
    EXPECT_EQ(peek8(record(0, 11)), 0x83u);
    EXPECT_EQ(peek8(record(2, 12)), 0x83u);
    EXPECT_EQ(peek8(record(2, 7)), 40u) << "the tremolo leaves the record's volume";
}

TEST(ShellMusicTick, VolumeEffectsClamp) {
    const auto r = play("volumes", 19);
    ASSERT_EQ(r.size(), 20u);
    auto left = [&](int tick, int voice) {
        const auto w = writes_to(r[size_t(tick)].io, voice_reg(voice, 0));
        return w.empty() ? -1 : int(w.back().value);
    };
    // Row 0 effect ticks (2 to 6): A05 from 3 ends at 0, A30 from 62 at 63, A10 from 20 climbs, A00 stays.
    EXPECT_EQ(left(2, 0), 0);
    EXPECT_EQ(left(2, 1), int(volume_of(63)));
    EXPECT_EQ(left(2, 2), int(volume_of(21)));
    EXPECT_EQ(left(6, 2), int(volume_of(25)));
    EXPECT_EQ(left(6, 3), int(volume_of(40)));
    // Row 1: C40 sets 64, C41 sets 63, EA5 on 25 gives 30, EB5 on 40 gives 35.
    EXPECT_EQ(left(7, 0), 0x2000);
    EXPECT_EQ(left(7, 1), int(volume_of(63)));
    EXPECT_EQ(left(7, 2), int(volume_of(30)));
    EXPECT_EQ(left(7, 3), int(volume_of(35)));
    EXPECT_EQ(peek8(record(0, 7)), 64u);
    // Row 2: EA5 on 63 stays 63, CFF sets 63; row 3: a sample of volume 3 with EB5 ends at 0.
    EXPECT_EQ(left(13, 1), int(volume_of(63)));
    EXPECT_EQ(left(13, 2), int(volume_of(63)));
    EXPECT_EQ(left(19, 3), 0);
    EXPECT_EQ(peek8(record(3, 7)), 0u);
}

TEST(ShellMusicTick, RowEffectsRecordTheirParameters) {
    // Row 0: E53 with no sample, 9 02, 4 80, 7 08; row 1: sample 2 with E57, 9 00, 4 00, 7 30; row 2: 9 cleared.
    play("row_params", 13, {}, [](size_t k, const CPUState&) {
        if (k == 1) {
            EXPECT_EQ(peek8(vSamples + 2), 3u) << "E5 without a sample: sample 1's finetune";
            EXPECT_EQ(peek16(record(1, 14)), 256u);
            EXPECT_EQ(peek8(record(2, 11)), 0x08u) << "4 80: only the speed nibble";
            EXPECT_EQ(peek8(record(3, 12)), 0x80u) << "7 08: only the high nibble";
        } else if (k == 7) {
            EXPECT_EQ(peek8(vSamples + 4 + 2), 7u);
            EXPECT_EQ(peek8(vSamples + 2), 3u);
            EXPECT_EQ(peek16(record(1, 14)), 256u) << "9 00 keeps the offset of the row before";
            EXPECT_EQ(peek8(record(2, 11)), 0x08u) << "4 00 changes nothing";
            EXPECT_EQ(peek8(record(3, 12)), 0x83u);
        } else if (k == 13) {
            EXPECT_EQ(peek16(record(1, 14)), 0u) << "a row without effect 9 clears the offset";
        }
    });
}

TEST(ShellMusicTick, JumpsBreaksAndTheSongsEnd) {
    struct Place {
        uint32_t position, row;
    };
    // Speed 1: every tick plays a row. B2; D 0x32; B1 with D 0x10; D 0x70; B5 past a song of 5.
    const std::vector<Place> after = {{0, 1}, {3, 0}, {4, 0}, {3, 0}, {3, 1}, {0, 1}};
    play("song_flow", 6, {}, [&](size_t k, const CPUState&) {
        if (k == 0) return;
        EXPECT_EQ(peek32(vOrderPos), after[k - 1].position) << "tick " << k;
        EXPECT_EQ(peek32(vRow), after[k - 1].row) << "tick " << k;
        EXPECT_EQ(peek32(vPattern), peek8(kModule + 952 + peek32(vOrderPos))) << "tick " << k;
    });
    // The last row of the last position goes on at position 0, row 0.
    play(
        "song_flow", 1,
        [](CPUState*) {
            poke32(vOrderPos, 4);
            poke32(vPattern, 4);
            poke32(vRow, 63);
        },
        [](size_t k, const CPUState&) {
            if (k == 1) {
                EXPECT_EQ(peek32(vOrderPos), 0u);
                EXPECT_EQ(peek32(vRow), 0u);
            }
        });
}

TEST(ShellMusicTick, PatternLoopDelaySpeedAndTempo) {
    struct After {
        uint32_t row, delay, speed, interval;
    };
    const std::vector<After> after = {
        {1, 0, 1, 314},  {2, 0, 1, 314},  {3, 0, 1, 314},   {1, 0, 1, 314},  // E62: two more times from row 1
        {2, 0, 1, 314},  {3, 0, 1, 314},  {1, 0, 1, 314},   {2, 0, 1, 314}, {3, 0, 1, 314},
        {4, 0, 1, 314},  {5, 0, 1, 314},  {6, 2, 1, 314},    // EE2: two row ticks only run the effect pass
        {6, 1, 1, 314},  {6, 0, 1, 314},  {7, 0, 3, 1229},   // F03 and F20 (tempo 32)
        {7, 0, 3, 1229}, {7, 0, 3, 1229}, {8, 0, 31, 1229},  // F1F
    };
    const auto r = play("loops", int(after.size()), {}, [&](size_t k, const CPUState&) {
        if (k == 0) return;
        const After& a = after[k - 1];
        EXPECT_EQ(peek32(vRow), a.row) << "tick " << k;
        EXPECT_EQ(peek8(vDelay), a.delay) << "tick " << k;
        EXPECT_EQ(peek32(vSpeed), a.speed) << "tick " << k;
        EXPECT_EQ(peek32(vInterval), a.interval) << "tick " << k;
    });
    ASSERT_EQ(r.size(), after.size() + 1);
    // The delayed row ticks run the effect pass: channel 2's A01 (from volume 0) writes its volume.
    EXPECT_EQ(writes_to(r[13].io, voice_reg(2, 0)).size(), 1u);
    EXPECT_EQ(writes_to(r[14].io, voice_reg(2, 0)).size(), 1u);
}

TEST(ShellMusicTick, RetriggerAndNoteCut) {
    // Speed 3 (F03): the row tick, then trk_tick 1 and 2.
    const auto r = play("retrigger", 3);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_TRUE(only(r[2].io, 0x1F801C00u, 0x1F801DA0u).empty()) << "tick 1: E92 waits, EC3 and EC2 not yet";
    const std::vector<IoWrite> want = {{voice_reg(1, 0), 0},
                                       {voice_reg(1, 2), 0},  // EC2 cuts on tick 2
                                       {0x1F801D88u, 0},
                                       {0x1F801D8Au, 2}};  // E92 keys voice 17 on
    EXPECT_EQ(only(r[3].io, 0x1F801C00u, 0x1F801DA0u), want);
    EXPECT_EQ(peek8(record(1, 7)), 0u);
    EXPECT_EQ(peek8(record(0, 7)), 40u) << "EC3 at speed 3 never cuts";
}

TEST(ShellMusicTick, ZeroPeriodsLeaveThePitchAndPlayOn) {
    // On channels that never had a period: an arpeggio, a slide down by 0, a portamento with its note and a
    // vibrato; then E90, E10, effect 5 with a note and E20. No division by zero is reached: where the period
    // is 0 the pitch is not written, and the song plays on.
    const auto r = play("zero_periods", 12);
    ASSERT_EQ(r.size(), 13u);
    auto pitched = [&](size_t call, int voice) { return !writes_to(r[call].io, voice_reg(voice, 4)).empty(); };
    for (size_t t = 1; t < r.size(); ++t) {
        SCOPED_TRACE(t);
        EXPECT_FALSE(pitched(t, 1)) << "slide down by 0 and E10 on period 0";
        // The arpeggio's own period on trk_tick 0, 3, 6 ...; the notes above it have periods of their own.
        EXPECT_EQ(pitched(t, 0), t >= 2 && t <= 6 && t != 4) << "the arpeggio, then E90";
    }
    EXPECT_FALSE(pitched(1, 2)) << "effect 3 with a note on a fresh channel";
    EXPECT_FALSE(pitched(2, 3)) << "the vibrato at phase 0 on period 0";
    EXPECT_TRUE(pitched(3, 3)) << "the vibrato's offset is a period of its own";
    EXPECT_TRUE(writes_to(r[9].io, 0x1F801D88u).empty()) << "E90 keys nothing on";
    EXPECT_EQ(peek16(record(2, 2)), 40u) << "the portamento climbs from 0 by 4 a tick";
}

// ---- the built-in module -------------------------------------------------------------------------------------

// What one run of the shell's music did: the loudest output sample of each half guest second, the song's place
// after each control, and where the machine ended.
struct Heard {
    std::vector<int> half_second_peaks;
    std::vector<uint32_t> positions;
    int peak_after_end = 0;
    MachineEnd end;
};

// Music start, then guest time in steps of 1/120 s with a poll after each (as the shell's vertical-blank
// callback polls), the controls at fixed times, and the music end; `call` runs one shell routine to its
// return, natively or interpreted.
Heard hear_the_shell(const std::function<void(CPUState*, uint32_t)>& call) {
    constexpr uint32_t kStep = 33868800 / 120;
    Heard h;
    CPUState ctx{};
    prepare(&ctx, {});
    spu_output_flush();
    auto run = [&](uint32_t entry) {
        ctx.gpr[31] = kSentinel;
        call(&ctx, entry);
    };
    int peak = 0;
    auto listen = [&] {
        psx_cyc_charge(kStep);
        psx_cyc_batch_flush();
        spu_catch_up();
        const size_t available = size_t(spu_output_available());
        std::vector<uint32_t> frames(available);
        spu_output_pop(frames.data(), uint32_t(frames.size()));
        for (uint32_t f : frames) peak = std::max({peak, std::abs(int(int16_t(f))), std::abs(int(int16_t(f >> 16)))});
    };
    run(kMusicStart);
    struct Control {
        int step;
        uint32_t routine;
    };
    // Position 1 reaches row 31 about 11.4 s in (64 + 31 rows of 120 ms).
    const Control controls[] = {{12 * 120, kRequest2},
                                {13 * 120, kOffRequest3},
                                {14 * 120, kOffRequest4},
                                {15 * 120, kMusicOn}};
    size_t next = 0;
    for (int step = 1; step <= 16 * 120; ++step) {
        listen();
        run(kMusicPoll);
        if (step % 60 == 0) {
            h.half_second_peaks.push_back(peak);
            peak = 0;
        }
        if (next < std::size(controls) && controls[next].step + 30 == step) {
            h.positions.push_back(peek32(vOrderPos));
            ++next;
        }
        if (next < std::size(controls) && controls[next].step == step) run(controls[next].routine);
    }
    run(kMusicEnd);
    listen();
    peak = 0;
    for (int step = 0; step < 60; ++step) listen();
    h.peak_after_end = peak;
    h.end = machine_end(ctx);
    return h;
}

TEST(ShellMusicSound, TheBuiltInModuleIsHeardAndEachControlReachesItsPosition) {
    ASSERT_EQ(psx_bios_activate(&ZidiZEDO_psx_bios_backend), 1);
    const Heard native =
        hear_the_shell([](CPUState* ctx, uint32_t entry) { psx_dispatch_call(ctx, entry, kSentinel); });
    psx_bios_registry_reset_for_test();
    const Heard interpreted = hear_the_shell([](CPUState* ctx, uint32_t entry) {
        ctx->pc = entry;
        uint64_t steps = 0;
        ASSERT_EQ(psx_interp_run_for_test(ctx, kSentinel, 50000000, &steps), PSX_INTERP_OK);
    });
    ASSERT_EQ(native.half_second_peaks.size(), 32u);
    for (size_t s = 0; s < 20; ++s) EXPECT_GT(native.half_second_peaks[s], 1000) << "half second " << s;
    EXPECT_EQ(native.positions, (std::vector<uint32_t>{2, 3, 4, 2}));
    EXPECT_EQ(native.half_second_peaks[29], 0) << "position 4 is silence";
    EXPECT_GT(native.half_second_peaks[31], 1000) << "music on plays position 2 again";
    EXPECT_EQ(native.peak_after_end, 0) << "the music end silences the sound unit";
    EXPECT_EQ(native.half_second_peaks, interpreted.half_second_peaks);
    EXPECT_EQ(native.positions, interpreted.positions);
    EXPECT_EQ(native.end.cycles, interpreted.end.cycles);
    for (int r = 0; r < 32; ++r) EXPECT_EQ(native.end.ctx.gpr[r], interpreted.end.ctx.gpr[r]) << "r" << r;
    for (uint32_t a = 0; a < 0x200000; a += 4)
        if (std::memcmp(&native.end.ram[a], &interpreted.end.ram[a], 4) != 0) {
            ADD_FAILURE() << "RAM differs first at 0x" << std::hex << a;
            break;
        }
}

// ---- the real routines ----------------------------------------------------------------------------------------

TEST(ShellMusicRoutines, ResumeAndEntryThroughTheirRows) {
    EXPECT_EQ(find_row(table_key(0x800327D4u)), &ZidiZEDO_func_1FC0CC98_cont_BFC0CCD4);
    EXPECT_EQ(find_row(table_key(0xA00327D4u)), &ZidiZEDO_func_1FC0CC98_cont_BFC0CCD4);
    EXPECT_EQ(find_row(table_key(kMusicPoll)), &ZidiZEDO_func_1FC0CC98);

    // The poll calls the tick at 0x800327CC; the tick returns to 0x800327D4, the stub's row.
    CPUState ctx{};
    prepare(&ctx, module_file("sig_hit4"));
    ctx.gpr[4] = 0x80000000u | kModule;
    ctx.gpr[31] = kSentinel;
    run_native(&ctx, kLoadEntry, kSentinel);
    poke16(vNextTick, 0);
    psx_write_half(0x1F801114u, 0x0100);
    ctx.gpr[31] = kSentinel;
    ctx.pc = 0;
    ZidiZEDO_func_1FC0CC98(&ctx);
    EXPECT_EQ(ctx.pc, kTick);
    EXPECT_EQ(ctx.gpr[31], 0x800327D4u);
    const std::vector<Exit> tick = run_native(&ctx, kTick, 0x800327D4u);
    ASSERT_FALSE(tick.empty());
    g_psx_last_fn_entry = 0;
    find_row(table_key(ctx.pc))(&ctx);
    EXPECT_EQ(g_psx_last_fn_entry, 0x1FC0CC98u);
    EXPECT_EQ(ctx.pc, kSentinel);
    EXPECT_EQ(peek16(vNextTick), 314u) << "the resumed poll moved the deadline on";

    // pc = the routine's own ROM-window address starts it at its entry, as pc = 0 does.
    auto entry_run = [&](uint32_t pc) {
        CPUState c{};
        prepare(&c, {});
        poke16(vNextTick, 0x4000);  // not due
        c.gpr[31] = kSentinel;
        c.pc = pc;
        ZidiZEDO_func_1FC0CC98(&c);
        return c;
    };
    const CPUState from_zero = entry_run(0), from_window = entry_run(0xBFC0CC98u);
    EXPECT_EQ(from_window.pc, kSentinel);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(from_window.gpr[i], from_zero.gpr[i]) << "r" << i;

    // A jump to the resume point through KSEG1 runs the same stub through the dispatch loop and counts as a
    // segment miss.
    CPUState k1{};
    prepare(&k1, {});
    ASSERT_EQ(psx_bios_activate(&ZidiZEDO_psx_bios_backend), 1);
    k1.gpr[29] = 0x801FFF00u - 24;
    poke32(0x1FFF00u - 24 + 20, 0);  // the poll's saved return address: 0 ends the dispatch loop
    poke16(vNextTick, 0x1000);
    poke32(vInterval, 314);
    const uint64_t misses = psx_segment_miss_total();
    g_psx_last_fn_entry = 0;
    psx_dispatch(&k1, 0xA00327D4u);
    EXPECT_EQ(psx_segment_miss_total() - misses, 1u);
    EXPECT_EQ(g_psx_last_fn_entry, 0x1FC0CC98u);
    EXPECT_EQ(peek16(vNextTick), 0x1000u + 314u) << "the rest of the poll ran";
    EXPECT_EQ(k1.gpr[29], 0x801FFF00u);
    psx_bios_registry_reset_for_test();
}

}  // namespace
