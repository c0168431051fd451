# The 4:3 culling tests of the ws_cull scene, each at a labelled site that game.toml names.

    .set noreorder
    .text

# cull_right(a0 = left edge x): 1 when the object starts left of the screen's right edge.
    .globl cull_right, site_cull_slti
    .ent cull_right
cull_right:
site_cull_slti:
    slti    $v0, $a0, 320
    jr      $ra
    nop
    .end cull_right

# cull_left(a0 = right edge x): 1 when the object ends left of the screen.
    .globl cull_left, site_cull_bltz
    .ent cull_left
cull_left:
site_cull_bltz:
    bltz    $a0, 1f
    move    $v0, $zero
    jr      $ra
    nop
1:  jr      $ra
    li      $v0, 1
    .end cull_left

# cull_cone(a0 = object, a1 = x, a2 = z, a3 = its cosine from the forward direction, Q10): 1 when the object
# lies outside the 4:3 view cone.
    .globl cull_cone, site_cull_cone
    .ent cull_cone
cull_cone:
    li      $t0, 977
site_cull_cone:
    slt     $v0, $a3, $t0
    jr      $ra
    nop
    .end cull_cone

# cull_half_angle(): the half view angle in 1/4096 turns.
    .globl cull_half_angle, site_cull_angle
    .ent cull_half_angle
cull_half_angle:
site_cull_angle:
    addiu   $v0, $zero, 197
    jr      $ra
    nop
    .end cull_half_angle
