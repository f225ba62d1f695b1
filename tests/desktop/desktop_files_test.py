#!/usr/bin/env python3
"""The desktop entry, the AppStream data and the icon the build renders:
each passes Debian's validator and agrees with the others and with the
program (its binary, its window class, its version)."""
import configparser
import os
import pathlib
import shutil
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

SOURCE = pathlib.Path(os.environ["VARNEL_SOURCE_DIR"])
BUILD = pathlib.Path(os.environ["VARNEL_BUILD_DIR"])
VERSION = os.environ["VARNEL_VERSION"]
APP_ID = "com.varnel.app"
DESKTOP = SOURCE / "linux" / "desktop" / f"{APP_ID}.desktop"
METAINFO_IN = SOURCE / "linux" / "desktop" / f"{APP_ID}.metainfo.xml.in"
METAINFO = pathlib.Path(os.environ["VARNEL_METAINFO"])
ICONS = BUILD / "assets" / "icons" / "hicolor"
LANG = "{http://www.w3.org/XML/1998/namespace}lang"


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is no PNG"
    return struct.unpack(">II", head[16:24])


def render_metainfo(out, screenshots_url=""):
    subprocess.run(["cmake", f"-DIN={METAINFO_IN}", f"-DOUT={out}", f"-DVERSION={VERSION}", "-DDATE=2026-12-27",
                    f"-DSCREENSHOTS_URL={screenshots_url}", "-P", str(SOURCE / "cmake" / "Metainfo.cmake")], check=True)


def appstream_validate(path):
    # The validator names the file's errors "E:" and its warnings "W:".
    return subprocess.run(["appstreamcli", "validate", "--no-net", "--no-color", str(path)],
                          capture_output=True, text=True, check=False)


def entry():
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str
    parser.read(DESKTOP, encoding="utf-8")
    return parser


class DesktopEntryTest(unittest.TestCase):
    def test_the_entry_validates(self):
        result = subprocess.run(["desktop-file-validate", str(DESKTOP)], capture_output=True, text=True, check=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotIn("error:", result.stdout)
        self.assertNotIn("warning:", result.stdout)

    def test_the_entry_starts_the_program_and_names_its_window_and_icon(self):
        main = entry()["Desktop Entry"]
        self.assertEqual(main["Exec"], "varnel")
        self.assertEqual(main["Icon"], APP_ID)
        # Qt gives the window the class of the application's name.
        self.assertEqual(main["StartupWMClass"], "varnel")
        self.assertEqual(main["Categories"], "Utility;Accessibility;AudioVideo;")
        self.assertEqual((main["GenericName"], main["GenericName[ru]"]), ("Dictation", "Диктовка"))
        self.assertTrue(main["Comment"] and main["Comment[ru]"])
        self.assertEqual(main["Actions"], "toggle-recording;")
        action = entry()["Desktop Action toggle-recording"]
        self.assertEqual((action["Name"], action["Exec"]), ("Start dictation", "varnel --toggle-recording"))


class MetainfoTest(unittest.TestCase):
    def test_the_built_data_validates(self):
        result = appstream_validate(METAINFO)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotIn("W:", result.stdout)

    def test_the_data_names_the_entry_the_version_and_both_languages(self):
        root = ET.parse(METAINFO).getroot()
        self.assertEqual(root.findtext("id"), APP_ID)
        self.assertEqual(root.find("launchable").text, DESKTOP.name)
        self.assertEqual([r.get("version") for r in root.iter("release")], [VERSION])
        self.assertIsNotNone(root.find("content_rating"))
        self.assertEqual(sorted(s.get(LANG) or "en" for s in root.findall("summary")), ["en", "ru"])
        paragraphs = root.find("description").findall("p")
        self.assertIn("ru", [p.get(LANG) for p in paragraphs])

    def test_with_a_screenshots_url_the_repository_screenshots_validate(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = pathlib.Path(tmp) / f"{APP_ID}.metainfo.xml"
            render_metainfo(out, "https://example.org/varnel/screenshots/")
            result = appstream_validate(out)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            images = [i.text for i in ET.parse(out).getroot().iter("image")]
        self.assertGreaterEqual(len(images), 2)
        for url in images:
            self.assertTrue(url.startswith("https://example.org/varnel/screenshots/"), url)
            shot = SOURCE / "linux" / "desktop" / "screenshots" / url.rsplit("/", 1)[1]
            self.assertTrue(shot.is_file(), shot)
            width, height = png_size(shot)
            self.assertGreaterEqual((width, height), (620, 400), shot)

    def test_without_a_screenshots_url_the_data_lists_none(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = pathlib.Path(tmp) / f"{APP_ID}.metainfo.xml"
            render_metainfo(out)
            self.assertIsNone(ET.parse(out).getroot().find("screenshots"))
            self.assertEqual(appstream_validate(out).returncode, 0)


class IconTest(unittest.TestCase):
    def test_every_size_is_rendered_from_the_drawing(self):
        svg = ICONS / "scalable" / "apps" / f"{APP_ID}.svg"
        self.assertEqual(svg.read_bytes(), (SOURCE / "linux" / "desktop" / "icons" / f"{APP_ID}.svg").read_bytes())
        for size in (16, 22, 24, 32, 48, 64, 128, 256, 512):
            with self.subTest(size=size):
                self.assertEqual(png_size(ICONS / f"{size}x{size}" / "apps" / f"{APP_ID}.png"), (size, size))
        self.assertEqual(png_size(BUILD / "assets" / "icon_menubar.png"), (44, 44))

    @unittest.skipUnless(shutil.which("convert"), "ImageMagick is missing")
    def test_the_small_sizes_keep_the_drawing(self):
        # A 16 px icon that came out blank or transparent would pass the size
        # check: most of its pixels must be opaque and not all of one colour.
        path = ICONS / "16x16" / "apps" / f"{APP_ID}.png"
        out = subprocess.run(["convert", str(path), "-depth", "8", "rgba:-"], capture_output=True, check=True).stdout
        pixels = [out[i:i + 4] for i in range(0, len(out), 4)]
        self.assertEqual(len(pixels), 256)
        self.assertGreater(sum(1 for p in pixels if p[3] == 255), 150)
        self.assertGreater(len({p for p in pixels if p[3] == 255}), 8)


if __name__ == "__main__":
    unittest.main()
