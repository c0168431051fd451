#!/usr/bin/env python3
"""psx-exe-run --bios --debug-port 0 runs the trace program (tests/guest/debug_traces.c) under our kernel; python3
asks the debug server over a real socket what the program did: its thread switches (thread_ctx_ring), the event
table in RAM (evcb_snapshot against read_ram), its kernel calls (bioscall_dump), its console text
(guest_tty_dump), the BIOS image (bios_info), interrupts (irqctx_ring, irq_exc_stats, freeze_check), the
function trace, cycle watch, call/return window, function lockstep, parity and device traces, the cycle profile
and the phase profile. A write to RAM then lets the program jump outside RAM and ROM: the run halts and
unknown_dispatch_log answers post-mortem (summary, then tail); quit ends the process.

Usage: debug_traces_e2e.py PSX_EXE_RUN GUEST_EXE GUEST_MAP"""
import csv
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

from debug_client import LISTENING, Lines, request


def symbol(map_path, name):
    with open(map_path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and parts[2] == name:
                return int(parts[0], 16)
    raise SystemExit("no symbol %s in %s" % (name, map_path))


def main():
    tool, guest, map_path = sys.argv[1:4]
    text_lo, text_hi = symbol(map_path, "_start"), symbol(map_path, "jump_to") + 8
    folder = tempfile.mkdtemp(prefix="debug-traces-e2e-")
    env = dict(os.environ, PSX_GCP_PERIOD="512")
    proc = subprocess.Popen([tool, "--bios", "--frames", "1000000", "--debug-port", "0", guest], cwd=folder,
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)
    out = Lines(proc.stdout, proc.stderr)
    log = out.log
    failures = []

    def expect(cond, what):
        if not cond:
            failures.append(what)

    next_line = out.next_line

    try:
        m = next_line(LISTENING)
        if not m:
            print("no LISTENING line", "".join(log)[-4000:])
            return 1
        port = int(m.group(1))

        def req(obj):
            return request(port, obj)

        # Arm what records from now on.
        fa = req({"cmd": "fntrace_arm", "target": "0xFFFFFFFF"})
        # Arming every function sets the arm-all flag; the arm list itself stays empty.
        expect(fa == {"id": 0, "ok": True, "target": "0xFFFFFFFF", "armed": 0}, "fntrace_arm: %r" % fa)
        expect(req({"cmd": "parity_ctl", "reset": 1, "arm": 1}) ==
               {"id": 0, "ok": True, "armed": 1, "frozen": 0, "total": 0}, "parity_ctl")
        dv = req({"cmd": "devtrace_ctl", "reset": 1, "arm": 1})
        expect(dv and dv["armed"] == 1, "devtrace_ctl: %r" % dv)
        # The loop's console output goes through the A0 vector, which the dispatch loop sees at every call.
        cw = req({"cmd": "cyc_watch", "pc": "0xA0", "n": 8})
        expect(cw and cw.get("anchor") == "0x000000A0" and cw.get("region") == 0, "cyc_watch: %r" % cw)
        cr = req({"cmd": "callret_watch", "lo": "0x80010000", "hi": "0x80100000"})
        expect(cr and cr.get("armed") is True, "callret_watch arm: %r" % cr)
        lf = req({"cmd": "lockstep_func", "lo": 0, "hi": 1000000, "record_only": 1})
        expect(lf and lf.get("ok") and "lockstep_func" in lf, "lockstep_func: %r" % lf)

        expect(next_line(r"tty: traces: round 12\b", 120) is not None, "the program reaches round 12")

        # The program's kernel calls reach the dispatch loop through the B0 vector: the trace holds them. Read
        # first: the rounds go on calling `work` while the other requests are answered, and on a loaded machine
        # enough of them ran to push the early kernel calls out of the function trace's ring.
        fd = req({"cmd": "fntrace_dump", "target_lo": "0xB0", "target_hi": "0xB4", "count": 65536})
        calls = [e for e in fd["entries"] if text_lo <= int(e["ra"], 16) < text_hi] if fd else []
        expect(len(calls) >= 5 and all(e["target"] == "0x000000B0" for e in calls), "fntrace_dump: %r" %
               (fd and {k: fd[k] for k in fd if k != "entries"}))

        # Threads and events.
        tc = req({"cmd": "thread_ctx_ring", "count": 256})
        ops = [e["op"] for e in tc.get("entries", [])] if tc else []
        expect(tc and tc["total"] >= 6 and "save" in ops and "restore" in ops and
               all(e["tcb"] != "0x00000000" for e in tc["entries"]), "thread_ctx_ring: %r" % tc)
        ev = req({"cmd": "evcb_snapshot"})
        snap = ev["snapshot"] if ev and ev.get("ok") else {}
        base = int(snap.get("evcb_base", "0x0"), 16)
        n = snap.get("entry_count", 0)
        expect(n >= 2 and len(snap.get("entries", [])) == n, "evcb_snapshot: %r" % ev)
        if n:
            raw = bytes.fromhex(req({"cmd": "read_ram", "addr": "0x%08X" % (0x80000000 | base), "len": 28 * n})["hex"])
            blocks = [struct.unpack_from("<5I", raw, 28 * i) for i in range(n)]
            got = [tuple(int(e[k], 16) for k in ("class", "status", "spec", "mode", "fhandler"))
                   for e in snap["entries"]]
            expect(got == blocks, "evcb_snapshot blocks equal the table in RAM: %r %r" % (got, blocks))
            expect(any(b[0] == 0xF0000010 and b[2] == 4 for b in blocks), "the opened event is in the table")

        # Kernel calls and the console.
        bc = req({"cmd": "bioscall_dump"})
        counts = {(c["table"], c["index"]): c["count"] for c in bc.get("counts", [])} if bc else {}
        expect(counts.get(("0x000000A0", 0x3C), 0) >= 14 and counts.get(("0x000000B0", 0x10), 0) >= 3 and
               counts.get(("0x000000B0", 0x0E)) == 1, "bioscall_dump counts: %r" % bc)
        bt = req({"cmd": "bioscall_dump", "tail": 65536, "table": "0xB0", "index": 8})
        mine = [e["a0"] for e in bt["entries"] if text_lo <= int(e["ra"], 16) < text_hi] if bt else []
        expect(mine == ["0xF0000010", "0xF2000000"], "bioscall_dump tail: %r" % mine)
        tty = req({"cmd": "guest_tty_dump", "tail": 65536})
        text = bytes.fromhex(tty["hex"]).decode("latin-1") if tty else ""
        expect(tty and "traces: start\n" in text and "traces: round 12\n" in text and tty["total"] >= len(text),
               "guest_tty_dump: %r" % (tty and text[:200]))
        bi = req({"cmd": "bios_info"})
        expect(bi and bi["image_id"] == "ZIDIZEDO" and bi["match"] == 1 and bi["bundled"] == 1, "bios_info: %r" % bi)

        # Interrupts.
        ir = req({"cmd": "irqctx_ring", "count": 16})
        expect(ir and ir["total"] >= 10 and ir["emitted"] == len(ir["entries"]) > 0 and
               any(int(e["istat"], 16) & 1 for e in ir["entries"]), "irqctx_ring: %r" % ir)
        st = req({"cmd": "irq_exc_stats"})
        expect(st and list(st["src"]) == ["vblank", "gpu", "cdrom", "dma", "tmr0", "tmr1", "tmr2", "sio0", "sio1",
                                          "spu", "lightpen", "sw"] and st["src"]["vblank"]["n"] >= 3 and
               st["deliveries"] >= st["src"]["vblank"]["n"], "irq_exc_stats: %r" % st)
        fc = req({"cmd": "freeze_check", "window": 0})
        expect(fc and fc["total_checks"] > 0 and fc["window"] == 1 and fc["hist"] == [] and
               fc["exception_entries"] >= 10, "freeze_check: %r" % fc)

        # Traces of what ran.
        wd = req({"cmd": "cyc_watch_dump"})
        cycles = [e["cycles"] for e in wd["entries"]] if wd else []
        expect(wd and wd["hits"] == 8 and wd["armed"] == 0 and all(e["pc"] == "0x000000A0" for e in wd["entries"]) and
               cycles == sorted(cycles) and len(set(cycles)) == 8, "cyc_watch_dump: %r" % wd)
        cd = req({"cmd": "callret_watch"})
        expect(cd and cd.get("ok") and "entries" in cd, "callret_watch dump: %r" % cd)
        lf = req({"cmd": "lockstep_func"})
        expect(lf and lf.get("ok") and isinstance(lf.get("lockstep_func"), dict), "lockstep_func report: %r" % lf)
        pd = req({"cmd": "parity_dump", "count": 4096, "transitions": 1})
        expect(pd and pd["total"] > 0 and pd["emitted"] >= 1 and sum(e["reps"] for e in pd["entries"]) <= pd["count"],
               "parity_dump: %r" % (pd and {k: pd[k] for k in pd if k != "entries"}))
        dd = req({"cmd": "devtrace_dump", "src": 0})
        expect(dd and dd["emitted"] >= 1 and all(e["src"] == "vblank" and e["srcn"] == 0 for e in dd["events"]),
               "devtrace_dump: %r" % (dd and {k: dd[k] for k in dd if k != "events"}))

        # The cycle profile as CSV: rows parse and their weights add up to the reply's.
        csv_path = os.path.join(folder, "gcp.csv")
        gp = req({"cmd": "gcp_ring", "path": csv_path})
        if gp and gp.get("ok"):
            with open(csv_path) as f:
                rows = list(csv.DictReader(f))
            expect(len(rows) == gp["rows"] > 0 and sum(int(r["weight"]) for r in rows) == gp["weight"],
                   "gcp_ring csv: %r rows %d" % (gp, len(rows)))
        else:
            failures.append("gcp_ring: %r" % gp)
        pp = req({"cmd": "phase_profile", "window": 62})
        if pp and pp.get("ok") and pp["samples"]:
            share = sum(pp[k] for k in ("interp_share", "native_share", "static_share", "gpu_share", "other_share"))
            expect(abs(share - 1.0) < 0.001, "phase_profile shares sum to 1: %r" % pp)
        else:
            expect(pp and pp.get("ok"), "phase_profile: %r" % pp)

        # The last jump: outside RAM and ROM; the run halts and the log answers post-mortem.
        expect(req({"cmd": "write_ram", "addr": "0x801F0000", "val": "0x77"}) == {"id": 0, "ok": True}, "write_ram")
        expect(next_line(r"emulation halted", 60) is not None, "the run halts at the jump")
        ud = req({"cmd": "unknown_dispatch_log"})
        expect(ud and ud["total"] >= 1 and {"phys": "0x0A000000", "count": 1} in ud["summary"],
               "unknown_dispatch_log summary: %r" % ud)
        ut = req({"cmd": "unknown_dispatch_log", "tail": 3})
        expect(ut and ut["entries"] and ut["entries"][-1]["addr"] == "0x8A000000" and
               ut["entries"][-1]["phys"] == "0x0A000000", "unknown_dispatch_log tail: %r" % ut)
        q = req({"cmd": "quit", "id": 9})
        expect(q == {"id": 9, "ok": True}, "quit: %r" % q)
        code = proc.wait(timeout=60)
        expect(code == 1, "exit status %d after quit of a halted run" % code)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        shutil.rmtree(folder, ignore_errors=True)
    for f in failures:
        print("FAILED:", f)
    if failures:
        print("".join(log)[-4000:])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
