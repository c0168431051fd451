// The everyday calls of the plug-in C interface: option values and resource paths from the installed plan, the
// HD texture pack, guest memory reads, writes and allocations, named counters, and the widescreen and display
// forwards. Main thread only. Every call that fills a caller's buffer empties it first (when it is non-null and
// its size non-zero), and none lets a C++ exception out: a failure is a refusal (0 or an empty buffer).
//
// While a plug-in with the host_output netplay role runs during a netplay view, it observes the game without
// changing it: reads peek, writes are dropped and allocations refused.
#pragma once

#include <cstdint>

extern "C" {

// ---- options and resources ----
// 1 and the effective value of the option in the installed plan, NUL-terminated; 0 (buffer empty) for a null
// pointer, size 0, no plan, an empty value, or a value that does not fit with its NUL.
int psx_mod_option_value(const char* package, const char* feature, const char* option, char* out, uint32_t size);
// The same for the running plug-in's package and feature; 0 when no plug-in runs.
int psx_mod_current_option_value(const char* option, char* out, uint32_t size);
// 1 and the UTF-8 path selected for the running plug-in's resource of that id; 0 otherwise.
int psx_mod_current_resource_path(const char* resource, char* out, uint32_t size);
// Opens the HD texture session on the folder of the running plug-in's resource; 1 when it opened.
int psx_mod_set_hd_texture_pack(const char* resource, int replacements, int dumping);
// Switches dumping of the open HD texture session; 0 when no session is open.
int psx_mod_set_hd_texture_dump(int enable);
// Reopens the active HD texture pack; nonzero on success.
int psx_mod_reload_hd_texture_pack(void);

// ---- guest memory ----
uint32_t psx_mod_read_byte(uint32_t address);
uint32_t psx_mod_read_half(uint32_t address);
uint32_t psx_mod_read_word(uint32_t address);
void psx_mod_write_byte(uint32_t address, uint32_t value);
void psx_mod_write_half(uint32_t address, uint32_t value);
void psx_mod_write_word(uint32_t address, uint32_t value);
// A word write that also tells dispatch the code at that address changed.
void psx_mod_write_code_word(uint32_t address, uint32_t word);
// Nonzero while a host-output callback runs during a netplay view.
int psx_mod_host_output_scope(void);
// Zero-filled guest memory that is never freed: the 1 MiB mod arena or the 8 MiB GPU-DMA arena. Length
// non-zero, alignment 0 or a power of two up to 4096; 0 on refusal.
uint32_t psx_mod_alloc_guest_memory(uint32_t length, uint32_t alignment);
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t length, uint32_t alignment);

// ---- named counters (diagnostics) ----
// Adds to the counter of that name (the name is copied; equal texts share one counter). At most 128 names; what
// is added to further names goes to the overflow total.
void psx_mod_counter_add(const char* name, int64_t delta);
// A counter's total, 0 for a name never added to.
int64_t psx_mod_counter_get(const char* name);
// Copies the first min(count, capacity) counters in the order they were first added; stores the overflow total
// when overflow is non-null; returns the number of counters in use. The names stay valid for the whole run.
int psx_mod_counters_snapshot(const char** names, uint64_t* totals, uint64_t* stamps, int capacity,
                              uint64_t* overflow);

// ---- widescreen and display ----
int psx_mod_widescreen_x_margin(void);
int psx_mod_widescreen_view_x_margin(void);
void psx_mod_tag_hud_primitive(uint32_t packet, int side);
int psx_mod_anchor_hud_primitive(uint32_t packet, int side);
int psx_mod_tag_screen_mask_quad(uint32_t packet);
int psx_mod_tag_radial_screen_mask_quad(uint32_t packet, float radius_factor);
void psx_mod_tag_world_primitive(uint32_t packet, int flag);
int psx_mod_display_width(void);
int psx_mod_display_height(void);

}  // extern "C"
