#!/usr/bin/env python3
"""The boot shell's music data, all of it ours: the tracker module the shell plays during its intro (composed
here, its instruments synthesised here, encoded by spu_adpcm.py), the period table and the wave table.

usage: shell_music.py rom OUT.S              the module and the two tables as pinned data of the ROM image
       shell_music.py modules CASES.json DIR  small modules described in CASES.json, one DIR/NAME.mod each

The module layout (offsets from its start, 16-bit fields big-endian): a 20-byte title; 31 sample records of
30 bytes (22-byte name, length in bytes, finetune, default volume, 4 unused bytes); the song length at 950;
128 order entries at 952; the signature at 1080 ("HIT" and one digit, or "HM" and two, giving the channel
count); the patterns from 1084, each 64 rows of one 4-byte note per channel; then the samples' ADPCM data,
back to back in sample order. A note is b0 b1 b2 b3: sample number in b0's high nibble and b2's high nibble,
period in b0's low nibble and b1, effect in b2's low nibble, parameter in b3.

Every run writes the same bytes: no clock, no randomness but a fixed generator."""
import json
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'rom'))
import spu_adpcm  # noqa: E402
from gen_layout import write_if_changed  # noqa: E402

# Where the shell image keeps them (RAM address - 0x60425B00 = ROM address).
MODULE_ROM = 0x1FC0E06C           # RAM 0x80033B6C
MODULE_ROOM = 63868               # up to the disc-check names at RAM 0x800434E8
PERIOD_TABLE_ROM = 0x1FC1DCD4     # RAM 0x800437D4
WAVE_TABLE_ROM = 0x1FC1E154       # RAM 0x80043C54

NOTES_PER_FINETUNE = 36


def period(finetune, note):
    """Equal temperament from C-1 = 856 at finetune 0; finetunes 0-7 raise the pitch by eighths of a
    semitone, 8-15 lower it by 8-1 eighths (so finetune 8, note 0 is 907 and finetune 7, note 35 is 108)."""
    eighths = finetune if finetune < 8 else finetune - 16
    return int(math.floor(856 * 2 ** (-(note + eighths / 8) / 12) + 0.5))


def period_table():
    return [period(f, n) for f in range(16) for n in range(NOTES_PER_FINETUNE)]


def wave_table():
    return [int(math.floor(255 * math.sin(math.pi * i / 32) + 0.5)) for i in range(32)]


# ---- the module layout ------------------------------------------------------------------------------------

def note_bytes(period_value=0, sample=0, effect=0, param=0):
    return bytes([(sample & 0xF0) | ((period_value >> 8) & 0x0F), period_value & 0xFF,
                  ((sample & 0x0F) << 4) | (effect & 0x0F), param & 0xFF])


def module_bytes(title, signature, song_length, orders, channels, patterns, samples, order_count=None):
    """samples: up to 31 dicts {data: bytes, length: bytes declared (default len(data)), finetune, volume};
    patterns: list of {(row, channel): (period, sample, effect, param)}; order_count: how many pattern
    blocks to write (default 1 + the largest order entry)."""
    out = bytearray(title.encode('ascii')[:20].ljust(20, b'\0'))
    for i in range(31):
        s = samples[i] if i < len(samples) else {}
        data = s.get('data', b'')
        length = s.get('length', len(data))
        out += ('sample %d' % (i + 1)).encode('ascii').ljust(22, b'\0') if data else bytes(22)
        out += bytes([(length >> 8) & 0xFF, length & 0xFF, s.get('finetune', 0), s.get('volume', 0)]) + bytes(4)
    out.append(song_length)
    out.append(0)
    out += bytes(list(orders) + [0] * (128 - len(orders)))
    out += signature
    blocks = order_count if order_count is not None else 1 + max(list(orders) + [0] * (128 - len(orders)))
    for p in range(blocks):
        cells = patterns[p] if p < len(patterns) else {}
        for row in range(64):
            for ch in range(channels):
                out += note_bytes(*cells.get((row, ch), (0, 0, 0, 0)))
    for s in samples:
        out += s.get('data', b'')
    return bytes(out)


# ---- instruments ------------------------------------------------------------------------------------------
# Played at period 428 a sample runs at 3,546,895 / 428 = 8,287 samples a second; a waveform whose cycle is
# 28 samples then sounds at 296 Hz. The song is written in note numbers, so only the intervals matter.

BLOCK = spu_adpcm.SAMPLES_PER_BLOCK


class Lcg:
    """A fixed pseudo-random sequence for the noise instruments (the same on every run)."""

    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return (self.state >> 8) / float(1 << 23) * 2.0 - 1.0


