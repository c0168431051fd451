// The lockstep verifier: native code checked against the interpreter, access by access.
#pragma once

#include <cstdint>

#include "psx_runtime.h"

extern "C" {

// ---- lockstep.cpp: the lockstep verifier ---------------------------------------------------------------------------
struct LockstepAccess {
    // The two one-byte fields come first, so with four-byte alignment two padding bytes sit before
    // address and a record takes 12 bytes. Compare records field by field, because padding need
    // not match.
    uint8_t is_write;
    uint8_t width;
    uint32_t address;
    uint32_t value;
};
int ls_shadow_record_begin(void);
int ls_shadow_record_end(int* count, int* saw_exception);
int ls_shadow_replay_begin(void);
int ls_shadow_replay_end(int* consumed, int* kind, int* pc, int* address, int* expected, int* actual);
void ls_shadow_abort(void);
void ls_suppress_begin(void);
void ls_suppress_end(void);
void ls_set_window(uint32_t lo, uint32_t hi);
void ls_set_record_only(int flag);
void ls_func_set_window(uint32_t lo, uint32_t hi);
void ls_func_set_record_only(int flag);
void lsf_replay_and_compare(CPUState* ctx, uint32_t frame, uint32_t entry);
int ls_get_diverge_json(char* buffer, int size);
int ls_get_func_json(char* buffer, int size);

// Only the read hook hands a value back, so a read's result can come from the hook instead of the
// value passed in. A write has nothing to return.
uint32_t ls_read_hook(uint32_t address, uint32_t width, uint32_t value);
void ls_write_hook(uint32_t address, uint32_t width, uint32_t value);
void ls_shadow_record_unreplayable(void);
void ls_note_exception_entry(void);

}  // extern "C"
