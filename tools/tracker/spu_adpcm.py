"""Encoder of the sound unit's ADPCM sample format (the boot shell's music and the demo disc use it).

A block is 16 bytes holding 28 samples: byte 0 has the shift in its low nibble and the prediction filter in
its high nibble, byte 1 the flags (1 end, 2 repeat, 4 loop start), bytes 2-15 the 4-bit residuals, the low
nibble first. The unit decodes a residual r as (r << 12 >> shift) + (s1 * F0 + s2 * F1 + 32 >> 6), clamped to
16 bits, s1 and s2 being the two samples decoded before it. The encoder predicts from the samples the unit
will decode (not from the input), so its rounding never accumulates."""

FILTER_POSITIVE = (0, 60, 115, 98, 122)
FILTER_NEGATIVE = (0, 0, -52, -55, -60)
SAMPLES_PER_BLOCK = 28
BLOCK_BYTES = 16

FLAG_END = 1
FLAG_REPEAT = 2
FLAG_LOOP_START = 4


def _clamp16(v):
    return -32768 if v < -32768 else 32767 if v > 32767 else v


def _encode_block(samples, s1, s2):
    """Best (error, header, nibbles, s1, s2) over the filters and the shifts near each filter's need."""
    best = None
    for f in range(5):
        fp, fn = FILTER_POSITIVE[f], FILTER_NEGATIVE[f]
        # The shift that fits the largest open-loop residual of this filter.
        p1, p2, peak = s1, s2, 0
        for x in samples:
            r = x - ((p1 * fp + p2 * fn + 32) >> 6)
            peak = max(peak, r if r >= 0 else -r)
            p2, p1 = p1, x
        need = 12
        while need > 0 and 2 * peak > 15 << (12 - need):
            need -= 1
        for shift in sorted({need, max(0, need - 1), min(12, need + 1)}):
            a1, a2, err, nib = s1, s2, 0, []
            scale = 1 << shift
            for x in samples:
                pred = (a1 * fp + a2 * fn + 32) >> 6
                # The residual nibble whose decoded step lands nearest the target.
                q = ((x - pred) * scale + (2048 if x >= pred else -2048)) // 4096
                q = -8 if q < -8 else 7 if q > 7 else q
                y = _clamp16(((q * 4096) >> shift) + pred)
                err += (x - y) * (x - y)
                nib.append(q & 0xF)
                a2, a1 = a1, y
            if best is None or err < best[0]:
                best = (err, (f << 4) | shift, nib, a1, a2)
    return best


def encode(samples, loop_start=None, end_flags=None):
    """ADPCM bytes for 16-bit samples (padded with zeros to whole blocks). loop_start: the sample index of the
    block where a loop starts (a multiple of 28), or None for a one-shot sample that ends on its last block.
    end_flags overrides the last block's flags."""
    samples = [_clamp16(int(s)) for s in samples]
    if len(samples) % SAMPLES_PER_BLOCK:
        samples += [0] * (SAMPLES_PER_BLOCK - len(samples) % SAMPLES_PER_BLOCK)
    if loop_start is not None and loop_start % SAMPLES_PER_BLOCK:
        raise ValueError('a loop starts on a block boundary')
    blocks = len(samples) // SAMPLES_PER_BLOCK
    out = bytearray()
    s1 = s2 = 0
    for b in range(blocks):
        chunk = samples[b * SAMPLES_PER_BLOCK:(b + 1) * SAMPLES_PER_BLOCK]
        _, header, nibbles, s1, s2 = _encode_block(chunk, s1, s2)
        flags = 0
        if loop_start is not None and b == loop_start // SAMPLES_PER_BLOCK:
            flags |= FLAG_LOOP_START
        if b == blocks - 1:
            flags |= end_flags if end_flags is not None else (
                FLAG_END | FLAG_REPEAT if loop_start is not None else FLAG_END)
        out.append(header)
        out.append(flags)
        for i in range(0, SAMPLES_PER_BLOCK, 2):
            out.append(nibbles[i] | (nibbles[i + 1] << 4))
    return bytes(out)


def decode(data):
    """The samples the sound unit plays from ADPCM bytes (ignoring the flags): for checking an encoding."""
    out = []
    s1 = s2 = 0
    for at in range(0, len(data) - len(data) % BLOCK_BYTES, BLOCK_BYTES):
        shift = min(data[at] & 0xF, 12)
        f = data[at] >> 4
        if f > 4:
            f = 0
        for i in range(SAMPLES_PER_BLOCK):
            byte = data[at + 2 + (i >> 1)]
            n = (byte >> 4) if i & 1 else (byte & 0xF)
            if n >= 8:
                n -= 16
            y = _clamp16(((n * 4096) >> shift) + ((s1 * FILTER_POSITIVE[f] + s2 * FILTER_NEGATIVE[f] + 32) >> 6))
            out.append(y)
            s2, s1 = s1, y
    return out
