/* The memory-card file system's directory side: the chain check of a directory entry, the format and the
   broken-sector write, the synchronous directory load and the file system's initialisation (A0:55/A0:70), the
   two-pass directory writer's pass, the asynchronous directory load (its start, A0:AC, and the steps its
   completions run), the sector mapping and the broken-sector lookup.

   Every link read from a card is a directory index only inside 0..14: any other value but 0xFFFF comes from a
   damaged card and ends the walk as 0xFFFF does, so nothing outside the port's 15 entries is touched. */
#include "card_fs.h"

/* ---- chain check (a0 = port index, a1 = entry index): 1 when it freed the entry and its chain ------------ */
/* An in-use file whose chain reaches a free or deleted block, or a deleted file whose chain reaches a block in
   use, is discarded: the first entry and at most size / 8192 - 1 linked entries are freed. */
ROUTINE(1FC003F8, card_fs_chain_check) s32 card_fs_chain_check(u32 p, u32 index)
{
    const u32 first = entry(p, index);
    const u32 state = W(first + E_STATE);
    u32 foreign;
    if (state == STATE_FIRST)
        foreign = 0xA0;
    else if (state == STATE_DELETED_FIRST)
        foreign = 0x50;
    else
        return 0;
    const s32 n = (s32)W(first + E_SIZE) / BLOCK_BYTES - 1;
    if (n <= 0)
        return 0;
    const s32 head = next_of(first);
    if (head < 0)
        return 0;
    s32 k = head, remaining = n;
    for (;;) {
        const u32 e = entry(p, (u32)k);
        --remaining;
        if ((W(e + E_STATE) & 0xF0) == foreign)
            break;
        if (remaining == -1)
            return 0;
        k = next_of(e);
        if (k < 0)
            return 0;
    }
    W(first + E_STATE) = STATE_FREE;
    B(first + E_NAME) = 0;
    W(first + E_SIZE) = 0;
    H(first + E_NEXT) = NO_NEXT;
    k = head;
    for (s32 m = n;;) {
        const u32 e = entry(p, (u32)k);
        --m;
        const s32 next = next_of(e);
        free_entry(e);
        if (m == 0 || next < 0)
            return 1;
        k = next;
    }
}

/* After all 15 directory frames are in: every chain checked, then every entry that no file claims freed. A
   file claims its first entry and the next size / 8192 - 1 entries along its chain. */
HELPER void validate_directory(u32 p)
{
    u32 counts[ENTRIES];
    for (u32 i = 0; i < ENTRIES; ++i)
        CALL2(CHAIN_CHECK)(p, i);
    for (u32 i = 0; i < ENTRIES; ++i)
        counts[i] = 0;
    for (u32 i = 0; i < ENTRIES; ++i) {
        const u32 e = entry(p, i);
        const u32 state = W(e + E_STATE);
        if (state != STATE_FIRST && state != STATE_DELETED_FIRST)
            continue;
        counts[i] = 1;
        s32 n = (s32)W(e + E_SIZE) / BLOCK_BYTES;
        for (s32 k = next_of(e); --n > 0 && k >= 0; k = next_of(entry(p, (u32)k)))
            ++counts[k];
    }
    for (u32 i = 0; i < ENTRIES; ++i)
        if (counts[i] == 0)
            free_entry(entry(p, i));
}

HELPER void empty_list(u32 p)
{
    for (u32 i = 0; i < LIST_SLOTS; ++i)
        W(BROKEN_LIST(p) + 4 * i) = 0xFFFFFFFFu;
}

HELPER s32 wait_done(void)
{
    return CALL0(PASS_FAIL_WAIT)();
}

HELPER void set_checksum(u32 frame)
{
    CALL1(CHECKSUM_SET)(frame);
}