def harmonic_wave(phase, harmonics):
    return sum(a * math.sin(2 * math.pi * k * phase) for k, a in harmonics)


def looped(cycle, harmonics, attack_blocks, loop_blocks, peak, sustain, fade_in=False):
    """A tone of `cycle` samples a period: an attack whose level moves from `peak` to `sustain` (or rises
    from 0 with fade_in), then a loop of whole cycles at the sustain level."""
    n_attack = attack_blocks * BLOCK
    n_loop = loop_blocks * BLOCK
    if n_loop % cycle:
        raise ValueError('a loop holds whole cycles')
    norm = sum(a for _, a in harmonics)
    out = []
    for i in range(n_attack + n_loop):
        if i < n_attack:
            t = i / n_attack
            level = sustain * t if fade_in else peak + (sustain - peak) * t
        else:
            level = sustain
        out.append(32767 * level * harmonic_wave(i / cycle, harmonics) / norm)
    return spu_adpcm.encode(out, loop_start=n_attack)


def chorus_pad(cycle, loop_blocks, attack_blocks, level):
    """Two slightly detuned voices whose beat fits the loop exactly (one cycle more over the loop)."""
    n_attack = attack_blocks * BLOCK
    n_loop = loop_blocks * BLOCK
    cycles = n_loop // cycle
    harmonics = [(1, 1.0), (2, 0.4), (3, 0.2), (4, 0.1)]
    norm = 2 * sum(a for _, a in harmonics)
    out = []
    for i in range(n_attack + n_loop):
        j = i - n_attack if i >= n_attack else i
        env = min(1.0, i / n_attack) if i < n_attack else 1.0
        a = harmonic_wave(j / cycle, harmonics)
        b = harmonic_wave(j * (cycles + 1) / (cycles * cycle), harmonics)
        out.append(32767 * level * env * (a + b) / norm)
    return spu_adpcm.encode(out, loop_start=n_attack)


def one_shot(length, voice):
    return spu_adpcm.encode([voice(i) for i in range(length)])


def kick(i):
    t = i / 8287.0
    freq = 45 + 110 * math.exp(-t * 30)
    phase = 45 * t + 110 * (1 - math.exp(-t * 30)) / 30
    return 30000 * math.exp(-t * 9) * math.sin(2 * math.pi * phase) if freq else 0


def snare_voice():
    noise = Lcg(0x5EED)

    def voice(i):
        t = i / 8287.0
        return 16000 * math.exp(-t * 22) * noise.next() + 9000 * math.exp(-t * 30) * math.sin(2 * math.pi * 185 * t)
    return voice


def hat_voice():
    noise = Lcg(0xC0FFEE)
    last = [0.0]

    def voice(i):
        t = i / 8287.0
        n = noise.next()
        bright = n - last[0]  # a first difference leaves the high part of the noise
        last[0] = n
        return 9000 * math.exp(-t * 60) * bright
    return voice


def bell(i):
    t = i / 8287.0
    f = 8287.0 / 28
    return 26000 * (math.exp(-t * 5) * math.sin(2 * math.pi * f * t)
                    + 0.35 * math.exp(-t * 9) * math.sin(2 * math.pi * 2.76 * f * t)
                    + 0.15 * math.exp(-t * 14) * math.sin(2 * math.pi * 5.4 * f * t)) / 1.5


def instruments():
    """(name, ADPCM bytes, default volume) for samples 1 to 7."""
    return [
        ('bass', looped(56, [(1, 1.0), (2, 0.35), (3, 0.15)], 24, 2, 0.95, 0.55), 50),
        ('pad', chorus_pad(56, 80, 12, 0.8), 34),
        ('lead', looped(28, [(1, 1.0), (2, 0.5), (3, 0.33), (4, 0.2), (5, 0.1)], 10, 2, 0.9, 0.6), 40),
        ('kick', one_shot(2072, kick), 64),
        ('snare', one_shot(1680, snare_voice()), 44),
        ('hat', one_shot(560, hat_voice()), 22),
        ('bell', one_shot(4984, bell), 38),
    ]


BASS, PAD, LEAD, KICK, SNARE, HAT, BELL = range(1, 8)

# ---- the song -----------------------------------------------------------------------------------------------
# Six channels: 0 bass, 1 and 2 pad, 3 lead (the bell in the intro), 4 kick and snare, 5 hat.
# Position 0 (pattern 0) is the intro and plays once into position 1. Positions 1 to 4 hold their row 59
# (the shell's music poll plays it again and again until a control asks for another position), so row 59
# only keeps the sound going: the lead's vibrato where it sustains, nothing else.
#   position 1: the band comes in (the controls may move on from its row 31)
#   position 2: the theme (asked for by "music on" and by the conditional request)
#   position 3: the ending, every voice sliding down to silence (music off, conditional)
#   position 4: silence at once (music off)
# Chords of four rows × 4 = 16 rows each: A minor, F, C, G. Note numbers index the finetune-0 periods.

