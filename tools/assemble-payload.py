#!/usr/bin/env python3
"""Assembles the product folder that the installer's payload is packed from.

    tools/assemble-payload.py --output DIR [--file SRC[=NAME]]... [--tree DIR]... [--need-bytes N]
                              [--corrupt ARCHIVE]

The folder is made afresh: every --file is copied under its own name (or NAME), every --tree is
copied with its sub-folders. Inputs are taken in sorted order and every file and folder gets the
same fixed modification time (SOURCE_DATE_EPOCH, default 2020-01-01), so that the packed archive
does not depend on when or where the build ran. With --need-bytes the build fails when the files
need more room than the configuration announces (global_need_disk_space).

--corrupt ARCHIVE only damages a packed payload in place (test builds): it inverts bytes in the
middle of the packed data, keeping the signature and the headers' position, so the archive opens
and its data fails the checksum.
"""
import argparse
import os
import shutil
import sys

FIXED_TIME = int(os.environ.get("SOURCE_DATE_EPOCH", "1577836800"))


def assemble(output, files, trees, need_bytes):
    if os.path.isdir(output):
        shutil.rmtree(output)
    os.makedirs(output)
    entries = []
    for spec in files:
        source, _, name = spec.partition("=")
        entries.append((name or os.path.basename(source), source))
    for tree in trees:
        for folder, dirs, names in os.walk(tree):
            dirs.sort()
            for name in sorted(names):
                path = os.path.join(folder, name)
                entries.append((os.path.relpath(path, tree).replace(os.sep, "/"), path))
    seen = set()
    total = 0
    for name, source in sorted(entries):
        if name.lower() in seen:
            sys.exit(f"assemble-payload: {name} given twice")
        seen.add(name.lower())
        if not os.path.isfile(source):
            sys.exit(f"assemble-payload: {source} is missing")
        target = os.path.join(output, *name.split("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(source, target)
        os.chmod(target, 0o644)
        total += os.path.getsize(target)
    for folder, dirs, names in os.walk(output, topdown=False):
        for name in names + dirs:
            os.utime(os.path.join(folder, name), (FIXED_TIME, FIXED_TIME))
    os.utime(output, (FIXED_TIME, FIXED_TIME))
    if need_bytes is not None and total > need_bytes:
        sys.exit(f"assemble-payload: the product needs {total} bytes, more than the {need_bytes} bytes "
                 "the configuration announces (global_need_disk_space)")
    room = f" of {need_bytes} announced" if need_bytes is not None else ""
    print(f"payload folder {output}: {len(entries)} files, {total} bytes{room}")


def corrupt(archive):
    with open(archive, "r+b") as f:
        data = bytearray(f.read())
        if len(data) < 64:
            sys.exit("assemble-payload: archive too small to damage")
        start = 32 + (len(data) - 32) // 4
        for i in range(start, min(start + 64, len(data) - 32)):
            data[i] ^= 0xFF
        f.seek(0)
        f.write(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output")
    parser.add_argument("--file", action="append", default=[])
    parser.add_argument("--tree", action="append", default=[])
    parser.add_argument("--need-bytes", type=int)
    parser.add_argument("--corrupt")
    args = parser.parse_args()
    if args.corrupt:
        corrupt(args.corrupt)
        return
    if not args.output:
        parser.error("--output is needed")
    assemble(args.output, args.file, args.tree, args.need_bytes)


if __name__ == "__main__":
    main()
