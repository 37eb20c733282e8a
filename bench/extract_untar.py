#!/usr/bin/env python3
"""Included-file extraction and runtime untar under Wine, each interleaved
with its baseline and compared by medians:

1. the launcher's own extractIncludedFiles on a 256 MiB included file, as a
   throughput ratio to cp of the same data (higher is better, target >= 0.6);
2. the launcher's own untar of a runtime-shaped archive (about 200 files,
   about 190 MB unpacked, from the installed JDK's bin, conf and lib), as a
   time ratio to GNU tar xzf of the same archive (lower is better, target
   <= 0.5); then 2000 files of 1 KiB, the time per 1000 files as a ratio to
   tar xzf's (lower is better, target <= 1.0);
3. the harness's peak memory in both steps, for a small and a large media
   and archive: it must not grow with them.

Set QLX_BENCH_ROUNDS (default 5) and QLX_BENCH_MIB (default 256); the
argument "extract" runs the extraction half alone."""
import glob, json, os, shutil, statistics, subprocess, sys, time

from benchlib import machine_load, pack as pack_manifest, rounds, root, win_bin, wine_run, work_dir

bench_exe = os.path.join(win_bin, "qlx_extract_bench.exe")
work = work_dir("extract")
size_mib = int(os.environ.get("QLX_BENCH_MIB", "256"))
small_mib = 16
rounds = rounds(5)
MB = 1000 * 1000


def path(*parts):
    return os.path.join(work, *parts)


def pack(mib, name):
    """An installer whose one included file is `mib` MiB of incompressible
    bytes; the file itself stays as the cp source."""
    payload = path(f"payload{mib}.bin")
    with open(payload, "wb") as f:
        block = os.urandom(1 << 20)
        for i in range(mib):
            f.write(block[i % 64:] + block[:i % 64])
    manifest = path(f"manifest{mib}.json")
    with open(manifest, "w") as f:
        json.dump({"settings": {"cfgMainClass": "bench.Main"}, "messages": {"20016": "damaged"},
                   "integrity": False, "files": [{"name": "payload.bin", "path": os.path.basename(payload)}]}, f)
    return pack_manifest(manifest, path(name)), payload


def runtime_archive():
    """jre.tar.gz shaped like a runtime: the JDK's bin, conf and lib with
    links resolved, plus copies of its smaller files up to about 200 files
    and 190 MB."""
    jdks = sorted(d for d in glob.glob("/usr/lib/jvm/*") if os.path.isdir(os.path.join(d, "lib"))
                  and not os.path.islink(d))
    if not jdks:
        sys.exit("no JDK under /usr/lib/jvm")
    staging = path("runtime")
    for part in ("bin", "conf", "lib"):
        if os.path.exists(os.path.join(jdks[0], part)):
            shutil.copytree(os.path.join(jdks[0], part), os.path.join(staging, part), symlinks=False,
                            ignore_dangling_symlinks=True)
    files = [os.path.join(d, f) for d, _, fs in os.walk(staging) for f in fs]
    total = sum(os.path.getsize(f) for f in files)
    small = sorted((f for f in files if os.path.getsize(f) < (1 << 20)), key=os.path.getsize)
    extra = os.path.join(staging, "lib", "sample")
    os.makedirs(extra)
    i = 0
    while (len(files) < 200 or total < 190 * MB) and small:
        source = small[i % len(small)] if len(files) < 200 else max(files, key=os.path.getsize)
        copy = os.path.join(extra, f"{i}_{os.path.basename(source)}")
        shutil.copyfile(source, copy)
        files.append(copy)
        total += os.path.getsize(copy)
        i += 1
    archive = path("jre.tar.gz")
    subprocess.run(["tar", "czf", archive, "-C", staging, "bin", "conf", "lib"], check=True)
    shutil.rmtree(staging)
    return archive, len(files), total


def small_files_archive(count):
    """`count` files of 1 KiB in directories of 100."""
    staging = path("small")
    for i in range(count):
        directory = os.path.join(staging, f"d{i // 100}")
        os.makedirs(directory, exist_ok=True)
        with open(os.path.join(directory, f"f{i}.txt"), "wb") as f:
            f.write(os.urandom(1024))
    archive = path(f"small{count}.tar.gz")
    subprocess.run(["tar", "czf", archive, "-C", staging, "."], check=True)
    shutil.rmtree(staging)
    return archive


def fresh(directory):
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    subprocess.run(["sync"])
    return directory


