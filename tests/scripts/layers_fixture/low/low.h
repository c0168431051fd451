#pragma once
#include "low/low_internal.h"
#include "up/up.h"
