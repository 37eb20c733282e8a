#!/usr/bin/env python3
"""Checks that the launcher imports from msvcrt.dll only what Windows 7 has,
and that its import table names only the DLLs every run needs.

The executable links the system's msvcrt.dll, which differs between Windows
versions (Wine's has more). Every function or datum the image imports from
it must be in scripts/msvcrt-win7-exports.txt (its header names the source).

Every DLL of the import table is loaded (with what it imports) before the
first line of the launcher runs; the others (user32, gdi32, ole32,
oleaut32) are delay-loaded at their first call, and optional libraries are
looked up at run time. A DLL outside START_DLLS in the import table fails.

    check_imports.py [IMAGE]    default: $QLX_BUILD/win/bin/quillix-launcher.exe

The imports are read with x86_64-w64-mingw32-objdump -p. Prints every
missing name; exit status 1 when there is one, 2 when the image or the list
cannot be read.
"""
import os
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
EXPORTS = ROOT / "scripts" / "msvcrt-win7-exports.txt"
OBJDUMP = "x86_64-w64-mingw32-objdump"
START_DLLS = {"kernel32.dll", "msvcrt.dll", "advapi32.dll"}


def imports_by_dll(dump):
    """{lower-case DLL name: [imported names]} from objdump -p output."""
    found, current = {}, None
    for line in dump.splitlines():
        dll = re.match(r"\s*DLL Name: (\S+)", line)
        if dll:
            current = found.setdefault(dll.group(1).lower(), [])
            continue
        if current is None:
            continue
        # "	vma:  Hint/Ord Member-Name Bound-To" rows: hex address, hint, name.
        entry = re.match(r"\s+[0-9a-fA-F]+\s+(\d+)\s+(\S+)\s*$", line)
        if entry:
            current.append(entry.group(2))
        elif not line.strip() or line.lstrip().startswith("vma:"):
            continue
        else:
            current = None
    return found


def main(argv):
    build = pathlib.Path(os.environ.get("QLX_BUILD", ROOT / "build"))
    image = pathlib.Path(argv[1]) if len(argv) > 1 else build / "win" / "bin" / "quillix-launcher.exe"
    if not image.is_file():
        print(f"check_imports: {image} does not exist (build first)", file=sys.stderr)
        return 2
    try:
        known = {line.strip() for line in EXPORTS.read_text(encoding="utf-8").splitlines()
                 if line.strip() and not line.startswith("#")}
    except OSError as error:
        print(f"check_imports: cannot read {EXPORTS}: {error}", file=sys.stderr)
        return 2
    dump = subprocess.run([OBJDUMP, "-p", str(image)], capture_output=True, text=True)
    if dump.returncode != 0:
        print(f"check_imports: {OBJDUMP} -p {image} failed: {dump.stderr.strip()}", file=sys.stderr)
        return 2
    by_dll = imports_by_dll(dump.stdout)
    loaded_at_start = sorted(set(by_dll) - START_DLLS)
    for dll in loaded_at_start:
        print(f"{image.name}: imports {dll} at start ({', '.join(by_dll[dll][:5])}...): "
              f"link it delay-loaded (cmake/windows.cmake) or look it up at run time")
    if loaded_at_start:
        print(f"check_imports: {len(loaded_at_start)} DLL(s) loaded at start beyond "
              f"{', '.join(sorted(START_DLLS))}", file=sys.stderr)
        return 1
    imported = by_dll.get("msvcrt.dll", [])
    if not imported:
        print(f"check_imports: {image.name} imports nothing from msvcrt.dll (unexpected: objdump's format?)",
              file=sys.stderr)
        return 2
    missing = sorted(set(imported) - known)
    for name in missing:
        print(f"{image.name}: imports {name} from msvcrt.dll, which Windows 7's msvcrt.dll does not export")
    if missing:
        print(f"check_imports: {len(missing)} import(s) missing from Windows 7", file=sys.stderr)
        return 1
    print(f"check_imports: {len(imported)} msvcrt.dll imports of {image.name}, all in Windows 7")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
