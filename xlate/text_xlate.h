// Text translation: the game's Japanese text replaced while it runs, from the translation tables in the
// project's "translations" folder. Strings handed to guest functions are redirected at dispatch to translated
// copies, fixed labels and messages are rewritten in RAM, pictures of text are replaced after VRAM uploads.
#pragma once

#include <cstdint>

#include "psx_runtime.h"

extern "C" {

// text_xlate_tables.cpp: language choice and the table load.
// Loads the tables of <folder>/translations for the language (PSX_LANG wins over the argument); both may be null.
void text_xlate_init(const char* folder, const char* language);
// Reloads the tables when the effective language (PSX_LANG, else the argument) differs from the current one.
void text_xlate_set_language(const char* language);

// text_xlate_dispatch.cpp: called for every dispatched guest function, before it runs.
void text_xlate_on_dispatch(CPUState* ctx, uint32_t target);

// text_xlate_report.cpp: the rectangle of a CPU-to-VRAM upload just committed.
void text_xlate_vram_upload(int x, int y, int w, int h);
// The translation state as JSON for a query ("stats", "glyph", "reload", "vpatch", "todo", anything else: every
// capture). Writes at most size - 1 characters and a NUL after them; returns the number of characters written.
int32_t text_xlate_debug_json(const char* query, char* buf, int32_t size);

}  // extern "C"
