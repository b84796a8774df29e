#!/usr/bin/env python3
"""Makes the 7z archives of the extraction tests with 7zz, and the crafted ones from 7zz output.

    make_test_archives.py --7zz PATH OUTDIR

OUTDIR/payload_src/   the folder packed into the test runner's payload resource
OUTDIR/archives/      archives read by the tests (see the names below)
OUTDIR/stamp          written last
"""
import argparse
import calendar
import os
import random
import shutil
import struct
import subprocess
import sys
import zlib

SIGNATURE = b"7z\xbc\xaf\x27\x1c"
# Last-write time stored for dated.txt: 2001-02-03 04:05:06 UTC.
DATED_MTIME = calendar.timegm((2001, 2, 3, 4, 5, 6))


def write(path, data, mode=None, mtime=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data.encode("utf-8") if isinstance(data, str) else data)
    if mtime is not None:
        os.utime(path, (mtime, mtime))
    if mode is not None:
        os.chmod(path, mode)


def text_lines(count, seed):
    rnd = random.Random(seed)
    words = ["task", "list", "done", "today", "later", "note", "remind", "project", "tag", "due"]
    return "".join(" ".join(rnd.choice(words) for _ in range(8)) + f" {i}\r\n" for i in range(count))


def random_bytes(size, seed):
    return random.Random(seed).randbytes(size)


def code_like_bytes(size, seed):
    """Bytes with many x86 call/jump opcodes and ARM branch words, so that branch filters change them."""
    rnd = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        kind = rnd.randrange(4)
        if kind == 0:
            out += b"\xe8" + struct.pack("<i", rnd.randrange(-4096, 4096))
        elif kind == 1:
            out += b"\xe9" + struct.pack("<i", rnd.randrange(-4096, 4096))
        elif kind == 2:
            out += struct.pack("<I", 0xEB000000 | rnd.randrange(0, 1 << 12))
        else:
            out += bytes(rnd.randrange(256) for _ in range(rnd.randrange(1, 12)))
    return bytes(out[:size])


def sevenzip(tool, archive, cwd, names, options):
    if os.path.exists(archive):
        os.remove(archive)
    subprocess.run([tool, "a", "-t7z", "-bd", "-bso0", "-bsp0", *options, archive, *names], cwd=cwd, check=True)


def craft(archive, output, replacements):
    """Copies an archive made with uncompressed headers (-mhc=off), replacing texts of its header
    (UTF-16LE names, or raw bytes) with texts of the same length and recomputing both header CRCs."""
    data = bytearray(open(archive, "rb").read())
    assert data[:6] == SIGNATURE
    next_offset, next_size, _ = struct.unpack_from("<QQI", data, 12)
    start = 32 + next_offset
    header = bytearray(data[start:start + next_size])
    assert header[0] == 0x01, "the header must be stored uncompressed (-mhc=off)"
    for old, new in replacements:
        old_b = old.encode("utf-16-le") if isinstance(old, str) else old
        new_b = new.encode("utf-16-le") if isinstance(new, str) else new
        assert len(old_b) == len(new_b), (old, new)
        assert header.count(old_b) == 1, f"{old!r} must occur once in the header"
        at = header.index(old_b)
        header[at:at + len(old_b)] = new_b
    data[start:start + next_size] = header
    struct.pack_into("<I", data, 28, zlib.crc32(header) & 0xFFFFFFFF)
    struct.pack_into("<I", data, 8, zlib.crc32(bytes(data[12:32])) & 0xFFFFFFFF)
    with open(output, "wb") as f:
        f.write(data)


def placeholder(name):
    """A Linux file name as long as `name` that sorts between "1_first.txt" and "3_last.txt"."""
    if len(name) < 6:
        assert len(name) >= 2
        return "2" + "X" * (len(name) - 1)
    return "2" + "X" * (len(name) - 5) + ".txt"


def make_payload_src(root):
    write(f"{root}/a/b/c.txt", "nested without folder entries\r\n")
    write(f"{root}/readme.txt", text_lines(200, 1))
    write(f"{root}/empty.bin", b"")
    write(f"{root}/data.bin", random_bytes(100_000, 2))
    write(f"{root}/sub dir/\u00fcber \u4e2d.txt", "unicode name\r\n")
    os.makedirs(f"{root}/emptydir", exist_ok=True)


