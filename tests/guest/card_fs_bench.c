/* The card file system's initialisation benchmark program (bench/bench_card_fs.cpp): the card driver started,
   then A0:55, which loads the directories of both ports' cards. Entered with the kernel in place after start-up;
   returns the number of files in use that the two directory caches hold afterwards. */
typedef unsigned int u32;

u32 card_init(u32 pads);
u32 card_start(void);
void card_exit_critical(void);
void card_enter_critical(void);
u32 cardfs_A0_55(void);

__attribute__((section(".text.start"))) u32 _start(void) {
    card_init(0);
    card_start();
    card_exit_critical();
    cardfs_A0_55();
    card_enter_critical();
    u32 files = 0;
    for (u32 i = 0; i < 30; ++i) files += *(volatile u32*)(0x4E28 + 32 * i) == 0x51;
    return files;
}