/* ---- format (a0 = port value): 1 when every frame of the system area was requested and written --------- */
/* Header, 15 free directory frames, 20 free broken-sector list frames, each built in the port's frame buffer
   over what the frame before left there; the port's cache and list are reset entry by entry just before the
   frame that carries the entry. A refused request ends the format at once; a failed write does not, but the
   format then answers 0, so a card whose writes fail never counts as formatted. */
ROUTINE(1FC006C8, card_fs_format) s32 card_fs_format(u32 port_value)
{
    const u32 p = port_index(port_value), buffer = FRAME_BUFFER(p);
    u32 failed = 0;
    clear_bytes(buffer, FRAME_BYTES);
    H(buffer) = 0x434D; /* "MC" */
    set_checksum(buffer);
    own_cardfs_B0_50();
    if (!own_cardfs_B0_4E(port_value, 0, buffer))
        return 0;
    failed |= !wait_done();
    for (u32 n = 0; n < ENTRIES; ++n) {
        const u32 e = entry(p, n);
        clear_bytes(e, ENTRY_BYTES);
        free_entry(e);
        copy_bytes(buffer, e, ENTRY_BYTES);
        set_checksum(buffer);
        if (!own_cardfs_B0_4E(port_value, DIR_FRAME + n, buffer))
            return 0;
        failed |= !wait_done();
    }
    for (u32 i = 0; i < LIST_SLOTS; ++i) {
        const u32 slot = BROKEN_LIST(p) + 4 * i;
        W(slot) = 0xFFFFFFFFu;
        copy_bytes(buffer, slot, 4);
        set_checksum(buffer);
        if (!own_cardfs_B0_4E(port_value, LIST_FRAME + i, buffer))
            return 0;
        failed |= CALL0(NUMBERED_WAIT)() != 0;
    }
    return !failed;
}

/* ---- broken-sector write (a0 = port value, a1 = frame the card failed to write, a2 = its 128 bytes) ------ */
/* The data goes to the replacement frame of the first free slot (a slot whose replacement frame cannot be
   written stays reserved at -2 and the next is tried); then the slot is recorded, in RAM and on the card. */
ROUTINE(1FC0052C, card_fs_broken_write) s32 card_fs_broken_write(u32 port_value, u32 frame, u32 data)
{
    const u32 p = port_index(port_value), list = BROKEN_LIST(p), buffer = FRAME_BUFFER(p);
    u32 i;
    for (;;) {
        for (i = 0; i < LIST_SLOTS && W(list + 4 * i) != 0xFFFFFFFFu; ++i)
            ;
        if (i == LIST_SLOTS)
            return 0;
        W(list + 4 * i) = 0xFFFFFFFEu;
        if (own_cardfs_B0_4E(port_value, REPLACEMENT_FRAME + i, data) && wait_done())
            break;
    }
    W(list + 4 * i) = frame;
    clear_bytes(buffer, FRAME_BYTES);
    copy_bytes(buffer, list + 4 * i, 4);
    set_checksum(buffer);
    if (!own_cardfs_B0_4E(port_value, LIST_FRAME + i, buffer))
        return 0;
    return wait_done();
}

/* One frame of the synchronous load into the frame buffer: requested, waited for and its checksum good. */
HELPER s32 read_checked(u32 port_value, u32 frame, u32 buffer)
{
    return own_cardfs_B0_4F(port_value, frame, buffer) && wait_done() && CALL1(CHECKSUM_TEST)(buffer);
}

/* ---- synchronous directory load (a0 = port value): 1 loaded, 0 failed, or the format's answer ----------- */
/* The header (its checksum is not tested), a copy of it to frame 63, the 15 directory frames, the chains
   validated, the 20 broken-sector frames. The first refused request, failed wait or bad checksum fails the
   load: the port's cache is zeroed and its list emptied. */
