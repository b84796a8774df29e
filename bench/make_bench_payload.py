#!/usr/bin/env python3
"""Fills a folder with about 67 MiB of application-like content for the extraction benchmark.

    make_bench_payload.py --out DIR --cc CROSS_GCC --strip CROSS_STRIP [--built FILE...]

Executables and DLLs (the cross compiler's own target DLLs, stripped as a release would ship them and
some as they are, plus programs built in this tree), text (the cross compiler's target headers),
images (PNG files of the system's icon themes and documentation) and incompressible data. The
selection is deterministic; nothing of it is kept in the repository.
"""
import argparse
import glob
import os
import random
import shutil
import subprocess

MIB = 1 << 20
TOTAL = 67 * MIB
QUOTAS = {"bin": 30 * MIB, "doc": 20 * MIB, "res": 9 * MIB}  # the rest is incompressible media


def search_dirs(cc):
    out = subprocess.run([cc, "-print-search-dirs"], check=True, capture_output=True, text=True).stdout
    dirs = []
    for line in out.splitlines():
        if line.startswith("libraries: ="):
            dirs = [os.path.normpath(d) for d in line[len("libraries: ="):].split(":") if d]
    return dirs


def copy_until(files, dest_root, quota, rename=None):
    used = 0
    for src in files:
        size = os.path.getsize(src)
        if used + size > quota:
            continue
        dest = os.path.join(dest_root, rename(src) if rename else os.path.basename(src))
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        shutil.copyfile(src, dest)
        used += size
    return used


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--cc", required=True)
    parser.add_argument("--strip", required=True)
    parser.add_argument("--built", nargs="*", default=[])
    args = parser.parse_args()
    out = os.path.abspath(args.out)
    if os.path.exists(out):
        shutil.rmtree(out)
    os.makedirs(out)

    # Executables and DLLs: the compiler's target DLLs stripped, then unstripped copies (a debug
    # build shipped beside the release one), then programs built here, up to the quota.
    dirs = search_dirs(args.cc)
    dlls = sorted({os.path.realpath(p) for d in dirs for p in glob.glob(os.path.join(d, "**", "*.dll"), recursive=True)})
    used = 0
    stripped_dir = os.path.join(out, "bin")
    os.makedirs(stripped_dir)
    for dll in dlls:
        dest = os.path.join(stripped_dir, os.path.basename(dll))
        subprocess.run([args.strip, "-o", dest, dll], check=True)
        used += os.path.getsize(dest)
    candidates = sorted(dlls, key=os.path.getsize) + sorted(args.built)
    used += copy_until(candidates, os.path.join(out, "bin", "debug"), QUOTAS["bin"] - used)

    # Text: the compiler's target headers.
    include = os.path.normpath(os.path.join(os.path.dirname(subprocess.run(
        [args.cc, "-print-libgcc-file-name"], check=True, capture_output=True, text=True).stdout.strip()),
        "..", "..", "..", "..", "share", "mingw-w64", "include"))
    headers = sorted(glob.glob(os.path.join(include, "**", "*.h"), recursive=True))
    if not headers:
        headers = sorted(p for d in dirs for p in glob.glob(os.path.join(d, "..", "include", "**", "*.h"), recursive=True))
    copy_until(headers, os.path.join(out, "doc", "sdk"), QUOTAS["doc"],
               rename=lambda p: os.path.relpath(p, include) if p.startswith(include) else os.path.basename(p))

    # Images (the larger PNG files of the icon themes and documentation, in their folders), then fonts.
    pngs = sorted(p for p in glob.glob("/usr/share/icons/**/*.png", recursive=True) +
                  glob.glob("/usr/share/doc/**/*.png", recursive=True) if os.path.getsize(p) >= 2048)
    used = copy_until(pngs, os.path.join(out, "res", "images"), QUOTAS["res"] * 2 // 3,
                      rename=lambda p: os.path.relpath(p, "/usr/share"))
    fonts = sorted(glob.glob("/usr/share/fonts/**/*.tt[fc]", recursive=True))
    copy_until(fonts, os.path.join(out, "res", "fonts"), QUOTAS["res"] - used)

    # Incompressible data (media, already compressed assets) up to the total.
    def total_size():
        return sum(os.path.getsize(os.path.join(r, f)) for r, _, fs in os.walk(out) for f in fs)
    rnd = random.Random(20240601)
    os.makedirs(os.path.join(out, "media"))
    left = max(TOTAL - total_size(), 4)
    for i in range(4):
        with open(os.path.join(out, "media", f"clip{i}.dat"), "wb") as f:
            f.write(rnd.randbytes(left // 4 + (left % 4 if i == 3 else 0)))

    total = total_size()
    count = sum(len(fs) for _, _, fs in os.walk(out))
    print(f"bench payload {out}: {count} files, {total} bytes ({total / MIB:.1f} MiB)")


if __name__ == "__main__":
    main()
