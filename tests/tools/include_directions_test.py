#!/usr/bin/env python3
"""The include-direction check over the project's lib/ and over a small tree
with a planted include that goes the wrong way."""
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

SOURCE = pathlib.Path(os.environ.get("VARNEL_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
TOOL = SOURCE / "tools" / "include_directions.py"
RULES = SOURCE / "tools" / "include_directions.rules"


def run(*args):
    return subprocess.run([sys.executable, str(TOOL), *args], capture_output=True, text=True, check=False)


def write(root, rel, text):
    path = root / rel
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


class IncludeDirectionsTest(unittest.TestCase):
    def test_the_project_keeps_its_directions(self):
        result = run("--root", str(SOURCE), "--rules", str(RULES))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("app -> core", " ".join(result.stdout.split()))

    def test_counts_between_folders_and_a_planted_include_fails(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            write(root, "lib/core/Base.h", '#pragma once\n#include "core/Other.h"\n')
            write(root, "lib/core/Other.h", "#pragma once\n")
            write(root, "lib/audio/Engine.cpp", '#include "core/Base.h"\n#include "core/Other.h"\n#include <vector>\n')
            write(root, "lib/platform/linux/Port.cpp", '#include "platform/Port.h"\n#include "audio/Engine.h"\n')
            write(root, "lib/platform/Port.h", '#pragma once\n#include "core/Base.h"\n')
            rules = root / "rules"
            rules.write_text("# comment\ncore:\naudio: core\nplatform: core\nplatform/linux: core platform audio\n")

            counts = run("--root", str(root))
            self.assertEqual(counts.returncode, 0, counts.stderr)
            lines = [" ".join(line.split()) for line in counts.stdout.splitlines()]
            self.assertEqual(lines, ["audio -> core 2", "platform -> core 1", "platform/linux -> audio 1",
                                     "platform/linux -> platform 1", "4 directions, 5 includes"])
            self.assertEqual(run("--root", str(root), "--rules", str(rules)).returncode, 0)

            write(root, "lib/core/Base.cpp", '#include "core/Base.h"\n  #  include "platform/linux/Port.h"\n')
            planted = run("--root", str(root), "--rules", str(rules))
            self.assertEqual(planted.returncode, 1)
            self.assertIn("forbidden: core -> platform/linux", planted.stderr)
            self.assertIn("lib/core/Base.cpp:2", planted.stderr)

    def test_a_rules_line_without_a_colon_is_an_error(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            write(root, "lib/core/Base.h", "#pragma once\n")
            rules = root / "rules"
            rules.write_text("core core\n")
            result = run("--root", str(root), "--rules", str(rules))
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("expected 'from: to to ...'", result.stderr)


if __name__ == "__main__":
    unittest.main()
