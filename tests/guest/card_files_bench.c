/* The card files' benchmark program (bench/bench_card_fs.cpp): the card driver started and the file system
   initialised (A0:55), then an 8 KiB file created on bu00:, written and read back synchronously through the
   kernel's file calls. Entered with the kernel in place after start-up; returns the bytes that came back as
   written. */
typedef unsigned int u32;
typedef unsigned char u8;

u32 card_init(u32 pads);
u32 card_start(void);
void card_exit_critical(void);
void card_enter_critical(void);
u32 cardfs_A0_55(void);
u32 files_open(const char* path, u32 mode);
u32 files_read(u32 fd, u8* buffer, u32 count);
u32 files_write(u32 fd, const u8* buffer, u32 count);
u32 files_close(u32 fd);

static u8 data[8192], back[8192];

__attribute__((section(".text.start"))) u32 _start(void) {
    card_init(0);
    card_start();
    card_exit_critical();
    cardfs_A0_55();
    for (u32 i = 0; i < sizeof data; ++i) data[i] = (u8)(i * 11 + (i >> 7));
    u32 fd = files_open("bu00:BENCH", 0x203 | 1 << 16); /* create, read and write */
    const u32 written = files_write(fd, data, sizeof data);
    files_close(fd);
    fd = files_open("bu00:BENCH", 3);
    const u32 read = files_read(fd, back, sizeof back);
    files_close(fd);
    card_enter_critical();
    u32 same = 0;
    for (u32 i = 0; written == sizeof data && read == sizeof back && i < sizeof back; ++i) same += back[i] == data[i];
    return same;
}
