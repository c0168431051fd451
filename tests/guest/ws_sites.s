# The game's 4:3 cull arithmetic, one routine per kind of widescreen site. Each routine runs the game's
# instruction at a labelled site (site_<kind>, named in the fixture game.toml that tools/ws_sites_toml.py writes
# from this program's symbols and words) on the input in a0 and returns its outcome in v0. main runs every
# routine over its inputs, which straddle the widened bounds, and prints one line per run on the guest TTY,
# "<kind> <input> <outcome>" in hexadecimal, keeping the same pairs in `ws_results` (`ws_result_count`). Then
# it rewrites the automatically detected branch site and runs it again: a cached verdict must not survive.
# It returns 0 when run as a routine; under psx-exe-run it then spins.

    .set noreorder
    .set noat

    .text
    .globl main
    .ent main
main:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    lui     $t0, 0xBF80             # a 320-pixel-wide display: the width backdrops are mapped across
    lui     $t1, 0x0800
    ori     $t1, $t1, 1
    sw      $t1, 0x1814($t0)
    la      $a0, kinds
    jal     run_table
    nop
    # The branch of the detected cull now tests a1 (the same value) and its delay slot no longer compares
    # against a screen width: the window holds no cull pattern any more.
    la      $t0, site_auto_bltz
    lui     $t1, 0xA000
    or      $t0, $t0, $t1
    lw      $t2, 0($t0)
    lui     $t3, 0x0020
    addu    $t2, $t2, $t3
    sw      $t2, 0($t0)
    lui     $t2, 0x2C83             # sltiu v1, a0, 100
    ori     $t2, $t2, 100
    sw      $t2, 4($t0)
    la      $a0, kinds_after
    jal     run_table
    nop
    lw      $ra, 4($sp)
    la      $t0, ws_spin
    lw      $t0, 0($t0)
    nop
    bnez    $t0, spin
    nop
    jr      $ra
    addiu   $sp, $sp, 8
spin:
    b       spin
    nop
    .end main

# run_table(a0): each record {name, routine, inputs, count}, ended by a name of 0.
    .ent run_table
run_table:
    addiu   $sp, $sp, -24
    sw      $ra, 20($sp)
    sw      $s0, 16($sp)
    sw      $s1, 12($sp)
    sw      $s2, 8($sp)
    move    $s0, $a0
1:  lw      $t0, 0($s0)
    nop
    beqz    $t0, 9f
    nop
    lw      $s1, 8($s0)
    lw      $s2, 12($s0)
    nop
2:  beqz    $s2, 3f
    nop
    lw      $a0, 0($s1)
    lw      $t9, 4($s0)
    nop
    jalr    $t9
    nop
    lw      $a0, 0($s0)
    lw      $a1, 0($s1)
    jal     note
    move    $a2, $v0
    addiu   $s1, $s1, 4
    b       2b
    addiu   $s2, $s2, -1
3:  b       1b
    addiu   $s0, $s0, 16
9:  lw      $ra, 20($sp)
    lw      $s0, 16($sp)
    lw      $s1, 12($sp)
    lw      $s2, 8($sp)
    jr      $ra
    addiu   $sp, $sp, 24
    .end run_table

# note(a0 name, a1 input, a2 outcome): one TTY line and one result pair.
    .ent note
note:
    addiu   $sp, $sp, -16
    sw      $ra, 12($sp)
    sw      $a1, 8($sp)
    sw      $a2, 4($sp)
    la      $t0, ws_result_count
    lw      $t1, 0($t0)
    la      $t2, ws_results
    sll     $t3, $t1, 3
    addu    $t2, $t2, $t3
    sw      $a1, 0($t2)
    sw      $a2, 4($t2)
    addiu   $t1, $t1, 1
    jal     puts
    sw      $t1, 0($t0)
    jal     putc
    li      $a0, 32
    jal     puthex
    lw      $a0, 8($sp)
    jal     putc
    li      $a0, 32
    jal     puthex
    lw      $a0, 4($sp)
    jal     putc
    li      $a0, 10
    lw      $ra, 12($sp)
    nop
    jr      $ra
    addiu   $sp, $sp, 16
    .end note

# putc(a0): one byte to the expansion-2 serial port's data register.
    .ent putc
