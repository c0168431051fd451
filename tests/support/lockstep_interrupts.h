// The interpreted side of a lockstep run with device interrupts: every instruction interpreted, and each
// pending interrupt taken at the guest instruction where the native run takes it. The native run checks for
// interrupts where a block of generated ROM or kernel code ends (after every branch or jump with its delay
// slot, and where a routine runs on into the next one) and where the dispatch loop's interpreter ends a block
// of the program's own code (after every branch or jump); the kernel's call vectors are followed without a
// check, and an MTC0 that unmasks a pending interrupt takes it at once. The interpreted run makes the same
// check at the same points, with the same resume address, so both deliver at the same instruction and cycle.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "bios/bios.h"
#include "bus/bus.h"
#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "cpu/interpreter.h"
#include "timing/timing.h"

namespace zp_lockstep {

// What went wrong in the interpreted run (empty when nothing did): a missing entry list, an instruction the
// interpreter does not run.
inline std::string& failure() {
    static std::string text;
    return text;
}

// The entries of the generated BIOS routines (physical addresses), from the generator's entry lists in
// `rom_dir`: where one routine runs on into the next, the generated code ends a block.
inline const std::unordered_set<uint32_t>& routine_entries(const std::string& rom_dir) {
    static const std::unordered_set<uint32_t> entries = [&] {
        std::unordered_set<uint32_t> out;
        for (const char* list : {"rom0", "rom1", "rom2", "kernel", "shell"}) {
            std::ifstream in(rom_dir + "/" + list + ".entries");
            if (!in.good()) failure() = "no entry list " + rom_dir + "/" + list + ".entries";
            std::string line;
            while (std::getline(in, line)) {
                std::istringstream words(line);
                std::string kind, address;
                if (words >> kind >> address && kind == "function")
                    out.insert(uint32_t(std::stoul(address, nullptr, 16)) & 0x1FFFFFFFu);
            }
        }
        return out;
    }();
    return entries;
}

// A branch or jump (the instruction whose delay slot runs with it).
inline bool is_transfer(uint32_t w) { return psx_interp_is_transfer(w); }

// The kernel's call vectors (A0, B0, C0): the dispatch loop follows them to their dispatcher without a check.
inline bool in_call_vector(uint32_t pc) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    return p >= 0xA0u && p < 0xD0u;
}

inline bool is_bios_code(uint32_t pc) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    return (p >= 0x500u && p < 0x10000u) || (p >= 0x1FC00000u && p < 0x1FC80000u);
}

// The safe-point check at `to`, as generated code and the dispatch loop's interpreter make it: a quiet answer
// leaves it there, else the full check may enter the exception handler with `to` as the resume address.
inline void check_at(CPUState* ctx, uint32_t to) {
    psx_cyc_batch_flush();
    if (psx_interrupts_checked_at_current_cycle(to)) return;
    if (psx_check_interrupts_quiet(ctx)) return;
    ctx->pc = to;
    psx_check_interrupts_at(ctx, to);
    if (ctx->pc == 0) ctx->pc = to;
}

// The routine entries as the interpreter's block runs read them (one bit per word of BIOS code), made once per
// set.
inline const uint32_t* entry_bits(const std::unordered_set<uint32_t>& entries) {
    static const std::unordered_set<uint32_t>* made_for = nullptr;
    static std::vector<uint32_t> bits(kPsxEntryBitsWords);
    if (made_for != &entries) {
        made_for = &entries;
        std::fill(bits.begin(), bits.end(), 0u);
        for (const uint32_t p : entries) {
            if (p <= 0x10000u)
                bits[p >> 7] |= 1u << ((p >> 2) & 31u);
            else if (p - 0x1FC00000u <= 0x80000u)
                bits[kPsxEntryBitsRomBase + ((p - 0x1FC00000u) >> 7)] |= 1u << ((p >> 2) & 31u);
        }
    }
    return bits.data();
}

