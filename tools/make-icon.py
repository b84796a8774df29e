#!/usr/bin/env python3
"""Writes the installer's icon (32x32, 32-bit) to the path given: a rounded tick on a blue tile."""
import struct, sys

SIZE = 32
pixels = []
for y in range(SIZE - 1, -1, -1):          # bottom-up rows
    for x in range(SIZE):
        inside = 2 <= x < SIZE - 2 and 2 <= y < SIZE - 2
        tick = (abs((y - 18) - (x - 8)) <= 1 and 8 <= x <= 14) or (abs((y - 12) + (x - 14)) <= 1 and 14 <= x <= 24)
        if tick and inside:
            pixels.append((255, 255, 255, 255))
        elif inside:
            pixels.append((0xD0, 0x78, 0x20, 255))  # BGRA
        else:
            pixels.append((0, 0, 0, 0))
xor = b"".join(bytes(p) for p in pixels)
and_mask = b"\x00" * (SIZE * SIZE // 8)
header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
image = header + xor + and_mask
icon = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16) + image
with open(sys.argv[1], "wb") as f:
    f.write(icon)
