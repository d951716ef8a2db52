#!/usr/bin/env python3
# Fails on process-wide mutable state in production code: a mutable function-local `static`, a
# mutable variable at file or namespace level, a mutable `static` data member, or a `thread_local`.
#
# Such a cell is state that the start-up context does not show: whoever needs it reaches for it
# instead of being handed it, and a test that wants a fresh one has to reset a global. The program's
# process state is made in run() and handed down through the start-up context and each part's
# inputs instead.
#
# Allowed, because they are not mutable variables: constants (`const` at the top level of the type,
# `constexpr`, `constinit const`), functions, types, `static` member functions, instance members,
# aliases and templates. A pointer is constant only when the pointer itself is (`const char* const`),
# a reference only when what it names is.
#
# Production code is src/, helper/ and manifest/. Not checked:
#   - tests, benchmarks and test support (*_test, *_itest, *_xtest, *_bench, test_* files, testing/
#     folders): they never reach a program, and each test makes its own state;
#   - src/util/log* and src/util/runtime/: the logger is reachable from everywhere on purpose (a line
#     can be written before anything is set up and after it is torn down), and the runtime holds what
#     the C++ runtime itself hands out without context (the blocking pool of code that runs outside a
#     Runtime, and the hooks that uncaught failures and std::terminate reach);
#   - src/crash/fatal_signal*: a signal handler reaches nothing but process-wide memory, so what it
#     writes is prepared there at install.
#
# The reading is token based (comments, literals and preprocessor lines removed; braces told apart as
# namespace, class, function, enum or initializer; scripts/cxx_reading.py), which is all the code of
# this tree needs.
# `--self-test` runs the script over its own table of cases.
import pathlib
import re
import sys

from cxx_reading import (STORAGE, strip, tokens, is_name, group_end, first_at_top, is_declarator_group, holds_values,
                         declarator, is_constant, declared_name, without_prefix, inner_braces_folded)

ROOT = pathlib.Path(__file__).resolve().parent.parent
CHECKED = ("src", "helper", "manifest")
SOURCE = (".cpp", ".hpp", ".h")
GROUND = ("src/util/log", "src/util/runtime/", "src/crash/fatal_signal")

CLASS_KEYS = {"class", "struct", "union"}
NOT_VARIABLE = {"using", "typedef", "static_assert", "friend", "namespace", "concept", "operator", "asm"}
# Where a statement begins inside a function: after one of these tokens.
STATEMENT_START = {";", "{", "}", ":", "]]"}


def is_checked(rel):
    posix = rel.as_posix()
    if rel.parts[0] not in CHECKED or rel.suffix not in SOURCE or posix.startswith(GROUND):
        return False
    name = rel.name
    is_test = re.search(r"_(test|itest|xtest|bench)\.cpp$", name) or name.startswith("test_")
    return not (is_test or "testing" in rel.parts)


# ---- judging ----

def judge_declaration(stmt, scope):
    """The fault of a declaration at namespace or class level, or None."""
    body = without_prefix(inner_braces_folded(stmt))
    if not body or body[0] in NOT_VARIABLE or body[0] == "template" or "operator" in body:
        return None  # an alias, a friend, an explicit instantiation, ...
    if body[0] in CLASS_KEYS or body[0] == "enum":
        return None  # a type or its forward declaration
    if scope == "class" and not set(body) & STORAGE:
        return None  # an instance member
    index, tok = first_at_top(body, {"(", "=", "{"})
    if tok == "(" and not is_declarator_group(body, index) and not holds_values(body, index):
        return None  # a function
    if tok is None and len([t for t in declarator(body) if is_name(t)]) < 2:
        return None  # a macro's use, not a declaration
    if is_constant(body):
        return None
    if "thread_local" in body:
        kind = "thread_local"
    else:
        kind = "static data member" if scope == "class" else "namespace-level variable"
    return f"mutable {kind} `{declared_name(body)}`"