putc:
    lui     $t8, 0xBF80
    jr      $ra
    sb      $a0, 0x2002($t8)
    .end putc

# puts(a0): a NUL-terminated string.
    .ent puts
puts:
    lui     $t8, 0xBF80
1:  lbu     $t9, 0($a0)
    nop
    beqz    $t9, 2f
    addiu   $a0, $a0, 1
    b       1b
    sb      $t9, 0x2002($t8)
2:  jr      $ra
    nop
    .end puts

# puthex(a0): eight hexadecimal digits.
    .ent puthex
puthex:
    lui     $t8, 0xBF80
    li      $t7, 28
1:  srlv    $t9, $a0, $t7
    andi    $t9, $t9, 15
    sltiu   $t6, $t9, 10
    bnez    $t6, 2f
    addiu   $t9, $t9, 48
    addiu   $t9, $t9, 39
2:  sb      $t9, 0x2002($t8)
    bnez    $t7, 1b
    addiu   $t7, $t7, -4
    jr      $ra
    nop
    .end puthex

# ---- listed sites: a0 in, v0 out --------------------------------------------------------------------------
    .globl site_bias, site_bias_lower, site_range, site_slti, site_slti_lower, site_negsub, site_vxrange
    .globl site_depth, site_plane_nx, site_xclip_load, site_clip_edge_x_load, site_bltz, site_bgez
    .globl site_branch_keep, site_masked_reject, site_keep, site_scale, site_angle, site_sxb_lui
    .globl site_sxb_addiu, site_sxb_ori, site_cone, site_backdrop_x, site_clamp, cone_forward

k_bias:
site_bias:
    addiu   $v0, $a0, 320
    jr      $ra
    nop
k_bias_lower:
site_bias_lower:
    addiu   $v0, $a0, 16
    jr      $ra
    nop
k_range:
site_range:
    sltiu   $v0, $a0, 320
    jr      $ra
    nop
k_slti:
site_slti:
    slti    $v0, $a0, 320
    jr      $ra
    nop
k_slti_lower:
site_slti_lower:
    slti    $v0, $a0, 16
    jr      $ra
    nop
k_negsub:
site_negsub:
    subu    $v0, $zero, $a0
    jr      $ra
    nop
k_vxrange:
site_vxrange:
    sltiu   $v0, $a0, 320
    jr      $ra
    nop
k_depth:
site_depth:
    slti    $v0, $a0, 1000
    jr      $ra
    nop
k_plane_nx:
    la      $t0, ws_scratch
    sw      $a0, 0($t0)
site_plane_nx:
    lw      $v0, 0($t0)
    jr      $ra
    nop
k_xclip_load:
    la      $t0, ws_scratch
    sw      $a0, 0($t0)
site_xclip_load:
    lw      $v0, 0($t0)
    jr      $ra
    nop
k_clip_edge_x_load:
    la      $t0, ws_scratch
    sh      $a0, 0($t0)
site_clip_edge_x_load:
    lh      $v0, 0($t0)
    jr      $ra
    nop
k_bltz:
site_bltz:
    bltz    $a0, 1f
    move    $v0, $zero
    jr      $ra
    nop
1:  jr      $ra
    li      $v0, 1
k_bgez:
site_bgez:
    bgez    $a0, 1f
    move    $v0, $zero
    jr      $ra
    nop
1:  jr      $ra
    li      $v0, 1
k_branch_keep:
site_branch_keep:
    beq     $a0, $zero, 1f
    move    $v0, $zero
    jr      $ra
    nop
1:  jr      $ra
    li      $v0, 1
k_masked_reject:
site_masked_reject:
    bne     $a0, $zero, 1f
    move    $v0, $zero
    jr      $ra
    nop
1:  jr      $ra
    li      $v0, 1
k_keep:
site_keep:
    slt     $v0, $a0, $zero
    jr      $ra
    nop
k_scale:
    li      $a1, 200
site_scale:
    slt     $v0, $a0, $a1
    jr      $ra
    nop
k_angle:
site_angle:
    addiu   $v0, $zero, 512
    jr      $ra
    nop
k_sxb_lui:
site_sxb_lui:
    lui     $v0, 0x0140
    jr      $ra
    nop
