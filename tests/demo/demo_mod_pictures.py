#!/usr/bin/env python3
"""The demo's mod package widens the picture: a private copy of zorvane-port with the package installed
(--install-mod) runs the demo disc as the game (the README's command, with its game.toml) in a hidden window on
SDL's offscreen driver, once with the software renderer and once with OpenGL (Mesa's llvmpipe), and the debug
server's present_shot writes the presented picture of each, and screenshot_file the display the GPU shows. At the
package's 16:9 (and at 21:9, chosen in its options) both presented pictures have that aspect and show the scene
over their whole width (no side bars); at 4:3 the picture stays 4:3. The two renderers show the same display, pixel
for pixel, and present the same picture: at the centre of every guest pixel the two presents agree within the
scalers' blending (their filters and sample positions differ slightly, so edges are allowed a few per cent).
A wide picture shows more of the scene, not the 4:3 one stretched: against a 4:3 run the projection squeezes the
torus towards the centre of the display by 4:3 over the aspect (its left edge) and leaves its rows as they are
(the row of its leftmost point), so the wider present draws it at its own proportions with more of the world beside it.
The package's extras (texture bank, passes) are switched off here, since the software renderer has no texture
banks.

With "native-wide" after the aspect the run takes a copy of the game.toml with native-wide rendering on instead:
the demo draws nothing beside its 4:3 frame, so both renderers leave the same margins beside it (neither guesses
the frame's primitives to be backdrop and stretches them into the margins) and present the same picture.

Usage: demo_mod_pictures.py ZORVANE_PORT ROM DEMO_CUE PACKAGE_ZIP GAME_TOML ASPECT [native-wide] (ASPECT 16:9, 21:9
or 4:3). Exits 77 (skipped) when no OpenGL context can be made."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "debug"))
from debug_client import LISTENING, Lines, request  # noqa: E402
from debug_gpu_e2e import read_png  # noqa: E402

SKIP = 77


def install(folder, tool, rom, package):
    """The executable beside its ROM in folder/bin with the package installed; the intro skipped."""
    os.makedirs(os.path.join(folder, "bin", "bios"))
    os.makedirs(os.path.join(folder, "work"))
    shutil.copy(tool, os.path.join(folder, "bin", "zorvane-port"))
    shutil.copy(rom, os.path.join(folder, "bin", "bios", "zidizedo.bin"))
    with open(os.path.join(folder, "bin", "settings.toml"), "w") as f:
        f.write("[video]\nfast_boot = true\n")
    r = subprocess.run([os.path.join(folder, "bin", "zorvane-port"), "--install-mod", package],
                       cwd=os.path.join(folder, "work"), env=environment(folder), capture_output=True, text=True,
                       timeout=60)
    if r.returncode != 0 or "installed mod zorvane.demo" not in r.stdout:
        raise RuntimeError("--install-mod: %s %s" % (r.stdout, r.stderr))


def choose(folder, aspect):
    """The package's options as a player sets them: the aspect, the extras off."""
    state = os.path.join(folder, "bin", "mods", "state.toml")
    text = open(state).read().split("[feature.values]")[0]
    with open(state, "w") as f:
        f.write(text + '[feature.values]\naspect = "%s"\nextras = "false"\n' % aspect)


def environment(folder):
    env = {k: v for k, v in os.environ.items() if k not in ("PSX_HEADLESS", "DISPLAY", "PSX_NETPLAY")}
    env.update(SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy", LIBGL_ALWAYS_SOFTWARE="1", HOME=folder,
               PATH="/usr/bin:/bin")
    return env


def picture(folder, cue, game, renderer):
    """The presented picture of frame 400 with the renderer: (width, height, rows), the display's, and the run's
    log."""
    exe = os.path.join(folder, "bin", "zorvane-port")
    proc = subprocess.Popen([exe, "--hidden-window", "--debug-port", "0", "--renderer", renderer, "--game", game,
                             "--disc", cue],
                            cwd=os.path.join(folder, "work"), env=environment(folder), stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, bufsize=1)
    lines = Lines(proc.stdout)
    try:
        m = lines.next_line(LISTENING, 60)
        if not m:
            raise RuntimeError("no LISTENING line: " + "".join(lines.log)[-3000:])
        port = int(m.group(1))
        end = time.monotonic() + 120
        while request(port, {"cmd": "frame"})["frame"] < 400 and time.monotonic() < end:
            time.sleep(0.05)
        shot = os.path.join(folder, "shot-%s.png" % renderer)
        seq = request(port, {"cmd": "present_shot_seq"})["seq"]
        staged = request(port, {"cmd": "present_shot", "path": shot})
        if not (staged and staged.get("ok")):
            raise RuntimeError("present_shot: %r" % staged)
        while time.monotonic() < end:
            done = request(port, {"cmd": "present_shot_seq"})
            if done["seq"] > seq:
                break
            time.sleep(0.02)
        if not (done["seq"] > seq and done["wrote"] == 1):
            raise RuntimeError("present_shot_seq: %r" % done)
        display = os.path.join(folder, "display-%s.png" % renderer)
        r = request(port, {"cmd": "screenshot_file", "path": display})
        if not (r and r.get("ok")):
            raise RuntimeError("screenshot_file: %r" % r)
        request(port, {"cmd": "quit"})
        proc.wait(timeout=60)
        return read_png(shot), read_png(display), "".join(lines.log)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def bars(rows):
    """Columns at the left and right edges that are black from top to bottom."""
    w = len(rows[0])

    def black(x):
        return all(max(row[x]) < 8 for row in rows)

    left = next((x for x in range(w) if not black(x)), w)
    right = next((x for x in range(w) if not black(w - 1 - x)), w)
    return left, right


