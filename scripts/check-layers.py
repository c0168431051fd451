#!/usr/bin/env python3
"""Checks that the product's folders include only their own layer's and lower layers' headers, and make no symbol
weak.

The layers are read from the LAYERS file at the root of the tree: one line per folder, lowest layer first, as
    <layer> <folder> <peers> <what it holds>
where <peers> is "peers" when the folders of that layer may include each other (never in a loop) and "-" when
they may not. Every #include "..." of every source and header below a listed folder is mapped to the folder
that holds the included file; an include of a higher layer, of a peer where peers are not allowed, or a loop
between peers is reported with its file and line, and the exit status is 1. (A loop through several layers
goes up somewhere: that include is the one reported; an include of a lower layer never is.)

A weak symbol (`__attribute__((weak))`, `[[gnu::weak]]`, `#pragma weak`, or a macro that stands for one of them)
hides a call the include check cannot see: the caller declares the function itself and runs whether or not it is
linked. Every weak symbol below a listed folder is reported, unless ROOT/scripts/weak-allowed.txt names it with
its reason (`path: symbol  # reason`). One whose strong definition lies in a higher layer's folder is reported as
the upward call it is.

usage: scripts/check-layers.py [ROOT] [--baseline FILE | --write-baseline FILE]

With --baseline, the violations listed in FILE (lines as this script prints them, without the line number, and
for a loop without its members; anything after " #" is a note) are known and do not fail the check; any other
does, and a listed one that no longer occurs is reported so the list only shrinks. --write-baseline FILE writes
the current ones there. Without either, ROOT/scripts/layers-known.txt is the baseline when it exists.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import source_scan  # noqa: E402

SOURCE_ENDINGS = source_scan.SOURCE_ENDINGS
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


class Layers:
    def __init__(self, path):
        self.folders = {}  # folder -> (rank, layer name, peers allowed)
        self.order = []
        rank = -1
        last = None
        with open(path) as f:
            for number, line in enumerate(f, 1):
                line = line.strip()
                if not line or line.startswith("#"):
                    continue
                parts = line.split(None, 3)
                if len(parts) < 3 or parts[2] not in ("peers", "-"):
                    raise SystemExit("%s:%d: expected '<layer> <folder> peers|- <what it holds>'" % (path, number))
                layer, folder, peers = parts[0], parts[1].rstrip("/"), parts[2] == "peers"
                if layer != last:
                    if layer in self.order:
                        raise SystemExit("%s:%d: layer %s appears twice apart" % (path, number, layer))
                    self.order.append(layer)
                    rank += 1
                    last = layer
                if folder in self.folders:
                    raise SystemExit("%s:%d: folder %s is listed twice" % (path, number, folder))
                self.folders[folder] = (rank, layer, peers)

    def folder_of(self, relpath):
        """The listed folder holding relpath (the longest listed prefix), or None."""
        best = None
        for folder in self.folders:
            if relpath == folder or relpath.startswith(folder + "/"):
                if best is None or len(folder) > len(best):
                    best = folder
        return best


def resolve(root, source_rel, target):
    """The root-relative path an include names: beside the including file, else on the include path."""
    here = os.path.dirname(source_rel)
    for base in (here, "", "include"):
        candidate = os.path.normpath(os.path.join(base, target))
        if not candidate.startswith("..") and os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def sources(root, layers):
    """Yields (root-relative path, folder) for every source and header below a listed folder."""
    for folder in sorted(layers.folders):
        top = os.path.join(root, folder)
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.endswith(SOURCE_ENDINGS):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                owner = layers.folder_of(rel)
                if owner != folder:
                    continue  # a nested listed folder is scanned as itself
                yield rel, folder


def scan(root, layers):
    """Yields (source file, line number, source folder, target folder) for every include between folders."""
    for rel, folder in sources(root, layers):
                path = os.path.join(root, rel)
                with open(path, errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target_rel = resolve(root, rel, m.group(1))
                        if target_rel is None:
                            continue  # a system or generated header: not the tree's
                        target = layers.folder_of(target_rel)
                        if target is None or target == folder:
                            continue
                        yield rel, number, folder, target, m.group(1)


def find_loops(edges):
    """Strongly connected groups of more than one folder (Tarjan), each as a sorted list."""
    index, low, stack, on, groups = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    sys.setrecursionlimit(10000)
    for v in sorted(edges):
        if v not in index:
            visit(v)
    return groups


def weak_problems(root, layers):
    """(key, line, note) for every weak symbol below a listed folder; the note names the upward call."""
    texts = {}
    for rel, folder in sources(root, layers):
        with open(os.path.join(root, rel), errors="replace") as f:
            texts[rel] = (folder, f.read())
    directives = []
    for rel, (folder, text) in texts.items():
        directives.extend(source_scan.split_source(text)[1])
    weak_names = set()
    while True:
        more = source_scan.weak_macros(directives, weak_names)
        if more <= weak_names:
            break
        weak_names |= more
    weak, strong = [], {}
    for rel, (folder, text) in sorted(texts.items()):
        found = source_scan.scan(text, frozenset(weak_names))
        weak_here = {(name, line) for name, line, _ in found.weak}
        for name, line, kind in sorted(found.weak, key=lambda w: w[1]):
            weak.append((rel, folder, name, line, kind))
        for name, line, *_ in found.definitions + [v + (None,) for v in found.variables]:
            if (name, line) not in weak_here:
                strong.setdefault(name, []).append((rel, folder))
    problems = []
    for rel, folder, name, line, kind in weak:
        s_rank, s_layer, _ = layers.folders[folder]
        where = [(r, f) for r, f in strong.get(name, []) if f != folder]
        upward = [(r, f) for r, f in where if layers.folders[f][0] > s_rank or
                  (layers.folders[f][0] == s_rank and not layers.folders[f][2])]
        if upward:
            r, f = upward[0]
            note = "an upward call to %s (defined in %s; %s is in %s, %s in %s)" % (
                f, r, folder, s_layer, f, layers.folders[f][1])
        elif where:
            note = "defined in %s: include its header" % where[0][0]
        elif strong.get(name):
            note = "defined in %s" % strong[name][0][0]
        else:
            note = "a weak %s with no other definition in the tree" % kind if kind != "pragma" else \
                "made weak by #pragma, no other definition in the tree"
        key = "%s: weak symbol %s" % (rel, name)
        problems.append((key, "%s:%d: weak symbol %s: %s" % (rel, line, name, note), note))
    return problems


def check(root):
    layers = Layers(os.path.join(root, "LAYERS"))
    problems = []  # (key without line, full line)
    edges, sites = {}, {}
    for rel, number, src, dst, text in scan(root, layers):
        s_rank, s_layer, _ = layers.folders[src]
        d_rank, d_layer, d_peers = layers.folders[dst]
        if d_rank == s_rank:
            # Only includes between peers can close a loop of their own: a loop through several layers goes up
            # somewhere, and that upward include is the one reported. An include of a lower layer never is.
            edges.setdefault(src, set()).add(dst)
            sites.setdefault((src, dst), []).append((rel, number, text))
        if d_rank > s_rank:
            why = "includes %s of the higher layer %s (%s is in %s)" % (text, d_layer, src, s_layer)
        elif d_rank == s_rank and not d_peers:
            why = "includes %s of its own layer %s, whose folders do not include each other" % (text, d_layer)
        else:
            continue
        problems.append(("%s: %s" % (rel, why), "%s:%d: %s" % (rel, number, why)))
    for group in find_loops(edges):
        members = set(group)
        for src in group:
            for dst in sorted(edges[src] & members):
                rel, number, text = sites[(src, dst)][0]
                why = "includes %s: a loop between the %s folders %s" % (text, layers.folders[src][1], ", ".join(group))
                # Known loops are listed without their members, which change as the loops are opened.
                key = "%s: includes %s: a loop between folders" % (rel, text)
                problems.append((key, "%s:%d: %s" % (rel, number, why)))
    return layers, problems


def check_weak(root, layers):
    """The weak symbols not allowed by the tree's list, and the list's entries that no longer occur."""
    allowed_path = os.path.join(root, "scripts", "weak-allowed.txt")
    allowed = source_scan.read_list(allowed_path, "path: symbol  # reason")
    problems, seen = [], set()
    for key, line, note in weak_problems(root, layers):
        entry = key.replace(": weak symbol ", ": ", 1)
        seen.add(entry)
        if entry not in allowed:
            problems.append((key, line, note))
    stale = ["%s: allowed in %s but no longer weak; take it off the list" % (entry, allowed_path)
             for entry in sorted(set(allowed) - seen)]
    return problems, stale


def take_option(args, name):
    """Removes `name FILE` from args and returns FILE, or None when the option is absent."""
    if name not in args:
        return None
    at = args.index(name)
    if at + 1 >= len(args):
        raise SystemExit("usage: check-layers.py [ROOT] [--baseline FILE | --write-baseline FILE]")
    value = args[at + 1]
    del args[at:at + 2]
    return value


def main(argv):
    args = list(argv[1:])
    baseline = take_option(args, "--baseline")
    write = take_option(args, "--write-baseline")
    root = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    layers, problems = check(root)
    weak, stale = check_weak(root, layers)
    notes = {key: note for key, _, note in weak}
    problems += [(key, line) for key, line, _ in weak]
    if write:
        keys = []
        for key, _ in problems:
            if key not in keys:
                keys.append(key)
        with open(write + ".tmp", "w") as f:
            f.write("# Includes against LAYERS and weak symbols that the tree still has, as scripts/check-layers.py names\n"
                    "# them (without line numbers; after \" #\" a note). The layer check accepts these and fails on any\n"
                    "# other; take a line off when it is gone (or write the list again with --write-baseline).\n")
            f.write("".join(k + ("  # " + notes[k] if k in notes else "") + "\n" for k in keys))
        os.replace(write + ".tmp", write)
        print("check-layers: %d known faults written to %s" % (len(keys), write))
        for line in stale:
            print(line)
        return 1 if stale else 0
    if baseline is None:
        default = os.path.join(root, "scripts", "layers-known.txt")
        baseline = default if os.path.isfile(default) else None
    known = set()
    if baseline:
        with open(baseline) as f:
            known = {l.split(" #", 1)[0].rstrip() for l in f if l.strip() and not l.startswith("#")}
    failed = bool(stale)
    for line in stale:
        print(line)
    seen = set()
    for key, line in problems:
        seen.add(key)
        if key in known:
            continue
        print(line)
        failed = True
    for key in sorted(known - seen):
        shown = key if ": weak symbol " in key else key.split(":", 1)[0]
        print("%s: listed in %s but no longer found; take it off the list" % (shown, baseline))
        failed = True
    if failed:
        return 1
    print("check-layers: %d folders, no include against the layers and no weak symbol%s" %
          (len(layers.folders), " beyond the %d known" % len(known) if known else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
