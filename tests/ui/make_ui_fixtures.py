#!/usr/bin/env python3
"""Makes the user-interface framework's test skins and damaged archives.

    make_ui_fixtures.py OUT_DIR

uiskin.zip         a small skin: font table, test layouts, images (PNG, JPEG, WebP, SVG) with
                   @125/@150 variants of the check-box sprite and the logo
uiskin_plain.zip   the same without any @ variant
bad_*.zip          archives damaged in one way each
"""
import io
import os
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_file(width, height, colour_type, depth, rows, extra=b"", interlace=0):
    """A PNG of the given colour type and bit depth; rows are the filtered scanlines' bytes."""
    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, interlace)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + extra + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) +
            chunk(b"IEND", b""))


def png(width, height, pixel):
    """An RGBA PNG; pixel(x, y) gives (r, g, b, a)."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw.extend(pixel(x, y))
    return png_file(width, height, 6, 8, raw)


def other_pngs():
    """PNGs of every colour type the skin tools may write, and damaged ones."""
    rows = lambda width, height, pixel: bytes([0] + list(pixel) * width) * height  # noqa: E731
    members = {
        # grey 8-bit, grey with alpha, RGB 16-bit (high bytes 0x12 0x34 0x56), Adam7-interlaced RGBA
        "Image/grey.png": png_file(3, 2, 0, 8, rows(3, 2, [0x40])),
        "Image/greyalpha.png": png_file(3, 2, 4, 8, rows(3, 2, [0xFF, 0x80])),
        "Image/rgb16.png": png_file(2, 2, 2, 16, rows(2, 2, [0x12, 0, 0x34, 0, 0x56, 0])),
        "Image/interlaced.png": png_file(1, 1, 6, 8, bytes([0, 0, 0, 255, 255]), interlace=1),
        # palette of two colours, the second fully transparent; pixels 1, 0, 1 at 4 bits
        "Image/palette.png": png_file(3, 1, 3, 4, bytes([0, 0x10, 0x10]),
                                      chunk(b"PLTE", bytes([0, 0, 255, 0, 255, 0])) + chunk(b"tRNS", bytes([0, 255]))),
    }
    good = members["Image/grey.png"]
    idat = good.index(b"IDAT")
    members["Image/badcrc.png"] = good[:idat + 6] + bytes([good[idat + 6] ^ 0xFF]) + good[idat + 7:]
    members["Image/truncated.png"] = good[:idat + 8]
    # 20000 x 20000 declared: refused from the header, before anything is allocated for it
    members["Image/giant.png"] = png_file(20000, 20000, 6, 8, b"\0")
    return members


def solid(width, height, rgba):
    return png(width, height, lambda x, y: rgba)


# Six cells side by side, each a solid colour: the cell drawn tells which source rectangle was used.
CELL_COLOURS = [(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (255, 255, 0, 255), (0, 255, 255, 255), (255, 0, 255, 255)]


def sprite(cell):
    return png(cell * 6, cell, lambda x, y: CELL_COLOURS[min(x // cell, 5)])


def convert(args, suffix):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out" + suffix)
        subprocess.run(["convert"] + args + [out], check=True)
        with open(out, "rb") as f:
            return f.read()


FONT_XML = """<?xml version="1.0" encoding="UTF-8"?>
<Global>
  <Font id="0" name="微软雅黑" size="12" default="true"/>
  <Font id="1" name="微软雅黑" size="16" bold="true"/>
  <Font id="2" name="微软雅黑" size="14" underline="true"/>
  <Font id="1000" name="微软雅黑" size="14" shared="true"/>
