// Returns a fixed value from one function and, in the other, calls up_service only if that weak
// symbol was linked, else gives 0.
int side_service(void) { return 2; }

int side_calls(void) {
    extern int up_service(void) __attribute__((weak));
    return up_service ? up_service() : 0;
}
