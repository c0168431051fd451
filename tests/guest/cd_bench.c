/* The CD-ROM driver's read of 240P.EXE's 194 sectors (from sector 24) through A0:78 and A0:7E, for the driver
   benchmark (bench/bench_cd_driver.cpp): records linked, initialise, set location, read, records unlinked.
   Entered with the kernel in place after start-up; returns the number of sectors read, or 0 when a request
   was refused or an error came. */
typedef unsigned int u32;
typedef unsigned char u8;

u32 cd_seek(const u8* location);
u32 cd_read(u32 count, void* buffer, u32 mode);
u32 cd_init(void);
void cd_link_records(void);
void cd_unlink_records(void);
u32 cd_open_event(u32 cls, u32 spec, u32 mode, void* handler);
u32 cd_close_event(u32 ev);
u32 cd_enable_event(u32 ev);
void cd_enter_critical(void);

static volatile u32 completes, errors;

static void on_complete(void) { ++completes; }
static void on_error(void) { ++errors; }

static u32 wait_complete(u32 n) {
    while (completes < n && errors == 0) {
    }
    return errors == 0;
}

__attribute__((section(".text.start"))) u32 _start(void) {
    completes = errors = 0;
    cd_link_records();
    const u32 done = cd_open_event(0xF0000003u, 0x20, 0x1000, on_complete);
    const u32 failed = cd_open_event(0xF0000003u, 0x8000, 0x1000, on_error);
    cd_enable_event(done);
    cd_enable_event(failed);
    u32 read = 0;
    static const u8 start[3] = {0x00, 0x02, 0x24};
    if (cd_init() && cd_seek(start) && wait_complete(1) && cd_read(194, (void*)0x80100000u, 0x80) &&
        wait_complete(2))
        read = 194;
    cd_enter_critical();
    cd_unlink_records();
    cd_close_event(done);
    cd_close_event(failed);
    return read;
}