def make_layout(tool, work, out):
    src = f"{work}/layout"
    write(f"{src}/a/b/c.txt", "nested without folder entries\r\n")
    write(f"{src}/empty.bin", b"")
    write(f"{src}/ro.txt", "stored read-only\r\n", mode=0o444)
    write(f"{src}/dated.txt", "stored with a time\r\n", mtime=DATED_MTIME)
    write(f"{src}/big.bin", random_bytes(300_000, 3))
    write(f"{src}/\u00fcnic\u00f6de.txt", "unicode name\r\n")
    os.makedirs(f"{src}/emptydir/inner", exist_ok=True)
    os.symlink("a/b/c.txt", f"{src}/link")
    # Files named one by one: no folder entries for a and a/b; the two empty folders are entries.
    names = ["a/b/c.txt", "empty.bin", "ro.txt", "dated.txt", "big.bin", "\u00fcnic\u00f6de.txt",
             "emptydir", "link"]
    sevenzip(tool, f"{out}/layout.7z", src, names, ["-snl", "-m0=LZMA2"])
    # Folders whose names are prefixes of each other, one after the other. 7zz sorts names by path,
    # so "xyz/8.txt" before "xy/9.txt" is made by renaming two entries of its output.
    names = ["a/2.txt", "a/b/3.txt", "a/b/5.txt", "a/bc/4.txt", "ab/1.txt", "top.txt", "a/b/c/d/6.txt", "a/7.txt",
             "zzy/8.txt", "zzz/9.tx"]
    renamed = {"zzy/8.txt": "xyz/8.txt", "zzz/9.tx": "xy/9.txt"}
    for name in names:
        write(f"{work}/prefixes/{name}", renamed.get(name, name))
    sevenzip(tool, f"{work}/prefixes_base.7z", f"{work}/prefixes", names, ["-m0=LZMA2", "-mhc=off"])
    craft(f"{work}/prefixes_base.7z", f"{out}/prefixes.7z", list(renamed.items()))
    # Neither attributes nor times stored.
    write(f"{work}/plain/plain.txt", "no attributes, no time\r\n")
    sevenzip(tool, f"{out}/noattr.7z", f"{work}/plain", ["plain.txt"], ["-mtr=off", "-mtm=off", "-mtc=off", "-mta=off"])


def make_methods(tool, work, out):
    src = f"{work}/methods"
    write(f"{src}/code.bin", code_like_bytes(120_000, 4))
    write(f"{src}/text.txt", text_lines(1500, 5))
    write(f"{src}/noise.bin", random_bytes(50_000, 6))
    names = ["code.bin", "text.txt", "noise.bin"]
    methods = {
        "copy": ["-m0=Copy", "-mf=off"],
        "lzma": ["-m0=LZMA", "-mf=off"],
        "lzma2": ["-m0=LZMA2", "-mf=off"],
        "bcj": ["-m0=LZMA2", "-mf=BCJ"],
        "bcj2": ["-m0=BCJ2", "-m1=LZMA2", "-m2=LZMA", "-m3=LZMA", "-mb0s0:1", "-mb0s1:2", "-mb0s2:3"],
        "arm": ["-m0=LZMA2", "-mf=ARM"],
        # Methods this installer does not carry.
        "ppmd": ["-m0=PPMd", "-mf=off"],
        "bzip2": ["-m0=BZip2", "-mf=off"],
        "delta": ["-m0=LZMA2", "-mf=Delta:4"],
        "arm64": ["-m0=LZMA2", "-mf=ARM64"],
    }
    for name, options in methods.items():
        sevenzip(tool, f"{out}/method_{name}.7z", src, names, options)
    # Headers stored plainly, for damage to the tables themselves.
    for name in ("lzma2", "bcj", "bcj2"):
        sevenzip(tool, f"{out}/plainheader_{name}.7z", src, names, methods[name] + ["-mhc=off"])


