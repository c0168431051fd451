// Process entry of zorvane-port.
#include <cstdio>
#include <cstring>

extern "C" const char zp_build_hash[];

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--zorvane-runtime-info") == 0) {
            std::printf("PS1_ZORVANE_BUILD:%s\n", zp_build_hash);
            return 0;
        }
    }
    std::fprintf(stderr, "usage: %s --zorvane-runtime-info\n", argc > 0 ? argv[0] : "zorvane-port");
    return 2;
}
