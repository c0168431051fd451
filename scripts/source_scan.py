"""Reads C and C++ sources well enough for the tree's own checks, without a compiler front end.

A source is split into its code (comments removed, string and character literals emptied, preprocessor lines set
apart) and read statement by statement at namespace and class scope, where declarations and definitions stand;
inside a function body or an initialiser every name is a use. What the checks get for each file:
  - definitions: functions defined here (name, line, the class they belong to, whether virtual or an operator);
  - declarations: names declared at namespace or class scope without a body;
  - variables: variables defined at namespace scope;
  - uses: every other occurrence of a name, with the function it stands in (so a call of itself is told apart);
  - weak: the symbols made weak here (by attribute, pragma or a macro that stands for the attribute).
The checks' list files (exceptions with their reasons, baselines) are read here too.
"""
import os
import re

SOURCE_ENDINGS = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".inc", ".inl")

TOKEN = re.compile(r"[A-Za-z_]\w*|\"\"|''|::|->|\[\[|\]\]|\d[\w.']*|\S")
KEYWORDS = {
    "if", "else", "while", "for", "do", "switch", "case", "default", "return", "break", "continue", "goto",
    "sizeof", "alignof", "decltype", "typeid", "new", "delete", "throw", "catch", "try", "static_assert",
    "static_cast", "dynamic_cast", "const_cast", "reinterpret_cast", "noexcept", "alignas", "co_return",
    "co_await", "co_yield", "requires",
}
QUALIFIERS = {"const", "volatile", "noexcept", "override", "final", "throw", "mutable", "&", "&&"}
WEAK_ATTRIBUTE = re.compile(r"__attribute__\s*\(\((?:[^()]|\([^()]*\))*\b(?:__)?weak(?:__)?\b")
WEAK_STANDARD = re.compile(r"\[\[\s*(?:gnu::)?(?:__)?weak(?:__)?\s*\]\]")
PRAGMA_WEAK = re.compile(r"^\s*#\s*pragma\s+weak\s+([A-Za-z_]\w*)")
DEFINE = re.compile(r"^\s*#\s*define\s+([A-Za-z_]\w*)(\([^)]*\))?\s*(.*)$", re.S)


LEXEME = re.compile(r"""
    (?P<nl>\n)
  | (?P<line>//[^\n]*)
  | (?P<block>/\*.*?(?:\*/|\Z))
  | (?P<raw>(?<![\w])(?:u8|u|U|L)?R"(?P<delim>[^()\\\s]{0,16})\(.*?(?:\)(?P=delim)"|\Z))
  | (?P<str>"(?:[^"\\\n]|\\.)*"?)
  | (?P<chr>(?<![\w'])'(?:[^'\\\n]|\\.){1,4}'?)
  | (?P<hash>\#)
  | (?P<other>[^\n/"'R#]+|.)
""", re.S | re.M | re.X)


def split_source(text, keep_strings=False):
    """Returns (code, directives, strings): the code with comments blanked, literals emptied and preprocessor
    lines blanked (newlines kept, so offsets give the same line numbers); the preprocessor lines as
    (line number, text without comments); and, with keep_strings, the literals' contents as (line, text)."""
    out = []
    strings = []
    directives = []
    line = 1
    directive = None  # (index in out where a preprocessor line began, its line number)
    at_line_start = True
    for m in LEXEME.finditer(text):
        kind = m.lastgroup
        s = m.group(0)
        if kind == "nl":
            if directive is not None and not (out and out[-1].endswith("\\")):
                body = "".join(out[directive[0]:])
                directives.append((directive[1], body.replace("\\\n", " ")))
                out[directive[0]:] = ["".join(ch if ch == "\n" else " " for ch in body)]
                directive = None
            out.append(s)
            line += 1
            at_line_start = True
        elif kind == "line":
            out.append(" " * len(s))
        elif kind == "block" or kind == "raw" or kind == "str" or kind == "chr":
            breaks = s.count("\n")
            if kind == "block":
                out.append(" " * len(s) if not breaks else "".join(ch if ch == "\n" else " " for ch in s))
            else:
                if keep_strings and kind != "chr":
                    strings.append((line, s))
                out.append(("''" if kind == "chr" else '""') + "\n" * breaks)
            line += breaks
        elif kind == "hash":
            if directive is None and at_line_start:
                directive = (len(out), line)
            at_line_start = False
            out.append(s)
        else:
            if at_line_start and not s.isspace():
                at_line_start = False
            out.append(s)
    if directive is not None:
        body = "".join(out[directive[0]:])
        directives.append((directive[1], body))
        out[directive[0]:] = ["".join(ch if ch == "\n" else " " for ch in body)]
    return "".join(out), directives, strings


