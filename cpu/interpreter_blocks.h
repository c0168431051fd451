// Decoded blocks of interpreted code, kept per 4 KiB page of RAM: the straight-line runs the dirty-RAM loop's quick
// runs execute (integer operations and RAM loads, ending in a branch with its delay slot), decoded once and kept
// until the page's code generation says the code may have changed (see g_code_page_gen). With each block goes a
// small memory of the load-overlap scoreboard: the scoreboard after a block is a function of the scoreboard before
// it and of the block's instructions alone, so a block entered with a scoreboard it met before charges the cycles
// and leaves the scoreboard it left then, without stepping the model instruction by instruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bus/bus.h"
#include "cpu/icache.h"
#include "psx_runtime.h"

namespace interp {

// The load-overlap scoreboard of the guest context, as its bytes lie there.
struct Scoreboard {
    uint8_t counters[33];
    uint8_t index;
    uint8_t retired;
    uint8_t pending;
    uint32_t latency;
};
static_assert(sizeof(Scoreboard) == 40, "the scoreboard's bytes");
static_assert(offsetof(CPUState, load_latency) - offsetof(CPUState, load_counters) == 36,
              "the scoreboard lies in the context as Scoreboard lays it out");

enum BlockOpKind : uint8_t {
    // The quick integer operations keep their QuickOp numbers (interpreter_step.h); kQuickNone (23) is one whose
    // result would go to register 0 and that reports nothing.
    kBlockLoadLb = 24,
    kBlockLoadLbu,
    kBlockLoadLh,
    kBlockLoadLhu,
    kBlockLoadLw,
    kBlockBeq,
    kBlockBne,
    kBlockBlez,
    kBlockBgtz,
    kBlockBltz,
    kBlockBgez,
    kBlockJ,
    kBlockJr,
    kBlockStoreSb,  // a store ends the block's sequential operations (and the block)
    kBlockStoreSh,
    kBlockStoreSw,
    kBlockEnd,       // after the sequential operations of a block without a branch
    kBlockSlotDone,  // after a branch's slot
    // Under plain tracking only (BlockOp::tracked_kind): the quick operations (kBlockQuiet + QuickOp) and the byte
    // loads without their reports.
    kBlockQuiet,
    kBlockQuietLb = kBlockQuiet + kBlockLoadLb - 1,  // kBlockLoadLb - 1: the quick operations' count
    kBlockQuietLbu,
};

// What an operation's precise-geometry report does when the block runs under plain tracking
// (Kelvardin::GTE::pgxp_plain_tracking), planned when the block is decoded: the report is made (kTrackReport,
// reading the operand fields of kTrackAsR0* as register 0's: their shadows are known plain), left to an exit
// (kTrackDeferred: it leaves a plain shadow that only an exit before the next write of the register could read;
// the exit writes it from the register's value then), or dropped (kTrackDead: a later operation overwrites the
// shadow, and neither a report nor an exit comes in between). The exits are a load (before it runs), a store and a
// JR (before its slot); code that may stop a block anywhere else (a step limit inside it) must make every report
// there, for a dropped one cannot be made afterwards.
constexpr uint8_t kTrackReport = 0, kTrackDeferred = 1, kTrackDead = 2, kTrackActionMask = 3;
constexpr uint8_t kTrackAsR0Rs = 4, kTrackAsR0Rt = 8;

struct BlockOp {
    uint8_t kind;  // a QuickOp or a BlockOpKind
    uint8_t rs, rt, rd;
    uint8_t role;          // scoreboard roles: bit 0 rs, bit 1 rt, bit 2 rd; bit 7 a load
    uint8_t track;         // the kTrack* plan
    uint8_t tracked_kind;  // kind under plain tracking: kind, or a kBlockQuiet* kind where no report is made here
    uint32_t insn;
};

constexpr uint32_t kBlockMaxWords = 32;  // a block's words span at most two words of the executed-code bitmap
constexpr uint32_t kBlockMaxLines = 9;
constexpr uint32_t kBlockMemos = 2;

struct ScoreboardMemo {
    Scoreboard before, after;
    uint32_t misses;  // the block's cache lines that missed (bit i: the line of line_words[i]), each refilled
                      // before its first word's step
    uint32_t cycles;  // the cycles the block charged between them, the refills' included
};

struct DecodedBlock {
    uint32_t gen;        // the page's code generation when the block was last found to match RAM
    uint8_t sequential;  // integer operations and loads before the branch (or to the block's end)
    uint8_t branch;      // 1: ops[sequential] is a branch and ops[sequential + 1] its delay slot
    uint8_t has_loads;
    uint8_t lines;                       // entries of line_words
    uint8_t line_words[kBlockMaxLines];  // words (from the first) that begin a cache line, the first included
    uint8_t first_in_line;               // the first word's place in its line (a refill from there costs less)
    uint32_t exec_word;               // the executed-code bitmap's word of the first word, and the block's bits in it
    uint32_t exec_mask0, exec_mask1;  // ... and in the word after
    uint8_t memos, memo_next;
    ScoreboardMemo memo[kBlockMemos];
    BlockOp ops[kBlockMaxWords];
};

// One page's blocks: block_of_word holds the index of the block that begins at each word, kUndecoded, or kNoBlock
// (found to begin none while the page's code generation was no_block_gen of the word). A block is good while the
// page's generation is its own; when the generation moved on (a store into the page, a load over it), the block is
// compared with the words in RAM, and kept when they are its words (a store into the page's data), decoded again
// when not.
constexpr int16_t kUndecoded = -1;
constexpr int16_t kNoBlock = -2;
struct DecodedPage {
    uint32_t no_block_gen[1024];
    DecodedBlock* blocks = nullptr;  // blocks[0, count) of capacity
    uint32_t count = 0, capacity = 0;
    int16_t block_of_word[1024];
};
extern DecodedPage* g_decoded_pages[kPsxRamCapacity >> 12];

// block_at when the page's blocks are stale, absent, or do not know the word yet.
DecodedBlock* block_at_slow(uint32_t pc);

// The decoded block that begins at pc (word-aligned RAM at or above 64 KiB), decoded now if it was not; null when
// no block begins there (the first word is not one a block holds). The pointer holds until the next call.
inline DecodedBlock* block_at(uint32_t pc) {
    const uint32_t p = pc & 0x1FFFFFFFu, page = p >> 12;
    const DecodedPage* d = g_decoded_pages[page];
    if (__builtin_expect(d != nullptr, 1)) {
        const int16_t i = d->block_of_word[(p >> 2) & 1023u];
        if (__builtin_expect(i >= 0, 1)) {
            DecodedBlock* b = &d->blocks[i];
            if (__builtin_expect(b->gen == g_code_page_gen[page], 1)) return b;
        } else if (i == kNoBlock && d->no_block_gen[(p >> 2) & 1023u] == g_code_page_gen[page]) {
            return nullptr;
        }
    }
    return block_at_slow(pc);
}

// Steps the scoreboard over the first n operations of a block as the instruction-by-instruction quick path steps
// it, the cache lines in `misses` refilled on the way as a fetch that misses refills them, adding the cycles
// charged to *cycles.
void scoreboard_run(Scoreboard* s, const DecodedBlock& b, uint32_t n, uint32_t misses, uint32_t* cycles);

// The refills of the lines in `misses` whose first word comes before operation n (the tags a fetch that missed
// leaves; the cycles and the scoreboard are scoreboard_run's).
inline void block_refill(const DecodedBlock& b, uint32_t pc, uint32_t misses, uint32_t n) {
    for (uint32_t line = 0; line < b.lines && b.line_words[line] < n; ++line)
        if ((misses >> line) & 1u) psx_icache_refill(pc + 4u * b.line_words[line]);
}

// block_scoreboard for a scoreboard the block has not met (or not lately).
const ScoreboardMemo& block_scoreboard_new(DecodedBlock* b, const Scoreboard& before, uint32_t misses);

// The scoreboard after the whole block entered with `before` and the lines in `misses` missing from the cache, and
// the cycles charged, remembered.
inline const ScoreboardMemo& block_scoreboard(DecodedBlock* b, const Scoreboard& before, uint32_t misses) {
    if (__builtin_expect(b->memos != 0, 1)) {
        if (b->memo[0].misses == misses && std::memcmp(&b->memo[0].before, &before, sizeof before) == 0)
            return b->memo[0];
        if (b->memos > 1 && b->memo[1].misses == misses && std::memcmp(&b->memo[1].before, &before, sizeof before) == 0)
            return b->memo[1];
    }
    return block_scoreboard_new(b, before, misses);
}

// The registers whose shadows the deferred reports of the first k operations leave to be written as plain, and
// those whose scalars they leave to be made stale: what an exit before operation k writes. (The block's end
// writes nothing: a report whose shadow the end reads is never deferred.)
void plain_flush_at(const DecodedBlock* b, uint32_t k, uint32_t* shadows, uint32_t* scalars);

extern bool g_block_cache_on;

}  // namespace interp

extern "C" {
// Test hook: lets the quick runs execute decoded blocks (1, the default) or decode every instruction as it comes
// (0); both must leave the guest and everything that follows it alike.
void interp_set_block_cache_for_test(int on);
}
