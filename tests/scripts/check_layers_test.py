#!/usr/bin/env python3
"""The layer check on small trees with known faults, and on the product's own tree."""
import os
import subprocess
import sys
import unittest

from fixture_lists import check_list_cases

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SCRIPT = os.path.join(ROOT, "scripts", "check-layers.py")


def run(*args):
    p = subprocess.run([sys.executable, SCRIPT, *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return p.returncode, p.stdout


class CheckLayers(unittest.TestCase):
    def test_fixture_upward_include_and_loop_are_named_with_file_and_line(self):
        code, out = run(os.path.join(HERE, "layers_fixture"))
        self.assertEqual(code, 1, out)
        lines = out.splitlines()
        self.assertIn("low/low.h:3: includes up/up.h of the higher layer top (low is in bottom)", lines)
        self.assertIn("mid/mid.h:3: includes side/side.h: a loop between the top folders mid, side", lines)
        self.assertIn("side/side.cpp:5: includes mid/mid.h: a loop between the top folders mid, side", lines)
        # The include of its own folder and the system header are no faults; nor is mid reaching down, nor up's
        # include of low, which closes a loop through two layers whose fault is low's upward include.
        self.assertEqual(len(lines), 3, out)

    def test_baseline_accepts_known_faults_and_reports_stale_ones(self):
        fixture = os.path.join(HERE, "layers_fixture")
        base = os.path.join(os.environ.get("TMPDIR", "/tmp"), "zp-layers-baseline-%d.txt" % os.getpid())
        try:
            code, out = run(fixture, "--write-baseline", base)
            self.assertEqual(code, 0, out)
            with open(base) as f:
                self.assertIn("side/side.cpp: includes mid/mid.h: a loop between folders\n", f.read())
            code, out = run(fixture, "--baseline", base)
            self.assertEqual(code, 0, out)
            with open(base, "a") as f:
                f.write("low/gone.cpp: includes mid/mid.h of the higher layer top (low is in bottom)\n")
            code, out = run(fixture, "--baseline", base)
            self.assertEqual(code, 1, out)
            self.assertIn("low/gone.cpp: listed in", out)
        finally:
            os.remove(base)

    def test_fixture_weak_symbols_are_named_and_the_upward_one_as_such(self):
        code, out = run(os.path.join(HERE, "weak_fixture"))
        self.assertEqual(code, 1, out)
        self.assertEqual(out.splitlines(), [
            # A weak declaration of a function a higher layer defines: the call runs up unseen by the includes.
            "low/low.cpp:7: weak symbol up_service: an upward call to up (defined in up/up.cpp; low is in bottom, up in top)",
            "low/low.cpp:8: weak symbol low_only: a weak function with no other definition in the tree",
            "low/low.cpp:10: weak symbol low_pragma: made weak by #pragma, no other definition in the tree",
            # A peer's function declared weak inside a function body: no upward call, but a hidden one.
            "side/side.cpp:4: weak symbol up_service: defined in up/up.cpp: include its header",
            "up/up.cpp:3: weak symbol side_service: defined in side/side.cpp: include its header",
        ])
        # Not named: low_hook (weak through two macros, allowed by the tree's list with its reason) and the
        # attribute in a comment and in a string.

    def test_weak_lists_fail_on_a_new_symbol_a_stale_entry_and_an_entry_without_reason(self):
        check_list_cases(self, os.path.join(HERE, "weak_fixture"), run, os.path.join("scripts", "layers-known.txt"),
                         "low/low.cpp: weak symbol up_service  # an upward call to up", [
            ("a new weak symbol", "side/side.cpp", "[[gnu::weak]] int side_new(void);\n",
             "side/side.cpp:7: weak symbol side_new: a weak function declaration with no other definition"),
            ("a stale allowed entry", "scripts/weak-allowed.txt", "up/up.cpp: gone  # no longer there\n",
             "up/up.cpp: gone: allowed in"),
            ("an allowed entry without its reason", "scripts/weak-allowed.txt", "up/up.cpp: side_service\n",
             "expected 'path: symbol  # reason'"),
        ])

    def test_the_readme_folder_map_lists_the_layers_of_the_table(self):
        table = []
        with open(os.path.join(ROOT, "LAYERS")) as f:
            for line in f:
                fields = line.split()
                if not fields or fields[0].startswith("#"):
                    continue
                if not table or table[-1][0] != fields[0]:
                    table.append((fields[0], []))
                table[-1][1].append(fields[1])
        with open(os.path.join(ROOT, "README.md")) as f:
            readme = f.read()
        start = readme.index("- `LAYERS` lists the product's folders")
        block = readme[start:].split("\n\n", 1)[0].splitlines()[1:]
        listed = []
        for line in block:
            layer, folders = line.strip()[2:].split(": ", 1)
            listed.append((layer, folders.split(", ")))
        self.assertEqual(listed, table)

    def test_the_tree_has_no_fault_beyond_the_known_ones(self):
        code, out = run(ROOT, "--baseline", os.path.join(ROOT, "scripts", "layers-known.txt"))
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()
