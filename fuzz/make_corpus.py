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


def untar_corpus():
    """Whole archives for the untar: a first byte 1 (gzip) or 0 (raw tar),
    a second byte 0 (never cancelled), then the archive."""
    import io, tarfile
    fixtures = os.path.join(root, "tests", "fixtures", "tar")
    out = os.path.join(here, "corpus", "untar")
    for name in sorted(os.listdir(fixtures)):
        if name.endswith(".tar.gz"):
            with open(os.path.join(fixtures, name), "rb") as f:
                whole = f.read()
            write(os.path.join(out, name), b"\x01\x00" + whole)
            write(os.path.join(out, name[:-3]), b"\x00\x00" + gzip.decompress(whole))

    def archive(fmt, entries):
        data = io.BytesIO()
        with tarfile.open(fileobj=data, mode="w", format=fmt) as tar:
            for name, kind, content in entries:
                info = tarfile.TarInfo(name)
                info.mtime = 0
                if kind == "dir":
                    info.type = tarfile.DIRTYPE
                    tar.addfile(info)
                elif kind == "link":
                    info.type = tarfile.LNKTYPE
                    info.linkname = content
                    tar.addfile(info)
                else:
                    info.size = len(content)
                    tar.addfile(info, io.BytesIO(content))
        return data.getvalue()

    small = [("bin", "dir", b""), ("bin/java.exe", "file", b"MZ" * 40), ("lib", "dir", b""),
             ("lib/modules", "file", bytes(range(256)) * 8), ("lib/second", "link", "lib/modules")]
    deep = "lib/" + "d" * 120 + "/" + "f" * 110 + ".jar"
    long_names = [("lib", "dir", b""), (deep, "file", b"deep"), ("lib/" + "l" * 130, "link", deep)]
    for name, fmt, entries in (("small-ustar", tarfile.USTAR_FORMAT, small),
                               ("long-names-gnu", tarfile.GNU_FORMAT, long_names),
                               ("long-names-pax", tarfile.PAX_FORMAT, long_names)):
        raw = archive(fmt, entries)
        write(os.path.join(out, name + ".tar"), b"\x00\x00" + raw)
        write(os.path.join(out, name + ".tar.gz"), b"\x01\x00" + gzip.compress(raw, mtime=0))


# The portable readers of the launcher's Windows units: small valid inputs
# written out directly (see each target's fuzz/fuzz_<target>.cpp for the
# input's layout).
def u16(text):
    return text.encode("utf-16-le")


READER_SEEDS = {
    "placeholders": {
        "rows": b"-Dhome=%QUILLIX_JVM_HOME%;${launcher:sys.tempDir}%QUILLIX_PATHLIST_SEPARATOR%x"
                b"\xffC:\\app\xffC:\\tmp\\q\xffC:\\jre\xffC:\\Temp\\\xffC:\\Users\\u",
        "environment": b"${Path}/${HOME}/${x}\xff\xff\xff\xff\xff\xffPath=C:\\bin\xff=C:=C:\\\xffx=${X}${X}",
        "plain": b"no placeholders at all",
    },
    "vm_options": {
        "lines": b"# options\r\n-Xmx512m\n  -Dname=a value  \n\n-classpath lib\\a.jar\n-classpath/p p.jar\n",
        "includes": b"-Da\n-include-options b\n-include-options c\n\xfe-Db\n-include-options d\n"
                    b"\xfe-Dc\n-include-options d\n\xfe-Dd\n",
        "cycle": b"-include-options a\n-include-options /b\n\xfe-include-options a\n-include-options e\n",
        "self-unknown": b"-include-options d\n\xfe\xfe\xfe-include-options d\n-include-options d\n",
        "damaged": b"\xff\xfe-\x00X\x00\xfe\xef\xbb\xbf-Db\n",
    },
    "version": {
        "java8": b"1.8.0_292\xff1.8\xff11.0.2\xffjava version \"1.8.0_292\"\nJava(TM) SE Runtime Environment\n",
        "openjdk": b"17.0.1+12\xff17\xff21-ea\xffopenjdk version \"17.0.1\" 2021-10-19\nOpenJDK Runtime\n",
        "patterns": b"1.8*\xff1.8.0_292\xff9\xffno banner here\n",
    },
    "location_file": {
        "home": b"C:\\Program Files\\Java\\jre\r\n",
        "no-line-end": b"\\\\server\\share\\jdk",
        "empty-line": b"\r\nC:\\second",
        "nul": b"C:\\jre\x00garbage\n",
    },
    "deletion_list": {
        "launcher": b"Global\\S-1-5-21_c:_x_setup.exe0\r\nno_reboot_deletion\r\nEOSMARKER\r\nEOSMARKER\r\n"
                    b"C:\\t\\a.txt\r\n\\\\srv\\share\\b.txt\r\n\r\nC:\\t\\sub\r\nC:\\t\r\n",
        "messages": b"(null)\r\nforce_reboot\r\nRestart\r\nnow?\r\nEOSMARKER\r\nCould not\r\nEOSMARKER\r\n"
                    b"relative.txt\r\nC:\\a\x01b\r\n\"C:\\q\r\nC:\\cu",
    },
    "registry_value": {
        "string": b"\x01" + u16("C:\\dir\0"),
        "string-no-nul": b"\x02" + u16("%TEMP%\\x"),
        "odd": b"\x01" + u16("abc") + b"z",
        "multi": b"\x07" + u16("one\0two\0\0"),
        "multi-cut": b"\x07" + u16("one\0tw"),
        "multi-empty": b"\x07" + u16("\0"),
        "dword": b"\x04" + struct.pack("<i", -2),
        "dword-short": b"\x04\x01\x02",
        "qword": b"\x09" + struct.pack("<q", 1 << 40),
        "binary": b"\x03\x00\x01\x02\xff",
    },
    "pipe_frame": {
        "two-blocks": b"\x05" + struct.pack("<i", 3) + b"abc" + struct.pack("<i", 0),
        "cut": b"\x01" + struct.pack("<i", 10) + b"short",
        "negative": b"\x02" + struct.pack("<i", -1) + b"x",
        "oversized": b"\x03" + struct.pack("<i", 256 * 1024 * 1024 + 1),
    },
}


def reader_corpora():
    for target, seeds in READER_SEEDS.items():
        for name, data in seeds.items():
            write(os.path.join(here, "corpus", target, name), data)


def crc32_corpus():
    """Short and folding-sized inputs; the first byte picks the split."""
    write(os.path.join(here, "corpus", "crc32", "digits"), b"123456789")
    write(os.path.join(here, "corpus", "crc32", "blocks"), bytes((i * 151 + 7) & 0xFF for i in range(200)))


if not os.path.exists(qlxpack):
    sys.exit("build build/host first (scripts/build.sh)")
media_corpus()
tar_corpus()
untar_corpus()
reader_corpora()
crc32_corpus()
