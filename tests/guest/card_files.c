/* Memory-card files through the kernel's file calls on bu00: and bu10: (tests/rom/card_files_test.cpp): one
   call per kernel call, its answer and the kernel's last error kept, with the file system's port events and
   the files' own events (descriptors 2-5, spec 4; 0 and 1 are the console's) logged in delivery order by their
   handlers. Files are named by handles: handle k is the descriptor the k-th successful open answered. Call 0 sets the
   pads up, starts the card driver, opens the events and initialises the file system (A0:55). Paths, names
   and data are put in RAM by the test; every call that reaches the card leaves the critical section while it
   runs. Returns the address of its results. */
typedef unsigned int u32;
typedef unsigned char u8;

#define KW(a) (*(volatile u32*)(a))

u32 card_open_event(u32 cls, u32 code, u32 mode, void (*handler)(void));
u32 card_enable_event(u32 event);
u32 card_pad_setup(u8* buffer0, u32 size0, u8* buffer1, u32 size1);
u32 card_init(u32 pads);
u32 card_start(void);
void card_enter_critical(void);
void card_exit_critical(void);
u32 cardfs_A0_55(void);
u32 cardfs_A0_AD(u32 value);
u32 files_open(u32 path, u32 mode);
u32 files_lseek(u32 fd, u32 offset, u32 whence);
u32 files_read(u32 fd, u32 buffer, u32 count);
u32 files_write(u32 fd, u32 buffer, u32 count);
u32 files_close(u32 fd);
u32 files_format(u32 path);
u32 files_first(u32 path, u32 record);
u32 files_next(u32 record);
u32 files_rename(u32 old_path, u32 new_path);
u32 files_erase(u32 path);
u32 files_find_mode(u32 mode);

enum { kLog = 16 };

struct Results {
    u32 magic;
    u32 answer;
    u32 last_error;
    u32 log_count;
    u32 log[kLog]; /* port events: their code; file events: 0x100 + descriptor */
    u32 fds[8];    /* the descriptors of the handles */
    u32 opens;
};

enum Op {
    kSetUp = 0,
    kOpen = 1,        /* a1 path, a2 mode */
    kRead = 2,        /* a1 handle, a2 buffer, a3 count */
    kWrite = 3,       /* a1 handle, a2 buffer, a3 count */
    kClose = 4,       /* a1 handle */
    kErase = 5,       /* a1 path */
    kRename = 6,      /* a1 old path, a2 new path */
    kFirst = 7,       /* a1 path, a2 record */
    kNext = 8,        /* a1 record */
    kFormat = 9,      /* a1 path */
    kAutoFormat = 10, /* a1 value */
    kSeek = 11,       /* a1 handle, a2 offset */
    kWaitEvent = 12,  /* interrupts on until the port event */
    kFindMode = 13,   /* a1 mode */
};

static struct Results results;
static u8 pad0[34], pad1[34];

static void note(u32 what) {
    if (results.log_count < kLog) results.log[results.log_count] = what;
    ++results.log_count;
}

#define EVENT(code) \
    static void event_##code(void) { note(code); }
EVENT(0x0004)
EVENT(0x8000)
EVENT(0x0100)
EVENT(0x2000)
#define FILE_EVENT(fd) \
    static void file_event_##fd(void) { note(0x100 + fd); }
FILE_EVENT(2)
FILE_EVENT(3)
FILE_EVENT(4)
FILE_EVENT(5)

/* Read afresh on every turn of a wait: the handlers write the log from interrupts. */
static u32 port_events(void) {
    volatile struct Results* r = &results;
    u32 n = 0;
    for (u32 i = 0; i < r->log_count && i < kLog; ++i) n += r->log[i] < 0x100 || r->log[i] >= 0x200;
    return n;
}

__attribute__((section(".text.start"))) struct Results* _start(u32 op, u32 a1, u32 a2, u32 a3) {
    results.log_count = 0;
    KW(0x4BF0) = 0;
    card_exit_critical();
    switch (op) {
    case kSetUp: {
        card_enter_critical();
        results.magic = 0xCA4DF11Eu;
        static void (*const handlers[4])(void) = {event_0x0004, event_0x8000, event_0x0100, event_0x2000};
        static const u32 codes[4] = {0x0004, 0x8000, 0x0100, 0x2000};
        for (u32 i = 0; i < 4; ++i) card_enable_event(card_open_event(0xF4000001u, codes[i], 0x1000, handlers[i]));
        static void (*const file_handlers[4])(void) = {file_event_2, file_event_3, file_event_4, file_event_5};
        for (u32 i = 0; i < 4; ++i) card_enable_event(card_open_event(2 + i, 4, 0x1000, file_handlers[i]));
        card_pad_setup(pad0, sizeof pad0, pad1, sizeof pad1);
        card_init(1);
        card_start();
        card_exit_critical();
        results.answer = cardfs_A0_55();
        break;
    }
    case kOpen:
        results.answer = files_open(a1, a2);
        if (results.answer != 0xFFFFFFFFu && results.opens < 8) results.fds[results.opens++] = results.answer;
        break;
    case kRead: results.answer = files_read(results.fds[a1 & 7], a2, a3); break;
    case kWrite: results.answer = files_write(results.fds[a1 & 7], a2, a3); break;
    case kClose: results.answer = files_close(results.fds[a1 & 7]); break;
    case kErase: results.answer = files_erase(a1); break;
    case kRename: results.answer = files_rename(a1, a2); break;
    case kFirst: results.answer = files_first(a1, a2); break;
    case kNext: results.answer = files_next(a1); break;
    case kFormat: results.answer = files_format(a1); break;
    case kAutoFormat: results.answer = cardfs_A0_AD(a1); break;
    case kSeek: results.answer = files_lseek(results.fds[a1 & 7], a2, 0); break;
    case kWaitEvent:
        while (port_events() == 0) {
        }
        break;
    case kFindMode: results.answer = files_find_mode(a1); break;
    default: break;
    }
    card_enter_critical();
    results.last_error = KW(0x4BF0);
    return &results;
}
