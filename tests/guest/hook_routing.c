/* A routine that a plug-in hooks at its entry and at one instruction, called in a loop and once more on its own.
   As generated code the hooks reach it through the routes its game.toml gives the generator
   (tests/mods/hook_routing_test.cpp); interpreted, through the dispatch and the interpreter. */
typedef unsigned int u32;

volatile u32 hr_results[2];

__attribute__((noinline)) u32 hr_scale(u32 x) { return x * 3u + 1u; }

__attribute__((noinline)) u32 hr_sum(u32 n) {
    u32 s = 0;
    for (u32 i = 0; i < n; ++i) s += hr_scale(i) ^ s;
    return s;
}

int main(void) {
    hr_results[0] = hr_sum(12);
    hr_results[1] = hr_scale(100);
    return (int)hr_results[0];
}
