// Every facility of the CPU in one include, for the generated units (the generator emits this include and
// their precompiled header holds it). Hand-written code includes the facility it uses instead.
#pragma once

#include "cpu/dirty_ram.h"
#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "cpu/fntrace.h"
#include "cpu/icache.h"
#include "cpu/interpreter.h"
#include "cpu/lockstep.h"
#include "cpu/precise_slice.h"
#include "cpu/scheduler.h"
#include "cpu/traps.h"
#include "cpu/watch_state.h"
