#include "up/up.h"

#include "low/low.h"
