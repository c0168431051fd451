#include "gl_test_util.h"