def harness(mode, source, target):
    """Seconds, peak working set and peak pagefile bytes of one pass."""
    windows = ["Z:" + p.replace("/", "\\") for p in (source, target)]
    out = subprocess.run([wine_run, bench_exe, mode] + windows, capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"{mode} failed ({out.returncode}): {out.stdout} {out.stderr}")
    seconds, working_set, pagefile = out.stdout.split()
    return float(seconds), int(working_set), int(pagefile)


def wall(command):
    start = time.perf_counter()
    subprocess.run(command, check=True)
    return time.perf_counter() - start


def extract(installer):
    return harness("extract", installer, fresh(path("out")))


def untar(archive):
    return harness("untar", archive, fresh(path("out")))


def copy(payload):
    fresh(path("out"))
    return wall(["cp", payload, path("out", "payload.bin")])


def tar_xzf(archive):
    return wall(["tar", "xzf", archive, "-C", fresh(path("out"))])


subprocess.run([os.path.join(root, "scripts", "wine-prefix.sh")], check=True, stdout=subprocess.DEVNULL)
big, big_payload = pack(size_mib, "big.exe")
small, _ = pack(small_mib, "small.exe")
with_untar = sys.argv[1:] != ["extract"]
small_count = 2000
if with_untar:
    jre, jre_files, jre_bytes = runtime_archive()
    small_tar = small_files_archive(small_count)

extract(big), copy(big_payload)  # warm the page cache
# Each case alternates with its own baseline, pair after pair: a case
# that writes many files leaves the file system busy (journal, write-back)
# for whatever runs next, and would blur the other pairs' ratios.
pairs = [{"extract": lambda: extract(big)[0], "cp": lambda: copy(big_payload)}]
if with_untar:
    pairs += [{"untar": lambda: untar(jre)[0], "tar": lambda: tar_xzf(jre)},
              {"untar small": lambda: untar(small_tar)[0], "tar small": lambda: tar_xzf(small_tar)}]
times = {case: [] for pair in pairs for case in pair}
for pair in pairs:
    names = list(pair)
    for r in range(rounds):
        for case in names[r % 2:] + names[:r % 2]:
            times[case].append(pair[case]())
median = {case: statistics.median(values) for case, values in times.items()}

size = size_mib << 20
print(f"rounds: {rounds} (interleaved), medians; {machine_load()}")
print(f"1. included file of {size_mib} MiB")
print(f"  extractIncludedFiles  {size / median['extract'] / (1 << 20):8.0f} MiB/s")
print(f"  cp                    {size / median['cp'] / (1 << 20):8.0f} MiB/s")
print(f"  throughput ratio extractIncludedFiles / cp: {median['cp'] / median['extract']:.2f} "
      "(higher is better, target >= 0.6)")
if with_untar:
    print(f"2. runtime archive: {jre_files} files, {jre_bytes / MB:.0f} MB unpacked, "
          f"{os.path.getsize(jre) / MB:.0f} MB compressed")
    print(f"  untar                 {median['untar']:8.3f} s")
    print(f"  tar xzf               {median['tar']:8.3f} s")
    print(f"  time ratio untar / tar xzf: {median['untar'] / median['tar']:.2f} (lower is better, target <= 0.5)")
    print(f"  {small_count} files of 1 KiB: untar {median['untar small'] * 1000 / small_count * 1000:.0f} ms "
          f"per 1000 files, tar xzf {median['tar small'] * 1000 / small_count * 1000:.0f} ms per 1000 files")
    print(f"  time ratio per 1000 files untar / tar xzf: {median['untar small'] / median['tar small']:.2f} "
          "(lower is better, target <= 1.0)")

print("3. peak memory of the harness (working set / pagefile), median of 3")
steps = [(f"extract {small_mib} MiB media", lambda: extract(small)),
         (f"extract {size_mib} MiB media", lambda: extract(big))]
if with_untar:
    steps += [(f"untar {small_count} small files", lambda: untar(small_tar)),
              (f"untar runtime archive", lambda: untar(jre))]
for label, step in steps:
    samples = [step() for _ in range(3)]
    working_set = statistics.median(s[1] for s in samples) / (1 << 20)
    pagefile = statistics.median(s[2] for s in samples) / (1 << 20)
    print(f"  {label:32s} {working_set:6.1f} MiB / {pagefile:6.1f} MiB")
shutil.rmtree(work, ignore_errors=True)
