#!/usr/bin/env python3
"""Killed runs start clean; mutated runtime archives and options files end
clearly. Run under a virtual display:

    xvfb-run -a -s "-screen 0 1280x1024x24" scripts/kill_campaign.py [--kills N] [--mutations N] [--seed S]

1. Kills: an installer that carries the stand-in runtime as jre.tar.gz
   (with a 24 MiB filler, so that extraction and untar take a while) is
   started and its Unix process group killed (SIGKILL: the launcher and any
   child it started; the detached wineserver is not in the group) after a
   seeded random delay, then run again to the end. The second run must
   create a new extraction directory (none left by a killed run is reused),
   load the runtime from it, find every file of the runtime equal to what
   was packed while main runs, end with the exit code of an undisturbed run
   (0) and remove its extraction directory.
2. Mutations: installers without the integrity check (so that damage reaches
   the untar) whose packed jre.tar.gz has flipped bits, replaced int32s or
   runs of random bytes, and runs with a mutated ".vmoptions" file beside
   the installer. Every run must end within its time-out, with exit code 0
   and main called, or with a non-zero exit code and an error entry in its
   native log; never with an unhandled exception.

Prints one line per run and a summary; exits 1 when a check failed."""
import argparse, filecmp, glob, json, os, random, re, shutil, signal, subprocess, sys, time, zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "bench"))
from benchlib import build, layout_runtime, pack, root, windows_path, work_dir  # noqa: E402

RUN_TIMEOUT = 120  # seconds for one run; a run that takes longer is a hang
FILLER_MIB = 24


def wine_environment():
    """The environment of scripts/wine-env.sh (prefix, WINEDEBUG=-all)."""
    out = subprocess.run(["sh", "-c", f'. "{root}/scripts/wine-env.sh" && env -0'], check=True,
                         capture_output=True, env=dict(os.environ, QLX_ROOT=root, QLX_BUILD=build)).stdout
    return dict(item.split("=", 1) for item in out.decode().split("\0") if "=" in item)


WINE_ENV = wine_environment()
PREFIX_TEMP = os.path.join(WINE_ENV["WINEPREFIX"], "drive_c", "users", "*", "Temp")


def unix_path(windows):
    """A Z: path of this machine back to its Unix form."""
    assert windows[:2].upper() == "Z:", windows
    return windows[2:].replace("\\", "/")


def start(installer, arguments, extra_env):
    """The launcher under Wine in a process group of its own. Wine is called
    directly (not through scripts/wine-run, whose time-out runs in a group of
    its own) so that killing the group ends the launcher and its children;
    the time-out is kept by the caller (wait_for)."""
    return subprocess.Popen(["wine", installer] + arguments, env=dict(WINE_ENV, **extra_env),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                            start_new_session=True)


