// Widescreen patch sites inside interpreted code: at fixed points of instruction execution the interpreter
// asks the widescreen engine whether the instruction is a configured site and lets it compute the widened
// operand or result. Screen-cull tests and scrolling-backdrop X positions are also found by scanning the code
// around the instruction; those answers are cached per pc, code generation and instruction word.
#include <cstring>

#include "bus/bus.h"
#include "cpu/interpreter.h"
#include "cpu/interpreter_internal.h"
#include "widescreen/widescreen.h"

namespace {

// Replaces the result of an interpreted instruction with a widened one where a psx_ws_ query or a
// scan of the surrounding words marks it as a site. ws_lw and ws_slti receive the unwidened value,
// ask the queries in a fixed order and hand that value back when none applies. The scans copy a
// window of RAM into a local array and work on word indexes, tracing registers backwards through
// find_definition. Their answers stay in direct-mapped caches for as long as the entry matches.
// The backdrop path goes further and writes the guest register itself.
struct CullEntry {
    uint32_t pc, gen, word;
    uint8_t answer;
};
struct BackdropEntry {
    uint32_t pc, gen, word;
    // 0 records that the scan found no site here, so an ordinary instruction is not scanned again
    // on its next run either.
    int8_t kind;
    int16_t value;
};
CullEntry s_cull_bltz[8192];
CullEntry s_cull_slti[8192];
BackdropEntry s_backdrop[8192];

// The address is physical, being built from the window's physical start, so a pc must be masked
// before it is compared. Kind 2 marks the larger of a pair's two offsets and kind 1 the smaller;
// value is the distance between them, the same for both.
struct BackdropSite {
    uint32_t address, kind;
    int32_t value;
};

// Copies the RAM words in [lo, hi) of the physical address space; returns the count.
int copy_window(uint32_t lo, uint32_t hi, uint32_t* words, int max) {
    int n = 0;
    for (uint32_t a = lo; a + 4 <= hi && n < max; a += 4) words[n++] = fetch_word(0x80000000u | a);
    return n;
}

// Copies up to 128 words before pc and 128 from pc on, and sets index to pc's own place among
// them. That is normally 128, but near the start of RAM lo stops at 0: physical 0x40 gives index
// 16. A boot ROM pc puts lo above hi, so nothing is copied and the result is false.
bool cull_window(uint32_t pc, uint32_t* words, int* count, int* index) {
    const uint32_t p = pc & 0x1FFFFFFCu;
    const uint32_t lo = p >= 512 ? p - 512 : 0;
    const uint32_t hi = p + 512 < g_psx_ram_size ? p + 512 : g_psx_ram_size;
    *count = copy_window(lo, hi, words, 257);
    *index = int((p - lo) / 4);
    return *count > 0;
}

// A slot is chosen by pc bits 2 to 14, so addresses 32 KB apart, such as 0x80010000 and
// 0x80018000, share one and evict each other. The stored word covers only the instruction itself;
// a change elsewhere in the window is noticed through the code generation alone. On a miss the
// caller must refill the returned entry.
CullEntry* cull_lookup(CullEntry* cache, uint32_t pc, bool* hit) {
    CullEntry* e = &cache[(pc & 0x7FFCu) / 4];
    *hit = e->pc == pc && e->gen == g_dirty_ram_code_gen && e->word == fetch_word(pc);
    return e;
}

inline uint32_t op_of(uint32_t w) { return w >> 26; }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t fn_of(uint32_t w) { return w & 0x3F; }
inline int32_t simm_of(uint32_t w) { return int32_t(int16_t(uint16_t(w))); }

bool is_special_move(uint32_t w) {  // ADDU or OR with one zero source
    return op_of(w) == 0 && (fn_of(w) == 0x21 || fn_of(w) == 0x25) && (rs_of(w) == 0 || rt_of(w) == 0);
}

// Does word w define register reg? Sets *ends when the trace must stop with failure (a call met).
bool defines(uint32_t w, uint32_t reg, bool* ends) {
    const uint32_t op = op_of(w);
    *ends = false;
    // JAL and JALR: by the MIPS calling convention a callee preserves s0 to s7 (16 to 23), so a
    // trace of those may pass over the call. Other registers may have been changed by the callee,
    // and the trace gives up.
    if (op == 3 || (op == 0 && fn_of(w) == 9)) {
        if (!(reg >= 16 && reg <= 23)) {
            *ends = true;
            return false;
        }
    }
    if (op == 0) {
        const uint32_t f = fn_of(w);
        if ((f <= 7 || f == 9 || f == 0x10 || f == 0x12 || (f >= 0x20 && f <= 0x2B)) && rd_of(w) == reg) return true;
        return false;
    }
    if ((op >= 8 && op <= 15) || (op >= 0x20 && op <= 0x26)) return rt_of(w) == reg;
    // Coprocessor moves with rs below 3 write the general register rt; the moves in the other
    // direction, from rs 4 up, only read it.
    if ((op == 0x10 || op == 0x12) && rs_of(w) < 3) return rt_of(w) == reg;
    if (op == 3) return reg == 31;
    return false;
}

// Walks back from index - 1 to low, following a J's delay slot to the single branch reaching past it.
int find_definition(const uint32_t* words, int index, int low, uint32_t reg, int* depth) {
    int i = index - 1;
    while (i >= low) {
        if (i >= 1 && op_of(words[i - 1]) == 2 && i - 1 >= low) {
            // words[i] is the delay slot of a J: code at index is reached only by a branch.
            int found = -1, hits = 0;
            // Branch offsets count words from the delay slot. With the J at 20 and its slot at i =
            // 21, a branch at 10 with offset 11 lands on 10 + 1 + 11 = 22, the first word after
            // the slot.
            for (int k = i - 2; k >= low; --k) {
                const uint32_t w = words[k];
                const uint32_t op = op_of(w);
                if ((op == 1 || (op >= 4 && op <= 7)) && k + 1 + simm_of(w) == i + 1) {
                    ++hits;
                    found = k;
                }
            }
            // With no such branch the code before is unknown, and with several the register could
            // have several definitions, so both fail. Each hop also spends the caller's depth
            // budget. As found is at most i - 2, i keeps falling and the walk ends.
            if (hits != 1 || --*depth < 0) return -1;
            i = found + 1;  // resume at the branch's delay slot
            bool ends = false;
            if (defines(words[i], reg, &ends)) return i;
            if (ends) return -1;
            --i;
            continue;
        }
        bool ends = false;
        if (defines(words[i], reg, &ends)) return i;
        if (ends) return -1;
        --i;
    }
    return -1;
}

}  // namespace

