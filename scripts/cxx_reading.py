# Reads C++ sources as the process-state check needs them: comments, literals and preprocessor
# lines removed, the text cut into tokens, and the parts of a declaration (its declarator, its
# type's constness, its name) picked out of a statement's tokens.
import re

TOKEN = re.compile(r"""
    (?P<ws>\s+)
  | (?P<str>"")
  | (?P<id>[A-Za-z_]\w*)
  | (?P<num>\.?\d(?:[\w.']|[eEpP][+-])*)
  | (?P<op>::|->|\[\[|\]\]|>>|[{}()\[\];:,<>=*&~.?!+\-/%^|])
  | (?P<other>.)
""", re.VERBOSE)
STORAGE = {"static", "thread_local"}


def strip(text):
    """The text with comments, literals and preprocessor lines blanked (line breaks kept); a string
    literal becomes `""`, a character literal `0`."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if c == "\n":
            line_start = True
            out.append(c)
            i += 1
            continue
        if line_start and c == "#":
            while i < n and text[i] != "\n":  # a directive, with its continuation lines
                if text.startswith("\\\n", i):
                    out.append("\n")
                    i += 2
                else:
                    i += 1
            continue
        if not c.isspace():
            line_start = False
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end))
            i = end
            continue
        raw = re.match(r'(?:u8|u|U|L)?R"([^ ()\\\t\n]{0,16})\(', text[i:i + 24])
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = ")" + raw.group(1) + '"'
            end = text.find(close, i)
            end = n if end < 0 else end + len(close)
            out.append(' "" ' + "\n" * text.count("\n", i, end))
            i = end
            continue
        if c in "\"'" and not (c == "'" and i > 0 and text[i - 1].isalnum()):  # 1'000 is a number
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(' "" ' if c == '"' else " 0 ")
            i = j + 1
            continue
        out.append(c)
        i += 1
    return "".join(out)


def tokens(text):
    line = 1
    for m in TOKEN.finditer(strip(text)):
        value = m.group()
        if m.lastgroup == "ws":
            line += value.count("\n")
        elif value == ">>":  # closes two template argument lists
            yield ">", line
            yield ">", line
        else:
            yield value, line


def is_name(tok):
    return re.match(r"[A-Za-z_]\w*$", tok) is not None


def group_end(toks, i, open_, close):
    """The index after the group that opens at toks[i]."""
    depth = 0
    while i < len(toks):
        if toks[i] == open_:
            depth += 1
        elif toks[i] == close:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def first_at_top(toks, wanted):
    """The first of `wanted` outside parentheses, brackets and template arguments."""
    paren = angle = 0
    for i, t in enumerate(toks):
        if paren == 0 and angle == 0 and t in wanted:
            return i, t
        if t in ("(", "["):
            paren += 1
        elif t in (")", "]"):
            paren -= 1
        elif t == "<" and paren == 0:
            angle += 1
        elif t == ">" and paren == 0 and angle:
            angle -= 1
    return None, None


def is_declarator_group(toks, i):
    """Whether the `(` at toks[i] opens a declarator such as `(*name)` or `(&name)`."""
    j = i + 1
    if j >= len(toks) or toks[j] not in ("*", "&"):
        return False
    j += 1
    while j < len(toks) and toks[j] in ("const", "*"):
        j += 1
    return j + 1 < len(toks) and is_name(toks[j]) and toks[j + 1] == ")"


def holds_values(toks, i):
    """Whether the parenthesised group at toks[i] holds values (a variable's initializer) rather
    than parameters (a function's declaration): a literal begins one of its items."""
    inner = toks[i + 1:group_end(toks, i, "(", ")") - 1]
    if not inner:
        return False
    starts = [inner[0]]
    depth = 0
    for j, t in enumerate(inner[:-1]):
        if t in ("(", "[", "{", "<"):
            depth += 1
        elif t in (")", "]", "}", ">") and depth:
            depth -= 1
        elif t == "," and depth == 0:
            starts.append(inner[j + 1])
    return any(s in ('""', "true", "false", "nullptr", "-", "&", "{", "[") or s[0].isdigit() for s in starts)


def declarator(toks):
    """The tokens of a declaration up to its initializer or parameter list, template arguments left out."""
    out = []
    depth = 0
    for i, t in enumerate(toks):
        if t == "<":
            depth += 1
        elif t == ">" and depth:
            depth -= 1
        elif depth == 0:
            if t in ("=", "{", ";", "[", ","):
                break
            if t == "(" and not is_declarator_group(toks, i):
                break
            out.append(t)
    return out


def is_constant(toks):
    part = declarator(toks)
    if "constexpr" in part:
        return True
    stars = [i for i, t in enumerate(part) if t == "*"]
    return "const" in (part[stars[-1] + 1:] if stars else part)


def declared_name(toks):
    names = [t for t in declarator(toks) if is_name(t) and t not in STORAGE]
    return names[-1] if names else "?"


def without_prefix(stmt):
    """The statement without leading attributes, `alignas(...)`, `extern "C"` and template heads."""
    i = 0
    while i < len(stmt):
        t = stmt[i]
        if t == "[[":
            while i < len(stmt) and stmt[i] != "]]":
                i += 1
            i += 1
        elif t == "alignas" and stmt[i + 1:i + 2] == ["("]:
            i = group_end(stmt, i + 1, "(", ")")
        elif t == "extern" and stmt[i + 1:i + 2] == ['""']:
            i += 2
        elif t == "template" and stmt[i + 1:i + 2] == ["<"]:
            i = group_end(stmt, i + 1, "<", ">")
        else:
            break
    return stmt[i:]


def inner_braces_folded(stmt):
    out = []
    depth = 0
    for t in stmt:
        if t == "{":
            if depth == 0:
                out.append(t)
            depth += 1
        elif t == "}":
            depth -= 1
            if depth == 0:
                out.append(t)
        elif depth == 0:
            out.append(t)
    return out
