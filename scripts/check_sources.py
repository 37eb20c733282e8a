#!/usr/bin/env python3
"""Checks of the sources that the compiler does not make.

Layers: every folder of src/ may include only its own headers and those of
the layers below it:
    host <- media <- discovery <- launch <- launcher; natives and windel on host.
Formats: the launcher links the system's msvcrt.dll, whose printf family
knows no "%z", "%j", "%t", "%hh" and "%ll" (Wine's does); a format string
in src/ uses "%I" sizes ("%Iu", "%I64d") instead.

Prints every violation with its file and line; exit status 1 when there is one.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SRC = ROOT / "src"

ALLOWED = {
    "host": {"host"},
    "media": {"host", "media"},
    "discovery": {"host", "media", "discovery"},
    "launch": {"host", "media", "discovery", "launch"},
    "launcher": {"host", "media", "discovery", "launch", "launcher", "windel", "resources"},
    "natives": {"host", "natives"},
    "windel": {"host", "windel"},
    "resources": {"resources"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/')
# A string literal (narrow, wide, UTF-8/16/32), escapes respected.
LITERAL = re.compile(r'(?:u8|[uUL])?"((?:[^"\\\n]|\\.)*)"')
# A printf conversion: flags, width, precision, length, conversion.
CONVERSION = re.compile(r"%(?:%|[-+ #0]*(?:\*|\d+)?(?:\.(?:\*|\d+))?(hh|ll|I64|I32|I|[hlLzjt])?([diouxXeEfgGaAcCsSpn]))")
FORBIDDEN_LENGTHS = {"hh", "ll", "z", "j", "t"}


def strip_comments(text):
    """Blanks out // and /* */ comments outside string literals, keeping lines."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c == '"' or c == "'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def main():
    problems = []
    for path in sorted(SRC.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        layer = path.relative_to(SRC).parts[0]
        allowed = ALLOWED.get(layer)
        text = strip_comments(path.read_text(encoding="utf-8", errors="replace"))
        for number, line in enumerate(text.splitlines(), 1):
            where = f"{path.relative_to(ROOT)}:{number}"
            match = INCLUDE.match(line)
            if match and allowed is not None and match.group(1) not in allowed:
                problems.append(f"{where}: {layer} includes {match.group(1)}/ (up the layer order)")
            if line.lstrip().startswith("#"):
                continue
            for literal in LITERAL.finditer(line):
                for conversion in CONVERSION.finditer(literal.group(1)):
                    if conversion.group(1) in FORBIDDEN_LENGTHS:
                        problems.append(f"{where}: format conversion {conversion.group(0)!r} is not in msvcrt.dll")
    for problem in problems:
        print(problem)
    if problems:
        print(f"check_sources: {len(problems)} problem(s)", file=sys.stderr)
        return 1
    print("check_sources: layers and formats are fine")
    return 0


if __name__ == "__main__":
    sys.exit(main())
