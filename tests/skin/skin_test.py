#!/usr/bin/env python3
"""Checks the packed skin archive against its layout and against a second build of it.

    skin_test.py --zip skin.zip --manifest skin-manifest.jsonl --pack tools/pack-skin.py
"""
import argparse
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zipfile

ARGS = None
SCALES = (125, 150, 175, 200)
# Sprite rectangles per scale that the layout may give besides "source" (the others are scaled).
PER_SCALE_SOURCE = {125: "source125", 175: "source175"}


def parse_image_attribute(text):
    """Key/value pairs of an image attribute string: key='value' or key="value" pairs separated by
    blanks; a string without "=" is an image name alone. Enough for the strings of this skin."""
    if "=" not in text:
        return {"file": text}
    return {key: value for key, _, value in re.findall(r"(\w+)=(['\"])(.*?)\2", text)}


def rect(text):
    return tuple(int(n) for n in text.split(","))


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise AssertionError("not a PNG")
    return struct.unpack(">II", data[16:24])


def svg_size(data):
    root = ET.fromstring(data)
    return int(root.get("width")), int(root.get("height"))


def scaled(value, scale):
    """The framework's scaling of a value: to the nearest integer, halves away from zero."""
    return (value * scale + 50) // 100


class SkinArchive(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.zip = zipfile.ZipFile(ARGS.zip)
        cls.names = set(cls.zip.namelist())
        cls.layout = ET.fromstring(cls.zip.read("Layout/Layout.xml"))

    def image_attributes(self):
        for element in self.layout.iter():
            for key, value in element.attrib.items():
                if key.endswith("image"):
                    yield element, key, parse_image_attribute(value)

    def test_members_are_plain_deflated_and_dated_1980(self):
        infos = self.zip.infolist()
        self.assertEqual([i.filename for i in infos], sorted(i.filename for i in infos))
        for info in infos:
            with self.subTest(member=info.filename):
                self.assertEqual(info.compress_type, zipfile.ZIP_DEFLATED)
                self.assertEqual(info.date_time, (1980, 1, 1, 0, 0, 0))
                self.assertEqual(info.flag_bits & 1, 0, "no encryption")
                self.assertFalse(info.filename.startswith("/") or ".." in info.filename.split("/"))
                self.assertTrue(info.filename in ("font.xml", "Layout/Layout.xml") or info.filename.startswith("Image/"))
        self.assertIsNone(self.zip.testzip())

    def test_included_files_exist(self):
        includes = [e.get("source") for e in self.layout.iter("Include")]
        self.assertEqual(includes, ["font.xml"])
        for name in includes:
            self.assertIn(name, self.names)

    def test_every_referenced_image_exists_with_its_scaled_variants(self):
        referenced = {attrs["file"] for _, _, attrs in self.image_attributes()}
        # The progress view's background is switched by name at run time.
        referenced |= {f"Image/InstallBk{i}.png" for i in range(3)}
        self.assertTrue(referenced)
        for name in sorted(referenced):
            with self.subTest(image=name):
                self.assertIn(name, self.names)
                if not name.endswith(".png") or name == "Image/QuickMark.png":
                    continue
                base_w, base_h = png_size(self.zip.read(name))
                for scale in SCALES:
                    variant = name.replace(".", f"@{scale}.", 1)
                    self.assertIn(variant, self.names)
                    w, h = png_size(self.zip.read(variant))
                    self.assertEqual(h, scaled(base_h, scale), variant)
                    cells = base_w // base_h if name.endswith("CheckLicence.png") else 1
                    self.assertEqual(w, cells * scaled(base_w // cells, scale), variant)

    def test_image_rectangles_lie_inside_their_bitmaps(self):
        for element, key, attrs in self.image_attributes():
            name = attrs["file"]
            data = self.zip.read(name)
            base = svg_size(data) if name.endswith(".svg") else png_size(data)
            with self.subTest(control=element.get("name"), attribute=key):
                if "source" in attrs:
                    l, t, r, b = rect(attrs["source"])
                    self.assertTrue(0 <= l < r <= base[0] and 0 <= t < b <= base[1], attrs)
                for scale, per_scale_key in PER_SCALE_SOURCE.items():
                    if per_scale_key in attrs:
                        w, h = png_size(self.zip.read(name.replace(".", f"@{scale}.", 1)))
                        l, t, r, b = rect(attrs[per_scale_key])
                        self.assertTrue(0 <= l < r <= w and 0 <= t < b <= h, (per_scale_key, attrs))
                        # Square cells: a cell of the scaled sprite is as wide as the sprite is high.
                        self.assertEqual(r - l, h, (per_scale_key, attrs))

    def test_image_sizes(self):
        expected = {
            "Image/BtnInstall.svg": (864, 38), "Image/BkPath.svg": (1520, 32),
            "Image/BtnSelectPath.svg": (152, 32), "Image/ProgressBk.svg": (490, 8),
            "Image/ProgressFore.svg": (403, 6), "Image/BtnMin.svg": (16, 16),
            "Image/BtnClose.svg": (16, 16), "Image/EditPathBk.svg": (380, 32),
            "Image/CheckLicence.png": (84, 14), "Image/logo.png": (20, 20),
            "Image/QuickMark.png": (156, 156), "Image/BkViewInit.png": (548, 400),
            "Image/InstallBk0.png": (548, 400), "Image/InstallBk1.png": (548, 400),
            "Image/InstallBk2.png": (548, 400), "Image/BkViewComplete.png": (548, 400),
        }
        for name, size in expected.items():
            with self.subTest(image=name):
                data = self.zip.read(name)
                self.assertEqual(svg_size(data) if name.endswith(".svg") else png_size(data), size)
        self.assertEqual(self.zip.read("Image/QuickMark.jpg")[:3], b"\xff\xd8\xff")

    def test_controls_the_installer_relies_on(self):
        controls = {e.get("name"): e for e in self.layout.iter() if e.get("name")}
        expected = [  # name, element, user data
            ("TabMain", "TabLayout", None), ("VertInitView", "VerticalLayout", None),
            ("VertInstallView", "VerticalLayout", None), ("VertCompleteView", "VerticalLayout", None),
            ("HorizCaptionBtn", "HorizontalLayout", None),
            ("BtnInstall", "Button", "InstallBtn"), ("BtnLicenceLink", "Button", "LicenceLnk"),
            ("BtnSelectPath", "Button", "SelectDirBtn"), ("BtnStart", "Button", "InstallBtn"),
            ("BtnClose", "Button", None), ("minbtn", "Button", None),
            ("CheckLicence", "Option", "LicenceChk"), ("CheckDesktopLaunch", "Option", "DesktopShortcutChk"),
            ("CheckAutoStartup", "Option", "ShouldStartWithWindowsChk"),
            ("EditInstallPath", "RichEdit", "InstallPath"),
            ("ProgressInstall", "Progress", None), ("LabelInstallValue", "Label", None),
        ]
        for name, tag, userdata in expected:
            with self.subTest(control=name):
                self.assertIn(name, controls)
                self.assertEqual(controls[name].tag, tag)
                self.assertEqual(controls[name].get("userdata"), userdata)
        self.assertEqual(controls["VertInstallView"].get("tag"), "2000")
        self.assertEqual(controls["EditInstallPath"].get("text"), "$global_install_path$")
        start_view = controls["VertInitView"]
        self.assertEqual([o.get("name") for o in start_view.iter("Option")],
                         ["CheckLicence", "CheckDesktopLaunch", "CheckAutoStartup"])
        for name in ("VertUpdateView", "VertInfoTipView"):
            self.assertNotIn(name, controls)

    def test_font_table(self):
        fonts = ET.fromstring(self.zip.read("font.xml")).findall("Font")
        table = {int(f.get("id")): (int(f.get("size")), f.get("bold") == "true", f.get("underline") == "true",
                                   f.get("shared") == "true") for f in fonts}
        expected = {0: 12, 1: 14, 2: 16, 3: 22, 4: 12, 5: 14, 6: 16, 7: 18, 8: 15, 9: 10, 10: 18, 11: 24,
                    14: 14, 15: 20, 16: 20, 17: 12, 18: 26, 1000: 14, 1001: 12}
        self.assertEqual({i: v[0] for i, v in table.items()}, expected)
        self.assertEqual({i for i, v in table.items() if v[1]}, {4, 5, 6, 10, 11, 16})
        self.assertEqual({i for i, v in table.items() if v[2]}, {14, 17})
        self.assertEqual({i for i, v in table.items() if v[3]}, {1000, 1001})
        self.assertEqual({f.get("name") for f in fonts}, {"微软雅黑"})
        self.assertEqual([f.get("id") for f in fonts if f.get("default") == "true"], ["0"])


class SecondBuild(unittest.TestCase):
    """The archive depends on nothing but its sources: building it again gives the same bytes."""

    def test_rebuilding_every_member_gives_the_same_archive(self):
        with open(ARGS.manifest, encoding="utf-8") as f:
            manifest = [json.loads(line) for line in f if line.strip()]
        with tempfile.TemporaryDirectory() as temp:
            remade = {}
            members = []
            for i, entry in enumerate(manifest):
                path = entry["file"]
                if "command" in entry:
                    out = os.path.join(temp, f"{i}{os.path.splitext(path)[1]}")
                    command = [out if a == "{OUT}" else remade.get(a, a) for a in entry["command"]]
                    subprocess.run(command, check=True, capture_output=True)
                    remade[path] = out
                    path = out
                members.append(f"{entry['name']}={path}")
            output = os.path.join(temp, "again.zip")
            # Argument order and file times must not matter.
            subprocess.run([sys.executable, ARGS.pack, "--output", output] + members[::-1],
                           check=True, capture_output=True)
            with open(ARGS.zip, "rb") as a, open(output, "rb") as b:
                self.assertTrue(a.read() == b.read(), "a second build of the skin differs")

    def test_pack_tool_refuses_unsafe_or_repeated_names(self):
        with tempfile.TemporaryDirectory() as temp:
            data = os.path.join(temp, "data")
            with open(data, "wb") as f:
                f.write(b"x")
            for members in (["../evil=" + data], ["/abs=" + data], ["a\\b=" + data],
                            ["a=" + data, "a=" + data], ["a=" + os.path.join(temp, "missing")], ["nofile"]):
                with self.subTest(members=members):
                    result = subprocess.run([sys.executable, ARGS.pack, "--output", os.path.join(temp, "o.zip")]
                                            + members, capture_output=True)
                    self.assertNotEqual(result.returncode, 0)
                    self.assertFalse(os.path.exists(os.path.join(temp, "o.zip")))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--zip", required=True)
    parser.add_argument("--manifest", required=True)
    parser.add_argument("--pack", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
