#!/usr/bin/env python3
"""scripts/fuzz.sh as a caller meets it, with stand-ins for the tools it drives (cmake, dpkg-query, apt-get)
on PATH: it builds with the caller's CC and CXX, installs what is missing through setup.sh's package list
(the runtime of the distribution's default version, never a numbered one), and its seed maker needs nothing
outside the checkout."""
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def stub(folder, name, body):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)


def run_fuzz_script(work, installed):
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    log = os.path.join(work, "log.txt")
    stub(bin_dir, "cmake", f'echo "cmake CC=$CC CXX=$CXX $*" >> "{log}"')
    stub(bin_dir, "dpkg-query", 'echo "install ok installed"' if installed else "exit 1")
    stub(bin_dir, "apt-get", f'echo "apt-get $*" >> "{log}"')
    stub(bin_dir, "sudo", '"$@"')
    env = dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"], CC="my-cc", CXX="my-cxx",
               ZP_FUZZ_BUILD_DIR=os.path.join(work, "build"))
    # No seconds: it builds (the stand-in does nothing) and replays; the missing fuzz programs fail the replay.
    subprocess.run(["bash", os.path.join(ROOT, "scripts", "fuzz.sh"), "0", "cue_sheet"], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=50)
    with open(log) as f:
        return f.read()


with tempfile.TemporaryDirectory() as work:
    text = run_fuzz_script(os.path.join(work, "installed"), installed=True)
    check("cmake CC=my-cc CXX=my-cxx -S" in text, "the caller's CC and CXX configure the build:\n" + text)
    check("apt-get" not in text, "nothing is installed when every package is there:\n" + text)

    text = run_fuzz_script(os.path.join(work, "missing"), installed=False)
    installs = [line for line in text.splitlines() if line.startswith("apt-get install")]
    check(len(installs) == 1, "one install of the missing packages:\n" + text)
    words = installs[0].split() if installs else []
    check("libclang-rt-dev" in words and "clang" in words, "the fuzz packages are installed:\n" + text)
    check(not any(w.startswith("libclang-rt-") and w != "libclang-rt-dev" for w in words),
          "no runtime of a numbered version:\n" + text)
    check("cmake" in words, "through setup.sh's whole list:\n" + text)

    # The seed maker in a checkout without ../shared: only the files of the checkout it reads are there.
    checkout = os.path.join(work, "checkout")
    for part in ["tests/fuzz/make_seeds.py", "tests/fuzz/regressions", "tests/fixtures/mods", "tests/disc"]:
        src, dst = os.path.join(ROOT, part), os.path.join(checkout, part)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        (shutil.copytree if os.path.isdir(src) else shutil.copy)(src, dst)
    seeds = os.path.join(work, "seeds")
    r = subprocess.run([sys.executable, os.path.join(checkout, "tests/fuzz/make_seeds.py"), checkout, seeds,
                        os.path.join(work, "disc-fixtures")], capture_output=True, text=True, timeout=50)
    check(r.returncode == 0, "the seed maker runs without ../shared:\n" + r.stderr)
    for target in ["iso_image", "cue_sheet", "psx_exe", "mod_state"]:
        folder = os.path.join(seeds, target)
        check(os.path.isdir(folder) and os.listdir(folder), "seeds for " + target)

for f in failures:
    print("FAIL:", f)
print("fuzz script:", "FAIL" if failures else "PASS")
sys.exit(1 if failures else 0)
