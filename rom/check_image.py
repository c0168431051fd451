#!/usr/bin/env python3
"""Build-time checks of the linked boot ROM image, and its identity record for the generated BIOS.

   check_image.py check IMAGE SYMBOL_MAP   size, and no load whose next instruction reads the loaded register
   check_image.py digest IMAGE OUT.cpp     CRC-32, word sum and SHA-256 of the image as a C++ record

The load-delay rule: generated code applies a load at once while the interpreter keeps the load delay for
ROM and kernel code; the two agree only if no instruction reads a register in the delay slot of the load
that writes it. A load in the delay slot of a jump is checked against the jump's target; a load in the
delay slot of a register jump cannot be checked and is refused."""
import hashlib
import os
import struct
import sys
import zlib

SIZE = 524288
KERNEL_ROM, KERNEL_RAM, KERNEL_SPAN = 0x1E4D4, 0x500, 0x46A0
SHELL_ROM, SHELL_RAM, SHELL_SPAN = 0xA500, 0x80030000, 0x13D44
LOADS = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26}


def rom_offset(vma):
    """Image offset of a linked address (ROM at KSEG1, kernel at its RAM address, shell at its RAM address)."""
    if KERNEL_RAM <= vma < KERNEL_RAM + KERNEL_SPAN:
        return KERNEL_ROM + vma - KERNEL_RAM
    if SHELL_RAM <= vma < SHELL_RAM + SHELL_SPAN:
        return SHELL_ROM + vma - SHELL_RAM
    if (vma & 0x1FF80000) == 0x1FC00000:
        return vma & 0x7FFFF
    return None


def reads(w):
    """The general registers an instruction reads."""
    op, rs, rt = w >> 26, (w >> 21) & 31, (w >> 16) & 31
    if op == 0:
        funct = w & 63
        if funct in (0, 2, 3):
            return {rt}
        if funct in (0x10, 0x12, 0x0C, 0x0D):
            return set()
        if funct in (0x08, 0x09, 0x11, 0x13):
            return {rs}
        return {rs, rt}
    if op in (2, 3, 0x0F):
        return set()
    if op in (4, 5):
        return {rs, rt}
    if op in (1, 6, 7) or 8 <= op <= 0x0E:
        return {rs}
    if op in (0x22, 0x26) or 0x28 <= op <= 0x2E:
        return {rs, rt}
    if op & 0x3C == 0x10:  # coprocessor moves: MTC/CTC read rt
        return {rt} if rs in (4, 6) else set()
    return {rs}


def loaded(w):
    """The register a delayed load writes (loads and MFC0), or None."""
    op, rs, rt = w >> 26, (w >> 21) & 31, (w >> 16) & 31
    if op in LOADS or (op == 0x10 and rs == 0):
        return rt or None
    return None


def jump_kind(w, pc):
    """None for no jump; ('static', targets) for branches and J/JAL; ('register', []) for JR/JALR."""
    op = w >> 26
    if op == 0 and (w & 63) in (8, 9):
        return ('register', [])
    if op in (2, 3):
        return ('static', [((pc + 4) & 0xF0000000) | ((w & 0x3FFFFFF) << 2)])
    if op in (1, 4, 5, 6, 7):
        off = (w & 0xFFFF) - (0x10000 if w & 0x8000 else 0)
        return ('static', [(pc + 4 + off * 4) & 0xFFFFFFFF])
    return None


def check(image, symbol_map):
    errors = []
    if len(image) != SIZE:
        errors.append(f'image is {len(image)} bytes, not {SIZE}')
    symbols = []
    for line in open(symbol_map):
        parts = line.split()
        if len(parts) == 3:
            symbols.append((int(parts[0], 16) & 0xFFFFFFFF, parts[2]))
    marks = sorted({a for a, n in symbols if n.startswith(('r_', 'd_', 'own_', 'free_text_'))})
    code = sorted(a for a, n in symbols if n.startswith(('r_', 'own_')))
    def limit(a):
        # The end of the image region a linked address lies in.
        if KERNEL_RAM <= a < KERNEL_RAM + KERNEL_SPAN:
            return KERNEL_RAM + KERNEL_SPAN
        if SHELL_RAM <= a < SHELL_RAM + SHELL_SPAN:
            return SHELL_RAM + SHELL_SPAN
        return 0xBFC80000
    region_end = {}
    for k, a in enumerate(marks):
        nxt = marks[k + 1] if k + 1 < len(marks) else limit(a)
        region_end[a] = min(nxt, limit(a))
    word = lambda vma: struct.unpack_from('<I', image, rom_offset(vma))[0]
    for start in code:
        end = region_end[start]
        for pc in range(start, end, 4):
            w = word(pc)
            reg = loaded(w)
            if reg is None:
                continue
            following = []
            if pc + 4 < end:
                following.append(pc + 4)
            prev = word(pc - 4) if pc > start else 0
            kind = jump_kind(prev, pc - 4) if pc > start else None
            if kind and kind[0] == 'register':
                errors.append(f'0x{pc:08X}: load of r{reg} in the delay slot of a register jump')
                continue
            if kind:
                following += [t for t in kind[1] if rom_offset(t) is not None]
            for nxt in following:
                n = word(nxt)
                pair = (w >> 26) in (0x22, 0x26) and (n >> 26) in (0x22, 0x26)
                if reg in reads(n) and not pair:
                    errors.append(f'0x{pc:08X}: r{reg} loaded here is read at 0x{nxt:08X} in its delay slot')
    return errors


def digest(image, out_path):
    crc = zlib.crc32(image) & 0xFFFFFFFF
    total = sum(struct.unpack('<%dI' % (len(image) // 4), image)) & 0xFFFFFFFF
    sha = hashlib.sha256(image).hexdigest()
    text = ('// Generated by rom/check_image.py from the boot ROM image; do not edit.\n'
            '#include <stdint.h>\n\n'
            'extern "C" {\n'
            f'extern const uint32_t zidizedo_image_crc32 = 0x{crc:08X}u;\n'
            f'extern const uint32_t zidizedo_image_word_sum = 0x{total:08X}u;\n'
            f'extern const char zidizedo_image_sha256[] = "{sha}";\n'
            '}\n')
    try:
        if open(out_path).read() == text:
            return
    except OSError:
        pass
    with open(out_path + '.tmp', 'w') as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    os.replace(out_path + '.tmp', out_path)


def main(argv):
    if len(argv) != 4 or argv[1] not in ('check', 'digest'):
        sys.exit('usage: check_image.py check IMAGE SYMBOL_MAP | digest IMAGE OUT.cpp')
    image = open(argv[2], 'rb').read()
    if argv[1] == 'digest':
        digest(image, argv[3])
        return
    errors = check(image, argv[3])
    for e in errors:
        print(f'check_image.py: {argv[2]}: {e}', file=sys.stderr)
    if errors:
        sys.exit(1)


if __name__ == '__main__':
    main(sys.argv)
