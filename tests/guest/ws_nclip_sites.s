# The back-face tests of the ws_nclip program, each at a labelled site: culled while NCLIP's result is not
# positive.

    .set noreorder
    .text

# culled_by_last_nclip(): the last NCLIP's result, read from MAC0 and tested.
    .globl culled_by_last_nclip, site_nclip
    .ent culled_by_last_nclip
culled_by_last_nclip:
    mfc2    $t0, $24
    nop
site_nclip:
    blez    $t0, 1f
    move    $v0, $zero
    jr      $ra
    nop
1:  jr      $ra
    li      $v0, 1
    .end culled_by_last_nclip

# culled_by(a0 = a result kept from an NCLIP before the last one).
    .globl culled_by, site_nclip_previous
    .ent culled_by
culled_by:
site_nclip_previous:
    blez    $a0, 1f
    move    $v0, $zero
    jr      $ra
    nop
1:  jr      $ra
    li      $v0, 1
    .end culled_by
