/* The CD-ROM driver's read of 240P.EXE's 194 sectors (from sector 24) through A0:78 and A0:7E, for the driver
   benchmark (bench/bench_cd_driver.cpp): records linked, initialise, set location, read, records unlinked.
   It waits for command complete in the kernel's WaitEvent, as the BIOS's own sector read waits in its ROM
   loop. Entered with the kernel in place after start-up; returns the number of sectors read, or 0 when a
   request was refused. */
typedef unsigned int u32;
typedef unsigned char u8;

u32 cd_seek(const u8* location);
u32 cd_read(u32 count, void* buffer, u32 mode);
u32 cd_init(void);
void cd_link_records(void);
void cd_unlink_records(void);
u32 cd_open_event(u32 cls, u32 ev_code, u32 mode, void* handler);
u32 cd_close_event(u32 ev);
u32 cd_enable_event(u32 ev);
u32 cd_wait_event(u32 ev);
void cd_enter_critical(void);

__attribute__((section(".text.start"))) u32 _start(void) {
    cd_link_records();
    const u32 done = cd_open_event(0xF0000003u, 0x20, 0x2000, 0);
    cd_enable_event(done);
    u32 read = 0;
    static const u8 start[3] = {0x00, 0x02, 0x24};
    if (cd_init() && cd_seek(start) && cd_wait_event(done) && cd_read(194, (void*)0x80100000u, 0x80) &&
        cd_wait_event(done))
        read = 194;
    cd_enter_critical();
    cd_unlink_records();
    cd_close_event(done);
    return read;
}
