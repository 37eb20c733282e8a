#!/usr/bin/env python3
"""What the launcher adds to a Java start, under Wine (run it under xvfb-run,
as the tests run).

1. The wall time of a quiet run of a small installer from process start to
   JNI_CreateJavaVM, as a ratio to starting a trivial Windows program in the
   same session (target: at most 1.5), and the launcher's peak resident
   memory at that point as a ratio to the trivial program's (target: at most
   1.2; bench/verify_media.py shows it flat in the media's size). The runtime is a laid-out stand-in found through a search
   entry, with a warm version cache; the stand-in jvm.dll ends the process
   where it is created (QLX_STANDIN_JVM_STAMP), having stamped the time since
   process creation.
2. Where that time goes, from the native log of the run ("[s:ms]" stamps);
   the stand-in's stamp less the log's "Creating JVM" is the time before the
   log's first line (process creation, the loader, the imported DLLs, the
   runtime library's start, the reading of the settings).
3. The assembly of the options (native log: "launching program" to
   "Creating JVM") with 200 class-path entries and 50 options, and with 2000
   and 500: linear work grows about tenfold.
Runs are interleaved; medians are printed."""
import glob, json, os, re, shutil, statistics, subprocess, sys, time

from benchlib import build, layout_runtime, pack, rounds, root, win_bin, windows_path, wine_run, work_dir

trivial = os.path.join(win_bin, "qlx_trivial.exe")
rounds = rounds(15)
work = work_dir("launch")


def pack_installer(name, settings):
    directory = os.path.join(work, name)
    os.makedirs(directory)
    with open(os.path.join(directory, "runtime.jar"), "wb") as f:
        f.write(os.urandom(64 << 10))
    manifest = os.path.join(directory, "manifest.json")
    with open(manifest, "w") as f:
        json.dump({"settings": dict({"cfgMainClass": "bench.Main",
                                     "cfgJvmSearchSequence": "A" + windows_path(os.path.join(work, "jdk"))},
                                    **settings),
                   "messages": {"1000": "Error"},
                   "files": [{"name": "qlxruntime.jar", "path": "runtime.jar"},
                             {"name": "qlxparams.conf", "text": "bench=1\n"}]}, f)
    return pack(manifest, os.path.join(directory, "setup.exe"))


def many(entries, options):
    lib = os.path.join(work, f"lib{entries}")
    os.makedirs(lib)
    paths = []
    for i in range(entries):
        jar = os.path.join(lib, f"library-{i:05d}.jar")
        open(jar, "wb").close()
        paths.append("A0" + windows_path(jar))
    line = " ".join(f"-Dbench.option{i}=value{i}" for i in range(options))
    return pack_installer(f"many{entries}", {"cfgClassPath": ";".join(paths), "cfgVmOptionLine": line})


def new_files(prefix="qlx_nlog_"):
    return [os.path.join(t, n) for t in prefix_temp for n in set(os.listdir(t)) - before[t] if n.startswith(prefix)]


def log_stamps():
    """The first time (ms) of each entry of the newest native log, which goes."""
    logs = new_files()
    if not logs:
        sys.exit("the run left no native log")
    newest = max(logs, key=os.path.getmtime)
    stamps = {}
    with open(newest, encoding="utf-8-sig") as f:
        for line in f:
            m = re.match(r"\[(\d+):(\d+)\] (.*)", line.rstrip("\r\n"))
            if m and m.group(3) not in stamps:
                stamps[m.group(3)] = int(m.group(1)) * 1000 + int(m.group(2))
    for log in logs:
        os.remove(log)
    return stamps


