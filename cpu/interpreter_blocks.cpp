// Decoded blocks of interpreted code per page of RAM, and the scoreboard memory that goes with each block.
#include "cpu/interpreter_blocks.h"

#include <cstring>
#include <cstdlib>

#include "bus/bus.h"
#include "cpu/interpreter_step.h"
#include "gte/pgxp_fast.h"

namespace interp {

bool g_block_cache_on = true;
DecodedPage* g_decoded_pages[kPsxRamCapacity >> 12];

namespace {

constexpr uint32_t kPages = kPsxRamCapacity >> 12;

constexpr uint8_t kRoleLoad = 0x80;

// The roles of the quick operations, in QuickOp order.
constexpr uint8_t kQuickRole[] = {
#define ZP_QUICK_ROLE(name, role, operation) role,
    ZP_QUICK_ALU_OPS(ZP_QUICK_ROLE)
#undef ZP_QUICK_ROLE
};

BlockOp op_of(uint32_t w, uint8_t kind, uint8_t role) {
    return BlockOp{kind, uint8_t((w >> 21) & 31), uint8_t((w >> 16) & 31), uint8_t((w >> 11) & 31), role, 0, kind, w};
}

// A quick integer operation's block op, or false.
static_assert(kQuickNone + 1 == kBlockLoadLb, "the block operations follow the quick ones");

bool quick_op(uint32_t w, BlockOp* out) {
    if (!is_quick(w)) return false;
    const uint32_t op = w >> 26;
    const uint8_t kind = op == 0 ? kQuickBySpecial[w & 0x3F] : kQuickByOpcode[op & 7];
    *out = op_of(w, kind, kQuickRole[kind]);
    // Its result going to register 0, it changes nothing and reports nothing (only MTHI and MTLO report always).
    const uint32_t dest = (kQuickRole[kind] & 4) ? out->rd : out->rt;
    if (dest == 0 && kind != kQuick_mthi && kind != kQuick_mtlo) out->kind = kQuickNone;
    return true;
}

// The RAM loads and the stores a block holds.
bool access_op(uint32_t w, BlockOp* out) {
    uint8_t kind;
    switch (w >> 26) {
    case 0x20: kind = kBlockLoadLb; break;
    case 0x24: kind = kBlockLoadLbu; break;
    case 0x21: kind = kBlockLoadLh; break;
    case 0x25: kind = kBlockLoadLhu; break;
    case 0x23: kind = kBlockLoadLw; break;
    case 0x28: kind = kBlockStoreSb; break;
    case 0x29: kind = kBlockStoreSh; break;
    case 0x2B: kind = kBlockStoreSw; break;
    default: return false;
    }
    *out = op_of(w, kind, kind >= kBlockStoreSb ? 3 : kRoleLoad | 1);
    return true;
}

// The branches the quick runs take in place (their delay slot a quick operation in the same page).
bool branch_op(uint32_t w, BlockOp* out) {
    const uint32_t op = w >> 26;
    switch (op) {
    case 0x00:
        if ((w & 0x3F) != 0x08) return false;
        *out = op_of(w, kBlockJr, 5);
        return true;
    case 0x01: {
        const uint32_t sel = (w >> 16) & 31;
        if (sel > 1) return false;
        *out = op_of(w, sel ? kBlockBgez : kBlockBltz, 1);
        return true;
    }
    case 0x02: *out = op_of(w, kBlockJ, 0); return true;
    case 0x04: *out = op_of(w, kBlockBeq, 3); return true;
    case 0x05: *out = op_of(w, kBlockBne, 3); return true;
    case 0x06: *out = op_of(w, kBlockBlez, 1); return true;
    case 0x07: *out = op_of(w, kBlockBgtz, 1); return true;
    default: return false;
    }
}

// The register an operation writes (0 for none; HI and LO, which no planned report writes, as none).
uint32_t written_register(const BlockOp& o) {
    if (o.kind < kQuickNone) return o.kind == kQuick_mthi || o.kind == kQuick_mtlo ? 0 : (o.role & 4) ? o.rd : o.rt;
    return o.kind >= kBlockLoadLb && o.kind <= kBlockLoadLw ? o.rt : 0;
}
// The operations the plan knows: the quick ones, loads, stores and the branches. Any other is taken as an exit
// that may read and write every shadow and scalar (nothing before it is dropped or deferred past it, nothing after
// it is known plain from before it).
bool plan_knows(const BlockOp& o) {
    switch (o.kind) {
    case kBlockLoadLb:
    case kBlockLoadLbu:
    case kBlockLoadLh:
    case kBlockLoadLhu:
    case kBlockLoadLw:
    case kBlockBeq:
    case kBlockBne:
    case kBlockBlez:
    case kBlockBgtz:
    case kBlockBltz:
    case kBlockBgez:
    case kBlockJ:
    case kBlockJr:
    case kBlockStoreSb:
    case kBlockStoreSh:
    case kBlockStoreSw: return true;
    default: return o.kind <= kQuickNone;
    }
}
bool deferred_load(const BlockOp& o) {
    return (o.kind == kBlockLoadLb || o.kind == kBlockLoadLbu) && (o.track & kTrackActionMask) == kTrackDeferred;
}

// Plans the block's reports under plain tracking (see kTrackReport), in two passes. Forward: which shadows are
// known plain before each operation (after a report that leaves one plain whatever it reads, or a byte load), so
// that a reader takes them as r0's, and what each report then reads. Backward: what reads each shadow before it
// is overwritten: a report or the block's end (the report writing it is made where it stands), only an exit (a
// report that leaves it plain is deferred: the exit writes it), or nothing (the report is dropped). At an exit
// every shadow counts as read, for what the one-by-one path does from there on may read any: a load may leave
// the block before it runs (outside RAM, misaligned), JR before its slot, a store before it stores. Loads other
// than bytes are always reported (a whole word's also updates the word's own shadow); a byte load is deferred
// only where nothing but an exit reads its shadow or the scalar it makes stale. The plan holds under plain
// tracking only: in CPU mode the reports also read and write scalars.
void plan_plain_tracking(DecodedBlock* b, uint32_t n) {
    uint32_t reads[kBlockMaxWords] = {};
    bool leaves_plain[kBlockMaxWords] = {};
    auto exit_before = [](const BlockOp& o) {
        return (o.kind >= kBlockLoadLb && o.kind <= kBlockLoadLw) ||
               (o.kind >= kBlockStoreSb && o.kind <= kBlockStoreSw) || o.kind == kBlockJr;
    };
    uint32_t plain = 0;
    for (uint32_t k = 0; k < n; ++k) {
        BlockOp& o = b->ops[k];
        o.track = kTrackReport;
        if (!plan_knows(o)) plain = 0;
        if (o.kind < kQuickNone) {
            const Kelvardin::GTE::PlainReport p = Kelvardin::GTE::pgxp_plain_report(o.insn, plain);
            uint32_t r = p.reads;
            if ((p.as_r0 & 1) && o.rs && ((plain >> o.rs) & 1)) o.track |= kTrackAsR0Rs, r &= ~(1u << o.rs);
            if ((p.as_r0 & 2) && o.rt && ((plain >> o.rt) & 1)) o.track |= kTrackAsR0Rt, r &= ~(1u << o.rt);
            reads[k] = p.leaves_plain ? 0 : r;
            leaves_plain[k] = p.leaves_plain;
        } else {
            leaves_plain[k] = o.kind == kBlockLoadLb || o.kind == kBlockLoadLbu;
        }
        if (const uint32_t d = written_register(o)) plain = leaves_plain[k] ? plain | (1u << d) : plain & ~(1u << d);
    }
    // Backward: what is read of each shadow and scalar after each operation: by a report or the block's end
    // (`needed`: the operation writing it makes its report where it stands) or only by an exit (`at_exit`: a
    // report that leaves a plain shadow waits for the exit, which makes it from the register's value then).
    uint32_t needed = ~0u, at_exit = 0, scalars_needed = ~0u;
    for (uint32_t k = n; k-- > 0;) {
        BlockOp& o = b->ops[k];
        if (const uint32_t d = written_register(o)) {
            const uint32_t bit = 1u << d;
            uint8_t action = kTrackReport;
            if (o.kind < kQuickNone)
                action = (needed & bit)     ? kTrackReport
                         : !(at_exit & bit) ? kTrackDead
                         : leaves_plain[k]  ? kTrackDeferred
                                            : kTrackReport;
            else if (leaves_plain[k] && !(needed & bit) && !(scalars_needed & bit))
                action = kTrackDeferred;  // a byte load
            o.track = action == kTrackDead ? kTrackDead : uint8_t((o.track & ~kTrackActionMask) | action);
            needed &= ~bit;
            at_exit &= ~bit;
            if (o.kind >= kQuickNone) scalars_needed &= ~bit;  // every load's report makes the scalar stale
            if (action != kTrackDead) needed |= reads[k], at_exit &= ~reads[k];
        }
        if (!plan_knows(o)) needed = scalars_needed = ~0u;
        if (exit_before(o)) at_exit = ~needed;
    }
    for (uint32_t k = 0; k < n; ++k) {
        BlockOp& o = b->ops[k];
        const bool quiet = (o.track & kTrackActionMask) != kTrackReport;
        o.tracked_kind = !quiet                   ? o.kind
                         : o.kind < kQuickNone    ? uint8_t(kBlockQuiet + o.kind)
                         : o.kind == kBlockLoadLb ? uint8_t(kBlockQuietLb)
                                                  : uint8_t(kBlockQuietLbu);
    }
}

// Decodes the block at page offset `offset` of the page whose host copy is `host`; false when none begins there.
bool decode(const uint8_t* host, uint32_t physical, DecodedBlock* b) {
    const uint32_t offset = physical & 0xFFFu;
    auto word = [host](uint32_t at) {
        uint32_t w;
        std::memcpy(&w, host + at, 4);
        return w;
    };
    {
        BlockOp first;
        const uint32_t w = word(offset);
        if (!quick_op(w, &first) && !access_op(w, &first) && !branch_op(w, &first)) return false;
    }
    b->sequential = b->branch = b->has_loads = b->lines = 0;
    b->memos = b->memo_next = 0;
    uint32_t n = 0, at = offset;
    // Sequential operations, each with its next word still in the page (a move to another page is the quick
    // runs' to decide), leaving room for a branch and its slot.
    while (n + 2 < kBlockMaxWords && at + 4 < 0x1000u) {
        BlockOp o;
        const uint32_t w = word(at);
        if (quick_op(w, &o)) {
        } else if (access_op(w, &o)) {
            if (o.kind >= kBlockStoreSb) {
                // Anything may change behind a store: it is the block's last operation.
                b->ops[n++] = o;
                at += 4;
                break;
            }
            b->has_loads = 1;
        } else {
            break;
        }
        b->ops[n++] = o;
        at += 4;
    }
    const bool store_ends = n != 0 && b->ops[n - 1].kind >= kBlockStoreSb && b->ops[n - 1].kind <= kBlockStoreSw;
    b->sequential = uint8_t(n);
    BlockOp br, slot;
    if (!store_ends && at + 4 < 0x1000u && branch_op(word(at), &br) && quick_op(word(at + 4), &slot)) {
        b->ops[n++] = br;
        b->ops[n++] = slot;
        b->branch = 1;
    }
    if (n == 0) return false;
    const uint8_t last = b->branch ? uint8_t(kBlockSlotDone) : uint8_t(kBlockEnd);
    b->ops[n] = BlockOp{last, 0, 0, 0, 0, 0, last, 0};
    plan_plain_tracking(b, n);
    for (uint32_t k = 0; k < n; ++k)
        if (k == 0 || ((offset + 4 * k) & 0xFu) == 0) b->line_words[b->lines++] = uint8_t(k);
    b->first_in_line = uint8_t((offset >> 2) & 3u);
    b->exec_word = physical >> 7;
    const uint64_t bits = ((uint64_t(1) << n) - 1) << ((physical >> 2) & 31);
    b->exec_mask0 = uint32_t(bits);
    b->exec_mask1 = uint32_t(bits >> 32);
    return true;
}

}  // namespace

DecodedBlock* block_at_slow(uint32_t pc) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    const uint32_t page = p >> 12, gen = g_code_page_gen[page];
    const uint8_t* const host = g_psx_ram + (p & ~0xFFFu);
    DecodedPage*& slot = g_decoded_pages[page];
    if (!slot) {
        slot = new DecodedPage;
        for (int16_t& b : slot->block_of_word) b = kUndecoded;
    }
    DecodedPage& d = *slot;
    const uint32_t w = (p >> 2) & 1023u;
    int16_t& index = d.block_of_word[w];
    if (index >= 0) {
        DecodedBlock& b = d.blocks[index];
        if (b.gen != gen) {
            const uint32_t words = b.sequential + 2u * b.branch;
            bool same = true;
            for (uint32_t k = 0; k < words && same; ++k) {
                uint32_t word;
                std::memcpy(&word, host + (p & 0xFFFu) + 4 * k, 4);
                same = word == b.ops[k].insn;
            }
            if (!same) {
                DecodedBlock fresh;
                if (!decode(host, p, &fresh)) {
                    index = kNoBlock;
                    d.no_block_gen[w] = gen;
                    return nullptr;
                }
                b = fresh;
            }
            b.gen = gen;
        }
        return &b;
    }
    // A word found to begin no block is looked at again once the generation moved on: it may begin one now.
    if (index == kNoBlock && d.no_block_gen[w] == gen) return nullptr;
    DecodedBlock b;
    if (!decode(host, p, &b)) {
        index = kNoBlock;
        d.no_block_gen[w] = gen;
        return nullptr;
    }
    b.gen = gen;
    if (d.count == d.capacity) {
        // At most one block begins at each of the page's words.
        const uint32_t capacity = d.capacity ? 2 * d.capacity : 16;
        auto* grown = static_cast<DecodedBlock*>(std::realloc(d.blocks, capacity * sizeof(DecodedBlock)));
        if (!grown) return nullptr;
        d.blocks = grown;
        d.capacity = capacity;
    }
    index = int16_t(d.count);
    d.blocks[d.count] = b;
    return &d.blocks[d.count++];
}