k_sxb_addiu:
site_sxb_addiu:
    addiu   $v0, $zero, -16
    jr      $ra
    nop
k_sxb_ori:
site_sxb_ori:
    ori     $v0, $zero, 320
    jr      $ra
    nop
# The object (its key in a1) lies at x = a0, z = 1000, y = 0; the game's own test culls it (t4 = 0 < 724).
k_cone:
    lui     $a1, 0x0001
    addu    $a1, $a1, $a0
    li      $a2, 1000
    move    $a3, $zero
    move    $t4, $zero
site_cone:
    slti    $v0, $t4, 724
    jr      $ra
    nop
k_backdrop_x:
    la      $t0, ws_scratch
site_backdrop_x:
    sh      $a0, 0($t0)
    lh      $v0, 0($t0)
    jr      $ra
    nop
# Switched by a mod: the draw distance in a0 read at the site is limited to 100.
k_clamp:
site_clamp:
    addu    $v0, $a0, $zero
    jr      $ra
    nop

# ---- automatically detected sites ---------------------------------------------------------------------------
# Far from any screen-height compare, a width compare is just a compare.
    .space  1024
k_auto_far:
    slti    $v0, $a0, 320
    jr      $ra
    nop
    .space  1024
    .globl site_auto_slti, site_auto_bltz
# One function that compares against a screen width and a screen height: both of its x tests are culls.
k_auto_slti:
site_auto_slti:
    slti    $v0, $a0, 320
    jr      $ra
    sltiu   $v1, $a0, 224
k_auto_bltz:
    move    $a1, $a0
site_auto_bltz:
    bltz    $a0, 1f
    sltiu   $v1, $a0, 320
    jr      $ra
    move    $v0, $zero
1:  jr      $ra
    li      $v0, 1
    .space  1024
# The scrolling backdrop's streaming bounds: the camera x halfword (a0) over 80, then the left bound at +0 and
# the right one at +256. v0 = right << 16 | left. The note the interpreter keeps of each bound reads a table
# at s4 with s7 entries: here one entry in a device port, which must not be read.
    .globl site_bd_left, site_bd_right
k_backdrop:
    addiu   $sp, $sp, -8
    sw      $s4, 0($sp)
    sw      $s7, 4($sp)
    lui     $s4, 0x1F80             # the streaming note's table: a device port, no data there
    ori     $s4, $s4, 0x1810
    li      $s7, 1
    lui     $t0, 0x1F80
    sh      $a0, 0x176($t0)
    lui     $t1, 0x6666
    ori     $t1, $t1, 0x6667
    lhu     $t2, 0x176($t0)
    nop
    mult    $t1, $t2
    mfhi    $t3
    sra     $t3, $t3, 5
site_bd_left:
    addiu   $v0, $t3, 0
site_bd_right:
    addiu   $v1, $t3, 256
    andi    $v0, $v0, 0xFFFF
    sll     $v1, $v1, 16
    or      $v0, $v0, $v1
    lw      $s4, 0($sp)
    lw      $s7, 4($sp)
    jr      $ra
    addiu   $sp, $sp, 8

    .data
    .align  2
kinds:
    .word   n_bias, k_bias, in_bias, 3
    .word   n_bias_lower, k_bias_lower, in_bias, 3
    .word   n_range, k_range, in_range, 7
    .word   n_slti, k_slti, in_slti, 7
    .word   n_slti_lower, k_slti_lower, in_slti_lower, 6
    .word   n_negsub, k_negsub, in_negsub, 3
    .word   n_vxrange, k_vxrange, in_vxrange, 12
    .word   n_depth, k_depth, in_depth, 4
    .word   n_plane_nx, k_plane_nx, in_plane_nx, 4
    .word   n_xclip_load, k_xclip_load, in_xclip, 2
    .word   n_clip_edge_x_load, k_clip_edge_x_load, in_clip_edge, 3
    .word   n_bltz, k_bltz, in_sign, 6
    .word   n_bgez, k_bgez, in_sign, 6
    .word   n_branch_keep, k_branch_keep, in_branch_keep, 2
    .word   n_masked_reject, k_masked_reject, in_masked_reject, 3
    .word   n_keep, k_keep, in_keep, 2
    .word   n_scale, k_scale, in_scale, 7
    .word   n_angle, k_angle, in_none, 1
    .word   n_sxb_lui, k_sxb_lui, in_none, 1
    .word   n_sxb_addiu, k_sxb_addiu, in_none, 1
    .word   n_sxb_ori, k_sxb_ori, in_none, 1
    .word   n_cone, k_cone, in_cone, 9
    .word   n_backdrop_x, k_backdrop_x, in_backdrop_x, 4
    .word   n_clamp, k_clamp, in_clamp, 3
    .word   n_auto_far, k_auto_far, in_slti, 7
    .word   n_auto_slti, k_auto_slti, in_slti, 7
    .word   n_auto_bltz, k_auto_bltz, in_sign, 6
    .word   n_backdrop, k_backdrop, in_backdrop, 4
    .word   0, 0, 0, 0
