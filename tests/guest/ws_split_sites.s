# The split-screen game's view width, loaded at a labelled site that game.toml names.

    .set noreorder
    .text

# split_view_width(): the width of one player's view (ws_split_half_w).
    .globl split_view_width, site_split_view_w
    .ent split_view_width
split_view_width:
    lui     $t0, %hi(ws_split_half_w)
site_split_view_w:
    lw      $v0, %lo(ws_split_half_w)($t0)
    jr      $ra
    nop
    .end split_view_width
