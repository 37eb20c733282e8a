#!/usr/bin/env python3
"""Checks the stack frames of the functions that others call into.

JNI entry points run on Java's threads, whose stacks the Java side sizes;
window procedures and enumeration callbacks run deep inside the system's
own calls. None of them may take more than 16 KiB of stack for its own
frame. The translation units that define such functions (a definition with
JNICALL or CALLBACK) are compiled once more, exactly as the Windows build
compiles them but with -fstack-usage, into a scratch directory; GCC's .su
files give each function's frame.

    check_stack.py              uses $QLX_BUILD/win/compile_commands.json

Prints every function over the budget with its frame; exit status 1 when
there is one, 2 when the build cannot be used.
"""
import concurrent.futures
import json
import os
import pathlib
import re
import shlex
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUDGET = 16 * 1024
# A definition whose name other code calls through the system or Java:
# "JNICALL Java_x(" / "JNICALL name(" / "CALLBACK name(".
ENTRY = re.compile(r"\b(?:JNICALL|CALLBACK)\s+(\w+)\s*\(")


def entry_points(source):
    text = source.read_text(encoding="utf-8", errors="replace")
    return set(ENTRY.findall(text))


def scratch_command(entry, scratch):
    """The compile command of `entry` with -fstack-usage and its object in `scratch`."""
    words = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    out = scratch / (pathlib.Path(entry["file"]).name + ".o")
    if "-o" in words:
        words[words.index("-o") + 1] = str(out)
    else:
        words += ["-o", str(out)]
    return words + ["-fstack-usage"], out.with_suffix(".su")


def compile_one(entry, scratch):
    words, su = scratch_command(entry, scratch)
    done = subprocess.run(words, cwd=entry["directory"], capture_output=True, text=True)
    return entry["file"], done, su


def frames(su_file):
    """[(function name, bytes, qualifier, signature)] of one .su file."""
    rows = []
    for line in su_file.read_text(encoding="utf-8", errors="replace").splitlines():
        parts = line.rsplit("\t", 2)
        if len(parts) != 3:
            continue
        signature = parts[0].split(":", 3)[-1]
        name = re.search(r"([A-Za-z_]\w*)\s*\(", signature)
        if name:
            rows.append((name.group(1), int(parts[1]), parts[2], signature))
    return rows


def main():
    build = pathlib.Path(os.environ.get("QLX_BUILD", ROOT / "build")) / "win"
    database = build / "compile_commands.json"
    try:
        commands = json.loads(database.read_text(encoding="utf-8"))
    except (OSError, ValueError) as error:
        print(f"check_stack: cannot read {database} ({error}): build first", file=sys.stderr)
        return 2
    chosen, names = {}, {}
    for entry in commands:
        source = pathlib.Path(entry["file"])
        if ROOT / "src" not in source.parents or source.suffix != ".cpp" or source in chosen:
            continue
        found = entry_points(source)
        if found:
            chosen[source] = entry
            names[source] = found
    if not chosen:
        print("check_stack: no translation unit defines an entry point (unexpected)", file=sys.stderr)
        return 2
    problems, checked = [], 0
    with tempfile.TemporaryDirectory(prefix="qlx-stack-") as scratch_dir:
        scratch = pathlib.Path(scratch_dir)
        # Two at a time: the machine is shared.
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            results = list(pool.map(lambda e: compile_one(e, scratch), chosen.values()))
        for file, done, su in results:
            source = pathlib.Path(file)
            if done.returncode != 0 or not su.is_file():
                print(f"check_stack: compiling {source.relative_to(ROOT)} with -fstack-usage failed:\n{done.stderr}",
                      file=sys.stderr)
                return 2
            for name, size, qualifier, signature in frames(su):
                if name not in names[source]:
                    continue
                checked += 1
                if size > BUDGET or qualifier.startswith("dynamic") and "bounded" not in qualifier:
                    problems.append(f"{source.relative_to(ROOT)}: {name} uses {size} bytes of stack ({qualifier}), "
                                    f"more than the {BUDGET} allowed: {signature}")
    for problem in problems:
        print(problem)
    if problems:
        print(f"check_stack: {len(problems)} function(s) over the stack budget", file=sys.stderr)
        return 1
    print(f"check_stack: {checked} entry points, window procedures and callbacks in {len(chosen)} units, "
          f"each within {BUDGET} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