extern "C" {

// Evaluates reg as it stands just before words[index], recursing from each definition to its
// source. LUI 0x6666 followed by ORI 0x6667 gives 0x66660000, then 0x66666667. Searching from d
// rather than index lets an instruction that reads and writes the same register find its older
// value. *out is written only when 1 is returned.
int psx_ws_bd_constant(const uint32_t* words, int index, int low, uint32_t reg, int depth, int32_t* out) {
    if (reg == 0) {
        *out = 0;
        return 1;
    }
    if (depth <= 0) return 0;
    const int d = find_definition(words, index, low, reg, &depth);
    if (d < 0) return 0;
    const uint32_t w = words[d];
    const uint32_t op = op_of(w);
    int32_t c = 0;
    if (op == 0x0F) {
        *out = int32_t((w & 0xFFFFu) << 16);
        return 1;
    }
    if (op == 0x0D && psx_ws_bd_constant(words, d, low, rs_of(w), depth - 1, &c)) {
        *out = int32_t(uint32_t(c) | (w & 0xFFFFu));
        return 1;
    }
    // ADDIU sign-extends its immediate where ORI does not: LUI 0x8001 with ADDIU 0xFFF0 makes
    // 0x8000FFF0.
    if (op == 0x09 && psx_ws_bd_constant(words, d, low, rs_of(w), depth - 1, &c)) {
        *out = c + simm_of(w);
        return 1;
    }
    if (is_special_move(w)) {
        const uint32_t src = rs_of(w) == 0 ? rt_of(w) : rs_of(w);
        return psx_ws_bd_constant(words, d, low, src, depth - 1, out);
    }
    return 0;
}

// Tells whether reg derives from the halfword at 0x1F800176, following added constants, moves and
// sums back to an LH or LHU. Either operand of an ADDU may lead there, but only the minuend of a
// SUBU. The load's base address is resolved with a fresh depth of 4.
int psx_ws_bd_camera(const uint32_t* words, int index, int low, uint32_t reg, int depth) {
    if (depth <= 0 || reg == 0) return 0;
    const int d = find_definition(words, index, low, reg, &depth);
    if (d < 0) return 0;
    const uint32_t w = words[d];
    const uint32_t op = op_of(w);
    if (op == 0x08 || op == 0x09) return psx_ws_bd_camera(words, d, low, rs_of(w), depth - 1);
    if (op == 0 && (fn_of(w) == 0x21 || (fn_of(w) == 0x25 && (rs_of(w) == 0 || rt_of(w) == 0))))
        return psx_ws_bd_camera(words, d, low, rs_of(w), depth - 1) ||
               psx_ws_bd_camera(words, d, low, rt_of(w), depth - 1);
    if (op == 0 && fn_of(w) == 0x23) return psx_ws_bd_camera(words, d, low, rs_of(w), depth - 1);
    if (op == 0x21 || op == 0x25) {
        int32_t c = 0;
        return psx_ws_bd_constant(words, d, low, rs_of(w), 4, &c) && uint32_t(c + simm_of(w)) == 0x1F800176u;
    }
    return 0;
}

int ws_cull_site(uint32_t pc) {
    bool hit = false;
    CullEntry* e = cull_lookup(s_cull_slti, pc, &hit);
    if (hit) return e->answer;
    uint32_t words[257];
    int count = 0, index = 0;
    const int answer = cull_window(pc, words, &count, &index) ? (psx_ws_func_has_screen_cull(words, count) != 0) : 0;
    *e = CullEntry{pc, g_dirty_ram_code_gen, fetch_word(pc), uint8_t(answer)};
    return answer;
}

// Needs both the window-wide screen-cull finding and a match at this very index. It has its own
// cache because ws_cull_site can answer differently for the same pc.
int ws_cull_bltz_site(uint32_t pc) {
    bool hit = false;
    CullEntry* e = cull_lookup(s_cull_bltz, pc, &hit);
    if (hit) return e->answer;
    uint32_t words[257];
    int count = 0, index = 0;
    int answer = 0;
    if (cull_window(pc, words, &count, &index))
        answer = psx_ws_func_has_screen_cull(words, count) && psx_ws_cull_bltz_at(words, count, index);
    *e = CullEntry{pc, g_dirty_ram_code_gen, fetch_word(pc), uint8_t(answer)};
    return answer;
}

int ws_clip_edge_load(uint32_t pc, int value) {
    if (psx_ws_is_cull_clip_edge_x_load_site(pc)) return psx_ws_clip_edge_x(value, psx_ws_clip_edge_width());
    return value;
}

// The first matching query decides, so a load listed under two kinds gets only the earlier
// treatment.
uint32_t ws_lw(uint32_t pc, uint32_t loaded) {
    if (psx_ws_is_local_viewport_width_site(pc)) return uint32_t(psx_ws_local_viewport_width(int(loaded)));
    if (psx_ws_is_cull_plane_nx_site(pc)) return uint32_t(psx_ws_plane_nx(int(loaded)));
    if (psx_ws_is_cull_xclip_load_site(pc)) return uint32_t(psx_ws_xclip_bound(int(loaded)));
    return uint32_t(ws_clip_edge_load(pc, int(loaded)));
}

// Handles SLTI and, for any other opcode passed in, SLTIU. plain is the guest's own result and is
// returned when no site applies. The specific sites are asked before automatic detection, so they
// take precedence over it.
int ws_slti(CPUState* ctx, uint32_t pc, uint32_t insn, uint32_t rsv, int plain) {
    const bool is_slti = op_of(insn) == 0x0A;
    const uint32_t imm = insn & 0xFFFFu;
    const int32_t simm = simm_of(insn);
    int w = plain;
    if (is_slti && psx_ws_aspect_cone_site(ctx, pc, insn, plain, &w)) return w;
    if (psx_ws_cull_keep_site(pc, insn, plain, &w)) return w;
    if (psx_ws_is_cull_depth_site(pc))
        return is_slti ? int32_t(rsv) < psx_ws_depth_bound(simm) : rsv < uint32_t(psx_ws_depth_bound(simm));
    if (is_slti) {
        if (psx_ws_is_cull_slti_lower_site(pc)) return psx_ws_cull_slti_lower(int(rsv), imm);
        if (psx_ws_is_cull_slti_site(pc)) return psx_ws_cull_slti(int(rsv), imm);
        // The immediate is tested before ws_cull_site, so the window scan runs only for
        // comparisons against a candidate width.
        if (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(imm) && ws_cull_site(pc))
            return psx_ws_cull_slti(int(rsv), imm);
        return plain;
    }
    if (psx_ws_is_cull_vxrange_site(pc)) return psx_ws_cull_vxrange(int(rsv), imm);
    // An unsigned compare tests both ends of a range at once, so the bound grows by the margin of
    // both sides: a limit of 320 with a margin of 40 becomes 400.
    if (psx_ws_is_cull_range_site(pc)) return rsv < uint32_t(simm + 2 * psx_ws_activation_margin());
    if (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(imm) && ws_cull_site(pc)) return psx_ws_cull_sltiu(int(rsv), imm);
    return plain;
}

// Backdrop classification of the code around pc: the sites of one window, each with its kind and value.
static int classify_backdrops(uint32_t pc, BackdropSite* sites) {
    const uint32_t p = pc & 0x1FFFFFFCu;
    const uint32_t lo = p >= 0x200 ? p - 0x200 : 0;
    // The end lies one word past p + 0x200, so a full window holds 257 words and fits the array.
    const uint32_t hi = p + 0x204 < g_psx_ram_size ? p + 0x204 : g_psx_ram_size;
    uint32_t words[258];
    const int count = copy_window(lo, hi, words, 258);
    int n = 0;
    for (int m = 0; m < count; ++m) {
        const uint32_t mw = words[m];
        if (!(op_of(mw) == 0 && fn_of(mw) == 0x18 && rs_of(mw) != rt_of(mw))) continue;
        // The backward trace is limited to the 48 words before the MULT, or fewer at the start of
        // the window.
        const int low = (m > 48 ? m : 48) - 48;
        const int scan_end = m + 17 < count ? m + 17 : count;
        // MULT is commutative, so each operand is tried as the constant. The high word of x *
        // 0x66666667, shifted right by 5, is x / 80 for a non-negative x: 160 gives 64, then 2.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const uint32_t konst = attempt == 0 ? rs_of(mw) : rt_of(mw);
            const uint32_t camera = attempt == 0 ? rt_of(mw) : rs_of(mw);
            int32_t c = 0;
            if (!(psx_ws_bd_constant(words, m, low, konst, 4, &c) && uint32_t(c) == 0x66666667u &&
                  psx_ws_bd_camera(words, m, low, camera, 8) && m + 1 < count))
                continue;
            // Forward: MFHI, then SRA by 5 opens the site search.
            uint32_t tracked = 0xFF;
            int search_from = -1, search_end = 0;
            bool abandoned = false;
            for (int k = m + 1; k < scan_end; ++k) {
                const uint32_t w = words[k];
                const uint32_t op = op_of(w);
                if (op == 0 && fn_of(w) == 0x10) {
                    tracked = rd_of(w);
                } else if (op == 0 && fn_of(w) == 0x03 && ((w >> 6) & 31) == 5 && rt_of(w) == tracked) {
                    // tracked starts as 0xFF, which no five-bit register field can equal, so a
                    // shift counts only once an MFHI has been seen. From here tracked holds the
                    // shifted quotient, and the next eight words are searched.
                    tracked = rd_of(w);
                    search_from = k + 1;
                    search_end = k + 9 < count ? k + 9 : count;
                    break;
                } else if (op == 1 || (op >= 2 && op <= 7) || (op == 0 && (fn_of(w) == 8 || fn_of(w) == 9))) {
                    abandoned = true;
                    break;
                }
            }
            if (abandoned || search_from < 0) continue;
            bool have1 = false, have2 = false;
            uint32_t a1 = 0, a2 = 0, r1 = 0;
            int32_t i1 = 0, i2 = 0;
            for (int k = search_from; k < search_end && !(have1 && have2); ++k) {
                const uint32_t w = words[k];
                const uint32_t op = op_of(w);
                if (op == 2) {
                    // The delay slot of a J still executes, so exactly one more word is examined.
                    search_end = k + 2 < search_end ? k + 2 : search_end;
                    continue;
                }
                if (op == 3 || op == 1 || (op >= 4 && op <= 7) || (op == 0 && (fn_of(w) == 8 || fn_of(w) == 9))) break;
                if (is_special_move(w) && (rs_of(w) == tracked || rt_of(w) == tracked) &&
                    (rs_of(w) | rt_of(w)) == tracked) {
                    const uint32_t rd = rd_of(w);
                    if (rd == tracked) break;
                    // Recognises a clamp at zero: copy t to rd, shift t left by 16, BGEZ t over
                    // three words, add the immediate to rd into t in the delay slot, else clear rd
                    // and repeat the add.
                    if (!have1 && !have2 && search_end - k >= 7 && k + 5 < count) {
                        const uint32_t t = tracked;
                        const uint32_t s1 = words[k + 1], s2 = words[k + 2], s3 = words[k + 3], s4 = words[k + 4],
                                       s5 = words[k + 5];
                        const bool idiom = s1 == ((t << 16) | (t << 11) | (16u << 6)) && op_of(s2) == 1 &&
                                           rt_of(s2) == 1 && rs_of(s2) == t && (s2 & 0xFFFFu) == 3 && op_of(s3) == 9 &&
                                           rt_of(s3) == t && rs_of(s3) == rd && op_of(s4) == 0 && fn_of(s4) == 0x21 &&
                                           rd_of(s4) == rd && rs_of(s4) == 0 && rt_of(s4) == 0 && s5 == s3;
                        if (idiom) {
                            search_end = k + 14 < count ? k + 14 : count;
                            // With the loop's own increment this resumes at k + 6, the target of
                            // the BGEZ.
                            k += 5;
                            continue;
                        }
                    }
                    // A plain copy counts as a site with offset 0. A second copy into the same
                    // register is no second site.
                    if (!have1) {
                        have1 = true, a1 = lo + 4 * uint32_t(k), i1 = 0, r1 = rd;
                    } else if (rd != r1) {
                        have2 = true, a2 = lo + 4 * uint32_t(k), i2 = 0;
                    }
                    continue;
                }
                if (op == 0 && ((fn_of(w) == 0x21 && rs_of(w) && rt_of(w)) || fn_of(w) == 0x23) &&
                    (rs_of(w) == tracked || rt_of(w) == tracked)) {
                    // Further arithmetic moves the tracked value to a new register, but only
                    // before the first site; afterwards the two offsets would no longer share a
                    // base.
                    if (have1) break;
                    tracked = rd_of(w);
                    continue;
                }
                if ((op == 8 || op == 9) && rs_of(w) == tracked && !(have1 && rt_of(w) == r1)) {
                    if (!have1) {
                        // An add in place destroys the base before a second offset could be taken
                        // from it, so this candidate is dropped.
                        if (rt_of(w) == tracked) {
                            abandoned = true;
                            break;
                        }
                        have1 = true, a1 = lo + 4 * uint32_t(k), i1 = simm_of(w), r1 = rt_of(w);
                    } else {
                        have2 = true, a2 = lo + 4 * uint32_t(k), i2 = simm_of(w);
                    }
                    continue;
                }
                // Overwriting the base or the first result ends the search, since the pair can no
                // longer be completed from the same value.
                if (op == 0 &&
                    ((fn_of(w) <= 7) || (fn_of(w) >= 0x20 && fn_of(w) <= 0x2B) || fn_of(w) == 0x10 ||
                     fn_of(w) == 0x12) &&
                    (rd_of(w) == tracked || (have1 && rd_of(w) == r1)))
                    break;
                if (op >= 8 && op <= 15 && (rt_of(w) == tracked || (have1 && rt_of(w) == r1))) break;
            }
            // Offsets 0 and 336, for example, give value 336, with kind 2 for the site adding 336
            // and kind 1 for the other. Equal offsets have no distance and are skipped.
            if (abandoned || !(have1 && have2) || i1 == i2) continue;
            const int32_t value = i1 > i2 ? i1 - i2 : i2 - i1;
            const uint32_t addrs[2] = {a1, a2};
            const int32_t imms[2] = {i1, i2};
            for (int s = 0; s < 2; ++s) {
                bool listed = false;
                // Two multiplications can lead to the same site; the first finding stands. The
                // limit of 32 matches the caller's array.
                for (int j = 0; j < n; ++j) listed |= sites[j].address == addrs[s];
                if (!listed && n < 32)
                    sites[n++] = BackdropSite{addrs[s], imms[s] == (i1 > i2 ? i1 : i2) ? 2u : 1u, value};
            }
            break;
        }
    }
    return n;
}

