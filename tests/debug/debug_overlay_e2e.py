#!/usr/bin/env python3
"""The overlay commands end to end: the overlay host program (tests/guest/ov_host.c) runs once to capture the
code blobs it loads, the compile tool builds a cache from the capture, then two runs with that cache and
--debug-port 0 are steered over a real socket. In the first, overlay_native_off before the blobs load keeps
every call interpreted; in the second the calls run natively, insn_freeze on the blob's f_sum freezes at its
third dispatch, and the loader status, candidates (at a pc, and lazy), native block list, CPS probe, shadow
dump after overlay_diff_on, rescan, autocompile status and overlay_dump (files whose bytes match their CRC
names) answer.

Usage: debug_overlay_e2e.py PSX_EXE_RUN PSX_OVERLAY_COMPILE INCLUDE_DIR OV_HOST_EXE OV_HOST_ISO"""
import os
import shutil
import subprocess
import sys
import tempfile
import zlib

from debug_client import LISTENING, Lines, request

GAME = ('[game]\nname = "Overlay Host"\nid = "OVHOST"\nexe = "MAIN.EXE"\nload_address = "0x80008000"\n'
        'entry_pc = "0x80008000"\ntext_size = "0x1000"\nstack_base = "0x801FFF00"\n\n[recompiler]\n'
        'seeds = "seeds.txt"\n')
F_SUM = 0x80100008


