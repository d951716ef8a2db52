#!/usr/bin/env python3
# Fails when a source file includes a header of a module its library does not link.
#
# The layers are the module declarations of CMakeLists.txt (`tembrel_module(NAME DIRS ... DEPS ...)`),
# read here, so the build and this check never disagree. A module's files may include their own
# module and every module its DEPS and PRIVATE_DEPS reach; the DEPS must form no cycle (a cycle is a
# dependency that points up the layers). Tests and benchmarks (*_test, *_itest, *_xtest, *_bench,
# test_*, testing/ folders) may also include what the module's TEST_DEPS reach and the shared test
# helpers; production code never includes a module that only tests may link (cmake/Modules.cmake
# lists them). src/main.cpp, helper/ and tests/ sit above everything.
#
#   check-layers.py [--root DIR]   check the tree at DIR (default: this repository)
#   check-layers.py --self-test    check that faults in a copy of this tree's tables are caught
import argparse
import pathlib
import re
import shutil
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
MODULE_CALL = re.compile(r"^\s*tembrel_module\(([^)]*)\)", re.M)
TEST_ONLY_SET = re.compile(r"^\s*set\(TEMBREL_TEST_ONLY_MODULES([^)]*)\)", re.M)
KEYWORDS = ("DIRS", "DEPS", "PRIVATE_DEPS", "TEST_DEPS", "EXCLUDE")


def cmake_words(text):
    """The words of a CMake argument list, comments dropped."""
    return [w for line in text.splitlines() for w in line.split("#", 1)[0].split()]


class Modules:
    """The module declarations of a tree: each module's folders and the modules it links."""

    def __init__(self, root):
        self.decl = {}  # name -> {keyword: [words]}
        text = (root / "CMakeLists.txt").read_text()
        for m in MODULE_CALL.finditer(text):
            words = cmake_words(m.group(1))
            args = {k: [] for k in KEYWORDS}
            key = None
            for w in words[1:]:
                if w in KEYWORDS:
                    key = w
                elif key:
                    args[key].append(w)
            self.decl[words[0]] = args
        found = TEST_ONLY_SET.search((root / "cmake" / "Modules.cmake").read_text())
        self.test_only = set(cmake_words(found.group(1))) if found else set()
        # Folders as includes name them: relative to src/, or to the root for folders beside it.
        self.folder = {}
        for name, args in self.decl.items():
            for d in args["DIRS"]:
                self.folder[d.removeprefix("src/")] = name

    def module_deps(self, name, *keys):
        """The modules (not third-party targets) named by `keys` of module `name`."""
        return [d for k in keys for d in self.decl[name][k] if "::" not in d]

    def reach(self, starts):
        """Every module reachable through DEPS and PRIVATE_DEPS from `starts`, themselves included."""
        seen, todo = set(), list(starts)
        while todo:
            m = todo.pop()
            if m in seen or m not in self.decl:
                continue
            seen.add(m)
            todo.extend(self.module_deps(m, "DEPS", "PRIVATE_DEPS"))
        return seen

    def module_of(self, path):
        """The module whose folder holds `path` most closely, or None."""
        parts = path.split("/")
        for n in range(len(parts) - 1, 0, -1):
            name = self.folder.get("/".join(parts[:n]))
            if name:
                return name
        return None

    def faults(self):
        """Declarations that cannot be layers: unknown modules, test-only links, cycles."""
        out = []
        # TEST_DEPS may also name the shared test libraries of tests/support, which are no modules.
        for name in self.decl:
            for key in ("DEPS", "PRIVATE_DEPS"):
                for dep in self.module_deps(name, key):
                    if dep not in self.decl:
                        out.append(f"CMakeLists.txt: module {name} names the unknown module {dep} in {key}")
                    elif dep in self.test_only:
                        out.append(f"CMakeLists.txt: module {name} links {dep}, which only tests may link")
        # A module that reaches itself has a dependency pointing up; name one cycle per module on it.
        reported = set()
        for name in self.decl:
            path = self._cycle_from(name)
            if path and not reported.intersection(path):
                reported.update(path)
                out.append("CMakeLists.txt: the module DEPS go round in a circle (a dependency points up the "
                           "layers): " + " -> ".join(path + [path[0]]))
        return out

    def _cycle_from(self, start):
        """The modules of a path from `start` back to itself, or None."""
        parent, todo = {start: None}, [start]
        while todo:
            m = todo.pop()
            for dep in self.module_deps(m, "DEPS", "PRIVATE_DEPS"):
                if dep == start:
                    path = [m]
                    while parent[path[-1]] is not None:
                        path.append(parent[path[-1]])
                    return path[::-1]
                if dep in self.decl and dep not in parent:
                    parent[dep] = m
                    todo.append(dep)
        return None

    def layers(self):
        """The modules by layer, lowest first: each one above everything it links."""
        level = {}

        def depth(m, stack=()):
            if m not in level:
                if m in stack:  # a cycle, reported by faults()
                    return 0
                deps = [d for d in self.module_deps(m, "DEPS", "PRIVATE_DEPS") if d in self.decl]
                level[m] = 1 + max((depth(d, stack + (m,)) for d in deps), default=-1)
            return level[m]

        for m in self.decl:
            depth(m)
        groups = [[] for _ in range(max(level.values(), default=-1) + 1)]
        for m in self.decl:
            groups[level[m]].append(m)
        return " < ".join(" ".join(g) for g in groups)


def is_test(rel):
    name = rel.name
    return (re.search(r"_(test|itest|xtest|bench)\.cpp$", name) is not None or name.startswith("test_")
            or "testing" in rel.parts or rel.parts[0] == "tests")


