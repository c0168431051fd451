#!/usr/bin/env python3
"""The uncalled-function check on a small tree with known dead code, and on the product's own tree."""
import os
import subprocess
import sys
import unittest

from fixture_lists import check_list_cases

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SCRIPT = os.path.join(ROOT, "scripts", "uncalled.py")
FIXTURE = os.path.join(HERE, "uncalled_fixture")


def run(*args):
    p = subprocess.run([sys.executable, SCRIPT, *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return p.returncode, p.stdout


class Uncalled(unittest.TestCase):
    def test_fixture_functions_without_a_program_caller_are_named(self):
        code, out = run(FIXTURE)
        self.assertEqual(code, 1, out)
        self.assertEqual(out.splitlines(), [
            "low/low.cpp:5: low_recursive: no caller",             # calls only itself
            "low/low.cpp:6: low_only_tested: reached only from tests",
            "low/low.cpp:9: low_unused_static: no caller",
            "low/low.cpp:12: low_named_in_comment: no caller",
            "low/low.cpp:14: low_named_in_string: no caller",       # a product string is no call
            "low/low.h:13: Box::method_unused: no caller",
        ])
        # Not named: the called function, the table entry, the member call, the name the generator writes, the
        # constructor, destructor, virtual and operator, the loader's constructor function, the program's main,
        # and the plug-in interface the tree's list allows by its header.

    def test_lists_fail_on_a_new_function_a_stale_line_and_a_stale_exception(self):
        check_list_cases(self, FIXTURE, run, os.path.join("scripts", "uncalled-known.txt"),
                         "low/low.cpp: low_only_tested: reached only from tests\n", [
            ("a new uncalled function", "up/up.cpp", "int up_new_helper(int x) { return x; }\n",
             "up/up.cpp:9: up_new_helper: no caller"),
            ("a function the program now calls", "up/up.cpp", "int later() { return low_only_tested(); }\n",
             "low/low.cpp: low_only_tested: reached only from tests: listed in"),
            ("an exception that matches nothing", "scripts/uncalled-allowed.txt", "up/up.cpp: gone  # removed\n",
             "up/up.cpp: gone: allowed in"),
            ("an exception without its reason", "scripts/uncalled-allowed.txt", "up/up.cpp: main\n",
             "expected 'path: name  # reason'"),
        ])

    def test_the_tree_has_no_uncalled_function_beyond_the_known_ones(self):
        code, out = run(ROOT)
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()
