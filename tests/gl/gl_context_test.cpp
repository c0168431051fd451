#include "gl_test_util.h"
TEST(GlContext, Placeholder) {}
