#!/usr/bin/env python3
"""The Debian package built from this tree (cpack -G DEB into a scratch
folder, about a minute): its control fields, where its files go, and
lintian's verdict."""
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import unittest

BUILD = pathlib.Path(os.environ["VARNEL_BUILD_DIR"])
VERSION = os.environ["VARNEL_VERSION"]


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="varnel-package.")
        out = pathlib.Path(cls.scratch.name)
        subprocess.run(["cpack", "-G", "DEB", "-B", str(out)], cwd=BUILD, check=True, stdout=subprocess.DEVNULL)
        debs = sorted(out.glob("varnel_*.deb"))
        assert len(debs) == 1, debs
        cls.deb = debs[0]
        listing = subprocess.run(["dpkg-deb", "-c", str(cls.deb)], capture_output=True, text=True, check=True).stdout
        # "-rw-r--r-- root/root 1234 2026-12-27 11:00 ./usr/bin/varnel"
        cls.entries = [line.split(None, 5) for line in listing.splitlines()]

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", str(self.deb), name], capture_output=True, text=True, check=True).stdout.strip()

    def test_the_control_fields(self):
        self.assertEqual(self.deb.name, f"varnel_{VERSION}-1_amd64.deb")
        self.assertEqual(self.field("Package"), "varnel")
        self.assertEqual(self.field("Version"), f"{VERSION}-1")
        depends = [d.strip().split(" ")[0] for d in self.field("Depends").split(",")]
        # From dpkg-shlibdeps: what the program and its engines link.
        for library in ("libc6", "libqt6widgets6", "libqt6multimedia6", "libpulse0", "libportaudio2", "libsqlite3-0", "libssl3"):
            self.assertIn(library, depends)
        # What it runs or reads at run time.
        for package in ("hunspell", "hunspell-en-us", "hunspell-ru", "ffmpeg", "xclip", "fonts-material-design-icons-iconfont"):
            self.assertIn(package, depends)

    def test_everything_goes_under_usr_and_the_libraries_are_no_programs(self):
        paths = [e[5].removeprefix(".") for e in self.entries]
        outside = [p for p in paths if p not in ("/", "/usr/") and not p.startswith("/usr/")]
        self.assertEqual(outside, [])
        for wanted in ("/usr/bin/varnel", "/usr/lib/varnel/libvarnelapp.so", "/usr/lib/varnel/assets/libs/libs_manifest.json",
                       "/usr/lib/varnel/assets/models/ggml-base-q8_0.bin", "/usr/share/applications/com.varnel.app.desktop",
                       "/usr/share/metainfo/com.varnel.app.metainfo.xml", "/usr/share/icons/hicolor/48x48/apps/com.varnel.app.png",
                       "/usr/share/icons/hicolor/scalable/apps/com.varnel.app.svg", "/usr/share/doc/varnel/copyright"):
            self.assertIn(wanted, paths)
        executable_libraries = [e[5] for e in self.entries
                                if re.search(r"\.so(\.|$)", e[5]) and e[0].startswith("-") and "x" in e[0]]
        self.assertEqual(executable_libraries, [])
        self.assertEqual([e[1] for e in self.entries if e[1] != "root/root"], [])

    def test_lintian_finds_no_error(self):
        # scripts/setup installs lintian; a lintian that is missing, crashed
        # or was stopped has judged nothing.
        self.assertIsNotNone(shutil.which("lintian"), "lintian is missing (run scripts/setup)")
        result = subprocess.run(["lintian", "--tag-display-limit", "0", str(self.deb)], capture_output=True, text=True,
                                check=False)
        errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], result.stdout)
        self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main()
