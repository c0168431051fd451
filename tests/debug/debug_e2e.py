#!/usr/bin/env python3
"""psx-exe-run --debug-port 0 runs a guest program that prints its pad word and a RAM byte every frame; python3
and nc steer it over the debug server: frame, get_registers, write_ram and press (the guest prints both),
savestate save and load, set_snapshot then get_frame, frame_range, read_frame_ram, dirty_break_range,
dispatch_stats and quit (the reply arrives, the run ends with status 0).

With --zorvane ZORVANE_PORT DEMO_CUE instead: zorvane-port --headless --debug-port 0 runs the demo disc; frame
advances, a press of Cross saves on the card, quit ends the run with status 0.

Usage: debug_e2e.py PSX_EXE_RUN GUEST_EXE, or debug_e2e.py --zorvane ZORVANE_PORT DEMO_CUE."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

from debug_client import LISTENING, Lines, request


def wait_frames(req, target):
    """Asks for the frame count until it reaches target (each answer comes at a safe point of a running guest)."""
    for _ in range(20000):
        now = req({"cmd": "frame"})["frame"]
        if now >= target:
            return now
    return now


def zorvane(tool, cue):
    folder = tempfile.mkdtemp(prefix="debug-e2e-zp-")
    proc = subprocess.Popen([tool, "--headless", "--debug-port", "0", "--memcard-dir", folder, "--disc", cue],
                            cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
    next_line = Lines(proc.stdout).next_line

    failures = []
    try:
        m = next_line(LISTENING)
        if not m:
            print("no LISTENING line")
            return 1
        port = int(m.group(1))
        first = request(port, {"cmd": "frame"})
        if not next_line(r"demo: 0 saves on the memory card in port 1"):
            failures.append("the demo did not list its saves")
        wait_frames(lambda obj: request(port, obj), first.get("frame", 0) + 1)
        second = request(port, {"cmd": "frame"})
        if not second.get("frame", 0) > first.get("frame", 0):
            failures.append("frame does not advance: %r %r" % (first, second))
        press = request(port, {"cmd": "press", "buttons": "0xBFFF", "frames": 10})
        if press != {"id": 0, "ok": True}:
            failures.append("press: %r" % press)
        if not next_line(r"demo: 1 saves on the memory card in port 1"):
            failures.append("a press of Cross did not save on the card")
        q = request(port, {"cmd": "quit", "id": 2})
        if q != {"id": 2, "ok": True}:
            failures.append("quit reply: %r" % q)
        code = proc.wait(timeout=60)
        if code != 0:
            failures.append("exit status %d after quit" % code)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        shutil.rmtree(folder, ignore_errors=True)
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


def main():
    if sys.argv[1] == "--zorvane":
        return zorvane(sys.argv[2], sys.argv[3])
    tool, guest = sys.argv[1], sys.argv[2]
    state_dir = tempfile.mkdtemp(prefix="debug-e2e-")
    proc = subprocess.Popen(
        [tool, "--bios", "--frames", "1000000", "--state-dir", state_dir, "--debug-port", "0", guest],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)
    out = Lines(proc.stdout)
    err_text = Lines(proc.stderr).log
    failures = []

    def expect(cond, what):
        if not cond:
            failures.append(what)

    def next_line(pattern, timeout=30.0):
        return out.next_line(pattern, timeout)

    try:
        m = next_line(LISTENING)
        if not m:
            print("no LISTENING line", "".join(err_text))
            return 1
        port = int(m.group(1))

        def req(obj):
            return request(port, obj)

        def nc(line):
            r = subprocess.run(["nc", "-N", "127.0.0.1", str(port)], input=line + "\n", capture_output=True,
                               text=True, timeout=60)
            return json.loads(r.stdout) if r.stdout.strip() else None

        first = req({"cmd": "frame", "id": 1})
        expect(first.get("ok") and first.get("id") == 1, "frame: %r" % first)
        wait_frames(req, first.get("frame", 0) + 1)
        second = nc('{"cmd":"frame","id":2}')
        expect(second and second.get("frame", 0) > first.get("frame", 0), "frame advances: %r %r" % (first, second))

        regs = req("get_registers")
        expect(regs and regs.get("ok") and len(regs.get("gpr", [])) == 32, "get_registers: %r" % regs)

        # The program clears the byte as it starts: write only once it prints its lines.
        expect(next_line(r"frame \d+ pad ") is not None, "the guest prints its frames")
        w = req({"cmd": "write_ram", "id": 3, "addr": "0x801F0000", "val": "0x5A"})
        expect(w == {"id": 3, "ok": True}, "write_ram: %r" % w)
        expect(next_line(r" ram 5A$") is not None, "the guest prints the written byte")

        p = nc('{"cmd":"press","id":4,"buttons":"0xBFFF","frames":30}')
        expect(p == {"id": 4, "ok": True}, "press: %r" % p)
        # The driver's word keeps the pad's two button bytes swapped: cross (bit 14) shows as 0x...FFBF.
        expect(next_line(r" pad FFFFFFBF ") is not None, "the guest sees cross pressed")

        # A pad type asked for with the buttons reaches the pad at its next exchange with the guest's driver.
        t = req({"cmd": "set_input", "buttons": "0xFFFF", "pad_type": 1})
        expect(t == {"id": 0, "ok": True}, "set_input with a pad type: %r" % t)
        ps = None
        for _ in range(2000):
            ps = req({"cmd": "pad_status"})
            if ps and ps.get("slot0", {}).get("type") == 1:
                break
        expect(ps and ps["slot0"]["type"] == 1 and ps["slot0"]["analog"] is True and ps["override_pad_type"] == 1,
               "the pad became analog: %r" % ps)
        c = req({"cmd": "clear_input", "port": 1})
        expect(c == {"id": 0, "ok": True}, "clear_input: %r" % c)

        def served(op):
            """Asks for the savestate status until the queued request has been served by the emulation thread."""
            st = None
            for _ in range(20000):
                st = req({"cmd": "savestate_status"})
                if st and st.get("pending") == 0 and st.get("last_op") == op:
                    break
            return st

        s = req({"cmd": "savestate", "id": 5, "slot": 0, "op": "save"})
        expect(s == {"id": 5, "ok": True, "op": "save", "slot": 0}, "savestate save: %r" % s)
        st = served("save")
        expect(st and st.get("last_ok") == 1 and st.get("last_slot") == 0, "the save was written: %r" % st)
        # Changed after the save, and back as saved once the state is loaded.
        req({"cmd": "write_ram", "addr": "0x801F0000", "val": "0x77"})
        expect(next_line(r" ram 77$") is not None, "the guest prints the byte written after the save")
        l = req({"cmd": "savestate", "id": 6, "slot": 0, "op": "load"})
        expect(l == {"id": 6, "ok": True, "op": "load", "slot": 0}, "savestate load: %r" % l)
        st = served("load")
        expect(st and st.get("last_ok") == 1, "the state was loaded: %r" % st)
        expect(next_line(r" ram 5A$") is not None, "after the load the guest prints the saved byte again")

        snap = req({"cmd": "set_snapshot", "id": 7, "slot": 0, "addr": "0x801F0000"})
        expect(snap and snap.get("ok"), "set_snapshot: %r" % snap)
        # Two frames recorded after the snapshot was set; the guest's printed lines may still be older ones.
        now = wait_frames(req, req({"cmd": "frame"})["frame"] + 2)
        got = req({"cmd": "get_frame", "frame": now - 1})
        expect(got and got.get("ok") and got.get("frame") == now - 1, "get_frame: %r" % got)
        rng = req({"cmd": "frame_range", "start": now - 3, "end": now - 1})
        expect(rng and rng.get("ok") and len(rng.get("frames", [])) == 3, "frame_range: %r" % rng)
        ram = req({"cmd": "read_frame_ram", "frame": now - 1, "addr": "0x801F0000", "len": 1})
        expect(ram and ram.get("ok") and ram.get("hex") == "5a", "read_frame_ram: %r" % ram)

        br = req({"cmd": "dirty_break_range", "lo": "0x80000000", "hi": "0x80200000"})
        expect(br and br.get("ok"), "dirty_break_range: %r" % br)
        st = None
        for _ in range(2000):
            st = req({"cmd": "dirty_break_state"})
            if st and st.get("hits", 0) >= 1:
                break
        expect(st and st.get("hits", 0) >= 1 and st.get("sp", "0x00000000") != "0x00000000",
               "dirty break hit with the guest's registers: %r" % st)

        ds = req({"cmd": "dispatch_stats", "id": 8})
        expect(ds and ds.get("ok") and ds.get("id") == 8, "dispatch_stats: %r" % ds)

        q = req({"cmd": "quit", "id": 9})
        expect(q == {"id": 9, "ok": True}, "quit reply: %r" % q)
        code = proc.wait(timeout=60)
        expect(code == 0, "exit status %d after quit" % code)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        shutil.rmtree(state_dir, ignore_errors=True)
    for f in failures:
        print("FAILED:", f)
    if failures:
        print("".join(err_text)[-4000:])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