</Global>
"""

# The behaviour layout: every control type, solid images for button states so that a pixel tells
# the state, a tab layout with two pages, a floating caption row.
TEST_XML = """<?xml version="1.0" encoding="UTF-8"?>
<Window size="320,240" mininfo="320,240" caption="0,0,0,30" gdiplustext="true" textrenderinghint="4"
        tooltipbkcolor="#FFFFFFFF" tooltiptextcolor="#FF8B8989" normaltab="false" KillFocusSendButtonUp="false">
  <Include source="font.xml"/>
  <Default name="Label" value="textcolor=&quot;#FFFFFFFF&quot;"/>
  <Container name="Root" bkcolor="#FF203040">
    <TabLayout name="Tabs" padding="0,30,0,0">
      <VerticalLayout name="Page0" inset="10,10,10,10" childpadding="6" childalign="center">
        <Button name="BtnA" width="120" height="30" text="点击 Click" font="1"
                normalimage="Image/green.png" hotimage="Image/blue.png" pushedimage="Image/red.png"
                disabledimage="Image/gray.png" userdata="ButtonData" tooltip="按钮"/>
        <HorizontalLayout height="16" childvalign="vcenter">
          <Option name="Check" width="120" text="Check" textpadding="18,0,0,0" userdata="CheckData"
                  normalimage="file='Image/check.png' source='0,0,14,14' dest='0,1,14,15'"
                  selectedimage="file='Image/check.png' source='42,0,56,14' dest='0,1,14,15'"/>
          <Option name="Radio1" group="g" width="60" text="R1" selected="true"/>
          <Option name="Radio2" group="g" width="60" text="R2"/>
        </HorizontalLayout>
        <RichEdit name="Edit" width="200" height="28" text="$global_install_path$" inset="6,4,6,4"
                  textcolor="#FF333333" bkcolor="#FFFFFFFF" userdata="EditData"/>
        <Progress name="Prog" width="200" height="8" min="0" max="100" value="40" bkcolor="#FF404040"
                  foreimage="Image/green.png"/>
        <Label name="LabelAuto" autocalcwidth="true" height="20" text="自动宽度" font="1000"/>
        <Control name="Filler"/>
      </VerticalLayout>
      <VerticalLayout name="Page1" bkimage="Image/red.png" tag="2000">
        <Label name="Page1Label" text="Second" align="center"/>
      </VerticalLayout>
    </TabLayout>
    <HorizontalLayout name="Caption" float="true" pos="0,5,320,25" childpadding="4" inset="0,0,8,0">
      <Label name="Title" text="标题" font="1" width="100"/>
      <Control/>
      <Button name="minbtn" width="20" height="20" normalimage="Image/gray.png" tooltip="最小化"/>
      <Button name="BtnClose" width="20" height="20" normalimage="Image/red.png" tooltip="关闭"/>
    </HorizontalLayout>
  </Container>
</Window>
"""

# Layout geometry cases: fixed, shared and padded items, floats and insets.
GEOMETRY_XML = """<?xml version="1.0" encoding="UTF-8"?>
<Window size="200,100" bktrans="true" showshadow="true" autodpi="true" outlinetext="true">
  <Include source="font.xml"/>
  <VerticalLayout name="V" inset="10,5,10,5" childpadding="2">
    <Control name="Fixed" height="20"/>
    <Control name="Share1"/>
    <Control name="Share2" padding="4,3,6,1"/>
    <HorizontalLayout name="H" height="30" childpadding="5">
      <Control name="HFixed" width="40"/>
      <Control name="HRest"/>
      <Button name="Float" float="true" pos="7,3,27,13"/>
    </HorizontalLayout>
  </VerticalLayout>
