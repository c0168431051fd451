/* The overlay host (ov_host.c): one image at 0x80008000, in the first 64 KiB where no kernel is when it runs
   bare, so that each of its calls and returns goes back to the dispatch loop as calls from native code do;
   entered at _start. The loader's header gives sp and gp; crt0 clears .bss itself. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)

SECTIONS
{
    . = 0x80008000;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : {
        *(.data .data.*)
        *(.sdata .sdata.*)
    }
    . = ALIGN(4);
    __bss_start = .;
    .bss : {
        *(.sbss .sbss.*)
        *(.bss .bss.*)
        *(COMMON)
    }
    . = ALIGN(4);
    __bss_end = .;
    _gp = ALIGN(16) + 0x7FF0;

    /DISCARD/ : {
        *(.reginfo) *(.MIPS.abiflags) *(.MIPS.options) *(.pdr) *(.note .note.*) *(.comment)
        *(.eh_frame .eh_frame_hdr) *(.gnu.attributes)
    }
}
