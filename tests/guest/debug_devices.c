/* A program that keeps the devices busy the way a game does, for the debug server's device commands end to end
   (tests/debug/devices_e2e.py, psx-exe-run --bios --disc --memcard-dir --pad --debug-port 0). In order:
   - the pads and the card driver started and the file system set up (A0:55), as card programs start;
   - the disc's file "cdrom:\DATA.BIN;1" opened and its first two sectors read to `disc_buffer`;
   - the file "bu00:ZPDEBUG" created on the card in port 1, 128 bytes written, then opened again and read back;
   - root counter 2 counting to a target with its interrupt enabled;
   - pad 1 through the kernel's pad driver (B0:15), and then, after each vertical blank, one line
     "frame N pad WWWWWWWW t2 T" with the driver's button word and the root-counter interrupts seen so far.
   Every answer is printed. While it runs, the byte at 0x801F0000 (written by the test over the debug server)
   asks for more: 1 reads DATA.BIN again once the drive turns after a disc swap, 2 follows the drive's status
   until the lid has been seen open and then closed. The program clears the byte when it is done. */
#include "card_program.h"

typedef int s32;

#define KW(a) (*(volatile u32*)(a))
#define I_STAT 0xBF801070u
#define I_MASK 0xBF801074u
#define REQUEST (*(volatile u8*)0x801F0000u)

u32 files_read(u32 fd, u32 buffer, u32 count);
s32 k_cd_status(void);
s32 k_set_counter(u32 counter, u32 target, u32 flags);
s32 k_start_counter(u32 counter);
u32 k_open_event(u32 cause, u32 kind, u32 mode, void (*callback)(void));
u32 k_enable_event(u32 event);
u32 k_enqueue_handler(u32 priority, u32* record);
u32 pad_word_init(u32 type, volatile u32* word);

__asm__(".set push\n.set noreorder\n"
        ".globl pad_word_init\npad_word_init:\n  li $t2, 0xB0\n  jr $t2\n  li $t1, 0x15\n"
        ".set pop\n");

u8 disc_buffer[4096];
static u8 card_out[128], card_in[128];
static volatile u32 pad;
static volatile u32 frames, counter_irqs;
static u32 vblank_record[4];

static u32 vblank_verifier(void) { return (KW(I_MASK) & 1) ? (KW(I_STAT) & 1) : 0; }
static u32 vblank_handler(void) { return ++frames; }
static void counter_callback(void) { ++counter_irqs; }

static u32 word_at(const u8* p) { return p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

static void read_disc_file(const char* label) {
    for (u32 i = 0; i < sizeof disc_buffer; ++i) disc_buffer[i] = 0;
    const u32 fd = files_open((u32) "cdrom:\\DATA.BIN;1", 1);
    const u32 n = files_read(fd, (u32)disc_buffer, sizeof disc_buffer);
    card_printf("%s open %x read %x at %x words %x %x\n", label, fd, n, (u32)disc_buffer, word_at(disc_buffer),
                word_at(disc_buffer + 2048));
    files_close(fd);
}

/* Status requests until the drive turns with its lid shut (at most `tries`); the last status. */
static s32 wait_for_drive(u32 tries) {
    s32 s = 0;
    u32 n = 0;
    do s = k_cd_status();
    while (++n < tries && (s < 0 || !(s & 0x02) || (s & 0x10)));
    return s;
}

static void watch_lid(void) {
    s32 last = -2;
    u32 seen_open = 0;
    for (u32 n = 0; n < 2000000; ++n) {
        const s32 s = k_cd_status();
        if (s != last) card_printf("cd status %x\n", s);
        last = s;
        if (s >= 0 && (s & 0x10)) seen_open = 1;
        if (seen_open && s >= 0 && !(s & 0x10) && (s & 0x02)) {
            card_printf("lid open and closed\n");
            return;
        }
    }
    card_printf("lid not seen\n");
}

int main(void) {
    card_printf("card init %x\n", card_program_start());

    read_disc_file("disc");

    for (u32 i = 0; i < sizeof card_out; ++i) card_out[i] = (u8)(0xC3 ^ (i * 7));
    u32 fd = files_open((u32) "bu00:ZPDEBUG", 0x200 | 0x3 | 1u << 16);
    const u32 written = files_write(fd, (u32)card_out, sizeof card_out);
    card_printf("card open %x write %x close %x\n", fd, written, files_close(fd));
    fd = files_open((u32) "bu00:ZPDEBUG", 1);
    const u32 read = files_read(fd, (u32)card_in, sizeof card_in);
    u32 same = 1;
    for (u32 i = 0; i < sizeof card_in; ++i) same &= card_in[i] == card_out[i];
    card_printf("card open %x read %x close %x same %x\n", fd, read, files_close(fd), same);

    REQUEST = 0;
    card_enter_critical();
    /* Root counter 2 to 0x8000 with its interrupt, counted by an event callback. */
    const u32 event = k_open_event(0xF2000002u, 2, 0x1000, counter_callback);
    k_enable_event(event);
    card_printf("counter event %x set %x start %x\n", event, k_set_counter(0xF2000002u, 0x8000, 0x1000),
                k_start_counter(2));
    pad_word_init(0x20000001u, &pad);
    vblank_record[1] = (u32)vblank_handler;
    vblank_record[2] = (u32)vblank_verifier;
    k_enqueue_handler(2, vblank_record);
    KW(I_MASK) |= 0x41u;
    card_exit_critical();

    u32 seen = frames;
    for (;;) {
        while (frames == seen) {
        }
        seen = frames;
        card_printf("frame %d pad %x t2 %d\n", seen, pad, counter_irqs);
        if (REQUEST == 1) {
            card_printf("drive %x\n", wait_for_drive(2000000));
            read_disc_file("swapped");
            REQUEST = 0;
        } else if (REQUEST == 2) {
            watch_lid();
            REQUEST = 0;
        }
    }
    return 0;
}
