#!/usr/bin/env python3
"""Runtime discovery with and without the version cache, under Wine: the time
from process start to the call of JNI_CreateJavaVM for an installer whose
runtime is found through the registry (search sequence "Y", a vendor key
naming a stand-in runtime). Cold runs find no cache entry and run the
runtime's java.exe once; warm runs take the version from the cache and run
nothing. Runs are interleaved in one session; medians and their ratio are
printed. The stand-in jvm.dll stamps the time and ends the process when
QLX_STANDIN_JVM_STAMP names a file.

    discovery_cache.py [BASELINE_BENCH_EXE]

With the qlx_discovery_bench.exe of another build (an earlier commit), its
warm runs are interleaved with this build's, and the ratio of the two warm
medians shows whether a change slowed the warm start."""
import json, os, statistics, subprocess, sys

from benchlib import layout_runtime, pack, rounds, root, win_bin, windows_path, wine_run, work_dir

bench_exe = os.path.join(win_bin, "qlx_discovery_bench.exe")
baseline_exe = sys.argv[1] if len(sys.argv) > 1 else None
rounds = rounds(9)


def reg(*arguments):
    subprocess.run([wine_run, "reg", *arguments], check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def java_runs(bin_dir):
    try:
        with open(os.path.join(bin_dir, "java-standin.runs"), encoding="utf-8") as f:
            return sum(1 for line in f if line.startswith("run\t"))
    except FileNotFoundError:
        return 0


def timed_run(installer, stamp, exe=bench_exe):
    if os.path.exists(stamp):
        os.remove(stamp)
    env = dict(os.environ, QLX_STANDIN_JVM_STAMP=windows_path(stamp))
    result = subprocess.run([wine_run, exe, installer], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    if result.returncode != 0:
        sys.exit(f"bench run ended with {result.returncode} (3: no runtime loaded, 4: no stamp)")
    with open(stamp, encoding="utf-8") as f:
        return int(f.read().split("\t")[1]) / 1000.0


subprocess.run([os.path.join(root, "scripts", "wine-prefix.sh")], check=True, stdout=subprocess.DEVNULL)
work = work_dir("discovery")
home = os.path.join(work, "jdk")
bin_dir = layout_runtime(home)
manifest = os.path.join(work, "manifest.json")
with open(manifest, "w") as f:
    json.dump({"settings": {"cfgJvmSearchSequence": "Y", "cfgMinJavaVersion": "11"},
               "messages": {"1000": "Error"}}, f)
installer = pack(manifest, os.path.join(work, "setup.exe"))

vendor_key = f"HKLM\\SOFTWARE\\JavaSoft\\JDK\\97.0.{os.getpid()}"
cache_key = ("HKCU\\SOFTWARE\\brelmont\\vantor\\jvms2\\" +
             windows_path(os.path.join(bin_dir, "java.exe")).lower().replace("\\", "/"))
reg("add", vendor_key, "/v", "JavaHome", "/t", "REG_SZ", "/d", windows_path(home), "/f")
stamp = os.path.join(work, "stamp.txt")
times = {"cold": [], "warm": [], "baseline warm": []}
cases = ["cold", "warm"] + (["baseline warm"] if baseline_exe else [])
try:
    timed_run(installer, stamp)  # first start of the program and the runtime
    if baseline_exe:
        timed_run(installer, stamp, baseline_exe)
    for r in range(rounds):
        for case in (cases if r % 2 == 0 else list(reversed(cases))):
            if case == "cold":
                reg("delete", cache_key, "/f")
            before = java_runs(bin_dir)
            times[case].append(timed_run(installer, stamp, baseline_exe if case == "baseline warm" else bench_exe))
            expected_runs = 1 if case == "cold" else 0
            if java_runs(bin_dir) - before != expected_runs:
                sys.exit(f"a {case} run started java.exe {java_runs(bin_dir) - before} times, not {expected_runs}")
finally:
    reg("delete", vendor_key, "/f")
    reg("delete", cache_key, "/f")

cold = statistics.median(times["cold"])
warm = statistics.median(times["warm"])
print(f"rounds: {rounds} (interleaved), medians of the time from process start to JNI_CreateJavaVM")
print(f"  cold cache (one java.exe -version run): {cold:8.1f} ms")
print(f"  warm cache (no child process):          {warm:8.1f} ms")
print(f"ratio cold / warm: {cold / warm:.2f}")
if baseline_exe:
    baseline = statistics.median(times["baseline warm"])
    print(f"  baseline build, warm cache:             {baseline:8.1f} ms  ({baseline_exe})")
    print(f"ratio warm / baseline warm: {warm / baseline:.2f}")
print(f"load average: {os.getloadavg()[0]:.2f}")