def weak_macros(directives, known=()):
    """The names of macros (of these preprocessor lines) that stand for the weak attribute, given the ones
    already known: a macro whose body holds the attribute, or a known weak macro."""
    found = set()
    for _, text in directives:
        m = DEFINE.match(text)
        if not m:
            continue
        name, body = m.group(1), m.group(3)
        if WEAK_ATTRIBUTE.search(body) or WEAK_STANDARD.search(body) or \
                any(t in known for t in re.findall(r"[A-Za-z_]\w*", body)):
            found.add(name)
    return found


class Scan:
    def __init__(self):
        self.definitions = []   # (name, line, class name or None, virtual, special: reached by the language)
        self.declarations = []  # (name, line)
        self.variables = []     # (name, line)
        self.uses = []          # (name, line, enclosing function or None)
        self.weak = []          # (name, line, kind) with kind "function declaration", "function", "variable"...
        self.macros = []        # (name, line) of every #define
        self.strings = []       # (line, literal) when the scan keeps string literals


def tokens_of(code):
    line = 1
    last = 0
    for m in TOKEN.finditer(code):
        line += code.count("\n", last, m.start())
        last = m.start()
        yield m.group(0), line


def skip_group(toks, i, open_, close):
    """The index after the group opened at toks[i]."""
    depth = 0
    while i < len(toks):
        t = toks[i][0]
        if t == open_:
            depth += 1
        elif t == close:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


ENTRY_ATTRIBUTES = ("constructor", "destructor", "__constructor__", "__destructor__", "used", "__used__")


def without_attributes(stmt, weak_names, entry=None):
    """The statement's tokens without attributes; and whether one of them (or a weak macro) made it weak. An
    attribute that makes the loader run the function, or keeps it whatever calls it, is noted in `entry`."""
    out = []
    weak = False
    i = 0
    while i < len(stmt):
        t = stmt[i][0]
        if t in ("__attribute__", "__declspec", "alignas") and i + 1 < len(stmt) and stmt[i + 1][0] == "(":
            j = skip_group(stmt, i + 1, "(", ")")
            if t == "__attribute__" and any(x[0] in ("weak", "__weak__") for x in stmt[i:j]):
                weak = True
            if entry is not None and any(x[0] in ENTRY_ATTRIBUTES for x in stmt[i:j]):
                entry.append(True)
            i = j
            continue
        if t == "[[":
            j = i + 1
            while j < len(stmt) and stmt[j][0] != "]]":
                j += 1
            if any(x[0] in ("weak", "__weak__") for x in stmt[i:j]):
                weak = True
            i = j + 1
            continue
        if t in weak_names:
            weak = True
            i += 1
            continue
        out.append(stmt[i])
        i += 1
    return out, weak


def head_name(stmt, owner=None):
    """For a statement at namespace or class scope: (index of the declared function's name, index of its '(')
    when it declares or defines a function, else None. A name with no type before it is a macro's use."""
    words = [t for t, _ in stmt]
    if "operator" in words:
        j = words.index("operator")
        if j == 0:
            return None
        paren = j + 3 if j + 1 < len(words) and words[j + 1] == "(" else j + 1
        while paren < len(words) and words[paren] != "(":
            paren += 1
        return (j, paren) if paren < len(words) else None
    depth_angle = 0
    for i, (t, _) in enumerate(stmt):
        if t == "=":
            return None
        if t == "<":
            depth_angle += 1
        elif t == ">":
            depth_angle = max(0, depth_angle - 1)
        if t == "(" and depth_angle == 0:
            k = i - 1
            if k < 0:
                return None
            name = stmt[k][0]
            if name == ">" or name == ")" or not re.match(r"[A-Za-z_~]", name):
                # operator(), operator< ... or a call through a pointer: name it by "operator".
                j = k
                while j >= 0 and stmt[j][0] != "operator":
                    j -= 1
                return (j, i) if j >= 0 and j > 0 else None
            if name in KEYWORDS:
                return None
            start = k
            while start >= 2 and stmt[start - 1][0] == "::":
                start -= 2
            if start >= 1 and stmt[start - 1][0] == "~":
                return (k, i)
            if start == 0 and start == k and name != owner:
                return None
            return (k, i)
    return None


