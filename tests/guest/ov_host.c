/* The overlay pipeline's host program: reads two code blobs (the PS-X EXE files BLOB1.EXE and BLOB2.EXE, whose
   text is linked at 0x80100000) from the disc's ISO 9660 file system through the CD-ROM ports and DMA channel 3,
   calls their functions, loads the second over the first and then the first again, rewrites a word of the second
   from outside, prints every result on the debug TTY, then keeps calling the first blob's loop. Interrupts stay
   off: the controller is polled. */
typedef unsigned int u32;
typedef unsigned char u8;
typedef int (*BlobFn)(int);

#define IO8(a) (*(volatile u8*)(a))
#define IO32(a) (*(volatile u32*)(a))
#define CD_INDEX 0x1F801800u
#define CD_CMD 0x1F801801u
#define CD_PARAM 0x1F801802u
#define CD_REQ 0x1F801803u
#define DMA3_MADR 0x1F8010B0u
#define DMA3_BCR 0x1F8010B4u
#define DMA3_CHCR 0x1F8010B8u
#define DPCR 0x1F8010F0u
#define TTY_DATA 0x1F802002u
#define BLOB_BASE 0x80100000u
#define IDLE_CALLS 300000u

/* The file system's sectors are read outside the host's own pages, which then stay as loaded: each capture
   holds the same host window. */
static u8* const sector = (u8*)0x80180000u;

static void put(const char* s) {
    while (*s) IO8(TTY_DATA) = (u8)*s++;
}

static void put_hex(u32 v) {
    char b[11];
    b[0] = '0';
    b[1] = 'x';
    for (int i = 0; i < 8; ++i) b[2 + i] = "0123456789ABCDEF"[(v >> (28 - 4 * i)) & 15];
    b[10] = 0;
    put(b);
}

static void result(const char* what, u32 v) {
    put(what);
    put(" = ");
    put_hex(v);
    put("\n");
}

/* Waits for the controller's next interrupt, acknowledges it and drains the response; its type (1..5). */
static u32 cd_wait(void) {
    u32 type;
    IO8(CD_INDEX) = 1;
    while (!((type = IO8(CD_REQ)) & 7)) {
    }
    type &= 7;
    IO8(CD_INDEX) = 1;
    IO8(CD_REQ) = 0x1F;
    IO8(CD_INDEX) = 0;
    while (IO8(CD_INDEX) & 0x20) (void)IO8(CD_CMD);
    return type;
}

static void cd_command(u8 cmd, const u8* params, u32 count) {
    IO8(CD_INDEX) = 0;
    for (u32 i = 0; i < count; ++i) IO8(CD_PARAM) = params[i];
    IO8(CD_CMD) = cmd;
}

static u8 bcd(u32 v) { return (u8)(((v / 10) << 4) | (v % 10)); }

/* Reads count 2048-byte sectors from lba into dst through DMA channel 3; 0 when the drive refused. */
static u32 cd_read(u32 lba, u32 count, void* dst) {
    const u32 at = lba + 150;
    const u8 loc[3] = {bcd(at / 4500), bcd((at / 75) % 60), bcd(at % 75)};
    cd_command(0x02, loc, 3);
    if (cd_wait() != 3) return 0;
    cd_command(0x06, 0, 0);
    if (cd_wait() != 3) return 0;
    u8* out = (u8*)dst;
    for (u32 k = 0; k < count; ++k) {
        if (cd_wait() != 1) return 0;
        IO8(CD_INDEX) = 0;
        IO8(CD_REQ) = 0x80;
        IO32(DMA3_MADR) = (u32)(out + 2048 * k);
        IO32(DMA3_BCR) = 512u | (1u << 16);
        IO32(DMA3_CHCR) = 0x11000000u;
        while (IO32(DMA3_CHCR) & 0x01000000u) {
        }
        IO8(CD_INDEX) = 0;
        IO8(CD_REQ) = 0;
    }
    cd_command(0x09, 0, 0);
    cd_wait();
    cd_wait();
    return 1;
}

static u32 le32(const u8* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

/* The first sector and byte size of a file of the root folder, by its ISO 9660 name ("BLOB1.EXE;1"). */
static u32 find_file(const char* name, u32* size) {
    if (!cd_read(16, 1, sector)) return 0;
    const u32 root = le32(sector + 156 + 2), root_size = le32(sector + 156 + 10);
    for (u32 s = 0; s < (root_size + 2047) / 2048; ++s) {
        if (!cd_read(root + s, 1, sector)) return 0;
        for (u32 at = 0; at < 2048 && sector[at];) {
            const u8* rec = sector + at;
            const u32 n = rec[32];
            u32 i = 0;
            while (i < n && name[i] && rec[33 + i] == (u8)name[i]) ++i;
            if (i == n && !name[i]) {
                *size = le32(rec + 10);
                return le32(rec + 2);
            }
            at += rec[0];
        }
    }
    return 0;
}

/* Loads a blob: the text after the file's 2048-byte PS-X EXE header goes to 0x80100000. */
static u32 load_blob(const char* name) {
    u32 size = 0;
    const u32 lba = find_file(name, &size);
    if (!lba || size <= 2048) return 0;
    return cd_read(lba + 1, (size - 2048 + 2047) / 2048, (void*)BLOB_BASE);
}

static int call(u32 slot, int arg) { return ((BlobFn volatile*)BLOB_BASE)[slot](arg); }

int main(void) {
    IO32(DPCR) |= 0x8000u;                   /* DMA channel 3 on */
    cd_command(0x0E, (const u8[]){0x80}, 1); /* double speed */
    cd_wait();
    if (!load_blob("BLOB1.EXE;1")) put("blob 1 not loaded\n");
    /* The rewrite clears the marks of the code that ran before it in its page: the loop runs after it. */
    result("f_selfmod(5)", (u32)call(1, 5));
    result("f_sum(3)", (u32)call(0, 3));
    result("f_sum(100)", (u32)call(0, 100));
    if (!load_blob("BLOB2.EXE;1")) put("blob 2 not loaded\n");
    result("g_square(4)", (u32)call(0, 4));
    result("g_const(0)", (u32)call(1, 0));
    *(volatile u32*)((BlobFn volatile*)BLOB_BASE)[1] = 0x34020009u; /* ori $v0, $zero, 9 */
    result("g_const(0) rewritten", (u32)call(1, 0));
    if (!load_blob("BLOB1.EXE;1")) put("blob 1 not reloaded\n");
    result("f_selfmod(6)", (u32)call(1, 6));
    result("f_sum(4)", (u32)call(0, 4));
    put("done\n");
    /* Then the first blob's loop is called again and again, silently, for a few seconds of guest time: code
       loaded earlier that a run compiling it in the background finds to run natively. The program ends in a
       loop of its own, so that a run stops at the same instruction whatever ran natively before. */
    for (u32 i = 0; i < IDLE_CALLS; ++i) (void)call(0, 100);
    put("idle\n");
    for (;;) {
    }
}
