#!/usr/bin/env python3
"""The debug server's device commands end to end, through the boot ROM: psx-exe-run --bios --disc ONE --disc TWO
--memcard-dir DIR --pad SCRIPT --debug-port 0 runs tests/guest/debug_devices.c, which reads a file of the disc,
writes a file on the card in port 1 and reads it back, starts root counter 2 and reads pad 1 every frame.

Over real loopback sockets the script then sends every interrupt, timer, DMA, CD-ROM, serial-port, memory-card,
SPU, audio and load-acceleration command, parses each reply as JSON and checks it against what the program did:
its file's sectors and the commands that read them in the CD-ROM histories, the read log and DMA channel 3's
records; its card transactions with the bytes it wrote and read, and the file's block in the card image; its pad
exchanges in the serial port's byte and interrupt rings; vertical-blank and root-counter interrupts. A disc swap
to the second image is followed by the program's next read returning that image's bytes, and a forced lid cycle
by the program seeing the lid open and then close.

Last, every command again with hostile values (negative and huge counts, non-numbers, missing and empty keys):
each reply must be valid JSON with ok true or the command's own error, and the program must keep running.

The two discs are made here with xorriso. Usage: devices_e2e.py PSX_EXE_RUN GUEST_EXE."""
import json
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from debug_client import request_text

SKIP = 77
GUEST_REQUEST = "0x801F0000"
# The pad in port 1 holds cross and left throughout; the controller's word has those bits cleared.
PAD_SCRIPT = "0:cross+left"
PAD_WORD = 0xFFFF & ~(1 << 14) & ~(1 << 7)


def make_disc(folder, name, text):
    """An ISO 9660 image whose DATA.BIN holds four sectors, each `text`, its number and filler; the image bytes."""
    tree = os.path.join(folder, name + "-tree")
    os.makedirs(tree)
    body = bytearray()
    for s in range(4):
        sector = (b"%s SECTOR %d " % (text, s)) * 200
        body += sector[:2048]
    with open(os.path.join(tree, "DATA.BIN"), "wb") as f:
        f.write(body)
    iso = os.path.join(folder, name + ".iso")
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-V", name, "-o", iso, tree], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(iso, "rb") as f:
        image = f.read()
    lba = image.find(bytes(body[:64])) // 2048
    return iso, image, lba


def word_le(b, at=0):
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24


def hexint(text):
    return int(text, 16)


