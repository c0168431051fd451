/* A disc's boot program for the mod runs through zorvane-port: it prints, through the kernel's TTY, a word
   that one instruction computes (the instruction a main-executable write replaces) and the first eight bytes
   of DATA.BIN read through the kernel's file functions (what a disc overlay replaces), and whether main RAM is
   2 MiB (mirrored at 2 MiB) or 8 MiB, then waits for the run to end. No crt0: the kernel starts it at _start
   with the stack SYSTEM.CNF names. */
typedef unsigned int u32;

int k_printf(const char* format, ...);
int k_open(const char* name, u32 mode);
int k_read(int fd, void* buffer, u32 length);
int k_close(int fd);
u32 mods_word(void);
void k_exit_critical(void);

__asm__(".set push\n.set noreorder\n"
        ".globl k_printf\nk_printf:\n  li $t2, 0xA0\n  jr $t2\n  li $t1, 0x3F\n"
        ".globl k_open\nk_open:\n  li $t2, 0xB0\n  jr $t2\n  li $t1, 0x32\n"
        ".globl k_read\nk_read:\n  li $t2, 0xB0\n  jr $t2\n  li $t1, 0x34\n"
        ".globl k_close\nk_close:\n  li $t2, 0xB0\n  jr $t2\n  li $t1, 0x36\n"
        /* The kernel hands a program over inside a critical section; the drive's reads need interrupts. */
        ".globl k_exit_critical\nk_exit_critical:\n  li $a0, 2\n  syscall\n  jr $ra\n  nop\n"
        /* The word's one instruction, in the return's delay slot; the test finds it by its encoding. */
        ".globl mods_word\nmods_word:\n  jr $ra\n  ori $v0, $zero, 0xC0DE\n"
        ".set pop\n");

static unsigned char data[2048];
static volatile u32 mirror_probe;

/* With 2 MiB of RAM the word 2 MiB above any other is that word again; with 8 MiB it is another one. Two
   different values written below must both show above. */
static int ram_mirrors_at_2mb(void) {
    volatile u32* const above = (volatile u32*)((u32)&mirror_probe + 0x200000u);
    mirror_probe = 0x5A5A1234u;
    const int first = *above == 0x5A5A1234u;
    mirror_probe = 0xA5A5EDCBu;
    return first && *above == 0xA5A5EDCBu;
}

__attribute__((section(".text.start"))) void _start(void) {
    k_exit_critical();
    k_printf("mods word %08x\n", mods_word());
    const int fd = k_open("cdrom:\\DATA.BIN;1", 1);
    if (fd < 0) {
        k_printf("mods data unreadable\n");
    } else {
        const int n = k_read(fd, data, 2048);
        k_printf("mods data %d %02x%02x%02x%02x%02x%02x%02x%02x\n", n, data[0], data[1], data[2], data[3], data[4],
                 data[5], data[6], data[7]);
        k_close(fd);
    }
    k_printf("mods ram %s\n", ram_mirrors_at_2mb() ? "2 MiB" : "8 MiB");
    for (;;) {
    }
}