def scan(text, weak_names=frozenset(), keep_strings=False):
    """Scans one source (see the module's note)."""
    code, directives, strings = split_source(text, keep_strings)
    result = Scan()
    for line, d in directives:
        m = PRAGMA_WEAK.match(d)
        if m:
            result.weak.append((m.group(1), line, "pragma"))
            continue
        if re.match(r"\s*#\s*(include|pragma|line|error|warning)\b", d):
            continue
        m = DEFINE.match(d)
        skip = None
        if m:
            skip = m.group(1)
            result.macros.append((skip, line))
        for t in re.findall(r"[A-Za-z_]\w*", d.split("#", 1)[1]):
            if t != skip and t not in ("define", "if", "ifdef", "ifndef", "elif", "defined", "undef"):
                result.uses.append((t, line, None))
    result.strings = strings
    for line, s in strings:
        for t in re.findall(r"[A-Za-z_]\w*", s):
            result.uses.append((t, line, None))

    toks = list(tokens_of(code))
    # The brace stack: ("ns", None), ("class", name) where statements declare; ("body", function) and
    # ("other", None) where every name is a use.
    stack = []
    stmt = []
    i = 0
    n = len(toks)

    def scope():
        return stack[-1][0] if stack else "ns"

    def current_function():
        for kind, what in reversed(stack):
            if kind == "body":
                return what
        return None

    def close_statement(end):
        """Reads a statement at namespace or class scope that ended with `end` (';' or '{' or '}')."""
        entry = []
        plain, weak = without_attributes(stmt, weak_names, entry)
        head = head_name(plain, stack[-1][1] if stack and stack[-1][0] == "class" else None)
        declared = None  # index in plain of a declared or defined name
        if head is not None:
            k, paren = head
            name = plain[k][0]
            declared = k
            if end == "{" and not any(t == "=" for t, _ in plain[:k]):
                special = name.startswith("operator") or name == "~" or (k > 0 and plain[k - 1][0] == "~")
                owner = stack[-1][1] if stack and stack[-1][0] == "class" else None
                if k >= 2 and plain[k - 1][0] == "::":
                    owner = plain[k - 2][0]
                if owner is not None and name == owner.split("<")[0]:
                    special = True  # a constructor
                if entry:
                    special = True  # the loader runs it
                virtual = any(t in ("virtual", "override") for t, _ in plain)
                result.definitions.append((name, plain[k][1], owner, virtual, special))
                if weak:
                    result.weak.append((name, plain[k][1], "function"))
                kind = ("body", name)
            else:
                result.declarations.append((name, plain[k][1]))
                if weak:
                    result.weak.append((name, plain[k][1], "function declaration"))
                kind = None
            # Every other name is a use (parameter types, default values, the initialiser list).
            for j, (t, l) in enumerate(plain):
                if j != declared and re.match(r"[A-Za-z_]", t):
                    result.uses.append((t, l, name if kind else None))
            return kind
        # Variables or a type: each declared name is the last name of its declarator (declarators are apart at
        # commas outside brackets) before '=', '[', '{' or ':'.
        names = [j for j, (t, _) in enumerate(plain) if re.match(r"[A-Za-z_]", t)]
        first = plain[0][0] if plain else ""
        declared_at = []
        words = [t for t, _ in plain]
        if first not in ("using", "typedef", "namespace", "class", "struct", "union", "enum", "friend", "template",
                         "return", "static_assert"):
            depth, seg_start, stopped, seg_names = 0, 0, False, []
            for j, t in enumerate(words + [","]):
                if t in ("(", "[", "{", "<") and not (t == "<" and stopped):
                    if t == "(" and not stopped:
                        seg_names = []
                        break  # a macro's use or a pointer to a function: every name in it is a use
                    if t == "[" and depth == 0 and not stopped:
                        stopped = True
                    depth += 1
                    continue
                if t in (")", "]", "}", ">") and depth > 0:
                    depth -= 1
                    continue
                if depth:
                    continue
                if t in ("=", ":") and not stopped:
                    stopped = True
                    continue
                if t == ",":
                    if seg_names and (declared_at or len(seg_names) >= 2):
                        declared_at.append(seg_names[-1])
                    seg_names, stopped = [], False
                    continue
                if not stopped and re.match(r"[A-Za-z_]", t):
                    seg_names.append(j)
        for k in declared_at:
            name = plain[k][0]
            if "extern" in words[:k] and "=" not in words:
                if weak:
                    result.weak.append((name, plain[k][1], "variable declaration"))
            elif scope() == "ns" or "static" in words[:k]:
                result.variables.append((name, plain[k][1]))
                if weak:
                    result.weak.append((name, plain[k][1], "variable"))
        if weak and not declared_at and names:
            result.weak.append((plain[names[-1]][0], plain[names[-1]][1], "symbol"))
        taken = set(declared_at)
        for j in names:
            if j not in taken:
                result.uses.append((plain[j][0], plain[j][1], None))
        return None

    def weak_group(toks, at):
        """Whether the attribute group at toks[at] names weak."""
        j = skip_group(toks, at + 1, "(", ")") if toks[at][0] == "__attribute__" else at + 1
        if toks[at][0] == "[[":
            while j < n and toks[j][0] != "]]":
                j += 1
        return any(x[0] in ("weak", "__weak__") for x in toks[at:j])

    def weak_in_body(toks, at):
        """A weak declaration inside a function: the name before its '(' or its end."""
        start = at
        while start > 0 and toks[start - 1][0] not in (";", "{", "}"):
            start -= 1
        j = at
        while j < n and toks[j][0] not in (";", "{", "=", "}"):
            j += 1
        plain, _ = without_attributes(toks[start:j], weak_names)
        head = head_name(plain)
        names = [x for x in plain if re.match(r"[A-Za-z_]", x[0])]
        if head is not None:
            result.weak.append((plain[head[0]][0], plain[head[0]][1], "function declaration"))
        elif names:
            result.weak.append((names[-1][0], names[-1][1], "symbol"))

    while i < n:
        t, line = toks[i]
        kind = scope()
        if kind in ("body", "other"):
            if t == "{":
                stack.append((kind, stack[-1][1]))
            elif t == "}":
                stack.pop()
            elif re.match(r"[A-Za-z_]", t):
                result.uses.append((t, line, current_function()))
                if t in weak_names or (t == "__attribute__" and weak_group(toks, i)):
                    weak_in_body(toks, i)
            elif t == "[[" and weak_group(toks, i):
                weak_in_body(toks, i)
            i += 1
            continue
        # Namespace or class scope: gather the statement.
        if t == ";":
            close_statement(";")
            stmt = []
        elif t == "}":
            if stmt:
                close_statement(";")
                stmt = []
            if stack:
                stack.pop()
        elif t == "{":
            words = [x for x, _ in stmt]
            init_list = False
            if stmt and re.match(r"[A-Za-z_>]", words[-1]) and ")" in words:
                # `name{value}` in a constructor's initialiser list, before its body.
                close = max(j for j, w in enumerate(words) if w == ")")
                init_list = ":" in words[close:] or any(w == ":" for w in words)
            if init_list and words[-1] not in ("const", "override", "final", "noexcept", "mutable"):
                end = skip_group(toks, i, "{", "}")
                stmt.extend(toks[i:end])
                i = end
                continue
            if "namespace" in words or (words[:2] == ["extern", '""'] and "(" not in words):
                stack.append(("ns", None))
                stmt = []
            elif any(w in ("class", "struct", "union") for w in words) and "(" not in words and "=" not in words:
                name = None
                for j, w in enumerate(words):
                    if w in ("class", "struct", "union"):
                        rest = [x for x in words[j + 1:] if re.match(r"[A-Za-z_]", x) and x not in ("final",)]
                        name = rest[0] if rest else None
                for x in stmt:
                    if re.match(r"[A-Za-z_]", x[0]) and x[0] != name:
                        result.uses.append((x[0], x[1], None))
                stack.append(("class", name))
                stmt = []
            elif "enum" not in words and stmt and head_name(without_attributes(stmt, weak_names)[0],
                                                            stack[-1][1] if kind == "class" else None):
                got = close_statement("{")
                stack.append(got if got else ("other", None))
                stmt = []
            elif "enum" in words or not stmt:
                for x in stmt:
                    if re.match(r"[A-Za-z_]", x[0]):
                        result.uses.append((x[0], x[1], None))
                stack.append(("other", None))
                stmt = []
            elif "=" in words or "(" not in words:
                # A variable with its initialiser (`T table[] = {...}`, `int x{3}`): the names inside are uses.
                close_statement(";")
                stack.append(("other", None))
                stmt = []
            else:
                for x in stmt:
                    if re.match(r"[A-Za-z_]", x[0]):
                        result.uses.append((x[0], x[1], None))
                stack.append(("other", None))
                stmt = []
        else:
            stmt.append((t, line))
        i += 1
    if stmt:
        close_statement(";")
    return result


def read_list(path, form=None):
    """The entries of one of the checks' list files, {entry: note}, from lines `entry  # note` (lines starting
    with # are comments; a missing file is an empty list). With form (e.g. "path: name  # reason"), every entry
    must be `path: name` with its reason, else the check stops naming the file, the line and the form."""
    entries = {}
    if not path or not os.path.isfile(path):
        return entries
    with open(path) as f:
        for number, line in enumerate(f, 1):
            text = line.strip()
            if not text or text.startswith("#"):
                continue
            entry, _, note = text.partition(" #")
            entry = entry.strip()
            if form and (": " not in entry or not note.strip()):
                raise SystemExit("%s:%d: expected '%s'" % (path, number, form))
            entries[entry] = note.strip()
    return entries
