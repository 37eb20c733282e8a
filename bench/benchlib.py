"""What the benchmark scripts share: the build's paths, Wine path names, a
laid-out stand-in runtime, packing with qlxpack, a fresh work directory."""
import os, shutil, subprocess

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.environ.get("QLX_BUILD", os.path.join(root, "build"))
qlxpack = os.path.join(build, "host", "qlxpack")
win_bin = os.path.join(build, "win", "bin")
template = os.path.join(win_bin, "quillix-launcher.exe")
standin = os.path.join(win_bin, "standin")
wine_run = os.path.join(root, "scripts", "wine-run")


def machine_load():
    """The load the figures were taken under, for the report beside them."""
    one, five, fifteen = os.getloadavg()
    return f"machine load: {one:.2f} {five:.2f} {fifteen:.2f} (1, 5, 15 min) on {os.cpu_count()} cores"


def rounds(default):
    return int(os.environ.get("QLX_BENCH_ROUNDS", str(default)))


def work_dir(name):
    """build/bench/<name>, emptied."""
    path = os.path.join(build, "bench", name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def layout_runtime(home, version="17.0.2"):
    """A stand-in runtime at `home`; returns its bin directory."""
    bin_dir = os.path.join(home, "bin")
    os.makedirs(os.path.join(bin_dir, "server"))
    for name in ("java.exe", "jvmdep.dll", "jli.dll"):
        shutil.copy(os.path.join(standin, name), bin_dir)
    shutil.copy(os.path.join(standin, "jvm.dll"), os.path.join(bin_dir, "server"))
    with open(os.path.join(bin_dir, "java-standin.cfg"), "w") as f:
        f.write(f"version={version}\n")
    return bin_dir


def pack(manifest, installer):
    subprocess.run([qlxpack, "build", manifest, "-t", template, "-o", installer], check=True,
                   stdout=subprocess.DEVNULL)
    return installer
