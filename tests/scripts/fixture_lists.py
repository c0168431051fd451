"""Shared by the checks' tests: a fixture tree copied aside, its baseline written, and one change at a time that
must make the check fail with a given line."""
import os
import shutil
import tempfile


def check_list_cases(test, fixture, run, baseline_rel, expected_in_baseline, cases):
    """Copies `fixture`, writes its baseline at `baseline_rel` with run(tree, "--write-baseline", path) and checks
    that run(tree) then passes; then, for each (what, file, text appended, expected output), appends the text,
    runs the check, restores the file and asserts that it failed naming the expected line."""
    tmp = tempfile.mkdtemp(prefix="zp-fixture-")
    tree = os.path.join(tmp, "tree")
    try:
        shutil.copytree(fixture, tree)
        base = os.path.join(tree, baseline_rel)
        code, out = run(tree, "--write-baseline", base)
        test.assertEqual(code, 0, out)
        with open(base) as f:
            test.assertIn(expected_in_baseline, f.read())
        code, out = run(tree)  # the tree's own baseline is read without an option
        test.assertEqual(code, 0, out)
        for what, rel, text, expected in cases:
            with test.subTest(what):
                path = os.path.join(tree, rel)
                with open(path) as f:
                    before = f.read()
                with open(path, "a") as f:
                    f.write(text)
                try:
                    code, out = run(tree)
                finally:
                    with open(path, "w") as f:
                        f.write(before)
                test.assertEqual(code, 1, out)
                test.assertIn(expected, out)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
