#!/usr/bin/env python3
"""Packs a folder into the installer's payload: a 7z archive stored with its first two bytes exchanged.

    tools/pack-payload.py --source DIR --output FILE [--archive FILE] [--solid 64m] [--dictionary 16m]
                          [--7zz PATH]

The archive is made with 7-Zip's 7zz: LZMA2 at the highest level, executables and DLLs through the
BCJ2 filter (chosen by 7zz from the files' content), solid blocks bounded by --solid, a dictionary of
--dictionary (the extractor's decoding window is the dictionary, or the block when that is smaller,
so the dictionary sets its memory; 16 MiB costs about 0.5 % of archive size against 7zz's 96 MiB at
this level), headers as 7zz writes them. The packer's thread count is fixed (LZMA2 splits its work
by thread count), so the archive does not depend on the machine that packs it. --archive also keeps
the archive in its true byte order. Prints the archive size, the unpacked size and the largest
unpacked block.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile


def block_sizes(sevenzip, archive):
    """Unpacked size of each solid block of the archive, from 7zz's technical listing."""
    out = subprocess.run([sevenzip, "l", "-slt", archive], check=True, capture_output=True, text=True).stdout
    blocks = {}
    item = {}
    for line in out.splitlines() + [""]:
        if not line.strip():
            if item.get("Block") and item.get("Size", "").isdigit():
                blocks[item["Block"]] = blocks.get(item["Block"], 0) + int(item["Size"])
            item = {}
            continue
        key, sep, value = line.partition(" = ")
        if sep:
            item[key] = value
    return blocks


def pack(source, output, sevenzip, solid, dictionary, archive_copy=None):
    if not os.path.isdir(source):
        sys.exit(f"pack-payload: {source} is not a folder")
    if not os.listdir(source):
        sys.exit(f"pack-payload: {source} is empty")
    out_dir = os.path.dirname(os.path.abspath(output))
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=out_dir) as work:
        archive = os.path.join(work, "payload.7z")
        command = [sevenzip, "a", "-t7z", "-bd", "-bso0", "-bsp0",
                   # At level 9 the automatic filter puts executables and DLLs (found by content)
                   # through BCJ2 in blocks of their own; everything else is plain LZMA2.
                   "-m0=LZMA2", "-mx=9", "-mf=on", f"-ms={solid}", f"-md={dictionary}", "-mmt=2",
                   archive, "*"]
        subprocess.run(command, cwd=source, check=True)
        with open(archive, "rb") as f:
            data = bytearray(f.read())
        if data[:6] != b"7z\xbc\xaf\x27\x1c":
            sys.exit("pack-payload: 7zz did not write a 7z archive")
        blocks = block_sizes(sevenzip, archive)
        unpacked = sum(blocks.values())
        largest = max(blocks.values(), default=0)
        if archive_copy:
            shutil.copyfile(archive, archive_copy)
        data[0], data[1] = data[1], data[0]
        partial = os.path.join(work, "payload.swapped")
        with open(partial, "wb") as f:
            f.write(data)
        os.replace(partial, output)
    print(f"payload {output}: archive {len(data)} bytes, unpacked {unpacked} bytes, "
          f"{len(blocks)} solid blocks, largest block {largest} bytes, dictionary {dictionary}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True, help="folder to pack (its contents become the archive's root)")
    parser.add_argument("--output", required=True, help="payload file (first two bytes exchanged)")
    parser.add_argument("--archive", help="also write the archive in its true byte order here")
    parser.add_argument("--solid", default="64m", help="largest solid block (7zz -ms=), default 64m")
    parser.add_argument("--dictionary", default="16m", help="LZMA2 dictionary (7zz -md=), default 16m")
    parser.add_argument("--7zz", dest="sevenzip", default=shutil.which("7zz") or "7zz", help="7zz program")
    args = parser.parse_args()
    pack(args.source, args.output, args.sevenzip, args.solid, args.dictionary, args.archive)


if __name__ == "__main__":
    main()
