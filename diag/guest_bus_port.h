// The guest bus as the devices (and the recorders below them) see it. The bus room fills the table when it
// starts (memory_init) and whenever the program installs its rooms' hooks; while a member is null the call
// answers as a machine without that part of the bus would: words read as open bus, stores go nowhere, nothing
// is marked executable, no mod arena holds the address.
#pragma once

#include <cstdint>

#include "psx_runtime.h"

struct GuestBusPort {
    uint32_t (*read_word)(uint32_t address);  // a guest load (psx_read_word)
    uint32_t (*read_half)(uint32_t address);
    void (*write_word)(uint32_t address, uint32_t value);  // a guest store (psx_write_word)
    void (*write_byte)(uint32_t address, uint32_t value);
    void (*host_write_half)(uint32_t address, uint32_t value);      // a store the host makes (psx_host_write_half)
    int (*peek_word)(uint32_t address, uint32_t* out);              // a look with no side effect; 0: not readable
    void (*mark_executable)(uint32_t address, uint32_t length);     // code brought into RAM by DMA or a replay
    uint32_t (*gpu_packet_key)(uint32_t address);                   // a GPU packet's address as the GPU keys it
    uint8_t* (*arena_host_ptr)(uint32_t physical, uint32_t width);  // mod arena bytes behind an address
    int (*gpu_dma_contains)(uint32_t address, uint32_t length);     // inside the mod GPU-DMA arena's used part
    uint32_t (*gpu_dma_resolve)(uint32_t address24);                // a linked-list address as the GPU DMA reads it
    uint32_t (*cpu_sr)(void);                                       // the running context's COP0 SR
};
extern GuestBusPort g_guest_bus_port;

extern "C" {
// Accesses to unmapped I/O addresses (the bus's decode and the DMA registers both count them).
extern uint64_t g_io_openbus_reads;
extern uint64_t g_io_openbus_writes;
}

// Main RAM's addressable size (2 or 8 MiB): the mask the generated code reads, plus one.
inline uint32_t guest_ram_size() { return g_psx_ram_mask + 1u; }

// Each wrapper reads the member once. A device's loop over many words takes a copy of the table first and
// passes it, so the loop reads no global per word.
inline uint32_t guest_bus_read_word(const GuestBusPort& port, uint32_t address) {
    return port.read_word ? port.read_word(address) : 0xFFFFFFFFu;
}
inline void guest_bus_write_word(const GuestBusPort& port, uint32_t address, uint32_t value) {
    if (port.write_word) port.write_word(address, value);
}
inline void guest_bus_mark_executable(const GuestBusPort& port, uint32_t address, uint32_t length) {
    if (port.mark_executable) port.mark_executable(address, length);
}
inline uint32_t guest_bus_read_word(uint32_t address) { return guest_bus_read_word(g_guest_bus_port, address); }
inline void guest_bus_write_word(uint32_t address, uint32_t value) {
    guest_bus_write_word(g_guest_bus_port, address, value);
}
inline uint32_t guest_bus_read_half(uint32_t address) {
    const auto read = g_guest_bus_port.read_half;
    return read ? read(address) : 0xFFFFu;
}
inline void guest_bus_write_byte(uint32_t address, uint32_t value) {
    if (const auto write = g_guest_bus_port.write_byte) write(address, value);
}
inline void guest_bus_host_write_half(uint32_t address, uint32_t value) {
    if (const auto write = g_guest_bus_port.host_write_half) write(address, value);
}
inline int guest_bus_peek_word(uint32_t address, uint32_t* out) {
    const auto peek = g_guest_bus_port.peek_word;
    return peek ? peek(address, out) : 0;
}
inline void guest_bus_mark_executable(uint32_t address, uint32_t length) {
    guest_bus_mark_executable(g_guest_bus_port, address, length);
}
// Without the arenas a packet is keyed by its RAM address, word-aligned.
inline uint32_t guest_bus_gpu_packet_key(uint32_t address) {
    const auto key = g_guest_bus_port.gpu_packet_key;
    return key ? key(address) : address & g_psx_ram_mask & 0x7FFFFCu;
}
inline uint8_t* guest_bus_arena_host_ptr(uint32_t physical, uint32_t width) {
    const auto host = g_guest_bus_port.arena_host_ptr;
    return host ? host(physical, width) : nullptr;
}
inline int guest_bus_gpu_dma_contains(uint32_t address, uint32_t length) {
    const auto contains = g_guest_bus_port.gpu_dma_contains;
    return contains ? contains(address, length) : 0;
}
inline uint32_t guest_bus_gpu_dma_resolve(const GuestBusPort& port, uint32_t address24) {
    return port.gpu_dma_resolve ? port.gpu_dma_resolve(address24) : address24 & g_psx_ram_mask & 0x7FFFFCu;
}
inline uint32_t guest_bus_gpu_dma_resolve(uint32_t address24) {
    return guest_bus_gpu_dma_resolve(g_guest_bus_port, address24);
}
inline uint32_t guest_bus_cpu_sr() {
    const auto sr = g_guest_bus_port.cpu_sr;
    return sr ? sr() : 0;
}
