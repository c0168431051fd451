/* A game function that takes a string: copies it (a0) with its terminator, a nul or 0xFF 0xFF, to a1. The
   text translation's tests (tests/xlate) generate it as game code and call it through the dispatch loop. */
typedef unsigned char u8;

__attribute__((section(".text.start"))) void copy_text(const u8* s, u8* out) {
    for (;;) {
        const u8 b = *s++;
        *out++ = b;
        if (b == 0) return;
        if (b == 0xFF && *s == 0xFF) {
            *out = 0xFF;
            return;
        }
    }
}

/* The image's entry: the copy itself. */
void _start(const u8* s, u8* out) __attribute__((alias("copy_text")));