def run(program, stamp=None, logged=False):
    """Wall time (ms), peak resident memory (MiB), for a launcher run the
    native log's stamps (with `logged`) and the stand-in's stamp: the time
    (ms) from process creation to JNI_CreateJavaVM."""
    env = dict(os.environ)
    env.pop("QUILLIX_LOG", None)
    env.pop("VANTOR_LOG", None)
    if logged:
        env["QUILLIX_LOG"] = "yes"
    arguments = [wine_run, program]
    if stamp:
        if os.path.exists(stamp):
            os.remove(stamp)
        env["QLX_STANDIN_JVM_STAMP"] = windows_path(stamp)
        arguments.append("-q")
    start = time.perf_counter()
    proc = subprocess.Popen(arguments, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = (time.perf_counter() - start) * 1000
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{os.path.basename(program)} ended with {os.waitstatus_to_exitcode(status)}")
    if stamp and not os.path.exists(stamp):
        sys.exit("the run did not reach JNI_CreateJavaVM")
    created = 0.0
    if stamp:
        with open(stamp, encoding="utf-8") as f:
            created = int(f.read().split("\t")[1]) / 1000.0
    return wall, usage.ru_maxrss / 1024, log_stamps() if logged else {}, created


def phase(stamps, first, last):
    return stamps[last] - stamps[first]


subprocess.run([os.path.join(root, "scripts", "wine-prefix.sh")], check=True, stdout=subprocess.DEVNULL)
layout_runtime(os.path.join(work, "jdk"))
# The runs end inside JNI_CreateJavaVM and leave their extraction directories
# and logs in the prefix's temporary directory: what is new there goes at the end.
prefix_temp = glob.glob(os.path.join(build, "wineprefix", "drive_c", "users", "*", "Temp"))
before = {t: set(os.listdir(t)) for t in prefix_temp}
small = pack_installer("small", {"cfgVmOptionLine": "-Xmx256m -Dbench.option=1"})
medium = many(200, 50)
large = many(2000, 500)
stamp = os.path.join(work, "stamp.txt")

cases = {"trivial": lambda: run(trivial), "launcher": lambda: run(small, stamp),
         "logged": lambda: run(small, stamp, True), "200 entries": lambda: run(medium, stamp, True),
         "2000 entries": lambda: run(large, stamp, True)}
for case in cases.values():
    case()  # first starts: the version cache is written, files are cached
results = {name: [] for name in cases}
names = list(cases)
for r in range(rounds):
    for name in names[r % len(names):] + names[:r % len(names)]:
        results[name].append(cases[name]())


def median(name, value):
    return statistics.median(value(sample) for sample in results[name])


wall = lambda sample: sample[0]
peak = lambda sample: sample[1]
print(f"rounds: {rounds} (interleaved), medians")
print(f"  trivial Windows program, start to end:   {median('trivial', wall):7.1f} ms wall, "
      f"peak {median('trivial', peak):5.1f} MiB")
print(f"  launcher, start to JNI_CreateJavaVM:     {median('launcher', wall):7.1f} ms wall, "
      f"peak {median('launcher', peak):5.1f} MiB")
print(f"ratio launcher / trivial program, time:   {median('launcher', wall) / median('trivial', wall):.2f} "
      f"(target <= 1.5)")
print(f"ratio launcher / trivial program, peak:   {median('launcher', peak) / median('trivial', peak):.2f} "
      f"(target <= 1.2)")
print(f"  process creation to JNI_CreateJavaVM (the stand-in's stamp): {median('launcher', lambda s: s[3]):5.1f} ms")

print("where a run of the small installer spends its time (medians):")
print(f"  {'before the native log starts':40s} "
      f"{median('logged', lambda s: s[3] - s[2]['Creating JVM']):5.1f} ms")
for first, last, label in [("restrict DLL directories", "Init done", "options, language, single instance"),
                           ("Init done", "Starting work", "to the work sequence"),
                           ("Starting work", "extracting files", "media check, temporary directory"),
                           ("extracting files", "LoadDLL (0, (null), 0)", "included files"),
                           ("LoadDLL (0, (null), 0)", "launching program", "runtime search, jvm.dll (warm cache)"),
                           ("launching program", "Creating JVM", "properties, options, class path")]:
    print(f"  {label:40s} {median('logged', lambda s: phase(s[2], first, last)):5.1f} ms")
print(f"  (a logged run takes {median('logged', wall):.1f} ms wall)")

assembly = {name: median(name, lambda s: phase(s[2], "launching program", "Creating JVM"))
            for name in ("logged", "200 entries", "2000 entries")}
print("assembly of the options, \"launching program\" to \"Creating JVM\" (medians):")
print(f"  small installer (2 options):            {assembly['logged']:6.1f} ms")
print(f"  200 class-path entries, 50 options:     {assembly['200 entries']:6.1f} ms")
print(f"  2000 class-path entries, 500 options:   {assembly['2000 entries']:6.1f} ms")
growth = assembly["2000 entries"] / max(assembly["200 entries"], 0.5)
print(f"growth from 200 to 2000 entries: {growth:.1f} times (linear about 10, quadratic about 100)")

for t in prefix_temp:
    for name in set(os.listdir(t)) - before[t]:
        path = os.path.join(t, name)
        shutil.rmtree(path, ignore_errors=True) if os.path.isdir(path) else os.remove(path)
shutil.rmtree(work, ignore_errors=True)