// What follows the last step of a block (`b`), as after every step: the check where the native run makes one.
// Returns a PsxInterpResult.
inline int after_block(CPUState* ctx, const PsxInterpBlock& b, const std::unordered_set<uint32_t>& entries) {
    const uint32_t pc = b.last_pc, word = b.last_word;
    const uint32_t to = ctx->pc;
    if (to == 0) return PSX_INTERP_PC_ZERO;
    const bool transfer = is_transfer(word) && !in_call_vector(pc);
    // The dispatch loop tells the BIOS backend of every ROM target it dispatches (where our kernel stops for
    // good is named there); the interpreted run tells it of every jump into the ROM.
    if (is_transfer(word) && g_psx_dispatch_rom_note && (to & 0x1FFFFFFFu) >= 0x1FC00000u)
        g_psx_dispatch_rom_note(ctx, to & 0x1FFFFFFFu);
    // The execution core's hook answers some jump targets itself (the boot skip's shell entry): the
    // dispatch loop asks it at every target it dispatches, so the interpreted run asks it at every jump.
    if (is_transfer(word) && g_psx_bios_hle_hook && g_psx_bios_hle_hook(ctx, to & 0x1FFFFFFFu)) {
        ctx->pc = ctx->gpr[31];
        check_at(ctx, ctx->pc);
        return PSX_INTERP_OK;
    }
    const bool runs_on = !transfer && to == pc + 4 && is_bios_code(pc) && entries.count(to & 0x1FFFFFFFu);
    if (transfer || runs_on) check_at(ctx, to);
    return PSX_INTERP_OK;
}

// Runs from ctx->pc until `stop` (physical compare; never for 1) or max_steps steps, each step as one
// instruction (a branch or jump with its delay slot), and makes the check where the native run makes one: after
// every branch or jump and where BIOS code runs on into a routine entry. Returns a PsxInterpResult; *steps_out
// (optional) counts the steps.
inline int run_blocks(CPUState* ctx, uint32_t stop, uint64_t max_steps, const std::unordered_set<uint32_t>& entries,
                      bool rfe_checks, uint64_t* steps_out = nullptr) {
    const uint32_t* bits = entry_bits(entries);
    uint64_t done = 0;
    int r = PSX_INTERP_OK;
    for (;;) {
        PsxInterpBlock b{};
        r = psx_interp_run_block(ctx, stop, max_steps - done, bits, &b);
        done += b.steps;
        if (r != PSX_INTERP_BLOCK_END) break;
        r = after_block(ctx, b, entries);
        if (r != PSX_INTERP_OK) break;
        if (rfe_checks) psx_rfe_escape_check(ctx);
    }
    if (steps_out) *steps_out = done;
    return r;
}

// Runs from ctx->pc to `stop` (physical compare); the dispatch loop's closing check is made there too.
inline int run_to(CPUState* ctx, uint32_t stop, uint64_t max_steps, const std::unordered_set<uint32_t>& entries) {
    const int r = run_blocks(ctx, stop, max_steps, entries, false);
    if (r == PSX_INTERP_OK && ((ctx->pc ^ stop) & 0x1FFFFFFFu) == 0) {
        check_at(ctx, stop);
        ctx->pc = stop;
    }
    return r;
}

// The backend whose dispatch the interrupted run's exception entry uses: the handler runs interpreted with
// the same checks (none delivers inside the exception), and the return from the exception leaves through the
// core's escape after the RFE, as the generated return does.
inline const std::unordered_set<uint32_t>*& backend_entries() {
    static const std::unordered_set<uint32_t>* entries = nullptr;
    return entries;
}

inline void interpreted_dispatch(CPUState* ctx, uint32_t target) {
    ctx->pc = target;
    while (ctx->pc != 0) {
        const int r = run_blocks(ctx, 1, UINT64_MAX, *backend_entries(), true);
        if (r == PSX_INTERP_UNSUPPORTED) {
            uint32_t pc = 0, word = 0;
            const char* why = psx_interp_unsupported(&pc, &word);
            char at[32];
            std::snprintf(at, sizeof at, " at 0x%08X", pc);
            failure() = std::string(why ? why : "unsupported instruction") + at;
            return;
        }
        psx_rfe_escape_check(ctx);
    }
}

inline void interpreted_dispatch_call(CPUState* ctx, uint32_t target, uint32_t return_pc) {
    ctx->pc = target;
    run_to(ctx, return_pc, 100000000, *backend_entries());
    ctx->pc = 0;
}

// An interpreting stand-in for the BIOS backend `image_of`, whose image it reports; `rom_dir` names the
// generator's entry lists.
inline const PsxBiosBackend& interpreted_backend(const PsxBiosBackend& image_of, const std::string& rom_dir) {
    backend_entries() = &routine_entries(rom_dir);
    static const PsxBiosBackend backend = {
        image_of.image, interpreted_dispatch, interpreted_dispatch_call, nullptr, 0, nullptr, 0};
    return backend;
}

}  // namespace zp_lockstep
