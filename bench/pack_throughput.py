#!/usr/bin/env python3
"""Packing throughput of qlxpack for one 512 MiB included file, as a ratio to
`cp` of the same file. Cases are interleaved; medians are reported."""
import json, os, shutil, statistics, subprocess, sys, time

from benchlib import machine_load, qlxpack, rounds, template, work_dir

work = work_dir("pack")
size_mib = int(os.environ.get("QLX_BENCH_MIB", "512"))
rounds = rounds(5)

payload = os.path.join(work, "payload.bin")
with open(payload, "wb") as f:
    block = os.urandom(1 << 20)
    for i in range(size_mib):
        f.write(block[i % 64:] + block[:i % 64])
with open(os.path.join(work, "manifest.json"), "w") as f:
    json.dump({"settings": {"cfgMainClass": "bench.Main"},
               "files": [{"name": "payload.bin", "path": "payload.bin"}]}, f)

def timed(args):
    start = time.perf_counter()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start

cp_times, pack_times = [], []
for _ in range(rounds):
    cp_times.append(timed(["cp", payload, os.path.join(work, "copy.bin")]))
    pack_times.append(timed([qlxpack, "build", os.path.join(work, "manifest.json"),
                             "-t", template, "-o", os.path.join(work, "out.exe")]))
    os.remove(os.path.join(work, "copy.bin"))
    os.remove(os.path.join(work, "out.exe"))

cp_med, pack_med = statistics.median(cp_times), statistics.median(pack_times)
print(f"payload: {size_mib} MiB, rounds: {rounds} (interleaved), medians; {machine_load()}")
print(f"cp:      median {cp_med:.3f} s  ({size_mib / cp_med:.0f} MiB/s)")
print(f"qlxpack: median {pack_med:.3f} s  ({size_mib / pack_med:.0f} MiB/s)")
print(f"throughput ratio qlxpack / cp: {cp_med / pack_med:.2f} (higher is better, target >= 0.7)")
shutil.rmtree(work, ignore_errors=True)
