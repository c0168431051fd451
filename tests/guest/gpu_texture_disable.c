/* GP1 09h allows the texture-disable bit: the draw mode's bit 11 shows in GPUSTAT bit 15 only while it is
   allowed. Entered with the kernel in place, it returns GPUSTAT bits 0-10 and 15 after GP0 E1 0xFFF with the bit
   not allowed (low half) and allowed (high half). No globals and no kernel calls; a test calls it with a return
   address of its own. */
typedef unsigned int u32;

#define IO32(address) (*(volatile u32*)(address))

__attribute__((section(".text.start"))) u32 _start(void) {
    IO32(0x1F801814u) = 0x09000000u;
    IO32(0x1F801810u) = 0xE1000FFFu;
    const u32 refused = IO32(0x1F801814u) & 0x87FFu;
    IO32(0x1F801814u) = 0x09000001u;
    IO32(0x1F801810u) = 0xE1000FFFu;
    const u32 allowed = IO32(0x1F801814u) & 0x87FFu;
    IO32(0x1F801810u) = 0xE1000000u;
    return refused | allowed << 16;
}