def judge_local(decl):
    """The fault of a `static` or `thread_local` declaration inside a function, or None."""
    body = without_prefix(decl)
    if is_constant(body):
        return None
    kind = "thread_local" if "thread_local" in body else "function-local static"
    return f"mutable {kind} `{declared_name(body)}`"


def brace_kind(stmt, scope):
    """What a `{` opens, given the statement before it."""
    body = without_prefix(stmt)
    head = body[0] if body else None
    if scope in ("function", "block"):
        if head in CLASS_KEYS and "(" not in body and "=" not in body:
            return "class"
        return "enum" if head == "enum" else "block"
    if "namespace" in body[:2] or stmt == ["extern", '""']:
        return "namespace"
    if head == "enum":
        return "enum"
    is_class = head in CLASS_KEYS or (head == "friend" and body[1:2] and body[1] in CLASS_KEYS)
    if is_class and "(" not in body and "=" not in body:
        return "class"
    if head in ("concept", "requires"):
        return "init"
    index, tok = first_at_top(body, {"(", "="})
    if tok == "(" and not holds_values(body, index):
        after = body[group_end(body, index, "(", ")"):]
        if ":" in after and body[-1] not in (")", "}"):
            return "init"  # a constructor's member initializer
        return "function"
    return "init"


def scan(text):
    """The faults of one source text, as (line, message)."""
    toks = list(tokens(text))
    faults = []
    # a scope: [kind, statement tokens so far, line of the statement's first token]
    stack = [["namespace", [], 0]]
    prev = ";"
    i = 0
    while i < len(toks):
        t, line = toks[i]
        kind, stmt = stack[-1][0], stack[-1][1]
        if kind in ("function", "block", "init", "enum"):
            if t in STORAGE and prev in STATEMENT_START and kind != "enum":
                j = i
                while j < len(toks) and toks[j][0] not in (";", "=", "{"):
                    j += 1
                fault = judge_local([x for x, _ in toks[i:j]])
                if fault:
                    faults.append((line, fault))
            if t == "{":
                stack.append([brace_kind(stmt, kind) if kind in ("function", "block") else "init", [], line])
            elif t == "}":
                stack.pop()
                close(stack, kind)
            elif t == ";":
                stack[-1][1] = []
            else:
                stmt.append(t)
            prev = t
            i += 1
            continue
        # namespace or class level
        if t in ("public", "private", "protected") and not stmt and toks[i + 1:i + 2] and toks[i + 1][0] == ":":
            prev = ":"
            i += 2
            continue
        if not stmt:
            stack[-1][2] = line
        if t == "{":
            # inside parentheses a brace is a value (a default argument, a lambda)
            open_parens = stmt.count("(") + stmt.count("[") - stmt.count(")") - stmt.count("]")
            sub = "init" if open_parens > 0 else brace_kind(stmt, kind)
            stmt.append("{")
            stack.append([sub, [], line])
        elif t == "}":
            stack.pop()
            if not stack:
                break  # unbalanced: the rest of the file is not read
            close(stack, kind)
        elif t == ";":
            fault = judge_declaration(stmt, kind) if stmt else None
            if fault:
                faults.append((stack[-1][2], fault))
            stack[-1][1] = []
        else:
            stmt.append(t)
        prev = t
        i += 1
    return faults


def close(stack, closed_kind):
    """After a `}`: a function or namespace body, or a block in a function, ends the statement it
    belongs to; a class body or an initializer leaves it open up to its `;`."""
    outer = stack[-1]
    in_function = closed_kind == "block" and outer[0] in ("function", "block")
    if closed_kind in ("function", "namespace") or in_function:
        outer[1] = []
    else:
        outer[1].append("}")


# ---- the check and its own cases ----