A_MINOR, F_MAJOR, C_MAJOR, G_MAJOR = range(4)
BASS_ROOT = {A_MINOR: 9, F_MAJOR: 5, C_MAJOR: 12, G_MAJOR: 7}
PAD_PAIR = {A_MINOR: (24, 28), F_MAJOR: (21, 24), C_MAJOR: (24, 28), G_MAJOR: (23, 26)}
BELL_RUN = {A_MINOR: (21, 24, 28, 33), F_MAJOR: (21, 24, 29, 33), C_MAJOR: (24, 28, 31, 28),
            G_MAJOR: (23, 26, 31, 26)}


def n(note, sample=0, effect=0, param=0):
    return (period(0, note), sample, effect, param)


def fx(effect, param):
    return (0, 0, effect, param)


def chord_at(row):
    return (A_MINOR, F_MAJOR, C_MAJOR, G_MAJOR)[min(row // 16, 3)]


def pattern_intro():
    p = {}
    for block in range(4):
        chord, r0 = chord_at(block * 16), block * 16
        lo, hi = PAD_PAIR[chord]
        # The pads swell in from volume 8, sliding up by 2 a tick.
        p[(r0, 1)] = n(lo, PAD, 0xC, 8)
        p[(r0, 2)] = n(hi, PAD, 0xC, 8)
        for r in range(r0 + 1, r0 + 6):
            p[(r, 1)] = fx(0xA, 0x20)
            p[(r, 2)] = fx(0xA, 0x20)
        for k, note in enumerate(BELL_RUN[chord]):
            p[(r0 + 4 * k, 3)] = n(note, BELL)
        if block >= 2:
            root = BASS_ROOT[chord]
            for r in range(r0, r0 + 16, 4):
                p[(r, 0)] = n(root, BASS)
    p[(60, 4)] = n(12, SNARE, 0xC, 24)
    p[(62, 4)] = n(12, SNARE, 0xC, 36)
    return p


def band(p, last_row):
    """Bass, pads and drums over the four chords, up to and including last_row."""
    for r in range(0, last_row + 1):
        chord = chord_at(r)
        if r % 16 == 0:
            lo, hi = PAD_PAIR[chord]
            p[(r, 1)] = n(lo, PAD)
            p[(r, 2)] = n(hi, PAD)
        if r % 2 == 0:
            root = BASS_ROOT[chord]
            p[(r, 0)] = n(root + (12 if r % 4 == 2 else 0), BASS)
        if r % 8 == 0:
            p[(r, 4)] = n(12, KICK)
        elif r % 8 == 4:
            p[(r, 4)] = n(12, SNARE)
        if r % 4 == 2:
            p[(r, 5)] = n(24, HAT)


def sustain_end(p, lead_note):
    """Rows 56-59: the last chord rings; row 59 keeps only the lead's vibrato (speed 4, depth 3)."""
    for key in [k for k in p if k[0] >= 56]:
        del p[key]
    p[(56, 0)] = n(BASS_ROOT[A_MINOR], BASS)
    lo, hi = PAD_PAIR[A_MINOR]
    p[(56, 1)] = n(lo, PAD)
    p[(56, 2)] = n(hi, PAD)
    p[(56, 3)] = n(lead_note, LEAD)
    p[(56, 4)] = n(12, KICK)
    p[(59, 3)] = fx(0x4, 0x43)


def pattern_band_in():
    p = {}
    band(p, 55)
    for row, note in ((32, 28), (36, 26), (40, 24), (44, 23), (48, 26), (52, 24)):
        p[(row, 3)] = n(note, LEAD)
    sustain_end(p, 21)
    return p


def pattern_theme():
    p = {}
    band(p, 55)
    melody = [(0, 28), (4, 26), (6, 24), (8, 26), (12, 28), (14, 31),
              (16, 33), (22, 31), (24, 29), (28, 28), (30, 26),
              (32, 28), (36, 31), (40, 24), (44, 28), (46, 26),
              (48, 26), (52, 23), (54, 24)]
    for row, note in melody:
        p[(row, 3)] = n(note, LEAD)
    # A short arpeggio (up 3 and 7 steps) on the long F-major note, a slide into the last bar.
    p[(17, 3)] = fx(0x0, 0x37)
    p[(18, 3)] = fx(0x0, 0x37)
    p[(46, 3)] = n(26, LEAD, 0x4, 0x42)
    sustain_end(p, 21)
    return p


def pattern_ending():
    p = {}
    lo, hi = PAD_PAIR[A_MINOR]
    p[(0, 0)] = n(BASS_ROOT[A_MINOR], BASS)
    p[(0, 1)] = n(lo, PAD)
    p[(0, 2)] = n(hi, PAD)
    p[(0, 3)] = n(21, LEAD, 0x4, 0x43)
    p[(0, 4)] = n(12, KICK)
    # Every voice slides down by 1 a tick: from at most 63 to silence within 13 rows.
    for r in range(1, 16):
        for ch in range(4):
            p[(r, ch)] = fx(0xA, 0x01)
    return p


def pattern_silence():
    return {(0, ch): fx(0xC, 0) for ch in range(6)}


def song():
    patterns = [pattern_intro(), pattern_band_in(), pattern_theme(), pattern_ending(), pattern_silence()]
    samples = [{'data': data, 'volume': volume, 'finetune': 0} for _, data, volume in instruments()]
    return module_bytes('zidizedo intro', b'HIT6', 5, [0, 1, 2, 3, 4], 6, patterns, samples)


# ---- outputs ------------------------------------------------------------------------------------------------

def data_lines(rom, comment, data):
    out = ['', f'/* {comment} */', f'        DATA    {rom:08X}']
    for at in range(0, len(data), 16):
        out.append('        .byte   ' + ', '.join(f'0x{b:02X}' for b in data[at:at + 16]))
    return out


def write_rom(path):
    module = song()
    if len(module) > MODULE_ROOM:
        sys.exit(f'shell_music.py: the module takes {len(module)} bytes, its room {MODULE_ROOM}')
    periods = period_table()
    lines = ['/* Generated by tools/tracker/shell_music.py: the boot shell\'s music data. Do not edit. */',
             '#include "rom.inc"']
    lines += data_lines(MODULE_ROM, f'The built-in tracker module ({len(module)} bytes).', module)
    table = b''.join(bytes([p & 0xFF, p >> 8]) for p in periods)
    lines += data_lines(PERIOD_TABLE_ROM, 'Periods: 16 finetunes x 36 notes, finetune 0 first.', table)
    lines += data_lines(WAVE_TABLE_ROM, 'Sine magnitude over half a period, 32 steps.', bytes(wave_table()))
    write_if_changed(path, '\n'.join(lines) + '\n')


def square_sample(length, loop=True):
    """Test instrument: a square wave of 28-sample cycles, `length` bytes (whole blocks, the last one cut
    short when length is not a multiple of 16)."""
    blocks = max(1, (length + 15) // 16)
    data = spu_adpcm.encode([8000 if i % 28 < 14 else -8000 for i in range(blocks * BLOCK)],
                            loop_start=0 if loop else None)
    return data[:length]


def write_cases(cases_path, out_dir):
    """Each case: signature (text, 4 characters; the channel count it gives, when 1 to 24, sets the pattern
    size unless channels is given), length, orders, channels, samples [{length, volume,
    finetune, data: false to declare a length without data}], notes [[pattern, row, channel, period,
    sample, effect, param]], optional order_count."""
    cases = json.load(open(cases_path))
    os.makedirs(out_dir, exist_ok=True)
    for name, c in sorted(cases.items()):
        sig = c.get('signature', 'HIT4')
        count = ord(sig[3]) - 0x30 if sig.startswith('HIT') else (ord(sig[2]) - 0x30) * 10 + ord(sig[3]) - 0x30
        channels = c.get('channels', count if 1 <= count <= 24 else 4)
        patterns = []
        for pat, row, ch, per, smp, eff, par in c.get('notes', []):
            while len(patterns) <= pat:
                patterns.append({})
            patterns[pat][(row, ch)] = (per, smp, eff, par)
        samples = []
        for s in c.get('samples', []):
            entry = {'length': s['length'], 'volume': s.get('volume', 64), 'finetune': s.get('finetune', 0)}
            if s.get('data', True):
                entry['data'] = square_sample(s['length'])
            samples.append(entry)
        data = module_bytes(name, sig.encode('latin-1'), c.get('length', 1),
                            c.get('orders', [0]), channels, patterns, samples, c.get('order_count'))
        write_if_changed(os.path.join(out_dir, name + '.mod'), data)


def main(argv):
    if len(argv) == 3 and argv[1] == 'rom':
        write_rom(argv[2])
    elif len(argv) == 4 and argv[1] == 'modules':
        write_cases(argv[2], argv[3])
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main(sys.argv)
