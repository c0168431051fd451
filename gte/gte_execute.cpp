// Running one GTE command: the mod projection hook, the working register file, the command table, the
// reports to the widescreen engine, PGXP and the frame-generation sources, and the command's latency.
#include <cstring>

#include "diag/diag.h"
#include "diag/mod_hooks.h"
#include "gte/gte_internal.h"
#include "gte/pgxp.h"

// The guest clock's GTE latency model.
extern "C" uint64_t psx_gte_set(CPUState* ctx, uint32_t latency);
extern "C" uint32_t psx_gte_cmd_latency(uint32_t instruction);

namespace Kelvardin::GTE {

namespace {

constexpr uint32_t kRTPS = 0x01;
constexpr uint32_t kRTPT = 0x30;

// The command numbers the unit defines; the other 42 run as commands with no effect (registers and FLAG
// untouched), as a program that issues one on the console sees.
bool defined_command(uint32_t number) {
    switch (number) {
    case 0x01:
    case 0x06:
    case 0x0C:
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x14:
    case 0x16:
    case 0x1B:
    case 0x1C:
    case 0x1E:
    case 0x20:
    case 0x28:
    case 0x29:
    case 0x2A:
    case 0x2D:
    case 0x2E:
    case 0x30:
    case 0x3D:
    case 0x3E:
    case 0x3F: return true;
    default: return false;
    }
}

void run_command(GTEState& s, uint32_t instruction) {
    switch (cmd_number(instruction)) {
    case 0x01: gte_rtps(s, instruction); break;
    case 0x06: gte_nclip(s); break;
    case 0x0C: gte_op(s, instruction); break;
    case 0x10: gte_dpcs(s, instruction); break;
    case 0x11: gte_intpl(s, instruction); break;
    case 0x12: gte_mvmva(s, instruction); break;
    case 0x13: gte_ncds(s, instruction); break;
    case 0x14: gte_cdp(s, instruction); break;
    case 0x16: gte_ncdt(s, instruction); break;
    case 0x1B: gte_nccs(s, instruction); break;
    case 0x1C: gte_cc(s, instruction); break;
    case 0x1E: gte_ncs(s, instruction); break;
    case 0x20: gte_nct(s, instruction); break;
    case 0x28: gte_sqr(s, instruction); break;
    case 0x29: gte_dpcl(s, instruction); break;
    case 0x2A: gte_dpct(s, instruction); break;
    case 0x2D: gte_avsz3(s); break;
    case 0x2E: gte_avsz4(s); break;
    case 0x30: gte_rtpt(s, instruction); break;
    case 0x3D: gte_gpf(s, instruction); break;
    case 0x3E: gte_gpl(s, instruction); break;
    case 0x3F: gte_ncct(s, instruction); break;
    default: break;
    }
}

void execute(CPUState* ctx, uint32_t instruction) {
    const uint32_t command = cmd_number(instruction);
    if (!defined_command(command)) return;
    const bool projects = command == kRTPS || command == kRTPT;

    // A mod may project with its own camera; the guest keeps its own RT and TR afterwards.
    uint32_t saved_ctrl[8];
    bool restore_ctrl = false;
    if (g_psx_projection_command && projects) {
        std::memcpy(saved_ctrl, ctx->gte_ctrl, sizeof saved_ctrl);
        restore_ctrl = g_psx_projection_command(ctx, instruction) != 0;
    }

    GTEState s;
    state_load(s, ctx);

    const bool sandbox = replay_sandbox();
    if (!sandbox && projects)
        if (const auto note = g_gte_gpu_port.ws_note_project) note(command == kRTPS ? 1 : 3);

    run_command(s, instruction);

    pgxp_gte_op_end(command);

    if (projects && !sandbox && gte_fg_source_enabled()) {
        const uint32_t code_address = ctx->gpr[31] & 0x1FFFFFFFu;
        auto sxy_word = [&](int i) { return gte_mfc2(s, 12 + uint32_t(i)); };
        if (command == kRTPT) {
            for (int i = 0; i < 3; ++i) fgsrc_note(s, sxy_word(i), code_address, i);
        } else {
            fgsrc_note(s, sxy_word(2), code_address, 0);
        }
    }

    state_store(s, ctx);

    if (restore_ctrl) std::memcpy(ctx->gte_ctrl, saved_ctrl, sizeof saved_ctrl);
}

}  // namespace

}  // namespace Kelvardin::GTE

extern "C" {

void gte_execute(CPUState* ctx, uint32_t instruction) {
    Kelvardin::GTE::execute(ctx, instruction);
    psx_gte_set(ctx, psx_gte_cmd_latency(instruction));
}

void psx_hle_gte_execute(CPUState* ctx, uint32_t instruction) { Kelvardin::GTE::execute(ctx, instruction); }

uint64_t gte_get_exec_count(void) { return 0; }

}  // extern "C"