ROUTINE(1FC00894, card_fs_load) s32 card_fs_load(u32 port_value)
{
    const u32 p = port_index(port_value), buffer = FRAME_BUFFER(p);
    own_cardfs_B0_50();
    if (!own_cardfs_B0_4F(port_value, 0, buffer) || !wait_done())
        goto fail;
    if (B(buffer) != 'M' || B(buffer + 1) != 'C') {
        if (!W(AUTO_FORMAT))
            goto fail;
        return CALL1(FORMAT)(port_value);
    }
    own_cardfs_B0_50();
    own_cardfs_B0_4E(port_value, HEADER_COPY_FRAME, buffer);
    wait_done();
    for (u32 n = 0; n < ENTRIES; ++n) {
        if (!read_checked(port_value, DIR_FRAME + n, buffer))
            goto fail;
        copy_bytes(entry(p, n), buffer, ENTRY_BYTES);
    }
    validate_directory(p);
    for (u32 i = 0; i < LIST_SLOTS; ++i) {
        if (!read_checked(port_value, LIST_FRAME + i, buffer))
            goto fail;
        copy_bytes(BROKEN_LIST(p) + 4 * i, buffer, 4);
    }
    return 1;
fail:
    clear_bytes(DIRECTORY(p), ENTRY_BYTES * ENTRIES);
    empty_list(p);
    return 0;
}

/* ---- the file system's initialisation (A0:55, A0:70) --------------------------------------------------- */
/* Both ports idle, the auto-format switch off (a card without a header is never formatted here), both caches
   emptied, then both directories loaded. The loads wait for card completions: the card driver must run. */
ROUTINE(1FC00C48, card_fs_init) s32 card_fs_init(void)
{
    W(STATE_WORDS) = 0;
    W(STATE_WORDS + 4) = 0;
    W(AUTO_FORMAT) = 0;
    CALL0(COMPLETION_RESET)();
    for (u32 i = 0; i < ENTRIES; ++i)
        for (u32 p = 0; p < 2; ++p) {
            clear_bytes(entry(p, i), ENTRY_BYTES);
            free_entry(entry(p, i));
        }
    CALL1(DIR_LOAD)(0x00);
    CALL1(DIR_LOAD)(0x10);
    return 0;
}

/* ---- one pass of the directory writer (a0 = port value, a1 = jump buffer, a2 = selector, a3 = marks) ------ */
/* Every entry whose mark the selector answers 0 for is written to its directory frame (the entry over bytes
   0..31 of the frame buffer, the rest as the buffer held it), then a card-information request checks the
   card. Any refused request or failed wait resumes the jump buffer with 1. */
ROUTINE(1FC00D60, card_fs_write_pass) s32 card_fs_write_pass(u32 port_value, u32 jump, u32 selector, u32 marks)
{
    const u32 p = port_index(port_value), buffer = FRAME_BUFFER(p);
    for (u32 i = 0; i < ENTRIES; ++i) {
        if (CALL1(selector)(W(marks + 4 * i)) != 0)
            continue;
        copy_bytes(buffer, entry(p, i), ENTRY_BYTES);
        set_checksum(buffer);
        if (!own_cardfs_B0_4E(port_value, DIR_FRAME + i, buffer) || !wait_done())
            CALL2(LONGJMP)(jump, 1);
    }
    if (!CALL1(INFO_REQUEST)(port_value) || !wait_done())
        CALL2(LONGJMP)(jump, 1);
    return 1;
}

/* ---- start of the asynchronous directory load (A0:AC, a0 = port value): 1 when frame 0 was requested ----- */
ROUTINE(1FC016C0, card_fs_load_start) s32 card_fs_load_start(u32 port_value)
{
    const u32 p = port_index(port_value);
    W(STATE_WORDS + 4 * p) = 4;
    if (!own_cardfs_B0_4F(port_value, 0, FRAME_BUFFER(p))) {
        W(STATE_WORDS + 4 * p) = 0;
        return 0;
    }
    W(STATE_WORDS + 4 * p) = 4;
    W(LOAD_STEP + 4 * p) = 1;
    return 1;
}

