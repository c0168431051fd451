/* The card driver's benchmark program (bench/bench_card_driver.cpp): every frame of the card on port 0
   written through B0:4E, then read back through B0:4F, each request waited for with B0:5D. Entered with the
   kernel in place after start-up; returns the number of frames that came back as written. */
typedef unsigned int u32;
typedef unsigned char u8;

u32 card_init(u32 pads);
u32 card_start(void);
u32 card_write(u32 port_value, u32 sector, const u8* buffer);
u32 card_read(u32 port_value, u32 sector, u8* buffer);
void card_new_card(void);
u32 card_wait(u32 port);
void card_exit_critical(void);
void card_enter_critical(void);

static u8 frame[128], back[128];

__attribute__((section(".text.start"))) u32 _start(void) {
    card_init(0);
    card_start();
    card_exit_critical();
    card_new_card(); /* the card is new: its first transfer would report that instead */
    u32 good = 0;
    for (u32 pass = 0; pass < 2; ++pass)
        for (u32 f = 0; f < 1024; ++f) {
            for (u32 i = 0; i < 128; ++i) frame[i] = (u8)(f + i * 3);
            const u32 accepted = pass == 0 ? card_write(0x00, f, frame) : card_read(0x00, f, back);
            if (!accepted || card_wait(0) != 1) continue;
            u32 same = 1;
            for (u32 i = 0; pass == 1 && i < 128; ++i) same &= back[i] == frame[i];
            good += pass == 1 && same;
        }
    card_enter_critical();
    return good;
}
