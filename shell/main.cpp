// Process entry of zorvane-port.
#include "shell/startup.h"

int main(int argc, char** argv) { return shell_main(argc, argv); }