def make_damaged(tool, work, out):
    src = f"{work}/damaged"
    write(f"{src}/1_first.txt", text_lines(50, 7))
    write(f"{src}/2_second.bin", random_bytes(64_000, 8))
    base = f"{work}/damaged_base.7z"
    sevenzip(tool, base, src, ["1_first.txt", "2_second.bin"], ["-m0=Copy", "-mf=off", "-mhc=off"])
    data = open(base, "rb").read()
    next_offset, next_size, _ = struct.unpack_from("<QQI", data, 12)
    write(f"{out}/damaged_truncated.7z", data[:len(data) // 2])
    flipped = bytearray(data)
    flipped[32 + 4000] ^= 0x5A  # packed data of the second file: its CRC no longer matches
    write(f"{out}/damaged_data.7z", bytes(flipped))
    flipped = bytearray(data)
    flipped[32 + next_offset + next_size // 2] ^= 0x5A  # inside the header, CRCs left as they were
    write(f"{out}/damaged_header.7z", bytes(flipped))
    write(f"{out}/damaged_notarchive.7z", random_bytes(5000, 9))
    write(f"{out}/damaged_empty.7z", b"")


UNSAFE_NAMES = [
    "../escape.txt",
    "..\\escape.txt",
    "a/../../escape.txt",
    "a\\..\\..\\escape.txt",
    "/abs/escape.txt",
    "\\abs\\escape.txt",
    "C:escape.txt",
    "C:/escape.txt",
    "\\\\srv\\share\\escape.txt",
    "//srv/share/escape.txt",
    "a/.../escape.txt",
    "a/.. /escape.txt",
    "sub/nul.txt",
    "CON.txt",
    "../../../../../../../../../../escape.txt",
    # Device names end at the first "." or ":", lose trailing spaces, and count in any folder and
    # letter case; a ":" anywhere else names a drive or an alternate data stream.
    "COM1:",
    "cOm1:",
    "COM1:x",
    "COM1 :",
    "sub/COM1:",
    "AUX:",
    "NUL:",
    "NUL:.txt",
    "sub/lpt\u00b2.txt",
    "COM\u00b9",
    "Com\u00b3 .log",
    "prn .txt",
    "a.txt:stream",
    "sub/b.txt:x:$DATA",
]
# Names that only look like devices: extracted like any other.
DEVICE_LOOKALIKES = ["COM10.txt", "CONSOLE.txt", "AUXX", "LPT.txt", "NULL", "xCOM1", "COM1x.txt",
                     "sub/CON_1.txt", "LPT\u2074.txt"]


def make_unsafe(tool, work, out):
    src = f"{work}/unsafe"
    for index, name in enumerate(UNSAFE_NAMES):
        folder = f"{src}/{index}"
        write(f"{folder}/1_first.txt", "first\r\n")
        write(f"{folder}/{placeholder(name)}", "crafted\r\n")
        write(f"{folder}/3_last.txt", "last\r\n")
        base = f"{work}/unsafe_{index}_base.7z"
        sevenzip(tool, base, folder, ["1_first.txt", placeholder(name), "3_last.txt"],
                 ["-m0=Copy", "-mf=off", "-mhc=off"])
        craft(base, f"{out}/unsafe_{index}.7z", [(placeholder(name), name)])
    # A folder entry that points outside.
    folder = f"{src}/dir"
    os.makedirs(f"{folder}/2XXXXXXXX", exist_ok=True)
    write(f"{folder}/1_first.txt", "first\r\n")
    base = f"{work}/unsafe_dir_base.7z"
    sevenzip(tool, base, folder, ["1_first.txt", "2XXXXXXXX"], ["-m0=Copy", "-mf=off", "-mhc=off"])
    craft(base, f"{out}/unsafe_dir.7z", [("2XXXXXXXX", "../escdir")])
    with open(f"{out}/unsafe_names.txt", "w", encoding="utf-8") as f:
        f.write("\n".join(UNSAFE_NAMES) + "\n")


def make_lookalikes(tool, work, out):
    src = f"{work}/lookalikes"
    for name in DEVICE_LOOKALIKES:
        write(f"{src}/{name}", f"{name}\r\n")
    sevenzip(tool, f"{out}/device_lookalikes.7z", src, DEVICE_LOOKALIKES, ["-m0=LZMA2"])
    with open(f"{out}/device_lookalikes.txt", "w", encoding="utf-8") as f:
        f.write("\n".join(DEVICE_LOOKALIKES) + "\n")


def make_streaming(tool, outdir, work, out):
    """Solid blocks decoded through windows far smaller than the block: one file much larger than
    the window and the hand-off pieces, and many small files that straddle both boundaries."""
    src = f"{outdir}/stream_src"
    rnd = random.Random(21)
    write(f"{src}/0_big.bin", code_like_bytes(700_000, 22) + text_lines(30_000, 23).encode() + random_bytes(200_000, 24))
    names = ["0_big.bin"]
    for i in range(400):
        name = f"many/{i // 100}/f{i:03d}.dat"
        size = rnd.choice([0, 1, 3, 4, 5, 100, 4095, 4096, 4097, 9000, 20000, 70000])
        data = text_lines(size // 40 + 1, 100 + i).encode()[:size] if i % 2 else code_like_bytes(size, 100 + i)
        write(f"{src}/{name}", data)
        names.append(name)
    with open(f"{outdir}/stream_names.txt", "w") as f:
        f.write("\n".join(names) + "\n")
    small = "d=64k"
    variants = {
        "lzma2": ["-m0=LZMA2:" + small, "-mf=off"],
        "lzma_bcj": ["-mf=BCJ", "-m0=LZMA:" + small],
        "lzma2_arm": ["-mf=ARM", "-m0=LZMA2:" + small],
        "bcj2": ["-m0=BCJ2", "-m1=LZMA2:" + small, "-m2=LZMA:" + small, "-m3=LZMA:" + small,
                 "-mb0s0:1", "-mb0s1:2", "-mb0s2:3"],
        "copy": ["-m0=Copy", "-mf=off"],
    }
    for variant, options in variants.items():
        sevenzip(tool, f"{out}/stream_{variant}.7z", src, names, ["-ms=on", "-mmt=1", *options])
    # A checksum error in the middle of a block: the middle file's stored CRC is changed.
    crc_src = f"{work}/crcmiddle"
    middle = text_lines(20_000, 31).encode()
    write(f"{crc_src}/1_first.txt", "first\r\n")
    write(f"{crc_src}/2_middle.txt", middle)
    write(f"{crc_src}/3_last.txt", "last\r\n")
    base = f"{work}/crc_middle_base.7z"
    sevenzip(tool, base, crc_src, ["1_first.txt", "2_middle.txt", "3_last.txt"],
             ["-m0=LZMA2:d=64k", "-mf=off", "-mhc=off", "-ms=on"])
    stored = struct.pack("<I", zlib.crc32(middle))
    craft(base, f"{out}/crc_middle.7z", [(stored, struct.pack("<I", zlib.crc32(middle) ^ 0x01000000))])


def make_links(tool, work, out):
    """A Unix link (mode 0120000) and an entry whose Windows attributes carry the reparse-point bit."""
    src = f"{work}/links"
    write(f"{src}/target.txt", "the target\r\n")
    os.symlink("target.txt", f"{src}/unixlink")
    sevenzip(tool, f"{out}/link_unix.7z", src, ["target.txt", "unixlink"], ["-snl", "-m0=Copy", "-mf=off"])
    write(f"{work}/reparse/point.txt", "stored bytes\r\n", mode=0o644)
    base = f"{work}/link_reparse_base.7z"
    sevenzip(tool, base, f"{work}/reparse", ["point.txt"], ["-m0=Copy", "-mf=off", "-mhc=off"])
    # The attribute word 7zz writes on Linux: FILE_ATTRIBUTE_ARCHIVE | 0x8000 | (mode << 16).
    stored = struct.pack("<I", 0x20 | 0x8000 | (0o100644 << 16))
    reparse = struct.pack("<I", 0x20 | 0x400)  # ARCHIVE | REPARSE_POINT, Windows bits only
    craft(base, f"{out}/link_reparse.7z", [(stored, reparse)])


def make_long(tool, work, out):
    src = f"{work}/long"
    long_name = "2_" + "L" * 110 + "/" + "M" * 110 + "/" + "N" * 40 + ".txt"
    write(f"{src}/1_before.txt", "before\r\n")
    write(f"{src}/{long_name}", "deep\r\n")
    write(f"{src}/3_after.txt", "after\r\n")
    sevenzip(tool, f"{out}/long_path.7z", src, ["1_before.txt", long_name, "3_after.txt"], ["-m0=LZMA2"])


def make_lockable(tool, work, out):
    src = f"{work}/lockable"
    for name in ("1_first.txt", "2_locked.txt", "3_last.txt"):
        write(f"{src}/{name}", f"new {name}\r\n")
    sevenzip(tool, f"{out}/lockable.7z", src, ["1_first.txt", "2_locked.txt", "3_last.txt"], ["-m0=LZMA2"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--7zz", dest="tool", default=shutil.which("7zz") or "7zz")
    parser.add_argument("outdir")
    args = parser.parse_args()
    outdir = os.path.abspath(args.outdir)
    work = f"{outdir}/work"
    out = f"{outdir}/archives"
    for folder in (work, out, f"{outdir}/payload_src", f"{outdir}/stream_src"):
        if os.path.exists(folder):
            subprocess.run(["chmod", "-R", "u+w", folder], check=True)
            shutil.rmtree(folder)
    os.makedirs(out)
    make_payload_src(f"{outdir}/payload_src")
    make_layout(args.tool, work, out)
    make_methods(args.tool, work, out)
    make_damaged(args.tool, work, out)
    make_unsafe(args.tool, work, out)
    make_lookalikes(args.tool, work, out)
    make_streaming(args.tool, outdir, work, out)
    make_links(args.tool, work, out)
    make_long(args.tool, work, out)
    make_lockable(args.tool, work, out)
    subprocess.run(["chmod", "-R", "u+w", work], check=True)
    shutil.rmtree(work)
    with open(f"{outdir}/stamp", "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    sys.exit(main())