def kill_group(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.communicate()


def wait_for(process):
    """(exit code, stdout, stderr); exit code None after RUN_TIMEOUT (the run
    is then killed)."""
    try:
        out, err = process.communicate(timeout=RUN_TIMEOUT)
        return process.returncode, out.decode(errors="replace"), err.decode(errors="replace")
    except subprocess.TimeoutExpired:
        kill_group(process)
        return None, "", ""


def new_logs(before):
    """The native logs a run added to the prefix's temporary directory,
    moved out of it; their text."""
    texts = []
    for log in glob.glob(os.path.join(PREFIX_TEMP, "qlx_nlog_*.log")):
        if log in before:
            continue
        with open(log, "rb") as f:
            data = f.read()
        texts.append(data.decode("utf-16-le", errors="replace") if data[1:2] == b"\0" else
                     data.decode(errors="replace"))
        os.remove(log)
    return "\n".join(texts)


def existing_logs():
    return set(glob.glob(os.path.join(PREFIX_TEMP, "qlx_nlog_*.log")))


def read_transcript(path):
    if not os.path.exists(path):
        return []
    escapes = {"t": "\t", "n": "\n", "r": "\r", "\\": "\\"}
    with open(path, encoding="utf-8", errors="replace") as f:
        return [[re.sub(r"\\(.)", lambda m: escapes.get(m.group(1), m.group(0)), field)
                 for field in line.rstrip("\n").split("\t")] for line in f]


def extraction_dirs(base):
    """The extraction directories below the base, lower case (as Wine
    names them to the runtime)."""
    return {d.lower() for d in glob.glob(os.path.join(base, "vtr*_dir*")) if os.path.isdir(d)}


def tree(path):
    """Relative path -> file for every file below `path`."""
    files = {}
    for directory, _, names in os.walk(path):
        for name in names:
            full = os.path.join(directory, name)
            files[os.path.relpath(full, path)] = full
    return files


def same_tree(unpacked, packed):
    """'' when both hold the same files with the same bytes, else what differs."""
    # The stand-in java.exe records its runs beside itself: not packed.
    a = {name: path for name, path in tree(unpacked).items() if not name.endswith(".runs")}
    b = tree(packed)
    if set(a) != set(b):
        return f"files differ: missing {sorted(set(b) - set(a))[:5]}, extra {sorted(set(a) - set(b))[:5]}"
    for name in sorted(a):
        if not filecmp.cmp(a[name], b[name], shallow=False):
            return f"{name} differs from the packed file"
    return ""


def make_runtime(work):
    home = os.path.join(work, "runtime")
    layout_runtime(home)
    lib = os.path.join(home, "lib")
    os.makedirs(lib)
    with open(os.path.join(lib, "filler.bin"), "wb") as f:
        f.write(random.Random(1).randbytes(FILLER_MIB << 20))
    for i in range(200):  # many small members: many headers for the untar to pass
        with open(os.path.join(lib, f"small{i:03}.txt"), "w") as f:
            f.write(f"member {i}\n" * (i + 1))
    return home


def make_installer(work, home, name, integrity):
    with open(os.path.join(root, "demo", "manifest.json")) as f:
        manifest = json.load(f)
    del manifest["settings"]["cfgJvmSearchSequence"]
    for entry in manifest["files"]:
        entry["path"] = os.path.join(root, "demo", entry["path"])
    manifest["jre"] = home
    manifest["integrity"] = integrity
    path = os.path.join(work, name + ".json")
    with open(path, "w") as f:
        json.dump(manifest, f)
    return pack(path, os.path.join(work, name + ".exe"))


class Runner:
    def __init__(self, work):
        self.work = work
        self.base = os.path.join(work, "temp")  # the -temp base of every run
        os.makedirs(self.base, exist_ok=True)
        self.script = os.path.join(work, "jvm-script.txt")
        with open(self.script, "w") as f:
            f.write("sleep 1500\n")  # main holds still while the files are compared
        self.count = 0

    def environment(self, transcript):
        return {"QUILLIX_LOG": "yes", "QLX_STANDIN_JVM_TRANSCRIPT": windows_path(transcript),
                "QLX_STANDIN_JVM_SCRIPT": windows_path(self.script)}

    def transcript_path(self):
        self.count += 1
        path = os.path.join(self.work, f"transcript{self.count}.txt")
        if os.path.exists(path):
            os.remove(path)
        return path

    def run_to_end(self, installer, packed_home=None):
        """One run to its end; while main sleeps, the unpacked runtime is
        compared with `packed_home`. Returns a dict of what was seen."""
        transcript = self.transcript_path()
        before_dirs, before_logs = extraction_dirs(self.base), existing_logs()
        process = start(installer, ["-q", "-temp", windows_path(self.base)], self.environment(transcript))
        seen = {"compared": None, "extraction_dir": None, "to_main": None, "to_dir": None}
        started = time.monotonic()
        deadline = started + RUN_TIMEOUT
        while packed_home and process.poll() is None and time.monotonic() < deadline:
            if seen["to_dir"] is None and extraction_dirs(self.base) - before_dirs:
                seen["to_dir"] = time.monotonic() - started
            lines = read_transcript(transcript)
            library = next((l[1] for l in lines if l[0] == "library" and len(l) > 1), None)
            if library and any(l[0] == "main" for l in lines):
                seen["to_main"] = time.monotonic() - started
                jre = os.path.dirname(os.path.dirname(os.path.dirname(unix_path(library))))
                seen["extraction_dir"] = os.path.dirname(jre).lower()
                seen["compared"] = same_tree(jre, packed_home)
                break
            time.sleep(0.05)
        seen["exit"], seen["stdout"], seen["stderr"] = wait_for(process)
        seen["log"] = new_logs(before_logs)
        # Kept beside the transcript for a look at a failed check.
        with open(transcript[:-len(".txt")] + ".log", "w") as f:
            f.write(seen["log"])
        seen["transcript"] = read_transcript(transcript)
        seen["reused"] = seen["extraction_dir"] in before_dirs
        return seen

    def kill_during(self, installer, delay):
        """Starts a run and kills it `delay` seconds after its extraction
        directory appeared; what it left."""
        transcript = self.transcript_path()
        before_dirs, before_logs = extraction_dirs(self.base), existing_logs()
        process = start(installer, ["-q", "-temp", windows_path(self.base)], self.environment(transcript))
        deadline = time.monotonic() + RUN_TIMEOUT
        while process.poll() is None and not extraction_dirs(self.base) - before_dirs and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(delay)
        ended_by_itself = process.poll() is not None
        kill_group(process)
        new_logs(before_logs)
        left = sorted(extraction_dirs(self.base) - before_dirs)
        # The untar deletes the archive when it is done.
        phase = "nothing extracted"
        for d in left:
            archive = os.path.exists(os.path.join(d, "jre.tar.gz"))
            if os.path.isdir(os.path.join(d, "jre")):
                phase = "during untar" if archive else "after untar"
            elif archive:
                phase = "during extraction"
        return "ended before the kill" if ended_by_itself else phase


def crashed(seen):
    return bool(re.search(r"Unhandled (page fault|exception|stack overflow)|jnienv fault|JNI misuse",
                          seen["stderr"] + seen["stdout"]))


def main_ran(seen):
    return any(l[0] == "main" for l in seen["transcript"])


def check_clear_end(seen):
    """'' when the run ended with success or a clear error, else why not."""
    if seen["exit"] is None:
        return "no end within the time-out"
    if crashed(seen):
        return "unhandled exception: " + (seen["stderr"] + seen["stdout"])[-300:]
    if seen["exit"] == 0:
        return "" if main_ran(seen) else "exit code 0 without main"
    if "ERROR" not in seen["log"].upper() and not seen["stdout"].strip() and not seen["stderr"].strip():
        return f"exit code {seen['exit']} without an error in the log or on the console"
    return ""


def scramble_byte():
    """The byte the media XORs included files with (src/media/media_format.h)."""
    with open(os.path.join(root, "src", "media", "media_format.h")) as f:
        return int(re.search(r"SCRAMBLE_BYTE = (0x[0-9A-Fa-f]+);", f.read()).group(1), 16)


def unscrambled(data, key):
    return bytes(b ^ key for b in data)


def gzip_region(installer, template_size, key):
    """(start, length) of the packed jre.tar.gz inside the installer (its
    bytes XORed with `key`)."""
    with open(installer, "rb") as f:
        data = f.read()
    magic = unscrambled(b"\x1f\x8b\x08", key)
    at = template_size
    while True:
        at = data.find(magic, at)
        if at < 0:
            sys.exit("kill_campaign: no jre.tar.gz in the installer")
        try:
            head = zlib.decompressobj(31).decompress(unscrambled(data[at:at + (1 << 16)], key))
            if len(head) >= 512 and head[257:262] == b"ustar":
                rest = zlib.decompressobj(31)
                rest.decompress(unscrambled(data[at:], key))
                return at, len(data) - at - len(rest.unused_data)
        except zlib.error:
            pass
        at += 1


def mutate(data, start, length, key, rng):
    """One seeded mutation of data[start:start+length] (XORed with `key`)."""
    data = bytearray(data)
    kind = rng.randrange(3)
    if kind == 0:
        for _ in range(rng.randint(1, 3)):
            data[start + rng.randrange(length)] ^= 1 << rng.randrange(8)
        return bytes(data), "flipped bits"
    if kind == 1:
        at = start + rng.randrange(length - 4)
        value = rng.choice([0, 1, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, length, 512])
        data[at:at + 4] = unscrambled(value.to_bytes(4, "little"), key)
        return bytes(data), "int32 replaced"
    at = start + rng.randrange(length)
    for i in range(rng.randint(1, 16)):
        if at + i < start + length:
            data[at + i] = rng.randrange(256)
    return bytes(data), "random run"


VALID_OPTIONS = b"-Xmx128m\r\n-Dcampaign.name=value\r\n# a comment\r\n-Dcampaign.other=\xc3\xa9\r\n"


def mutate_options(rng):
    data = bytearray(VALID_OPTIONS)
    kind = rng.randrange(5)
    if kind == 0:
        for _ in range(rng.randint(1, 8)):
            data[rng.randrange(len(data))] = rng.randrange(256)
        return bytes(data), "random bytes"
    if kind == 1:
        return bytes(data) + b"-D" + b"x" * rng.choice([1000, 70000, 1 << 20]) + b"\r\n", "long line"
    if kind == 2:
        return b"\xff\xfe" + "-Xmx64m\r\n".encode("utf-16-le") + bytes(rng.randrange(256) for _ in range(9)), \
            "wide text"
    if kind == 3:
        return bytes(data[:rng.randrange(len(data))]) + b"\0" * rng.randint(1, 64), "cut and NULs"
    return b"-include-options " + rng.choice([b"missing.vmoptions", b"\\\\?\\Z:\\", b"x" * 300, b""]) + b"\r\n", \
        "strange include"


def main():
    sys.stdout.reconfigure(line_buffering=True)
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--kills", type=int, default=12)
    parser.add_argument("--mutations", type=int, default=24, help="runs per kind (archive, options file)")
    parser.add_argument("--seed", type=int, default=20261213)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    subprocess.run([os.path.join(root, "scripts", "wine-prefix.sh")], check=True, stdout=subprocess.DEVNULL,
                   env=dict(os.environ, QLX_BUILD=build))

    work = work_dir("kill_campaign")
    home = make_runtime(work)
    carried = make_installer(work, home, "carried", True)
    runner = Runner(work)
    failures = []

    def fail(what):
        failures.append(what)
        print("  FAILED:", what)

    started = time.monotonic()
    baseline = runner.run_to_end(carried, home)
    print(f"undisturbed run: exit {baseline['exit']}, directory after {baseline['to_dir'] or 0:.2f} s, "
          f"main after {baseline['to_main'] or 0:.2f} s, "
          f"files {baseline['compared'] or 'equal'}")
    if baseline["exit"] != 0 or baseline["compared"] != "":
        fail(f"undisturbed run: exit {baseline['exit']}, comparison {baseline['compared']!r}")
    # Kills fall between the directory's creation and main (extraction, untar).
    window = (baseline["to_main"] or 2.0) - (baseline["to_dir"] or 0.0)
    phases = {}
    for i in range(args.kills):
        delay = rng.uniform(0.0, window)
        phase = runner.kill_during(carried, delay)
        phases[phase] = phases.get(phase, 0) + 1
        seen = runner.run_to_end(carried, home)
        print(f"kill {i + 1}: {delay:.2f} s after the directory appeared ({phase}); next run exit {seen['exit']}, "
              f"new directory {'reused!' if seen['reused'] else 'fresh'}, files {seen['compared'] or 'equal'}")
        if seen["exit"] != baseline["exit"]:
            fail(f"kill {i + 1}: exit code {seen['exit']} after a killed run")
        if seen["reused"]:
            fail(f"kill {i + 1}: the extraction directory of an earlier run was used again")
        if seen["compared"] != "":
            fail(f"kill {i + 1}: unpacked runtime: {seen['compared']}")
        if crashed(seen):
            fail(f"kill {i + 1}: {seen['stderr'][-300:]}")

    # ---- mutations -----------------------------------------------------------
    unchecked = make_installer(work, home, "unchecked", False)
    with open(os.path.join(build, "win", "bin", "quillix-launcher.exe"), "rb") as f:
        template_size = len(f.read())
    key = scramble_byte()
    start_at, length = gzip_region(unchecked, template_size, key)
    with open(unchecked, "rb") as f:
        original = f.read()
    outcomes = {}
    mutated = os.path.join(work, "mutated.exe")

    def mutation_runs(label, write):
        """args.mutations runs, each after `write()` made its input (it
        returns the kind of mutation)."""
        for i in range(args.mutations):
            kind = write()
            seen = runner.run_to_end(mutated)
            problem = check_clear_end(seen)
            outcome = f"{label} {kind}: exit {seen['exit']}"
            outcomes[outcome] = outcomes.get(outcome, 0) + 1
            print(f"{label} mutation {i + 1} ({kind}): exit {seen['exit']}{' ' + problem if problem else ''}")
            if problem:
                fail(f"{label} mutation {i + 1} ({kind}): {problem}")

    def write_installer():
        data, kind = mutate(original, start_at, length, key, rng)
        with open(mutated, "wb") as f:
            f.write(data)
        return kind

    mutation_runs("archive", write_installer)
    shutil.copy(carried, mutated)
    options = os.path.join(work, "mutated.vmoptions")

    def write_options():
        data, kind = mutate_options(rng)
        with open(options, "wb") as f:
            f.write(data)
        return kind

    mutation_runs("options", write_options)
    print(f"\nseed {args.seed}: {args.kills} kills {phases}, {2 * args.mutations} mutated runs "
          f"{dict(sorted(outcomes.items()))}, {time.monotonic() - started:.0f} s")
    print(f"{len(failures)} finding(s)" + ("" if not failures else ":\n  " + "\n  ".join(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
