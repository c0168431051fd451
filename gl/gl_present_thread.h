// The present thread's GL side.
#pragma once

#include "gl/gl_functions.h"

namespace glr {

// ---- gl_rth_present.cpp: present thread's GL side -----------------------------------------------------------------
// Starts the present thread when wanted (prints why not otherwise).
void pt_try_start();
// Stops the present thread and frees the slot targets and the shared context.
void pt_end();
GLuint pt_target_fbo_internal();
// Makes the main context current on the calling thread: without a surface while the present thread owns the
// window's, else on the window.
int pt_make_main_current();
// Forgets the slot targets' names (their context is gone).
void pt_forget_slots();
// Hands the drawn slot to the present thread (fence, submit, wait for the returned fence).
void pt_swap();

}  // namespace glr
