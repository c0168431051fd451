// The process's main function: start-up from the command line to the guest's first instruction, the run,
// and the end of the run.
#pragma once

// Returns the process exit code: 0 after an information query or a normal end, 1 for a start-up failure,
// 2 when no disc image can be chosen and nothing can ask for one.
int shell_main(int argc, char** argv);
