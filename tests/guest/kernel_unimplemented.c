/* Calls a kernel call the kernel leaves unimplemented (B0:5E); it never comes back. */
void k_exit_critical(void);
void k_spare_b0(void);

static void put_text(const char* s) {
    while (*s) *(volatile unsigned char*)0xBF802002u = (unsigned char)*s++;
}

int main(void) {
    k_exit_critical();
    put_text("calling B0:5E\n");
    k_spare_b0();
    put_text("returned\n");
    for (;;) {
    }
}