</Window>
"""

SVG_ICON = """<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">
<rect x="0" y="0" width="16" height="16" fill="#00FF00"/></svg>
"""
SVG_HUGE = """<svg xmlns="http://www.w3.org/2000/svg" width="100000" height="100000"><rect width="10" height="10"/></svg>"""
SVG_BROKEN = """<svg xmlns="http://www.w3.org/2000/svg" width="abc" height="""


def skin_members(with_scaled):
    m = {
        "font.xml": FONT_XML.encode(),
        "Layout/Test.xml": TEST_XML.encode(),
        "Layout/Geometry.xml": GEOMETRY_XML.encode(),
        "Layout/Broken.xml": b"<Window size='10,10'><VerticalLayout></Window>",
        "Layout/Empty.xml": b"<Window size='10,10'></Window>",
        "Layout/Deep.xml": ("<Window size='10,10'>" + "<VerticalLayout>" * 10000 + "</VerticalLayout>" * 10000 + "</Window>").encode(),
        "Layout/Unknown.xml": ("<Window size='10,10' nosuchwindowattr='1'><VerticalLayout name='V'><Gadget name='G'/>"
                               "<Label name='L' nosuchattr='1' text='" + "x" * 100000 + "'/></VerticalLayout></Window>").encode(),
        "Layout/SelfInclude.xml": b"<Window size='10,10'><Include source='Layout/SelfInclude.xml'/></Window>",
        "Image/check.png": sprite(14),
        "Image/CheckLicence.png": sprite(14),
        "Image/logo.png": solid(20, 20, (10, 20, 30, 255)),
        "Image/green.png": solid(8, 8, (0, 200, 0, 255)),
        "Image/blue.png": solid(8, 8, (0, 0, 200, 255)),
        "Image/red.png": solid(8, 8, (200, 0, 0, 255)),
        "Image/gray.png": solid(8, 8, (128, 128, 128, 255)),
        "Image/half.png": solid(4, 4, (255, 0, 0, 128)),
        "Image/mask.png": png(4, 1, lambda x, y: (255, 0, 255, 255) if x < 2 else (0, 0, 255, 255)),
        "Image/photo.jpg": convert(["-size", "8x8", "xc:#0000FF", "-quality", "100"], ".jpg"),
        "Image/pic.webp": convert(["-size", "6x4", "xc:#FF0000", "-define", "webp:lossless=true"], ".webp"),
        "Image/icon.svg": SVG_ICON.encode(),
        "Image/huge.svg": SVG_HUGE.encode(),
        "Image/broken.svg": SVG_BROKEN.encode(),
        "Image/broken.png": b"\x89PNG\r\n\x1a\nthis is not a png",
        "Image/empty.png": b"",
        **other_pngs(),
    }
    if with_scaled:
        m["Image/check@125.png"] = sprite(18)
        m["Image/CheckLicence@125.png"] = sprite(18)
        m["Image/CheckLicence@150.png"] = sprite(21)
        m["Image/check@150.png"] = sprite(21)
        m["Image/logo@150.png"] = solid(30, 30, (40, 50, 60, 255))
    return m


def write_zip(path, members, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(path, "w") as z:
        for name in sorted(members):
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = method
            info.external_attr = 0o644 << 16
            info.create_system = 0
            z.writestr(info, members[name])


def zip_bytes(members, method=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name in sorted(members):
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = method
            z.writestr(info, members[name])
    return bytearray(buf.getvalue())


def central_entry(data, index=0):
    pos = 0
    for _ in range(index + 1):
        pos = data.index(b"PK\x01\x02", pos + (1 if pos else 0))
    return pos


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_zip(os.path.join(out, "uiskin.zip"), skin_members(True))
    write_zip(os.path.join(out, "uiskin_plain.zip"), skin_members(False))
    write_zip(os.path.join(out, "stored.zip"), {"Dir/Stored.txt": b"stored text", "deflated.txt": b"deflated " * 100}, zipfile.ZIP_STORED)

    text = b"hello zip " * 200
    good = zip_bytes({"a.txt": text})

    def save(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes(data))

    save("good.zip", good)
    save("bad_truncated.zip", good[: len(good) // 2])
    crc = bytearray(good)
    d = central_entry(crc)
    crc[d + 16] ^= 0xFF
    save("bad_crc.zip", crc)
    size = bytearray(good)
    struct.pack_into("<I", size, central_entry(size) + 24, len(text) + 7)
    save("bad_size.zip", size)
    small = bytearray(good)
    struct.pack_into("<I", small, central_entry(small) + 24, 10)
    save("bad_inflates_larger.zip", small)
    offset = bytearray(good)
    struct.pack_into("<I", offset, central_entry(offset) + 42, 0x7FFFFFF0)
    save("bad_local_offset.zip", offset)
    packed = bytearray(good)
    struct.pack_into("<I", packed, central_entry(packed) + 20, 0x7FFFFFF0)
    save("bad_packed_size.zip", packed)
    bomb = bytearray(good)
    struct.pack_into("<I", bomb, central_entry(bomb) + 24, 0xFFFFFFFF)  # "10 GB" as far as 32 bits go
    save("bad_bomb.zip", bomb)
    real_bomb = zip_bytes({"zeros.bin": bytes(100 * 1024 * 1024)})
    save("bad_realbomb.zip", real_bomb)
    save("bad_dotdot.zip", zip_bytes({"../evil.txt": b"x", "Dir/../../evil2.txt": b"y", "ok.txt": b"fine"}))
    garbage = bytearray(b"PK\x05\x06" + b"\xff" * 18)
    save("bad_directory.zip", garbage)
    save("notzip.bin", b"this is no archive at all" * 10)
    with open(os.path.join(out, "stamp"), "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main()
