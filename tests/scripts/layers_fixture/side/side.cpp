#include "side/side.h"

#include <stdio.h>

#include "mid/mid.h"
