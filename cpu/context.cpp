// Creation of the one guest CPU context of the run.
#include <cstring>

#include "bus/bus.h"
#include "cpu/cpu_internal.h"
#include "cpu/dirty_ram.h"
#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "cpu/icache.h"
#include "cpu/lockstep.h"
#include "cpu/traps.h"
#include "diag/diag.h"
#include "timing/timing.h"

extern "C" void psx_context_init(CPUState* ctx) {
    std::memset(ctx, 0, sizeof *ctx);
    // A zero-filled context would claim a pending load into r0.
    ctx->pending_load_reg = PSX_NO_LOAD_REG;
    // The GTE's leading-count result always follows its source: 32 for the zero it starts with, as a restored
    // state has it, so a fresh machine and one loaded from a snapshot of it digest alike.
    ctx->gte_data[31] = 32;
    psx_icache_reset();
    ctx->read_word = psx_read_word;
    ctx->write_word = psx_write_word;
    ctx->read_half = psx_read_half;
    ctx->write_half = psx_write_half;
    ctx->read_byte = psx_read_byte;
    ctx->write_byte = psx_write_byte;
    ctx->pc = PSX_RESET_VECTOR;
    ctx->cop0[PSX_COP0_SR] = PSX_SR_BEV;
    // The bus's observers are set before the bus can see the context's SR, so no isolated store misses them.
    g_bus_observers = BusObservers{ls_read_hook, ls_write_hook, ls_shadow_record_unreplayable, psx_icache_isc_store};
    memory_set_sr_ptr(&ctx->cop0[PSX_COP0_SR]);
    psx_irq_register_cause(&ctx->cop0[PSX_COP0_CAUSE]);
    DiagSources& sources = g_diag_sources;
    sources.bail_ledger_top = psx_bail_ledger_top;
    sources.bail_first_get = psx_bail_first_get;
    sources.ra_tripwire_get = psx_ra_tripwire_get;
    sources.reentry_json = dirty_ram_re954_json;
    sources.xprobe_json = dirty_ram_xprobe_json;
    sources.freeze_diag = psx_get_freeze_diag;
}