# (code, the names it must report); every other declaration in the code must pass.
CASES = [
    ("int hits = 0;", ["hits"]),
    ("namespace { std::mutex g_mu; std::optional<int> g_value; }", ["g_mu", "g_value"]),
    ("std::atomic<std::int64_t> last{0};", ["last"]),
    ("auto on_event = [](int x) { return x; };", ["on_event"]),
    ("extern char** environ;", ["environ"]),
    ("void f() { static int count = 0; ++count; }", ["count"]),
    ("void f() { static std::mutex mu; static const int limit = 3; static constexpr int n = 2; }", ["mu"]),
    ("Record& record() { static Record r; return r; }", ["r"]),
    ("void f() { static GuiCheck check(&counts, [](std::string t) { report(t); }); }", ["check"]),
    ("void f() { if (x) { static bool once = true; } }", ["once"]),
    ("const char* name() { static const char* text = \"x\"; return text; }", ["text"]),
    ("const char* name() { static const char* const text = \"x\"; return text; }", []),
    ("struct S { static int made; static const int cap = 3; static S& get(); int own = 0; };", ["made"]),
    ("class C { public: static inline std::atomic<int> n{0}; private: int m_; };", ["n"]),
    ("thread_local int depth = 0;", ["depth"]),
    ("void f() { thread_local std::string scratch; }", ["scratch"]),
    ("std::string label(\"x\");", ["label"]),
    ("constexpr int kLimit = 3; const std::string kName = \"n\"; inline constexpr auto kPi = 3.14;", []),
    ("constinit const int kOnce = 1; const auto kOnEvent = [](int) {};", []),
    ("static const std::vector<Foo*> kFoos{};  std::vector<const char*> const kNames{};", []),
    ("int add(int a, int b = 2); std::expected<int, Error> read(const Json& v, std::array<bool, 7>& d);", []),
    ("std::unique_ptr<Plugin> single(Handler h, std::vector<std::string> args = {}, int n = 0);", []),
    ("void f(int x) { for (int i = 0; i < x; ++i) { int local = i; } }", []),
    ("struct P { int x = 0; std::mutex mu; static void reset(); };", []),
    ("Foo::Foo() : a_{1}, b_(2) { static_cast<void>(a_); }", []),
    ("template <class T> constexpr bool is_small = sizeof(T) < 8;  template <class T> T twice(T v);", []),
    ("enum class Kind : int { A, B };  using Names = std::vector<std::string>;  struct Fwd;", []),
    ("namespace a::b { class X; }  namespace c = a::b;", []),
    ("extern \"C\" { void callback(int); }", []),
    ("TEST_LIKE_MACRO(name) { int x = 0; }", []),
    ("void f() { auto g = [] { static int calls = 0; return ++calls; }; }", ["calls"]),
    ("int n = R\"(static int hidden;)\" ; // static int commented;", ["n"]),
]


def self_test():
    failures = []
    for code, names in CASES:
        got = [re.search(r"`([^`]*)`", m).group(1) for _, m in scan(code)]
        if got != names:
            failures.append(f"  {code}\n    reported {got}, expected {names}")
    if failures:
        print("check-process-state: the self-test failed:\n" + "\n".join(failures))
        return 1
    print(f"check-process-state: self-test passed ({len(CASES)} cases)")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if argv[1:]:
        files = [pathlib.Path(a).resolve() for a in argv[1:]]
    else:
        found = [p for d in CHECKED for p in sorted((ROOT / d).rglob("*")) if p.is_file()]
        files = [p for p in found if is_checked(p.relative_to(ROOT))]
    faults = []
    for path in files:
        rel = path.relative_to(ROOT) if path.is_relative_to(ROOT) else path
        faults += [f"{rel}:{line}: {message}" for line, message in scan(path.read_text(errors="replace"))]
    for f in faults:
        print(f)
    if faults:
        print(f"check-process-state: {len(faults)} mutable process-wide variable(s); the program's process "
              "state is made in run() and handed down through the start-up context and the inputs of its parts")
        return 1
    print("check-process-state: no mutable process-wide variables")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