// A word of the game's data at a guest-given address: RAM or the scratchpad, read without side effects.
static bool data_word(uint32_t address, uint32_t* out) {
    const uint32_t p = address & 0x1FFFFFFFu;
    // Only aligned words pass. A refusal here leaves *out untouched, so callers initialise it to
    // 0.
    if ((address & 3u) || address >= 0xC0000000u || !(p < 0x800000u || p - 0x1F800000u < 0x400u)) return false;
    return psx_peek_word(address, out) != 0;
}

// Answers the backdrop kind and value for pc: from the cache, or by classifying the window around it.
int ws_backdrop_site_at(uint32_t pc, int* value) {
    BackdropEntry* e = &s_backdrop[(pc & 0x7FFCu) / 4];
    const uint32_t word = fetch_word(pc);
    if (!(e->pc == pc && e->gen == g_dirty_ram_code_gen && e->word == word)) {
        BackdropSite sites[32];
        const int n = classify_backdrops(pc, sites);
        int kind = 0, v = 0;
        for (int i = 0; i < n; ++i)
            if (sites[i].address == (pc & 0x1FFFFFFCu)) kind = int(sites[i].kind), v = sites[i].value;
        *e = BackdropEntry{pc, g_dirty_ram_code_gen, word, int8_t(kind), int16_t(v)};
    }
    *value = e->value;
    return e->kind;
}

