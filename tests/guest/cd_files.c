/* The boot ROM's CD-ROM file system as programs use it: a script the test writes into `script` before the run
   (open, read, seek, write and close through the file layer, first and next file, change directory, the
   blocking sector read and status, the file system's own routines by their entries, and disc swaps through
   the controller's lid), each step's result and the last-error word noted in `results`. Entered with the
   kernel in place after start-up; returns the address of its results. */
typedef unsigned int u32;
typedef int s32;

#define KW(a) (*(volatile u32*)(a))

enum {
    OP_END,
    OP_START,    /* A0:54, the file system's start-up */
    OP_OPEN,     /* text, mode b; the descriptor kept in slot a */
    OP_READ,     /* slot a, length b, to address c */
    OP_SEEK,     /* slot a, offset b, origin c */
    OP_WRITE,    /* slot a, length b, from address c */
    OP_CLOSE,    /* slot a */
    OP_FIRST,    /* firstfile(text), the entry noted */
    OP_NEXT,     /* nextfile, the entry noted */
    OP_CHDIR,    /* A0:64 with text */
    OP_SECTORS,  /* A0:A5: a sectors from logical sector b to address c */
    OP_STATUS,   /* A0:A6 */
    OP_LOOKUP,   /* path resolution 0xBFC0310C from index a, text */
    OP_MOUNT,    /* volume mount 0xBFC03404 */
    OP_FIRST_CD, /* the device's first file 0xBFC038FC directly, text as the pattern */
    OP_OPEN_CD,  /* the device's open 0xBFC035B4 on a block of the program's own, text as the name */
    OP_SWAP,     /* the test puts disc a in the drive (lid opened; a byte to 0x1F802090) */
    OP_WAIT_LID, /* status requests until the drive turns again (at most a times) */
    OP_COUNT,    /* firstfile(text), then nextfile until nothing more: the entries listed (at most 100) */
    OP_SNAP,     /* kernel RAM 0x0..0xFFFF copied to 0x80140000 */
    OP_READS,    /* slot a, b reads of 2048 bytes to address c on: the bytes read in all */
};

enum { kSteps = 32, kText = 160 };

struct Op {
    u32 kind, a, b, c;
    char text[kText];
};

/* A directory entry as first and next file fill it: the name, then words at 0x14, 0x18 and 0x20. */
struct Entry {
    char name[20];
    u32 attributes, size, unused, sector;
    u32 rest;
};

struct Result {
    s32 value;
    u32 last_error;
    struct Entry entry;
    u32 block[11];
};

struct Op script[kSteps];
struct Result results[kSteps];

s32 k_open(const char* name, u32 mode);
s32 k_lseek(s32 fd, u32 offset, u32 origin);
s32 k_read(s32 fd, u32 buffer, u32 length);
s32 k_write(s32 fd, u32 buffer, u32 length);
s32 k_close(s32 fd);
s32 k_firstfile(const char* name, struct Entry* entry);
s32 k_nextfile(struct Entry* entry);
s32 k_cd_start(void);
s32 k_cd_chdir(u32 unused, const char* path);
s32 k_cd_read_sectors(u32 count, u32 sector, u32 buffer);
s32 k_cd_status(void);

#define LOOKUP ((s32(*)(s32, const char*))0xBFC0310Cu)
#define MOUNT ((s32(*)(void))0xBFC03404u)
#define FIRST_FILE ((s32(*)(u32*, const char*, struct Entry*))0xBFC038FCu)
#define OPEN ((s32(*)(u32*, const char*, u32))0xBFC035B4u)

__attribute__((section(".text.start"))) struct Result* _start(void) {
    s32 fds[8];
    u32 block[11];
    for (u32 i = 0; i < 8; ++i) fds[i] = -1;
    for (u32 k = 0; k < kSteps && script[k].kind != OP_END; ++k) {
        const struct Op* op = &script[k];
        struct Result* r = &results[k];
        KW(0x80004BF0u) = 0;
        switch (op->kind) {
        case OP_START: r->value = k_cd_start(); break;
        case OP_OPEN: r->value = fds[op->a] = k_open(op->text, op->b); break;
        case OP_READ: r->value = k_read(fds[op->a], op->c, op->b); break;
        case OP_SEEK: r->value = k_lseek(fds[op->a], op->b, op->c); break;
        case OP_WRITE: r->value = k_write(fds[op->a], op->c, op->b); break;
        case OP_CLOSE: r->value = k_close(fds[op->a]); break;
        case OP_FIRST: r->value = k_firstfile(op->text, &r->entry); break;
        case OP_NEXT: r->value = k_nextfile(&r->entry); break;
        case OP_CHDIR: r->value = k_cd_chdir(0, op->text); break;
        case OP_SECTORS: r->value = k_cd_read_sectors(op->a, op->b, op->c); break;
        case OP_STATUS: r->value = k_cd_status(); break;
        case OP_LOOKUP: r->value = LOOKUP((s32)op->a, op->text); break;
        case OP_MOUNT: r->value = MOUNT(); break;
        case OP_FIRST_CD: r->value = FIRST_FILE(block, op->text, &r->entry); break;
        case OP_OPEN_CD:
            for (u32 i = 0; i < 11; ++i) block[i] = 0x5A5A0000u + i;
            r->value = OPEN(block, op->text, 1);
            for (u32 i = 0; i < 11; ++i) r->block[i] = block[i];
            break;
        case OP_SWAP: *(volatile unsigned char*)0xBF802090u = (unsigned char)op->a; break;
        case OP_COUNT: {
            s32 n = 0;
            if (k_firstfile(op->text, &r->entry))
                while (++n < 100 && k_nextfile(&r->entry)) {
                }
            r->value = n;
            break;
        }
        case OP_READS: {
            s32 total = 0;
            for (u32 i = 0; i < op->b; ++i) {
                const s32 n = k_read(fds[op->a], op->c + 2048 * i, 2048);
                if (n < 0) break;
                total += n;
            }
            r->value = total;
            break;
        }
        case OP_SNAP:
            for (u32 a = 0; a < 0x10000; a += 4) KW(0x80140000u + a) = KW(0x80000000u + a);
            break;
        case OP_WAIT_LID: {
            s32 s = 0;
            u32 n = 0;
            do s = k_cd_status();
            while (++n < op->a && (s < 0 || !(s & 0x02)));
            r->value = s;
            break;
        }
        }
        r->last_error = KW(0x80004BF0u);
    }
    return results;
}