/* ---- the asynchronous directory load's steps, run from the completion handler in state 4 ---------------- */
/* a0 = port index, a1 = port value; the frame just read is in the port's frame buffer. The answer tells the
   state body how to leave: 0 the return exit, 1 the refused-request exit, else the finish exit with that event
   code. A frame with a bad checksum is skipped: its entry or slot stays as the load reset it. */
enum { LEAVE_RETURN = 0, LEAVE_REFUSED = 1 };

FREE_ROUTINE(card_fs_load_step) s32 card_fs_load_step(u32 p, u32 port_value)
{
    const u32 buffer = FRAME_BUFFER(p), step = W(LOAD_STEP + 4 * p), i = W(LOAD_INDEX + 4 * p);
    if (step == 2) {
        if (CALL1(CHECKSUM_TEST)(buffer))
            copy_bytes(entry(p, i), buffer, ENTRY_BYTES);
        W(LOAD_INDEX + 4 * p) = i + 1;
        if (i + 1 < ENTRIES)
            return own_cardfs_B0_4F(port_value, DIR_FRAME + i + 1, buffer) ? LEAVE_RETURN : LEAVE_REFUSED;
        validate_directory(p);
        empty_list(p);
        if (!own_cardfs_B0_4F(port_value, LIST_FRAME, buffer))
            CALL2(PORT_EVENT)(p, SPEC_ERROR);
        W(LOAD_INDEX + 4 * p) = 0;
        W(LOAD_STEP + 4 * p) = 3;
        return LEAVE_RETURN;
    }
    if (step == 3) {
        if (CALL1(CHECKSUM_TEST)(buffer))
            copy_bytes(BROKEN_LIST(p) + 4 * i, buffer, 4);
        W(LOAD_INDEX + 4 * p) = i + 1;
        if (i + 1 < LIST_SLOTS)
            return own_cardfs_B0_4F(port_value, LIST_FRAME + i + 1, buffer) ? LEAVE_RETURN : LEAVE_REFUSED;
        return SPEC_DONE;
    }
    if (step != 1)
        return LEAVE_RETURN;
    if (B(buffer) != 'M' || B(buffer + 1) != 'C') {
        W(DONE_FLAG) = 0;
        W(NEW_CARD_FLAG) = 1;
        return SPEC_NEW_CARD;
    }
    for (u32 n = 0; n < ENTRIES; ++n) {
        clear_bytes(entry(p, n), ENTRY_BYTES);
        free_entry(entry(p, n));
    }
    if (!own_cardfs_B0_4F(port_value, DIR_FRAME, buffer))
        return LEAVE_REFUSED;
    W(LOAD_INDEX + 4 * p) = 0;
    W(LOAD_STEP + 4 * p) = 2;
    return LEAVE_RETURN;
}

/* ---- sector mapping (a0 = port index, a1 = the file's first entry, a2 = sector of the file) -------------- */
/* The card sector, or -1 when the chain ends before the sector's block (or the arguments leave the tables). */
ROUTINE(1FC02594, card_fs_map_sector) s32 card_fs_map_sector(u32 p, s32 first, s32 n)
{
    if (p > 1)
        return -1;
    for (s32 b = first;; n -= 64) {
        if (b < 0 || b >= ENTRIES)
            return -1;
        if (n < 64)
            return (b + 1) * 64 + n;
        b = SH(entry(p, (u32)b) + E_NEXT);
    }
}

/* ---- broken-sector lookup (a0 = port index, a1 = card sector): 36 + the first slot holding it, else -1 ---- */
ROUTINE(1FC025EC, card_fs_lookup_broken) s32 card_fs_lookup_broken(u32 p, s32 sector)
{
    if (p > 1)
        return -1;
    for (u32 j = 0; j < LIST_SLOTS; ++j)
        if ((s32)W(BROKEN_LIST(p) + 4 * j) == sector)
            return (s32)(REPLACEMENT_FRAME + j);
    return -1;
}
