#!/usr/bin/env python3
# Fails when a source file includes a header of a layer above its own.
#
# Modules are folders below src/ (manifest/ is the module "manifest"); a file belongs to the module of
# the longest listed folder that holds it. A file may include its own module and the modules of lower
# groups. Tests and benchmarks (*_test, *_itest, *_xtest, *_bench, test_*, testing/ folders) may
# also include the real and fake platform implementations, the headless shell and the test helpers;
# production code never includes a fake or the headless shell. src/main.cpp, helper/ and tests/ sit
# above everything. The allowed directions, lowest layer first:
LAYERS = "util < crash < platform < platform/linux platform/fake < db app_tracker/sampling < api < network < shell < shell/headless shell/gtk manifest screenshot < policy tracker < timer < auth app_tracker < sync < app/settings_manifest app/state < app/session heartbeat realtime < app"

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
GROUPS = [g.split() for g in LAYERS.split("<")]
RANK = {m: i for i, g in enumerate(GROUPS) for m in g}
TOP = len(GROUPS)
TEST_ONLY = {"platform/fake", "shell/headless"}
TEST_EXTRA = {"platform/linux", "platform/fake", "shell/headless"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def module_of(path):
    """The module a path below src/ (or a root folder) belongs to, or None."""
    parts = path.split("/")
    for n in range(len(parts) - 1, 0, -1):
        name = "/".join(parts[:n])
        if name in RANK:
            return name
    return None


def is_test(rel):
    name = rel.name
    return (re.search(r"_(test|itest|xtest|bench)\.cpp$", name) is not None or name.startswith("test_")
            or "testing" in rel.parts or rel.parts[0] == "tests")


def main():
    faults = []
    files = [p for d in ("src", "manifest", "helper", "tests") for p in sorted((ROOT / d).rglob("*"))
             if p.suffix in (".cpp", ".hpp", ".h")]
    for path in files:
        rel = path.relative_to(ROOT)
        own = module_of("/".join(rel.parts[1:])) if rel.parts[0] == "src" else module_of(rel.as_posix())
        rank = RANK[own] if own else TOP
        test = is_test(rel)
        for lineno, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = module_of(m.group(1))
            if target is None:
                # generated configuration, or the shared test helpers
                if m.group(1).startswith(("support/", "tests/support/")) and not test:
                    faults.append(f"{rel}:{lineno}: production code includes the test helper {m.group(1)}")
                continue
            if target == own:
                continue
            if target in TEST_ONLY and not test:
                faults.append(f"{rel}:{lineno}: production code includes {m.group(1)} ({target} is for tests)")
            elif RANK[target] >= rank and not (test and target in TEST_EXTRA):
                faults.append(f"{rel}:{lineno}: {own or 'program'} includes {m.group(1)} of the higher layer {target}")
    for f in faults:
        print(f)
    if faults:
        print(f"check-layers: {len(faults)} include(s) against the layers (allowed: {LAYERS})")
        return 1
    print("check-layers: includes follow the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
