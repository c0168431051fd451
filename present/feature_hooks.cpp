#include "present/feature_hooks.h"

// Constant-initialised, so every member is null before the rooms above are installed.
PresentFeatureHooks g_present_feature_hooks = {};