def check(root):
    """The faults of the tree at `root`, one line each."""
    mods = Modules(root)
    faults = mods.faults()
    allowed, allowed_in_tests = {}, {}
    for name in mods.decl:
        allowed[name] = mods.reach([name])
        allowed_in_tests[name] = allowed[name] | mods.reach(mods.module_deps(name, "TEST_DEPS"))
    files = [p for d in ("src", "manifest", "helper", "tests") if (root / d).is_dir()
             for p in sorted((root / d).rglob("*")) if p.suffix in (".cpp", ".hpp", ".h")]
    for path in files:
        rel = path.relative_to(root)
        own = mods.module_of("/".join(rel.parts[1:]) if rel.parts[0] == "src" else rel.as_posix())
        test = is_test(rel)
        for lineno, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = mods.module_of(m.group(1))
            if target is None:
                # generated configuration, or the shared test helpers
                if m.group(1).startswith(("support/", "tests/support/")) and not test:
                    faults.append(f"{rel}:{lineno}: production code includes the test helper {m.group(1)}")
                continue
            if target == own:
                continue
            if target in mods.test_only and not test:
                faults.append(f"{rel}:{lineno}: production code includes {m.group(1)} ({target} is for tests)")
            elif own is not None and target not in (allowed_in_tests if test else allowed)[own]:
                deps = "TEST_DEPS" if test else "DEPS"
                faults.append(f"{rel}:{lineno}: {own} includes {m.group(1)} of {target}, which its {deps} do not reach")
    return faults, mods


def run(root):
    faults, mods = check(root)
    for f in faults:
        print(f)
    if faults:
        print(f"check-layers: {len(faults)} fault(s) against the layers (lowest first: {mods.layers()})")
        return 1
    print("check-layers: includes follow the layers")
    return 0


def self_test():
    """Copies of this tree's tables, each with one fault, must fail; the plain copy must pass."""
    mods = Modules(ROOT)
    linked = {d for name in mods.decl for d in mods.module_deps(name, "DEPS", "PRIVATE_DEPS")}
    lowest = next(n for n in mods.decl if not mods.module_deps(n, "DEPS", "PRIVATE_DEPS"))
    highest = next(n for n in reversed(list(mods.decl)) if n not in linked)
    fake = sorted(mods.test_only & mods.decl.keys())[0]
    # A module whose tests link a test-only module that its library does not reach.
    tested = next(n for n in mods.decl if fake in set(mods.module_deps(n, "TEST_DEPS")) - mods.reach([n]))

    def folder(name):
        return mods.decl[name]["DIRS"][0]

    def dep_added(module, dep):
        def edit(tree):
            cmake = tree / "CMakeLists.txt"
            text = cmake.read_text()
            call = re.search(rf"tembrel_module\({module}\s[^)]*", text)
            new = re.sub(r"\bDEPS\b", f"DEPS {dep}", call.group(0), count=1)
            cmake.write_text(text[:call.start()] + new + text[call.end():])
        return edit

    def source(rel, module):
        def edit(tree):
            (tree / rel).parent.mkdir(parents=True, exist_ok=True)
            (tree / rel).write_text(f'#include "{folder(module).removeprefix("src/")}/x.hpp"\n')
        return edit

    cases = [
        # (what, edit of the copy, a text the one fault must show; None: the copy passes)
        ("the tables as they are", lambda tree: None, None),
        (f"{lowest} links {highest}", dep_added(lowest, highest), "go round in a circle"),
        (f"{highest} links the test-only {fake}", dep_added(highest, fake), f"links {fake}, which only tests"),
        (f"{lowest} links no such module", dep_added(lowest, "no_such_module"), "unknown module no_such_module"),
        (f"a file of {lowest} includes {highest}", source(f"{folder(lowest)}/upward.cpp", highest),
         f"{lowest} includes"),
        (f"a test of {lowest} includes {highest}", source(f"{folder(lowest)}/upward_test.cpp", highest),
         f"{lowest} includes"),
        (f"a file of {tested} includes {fake}", source(f"{folder(tested)}/uses_fake.cpp", fake),
         f"({fake} is for tests)"),
        (f"a test of {tested} includes {fake}", source(f"{folder(tested)}/uses_fake_test.cpp", fake), None),
        (f"a testing/ header of {tested} includes {fake}", source(f"{folder(tested)}/testing/uses_fake.hpp", fake),
         None),
    ]
    failed = 0
    for what, edit, expected in cases:
        with tempfile.TemporaryDirectory() as tmp:
            tree = pathlib.Path(tmp)
            shutil.copy(ROOT / "CMakeLists.txt", tree / "CMakeLists.txt")
            (tree / "cmake").mkdir()
            shutil.copy(ROOT / "cmake" / "Modules.cmake", tree / "cmake" / "Modules.cmake")
            edit(tree)
            faults, _ = check(tree)
        if expected is None:
            ok = not faults
        else:
            ok = len(faults) == 1 and expected in faults[0]
        if not ok:
            failed += 1
            print(f"check-layers self-test: {what}: expected {'no fault' if expected is None else expected!r}, got:")
            for f in faults:
                print(f"  {f}")
    if failed:
        print(f"check-layers self-test: {failed} of {len(cases)} case(s) failed")
        return 1
    print(f"check-layers self-test: {len(cases)} cases behave")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", type=pathlib.Path, default=ROOT)
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    return self_test() if args.self_test else run(args.root)


if __name__ == "__main__":
    sys.exit(main())
