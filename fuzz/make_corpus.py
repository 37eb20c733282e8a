#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets from valid inputs: installers
packed by qlxpack onto a minimal PE image (and their bare media), and the
tar fixtures of the runtime archive's tests, unpacked. Run after building
build/host; the corpora are kept in the repository."""
import gzip, json, os, struct, subprocess, sys, tempfile

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
build = os.environ.get("QLX_BUILD", os.path.join(root, "build"))
qlxpack = os.path.join(build, "host", "qlxpack")


def fake_image(end=0x1800):
    """A PE32+ image of three sections, the last ending at `end`."""
    image = bytearray(end)
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, 0x3C, 0x80)
    struct.pack_into("<I", image, 0x80, 0x00004550)
    struct.pack_into("<H", image, 0x84, 0x8664)
    struct.pack_into("<H", image, 0x86, 3)
    struct.pack_into("<H", image, 0x94, 240)
    struct.pack_into("<H", image, 0x98, 0x20B)
    table = 0x80 + 24 + 240
    for i, (pointer, size) in enumerate([(0x400, 0x800), (0xC00, 0x400), (0x1000, end - 0x1000)]):
        struct.pack_into("<II", image, table + 40 * i + 16, size, pointer)
    return bytes(image)


MANIFESTS = {
    "settings": {"settings": {"cfgMainClass": "com.example.Main", "cfgMinJavaVersion": "11",
                              "cfgJvmSearchSequence": "A%QUILLIX_EXEDIR%jre;Y;F", "10003": "C:\\app"},
                 "messages": {"1000": "Setup", "20016": "The installer is damaged."}},
    "languages": {"settings": {"cfgMainClass": "a.B"}, "messages": {"1000": "Setup"},
                  "languages": [{"code": "de", "messages": {"1000": "Einrichtung"}},
                                {"code": "ja_JP", "messages": {"1000": "\u30bb\u30c3\u30c8\u30a2\u30c3\u30d7"}}]},
    "files": {"settings": {"cfgMainClass": "a.B"}, "messages": {"1000": "Setup"},
              "files": [{"name": "a.txt", "text": "first"}, {"name": "lib\\b.jar", "text": "PK\u0003\u0004"},
                        {"name": "empty.bin", "text": ""}]},
    "integrity-off": {"settings": {"cfgMainClass": "a.B"}, "integrity": False},
}


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def media_corpus():
    with tempfile.TemporaryDirectory() as work:
        template = os.path.join(work, "template.exe")
        write(template, fake_image())
        for name, manifest in MANIFESTS.items():
            path = os.path.join(work, name + ".json")
            with open(path, "w") as f:
                json.dump(manifest, f)
            out = os.path.join(work, name + ".exe")
            subprocess.run([qlxpack, "build", path, "-t", template, "-o", out], check=True,
                           stdout=subprocess.DEVNULL)
            with open(out, "rb") as f:
                installer = f.read()
            write(os.path.join(here, "corpus", "media", name + ".exe"), installer)
            write(os.path.join(here, "corpus", "media", name + ".media"), installer[0x1800:])


def tar_corpus():
    fixtures = os.path.join(root, "tests", "fixtures", "tar")
    for name in sorted(os.listdir(fixtures)):
        if name.endswith(".tar.gz"):
            with gzip.open(os.path.join(fixtures, name), "rb") as f:
                write(os.path.join(here, "corpus", "tar", name[:-3]), f.read())
    records = b"30 path=lib/a/very/long/name\n20 linkpath=other\n16 size=1234\n"
    write(os.path.join(here, "corpus", "tar", "pax-records"), records)


def crc32_corpus():
    """Short and folding-sized inputs; the first byte picks the split."""
    write(os.path.join(here, "corpus", "crc32", "digits"), b"123456789")
    write(os.path.join(here, "corpus", "crc32", "blocks"), bytes((i * 151 + 7) & 0xFF for i in range(200)))


if not os.path.exists(qlxpack):
    sys.exit("build build/host first (scripts/build.sh)")
media_corpus()
tar_corpus()
crc32_corpus()