kinds_after:
    .word   n_auto_bltz_rewritten, k_auto_bltz, in_sign, 6
    .word   0, 0, 0, 0

in_bias:        .word -100, 0, 100
in_range:       .word 319, 320, 425, 426, 449, 450, -1
in_slti:        .word 319, 320, 372, 373, 380, 381, -400
in_slti_lower:  .word 15, 16, -38, -37, -46, -45
in_negsub:      .word 0, 10, -10
in_vxrange:     .word -62, -61, -54, -53, -1, 0, 319, 320, 372, 373, 380, 381
in_depth:       .word 999, 1000, 1332, 1333
in_plane_nx:    .word 4096, -1000, 10, -10
in_xclip:       .word 256, -256
in_clip_edge:   .word 0, 320, 100
in_sign:        .word 0, -1, -53, -54, -61, -62
in_branch_keep: .word 0, 1
in_masked_reject: .word 0, 3, 6
in_keep:        .word -5, 5
in_scale:       .word 100, 144, 145, 150, 151, 199, 200
in_none:        .word 0
in_cone:        .word 0, 900, 1000, 1100, 1300, 1350, 1400, 1500, -1450
in_backdrop_x:  .word 0, 100, 160, 320
in_clamp:       .word -5, 100, 4000
in_backdrop:    .word 0, 800, 8000, 40000

    .align  1
cone_forward:   .half 0, 4096, 0     # x, z, y: straight ahead along z
    .align  2
    .globl ws_spin
ws_spin:        .word 1              # psx-exe-run: spin once done; a host test clears it to return

n_bias:         .asciiz "bias"
n_bias_lower:   .asciiz "bias_lower"
n_range:        .asciiz "range"
n_slti:         .asciiz "slti"
n_slti_lower:   .asciiz "slti_lower"
n_negsub:       .asciiz "negsub"
n_vxrange:      .asciiz "vxrange"
n_depth:        .asciiz "depth"
n_plane_nx:     .asciiz "plane_nx"
n_xclip_load:   .asciiz "xclip_load"
n_clip_edge_x_load: .asciiz "clip_edge_x_load"
n_bltz:         .asciiz "bltz"
n_bgez:         .asciiz "bgez"
n_branch_keep:  .asciiz "branch_keep"
n_masked_reject: .asciiz "masked_reject"
n_keep:         .asciiz "keep"
n_scale:        .asciiz "scale"
n_angle:        .asciiz "angle"
n_sxb_lui:      .asciiz "signed_x_bound_lui"
n_sxb_addiu:    .asciiz "signed_x_bound_addiu"
n_sxb_ori:      .asciiz "signed_x_bound_ori"
n_cone:         .asciiz "aspect_cone"
n_backdrop_x:   .asciiz "backdrop_x"
n_clamp:        .asciiz "draw_distance_clamp"
n_auto_far:     .asciiz "auto_far"
n_auto_slti:    .asciiz "auto_slti"
n_auto_bltz:    .asciiz "auto_bltz"
n_backdrop:     .asciiz "backdrop_bounds"
n_auto_bltz_rewritten: .asciiz "auto_bltz_rewritten"

    .bss
    .align  2
    .globl ws_results, ws_result_count, ws_scratch
ws_scratch:     .space 4
ws_result_count: .space 4
ws_results:     .space 8 * 160
