#!/usr/bin/env python3
"""Writes a square PNG with the QR code of a text, made by qrencode, centred in a white field.

    tools/make-qr.py --text URL --size 156 --output QuickMark.png [--qrencode PATH]

Modules are whole pixels (the largest size that leaves at least two modules of white around the
code), so the code stays sharp; the rest of the field is white. The PNG is 8-bit RGB, written here
with fixed compression and no time chunk, so the same text gives the same bytes.
"""
import argparse
import struct
import subprocess
import sys
import zlib

DARK = (0x1E, 0x2B, 0x28)
LIGHT = (0xFF, 0xFF, 0xFF)
QUIET_MODULES = 2


def modules(qrencode, text):
    """Rows of booleans (True = dark module) from qrencode's text output, without margin."""
    out = subprocess.run([qrencode, "-t", "ASCII", "-m", "0", "-l", "M", "-8", text],
                         check=True, capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        if not line:
            continue
        if len(line) % 2:
            sys.exit("make-qr: unexpected qrencode output")
        rows.append([line[i] == "#" for i in range(0, len(line), 2)])
    if not rows or any(len(r) != len(rows) for r in rows):
        sys.exit("make-qr: qrencode gave no square code")
    return rows


def png(width, height, rgb_rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + row for row in rgb_rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--text", required=True)
    parser.add_argument("--size", type=int, required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--qrencode", default="qrencode")
    args = parser.parse_args()

    code = modules(args.qrencode, args.text)
    count = len(code)
    scale = args.size // (count + 2 * QUIET_MODULES)
    if scale < 1:
        sys.exit(f"make-qr: {count} modules do not fit into {args.size} pixels")
    offset = (args.size - count * scale) // 2
    rows = []
    for y in range(args.size):
        my = (y - offset) // scale if y >= offset else -1
        row = bytearray()
        for x in range(args.size):
            mx = (x - offset) // scale if x >= offset else -1
            dark = 0 <= my < count and 0 <= mx < count and code[my][mx]
            row += bytes(DARK if dark else LIGHT)
        rows.append(bytes(row))
    with open(args.output, "wb") as f:
        f.write(png(args.size, args.size, rows))


if __name__ == "__main__":
    main()