def bcd(v):
    return (v // 10) << 4 | (v % 10)


class Stop(Exception):
    pass


class Run:
    def __init__(self, port, lines, failures):
        self.port = port
        self.lines = lines
        self.seen = []
        self.failures = failures
        self.checks = 0
        self.hostile_sent = 0
        self.commands_sent = set()

    def raw(self, obj):
        if isinstance(obj, dict):
            self.commands_sent.add(obj.get("cmd"))
        return request_text(self.port, obj, encoding="latin-1")

    def req(self, obj):
        text = self.raw(obj)
        try:
            return json.loads(text)
        except ValueError:
            self.failures.append("not JSON: %r -> %r" % (obj, text[:400]))
            return {}

    def expect(self, cond, what):
        self.checks += 1
        if not cond:
            self.failures.append(what)
        return cond

    def line(self, pattern, timeout=40.0):
        """The next printed line of the guest matching pattern (lines already read are searched first)."""
        rx = re.compile(pattern)
        for i, l in enumerate(self.seen):
            m = rx.search(l)
            if m:
                del self.seen[: i + 1]
                return m
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                l = self.lines.get(timeout=max(0.01, end - time.monotonic()))
            except queue.Empty:
                break
            m = rx.search(l)
            if m:
                return m
            self.seen.append(l)
            del self.seen[:-400]
        return None

    def frames(self, count):
        start = self.req({"cmd": "frame"}).get("frame", 0)
        for _ in range(20000):
            if self.req({"cmd": "frame"}).get("frame", 0) >= start + count:
                return True
        return False


def check_interrupts_and_dma(r, disc_lba, one):
    st = r.req({"cmd": "irq_state", "id": 11})
    mask, stat = hexint(st.get("i_mask", "0")), hexint(st.get("i_stat", "0"))
    r.expect(st.get("ok") and st.get("id") == 11, "irq_state: %r" % st)
    r.expect(mask & 0x41 == 0x41, "irq_state: VBlank and root counter 2 unmasked: %r" % st)
    r.expect(hexint(st.get("pending", "1")) == stat & mask, "irq_state pending: %r" % st)
    r.expect(st.get("BEV") == 0, "irq_state: the guest runs with BEV clear: %r" % st)

    a = r.req({"cmd": "vblank_rate"})
    r.frames(3)
    b = r.req({"cmd": "vblank_rate"})
    r.expect(a.get("video_standard") in ("NTSC", "PAL") and b.get("delivered", 0) > a.get("delivered", 0) > 0,
             "vblank_rate: VBlanks delivered and counting: %r %r" % (a, b))

    ev = r.req({"cmd": "cycles_to_next_event"})
    r.expect(ev.get("ok") and ev.get("timers", 4294967295) < 4294967295,
             "cycles_to_next_event: root counter 2 has a deadline: %r" % ev)
    ts = r.req({"cmd": "timers_state"})
    timers = ts.get("timers", [])
    r.expect(len(timers) == 3 and [t["ch"] for t in timers] == [0, 1, 2], "timers_state: %r" % ts)
    r.expect(len(timers) == 3 and timers[2]["target"] == 0x8000, "timers_state: counter 2's target: %r" % ts)

    im = r.req({"cmd": "imask_trace", "count": 4096})
    r.expect(any(hexint(e["new"]) & 0x40 for e in im.get("entries", [])),
             "imask_trace: the write that unmasked root counter 2: %r" % im.get("entries", [])[-4:])
    r.expect(im.get("count") == min(im.get("total", 0), 4096), "imask_trace count: %r" % {k: im.get(k) for k in ("total", "count")})

    ds = r.req({"cmd": "dma_state"})
    r.expect(len(ds.get("channels", [])) == 7 and len(ds.get("gpu_ot_cancels", [1] * 9)) <= 8, "dma_state: %r" % ds)
    tr = r.req({"cmd": "dma_trace_dump", "count": 16384})
    kinds = {(e["ch"], e["kind"]) for e in tr.get("entries", [])}
    r.expect((3, "start") in kinds and (3, "complete") in kinds,
             "dma_trace_dump: channel 3 transfers started and completed: %r" % sorted(kinds))

    hist = r.req({"cmd": "dma_cdrom_history", "count": 8192})
    recs = [e for e in hist.get("entries", []) if e["lba"] in (disc_lba, disc_lba + 1)]
    r.expect(len(recs) >= 2, "dma_cdrom_history: the file's two sectors: %r" % hist.get("entries", [])[-3:])
    for e in recs:
        s = one[(e["lba"]) * 2048:]
        want = ["0x%08X" % word_le(s, 4 * i) for i in range(len(e["first_words"]))]
        r.expect(e["first_words"] == want and e["first_words"], "dma_cdrom_history words of LBA %d: %r" % (e["lba"], e))
    newest = r.req({"cmd": "dma_cdrom_history", "count": 1, "newest": 1})
    r.expect(len(newest.get("entries", [])) == 1 and newest["entries"][0]["seq"] == hist.get("total", 0) - 1,
             "dma_cdrom_history newest: %r" % newest)
    r.expect(r.raw({"cmd": "dma_trace_clear", "id": 3}) == '{"id":3,"ok":true}\n', "dma_trace_clear")
    after = r.req({"cmd": "dma_trace_dump", "count": 16384})
    r.expect(after.get("total", 1 << 40) < tr.get("total", 0) and after.get("oldest") == 0,
             "dma_trace_dump after its clear: %r" % {k: after.get(k) for k in ("total", "oldest")})
    hs = r.req({"cmd": "dma_hold_stats"})
    r.expect(hs.get("ok") and hs.get("frame", 0) > 0, "dma_hold_stats: %r" % hs)


def check_cdrom(r, disc_lba, one, buffer_addr):
    data = one[disc_lba * 2048:(disc_lba + 2) * 2048]
    cs = r.req({"cmd": "cdrom_state"})
    r.expect(cs.get("has_disc") == 1 and cs.get("last_sector", {}).get("lba") == disc_lba + 1,
             "cdrom_state: the disc and the last sector read: %r" % cs)
    sd = r.req({"cmd": "cdrom_sector_dump", "offset": 0, "len": 5000})
    size = sd.get("last", {}).get("size", 0)
    skip = 0 if size == 2048 else 12
    want = one[(disc_lba + 1) * 2048:(disc_lba + 2) * 2048]
    r.expect(sd.get("len", 0) == min(size, 2340) and bytes.fromhex(sd.get("hex", ""))[skip:skip + 2048] == want[:sd.get("len", 0) - skip],
             "cdrom_sector_dump: the last sector's bytes: %r" % {k: sd.get(k) for k in ("last", "len")})

    def history(lba):
        h = r.req({"cmd": "cdrom_sector_history", "count": 8192, "lba": lba})
        return h.get("entries", [])
    for key in ("%X" % disc_lba, disc_lba):
        got = history(key)
        r.expect(got and all(e["lba"] == disc_lba for e in got), "cdrom_sector_history lba %r: %r" % (key, got[:1]))
        r.expect(got and bytes.fromhex(got[0]["hex"])[skip:skip + 64] == data[:64],
                 "cdrom_sector_history bytes: %r" % got[:1])
    ch = r.req({"cmd": "cdrom_command_history", "count": 8192})
    cmds = ch.get("entries", [])
    m, s, f = (disc_lba + 150) // 4500, (disc_lba + 150) // 75 % 60, (disc_lba + 150) % 75
    setloc = ["0x%02X" % bcd(v) for v in (m, s, f)]
    r.expect(any(e["cmd"] == "0x02" and e["params"] == setloc for e in cmds),
             "cdrom_command_history: Setloc %r of the file: %r" % (setloc, [(e["cmd"], e["params"]) for e in cmds[:20]]))
    r.expect(any(e["cmd"] in ("0x06", "0x1B") for e in cmds), "cdrom_command_history: a read command")
    r.expect(all(cmds[i]["seq"] > cmds[i + 1]["seq"] for i in range(len(cmds) - 1)), "command history newest first")
    td = r.req({"cmd": "cdrom_trace_dump", "count": 65536})
    tkinds = {e["kind"] for e in td.get("entries", [])}
    r.expect({"cmd", "sector", "write"} <= tkinds, "cdrom_trace_dump kinds: %r" % tkinds)
    ent = td.get("entries", [])
    r.expect(all(ent[i]["seq"] < ent[i + 1]["seq"] for i in range(len(ent) - 1)), "trace dump oldest first")
    tm = r.req({"cmd": "cdrom_timing_dump", "tail": 4096, "lba_lo": disc_lba, "lba_hi": disc_lba + 1})
    r.expect(tm.get("ok") and tm.get("entries") and all(disc_lba <= e["lba"] <= disc_lba + 1 for e in tm["entries"]),
             "cdrom_timing_dump of the file's sectors: %r" % tm)
    none = r.req({"cmd": "cdrom_timing_dump", "lba_lo": 100, "lba_hi": 50})
    r.expect(none.get("entries") == [], "cdrom_timing_dump with lba_lo above lba_hi: %r" % none)

    # The log keeps the Setloc LBA of the read with each transfer: the file's first sector for both.
    log = r.req({"cmd": "cd_read_log", "tail": 65536})
    mine = [(e["lba"], hexint(e["dest"]) & 0x1FFFFF, e["size"]) for e in log.get("entries", [])]
    r.expect((disc_lba, buffer_addr & 0x1FFFFF, 2048) in mine and
             (disc_lba, (buffer_addr + 2048) & 0x1FFFFF, 2048) in mine,
             "cd_read_log: the file's sectors into the program's buffer at 0x%08X: %r" % (buffer_addr, mine[-4:]))
    only = r.req({"cmd": "cd_read_log", "tail": 65536, "lba_lo": disc_lba, "lba_hi": disc_lba})
    r.expect(only.get("entries") and all(e["lba"] == disc_lba for e in only["entries"]), "cd_read_log window: %r" % only)
    r.expect(r.req({"cmd": "cd_read_log", "max_entries": 0}).get("entries") == [], "cd_read_log max_entries 0")

    ow = r.raw({"cmd": "cd_overwrite", "id": 4})
    r.expect(ow == '{"id":4,"ok":true,"overwrites":0,"first":{"prev_int":0,"new_int":0,"frame":0},'
                   '"last":{"prev_int":0,"new_int":0,"frame":0}}\n\n', "cd_overwrite: %r" % ow)
    rate = r.req({"cmd": "cdrom_instant_rate"})
    same = r.req({"cmd": "cdrom_instant_rate", "n": 0})
    r.expect(rate.get("ok") and same.get("instant_max_per_frame") == rate.get("instant_max_per_frame"),
             "cdrom_instant_rate: %r %r" % (rate, same))
    bursts = r.req({"cmd": "cdrom_bursts", "count": 500})
    r.expect(bursts.get("ok") and len(bursts.get("bursts", [])) <= 128, "cdrom_bursts: %r" % bursts)
    tstats = r.req({"cmd": "cdrom_timing"})
    r.expect(tstats.get("ok"), "cdrom_timing: %r" % tstats)
    for name in ("turbo_loads", "turbo_audio_sink"):
        was = r.req({"cmd": name}).get("enabled")
        kept = r.req({"cmd": name, "n": 2}).get("enabled")
        on = r.req({"cmd": name, "n": 1}).get("enabled")
        off = r.req({"cmd": name, "n": 0}).get("enabled")
        r.req({"cmd": name, "n": was})
        r.expect(kept == was and on == 1 and off == 0, "%s switch: %r %r %r %r" % (name, was, kept, on, off))
    lt = r.req({"cmd": "load_transitions", "count": 512})
    r.expect(lt.get("ok") and len(lt.get("edges", [])) <= 512, "load_transitions: %r" % lt)

    for name, reader in (("cdrom_sector_history", "cdrom_sector_history"),
                         ("cdrom_command_history", "cdrom_command_history"), ("cdrom_trace", "cdrom_trace_dump")):
        r.expect(r.raw({"cmd": name + "_clear", "id": 5}) == '{"id":5,"ok":true}\n', name + "_clear")
        after = r.req({"cmd": reader, "count": 8})
        r.expect(after.get("total") == 0 or reader == "cdrom_trace_dump", "%s after its clear: %r" % (reader, after))
        r.expect(len(after.get("entries", [1] * 9)) <= 8, "%s after its clear: %r" % (reader, after))


def pad_exchanges(trace):
    """The button bytes of every pad exchange in the byte trace: 01 42 (answered 41) then 00 (5A) b0 b1."""
    out = []
    for i in range(len(trace) - 4):
        t = trace[i:i + 5]
        if (t[0]["tx"], t[1]["tx"], t[1]["rx"], t[2]["rx"]) == ("0x01", "0x42", "0x41", "0x5A"):
            out.append((hexint(t[3]["rx"]), hexint(t[4]["rx"]), t[0]["seq"]))
    return out


def check_serial_and_cards(r, cards, guest_word, card_out):
    ss = r.req({"cmd": "sio_state"})
    r.expect(hexint(ss.get("pad_buttons", "0")) == PAD_WORD, "sio_state pad_buttons: %r" % ss)
    # The port audits its arming in the synchronous pad mode only; here the records are whole and consistent.
    au = r.req({"cmd": "sio_arm_audit"})
    by = au.get("by_device", {})
    r.expect(list(by) == ["card", "pad", "none"] and
             all(d["armed"] <= d["tx_total"] and d["no_ack"] <= d["tx_total"] for d in by.values()),
             "sio_arm_audit: %r" % au)
    bs = r.raw({"cmd": "sio_burst_stats", "id": 2})
    r.expect(bs == '{"id":2,"ok":true,"calls":0,"iters_total":0,"iter_max":0,"break_idle":0,"break_mode_clear":0,'
                   '"break_capped":0,"fires_in_burst":0,"last_iters":0,"last_break_reason":"n/a"}\n\n',
             "sio_burst_stats: %r" % bs)
    ps = r.req({"cmd": "pace_state"})
    r.expect(ps.get("sio_model") in ("cycle_paced", "access_legacy") and
             ps.get("bus_owner") in ("none", "card", "pad", "unknown"), "pace_state: %r" % ps)

    st = r.req({"cmd": "sio_trace", "count": 65536})
    trace = st.get("entries", [])
    r.expect(st.get("count") == min(st.get("total", 0), 65536) == len(trace), "sio_trace count: %r" % st.get("count"))
    pads = pad_exchanges(trace)
    r.expect(pads and all((lo | hi << 8) == PAD_WORD for lo, hi, _ in pads[-20:]),
             "sio_trace: the pad's button bytes %04X in its exchanges: %r" % (PAD_WORD, pads[-3:]))
    # The driver's word keeps the two button bytes swapped.
    r.expect(guest_word & 0xFFFF == ((PAD_WORD & 0xFF) << 8 | PAD_WORD >> 8),
             "the program read the pad's buttons: %08X" % guest_word)
    if pads:
        seq = pads[-1][2]
        w = r.req({"cmd": "sio_trace_window", "seq": seq, "before": 1, "after": 4})
        got = w.get("entries", [])
        r.expect([e["seq"] for e in got] == list(range(seq - 1, min(seq + 5, w.get("total", 0)))) and
                 [(e["tx"], e["rx"]) for e in got][2:3] == [("0x42", "0x41")] and got[1]["tx"] == "0x01",
                 "sio_trace_window around a pad exchange: %r" % w)
    ir = r.req({"cmd": "sio_irq_dump", "count": 65536})
    srcs = {e["src"] for e in ir.get("entries", [])}
    r.expect({"pad", "card"} <= srcs, "sio_irq_dump: pad and card interrupts: %r" % srcs)
    padonly = r.req({"cmd": "sio_irq_dump", "count": 65536, "src": 2})
    r.expect(padonly.get("entries") and all(e["src"] == "pad" for e in padonly["entries"]) and
             padonly.get("shown", 0) >= ir.get("shown", 0) and padonly.get("emitted") == len(padonly["entries"]),
             "sio_irq_dump src 2: %r" % {k: padonly.get(k) for k in ("shown", "emitted")})
    if ir.get("entries"):
        bseq = ir["entries"][-1]["byte_seq"]
        iw = r.req({"cmd": "sio_irq_window", "byte_seq": bseq, "before": 3, "after": 0})
        r.expect(iw.get("entries") and all(bseq - 3 <= e["byte_seq"] <= bseq for e in iw["entries"]),
                 "sio_irq_window: %r" % iw)
    unrecorded = [
        ({"cmd": "chain_trace", "id": 3, "count": 9}, '{"id":3,"ok":true,"total":0,"available":0,"entries":[]}\n'),
        ({"cmd": "sio_pc_trace", "id": 3}, '{"id":3,"ok":true,"total":0,"available":0,"entries":[\n]}\n\n'),
        ({"cmd": "sio_pc_window", "id": 3, "byte_seq": 5},
         '{"id":3,"ok":true,"total":0,"available":0,"byte_seq":5,"entries":[\n],"emitted":0}\n\n'),
        ({"cmd": "sio_pc_window", "id": 3}, '{"id":3,"ok":false,"error":"missing byte_seq"}\n'),
        ({"cmd": "sio_ctrl_reg_trace", "id": 3}, '{"id":3,"ok":true,"total":0,"available":0,"entries":[\n]}\n\n'),
        ({"cmd": "sio_ctrl_reg_window", "id": 3, "byte_seq": 0},
         '{"id":3,"ok":true,"total":0,"available":0,"byte_seq":0,"entries":[\n],"emitted":0}\n\n'),
        ({"cmd": "sio_ctrl_reg_clear", "id": 3}, '{"id":3,"ok":true}\n'),
    ]
    for obj, want in unrecorded:
        got = r.raw(obj)
        r.expect(got == want, "%s: %r" % (obj["cmd"], got))

    mc = r.req({"cmd": "mc_status"})
    for slot, name in (("slot0", "card1.mcd"), ("slot1", "card2.mcd")):
        s = mc.get(slot, {})
        r.expect(s.get("present") is True and s.get("path") == os.path.join(cards, name) and s.get("magic") == "MC" and
                 s.get("magic_hex") == "4D43", "mc_status %s: %r" % (slot, s))
    directory = bytes.fromhex(r.req({"cmd": "card_buffer_dump", "slot": 0, "offset": 128, "len": 1920}).get("hex", ""))
    block = 0
    for i in range(15):
        entry = directory[128 * i:128 * (i + 1)]
        if entry[10:17] == b"ZPDEBUG" and entry[0] & 0xF0 == 0x50:
            block = i + 1
    r.expect(block > 0, "card_buffer_dump: the directory names ZPDEBUG")
    data = r.req({"cmd": "card_buffer_dump", "slot": 0, "offset": 8192 * block, "len": 128})
    r.expect(bytes.fromhex(data.get("hex", "")) == card_out and data.get("len") == 128,
             "card_buffer_dump: the bytes the program wrote in block %d: %r" % (block, data))
    tail = r.req({"cmd": "card_buffer_dump", "slot": 0, "offset": 131000, "len": 256})
    r.expect(tail.get("len") == 72 and len(tail.get("hex", "")) == 144, "card_buffer_dump tail: %r" % tail)
    txns = r.req({"cmd": "card_txn_dump", "count": 65536, "slot": 0})
    entries = txns.get("entries", [])
    frame = "0x%04X" % (64 * block)

    def holds(seq, part):
        b = bytes(int(x, 16) for x in seq)
        return part in b
    writes = [t for t in entries if t["cmd"] == "0x57" and t["sector"] == frame]
    reads = [t for t in entries if t["cmd"] == "0x52" and t["sector"] == frame]
    r.expect(any(holds(t["tx"], card_out) for t in writes),
             "card_txn_dump: the write of frame %s carries the program's bytes: %r" % (frame, writes[:1]))
    r.expect(any(holds(t["rx"], card_out) for t in reads),
             "card_txn_dump: the read of frame %s answers them: %r" % (frame, [t["sector"] for t in reads][:3]))
    r.expect(all(t["slot"] == 0 for t in entries) and txns.get("count") == min(txns.get("total_closed", 0), 65536),
             "card_txn_dump slot filter and count")
    other = r.req({"cmd": "card_txn_dump", "count": 65536, "slot": 1})
    r.expect(other.get("count") == txns.get("count") and all(t["slot"] == 1 for t in other.get("entries", [])),
             "card_txn_dump slot 1: %r" % {k: other.get(k) for k in ("count", "emitted")})
    rs = r.req({"cmd": "card_read_summary"})
    r.expect(rs.get("ok") and rs.get("cap") == 32 and len(rs.get("entries", [])) <= 32, "card_read_summary: %r" % rs)
    dw = r.req({"cmd": "card_data_writes", "count": 4096})
    r.expect(dw.get("ok") and dw.get("count") == min(dw.get("avail", 0), 4096), "card_data_writes: %r" % dw)
    for name in ("card_read_summary_reset", "card_data_writes_reset"):
        r.expect(r.raw({"cmd": name, "id": 6}) == '{"id":6,"ok":true}\n\n', name)
    r.expect(r.req({"cmd": "card_read_summary"}).get("count") == 0, "card_read_summary after its reset")
    empty = r.req({"cmd": "card_data_writes"})
    r.expect(empty.get("avail") == 0 and empty.get("entries") == [], "card_data_writes after its reset: %r" % empty)
    ho = r.req({"cmd": "card_handoff", "count": 256})
    r.expect(ho.get("ok") and ho.get("count") == len(ho.get("entries", [])) <= 256, "card_handoff: %r" % ho)
    none = r.req({"cmd": "card_handoff", "count": -3})
    r.expect(none.get("count") == 0 and none.get("entries") == [], "card_handoff count -3: %r" % none)
    r.expect(r.raw({"cmd": "card_trace_dump", "id": 7, "count": -7}) ==
             '{"id":7,"ok":true,"total":0,"count":-7,"filtered":0,"entries":[]}\n\n', "card_trace_dump count -7")
    r.expect(r.req({"cmd": "card_trace_dump", "addr_lo": "0x80000000"}).get("filtered") == 1, "card_trace_dump filter")


def check_sound(r):
    st = r.req({"cmd": "spu_status"})
    r.expect(st.get("ok") and re.fullmatch(r"0x[0-9A-F]{6}", st.get("active_mask", "")), "spu_status: %r" % st)
    vo = r.req({"cmd": "spu_voices"})
    r.expect([v["v"] for v in vo.get("voices", [])] == list(range(24)), "spu_voices lists 24 voices")
    for keys, n in (({"addr": 0, "len": 16}, 16), ({"len": 0}, 1), ({"len": 10000}, 4096),
                    ({"addr": 0x7FFF0, "len": 64}, 16)):
        got = r.req(dict({"cmd": "spu_ram"}, **keys))
        r.expect(got.get("len") == n and len(got.get("hex", "")) == 2 * n, "spu_ram %r: %r" % (keys, got.get("len")))
    ev = r.req({"cmd": "spu_events", "count": 4096})
    r.expect(ev.get("ok") and ev.get("count") == len(ev.get("events", [])), "spu_events: %r" % ev)
    r.expect(r.raw({"cmd": "spu_events_reset", "id": 8}) == '{"id":8,"ok":true}\n\n', "spu_events_reset")
    r.expect(r.req({"cmd": "spu_events"}).get("total") == 0, "spu_events after its reset")
    au = r.req({"cmd": "audio_stats"})
    r.expect([t["name"] for t in au.get("taps", [])] == ["spu_out", "cd_in", "host"] and
             au.get("out", {}).get("mode") in ("legacy-push", "bridge-pull"), "audio_stats: %r" % au)
    r.expect(r.raw({"cmd": "audio_wav", "id": 9, "path": "/tmp/none.wav"}) ==
             '{"id":9,"ok":false,"err":"dump failed (bad tap/path or empty ring)"}\n', "audio_wav refuses")
    r.expect(r.raw({"cmd": "audio_wav", "id": 9}) == '{"id":9,"ok":false,"err":"missing path"}\n', "audio_wav path")
    ae = r.req({"cmd": "audio_events", "count": 1})
    r.expect(ae.get("ok") and ae.get("count", 2) <= 1, "audio_events count 1: %r" % ae)


# Every command of these families with its numeric and text keys.
COMMANDS = {
    "irq_state": [], "vblank_rate": [], "cycles_to_next_event": [], "timers_state": [], "dma_state": [],
    "dma_trace_dump": ["count"], "dma_trace_clear": [], "dma_cdrom_history": ["count", "frame_lo", "frame_hi", "newest"],
    "dma_hold_stats": [], "imask_trace": ["count", "only_b7c"],
    "cdrom_state": [], "cdrom_sector_dump": ["offset", "len"], "cdrom_sector_history": ["count", "lba"],
    "cdrom_sector_history_clear": [], "cdrom_command_history": ["count", "frame_lo", "frame_hi"],
    "cdrom_command_history_clear": [], "cdrom_trace_dump": ["count", "frame_lo", "frame_hi"], "cdrom_trace_clear": [],
    "cdrom_timing_dump": ["tail", "lba_lo", "lba_hi"],
    "sio_state": [], "sio_arm_audit": [], "sio_burst_stats": [], "pace_state": [], "sio_trace": ["count"],
    "sio_trace_window": ["seq", "before", "after"], "sio_irq_dump": ["count", "src"],
    "sio_irq_window": ["byte_seq", "before", "after", "src"], "chain_trace": ["count"],
    "sio_pc_trace": ["count", "addr_lo", "addr_hi"], "sio_pc_window": ["byte_seq", "before", "after", "addr_lo", "addr_hi"],
    "sio_ctrl_reg_trace": ["count"], "sio_ctrl_reg_window": ["byte_seq", "before", "after"], "sio_ctrl_reg_clear": [],
    "mc_status": [], "card_buffer_dump": ["slot", "offset", "len"], "card_txn_dump": ["count", "slot"],
    "card_read_summary": [], "card_data_writes": ["count"], "card_read_summary_reset": [],
    "card_data_writes_reset": [], "card_handoff": ["count"], "card_trace_dump": ["count", "addr_lo", "addr_hi"],
    "spu_status": [], "spu_voices": [], "spu_ram": ["addr", "len"], "spu_events": ["count"], "spu_events_reset": [],
    "audio_stats": [], "audio_wav": ["path", "tap", "start", "count"], "audio_events": ["count"],
    "cd_read_log": ["tail", "lba_lo", "lba_hi", "max_entries"], "disc_select": ["n"], "cd_reinsert": [],
    "cdrom_instant_rate": ["n"], "cd_overwrite": [], "cdrom_bursts": ["count"], "cdrom_timing": ["reset"],
    "turbo_loads": ["n"], "turbo_audio_sink": ["n"], "load_transitions": ["count"],
}
# The errors each command may answer; the rest answer ok true (disc_select refuses a swap with ok false).
ERRORS = {
    "sio_trace_window": {"missing seq"}, "sio_irq_window": {"missing byte_seq"}, "sio_pc_window": {"missing byte_seq"},
    "sio_ctrl_reg_window": {"missing byte_seq"},
    "card_buffer_dump": {"bad slot", "bad offset", "bad len", "slot empty or read failed"},
}
ERR_KEY = {"audio_wav": {"missing path", "dump failed (bad tap/path or empty ring)"}}
HOSTILE = ['-1', '-2147483649', '99999999999999999999999', '4294967296', '"abc"', '""', '"-7"', '0x7FFFFFFF',
           '"\\u0000"', 'null', '{}']


def hostile(r, known):
    bad = []
    sent = 0
    for cmd, keys in COMMANDS.items():
        lines = ['{"cmd":"%s","id":1}' % cmd, '{"cmd":"%s","id":1,' % cmd, '{"cmd":"%s","id":"x"}' % cmd]
        for key in keys:
            for v in HOSTILE:
                # Disc swaps by number are the check phase's; here only numbers that name no disc.
                if cmd == "disc_select" and v in ('"-7"',):
                    continue
                lines.append('{"cmd":"%s","id":1,"%s":%s}' % (cmd, key, v))
            lines.append('{"cmd":"%s","id":1,"%s":}' % (cmd, key))
            lines.append('{"cmd":"%s","id":1,"%s"' % (cmd, key))
        if keys:
            lines.append('{"cmd":"%s",%s}' % (cmd, ",".join('"%s":-99999999999' % k for k in keys)))
        for line in lines:
            text = r.raw(line)
            sent += 1
            try:
                reply = json.loads(text)
            except ValueError:
                bad.append("not JSON: %s -> %r" % (line, text[:300]))
                continue
            if reply.get("ok") is True:
                continue
            if cmd == "disc_select" and "discs" in reply:
                continue
            if reply.get("error") in ERRORS.get(cmd, set()) or reply.get("err") in ERR_KEY.get(cmd, set()):
                continue
            bad.append("%s -> %r" % (line, text[:300]))
    r.expect(not bad, "hostile values: %d bad of %d, first: %s" % (len(bad), sent, bad[:5]))
    return sent


def main():
    tool, guest = sys.argv[1], sys.argv[2]
    if not shutil.which("xorriso"):
        print("SKIP: xorriso is not installed")
        return SKIP
    work = tempfile.mkdtemp(prefix="debug-devices-e2e-")
    failures = []
    proc = None
    r = None
    err_text = []
    try:
        disc1, one, lba1 = make_disc(work, "DEVONE", b"DISC ONE")
        disc2, two, lba2 = make_disc(work, "DEVTWO", b"DISC TWO")
        cards = os.path.join(work, "cards")
        proc = subprocess.Popen(
            [tool, "--bios", "--frames", "1000000", "--disc", disc1, "--disc", disc2, "--memcard-dir", cards,
             "--pad", PAD_SCRIPT, "--debug-port", "0", guest],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1, cwd=work)
        lines = queue.Queue()

        def pump(stream, keep):
            # The guest's console lines come on the error stream with the tool's "tty: " in front.
            for l in stream:
                l = l.rstrip("\n")
                if keep:
                    err_text.append(l + "\n")
                    del err_text[:-50]
                lines.put(l[5:] if l.startswith("tty: ") else l)
        threading.Thread(target=pump, args=(proc.stdout, False), daemon=True).start()
        threading.Thread(target=pump, args=(proc.stderr, True), daemon=True).start()
        r = Run(0, lines, failures)
        m = r.line(r"kelvardin: debug server LISTENING on 127\.0\.0\.1:(\d+)")
        if not m:
            print("no LISTENING line", "".join(err_text))
            return 1
        r.port = int(m.group(1))
        if r.req({"cmd": "cdrom_state"}).get("error") == "unknown command":
            print("SKIP: the command table has no device commands yet")
            return SKIP

        card_out = bytes((0xC3 ^ (i * 7)) & 0xFF for i in range(128))
        d = r.line(r"^disc open (\w+) read (\w+) at (\w+) words (\w+) (\w+)")
        if not r.expect(d is not None, "the program read the disc"):
            raise Stop()
        buffer_addr = int(d.group(3), 16)
        r.expect(int(d.group(2), 16) == 4096 and int(d.group(4), 16) == word_le(one, lba1 * 2048) and
                 int(d.group(5), 16) == word_le(one, (lba1 + 1) * 2048), "the program's disc read: %s" % d.group(0))
        c = r.line(r"^card open (\w+) write (\w+) close")
        r.expect(c and int(c.group(2), 16) == 128, "the program wrote its card file: %s" % (c and c.group(0)))
        c = r.line(r"^card open (\w+) read (\w+) close (\w+) same (\w+)")
        r.expect(c and int(c.group(2), 16) == 128 and c.group(4) == "1", "the card file read back: %s" % (c and c.group(0)))
        f = None
        for _ in range(600):
            f = r.line(r"^frame (\d+) pad (\w+) t2 (\d+)")
            if not f or int(f.group(3)) > 0:
                break
        if not r.expect(f is not None and int(f.group(3)) > 0, "the program's frames with root-counter interrupts"):
            raise Stop()
        guest_word = int(f.group(2), 16)

        check_interrupts_and_dma(r, lba1, one)
        check_cdrom(r, lba1, one, buffer_addr)
        check_serial_and_cards(r, cards, guest_word, card_out)
        check_sound(r)

        # The roster as psx-exe-run registered it; then a swap to the second image, read by the program.
        esc = lambda p: json.dumps(p)[1:-1]
        listed = r.raw({"cmd": "disc_select", "id": 10})
        r.expect(listed == '{"id":10,"ok":true,"count":2,"selected":1,"discs":["%s","%s"],"has_disc":true,'
                           '"sectors":%d,"tracks":1}\n' % (esc(disc1), esc(disc2), len(one) // 2048),
                 "disc_select without n: %r" % listed)
        sw = r.req({"cmd": "disc_select", "id": 10, "n": 2})
        r.expect(sw.get("ok") is True and sw.get("selected") == 2 and sw.get("has_disc") is False,
                 "disc_select n 2: %r" % sw)
        r.req({"cmd": "write_ram", "addr": GUEST_REQUEST, "val": "0x01"})
        s = r.line(r"^swapped open (\w+) read (\w+) at (\w+) words (\w+) (\w+)", timeout=60)
        r.expect(s and int(s.group(2), 16) == 4096 and int(s.group(4), 16) == word_le(two, lba2 * 2048) and
                 int(s.group(5), 16) == word_le(two, (lba2 + 1) * 2048),
                 "after the swap the program reads the second disc: %s" % (s and s.group(0)))
        hist = r.req({"cmd": "cdrom_sector_history", "count": 64, "lba": lba2}).get("entries", [])
        skip = 0 if hist and hist[0]["size"] == 2048 else 12
        r.expect(hist and bytes.fromhex(hist[-1]["hex"])[skip:skip + 64] == two[lba2 * 2048:lba2 * 2048 + 64],
                 "the sector history holds the second disc's sector: %r" % hist[-1:])
        now = r.req({"cmd": "disc_select", "id": 10})
        r.expect(now.get("selected") == 2 and now.get("has_disc") is True and now.get("sectors") == len(two) // 2048,
                 "the second disc mounted: %r" % now)
        bad = r.req({"cmd": "disc_select", "id": 10, "n": 3})
        r.expect(bad.get("ok") is False and bad.get("selected") == 2 and len(bad.get("discs", [])) == 2,
                 "disc_select of a disc outside the roster: %r" % bad)

        # A forced lid cycle, as the program sees it.
        r.req({"cmd": "write_ram", "addr": GUEST_REQUEST, "val": "0x02"})
        re_ = r.raw({"cmd": "cd_reinsert", "id": 12})
        r.expect(re_ == '{"id":12,"ok":true,"has_disc":false}\n', "cd_reinsert: %r" % re_)
        statuses = []
        lid = None
        for _ in range(100):
            m = r.line(r"^(?:cd status ([0-9a-f]+)|(lid open and closed|lid not seen))$", timeout=60)
            if not m or m.group(2):
                lid = m and m.group(2)
                break
            statuses.append(int(m.group(1), 16))
        r.expect(lid == "lid open and closed" and any(s & 0x10 for s in statuses if s < 1 << 31),
                 "the program saw the lid open and close: %r %r" % (statuses, lid))

        missing = sorted(set(COMMANDS) - r.commands_sent)
        r.expect(not missing, "commands not checked against the program: %r" % missing)
        sent = r.hostile_sent = hostile(r, COMMANDS)
        before = r.req({"cmd": "frame"}).get("frame", 0)
        r.expect(r.frames(3), "the machine runs on after %d hostile requests" % sent)
        r.seen.clear()
        g = r.line(r"^frame (\d+) pad ", timeout=30)
        r.expect(g is not None, "the program still prints its frames")
        r.expect(r.req({"cmd": "frame"}).get("frame", 0) > before, "frames advance")

        q = r.raw({"cmd": "quit", "id": 99})
        r.expect(json.loads(q) == {"id": 99, "ok": True}, "quit: %r" % q)
        code = proc.wait(timeout=60)
        r.expect(code == 0, "exit status %d after quit" % code)
    except Stop:
        pass
    finally:
        if proc and proc.poll() is None:
            proc.kill()
            proc.wait()
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAILED:", f[:2000])
    if r is not None:
        print("%d checks, %d hostile requests, %d failed" % (r.checks, r.hostile_sent, len(failures)))
    if failures and r is not None:
        print("the program's last lines:", "\n".join(r.seen[-30:]), "".join(err_text)[-3000:])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