class Run:
    def __init__(self, args, cwd):
        self.proc = subprocess.Popen(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                     bufsize=1)
        self.out = Lines(self.proc.stdout)
        self.log = self.out.log

    def wait_for(self, pattern, timeout=120.0):
        return self.out.next_line(pattern, timeout)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def main():
    exe_run, compiler, include, host, iso = sys.argv[1:6]
    root = tempfile.mkdtemp(prefix="debug-overlay-e2e-")
    failures = []

    def expect(cond, what):
        if not cond:
            failures.append(what)

    runs = []
    try:
        os.makedirs(os.path.join(root, "licenses"))
        with open(os.path.join(root, "licenses", "kelvardin-LICENSE"), "w") as f:
            f.write("licence\n")
        game = os.path.join(root, "game.toml")
        with open(game, "w") as f:
            f.write(GAME)
        captures = os.path.join(root, "overlay_captures.json")
        r = subprocess.run([exe_run, "--frames", "120", "--disc", iso, "--overlay-captures", captures, host],
                           cwd=root, capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            print("capture run failed", r.stdout[-2000:], r.stderr[-2000:])
            return 1
        cache = os.path.join(root, "cache")
        r = subprocess.run([compiler, "--captures", captures, "--cache", cache, "--game-id", "OVHOST", "--game-config",
                            game, "--include", include, "--tier", "tcc"], cwd=root, capture_output=True, text=True,
                           timeout=300)
        if r.returncode != 0:
            print("compile failed", r.stdout[-2000:], r.stderr[-2000:])
            return 1

        def start():
            run = Run([exe_run, "--frames", "100000", "--disc", iso, "--game", game, "--overlay-cache", cache,
                       "--debug-port", "0", host], root)
            runs.append(run)
            m = run.wait_for(LISTENING)
            if not m:
                raise SystemExit("no LISTENING line: " + "".join(run.log)[-3000:])
            port = int(m.group(1))
            return run, (lambda obj: request(port, obj))

        # Native execution off before the blobs load: every call of theirs is interpreted.
        run, req = start()
        expect(req({"cmd": "overlay_native_off"}) == {"id": 0, "ok": True, "native_exec": 0}, "overlay_native_off")
        # The guest runs while the request travels; on a loaded machine some calls may already have run natively.
        at_off = req({"cmd": "overlay_loader_status"})
        expect(run.wait_for(r"tty: idle") is not None, "run 1 reaches its idle loop")
        off = req({"cmd": "overlay_loader_status"})
        req({"cmd": "quit"})
        run.proc.wait(timeout=60)

        # Native execution on (the default).
        run, req = start()
        fz = req({"cmd": "insn_freeze", "addr": "0x%08X" % F_SUM, "nth": 3})
        expect(fz == {"id": 0, "ok": True, "freeze_addr": "0x%08X" % (F_SUM & 0x1FFFFFFF), "nth": 3}, "insn_freeze: %r" % fz)
        expect(req({"cmd": "overlay_native_on"}) == {"id": 0, "ok": True, "native_exec": 1}, "overlay_native_on")
        expect(req({"cmd": "overlay_diff_on"}) == {"id": 0, "ok": True, "diff_mode": 1}, "overlay_diff_on")
        expect(run.wait_for(r"tty: idle") is not None, "run 2 reaches its idle loop")
        st = req({"cmd": "overlay_loader_status"})
        expect(st and st["dispatch_native"] > 0 and st["loads"] >= 1 and st["active"] == 1 and
               "image_warm_loaded" in st, "native on: %r" % st)
        # The blob's 300,000 idle calls run natively in this run and, once native execution is off, interpreted
        # in the first: nothing ran natively there after the request.
        expect(at_off and off and st and off["dispatch_native"] == at_off["dispatch_native"] and
               off["dispatch_native"] + 250000 < st["dispatch_native"] and
               off["dispatch_interp_fallback"] + at_off["dispatch_native"] > st["dispatch_interp_fallback"] + 250000,
               "native off then on: %r %r %r" % (at_off, off, st))
        fs = req({"cmd": "insn_freeze_status"})
        expect(fs and fs["frozen"] == 1 and fs["count"] >= 3, "insn_freeze_status: %r" % fs)
        for line in ({"cmd": "overlay_candidates"}, {"cmd": "overlay_candidates", "pc": "0x%08X" % F_SUM},
                     {"cmd": "overlay_candidates", "pc": "0x%08X" % F_SUM, "lazy": 1}):
            c = req(line)
            expect(c and c.get("ok") and "candidates" in c, "overlay_candidates %r: %r" % (line, c))
        sh = req({"cmd": "overlay_shadow_dump"})
        expect(sh and sh.get("ok") and "shadow" in sh, "overlay_shadow_dump: %r" % sh)
        expect(req({"cmd": "overlay_diff_off"}) == {"id": 0, "ok": True, "diff_mode": 0}, "overlay_diff_off")
        nb = req({"cmd": "overlay_native_block", "clear": 1, "addr": "0x%08X" % F_SUM})
        expect(nb and nb["count"] == 1 and len(nb["blocked"]) == 1, "overlay_native_block: %r" % nb)
        req({"cmd": "overlay_native_block", "clear": 1})
        cp = req({"cmd": "overlay_cps_probe", "addr": "0x%08X" % F_SUM})
        expect(cp and cp.get("ok") and "outcome" in cp, "overlay_cps_probe: %r" % cp)
        expect(req({"cmd": "overlay_rescan"}) == {"id": 0, "ok": True}, "overlay_rescan")
        ac = req({"cmd": "autocompile_status"})
        expect(ac and ac.get("ok") and isinstance(ac.get("compile"), dict) and "gate" in ac["autocapture"],
               "autocompile_status: %r" % ac)
        dump = os.path.join(root, "dump")
        od = req({"cmd": "overlay_dump", "lo": "0x100000", "dir": dump})
        expect(od and od["regions"], "overlay_dump: %r" % od)
        for region in (od or {}).get("regions", []):
            with open(os.path.join(dump, region["file"]), "rb") as f:
                data = f.read()
            expect(len(data) == region["size"] and "%08X.bin" % zlib.crc32(data) == region["file"] and
                   region["crc32"] == "0x%08X" % zlib.crc32(data), "overlay_dump region %r" % region)
        expect(sorted(os.listdir(dump)) == sorted(r["file"] for r in od.get("regions", [])),
               "overlay_dump writes only the CRC-named files: %r" % os.listdir(dump))
        q = req({"cmd": "quit", "id": 3})
        expect(q == {"id": 3, "ok": True}, "quit: %r" % q)
        expect(run.proc.wait(timeout=60) == 0, "exit status after quit")
    finally:
        for run in runs:
            run.stop()
        shutil.rmtree(root, ignore_errors=True)
    for f in failures:
        print("FAILED:", f)
    if failures and runs:
        print("".join(runs[-1].log)[-3000:])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
