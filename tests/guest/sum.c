/* A C guest program: initialised data, zeroed data and a call chain. Returns 0x1234 + 10th Fibonacci number
   (55) + the table's sum (36) when every part works. */

static const int k_table[8] = {1, 2, 3, 4, 5, 6, 7, 8};
int guest_counter = 0x1234;
int guest_scratch;

static int __attribute__((noinline)) fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

int main(void) {
    int sum = guest_scratch; /* zero when crt0 cleared .bss */
    for (int i = 0; i < 8; ++i) sum += k_table[i];
    guest_scratch = sum;
    return guest_counter + fib(10) + sum;
}
