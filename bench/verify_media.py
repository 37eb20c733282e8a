#!/usr/bin/env python3
"""Integrity check throughput under Wine: the launcher's own verifyMedia on a
512 MiB media, as a ratio to a plain ReadFile loop over the same file with
1 MiB reads, next to the per-byte table CRC. The cases are interleaved and
their medians compared. Then the launcher's peak memory for a quiet run on a
16 MiB and on a 512 MiB media, which must not grow with the media."""
import json, os, shutil, statistics, subprocess, sys

from benchlib import machine_load, pack as pack_manifest, rounds, root, win_bin, wine_run, work_dir

bench_exe = os.path.join(win_bin, "qlx_verify_bench.exe")
size_mib = int(os.environ.get("QLX_BENCH_MIB", "512"))
small_mib = 16
rounds = rounds(5)
work = work_dir("verify")

def pack(mib, name):
    payload = os.path.join(work, f"payload{mib}.bin")
    with open(payload, "wb") as f:
        block = os.urandom(1 << 20)
        for i in range(mib):
            f.write(block[i % 64:] + block[:i % 64])
    manifest = os.path.join(work, f"manifest{mib}.json")
    with open(manifest, "w") as f:
        json.dump({"settings": {"cfgMainClass": "bench.Main"},
                   "messages": {"20016": "damaged"},
                   "files": [{"name": "payload.bin", "path": os.path.basename(payload)}]}, f)
    installer = pack_manifest(manifest, os.path.join(work, name))
    os.remove(payload)
    return installer

def timed(case, installer):
    out = subprocess.run([wine_run, bench_exe, case, installer], check=True,
                         capture_output=True, text=True).stdout.split()
    seconds, size = float(out[0]), int(out[1])
    return size / seconds

def peak_rss_mib(installer):
    """Peak resident memory of one quiet launcher run (the Wine process and
    whatever it waits for), from wait4. No runtime is laid out: the run
    verifies and extracts the media, finds no runtime and ends with 83."""
    proc = subprocess.Popen([wine_run, installer, "-q"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 83:
        sys.exit(f"launcher run failed with {proc.returncode}")
    return usage.ru_maxrss / 1024

subprocess.run([os.path.join(root, "scripts", "wine-prefix.sh")], check=True, stdout=subprocess.DEVNULL)
big = pack(size_mib, "big.exe")
small = pack(small_mib, "small.exe")

cases = ["readfile", "verify", "table"]
throughput = {case: [] for case in cases}
timed("readfile", big)  # warm the page cache
for r in range(rounds):
    for case in cases[r % 3:] + cases[:r % 3]:
        throughput[case].append(timed(case, big))
median = {case: statistics.median(values) for case, values in throughput.items()}

print(f"media: {size_mib} MiB, rounds: {rounds} (interleaved), medians; {machine_load()}")
for case, label in (("readfile", "ReadFile loop, 1 MiB reads"), ("verify", "verifyMedia (folding CRC-32)"),
                    ("table", "per-byte table CRC")):
    print(f"  {label:28s} {median[case] / (1 << 20):8.0f} MiB/s")
print(f"throughput ratio verifyMedia / ReadFile loop: {median['verify'] / median['readfile']:.2f} (target >= 0.8)")
print(f"throughput ratio per-byte table / ReadFile loop: {median['table'] / median['readfile']:.2f}")
print(f"throughput ratio verifyMedia / per-byte table: {median['verify'] / median['table']:.1f}")

peaks = {}
for label, installer in ((f"{small_mib} MiB", small), (f"{size_mib} MiB", big)):
    peaks[label] = statistics.median(peak_rss_mib(installer) for _ in range(3))
    print(f"launcher peak resident memory, quiet run on {label} media: {peaks[label]:.1f} MiB")
values = list(peaks.values())
print(f"peak memory ratio {size_mib} MiB / {small_mib} MiB media: {values[1] / values[0]:.2f} (must stay near 1)")
shutil.rmtree(work, ignore_errors=True)
