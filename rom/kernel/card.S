/* The SIO0 memory-card driver: the step handler that runs one byte step of the port's transfer per SIO0
   interrupt, and the ends of a transfer. */
#include "../rom.inc"

/* Step handler. */
        ROUTINE 00003834
        jr      $ra
        nop
