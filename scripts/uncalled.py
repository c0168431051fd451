#!/usr/bin/env python3
"""Lists the product's functions that nothing in the program calls.

The product is every folder of LAYERS below its top layer (the programs). A function defined there is called when
its name is used anywhere in the program's code (any folder of LAYERS but the benchmarks, outside the function
itself): a call, a member call, a table entry, a hook assignment, a macro's argument, a weak reference. The
string literals of the programs (the top layer: the generator and the overlay compiler among them) count too, for
they write calls into the units they generate; a name they compose (`psx_lt_ram_%s`) covers every function it
begins. Constructors, destructors,
operators, virtual functions and `main` are reached by the language and are not listed. A function whose name is
used only by the tests (tests/) or the benchmarks (bench/) is listed as "reached only from tests": the program
bypasses it, so a test of it shows nothing about the program.

Names are matched without their class or overload, so a function that shares its name with a called one counts
as called: the list may miss a dead function, but what it lists is unused by name.

usage: scripts/uncalled.py [ROOT] [--baseline FILE | --write-baseline FILE]

ROOT/scripts/uncalled-allowed.txt names the functions nothing in this system calls on purpose, one a line as
`path: name  # reason`, where path is the file that defines the function or a header that declares it (an
interface's header names all its functions with `header: *`); path and name may hold * and ?. The baseline (ROOT/scripts/uncalled-known.txt unless
--baseline names another) lists the uncalled functions still to remove, as this script names them without the
line number; the check fails on any other, and on a listed one that no longer occurs. --write-baseline FILE
writes the current ones there.
"""
import fnmatch
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import source_scan  # noqa: E402

TEST_FOLDERS = ("tests", "bench")  # code that is not the program's: its uses do not make a function called
# A name a generator composes from a string: `psx_lt_ram_%s(` in a format covers psx_lt_ram_word and the rest.
COMPOSED = re.compile(r"(?<![%\w])([A-Za-z_]\w*_)%s")


def read_layers(root):
    """[(layer, folder)] from ROOT/LAYERS, lowest first."""
    rows = []
    with open(os.path.join(root, "LAYERS")) as f:
        for number, line in enumerate(f, 1):
            fields = line.split()
            if not fields or fields[0].startswith("#"):
                continue
            if len(fields) < 3:
                raise SystemExit("%s/LAYERS:%d: expected '<layer> <folder> peers|- <what it holds>'" % (root, number))
            rows.append((fields[0], fields[1].rstrip("/")))
    return rows


def files_below(root, folder):
    top = os.path.join(root, folder)
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(source_scan.SOURCE_ENDINGS):
                yield os.path.relpath(os.path.join(dirpath, name), root)


def survey(root):
    """[(path, line, name, verdict, declaring files)] for every product function with no use in the program's
    code, where the verdict is "no caller" or "reached only from tests"."""
    rows = read_layers(root)
    top = rows[-1][0] if rows else None
    product = [folder for layer, folder in rows if layer != top]
    generators = [folder for layer, folder in rows if layer == top]
    program = [folder for _, folder in rows if folder not in TEST_FOLDERS]
    tests = [folder for folder in TEST_FOLDERS if os.path.isdir(os.path.join(root, folder))]
    used = {"program": set(), "tests": set()}
    prefixes = set()  # beginnings of names the generators compose
    definitions = []
    declared_in = {}  # name -> headers of the product that declare it
    seen = set()
    for side, folders in (("program", program), ("tests", tests)):
        for folder in folders:
            for rel in files_below(root, folder):
                if rel in seen:
                    continue
                seen.add(rel)
                with open(os.path.join(root, rel), errors="replace") as f:
                    text = f.read()
                generator = side == "program" and rel.split("/", 1)[0] in generators
                found = source_scan.scan(text, keep_strings=generator)
                for name, _, inside in found.uses:
                    if name != inside:
                        used[side].add(name)
                for _, literal in found.strings:
                    for m in COMPOSED.finditer(literal.strip('"')):
                        prefixes.add(m.group(1))
                if side == "program" and rel.split("/", 1)[0] in product:
                    for name, _ in found.declarations:
                        declared_in.setdefault(name, set()).add(rel)
                    for name, line, owner, virtual, special in found.definitions:
                        if not virtual and not special and name != "main":
                            definitions.append((rel, line, "%s::%s" % (owner, name) if owner else name, name))
    out = []
    for rel, line, shown, name in definitions:
        if name in used["program"] or any(name.startswith(p) for p in prefixes):
            continue
        verdict = "reached only from tests" if name in used["tests"] else "no caller"
        out.append((rel, line, shown, verdict, sorted(declared_in.get(name, ()))))
    return out


def main(argv):
    args = list(argv[1:])
    baseline = write = None
    for option in ("--baseline", "--write-baseline"):
        if option in args:
            at = args.index(option)
            if at + 1 >= len(args):
                raise SystemExit("usage: uncalled.py [ROOT] [--baseline FILE | --write-baseline FILE]")
            if option == "--baseline":
                baseline = args[at + 1]
            else:
                write = args[at + 1]
            del args[at:at + 2]
    root = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    allowed_path = os.path.join(root, "scripts", "uncalled-allowed.txt")
    allowed = source_scan.read_list(allowed_path, "path: name  # reason")
    found = survey(root)
    problems = []
    matched = set()
    for rel, line, shown, verdict, headers in found:
        # An entry names the function where it is defined or where it is declared (an interface's header).
        hits = [e for e in allowed if any(fnmatch.fnmatchcase("%s: %s" % (where, shown), e) for where in [rel] + headers)]
        if hits:
            matched.update(hits)
            continue
        problems.append(("%s: %s: %s" % (rel, shown, verdict), "%s:%d: %s: %s" % (rel, line, shown, verdict)))
    stale = ["%s: allowed in %s but no longer uncalled; take it off the list" % (e, allowed_path)
             for e in sorted(set(allowed) - matched)]
    for line in stale:
        print(line)
    if write:
        keys = sorted({key for key, _ in problems})
        with open(write + ".tmp", "w") as f:
            f.write("# Product functions that nothing in the program calls, still to remove (or to reach from the\n"
                    "# program), as scripts/uncalled.py names them without line numbers. The check accepts these and\n"
                    "# fails on any other; take a line off when the function is gone or called.\n")
            f.write("".join(k + "\n" for k in keys))
        os.replace(write + ".tmp", write)
        print("uncalled: %d functions written to %s" % (len(keys), write))
        return 1 if stale else 0
    if baseline is None:
        default = os.path.join(root, "scripts", "uncalled-known.txt")
        baseline = default if os.path.isfile(default) else None
    known = set(source_scan.read_list(baseline))
    failed = bool(stale)
    seen = set()
    for key, line in problems:
        seen.add(key)
        if key not in known:
            print(line)
            failed = True
    for key in sorted(known - seen):
        print("%s: listed in %s but called now or gone; take it off the list" % (key, baseline))
        failed = True
    if failed:
        return 1
    none = sum(1 for k, _ in problems if k.endswith("no caller"))
    print("uncalled: no product function without a caller beyond the %d known (%d with no caller, %d reached only "
          "from tests)" % (len(known), none, len(problems) - none))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
