/* Generator test routines: text at 0x80020000, nothing else. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(case_branch_delay)

SECTIONS
{
    . = 0x80020000;
    .text : { *(.text .text.*) }
    /DISCARD/ : {
        *(.reginfo) *(.MIPS.abiflags) *(.MIPS.options) *(.pdr) *(.note .note.*) *(.comment)
        *(.eh_frame .eh_frame_hdr) *(.gnu.attributes) *(.data .data.*) *(.bss .bss.*)
    }
}
