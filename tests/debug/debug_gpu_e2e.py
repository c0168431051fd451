#!/usr/bin/env python3
"""psx-exe-run --debug-port 0 runs a GPU scene program; python3 asks the debug server over a real socket for the
GPU's state and for pictures, and checks that the PNG files decode (our own reader, and pngfix) to the display
the GPU shows.

Usage: debug_gpu_e2e.py PSX_EXE_RUN SCENE_EXE WS_WORLD_EXE, or debug_gpu_e2e.py --window ZORVANE_PORT DEMO_CUE
(under xvfb-run: the window's size, a shot of the presented frame and the host OSD picture).
Runs: the software renderer; OpenGL at scale 1 and 2 with the render thread off; OpenGL with the render thread;
and the native-wide world scene (software and OpenGL) for the wide capture. Exits 77 (skipped) when no OpenGL
context can be made."""
import json
import os
import queue
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

from debug_client import request_text

SKIP = 77
DISPLAY_W, DISPLAY_H = 320, 240


def read_png(path):
    """(width, height, rows of (r, g, b) tuples) of an 8-bit RGB PNG, any filter."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "PNG signature"
    pos, idat, w = 8, b"", 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        crc = struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])[0]
        assert zlib.crc32(kind + body) & 0xFFFFFFFF == crc, "chunk CRC"
        if kind == b"IHDR":
            w, h, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour == 2, "8-bit RGB"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    stride = w * 3
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b = prev[i]
            c = prev[i - 3] if i >= 3 else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[3 * x:3 * x + 3]) for x in range(w)])
        prev = line
    return w, h, rows


def pngfix_ok(path):
    if not shutil.which("pngfix"):
        return True
    return subprocess.run(["pngfix", path], capture_output=True).returncode == 0


def rgb555(p):
    return ((p & 31) << 3, ((p >> 5) & 31) << 3, ((p >> 10) & 31) << 3)


class Run:
    def __init__(self, tool, exe, args, folder):
        env = dict(os.environ, SDL_VIDEODRIVER="offscreen", LIBGL_ALWAYS_SOFTWARE="1", SDL_AUDIODRIVER="dummy")
        self.proc = subprocess.Popen([tool, "--frames", "1000000", "--debug-port", "0"] + args + [exe], cwd=folder,
                                     env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.log = []
        threading.Thread(target=self._read, daemon=True).start()
        self.port = None
        end = time.monotonic() + 60
        while time.monotonic() < end and self.port is None:
            try:
                line = self.lines.get(timeout=1)
            except queue.Empty:
                if self.proc.poll() is not None:
                    break
                continue
            m = re.search(r"kelvardin: debug server LISTENING on 127\.0\.0\.1:(\d+)", line)
            if m:
                self.port = int(m.group(1))

    def _read(self):
        for line in self.proc.stdout:
            self.log.append(line)
            self.lines.put(line)

    def raw(self, obj):
        return request_text(self.port, obj)

    def req(self, obj):
        text = self.raw(obj)
        return json.loads(text) if text.strip() else None

    def wait_frames(self, n):
        for _ in range(20000):
            if self.req({"cmd": "frame"})["frame"] >= n:
                return

    def quit(self):
        try:
            self.req({"cmd": "quit"})
            self.proc.wait(timeout=60)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()


def vram_rect(run, x, y, w, h):
    """VRAM halfwords of a rectangle, read with vram_peek in pieces of at most 128 x 128."""
    out = [[0] * w for _ in range(h)]
    for y0 in range(0, h, 128):
        for x0 in range(0, w, 128):
            pw, ph = min(128, w - x0), min(128, h - y0)
            r = run.req({"cmd": "vram_peek", "x": x + x0, "y": y + y0, "w": pw, "h": ph})
            hexs = r["hex"]
            for j in range(ph):
                for i in range(pw):
                    out[y0 + j][x0 + i] = int(hexs[4 * (j * pw + i):4 * (j * pw + i) + 4], 16)
    return out


def scene_checks(name, run, folder, gl, scale, failures):
    def expect(cond, what):
        if not cond:
            failures.append("%s: %s" % (name, what))

    # The scene is drawn once and then left on screen: every request sees the same picture.
    run.wait_frames(8)
    state = run.req({"cmd": "gpu_state", "id": 1})
    expect(state and state["ok"] and state["width"] == DISPLAY_W and state["height"] == DISPLAY_H
           and state["depth"] == 15 and state["disabled"] == 0, "gpu_state display: %r" % state)
    dx, dy = state["display_x"], state["display_y"]
    ops = run.req({"cmd": "gpu_opcodes"})["opcodes"]
    for op in ("0x02", "0xA0", "0x20", "0x2D", "0x60", "0x30", "0x65", "0xE1"):
        expect(ops.get(op, 0) >= 1, "gpu_opcodes lacks %s: %r" % (op, ops))
    expect(state["gp0_writes"] >= sum(ops.values()), "gp0_writes below the opcode count: %r" % state)
    a0 = run.req({"cmd": "a0_history"})
    rects = [(u["x"], u["y"], u["w"], u["h"]) for u in a0["uploads"]]
    expect(a0["count"] == len(rects) and (0, 480, 16, 1) in rects and (640, 256, 8, 16) in rects,
           "a0_history names the CLUT and texel uploads: %r" % rects)
    dump = run.req({"cmd": "gpu_frame_dump", "frame": 1})
    expect(dump["ok"] and dump["entries"] == [] and dump["count"] == 0, "gpu_frame_dump: %r" % dump)
    gte = run.req({"cmd": "gte_state"})
    expect(gte["ok"] and len(gte["gte_ctrl"]) == 32 and len(gte["gte_data"]) == 32, "gte_state: %r" % gte)
    tri = run.req({"cmd": "pgxp_tri_ring"})
    expect(tri["ok"] and tri["count"] == len(tri["tris"]), "pgxp_tri_ring: %r" % tri)

    vram = vram_rect(run, dx, dy, DISPLAY_W, DISPLAY_H)
    want = [[rgb555(p) for p in row] for row in vram]

    def shot(cmd, file, **keys):
        path = os.path.join(folder, file)
        r = run.req(dict({"cmd": cmd, "path": path}, **keys))
        expect(r and r.get("ok"), "%s: %r" % (cmd, r))
        if not (r and r.get("ok")):
            return r, None
        expect(r.get("path", path) == path, "%s echoes the path: %r" % (cmd, r))
        expect(pngfix_ok(path), "%s: pngfix refuses %s" % (cmd, path))
        return r, read_png(path)

    r, pic = shot("screenshot_file", "shot.png")
    if pic:
        expect(pic[0] == DISPLAY_W and pic[1] == DISPLAY_H and pic[2] == want, "screenshot_file is the display")
    r, pic = shot("dump_buffer", "buffer.png", y=dy)
    if pic:
        expect(pic[0] == 512 and pic[1] == 240 and [row[dx:dx + DISPLAY_W] for row in pic[2]] == want,
               "dump_buffer holds the display")
    frame = run.req({"cmd": "frame"})["frame"]
    r, pic = shot("display_ring_get", "ring.png", frame=frame - 1)
    if pic:
        expect(pic[2] == want, "display_ring_get is the display")
    stats = run.req({"cmd": "display_ring_stats"})
    expect(stats["capacity"] == 64 and stats["valid"] >= 1 and stats["newest_frame"] >= frame - 1,
           "display_ring_stats: %r" % stats)
    r, pic = shot("screenshot_hires", "hires.png")
    if pic:
        expect(r["scale"] == scale and pic[0] == scale * DISPLAY_W and pic[1] == scale * DISPLAY_H,
               "screenshot_hires size at scale %d: %r" % (scale, r))
        # Each display pixel whose neighbours share its colour is a block of scale x scale of that colour (edges
        # of drawn shapes may fall otherwise at the higher resolution). The renderer widens 5-bit channels to 8
        # bits its own way, so the colours are compared in 5 bits.
        def c15(c):
            return tuple(v >> 3 for v in c)
        bad = 0
        for y in range(1, DISPLAY_H - 1):
            for x in range(1, DISPLAY_W - 1):
                c = want[y][x]
                if any(want[y + j][x + i] != c for j in (-1, 0, 1) for i in (-1, 0, 1)):
                    continue
                for j in range(scale):
                    for i in range(scale):
                        if c15(pic[2][scale * y + j][scale * x + i]) != c15(c):
                            bad += 1
        expect(bad == 0, "screenshot_hires differs from the display in %d pixels of flat areas" % bad)

    # A path holding a quote and a backslash (unquoted: request values take no escapes) is echoed escaped.
    odd = os.path.join(folder, 'q"b\\s.png')
    text = run.raw('{"cmd":"screenshot_file","id":7,"path":%s}' % odd)
    parsed = json.loads(text)
    expect(parsed.get("ok") and parsed.get("path") == odd and os.path.isfile(odd), "odd path: %r" % text)
    missing = os.path.join(folder, "no", "such.png")
    r = run.req({"cmd": "screenshot_file", "id": 8, "path": missing})
    expect(r == {"id": 8, "ok": False, "error": "cannot open file"} and not os.path.exists(os.path.dirname(missing)),
           "missing folder: %r" % r)

    if gl:
        diff = run.req({"cmd": "gl_vram_diff"})
        expect(diff["ok"] and diff["mismatches"] == 0 and diff["samples_xy_fbo_cpu"] == [], "gl_vram_diff: %r" % diff)
        for (x, y, w, h) in ((dx, dy, 128, 128), (dx + 16, dy + 24, 40, 30), (640, 256, 32, 16)):
            peek = run.req({"cmd": "gl_fbo_peek", "x": x, "y": y, "w": w, "h": h})
            vp = run.req({"cmd": "vram_peek", "x": x, "y": y, "w": w, "h": h})
            expect(peek["ok"] and peek["hex"] == vp["hex"], "gl_fbo_peek equals vram_peek at %r" % ((x, y, w, h),))
        exact = [
            ('{"cmd":"gl_fbo_peek","id":3,"x":1020,"w":8}',
             '{"id":3,"ok":false,"error":"GL pipeline inactive or rect out of range"}\n'),
            ('{"cmd":"post_aa","id":3,"mode":5}', None),
            ('{"cmd":"synth_recurse","id":3}', ""),
        ]
        for line, reply in exact:
            got = run.raw(line)
            if reply is not None:
                expect(got == reply, "%s answers %r" % (line, got))
        aa = run.req({"cmd": "post_aa", "mode": 5})
        expect(aa["mode"] == 0, "post_aa 5 stores 0: %r" % aa)
        lod0 = run.req({"cmd": "texture_lod"})
        lod = run.req({"cmd": "texture_lod", "aniso": 32})
        expect(lod["aniso"] == 16 and lod["mode"] == lod0["mode"], "texture_lod aniso 32: %r %r" % (lod0, lod))
        b0 = run.req({"cmd": "bloom", "strength": "1.5"})
        b1 = run.req({"cmd": "bloom", "strength": 3})
        expect(b0["strength"] == 1.5 and b1["strength"] == 1.5, "bloom 1.5 then 3: %r %r" % (b0, b1))
        off = run.req({"cmd": "dynres_check", "seq": "2,1"})
        expect(off == {"id": 0, "ok": False, "error": "runtime scale steps are not available"} or
               (off["ok"] and off["mismatches"] == 0 and off["restored"] == scale), "dynres_check: %r" % off)
    else:
        for line, error in (('{"cmd":"gl_vram_diff","id":4}', "GL pipeline inactive"),
                            ('{"cmd":"gl_fbo_peek","id":4}', "GL pipeline inactive or rect out of range")):
            got = run.raw(line)
            expect(got == '{"id":4,"ok":false,"error":"%s"}\n' % error, "%s on software: %r" % (line, got))
        r = run.req({"cmd": "dynres_check", "id": 4, "seq": "2,1"})
        expect(r == {"id": 4, "ok": False, "error": "runtime scale steps are not available"}, "dynres_check: %r" % r)


def wide_checks(name, run, folder, failures):
    def expect(cond, what):
        if not cond:
            failures.append("%s: %s" % (name, what))

    run.wait_frames(8)
    path, full = os.path.join(folder, "wide.png"), os.path.join(folder, "full.png")
    # The engine engages with the first wide game frame, which a loaded machine may present some frames later
    # than the eighth: wait for it (a frame at a time, bounded) before the pictures are compared.
    frame = run.req({"cmd": "frame"})["frame"]
    for _ in range(120):
        r = run.req({"cmd": "wide_shot", "path": path})
        if not (r and not r.get("ok") and "not engaged" in r.get("error", "")):
            break
        frame += 1
        run.wait_frames(frame)
    # The world scene moves and the guest runs on between two requests: the two pictures are taken again until
    # a pair falls within one steady picture.
    detail = "no pair"
    for _ in range(40):
        state = run.req({"cmd": "gpu_state"})
        r = run.req({"cmd": "wide_shot", "path": path})
        expect(r and r.get("ok") and r["width"] > DISPLAY_W, "wide_shot: %r" % r)
        if not (r and r.get("ok")):
            return
        # The surface of the displayed buffer (a double-buffered scene shows either).
        f = run.req({"cmd": "wide_full", "path": full, "base_x": state["display_x"]})
        expect(f and f.get("ok"), "wide_full: %r" % f)
        if not (f and f.get("ok")):
            return
        expect(pngfix_ok(path) and pngfix_ok(full), "pngfix refuses the wide pictures")
        w, h, rows = read_png(path)
        fw, fh, frows = read_png(full)
        top = state["display_y"]
        if fw == w and frows[top:top + h] == rows:
            return
        detail = "%dx%d against %dx%d at row %d" % (w, h, fw, fh, top)
    failures.append("%s: wide_shot never equals the wide surface's display band: %s" % (name, detail))


def window_checks(tool, cue):
    """zorvane-port in a real window: window_size, present_shot and host_osd_shot."""
    folder = tempfile.mkdtemp(prefix="debug-window-e2e-")
    failures = []
    env = dict(os.environ, SDL_AUDIODRIVER="dummy")
    proc = subprocess.Popen([tool, "--debug-port", "0", "--memcard-dir", folder, "--disc", cue], cwd=folder, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
    run = Run.__new__(Run)
    run.proc, run.lines, run.log, run.port = proc, queue.Queue(), [], None
    threading.Thread(target=run._read, daemon=True).start()
    end = time.monotonic() + 60
    while time.monotonic() < end and run.port is None:
        try:
            m = re.search(r"LISTENING on 127\.0\.0\.1:(\d+)", run.lines.get(timeout=1))
            run.port = int(m.group(1)) if m else None
        except queue.Empty:
            if proc.poll() is not None:
                break
    try:
        if run.port is None:
            print("no LISTENING line:", "".join(run.log)[-2000:])
            return 1
        run.wait_frames(10)
        for line, reply in (('{"cmd":"window_size","id":1,"w":800,"h":600}', '{"id":1,"ok":true,"w":800,"h":600}\n'),
                            ('{"cmd":"window_size","id":1,"w":10,"h":600}',
                             '{"id":1,"ok":false,"error":"need a window and 64<=w,h<=16384"}\n'),
                            ('{"cmd":"host_osd_shot","id":1}', '{"id":1,"ok":false,"error":"need path"}\n')):
            got = run.raw(line)
            if got != reply:
                failures.append("%s answers %r" % (line, got))
        osd = run.req({"cmd": "host_osd_shot", "path": os.path.join(folder, "osd.png")})
        if not (osd == {"id": 0, "ok": False, "error": "no host OSD text image"} or
                (osd.get("ok") and pngfix_ok(os.path.join(folder, "osd.png")))):
            failures.append("host_osd_shot: %r" % osd)
        seq0 = run.req({"cmd": "present_shot_seq"})["seq"]
        shot = os.path.join(folder, "presented.png")
        staged = run.req({"cmd": "present_shot", "path": shot})
        if not (staged.get("ok") and staged.get("staged") and staged.get("path") == shot):
            failures.append("present_shot: %r" % staged)
        for _ in range(2000):
            done = run.req({"cmd": "present_shot_seq"})
            if done["seq"] > seq0:
                break
        if not (done["seq"] > seq0 and done["wrote"] == 1 and os.path.isfile(shot) and pngfix_ok(shot)):
            failures.append("present_shot_seq: %r" % done)
        else:
            w, h, _ = read_png(shot)
            if w < DISPLAY_W or h < DISPLAY_H:
                failures.append("the presented picture is %dx%d" % (w, h))
    finally:
        run.quit()
        shutil.rmtree(folder, ignore_errors=True)
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


def main():
    if sys.argv[1] == "--window":
        return window_checks(sys.argv[2], sys.argv[3])
    tool, scene, world = sys.argv[1:4]
    folder = tempfile.mkdtemp(prefix="debug-gpu-e2e-")
    failures = []
    skipped = []
    try:
        configs = [("software", [], False, 1),
                   ("opengl scale 1", ["--renderer", "opengl"], True, 1),
                   ("opengl scale 2", ["--renderer", "opengl", "--scale", "2"], True, 2),
                   ("opengl render thread", ["--renderer", "opengl", "--render-thread", "2"], True, 1)]
        for name, args, gl, scale in configs:
            sub = os.path.join(folder, name.replace(" ", "_"))
            os.makedirs(sub)
            run = Run(tool, scene, args, sub)
            if run.port is None:
                text = "".join(run.log)
                run.quit()
                if gl and "cannot" in text:
                    skipped.append(name)
                    continue
                failures.append("%s: no LISTENING line: %s" % (name, text[-2000:]))
                continue
            try:
                scene_checks(name, run, sub, gl, scale, failures)
            finally:
                run.quit()
        toml = os.path.join(folder, "wide.toml")
        with open(toml, "w") as t:
            t.write('[game]\nname = "Wide"\nexe = "MAIN.EXE"\nload_address = "0x80010000"\n'
                    'entry_pc = "0x80010000"\ntext_size = "0x10000"\nstack_base = "0x801FFF00"\n\n'
                    '[recompiler]\nseeds = "seeds.txt"\n\n[widescreen]\nnative_wide = true\n'
                    'gte_game_mode = true\nnw_phase_backdrop = true\n')
        for name, args in (("wide software", []), ("wide opengl", ["--renderer", "opengl"])):
            if name == "wide opengl" and skipped:
                continue
            sub = os.path.join(folder, name.replace(" ", "_"))
            os.makedirs(sub)
            run = Run(tool, world, ["--game", toml, "--aspect", "16:9"] + args, sub)
            if run.port is None:
                failures.append("%s: no LISTENING line: %s" % (name, "".join(run.log)[-2000:]))
                run.quit()
                continue
            try:
                wide_checks(name, run, sub, failures)
            finally:
                run.quit()
        # Not native-wide: the wide capture answers its reason and writes nothing.
        sub = os.path.join(folder, "not_wide")
        os.makedirs(sub)
        run = Run(tool, scene, [], sub)
        try:
            run.wait_frames(3)
            r = run.req({"cmd": "wide_shot", "path": os.path.join(sub, "w.png")})
            if r != {"id": 0, "ok": False, "error": "native-wide not engaged (extra=0; need a wide game frame)"} \
                    or os.path.exists(os.path.join(sub, "w.png")):
                failures.append("wide_shot without the engine: %r" % r)
        finally:
            run.quit()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for f in failures:
        print("FAILED:", f)
    if skipped and not failures:
        print("SKIP: no OpenGL context for", skipped)
        return SKIP
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