// The quick path's step of one operation (quick_issue, or the timing of ZP_LOAD), on a scoreboard of its own.
void scoreboard_run(Scoreboard* s, const DecodedBlock& b, uint32_t n, uint32_t misses, uint32_t* cycles) {
    uint8_t* const lc = s->counters;
    uint32_t c = 0;
    uint32_t line = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const BlockOp& o = b.ops[k];
        if (line < b.lines && b.line_words[line] == k) {
            // A refill ends the running load overlap, then waits for the line (the cache model's fetch).
            if ((misses >> line) & 1u) {
                lc[s->index] = 0;
                s->index = 0;
                c += psx_icache_refill_cycles(line == 0 ? b.first_in_line : 0u);
            }
            ++line;
        }
        uint8_t& issue = lc[s->index];
        const uint8_t hide = issue;
        issue = uint8_t(hide - (hide != 0));
        c += hide == 0;
        if (o.role & kRoleLoad) {
            const uint8_t pend = s->pending;
            const uint8_t retire = pend == o.rt ? 0 : pend;
            if (o.rs) lc[o.rs] = 0;
            lc[retire] = uint8_t(s->latency);
            s->retired = retire;
            lc[s->index | (retire & 31)] = 0;
            s->index = 0;
            s->latency = 5;
            c += retire < 32 ? 5u : 7u;
            s->pending = o.rt;
            continue;
        }
        const uint8_t keep = lc[32];
        if (o.role & 1) lc[o.rs ? o.rs : 32] = 0;
        if (o.role & 2) lc[o.rt ? o.rt : 32] = 0;
        if (o.role & 4) lc[o.rd ? o.rd : 32] = 0;
        lc[32] = keep;
        const uint8_t pend = s->pending;
        lc[pend] = uint8_t(s->latency);
        s->retired = pend;
        if (pend != PSX_NO_LOAD_REG) {
            s->index = uint8_t(s->index | (pend & 31));
            s->pending = PSX_NO_LOAD_REG;
        }
    }
    *cycles += c;
}

void plain_flush_at(const DecodedBlock* b, uint32_t k, uint32_t* shadows, uint32_t* scalars) {
    uint32_t s = 0, c = 0;
    for (uint32_t i = 0; i < k; ++i) {
        const BlockOp& o = b->ops[i];
        const uint32_t d = written_register(o);
        if (d == 0) continue;
        if ((o.track & kTrackActionMask) == kTrackDeferred)
            s |= 1u << d;
        else
            s &= ~(1u << d);
        if (deferred_load(o)) c |= 1u << d;
    }
    *shadows = s;
    *scalars = c;
}

const ScoreboardMemo& block_scoreboard_new(DecodedBlock* b, const Scoreboard& before, uint32_t misses) {
    ScoreboardMemo& m = b->memo[b->memo_next];
    b->memo_next = uint8_t((b->memo_next + 1) % kBlockMemos);
    if (b->memos < kBlockMemos) ++b->memos;
    m.before = before;
    m.after = before;
    m.misses = misses;
    m.cycles = 0;
    scoreboard_run(&m.after, *b, b->sequential + 2u * b->branch, misses, &m.cycles);
    return m;
}

}  // namespace interp

extern "C" void interp_set_block_cache_for_test(int on) { interp::g_block_cache_on = on != 0; }
