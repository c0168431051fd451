/* A compute-bound guest program for the interpreter benchmark: a table-driven CRC-32 over a buffer in RAM and
   an insertion sort, repeated `bench_passes` times. Returns the last CRC mixed with the sorted array's check. */

#define BUF_BYTES 8192
#define SORT_ITEMS 64

/* The data lives in pages of its own, as a game's data does: stores into a page that holds executed code
   make the execution core forget what it knew about that page. */
unsigned int bench_passes = 4;
static unsigned int crc_table[256] __attribute__((aligned(4096)));
static unsigned char buffer[BUF_BYTES] __attribute__((aligned(4096)));
static int items[SORT_ITEMS] __attribute__((aligned(4096)));

static void make_table(void) {
    for (unsigned int n = 0; n < 256; ++n) {
        unsigned int c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[n] = c;
    }
}

static unsigned int crc32(const unsigned char* p, int n) {
    unsigned int c = 0xFFFFFFFFu;
    for (int i = 0; i < n; ++i) c = crc_table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

static int sort_check(unsigned int seed) {
    for (int i = 0; i < SORT_ITEMS; ++i) {
        seed = seed * 1103515245u + 12345u;
        items[i] = (int)(seed >> 8);
    }
    for (int i = 1; i < SORT_ITEMS; ++i) {
        int v = items[i], j = i - 1;
        while (j >= 0 && items[j] > v) {
            items[j + 1] = items[j];
            --j;
        }
        items[j + 1] = v;
    }
    int ok = 1;
    for (int i = 1; i < SORT_ITEMS; ++i) ok &= items[i - 1] <= items[i];
    return ok;
}

int main(void) {
    make_table();
    unsigned int seed = 1;
    for (int i = 0; i < BUF_BYTES; ++i) {
        seed = seed * 1664525u + 1013904223u;
        buffer[i] = (unsigned char)(seed >> 24);
    }
    unsigned int crc = 0;
    int sorted = 1;
    for (unsigned int pass = 0; pass < bench_passes; ++pass) {
        buffer[pass % BUF_BYTES] ^= (unsigned char)pass;
        crc = crc32(buffer, BUF_BYTES);
        sorted &= sort_check(crc);
    }
    return (int)(crc ^ (unsigned int)sorted);
}