def torus(display):
    """The lit torus in the display: (its left column, the mean row of its two leftmost columns: where its
    leftmost point lies). It is the only orange-to-brown surface with some blue in it (red over green over blue) left
    of the shaded quad and between the title and the half see-through triangle; the flat triangle has no blue, the
    seekers and the backdrop no more green than blue."""
    _, _, rows = display
    points = []
    for y in range(40, 145):
        for x in range(0, 88):
            r, g, b = rows[y][x][:3]
            if r >= 0x40 and r > g and g > b + 8 and b >= 8:
                points.append((x, y))
    if not points:
        return None
    left = min(x for x, _ in points)
    edge = [y for x, y in points if x <= left + 1]
    return left, sum(edge) / len(edge)


def main():
    tool, rom, cue, package, game = [os.path.abspath(a) for a in sys.argv[1:6]]
    aspect = sys.argv[6]
    native_wide = sys.argv[7:] == ["native-wide"]
    failures = []
    w, h = aspect.split(":")
    ratio = int(w) / int(h)
    folder = tempfile.mkdtemp(prefix="demo-mod-pictures-")
    try:
        install(folder, tool, rom, package)
        if native_wide:
            text = open(game).read()
            if "native_wide = false\n" not in text:
                raise RuntimeError("%s: no native_wide = false" % game)
            game = os.path.join(folder, "game.toml")
            with open(game, "w") as f:
                f.write(text.replace("native_wide = false\n", "native_wide = true\n"))
        reference = None
        margins = {}
        if aspect != "4:3" and not native_wide:
            choose(folder, "4:3")
            _, display, _ = picture(folder, cue, game, "software")
            reference = torus(display)
        choose(folder, aspect)
        shots = {}
        for renderer in ("software", "opengl"):
            (w, h, rows), display, log = picture(folder, cue, game, renderer)
            if renderer == "opengl" and "renderer = opengl" not in log:
                print("no OpenGL context: skipped\n" + log[-2000:])
                return SKIP
            if "zorvane.demo: activated, display aspect %s" % aspect not in log:
                failures.append("%s %s: the plug-in did not set the aspect:\n%s" % (aspect, renderer, log[-3000:]))
            if abs(w / h - ratio) > 0.02:
                failures.append("%s %s: the picture is %dx%d" % (aspect, renderer, w, h))
            left, right = bars(rows)
            if native_wide:
                margins[renderer] = (left, right)
            elif left > 1 or right > 1:
                failures.append("%s %s: black bars of %d and %d columns" % (aspect, renderer, left, right))
            if reference:
                seen = torus(display)
                # 4:3 over the aspect: 3/4 at 16:9, 4/7 at 21:9.
                want = 160 - (160 - reference[0]) * 4 / (3 * ratio)
                if not seen or abs(seen[0] - want) > 2 or abs(seen[1] - reference[1]) > 3:
                    failures.append("%s %s: the torus's left column and its row there are %r, at 4:3 %r: want "
                                    "column %.1f in the same row (the projection squeezed)" % (aspect, renderer, seen,
                                                                                              reference, want))
            shots[renderer] = ((w, h, rows), display)
        if native_wide and abs(margins["software"][0] - margins["opengl"][0]) + abs(
                margins["software"][1] - margins["opengl"][1]) > 2:
            failures.append("%s native-wide: black margins of %r in software, %r in OpenGL" %
                            (aspect, margins["software"], margins["opengl"]))
        (sw, sw_display), (gl, gl_display) = shots["software"], shots["opengl"]
        if sw_display != gl_display:
            failures.append("%s: the renderers' displays differ" % aspect)
        if sw[:2] != gl[:2]:
            failures.append("%s: software %dx%d and OpenGL %dx%d pictures" % (aspect, sw[0], sw[1], gl[0], gl[1]))
        else:
            gw, gh = sw_display[0], sw_display[1]
            apart = 0
            for gy in range(gh):
                for gx in range(gw):
                    x, y = (2 * gx + 1) * sw[0] // (2 * gw), (2 * gy + 1) * sw[1] // (2 * gh)
                    apart += max(abs(p - q) for p, q in zip(sw[2][y][x], gl[2][y][x])) > 24
            if apart > gw * gh // 20:
                failures.append("%s: the presents differ at %d of %d guest pixels" % (aspect, apart, gw * gh))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
