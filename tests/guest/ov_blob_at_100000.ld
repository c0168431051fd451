/* Generator test routines: text at 0x80100000, nothing else. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(blob_table)

SECTIONS
{
    . = 0x80100000;
    .text : { *(.text .text.*) }
    /DISCARD/ : {
        *(.reginfo) *(.MIPS.abiflags) *(.MIPS.options) *(.pdr) *(.note .note.*) *(.comment)
        *(.eh_frame .eh_frame_hdr) *(.gnu.attributes) *(.data .data.*) *(.bss .bss.*)
    }
}