// Returns true once it has written the destination register, and false, with the registers
// unchanged, when the instruction is no backdrop site.
bool ws_backdrop_rewrite(CPUState* ctx, uint32_t pc, uint32_t insn) {
    if (!psx_ws_backdrop_preload()) return false;
    int value = 0;
    const int kind = ws_backdrop_site_at(pc, &value);
    if (kind != 1 && kind != 2) return false;
    uint32_t* r = ctx->gpr;
    const bool imm_form = op_of(insn) == 0x08 || op_of(insn) == 0x09;
    const uint32_t dest = imm_form ? rt_of(insn) : rd_of(insn);
    // The base is computed before the write below, because the destination may also be a source.
    const int32_t base = imm_form ? int32_t(r[rs_of(insn)] + uint32_t(simm_of(insn)))
                                  : int32_t(rt_of(insn) ? r[rt_of(insn)] : r[rs_of(insn)]);
    g_ws_bd_from_interp = 1;
    const uint32_t result = psx_ws_backdrop_value(base, kind == 2, value);
    r[dest] = result;
    // The destination may be register 0, which must keep reading as zero.
    r[0] = 0;
    // The note's context comes from the game's data without side effects; what is not in RAM or the
    // scratchpad has no value (0 in the note, the backdrop range left as it was).
    const int count = int(int16_t(uint16_t(r[23])));
    uint32_t camera = 0, word = 0, end = 0;
    // The halfword at 0x1F800176 is the upper half of this aligned little-endian word, hence the
    // shift by 16 below.
    data_word(0x1F800174u, &camera);
    const uint32_t at = r[16] + 3;
    // Picks one byte out of its aligned word: with r16 a multiple of 4 the byte offset is 3 and
    // the shift 24.
    const int byte3 = data_word(at & ~3u, &word) ? int((word >> ((at & 3u) * 8)) & 0xFFu) : 0;
    psx_ws_backdrop_ring_note(pc, kind, value, base, int(result), count, int(int16_t(uint16_t(camera >> 16))), byte3,
                              r[20], r[16]);
    // The word after count entries at r20 is taken as an offset from r20 itself, which is why r20
    // is added again for the upper limit.
    if (count >= 1 && count <= 256 && data_word(r[20] + uint32_t(count) * 4, &end)) {
        g_ws_backdrop_lo = r[20];
        g_ws_backdrop_hi = end + r[20] + 0x400;
    }
    return true;
}

}  // extern "C"
